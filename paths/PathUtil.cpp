/*
 * Wide-string path helpers split a path into folder, name, title and extension, join a folder and
 * a name, and recognise compressed tar names and strip their double extensions. The C-style
 * wrappers copy results into caller buffers and cut them short rather than overflow. The rest
 * reads and repairs InstallPath under HKEY_LOCAL_MACHINE. The install folder comes first from an
 * installation whose machine hive lies in its own folder, then from the stored value, and, only
 * when that value is absent, from a program folder that holds the engine module.
 */
#include "PathUtil.h"

#include "winplat/itempath.h"

#include <cwchar>

// Registry key that ReadProductValue opens and OwnInstallationFolder creates or rewrites;
// kInstallPathValue names the value that holds the folder.
const wchar_t kProductKey[] = L"Software\\Corvel\\Tazlo20";
const wchar_t kInstallPathValue[] = L"InstallPath";

namespace {

// Index (1 or later) of the last character that matches, or npos.
template <class Pred>
size_t FindLastFrom1(const std::wstring& text, Pred pred) {
  // The loop stops before index 0, so a match in the first character is never found: LastSeparator
  // of /a and LastDot of .profile both give npos.
  for (size_t i = text.size(); i > 1; --i)
    if (pred(text[i - 1])) return i - 1;
  return std::wstring::npos;
}

size_t LastSeparator(const std::wstring& path) { return FindLastFrom1(path, IsPathSeparator); }
size_t LastDot(const std::wstring& path) {
  return FindLastFrom1(path, [](wchar_t c) { return c == L'.'; });
}

// Callers guarantee a size of at least 1. Text shorter than size is copied whole; otherwise it is
// cut to size minus 1 characters, so abcdef in a size-4 buffer becomes abc and a terminator.
void CopyOut(const std::wstring& text, wchar_t* out, uint32_t size) {
  size_t length = text.size() < size ? text.size() : size - 1;
  wmemcpy(out, text.data(), length);
  out[length] = L'\0';
}

}  // namespace

std::wstring DisplayPathOf(const std::wstring& path) { return winplat::ItemPathToUnixName(path); }

