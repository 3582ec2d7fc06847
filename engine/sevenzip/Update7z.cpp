/*
 * Builds the ordered list of entries for an archive being written and answers the library's
 * per-entry queries from it. BuildUpdateList puts the existing entries first, sorted by path, and
 * appends new sources after them, dropping or keeping an existing entry whose path a source
 * matches. LeaveOutSpecialSources, ApplyRenames and RemoveUpdateItems then trim and adjust that
 * list, the last two by archive index. UpdateCallback7z holds the list by pointer and reads it
 * under one recursive lock in each call, taking the library's index as a position in that list. It
 * remembers by that index each entry whose source could not be opened, for LeftOut.
 */
#include "Update7z.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "EngineStreams.h"
#include "ItemProperties7z.h"
#include "PathUtil.h"
#include "winplat/itempath.h"
#include "winplat/unixmode.h"

namespace sevenzip {

// An existing entry's stored path comes before a source's name, so a kept entry orders by the path
// it has in the archive.
const wchar_t* CUpdateItem::Name() const {
  if (existing) return existing->path;
  if (source) return source->archiveName;
  return nullptr;
}

namespace {

// A null on either side counts as equal rather than being read.
int CompareNames(const wchar_t* a, const wchar_t* b) {
  if (!a || !b) return 0;
  return CompareNoCase(a, b);
}

}  // namespace

// Only the first n entries are searched. BuildUpdateList keeps those as the sorted existing
// entries, and new sources are appended past them. The comparison ignores case, so "A.txt" matches
// "a.TXT". Meeting an entry with no existing path ends the search with -1.
int CUpdateItemList::FindByName(const wchar_t* name, UINT32 n) const {
  if (n == 0 || !name) return -1;
  // hi is clamped to the list's size, so an n larger than the list reads no entry past its end.
  int lo = 0, hi = static_cast<int>(std::min<size_t>(n, items.size())) - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    const CUpdateItem* item = items[mid].get();
    int c = CompareNames(item->existing ? item->existing->path : nullptr, name);
    if (!item->existing || !item->existing->path) return -1;
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// Linear scan by the entry's index in the archive being updated; new entries have no existing item
// and never match.
int CUpdateItemList::FindByIndex(UINT32 index) const {
  for (size_t i = 0; i < items.size(); i++)
    if (items[i]->existing && items[i]->existing->index == index) return static_cast<int>(i);
  return -1;
}

// stable_sort keeps entries whose names compare equal in their earlier order.
void SortUpdateList(CUpdateItemList& list) {
  std::stable_sort(list.items.begin(), list.items.end(),
                   [](const std::unique_ptr<CUpdateItem>& a, const std::unique_ptr<CUpdateItem>& b) {
                     return CompareNames(a->Name(), b->Name()) < 0;
                   });
}

void BuildUpdateList(CUpdateItemList& list, SourceFileInfo** sources, UINT32 sourceCount,
                     EngineItemInfo* const* existing, UINT32 existingCount, bool keepExisting) {
  if (existing) {
    for (UINT32 i = 0; i < existingCount; i++) {
      auto item = std::make_unique<CUpdateItem>();
      item->existing = existing[i];
      list.items.push_back(std::move(item));
    }
    SortUpdateList(list);
  }
  if (!sources) return;
  // n is the length of the sorted existing prefix. It shrinks with each replaced entry, so later
  // searches stay inside the prefix, and a source is never matched against sources added before
  // it. Example: existing a, b, c and a source named B without keepExisting: B is found at 1, b is
  // erased, n becomes 2 and the list is a, c, B.
  UINT32 n = existing ? existingCount : 0;
  for (UINT32 i = 0; i < sourceCount; i++) {
    if (!sources[i]) continue;
    int found = list.FindByName(sources[i]->archiveName, n);
    // With keepExisting the archive's entry stays and the source is dropped.
    if (found >= 0 && keepExisting) continue;
    if (found >= 0) {
      list.items.erase(list.items.begin() + found);
      n--;
    }
    auto item = std::make_unique<CUpdateItem>();
    item->newData = true;
    item->newProperties = true;
    item->source = sources[i];
    list.items.push_back(std::move(item));
  }
}

void LeaveOutSpecialSources(CUpdateItemList& list, CErrorList* errors) {
  // The predicate also stores each mode it reads on the item. A source whose mode cannot be read
  // stays in with sourceMode 0, so GetStream later uses the general open for it.
  auto special = [errors](const std::unique_ptr<CUpdateItem>& item) {
    const SourceFileInfo* source = item->newData ? item->source : nullptr;
    if (!source || !source->diskPath) return false;
    unsigned mode = 0;
    if (!winplat::GetUnixMode(source->diskPath, &mode)) return false;
    item->sourceMode = mode;
    if ((source->attributes & kEngineAttrFolder) || S_ISREG(mode) || S_ISDIR(mode)) return false;
    if (errors) errors->AddError(ERROR_BAD_FILE_TYPE, FileNameOf(source->diskPath).c_str());
    return true;
  };
  list.items.erase(std::remove_if(list.items.begin(), list.items.end(), special), list.items.end());
}

// Only entries already in the archive can be renamed, found by archive index; an index with no
// entry, such as one replaced by a new source, is skipped. The entry keeps its data but gets new
// properties, and GetProperty then answers its path from newName.
void ApplyRenames(CUpdateItemList& list, RenameEntry** entries, UINT32 count) {
  for (UINT32 i = 0; i < count; i++) {
    if (!entries || !entries[i] || !entries[i]->newPath) continue;
    int at = list.FindByIndex(entries[i]->index);
    if (at < 0) continue;
    CUpdateItem* item = list.items[at].get();
    item->newProperties = true;
    item->renameMarker = 0;
    item->newName = entries[i]->newPath;
  }
}

void RemoveUpdateItems(CUpdateItemList& list, const UINT32* indices, UINT32 count) {
  for (UINT32 i = 0; indices && i < count; i++) {
    // 0xFFFFFFFF is the index of no archive entry. Each other index removes at most the one entry
    // that carries it, and an index not found is ignored.
    if (indices[i] == 0xFFFFFFFF) continue;
    int at = list.FindByIndex(indices[i]);
    if (at >= 0) list.items.erase(list.items.begin() + at);
  }
}

std::wstring ToLibraryPath(const wchar_t* itemPath) {
  // The library takes '/' between folders and a backslash as part of a name.
  std::wstring path = winplat::ItemPathToUnixName(itemPath ? itemPath : L"");
  for (wchar_t& c : path) c = ToLibraryEscape(c);
  return path;
}

UINT32 AttributesWithUnixMode(const SourceFileInfo& source, unsigned knownMode) {
  // Masking with 0x7FFF drops kUnixExtensionBit and every bit above it, so only this function sets
  // the marker and the mode field. Example: a read-only file with attributes 0x21 and no mode to
  // read gets 0100644 less its write bits, 0100444 (0x8124), giving 0x81248021.
  UINT32 attributes = source.attributes & 0x7FFF;
  unsigned mode = knownMode;
  // A knownMode of 0 means no read was made, so the file is asked now; defaults are used only when
  // that fails or there is no disk path.
  if (mode == 0 && (!source.diskPath || !winplat::GetUnixMode(source.diskPath, &mode))) {
    // No file to ask: the usual modes, read-only without write bits.
    bool folder = (attributes & kEngineAttrFolder) != 0;
    mode = folder ? 0040755 : 0100644;
    if (attributes & FILE_ATTRIBUTE_READONLY) mode &= ~0222u;
  }
  return attributes | kUnixExtensionBit | (static_cast<UINT32>(mode & 0xFFFF) << 16);
}

// ---------------------------------------------------------------------------------------

UpdateCallback7z::UpdateCallback7z(CUpdateItemList* list, ICompressProgress* progress,
                                   ICompressOptions* options, IArchiveReader* reader, CErrorList* errors)
    : list_(list), progress_(progress), options_(options), reader_(reader), errors_(errors) {
  // The reader is held for the callback's lifetime and released in the destructor.
  if (reader_) reader_->AddRef();
}

UpdateCallback7z::~UpdateCallback7z() {
  if (reader_) reader_->Release();
}

HRESULT UpdateCallback7z::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown and both update and progress interfaces all answer with the IArchiveUpdateCallback2
  // base, so each gets the same pointer; a found interface is returned with a reference added.
  if (iid == IID_IUnknown || iid == IID_IArchiveUpdateCallback2 || iid == IID_IArchiveUpdateCallback ||
      iid == IID_IProgress)
    *object = static_cast<IArchiveUpdateCallback2*>(this);
  else if (iid == IID_ICryptoGetUpdatePassword)
    *object = static_cast<ICryptoGetUpdatePassword*>(this);
  else if (iid == IID_IRatioProgress)
    *object = static_cast<IRatioProgress*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG UpdateCallback7z::AddRef() { return ++refs_; }

ULONG UpdateCallback7z::Release() {
  // refs_ starts at 0, so the maker adds the first reference; the last Release deletes the object.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT UpdateCallback7z::SetTotal(UINT64 total) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return progress_ ? static_cast<HRESULT>(progress_->SetTotal(total)) : S_OK;
  });
}

