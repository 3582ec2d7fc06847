#include "ArchiveManager.h"

#include "CallerLock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "EngineRecords.h"
#include "FileUtil.h"
#include "IVesk.h"
#include "VeskRecords.h"
#include "PathUtil.h"
#include "winplat.h"
#include "winplat/itempath.h"
#include "winplat/pathlock.h"

namespace {

// Prefix of the write operations' temporary files.
constexpr const wchar_t* kTempPrefix = L"QZL";

bool IsCancel(EngineResult result) { return result == ENGINE_E_USER_CANCEL; }

// Removes stem.(n+1), stem.(n+2), ... after the last part written (extension n, its digits'
// width kept), as long as they are there.
void RemoveLaterVolumes(const std::wstring& stem, const std::wstring& lastExtension) {
  if (lastExtension.empty() || lastExtension.find_first_not_of(L"0123456789") != std::wstring::npos) return;
  unsigned long number = std::wcstoul(lastExtension.c_str(), nullptr, 10);
  for (;;) {
    std::wstring next = std::to_wstring(++number);
    if (next.size() < lastExtension.size()) next.insert(0, lastExtension.size() - next.size(), L'0');
    std::wstring part = stem + next;
    DWORD attributes = GetFileAttributesW(part.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (!DeleteFileW(part.c_str())) return;
  }
}

// The first bytes of a file, as many as it holds up to the room given.
DWORD ReadHead(const wchar_t* path, BYTE* head, DWORD room) {
  DWORD got = 0;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_REGULAR_ONLY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (!ReadFile(file, head, room, &got, nullptr)) got = 0;
  CloseHandle(file);
  return got;
}

// A zip whose central directory is encrypted (PKWARE's strong encryption) masks the values of
// its local headers and marks them so (bit 13 of the flags): a kind not read, not damage.
bool IsZipWithEncryptedDirectory(const wchar_t* path) {
  BYTE head[8] = {};
  return ReadHead(path, head, sizeof(head)) == sizeof(head) && memcmp(head, "PK\x03\x04", 4) == 0 &&
         (head[7] & 0x20) != 0;
}

// An archive of a kind no back end reads, known by its first bytes: ar (a Debian package is
// one), cpio, in its text and binary forms, and zstd (alone or around a tar), whose stream may
// open with a skippable frame (pzstd writes one). It is a kind not read, not damage; asked only
// of a file no back end opened (a tar may begin with such a name).
bool IsUnreadArchiveKind(const wchar_t* path) {
  BYTE head[8] = {};
  const DWORD got = ReadHead(path, head, sizeof(head));
  if (got >= 8 && memcmp(head, "!<arch>\n", 8) == 0) return true;
  for (const char* magic : {"070701", "070702", "070707"})
    if (got >= 6 && memcmp(head, magic, 6) == 0) return true;
  if (got >= 4 && memcmp(head, "\x28\xB5\x2F\xFD", 4) == 0) return true;
  if (got >= 4 && (head[0] & 0xF0) == 0x50 && memcmp(head + 1, "\x2A\x4D\x18", 3) == 0) return true;
  return got >= 2 && ((head[0] == 0xC7 && head[1] == 0x71) || (head[0] == 0x71 && head[1] == 0xC7));
}

// The caller's error list, watched for whether the run failed somewhere (a warning is no failure).
class CFailureWatch final : public CErrorList {
 public:
  explicit CFailureWatch(CErrorList* inner) : m_inner(inner) {}
  bool Failed() const { return m_failed.load(); }
  EngineResult AddError(EngineResult code, const wchar_t* text) override {
    Note(code);
    return m_inner->AddError(code, text);
  }
  EngineResult AddError2(EngineResult code, const wchar_t* text) override {
    Note(code);
    return m_inner->AddError2(code, text);
  }
  EngineResult AddLibraryError(EngineResult code, const wchar_t* text) override {
    Note(code | kEngineLibraryErrorBit);
    return m_inner->AddLibraryError(code, text);
  }
  EngineResult AddError3(EngineResult code, const wchar_t* text) override {
    Note(code);
    return m_inner->AddError3(code, text);
  }
  EngineResult SetState(uint32_t value) override { return m_inner->SetState(value); }
  EngineResult GetState(uint32_t* out) override { return m_inner->GetState(out); }
  EngineResult SetContext(const wchar_t* text) override { return m_inner->SetContext(text); }
  EngineResult Add(EngineResult code, const wchar_t* text) override {
    Note(code);
    return m_inner->Add(code, text);
  }

 private:
  void Note(EngineResult code) {
    if (!IsEngineWarning(code)) m_failed.store(true);
  }
  CErrorList* m_inner;
  std::atomic<bool> m_failed{false};
};

}  // namespace

CArchiveManager::CArchiveManager(std::unique_ptr<CSevenZipSide> sevenZip, std::unique_ptr<CVeskSide> vesk)
    : m_sevenZip(std::move(sevenZip)), m_vesk(std::move(vesk)) {}

CArchiveManager::~CArchiveManager() {
  Close();
  // The back ends go after the archive, whose objects call into their bindings.
  m_vesk.reset();
  m_sevenZip.reset();
}

EngineResult CArchiveManager::Initialize() {
  wchar_t folder[1024];
  // Read once for both libraries: each reading opens the registry's hive afresh. The host
  // program that loaded the engine found the folder (and mended its stored value) already.
  const EngineResult located = FindInstallFolder(folder, 1024);
  EngineResult first = located;
  if (first == 0) {
    if (!m_sevenZip) {
      first = ENGINE_E_7Z_NOT_INITIALIZED;
    } else {
      // Loaded when an archive first needs it: loading it costs more than a whole run over a
      // small plain tar, which the extraction library reads alone. A file that is not there is
      // said here all the same: start-up's result is where a caller learns the library is missing.
      m_sevenZipPath = JoinPathOf(folder, L"7z.dll");
      const std::wstring file = JoinPathOf(folder, winplat::MapModuleName(L"7z.dll"));
      if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        first = error != 0 ? error : ERROR_MOD_NOT_FOUND;
      }
    }
  }
  // The extraction library is bound whatever became of 7z.dll; its failure is not reported.
  if (m_vesk && located == 0) m_vesk->Load(JoinPathOf(folder, L"" VESK_MODULE ".dll").c_str());
  return first;
}

