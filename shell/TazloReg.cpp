// TazloReg: the registrar. Loads an in-process server and calls its registration entry.
//   TazloReg [/u] [/s] <library>
// Exit: 0 done, 2 bad command line, 3 the library cannot be loaded, 4 it lacks the entry,
// 5 the entry failed. Without /s the outcome is also written to standard error.
#include <cstdio>
#include <filesystem>
#include <string>

#include "winplat.h"
#include "winplat/descriptors.h"
#include "winplat/shellext.h"

int main(int argc, char** argv) {
  // Its messages go to standard error, never into a file the registration opened.
  winplat::OpenStandardDescriptors();
  bool unregister = false, silent = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "/u" || word == "-u") unregister = true;
    else if (word == "/s" || word == "-s") silent = true;
    else if (library.empty()) library = word;
    else return 2;
  }
  if (library.empty()) {
    if (!silent) fprintf(stderr, "usage: TazloReg [/u] [/s] <library>\n");
    return 2;
  }
  const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // A path given on the command line is read against the current folder.
  std::error_code error;
  const std::string path = std::filesystem::absolute(library, error).string();
  HMODULE module = error ? nullptr : LoadLibraryW(winplat::Utf8ToWide(path).c_str());
  if (!module) {
    if (!silent) fprintf(stderr, "%s: cannot be loaded (%u)\n", library.c_str(), static_cast<unsigned>(GetLastError()));
    return 3;
  }
  auto entry = reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, entryName));
  if (!entry) {
    if (!silent) fprintf(stderr, "%s: no %s\n", library.c_str(), entryName);
    FreeLibrary(module);
    return 4;
  }
  const HRESULT result = entry();
  FreeLibrary(module);
  if (FAILED(result)) {
    if (!silent) fprintf(stderr, "%s: %s failed (0x%08X)\n", library.c_str(), entryName, static_cast<unsigned>(result));
    return 5;
  }
  if (!silent) fprintf(stderr, "%s: %s succeeded\n", library.c_str(), entryName);
  return 0;
}
