// A growable array of pointers whose growth can fail without throwing: the capacity starts at
// 1 and doubles, and an Add that finds no memory leaves the array as it was.
#pragma once

#include <cstdlib>
#include <cstring>

template <class T>
class PtrArray {
 public:
  PtrArray() = default;
  ~PtrArray() { RemoveAll(); }
  PtrArray(const PtrArray&) = delete;
  PtrArray& operator=(const PtrArray&) = delete;

  bool Add(T* item) {
    if (count_ == capacity_) {
      const int capacity = capacity_ ? capacity_ * 2 : 1;
      void* grown = std::realloc(items_, sizeof(T*) * static_cast<size_t>(capacity));
      if (!grown) return false;
      items_ = static_cast<T**>(grown);
      capacity_ = capacity;
    }
    items_[count_++] = item;
    return true;
  }
  // Null outside 0..count-1.
  T* GetAt(int index) const { return index >= 0 && index < count_ ? items_[index] : nullptr; }
  T* operator[](int index) const { return GetAt(index); }
  int GetCount() const { return count_; }
  int GetCapacity() const { return capacity_; }
  bool IsEmpty() const { return count_ == 0; }
  // Takes the item out and closes the gap; false when it is not in the array.
  bool RemoveItem(T* item) {
    for (int i = 0; i < count_; ++i)
      if (items_[i] == item) {
        std::memmove(items_ + i, items_ + i + 1, sizeof(T*) * static_cast<size_t>(count_ - i - 1));
        --count_;
        return true;
      }
    return false;
  }
  void RemoveAll() {
    std::free(items_);
    items_ = nullptr;
    count_ = capacity_ = 0;
  }
  T** begin() const { return items_; }
  T** end() const { return items_ + count_; }

 private:
  T** items_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

// An array of tree nodes that, with its owns-items flag set, destroys its nodes when it is
// cleared or destroyed.
template <class T>
class NodePtrArray : public PtrArray<T> {
 public:
  explicit NodePtrArray(bool ownsItems = false) : ownsItems_(ownsItems) {}
  ~NodePtrArray() { Clear(); }
  void Clear() {
    if (ownsItems_)
      for (T* item : *this) delete item;
    this->RemoveAll();
  }
  // Takes the item out and, when the array owns it, destroys it.
  bool DestroyItem(T* item) {
    if (!this->RemoveItem(item)) return false;
    if (ownsItems_) delete item;
    return true;
  }
  bool OwnsItems() const { return ownsItems_; }

 private:
  bool ownsItems_;
};
