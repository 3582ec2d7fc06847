/*
 * Implements heap strings with a length prefix, a PROPVARIANT wrapper that owns its string, and
 * parsers for coder properties. Each string block holds a 32-bit byte count, then the characters,
 * then a two-byte terminator. The pointer handed out points just past the count, and SysStringLen
 * and SysFreeString step back over it. CPropValue releases only string values, copies the other
 * types bitwise, and throws kPropValueOutOfMemory when a string cannot be allocated. The parsers
 * turn a property name's suffix or its value into numbers, sizes, flags or thread counts, and
 * return E_INVALIDARG for anything else.
 */
#include "PropValue.h"

#include <cstdlib>

const char kPropValueOutOfMemory[] = "out of memory";

// ---- BSTR

BSTR SysAllocStringLen(const WChar *text, UInt32 length) {
  const UInt64 bytes = (UInt64)length * sizeof(WChar);
  // The limit keeps the block size, prefix and terminator included, inside 32 bits. A length of 0
  // still yields an empty string with its terminator.
  if (bytes > 0xFFFFFFF0u) return nullptr;
  Byte *p = (Byte *)malloc((size_t)bytes + sizeof(UInt32) + sizeof(WChar));
  if (p == nullptr) return nullptr;
  const UInt32 byteLen = (UInt32)bytes;
  memcpy(p, &byteLen, sizeof(byteLen));
  BSTR s = (BSTR)(p + sizeof(UInt32));
  if (text) memcpy(s, text, (size_t)bytes);
  else memset(s, 0, (size_t)bytes);
  // The terminator lands in the extra sizeof(WChar) bytes allocated past the characters.
  s[length] = 0;
  return s;
}

BSTR SysAllocString(const WChar *text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, (UInt32)MyStringLen(text));
}

// A block of length bytes plus the terminator; the caller fills it.
BSTR SysAllocStringByteLen(const char *bytes, UInt32 length) {
  // Here length counts bytes, not characters. The two zero bytes that follow give a whole
  // terminator when length is a multiple of the character size.
  if (length > 0xFFFFFFF0u) return nullptr;
  Byte *p = (Byte *)malloc((size_t)length + sizeof(UInt32) + sizeof(WChar));
  if (p == nullptr) return nullptr;
  memcpy(p, &length, sizeof(length));
  if (bytes) memcpy(p + sizeof(UInt32), bytes, length);
  p[sizeof(UInt32) + length] = 0;
  p[sizeof(UInt32) + length + 1] = 0;
  return (BSTR)(p + sizeof(UInt32));
}

void SysFreeString(BSTR s) {
  if (s) free((Byte *)s - sizeof(UInt32));
}

UInt32 SysStringLen(BSTR s) {
  if (s == nullptr) return 0;
  UInt32 byteLen;
  memcpy(&byteLen, (const Byte *)s - sizeof(UInt32), sizeof(byteLen));
  return byteLen / sizeof(WChar);
}

HRESULT VariantClear(PROPVARIANT *prop) {
  // Only strings own memory; every other type is reset by zeroing the reserved words and the
  // 64-bit value.
  if (prop->vt == VT_BSTR) SysFreeString(prop->bstrVal);
  prop->vt = VT_EMPTY;
  prop->wReserved1 = prop->wReserved2 = prop->wReserved3 = 0;
  prop->uhVal = 0;
  return S_OK;
}

// ---- CPropValue

static bool IsPlainType(VARTYPE vt) {
  // Types whose whole value lives inside the variant and needs no release.
  return (vt >= VT_I2 && vt <= VT_DATE) || vt == VT_ERROR || vt == VT_BOOL || (vt >= VT_I1 && vt <= VT_UI4) ||
         (vt >= VT_I8 && vt <= VT_INT) || vt == VT_FILETIME;
}

HRESULT CPropValue::Clear() {
  if (IsPlainType(vt) || vt == VT_EMPTY) {
    vt = VT_EMPTY;
    return S_OK;
  }
  const HRESULT res = VariantClear(this);
  // A failed release leaves the value as VT_ERROR, carrying the failure code.
  if (res != S_OK) {
    vt = VT_ERROR;
    scode = res;
  }
  return res;
}

void CPropValue::InternalClear() { Clear(); }

