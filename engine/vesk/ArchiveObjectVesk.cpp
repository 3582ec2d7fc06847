#include "ArchiveObjectVesk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "EngineRecords.h"
#include "FileUtil.h"
#include "OutputFile.h"
#include "PathUtil.h"
#include "VeskEventSink.h"
#include "VeskOutFile.h"
#include "ZipLocalNames.h"
#include "winplat/itempath.h"
#include "winplat/secret.h"
#include "winplat.h"

namespace {

// The engine's code for a library that gave no object, reported as a library error.
constexpr VeskError kVeskNoLibraryObject = 774;

// A tar's hard link lists as a link: no data of its own, whatever its member holds.
bool ListsNoData(IVesk* vesk, const VeskItemInfo& item) {
  if (!(item.flags & kVeskTarSecondName)) return false;
  const VeskFormat format = vesk->GetFormat();
  return format == VESK_FMT_TAR || format == VESK_FMT_TAR_COMPRESSED;
}

// Password prompts take at most this many characters.
constexpr uint32_t kPasswordRoom = 100;
// Wrong passwords asked for one item before it counts as failed.
constexpr int kPasswordAsks = 3;

// Asks for the password of the item called name (with its folder) and hands it to the library in the ANSI code
// page (UTF-8 here); no copy outlives the call. The question's answer, 0 when one was given.
EngineResult AskLibraryPassword(IVesk* vesk, IExtractProgress* progress, const std::wstring& name) {
  winplat::CSecret password;
  EngineResult asked = progress->AskPassword(name.c_str(), password.Room(kPasswordRoom), kPasswordRoom);
  password.Seal();
  if (asked == 0) vesk->SetPassword(password.Narrow());
  return asked;
}

// Why the output ended the run early, or 0. On a full disk what reached the disk is not the
// item, so it goes.
EngineResult OutputStopped(const CVeskOutFile& output) {
  if (output.LastError() == ERROR_DISK_FULL) {
    if (!output.FailedPath().empty()) DeleteFileClearing(output.FailedPath().c_str());
    return ERROR_DISK_FULL;
  }
  return output.Cancelled() ? ENGINE_E_USER_CANCEL : 0;
}

// The library's format in the terms of the rule that makes named pipes and devices: by its
// name, as the window reads it from the archive's properties.
EStoredTypes StoredTypesOfLibraryFormat(IVesk* vesk) {
  const wchar_t* name = vesk->GetFormatName(vesk->GetFormat());
  return StoredTypesOfFormat(name ? name : L"");
}

// What the zip the library opened says of an item that its directory calls a folder while it
// holds data (0 for any other item, and for other formats).
EngineResult ZipFolderDataFaultOf(IVesk* vesk, const VeskItemInfo* item) {
  if (!item || vesk->GetFormat() != VESK_FMT_ZIP) return 0;
  return ZipFolderDataFault((item->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                            item->unpackedSize > 0 ? static_cast<uint64_t>(item->unpackedSize) : 0);
}

// The first such fault among the items the library listed.
EngineResult ZipFolderDataFaultOf(IVesk* vesk) {
  for (int i = 0, n = vesk->GetFileItemCount(); i < n; i++)
    if (EngineResult fault = ZipFolderDataFaultOf(vesk, vesk->GetFileItem(i))) return fault;
  return 0;
}

// What the local headers of the zip the library opened say against its directory: one that
// lies where the file has none (damage), one that names its entry otherwise (a flaw read past).
// Not asked of a zip split over several files, whose local headers stand in others.
struct LocalHeaders {
  bool pastEnd = false;
  bool nameDiffers = false;
};

LocalHeaders LocalHeadersOf(IVesk* vesk, const wchar_t* path) {
  if (vesk->GetFormat() != VESK_FMT_ZIP || vesk->GetMultiVolumeType() != VESK_MV_NONE) return {};
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_REGULAR_ONLY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  const CZipReadAt read = [file](uint64_t at, void* buffer, size_t length) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(at);
    DWORD got = 0;
    return at <= INT64_MAX && SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           ReadFile(file, buffer, static_cast<DWORD>(length), &got, nullptr) && got == length;
  };
  LARGE_INTEGER size;
  LocalHeaders headers;
  if (GetFileSizeEx(file, &size)) {
    headers.pastEnd = ZipLocalHeaderPastEnd(read, static_cast<uint64_t>(size.QuadPart));
    headers.nameDiffers = !headers.pastEnd && ZipLocalNamesDiffer(read, static_cast<uint64_t>(size.QuadPart));
  }
  CloseHandle(file);
  return headers;
}

}  // namespace

