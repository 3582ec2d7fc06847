/*
 * Implements the test doubles declared in EngineDoubles.h. Each fake archive object appends its
 * calls and arguments to the CFakeScript it shares with the test and answers with the results the
 * test put there, so one script gathers the log of every object a side makes. Open must succeed
 * before item queries see anything. CreateArchive writes new files only by exclusive create,
 * either one file or numbered parts, while the update calls write into a temporary that already
 * exists or create it. The free helpers turn wide paths into UTF-8 for the native file calls.
 */
#include "EngineDoubles.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "EngineRecords.h"
#include "winplat.h"

void WriteTextFile(const std::wstring& path, const std::string& text) {
  testsupport::WriteFileBytes(winplat::WideToUtf8(path), text);
}

std::string ReadTextFile(const std::wstring& path) { return testsupport::ReadFileBytes(winplat::WideToUtf8(path)); }

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::wstring& path) {
  struct stat st;
  return lstat(winplat::WideToUtf8(path).c_str(), &st) == 0;
}

// With the error_code form, a missing or unreadable folder gives an empty list instead of
// throwing; the names are sorted so tests can compare against a fixed order.
std::vector<std::wstring> ListFolder(const std::wstring& path) {
  std::vector<std::wstring> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(winplat::WideToUtf8(path), error))
    names.push_back(winplat::Utf8ToWide(entry.path().filename().string()));
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Writes a new file the way a back end must: exclusive create, so an existing name fails.
EngineResult CreateExclusive(const std::wstring& path, const std::string& content) {
  // CREATE_NEW fails when the name exists, and that failure comes back as the GetLastError code.
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}

// As the real back end writes an update: into the temporary the manager made, or a new file.
EngineResult WriteTemp(const std::wstring& path, const std::string& content) {
  // TRUNCATE_EXISTING opens only an existing file and empties it, keeping the mode it had; when
  // there is none, the exclusive create makes it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return CreateExclusive(path, content);
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}

}  // namespace

// Objects of kind "vesk" answer with veskOpenResult and every other kind with openResult. The call
// and the path are logged even when it fails, and a nonzero result returns before m_open is set,
// so item calls then report no open archive.
EngineResult CFakeArchiveObject::Open(const wchar_t* path, IOperationCallback*, CErrorList*) {
  m_script.calls.push_back(m_kind + L" Open " + path);
  m_script.openedPaths.push_back(path);
  EngineResult result = m_kind == L"vesk" ? m_script.veskOpenResult : m_script.openResult;
  if (result != 0) return result;
  m_archivePath = path;
  m_open = true;
  return 0;
}

// Returns 0 even when nothing was open.
EngineResult CFakeArchiveObject::Close() {
  FreeItems();
  m_open = false;
  return 0;
}

// Items are freed first, so a second load does not add duplicates. A maxItems of 0 means all: with
// 5 scripted items and maxItems 3, only indices 0 to 2 are loaded.
EngineResult CFakeArchiveObject::LoadItemInfo(uint32_t maxItems) {
  if (!m_open) return ENGINE_E_NO_OPEN_ARCHIVE;
  FreeItems();
  uint32_t count = GetItemCount();
  if (maxItems != 0 && maxItems < count) count = maxItems;
  for (uint32_t i = 0; i < count; i++) {
    EngineItemInfo* item = NewItemInfo();
    GetItemInfo(i, item);
    AppendItem(item);
  }
  return 0;
}

uint32_t CFakeArchiveObject::GetItemCount() { return m_open ? static_cast<uint32_t>(m_script.items.size()) : 0; }

// A test run logs "<kind> Test" with no target, while an extract logs " Extract " followed by the
// target, or nothing when the target is null. Progress is only reported when a progress object is
// given and reportTotal is nonzero, and a nonzero answer from SetCompleted, such as a cancel, is
// returned as it is.
EngineResult CFakeArchiveObject::ExtractArchiveItem(const wchar_t* target, const wchar_t*, uint32_t*, uint32_t count,
                                                    IExtractOptions*, IExtractProgress* progress, CErrorList*,
                                                    uint8_t test) {
  m_script.calls.push_back(m_kind + (test ? L" Test" : L" Extract ") + (target ? target : L""));
  m_script.extractCounts.push_back(count);
  if (progress && m_script.reportTotal) {
    progress->SetTotal(m_script.reportTotal);
    EngineResult answer = progress->SetCompleted(m_script.reportTotal, m_script.reportTotal);
    if (answer != 0) return answer;
  }
  return 0;
}

// Goes through ExtractArchiveItem with a null target and test set to 1, so a test run also lands
// in extractCounts.
EngineResult CFakeArchiveObject::TestArchiveItem(uint32_t* indices, uint32_t count, IExtractProgress* progress,
                                                 CErrorList* errors) {
  return ExtractArchiveItem(nullptr, nullptr, indices, count, nullptr, progress, errors, 1);
}

EngineResult CFakeArchiveObject::GetFormatName(std::wstring& out) {
  out = m_script.formatName;
  return 0;
}

EngineResult CFakeArchiveObject::GetComment(std::wstring& out) {
  out = L"comment";
  return 0;
}

