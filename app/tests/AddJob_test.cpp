// The jobs that write archives from disk files, offscreen: the disk scan with its questions, the
// add and create jobs against the real engine of the build, the open callback object, the
// taskbar entry and priority of a running job, and the batch extraction's last step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <atomic>
#include <filesystem>
#include <thread>

#include "AddScan.h"
#include "ArchiveItemTree.h"
#include "ArchiveJobs.h"
#include "BatchExtract.h"
#include "EngineTestEnv.h"
#include "JobTestSupport.h"
#include "Localize.h"
#include "OperationCallback.h"
#include "OperationResult.h"
#include "Settings.h"
#include "TestSupport.h"
#include "WorkerProgressDlg.h"

namespace {

// The code under test takes wide strings while scratch paths are narrow, so each path goes through
// UTF-8 conversion.
std::wstring W(const std::string& text) { return winplat::Utf8ToWide(text); }

// The names are sorted so expectations don't depend on the order the tree keeps its items. Folders
// appear too, as the expected lists show.
std::vector<std::wstring> NamesOf(ArchiveTree& tree) {
  std::vector<std::wstring> names;
  for (ArchiveFolderNode* node : CollectFileItems(tree)) names.push_back(node->archiveName);
  std::sort(names.begin(), names.end());
  return names;
}

// ---- The disk scan ----

TEST(AddScan, FoldersWholeNamesBelowTheirParentAndUnreadableFilesAsked) {
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "photos/a.jpg", "a");
  WriteFileBytes(scratch / "photos/trip/b.jpg", "b");
  WriteFileBytes(scratch / "notes.txt", "n");
  // The dangling link and the fifo below are the two entries the scan cannot read, so they are
  // what it asks about.
  ASSERT_EQ(symlink((scratch / "gone").c_str(), (scratch / "photos/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((scratch / "photos/pipe").c_str(), 0600), 0);
  // A link from inside photos back to photos, which the scan must not follow. The "more" link
  // below points to a folder outside and is followed.
  ASSERT_EQ(symlink((scratch / "photos").c_str(), (scratch / "photos/trip/loop").c_str()), 0);
  WriteFileBytes(scratch / "extra/c.jpg", "c");
  ASSERT_EQ(symlink((scratch / "extra").c_str(), (scratch / "photos/more").c_str()), 0);

  struct Case {
    std::deque<int> answers;
    bool ok;
    size_t asked;
  } cases[] = {
      // Skip each: both are asked about; Skip all: the first answer covers the second; Stop.
      {{kAddErrorSkip}, true, 2},
      {{kAddErrorSkipAll}, true, 1},
      {{kAddErrorStop}, false, 1},
  };
  // Each case starts with a fresh tree and fresh scripted answers over the same files.
  for (const Case& c : cases) {
    ArchiveTree tree;
    ScriptedQuestions questions;
    questions.addErrorAnswers = c.answers;
    AddScan scan(tree, questions);
    OperationCallback callback;
    // Even with the trailing separator on photos/, the folder is stored by its name, photos, below
    // the archive root.
    EXPECT_EQ(scan.AddPaths({W(scratch / "photos/"), W(scratch / "notes.txt")}, &callback), c.ok);
    EXPECT_EQ(questions.addErrorAsked.size(), c.asked);
    if (!c.ok) {
      EXPECT_TRUE(callback.IsCancelled()) << "a stop ends the scan";
      continue;
    }
    // A linked folder is stored with what it holds; the one leading back up is left out.
    EXPECT_EQ(NamesOf(tree), (std::vector<std::wstring>{L"notes.txt", L"photos", L"photos\\a.jpg", L"photos\\more",
                                                        L"photos\\more\\c.jpg", L"photos\\trip",
                                                        L"photos\\trip\\b.jpg"}));
  }
}

TEST(AddScan, ATakenNameIsAskedUntilAnAnswerForAll) {
  testsupport::ScratchDir scratch;
  for (const char* folder : {"one", "two", "three"}) {
    // Three sources named docs holding the same two files make every file after the first folder a
    // taken name.
    WriteFileBytes(scratch / (std::string(folder) + "/docs/a.txt"), folder);
    WriteFileBytes(scratch / (std::string(folder) + "/docs/b.txt"), folder);
  }
  // Skip without "for all" asks about each taken name: a.txt and b.txt of two and of three, four
  // questions. An answer for all asks once. Rename numbers the copies from 2 in source order.
  struct Case {
    int answer;
    bool forAll;
    size_t asked;
    std::vector<std::wstring> names;
  } cases[] = {
      {kOverwriteAnswerSkip, false, 4, {L"docs", L"docs\\a.txt", L"docs\\b.txt"}},
      {kOverwriteAnswerReplace, true, 1, {L"docs", L"docs\\a.txt", L"docs\\b.txt"}},
      {kOverwriteAnswerRename, true, 1,
       {L"docs", L"docs\\a (2).txt", L"docs\\a (3).txt", L"docs\\a.txt", L"docs\\b (2).txt", L"docs\\b (3).txt",
        L"docs\\b.txt"}},
  };
  for (const Case& c : cases) {
    ArchiveTree tree;
    ScriptedQuestions questions;
    questions.duplicateAnswers = {c.answer};
    questions.duplicateForAll = c.forAll;
    AddScan scan(tree, questions);
    ASSERT_TRUE(AddPathsWithProgress(scan, {W(scratch / "one/docs"), W(scratch / "two/docs"), W(scratch / "three/docs")},
                                     nullptr));
    EXPECT_EQ(questions.duplicateAsked.size(), c.asked) << c.answer;
    EXPECT_EQ(NamesOf(tree), c.names) << c.answer;
    ArchiveFolderNode* a = tree.FindFolderByPath(L"docs\\a.txt");
    ASSERT_NE(a, nullptr);
    // Replace leaves the last folder's file, the others keep the first one under its name.
    EXPECT_EQ(std::wstring(a->diskPath), W(scratch / (c.answer == kOverwriteAnswerReplace ? "three/docs/a.txt" : "one/docs/a.txt")));
  }
  // Cancel in the question: nothing to add.
  ArchiveTree tree;
  ScriptedQuestions questions;
  questions.duplicateAnswers = {0};
  AddScan scan(tree, questions);
  EXPECT_FALSE(AddPathsWithProgress(scan, {W(scratch / "one/docs"), W(scratch / "two/docs")}, nullptr));
}

TEST(AddScan, CancelStopsTheScanAfterTheEntryAtHand) {
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "a/x.txt", "x");
  // The names sort as dangling, x.txt, y.txt, so the unreadable link is met first.
  ASSERT_EQ(symlink((scratch / "gone").c_str(), (scratch / "a/dangling").c_str()), 0);
  WriteFileBytes(scratch / "a/y.txt", "y");
  // Cancel is pressed while the question about the dangling link is open.
  struct CancellingQuestions : ScriptedQuestions {
    OperationCallback* callback = nullptr;
    int AskAddError(QWidget* owner, const QString& path) override {
      // Sets the cancel flag before giving the scripted answer, so the stop comes from the cancel
      // and not from the answer.
      callback->SetCancelled();
      return ScriptedQuestions::AskAddError(owner, path);
    }
  } questions;
  OperationCallback callback;
  questions.callback = &callback;
  ArchiveTree tree;
  AddScan scan(tree, questions);
  EXPECT_FALSE(scan.AddPaths({W(scratch / "a")}, &callback));
  // The folder entry was added before its contents, so it survives the cancel.
  EXPECT_NE(tree.FindFolderByPath(L"a"), nullptr);
  EXPECT_EQ(tree.FindFolderByPath(L"a\\x.txt"), nullptr) << "entries come in name order: x.txt is after it";
  EXPECT_EQ(tree.FindFolderByPath(L"a\\y.txt"), nullptr);

  // The dialog a longer scan shows (the rule itself is the open's).
  CAddProgressDlg dialog;
  dialog.show();
  SaveShot(dialog, "add-progress");
  EXPECT_TRUE(dialog.windowTitle().startsWith(KeyQText(L"EDIT_ADDD_PROG_TTL01")));
}

TEST(CreateJob, TheSourcesReachTheEngineAndASplitArchiveIsNamedByItsFirstVolume) {
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "docs/a.txt", "a");
  ScriptedQuestions questions;
  SeenDisplay display;
  JobContext context;
  context.questions = &questions;
  context.display = &display;
  // 0 means no split; 1 << 20 is a 1 MiB volume size, which switches the archive name to its first
  // volume.
  for (uint64_t volumeSize : {0ull, 1ull << 20}) {
    CompressJob job;
    job.archivePath = W(scratch / "docs.zip");
    job.options.volumeSize = volumeSize;
    std::vector<std::wstring> seen;
    // The engine call is replaced by a recorder of source names, so no archive is written;
    // returning 0 reports success.
    job.call = [&](CompressJob& j, ICompressProgress&) -> EngineResult {
      for (SourceFileInfo* source : j.sources) seen.push_back(source->archiveName);
      return 0;
    };
    EXPECT_TRUE(RunCreateJob(job, {W(scratch / "docs")}, context).ok);
    std::sort(seen.begin(), seen.end());
    // The folder itself is a source alongside its file.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"docs", L"docs\\a.txt"}));
    EXPECT_EQ(job.archivePath, W(scratch / (volumeSize ? "docs.zip.001" : "docs.zip")));
  }
}

// ---- The open callback ----

TEST(OperationCallback, QuietPromptingAndCancelled) {
  ScriptedQuestions questions;
  questions.passwords = {QStringLiteral("Secret9")};
  // The buffer starts non-empty, so the quiet query's empty result shows that it was written.
  wchar_t buffer[16] = {L'x'};
  OperationCallback quiet;
  // Without questions, the callback returns 0 with an empty password and asks nothing.
  EXPECT_EQ(quiet.QueryPassword(L"a.zip", buffer, 16), 0u);
  EXPECT_STREQ(buffer, L"");
  EXPECT_EQ(questions.passwordAsked, 0);

  OperationCallback asking(questions, nullptr);
  // This query uses up the one scripted password.
  EXPECT_EQ(asking.QueryPassword(L"a.zip", buffer, 16), 0u);
  EXPECT_STREQ(buffer, L"Secret9");
  // Giving up at the question cancels the operation, and every later query says so.
  EXPECT_EQ(asking.QueryPassword(L"a.zip", buffer, 16), ENGINE_E_USER_CANCEL);
  EXPECT_EQ(asking.QueryCancel(0, 0), ENGINE_E_USER_CANCEL);

  // Tied to a job: the job's cancel reaches it.
  JobProgress state;
  // The third argument ties the callback to a job's progress state.
  OperationCallback tied(questions, nullptr, &state);
  EXPECT_EQ(tied.QueryCancel(0, 0), 0u);
  state.SetCancelled();
  EXPECT_EQ(tied.QueryCancel(0, 0), ENGINE_E_USER_CANCEL);
}

TEST(OperationCallback, AQuietOpenOfAnArchiveWithEncryptedNamesAsksNothing) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  const std::string archive = MakeLockedSevenZip(scratch);
  OperationCallback quiet;
  CErrorListImpl errors;
  // No questions object is given, so the quiet callback can offer only the empty password and the
  // open fails without a prompt.
  EXPECT_NE(g_engine->engine.Open(W(archive).c_str(), &quiet, &errors), 0u) << "the empty password opens nothing";
  g_engine->engine.Close();
}

