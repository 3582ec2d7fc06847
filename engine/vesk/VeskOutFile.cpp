#include "VeskOutFile.h"

#include "FileUtil.h"
#include "PathUtil.h"
#include "winplat.h"

namespace {

// Room for the free name that a rename takes.
constexpr uint32_t kNameRoom = 1024;
// Creation attempts of one file: a delete or rename between them may race with others.
constexpr int kCreateAttempts = 8;

}  // namespace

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
  if (record) {
    m_haveItem = true;
    m_itemTime = record->lastWrite;
    m_itemAttributes = record->attributes;
  }
}

void CVeskOutFile::Log(uint32_t code, const std::wstring& path) {
  if (m_errors) m_errors->AddError(code, FileNameOf(path).c_str());
}

bool CVeskOutFile::MakeItemPath(const wchar_t* path, uint32_t attributes, std::wstring& out) {
  // The record's path keeps the archive's '\' separators, which the base path is written in.
  const wchar_t* itemPath = m_record && m_record->path && *m_record->path ? m_record->path : path;
  if (MakeOutputPath(itemPath, m_targetFolder.c_str(), m_basePath.c_str(), out) != 0) return false;
  if (LinkOnTheWay(m_targetFolder, out, (attributes & kEngineAttrFolder) != 0)) {
    Log(ENGINE_E_SKIPPED_FOR_SECURITY, out);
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
  std::wstring out;
  if (!MakeItemPath(path, 0, out)) return FALSE;
  m_outputPath = out;
  m_pendingEmpty = !m_outputPath.empty();
  return m_outputPath.empty() ? FALSE : TRUE;
}

BOOL CVeskOutFile::Write(const void* buffer, int length) {
  if (m_test) return TRUE;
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

BOOL CVeskOutFile::Close() {
  if (m_file == INVALID_HANDLE_VALUE || m_test) return TRUE;
  if (m_haveItem) SetFileTime(m_file, nullptr, nullptr, &m_itemTime);
  CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  if (m_haveItem) SetFileAttributesW(m_outputPath.c_str(), m_itemAttributes);
  m_outputPath.clear();
  return TRUE;
}

BOOL CVeskOutFile::CreateFolder(const wchar_t* path) {
  if (m_test) return TRUE;
  m_pendingEmpty = false;
  if (!path) return FALSE;
  std::wstring out;
  if (!MakeItemPath(path, kEngineAttrFolder, out)) return FALSE;
  CreateFolderTree(out.c_str());
  return TRUE;
}

void CVeskOutFile::FinishEmptyItem() {
  if (m_test || !m_pendingEmpty) return;
  m_pendingEmpty = false;
  if (CreateOutputFile()) Close();
}

BOOL CVeskOutFile::CreateOutputFile() {
  if (m_test) return TRUE;
  if (m_file != INVALID_HANDLE_VALUE) return FALSE;
  bool madeFolder = false;
  for (int attempt = 0; attempt < kCreateAttempts; attempt++) {
    // Always a new file: an existing one is removed first, so a link standing at this name
    // is never followed and a longer old file leaves nothing behind.
    HANDLE file = CreateFileW(m_outputPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      m_file = file;
      return TRUE;
    }
    DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND || (error == ERROR_FILE_NOT_FOUND && !madeFolder)) {
      std::wstring parent = ParentFolderOf(m_outputPath);
      if (madeFolder || FileExists(parent.c_str())) {
        Log(IsPathTooLong(m_outputPath.c_str()) ? ERROR_FILENAME_EXCED_RANGE : ERROR_PATH_NOT_FOUND, m_outputPath);
        return FALSE;
      }
      uint32_t made = CreateFolderTree(parent.c_str());
      if (made != 0) {
        Log(made, m_outputPath);
        return FALSE;
      }
      madeFolder = true;
      continue;
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      Log(error, m_outputPath);
      return FALSE;
    }

    uint32_t mode = m_options ? m_options->GetOverwriteMode() : OVERWRITE_ASK;
    wchar_t freeName[kNameRoom] = {};
    MakeUniqueName(m_outputPath.c_str(), freeName, kNameRoom);
    if (mode == OVERWRITE_ASK) {
      // Nobody to ask: the existing file stays.
      if (!m_progress) return FALSE;
      uint32_t answer = 0, all = 0;
      EngineResult asked = m_progress->AskOverwrite(m_outputPath.c_str(), m_record, freeName, &answer, &all);
      if (asked != 0) {
        m_cancelled = asked == ENGINE_E_USER_CANCEL;
        return FALSE;
      }
      mode = answer;
      if (all == 1 && m_options) m_options->SetOverwriteMode(answer);
    }
    switch (mode) {
      case OVERWRITE_SKIP:
        return FALSE;
      case OVERWRITE_REPLACE: {
        DWORD attributes = GetFileAttributesW(m_outputPath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          Log(ERROR_ACCESS_DENIED, m_outputPath);
          return FALSE;
        }
        // A link goes itself; clearing attributes through it would change its target.
        uint32_t removed = (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                               ? (DeleteFileW(m_outputPath.c_str()) ? 0 : GetLastError())
                               : DeleteFileClearing(m_outputPath.c_str());
        if (removed != 0 && removed != ERROR_FILE_NOT_FOUND) {
          Log(removed, m_outputPath);
          return FALSE;
        }
        continue;
      }
      case OVERWRITE_RENAME:
        if (!freeName[0]) {
          Log(ERROR_FILE_EXISTS, m_outputPath);
          return FALSE;
        }
        m_outputPath = freeName;
        continue;
      case OVERWRITE_CANCEL:
        m_cancelled = true;
        return FALSE;
      default:
        return FALSE;
    }
  }
  Log(ERROR_FILE_EXISTS, m_outputPath);
  return FALSE;
}
