// Shell items for the folder tree and the file dialog. Here a shell item is a path with a
// display name and an icon: an identifier list is the path's components from "/", one
// identifier per component. A virtual item (a place with no folder on disk, such as the tree's
// top) has no path.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ItemIdList {
 public:
  ItemIdList() = default;
  // The components of an absolute path; "." and empty components are dropped.
  static ItemIdList FromPath(const std::wstring& path);
  // A place that is not a folder on disk, shown under its name.
  static ItemIdList Virtual(const std::wstring& displayName);

  const std::vector<std::wstring>& Ids() const { return ids_; }
  bool IsEmpty() const { return ids_.empty(); }
  bool IsVirtual() const { return virtual_; }
  void Append(const ItemIdList& other);
  // The last identifier alone (the list itself when it is empty).
  ItemIdList Last() const;

  bool operator==(const ItemIdList&) const = default;

 private:
  friend class ItemIdListPtr;
  std::vector<std::wstring> ids_;
  bool virtual_ = false;
};

// The last identifier as a list of its own (the list itself when it is empty).
ItemIdList GetLastItemId(const ItemIdList& list);
// First's identifiers followed by second's; a null first counts as empty.
std::unique_ptr<ItemIdList> ConcatItemIdLists(const ItemIdList* first, const ItemIdList* second);
// Null when both are null.
std::unique_ptr<ItemIdList> CombineItemIdLists(const ItemIdList* first, const ItemIdList* second);
// Null for null, else a copy.
std::unique_ptr<ItemIdList> CopyItemIdList(const ItemIdList* list);
// Frees the list and leaves the pointer null; nothing for a null pointer.
void FreeItemIdList(std::unique_ptr<ItemIdList>& list);

// Owns one identifier list.
class ItemIdListPtr {
 public:
  ItemIdListPtr() = default;
  explicit ItemIdListPtr(std::unique_ptr<ItemIdList> list) : list_(std::move(list)) {}
  const ItemIdList* get() const { return list_.get(); }
  // The file-system path; empty for a virtual item or none.
  std::wstring GetPath() const;
  // The last component ("/" for the root), or a virtual item's name.
  std::wstring GetDisplayName() const;
  // The icon theme's name of the item's icon ("folder", or the file type's icon).
  std::wstring GetIconName() const;

 private:
  std::unique_ptr<ItemIdList> list_;
};
