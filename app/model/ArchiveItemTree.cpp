/*
 * Builds the tree of the open archive's items from the engine's record list, and gives each node
 * the texts of the list's columns. Nodes point at engine records they do not own. A folder that
 * only appears in a file's path gets a zeroed record owned by its node, and a later record of that
 * folder replaces it. Build caches the last parent folder it found, so a run of files in one
 * folder is attached without a fresh lookup.
 */
#include "ArchiveItemTree.h"

#include <cstring>

#include "ItemTexts.h"
#include "winplat/itempath.h"

ArchiveItemNode::ArchiveItemNode(EngineItemInfo* record, bool ownsRecord, int kind)
    : record_(record), ownsRecord_(ownsRecord) {
  kind_ = kind;
}

ArchiveItemNode::~ArchiveItemNode() {
  if (ownsRecord_) FreeRecord(record_);
}

// All fields are zero except the folder attribute and the path, which is a private copy including
// its terminator. FreeRecord undoes it.
EngineItemInfo* ArchiveItemNode::SynthesiseFolderRecord(const std::wstring& path) {
  auto* record = new EngineItemInfo();
  std::memset(record, 0, sizeof *record);
  record->path = new wchar_t[path.size() + 1];
  std::wmemcpy(record->path, path.c_str(), path.size() + 1);
  record->attributes = kFolderAttribute;
  return record;
}

void ArchiveItemNode::FreeRecord(EngineItemInfo* record) {
  if (!record) return;
  delete[] record->path;
  delete record;
}

// The node keeps its place in the tree, so pointers to it, such as Build's cached folder, stay
// valid. The new record is not owned and is never freed here.
void ArchiveItemNode::ReplaceRecord(EngineItemInfo* record) {
  if (ownsRecord_) FreeRecord(record_);
  record_ = record;
  ownsRecord_ = false;
}

// Parent links and files get no link, and a second call adds nothing.
void ArchiveItemNode::CreateParentLink() {
  if (kind_ != kOrdinaryNode || !IsFolder() || parentLink_) return;
  MakeParentLink(new ArchiveItemNode(SynthesiseFolderRecord(L".."), true, kParentLinkNode));
}

std::wstring ArchiveItemNode::GetPath() const { return record_ && record_->path ? record_->path : L""; }
std::wstring ArchiveItemNode::GetFileName() const { return winplat::PlainNameOf(TreeNamePart(GetPath())); }
std::wstring ArchiveItemNode::GetFolderPath() const { return TreeFolderPart(GetPath()); }
std::wstring ArchiveItemNode::GetSizeText() const { return SizeStored() ? FormatSizeText(GetSize()) : std::wstring(); }
std::wstring ArchiveItemNode::GetPackedSizeText() const { return FormatSizeText(GetPackedSize()); }
std::wstring ArchiveItemNode::GetTimeText() const { return FormatLocalFileTime(GetTime()); }

// %08X always writes eight digits: a CRC of 0x1A2B gives "00001A2B".
std::wstring ArchiveItemNode::GetCrcText() const {
  if (!CrcStored()) return {};
  wchar_t text[16];
  swprintf(text, 16, L"%08X", GetCrc());
  return text;
}

std::wstring ArchiveItemNode::GetMethod() const { return record_ && record_->method ? record_->method : L""; }
std::wstring ArchiveItemNode::GetComment() const { return record_ && record_->comment ? record_->comment : L""; }
int32_t ArchiveItemNode::GetRatio() const { return ComputeRatio(GetSize(), GetPackedSize()); }
std::wstring ArchiveItemNode::GetRatioText() const { return std::to_wstring(GetRatio()) + L"%"; }

// The letters always come in the order D, R, H, S, A, whatever the bit order: 0x21 gives "RA".
std::wstring ArchiveItemNode::GetAttributeLetters() const {
  static const struct {
    uint32_t bit;
    wchar_t letter;
  } kLetters[] = {{0x10, L'D'}, {0x01, L'R'}, {0x02, L'H'}, {0x04, L'S'}, {0x20, L'A'}};
  std::wstring letters;
  for (const auto& entry : kLetters)
    if (GetAttributes() & entry.bit) letters += entry.letter;
  return letters;
}

