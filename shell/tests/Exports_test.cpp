#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LibraryBinder.h"
#include "ShellTestSupport.h"

namespace {

// The real library satisfies the front ends' binder: all ten entry points, nothing else.
TEST(TazloCtmLibrary, BindsWholeThroughTheBinder) {
  shelltest::Environment env(std::string(TAZLO_BIN_DIR) + "/");
  CContextMenuLibrary library;
  ASSERT_EQ(library.BindContextMenuLibrary(), 1);
  EXPECT_TRUE(library.IsBound());
  uint32_t mask1 = 5, mask2 = 5;
  EXPECT_EQ(library.GetFileExtLinkOpt(&mask1, &mask2), 0u);
  EXPECT_EQ(mask1, 0u);
  EXPECT_EQ(mask2, 0u);
}

TEST(TazloCtmLibrary, ExportsOnlyItsEntryPoints) {
  if (!testsupport::HaveTool("nm")) GTEST_SKIP() << "nm is not installed";
  const std::string symbols = testsupport::RunOutput(
      TAZLO_BIN_DIR, "nm -D --defined-only TazloCtm.so | awk '$2 ~ /^[TDBW]$/ {print $3}' | grep -v '^_' | sort");
  std::string sorted;
  {
    std::vector<std::string> names(std::begin(kContextMenuEntries), std::end(kContextMenuEntries));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) sorted += name + "\n";
  }
  EXPECT_EQ(symbols, sorted);
}

}  // namespace
