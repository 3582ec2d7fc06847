#include <cwchar>

#include "ArchiveBackend.h"
#include "EngineRecords.h"

CArchiveObject::~CArchiveObject() { FreeItems(); }

EngineResult CArchiveObject::GetAllItem(EngineItemInfo*** items, uint32_t* count) {
  if (!items || !count) return ERROR_INVALID_PARAMETER;
  *items = m_items.empty() ? nullptr : m_items.data();
  *count = static_cast<uint32_t>(m_items.size());
  return 0;
}

EngineResult CArchiveObject::TestArchiveItem(uint32_t* indices, uint32_t count, IExtractProgress* progress,
                                             CErrorList* errors) {
  if (count == 0 || !errors) return ERROR_INVALID_PARAMETER;
  return ExtractArchiveItem(nullptr, nullptr, indices, count, nullptr, progress, errors, 1);
}

bool CArchiveObject::AppendItem(EngineItemInfo* item) {
  try {
    m_items.push_back(item);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void CArchiveObject::FreeItems() {
  for (EngineItemInfo* item : m_items) FreeItemInfo(item);
  m_items.clear();
  m_items.shrink_to_fit();
}

namespace {

// The first component of an item path (up to the first '\' or '/'), or npos when it has none.
size_t FirstSeparator(const wchar_t* path) {
  for (size_t i = 0; path[i]; i++)
    if (path[i] == L'\\' || path[i] == L'/') return i;
  return std::wstring::npos;
}

bool SameComponent(const std::wstring& a, const wchar_t* b, size_t length) {
  return winplat::CompareNoCase(a, std::wstring_view(b, length)) == 0;
}

}  // namespace

EngineResult IsOneDirArchive(CArchiveObject* object, uint32_t* out) {
  if (!out || !object) return ERROR_INVALID_PARAMETER;
  *out = 1;
  uint32_t count = object->GetListedItemCount();
  if (count == 1) return 0;
  std::wstring first;
  bool haveFirst = false;
  for (uint32_t i = 0; i < count; i++) {
    EngineItemInfo item{};
    EngineResult result = object->GetItemInfo(i, &item);
    if (result != 0) {
      FreeItemTexts(&item);
      return result;
    }
    const wchar_t* path = item.path ? item.path : L"";
    size_t separator = FirstSeparator(path);
    size_t length = separator == std::wstring::npos ? std::wcslen(path) : separator;
    bool topLevelFile = separator == std::wstring::npos && !(item.attributes & kEngineAttrFolder);
    bool differs = haveFirst && !SameComponent(first, path, length);
    if (!haveFirst) {
      first.assign(path, length);
      haveFirst = true;
    }
    FreeItemTexts(&item);
    if (topLevelFile || differs) {
      *out = 0;
      return 0;
    }
  }
  return 0;
}
