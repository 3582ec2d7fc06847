// Modules: LoadLibraryW and friends over dlopen(RTLD_NOW | RTLD_LOCAL).
// Windows names map to ours: "X.dll" -> "X.so", "X.exe" -> "X" (extension case-insensitive).
// A bare name is looked up in the installation folder (the executable's folder), then in the
// folder of the module that holds the calling code; never in the current folder, never on the
// system search path. A path with a folder loads exactly that file (relative to the
// installation folder when not absolute).
#pragma once

#include <string>
#include <string_view>

#include "winplat/types.h"

// Cast to the real type at the call site (void(*)() casts without warnings).
typedef void (*FARPROC)();

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000

// ERROR_MOD_NOT_FOUND when no file is found, ERROR_BAD_EXE_FORMAT when it cannot be loaded.
HMODULE LoadLibraryW(LPCWSTR name);
// The flags only choose where Windows searches; here every search is the one above.
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE reserved, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// nullptr gives the executable; a name gives an already loaded module (no new reference).
HMODULE GetModuleHandleW(LPCWSTR name);
// nullptr gives the executable's path. Returns characters copied without the NUL; when the
// buffer is too small the path is cut to size-1 characters, size is returned and the last
// error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

namespace winplat {
// "Foo.DLL" -> "Foo.so", "bin/Tool.exe" -> "bin/Tool"; other names unchanged.
std::wstring MapModuleName(std::wstring_view name);
// Names the installation folder in a host process that is not ours (the file manager): set by
// our module loaded there, read by every copy of the layer in that process and its children.
inline constexpr char kInstallationFolderVariable[] = "TAZLO_INSTALL_FOLDER";
// Folder of the running executable (or the folder named as above), with a trailing '/'.
std::wstring InstallationFolder();
// Folder of the module (executable or shared library) that contains this copy of the layer.
std::wstring CurrentModuleFolder();
// The module that contains this copy of the layer (the library itself inside a .so).
HMODULE CurrentModule();
}  // namespace winplat
