// The zip archive reader: finds the archive behind any prefix (the stub's own image), reads the
// central directory or, failing that, walks the local headers, and hands out item data streams.
#pragma once

#include "core/Containers.h"
#include "core/InBuffer.h"
#include "core/Interfaces.h"

namespace NArchive {
namespace NZip {

// The record signatures. The image holds each increased by one and start-up takes the one
// away, so that a marker search over a self-extractor does not stop on the stub's constants.
namespace NSignature {
extern UInt32 kLocalFileHeader;
extern UInt32 kDataDescriptor;
extern UInt32 kCentralFileHeader;
extern UInt32 kEndOfCentralDir;
extern UInt32 kZip64EndOfCentralDir;
extern UInt32 kZip64EndOfCentralDirLocator;
}  // namespace NSignature

namespace NFlags {
constexpr UInt16 kEncrypted = 1 << 0;
constexpr UInt16 kLzmaEos = 1 << 1;
constexpr UInt16 kDescriptorUsed = 1 << 3;
constexpr UInt16 kStrongEncrypted = 1 << 6;
constexpr UInt16 kUtf8 = 1 << 11;
}  // namespace NFlags

namespace NHostOS {
enum { kFAT = 0, kAMIGA = 1, kUnix = 3, kHPFS = 6, kNTFS = 11, kVFAT = 14 };
}

namespace NExtraId {
constexpr UInt16 kZip64 = 0x0001;
constexpr UInt16 kNtfs = 0x000A;
constexpr UInt16 kStrongEncrypt = 0x0017;
constexpr UInt16 kUnixTime = 0x5455;
constexpr UInt16 kWzAes = 0x9901;
}  // namespace NExtraId

namespace NMethod {
enum { kStored = 0, kShrunk = 1, kImploded = 6, kDeflated = 8, kDeflated64 = 9, kBZip2 = 12, kLZMA = 14,
       kPPMd = 98, kWzAES = 99 };
}

struct CExtraField {
  UInt16 Id = 0;
  CByteVector Data;
};

struct CExtraFieldList {
  CObjectVector<CExtraField> Fields;
  // The first sub-block with the id, or null.
  const CExtraField *Find(UInt16 id) const;
  void Clear() { Fields.Clear(); }
};

// The WinZip AES field: vendor version, strength, real method.
struct CWzAesField {
  UInt16 VendorVersion = 0;
  Byte Strength = 0;
  UInt16 Method = 0;
  bool Parse(const CExtraFieldList &list);
};

// The strong-encryption field: format, algorithm, bit length, flags.
struct CStrongField {
  UInt16 Format = 0;
  UInt16 AlgId = 0;
  UInt16 BitLen = 0;
  UInt16 Flags = 0;
  bool Parse(const CExtraFieldList &list);
};

struct CZipItem {
  Byte ExtractVersion = 0;
  Byte ExtractHost = 0;
  UInt16 Flags = 0;
  UInt16 Method = 0;
  UInt32 Time = 0;
  UInt32 Crc = 0;
  UInt64 PackSize = 0;
  UInt64 Size = 0;
  AString Name;
  CExtraFieldList LocalExtra;
  CExtraFieldList CentralExtra;
  UInt32 LocalHeaderSize = 0;
  UInt32 LocalExtraSize = 0;
  Byte MadeByVersion = 0;
  Byte MadeByHost = 0;
  UInt16 InternalAttrib = 0;
  UInt32 ExternalAttrib = 0;
  UInt64 LocalHeaderPos = 0;
  CByteVector Comment;
  bool FromLocal = false;
  bool FromCentral = false;

