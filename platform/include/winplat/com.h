// COM basics shared with the outside 7-Zip library (/usr/lib/p7zip/7z.so): IUnknown, GUIDs,
// BSTR and PROPVARIANT. Layouts are binary-compatible with that library:
// - interfaces carry only their methods in the vtable (no virtual destructor slots);
// - a BSTR is a malloc block [4-byte byte length][characters][one NUL wchar_t], and the BSTR
//   points just past the length, so either side may free what the other allocated;
// - PROPVARIANT is 16 bytes: vt, three reserved WORDs, then an 8-byte union.
// These definitions never leave our own libraries (hidden visibility, --exclude-libs): 7z.so
// exports the same names and must keep calling its own.
#pragma once

#include <cstring>

#include "winplat/types.h"

typedef LONG SCODE;
typedef ULONG PROPID;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

#ifndef STDMETHOD
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
#endif

#ifndef CLASS_E_CLASSNOTAVAILABLE
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)
#endif
#ifndef DISP_E_BADVARTYPE
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
#endif
#ifndef DISP_E_TYPEMISMATCH
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005L)
#endif

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; i++)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Defines a GUID constant in a header: DEFINE_GUID(IID_IFoo, 0x23170F69, 0x40C1, 0x278A, 0, 0,
// 0, 1, 0, 0x10, 0, 0). One definition program-wide (inline variable).
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);

// Interfaces derive from this; their vtables hold exactly the declared methods, in order.
struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_FILETIME = 64,
  VT_BLOB = 65,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct tagPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    FILETIME filetime;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
};
typedef tagPROPVARIANT PROPVARIANT;
// The outside library uses one layout for both.
typedef PROPVARIANT VARIANT;
typedef VARIANT VARIANTARG;
static_assert(sizeof(PROPVARIANT) == 16);
static_assert(offsetof(PROPVARIANT, bstrVal) == 8);

// BSTR family. Lengths are in wchar_t (4 bytes here); the stored prefix is the byte length.
BSTR SysAllocString(const OLECHAR* text);
// Copies len characters of text (or leaves them zeroed when text is null), then a NUL.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// Byte-sized BSTR: len bytes of data (zeroed when data is null), then a NUL wchar_t.
BSTR SysAllocStringByteLen(LPCSTR data, UINT len);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

inline void PropVariantInit(PROPVARIANT* value) { memset(value, 0, sizeof(*value)); }
inline void VariantInit(VARIANTARG* value) { memset(value, 0, sizeof(*value)); }
// Frees what the value owns (a BSTR, an interface reference) and leaves it VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* value);
HRESULT VariantClear(VARIANTARG* value);
// Deep copy: a BSTR is duplicated, an interface gets AddRef. dest is cleared first.
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* source);
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source);

LPVOID CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(LPVOID block);