EngineResult CArchiveManager::BindSevenZip() {
  if (!m_sevenZip) return ENGINE_E_7Z_NOT_INITIALIZED;
  if (m_sevenZipTried) return m_sevenZipBound;
  m_sevenZipTried = true;
  // Without the installation folder there is nothing to bind: the objects made fail their opens.
  if (m_sevenZipPath.empty()) return m_sevenZipBound = ENGINE_E_7Z_NOT_INITIALIZED;
  EngineResult result = m_sevenZip->Bind(m_sevenZipPath.c_str());
  if (result == 0) result = m_sevenZip->ResolveFormatList(EFormatList::All);
  if (result == 0) result = m_sevenZip->ResolveFormatList(EFormatList::ZipOnly);
  return m_sevenZipBound = result;
}

EngineResult CArchiveManager::New7zObject(EFormatList list, std::unique_ptr<CArchiveObject>& out) {
  if (!m_sevenZip) return ENGINE_E_7Z_NOT_INITIALIZED;
  // A failed load is not this call's to report: the object's open meets it and says it.
  BindSevenZip();
  out.reset(m_sevenZip->NewArchiveObject(list));
  if (out) out->SetVeskSide(m_vesk.get());
  return out ? 0 : ERROR_OUTOFMEMORY;
}

EngineResult CArchiveManager::OpenWith(CArchiveObject* object, const wchar_t* path, IOperationCallback* callback,
                                       CErrorList* errors) {
  std::unique_ptr<CArchiveObject> owned(object);
  if (!owned) return ERROR_OUTOFMEMORY;
  EngineResult result = owned->Open(path, callback, errors);
  if (result == 0) m_archive = std::move(owned);
  return result;
}