// The checks run in order: a null out, then a closed archive, then the index. A trailing '\' is
// stripped and marks a folder, so "docs\" comes back as "docs" with kEngineAttrFolder; every item
// reports a size of 10.
EngineResult CFakeArchiveObject::GetItemInfo(uint32_t index, EngineItemInfo* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  if (!m_open) return ENGINE_E_NO_OPEN_ARCHIVE;
  if (index >= m_script.items.size()) return ERROR_INVALID_PARAMETER;
  std::wstring path = m_script.items[index];
  bool folder = !path.empty() && path.back() == L'\\';
  if (folder) path.pop_back();
  out->index = index;
  out->path = DuplicateText(path.c_str());
  out->attributes = folder ? kEngineAttrFolder : 0;
  out->size = 10;
  return 0;
}

// The archive names are recorded once per call, and a null files array records an empty list.
// Progress is reported once, at 5, and its answer is not consulted.
EngineResult CFakeArchiveObject::CreateArchive(const wchar_t* tempPath, const wchar_t*, SourceFileInfo** files,
                                               uint32_t count, ICompressOptions*, ICompressProgress* progress,
                                               CErrorList*) {
  m_script.calls.push_back(m_kind + L" Create " + tempPath);
  m_script.tempPaths.push_back(tempPath);
  std::vector<std::wstring> names;
  for (uint32_t i = 0; files && i < count; i++) names.push_back(files[i]->archiveName);
  m_script.createdNames.push_back(names);
  if (progress) progress->SetCompleted(5);
  m_writtenFiles.clear();
  // With no volumes, one file is created at tempPath. Its path is recorded in m_writtenFiles
  // before a creation error is returned.
  if (m_script.volumeCount == 0) {
    EngineResult result = CreateExclusive(tempPath, m_script.writtenContent);
    m_writtenFiles.push_back(tempPath);
    if (result != 0) return result;
  } else {
    // Parts get three-digit suffixes: a volumeCount of 2 writes tempPath.001 and tempPath.002.
    m_multiVolume = true;
    for (uint32_t i = 1; i <= m_script.volumeCount; i++) {
      wchar_t suffix[8];
      swprintf(suffix, 8, L".%03u", i);
      std::wstring part = std::wstring(tempPath) + suffix;
      CreateExclusive(part, m_script.writtenContent);
      m_writtenFiles.push_back(part);
    }
  }
  // Compared with the number of CreateArchive calls so far, including this one. A value of 2 makes
  // the second call return ENGINE_E_USER_CANCEL after its files are written, and 0 never matches
  // because createdNames already holds this call.
  if (m_script.cancelCreateNumber == m_script.createdNames.size()) return ENGINE_E_USER_CANCEL;
  return m_script.writeResult;
}

// Shared by the four update calls. The temporary's permission bits are recorded as they were
// before writing, or 0 if it was missing, and a write failure takes precedence over the scripted
// writeResult.
EngineResult CFakeArchiveObject::Write(const wchar_t* what, const wchar_t* tempPath) {
  m_script.calls.push_back(m_kind + L" " + what + L" " + tempPath);
  m_script.tempPaths.push_back(tempPath);
  struct stat st;
  m_script.tempModes.push_back(lstat(winplat::WideToUtf8(tempPath).c_str(), &st) == 0 ? st.st_mode & 07777 : 0);
  EngineResult result = WriteTemp(tempPath, m_script.writtenContent);
  return result != 0 ? result : m_script.writeResult;
}

EngineResult CFakeArchiveObject::AddArchiveItem(const wchar_t* tempPath, SourceFileInfo**, uint32_t, ICompressOptions*,
                                                ICompressProgress*, CErrorList*) {
  return Write(L"Add", tempPath);
}

EngineResult CFakeArchiveObject::RenameArchiveItem(const wchar_t* tempPath, RenameEntry**, uint32_t, ICompressProgress*,
                                                   CErrorList*) {
  return Write(L"Rename", tempPath);
}

EngineResult CFakeArchiveObject::DeleteArchiveItem(const wchar_t* tempPath, uint32_t*, uint32_t, ICompressProgress*,
                                                   CErrorList*) {
  return Write(L"Delete", tempPath);
}

EngineResult CFakeArchiveObject::ConvertSfx(const wchar_t* tempPath, ICompressOptions*, ICompressProgress*,
                                            CErrorList*) {
  return Write(L"Convert", tempPath);
}

// ZipOnly makes kind "7z-zip", Probe makes "7z-probe" and anything else makes "7z". Every object
// is new and shares this side's script.
CArchiveObject* CFakeSevenZipSide::NewArchiveObject(EFormatList which) {
  const wchar_t* kind = which == EFormatList::ZipOnly ? L"7z-zip" : which == EFormatList::Probe ? L"7z-probe" : L"7z";
  return new CFakeArchiveObject(m_script, kind);
}

// The pointer arrays point into the strings these vectors now own, so they are built only after
// the moves.
CListExtractOptions::CListExtractOptions(std::vector<std::wstring> folders, std::vector<std::wstring> extensions)
    : m_folders(std::move(folders)), m_extensions(std::move(extensions)) {
  for (auto& f : m_folders) m_folderPointers.push_back(f.data());
  for (auto& e : m_extensions) m_extensionPointers.push_back(e.data());
}

// An empty list reports a null pointer and a count of 0.
EngineResult CListExtractOptions::GetFolderList(wchar_t*** list, uint32_t* count) {
  *list = m_folderPointers.empty() ? nullptr : m_folderPointers.data();
  *count = static_cast<uint32_t>(m_folderPointers.size());
  return 0;
}

EngineResult CListExtractOptions::GetExtensionList(wchar_t*** list, uint32_t* count) {
  *list = m_extensionPointers.empty() ? nullptr : m_extensionPointers.data();
  *count = static_cast<uint32_t>(m_extensionPointers.size());
  return 0;
}
