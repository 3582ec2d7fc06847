// The jobs over several archives: extract each archive of a list into its own folder, and
// make one archive per source file or folder, with one progress bar for the whole list.
#include <algorithm>
#include <memory>
#include <vector>

#include "ArchiveManager.h"
#include "EngineRecords.h"
#include "FileUtil.h"
#include "PathUtil.h"
#include "ProgressRelay.h"
#include "winplat.h"
#include "winplat/itempath.h"

namespace {

struct ArchivePair {
  std::wstring archive;
  std::wstring target;
};

// An archive found on disk, with the target folder of its pair.
struct FileEntry {
  uint64_t size = 0;
  std::wstring path;
  std::wstring target;
};

// Looks the path up as it is (no wildcard search: '*' and '?' are ordinary name characters
// on this system). A trailing separator is ignored.
bool LookUpFileEntry(const std::wstring& path, FileEntry& entry) {
  std::wstring name = path;
  if (name.size() > 1 && IsPathSeparator(name.back())) name.pop_back();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return false;
  entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  entry.path = path;
  return true;
}

// One record for a found file or folder.
bool AppendSource(SourceFileList& list, const std::wstring& diskPath, const std::wstring& archiveName, DWORD attributes,
                  uint64_t size, const FILETIME& lastWrite, const FILETIME& lastAccess, const FILETIME& creation) {
  auto* record = new (std::nothrow) COwnedSourceFile();
  if (!record) return false;
  record->diskPath = DuplicateText(diskPath.c_str());
  record->archiveName = DuplicateText(archiveName.c_str());
  record->attributes = attributes;
  record->size = (attributes & kEngineAttrFolder) ? 0 : size;
  record->lastWrite = lastWrite;
  record->lastAccess = lastAccess;
  record->creation = creation;
  if (!record->diskPath || !record->archiveName) {
    delete record;
    return false;
  }
  return list.Append(record);
}

bool IsLinkedFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Every file and folder below folder, each folder's record before its contents. A folder
// reached through a link is recorded but not entered: a link may lead outside the tree the
// user chose, or back into it without end.
void CollectSourceFiles(const std::wstring& folder, SourceFileList& list, const std::wstring& prefix) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(JoinPathOf(folder, L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    const std::wstring part = winplat::ItemPartOf(name);  // a backslash on disk is part of the name
    std::wstring archiveName = prefix.empty() ? part : prefix + L"\\" + part;
    std::wstring diskPath = JoinPathOf(folder, name);
    uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    AppendSource(list, diskPath, archiveName, data.dwFileAttributes, size, data.ftLastWriteTime, data.ftLastAccessTime,
                 data.ftCreationTime);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLinkedFolder(data.dwFileAttributes))
      CollectSourceFiles(diskPath, list, archiveName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// The source itself (looked up exactly, as the user named it), then its contents.
void CollectSource(const std::wstring& source, SourceFileList& list) {
  std::wstring path = source;
  while (path.size() > 1 && IsPathSeparator(path.back())) path.pop_back();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return;
  std::wstring name = FileNameOf(path);
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (!AppendSource(list, path, name, data.dwFileAttributes, size, data.ftLastWriteTime, data.ftLastAccessTime,
                    data.ftCreationTime))
    return;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) CollectSourceFiles(path, list, name);
}

}  // namespace

EngineResult CArchiveManager::ExtractFiles(wchar_t** archives, wchar_t** targets, uint32_t count,
                                           IExtractOptions* options, IOperationCallback* callback,
                                           IExtractProgress* progress, CErrorList* errors) {
  if (!archives || !targets || count == 0) return ERROR_INVALID_PARAMETER;
  Close();
  std::vector<ArchivePair> pairs;
  for (uint32_t i = 0; i < count; i++)
    if (archives[i] && targets[i]) pairs.push_back({archives[i], targets[i]});
  std::stable_sort(pairs.begin(), pairs.end(), [](const ArchivePair& a, const ArchivePair& b) {
    return CompareNoCase(a.archive.c_str(), b.archive.c_str()) < 0;
  });

  std::vector<FileEntry> entries;
  uint64_t grandTotal = 0;
  for (const ArchivePair& pair : pairs) {
    FileEntry entry;
    if (!LookUpFileEntry(pair.archive, entry)) continue;
    entry.target = pair.target;
    grandTotal += entry.size;
    entries.push_back(std::move(entry));
  }

  ExtractProgressRelay relay(progress);
  relay.SetOverallTotal(grandTotal);
  // An archive that does not open (or whose extraction fails as a whole) fails the run, as its
  // open fails the console's and the window's, once the others had their turn; the list names
  // each archive that did not open.
  EngineResult firstFailure = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    // Copies: removing later volumes below reallocates nothing before i, but stay safe.
    const std::wstring path = entries[i].path;
    const std::wstring target = entries[i].target;
    const uint64_t size = entries[i].size;
    EngineResult result = Open(path.c_str(), callback, errors);
    if (result == ENGINE_E_USER_CANCEL || result == kEngineDiskFull) {
      Close();
      return ENGINE_E_USER_CANCEL;
    }
    if (result != 0) {
      grandTotal -= size;
      relay.SetOverallTotal(grandTotal);
      if (errors) errors->AddError3(result, FileNameOf(path).c_str());
      if (firstFailure == 0) firstFailure = result;
      Close();
      continue;
    }
    // The other volumes of this set are extracted with it, not again on their own. Entries
    // before this one are done already and stay as they are.
    std::vector<std::wstring> volumes;
    m_archive->GetVolumeNames(volumes);
    for (const std::wstring& volume : volumes) {
      for (size_t j = i + 1; j < entries.size(); j++) {
        if (CompareNoCase(entries[j].path.c_str(), volume.c_str()) == 0) {
          grandTotal -= entries[j].size;
          relay.SetOverallTotal(grandTotal);
          entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(j));
          break;
        }
      }
    }
    relay.SetArchiveShare(size);
    relay.ResetInnerTotal();
    result = ExtractArchiveItem(target.c_str(), L"", nullptr, kEngineAllItems, options, &relay, errors);
    relay.AddCompletedBase(size);
    if (result == ERROR_DISK_FULL || result == ENGINE_E_USER_CANCEL || result == kEngineDiskFull) {
      Close();
      return result;
    }
    if (firstFailure == 0 && result != 0 && !IsEngineWarning(result)) firstFailure = result;
    Close();
  }
  return firstFailure;
}

