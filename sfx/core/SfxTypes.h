// Basic types of the self-extractor: fixed-width integers, result codes, GUIDs, BSTR and
// PROPVARIANT. The stub links no platform layer, so it carries its own small set of them.
#pragma once

#include <cstddef>
#include <cstdint>

// The same types as the LZMA SDK's, so that its headers can be included beside these.
typedef unsigned char Byte;
typedef short Int16;
typedef unsigned short UInt16;
typedef int Int32;
typedef unsigned int UInt32;
typedef long long int Int64;
typedef unsigned long long int UInt64;

// Text of the stored formats (trailer, 7z names) is UTF-16; it becomes UTF-8 only at the OS.
typedef char16_t WChar;

typedef int32_t HRESULT;
typedef uint32_t ULONG;
typedef uint32_t PROPID;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef WChar *BSTR;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = (HRESULT)0x80004001;
constexpr HRESULT E_NOINTERFACE = (HRESULT)0x80004002;
constexpr HRESULT E_ABORT = (HRESULT)0x80004004;
constexpr HRESULT E_FAIL = (HRESULT)0x80004005;
constexpr HRESULT E_OUTOFMEMORY = (HRESULT)0x8007000E;
constexpr HRESULT E_INVALIDARG = (HRESULT)0x80070057;
constexpr HRESULT STG_E_INVALIDFUNCTION = (HRESULT)0x80030001;

// Archive results that travel through the same channel.
constexpr HRESULT SFX_E_USER_CANCEL = 0x20004000;
constexpr HRESULT SFX_E_WRONG_PASSWORD = 0x20004001;
constexpr HRESULT SFX_E_CRC = 0x20004002;

// The LZMA SDK's headers define the same macro.
#ifndef RINOK
#define RINOK(x) { const HRESULT res_ = (x); if (res_ != S_OK) return res_; }
#endif

inline HRESULT HRESULT_FROM_ERROR(UInt32 code) {
  return code == 0 ? E_FAIL : (HRESULT)(0x80070000u | (code & 0xFFFF));
}

struct GUID {
  UInt32 Data1;
  UInt16 Data2;
  UInt16 Data3;
  Byte Data4[8];
};
typedef const GUID &REFIID;
bool operator==(const GUID &a, const GUID &b);
inline bool operator!=(const GUID &a, const GUID &b) { return !(a == b); }

struct FILETIME {
  UInt32 dwLowDateTime;
  UInt32 dwHighDateTime;
};

enum VARENUM : VARTYPE {
  VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
  VT_BSTR = 8, VT_ERROR = 10, VT_BOOL = 11, VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19,
  VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23, VT_FILETIME = 64
};
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// 16 bytes on every target the stub runs on, as the archive interfaces expect.
struct PROPVARIANT {
  VARTYPE vt;
  UInt16 wReserved1;
  UInt16 wReserved2;
  UInt16 wReserved3;
  union {
    Int32 lVal;
    UInt32 ulVal;
    Int64 hVal;
    UInt64 uhVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    FILETIME filetime;
  };
};

// BSTR: a malloc block with a 4-byte byte-length prefix and a 2-byte terminator.
BSTR SysAllocString(const WChar *text);
BSTR SysAllocStringLen(const WChar *text, UInt32 length);
BSTR SysAllocStringByteLen(const char *bytes, UInt32 length);
void SysFreeString(BSTR s);
UInt32 SysStringLen(BSTR s);
HRESULT VariantClear(PROPVARIANT *prop);
