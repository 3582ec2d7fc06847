// TazloIns: the install helper that the product's installer calls. It checks for a running
// archiver, registers or unregisters the shell extension through the registrar, and starts
// Tazlo to apply the file associations. Every step goes to its own trace log.
#include <cstdint>
#include <mutex>
#include <string>

#include "LibraryBinder.h"
#include "SysUtil.h"
#include "TevlinI18N.h"
#include "Trace.h"
#include "winplat.h"
#include "winplat/msgbox.h"

#define TAZLO_INS_EXPORT extern "C" __attribute__((visibility("default")))

TAZLO_INS_EXPORT uint32_t TazloInst_CheckRunning(HWND window, uint32_t silent);
TAZLO_INS_EXPORT uint32_t TazloInst_RegisterShell();
TAZLO_INS_EXPORT uint32_t TazloInst_UnregisterShell();
TAZLO_INS_EXPORT uint32_t TazloInst_RunConfig(uint32_t silent);

#define INS_TRACE(...)                             \
  do {                                             \
    StartTracing();                                \
    CTraceMessage insTraceMessage(2, "[INFO %s]"); \
    TraceWrite(insTraceMessage, __VA_ARGS__);      \
  } while (0)

namespace {

constexpr uint32_t kTextCharacters = 1024;
constexpr size_t kLogPathLimit = 1023;
// The registrar that loads a library and calls its registration entry, beside this library.
const wchar_t kRegistrarName[] = L"TazloReg";
const wchar_t kShellExtensionName[] = L"TazloSh2.so";

// The trace log lives beside this library, where the system folder of the installer's
// platform would hold it. Started before the first line, once: a constructor run at load time
// could come before the layer's own objects are made.
void StartTracingOnce() {
  std::wstring folder = winplat::CurrentModuleFolder();
  if (folder.empty()) return;
  if (folder.back() != L'/') folder += L'/';
  const std::wstring log = folder + L"TazloIns.log";
  if (log.size() > kLogPathLimit) return;
  TraceInitialize(L"TazloIns", HKEY_LOCAL_MACHINE, L"Software\\Corvel\\Tazlo20", log.c_str(), /*device*/ 0,
                  /*debug*/ 3, /*showTime*/ 1, /*showProcessId*/ 1, /*showThreadId*/ 1, /*realTime*/ 0,
                  /*encode*/ 1, /*maxLog*/ 10);
}

void StartTracing() {
  static std::once_flag once;
  std::call_once(once, StartTracingOnce);
}

// The question's texts; false when they cannot be had (the installer then goes on).
bool LoadQuestionTexts(ResourceLoaderLibrary& zimbrel, std::wstring* message, std::wstring* caption) {
  std::wstring locale = L"default";
  TevlinI18NLibrary i18n;
  if (i18n.BindLocaleLibrary() && i18n.Initialize(0, 0, kTevlinI18NVersion) == 1) {
    const wchar_t* name = i18n.GetLocale();
    if (name && *name) locale = std::wstring(name).substr(0, 64);
  }
  void* handle = zimbrel.CreateHandle(locale.c_str());
  if (!handle) {
    INS_TRACE(L" CheckRunning Zimbrel.ZBCreateHandle return-fail(%u)", static_cast<unsigned>(GetLastError()));
    return false;
  }
  zimbrel.LoadStringTable(handle);
  wchar_t buffer[kTextCharacters];
  buffer[0] = L'\0';
  if (const uint32_t error = zimbrel.LoadStringCch(handle, L"ALRT_WIND_INST_DES01", buffer, kTextCharacters))
    INS_TRACE(L"  CheckRunning Zimbrel.ZBLoadStringCch return-fail(%u)", static_cast<unsigned>(error));
  *message = buffer;
  buffer[0] = L'\0';
  if (const uint32_t error = zimbrel.LoadStringCch(handle, L"COMMON_PRODUCT_NAME", buffer, kTextCharacters))
    INS_TRACE(L"  CheckRunning Zimbrel.ZBLoadStringCch return-fail(%u)", static_cast<unsigned>(error));
  *caption = buffer;
  zimbrel.DestroyHandle(handle);
  return true;
}

uint32_t RegisterShellExt(bool doRegister) {
  INS_TRACE(L" RegisterShellExt called(bRegister:%u)", doRegister ? 1u : 0u);
  DWORD error = 0;
  std::wstring registrar = winplat::CurrentModuleFolder();
  wchar_t install[kTextCharacters];
  std::wstring library;
  HANDLE process = nullptr;
  if (registrar.empty()) {
    error = GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_PATH_NOT_FOUND);
    INS_TRACE(L"  RegisterShellExt GetWindowsDirectory-fail(%u)", static_cast<unsigned>(error));
    goto failed;
  }
  if (registrar.back() != L'/') registrar += L'/';
  registrar += kRegistrarName;
  error = GetInstallFolder(install, kTextCharacters);
  if (error != 0) {
    INS_TRACE(L"  RegisterShellExt GetInstallPath-fail(%u)", static_cast<unsigned>(error));
    goto failed;
  }
  // Our own extension only; a missing one is reported here rather than left to the registrar.
  library = std::wstring(install) + kShellExtensionName;
  if (GetFileAttributesW(library.c_str()) == INVALID_FILE_ATTRIBUTES) {
    error = ERROR_MOD_NOT_FOUND;
    goto failed;
  }
  {
    std::vector<std::wstring> argv{registrar};
    if (!doRegister) argv.push_back(L"/u");
    argv.push_back(L"/s");
    argv.push_back(library);
    process = winplat::StartProcess(argv, install);
  }
  if (!process) {
    error = GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
    INS_TRACE(L"  RegisterShellExt ShellExecuteEx-fail(%u)", static_cast<unsigned>(error));
    goto failed;
  }
  // Not waited for, as the installer expects.
  CloseHandle(process);
  INS_TRACE(L" RegisterShellExt return-success");
  return 0;
failed:
  INS_TRACE(L" RegisterShellExt return-fail(%u)", static_cast<unsigned>(error));
  return error;
}

}  // namespace

