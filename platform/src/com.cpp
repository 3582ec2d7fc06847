/*
 * Implements BSTR strings and the clearing and copying of VARIANT and PROPVARIANT values on the C
 * heap. A BSTR points just past a 32-bit byte count and ends with a zero wide character. The
 * length calls read that count, and SysFreeString steps back over it, so only strings made here
 * may be passed to them. Clear and Copy handle BSTR values, interface pointers and the listed
 * plain scalar types, and serve both the VARIANT and the PROPVARIANT calls; any other type gets
 * DISP_E_BADVARTYPE.
 */
#include "winplat/com.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// [UInt32 byte length][data][sizeof(wchar_t) zero bytes]; the BSTR points at data.
constexpr size_t kPrefix = sizeof(uint32_t);
constexpr size_t kTail = sizeof(OLECHAR);
// The byte length must fit the 32-bit prefix with room for the prefix and the tail.
constexpr size_t kMaxBytes = UINT32_MAX - kPrefix - 2 * kTail;

BSTR AllocBytes(const void* data, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // Round up so a byte-sized BSTR still ends with a whole, aligned NUL wchar_t.
  size_t padded = (bytes + kTail - 1) / kTail * kTail;
  auto* block = static_cast<unsigned char*>(malloc(kPrefix + padded + kTail));
  if (!block) return nullptr;
  uint32_t stored = static_cast<uint32_t>(bytes);
  memcpy(block, &stored, kPrefix);
  // A null source gives a string of that many zero bytes.
  if (data)
    memcpy(block + kPrefix, data, bytes);
  else
    memset(block + kPrefix, 0, bytes);
  // Example with a 4-byte wchar_t: 5 bytes pad to 8, the block is 4 + 8 + 4 = 16, and data bytes 5
  // through 11, seven of them, are zeroed.
  memset(block + kPrefix + bytes, 0, padded - bytes + kTail);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

uint32_t StoredBytes(BSTR text) {
  uint32_t bytes;
  memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return bytes;
}

bool IsPlainValue(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
    case VT_HRESULT:
    case VT_FILETIME:
      return true;
    default:
      return false;
  }
}

// An unsupported type returns before anything is freed or zeroed; on success the whole value is
// zeroed, which leaves vt as VT_EMPTY.
HRESULT Clear(PROPVARIANT* value) {
  if (!value) return E_INVALIDARG;
  switch (value->vt) {
    case VT_BSTR:
      SysFreeString(value->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (value->punkVal) value->punkVal->Release();
      break;
    default:
      if (!IsPlainValue(value->vt)) return DISP_E_BADVARTYPE;
  }
  memset(value, 0, sizeof(*value));
  return S_OK;
}

HRESULT Copy(PROPVARIANT* dest, const PROPVARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  // Copying onto itself would free the source's string or reference in Clear(dest), so it returns
  // early.
  if (dest == source) return S_OK;
  // The copy is built before dest is cleared, so a failed allocation leaves dest as it was; if
  // clearing dest fails, the copy's new string or reference is released again.
  PROPVARIANT copy = *source;
  switch (source->vt) {
    case VT_BSTR:
      if (source->bstrVal) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal),
                                             SysStringByteLen(source->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (copy.punkVal) copy.punkVal->AddRef();
      break;
    default:
      if (!IsPlainValue(source->vt)) return DISP_E_BADVARTYPE;
  }
  HRESULT hr = Clear(dest);
  if (FAILED(hr)) {
    Clear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocBytes(text, wcslen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  // Rejects a length whose byte count would exceed kMaxBytes and so not fit the 32-bit prefix.
  if (len > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(text, size_t{len} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR data, UINT len) { return AllocBytes(data, len); }

void SysFreeString(BSTR text) {
  if (text) free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

// Byte counts are divided down: a 5-byte string from SysAllocStringByteLen reports 1 character
// with a 4-byte wchar_t.
UINT SysStringLen(BSTR text) { return text ? StoredBytes(text) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR text) { return text ? StoredBytes(text) : 0; }

HRESULT PropVariantClear(PROPVARIANT* value) { return Clear(value); }
HRESULT VariantClear(VARIANTARG* value) { return Clear(value); }
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* source) { return Copy(dest, source); }
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source) { return Copy(dest, source); }

// A zero size asks for one byte, so the result can be a real block rather than the null malloc may
// return for 0.
LPVOID CoTaskMemAlloc(SIZE_T size) { return malloc(size ? size : 1); }
void CoTaskMemFree(LPVOID block) { free(block); }