CArchiveObject* NewArchiveObjectVesk(CVeskLibrary* library) {
  auto* object = new (std::nothrow) CArchiveObjectVesk;
  if (object) object->SetLibrary(library);
  return object;
}

CArchiveObjectVesk::~CArchiveObjectVesk() {
  // The library keeps its archive open until it opens another or is unloaded.
  m_library = nullptr;
  Close();
}

EngineResult CArchiveObjectVesk::LibraryError() const {
  IVesk* vesk = Library();
  VeskError e = vesk ? vesk->GetLastError() : kVeskNoLibraryObject;
  return e != 0 ? (kEngineLibraryErrorBit | static_cast<EngineResult>(e)) : 0;
}

EngineResult CArchiveObjectVesk::Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) {
  if (!path) return ERROR_INVALID_PARAMETER;
  if (!m_library) return ENGINE_E_VESK_NOT_INITIALIZED;
  IVesk* vesk = Library();
  CVeskEventSink sink(nullptr, callback, vesk);
  if (callback) callback->QueryCancel(0, 0);
  if (!vesk) return kEngineLibraryErrorBit | kVeskNoLibraryObject;
  vesk->SetEvent(&sink);

  EngineResult result = 0;
  if (m_openAs != VESK_FMT_UNKNOWN) {
    if (!vesk->OpenAs(path, static_cast<VeskFormat>(m_openAs))) {
      VeskError e = vesk->GetLastError();
      result = e != 0 ? (kEngineLibraryErrorBit | static_cast<EngineResult>(e)) : kEngineFail;
      // A plain tar whose first header fails is damaged data, as one whose later header fails
      // and as the same tar inside gzip.
      if (m_openAs == VESK_FMT_TAR && e == VESK_E_HEADER) result = ENGINE_E_INVALID_DATA;
    }
  } else if (!vesk->Open(path, nullptr)) {
    VeskError e = vesk->GetLastError();
    if ((e == VESK_E_WRONG_PASSWORD || e == VESK_E_NO_PASSWORD) && callback) {
      std::wstring name = FileNameOf(path);
      winplat::CSecret password;
      EngineResult asked = callback->QueryPassword(name.c_str(), password.Room(kPasswordRoom), kPasswordRoom);
      password.Seal();
      // Names that stay locked leave nothing to list: the open fails, and says so once, as the
      // 7-Zip side does; a refused question is the caller's answer.
      if (asked != 0) {
        result = asked;
      } else if (!vesk->Open(path, password.Narrow())) {
        VeskError again = vesk->GetLastError();
        // The engine's own code, as the 7-Zip side gives it: the caller may ask again.
        if (again == VESK_E_WRONG_PASSWORD || again == VESK_E_NO_PASSWORD) result = ENGINE_E_WRONG_PASSWORD;
        else result = again != 0 ? (kEngineLibraryErrorBit | static_cast<EngineResult>(again)) : kEngineFail;
      }
    } else if (e == VESK_E_NEXT_VOLUME) {
      // A later volume of a set opens through the set's first file.
      std::wstring first = StripExtensionOf(path) + L".alz";
      result = CompareNoCase(first.c_str(), path) != 0 ? Open(first.c_str(), callback, errors)
                                                       : (kEngineLibraryErrorBit | static_cast<EngineResult>(e));
      vesk->SetEvent(&sink);
    } else {
      // A failure without a code of its own is still a failure.
      result = e != 0 ? (kEngineLibraryErrorBit | static_cast<EngineResult>(e)) : kEngineFail;
    }
  }
  if (result == 0) m_archivePath = path;
  // The library keeps what it listed before damage stopped the reading: those items open, and
  // the damage is an error of the archive, so that a listing, test or extraction of what is
  // left never passes for the whole archive.
  if (result == 0 && errors && vesk->IsBrokenArchive()) {
    VeskError e = vesk->GetLastError();
    // A tar's damaged header is said as its one-pass extraction says it.
    const bool tar = vesk->GetFormat() == VESK_FMT_TAR || vesk->GetFormat() == VESK_FMT_TAR_COMPRESSED;
    if (tar && (e == 0 || e == VESK_E_HEADER)) errors->AddError(ENGINE_E_INVALID_DATA, FileNameOf(path).c_str());
    else errors->AddLibraryError(static_cast<EngineResult>(e != 0 ? e : VESK_E_HEADER), FileNameOf(path).c_str());
  }
  else if (EngineResult fault = result == 0 && errors ? ZipFolderDataFaultOf(vesk) : 0)
    errors->AddError(fault, FileNameOf(path).c_str());
  else if (result == 0 && errors) {
    const LocalHeaders headers = LocalHeadersOf(vesk, path);
    if (headers.pastEnd)
      errors->AddError(ENGINE_E_INVALID_DATA, FileNameOf(path).c_str());
    // A flaw read past, as unzip reads it: the directory's name stands.
    else if (headers.nameDiffers)
      errors->AddError(ENGINE_W_HEADERS, FileNameOf(path).c_str());
  }
  // The sink ends here: the library must not keep it.
  vesk->SetEvent(nullptr);
  return result;
}