// The target must already be empty, because nothing old is freed here. A null string source copies
// as a null string rather than failing.
HRESULT CPropValue::InternalCopy(const PROPVARIANT *source) {
  if (source->vt == VT_BSTR) {
    BSTR copy = nullptr;
    if (source->bstrVal != nullptr) {
      // Copies by the stored length, so characters after an embedded zero are kept.
      copy = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
      if (copy == nullptr) throw kPropValueOutOfMemory;
    }
    vt = VT_BSTR;
    bstrVal = copy;
    return S_OK;
  }
  vt = source->vt;
  wReserved1 = source->wReserved1;
  wReserved2 = source->wReserved2;
  wReserved3 = source->wReserved3;
  uhVal = source->uhVal;
  return S_OK;
}

// Delegating to the default constructor first gives InternalCopy an empty value to write into.
CPropValue::CPropValue(const CPropValue &other) : CPropValue() { InternalCopy(&other); }
CPropValue::CPropValue(const PROPVARIANT &other) : CPropValue() { InternalCopy(&other); }
CPropValue::CPropValue(const WChar *text) : CPropValue() { *this = text; }
CPropValue::CPropValue(const char *text) : CPropValue() { *this = text; }

CPropValue &CPropValue::operator=(const CPropValue &other) {
  // Self-assignment is skipped because clearing first would free the very string about to be
  // copied.
  if (&other != this) {
    InternalClear();
    InternalCopy(&other);
  }
  return *this;
}

CPropValue &CPropValue::operator=(const PROPVARIANT &other) {
  if (&other != this) {
    InternalClear();
    InternalCopy(&other);
  }
  return *this;
}

void CPropValue::SetTextLen(const WChar *text, UInt32 length) {
  InternalClear();
  vt = VT_BSTR;
  wReserved1 = 0;
  bstrVal = SysAllocStringLen(text, length);
  if (bstrVal == nullptr) throw kPropValueOutOfMemory;
}

CPropValue &CPropValue::operator=(const WChar *text) {
  SetTextLen(text, (UInt32)MyStringLen(text));
  return *this;
}

// Each byte widened to one character of the same value.
CPropValue &CPropValue::operator=(const char *text) {
  InternalClear();
  vt = VT_BSTR;
  wReserved1 = 0;
  const UInt32 len = (UInt32)strlen(text);
  // Allocated by bytes so that len characters fit. The loop then writes the len characters plus
  // the input's zero as the terminator, so "ab" stores three characters with length 2.
  bstrVal = SysAllocStringByteLen(nullptr, len * (UInt32)sizeof(WChar));
  if (bstrVal == nullptr) throw kPropValueOutOfMemory;
  for (UInt32 i = 0; i <= len; i++) bstrVal[i] = (Byte)text[i];
  return *this;
}

CPropValue &CPropValue::operator=(bool value) {
  // The value is kept in place when the type already matches. Any other type, a string included,
  // is released first.
  if (vt != VT_BOOL) {
    InternalClear();
    vt = VT_BOOL;
  }
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return *this;
}

CPropValue &CPropValue::operator=(UInt32 value) {
  if (vt != VT_UI4) {
    InternalClear();
    vt = VT_UI4;
  }
  ulVal = value;
  return *this;
}

CPropValue &CPropValue::operator=(UInt64 value) {
  if (vt != VT_UI8) {
    InternalClear();
    vt = VT_UI8;
  }
  uhVal = value;
  return *this;
}

CPropValue &CPropValue::operator=(const FILETIME &value) {
  if (vt != VT_FILETIME) {
    InternalClear();
    vt = VT_FILETIME;
  }
  filetime = value;
  return *this;
}

HRESULT CPropValue::Detach(PROPVARIANT *dest) {
  const HRESULT res = VariantClear(dest);
  if (res != S_OK) return res;
  // The destination takes over any string. Setting vt to empty afterwards keeps this object's
  // destructor from freeing it.
  memcpy((void *)dest, (const PROPVARIANT *)this, sizeof(PROPVARIANT));
  vt = VT_EMPTY;
  return S_OK;
}

// ---- parsers

