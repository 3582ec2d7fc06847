// The stub's reader of 7z archives: opening, item and archive properties, extraction.
#pragma once

#include "ArchiveFormats.h"
#include "SevenZipIn.h"

namespace NArchive {
namespace N7z {

// Combines the archive reader and the property-setting interfaces in one CUnknownImp-counted
// object. It keeps the opened input stream and the CDatabase parsed from it, along with
// thread-count, CRC-size and password state.
class CArchiveHandler : public IArchiveReader, public IArchiveSetProperties, public CUnknownImp {
  ComPtr<IInStream> _inStream;
  CDatabase _db;
  UInt32 _numThreads;
  // CRC width in bytes; it stays at 4 unless other code changes it.
  UInt32 _crcSize = 4;
  bool _passwordIsDefined = false;
  CRecordVector<CStatProp> _fileInfoPopIDs;

  void FillPopIDs();
  HRESULT GetPropertyInternal(UInt32 index, PROPID propID, PROPVARIANT *value);

 public:
  SFX_UNKNOWN_IMP2(IArchiveReader, IArchiveSetProperties)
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

  HRESULT SetProperties(const WChar *const *names, const PROPVARIANT *values, UInt32 count) override;

  // Read-only accessors for other code in the stub.
  UInt32 GetNumThreads() const { return _numThreads; }
  // Returns a reference into this handler rather than a copy, so it is valid only while the
  // handler lives and reflects any later change to _db.
  const CDatabase &Database() const { return _db; }
};

// The method text of one folder: coders from the last to the first, with their parameters.
UString GetFolderMethodText(const CFolderInfo &folder);

extern const ArchiveFormatRecord k7zFormat;

}  // namespace N7z
}  // namespace NArchive