EngineResult CArchiveObjectVesk::Close() {
  if (IVesk* vesk = Library()) vesk->Close();
  FreeItems();
  m_totalSize = m_totalPackedSize = 0;
  return 0;
}

uint32_t CArchiveObjectVesk::GetItemCount() {
  IVesk* vesk = Library();
  int count = vesk ? vesk->GetFileItemCount() : 0;
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

EngineResult CArchiveObjectVesk::LoadItemInfo(uint32_t maxItems) {
  if (!m_library) return ENGINE_E_VESK_NOT_INITIALIZED;
  FreeItems();
  // Listed again from the start, so the totals are counted again from the start.
  m_totalSize = m_totalPackedSize = 0;
  IVesk* vesk = Library();
  uint32_t n = GetItemCount();
  if (maxItems != 0 && maxItems < n) n = maxItems;
  for (uint32_t i = 0; i < n; i++) {
    VeskItemInfo* item = vesk->GetFileItem(static_cast<int>(i));
    if (!item) continue;
    EngineItemInfo* record = MakeVeskItemInfo(vesk, *item, i, true);
    if (record && ListsNoData(vesk, *item)) record->size = record->packedSize = 0;
    if (record && !AppendItem(record)) FreeItemInfo(record);
    if (item->unpackedSize == -1 || ListsNoData(vesk, *item)) continue;  // unknown sizes stay out of the totals
    m_totalSize += static_cast<uint64_t>(item->unpackedSize);
    m_totalPackedSize += item->packedSize;
  }
  return 0;
}

EngineResult CArchiveObjectVesk::GetFormatName(std::wstring& out) {
  if (!m_library) return ENGINE_E_VESK_NOT_INITIALIZED;
  IVesk* vesk = Library();
  uint32_t code = vesk ? static_cast<uint32_t>(vesk->GetFormat()) : uint32_t{VESK_FMT_UNKNOWN};
  if (code == VESK_FMT_UNKNOWN) return ENGINE_E_NOT_SUPPORTED_FORMAT;
  const wchar_t* name = vesk->GetFormatName(static_cast<VeskFormat>(code));
  out = name ? name : L"";
  return 0;
}

EngineResult CArchiveObjectVesk::GetComment(std::wstring& out) {
  if (!m_library) return ENGINE_E_VESK_NOT_INITIALIZED;
  IVesk* vesk = Library();
  const wchar_t* comment = vesk ? vesk->GetArchiveComment() : nullptr;
  out = comment ? comment : L"";
  return 0;
}

uint64_t CArchiveObjectVesk::SumAllItems(bool packed) {
  IVesk* vesk = Library();
  uint32_t count = GetItemCount();
  if (!vesk || count == 0) return 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; i++) {
    VeskItemInfo* item = vesk->GetFileItem(static_cast<int>(i));
    if (item && item->unpackedSize != -1) sum += packed ? item->packedSize : static_cast<uint64_t>(item->unpackedSize);
  }
  return sum;
}

uint64_t CArchiveObjectVesk::GetTotalSize() {
  if (m_totalSize == 0) m_totalSize = SumAllItems(false);
  return m_totalSize;
}

uint64_t CArchiveObjectVesk::GetTotalPackedSize() {
  if (m_totalPackedSize == 0) m_totalPackedSize = SumAllItems(true);
  return m_totalPackedSize;
}