// With no separator after the first character the parent is empty; a/b/c gives a/b, and a/b/ also
// gives a/b.
std::wstring ParentFolderOf(const std::wstring& path) {
  size_t at = LastSeparator(path);
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

// A path ending in a separator has no name after it and is returned whole, so a/b/ stays a/b/,
// while d/x.txt gives x.txt.
std::wstring FileNameOf(const std::wstring& path) {
  size_t at = LastSeparator(path);
  if (at == std::wstring::npos || at + 1 == path.size()) return path;
  return path.substr(at + 1);
}

// Takes what follows the last dot, so a.tar.gz gives gz; a path with no dot, or whose only dot
// comes first, gives an empty extension.
std::wstring ExtensionOf(const std::wstring& path) {
  size_t at = LastDot(path);
  return at == std::wstring::npos ? std::wstring() : path.substr(at + 1);
}

std::wstring StripExtensionOf(const std::wstring& path) {
  size_t at = LastDot(path);
  return at == std::wstring::npos ? path : path.substr(0, at);
}

std::wstring FileTitleOf(const std::wstring& path) { return StripExtensionOf(FileNameOf(path)); }

// Only the name on disk is used, so x/s.tar.gz and x/s.zip both give s.
std::wstring ArchiveFolderNameOf(const std::wstring& path) {
  return StripArchiveExtension(std::wstring(winplat::DiskNameOf(path)));
}

// An empty name returns the folder untouched, with no separator added. An empty folder returns the
// name alone. A separator is added only when the folder does not already end in one.
std::wstring JoinPathOf(const std::wstring& folder, const std::wstring& name) {
  std::wstring out = folder;
  if (!name.empty()) {
    if (!out.empty() && !IsPathSeparator(out.back())) out += kPathSeparator;
    out += name;
  }
  return out;
}

namespace {

// The endings a compressed tar goes by: the tar's own name and the compressor's extension, or
// one short extension for both.
constexpr const wchar_t* kCompressedTarEndings[] = {L".tar.gz", L".tar.bz2", L".tar.xz", L".tar.z", L".tar.lzma",
                                                    L".tar.zst", L".tar.lz", L".tgz", L".tbz", L".tbz2",
                                                    L".txz", L".taz", L".tlz"};

// The text must be longer than the ending, so a name that is nothing but .tgz does not count.
bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
  return text.size() > tail.size() && CompareNoCase(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

}  // namespace

// Only the name on disk is tested, and case is ignored, so x/Backup.TGZ counts.
bool IsCompressedTarName(const std::wstring& path) {
  const std::wstring name(winplat::DiskNameOf(path));
  for (const wchar_t* ending : kCompressedTarEndings)
    if (EndsWithNoCase(name, ending)) return true;
  return false;
}

std::wstring StripArchiveExtension(const std::wstring& name) {
  for (const wchar_t* ending : kCompressedTarEndings) {
    // Only the ".tar.*" pairs go whole; ".tgz" and the like are one extension anyway.
    if (ending[4] == L'.' && EndsWithNoCase(name, ending)) return name.substr(0, name.size() - wcslen(ending));
  }
  // When no tar pair matches, one extension goes at the last dot, so s.tgz becomes s; a name whose
  // only dot leads it, such as .hidden, is kept whole.
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Unlike ExtensionOf, the result keeps its dot and looks only at the name on disk: d/a.ZIP gives
// .ZIP.
std::wstring DiskExtensionOf(const std::wstring& path) {
  const std::wstring_view name = winplat::DiskNameOf(path);
  const size_t dot = name.rfind(L'.');
  return dot == std::wstring_view::npos || dot == 0 ? std::wstring() : std::wstring(name.substr(dot));
}

// Case is ignored, so a.ZIP gives kZip; any other extension, or none, gives kNone.
MadeArchiveFormat MadeFormatOfName(const std::wstring& path) {
  const std::wstring extension = DiskExtensionOf(path);
  if (CompareNoCase(extension.c_str(), L".zip") == 0) return MadeArchiveFormat::kZip;
  if (CompareNoCase(extension.c_str(), L".7z") == 0) return MadeArchiveFormat::k7z;
  return MadeArchiveFormat::kNone;
}

// Null arguments or a zero size write nothing; the wrappers below share these checks and all copy
// through CopyOut.
void GetParentFolder(const wchar_t* path, wchar_t* buffer, uint32_t size) {
  if (!path || !buffer || size == 0) return;
  std::wstring parent = ParentFolderOf(path);
  if (parent.empty()) return;  // the buffer keeps what it held
  CopyOut(parent, buffer, size);
}

void GetExtension(const wchar_t* path, wchar_t* buffer, uint32_t size) {
  if (!path || !buffer || size == 0) return;
  CopyOut(ExtensionOf(path), buffer, size);
}

void GetFileName(const wchar_t* path, wchar_t* buffer, uint32_t size) {
  if (!path || !buffer || size == 0) return;
  CopyOut(FileNameOf(path), buffer, size);
}

void StripExtension(const wchar_t* path, wchar_t* buffer, uint32_t size) {
  if (!path || !buffer || size == 0) return;
  CopyOut(StripExtensionOf(path), buffer, size);
}

void JoinPath(wchar_t* buffer, uint32_t size, const wchar_t* folder, const wchar_t* name) {
  if (!buffer || size == 0 || !folder || !name) return;
  CopyOut(JoinPathOf(folder, name), buffer, size);
}

int CompareNoCase(const wchar_t* a, const wchar_t* b) { return winplat::CompareNoCase(a, b); }

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  if (prefix.size() > text.size()) return false;
  return winplat::CompareNoCase(std::wstring_view(text).substr(0, prefix.size()), prefix) == 0;
}

// Halves both values together until the first is at most 0x40000, which roughly keeps their ratio:
// 1000000 and 500000 become 250000 and 125000 after two shifts.
void ScaleProgressPair(uint64_t* scaled, uint64_t* other) {
  if (!scaled || !other) return;
  while (*scaled > 0x40000) {
    *scaled >>= 1;
    *other >>= 1;
  }
}

// Returns 0 or a Win32 error code and reads the 64-bit registry view. The buffer is emptied first,
// so a failure to open the key leaves it holding an empty string.
DWORD ReadProductValue(wchar_t* buffer, uint32_t size, const wchar_t* valueName) {
  if (!buffer || size == 0 || !valueName) return ERROR_INVALID_PARAMETER;
  buffer[0] = L'\0';
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ | KEY_WOW64_64KEY, &key);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  // Counted in bytes of wchar_t, which is 4 bytes here.
  DWORD bytes = size * static_cast<DWORD>(sizeof(wchar_t));
  DWORD type = 0;
  error = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // A stored value need not carry its terminator.
  size_t length = bytes / sizeof(wchar_t);
  // The length is clamped so the terminator always fits: a value that fills all size characters
  // loses its last one.
  if (length >= size) length = size - 1;
  buffer[length] = L'\0';
  return 0;
}

namespace {

// An installation's own machine hive lies in its folder; InstallPath there names that folder,
// wherever the folder was copied or unpacked to. A value left from another place is rewritten
// (where the folder can be written; the answer holds either way).
bool OwnInstallationFolder(std::wstring* folder, bool mend) {
  const std::wstring own = winplat::InstallationFolder();
  if (own.empty() || own.back() != L'/') return false;
  const std::wstring hive = winplat::RegistryHivePath(HKEY_LOCAL_MACHINE);
  // The registry's machine hive must be exactly machine.hive in that folder, and it must exist;
  // otherwise this is not the installation's own registry.
  if (hive != own + L"machine.hive" || GetFileAttributesW(hive.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  wchar_t stored[1024];
  // Mending happens when the stored value can't be read or differs from the folder. JoinPathOf
  // with an empty name returns the stored text unchanged, so a stored /opt/t differs from /opt/t/
  // and is rewritten.
  if (mend && (ReadProductValue(stored, 1024, kInstallPathValue) != 0 || JoinPathOf(stored, L"") != own)) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      // The byte count includes the terminator, and a failed write is not reported.
      RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(own.c_str()),
                     static_cast<DWORD>((own.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
  }
  *folder = own;
  return true;
}

// A registry that names no installation (a new, empty hive folder): the program's own folder is
// one when it holds the engine, as the installation finds itself from where its files are.
bool OwnFolderHoldsTheEngine(std::wstring* folder) {
  const std::wstring own = winplat::InstallationFolder();
  if (own.empty() || own.back() != L'/') return false;
  // The engine module's name is mapped by winplat before the file's presence in the folder is
  // tested.
  const std::wstring engine = own + winplat::MapModuleName(L"Tazlo.dll");
  if (GetFileAttributesW(engine.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  *folder = own;
  return true;
}

DWORD InstallFolder(wchar_t* buffer, uint32_t size, bool mend) {
  if (!buffer || size == 0) return ERROR_INVALID_PARAMETER;
  std::wstring own;
  DWORD error = 0;
  // Order matters. The own installation wins, leaving error at 0 without a registry read.
  // Otherwise the stored value is read, and only a missing value falls back to a folder that holds
  // the engine; any other read failure is returned below.
  if (OwnInstallationFolder(&own, mend) ||
      ((error = ReadProductValue(buffer, size, kInstallPathValue)) == ERROR_FILE_NOT_FOUND &&
       OwnFolderHoldsTheEngine(&own))) {
    // The folder and its terminator must fit in size.
    if (own.size() >= size) return ERROR_INSUFFICIENT_BUFFER;
    wcscpy(buffer, own.c_str());
    return 0;
  }
  if (error != 0) return error;
  size_t length = wcslen(buffer);
  if (length == 0) return ERROR_INVALID_DATA;
  // A stored value without a trailing separator gets one, which needs room for two more
  // characters: a length of 10 needs a size of at least 12.
  if (!IsPathSeparator(buffer[length - 1])) {
    if (length + 1 >= size) return ERROR_INSUFFICIENT_BUFFER;
    buffer[length] = kPathSeparator;
    buffer[length + 1] = L'\0';
  }
  return 0;
}

}  // namespace

// Rewrites a stale InstallPath while looking it up; FindInstallFolder gives the same answer
// without writing.
DWORD GetInstallFolder(wchar_t* buffer, uint32_t size) { return InstallFolder(buffer, size, true); }

// Rewrites the stored value only when this is the installation's own registry; the folder it finds
// is thrown away.
void MendInstallFolder() {
  std::wstring own;
  OwnInstallationFolder(&own, true);
}

DWORD FindInstallFolder(wchar_t* buffer, uint32_t size) { return InstallFolder(buffer, size, false); }
