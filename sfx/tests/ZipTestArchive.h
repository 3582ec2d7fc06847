// Opening a zip through the stub's handler and extracting into memory, for the zip tests.
#pragma once

#include <map>
#include <string>

#include "SfxTestStreams.h"
#include "TestSupport.h"
#include "SfxFormats.h"
#include "ZipHandler.h"
#include "core/Conversions.h"
#include "core/FileStreams.h"
#include "core/PropValue.h"
#include "core/SfxCodecs.h"

namespace zip_test_archive {

// The space the engine's writer reserves for the stub; archives sit behind it.
constexpr size_t kStubSpace = 0x3E000;
// Handed to the handler's Open as its limit argument. It is larger than kStubSpace, so an archive
// placed right after the stub still falls inside the range the handler searches.
constexpr UInt64 kSearchLimit = 0x7D000;

// A stand-in for the stub image: no byte 'P', so no marker inside it.
inline std::string StubPrefix() {
  // Zip signatures begin with 'P'. Replacing every 'P' in the pattern keeps the handler's
  // signature search from matching anything inside the prefix.
  std::string s = PatternBytes(kStubSpace, 5);
  for (char &c : s)
    if (c == 'P') c = 'Q';
  return s;
}

// Records what the handler reports for each item. GetStream stores the index in Current, and
// SetOperationResult files its result under that index, so both calls must arrive in that order
// for each item.
class CTestExtractCallback : public IArchiveExtractCallback, public ICryptoGetTextPassword, public CUnknownImp {
 public:
  bool HasPassword = false;
  std::u16string Password;
  int PasswordAsked = 0;
  // When false, GetStream hands out no stream, so items are processed without output and
  // OpenAndExtract collects no file data.
  bool WantStreams = true;
  UInt32 Current = 0;
  // The map's ComPtr keeps each buffer alive after the handler releases its reference.
  std::map<UInt32, ComPtr<CMemOutStream>> Streams;
  std::map<UInt32, Int32> Results;

  // The password interface is offered only when the test gives one.
  SFX_QI_BEGIN
  if (iid == IID_IUnknown || iid == IID_IArchiveExtractCallback) {
    *out = (IArchiveExtractCallback *)this;
    AddRef();
    return S_OK;
  }
  // A handler that probes for a password provider finds none unless the test supplied a password.
  if (iid == IID_ICryptoGetTextPassword && HasPassword) {
    *out = (ICryptoGetTextPassword *)this;
    AddRef();
    return S_OK;
  }
  SFX_QI_END
  virtual ~CTestExtractCallback() = default;
  HRESULT SetTotal(UInt64) override { return S_OK; }
  HRESULT SetCompleted(const UInt64 *) override { return S_OK; }
  HRESULT GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askMode) override {
    Current = index;
    *outStream = nullptr;
    // In test or skip mode, the handler is given a null stream.
    if (askMode != NExtract::NAskMode::kExtract || !WantStreams) return S_OK;
    CMemOutStream *s = new CMemOutStream;
    Streams[index] = s;
    *outStream = s;
    // This is the caller's reference; the map already holds its own.
    s->AddRef();
    return S_OK;
  }
  HRESULT PrepareOperation(Int32) override { return S_OK; }
  HRESULT SetOperationResult(Int32 result) override {
    Results[Current] = result;
    return S_OK;
  }
  HRESULT CryptoGetTextPassword(BSTR *password) override {
    PasswordAsked++;
    *password = SysAllocString(Password.c_str());
    return S_OK;
  }
};

inline std::string ToUtf8(const UString &s) {
  AString a;
  ConvertUnicodeToUTF8(s, a);
  return std::string(a.Ptr(), a.Length());
}

inline std::string PathOf(IArchiveReader *handler, UInt32 index) {
  CPropValue prop;
  handler->GetProperty(index, kpidPath, &prop);
  // A path that is not a string becomes "", so several such items share one key in the outcome
  // maps.
  std::string path = prop.vt == VT_BSTR ? ToUtf8(UString(prop.bstrVal)) : "";
  for (char &c : path)
    if (c == '\\') c = '/';
  return path;
}

inline bool IsDirItem(IArchiveReader *handler, UInt32 index) {
  CPropValue prop;
  handler->GetProperty(index, kpidIsDir, &prop);
  // Only a VT_BOOL holding a non-false value counts as a directory.
  return prop.vt == VT_BOOL && prop.boolVal != VARIANT_FALSE;
}

struct ExtractOutcome {
  HRESULT open = E_FAIL;
  HRESULT extract = E_FAIL;
  UInt32 numItems = 0;
  // Keyed by path, so an item whose path repeats overwrites the earlier one.
  std::map<std::string, std::string> files;  // path: data, for files that ended OK
  std::map<std::string, Int32> results;      // path: operation result
};

// Opens the stream as the stub would and extracts (or tests) every item.
inline ExtractOutcome OpenAndExtract(IInStream *stream, const char16_t *password = nullptr, bool test = false) {
  ExtractOutcome r;
  // Registered before Open, because the handler creates its decoders through the codec table.
  RegisterSfxCodecs();
  ComPtr<IArchiveReader> handler = new NArchive::NZip::CArchiveHandler;
  r.open = handler->Open(stream, &kSearchLimit, nullptr);
  // After a failed Open, extract stays E_FAIL and both maps stay empty.
  if (r.open != S_OK) return r;
  handler->GetNumberOfItems(&r.numItems);
  // The raw pointer is kept to read the fields after Extract; the ComPtr owns the object.
  CTestExtractCallback *obj = new CTestExtractCallback;
  ComPtr<IArchiveExtractCallback> callback = obj;
  if (password != nullptr) {
    obj->HasPassword = true;
    obj->Password = password;
  }
  // A null index list with kExtractAllItems covers every item; a third argument of 1 selects test
  // mode.
  r.extract = handler->Extract(nullptr, kExtractAllItems, test ? 1 : 0, callback);
  // Only items whose result was reported appear in the outcome.
  for (const auto &[index, result] : obj->Results) {
    const std::string path = PathOf(handler, index);
    r.results[path] = result;
    // In test mode GetStream gives out no streams, so files stays empty and only results are
    // filled.
    if (result == NExtract::NOperationResult::kOK && !IsDirItem(handler, index) && obj->Streams.count(index))
      r.files[path] = obj->Streams[index]->Data;
  }
  return r;
}

inline ExtractOutcome OpenAndExtractBytes(const std::string &data, const char16_t *password = nullptr,
                                          bool test = false) {
  ComPtr<IInStream> in = new CMemInStream(data);
  return OpenAndExtract(in, password, test);
}

inline ExtractOutcome OpenAndExtractFile(const std::string &path, const char16_t *password = nullptr,
                                         bool test = false) {
  CInFileStream *obj = new CInFileStream;
  ComPtr<IInStream> in = obj;
  // A file that cannot be opened yields a default outcome, with open left at E_FAIL.
  if (!obj->Open(SfxFromOsPath(path.c_str()))) return {};
  return OpenAndExtract(in, password, test);
}

}  // namespace zip_test_archive