TAZLO_INS_EXPORT uint32_t TazloInst_CheckRunning(HWND window, uint32_t silent) {
  INS_TRACE(L"CheckRunning called(hWndParent:%x, bSilentMode:%u)",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)), static_cast<unsigned>(silent));
  uint32_t result = 1;
  ResourceLoaderLibrary zimbrel;
  for (;;) {
    if (!CRunningMarker::IsHeld()) {
      INS_TRACE(L" CheckRunning NOT Running");
      break;
    }
    INS_TRACE(L" CheckRunning Running");
    if (silent) {
      INS_TRACE(L" CheckRunning silent mode");
      break;
    }
    if (zimbrel.BindResourceLoader(winplat::CurrentModule()) != 1) {
      INS_TRACE(L" CheckRunning Zimbrel.LoadLibrary return-fail(%u)", static_cast<unsigned>(GetLastError()));
      break;
    }
    std::wstring message, caption;
    if (!LoadQuestionTexts(zimbrel, &message, &caption)) break;
    const int answer = MessageBoxW(window, message.c_str(), caption.c_str(), MB_RETRYCANCEL | MB_ICONINFORMATION);
    if (answer == IDRETRY) {
      INS_TRACE(L"  CheckRunning retry selected");
      zimbrel.Unload();
      continue;
    }
    if (answer == IDCANCEL) {
      INS_TRACE(L"  CheckRunning cancel selected");
      result = 0;
    }
    // No answer at all: the question could not be shown, and the installer goes on.
    break;
  }
  zimbrel.Unload();
  INS_TRACE(L"CheckRunning return(%u)", static_cast<unsigned>(result));
  return result;
}

TAZLO_INS_EXPORT uint32_t TazloInst_RegisterShell() {
  INS_TRACE(L"RegisterShell called");
  const uint32_t result = RegisterShellExt(true);
  INS_TRACE(L"RegisterShell return");
  return result;
}

TAZLO_INS_EXPORT uint32_t TazloInst_UnregisterShell() {
  INS_TRACE(L"UnregisterShell called");
  const uint32_t result = RegisterShellExt(false);
  INS_TRACE(L"UnregisterShell return");
  return result;
}

TAZLO_INS_EXPORT uint32_t TazloInst_RunConfig(uint32_t silent) {
  INS_TRACE(L"RunConfig called");
  wchar_t install[kTextCharacters];
  DWORD error = GetInstallFolder(install, kTextCharacters);
  if (error != 0) {
    INS_TRACE(L" RunConfig GetInstallPath-fail(%u)", static_cast<unsigned>(error));
  } else {
    const std::vector<std::wstring> argv{winplat::ResolveProgramPath(std::wstring(install) + L"Tazlo.exe"),
                                         silent == 1 ? L"/configextsil" : L"/configext"};
    HANDLE process = winplat::StartProcess(argv, install);
    if (process) {
      CloseHandle(process);
      INS_TRACE(L"RunConfig success");
      return 0;
    }
    error = GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_FILE_NOT_FOUND);
    INS_TRACE(L" RunConfig ShellExecuteEx-fail(%u)", static_cast<unsigned>(error));
  }
  INS_TRACE(L"RunConfig fail(%u)", static_cast<unsigned>(error));
  return error;
}