// ---- Taskbar and priority of a running job ----

struct RecordingTaskbar : JobTaskbar {
  // Record takes the lock so calls from different threads append one at a time.
  std::mutex mutex;
  std::vector<std::pair<char, int>> calls;  // 'b'egin, 's'tate, 'v'alue, 'e'nd
  void Record(char what, int value) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.emplace_back(what, value);
  }
  void Begin() override { Record('b', 0); }
  void End() override { Record('e', 0); }
  void SetState(QWidget*, int state) override { Record('s', state); }
  void SetValue(QWidget*, int permille) override { Record('v', permille); }
};

TEST(JobTaskbarAndPriority, AJobShowsItsProgressAndRunsLowerWhenAsked) {
  RecordingTaskbar taskbar;
  ExtractJob job;
  std::atomic<bool> release{false};
  // The job reports four units and completes 0 to 4. At 2 it waits for release, so the priority
  // can be changed while the worker runs.
  job.call = [&](ExtractJob&, IExtractProgress& progress) -> EngineResult {
    progress.SetTotal(4);
    for (uint64_t done = 0; done <= 4; ++done) {
      while (done == 2 && !release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (EngineResult stop = progress.SetCompleted(done, done)) return stop;
    }
    return 0;
  };
  ScriptedQuestions questions;
  CExtractProgressDlg dialog(job, nullptr, questions);
  dialog.UseTaskbar(taskbar);
  std::vector<int> nices;
  // The lambda returns false until the worker reports a nice value. It then changes the priority
  // three times and lets the job finish.
  Every(&dialog, [&] {
    if (dialog.WorkerNice() < 0) return false;
    // Below normal lowers the worker; above normal needs privileges and runs as normal.
    for (int row : {2, 0, 1}) {  // below normal, above normal, normal
      dialog.ControlAs<QComboBox>(1010)->setCurrentIndex(row);
      nices.push_back(dialog.WorkerNice());
    }
    release = true;
    return true;
  });
  dialog.RunAndWait();
  ASSERT_EQ(nices.size(), 3u);
  // Nice 10 is the below-normal level.
  EXPECT_EQ(nices[0], 10);
  EXPECT_EQ(nices[1], 0) << "above normal runs as normal";
  // Back to normal: done where privileges allow it, else the list shows what is in force.
  if (nices[2] != 0) {
    EXPECT_EQ(nices[2], 10);
    EXPECT_EQ(dialog.ControlAs<QComboBox>(1010)->currentIndex(), 2);
  }
  // Progress is sent in permille: 1 of 4 done gives 250, so the five completions give 0, 250, 500,
  // 750 and 1000. They fall between the normal state and the no-progress state that precedes End.
  const std::vector<std::pair<char, int>> expected = {{'b', 0},   {'s', kTaskbarNormal}, {'v', 0},   {'v', 250},
                                                      {'v', 500}, {'v', 750},            {'v', 1000}, {'s', kTaskbarNoProgress},
                                                      {'e', 0}};
  EXPECT_EQ(taskbar.calls, expected);

  // An open: indeterminate while it runs.
  RecordingTaskbar openBar;
  COpenProgressDlg open;
  open.UseTaskbar(openBar);
  // An open with empty work and finish functions still sets the indeterminate state before
  // clearing it.
  open.RunAndWait([] {}, [] {});
  EXPECT_EQ(openBar.calls, (std::vector<std::pair<char, int>>{
                               {'b', 0}, {'s', kTaskbarIndeterminate}, {'s', kTaskbarNoProgress}, {'e', 0}}));
}

// ---- Against the real engine ----

class RealEngineAdd : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    ASSERT_EQ(g_engine->bound, 0u);
    // Both trees hold the same relative names with different contents, so adding from new collides
    // with what was archived from src.
    WriteFileBytes(scratch_ / "src/a.txt", "alpha\n");
    WriteFileBytes(scratch_ / "src/docs/b.txt", "beta\n");
    WriteFileBytes(scratch_ / "new/a.txt", "newer alpha\n");
    WriteFileBytes(scratch_ / "new/docs/b.txt", "newer beta\n");
    // The archive extension is the test parameter, zip or 7z.
    archive_ = scratch_ / (std::string("t.") + GetParam());
  }
  // Closing in TearDown leaves the shared engine without an open archive for the next test.
  void TearDown() override { Close(); }
  // Reopens the archive and rebuilds tree_ from every engine item; the add job checks names
  // against this tree.
  void Open() {
    Close();
    CErrorListImpl errors;
    ASSERT_EQ(g_engine->engine.Open(W(archive_).c_str(), nullptr, &errors), 0u);
    EngineItemInfo** items = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(g_engine->engine.LoadAllItemInfo(), 0u);
    ASSERT_EQ(g_engine->engine.GetAllItem(&items, &count), 0u);
    tree_.Build(items, count);
    open_ = true;
  }
  void Close() {
    // The tree is reset before the engine closes, and the engine is closed only if Open got
    // through to the end.
    tree_.Reset();
    if (open_) g_engine->engine.Close();
    open_ = false;
  }
  std::string Listed() {
    // 7z's technical listing, cut to sorted Path lines, shows which names the archive holds.
    return testsupport::RunOutput("/", "7z l -ba -slt " + Quote(archive_) + " | grep '^Path = ' | sort");
  }
  std::string Extracted(const std::string& name) {
    // Extracts one entry to stdout, with error output dropped, to read its content.
    return testsupport::RunOutput("/", "7z e -so " + Quote(archive_) + " " + Quote(name) + " 2>/dev/null");
  }

  testsupport::ScratchDir scratch_;
  std::string archive_;
  ArchiveItemTree tree_;
  bool open_ = false;
};

