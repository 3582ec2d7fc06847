// Tests that need a second process start their own program again with "--child=<role> args...";
// the role runs from a static initialiser, before GoogleTest starts, and ends the process.
#pragma once

#include "TestSupport.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "winplat.h"

namespace synctest {

using Role = int (*)(const std::vector<std::string>& args);

// The strings of a file that ends each one with a NUL, as /proc/self/cmdline does.
inline std::vector<std::string> ReadNulSeparated(const std::string& path) {
  std::string all = testsupport::ReadFileBytes(path);
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return args;
}

inline std::vector<std::string> OwnCommandLine() { return ReadNulSeparated("/proc/self/cmdline"); }

inline std::string OwnPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

inline int RunChildRole(const std::map<std::string, Role>& roles) {
  std::vector<std::string> args = OwnCommandLine();
  if (args.size() < 2 || args[1].rfind("--child=", 0) != 0) return 0;
  auto it = roles.find(args[1].substr(8));
  int code = it == roles.end() ? 99 : it->second(std::vector<std::string>(args.begin() + 2, args.end()));
  _exit(code);
}

inline HANDLE StartChild(const std::string& role, const std::vector<std::string>& args) {
  std::vector<std::wstring> argv = {winplat::Utf8ToWide(OwnPath()), winplat::Utf8ToWide("--child=" + role)};
  for (const std::string& arg : args) argv.push_back(winplat::Utf8ToWide(arg));
  return winplat::StartProcess(argv);
}

// Waits for the child (at most 30 s) and gives its exit code; kills it when it hangs.
inline DWORD FinishChild(HANDLE process) {
  if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) TerminateProcess(process, 98);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// A name no other test run uses at the same time.
inline std::wstring UniqueName(const std::string& stem) {
  static int counter = 0;
  return winplat::Utf8ToWide("TazloTest." + stem + "." + std::to_string(getpid()) + "." + std::to_string(++counter));
}

}  // namespace synctest
