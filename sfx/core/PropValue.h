// The property value over PROPVARIANT and the parsers of coder and archive properties given by
// name and value.
#pragma once

#include "Containers.h"

// A failed text allocation throws this text; interface operations turn it into E_OUTOFMEMORY.
extern const char kPropValueOutOfMemory[];

class CPropValue : public PROPVARIANT {
  void InternalClear();
  HRESULT InternalCopy(const PROPVARIANT *source);
  void SetTextLen(const WChar *text, UInt32 length);

 public:
  CPropValue() {
    vt = VT_EMPTY;
    wReserved1 = wReserved2 = wReserved3 = 0;
    uhVal = 0;
  }
  ~CPropValue() { Clear(); }
  CPropValue(const CPropValue &other);
  CPropValue(const PROPVARIANT &other);
  explicit CPropValue(const WChar *text);
  explicit CPropValue(const char *text);
  explicit CPropValue(bool value) : CPropValue() { *this = value; }
  explicit CPropValue(UInt32 value) : CPropValue() { *this = value; }
  explicit CPropValue(UInt64 value) : CPropValue() { *this = value; }
  explicit CPropValue(const FILETIME &value) : CPropValue() { *this = value; }

  CPropValue &operator=(const CPropValue &other);
  CPropValue &operator=(const PROPVARIANT &other);
  CPropValue &operator=(const WChar *text);
  CPropValue &operator=(const UString &text) { return *this = text.Ptr(); }
  CPropValue &operator=(const char *text);
  CPropValue &operator=(bool value);
  CPropValue &operator=(UInt32 value);
  CPropValue &operator=(UInt64 value);
  CPropValue &operator=(const FILETIME &value);

  HRESULT Clear();
  // Moves the value bitwise into the destination, which is cleared first.
  HRESULT Detach(PROPVARIANT *dest);
};

HRESULT ParsePropertyValue(const UString &name, const PROPVARIANT &value, UInt32 &result);
HRESULT ParseSizeText(const UString &text, UInt32 &result);
HRESULT ParseDictionaryProperty(const UString &name, const PROPVARIANT &value, UInt32 &result);
bool StringToBool(const UString &text, bool &result);
HRESULT SetBoolProperty(bool &dest, const PROPVARIANT &value);
// Returns the number of characters used; 0 (and result 0) when the value exceeds 32 bits.
int ParseStringToUInt32(const UString &text, UInt32 &result);
HRESULT ParseThreadsProperty(const UString &name, const PROPVARIANT &value, UInt32 defaultNumThreads,
                             UInt32 &numThreads);