std::wstring ArchiveItemNode::GetAttributeText() const {
  std::wstring text = GetAttributeLetters();
  // A Unix mode stored beside them (the high half, flagged by 0x8000): its permissions too.
  const uint32_t attributes = GetAttributes();
  if (!(attributes & 0x8000)) return text;
  // Example: attributes 0x01ED8020 hold mode 0755 and the archive bit, which gives "A rwxr-xr-x".
  const unsigned mode = (attributes >> 16) & 0777;
  if (!text.empty()) text += L' ';
  for (int shift = 6; shift >= 0; shift -= 3) {
    text += (mode >> shift) & 4 ? L'r' : L'-';
    text += (mode >> shift) & 2 ? L'w' : L'-';
    text += (mode >> shift) & 1 ? L'x' : L'-';
  }
  return text;
}

ArchiveItemTree::ArchiveItemTree() { Reset(); }
ArchiveItemTree::~ArchiveItemTree() { delete root_; }

// The cache is cleared along with the root because it points into the deleted tree.
void ArchiveItemTree::Reset() {
  delete root_;
  lastFolderPath_.clear();
  lastFolderNode_ = nullptr;
  root_ = new ArchiveItemNode(ArchiveItemNode::SynthesiseFolderRecord(L""), true);
  root_->CreateParentLink();
}

int ArchiveItemTree::AddPath(const wchar_t* path, EngineItemInfo* record) {
  if (!path) return ERROR_INVALID_PARAMETER;
  ArchiveItemNode* node = root_;
  // One node is found or created per prefix, starting from the root. Only the last prefix takes
  // the given record; the others get synthesised folder records.
  WalkPathPrefixes(path, [&](const std::wstring& prefix, bool last) {
    if (ArchiveItemNode* found = node->FindChild(prefix)) {
      // A folder's own record, coming after its files, replaces the one made up for it.
      if (last && record && found->OwnsRecord()) found->ReplaceRecord(record);
      node = found;
      return true;
    }
    ArchiveItemNode* child = last && record ? new ArchiveItemNode(record, false)
                                            : new ArchiveItemNode(ArchiveItemNode::SynthesiseFolderRecord(prefix), true);
    if (!node->Attach(child)) {
      delete child;
      return true;  // no memory for this one: go on with the next prefix
    }
    child->CreateParentLink();
    node = child;
    return true;
  });
  return 0;
}

ArchiveItemNode* ArchiveItemTree::FindNode(const std::wstring& path) const { return FindTreeNode(root_, path); }

// A null list or a count of 0 leaves the current tree untouched, without even a Reset.
int ArchiveItemTree::Build(EngineItemInfo** records, uint32_t count) {
  if (!records || count == 0) return 0;
  Reset();
  for (uint32_t i = 0; i < count; ++i) {
    EngineItemInfo* record = records[i];
    if (!record || !record->path) continue;
    if (record->attributes & kFolderAttribute) {
      AddPath(record->path, record);
      continue;
    }
    const std::wstring folder = TreeFolderPart(record->path);
    // This makes sure the folder chain exists before the lookup. For "a/b/x" then "a/b/y", the
    // first creates "a" and "a/b" and caches "a/b"; the second takes the cached node at once.
    if (!folder.empty() && !SameTreePath(folder, lastFolderPath_)) AddPath(folder.c_str(), nullptr);
    ArchiveItemNode* parent = nullptr;
    // The cache is set even when the lookup finds nothing, but a null cached node always leads to
    // a fresh lookup.
    if (SameTreePath(folder, lastFolderPath_) && lastFolderNode_) {
      parent = lastFolderNode_;
    } else {
      parent = FindNode(folder);
      lastFolderPath_ = folder;
      lastFolderNode_ = parent;
    }
    // A file whose folder could neither be found nor made is left out of the tree.
    if (!parent) continue;
    auto* node = new ArchiveItemNode(record, false);
    if (!parent->Attach(node)) delete node;
  }
  return 0;
}

int WalkItemTree(ArchiveItemNode* node, ItemWalkCallback callback, void* user) { return WalkTree(node, callback, user); }