  bool IsEncrypted() const { return (Flags & NFlags::kEncrypted) != 0; }
  bool IsStrongEncrypted() const { return IsEncrypted() && (Flags & NFlags::kStrongEncrypted) != 0; }
  bool HasDescriptor() const { return (Flags & NFlags::kDescriptorUsed) != 0; }
  bool IsUtf8() const { return (Flags & NFlags::kUtf8) != 0; }
  bool IsDir() const;
  UInt32 GetWinAttrib() const;
  UInt64 GetDataPosition() const { return LocalHeaderPos + LocalHeaderSize + LocalExtraSize; }
};

struct CArchiveBounds {
  UInt64 Base = 0;
  UInt64 StartPosition = 0;
  UInt64 FinishPosition = 0;
  CByteVector Comment;
  void Clear() {
    Base = 0;
    StartPosition = 0;
    FinishPosition = 0;
    Comment.Clear();
  }
};

struct CInArchiveException {
  enum { kUnexpectedEnd = 0, kMultiVolume = 5, kReadError = 6, kSeekError = 7 };
  UInt32 Code;
  explicit CInArchiveException(UInt32 code) : Code(code) {}
};

// Told the number of items read so far while the directory is read.
struct IZipOpenProgress {
  virtual HRESULT SetCompleted(UInt64 numFiles) = 0;
};

bool FlagsMatch(const CZipItem &a, const CZipItem &b);

class CArchiveReader {
  ComPtr<IInStream> _stream;
  UInt32 _signature = 0;
  UInt64 _streamStartPosition = 0;
  UInt64 _position = 0;
  CInBuffer _inBuffer;
  bool _inBufferMode = false;

  HRESULT Seek(UInt64 position);
  UInt32 ReadRaw(void *data, UInt32 size);
  void ReadExact(void *data, UInt32 size);
  Byte ReadByte();
  UInt16 ReadUInt16();
  UInt32 ReadUInt32();
  UInt64 ReadUInt64();
  bool ReadUInt32(UInt32 &value);
  void Skip(UInt64 n);
  void SeekRelative(Int64 offset);
  void ReadBytes(AString &s, UInt32 size);
  void ReadBytes(CByteVector &v, UInt32 size);

  HRESULT FindArchiveStart(IInStream *stream, const UInt64 *searchLimit);
  HRESULT LocateEndRecord(UInt64 &cdOffset, UInt64 &cdSize);
  HRESULT ReadCentralEntries(CObjectVector<CZipItem> &items, UInt64 offset, UInt64 size,
                             IZipOpenProgress *progress);
  HRESULT ReadCentralDirectory(CObjectVector<CZipItem> &items, UInt64 &cdOffset, UInt64 &cdSize,
                               IZipOpenProgress *progress);
  HRESULT WalkLocalHeaders(CObjectVector<CZipItem> &items, IZipOpenProgress *progress, UInt64 &cdOffset,
                           int &numCentralItems);
  HRESULT SkipItemData(CZipItem &item);
  void ReadCentralHeader(CZipItem &item);
  void ReadLocalHeader(CZipItem &item);
  void ReadExtraFields(UInt32 extraSize, CExtraFieldList &list, UInt64 &unpackSize, UInt64 &packSize,
                       UInt64 &localHeaderPos, UInt32 &disk);
  bool ReadSignature() { return ReadUInt32(_signature); }

 public:
  CArchiveBounds Bounds;
  bool IsZip64 = false;
  bool HeadersConsistent = false;

  HRESULT Open(IInStream *stream, const UInt64 *searchLimit);
  // S_FALSE when the archive is not consistent; throws CInArchiveException.
  HRESULT ReadDirectory(CObjectVector<CZipItem> &items, IZipOpenProgress *progress);
  void Close();
  HRESULT VerifyLocalHeader(CZipItem &item);
  HRESULT VerifyLocalHeaderAndDescriptor(CZipItem &item);
  // S_FALSE when the position lies outside any stream (a damaged offset).
  HRESULT OpenDataStream(UInt64 position, UInt64 size, ISequentialInStream **stream);
  IInStream *GetArchiveStream();
};

}  // namespace NZip
}  // namespace NArchive
