// The jobs' rules without windows: the clock that leaves paused time out, the pause gate and
// cancel, per-mille steps, the security filter lists, "*" targets and volume deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "AddRules.h"
#include "AppTestEnv.h"
#include "ArchiveItemTree.h"
#include "ExtractRules.h"
#include "JobProgress.h"
#include "Settings.h"

namespace {

// The clock is the lambda reading `now`, so the test moves time by hand. ElapsedMs leaves out
// every span spent paused. Traced: it starts at 5000, runs 1000 ms and pauses for 60000 ms, giving
// 1000. Another 500 ms running gives 1500.
TEST(JobProgress, PausesAndQuestionsDoNotCountAsElapsedTime) {
  uint64_t now = 5000;
  JobProgress progress([&] { return now; });
  progress.StartClock();
  now += 1000;
  progress.SetPaused(true);
  now += 60000;  // a minute paused
  EXPECT_EQ(progress.ElapsedMs(), 1000u);
  progress.SetPaused(false);
  now += 500;
  EXPECT_EQ(progress.ElapsedMs(), 1500u);
  // A question on screen holds the clock the same way, once even when nested in a pause.
  progress.SuspendClock();
  progress.SetPaused(true);
  now += 10000;
  progress.SetPaused(false);
  progress.ResumeClock();
  // The 10000 ms held by both the suspension and the pause are left out only once, so the total
  // stays at 1500 after both are lifted.
  EXPECT_EQ(progress.ElapsedMs(), 1500u);

  // 500 of 1000 bytes in 1.5 s: about 1.5 s are left, shown as 2.
  progress.SetTotal(1000);
  uint64_t seconds = 0;
  EXPECT_FALSE(progress.RemainingSeconds(seconds)) << "no rate before the first bytes";
  progress.Advance(500);
  ASSERT_TRUE(progress.RemainingSeconds(seconds));
  EXPECT_EQ(seconds, 2u);
  // Advance takes the count done so far, not an increment: 1000 of 1000 is all done, so no time
  // remains.
  progress.Advance(1000);
  ASSERT_TRUE(progress.RemainingSeconds(seconds));
  EXPECT_EQ(seconds, 0u);
  // 3*3600 + 25*60 + 7 = 12307 seconds, written as zero-padded hours, minutes and seconds.
  EXPECT_EQ(FormatClock(3 * 3600 + 25 * 60 + 7), L"03:25:07");
}

TEST(JobProgress, PerMilleStepsAreShownOnce) {
  struct Case {
    uint64_t done, total;
    int permille;
  } cases[] = {{0, 0, 0}, {5, 0, 0}, {1, 3, 333}, {3, 3, 1000}, {7, 3, 1000}, {UINT64_MAX / 2, UINT64_MAX, 499}};
  // A zero total gives 0 rather than a division by zero, and done beyond the total is capped at
  // 1000. 1 of 3 truncates to 333. UINT64_MAX/2 over UINT64_MAX is just under a half, so 499 shows
  // that the result truncates and that scaling by 1000 does not overflow at the top of the range.
  for (const Case& c : cases) EXPECT_EQ(PerMille(c.done, c.total), c.permille) << c.done << "/" << c.total;

  JobProgress progress;
  progress.SetTotal(10000);
  // Advance returns the new per-mille only when it differs from the last one shown, and -1
  // otherwise. The first call always shows, even at 0.
  EXPECT_EQ(progress.Advance(0), 0);
  EXPECT_EQ(progress.Advance(5), -1);  // still 0 per mille
  EXPECT_EQ(progress.Advance(10), 1);
  // 19 of 10000 is still 1 per mille, the value already shown. Had Advance added increments, 34
  // would give 3 and show.
  EXPECT_EQ(progress.Advance(19), -1);
  progress.SetTotal(10000);  // a new total shows again
  EXPECT_EQ(progress.Advance(19), 1);
}

TEST(JobProgress, APausedWorkerWaitsAndCancelEndsIt) {
  JobProgress progress;
  progress.SetPaused(true);
  std::atomic<bool> returned{false};
  // The result starts at 1 so that the 0 of a returning call would differ from the value it
  // started with.
  std::atomic<EngineResult> result{1};
  std::thread worker([&] {
    result = progress.WaitWhilePaused();
    returned = true;
  });
  // This only shows that the worker had not returned within 50 ms, which the pause is meant to
  // hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "a paused job must stay in its report";
  progress.SetCancelled();
  worker.join();
  EXPECT_EQ(result.load(), ENGINE_E_USER_CANCEL);
  EXPECT_TRUE(progress.IsPaused());  // cancel alone wakes it; the dialog resumes as well

  JobProgress running;
  // A job that was never paused returns 0 at once, without blocking.
  EXPECT_EQ(running.WaitWhilePaused(), 0u);
}

TEST(ExtractRules, ProtectedFolders) {
  struct Case {
    bool system, program;
    const wchar_t *programs, *programs32;
    std::vector<std::wstring> expected;
  } cases[] = {
      {true, true, L"C:\\Program Files", L"C:\\Program Files (x86)",
       {L"C:\\Windows", L"C:\\Program Files", L"C:\\Program Files (x86)"}},
      // A 32-bit system: both program folders are one.
      {false, true, L"C:\\Program Files", L"c:\\program files\\", {L"C:\\Program Files"}},
      {true, false, L"C:\\Program Files", L"C:\\Program Files (x86)", {L"C:\\Windows"}},
      {false, false, L"C:\\Program Files", L"C:\\Program Files (x86)", {}},
  };
  // A trailing backslash is dropped from each folder. The second program folder is left out when
  // it equals the first, ignoring case and that backslash, as in the 32-bit case.
  for (const Case& c : cases)
    EXPECT_EQ(GetProtectedFolders(c.system, c.program, L"C:\\Windows\\", c.programs, c.programs32), c.expected);
}

TEST(ExtractRules, FilterListsComeFromTheSettings) {
  AppTestEnv env;
  Settings settings;
  settings.protectSystem = 1;
  settings.protectProgram = 0;
  settings.fileExt = 1;
  settings.fileExtMask = 0x08 | 0x80;
  ExtractOptionsImpl options;
  FillSecurityFilter(settings, options);
  EXPECT_EQ(options.Folders(), std::vector<std::wstring>{L"/usr"});
  // Scripts in their Linux forms too.
  EXPECT_EQ(options.Extensions(), (std::vector<std::wstring>{L"bat", L"sh", L"bash", L"csh", L"ksh", L"zsh", L"vbs"}));
  wchar_t** list = nullptr;
  uint32_t count = 0;
  // On success it returns 0 and hands out the extensions in the order FillSecurityFilter put them,
  // so index 6 is "vbs".
  ASSERT_EQ(options.GetExtensionList(&list, &count), 0u);
  ASSERT_EQ(count, 7u);
  EXPECT_STREQ(list[6], L"vbs");
  // A null list pointer is refused with kEngineArgError before anything is written.
  EXPECT_EQ(options.GetFolderList(nullptr, &count), kEngineArgError);

  // Filled anew on every run: switched off, nothing is left.
  settings.protectSystem = 0;
  settings.fileExt = 0;
  FillSecurityFilter(settings, options);
  ASSERT_EQ(options.GetFolderList(&list, &count), 0u);
  EXPECT_EQ(count, 0u);
  // Both outputs had values from the call above (a list and 7), so this shows that an empty filter
  // resets them to null and 0.
  EXPECT_EQ(list, nullptr);
}

TEST(ExtractRules, StarTargets) {
  struct Case {
    const wchar_t* target;
    bool oneTop;
    const wchar_t* expected;
  } cases[] = {
      {L"*/out", true, L"/out"},
      {L"*/out", false, L"/out/a"},
      {L"*/out/", false, L"/out/a"},
      {L"/plain", false, L"/plain"},
  };
  // A leading "*" stands for the archive's name without its extension, under the target. With
  // oneTop set, nothing is added. A trailing slash on the target does not double the separator,
  // and a target without "*" is returned as given.
  for (const Case& c : cases) EXPECT_EQ(ExpandStarTarget(c.target, L"/home/u/a.zip", c.oneTop), c.expected);
  EXPECT_EQ(ExpandStarTarget(L"*/out", L"/home/u/data.tar.gz", false), L"/out/data");
  // Both ".tar.gz" and ".tgz" are stripped whole, leaving "data".
  EXPECT_EQ(ExpandStarTarget(L"*/out", L"/home/u/data.tgz", false), L"/out/data");
}

TEST(ExtractRules, DeletingTheFirstVolumeTakesTheWholeSet) {
  AppTestEnv env;
  const std::string folder = env.Path("volumes");
  for (const char* name : {"x.001", "x.002", "x.003", "x.005", "y.zip"})
    testsupport::WriteFileBytes(folder + "/" + name, name);
  const std::wstring wide = winplat::Utf8ToWide(folder);
  // The set starts at .001 and stops at the first missing number: x.004 is absent, so x.005 is not
  // part of it.
  EXPECT_EQ(ArchiveVolumeFiles(wide + L"/x.001"),
            (std::vector<std::wstring>{wide + L"/x.001", wide + L"/x.002", wide + L"/x.003"}));
  // An archive that is not a numbered volume is a set of one.
  EXPECT_EQ(ArchiveVolumeFiles(wide + L"/y.zip"), std::vector<std::wstring>{wide + L"/y.zip"});

  EXPECT_TRUE(DeleteArchiveFiles(OpenedArchiveFiles({wide + L"/x.001", wide + L"/y.zip"})));
  namespace fs = std::filesystem;
  for (const char* gone : {"x.001", "x.002", "x.003", "y.zip"}) {
    EXPECT_FALSE(fs::exists(folder + "/" + gone)) << gone;
    EXPECT_TRUE(fs::exists(env.Path("home/.local/share/Trash/files/") + gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(folder + "/x.005")) << "stops at the first missing number";
  // An archive gone since, or another file under its name (an entry extracted over it), is
  // reported and left where it is; the others are still taken.
  for (const char* name : {"gone.zip", "replaced.zip", "z.zip"}) testsupport::WriteFileBytes(folder + "/" + name, name);
  const std::vector<OpenedFile> opened =
      OpenedArchiveFiles({wide + L"/gone.zip", wide + L"/replaced.zip", wide + L"/z.zip", wide + L"/never.zip"});
  // OpenedArchiveFiles records the files as they are now, so a path that does not exist yields no
  // entry.
  EXPECT_EQ(opened.size(), 3u) << "a missing archive is no file of it";
  fs::remove(folder + "/gone.zip");
  // Made before the old one goes, so that it cannot take the old one's inode.
  testsupport::WriteFileBytes(folder + "/replaced.new", "the entry");
  fs::rename(folder + "/replaced.new", folder + "/replaced.zip");
  // It returns false because one file was not taken, yet z.zip still goes to the trash.
  EXPECT_FALSE(DeleteArchiveFiles(opened));
  EXPECT_FALSE(fs::exists(folder + "/z.zip"));
  EXPECT_EQ(testsupport::ReadFileBytes(folder + "/replaced.zip"), "the entry");
  EXPECT_FALSE(fs::exists(env.Path("home/.local/share/Trash/files/replaced.zip")));
}

// The records point into the strings of `paths` through data(), and `pointers` point into
// `records`. Records is sized before any address is taken, so neither buffer moves while the tree
// is built.
struct TreeOf {
  explicit TreeOf(std::vector<std::wstring> names) : paths(std::move(names)) {
    records.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      records[i].index = static_cast<uint32_t>(i);
      records[i].path = paths[i].data();
      records[i].attributes = paths[i] == L"docs" ? 0x10 : 0x20;
      pointers.push_back(&records[i]);
    }
    tree.Build(pointers.data(), static_cast<uint32_t>(pointers.size()));
  }
  std::vector<std::wstring> paths;
  std::vector<EngineItemInfo> records;
  std::vector<EngineItemInfo*> pointers;
  ArchiveItemTree tree;
};

// The names a.txt, b.txt and docs\c.txt clash with the archive, and new.txt does not, so answering
// every question takes three calls. With forAll set, one call covers them all.
TEST(AddRules, DuplicatesAreAskedFromTheLastAndForAllStopsTheQuestions) {
  TreeOf archive({L"a.txt", L"a (2).txt", L"b.txt", L"docs", L"docs\\c.txt"});
  struct Case {
    int answer;
    bool forAll;
    int asked;
    std::vector<std::wstring> expected;
  } cases[] = {
      {kDuplicateKeepExisting, false, 3, {L"new.txt"}},
      {kDuplicateKeepExisting, true, 1, {L"new.txt"}},
      {kDuplicateReplace, true, 1, {L"a.txt", L"new.txt", L"b.txt", L"docs\\c.txt"}},
      {kDuplicateKeepBoth, false, 3, {L"a (3).txt", L"new.txt", L"b (2).txt", L"docs\\c (2).txt"}},
      {0, false, 1, {}},
  };
  // Keep both picks the next free number: a (2).txt is taken, so a.txt becomes a (3).txt. Answer 0
  // gives up after the first question, leaving no names and a false result.
  for (const Case& c : cases) {
    std::vector<std::wstring> names = {L"a.txt", L"new.txt", L"b.txt", L"docs\\c.txt"};
    int asked = 0;
    std::vector<std::wstring> proposals;
    const bool kept = ResolveAddDuplicates(names, archive.tree, [&](const ArchiveItemNode&, const std::wstring&,
                                                                    const std::wstring& proposed, bool& forAll) {
      ++asked;
      proposals.push_back(proposed);
      forAll = c.forAll;
      return c.answer;
    });
    EXPECT_EQ(kept, c.answer != 0);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(names, c.expected);
    // The first question is about docs\c.txt in every case, so the clashes are resolved from the
    // last name back to the first.
    EXPECT_EQ(proposals.front(), L"docs\\c (2).txt") << "the last entry is asked first";
  }
}

}  // namespace