void CArchiveObjectVesk::SumSizes(const uint32_t* indices, uint32_t count, uint64_t* out, bool packed) {
  if (!out) return;
  *out = 0;
  if (!indices || count == 0) return;
  if (!m_items.empty()) {
    for (uint32_t i = 0; i < count; i++) {
      if (indices[i] >= m_items.size()) continue;  // not a listed item: counts nothing
      const EngineItemInfo* record = m_items[indices[i]];
      if (packed || record->size != kEngineSizeNotStored) *out += packed ? record->packedSize : record->size;
    }
    return;
  }
  IVesk* vesk = Library();
  if (!vesk) return;
  for (uint32_t i = 0; i < count; i++) {
    VeskItemInfo* item = vesk->GetFileItem(static_cast<int>(indices[i]));
    // A size the format does not store (-1) counts in no total.
    if (item && (packed || item->unpackedSize >= 0)) *out += packed ? item->packedSize : static_cast<uint64_t>(item->unpackedSize);
  }
}

void CArchiveObjectVesk::GetPackedSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) {
  SumSizes(indices, count, out, true);
}

void CArchiveObjectVesk::GetSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) {
  SumSizes(indices, count, out, false);
}

void CArchiveObjectVesk::GetVolumeNames(std::vector<std::wstring>& out) {
  const std::wstring folder(winplat::DiskFolderOf(m_archivePath));
  const std::wstring stem = StripExtensionOf(std::wstring(winplat::DiskNameOf(m_archivePath)));
  for (wchar_t letter = L'a'; letter <= L'z'; letter++) {
    for (int n = 0; n < 100; n++) {
      wchar_t extension[8];
      swprintf(extension, 8, L".%lc%02d", letter, n);
      std::wstring name = JoinPathOf(folder, stem + extension);
      if (!FileExists(name.c_str())) return;
      out.push_back(name);
    }
  }
}

EngineResult CArchiveObjectVesk::GetItemInfo(uint32_t index, EngineItemInfo* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  if (!m_library) return ENGINE_E_VESK_NOT_INITIALIZED;
  IVesk* vesk = Library();
  VeskItemInfo* item = vesk ? vesk->GetFileItem(static_cast<int>(index)) : nullptr;
  if (!item) {
    // No item is never a success with an empty record.
    EngineResult e = LibraryError();
    return e != 0 ? e : ERROR_INVALID_PARAMETER;
  }
  EngineItemInfo* record = MakeVeskItemInfo(vesk, *item, index, true);
  if (!record) return ERROR_OUTOFMEMORY;
  if (ListsNoData(vesk, *item)) record->size = record->packedSize = 0;
  *out = *record;
  std::free(record);  // the texts now belong to the caller's record
  return 0;
}

std::wstring CArchiveObjectVesk::ItemFileName(uint32_t index) {
  for (const EngineItemInfo* record : m_items)
    if (record->index == index && record->path) return DisplayPathOf(record->path);
  IVesk* vesk = Library();
  VeskItemInfo* item = vesk ? vesk->GetFileItem(static_cast<int>(index)) : nullptr;
  return item && item->wname ? DisplayPathOf(item->wname) : std::wstring();
}

bool CArchiveObjectVesk::OpenForOnePass(const wchar_t* path) {
  if (!path || !Library()) return false;
  Close();
  m_archivePath = path;
  m_onePass = true;
  return true;
}

