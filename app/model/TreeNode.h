// What the archive's item tree and the tree of files to add share: per folder a list of child
// folders and a list of child files (both owning, in insertion order), a synthetic ".." node,
// lookup by full path (case-insensitive, "\" and "/" alike), walks and unique names.
#pragma once

#include <string>

#include "PtrArray.h"
#include "winplat.h"

inline constexpr DWORD kFolderAttribute = 0x10;
inline constexpr int kOrdinaryNode = 0;
inline constexpr int kParentLinkNode = 1;

inline bool IsTreeSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Full paths compare without regard to case or trailing separators, and the two separators
// are one.
bool SameTreePath(const std::wstring& a, const std::wstring& b);
// The text before the last separator (empty when none), and after it.
std::wstring TreeFolderPart(const std::wstring& path);
std::wstring TreeNamePart(const std::wstring& path);
// F + "\" + T + S + E for i = 1..998 (S empty first, then " (i)"); the first that `taken`
// refuses. Empty when all are taken.
template <class Taken>
std::wstring MakeUniqueTreePath(const std::wstring& path, Taken taken);

template <class Node>
class TreeNode {
 public:
  TreeNode() = default;
  TreeNode(const TreeNode&) = delete;
  TreeNode& operator=(const TreeNode&) = delete;
  ~TreeNode() { delete parentLink_; }

  Node* GetParent() const { return parent_; }
  Node* GetParentLink() const { return parentLink_; }
  int GetKind() const { return kind_; }
  bool IsRoot() const { return parent_ == nullptr; }
  const NodePtrArray<Node>& Folders() const { return folders_; }
  const NodePtrArray<Node>& Files() const { return files_; }
  bool HasChildren() const { return !folders_.IsEmpty() || !files_.IsEmpty(); }

  // Child folders first, then child files; the last match within the list that has one.
  Node* FindChild(const std::wstring& path) const {
    for (const NodePtrArray<Node>* list : {&folders_, &files_}) {
      Node* found = nullptr;
      for (Node* child : *list)
        if (SameTreePath(child->TreePath(), path)) found = child;
      if (found) return found;
    }
    return nullptr;
  }
  // The parent link (only below the root), the child folders, the child files.
  void ListChildren(PtrArray<Node>& list) const {
    if (parent_ && parentLink_) list.Add(parentLink_);
    for (Node* child : folders_) list.Add(child);
    for (Node* child : files_) list.Add(child);
  }
  std::wstring MakeUniquePath() const {
    if (!parent_) return {};
    return MakeUniqueTreePath(static_cast<const Node*>(this)->TreePath(),
                              [this](const std::wstring& candidate) { return parent_->FindChild(candidate) != nullptr; });
  }

 protected:
  // A folder of kind 0 gets its ".." node at once; following it leads to the folder's parent.
  void MakeParentLink(Node* linkNode) {
    parentLink_ = linkNode;
    parentLink_->parent_ = parent_;
    parentLink_->kind_ = kParentLinkNode;
  }
  bool AddChild(Node* child, bool folder) {
    child->parent_ = static_cast<Node*>(this);
    return folder ? folders_.Add(child) : files_.Add(child);
  }
  bool DestroyChild(Node* child) { return folders_.DestroyItem(child) || files_.DestroyItem(child); }
  void ClearChildren() {
    folders_.Clear();
    files_.Clear();
  }

  Node* parent_ = nullptr;
  Node* parentLink_ = nullptr;
  int kind_ = kOrdinaryNode;

 private:
  NodePtrArray<Node> folders_{true};
  NodePtrArray<Node> files_{true};
};

// Walks the prefixes of a path ("a", "a\b", "a\b\c"): each is the path up to a separator or
// the end, never a single component. `step`(prefix, last) returns false to stop.
template <class Step>
void WalkPathPrefixes(const std::wstring& path, Step step) {
  size_t end = path.size();
  while (end > 0 && IsTreeSeparator(path[end - 1])) --end;
  for (size_t i = 1; i <= end; ++i) {
    if (i < end && !(IsTreeSeparator(path[i]) && !IsTreeSeparator(path[i - 1]))) continue;
    if (!step(path.substr(0, i), i == end)) return;
  }
}

// A node by its full path below `root`; the root itself for the empty path.
template <class Node>
Node* FindTreeNode(Node* root, const std::wstring& path) {
  Node* node = root;
  WalkPathPrefixes(path, [&node](const std::wstring& prefix, bool) {
    node = node->FindChild(prefix);
    return node != nullptr;
  });
  return node;
}

// Depth-first: a folder's sub-folders and files in list order (".." nodes skipped), then the
// folder itself. A 0 from the callback ends the walk with 0.
template <class Node>
int WalkTree(Node* node, int (*callback)(Node* node, void* user), void* user) {
  if (!node || !callback) return 0;
  PtrArray<Node> children;
  node->ListChildren(children);
  for (Node* child : children) {
    if (child->IsFolder()) {
      if (child->GetKind() == kParentLinkNode) continue;
      if (!WalkTree(child, callback, user)) return 0;
    } else if (!callback(child, user)) {
      return 0;
    }
  }
  return callback(node, user);
}

template <class Taken>
std::wstring MakeUniqueTreePath(const std::wstring& path, Taken taken) {
  const std::wstring folder = TreeFolderPart(path);
  const std::wstring name = TreeNamePart(path);
  // Dots count from the name's second character, so ".profile" has no extension.
  const size_t dot = name.find_last_of(L'.');
  const bool hasExtension = dot != std::wstring::npos && dot > 0;
  const std::wstring title = hasExtension ? name.substr(0, dot) : name;
  const std::wstring extension = hasExtension ? name.substr(dot) : std::wstring();
  for (int i = 1; i <= 998; ++i) {
    std::wstring candidate = folder.empty() ? std::wstring() : folder + L"\\";
    candidate += title;
    if (i > 1) candidate += L" (" + std::to_wstring(i) + L")";
    candidate += extension;
    if (!taken(candidate)) return candidate;
  }
  return {};
}
