#include <cwctype>
#include <cwchar>
#include <string_view>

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

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The components of an item path as extraction lays it out below the target: empty and "."
// components and a leading drive letter are dropped. Gives the first kept one and whether
// another follows it; an empty first component means the item is the target itself.
std::wstring_view FirstLaidOutComponent(const wchar_t* path, bool* more) {
  std::wstring_view first;
  bool haveFirst = false;
  *more = false;
  size_t i = 0;
  for (bool leading = true;; leading = false) {
    while (path[i] && IsSeparator(path[i])) i++;
    if (!path[i]) break;
    size_t begin = i;
    while (path[i] && !IsSeparator(path[i])) i++;
    std::wstring_view part(path + begin, i - begin);
    if (part == L"." || (leading && part.size() == 2 && part[1] == L':' && std::iswalpha(part[0]))) continue;
    if (haveFirst) {
      *more = true;
      break;
    }
    first = part;
    haveFirst = true;
  }
  return first;
}

}  // namespace

EngineResult IsOneDirArchive(CArchiveObject* object, uint32_t* out) {
  if (!out || !object) return ERROR_INVALID_PARAMETER;
  *out = 1;
  uint32_t count = object->GetListedItemCount();
  if (count == 1) return 0;
  // Answered as extraction lays the items out: "./a" and "a" both land at the top as "a".
  std::wstring first;
  bool haveFirst = false;
  for (uint32_t i = 0; i < count; i++) {
    EngineItemInfo item{};
    EngineResult result = object->GetListedItemInfo(i, &item);
    if (result != 0) {
      FreeItemTexts(&item);
      return result;
    }
    bool nested = false;
    std::wstring_view component = FirstLaidOutComponent(item.path ? item.path : L"", &nested);
    // An item that is the target folder itself ("./") adds nothing at the top.
    bool topLevelFile = !component.empty() && !nested && !(item.attributes & kEngineAttrFolder);
    bool differs = !component.empty() && haveFirst && winplat::CompareNoCase(first, component) != 0;
    if (!haveFirst && !component.empty()) {
      first.assign(component);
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
