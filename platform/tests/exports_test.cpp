// Every shared library of ours exports only its documented entry points. A Win32 or COM name
// in a global export list would replace the outside 7-Zip library's own (it exports
// SysAllocString, SysFreeString, VariantClear, GetLastError, SetLastError, ...).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exported (dynamic) names defined by a library, demangled and stripped of their arguments.
std::vector<std::string> DynamicExports(const std::string& library, bool* ok) {
  std::vector<std::string> names;
  std::string command = "nm -D --defined-only --demangle '" + library + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *ok = false;
    return names;
  }
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <kind> <name>"
    size_t first = text.find(' ');
    size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second == std::string::npos) continue;
    std::string name = text.substr(second + 1);
    size_t paren = name.find('(');
    if (paren != std::string::npos) name.resize(paren);
    names.push_back(name);
  }
  *ok = pclose(pipe) == 0;
  return names;
}

bool IsPlatformName(const std::string& name) {
  // The resource loader's documented exports end in W like Win32 names.
  static const std::regex documented("ZB[A-Z][A-Za-z0-9]*");
  if (std::regex_match(name, documented)) return false;
  static const std::regex pattern(
      "(Sys(Alloc|ReAlloc|Free|String)\\w*|(Prop)?Variant\\w*|Reg[A-Z]\\w*|CoTask\\w*|"
      "[GS]etLastError|CreateFile\\w*|CloseHandle|LoadLibrary\\w*|GetProcAddress|FreeLibrary|Virtual(Alloc|Free)|"
      "GetModule\\w*|FormatMessage\\w*|MultiByteToWideChar|WideCharToMultiByte|"
      "WaitFor\\w*Object\\w*|Interlocked\\w*|(Enter|Leave|Initialize|Delete)CriticalSection|"
      "[A-Z][A-Za-z0-9]*[a-z0-9]W|winplat::.*)");
  return std::regex_match(name, pattern);
}

TEST(Exports, PatternCatchesWin32Names) {
  for (const char* name : {"SysFreeString", "VariantClear", "PropVariantClear", "RegQueryValueExW",
                           "GetLastError", "CreateFileW", "FindFirstFileW", "winplat::Utf8ToWide"})
    EXPECT_TRUE(IsPlatformName(name)) << name;
  for (const char* name :
       {"CreateObject", "GetNumberOfFormats", "ProbeModuleFolder", "ANSW", "_init", "ZBLoadStringCchW"})
    EXPECT_FALSE(IsPlatformName(name)) << name;
}

TEST(Exports, NoLibraryExportsWin32OrComNames) {
  std::vector<std::string> libraries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(TAZLO_BIN_DIR, ec)) {
    // 7z.so is a link to the outside library, whose exports are its own business.
    if (entry.path().extension() != ".so" || entry.is_symlink()) continue;
    libraries.push_back(entry.path().string());
  }
  // Built like a deliverable and using the registry, BSTR, module and error calls.
  libraries.push_back(TAZLO_TEST_DIR "/winplat_probe.so");
  for (const std::string& library : libraries) {
    SCOPED_TRACE(library);
    bool ok = true;
    std::vector<std::string> names = DynamicExports(library, &ok);
    ASSERT_TRUE(ok) << "nm failed";
    for (const std::string& name : names) EXPECT_FALSE(IsPlatformName(name)) << "exports " << name;
  }
}

}  // namespace
