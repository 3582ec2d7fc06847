// The sub-allocator that both PPMd variants use: one block of memory with the text growing
// from its start, contexts and state arrays taken in 12-byte units from its end, and free
// lists by size. How a free block is marked and how free blocks are glued differ between the
// variants: TModel supplies InsertNode, RemoveNode and GlueFreeBlocks. Shared by the
// extraction library and the self-extractor; self-contained.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace NPpmd7 {

using Byte = std::uint8_t;
using UInt16 = std::uint16_t;
using Int32 = std::int32_t;
using UInt32 = std::uint32_t;

const unsigned kNumIndexes = 38;
const unsigned kUnitSize = 12;

// Block sizes (units per index and back) and the binary-context index by number of symbols.
struct CUnitTables {
  Byte Indx2Units[kNumIndexes];
  Byte Units2Indx[128];
  Byte NS2BSIndx[256];
  CUnitTables();
};

template <class TModel>
class CSubAllocator {
 protected:
  UInt32 _size = 0;
  UInt32 _glueCount = 0;
  Byte *_base = nullptr;
  Byte *_loUnit = nullptr, *_hiUnit = nullptr, *_text = nullptr, *_unitsStart = nullptr;
  UInt32 _alignOffset = 0;
  CUnitTables _tables;
  UInt32 _freeList[kNumIndexes];

  TModel *Model() { return static_cast<TModel *>(this); }
  template <class T>
  T *Ptr(UInt32 ref) const { return (T *)(void *)(_base + ref); }
  UInt32 Ref(const void *p) const { return (UInt32)((const Byte *)p - _base); }
  unsigned I2U(unsigned indx) const { return _tables.Indx2Units[indx]; }
  unsigned U2I(unsigned nu) const { return _tables.Units2Indx[nu - 1]; }

  // extra: bytes past the end that the variant's gluing needs.
  bool AllocBase(UInt32 size, UInt32 extra) {
    if (_base == nullptr || _size != size) {
      FreeBase();
      _alignOffset = 4 - (size & 3);
      _base = (Byte *)malloc((size_t)_alignOffset + size + extra);
      if (_base == nullptr) return false;
      _size = size;
    }
    return true;
  }
  void FreeBase() {
    free(_base);
    _base = nullptr;
    _size = 0;
  }
  // Empty free lists; the text at the start; 7/8 of the memory for units.
  void ResetMemory() {
    memset(_freeList, 0, sizeof(_freeList));
    _text = _base + _alignOffset;
    _hiUnit = _text + _size;
    _loUnit = _unitsStart = _hiUnit - _size / 8 / kUnitSize * 7 * kUnitSize;
    _glueCount = 0;
  }

  void SplitBlock(void *ptr, unsigned oldIndx, unsigned newIndx) {
    const unsigned nu = I2U(oldIndx) - I2U(newIndx);
    ptr = (Byte *)ptr + I2U(newIndx) * kUnitSize;
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
      const unsigned k = I2U(--i);
      Model()->InsertNode((Byte *)ptr + k * kUnitSize, nu - k - 1);
    }
    Model()->InsertNode(ptr, i);
  }

  void *AllocUnitsRare(unsigned indx) {
    if (_glueCount == 0) {
      Model()->GlueFreeBlocks();
      if (_freeList[indx] != 0) return Model()->RemoveNode(indx);
    }
    unsigned i = indx;
    do {
      if (++i == kNumIndexes) {
        // Nothing free: take the units from the text's side while it has room.
        const UInt32 numBytes = I2U(indx) * kUnitSize;
        _glueCount--;
        return ((UInt32)(_unitsStart - _text) > numBytes) ? (_unitsStart -= numBytes) : nullptr;
      }
    } while (_freeList[i] == 0);
    void *block = Model()->RemoveNode(i);
    SplitBlock(block, i, indx);
    return block;
  }

  void *AllocUnits(unsigned indx) {
    if (_freeList[indx] != 0) return Model()->RemoveNode(indx);
    const UInt32 numBytes = I2U(indx) * kUnitSize;
    if (numBytes <= (UInt32)(_hiUnit - _loUnit)) {
      void *block = _loUnit;
      _loUnit += numBytes;
      return block;
    }
    return AllocUnitsRare(indx);
  }

  // A context's unit at the top of the unit area, from a free list, or by gluing.
  void *AllocContext() {
    if (_hiUnit != _loUnit) return (_hiUnit -= kUnitSize);
    if (_freeList[0] != 0) return Model()->RemoveNode(0);
    return AllocUnitsRare(0);
  }

  void *ShrinkUnits(void *oldPtr, unsigned oldNU, unsigned newNU) {
    const unsigned i0 = U2I(oldNU);
    const unsigned i1 = U2I(newNU);
    if (i0 == i1) return oldPtr;
    if (_freeList[i1] != 0) {
      void *ptr = Model()->RemoveNode(i1);
      memmove(ptr, oldPtr, newNU * kUnitSize);
      Model()->InsertNode(oldPtr, i0);
      return ptr;
    }
    SplitBlock(oldPtr, i0, i1);
    return oldPtr;
  }

  // Grows a state array by one unit when its size class changes; false when memory ran out.
  bool ExpandStats(UInt32 &statsRef, unsigned oldNU) {
    const unsigned i = U2I(oldNU);
    if (i == U2I(oldNU + 1)) return true;
    void *ptr = AllocUnits(i + 1);
    if (ptr == nullptr) return false;
    void *oldPtr = Ptr<void>(statsRef);
    memcpy(ptr, oldPtr, oldNU * kUnitSize);
    Model()->InsertNode(oldPtr, i);
    statsRef = Ref(ptr);
    return true;
  }

 public:
  CSubAllocator() = default;
  ~CSubAllocator() { FreeBase(); }
  CSubAllocator(const CSubAllocator &) = delete;
  CSubAllocator &operator=(const CSubAllocator &) = delete;
};

}  // namespace NPpmd7