HRESULT UpdateCallback7z::SetCompleted(const UINT64* completed) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!completed) return ERROR_INVALID_PARAMETER;
    // Progress only moves forward: after 500 then 300, the progress object is told 500 both times.
    highest_ = std::max(highest_, *completed);
    return progress_ ? static_cast<HRESULT>(progress_->SetCompleted(highest_)) : S_OK;
  });
}

HRESULT UpdateCallback7z::GetUpdateItemInfo(UINT32 index, INT32* newData, INT32* newProperties,
                                            UINT32* indexInArchive) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // One past the list gives ENGINE_E_UPDATE_INVALID_DATA. Each out pointer may be null and is
    // then left unset. indexInArchive is 0xFFFFFFFF for a new entry.
    const CUpdateItem* item = list_ ? list_->GetAt(index) : nullptr;
    if (!item) return static_cast<HRESULT>(ENGINE_E_UPDATE_INVALID_DATA);
    if (newData) *newData = item->newData ? 1 : 0;
    if (newProperties) *newProperties = item->newProperties ? 1 : 0;
    if (indexInArchive) *indexInArchive = item->IndexInArchive();
    return S_OK;
  });
}

HRESULT UpdateCallback7z::GetProperty(UINT32 index, PROPID propId, PROPVARIANT* value) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!value) return ERROR_INVALID_PARAMETER;
    const CUpdateItem* item = list_ ? list_->GetAt(index) : nullptr;
    if (!item) return static_cast<HRESULT>(ENGINE_E_UPDATE_INVALID_DATA);
    CEnginePropVariant v;
    try {
      // An anti entry answers its flag, path and folder flag as any other entry does, a size of 0,
      // and an empty value for every other property.
      if (propId == kProp7zIsAnti) {
        v.SetBool(item->anti);
      } else if (!item->anti || propId == kProp7zPath || propId == kProp7zIsFolder) {
        // For new data every property comes from the source; an unlisted property, or a comment
        // the source lacks, stays empty.
        if (item->newData && item->source) {
          const SourceFileInfo& s = *item->source;
          switch (propId) {
            case kProp7zPath: v.SetText(ToLibraryPath(s.archiveName).c_str()); break;
            case kProp7zIsFolder: v.SetBool((s.attributes & kEngineAttrFolder) != 0); break;
            case kProp7zSize: v.SetU64(s.size); break;
            case kProp7zAttributes: v.SetU32(AttributesWithUnixMode(s, item->sourceMode)); break;
            case kProp7zCreationTime: v.SetFileTime(s.creation); break;
            case kProp7zLastAccessTime: v.SetFileTime(s.lastAccess); break;
            case kProp7zLastWriteTime: v.SetFileTime(s.lastWrite); break;
            case kProp7zComment:
              if (s.comment) v.SetText(s.comment);
              break;
            default: break;
          }
        } else if (propId == kProp7zPath && item->renameMarker == 0) {
          v.SetText(ToLibraryPath(item->newName.c_str()).c_str());
        } else if (item->existing && reader_) {
          // The reader writes straight into value, so v is not used for this answer.
          return reader_->GetProperty(item->IndexInArchive(), propId, value);
        }
      } else if (propId == kProp7zSize) {
        v.SetU64(0);
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return v.Detach(value);
  });
}