EngineResult CArchiveObjectVesk::ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath,
                                                    uint32_t* indices, uint32_t count, IExtractOptions* options,
                                                    IExtractProgress* progress, CErrorList* errors, uint8_t test) {
  m_blockedMode = kBlockedAsk;
  if (!m_library || !Library()) return ENGINE_E_VESK_NOT_INITIALIZED;
  // The manager opens the tar in full for anything but every item.
  if (m_onePass) {
    if (indices || count != kEngineAllItems) return ERROR_INVALID_PARAMETER;
    return ExtractInOnePass(target, basePath, options, progress, errors, test != 0);
  }
  IVesk* vesk = Library();
  // A compressed tar is decoded whole when it is opened: the stream's end and its check were
  // met then. Only a sound one lets the run's copies replace the user's files; one cut short or
  // damaged leaves them as they are (what came out where nothing was stays).
  if (CExtractionRun* run = CExtractionRun::Current(); run && vesk->GetFormat() == VESK_FMT_TAR_COMPRESSED) {
    run->AwaitStreamCheck();
    if (!vesk->IsBrokenArchive()) run->StreamCheckPassed();
  }
  CVeskEventSink sink(progress, nullptr, vesk);
  vesk->SetEvent(&sink);
  // Every item of the run is checked and written through one set of held folder handles: a
  // folder is looked at for links once, not once per item below it.
  winplat::COutputFolders folders;
  const CExtractionRun::Scope inRun(CExtractionRun::Current(), &folders);
  COutputFolderStamps stamps;
  m_folderStamps = &stamps;
  m_written.clear();
  EngineResult result = 0;
  if (vesk->IsSolidArchive()) {
    result = ExtractSolid(target, &sink, options, progress, errors, test != 0);
  } else {
    std::vector<uint32_t> list;
    uint32_t items = GetItemCount();
    // The "every item" count never reads the caller's array, whatever it points to; any other
    // count names at most every item once, so a larger one is refused before anything is copied.
    const bool all = count == kEngineAllItems;
    if (!all && (!indices || count == 0 || count > items)) {
      result = ERROR_INVALID_PARAMETER;
    } else {
      try {
        if (all) {
          for (uint32_t i = 0; i < items; i++) list.push_back(i);
        } else {
          list.assign(indices, indices + count);
        }
      } catch (const std::bad_alloc&) {
        result = ERROR_OUTOFMEMORY;
      }
    }
    for (uint32_t index : list)
      if (index >= items) result = ERROR_INVALID_PARAMETER;  // nothing is extracted for a bad list
    // Every item of an archive without items is nothing to do: done.
    if (result == 0 && !list.empty()) {
      if (progress) {
        uint64_t total = 0;
        GetSizeOf(list.data(), static_cast<uint32_t>(list.size()), &total);
        progress->SetTotal(total);
      }
      for (uint32_t index : list) {
        result = ExtractOne(index, target, basePath, &sink, options, progress, errors, test != 0);
        if (result == kEngineAbort) result = ENGINE_E_USER_CANCEL;
        if (result == ENGINE_E_USER_CANCEL || result == ERROR_DISK_FULL) break;
      }
    }
    vesk->SetPassword(nullptr);
  }
  vesk->SetEvent(nullptr);
  stamps.Apply();
  m_folderStamps = nullptr;
  return result;
}

EngineResult CArchiveObjectVesk::ExtractTarStream(IVeskInStream* stream, const std::wstring& memberPath,
                                                 const wchar_t* target, const wchar_t* basePath,
                                                 IExtractOptions* options, IExtractProgress* progress,
                                                 CErrorList* errors, bool test, CStreamedTarRun* run) {
  run->started = false;
  m_blockedMode = kBlockedAsk;
  IVesk* vesk = Library();
  if (!vesk || !stream) return ENGINE_E_VESK_NOT_INITIALIZED;
  CVeskEventSink sink(progress, nullptr, vesk);
  vesk->SetEvent(&sink);
  int index = vesk->OpenTarStream(stream, memberPath.c_str()) ? vesk->NextTarMember() : -1;
  if (index < 0) {
    vesk->SetEvent(nullptr);
    vesk->Close();
    return LibraryError();
  }
  run->started = true;
  VeskError listed = VESK_OK;
  m_keepMade = true;
  const EngineResult result = ExtractMembers(index, target, basePath, &sink, options, progress, errors, test, run, &listed);
  // A header that cannot be read where the stream is whole: the tar itself is damaged there.
  if (listed != VESK_OK && result == 0 && !(run->sourceFailed && run->sourceFailed())) run->damage = listed;
  return result;
}

EngineResult CArchiveObjectVesk::ExtractMembers(int index, const wchar_t* target, const wchar_t* basePath,
                                                CVeskEventSink* sink, IExtractOptions* options,
                                                IExtractProgress* progress, CErrorList* errors, bool test,
                                                CStreamedTarRun* run, VeskError* listed) {
  IVesk* vesk = Library();
  winplat::COutputFolders folders;
  const CExtractionRun::Scope inRun(CExtractionRun::Current(), &folders);
  COutputFolderStamps stamps;
  m_folderStamps = &stamps;
  m_written.clear();
  m_streamed = run;
  EngineResult result = 0;
  for (; index >= 0; index = vesk->NextTarMember()) {
    VeskItemInfo* item = vesk->GetFileItem(index);
    run->items++;
    result = ExtractOne(static_cast<uint32_t>(index), target, basePath, sink, options, progress, errors, test);
    if (result == kEngineAbort) result = ENGINE_E_USER_CANCEL;
    if (run->sourceFailed && run->sourceFailed()) {
      if (run->itemFailed) run->failedItem = item && item->wname ? item->wname : L"";
      break;
    }
    if (result == ENGINE_E_USER_CANCEL || result == ERROR_DISK_FULL) break;
  }
  *listed = index < 0 ? vesk->GetLastError() : VESK_OK;
  if (*listed == VESK_E_CANCELLED) {
    if (result == 0) result = ENGINE_E_USER_CANCEL;
    *listed = VESK_OK;
  }
  m_streamed = nullptr;
  vesk->SetEvent(nullptr);
  stamps.Apply();
  m_folderStamps = nullptr;
  vesk->Close();
  return result;
}

