#include "SfxWriter.h"

#include <new>

#include "EngineStreams.h"
#include "PathUtil.h"

namespace sevenzip {

std::vector<BYTE> ToUtf16Le(const wchar_t* text) {
  std::vector<BYTE> out;
  auto put = [&out](UINT32 unit) {
    out.push_back(static_cast<BYTE>(unit & 0xFF));
    out.push_back(static_cast<BYTE>(unit >> 8));
  };
  for (const wchar_t* p = text; p && *p; p++) {
    UINT32 c = static_cast<UINT32>(*p);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      put(0xD800 | (c >> 10));
      put(0xDC00 | (c & 0x3FF));
    } else if (c > 0x10FFFF) {
      put(0xFFFD);
    } else {
      put(c);
    }
  }
  return out;
}

namespace {

void PutU32(std::vector<BYTE>& out, UINT32 v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void PutText(std::vector<BYTE>& out, const wchar_t* text, bool withLength) {
  std::vector<BYTE> bytes = ToUtf16Le(text);
  bytes.push_back(0);
  bytes.push_back(0);
  if (withLength) PutU32(out, static_cast<UINT32>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<BYTE> SfxWriter::BuildTrailer(const wchar_t* title, const wchar_t* folder, bool silent,
                                          UINT32 format) {
  std::vector<BYTE> out;
  PutText(out, kSfxMarker, false);
  PutText(out, title ? title : L"", true);
  PutText(out, folder ? folder : L"", true);
  PutU32(out, silent ? 1 : 0);
  PutU32(out, format == 0 ? kSfxFormatZip : format == 1 ? kSfxFormat7z : format);
  return out;
}

HRESULT SfxWriter::CopySfxStub(CEngineInStream* stub, ISequentialOutStream* out, UINT32* stubSize) {
  if (!stub || !out || !stubSize) return E_INVALIDARG;
  std::wstring path = stubPath_;
  if (path.empty()) {
    wchar_t folder[1024];
    if (GetInstallFolder(folder, 1024) != 0) return E_FAIL;
    path = JoinPathOf(folder, kSfxStubName);
  }
  if (!stub->file.OpenRead(path.c_str())) return HResultFromLastError();
  UINT64 size = 0;
  HRESULT hr = stub->GetSize(&size);
  if (hr != S_OK) return hr;
  // A stub that reaches the trailer's place would be cut by it: refuse before copying.
  if (size > kSfxTrailerOffset) return HResultFromWin32(ERROR_BAD_EXE_FORMAT);
  hr = CopyStream(stub, out, nullptr);
  if (hr != S_OK) return hr;
  *stubSize = static_cast<UINT32>(size);
  return S_OK;
}

HRESULT SfxWriter::PadSfxStub(CEngineInStream* stub, ISequentialOutStream* out, UINT32* processed) {
  if (!stub || !out || !processed) return E_INVALIDARG;
  UINT64 size = 0;
  HRESULT hr = stub->GetSize(&size);
  if (hr != S_OK) return hr;
  if (size > kSfxTrailerOffset) return HResultFromWin32(ERROR_BAD_EXE_FORMAT);
  UINT32 pad = kSfxTrailerOffset - static_cast<UINT32>(size);
  std::vector<BYTE> zeros;
  try {
    zeros.assign(pad, 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *processed = 0;
  hr = WriteStream(out, zeros.data(), pad);
  if (hr == S_OK) *processed = pad;
  return hr;
}

HRESULT SfxWriter::WriteSfxHeader(ISequentialOutStream* out, ICompressOptions* options, UINT32* processed) {
  if (!out || !options || !processed) return E_INVALIDARG;
  wchar_t title[64] = {};
  wchar_t folder[1024] = {};
  options->GetSfxTitle(title, 64);
  options->GetSfxFolder(folder, 1024);
  title[63] = 0;
  folder[1023] = 0;
  std::vector<BYTE> trailer;
  try {
    trailer = BuildTrailer(title, folder, options->IsSfxSilent() != 0, options->GetFormat());
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  *processed = 0;
  HRESULT hr = WriteStream(out, trailer.data(), trailer.size());
  if (hr == S_OK) *processed = static_cast<UINT32>(trailer.size());
  return hr;
}

}  // namespace sevenzip