EngineResult CArchiveManager::Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  Close();
  if (!FileExists(path)) {
    DWORD error = GetLastError();
    return error ? error : ERROR_FILE_NOT_FOUND;
  }
  if (EngineResult special = RefuseSpecialFile(path)) return special;
  if (callback) {
    EngineResult answer = callback->OnOpen(path);
    if (answer != 0) return answer;
    if (errors) errors->SetContext(FileNameOf(path).c_str());
  }
  uint32_t format = m_vesk ? m_vesk->CheckFormatForOpen(path) : uint32_t{VESK_FMT_UNKNOWN};
  // The Korean formats and RAR are the extraction library's own: they go to it straight away.
  // So does ARJ: the library reads a volume set (x.arj, x.a01, ...) whole, where 7z.dll reads
  // the first volume alone and ends a split file there without a word. One reader for every
  // ARJ file, set or not, gives one answer for each. An ISO image with Rock Ridge goes there
  // too: only the library reads its links, modes and moved folders.
  if (format == VESK_FMT_ALZ || format == VESK_FMT_ALZ_NEXT_VOLUME || format == VESK_FMT_RAR ||
      format == VESK_FMT_RAR_NEXT_VOLUME || format == VESK_FMT_EGG || format == VESK_FMT_EGG_NEXT_VOLUME ||
      format == VESK_FMT_ARJ || format == VESK_FMT_TAR_COMPRESSED || (format == VESK_FMT_ISO && IsRockRidgeImage(path))) {
    CArchiveObject* object = m_vesk ? m_vesk->NewArchiveObject() : nullptr;
    if (!object) return ENGINE_E_VESK_NOT_INITIALIZED;
    return OpenWith(object, path, callback, errors);
  }

  if (format == VESK_FMT_TAR) {
    // A plain tar, whatever its length, is read by the extraction library's tar reader alone, so
    // that every command reads its members alike. Its list is read only when something needs it:
    // extracting or testing every item reads the tar once, writing as it goes, as tar does.
    std::unique_ptr<CArchiveObject> onePass(m_vesk ? m_vesk->NewArchiveObject() : nullptr);
    if (!onePass) return ENGINE_E_VESK_NOT_INITIALIZED;
    if (onePass->OpenForOnePass(path)) {
      m_archive = std::move(onePass);
      return 0;
    }
    return OpenWith(onePass.release(), path, callback, errors);
  }
  if (format == VESK_FMT_ZIP && IsZipWithEncryptedDirectory(path)) return ENGINE_E_NOT_SUPPORTED_FORMAT;
  // A tar inside a compressor's file: extracting or testing every item needs no list (the 7-Zip
  // side's decoder feeds the extraction library's tar reader in one pass). Its list is read when
  // first asked for, by that same reader from the 7-Zip side's decoded copy (see
  // CArchiveObject7z::FinishOpen); a plain compressed file's listing reads its header, not its data.
  return OpenThroughSevenZip(format, path, callback, errors);
}

EngineResult CArchiveManager::OpenInFull(IOperationCallback* callback, CErrorList* errors) {
  if (!m_archive) return 0;
  if (!m_archive->IsOpenForOnePass()) return 0;
  const std::wstring path = m_archive->GetArchivePath();
  m_archive.reset();
  // The same reader lists it, as a tar: the one-pass object is the library's.
  CArchiveObject* listing = m_vesk ? m_vesk->NewTarObject() : nullptr;
  if (!listing) return ENGINE_E_VESK_NOT_INITIALIZED;
  return OpenWith(listing, path.c_str(), callback, errors);
}