TEST_P(RealEngineAdd, CreateThenAddWithTheDuplicateAnswers) {
  ScriptedQuestions questions;
  SeenDisplay display;
  JobContext context;
  context.questions = &questions;
  context.display = &display;
  {
    CompressJob job;
    job.engine = &g_engine->engine;
    job.archivePath = W(archive_);
    job.options.UseDefaults(std::string(GetParam()) == "7z");
    // The archive starts with a.txt at the root and docs/b.txt.
    const JobOutcome made = RunCreateJob(job, {W(scratch_ / "src/a.txt"), W(scratch_ / "src/docs")}, context);
    ASSERT_TRUE(made.ok) << (display.errors.empty() ? "" : display.errors[0].toStdString());
  }
  EXPECT_EQ(Extracted("docs/b.txt"), "beta\n");

  // The cases run in order on the same archive. Skip drops the only entry, so no job runs. Rename
  // adds a (2).txt beside a.txt. Replace then overwrites a.txt with the newer content.
  struct Case {
    int answer;
    bool ran;
    const char* a;       // a.txt afterwards
    const char* listed;  // a further name, or null
  } cases[] = {
      {kOverwriteAnswerSkip, false, "alpha\n", nullptr},  // every entry dropped: no job
      {kOverwriteAnswerRename, true, "alpha\n", "Path = a (2).txt"},
      {kOverwriteAnswerReplace, true, "newer alpha\n", nullptr},
  };
  for (const Case& c : cases) {
    Open();
    questions.duplicateAnswers = {c.answer};
    questions.duplicateAsked.clear();
    CompressJob job;
    job.engine = &g_engine->engine;
    job.options.UseDefaults(std::string(GetParam()) == "7z");
    // The empty folder argument adds at the archive root, where a.txt is taken.
    const JobOutcome added = RunAddJob(job, tree_, L"", {W(scratch_ / "new/a.txt")}, context);
    Close();
    EXPECT_EQ(added.ran, c.ran) << c.answer;
    // Each run asks once, about a.txt only.
    EXPECT_EQ(questions.duplicateAsked, (std::vector<QString>{"a.txt"}));
    EXPECT_EQ(Extracted("a.txt"), c.a) << c.answer;
    if (c.listed) {
      EXPECT_NE(Listed().find(c.listed), std::string::npos) << Listed();
    }
  }

  // Into a folder of the archive, answered for all at the first question.
  Open();
  questions.duplicateAnswers = {kOverwriteAnswerReplace};
  questions.duplicateForAll = true;
  questions.duplicateAsked.clear();
  WriteFileBytes(scratch_ / "more/b.txt", "bravo\n");
  WriteFileBytes(scratch_ / "more/c.txt", "charlie\n");
  CompressJob job;
  job.engine = &g_engine->engine;
  job.options.UseDefaults(std::string(GetParam()) == "7z");
  // Into docs: b.txt is taken and c.txt is new, so one question answered for all covers the add.
  EXPECT_TRUE(RunAddJob(job, tree_, L"docs", {W(scratch_ / "more/b.txt"), W(scratch_ / "more/c.txt")}, context).ok);
  Close();
  EXPECT_EQ(questions.duplicateAsked.size(), 1u);
  EXPECT_EQ(Extracted("docs/b.txt"), "bravo\n");
  EXPECT_EQ(Extracted("docs/c.txt"), "charlie\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, RealEngineAdd, ::testing::Values("zip", "7z"));

TEST(RealEngineBatchEnd, OneTargetIsOpenedOrReportedAsTheSettingsSay) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/one.txt", "1");
  WriteFileBytes(scratch / "src/sub/two.txt", "2");
  WriteFileBytes(scratch / "src/sub/three.txt", "3");
  // The zip holds one.txt, sub and the two files in sub.
  ASSERT_EQ(RunIn(scratch / "src", "7z a -tzip ../one.zip one.txt sub >/dev/null"), 0);
  struct Case {
    int showResult;
    bool openFolder;
    bool openFromResult;
    size_t shown, opened;
  } cases[] = {{0, false, false, 0, 0}, {0, true, false, 0, 1}, {1, true, false, 1, 0}, {1, false, true, 1, 1}};
  for (const Case& c : cases) {
    // Each case builds a Settings, which loads from the registry key, then overrides two of its
    // fields.
    Settings settings;
    settings.showResult = c.showResult;
    settings.compressedTarball = 0;
    std::vector<std::wstring> archives = {W(scratch / "one.zip")};
    std::vector<std::wstring> targets = {W(scratch / "out")};
    BatchChoices choices;
    choices.overwriteMode = OVERWRITE_REPLACE;
    choices.openFolder = c.openFolder;
    ScriptedQuestions questions;
    SeenDisplay display;
    display.openFromResult = c.openFromResult;
    // RunBatch extracts the one archive into the one target folder, out.
    ASSERT_TRUE(RunBatch(g_engine->engine, settings, archives, targets, choices, nullptr, questions, display));
    EXPECT_EQ(display.resultsShown.size(), c.shown);
    // The result counts the entries the run handled (its folder entry among them), not the
    // archives: as the run counted them, without opening the archive again.
    if (c.shown) {
      EXPECT_EQ(display.filesShown, std::vector<unsigned>{4});
    }
    ASSERT_EQ(display.opened.size(), c.opened);
    if (c.opened) {
      EXPECT_EQ(display.opened[0].toStdString(), scratch / "out");
    }
  }
}

}  // namespace
