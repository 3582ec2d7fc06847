// The 7z archive's database: pack streams, folders (coder graphs), sub-streams and files, read
// from the signature header and the (plain or encoded) header behind it.
#pragma once

#include "core/Containers.h"
#include "core/Interfaces.h"

namespace NArchive {
namespace N7z {

// Any format error met while reading the header; the reader turns it into S_FALSE.
struct CInArchiveException {};

namespace NID {
enum {
  kEnd = 0, kHeader, kArchiveProperties, kAdditionalStreamsInfo, kMainStreamsInfo, kFilesInfo, kPackInfo,
  kUnpackInfo, kSubStreamsInfo, kSize, kCRC, kFolder, kCodersUnpackSize, kNumUnpackStream, kEmptyStream,
  kEmptyFile, kAnti, kName, kCTime, kATime, kMTime, kWinAttributes, kComment, kEncodedHeader, kStartPos, kDummy
};
}

constexpr UInt64 k7zAesMethodId = 0x06F10701;
constexpr int kSignatureSize = 6;
extern const Byte kSignature[kSignatureSize];
constexpr UInt32 kStartHeaderSize = 32;

struct CCoderInfo {
  UInt64 MethodId = 0;
  UInt32 NumInStreams = 1;
  UInt32 NumOutStreams = 1;
  CByteVector Props;
};

struct CBindPair {
  UInt32 InIndex;
  UInt32 OutIndex;
};

struct CFolderInfo {
  CObjectVector<CCoderInfo> Coders;
  CRecordVector<CBindPair> BindPairs;
  CRecordVector<UInt32> PackStreams;
  CRecordVector<UInt64> UnpackSizes;
  bool UnpackCRCDefined = false;
  UInt32 UnpackCRC = 0;

  UInt32 GetNumInStreams() const;
  UInt32 GetNumOutStreams() const;
  int FindBindPairForInStream(UInt32 inStreamIndex) const;
  int FindBindPairForOutStream(UInt32 outStreamIndex) const;
  // The size of the last out stream that nothing consumes; 0 without out streams.
  UInt64 GetUnpackSize() const;
  bool IsEncrypted() const;
  // Few enough coders and bindings, no stream used twice, no cycle among the coders.
  bool CheckStructure() const;
};

struct CFileEntry {
  UString Name;
  UInt64 Size = 0;
  UInt32 Crc = 0;
  UInt32 Attrib = 0;
  bool HasStream = true;
  bool IsDir = false;
  bool CrcDefined = false;
  bool AttribDefined = false;
};

// One 64-bit value per file with a defined flag each.
struct CUInt64DefVector {
  CBoolVector Defs;
  CRecordVector<UInt64> Values;
  void Clear() {
    Defs.Clear();
    Values.Clear();
  }
  bool GetItem(int index, UInt64 &value) const {
    if (index < Defs.Size() && Defs[index]) {
      value = Values[index];
      return true;
    }
    return false;
  }
};

struct CArchiveInfo {
  UInt64 StartPosition = 0;
  UInt64 StartPositionAfterHeader = 0;
  UInt64 DataStartPosition = 0;
  UInt64 DataStartPosition2 = 0;
  Byte VersionMajor = 0;
  Byte VersionMinor = 0;
  CRecordVector<UInt64> FileInfoPopIDs;
  void Clear() {
    StartPosition = StartPositionAfterHeader = DataStartPosition = DataStartPosition2 = 0;
    FileInfoPopIDs.Clear();
  }
};

struct CDatabase {
  CArchiveInfo ArchiveInfo;
  CRecordVector<UInt64> PackSizes;
  CBoolVector PackCRCsDefined;
  CRecordVector<UInt32> PackCRCs;
  CObjectVector<CFolderInfo> Folders;
  CRecordVector<UInt32> NumUnpackStreamsVector;
  CObjectVector<CFileEntry> Files;
  CUInt64DefVector CTime, ATime, MTime, StartPos;
  CBoolVector IsAnti;
  UInt64 HeadersSize = 0;
  UInt64 PhySize = 0;

  // Derived by Fill.
  CRecordVector<UInt32> FolderStartPackStreamIndex;
  CRecordVector<UInt64> PackStreamStartPositions;
  CRecordVector<UInt32> FolderStartFileIndex;
  CRecordVector<int> FileIndexToFolderIndexMap;

  void Clear();
  bool IsItemAnti(int index) const { return index < IsAnti.Size() && IsAnti[index]; }
  bool IsSolid() const;
  // The index tables extraction needs; throws CInArchiveException when files and folders disagree.
  void Fill();
  UInt64 GetFolderStreamPos(int folderIndex, int indexInFolder) const {
    return ArchiveInfo.DataStartPosition +
           PackStreamStartPositions[FolderStartPackStreamIndex[folderIndex] + indexInFolder];
  }
  UInt64 GetFolderFullPackSize(int folderIndex) const;
  UInt64 GetFolderPackStreamSize(int folderIndex, int streamIndex) const {
    return PackSizes[FolderStartPackStreamIndex[folderIndex] + streamIndex];
  }
};

// Reads numbers, bytes and names from a memory buffer; every read past its end throws.
class CInByte2 {
  const Byte *_buffer = nullptr;
  size_t _size = 0;
  size_t _pos = 0;