EngineResult CArchiveManager::OpenThroughSevenZip(uint32_t format, const wchar_t* path, IOperationCallback* callback,
                                                  CErrorList* errors) {
  std::unique_ptr<CArchiveObject> sevenZip;
  EngineResult result = New7zObject(format == VESK_FMT_ZIP ? EFormatList::ZipOnly : EFormatList::All, sevenZip);
  if (result == 0) result = OpenWith(sevenZip.release(), path, callback, errors);
  if (result != 0 && result != ENGINE_E_WRONG_PASSWORD && !IsCancel(result) && m_vesk) {
    // The extraction library reads what 7z.dll refused; without that back end the 7-Zip
    // answer stands.
    CArchiveObject* fallback = m_vesk->NewArchiveObject();
    if (fallback) result = OpenWith(fallback, path, callback, errors);
    // The 7-Zip library reads every kind of WIM (compressed, solid, several images): one it
    // refused, that the extraction library passes by for its kind, is damaged (its metadata).
    if (format == VESK_FMT_WIM && result == (kEngineLibraryErrorBit | VESK_E_UNSUPPORTED))
      result = kEngineLibraryErrorBit | VESK_E_HEADER;
  }
  if (result == (kEngineLibraryErrorBit | 1) && GetLastError() == ERROR_SHARING_VIOLATION)
    result = ERROR_SHARING_VIOLATION;
  if (result != 0 && result != ENGINE_E_WRONG_PASSWORD && !IsCancel(result) && IsUnreadArchiveKind(path))
    result = ENGINE_E_NOT_SUPPORTED_FORMAT;
  return result;
}

void CArchiveManager::Close() {
  m_openCallback = nullptr;
  m_openErrors = nullptr;
  FreeItemTexts(&m_oneItem);
  m_oneItem = EngineItemInfo{};
  m_archive.reset();
  FreeArchiveProperty(m_property);
  m_property = nullptr;
}

EngineResult CArchiveManager::FinishOpen() {
  if (!m_archive) return ENGINE_E_NO_OPEN_ARCHIVE;
  IOperationCallback* callback = m_openCallback;
  CErrorList* errors = m_openErrors;
  m_openCallback = nullptr;
  m_openErrors = nullptr;
  EngineResult result;
  if (callback || errors) {
    CCallerObjects caller(callback, nullptr, nullptr, nullptr, nullptr, errors);
    result = OpenInFull(caller.Callback(), caller.Errors());
    if (result == 0) result = m_archive->FinishOpen(caller.Callback(), caller.Errors());
  } else {
    // Every later call (a listing makes one for each item): no caller's objects to guard.
    result = OpenInFull(nullptr, nullptr);
    if (result == 0) result = m_archive->FinishOpen(nullptr, nullptr);
  }
  if (result != 0) Close();
  return result;
}

EngineResult CArchiveManager::LoadItemInfo(uint32_t maxItems) {
  IOperationCallback* callback = m_openCallback;
  if (EngineResult finished = FinishOpen()) return finished;
  CCallerObjects caller(callback, nullptr, nullptr, nullptr, nullptr, nullptr);
  m_archive->SetListingCallback(caller.Callback());
  EngineResult result = m_archive->LoadItemInfo(maxItems);
  m_archive->SetListingCallback(nullptr);
  // Stopped while loading: as a cancelled open, no archive stays.
  if (callback && (result == ENGINE_E_USER_CANCEL || result == kEngineAbort)) Close();
  return result;
}

EngineResult CArchiveManager::GetAllItem(EngineItemInfo*** items, uint32_t* count) {
  if (EngineResult finished = FinishOpen()) return finished;
  return m_archive->GetAllItem(items, count);
}

EngineResult CArchiveManager::GetArchiveItemCount(uint32_t* count) {
  if (!count) return ERROR_INVALID_PARAMETER;
  if (EngineResult finished = FinishOpen()) return finished;
  *count = m_archive->GetListedItemCount();
  return 0;
}