EngineResult ExtractTarLinksAgain(CVeskLibrary* library, const std::wstring& path, bool compressed,
                                  const CStreamedTarRun& run, const wchar_t* target, const wchar_t* basePath,
                                  IExtractOptions* options, IExtractProgress* progress, CErrorList* errors) {
  if (run.rereads.empty()) return 0;
  CArchiveObjectVesk again;
  again.SetLibrary(library);
  again.SetOpenAs(compressed ? VESK_FMT_TAR_COMPRESSED : VESK_FMT_TAR);
  std::vector<uint32_t> indices;
  EngineResult result = again.Open(path.c_str(), nullptr, nullptr);
  if (result == 0) {
    IVesk* vesk = library->Object();
    const uint32_t count = again.GetItemCount();
    try {
      for (const auto& [index, name] : run.rereads) {
        // The same reader lists the same members in the same order; a name that differs there
        // is looked for among the rest.
        auto named = [&](uint32_t at) {
          const VeskItemInfo* item = vesk->GetFileItem(static_cast<int>(at));
          return item && item->wname && name == item->wname;
        };
        uint32_t found = index < count && named(index) ? index : count;
        for (uint32_t at = 0; found == count && at < count; at++)
          if (named(at)) found = at;
        if (found < count) indices.push_back(found);
        else if (errors) errors->AddLibraryError(VESK_E_LINK_NO_MEMBER, DisplayPathOf(name).c_str());
      }
    } catch (const std::bad_alloc&) {
      result = ERROR_OUTOFMEMORY;
    }
  }
  if (result != 0) {
    // The archive cannot be read again: each such link names no member that came out.
    if (errors)
      for (const auto& [index, name] : run.rereads)
        errors->AddLibraryError(VESK_E_LINK_NO_MEMBER, DisplayPathOf(name).c_str());
    return result == ENGINE_E_USER_CANCEL || result == (kEngineLibraryErrorBit | VESK_E_CANCELLED) ? ENGINE_E_USER_CANCEL
                                                                                                   : 0;
  }
  if (indices.empty()) return 0;
  return again.ExtractArchiveItem(target, basePath, indices.data(), static_cast<uint32_t>(indices.size()), options,
                                  progress, errors, 0);
}

EngineResult CArchiveObjectVesk::ExtractInOnePass(const wchar_t* target, const wchar_t* basePath,
                                                  IExtractOptions* options, IExtractProgress* progress,
                                                  CErrorList* errors, bool test) {
  m_passLeftToFullRead = false;
  IVesk* vesk = Library();
  CVeskEventSink sink(progress, nullptr, vesk);
  vesk->SetEvent(&sink);
  int index = vesk->OpenTarFile(m_archivePath.c_str()) ? vesk->NextTarMember() : -1;
  if (index < 0) {
    const VeskError e = vesk->GetLastError();
    vesk->SetEvent(nullptr);
    vesk->Close();
    if (e == VESK_E_CANCELLED) return ENGINE_E_USER_CANCEL;
    // An empty tar is nothing to do; anything else that gives no member is read in full.
    if (e == VESK_OK) return 0;
    m_passLeftToFullRead = true;
    return 0;
  }
  // The total a caller scales by: the file's size, which the members' data nearly fill.
  if (progress) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(m_archivePath.c_str(), GetFileExInfoStandard, &data))
      progress->SetTotal((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  }
  CStreamedTarRun run;
  VeskError listed = VESK_OK;
  m_keepMade = false;
  EngineResult result = ExtractMembers(index, target, basePath, &sink, options, progress, errors, test, &run, &listed);
  if (result == 0 && !test)
    result = ExtractTarLinksAgain(m_library, m_archivePath, false, run, target, basePath, options, progress, errors);
  // What an open says of a tar whose headers end early (cut short) or fail their check (damage),
  // said once the pass met it.
  if (listed != VESK_OK && errors)
    errors->AddError(listed == VESK_E_TRUNCATED ? kEngineCutShort : ENGINE_E_INVALID_DATA,
                     FileNameOf(m_archivePath).substr(0, 1024).c_str());
  if (errors) {
    uint32_t state = 0;
    errors->GetState(&state);
    errors->SetState(state + run.items);
  }
  return result;
}

