// Opens 7z archives through the stub's handler and extracts every item into memory, recording
// each item's operation result; shared by the 7z reader and handler tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ArchiveFormats.h"
#include "SevenZipHandler.h"
#include "SfxFormats.h"
#include "SfxTestStreams.h"
#include "core/CodecRegistry.h"
#include "core/SfxCodecs.h"

namespace sevenzip_test {

// Every helper calls this first, registering codecs before formats, so tests need no setup of
// their own.
inline void RegisterAll() {
  RegisterSfxCodecs();
  RegisterSfxFormats();
}

// The key derivation and AES filter are registered as the coder "7zAES".
inline bool HaveSevenZipAes() {
  RegisterAll();
  UString name;
  // True only when the 7zAES method id has a registered name, which lets callers tell whether the
  // AES coder is built in.
  return FindMethodName(NArchive::N7z::k7zAesMethodId, name);
}

inline BSTR AllocPassword(const std::string &ascii) {
  // Each byte is widened to one UTF-16 unit, which is right only for ASCII.
  std::u16string s(ascii.begin(), ascii.end());
  return SysAllocString(s.c_str());
}

// Always answers with the stored password, even an empty one; Asked counts the requests, so a test
// can see whether opening needed a password.
class COpenCallback : public IArchiveOpenCallback, public ICryptoGetTextPassword, public CUnknownImp {
 public:
  std::string Password;
  int Asked = 0;
  SFX_UNKNOWN_IMP2(IArchiveOpenCallback, ICryptoGetTextPassword)
  virtual ~COpenCallback() = default;
  HRESULT SetTotal(const UInt64 *, const UInt64 *) override { return S_OK; }
  HRESULT SetCompleted(const UInt64 *, const UInt64 *) override { return S_OK; }
  HRESULT CryptoGetTextPassword(BSTR *password) override {
    Asked++;
    *password = AllocPassword(Password);
    return S_OK;
  }
};

class CCollectCallback : public IArchiveExtractCallback, public ICryptoGetTextPassword, public CUnknownImp {
 public:
  std::string Password;
  std::map<UInt32, std::string> Data;
  std::map<UInt32, Int32> Results;
  std::map<UInt32, Int32> AskModes;
  std::vector<UInt32> Order;
  UInt64 Total = 0;
  UInt32 Current = 0;
  bool NoStreams = false;  // answer every request with no stream

  SFX_UNKNOWN_IMP2(IArchiveExtractCallback, ICryptoGetTextPassword)
  virtual ~CCollectCallback() {
    if (_open != nullptr) _open->Release();
  }
  HRESULT SetTotal(UInt64 total) override {
    Total = total;
    return S_OK;
  }
  HRESULT SetCompleted(const UInt64 *) override { return S_OK; }
  HRESULT GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askMode) override {
    *outStream = nullptr;
    // Current ties the coming SetOperationResult to this index.
    Current = index;
    AskModes[index] = askMode;
    if (askMode != NExtract::NAskMode::kExtract || NoStreams) return S_OK;
    CMemOutStream *out = new CMemOutStream;
    // Two references: one kept in _open for reading Data later, and one handed to the caller
    // through outStream.
    out->AddRef();
    _open = out;
    *outStream = out;
    out->AddRef();
    return S_OK;
  }
  HRESULT PrepareOperation(Int32) override { return S_OK; }
  // Order keeps the sequence of finished items; Data gets an entry only when a stream was handed
  // out, so there is none in test mode or with NoStreams.
  HRESULT SetOperationResult(Int32 result) override {
    Results[Current] = result;
    Order.push_back(Current);
    if (_open != nullptr) {
      Data[Current] = _open->Data;
      _open->Release();
      _open = nullptr;
    }
    return S_OK;
  }
  HRESULT CryptoGetTextPassword(BSTR *password) override {
    *password = AllocPassword(Password);
    return S_OK;
  }

 private:
  CMemOutStream *_open = nullptr;
};

struct Item {
  std::string Path;
  bool IsDir = false;
  UInt64 Size = 0;
};

struct Extracted {
  HRESULT OpenResult = E_FAIL;
  HRESULT ExtractResult = E_FAIL;
  std::vector<Item> Items;
  std::map<std::string, std::string> Data;     // by path
  std::map<std::string, Int32> Results;        // by path
};

inline std::string Utf8(const WChar *s) {
  std::string out;
  for (; *s != 0; s++) out += (char)*s;  // test names are ASCII
  return out;
}

// Opens the bytes as a 7z archive and extracts every item (test mode optional).
inline Extracted OpenAndExtract(const std::string &bytes, const std::string &password = "", bool testMode = false) {
  RegisterAll();
  Extracted r;
  ComPtr<IArchiveReader> handler = NArchive::N7z::k7zFormat.CreateReader();
  ComPtr<CMemInStream> in = new CMemInStream(bytes);
  ComPtr<COpenCallback> openCallback = new COpenCallback;
  openCallback->Password = password;
  const UInt64 maxStart = 1 << 20;
  r.OpenResult = handler->Open(in, &maxStart, openCallback);
  if (r.OpenResult != S_OK) return r;
  UInt32 n = 0;
  handler->GetNumberOfItems(&n);
  for (UInt32 i = 0; i < n; i++) {
    Item item;
    // Only the path needs VariantClear, since a bool or UInt64 value holds nothing to free; a
    // missing property leaves IsDir false and Size 0.
    PROPVARIANT v;
    handler->GetProperty(i, kpidPath, &v);
    if (v.vt == VT_BSTR) item.Path = Utf8(v.bstrVal);
    VariantClear(&v);
    handler->GetProperty(i, kpidIsDir, &v);
    item.IsDir = v.vt == VT_BOOL && v.boolVal != 0;
    handler->GetProperty(i, kpidSize, &v);
    item.Size = v.vt == VT_UI8 ? v.uhVal : 0;
    r.Items.push_back(item);
  }
  ComPtr<CCollectCallback> callback = new CCollectCallback;
  callback->Password = password;
  // 1 asks for test mode, in which GetStream hands out no stream, so only Results is filled.
  r.ExtractResult = handler->Extract(nullptr, kExtractAllItems, testMode ? 1 : 0, callback);
  // Entries are re-keyed from index to path; items sharing a path keep the last one's data.
  for (auto &[index, data] : callback->Data) r.Data[r.Items[index].Path] = data;
  for (auto &[index, result] : callback->Results) r.Results[r.Items[index].Path] = result;
  return r;
}

}  // namespace sevenzip_test