EngineResult CArchiveManager::GetItemInfo(uint32_t index, const EngineItemInfo** record) {
  if (!record) return ERROR_INVALID_PARAMETER;
  *record = nullptr;
  if (!m_archive) return ENGINE_E_NO_OPEN_ARCHIVE;
  FreeItemTexts(&m_oneItem);
  m_oneItem = EngineItemInfo{};
  if (EngineResult finished = FinishOpen()) return finished;
  if (index >= m_archive->GetListedItemCount()) return ERROR_INVALID_PARAMETER;
  EngineResult result = m_archive->GetListedItemInfo(index, &m_oneItem);
  if (result == 0) *record = &m_oneItem;
  return result;
}

EngineResult CArchiveManager::IsOneDirArchive(uint32_t* result) {
  if (EngineResult finished = FinishOpen()) return finished;
  return ::IsOneDirArchive(m_archive.get(), result);
}

uint32_t CArchiveManager::IsUpdatable() { return m_archive ? m_archive->IsUpdatable() : 0; }

EngineResult CArchiveManager::GetArchivePath(wchar_t* buffer, uint32_t size) {
  if (!m_archive) return ENGINE_E_NO_OPEN_ARCHIVE;
  if (!buffer || size == 0) return ERROR_INVALID_PARAMETER;
  const std::wstring& path = m_archive->GetArchivePath();
  size_t length = path.size() < size ? path.size() : size - 1;
  std::wmemcpy(buffer, path.c_str(), length);
  buffer[length] = L'\0';
  return 0;
}

EngineResult CArchiveManager::Announce(ICompressProgress* progress, IExtractProgress* extractProgress,
                                       CErrorList* errors, const std::wstring& path, bool setContext) {
  EngineResult answer = 0;
  if (progress) {
    answer = progress->SetArchiveName(path.c_str());
  } else if (extractProgress) {
    answer = extractProgress->SetArchiveName(path.c_str());
  } else {
    return 0;
  }
  if (setContext && errors) errors->SetContext(FileNameOf(path).c_str());
  return answer;
}

EngineResult CArchiveManager::OpenForSelection(uint32_t* indices, uint32_t count, CErrorList* errors) {
  // Only every item goes in one pass; a selection names items of the list.
  if (!m_archive || !m_archive->IsOpenForOnePass() || (!indices && count == kEngineAllItems)) return 0;
  EngineResult opened = OpenInFull(nullptr, errors);
  if (opened != 0) Close();
  return opened;
}

void CArchiveManager::AddToProgressTotal(CErrorList* errors, uint32_t count) {
  if (!errors) return;
  uint32_t state = 0;
  errors->GetState(&state);
  // The items a caller sees: for a tar inside a gzip file, the tar's, which the back end
  // adds as it streams them when counting them first would mean a decoded copy.
  if (count == kEngineAllItems) {
    if (!m_archive || !m_archive->IsListedItemCountKnown()) return;
    count = m_archive->GetListedItemCount();
  }
  errors->SetState(state + count);
}

EngineResult CArchiveManager::ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath, uint32_t* indices,
                                                 uint32_t count, IExtractOptions* options, IExtractProgress* progress,
                                                 CErrorList* errors) {
  if (!target) return ERROR_INVALID_PARAMETER;
  if (!m_archive) return ENGINE_E_NO_OPEN_ARCHIVE;
  // This run reports to its own list the damage it meets; the open's may be gone by now.
  m_openErrors = nullptr;
  EngineResult answer = Announce(nullptr, progress, errors, m_archive->GetArchivePath(), true);
  if (answer != 0) return answer;
  if (EngineResult opened = OpenForSelection(indices, count, errors)) return opened;
  AddToProgressTotal(errors, count);
  std::vector<std::wstring> reading{m_archive->GetArchivePath()};
  m_archive->GetVolumeNames(reading);
  const CArchiveReadGuard guard(reading);
  // One rule for every back end and every front end: the files that were there are replaced
  // only by whole copies the run keeps, and a run that fails and keeps no file leaves none of
  // the folders it made, the target too when the run made it. A folder that was there before
  // stays.
  CExtractionRun run;
  CFailureWatch watch(errors);
  EngineResult result = m_archive->ExtractArchiveItem(target, basePath ? basePath : L"", indices, count, options,
                                                      progress, errors ? &watch : nullptr, 0);
  if (result == 0 && m_archive->PassLeftToFullRead()) {
    result = OpenInFull(nullptr, errors ? &watch : nullptr);
    AddToProgressTotal(errors, count);
    if (result == 0)
      result = m_archive->ExtractArchiveItem(target, basePath ? basePath : L"", indices, count, options, progress,
                                             errors ? &watch : nullptr, 0);
  }
  // An entry whose copy could not take its name is told to the error list; without one, the
  // run's result says it.
  const EngineResult unplaced = run.Finish(result != 0 || watch.Failed(), errors ? &watch : nullptr);
  return result == 0 && !errors ? unplaced : result;
}

