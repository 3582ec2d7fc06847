// tazlo-reg: sets one registry value in the hives kept in a folder. Used by the build to
// write the machine hive of an installation folder.
//   tazlo-reg <hive folder> <HKLM|HKCU> <key path> <value name>
//   <REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_QWORD> <data>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "winplat.h"

// Exactly six arguments are required; usage and argument errors exit with 2, a failed registry
// call with 1.
int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr,
            "usage: tazlo-reg <hive folder> <HKLM|HKCU> <key path> <value name> "
            "<REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_QWORD> <data>\n");
    return 2;
  }
  // The hive folder goes into the environment before the first registry call, so that the calls
  // below work on hives in that folder.
  setenv("TAZLO_REGISTRY_DIR", argv[1], 1);
  std::string hive = argv[2], type = argv[5];
  // Only the names HKLM and HKCU map to a root; anything else leaves nullptr.
  HKEY root = hive == "HKLM" ? HKEY_LOCAL_MACHINE : hive == "HKCU" ? HKEY_CURRENT_USER : nullptr;
  if (!root) {
    fprintf(stderr, "tazlo-reg: unknown hive %s\n", argv[2]);
    return 2;
  }
  std::wstring key = winplat::Utf8ToWide(argv[3]);
  std::wstring name = winplat::Utf8ToWide(argv[4]);
  std::wstring text = winplat::Utf8ToWide(argv[6]);
  HKEY opened = nullptr;
  // Opens the key, or creates it when it does not exist, with all access so the value can be set.
  LONG error = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &opened, nullptr);
  if (error == ERROR_SUCCESS) {
    if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
      // The byte count includes the terminating null: "abc" is stored as (3 + 1) * sizeof(wchar_t)
      // bytes.
      error = RegSetValueExW(opened, name.c_str(), 0, type == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else if (type == "REG_DWORD") {
      // Base 0 accepts decimal, a 0x hex prefix or a leading-zero octal number, so "0x10" stores
      // 16; text that is no number stores 0.
      DWORD value = static_cast<DWORD>(strtoul(argv[6], nullptr, 0));
      error = RegSetValueExW(opened, name.c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), sizeof value);
    } else if (type == "REG_QWORD") {
      ULONGLONG value = strtoull(argv[6], nullptr, 0);
      error = RegSetValueExW(opened, name.c_str(), 0, REG_QWORD,
                             reinterpret_cast<const BYTE*>(&value), sizeof value);
    } else {
      fprintf(stderr, "tazlo-reg: unsupported type %s\n", argv[5]);
      RegCloseKey(opened);
      return 2;
    }
    RegCloseKey(opened);
  }
  // Covers both a failed create and a failed set, naming the full key path and value.
  if (error != ERROR_SUCCESS) {
    fprintf(stderr, "tazlo-reg: cannot set %s\\%s\\%s (error %d)\n", argv[2], argv[3], argv[4],
            static_cast<int>(error));
    return 1;
  }
  return 0;
}
