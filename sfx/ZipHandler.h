// The zip archive handler: opens the stub's own file, answers item properties and extracts.
// It carries no writer: the write path lives in a library that the stub never links.
#pragma once

#include "ArchiveFormats.h"
#include "ZipIn.h"

namespace NArchive {
namespace NZip {

class CArchiveHandler : public IArchiveReader, public CUnknownImp {
  CObjectVector<CZipItem> _items;
  CArchiveReader _archive;
  UInt32 _numThreads;

 public:
  SFX_UNKNOWN_IMP1(IArchiveReader)
  CArchiveHandler();
  virtual ~CArchiveHandler() = default;

  HRESULT Open(IInStream *stream, const UInt64 *maxCheckStartPosition, IArchiveOpenCallback *openCallback) override;
  HRESULT Close() override;
  HRESULT GetNumberOfItems(UInt32 *numItems) override;
  HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) override;
  HRESULT Extract(const UInt32 *indices, UInt32 numItems, Int32 testMode,
                  IArchiveExtractCallback *extractCallback) override;
  HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT *value) override;
  HRESULT GetNumberOfProperties(UInt32 *numProperties) override;
  HRESULT GetPropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) override;
  HRESULT GetNumberOfArchiveProperties(UInt32 *numProperties) override;
  HRESULT GetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) override;

  // The reader and items, for the write path that copies unchanged items.
  CArchiveReader &Reader() { return _archive; }
  const CObjectVector<CZipItem> &Items() const { return _items; }
};

// The texts of the method property: "AES-256 Deflate", "ZipCrypto Store", "LZMA:EOS"...
UString GetMethodText(const CZipItem &item);
UString GetHostOSText(Byte host);

}  // namespace NZip
}  // namespace NArchive