HRESULT UpdateCallback7z::GetStream(UINT32 index, ISequentialInStream** stream) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!stream) return ERROR_INVALID_PARAMETER;
    *stream = nullptr;
    const CUpdateItem* item = list_ ? list_->GetAt(index) : nullptr;
    if (!item) return static_cast<HRESULT>(ENGINE_E_UPDATE_INVALID_DATA);
    // An entry without a source is kept from the archive and needs no stream: S_OK with a null
    // stream.
    if (!item->source) return S_OK;
    const wchar_t* diskPath = item->source->diskPath ? item->source->diskPath : L"";
    if (progress_) {
      EngineResult answer = progress_->SetCurrentFile(diskPath);
      // Any nonzero answer from the progress object ends this call with that code.
      if (answer != 0) return static_cast<HRESULT>(answer);
    }
    // Folders have no data to stream.
    if (item->source->attributes & kEngineAttrFolder) return S_OK;
    CEngineInStream* in = new (std::nothrow) CEngineInStream;
    if (!in) return S_OK;
    in->AddRef();
    // A source already seen as a regular file opens with one look; any other with the general
    // open, which refuses what is no file before opening it.
    UINT64 size = 0;
    const bool opened = S_ISREG(item->sourceMode) ? in->file.OpenSource(diskPath, &size) : in->file.OpenRead(diskPath);
    if (opened && S_ISREG(item->sourceMode)) in->KnowSize(size);
    if (!opened) {
      // The error is taken before Release, which could change the thread's last error.
      DWORD error = GetLastError();
      in->Release();
      if (errors_) errors_->AddError(error, FileNameOf(diskPath).c_str());
      // leftOut_ grows to reach index so that LeftOut can report this entry later.
      if (leftOut_.size() <= index) leftOut_.resize(index + 1);
      leftOut_[index] = true;
      return S_FALSE;  // the library leaves the file out
    }
    *stream = static_cast<IInStream*>(in);
    return S_OK;
  });
}