EngineResult CArchiveManager::CreateFiles(wchar_t** sources, wchar_t** archives, uint32_t count,
                                          ICompressOptions* options, ICompressProgress* progress, CErrorList* errors) {
  if (!sources || !archives || count == 0) return ERROR_INVALID_PARAMETER;
  struct Slot {
    std::unique_ptr<SourceFileList> list;
    std::wstring archive;
  };
  std::vector<Slot> slots(count);
  uint64_t grandTotal = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (!sources[i] || !archives[i]) continue;
    slots[i].list = std::make_unique<SourceFileList>();
    slots[i].archive = archives[i];
    CollectSource(sources[i], *slots[i].list);
    grandTotal += slots[i].list->TotalSize();
  }

  CompressProgressRelay relay(progress);
  relay.SetOverallTotal(grandTotal);
  for (Slot& slot : slots) {
    if (!slot.list || slot.archive.empty()) continue;
    EngineResult result =
        CreateArchive(slot.archive.c_str(), slot.list->Records(), slot.list->Count(), options, &relay, errors);
    // A failure, a cancel included, ends only this archive.
    if (result != 0 && errors) errors->AddError3(result, FileNameOf(slot.archive).c_str());
    relay.AddCompletedBase(slot.list->TotalSize());
  }
  return 0;
}
