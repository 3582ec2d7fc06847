// A tar read in one pass (plain, or inside gzip, bzip2, xz or Unix compress) through Tazlo.so as
// each front end drives it: the window lists first and extracts the listed archive, the console
// extracts what it opened without a listing, the shell's Extract hands the file to the
// multi-archive export. On each road the caller hears of progress that moves, and its answer
// holds the run (a paused job) or stops it (Cancel) before the end, leaving no partial file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ScratchInstallation.h"
#include "TazloEngine.h"
#include "BulkyTars.h"
#include "QuietProgress.h"
#include "TestSupport.h"
#include "winplat.h"

namespace fs = std::filesystem;
using namespace enginetest;
using testsupport::BytesUnder;
using testsupport::ScratchDir;

namespace {

// What the window's extract job does with the engine's reports: the bar follows them, a paused
// job waits inside the report, and once the user confirmed Cancel the answer stops the run. This
// one pauses at the first report that moves the bar, looks at the target while it waits there,
// and then cancels.
class PausingThenCancelling final : public CQuietExtractProgress {
 public:
  explicit PausingThenCancelling(std::string target) : target_(std::move(target)) {}
  EngineResult SetTotal(uint64_t value) override {
    total = value;
    return 0;
  }
  EngineResult SetCompleted(uint64_t completed, uint64_t) override {
    if (stoppedAt != 0 || completed == 0) return stoppedAt != 0 ? ENGINE_E_USER_CANCEL : 0;
    stoppedAt = completed;
    totalThen = total;
    const uint64_t before = BytesUnder(target_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    grewWhilePaused = BytesUnder(target_) != before;
    return ENGINE_E_USER_CANCEL;
  }
  EngineResult AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*, uint32_t* answer,
                            uint32_t* all) override {
    *answer = OVERWRITE_REPLACE;
    *all = 0;
    return 0;
  }

  uint64_t total = 0;
  uint64_t stoppedAt = 0;  // the value the bar showed when the job paused and then cancelled
  uint64_t totalThen = 0;
  bool grewWhilePaused = false;

 private:
  std::string target_;
};

enum class Road { kWindow, kConsole, kShell };

}  // namespace

class OnePass : public ScratchEngineTest<ScratchDir> {};

TEST_F(OnePass, CancelAndPauseAreHeardOnEveryRoadAndTheBarMoves) {
  for (const char* tool : {"tar", "gzip", "bzip2", "xz", "compress"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  // Large enough that the pass is far from its end when it first reports.
  ASSERT_TRUE(testsupport::MakeBulkyTars(dir.path(), 12 << 20, {"gz", "bz2", "xz", "Z"}));
  const struct {
    const char* name;
    Road road;
  } roads[] = {{"window", Road::kWindow}, {"console", Road::kConsole}, {"shell", Road::kShell}};
  for (const char* archive : {"t.tar", "t.tar.gz", "t.tar.bz2", "t.tar.xz", "t.tar.Z"}) {
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(road.name) + ", " + archive);
      const std::string target = dir / "out";
      const std::wstring path = winplat::Utf8ToWide(dir / archive), folder = winplat::Utf8ToWide(target);
      PausingThenCancelling progress(target);
      CFixedExtractOptions options(OVERWRITE_REPLACE);
      EngineResult result = 0;
      if (road.road == Road::kShell) {
        std::wstring archives = path, targets = folder;
        wchar_t* archiveList[] = {archives.data()};
        wchar_t* targetList[] = {targets.data()};
        result = engine.ExtractFiles(instance, archiveList, targetList, 1, &options, nullptr, &progress, &errors);
      } else {
        ASSERT_EQ(engine.Open(instance, path.c_str(), nullptr, &errors), 0u);
        if (road.road == Road::kWindow) {
          ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
        }
        result = engine.ExtractArchiveItem(instance, folder.c_str(), nullptr, nullptr, kEngineAllItems, &options,
                                           &progress, &errors);
        engine.Close(instance);
      }
      EXPECT_EQ(result, ENGINE_E_USER_CANCEL);
      // The bar moved before the end of a total that was known.
      EXPECT_GT(progress.stoppedAt, 0u) << "no report moved the bar";
      EXPECT_LT(progress.stoppedAt, progress.totalThen);
      EXPECT_FALSE(progress.grewWhilePaused) << "files were written while the job was paused";
      // Stopped in the middle: the file in hand is no file, and the target the run made goes.
      EXPECT_FALSE(fs::exists(target + "/big.txt"));
      EXPECT_FALSE(fs::exists(target));
      fs::remove_all(target);
    }
  }
}
