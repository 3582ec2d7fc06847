#include "ShellTestSupport.h"

#include <unistd.h>

#include <filesystem>

#include "PathUtil.h"
#include "winplat.h"

namespace shelltest {

Environment::Environment(const std::string& installFolder) {
  const std::string& root = scratch_.path();
  std::filesystem::create_directories(root + "/registry");
  std::filesystem::create_directories(root + "/config");
  std::filesystem::create_directories(root + "/data/applications");
  setenv("TAZLO_REGISTRY_DIR", (root + "/registry").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  // The system's folders too: what the desktop answers depends on nothing outside the test.
  std::filesystem::create_directories(root + "/system/applications");
  std::filesystem::create_directories(root + "/system-config");
  setenv("XDG_DATA_DIRS", (root + "/system").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root + "/system-config").c_str(), 1);
  setenv("TAZLO_FAKE_DUMP", DumpPath().c_str(), 1);
  unsetenv("TAZLO_FAKE_MODE");
  unsetenv("XDG_CURRENT_DESKTOP");
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const std::wstring wide = winplat::Utf8ToWide(installFolder);
  RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

Environment::~Environment() {
  unsetenv("TAZLO_REGISTRY_DIR");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_DIRS");
  unsetenv("XDG_CONFIG_DIRS");
  unsetenv("TAZLO_FAKE_DUMP");
}

std::string Environment::ReadDump(int milliseconds) const {
  for (int waited = 0; waited <= milliseconds; waited += 20) {
    if (std::filesystem::exists(DumpPath())) return testsupport::ReadFileBytes(DumpPath());
    usleep(20 * 1000);
  }
  return {};
}

void Environment::SetMenuValue(const wchar_t* name, uint32_t value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

bool ClassKeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace shelltest
