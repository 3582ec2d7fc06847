/*
 * Keeps the entries chosen for an add as a tree keyed by their names inside the archive, with each
 * node holding a copy of its entry. ArchiveEntry owns its three texts as separate heap copies, and
 * one static empty text stands in for any unset one, so no text field is ever null. Folders named
 * only in a file's path are created with a disk path built from their parent's. FindParentFolder
 * caches the last folder it found, and RemoveItem drops that cache.
 */
#include "ArchiveTree.h"

#include <cstring>

#include "ItemTexts.h"
#include "PathUtil.h"

namespace {
wchar_t gEmptyText[1] = {L'\0'};
}  // namespace

ArchiveEntry::ArchiveEntry() : SourceFileInfo() {
  diskPath = archiveName = comment = gEmptyText;
}

// Delegating to the default constructor first points every text at the shared empty one, so
// CopyValues frees nothing that was never allocated.
ArchiveEntry::ArchiveEntry(const ArchiveEntry& other) : ArchiveEntry() { CopyValues(other); }

ArchiveEntry& ArchiveEntry::operator=(const ArchiveEntry& other) {
  if (this != &other) CopyValues(other);
  return *this;
}

ArchiveEntry::~ArchiveEntry() {
  Free(diskPath);
  Free(archiveName);
  Free(comment);
}

// The shared text is never deleted and the field is left pointing at it, so a second Free does
// nothing.
void ArchiveEntry::Free(wchar_t*& field) {
  if (field != gEmptyText) delete[] field;
  field = gEmptyText;
}

// The copy is made before the old text is freed, so text may point into field itself. Null or an
// empty text allocates nothing.
void ArchiveEntry::Replace(wchar_t*& field, const wchar_t* text) {
  wchar_t* copy = gEmptyText;
  if (text && *text) {
    const size_t length = std::wcslen(text);
    copy = new wchar_t[length + 1];
    std::wmemcpy(copy, text, length + 1);
  }
  Free(field);
  field = copy;
}

void ArchiveEntry::CopyValues(const ArchiveEntry& other) {
  SetDiskPath(other.diskPath);
  SetArchiveName(other.archiveName);
  SetComment(other.comment);
  attributes = other.attributes;
  size = other.size;
  lastWrite = other.lastWrite;
  lastAccess = other.lastAccess;
  creation = other.creation;
}

// Example: a high part of 1 and a low part of 0x10 give 0x100000010. The texts are left untouched.
void FillEntryFromFind(ArchiveEntry& entry, const WIN32_FIND_DATAW& found) {
  entry.attributes = found.dwFileAttributes;
  entry.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  entry.lastWrite = found.ftLastWriteTime;
  entry.lastAccess = found.ftLastAccessTime;
  entry.creation = found.ftCreationTime;
}

ArchiveFolderNode::ArchiveFolderNode(const ArchiveEntry& entry, int kind) : ArchiveEntry(entry) { kind_ = kind; }

void ArchiveFolderNode::CreateParentLink() {
  if (kind_ != kOrdinaryNode || !IsFolder() || parentLink_) return;
  ArchiveEntry link;
  link.SetArchiveName(L"..");
  link.attributes = kFolderAttribute;
  MakeParentLink(new ArchiveFolderNode(link, kParentLinkNode));
}

std::wstring ArchiveFolderNode::GetSizeText() const { return FormatSizeText(size); }
std::wstring ArchiveFolderNode::GetTimeText() const { return FormatLocalFileTime(lastWrite); }

ArchiveTree::ArchiveTree() { Reset(); }
ArchiveTree::~ArchiveTree() { delete root_; }

void ArchiveTree::Reset() {
  delete root_;
  lastFolderPath_.clear();
  lastFolderNode_ = nullptr;
  ArchiveEntry rootEntry;
  rootEntry.attributes = kFolderAttribute;
  root_ = new ArchiveFolderNode(rootEntry);
  root_->CreateParentLink();
}

ArchiveFolderNode* ArchiveTree::FindFolderByPath(const std::wstring& path) const { return FindTreeNode(root_, path); }

ArchiveFolderNode* ArchiveTree::FindParentFolder(const ArchiveEntry& entry) {
  const std::wstring folder = TreeFolderPart(entry.archiveName);
  // The folder is the folder part of the archive name. A match with the last folder found returns
  // the cached node without a lookup.
  if (lastFolderNode_ && SameTreePath(folder, lastFolderPath_)) return lastFolderNode_;
  ArchiveFolderNode* found = FindFolderByPath(folder);
  // Only a found folder is remembered, so that a folder made afterwards is seen.
  if (found) {
    lastFolderPath_ = folder;
    lastFolderNode_ = found;
  }
  return found;
}

int ArchiveTree::InsertEntryPath(const wchar_t* path, const ArchiveEntry* entry) {
  if (!path) return 0;
  ArchiveFolderNode* node = root_;
  WalkPathPrefixes(path, [&](const std::wstring& prefix, bool last) {
    if (ArchiveFolderNode* found = node->FindChild(prefix)) {
      // An existing node takes the entry's values but stays the same node, so a cached pointer to
      // it stays valid.
      if (last && entry) found->CopyValues(*entry);
      node = found;
      return true;
    }
    ArchiveFolderNode* child;
    if (last && entry) {
      child = new ArchiveFolderNode(*entry);
    } else {
      // A folder on the way: its disk path continues the parent's by the one component.
      ArchiveEntry folder;
      folder.SetDiskPath(JoinPathOf(node->diskPath, TreeNamePart(prefix)).c_str());
      folder.SetArchiveName(prefix.c_str());
      folder.attributes = kFolderAttribute;
      child = new ArchiveFolderNode(folder);
    }
    if (!node->Attach(child)) {
      delete child;
      return true;
    }
    child->CreateParentLink();
    node = child;
    return true;
  });
  return 1;
}

int ArchiveTree::InsertItem(const ArchiveEntry& entry) {
  if (entry.IsFolder()) return InsertEntryPath(entry.archiveName, &entry);
  ArchiveFolderNode* parent = FindParentFolder(entry);
  // With no parent yet, the folder chain is created and looked up again. A missing folder was
  // never cached, so the second lookup sees the new one.
  if (!parent) {
    InsertEntryPath(TreeFolderPart(entry.archiveName).c_str(), nullptr);
    parent = FindParentFolder(entry);
  }
  if (!parent) return 1;
  auto* node = new ArchiveFolderNode(entry);
  if (!parent->Attach(node)) {
    delete node;
    return 1;
  }
  node->CreateParentLink();
  return 1;
}

void ArchiveTree::RemoveItem(ArchiveFolderNode* node) {
  // Null and the root are ignored, and a node whose parent folder is not found stays in place.
  if (!node || node == root_) return;
  ArchiveFolderNode* parent = FindParentFolder(*node);
  if (!parent) return;
  // The cached folder may be the one that goes (or lie below it).
  lastFolderPath_.clear();
  lastFolderNode_ = nullptr;
  if (node->IsFolder()) node->ClearChildren();
  parent->DestroyChild(node);
}

int WalkFolderTree(ArchiveFolderNode* node, FolderWalkCallback callback, void* user) {
  return WalkTree(node, callback, user);
}
