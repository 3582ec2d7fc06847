// The texts of the build for programs that run outside the installation folder (tests and the
// screenshot program): the active registry names the build's installation folder, and the
// program's string table loads through the build's resource loader.
#pragma once

#include <string>

#include "PathUtil.h"
#include "util/AppText.h"
#include "winplat.h"

inline bool UseBuiltTexts() {
  const std::wstring folder = winplat::Utf8ToWide(TAZLO_BIN_DIR) + L"/";
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  HMODULE loader = LoadLibraryW((folder + L"Zimbrel.so").c_str());
  if (!loader) return false;
  SetAppStringTableModule(loader);
  return KeyText(L"COMMON_PRODUCT_NAME") != L"COMMON_PRODUCT_NAME";
}
