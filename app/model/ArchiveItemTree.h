// The contents of the open archive as a tree over the engine's item records. Folders that have
// no record of their own are synthesised; the tree points into the engine's records, so it is
// reset before the engine closes the archive or loads its items again.
#pragma once

#include <string>

#include "TazloEngine.h"
#include "TreeNode.h"

class ArchiveItemNode : public TreeNode<ArchiveItemNode> {
 public:
  // A node over an engine record (not owned), or over a synthesised record it owns.
  ArchiveItemNode(EngineItemInfo* record, bool ownsRecord, int kind = kOrdinaryNode);
  ~ArchiveItemNode();

  const EngineItemInfo* GetRecord() const { return record_; }
  bool OwnsRecord() const { return ownsRecord_; }

  int64_t GetIndex() const { return record_ ? static_cast<int64_t>(record_->index) : -1; }
  std::wstring GetPath() const;
  std::wstring GetFileName() const;
  std::wstring GetFolderPath() const;
  // 0 for a size the archive does not store (a plain .bz2 or .Z), which counts in no sum and
  // shows no text.
  uint64_t GetSize() const { return SizeStored() ? record_->size : 0; }
  bool SizeStored() const { return record_ && record_->size != kEngineSizeNotStored; }
  uint64_t GetPackedSize() const { return record_ ? record_->packedSize : 0; }
  uint32_t GetAttributes() const { return record_ ? record_->attributes : 0; }
  FILETIME GetTime() const { return record_ ? record_->lastWrite : FILETIME{}; }
  uint32_t GetCrc() const { return record_ ? record_->crc : 0; }
  // The engine gives 0 where the archive keeps no CRC (a plain .bz2 or .Z, a tar): a file with
  // data whose CRC-32 is 0 is one in four billion, and the CRC of nothing is 0 where it is kept.
  bool CrcStored() const { return record_ && (record_->crc != 0 || (SizeStored() && record_->size == 0)); }
  bool IsEncrypted() const { return record_ && record_->encrypted; }
  bool IsFolder() const { return GetAttributes() & kFolderAttribute; }
  std::wstring GetSizeText() const;
  std::wstring GetPackedSizeText() const;
  std::wstring GetTimeText() const;
  // "%08X" of the CRC; no text where none is stored.
  std::wstring GetCrcText() const;
  std::wstring GetMethod() const;
  std::wstring GetComment() const;
  int32_t GetRatio() const;
  std::wstring GetRatioText() const;
  std::wstring GetAttributeLetters() const;
  // The letters, then the stored Unix permissions where there are some ("A rwxr-xr-x").
  std::wstring GetAttributeText() const;

  // The node's path, for lookups.
  std::wstring TreePath() const { return GetPath(); }

 private:
  friend class ArchiveItemTree;
  static EngineItemInfo* SynthesiseFolderRecord(const std::wstring& path);
  static void FreeRecord(EngineItemInfo* record);
  void ReplaceRecord(EngineItemInfo* record);
  bool Attach(ArchiveItemNode* child) { return AddChild(child, child->IsFolder()); }
  void CreateParentLink();

  EngineItemInfo* record_;
  bool ownsRecord_;
};

using ItemWalkCallback = int (*)(ArchiveItemNode* node, void* user);

class ArchiveItemTree {
 public:
  ArchiveItemTree();
  ~ArchiveItemTree();
  ArchiveItemTree(const ArchiveItemTree&) = delete;
  ArchiveItemTree& operator=(const ArchiveItemTree&) = delete;

  void Reset();
  // 0; nothing done for a null list or a count of 0.
  int Build(EngineItemInfo** records, uint32_t count);
  // 87 for a null path, else 0.
  int AddPath(const wchar_t* path, EngineItemInfo* record);
  ArchiveItemNode* FindNode(const std::wstring& path) const;
  ArchiveItemNode* Root() const { return root_; }

 private:
  ArchiveItemNode* root_ = nullptr;
  std::wstring lastFolderPath_;
  ArchiveItemNode* lastFolderNode_ = nullptr;
};

int WalkItemTree(ArchiveItemNode* node, ItemWalkCallback callback, void* user);