 public:
  void Init(const Byte *buffer, size_t size) {
    _buffer = buffer;
    _size = size;
    _pos = 0;
  }
  size_t GetPos() const { return _pos; }
  size_t GetRem() const { return _size - _pos; }
  Byte ReadByte();
  void ReadBytes(Byte *data, size_t size);
  void SkipData(UInt64 size);
  void SkipData() { SkipData(ReadNumber()); }
  UInt64 ReadNumber();
  UInt32 ReadNum();  // a number that fits 31 bits
  UInt32 ReadUInt32();
  UInt64 ReadUInt64();
  void ReadString(UString &s);
};

class CDatabaseReader {
  ComPtr<IInStream> _stream;
  CObjectVector<CInByte2> _inByteVector;
  CInByte2 *_inByteBack = nullptr;
  UInt64 _arhiveBeginStreamPosition = 0;
  UInt64 _fileEndPosition = 0;
  UInt64 _decodedPackSize = 0;
  Byte _header[kStartHeaderSize];

  void AddByteStream(const Byte *buffer, size_t size) {
    _inByteVector.AddNew().Init(buffer, size);
    _inByteBack = &_inByteVector.Back();
  }
  void DeleteByteStream() {
    _inByteVector.DeleteBack();
    _inByteBack = _inByteVector.IsEmpty() ? nullptr : &_inByteVector.Back();
  }
  HRESULT FindAndReadSignature(const UInt64 *searchHeaderSizeLimit);

  // Reads the external-data byte; when it is set, the reads come from the decoded buffer that
  // it names until the switch ends.
  class CStreamSwitch {
    CDatabaseReader *_reader = nullptr;

   public:
    CStreamSwitch(CDatabaseReader &reader, const CObjectVector<CByteVector> *dataVector);
    ~CStreamSwitch() {
      if (_reader != nullptr) _reader->DeleteByteStream();
    }
    CStreamSwitch(const CStreamSwitch &) = delete;
    CStreamSwitch &operator=(const CStreamSwitch &) = delete;
  };

  Byte ReadByte() { return _inByteBack->ReadByte(); }
  UInt64 ReadNumber() { return _inByteBack->ReadNumber(); }
  UInt32 ReadNum() { return _inByteBack->ReadNum(); }
  UInt64 ReadID() { return _inByteBack->ReadNumber(); }
  void SkipData() { _inByteBack->SkipData(); }
  void WaitAttribute(UInt64 attribute);

  void ReadBoolVector(int numItems, CBoolVector &v);
  void ReadBoolVector2(int numItems, CBoolVector &v);
  void ReadHashDigests(int numItems, CBoolVector &digestsDefined, CRecordVector<UInt32> &digests);
  void ReadPackInfo(UInt64 &dataOffset, CRecordVector<UInt64> &packSizes, CBoolVector &packCRCsDefined,
                    CRecordVector<UInt32> &packCRCs);
  void GetNextFolderItem(CFolderInfo &itemInfo);
  void ReadUnpackInfo(const CObjectVector<CByteVector> *dataVector, CObjectVector<CFolderInfo> &folders);
  void ReadSubStreamsInfo(const CObjectVector<CFolderInfo> &folders, CRecordVector<UInt32> &numUnpackStreamsInFolders,
                          CRecordVector<UInt64> &unpackSizes, CBoolVector &digestsDefined,
                          CRecordVector<UInt32> &digests);
  void ReadStreamsInfo(const CObjectVector<CByteVector> *dataVector, UInt64 &dataOffset,
                       CRecordVector<UInt64> &packSizes, CBoolVector &packCRCsDefined, CRecordVector<UInt32> &packCRCs,
                       CObjectVector<CFolderInfo> &folders, CRecordVector<UInt32> &numUnpackStreamsInFolders,
                       CRecordVector<UInt64> &unpackSizes, CBoolVector &digestsDefined, CRecordVector<UInt32> &digests);
  void ReadTimes(const CObjectVector<CByteVector> &dataVector, CUInt64DefVector &v, int numFiles);
  HRESULT ReadAndDecodePackedStreams(UInt64 baseOffset, UInt64 &dataOffset, CObjectVector<CByteVector> &dataVector,
                                     ICryptoGetTextPassword *getTextPassword, bool &passwordIsDefined);
  HRESULT ReadHeader(CDatabase &db, ICryptoGetTextPassword *getTextPassword, bool &passwordIsDefined);
  HRESULT ReadDatabase2(CDatabase &db, ICryptoGetTextPassword *getTextPassword, bool &passwordIsDefined);

 public:
  // Finds the signature header at or after the stream's current position.
  HRESULT Open(IInStream *stream, const UInt64 *maxCheckStartPosition);
  void Close() { _stream.Release(); }
  HRESULT ReadDatabase(CDatabase &db, ICryptoGetTextPassword *getTextPassword, bool &passwordIsDefined);
};

}  // namespace N7z
}  // namespace NArchive
