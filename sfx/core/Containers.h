// The stub's lists and texts: record vectors of plain values, object vectors that own their
// items, and a counted string in a 16-bit and an 8-bit form. Growth failures throw the integers
// below; interface operations turn them into result codes.
#pragma once

#include <cstring>
#include <new>

#include "SfxTypes.h"

constexpr int kVectorErrorNegative = 0x100EC1;  // a negative capacity was asked for
constexpr int kVectorErrorOverflow = 0x100EC2;  // capacity × item size does not fit 32 bits
constexpr int kVectorErrorMemory = 0x100EC3;    // the block could not be allocated

// Stores _size items of _itemSize bytes in one malloc block with room for _capacity items. Items
// are moved with memcpy and memmove and are never destroyed, so only plain values fit.
class CBaseRecordVector {
  void MoveItems(int destIndex, int srcIndex);

 protected:
  int _capacity = 0;
  int _size = 0;
  void *_items = nullptr;
  size_t _itemSize;

  void InsertOneItem(int index);
  // index must lie in 0.._size. num is clamped so the range ends at _size: with 5 items, Delete(3,
  // 4) removes 2.
  void TestIndexAndCorrectNum(int index, int &num) const {
    if (index + num > _size) num = _size - index;
  }

 public:
  explicit CBaseRecordVector(size_t itemSize) : _itemSize(itemSize) {}
  CBaseRecordVector(const CBaseRecordVector &) = delete;
  CBaseRecordVector &operator=(const CBaseRecordVector &) = delete;
  virtual ~CBaseRecordVector();
  // Virtual so that CObjectVector can destroy the pointed-to objects before their slots are
  // removed.
  virtual void Delete(int index, int num = 1);

  void ClearAndFree();
  int Size() const { return _size; }
  int Capacity() const { return _capacity; }
  bool IsEmpty() const { return _size == 0; }
  void Reserve(int newCapacity);
  void ReserveOnePosition();
  void Clear() { Delete(0, _size); }
  void DeleteFrom(int index) { Delete(index, _size - index); }
  // The vector must not be empty.
  void DeleteBack() { Delete(_size - 1); }
};

// T must stay valid when copied bytewise, because growth moves items with memcpy.
template <class T>
class CRecordVector : public CBaseRecordVector {
 public:
  CRecordVector() : CBaseRecordVector(sizeof(T)) {}
  CRecordVector(const CRecordVector &v) : CBaseRecordVector(sizeof(T)) { *this += v; }
  CRecordVector &operator=(const CRecordVector &v) {
    if (&v != this) {
      Clear();
      *this += v;
    }
    return *this;
  }
  CRecordVector &operator+=(const CRecordVector &v) {
    const int n = v.Size();
    // Reserving once keeps the loop from growing step by step. It also lets v be *this, since no
    // reallocation happens inside the loop.
    Reserve(Size() + n);
    for (int i = 0; i < n; i++) Add(v[i]);
    return *this;
  }
  // Returns the index of the new item.
  int Add(T item) {
    ReserveOnePosition();
    ((T *)_items)[_size] = item;
    return _size++;
  }
  void Insert(int index, T item) {
    InsertOneItem(index);
    ((T *)_items)[index] = item;
  }
  const T &operator[](int index) const { return ((const T *)_items)[index]; }
  T &operator[](int index) { return ((T *)_items)[index]; }
  const T *Data() const { return (const T *)_items; }
  T *Data() { return (T *)_items; }
  const T &Front() const { return operator[](0); }
  const T &Back() const { return operator[](_size - 1); }
  // Needs items in ascending order under <. For example, finding 9 in [2,5,9] checks index 1, then
  // index 2, and returns 2; a missing item gives -1.
  int FindInSorted(const T &item) const {
    int left = 0, right = Size();
    while (left != right) {
      const int mid = (left + right) / 2;
      const T &midValue = (*this)[mid];
      if (item == midValue) return mid;
      if (item < midValue) right = mid; else left = mid + 1;
    }
    return -1;
  }
};

