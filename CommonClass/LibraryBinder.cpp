/*
 * Loads three helper libraries, for locale support, resources and the context menu, each by full
 * path, and binds their exports all or nothing. Each Bind method unloads first, loads its library
 * and looks up every name in its entry-name table. It keeps the library only when every export was
 * found; otherwise it unloads again and returns 0. Each table's order matches the fields or
 * entries_ slots it fills, so the wrappers call entries by position, and a reordered table would
 * call the wrong export. Wrappers refuse to call while unbound.
 */
#include "LibraryBinder.h"

#include <cwchar>
#include <string>

#include "SysUtil.h"
#include "TevlinI18N.h"
#include "Zimbrel.h"

const char* const kLocaleLibraryEntries[9] = {
    "TevlinI18N_Initialize",         "TevlinI18N_GetDateTimeFormat",  "TevlinI18N_GetDateFormat",
    "TevlinI18N_GetTimeFormat",      "TevlinI18N_GetResourceHandle",  "TevlinI18N_FreeResourceHandle",
    "TevlinI18N_GetResourceFileName", "TevlinI18N_SetLocale",         "TevlinI18N_GetLocale"};

// Slot n of entries_ receives name n: the wrappers use 0 to create a handle, 1 to destroy it, 2 to
// load the string table and 4 to load a string by character count. Every name must be found for
// the bind to hold.
const char* const kResourceLoaderEntries[12] = {
    "ZBCreateHandleW", "ZBDestroyHandle", "ZBLoadStringTable", "ZBLoadStringCbW",
    "ZBLoadStringCchW", "ZBLoadBitmapW", "ZBLoadIconW", "ZBLoadIcon16W",
    "ZBLoadCursorW", "ZBGetTableFolderW", "ZBGetImageFolderW", "ZBGetResourceFolderW"};

// Slots 2 and 3 serve GetFileExtLinkOpt and SetFileExtLinkOpt; binding needs all ten names.
const char* const kContextMenuEntries[10] = {
    "TazloCtm_Install",          "TazloCtm_Uninstall",      "TazloCtm_GetFileExtLinkOpt",
    "TazloCtm_SetFileExtLinkOpt", "TazloCtm_FreeMemory",    "TazloCtm_OnQueryCtxMenu",
    "TazloCtm_OnGetCmdStringW",  "TazloCtm_OnInvokeCmd",    "TazloCtm_OnDrop",
    "TazloCtm_OnHandleMenuMsg"};

namespace {

constexpr uint32_t kPathCharacters = 1024;
const wchar_t kLocaleLibraryName[] = L"TevlinI18N2.dll";
const wchar_t kResourceLoaderName[] = L"Zimbrel.DLL";
const wchar_t kContextMenuLibraryName[] = L"TazloCtm.dll";

// A null module counts as unbound, so IsBound is false after Unload even before the slots are
// checked.
bool AllSet(HMODULE module, const FARPROC* entries, int count) {
  if (!module) return false;
  for (int i = 0; i < count; ++i)
    if (!entries[i]) return false;
  return true;
}

void LookUp(HMODULE module, const char* const* names, FARPROC* entries, int count) {
  for (int i = 0; i < count; ++i) entries[i] = GetProcAddress(module, names[i]);
}

template <typename T>
T As(FARPROC entry) {
  return reinterpret_cast<T>(entry);
}

}  // namespace

HMODULE LoadInstalledLibrary(const wchar_t* name) {
  // A null or empty name loads nothing.
  if (!name || !*name) return nullptr;
  // The installation folder names the library by full path, so nothing depends on (or
  // changes) the process-wide current folder. A relative InstallPath would be read against
  // the current folder: the program's own folder stands in for it, as for a missing one.
  wchar_t folder[kPathCharacters];
  std::wstring path;
  if (GetInstallFolder(folder, kPathCharacters) == 0 && folder[0] == L'/')
    path = folder;
  else
    path = winplat::InstallationFolder();
  if (path.empty()) return nullptr;
  if (path.back() != L'/') path += L'/';
  // An installation folder "/opt/tazlo" gives "/opt/tazlo/TevlinI18N2.dll".
  path += name;
  // Paths of 1024 characters or more are refused rather than passed on.
  if (path.size() >= kPathCharacters) return nullptr;
  return LoadLibraryW(path.c_str());
}

