// The engine's problem rows name an entry with its folder as the archive holds it, so that one
// a.txt of many is told apart, on every road a front end takes (the console's test and
// extraction of what it opened, the window's listed archive, the shell's batch): a damaged
// top/sub/a.txt in a zip, a 7z, a plain tar and a .tar.gz made by the peers. (The console prints
// no row's text: these are the rows it is given.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QuietProgress.h"
#include "ScratchInstallation.h"
#include "TazloEngine.h"
#include "TestSupport.h"
#include "winplat.h"

namespace fs = std::filesystem;
using namespace enginetest;
using testsupport::ScratchDir;

namespace {

class ProblemRows : public ScratchEngineTest<ScratchDir> {};

TEST_F(ProblemRows, ADamagedEntryIsNamedWithItsFolder) {
  for (const char* tool : {"tar", "gzip", "zip", "7z"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  std::vector<std::string> damaged;
  ASSERT_TRUE(testsupport::MakeDamagedEntryArchives(dir.path(), &damaged));
  enum class Road { kTest, kExtract, kListedExtract, kShell };
  const struct {
    const char* name;
    Road road;
  } roads[] = {{"console -t", Road::kTest},
               {"console -x", Road::kExtract},
               {"window", Road::kListedExtract},
               {"shell", Road::kShell}};
  for (const std::string& archive : damaged) {
    for (const auto& road : roads) {
      SCOPED_TRACE(archive + ", " + road.name);
      const std::string target = dir / "out";
      fs::remove_all(target);
      const std::wstring path = winplat::Utf8ToWide(dir / archive), folder = winplat::Utf8ToWide(target);
      CQuietExtractProgress progress;
      CFixedExtractOptions options(OVERWRITE_REPLACE);
      errors.entries.clear();
      if (road.road == Road::kShell) {
        std::wstring archives = path, targets = folder;
        wchar_t* archiveList[] = {archives.data()};
        wchar_t* targetList[] = {targets.data()};
        engine.ExtractFiles(instance, archiveList, targetList, 1, &options, nullptr, &progress, &errors);
      } else {
        ASSERT_EQ(engine.Open(instance, path.c_str(), nullptr, &errors), 0u);
        if (road.road == Road::kListedExtract) {
          ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
        }
        if (road.road == Road::kTest) {
          engine.TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &errors);
        } else {
          engine.ExtractArchiveItem(instance, folder.c_str(), nullptr, nullptr, kEngineAllItems, &options, &progress,
                                    &errors);
        }
        engine.Close(instance);
      }
      ASSERT_FALSE(errors.entries.empty());
      bool named = false;
      std::string said;
      for (const auto& [code, text] : errors.entries) said += " " + winplat::WideToUtf8(text) + "=" + std::to_string(code);
      for (const auto& [code, text] : errors.entries) {
        // A row names the entry with its folder, or the archive by its file name.
        EXPECT_TRUE(text == L"top/sub/a.txt" || text == winplat::Utf8ToWide(archive))
            << "neither the entry nor the archive: " << winplat::WideToUtf8(text);
        named = named || text == L"top/sub/a.txt";
      }
      EXPECT_TRUE(named) << "no row names top/sub/a.txt:" << said;
    }
  }
}

}  // namespace