typedef CRecordVector<int> CIntVector;
typedef CRecordVector<unsigned int> CUIntVector;
typedef CRecordVector<bool> CBoolVector;
typedef CRecordVector<unsigned char> CByteVector;
typedef CRecordVector<void *> CPointerVector;

// Keeps each item in its own heap object and stores the pointers. Copies go through T's copy
// constructor, and deleting a slot deletes its object.
template <class T>
class CObjectVector : public CPointerVector {
 public:
  CObjectVector() = default;
  // Cleared here because the base destructor would reach only the base Delete and leave the
  // objects undeleted.
  ~CObjectVector() override { Clear(); }
  CObjectVector(const CObjectVector &v) : CPointerVector() { *this += v; }
  CObjectVector &operator=(const CObjectVector &v) {
    if (&v != this) {
      Clear();
      *this += v;
    }
    return *this;
  }
  CObjectVector &operator+=(const CObjectVector &v) {
    const int n = v.Size();
    Reserve(Size() + n);
    for (int i = 0; i < n; i++) Add(v[i]);
    return *this;
  }
  const T &operator[](int index) const { return *((T *)CPointerVector::operator[](index)); }
  T &operator[](int index) { return *((T *)CPointerVector::operator[](index)); }
  T &Front() { return operator[](0); }
  T &Back() { return operator[](_size - 1); }
  // Takes ownership of a heap object.
  int AddOwned(T *item) {
    // If the pointer slot cannot be grown, the object is deleted before the exception goes on, so
    // the caller never loses it.
    try {
      return CPointerVector::Add(item);
    } catch (...) {
      delete item;
      throw;
    }
  }
  int Add(const T &item) { return AddOwned(new T(item)); }
  T &AddNew() {
    AddOwned(new T);
    return Back();
  }
  void Insert(int index, const T &item) {
    T *p = new T(item);
    try {
      CPointerVector::Insert(index, p);
    } catch (...) {
      delete p;
      throw;
    }
  }
  // Uses the same clamp as the base, deleting each object in the clamped range before its slot is
  // removed.
  void Delete(int index, int num = 1) override {
    TestIndexAndCorrectNum(index, num);
    for (int i = 0; i < num; i++) delete (T *)(((void **)_items)[index + i]);
    CPointerVector::Delete(index, num);
  }
};

// Strings

template <class T>
inline int MyStringLen(const T *s) {
  // s must be non-null and zero-terminated.
  int i = 0;
  while (s[i] != 0) i++;
  return i;
}

// The buffer is always zero-terminated. _capacity counts the terminator slot and _length does not,
// so a default string has _capacity 4.
template <class T>
class CStringBase {
  T *_chars = nullptr;
  int _length = 0;
  int _capacity = 0;

  // The count includes the terminator, so the string stays terminated.
  void MoveItems(int destIndex, int srcIndex) {
    memmove(_chars + destIndex, _chars + srcIndex, sizeof(T) * (_length - srcIndex + 1));
  }
  // Growth is 4 below capacity 9, 16 up to 64, and half the capacity above that, but always at
  // least what n needs. For example, a default string holding 3 characters has freeSize 0, so += c
  // asks for SetCapacity(8) and ends with _capacity 9.
  void GrowLength(int n) {
    const int freeSize = _capacity - _length - 1;
    if (n <= freeSize) return;
    int delta;
    if (_capacity > 64) delta = _capacity / 2;
    else if (_capacity < 9) delta = 4;
    else delta = 16;
    if (freeSize + delta < n) delta = n - freeSize;
    SetCapacity(_capacity + delta);
  }

 public:
  // Room for n characters and the terminator.
  void SetCapacity(int n) {
    // n must be at least _length, because _length characters are copied and the terminator is
    // written at _length.
    const int realCapacity = n + 1;
    if (realCapacity == _capacity) return;
    T *newBuffer = new T[realCapacity];
    if (_chars != nullptr) {
      if (_length > 0) memcpy(newBuffer, _chars, _length * sizeof(T));
      delete[] _chars;
    }
    _chars = newBuffer;
    _chars[_length] = 0;
    _capacity = realCapacity;
  }

