/*
 * Holds the out-of-line growth and deletion of record vectors. It also has ordinal and
 * case-insensitive comparisons of zero-terminated strings and slash conversions of paths.
 */
#include "Containers.h"

#include <cstdlib>
#include <cwctype>

bool operator==(const GUID &a, const GUID &b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

// Here the virtual Delete reached through Clear resolves to the base version, so only the block is
// freed.
CBaseRecordVector::~CBaseRecordVector() { ClearAndFree(); }

void CBaseRecordVector::ClearAndFree() {
  Clear();
  free(_items);
  _items = nullptr;
  _capacity = 0;
  _size = 0;
}

// Growth is +1 below 8 items, +8 from 8 to 63, and a quarter from 64. For example, capacity 64
// becomes 80.
void CBaseRecordVector::ReserveOnePosition() {
  if (_size != _capacity) return;
  int delta = 1;
  if (_capacity >= 64) delta = _capacity / 4;
  else if (_capacity >= 8) delta = 8;
  // Keeps _capacity + delta within a positive int.
  if (delta > 0x7FFFFFFF - _capacity) throw kVectorErrorNegative;
  Reserve(_capacity + delta);
}

// Also shrinks. Shrinking keeps only the first newCapacity items and cuts _size, and a zero byte
// size frees the block without allocating.
void CBaseRecordVector::Reserve(int newCapacity) {
  if (newCapacity == _capacity) return;
  if (newCapacity < 0) throw kVectorErrorNegative;
  // Checked in 64 bits so that 8-byte items (pointers on this target) cannot wrap the product.
  const UInt64 newSize = (UInt64)(unsigned)newCapacity * _itemSize;
  if (newSize > 0xFFFFFFFFu) throw kVectorErrorOverflow;
  void *p = nullptr;
  if (newSize != 0) {
    p = malloc((size_t)newSize);
    if (p == nullptr) throw kVectorErrorMemory;
    const int numToCopy = _size < newCapacity ? _size : newCapacity;
    if (numToCopy > 0) memcpy(p, _items, _itemSize * numToCopy);
  }
  free(_items);
  _items = p;
  _capacity = newCapacity;
  if (_size > newCapacity) _size = newCapacity;
}

// Moves the tail that starts at srcIndex so that it starts at destIndex. memmove is used because
// the ranges overlap.
void CBaseRecordVector::MoveItems(int destIndex, int srcIndex) {
  memmove((Byte *)_items + destIndex * _itemSize, (Byte *)_items + srcIndex * _itemSize,
          _itemSize * (_size - srcIndex));
}

// Opens a gap at index, which may equal _size. The caller writes the item into it.
void CBaseRecordVector::InsertOneItem(int index) {
  ReserveOnePosition();
  MoveItems(index + 1, index);
  _size++;
}

void CBaseRecordVector::Delete(int index, int num) {
  TestIndexAndCorrectNum(index, num);
  if (num > 0) {
    MoveItems(index, index + num);
    _size -= num;
  }
}

// Bytes compare as unsigned, so characters above 0x7F sort after ASCII. For example, "ab" against
// "abc" meets 0 against 'c' and returns -1.
int StringCompareA(const char *s1, const char *s2) {
  for (;;) {
    const unsigned char c1 = (unsigned char)*s1++;
    const unsigned char c2 = (unsigned char)*s2++;
    if (c1 < c2) return -1;
    if (c1 > c2) return 1;
    if (c1 == 0) return 0;
  }
}

// Orders by 16-bit code unit value.
int StringCompareW(const WChar *s1, const WChar *s2) {
  for (;;) {
    const WChar c1 = *s1++;
    const WChar c2 = *s2++;
    if (c1 < c2) return -1;
    if (c1 > c2) return 1;
    if (c1 == 0) return 0;
  }
}

// A towupper result above 0xFFFF cannot be stored in a WChar, so the character is kept as it is.
WChar CharUpperW(WChar c) {
  // Surrogate halves have no case of their own.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? (WChar)(c - 0x20) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const wint_t u = towupper((wint_t)c);
  return u <= 0xFFFF ? (WChar)u : c;
}

// Upper-casing happens only where the raw units differ, so "a" and "A" compare equal. A zero unit
// upper-cases only to zero, so a shorter string sorts first.
int StringCompareNoCaseW(const WChar *s1, const WChar *s2) {
  for (;;) {
    const WChar c1 = *s1++;
    const WChar c2 = *s2++;
    if (c1 != c2) {
      const WChar u1 = CharUpperW(c1);
      const WChar u2 = CharUpperW(c2);
      if (u1 < u2) return -1;
      if (u1 > u2) return 1;
    }
    if (c1 == 0) return 0;
  }
}

UString MakeSlashPath(const UString &path) {
  UString s(path);
  s.Replace(u'\\', u'/');
  return s;
}

UString MakeBackslashPath(const UString &path) {
  UString s(path);
  s.Replace(u'/', u'\\');
  return s;
}

// Drops one trailing backslash at most: "a/b/" becomes "a\b", and "\" becomes empty.
UString MakeBackslashPathNoTrailing(const UString &path) {
  UString s = MakeBackslashPath(path);
  if (!s.IsEmpty() && s.Back() == u'\\') s.DeleteBack();
  return s;
}

// No multi-byte code page that archives use (932, 936, 949, 950 and the single-byte ones) has
// '/' as the trail byte of a character, so the last byte decides.
bool EndsWithSlashA(const AString &text, UInt32 codePage) {
  (void)codePage;
  return !text.IsEmpty() && text.Back() == '/';
}
