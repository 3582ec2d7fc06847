// TazloSh2: the shell extension object that the file manager's extension drives. It holds no
// menu logic: each call that needs TazloCtm binds its ten exports afresh, makes one call and
// frees the library, so TazloCtm can be replaced while the file manager runs.
#pragma once

#include "winplat.h"
#include "winplat/shellext.h"

// {A5618C9C-5676-4944-90FB-8DF29D1C6A17}
DEFINE_GUID(CLSID_TazloShlExt, 0xA5618C9C, 0x5676, 0x4944, 0x90, 0xFB, 0x8D, 0xF2, 0x9D, 0x1C, 0x6A, 0x17);

inline constexpr wchar_t kShellExtDescription[] = L"TazloShlExt Class";
inline constexpr wchar_t kShellExtApprovedText[] = L"TazloShlExt extension";
inline constexpr wchar_t kShellExtApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
// The handler's key name under each class's ShellEx lists.
inline constexpr wchar_t kShellExtHandlerName[] = L"Corvel.Tazlo";

// The classes whose context menus (and drag menus) the extension joins, under HKEY_CLASSES_ROOT.
inline constexpr const wchar_t* kContextMenuClasses[] = {L"*", L"Directory", L"Directory\\Background", L"Folder",
                                                         L"Drive", L"Lnkfile"};
inline constexpr const wchar_t* kDragDropClasses[] = {L"Directory", L"Folder", L"Drive", L"Lnkfile"};

#if defined(TAZLO_SH2_BUILD)
#define TAZLO_SH2_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TAZLO_SH2_EXPORT extern "C"
#endif

TAZLO_SH2_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
TAZLO_SH2_EXPORT HRESULT DllCanUnloadNow();
TAZLO_SH2_EXPORT HRESULT DllRegisterServer();
TAZLO_SH2_EXPORT HRESULT DllUnregisterServer();
