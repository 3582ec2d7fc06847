// Only the documented entry points leave the resource loader and the locale library.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Reads the dynamic symbol table through nm. If the pipe cannot be opened, the set is empty and
// the comparison fails.
std::set<std::string> DynamicExports(const std::string& library) {
  std::set<std::string> names;
  std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // In a line such as "0000000000001234 T ZBCreateHandleW", the type letter sits just before the
    // last space.
    size_t last = text.rfind(' ');
    if (last == std::string::npos) continue;
    std::string kind = text.substr(last - 1, 1);
    // Functions and data only; the linker's own symbols do not count.
    if (kind != "T" && kind != "D" && kind != "B" && kind != "R" && kind != "W") continue;
    std::string name = text.substr(last + 1);
    // Names made by the toolchain and linker are dropped, so only the library's own entries
    // remain.
    if (name == "_init" || name == "_fini" || name.rfind("__", 0) == 0 || name.rfind("_edata", 0) == 0 ||
        name == "_end")
      continue;
    names.insert(name);
  }
  pclose(pipe);
  return names;
}

// Compares whole sets, so an extra export fails the test just as a missing one does.
TEST(ResldrExports, ZimbrelExportsItsTwelveEntries) {
  std::set<std::string> expected = {
      "ZBCreateHandleW",  "ZBDestroyHandle", "ZBLoadStringTable", "ZBLoadStringCbW",
      "ZBLoadStringCchW", "ZBLoadBitmapW",   "ZBLoadIconW",       "ZBLoadIcon16W",
      "ZBLoadCursorW",    "ZBGetTableFolderW", "ZBGetImageFolderW", "ZBGetResourceFolderW"};
  EXPECT_EQ(DynamicExports(TAZLO_BIN_DIR "/Zimbrel.so"), expected);
}

TEST(ResldrExports, LocaleLibraryExportsItsNineEntries) {
  std::set<std::string> expected = {
      "TevlinI18N_Initialize",       "TevlinI18N_GetDateTimeFormat",  "TevlinI18N_GetDateFormat",
      "TevlinI18N_GetTimeFormat",    "TevlinI18N_GetResourceHandle",  "TevlinI18N_FreeResourceHandle",
      "TevlinI18N_GetResourceFileName", "TevlinI18N_SetLocale",       "TevlinI18N_GetLocale"};
  EXPECT_EQ(DynamicExports(TAZLO_BIN_DIR "/TevlinI18N2.so"), expected);
}

}  // namespace
