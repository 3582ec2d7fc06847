// The zip write path: settings, compression of new items on several threads, copying of
// unchanged items, encryption and Zip64. Linked only into the write-path library; the stub's
// handler answers no writing interface.
#pragma once

#include "../../ZipHandler.h"

inline constexpr GUID IID_IArchiveUpdateCallback = SFX_IID(0x06, 0x80);
struct IArchiveUpdateCallback : public IProgress {
  virtual HRESULT GetUpdateItemInfo(UInt32 index, Int32 *newData, Int32 *newProperties,
                                    UInt32 *indexInArchive) = 0;
  virtual HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) = 0;
  virtual HRESULT GetStream(UInt32 index, ISequentialInStream **inStream) = 0;
  virtual HRESULT SetOperationResult(Int32 operationResult) = 0;
};

namespace NArchive {
namespace NZip {

struct CWriterSettings {
  Int32 Level = -1;
  Int32 Method = -1;
  bool EncryptionChosen = false;
  bool UseAes = false;
  unsigned AesKeyMode = 3;
  UInt32 DicSize = 0xFFFFFFFF;
  UInt32 MemSize = 0xFFFFFFFF;
  UInt32 Order = 0xFFFFFFFF;
  UInt32 NumPasses = 0xFFFFFFFF;
  UInt32 NumFastBytes = 0xFFFFFFFF;
  UInt32 MatchFinderCycles = 0;
  bool MatchFinderCyclesDefined = false;
  UInt32 NumThreads = 1;
  UInt32 Algorithm = 0xFFFFFFFF;
  bool WriteNtfsTimes = true;
  bool ForceLocal = false;
  bool ForceUtf8 = false;
};

class CZipWriter : public IArchiveWriter, public IArchiveSetProperties, public CUnknownImp {
  CWriterSettings _settings;
  // The open archive whose unchanged items are copied, or none.
  ComPtr<IArchiveReader> _openArchive;
  CArchiveHandler *_openHandler = nullptr;

 public:
  SFX_UNKNOWN_IMP2(IArchiveWriter, IArchiveSetProperties)
  // Blocks of 64 KiB per compressing thread that compressed items wait in; tests make it small.
  static UInt32 PackBlocksPerThread;
  CZipWriter();
  virtual ~CZipWriter() = default;
  void SetOpenArchive(CArchiveHandler *handler);
  const CWriterSettings &Settings() const { return _settings; }

  HRESULT UpdateItems(ISequentialOutStream *outStream, UInt32 numItems, IArchiveUpdateCallback *callback) override;
  HRESULT GetFileTimeType(UInt32 *type) override;
  HRESULT SetProperties(const WChar *const *names, const PROPVARIANT *values, UInt32 count) override;
};

}  // namespace NZip
}  // namespace NArchive