// ---- TevlinI18NLibrary ----

int TevlinI18NLibrary::BindLocaleLibrary() {
  // Unloads first, so a failed bind leaves nothing from an earlier one.
  Unload();
  module_ = LoadInstalledLibrary(kLocaleLibraryName);
  if (!module_) return 0;
  FARPROC* fields[9] = {&initialize_,        &getDateTimeFormat_,   &getDateFormat_,
                        &getTimeFormat_,     &getResourceHandle_,   &freeResourceHandle_,
                        &getResourceFileName_, &setLocale_,         &getLocale_};
  for (int i = 0; i < 9; ++i) *fields[i] = GetProcAddress(module_, kLocaleLibraryEntries[i]);
  // Kept only when all nine exports were found.
  if (IsBound()) return 1;
  Unload();
  return 0;
}

bool TevlinI18NLibrary::IsBound() const {
  return module_ && initialize_ && getDateTimeFormat_ && getDateFormat_ && getTimeFormat_ &&
         getResourceHandle_ && freeResourceHandle_ && getResourceFileName_ && setLocale_ && getLocale_;
}

int TevlinI18NLibrary::Initialize(int a, int b, int c) {
  if (!IsBound()) {
    // The last error is set so a caller can tell an unbound library from an Initialize that itself
    // returned 0.
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  return As<PFN_TevlinI18N_Initialize>(initialize_)(a, b, c);
}

const wchar_t* TevlinI18NLibrary::GetLocale() {
  if (!IsBound()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return As<PFN_TevlinI18N_GetLocale>(getLocale_)();
}

bool TevlinI18NLibrary::Unload() {
  bool freed = false;
  // Returns whether FreeLibrary succeeded; false also when nothing was loaded.
  if (module_) freed = FreeLibrary(module_) != 0;
  module_ = nullptr;
  initialize_ = getDateTimeFormat_ = getDateFormat_ = getTimeFormat_ = nullptr;
  getResourceHandle_ = freeResourceHandle_ = getResourceFileName_ = setLocale_ = getLocale_ = nullptr;
  return freed;
}

// ---- ResourceLoaderLibrary ----

HMODULE ResourceLoaderLibrary::LoadFromModuleFolder(HMODULE module, const wchar_t* fileName) {
  if (!fileName || !*fileName) return nullptr;
  wchar_t path[kPathCharacters];
  // GetModuleFileNameW returns the buffer size when it had to cut the path, so a length of 1024
  // also counts as failure.
  DWORD length = GetModuleFileNameW(module, path, kPathCharacters);
  if (length == 0 || length >= kPathCharacters) return nullptr;
  std::wstring full(path, length);
  size_t slash = full.rfind(L'/');
  if (slash == std::wstring::npos) return nullptr;
  // Keeps the folder with its slash: "/a/b/app" becomes "/a/b/" and then "/a/b/Zimbrel.DLL".
  full.resize(slash + 1);
  full += fileName;
  if (full.size() >= kPathCharacters) return nullptr;
  return LoadLibraryW(full.c_str());
}

int ResourceLoaderLibrary::BindResourceLoader(HMODULE module) {
  Unload();
  module_ = LoadFromModuleFolder(module, kResourceLoaderName);
  if (!module_) return 0;
  LookUp(module_, kResourceLoaderEntries, entries_, kEntryCount);
  if (IsBound()) return 1;
  Unload();
  return 0;
}

bool ResourceLoaderLibrary::IsBound() const { return AllSet(module_, entries_, kEntryCount); }

void* ResourceLoaderLibrary::CreateHandle(const wchar_t* locale) {
  if (!IsBound()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  return As<PFN_ZBCreateHandleW>(entries_[0])(locale);
}

void ResourceLoaderLibrary::DestroyHandle(void* handle) {
  if (!IsBound()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return;
  }
  As<PFN_ZBDestroyHandle>(entries_[1])(handle);
}

int ResourceLoaderLibrary::LoadStringTable(void* handle) {
  if (!IsBound()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  return As<PFN_ZBLoadStringTable>(entries_[2])(handle);
}

uint32_t ResourceLoaderLibrary::LoadStringCch(void* handle, const wchar_t* key, wchar_t* buffer,
                                              uint32_t characters) {
  // When unbound, returns 1 without calling and without setting the last error.
  if (!IsBound()) return 1;
  return As<PFN_ZBLoadStringCchW>(entries_[4])(handle, key, buffer, characters);
}

BOOL ResourceLoaderLibrary::Unload() {
  // FreeLibrary's BOOL result, or 0 when nothing was loaded.
  BOOL result = module_ ? FreeLibrary(module_) : 0;
  module_ = nullptr;
  for (FARPROC& entry : entries_) entry = nullptr;
  return result;
}

// ---- CContextMenuLibrary ----

int CContextMenuLibrary::GetContextMenuLibraryPath(wchar_t* buffer, uint32_t characters) {
  if (!buffer || characters == 0) return 0;
  // The installation as every program finds it (its own folder where the registry names none).
  if (FindInstallFolder(buffer, characters) != 0) return 0;
  size_t length = wcsnlen(buffer, characters);
  // An empty folder, or one that fills the whole buffer without a terminator, gives failure.
  if (length == 0 || length >= characters) return 0;
  // When only the file name does not fit, the folder stays and the load fails later.
  size_t name = wcslen(kContextMenuLibraryName);
  // With 1024 characters, a 1015-character folder plus the 12-character name needs 1027, so the
  // name is left off.
  if (length + name < characters) wcscpy(buffer + length, kContextMenuLibraryName);
  return 1;
}

int CContextMenuLibrary::BindContextMenuLibrary() {
  Unload();
  wchar_t path[kPathCharacters];
  if (!GetContextMenuLibraryPath(path, kPathCharacters)) return 0;
  // A relative InstallPath would be read against the current folder.
  if (path[0] != L'/') return 0;
  module_ = LoadLibraryW(path);
  if (!module_) return 0;
  LookUp(module_, kContextMenuEntries, entries_, kEntryCount);
  if (IsBound()) return 1;
  Unload();
  return 0;
}

bool CContextMenuLibrary::IsBound() const { return AllSet(module_, entries_, kEntryCount); }

uint32_t CContextMenuLibrary::GetFileExtLinkOpt(uint32_t* mask1, uint32_t* mask2) {
  // Both link-option wrappers report an unbound library with ERROR_NOT_SUPPORTED as their result,
  // not through the last error.
  if (!IsBound()) return ERROR_NOT_SUPPORTED;
  // The signature is declared here because the table holds plain FARPROC slots; mask1 and mask2
  // pass through as they are.
  typedef uint32_t (*GetFileExtLinkOptFn)(uint32_t*, uint32_t*);
  return As<GetFileExtLinkOptFn>(entries_[2])(mask1, mask2);
}

uint32_t CContextMenuLibrary::SetFileExtLinkOpt(uint32_t mask1, uint32_t mask2) {
  if (!IsBound()) return ERROR_NOT_SUPPORTED;
  typedef uint32_t (*SetFileExtLinkOptFn)(uint32_t, uint32_t);
  return As<SetFileExtLinkOptFn>(entries_[3])(mask1, mask2);
}

void CContextMenuLibrary::Unload() {
  // Unlike the other two Unload methods, this one reports nothing about whether FreeLibrary
  // succeeded.
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  for (FARPROC& entry : entries_) entry = nullptr;
}