// The per-entry result is not used.
HRESULT UpdateCallback7z::SetOperationResult(INT32) { return S_OK; }
// Volumes are written through the engine's own volume stream, never asked of this callback.
HRESULT UpdateCallback7z::GetVolumeSize(UINT32, UINT64*) { return E_NOTIMPL; }
HRESULT UpdateCallback7z::GetVolumeStream(UINT32, ISequentialOutStream**) { return E_NOTIMPL; }
// Ratio reports are accepted and ignored.
HRESULT UpdateCallback7z::SetRatioInfo(const UINT64*, const UINT64*) { return S_OK; }

HRESULT UpdateCallback7z::CryptoGetTextPassword2(INT32* defined, BSTR* password) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!defined || !password) return E_INVALIDARG;
    *defined = 0;
    *password = nullptr;
    // A password given in the options takes precedence over the kept one. With neither, the call
    // returns S_OK with defined 0 and a null password.
    if (options_ && options_->HasPassword() == 1) {
      winplat::CSecret given;
      options_->GetPassword(given.Room(kPasswordBufferChars), kPasswordBufferChars);
      given.Seal();
      *password = NewLibraryText(given.Wide());
      // On allocation failure defined is still 0.
      if (!*password) return E_OUTOFMEMORY;
      *defined = 1;
    } else if (hasKept_) {
      *password = NewLibraryText(keptPassword_.Wide());
      if (!*password) return E_OUTOFMEMORY;
      *defined = 1;
    }
    return S_OK;
  });
}

}  // namespace sevenzip