int ParseStringToUInt32(const UString &text, UInt32 &result) {
  UInt64 value = 0;
  result = 0;
  int i = 0;
  for (; i < text.Length(); i++) {
    const WChar c = text[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // Stops at the first non-digit. Going past 32 bits returns 0 with result 0, so "4294967296"
    // fails while "12x" returns 2 with result 12.
    if (value > 0xFFFFFFFFu) return 0;
  }
  result = (UInt32)value;
  return i;
}

static bool IsWholeNumber(const UString &text, UInt32 &value) {
  // Empty text is rejected here because ParseStringToUInt32 returns 0 for it, which would equal
  // its length.
  return !text.IsEmpty() && ParseStringToUInt32(text, value) == text.Length();
}

HRESULT ParsePropertyValue(const UString &name, const PROPVARIANT &value, UInt32 &result) {
  // A number comes either as a name suffix with an empty value or as a UI4 value with an empty
  // name, never both. An empty name with an empty value succeeds and leaves result unchanged.
  if (value.vt == VT_UI4) {
    if (!name.IsEmpty()) return E_INVALIDARG;
    result = value.ulVal;
    return S_OK;
  }
  if (value.vt != VT_EMPTY) return E_INVALIDARG;
  if (name.IsEmpty()) return S_OK;
  return IsWholeNumber(name, result) ? S_OK : E_INVALIDARG;
}

HRESULT ParseSizeText(const UString &text, UInt32 &result) {
  UString s(text);
  for (int i = 0; i < s.Length(); i++) {
    WChar *p = s.GetBuffer(s.Length());
    // Upper-casing lets the suffix letters below match in either case.
    p[i] = CharUpperW(p[i]);
  }
  UInt32 number;
  const int index = ParseStringToUInt32(s, number);
  if (index == 0) return E_INVALIDARG;
  const int numDigits = s.Length() - index;
  // Plain digits give a power of two: "20" gives 1 << 20.
  if (numDigits == 0) {
    if (number >= 32) return E_INVALIDARG;
    result = (UInt32)1 << number;
    return S_OK;
  }
  if (numDigits != 1) return E_INVALIDARG;
  // One suffix letter is allowed: "64K" gives 65536 and "3M" gives 3145728. The bounds keep each
  // shift inside 32 bits.
  switch (s[index]) {
    case 'B':
      result = number;
      return S_OK;
    case 'K':
      if (number >= 0x400000) return E_INVALIDARG;
      result = number << 10;
      return S_OK;
    case 'M':
      if (number > 4095) return E_INVALIDARG;
      result = number << 20;
      return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT ParseDictionaryProperty(const UString &name, const PROPVARIANT &value, UInt32 &result) {
  // A name suffix takes precedence over the value. A UI4 value is a power of two, and a string
  // value is read as size text.
  if (!name.IsEmpty()) return ParseSizeText(name, result);
  if (value.vt == VT_UI4) {
    if (value.ulVal >= 32) return E_INVALIDARG;
    result = (UInt32)1 << value.ulVal;
    return S_OK;
  }
  if (value.vt == VT_BSTR) return ParseSizeText(UString(value.bstrVal ? value.bstrVal : u""), result);
  return E_INVALIDARG;
}

bool StringToBool(const UString &text, bool &result) {
  // Empty text counts as on, as a bare switch does.
  if (text.IsEmpty() || StringCompareNoCaseW(text, u"ON") == 0 || StringCompareW(text, u"+") == 0) {
    result = true;
    return true;
  }
  if (StringCompareNoCaseW(text, u"OFF") == 0 || StringCompareW(text, u"-") == 0) {
    result = false;
    return true;
  }
  return false;
}

HRESULT SetBoolProperty(bool &dest, const PROPVARIANT &value) {
  switch (value.vt) {
    case VT_EMPTY:
      // A property given without a value turns the flag on.
      dest = true;
      return S_OK;
    case VT_BOOL:
      dest = value.boolVal != VARIANT_FALSE;
      return S_OK;
    case VT_BSTR:
      return StringToBool(UString(value.bstrVal ? value.bstrVal : u""), dest) ? S_OK : E_INVALIDARG;
  }
  return E_INVALIDARG;
}

HRESULT ParseThreadsProperty(const UString &name, const PROPVARIANT &value, UInt32 defaultNumThreads,
                             UInt32 &numThreads) {
  // A UI4 value is the count itself. A bool or string value picks between the default count and
  // one thread.
  if (!name.IsEmpty()) return IsWholeNumber(name, numThreads) ? S_OK : E_INVALIDARG;
  if (value.vt == VT_UI4) {
    numThreads = value.ulVal;
    return S_OK;
  }
  bool on;
  RINOK(SetBoolProperty(on, value));
  numThreads = on ? defaultNumThreads : 1;
  return S_OK;
}
