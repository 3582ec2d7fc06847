// The disk files and folders that the user is about to add, as a tree by their names inside
// the archive. Its entries become the source records of a compress or add job.
#pragma once

#include <string>

#include "TazloEngine.h"
#include "TreeNode.h"
#include "winplat/itempath.h"

// A source record with private copies of its texts; an unset text points at one shared empty
// text that is never freed. Passed to the engine as its SourceFileInfo.
class ArchiveEntry : public SourceFileInfo {
 public:
  ArchiveEntry();
  ArchiveEntry(const ArchiveEntry& other);
  ArchiveEntry& operator=(const ArchiveEntry& other);
  ~ArchiveEntry();

  // Each replaces the text by a fresh copy, or by the shared empty text for null.
  void SetDiskPath(const wchar_t* text) { Replace(diskPath, text); }
  void SetArchiveName(const wchar_t* text) { Replace(archiveName, text); }
  void SetComment(const wchar_t* text) { Replace(comment, text); }
  void CopyValues(const ArchiveEntry& other);
  bool IsFolder() const { return attributes & kFolderAttribute; }

 private:
  static void Replace(wchar_t*& field, const wchar_t* text);
  static void Free(wchar_t*& field);
};

// The attributes, size and three times of a disk entry as the file search found it.
void FillEntryFromFind(ArchiveEntry& entry, const WIN32_FIND_DATAW& found);

class ArchiveFolderNode : public ArchiveEntry, public TreeNode<ArchiveFolderNode> {
 public:
  explicit ArchiveFolderNode(const ArchiveEntry& entry, int kind = kOrdinaryNode);
  ArchiveFolderNode(const ArchiveFolderNode&) = delete;
  ArchiveFolderNode& operator=(const ArchiveFolderNode&) = delete;

  using ArchiveEntry::IsFolder;
  // The disk path.
  std::wstring GetName() const { return diskPath; }
  // The last component of the name inside the archive.
  std::wstring GetFileName() const { return winplat::PlainNameOf(TreeNamePart(archiveName)); }
  std::wstring GetSizeText() const;
  std::wstring GetTimeText() const;
  std::wstring MakeUniqueName() const { return MakeUniquePath(); }
  std::wstring TreePath() const { return archiveName; }

 private:
  friend class ArchiveTree;
  void CreateParentLink();
  bool Attach(ArchiveFolderNode* child) { return AddChild(child, child->IsFolder()); }
};

using FolderWalkCallback = int (*)(ArchiveFolderNode* node, void* user);

class ArchiveTree {
 public:
  ArchiveTree();
  ~ArchiveTree();
  ArchiveTree(const ArchiveTree&) = delete;
  ArchiveTree& operator=(const ArchiveTree&) = delete;

  void Reset();
  // 1.
  int InsertItem(const ArchiveEntry& entry);
  void RemoveItem(ArchiveFolderNode* node);
  ArchiveFolderNode* FindFolderByPath(const std::wstring& path) const;
  ArchiveFolderNode* FindParentFolder(const ArchiveEntry& entry);
  // 0 for a null path, else 1.
  int InsertEntryPath(const wchar_t* path, const ArchiveEntry* entry);
  ArchiveFolderNode* Root() const { return root_; }

 private:
  ArchiveFolderNode* root_ = nullptr;
  std::wstring lastFolderPath_;
  ArchiveFolderNode* lastFolderNode_ = nullptr;
};

int WalkFolderTree(ArchiveFolderNode* node, FolderWalkCallback callback, void* user);
