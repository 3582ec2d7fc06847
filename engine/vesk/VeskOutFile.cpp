#include "VeskOutFile.h"

#include <cwctype>
#include <string_view>
#include <vector>

#include "FileUtil.h"
#include "OutputFile.h"
#include "PathUtil.h"
#include "winplat.h"
#include "winplat/itempath.h"

void CVeskOutFile::Setup(const wchar_t* targetFolder, const wchar_t* basePath, IExtractProgress* progress,
                         IExtractOptions* options, CErrorList* errors, bool test, int32_t blockedMode) {
  m_targetFolder = targetFolder ? targetFolder : L"";
  m_basePath = basePath ? basePath : L"";
  m_progress = progress;
  m_options = options;
  m_errors = errors;
  m_test = test;
  m_filter.SetMode(blockedMode);
}

void CVeskOutFile::SetCurrentRecord(EngineItemInfo* record) {
  m_record = record;
  m_createdPath.clear();
  if (record) {
    m_haveItem = true;
    m_itemTime = record->lastWrite;
    m_itemAttributes = record->attributes;
  }
}

void CVeskOutFile::DiscardCurrentItem() {
  if (m_test) return;
  m_pendingEmpty = false;
  if (m_file != INVALID_HANDLE_VALUE) {
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    m_outputPath.clear();
  }
  // A damaged item leaves nothing behind, as on the 7-Zip side; a file it did not make stays.
  if (!m_createdPath.empty()) DeleteFileClearing(m_createdPath.c_str());
  m_createdPath.clear();
}

void CVeskOutFile::Log(uint32_t code, const std::wstring& path) {
  if (!m_errors) return;
  m_errors->AddError(code, RowName(path).c_str());
  m_logged = true;
}

std::wstring CVeskOutFile::RowName(const std::wstring& path) const {
  // The item in hand with its folder, as the archive holds it: one a.txt of many is told apart.
  if (m_record && m_record->path && *m_record->path) return DisplayPathOf(m_record->path);
  return FileNameOf(ShownOutputName(path));
}

EngineResult CVeskOutFile::PlaceBelowTarget(const wchar_t* path, bool isFolder, std::wstring& out) {
  // The library hands over the item's path, already contained and relative ('/'-separated, a
  // backslash part of a name, no empty, "." or ".." name): its name was checked there, so below
  // the target it only meets the disk, where no step may be a link. A prefix to strip, or a path
  // that opens as a drive's would, goes through the same rule as every other item.
  const std::wstring_view relative(path);
  const bool plain = m_basePath.empty() && !relative.empty() && relative[0] != L'/' &&
                     !(relative.size() >= 2 && relative[1] == L':' && std::iswalpha(static_cast<wint_t>(relative[0])));
  if (!plain) {
    const std::wstring itemPath = winplat::UnixNameToItemPath(relative);
    return MakeOutputPath(itemPath.c_str(), m_targetFolder.c_str(), m_basePath.c_str(), isFolder, out);
  }
  try {
    out.clear();
    out.reserve(m_targetFolder.size() + 1 + relative.size());
    out = m_targetFolder;
    if (!out.empty() && out.back() != L'/') out += L'/';
    out += relative;
  } catch (const std::bad_alloc&) {
    out.clear();
    return kEngineOutOfMemory;
  }
  if (!m_targetFolder.empty() &&
      (!winplat::IsInsideFolder(m_targetFolder, out) || winplat::LinkOnTheWay(m_targetFolder, out, isFolder))) {
    out.clear();
    return ENGINE_E_SKIPPED_FOR_SECURITY;
  }
  return 0;
}

bool CVeskOutFile::MakeItemPath(const wchar_t* path, uint32_t attributes, std::wstring& out) {
  EngineResult made = PlaceBelowTarget(path, (attributes & kEngineAttrFolder) != 0, out);
  if (made != 0) {
    Log(made == ENGINE_E_SKIPPED_FOR_SECURITY ? ENGINE_E_SKIPPED_FOR_SECURITY : made, path);
    return false;
  }
  if (m_filter.Check(out.c_str(), attributes, m_options, m_progress)) {
    Log(ENGINE_E_SKIPPED_FOR_SECURITY, out);
    return false;
  }
  return true;
}