EngineResult CArchiveObjectVesk::ExtractOne(uint32_t index, const wchar_t* target, const wchar_t* basePath,
                                            CVeskEventSink* sink, IExtractOptions* options,
                                            IExtractProgress* progress, CErrorList* errors, bool test) {
  if (!sink) return ERROR_INVALID_PARAMETER;
  IVesk* vesk = Library();
  VeskItemInfo* item = vesk->GetFileItem(static_cast<int>(index));
  // Made as nothing, and said under its own name.
  if (EngineResult fault = ZipFolderDataFaultOf(vesk, item)) {
    if (progress) {
      EngineResult answer = progress->SetCurrentFile(item->wname ? item->wname : L"");
      if (answer != 0) return answer;
    }
    if (errors) errors->AddError(fault, ItemFileName(index).c_str());
    return 0;
  }
  CVeskOutFile output;
  output.Setup(target, basePath, progress, options, errors, test, m_blockedMode);
  // A member read on from a stream is a tar's.
  output.SetStoredTypes(m_streamed ? EStoredTypes::kFormatsOwn : StoredTypesOfLibraryFormat(vesk));
  output.SetFolderStamps(m_folderStamps);
  output.SetWrittenFiles(&m_written);
  output.SetWrittenMembers(m_streamed ? &m_streamed->members : nullptr);
  output.SetUnwrittenMembers(m_streamed ? &m_streamed->unwritten : nullptr);
  if (FILETIME accessTime{}; vesk->GetItemAccessTime(static_cast<int>(index), &accessTime)) output.SetAccessTime(accessTime);
  sink->SetOutput(&output);

  VeskError e = 0;
  EngineResult promptAnswer = 0;
  bool cancelled = false;
  bool extracted = false;
  for (int asks = 0;;) {
    if (vesk->ExtractOneToStream(static_cast<int>(index), &output)) {
      e = 0;
      extracted = true;
      break;
    }
    e = vesk->GetLastError();
    if (e != VESK_E_NO_PASSWORD && e != VESK_E_WRONG_PASSWORD) break;
    // Without a progress object nobody can give a password: no guessing with an empty one.
    if (!progress || asks == kPasswordAsks) break;
    asks++;
    std::wstring name = item && item->wname ? DisplayPathOf(item->wname) : std::wstring();
    EngineResult asked = AskLibraryPassword(vesk, progress, name);
    if (asked != 0) {
      if (asked == ENGINE_E_USER_CANCEL) cancelled = true;
      else promptAnswer = asked;
      break;
    }
  }
  // A failed item is never a success for want of a code.
  if (!extracted && e == 0) e = VESK_E_DATA;
  m_blockedMode = output.BlockedMode();
  if (e == 0) output.FinishEmptyItem();
  sink->SetOutput(nullptr);
  output.Close();
  // A later hard link to this item becomes a second name of its file. A tar read on from a
  // stream finds its members by name instead (below).
  if (e == 0 && !test && !m_streamed && !output.WrittenPath().empty()) {
    try {
      m_written[index] = output.WrittenPath();
    } catch (const std::bad_alloc&) {
      // Such a link comes out as a copy.
    }
  }
  if (m_streamed) m_streamed->itemFailed = e != 0;
  if (m_streamed && m_keepMade && !test && !output.MadeSpecialPath().empty()) {
    try {
      m_streamed->madeSpecial.push_back(output.MadeSpecialPath());
    } catch (const std::bad_alloc&) {
      // It stays where a failed check would have taken it back.
    }
  }
  if (m_streamed && item && item->wname && !(item->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Read on from a stream, a hard link finds its member by name: this name now holds this
    // item's file (a test's item found whole stands for itself), or nothing.
    std::string key = WrittenMemberKey(item->wname);
    CWrittenMembers& members = m_streamed->members;
    const auto known = members.find(key);
    // One look-up: the name's entry is replaced, made or dropped.
    auto place = [&](const std::wstring& file) {
      if (known != members.end()) known->second = file;
      else members.emplace(std::move(key), file);
    };
    try {
      if (!m_streamed->unwritten.empty()) m_streamed->unwritten.erase(key);
      if (e == 0 && !test && !output.WrittenPath().empty()) {
        place(output.WrittenPath());
      } else if (e == 0 && test) {
        place(item->wname);
      } else {
        if (known != members.end()) members.erase(known);
        // Its content stays in the archive: a later link to it reads it from there.
        if (!test && output.WasFileItem()) m_streamed->unwritten.insert(key);
      }
    } catch (const std::bad_alloc&) {
      // A later link to it is refused.
      if (known != members.end()) members.erase(known);
    }
    if (m_keepMade && e == 0 && !test && !output.WrittenPath().empty()) {
      try {
        m_streamed->writtenWhole.push_back(output.WrittenPath());
      } catch (const std::bad_alloc&) {
        // It stays where a failed check would have taken it back.
      }
    }
    if (e == 0 && output.RereadPending()) {
      try {
        m_streamed->rereads.emplace_back(index, item->wname);
      } catch (const std::bad_alloc&) {
        e = VESK_E_LINK_NO_MEMBER;
      }
    }
  }

  if (EngineResult stopped = OutputStopped(output)) return stopped;
  if (e == 0) return 0;
  // An output refused for the item's name or by the filter has said so under the item; the run's
  // answer does not say it again without a name.
  if (e == VESK_E_CREATE) return output.Logged() ? 0 : VESK_E_CREATE;
  if (e == VESK_E_CANCELLED || cancelled) return ENGINE_E_USER_CANCEL;
  // The stream it was read from failed under it: the caller says so, once.
  if (m_streamed && m_streamed->sourceFailed && m_streamed->sourceFailed()) return 0;
  // A tar member whose name is empty or climbs out of the target: the tar is whole, so a test
  // passes it; an extraction writes it nowhere and says so, as for any name kept out.
  if (e == VESK_E_NAME_REFUSED && (vesk->GetFormat() == VESK_FMT_TAR || vesk->GetFormat() == VESK_FMT_TAR_COMPRESSED)) {
    if (errors && !test) errors->AddError(ENGINE_E_SKIPPED_FOR_SECURITY, ItemFileName(index).c_str());
    return promptAnswer;
  }
  if (errors && e != VESK_E_WRITE) errors->AddLibraryError(static_cast<EngineResult>(e), ItemFileName(index).c_str());
  // A write the system refused (a file size limit, a file larger than the file system takes):
  // the item failed, its file went with it, and the reason is the system's.
  if (errors && e == VESK_E_WRITE && !output.FailedPath().empty() && output.LastError() != 0)
    errors->AddError(output.LastError(), ItemFileName(index).c_str());
  return promptAnswer;
}

EngineResult CArchiveObjectVesk::ExtractSolid(const wchar_t* target, CVeskEventSink* sink, IExtractOptions* options,
                                              IExtractProgress* progress, CErrorList* errors, bool test) {
  if (!sink) return ERROR_INVALID_PARAMETER;
  IVesk* vesk = Library();
  if (!vesk) return ENGINE_E_VESK_NOT_INITIALIZED;
  vesk->SetPassword(nullptr);
  // Without a progress object nobody can give a password; the library then reports it.
  if (vesk->IsEncryptedArchive() && progress) {
    VeskItemInfo* first = vesk->GetFileItem(0);
    std::wstring name = first && first->wname ? DisplayPathOf(first->wname) : std::wstring();
    EngineResult asked = AskLibraryPassword(vesk, progress, name);
    if (asked != 0) return asked;
  }
  CVeskOutFile output;
  output.Setup(target, nullptr, progress, options, errors, test, m_blockedMode);
  output.SetStoredTypes(StoredTypesOfLibraryFormat(vesk));
  output.SetFolderStamps(m_folderStamps);
  sink->SetOutput(&output);
  // One run answers for every item: each item's error goes to the list as it comes, under its
  // own name, and the run's answer is then the list's.
  sink->SetItemErrors(errors);
  bool ok = vesk->ExtractAllToStream(&output) != 0;
  EngineResult result = ok ? 0 : LibraryError();
  if (!ok && result == 0) result = kEngineLibraryErrorBit | VESK_E_DATA;
  if (!ok && errors && sink->ItemErrorsReported() > 0 && result != (kEngineLibraryErrorBit | VESK_E_CANCELLED))
    result = 0;
  sink->SetItemErrors(nullptr);
  m_blockedMode = output.BlockedMode();
  sink->SetOutput(nullptr);
  output.Close();
  if (EngineResult stopped = OutputStopped(output)) return stopped;
  return result;
}
