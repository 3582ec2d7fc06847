/*
 * Builds identifier lists by splitting paths on '/', joins, copies and trims them, and turns an
 * owned list back into a path, display name and icon name. The virtual flag travels with the
 * identifiers through Append, Last and the join helpers, and ItemIdListPtr gives no path and no
 * icon for a flagged list. The icon is found from the file's attributes first and from a file-type
 * cache second.
 */
#include "ShellItem.h"

#include "SystemQuery.h"
#include "winplat.h"

// Example: "/home/u/./x" gives {"home","u","x"}. ".." stays an identifier, and a relative path
// splits the same way, with nothing marking it as absolute.
ItemIdList ItemIdList::FromPath(const std::wstring& path) {
  ItemIdList list;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L'/', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring id = path.substr(start, end - start);
    if (!id.empty() && id != L".") list.ids_.push_back(id);
    start = end + 1;
  }
  return list;
}

ItemIdList ItemIdList::Virtual(const std::wstring& displayName) {
  ItemIdList list;
  list.ids_.push_back(displayName);
  list.virtual_ = true;
  return list;
}

// The result is virtual when either side was, so identifiers appended under a virtual top still
// give no file-system path.
void ItemIdList::Append(const ItemIdList& other) {
  ids_.insert(ids_.end(), other.ids_.begin(), other.ids_.end());
  virtual_ = virtual_ || other.virtual_;
}

ItemIdList ItemIdList::Last() const {
  ItemIdList last = *this;
  if (last.ids_.size() > 1) last.ids_.erase(last.ids_.begin(), last.ids_.end() - 1);
  return last;
}

ItemIdList GetLastItemId(const ItemIdList& list) { return list.Last(); }

std::unique_ptr<ItemIdList> ConcatItemIdLists(const ItemIdList* first, const ItemIdList* second) {
  auto joined = std::make_unique<ItemIdList>(first ? *first : ItemIdList());
  if (second) joined->Append(*second);
  return joined;
}

std::unique_ptr<ItemIdList> CombineItemIdLists(const ItemIdList* first, const ItemIdList* second) {
  if (!first && !second) return nullptr;
  return ConcatItemIdLists(first, second);
}

std::unique_ptr<ItemIdList> CopyItemIdList(const ItemIdList* list) {
  return list ? std::make_unique<ItemIdList>(*list) : nullptr;
}

void FreeItemIdList(std::unique_ptr<ItemIdList>& list) { list.reset(); }

// {"home","u"} gives "/home/u"; an empty list that is not virtual gives the root "/".
std::wstring ItemIdListPtr::GetPath() const {
  if (!list_ || list_->IsVirtual()) return {};
  std::wstring path;
  for (const std::wstring& id : list_->Ids()) path += L"/" + id;
  return path.empty() ? L"/" : path;
}

std::wstring ItemIdListPtr::GetDisplayName() const {
  if (!list_) return {};
  return list_->IsEmpty() ? L"/" : list_->Ids().back();
}

std::wstring ItemIdListPtr::GetIconName() const {
  const std::wstring path = GetPath();
  if (path.empty()) return {};
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return L"folder";
  // One cache serves every call and every item and is built on first use; a type it does not know
  // gives an empty name.
  static CFileTypeCache cache;
  const CFileTypeCache::Entry* entry = cache.Lookup(path.c_str(), 0);
  return entry ? cache.IconName(entry->iconIndex) : std::wstring();
}