  CStringBase() { SetCapacity(3); }
  CStringBase(T c) {
    SetCapacity(1);
    _chars[0] = c;
    _chars[1] = 0;
    _length = 1;
  }
  CStringBase(const T *chars) {
    const int length = MyStringLen(chars);
    SetCapacity(length);
    memcpy(_chars, chars, (length + 1) * sizeof(T));
    _length = length;
  }
  // chars need not be terminated; exactly length characters are taken.
  CStringBase(const T *chars, int length) {
    SetCapacity(length);
    memcpy(_chars, chars, length * sizeof(T));
    _chars[length] = 0;
    _length = length;
  }
  CStringBase(const CStringBase &s) {
    SetCapacity(s._length);
    memcpy(_chars, s._chars, (s._length + 1) * sizeof(T));
    _length = s._length;
  }
  ~CStringBase() { delete[] _chars; }

  operator const T *() const { return _chars; }
  const T *Ptr() const { return _chars; }
  int Length() const { return _length; }
  int Capacity() const { return _capacity; }
  bool IsEmpty() const { return _length == 0; }
  void Empty() {
    _length = 0;
    _chars[0] = 0;
  }
  // The string must not be empty.
  T Back() const { return _chars[_length - 1]; }

  // Direct writing: GetBuffer, then ReleaseBuffer to recount the length.
  T *GetBuffer(int minBufLength) {
    // SetCapacity(minBufLength) leaves minBufLength + 1 slots, which fits minBufLength characters
    // plus a terminator. The contents are kept.
    if (minBufLength >= _capacity) SetCapacity(minBufLength);
    return _chars;
  }
  void ReleaseBuffer() { ReleaseBuffer(MyStringLen(_chars)); }
  // newLength must be below _capacity.
  void ReleaseBuffer(int newLength) {
    _chars[newLength] = 0;
    _length = newLength;
  }

  CStringBase &operator=(T c) {
    // Emptied first so that SetCapacity copies no old characters.
    Empty();
    SetCapacity(1);
    _chars[0] = c;
    _chars[1] = 0;
    _length = 1;
    return *this;
  }
  CStringBase &operator=(const T *chars) {
    const int length = MyStringLen(chars);
    // A pointer into its own text is moved inside the buffer. The part is never longer than
    // _length, so it always fits.
    if (chars >= _chars && chars <= _chars + _length) {
      // Assigning a part of itself.
      memmove(_chars, chars, (length + 1) * sizeof(T));
      _length = length;
      return *this;
    }
    Empty();
    SetCapacity(length);
    memcpy(_chars, chars, (length + 1) * sizeof(T));
    _length = length;
    return *this;
  }
  CStringBase &operator=(const CStringBase &s) {
    if (&s == this) return *this;
    Empty();
    SetCapacity(s._length);
    memcpy(_chars, s._chars, (s._length + 1) * sizeof(T));
    _length = s._length;
    return *this;
  }
  CStringBase &operator+=(T c) {
    GrowLength(1);
    _chars[_length] = c;
    _chars[++_length] = 0;
    return *this;
  }
  CStringBase &operator+=(const T *s) {
    const int len = MyStringLen(s);
    GrowLength(len);
    memcpy(_chars + _length, s, (len + 1) * sizeof(T));
    _length += len;
    return *this;
  }
  // memmove lets s be *this, as in s += s. After any reallocation s._chars is already the new
  // buffer, and the copy overlaps only at the terminator.
  CStringBase &operator+=(const CStringBase &s) {
    const int len = s._length;
    GrowLength(len);
    memmove(_chars + _length, s._chars, (len + 1) * sizeof(T));
    _length += len;
    return *this;
  }

