// Making and freeing the engine's records, the format-id table, and the small pointer arrays
// that hold records for one call.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "TazloEngine.h"

// A heap copy of a text, freed with FreeText (null for null, and when memory runs out).
wchar_t* DuplicateText(const wchar_t* text);
// Room for length characters and the terminator (set), freed by FreeText; null when memory runs out.
wchar_t* NewText(size_t length);
void FreeText(wchar_t* text);

// A zeroed record; null when memory runs out. FreeItemInfo frees its texts and the record;
// FreeItemTexts only the texts of a record the caller owns (e.g. one filled by GetItemInfo).
EngineItemInfo* NewItemInfo();
void FreeItemTexts(EngineItemInfo* item);
void FreeItemInfo(EngineItemInfo* item);
void FreeArchiveProperty(ArchiveProperty* property);

// Case-insensitive lookup of a format name ("7z" ... "zip"); 65535 when null or absent.
uint32_t FindArchiveFormatId(const wchar_t* name);

// An owning array of pointers: capacity 0, 1, then doubling. Out-of-range reads give null;
// an append that cannot grow the array drops the element (it is deleted) and answers false.
template <typename T>
class CPointerArray {
 public:
  CPointerArray() = default;
  CPointerArray(const CPointerArray&) = delete;
  CPointerArray& operator=(const CPointerArray&) = delete;
  ~CPointerArray() { Clear(); }

  bool Append(T* element) {
    if (m_count == m_capacity) {
      uint32_t capacity = m_capacity == 0 ? 1 : m_capacity * 2;
      if (capacity < m_capacity) {
        delete element;
        return false;
      }
      void* grown = std::realloc(m_data, sizeof(T*) * static_cast<size_t>(capacity));
      if (!grown) {
        delete element;
        return false;
      }
      m_data = static_cast<T**>(grown);
      m_capacity = capacity;
    }
    m_data[m_count++] = element;
    return true;
  }
  T* Get(uint32_t index) const { return index < m_count ? m_data[index] : nullptr; }
  void Remove(uint32_t index) {
    if (index >= m_count) return;
    delete m_data[index];
    for (uint32_t i = index + 1; i < m_count; i++) m_data[i - 1] = m_data[i];
    m_count--;
  }
  void Clear() {
    for (uint32_t i = 0; i < m_count; i++) delete m_data[i];
    std::free(m_data);
    m_data = nullptr;
    m_count = m_capacity = 0;
  }
  T** Data() const { return m_data; }
  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }

 private:
  T** m_data = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
};

// A SourceFileInfo that owns its texts (the engine's own records in TazloCreateFiles).
struct COwnedSourceFile : SourceFileInfo {
  COwnedSourceFile() : SourceFileInfo{} {}
  COwnedSourceFile(const COwnedSourceFile&) = delete;
  COwnedSourceFile& operator=(const COwnedSourceFile&) = delete;
  ~COwnedSourceFile() {
    FreeText(diskPath);
    FreeText(archiveName);
    FreeText(comment);
  }
};

// The engine's list of files to add.
class SourceFileList {
 public:
  bool Append(COwnedSourceFile* file) { return m_files.Append(file); }
  SourceFileInfo** Records() const { return reinterpret_cast<SourceFileInfo**>(m_files.Data()); }
  uint32_t Count() const { return m_files.Count(); }
  uint64_t TotalSize() const {
    uint64_t total = 0;
    for (uint32_t i = 0; i < m_files.Count(); i++) total += m_files.Get(i)->size;
    return total;
  }

 private:
  CPointerArray<COwnedSourceFile> m_files;
};
