#include "FileUtil.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <random>

#include <sys/stat.h>

#include "PathUtil.h"
#include "winplat.h"
#include "winplat/unixmode.h"

bool FileExists(const wchar_t* path) {
  if (!path) return false;
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return PathFileExistsW(path) != FALSE;
}

uint32_t RefuseSpecialFile(const wchar_t* path) {
  unsigned mode = 0;
  if (!path || !winplat::GetUnixMode(path, &mode)) return 0;
  return S_ISREG(mode) || S_ISDIR(mode) ? 0 : ERROR_BAD_FILE_TYPE;
}

uint32_t DeleteFileClearing(const wchar_t* path) {
  if (!path) return ERROR_INVALID_PARAMETER;
  // Nothing to clear first: here a file's own mode never keeps it from going (its folder's
  // does), and a clear through a link would change the mode of whatever the link names.
  return DeleteFileW(path) ? 0 : GetLastError();
}

uint32_t MoveFileTo(const wchar_t* from, const wchar_t* to) {
  if (!from || !to) return ERROR_INVALID_PARAMETER;
  return MoveFileW(from, to) ? 0 : GetLastError();
}

uint32_t ReplaceFileWith(const wchar_t* from, const wchar_t* to) {
  if (!from || !to) return ERROR_INVALID_PARAMETER;
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
}

void RemoveTempFile(const wchar_t* path) {
  if (!path) return;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return;
  DeleteFileClearing(path);
}

uint32_t CreateFolderTree(const wchar_t* path) {
  if (!path) return ERROR_INVALID_PARAMETER;
  int result = SHCreateDirectoryExW(nullptr, path, nullptr);
  if (result == ERROR_ALREADY_EXISTS || result == ERROR_FILE_EXISTS) return 0;
  return static_cast<uint32_t>(result);
}

uint32_t GetFileTimes(const wchar_t* path, FILETIME* lastWrite, FILETIME* creation, FILETIME* lastAccess) {
  if (!path) return ERROR_INVALID_PARAMETER;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return GetLastError();
  if (lastWrite) *lastWrite = data.ftLastWriteTime;
  if (creation) *creation = data.ftCreationTime;
  if (lastAccess) *lastAccess = data.ftLastAccessTime;
  return 0;
}

uint32_t ClearFileAttributes(const wchar_t* path, uint32_t mask) {
  if (!path) return ERROR_INVALID_PARAMETER;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  return SetFileAttributesW(path, attributes & ~mask) ? 0 : GetLastError();
}

bool IsPathTooLong(const wchar_t* path) { return path && std::wcslen(path) >= MAX_PATH; }

namespace {

uint32_t CopyName(const std::wstring& name, wchar_t* out, uint32_t size) {
  if (name.size() >= size) return ERROR_INSUFFICIENT_BUFFER;
  std::wmemcpy(out, name.c_str(), name.size() + 1);
  return 0;
}

}  // namespace

uint32_t MakeUniqueName(const wchar_t* path, wchar_t* out, uint32_t size) {
  if (!path || !*path || !out || size == 0) return ERROR_INVALID_PARAMETER;
  std::wstring whole(path);
  // Split as _wsplitpath does: folder (with its separator), name, extension (with its dot).
  size_t nameStart = 0;
  for (size_t i = whole.size(); i-- > 0;) {
    if (IsPathSeparator(whole[i])) {
      nameStart = i + 1;
      break;
    }
  }
  size_t dot = whole.rfind(L'.');
  if (dot == std::wstring::npos || dot < nameStart) dot = whole.size();
  std::wstring stem = whole.substr(0, dot);
  std::wstring extension = whole.substr(dot);
  for (uint32_t n = 2; n != 0; n++) {
    // The window's own form ("name (2).ext"), so that a kept-both file reads the same whether it
    // came out of an archive or went into one.
    std::wstring candidate = stem + L" (" + std::to_wstring(n) + L")" + extension;
    if (!FileExists(candidate.c_str())) return CopyName(candidate, out, size);
  }
  return ERROR_FILE_EXISTS;
}

std::wstring MakeTempFileName(const std::wstring& folder, const wchar_t* prefix) {
  static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::wstring stem = folder;
  if (!stem.empty() && stem.back() != kPathSeparator) stem += kPathSeparator;
  if (prefix) stem += prefix;
  stem += L"tmp";
  for (;;) {
    std::wstring candidate = stem;
    for (int i = 0; i < 12; i++) candidate += kLetters[random() % 36];
    candidate += L".tmp";
    if (!FileExists(candidate.c_str())) return candidate;
  }
}

uint32_t MakeTempFileName(const wchar_t* folder, const wchar_t* prefix, wchar_t* out, uint32_t size) {
  if (!folder || !out || size == 0) return ERROR_INVALID_PARAMETER;
  return CopyName(MakeTempFileName(std::wstring(folder), prefix), out, size);
}

uint32_t CreatePrivateTempFile(const std::wstring& folder, const wchar_t* prefix, std::wstring& out) {
  out.clear();
  wchar_t name[MAX_PATH] = {};
  if (GetTempFileNameW(folder.c_str(), prefix, 0, name) == 0) return GetLastError();
  out = name;
  return 0;
}

void SplitText(const wchar_t* text, wchar_t separator, std::vector<std::wstring>& out) {
  if (!text) return;
  std::wstring piece;
  for (const wchar_t* p = text; *p; p++) {
    if (*p == separator) {
      out.push_back(piece);
      piece.clear();
    } else {
      piece += *p;
    }
  }
  if (!piece.empty()) out.push_back(piece);
}

// An ISO 9660 image whose primary tree carries Rock Ridge entries. The 7-Zip side reads its
// Joliet tree, or the Rock Ridge names alone, and gives a symbolic link as an empty file and a
// folder moved to keep the tree shallow under rr_moved; the extraction library reads links,
// modes, long names and moved folders.
bool IsRockRidgeImage(const wchar_t* path) {
  constexpr int64_t kDescriptors = 0x8000;
  constexpr DWORD kSector = 2048;
  constexpr int kMaxDescriptors = 32;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_REGULAR_ONLY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  auto readAt = [file](int64_t at, BYTE* buffer, DWORD size) {
    LARGE_INTEGER to;
    to.QuadPart = at;
    DWORD got = 0;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && ReadFile(file, buffer, size, &got, nullptr) && got == size;
  };
  BYTE sector[kSector];
  uint32_t rootExtent = 0;
  for (int i = 0; i < kMaxDescriptors && readAt(kDescriptors + i * int64_t{kSector}, sector, kSector); i++) {
    if (sector[0] == 255 || std::memcmp(sector + 1, "CD001", 5) != 0) break;
    if (sector[0] == 1 && rootExtent == 0) {
      rootExtent = sector[156 + 2] | (sector[156 + 3] << 8) | (sector[156 + 4] << 16) | (uint32_t(sector[156 + 5]) << 24);
    }
  }
  // The root's "." record opens its System Use area with an SP entry. A "." record that cannot
  // be read goes to the library too, which reports the damage where a Joliet tree would hide it.
  bool rockRidge = false;
  if (rootExtent != 0 && readAt(int64_t{rootExtent} * kSector, sector, kSector)) {
    int length = sector[0], n = sector[32];
    int use = 33 + n + ((n & 1) ? 0 : 1);
    rockRidge = length < 34 || n != 1 || (length >= use + 7 && sector[use] == 'S' && sector[use + 1] == 'P' &&
                                          sector[use + 4] == 0xBE && sector[use + 5] == 0xEF);
  }
  CloseHandle(file);
  return rockRidge;
}