  // Both bounds are clamped. For example, "abcdef".Mid(2, 10) gives "cdef".
  CStringBase Mid(int startIndex, int count) const {
    if (startIndex < 0) startIndex = 0;
    if (startIndex > _length) startIndex = _length;
    if (count < 0) count = 0;
    if (count > _length - startIndex) count = _length - startIndex;
    // When the clamped range is the whole string, a copy of the string is returned.
    if (startIndex == 0 && startIndex + count == _length) return *this;
    return CStringBase(_chars + startIndex, count);
  }
  CStringBase Mid(int startIndex) const { return Mid(startIndex, _length - startIndex); }
  CStringBase Left(int count) const { return Mid(0, count); }
  // "abc".Right(5) gives "abc".
  CStringBase Right(int count) const {
    if (count > _length) count = _length;
    return Mid(_length - count, count);
  }

  int Find(T c, int startIndex = 0) const {
    for (int i = startIndex; i < _length; i++)
      if (_chars[i] == c) return i;
    return -1;
  }
  int ReverseFind(T c) const {
    for (int i = _length - 1; i >= 0; i--)
      if (_chars[i] == c) return i;
    return -1;
  }

  // index must lie in 0.._length. Returns the new length.
  int Insert(int index, T c) {
    InsertSpace(index, 1);
    _chars[index] = c;
    _length++;
    return _length;
  }
  int Insert(int index, const CStringBase &s) {
    const int num = s.Length();
    if (num == 0) return _length;
    InsertSpace(index, num);
    memcpy(_chars + index, s._chars, sizeof(T) * num);
    _length += num;
    return _length;
  }

  // Replaces every occurrence, returns how many.
  int Replace(T oldChar, T newChar) {
    if (oldChar == newChar) return 0;
    int number = 0;
    for (int i = 0; i < _length; i++)
      if (_chars[i] == oldChar) {
        _chars[i] = newChar;
        number++;
      }
    return number;
  }
  // count is clamped at the end: "hello".Delete(3, 5) leaves "hel".
  int Delete(int index, int count = 1) {
    if (index + count > _length) count = _length - index;
    if (count > 0) {
      MoveItems(index, index + count);
      _length -= count;
    }
    return _length;
  }
  void DeleteBack() { Delete(_length - 1); }

 private:
  // Opens a gap of size characters at index and moves the terminator with the tail. _length is
  // left for the caller to raise.
  void InsertSpace(int index, int size) {
    GrowLength(size);
    memmove(_chars + index + size, _chars + index, sizeof(T) * (_length - index + 1));
  }
};

template <class T>
bool operator==(const CStringBase<T> &a, const CStringBase<T> &b) {
  // Characters after a zero inside the counted length also take part in the comparison.
  return a.Length() == b.Length() && memcmp(a.Ptr(), b.Ptr(), a.Length() * sizeof(T)) == 0;
}
template <class T>
bool operator!=(const CStringBase<T> &a, const CStringBase<T> &b) { return !(a == b); }
template <class T>
CStringBase<T> operator+(const CStringBase<T> &a, const CStringBase<T> &b) {
  CStringBase<T> r(a);
  r += b;
  return r;
}
template <class T>
CStringBase<T> operator+(const CStringBase<T> &a, const T *b) {
  CStringBase<T> r(a);
  r += b;
  return r;
}

typedef CStringBase<char> AString;
typedef CStringBase<WChar> UString;
typedef CObjectVector<AString> AStringVector;
typedef CObjectVector<UString> UStringVector;

int StringCompareA(const char *s1, const char *s2);
int StringCompareW(const WChar *s1, const WChar *s2);
int StringCompareNoCaseW(const WChar *s1, const WChar *s2);
WChar CharUpperW(WChar c);

UString MakeSlashPath(const UString &path);
UString MakeBackslashPath(const UString &path);
UString MakeBackslashPathNoTrailing(const UString &path);
bool EndsWithSlashA(const AString &text, UInt32 codePage);
