// What goes into an archive being written (the update list), and the callback object that
// the outside library queries for each entry.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Callbacks7z.h"
#include "EngineHeaders.h"

namespace sevenzip {

// One entry of the archive being written. Points into the caller's and the back end's data.
struct CUpdateItem {
  bool newData = false;
  bool newProperties = false;
  bool anti = false;
  INT32 renameMarker = -1;  // 0 when the entry takes newName
  std::wstring newName;
  const EngineItemInfo* existing = nullptr;
  const SourceFileInfo* source = nullptr;
  // The source's mode (through links) as looked at once before writing; 0 when not looked at.
  unsigned sourceMode = 0;

  UINT32 IndexInArchive() const { return existing ? existing->index : 0xFFFFFFFF; }
  // The name for ordering and matching.
  const wchar_t* Name() const;
};

struct CUpdateItemList {
  std::vector<std::unique_ptr<CUpdateItem>> items;

  UINT32 Count() const { return static_cast<UINT32>(items.size()); }
  CUpdateItem* GetAt(UINT32 i) const { return i < items.size() ? items[i].get() : nullptr; }
  // Binary search of the first n entries by existing-item path, case-insensitive; -1 if none.
  int FindByName(const wchar_t* name, UINT32 n) const;
  int FindByIndex(UINT32 index) const;
};

void BuildUpdateList(CUpdateItemList& list, SourceFileInfo** sources, UINT32 sourceCount,
                     EngineItemInfo* const* existing, UINT32 existingCount, bool keepExisting);
void SortUpdateList(CUpdateItemList& list);
// A pipe, socket or device among the new sources is never opened (reading one may wait for ever;
// the library asks no stream of an empty one and would store it as an empty file): each is left
// out with its own error. Each new source's mode is kept on its item, for its entry and its open.
void LeaveOutSpecialSources(CUpdateItemList& list, CErrorList* errors);
void ApplyRenames(CUpdateItemList& list, RenameEntry** entries, UINT32 count);
void RemoveUpdateItems(CUpdateItemList& list, const UINT32* indices, UINT32 count);

// Item names go to the library with its '/' separators.
std::wstring ToLibraryPath(const wchar_t* itemPath);

class UpdateCallback7z final : public IArchiveUpdateCallback2,
                               public ICryptoGetUpdatePassword,
                               public IRatioProgress {
 public:
  UpdateCallback7z(CUpdateItemList* list, ICompressProgress* progress, ICompressOptions* options,
                   IArchiveReader* reader, CErrorList* errors);

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(SetTotal)(UINT64 total) override;
  STDMETHOD(SetCompleted)(const UINT64* completed) override;
  STDMETHOD(GetUpdateItemInfo)(UINT32 index, INT32* newData, INT32* newProperties,
                               UINT32* indexInArchive) override;
  STDMETHOD(GetProperty)(UINT32 index, PROPID propId, PROPVARIANT* value) override;
  STDMETHOD(GetStream)(UINT32 index, ISequentialInStream** stream) override;
  STDMETHOD(SetOperationResult)(INT32 result) override;
  STDMETHOD(GetVolumeSize)(UINT32 index, UINT64* size) override;
  STDMETHOD(GetVolumeStream)(UINT32 index, ISequentialOutStream** stream) override;
  STDMETHOD(CryptoGetTextPassword2)(INT32* defined, BSTR* password) override;
  STDMETHOD(SetRatioInfo)(const UINT64* inSize, const UINT64* outSize) override;

  ICompressOptions* Options() const { return options_; }
  // Whether the library left the entry out because its source could not be opened.
  bool LeftOut(UINT32 index) const { return index < leftOut_.size() && leftOut_[index]; }
  // The password of the archive being updated, used when the options give none, so that an
  // update keeps the archive's protection.
  void SetKeptPassword(const wchar_t* password) {
    hasKept_ = password != nullptr;
    if (password)
      keptPassword_.Assign(password);
    else
      keptPassword_.Clear();
  }

 private:
  ~UpdateCallback7z();

  std::atomic<ULONG> refs_{0};
  std::recursive_mutex lock_;
  CUpdateItemList* list_;
  ICompressProgress* progress_;
  ICompressOptions* options_;
  IArchiveReader* reader_;
  CErrorList* errors_;
  UINT64 highest_ = 0;
  std::vector<bool> leftOut_;
  winplat::CSecret keptPassword_;
  bool hasKept_ = false;
};

// The Unix mode bits carried in an entry's attributes (0x8000 marks them).
inline constexpr UINT32 kUnixExtensionBit = 0x8000;
// knownMode: the source's mode already looked at (0: look now).
UINT32 AttributesWithUnixMode(const SourceFileInfo& source, unsigned knownMode = 0);

}  // namespace sevenzip
