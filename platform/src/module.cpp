/*
 * The Win32 module calls are mapped onto dlopen and dlsym, and an HMODULE is the dlopen handle
 * itself. A Windows name is first rewritten by MapModuleName, which turns .dll into .so and drops
 * .exe. Resolve then looks for the file: a name with a folder is searched in that folder, with
 * relative folders taken under the installation folder. A bare name is searched in the
 * installation folder and then in the folder of the module holding this code. The installation
 * folder comes from an environment variable holding an absolute path, or else from the
 * executable's folder.
 */
#include "winplat/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <string>
#include <cstdlib>
#include <system_error>

#include "winplat/error.h"
#include "winplat/text.h"

namespace fs = std::filesystem;

namespace {

// Lower-cases both sides and compares the last tail.size() characters. With equal sizes this is a
// whole-string comparison.
bool EndsWithNoCase(std::wstring_view text, std::wstring_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - tail.size(),
                    [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
}

std::string ExecutablePath() {
  // Asked at every start (the installation finds itself by it): read straight into a buffer.
  std::string path(256, '\0');
  // readlink neither terminates nor reports truncation, so a result that fills the buffer is
  // retried with twice the room. A 300-byte path fills 256 bytes, then fits in 512.
  for (;;) {
    const ssize_t got = readlink("/proc/self/exe", path.data(), path.size());
    if (got < 0) return std::string();
    if (static_cast<size_t>(got) < path.size()) {
      path.resize(static_cast<size_t>(got));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // Keeps the trailing slash, so "/a/b/c" gives "/a/b/" and a name can be appended directly. With
  // no slash the result is empty, which FindInFolder treats as not found.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The executable's folder, unless the host process is not ours and a module of ours loaded
// into it named the installation folder.
std::string InstallationFolderUtf8() {
  const char* named = getenv(winplat::kInstallationFolderVariable);
  if (named && named[0] == '/') {
    std::string folder = named;
    // A trailing slash is added so this folder compares equal with FolderOf results in Resolve.
    if (folder.back() != '/') folder += '/';
    return folder;
  }
  return FolderOf(ExecutablePath());
}

// Any address inside this copy of the layer identifies its module.
std::string ThisModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ThisModulePath), &info) == 0 || !info.dli_fname)
    return ExecutablePath();
  std::error_code ec;
  // The path is made canonical so that it can be compared with the installation folder. If that
  // fails, the name that dladdr gave is used.
  fs::path path = fs::canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : path.string();
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Exact name first; otherwise a case-insensitive match among the folder's entries, so that
// "VESK64.DLL" finds Vesk64.so as on Windows.
std::string FindInFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return {};
  std::string exact = folder + name;
  if (IsFile(exact)) return exact;
  std::wstring wanted = winplat::Utf8ToWide(name);
  std::error_code ec;
  // A folder that cannot be listed ends the loop with no match instead of throwing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string candidate = it->path().filename().string();
    std::wstring wide = winplat::Utf8ToWide(candidate);
    // The sizes are checked first, so EndsWithNoCase here compares whole names. Entries that are
    // not regular files are skipped.
    if (wide.size() == wanted.size() && EndsWithNoCase(wide, wanted) && IsFile(folder + candidate))
      return folder + candidate;
  }
  return {};
}

std::string Resolve(std::wstring_view name) {
  std::string mapped = winplat::WideToUtf8(winplat::MapModuleName(name));
  std::string installation = InstallationFolderUtf8();
  size_t slash = mapped.rfind('/');
  if (slash != std::string::npos) {
    std::string folder = mapped.substr(0, slash + 1);
    // A relative folder such as "plugins/" is taken under the installation folder, not the working
    // folder, and only that one folder is searched.
    if (folder[0] != '/') folder = installation + folder;
    return FindInFolder(folder, mapped.substr(slash + 1));
  }
  std::string found = FindInFolder(installation, mapped);
  if (found.empty()) {
    std::string own = FolderOf(ThisModulePath());
    // The module's own folder is searched only when it differs from the installation folder, so
    // the same scan is not repeated.
    if (own != installation) found = FindInFolder(own, mapped);
  }
  return found;
}

HMODULE ToModule(void* handle) { return static_cast<HMODULE>(handle); }

DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Text that does not fit is cut to size-1 characters and terminated. The call then returns size
  // with ERROR_INSUFFICIENT_BUFFER. On success the returned count leaves out the terminator.
  if (text.size() >= size) {
    std::copy_n(text.begin(), size - 1, buffer);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace

namespace winplat {

std::wstring MapModuleName(std::wstring_view name) {
  // Only the last path part's extension is looked at. A name of four characters or fewer, such as
  // ".dll" itself, is returned unchanged.
  size_t slash = name.find_last_of(L'/');
  std::wstring_view file = slash == std::wstring_view::npos ? name : name.substr(slash + 1);
  if (file.size() > 4 && EndsWithNoCase(file, L".dll"))
    return std::wstring(name.substr(0, name.size() - 4)) + L".so";
  if (file.size() > 4 && EndsWithNoCase(file, L".exe"))
    return std::wstring(name.substr(0, name.size() - 4));
  return std::wstring(name);
}

std::wstring InstallationFolder() { return Utf8ToWide(InstallationFolderUtf8()); }

std::wstring CurrentModuleFolder() { return Utf8ToWide(FolderOf(ThisModulePath())); }

HMODULE CurrentModule() {
  std::string path = ThisModulePath();
  // Code linked into the main program answers with the main program's handle.
  if (path == ExecutablePath()) return GetModuleHandleW(nullptr);
  // Already loaded (this code runs inside it), so no new reference is kept.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return ToModule(handle);
}

}  // namespace winplat

HMODULE LoadLibraryW(LPCWSTR name) { return LoadLibraryExW(name, nullptr, 0); }

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE, DWORD) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = Resolve(name);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // With RTLD_LOCAL the library's symbols stay out of the global scope, so they are reached only
  // through GetProcAddress with this handle.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  return ToModule(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Clears any earlier dlerror state before the lookup.
  dlerror();
  void* symbol = dlsym(module, name);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  // Each successful call drops one dlopen reference. A null handle or a failing dlclose is
  // reported as an invalid handle.
  if (!module || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) {
    // The main program is never unloaded; one reference for the life of the process.
    static void* const self = dlopen(nullptr, RTLD_NOW);
    return ToModule(self);
  }
  std::string path = Resolve(name);
  void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  dlclose(handle);  // RTLD_NOLOAD still counts a reference; GetModuleHandle adds none.
  return ToModule(handle);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string path;
  // A null module or the main program's handle means the executable, read from /proc/self/exe.
  if (!module || module == GetModuleHandleW(nullptr)) {
    path = ExecutablePath();
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // The main program's link map has an empty name, so that case also falls back to the
    // executable path.
    path = map->l_name && *map->l_name ? map->l_name : ExecutablePath();
  }
  return CopyOut(winplat::Utf8ToWide(path), buffer, size);
}