BOOL CVeskOutFile::OpenFile(const wchar_t* path) {
  if (!path) return FALSE;
  if (m_test) return TRUE;
  m_pendingEmpty = false;
  m_nothingToWrite = false;
  m_writtenPath.clear();
  m_madeSpecialPath.clear();
  m_rereadPending = false;
  m_fileItem = false;
  std::wstring out;
  if (!MakeItemPath(path, 0, out)) return FALSE;
  switch (SpecialItemOf(m_record, m_storedTypes)) {
    case ESpecialItem::kNotMade:
      // A device is never made from an archive, nor an empty file in its place.
      if (m_errors) m_errors->AddLibraryError(VESK_E_DEVICE, RowName(out).c_str());
      m_nothingToWrite = true;
      return TRUE;
    case ESpecialItem::kFifo: {
      const bool hasTime = m_haveItem && (m_itemTime.dwLowDateTime || m_itemTime.dwHighDateTime);
      COutputFileResult made =
          CreateOutputFifo(out, m_record, m_options, m_progress, hasTime ? &m_itemTime : nullptr);
      if (made.outcome == EOutputFile::kCancelled) {
        m_cancelled = made.code == ENGINE_E_USER_CANCEL;
        return FALSE;
      }
      if (made.outcome == EOutputFile::kFailed) {
        Log(made.code, out);
        return FALSE;
      }
      // Made (or kept as the user answered): no data follows.
      if (made.outcome == EOutputFile::kCreated) m_madeSpecialPath = out;
      m_nothingToWrite = true;
      return TRUE;
    }
    case ESpecialItem::kNone:
      break;
  }
  m_outputPath = out;
  m_pendingEmpty = !m_outputPath.empty();
  m_fileItem = !m_outputPath.empty() && !(m_itemAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return m_outputPath.empty() ? FALSE : TRUE;
}

BOOL CVeskOutFile::Write(const void* buffer, int length) {
  if (m_test || m_nothingToWrite) return TRUE;
  m_pendingEmpty = false;
  if (m_file == INVALID_HANDLE_VALUE && !CreateOutputFile()) return FALSE;
  DWORD written = 0;
  DWORD wanted = length > 0 ? static_cast<DWORD>(length) : 0;
  if (!WriteFile(m_file, buffer, wanted, &written, nullptr) || written != wanted) {
    m_lastError = GetLastError();
    // A short write without a reason is a full disk.
    if (m_lastError == 0) m_lastError = ERROR_DISK_FULL;
    m_failedPath = m_outputPath;
    return FALSE;
  }
  return TRUE;
}

BOOL CVeskOutFile::WriteZeros(int64_t length) {
  if (m_test || m_nothingToWrite || length <= 0) return TRUE;
  m_pendingEmpty = false;
  if (m_file == INVALID_HANDLE_VALUE && !CreateOutputFile()) return FALSE;
  LARGE_INTEGER distance;
  distance.QuadPart = length;
  if (!SetFilePointerEx(m_file, distance, nullptr, FILE_CURRENT) || !SetEndOfFile(m_file)) {
    m_lastError = GetLastError();
    if (m_lastError == 0) m_lastError = ERROR_DISK_FULL;
    m_failedPath = m_outputPath;
    return FALSE;
  }
  return TRUE;
}

BOOL CVeskOutFile::Close() {
  if (m_file == INVALID_HANDLE_VALUE || m_test) return TRUE;
  if (m_haveItem) {
    SetFileTime(m_file, nullptr, m_hasAccessTime ? &m_accessTime : nullptr, &m_itemTime);
    // On the open file: the file just written, whatever its name has come to mean meanwhile.
    // A Unix host's mode gives the permissions; a Windows host's read-only mark the write bits.
    SetOutputPermissions(m_file, m_itemAttributes);
    if (!(m_itemAttributes & 0x8000)) winplat::SetOpenFileAttributes(m_file, m_itemAttributes);
  }
  CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  m_writtenPath = m_outputPath;
  m_outputPath.clear();
  return TRUE;
}

BOOL CVeskOutFile::CreateFolder(const wchar_t* path) {
  if (m_test) return TRUE;
  m_pendingEmpty = false;
  if (!path) return FALSE;
  if (!*path) return TRUE;  // "./": the target folder itself
  std::wstring out;
  if (!MakeItemPath(path, kEngineAttrFolder, out)) return FALSE;
  uint32_t made = MakeItemFolder(out);
  // A file at the folder's name fails the item; it is never taken for the folder.
  const DWORD there = GetFileAttributesW(out.c_str());
  if (there == INVALID_FILE_ATTRIBUTES || !(there & FILE_ATTRIBUTE_DIRECTORY)) {
    Log(made != 0 ? made : ERROR_ALREADY_EXISTS, out);
    return FALSE;
  }
  if (m_folderStamps && m_haveItem && !winplat::IsSameFolderPath(out, m_targetFolder))
    m_folderStamps->Add(out, m_itemAttributes, &m_itemTime);
  return TRUE;
}

int CVeskOutFile::CreateLink(const wchar_t* target) {
  if (m_test) return VESK_OK;
  m_pendingEmpty = false;
  if (!target || m_outputPath.empty() || m_file != INVALID_HANDLE_VALUE) return VESK_E_WRITE;
  std::wstring path = m_outputPath;
  const bool hasTime = m_haveItem && (m_itemTime.dwLowDateTime || m_itemTime.dwHighDateTime);
  COutputFileResult made = CreateOutputLink(path, m_targetFolder, target, hasTime ? &m_itemTime : nullptr, m_record,
                                            m_options, m_progress);
  switch (made.outcome) {
    case EOutputFile::kCreated:
      m_madeSpecialPath = path;
      return VESK_OK;
    case EOutputFile::kSkipped:
      return VESK_OK;
    case EOutputFile::kCancelled:
      m_cancelled = made.code == ENGINE_E_USER_CANCEL;
      return VESK_E_CANCELLED;
    case EOutputFile::kFailed:
      // A target that would lead out of the target folder: refused, and the item says why.
      if (made.code == kOutputLinkRefused) return VESK_E_LINK_OUTSIDE;
      if (made.code == kOutputLinkTooLong) return VESK_E_NOT_SUPPORTED;
      Log(made.code, path);
      if (made.code == ERROR_DISK_FULL) m_lastError = ERROR_DISK_FULL;
      return VESK_E_WRITE;
  }
  return VESK_E_WRITE;
}

int CVeskOutFile::CreateHardLink(int member) {
  // A test reads the content as for any item.
  if (m_test || !m_written || m_outputPath.empty() || m_file != INVALID_HANDLE_VALUE) return VESK_E_NOT_SUPPORTED;
  auto written = m_written->find(static_cast<uint32_t>(member));
  if (written == m_written->end()) return VESK_E_NOT_SUPPORTED;
  return LinkTo(written->second, true);
}

int CVeskOutFile::CreateHardLinkTo(const wchar_t* member) {
  if (!m_members || !member) return VESK_E_NOT_SUPPORTED;
  const std::string key = WrittenMemberKey(member);
  auto found = m_members->find(key);
  if (found == m_members->end()) {
    // The member came before, but its name holds no file of this run's (the user's file was
    // kept, or the member failed): never a second name of that, nor an error yet; the caller
    // reads the member again for this name once the pass is over.
    if (m_test || !m_unwritten || m_outputPath.empty() || m_file != INVALID_HANDLE_VALUE || !m_unwritten->count(key))
      return VESK_E_NOT_SUPPORTED;
    m_pendingEmpty = false;
    m_rereadPending = true;
    return VESK_OK;
  }
  // The member was tested whole: its second name has nothing of its own to test.
  if (m_test) return VESK_OK;
  if (m_outputPath.empty() || m_file != INVALID_HANDLE_VALUE) return VESK_E_NOT_SUPPORTED;
  return LinkTo(found->second, false);
}

int CVeskOutFile::LinkTo(const std::wstring& existing, bool rereadable) {
  m_pendingEmpty = false;
  std::wstring path = m_outputPath;
  HANDLE file = INVALID_HANDLE_VALUE;
  COutputFileResult made = CreateOutputHardLink(path, existing, m_record, m_options, m_progress, &file);
  switch (made.outcome) {
    case EOutputFile::kCreated:
      m_outputPath = path;
      if (file == INVALID_HANDLE_VALUE) {
        m_writtenPath = path;
        return VESK_OK;
      }
      // The system refused the link: the content goes into the new file, read again from the
      // archive, or, where it cannot be, copied from the member's file.
      m_file = file;
      m_createdPath = path;
      if (!rereadable && !CopyContentOf(existing)) {
        DiscardCurrentItem();
        return VESK_E_WRITE;
      }
      return rereadable ? VESK_E_NOT_SUPPORTED : VESK_OK;
    case EOutputFile::kSkipped:
      return VESK_OK;
    case EOutputFile::kCancelled:
      m_cancelled = made.code == ENGINE_E_USER_CANCEL;
      return VESK_E_CANCELLED;
    case EOutputFile::kFailed:
      Log(made.code, path);
      if (made.code == ERROR_DISK_FULL) m_lastError = ERROR_DISK_FULL;
      return VESK_E_WRITE;
  }
  return VESK_E_WRITE;
}

bool CVeskOutFile::CopyContentOf(const std::wstring& existing) {
  // The member's name may now hold a pipe or a device, whose open would wait or read for ever.
  HANDLE in = CreateFileW(existing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_REGULAR_ONLY, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    // The link's item fails with the reason: the library leaves a write's error to this object.
    Log(::GetLastError(), m_outputPath);
    return false;
  }
  std::vector<BYTE> buffer(1 << 16);
  bool ok = true;
  for (DWORD got = 0; ok && ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0;)
    ok = Write(buffer.data(), static_cast<int>(got)) != FALSE;
  CloseHandle(in);
  return ok;
}

void CVeskOutFile::FinishEmptyItem() {
  if (m_test || !m_pendingEmpty) return;
  m_pendingEmpty = false;
  if (CreateOutputFile()) Close();
}

BOOL CVeskOutFile::CreateOutputFile() {
  if (m_test) return TRUE;
  if (m_file != INVALID_HANDLE_VALUE) return FALSE;
  COutputFileResult made = ::CreateOutputFile(m_outputPath, m_record, m_options, m_progress, &m_file);
  switch (made.outcome) {
    case EOutputFile::kCreated:
      m_createdPath = m_outputPath;
      return TRUE;
    case EOutputFile::kSkipped:
      return FALSE;
    case EOutputFile::kCancelled:
      m_cancelled = made.code == ENGINE_E_USER_CANCEL;
      return FALSE;
    case EOutputFile::kFailed:
      Log(made.code, m_outputPath);
      return FALSE;
  }
  return FALSE;
}
