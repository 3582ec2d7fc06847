// Password and key bytes: wiped before their memory goes back. The stub links no platform
// layer, so it carries its own wipe.
#pragma once

#include "Containers.h"

// A wipe that the compiler may not drop as a dead store.
inline void SfxWipeMemory(void *data, size_t size) {
  volatile Byte *p = (volatile Byte *)data;
  while (size-- != 0) *p++ = 0;
}

// A byte block that wipes itself whenever its contents are replaced or released.
class CSecretBytes {
  Byte *_data = nullptr;
  size_t _size = 0;

 public:
  CSecretBytes() = default;
  CSecretBytes(const CSecretBytes &other) { Set(other._data, other._size); }
  CSecretBytes &operator=(const CSecretBytes &other) {
    if (&other != this) Set(other._data, other._size);
    return *this;
  }
  ~CSecretBytes() { Free(); }
  void Free() {
    if (_data != nullptr) {
      SfxWipeMemory(_data, _size);
      delete[] _data;
    }
    _data = nullptr;
    _size = 0;
  }
  // Throws std::bad_alloc like any other allocation; callers run inside catch blocks.
  void Set(const Byte *data, size_t size) {
    Free();
    if (size == 0) return;
    _data = new Byte[size];
    memcpy(_data, data, size);
    _size = size;
  }
  const Byte *Data() const { return _data; }
  size_t Size() const { return _size; }
  bool operator==(const CSecretBytes &other) const {
    return _size == other._size && (_size == 0 || memcmp(_data, other._data, _size) == 0);
  }
};