EngineResult CArchiveManager::TestArchiveItem(uint32_t* indices, uint32_t count, IExtractProgress* progress,
                                              CErrorList* errors) {
  if (!m_archive) return ENGINE_E_NO_OPEN_ARCHIVE;
  m_openErrors = nullptr;
  EngineResult answer = Announce(nullptr, progress, errors, m_archive->GetArchivePath(), true);
  if (answer != 0) return answer;
  if (EngineResult opened = OpenForSelection(indices, count, errors)) return opened;
  AddToProgressTotal(errors, count);
  EngineResult result = m_archive->TestArchiveItem(indices, count, progress, errors);
  if (result == 0 && m_archive->PassLeftToFullRead()) {
    result = OpenInFull(nullptr, errors);
    AddToProgressTotal(errors, count);
    if (result == 0) result = m_archive->TestArchiveItem(indices, count, progress, errors);
  }
  return result;
}

EngineResult CArchiveManager::CreateArchive(const wchar_t* path, SourceFileInfo** files, uint32_t count,
                                            ICompressOptions* options, ICompressProgress* progress,
                                            CErrorList* errors) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<CArchiveObject> object;
  EngineResult result = New7zObject(EFormatList::All, object);
  if (result != 0) return result;
  std::wstring finalPath(path);
  // A second writer of the same archive fails here instead of losing the first one's work.
  winplat::CPathWriteLock lock;
  if (!lock.TryAcquire(finalPath)) return GetLastError();
  Announce(progress, nullptr, errors, finalPath, true);
  AddToProgressTotal(errors, count);
  // Beside the target, so the final rename is one step on one file system.
  std::wstring temp = MakeTempFileName(std::wstring(winplat::DiskFolderOf(finalPath)), kTempPrefix);
  result = object->CreateArchive(temp.c_str(), path, files, count, options, progress, errors);
  if (result == 0) {
    if (!object->WroteVolumes()) {
      // A file replaced keeps its mode and owner, as an update keeps them.
      DWORD old = GetFileAttributesW(path);
      if (old != INVALID_FILE_ATTRIBUTES && !(old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        result = ReplaceFileW(path, temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                     ? 0
                     : GetLastError();
      else
        result = ReplaceFileWith(temp.c_str(), path);
    } else {
      // Parts named temp.001, temp.002, ... become path.001, path.002, ...
      std::wstring stem = finalPath;
      if (stem.back() != L'.') stem += L'.';
      std::wstring lastExtension;
      for (const std::wstring& part : object->GetWrittenFiles()) {
        lastExtension = ExtensionOf(part);
        result = ReplaceFileWith(part.c_str(), (stem + lastExtension).c_str());
        if (result != 0) break;
      }
      // Parts of an older, longer set under these names go: they would read as part of this one.
      if (result == 0) RemoveLaterVolumes(stem, lastExtension);
    }
  }
  if (result != 0) {
    for (const std::wstring& written : object->GetWrittenFiles()) RemoveTempFile(written.c_str());
    // A back end that failed before recording its file leaves nothing else behind.
    RemoveTempFile(temp.c_str());
  }
  return result;
}

EngineResult CArchiveManager::RunUpdate(EUpdate kind, SourceFileInfo** files, uint32_t* indices, RenameEntry** entries,
                                        uint32_t count, ICompressOptions* options, ICompressProgress* progress,
                                        CErrorList* errors) {
  if (!m_archive) return ENGINE_E_NO_OPEN_ARCHIVE;
  if (!m_archive->IsUpdatable()) return ENGINE_E_NOT_UPDATABLE;
  std::wstring archivePath = m_archive->GetArchivePath();
  winplat::CPathWriteLock lock;
  if (!lock.TryAcquire(archivePath)) return GetLastError();
  // Made by the back end, private from the start (the old archive's contents pass through it; it
  // takes the archive's own mode only when it replaces it) and without a name until it is whole.
  std::wstring temp = MakeTempFileName(std::wstring(winplat::DiskFolderOf(archivePath)), kTempPrefix);
  EngineResult result = Announce(progress, nullptr, errors, archivePath, kind != EUpdate::Add);
  if (result == 0) {
    AddToProgressTotal(errors, count);
    switch (kind) {
      case EUpdate::Add:
        result = m_archive->AddArchiveItem(temp.c_str(), files, count, options, progress, errors);
        break;
      case EUpdate::Delete:
        result = m_archive->DeleteArchiveItem(temp.c_str(), indices, count, progress, errors);
        break;
      case EUpdate::Rename:
        result = m_archive->RenameArchiveItem(temp.c_str(), entries, count, progress, errors);
        break;
    }
  }
  if (result == 0) {
    Close();
    // One rename: the archive is the old one or the complete new one, never missing, and it
    // keeps its permissions and owner.
    result = ReplaceFileW(archivePath.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr)
                 ? 0
                 : GetLastError();
  }
  if (result != 0) RemoveTempFile(temp.c_str());
  return result;
}

EngineResult CArchiveManager::AddArchiveItem(SourceFileInfo** files, uint32_t count, ICompressOptions* options,
                                             ICompressProgress* progress, CErrorList* errors) {
  return RunUpdate(EUpdate::Add, files, nullptr, nullptr, count, options, progress, errors);
}

EngineResult CArchiveManager::DeleteArchiveItem(uint32_t* indices, uint32_t count, ICompressProgress* progress,
                                                CErrorList* errors) {
  return RunUpdate(EUpdate::Delete, nullptr, indices, nullptr, count, nullptr, progress, errors);
}

EngineResult CArchiveManager::RenameArchiveItem(RenameEntry** entries, uint32_t count, ICompressProgress* progress,
                                                CErrorList* errors) {
  return RunUpdate(EUpdate::Rename, nullptr, nullptr, entries, count, nullptr, progress, errors);
}

EngineResult CArchiveManager::ConvertSfx(const wchar_t* output, ICompressOptions* options, ICompressProgress* progress,
                                         CErrorList* errors) {
  if (!output || !*output || !options) return ERROR_INVALID_PARAMETER;
  if (!m_archive) return ENGINE_E_NO_OPEN_ARCHIVE;
  if (!m_archive->IsUpdatable()) return ENGINE_E_NOT_UPDATABLE;
  std::wstring temp = MakeTempFileName(std::wstring(winplat::DiskFolderOf(output)), kTempPrefix);
  if (progress) {
    EngineResult answer = progress->SetArchiveName(output);
    if (answer != 0) return answer;
  }
  AddToProgressTotal(errors, kEngineAllItems);
  EngineResult result = m_archive->ConvertSfx(temp.c_str(), options, progress, errors);
  if (result == 0) result = ReplaceFileWith(temp.c_str(), output);
  if (result != 0) RemoveTempFile(temp.c_str());
  return result;
}

EngineResult CArchiveManager::GetArchiveProperty(ArchiveProperty** out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  if (!m_property) {
    EngineResult result = BuildArchiveProperty();
    if (result != 0) return result;
  }
  *out = m_property;
  return 0;
}

EngineResult CArchiveManager::BuildArchiveProperty() {
  if (EngineResult finished = FinishOpen()) return finished;
  auto* property = static_cast<ArchiveProperty*>(std::calloc(1, sizeof(ArchiveProperty)));
  if (!property) return ERROR_OUTOFMEMORY;
  m_property = property;
  const std::wstring& path = m_archive->GetArchivePath();
  property->totalSize = m_archive->GetTotalSize();
  property->totalPackedSize = m_archive->GetTotalPackedSize();
  property->folder = DuplicateText(std::wstring(winplat::DiskFolderOf(path)).c_str());
  std::wstring text;
  EngineResult result = m_archive->GetFormatName(text);
  if (result != 0) return result;
  property->formatName = DuplicateText(text.c_str());
  property->formatId = FindArchiveFormatId(text.c_str());
  GetFileTimes(path.c_str(), &property->lastWrite, &property->creation, &property->lastAccess);
  text.clear();
  result = m_archive->GetComment(text);
  if (result != 0) return result;
  property->comment = DuplicateText(text.c_str());
  return 0;
}

EngineResult CArchiveManager::DetectArchiveFormat(const wchar_t* path, uint32_t* formatId) {
  if (!path || !*path || !formatId) return ERROR_INVALID_PARAMETER;
  static const struct {
    uint32_t vesk;
    uint32_t id;
  } kByDetection[] = {
      {0, ARCHIVE_FORMAT_ZIP},  {1, ARCHIVE_FORMAT_ALZ},  {3, ARCHIVE_FORMAT_LZH},  {4, ARCHIVE_FORMAT_RAR},
      {5, ARCHIVE_FORMAT_RAR},  {6, ARCHIVE_FORMAT_7Z},   {7, ARCHIVE_FORMAT_7Z},   {8, ARCHIVE_FORMAT_7Z},
      {10, ARCHIVE_FORMAT_CAB}, {11, ARCHIVE_FORMAT_ISO}, {12, ARCHIVE_FORMAT_ISO}, {14, ARCHIVE_FORMAT_SPLIT},
      {19, ARCHIVE_FORMAT_BH},
  };
  static const struct {
    const wchar_t* name;
    uint32_t id;
  } kByProbe[] = {
      {L"Z", ARCHIVE_FORMAT_Z},         {L"Arj", ARCHIVE_FORMAT_ARJ},   {L"Tar", ARCHIVE_FORMAT_TAR},
      {L"BZip2", ARCHIVE_FORMAT_BZIP2}, {L"GZip", ARCHIVE_FORMAT_GZIP},
  };
  if (EngineResult special = RefuseSpecialFile(path)) {
    *formatId = ARCHIVE_FORMAT_UNKNOWN;
    return special;
  }
  uint32_t code = m_vesk ? m_vesk->CheckFormat(path) : uint32_t{VESK_FMT_UNKNOWN};
  for (const auto& entry : kByDetection) {
    if (entry.vesk == code) {
      *formatId = entry.id;
      return 0;
    }
  }
  *formatId = ARCHIVE_FORMAT_UNKNOWN;
  if (!m_sevenZip) return ENGINE_E_7Z_NOT_INITIALIZED;
  BindSevenZip();
  m_sevenZip->ResolveFormatList(EFormatList::Probe);
  std::unique_ptr<CArchiveObject> probe;
  EngineResult result = New7zObject(EFormatList::Probe, probe);
  if (result != 0) return result;
  result = probe->Open(path, nullptr, nullptr);
  if (result == 0) {
    std::wstring name;
    probe->GetFormatName(name);
    for (const auto& entry : kByProbe)
      if (CompareNoCase(name.c_str(), entry.name) == 0) *formatId = entry.id;
  }
  return result;
}
