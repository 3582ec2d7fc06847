// Extract and test jobs in their progress dialog, offscreen: against a double of the engine
// (pause with an injected clock, confirmed cancel, questions) and against the real engine of the
// build with zip and 7z archives made at test time. Pictures of the dialog mid-run and of the
// questions that the main window's tests do not raise go to screenshots/.
#include "JobDialogs.h"
#include "WorkerProgressDlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <deque>
#include <filesystem>
#include <set>
#include <thread>

#include "AppTestEnv.h"
#include "JobTestSupport.h"
#include "Localize.h"
#include "OperationResult.h"
#include "Settings.h"
#include "EngineTestEnv.h"
#include "BulkyTars.h"
#include "TestSupport.h"
#include "VeskRecords.h"
#include "winplat/process.h"

namespace {

// ---- Against a double of the engine ----

// Reports progress until told otherwise; the double counts the reports it got through.
struct SteppingEngine {
  std::atomic<int> reports{0};
  int steps = 1000000;
  EngineResult operator()(ExtractJob&, IExtractProgress& progress) {
    progress.SetArchiveName(L"/home/user/Holiday photos.zip");
    progress.SetTotal(1000);
    for (int i = 0; i < steps; ++i) {
      progress.SetCurrentFile(i % 2 ? L"Beach\\IMG_0001.jpg" : L"Beach\\IMG_0002.jpg");
      if (EngineResult stop = progress.SetCompleted(i, i)) return stop;
      ++reports;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
};

TEST(ExtractJobDouble, CancelWhilePausedEndsWithTheUserCancelResult) {
  SteppingEngine engine;
  ExtractJob job;
  job.call = std::ref(engine);
  ScriptedQuestions questions;
  uint64_t now = 0;
  CExtractProgressDlg dialog(job, nullptr, questions, [&] { return now; });
  questions.dialog = &dialog;
  int stage = 0, atPause = 0;
  Every(&dialog, [&] {
    switch (stage) {
      case 0:
        if (engine.reports < 300) return false;
        now += 2000;
        dialog.UpdateTimes();
        EXPECT_EQ(dialog.ControlAs<QLabel>(1017)->text(), "00:00:02");
        dialog.Refresh();
        SaveShot(dialog, "extract-progress-running");
        dialog.TogglePause();
        atPause = engine.reports;
        stage = 1;
        return false;
      case 1:
        // A paused minute later the clock still says two seconds and the worker stands.
        now += 60000;
        EXPECT_EQ(dialog.State().ElapsedMs(), 2000u);
        dialog.Refresh();
        SaveShot(dialog, "extract-progress");
        stage = 2;
        return false;
      default:
        dialog.RequestCancel();
        return true;
    }
  });
  dialog.RunAndWait();
  EXPECT_EQ(questions.cancelAsked, 1);
  EXPECT_TRUE(questions.pausedWhenAsked);
  EXPECT_LE(engine.reports - atPause, 1) << "a paused job makes no progress";
  EXPECT_EQ(job.result, ENGINE_E_USER_CANCEL);
  EXPECT_TRUE(JobWasCancelled(job, dialog));
  EXPECT_EQ(dialog.ControlAs<QProgressBar>(1009)->maximum(), 1000);
  EXPECT_TRUE(dialog.windowTitle().contains("Holiday photos.zip")) << dialog.windowTitle().toStdString();
}

TEST(ExtractJobDouble, CancelAnsweredNoLeavesAPausedJobPausedAndARunningOneRunning) {
  for (bool pausedFirst : {true, false}) {
    SteppingEngine engine;
    engine.steps = 200;
    ExtractJob job;
    job.call = std::ref(engine);
    ScriptedQuestions questions;
    questions.stop = false;
    CExtractProgressDlg dialog(job, nullptr, questions);
    questions.dialog = &dialog;
    bool asked = false;
    Every(&dialog, [&] {
      if (engine.reports < 20) return false;
      if (pausedFirst) dialog.TogglePause();
      dialog.RequestCancel();
      EXPECT_EQ(dialog.State().IsPaused(), pausedFirst);
      if (pausedFirst) dialog.TogglePause();
      asked = true;
      return true;
    });
    dialog.RunAndWait();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(questions.pausedWhenAsked) << "the job waits while the question is open";
    EXPECT_EQ(job.result, 0u);
    EXPECT_EQ(engine.reports, 200);
    EXPECT_FALSE(JobWasCancelled(job, dialog));
  }
}

TEST(ExtractJobDouble, QuestionsPassAnswersAndHoldTheClock) {
  uint64_t now = 0;
  ScriptedQuestions questions;
  questions.overwriteAnswer = kOverwriteAnswerRename;
  questions.overwriteForAll = true;
  questions.passwords = {QString(40, QLatin1Char('p')), QStringLiteral("short"), QStringLiteral("again")};
  questions.blockedExtract = false;
  questions.blockedForAll = true;
  std::vector<uint32_t> answers;
  wchar_t password[16] = {}, again[16] = {};
  EngineResult passwordResult = 1;
  uint64_t elapsedAfter = 0;
  ExtractJob job;
  CExtractProgressDlg* current = nullptr;
  job.call = [&](ExtractJob&, IExtractProgress& progress) -> EngineResult {
    uint32_t answer = 0, all = 0;
    now += 100;
    progress.AskOverwrite(L"/tmp/out/a.txt", nullptr, L"/tmp/out/a (2).txt", &answer, &all);
    answers.insert(answers.end(), {answer, all});
    // A password longer than the engine's buffer is not cut: the question comes again.
    passwordResult = progress.AskPassword(L"secret.txt", password, 16);
    // Asked again for the same entry: the password was wrong, and the user is told so.
    progress.AskPassword(L"secret.txt", again, 16);
    progress.ConfirmBlockedFile(L"/tmp/out/run.bat", &answer, &all);
    answers.insert(answers.end(), {answer, all});
    elapsedAfter = current->State().ElapsedMs();
    return 0;
  };
  // Every question takes a minute of the clock, which does not count.
  struct SlowQuestions : ScriptedQuestions {
    uint64_t* now;
    int AskOverwrite(QWidget* w, const OverwriteQuestion& q, bool& f) override {
      *now += 60000;
      return ScriptedQuestions::AskOverwrite(w, q, f);
    }
  } slow;
  static_cast<ScriptedQuestions&>(slow) = questions;
  slow.now = &now;
  CExtractProgressDlg dialog(job, nullptr, slow, [&] { return now; });
  current = &dialog;
  dialog.RunAndWait();
  EXPECT_EQ(answers, (std::vector<uint32_t>{OVERWRITE_RENAME, 1, 1, 1}));
  EXPECT_EQ(passwordResult, 0u);
  EXPECT_STREQ(password, L"short");
  EXPECT_STREQ(again, L"again");
  EXPECT_EQ(slow.passwordAsked, 3);
  EXPECT_EQ(slow.wrongPasswordSaid, (std::vector<QString>{QStringLiteral("secret.txt")}));
  EXPECT_EQ(slow.refusedLimit, 15u);
  EXPECT_EQ(elapsedAfter, 100u);
  EXPECT_EQ(job.result, 0u);
}

TEST(ExtractJobDouble, CancelInAQuestionStopsTheJob) {
  for (int which : {0, 1}) {
    ScriptedQuestions questions;
    questions.overwriteAnswer = 0;  // Cancel in the overwrite dialog
    ExtractJob job;
    EngineResult asked = 0;
    job.call = [&](ExtractJob&, IExtractProgress& progress) -> EngineResult {
      uint32_t answer = 0, all = 0;
      wchar_t buffer[8];
      asked = which == 0 ? progress.AskOverwrite(L"/tmp/a", nullptr, L"/tmp/a (2)", &answer, &all)
                         : progress.AskPassword(L"a", buffer, 8);
      return asked ? asked : progress.SetCompleted(1, 1);
    };
    CExtractProgressDlg dialog(job, nullptr, questions);
    dialog.RunAndWait();
    EXPECT_EQ(asked, ENGINE_E_USER_CANCEL);
    EXPECT_TRUE(JobWasCancelled(job, dialog));
  }
}

TEST(ExtractJobDouble, EnterDoesNotEndTheDialogAndEscAsksFirst) {
  SteppingEngine engine;
  engine.steps = 100;
  ExtractJob job;
  job.call = std::ref(engine);
  ScriptedQuestions questions;
  questions.stop = false;
  CExtractProgressDlg dialog(job, nullptr, questions);
  Every(&dialog, [&] {
    if (engine.reports < 5) return false;
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &esc);
    return true;
  });
  dialog.RunAndWait();
  EXPECT_EQ(questions.cancelAsked, 1);
  EXPECT_EQ(engine.reports, 100) << "neither key ended the job";
}

// ---- The dialogs themselves ----

// Acts on the next modal dialog of the type once it is up.
template <typename Dialog>
void WhenShown(const std::function<void(Dialog&)>& act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(*dialog);
    }
  });
  timer->start();
}

TEST(JobDialogs, QuestionsFromTheirTables) {
  OverwriteQuestion question{QStringLiteral("Holiday notes with a rather long name.txt"),
                             QStringLiteral("12.4 KB"),
                             QStringLiteral("14/07/2026 10:21"),
                             QStringLiteral("13.0 KB"),
                             QStringLiteral("15/07/2026 08:02"),
                             QStringLiteral("Holiday notes with a rather long name (2).txt")};
  {
    COverwriteDlg dialog(question);
    EXPECT_TRUE(dialog.windowTitle().startsWith(KeyQText(L"COMP_EXTR_DUPL_TTL01")));
    EXPECT_EQ(dialog.ControlAs<QLabel>(1150)->text(), KeyQText(L"COMP_EXTR_DUPL_DES01"));
    EXPECT_EQ(dialog.ControlAs<QLabel>(1021)->text(), "12.4 KB");
    EXPECT_EQ(dialog.Answer(), kOverwriteAnswerSkip);
    dialog.ControlAs<QRadioButton>(1008)->setChecked(true);
    EXPECT_EQ(dialog.Answer(), kOverwriteAnswerRename);
    dialog.ControlAs<QRadioButton>(1003)->setChecked(true);
    EXPECT_EQ(dialog.Answer(), kOverwriteAnswerReplace);
    dialog.ControlAs<QRadioButton>(1002)->setChecked(true);
  }
  {
    CPasswordDlg dialog(QStringLiteral("docs/secret plans.txt"));
    dialog.ControlAs<QLineEdit>(1000)->setText(QStringLiteral("hunter2"));
    EXPECT_EQ(dialog.ControlAs<QLineEdit>(1000)->echoMode(), QLineEdit::Password);
    dialog.ControlAs<QCheckBox>(1001)->setChecked(true);
    EXPECT_EQ(dialog.ControlAs<QLineEdit>(1000)->echoMode(), QLineEdit::Normal);
    dialog.WipePassword();
    EXPECT_TRUE(dialog.Password().isEmpty());
  }

  // Through the dialogs: a password of 300 characters comes back whole; No in the blocked-file
  // question still counts its check box.
  const QString longPassword(300, QLatin1Char('k'));
  WhenShown<CPasswordDlg>([&](CPasswordDlg& dialog) {
    dialog.ControlAs<QLineEdit>(1000)->setText(longPassword);
    dialog.accept();
  });
  QString password;
  EXPECT_TRUE(DialogQuestions().AskPassword(nullptr, QStringLiteral("a.txt"), password));
  EXPECT_EQ(password, longPassword);

  WhenShown<CBlockedFileDlg>([](CBlockedFileDlg& dialog) {
    dialog.ControlAs<QCheckBox>(1210)->setChecked(true);
    dialog.reject();
  });
  bool forAll = false;
  EXPECT_FALSE(DialogQuestions().ConfirmBlockedFile(nullptr, QStringLiteral("/x/run.bat"), forAll));
  EXPECT_TRUE(forAll);

  WhenShown<COverwriteDlg>([](COverwriteDlg& dialog) {
    dialog.ControlAs<QRadioButton>(1003)->setChecked(true);
    dialog.ControlAs<QCheckBox>(1026)->setChecked(true);
    dialog.accept();
  });
  forAll = false;
  EXPECT_EQ(DialogQuestions().AskOverwrite(nullptr, question, forAll), kOverwriteAnswerReplace);
  EXPECT_TRUE(forAll);
}

// ---- Against the real engine ----


class RealEngine : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    ASSERT_EQ(g_engine->bound, 0u) << "the engine did not load from " << TAZLO_BIN_DIR;
    source_ = scratch_ / "src";
    WriteFileBytes(source_ + "/a.txt", "alpha\n");
    WriteFileBytes(source_ + "/b.txt", "beta\n");
    WriteFileBytes(source_ + "/docs/run.BAT", "echo\n");
    WriteFileBytes(source_ + "/docs/setup.exe", "MZ\n");
  }
  void TearDown() override {
    if (open_) g_engine->engine.Close();
  }
  std::string Make(const std::string& extra = "") {
    const std::string archive = scratch_ / (std::string("t.") + GetParam());
    fs::remove(archive);
    EXPECT_EQ(RunIn(source_, "7z a -t" + std::string(GetParam()) + " " + extra + " " + Quote(archive) +
                                 " a.txt b.txt docs >/dev/null"),
              0);
    return archive;
  }
  void OpenArchive(const std::string& path) {
    if (open_) g_engine->engine.Close();
    CErrorListImpl errors;
    ASSERT_EQ(g_engine->engine.Open(winplat::Utf8ToWide(path).c_str(), nullptr, &errors), 0u);
    ASSERT_EQ(g_engine->engine.LoadAllItemInfo(), 0u);
    open_ = true;
  }
  // Extracts everything of the open archive into the target.
  EngineResult Extract(const std::string& target, ScriptedQuestions& questions, uint32_t mode = OVERWRITE_ASK,
                       bool* cancelled = nullptr, const std::function<void(CExtractProgressDlg&)>& before = {}) {
    ExtractJob job;
    job.kind = target.empty() ? kJobTest : kJobExtract;
    job.engine = &g_engine->engine;
    job.target = winplat::Utf8ToWide(target);
    job.options.SetOverwriteMode(mode);
    job.settings = &settings_;
    CExtractProgressDlg dialog(job, nullptr, questions);
    questions.dialog = &dialog;
    if (before) before(dialog);
    dialog.RunAndWait();
    if (cancelled) *cancelled = JobWasCancelled(job, dialog);
    lastErrors_.clear();
    for (uint32_t i = 0; i < job.errors.GetCount(); ++i) {
      EngineResult code = 0;
      job.errors.GetCode(i, &code);
      lastErrors_.push_back(code);
    }
    return job.result;
  }

  testsupport::ScratchDir scratch_;
  std::string source_;
  Settings settings_;
  bool open_ = false;
  std::vector<EngineResult> lastErrors_;
};

TEST_P(RealEngine, ExtractTestOverwriteForAllAndBlockedFiles) {
  OpenArchive(Make());
  const std::string out = scratch_ / "out";
  ScriptedQuestions questions;
  // Blocked types are asked about (ignoring case); No for all skips them and lists them.
  settings_.fileExt = 1;
  settings_.fileExtMask = 255;
  questions.blockedForAll = true;
  EXPECT_EQ(Extract(out, questions), 0u);
  EXPECT_EQ(ReadFileBytes(out + "/a.txt"), "alpha\n");
  EXPECT_EQ(ReadFileBytes(out + "/docs/setup.exe"), "MZ\n");
  EXPECT_FALSE(fs::exists(out + "/docs/run.BAT"));
  ASSERT_EQ(questions.blockedAsked.size(), 1u);
  EXPECT_TRUE(questions.blockedAsked[0].endsWith("run.BAT"));
  EXPECT_NE(std::find(lastErrors_.begin(), lastErrors_.end(), ENGINE_E_SKIPPED_FOR_SECURITY), lastErrors_.end());

  // Over changed files: skip for all asks once and keeps both.
  WriteFileBytes(out + "/a.txt", "mine\n");
  WriteFileBytes(out + "/b.txt", "mine too\n");
  questions.overwriteForAll = true;
  questions.overwriteAnswer = kOverwriteAnswerSkip;
  settings_.fileExt = 0;
  Extract(out, questions);
  EXPECT_EQ(questions.overwriteAsked, 1);
  EXPECT_EQ(ReadFileBytes(out + "/a.txt"), "mine\n");
  EXPECT_EQ(ReadFileBytes(out + "/b.txt"), "mine too\n");

  // Replace, one by one.
  questions.overwriteForAll = false;
  questions.overwriteAnswer = kOverwriteAnswerReplace;
  questions.overwriteAsked = 0;
  EXPECT_EQ(Extract(out, questions), 0u);
  EXPECT_GE(questions.overwriteAsked, 2);
  EXPECT_EQ(ReadFileBytes(out + "/a.txt"), "alpha\n");

  // Testing writes nothing and succeeds.
  EXPECT_EQ(Extract("", questions), 0u);
  EXPECT_TRUE(lastErrors_.empty());
}

TEST_P(RealEngine, WrongPasswordFailsAndTheRightOneExtracts) {
  OpenArchive(Make("-pSecret9"));
  ScriptedQuestions questions;
  // The script under docs is extracted too, whatever the filter lists hold, so that only the
  // password decides.
  questions.blockedExtract = true;
  questions.blockedForAll = true;
  questions.passwords = {QStringLiteral("wrong")};
  const std::string bad = scratch_ / "bad";
  bool cancelled = true;
  const EngineResult result = Extract(bad, questions, OVERWRITE_ASK, &cancelled);
  if (cancelled) {
    // ZipCrypto cannot tell a wrong password before the CRC: asked again, and giving up cancels.
    EXPECT_EQ(result, ENGINE_E_USER_CANCEL);
    EXPECT_GE(questions.passwordAsked, 2);
  } else {
    // AES checks the key first: every encrypted file is listed with the wrong-password code.
    ASSERT_EQ(lastErrors_.size(), 4u);
    for (EngineResult code : lastErrors_) EXPECT_EQ(code, ENGINE_E_WRONG_PASSWORD);
  }
  EXPECT_EQ(GetParam() == std::string("zip"), cancelled);
  EXPECT_NE(ReadFileBytes(bad + "/a.txt"), "alpha\n");

  OpenArchive(Make("-pSecret9"));
  questions.passwords = {QStringLiteral("Secret9"), QStringLiteral("Secret9"), QStringLiteral("Secret9"),
                         QStringLiteral("Secret9")};
  const std::string good = scratch_ / "good";
  EXPECT_EQ(Extract(good, questions), 0u);
  EXPECT_TRUE(lastErrors_.empty());
  EXPECT_EQ(ReadFileBytes(good + "/a.txt"), "alpha\n");

  // Giving up at the question is a cancel.
  OpenArchive(Make("-pSecret9"));
  questions.passwords.clear();
  Extract(scratch_ / "none", questions, OVERWRITE_ASK, &cancelled);
  EXPECT_TRUE(cancelled);
}

TEST_P(RealEngine, CancelWhilePausedBeforeTheFirstReport) {
  OpenArchive(Make());
  ScriptedQuestions questions;
  bool cancelled = false;
  const EngineResult result = Extract(scratch_ / "cut", questions, OVERWRITE_ASK, &cancelled,
                                      [](CExtractProgressDlg& dialog) {
                                        dialog.TogglePause();
                                        QTimer::singleShot(50, &dialog, [&dialog] { dialog.RequestCancel(); });
                                      });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(questions.cancelAsked, 1);
  EXPECT_NE(result, 0u);
}

// The password question names the entry with its folder, as the archive holds it (a 7z's password
// opens a whole solid block: its question names the archive).
TEST_P(RealEngine, ThePasswordQuestionNamesTheEntryWithItsFolder) {
  const std::string archive = scratch_ / (std::string("docs.") + GetParam());
  ASSERT_EQ(RunIn(source_, "7z a -t" + std::string(GetParam()) + " -pSecret9 " + Quote(archive) + " docs >/dev/null"), 0);
  OpenArchive(archive);
  ScriptedQuestions questions;
  questions.blockedExtract = true;
  questions.blockedForAll = true;
  questions.passwords = {QStringLiteral("Secret9"), QStringLiteral("Secret9")};
  EXPECT_EQ(Extract(scratch_ / "out", questions), 0u);
  ASSERT_FALSE(questions.passwordNames.empty());
  for (const QString& name : questions.passwordNames)
    EXPECT_TRUE(name == QStringLiteral("docs/run.BAT") || name == QStringLiteral("docs/setup.exe") ||
                (GetParam() == std::string("7z") && name == QStringLiteral("docs.7z")))
        << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Formats, RealEngine, ::testing::Values("zip", "7z"));

TEST(RealEngineContainment, AnEntryNamedWithDotDotStaysInsideTheTarget) {
  if (!testsupport::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  const std::string archive = scratch / "evil.zip";
  ASSERT_EQ(testsupport::Run("python3 -c " +
                             Quote("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                   "z.writestr('../../escaped.txt','x')\nz.writestr('ok.txt','y')\nz.close()") +
                             " " + Quote(archive)),
            0);
  CErrorListImpl errors;
  ASSERT_EQ(g_engine->engine.Open(winplat::Utf8ToWide(archive).c_str(), nullptr, &errors), 0u);
  ASSERT_EQ(g_engine->engine.LoadAllItemInfo(), 0u);
  const std::string target = scratch / "a/b/target";
  fs::create_directories(target);
  ExtractJob job;
  job.engine = &g_engine->engine;
  job.target = winplat::Utf8ToWide(target);
  job.options.SetOverwriteMode(OVERWRITE_REPLACE);
  ScriptedQuestions questions;
  CExtractProgressDlg dialog(job, nullptr, questions);
  dialog.RunAndWait();
  g_engine->engine.Close();
  EXPECT_EQ(ReadFileBytes(target + "/ok.txt"), "y");
  EXPECT_FALSE(fs::exists(scratch / "a/escaped.txt"));
  EXPECT_FALSE(fs::exists(scratch / "escaped.txt"));
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
    if (entry.path().filename() == "escaped.txt") {
      EXPECT_EQ(entry.path().string().rfind(target, 0), 0u) << entry.path();
    }
}

// A plain .bz2 or .Z stores no size for its file: the overwrite question says none for it, never
// a size the archive does not hold, and the file that is there by its own.
TEST(RealEngineQuestions, TheOverwriteQuestionSaysNoSizeTheArchiveDoesNotStore) {
  if (!testsupport::HaveTool("bzip2") || !testsupport::HaveTool("compress")) GTEST_SKIP() << "bzip2 or compress missing";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "data.txt", std::string(5000, 'd'));
  ASSERT_EQ(RunIn(scratch.path(), "bzip2 -k data.txt && compress -c data.txt > data.txt.Z"), 0);
  struct Recording : ScriptedQuestions {
    int AskOverwrite(QWidget* owner, const OverwriteQuestion& question, bool& forAll) override {
      asked.push_back(question);
      return ScriptedQuestions::AskOverwrite(owner, question, forAll);
    }
    std::vector<OverwriteQuestion> asked;
  };
  for (const char* name : {"data.txt.bz2", "data.txt.Z"}) {
    SCOPED_TRACE(name);
    const std::string target = scratch / "out";
    WriteFileBytes(target + "/data.txt", "mine\n");
    CErrorListImpl errors;
    ASSERT_EQ(g_engine->engine.Open(winplat::Utf8ToWide(scratch / name).c_str(), nullptr, &errors), 0u);
    ASSERT_EQ(g_engine->engine.LoadAllItemInfo(), 0u);
    ExtractJob job;
    job.engine = &g_engine->engine;
    job.target = winplat::Utf8ToWide(target);
    job.options.SetOverwriteMode(OVERWRITE_ASK);
    Recording questions;
    questions.overwriteAnswer = kOverwriteAnswerSkip;
    CExtractProgressDlg dialog(job, nullptr, questions);
    dialog.RunAndWait();
    g_engine->engine.Close();
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].fileName, "data.txt");
    EXPECT_EQ(questions.asked[0].entrySize, "");
    EXPECT_EQ(questions.asked[0].existingSize, ShortByteSizeText(5));
    EXPECT_EQ(ReadFileBytes(target + "/data.txt"), "mine\n");
  }
}

// The window's Extract of an image the extraction library reads (Rock Ridge beside Joliet): a
// link inside the target is made as a link, one leading out is refused for its item, and a file
// already at a link's name is replaced by the link once the question says so.
TEST(RealEngineLinks, TheExtractionLibrarysLinksComeOutAsLinks) {
  if (!testsupport::HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/a.txt", "alpha\n");
  fs::create_symlink("a.txt", scratch / "src/link");
  fs::create_symlink("/etc/hostname", scratch / "src/abs");
  fs::create_symlink("../../etc/passwd", scratch / "src/escape");
  ASSERT_EQ(RunIn(scratch.path(), "genisoimage -quiet -R -J -o rr.iso src"), 0);
  CErrorListImpl errors;
  ASSERT_EQ(g_engine->engine.Open(winplat::Utf8ToWide(scratch / "rr.iso").c_str(), nullptr, &errors), 0u);
  ASSERT_EQ(g_engine->engine.LoadAllItemInfo(), 0u);
  const std::string target = scratch / "out";
  WriteFileBytes(target + "/link", "mine\n");
  Settings settings;
  ExtractJob job;
  job.kind = kJobExtract;
  job.engine = &g_engine->engine;
  job.target = winplat::Utf8ToWide(target);
  job.options.SetOverwriteMode(OVERWRITE_ASK);
  job.settings = &settings;
  ScriptedQuestions questions;
  questions.overwriteAnswer = kOverwriteAnswerReplace;
  CExtractProgressDlg dialog(job, nullptr, questions);
  questions.dialog = &dialog;
  dialog.RunAndWait();
  g_engine->engine.Close();
  EXPECT_EQ(questions.overwriteAsked, 1);
  EXPECT_EQ(ReadFileBytes(target + "/a.txt"), "alpha\n");
  ASSERT_TRUE(fs::is_symlink(target + "/link"));
  EXPECT_EQ(fs::read_symlink(target + "/link"), "a.txt");
  EXPECT_FALSE(fs::is_symlink(target + "/abs"));
  EXPECT_FALSE(fs::exists(target + "/abs"));
  std::vector<EngineResult> codes;
  for (uint32_t i = 0; i < job.errors.GetCount(); ++i) {
    EngineResult code = 0;
    job.errors.GetCode(i, &code);
    codes.push_back(code);
  }
  // Each refused link says why it was not made, under its own name.
  EXPECT_EQ(codes, (std::vector<EngineResult>{kEngineLibraryErrorBit | VESK_E_LINK_OUTSIDE,
                                              kEngineLibraryErrorBit | VESK_E_LINK_OUTSIDE}));
  EXPECT_FALSE(fs::exists(target + "/escape"));
  CErrorResultDlg shown(job.errors);
  auto* list = shown.ControlAs<QTreeWidget>(1033);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  QStringList names;
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(list->topLevelItem(row)->text(2), KeyQText(L"ERROR_MSG_LINK_OUTSIDE"));
    names << list->topLevelItem(row)->text(1);
  }
  names.sort();
  EXPECT_EQ(names, (QStringList{"abs", "escape"}));
  SaveShot(shown, "links-refused-result");
}

// Through the extract job as the window runs it: a tar's hard link is a second name of its
// member's file, a named pipe is made as one, and a device entry is not made and says so.
TEST(RealEngineLinks, TarHardLinksPipesAndDevicesThroughTheExtractJob) {
  if (!testsupport::HaveTool("tar") || !testsupport::HaveTool("python3"))
    GTEST_SKIP() << "GNU tar and python3 are needed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/a.txt", "alpha\n");
  fs::create_hard_link(scratch / "src/a.txt", scratch / "src/b.txt");
  ASSERT_EQ(RunIn(scratch.path(), "tar -cf t.tar -C src a.txt b.txt && python3 -c 'import sys, tarfile\n"
                                  "t = tarfile.open(sys.argv[1], \"a\", format=tarfile.GNU_FORMAT)\n"
                                  "for name, kind in ((\"pipe\", tarfile.FIFOTYPE), (\"tty0\", tarfile.CHRTYPE)):\n"
                                  "  e = tarfile.TarInfo(name); e.type = kind; t.addfile(e)\n"
                                  "t.close()' t.tar"),
            0);
  CErrorListImpl opened;
  ASSERT_EQ(g_engine->engine.Open(winplat::Utf8ToWide(scratch / "t.tar").c_str(), nullptr, &opened), 0u);
  ASSERT_EQ(g_engine->engine.LoadAllItemInfo(), 0u);
  const std::string target = scratch / "out";
  Settings settings;
  ExtractJob job;
  job.kind = kJobExtract;
  job.engine = &g_engine->engine;
  job.target = winplat::Utf8ToWide(target);
  job.options.SetOverwriteMode(OVERWRITE_ASK);
  job.settings = &settings;
  ScriptedQuestions questions;
  CExtractProgressDlg dialog(job, nullptr, questions);
  questions.dialog = &dialog;
  dialog.RunAndWait();
  g_engine->engine.Close();
  EXPECT_EQ(ReadFileBytes(target + "/b.txt"), "alpha\n");
  EXPECT_TRUE(fs::equivalent(target + "/a.txt", target + "/b.txt"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target + "/pipe")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/tty0")));
  ASSERT_EQ(job.errors.GetCount(), 1u);
  EngineResult code = 0;
  job.errors.GetCode(0, &code);
  EXPECT_EQ(code, kEngineLibraryErrorBit | VESK_E_DEVICE);
  CErrorResultDlg shown(job.errors);
  auto* list = shown.ControlAs<QTreeWidget>(1033);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "tty0");
  EXPECT_EQ(list->topLevelItem(0)->text(2), KeyQText(L"ERROR_MSG_DEVICE_NOT_MADE"));
  SaveShot(shown, "device-not-made-result");
}

}  // namespace

namespace {

TEST(WorkerProgress, AShortOpenShowsNoDialogALongOneDoesAndCancelStopsIt) {
  {
    COpenProgressDlg dialog;
    bool ran = false;
    dialog.RunAndWait([&] { ran = true; }, [] {});
    EXPECT_TRUE(ran);
    EXPECT_FALSE(dialog.WasShown());
  }
  // A worker that only ends when cancelled: the dialog comes up, keeps drawing, and its Cancel
  // reaches the work.
  COpenProgressDlg dialog;
  std::atomic<bool> stop{false};
  bool visible = false;
  QTimer::singleShot(CWorkerProgressDlg::kGraceMs + 300, &dialog, [&] {
    visible = dialog.isVisible();
    SaveShot(dialog, "open-progress");
    dialog.reject();
  });
  dialog.RunAndWait(
      [&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      },
      [&] { stop = true; });
  EXPECT_TRUE(dialog.WasShown());
  EXPECT_TRUE(visible);
  EXPECT_TRUE(stop);
}

}  // namespace

namespace {

struct ReplaceQuestions : ScriptedQuestions {
  bool replace = true;
  std::vector<QString> asked;
  bool ConfirmReplace(QWidget*, const QString& path) override {
    asked.push_back(path);
    return replace;
  }
};

TEST(CompressJobDouble, ProgressCaptionAndTheReplaceQuestion) {
  for (bool replace : {true, false}) {
    ReplaceQuestions questions;
    questions.replace = replace;
    CompressJob job;
    job.kind = kJobConvertSfx;
    uint32_t answer = 99;
    EngineResult after = 1;
    CArchiveProgressDlg* current = nullptr;
    job.call = [&](CompressJob&, ICompressProgress& progress) -> EngineResult {
      progress.SetArchiveName(L"/home/user/Holiday photos.zip");
      progress.SetTotal(200);
      progress.SetCurrentFile(L"/home/user/Beach/IMG_0001.jpg");
      progress.SetCompleted(90);
      progress.Confirm(L"/home/user/Holiday photos.exe", &answer);
      after = progress.SetCompleted(100);
      if (replace) {
        QMetaObject::invokeMethod(current, [current] { SaveShot(*current, "compress-progress"); },
                                  Qt::BlockingQueuedConnection);
      }
      return after;
    };
    CArchiveProgressDlg dialog(job, nullptr, questions);
    current = &dialog;
    dialog.RunAndWait();
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0], "/home/user/Holiday photos.exe");
    EXPECT_EQ(answer, replace ? 0u : 1u);
    EXPECT_EQ(after, replace ? 0u : ENGINE_E_USER_CANCEL) << "Cancel ends the job at its next report";
    EXPECT_EQ(dialog.WasCancelled(), !replace);
    EXPECT_EQ(dialog.ControlAs<QLabel>(1058)->text(), KeyQText(L"COMP_EXEM_PROG_DES01"));
    if (replace) {
      EXPECT_EQ(dialog.ControlAs<QLabel>(1020)->text(), "50%");
    }
  }
}

TEST(CompressJobDouble, OptionTextsAndTheWholePassword) {
  CompressOptionsImpl options;
  EXPECT_EQ(options.HasPassword(), 0);
  const std::wstring password(300, L'z');
  options.SetPassword(password);
  EXPECT_EQ(options.HasPassword(), 1);
  EXPECT_TRUE(options.PasswordGiven());
  std::vector<wchar_t> room(301);
  struct Case {
    wchar_t* buffer;
    uint32_t size;
    EngineResult expected;
  } cases[] = {{nullptr, 10, kEngineArgError}, {room.data(), 300, 122}, {room.data(), 301, 0}};
  for (const Case& c : cases) EXPECT_EQ(options.GetPassword(c.buffer, c.size), c.expected) << c.size;
  EXPECT_EQ(std::wstring(room.data()), password) << "taken whole, never cut";
  options.sfxTitle = L"Photos";
  wchar_t title[7];
  EXPECT_EQ(options.GetSfxTitle(title, 7), 0u);
  EXPECT_EQ(options.GetSfxTitle(title, 6), 122u);
}

}  // namespace

#include <QTreeWidget>

#include "OperationResult.h"

namespace {


TEST(OperationResult, SuccessSingleFailureAndLists) {
  struct Case {
    EngineResult code;
    EngineResult entry;  // 0: an empty list
    bool show;
    int result;
    size_t messages;
    int lists;
  } cases[] = {
      {0, 0, true, 1, 0, 0},
      {ENGINE_E_USER_CANCEL, 0, true, 0, 1, 0},
      {ENGINE_E_USER_CANCEL, 0, false, 0, 0, 0},
      {0, ENGINE_E_CRC, true, 0, 0, 1},
      {ENGINE_E_CRC, ENGINE_E_CRC, false, 0, 0, 0},
      // A warning is listed for the user, and the job still succeeded.
      {0, ENGINE_W_DATA_AFTER_END, true, 1, 0, 1},
      {ENGINE_E_CRC, ENGINE_W_DATA_AFTER_END, true, 0, 0, 1},
      {0, ENGINE_W_HEADERS, true, 1, 0, 1},
  };
  for (const Case& c : cases) {
    CErrorListImpl errors;
    if (c.entry) errors.Add(c.entry, L"docs\\bad.txt");
    SeenDisplay seen;
    EXPECT_EQ(ShowOperationResult(c.code, errors, c.show, nullptr, seen), c.result);
    EXPECT_EQ(seen.errors.size(), c.messages);
    EXPECT_EQ(seen.lists, c.lists);
    if (!seen.errors.empty()) {
      EXPECT_EQ(seen.errors[0], KeyQText(L"ERROR_MSG_USER_CANCEL"));
    }
  }

  CErrorListImpl errors;
  errors.SetContext(L"photos.zip");
  errors.Add(ENGINE_E_SKIPPED_FOR_SECURITY, L"docs\\run.bat");
  errors.Add(0x20009999, L"odd.bin");
  CErrorResultDlg dialog(errors);
  auto* list = dialog.ControlAs<QTreeWidget>(1033);
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "photos.zip");
  EXPECT_EQ(list->topLevelItem(0)->text(2), KeyQText(L"ERROR_MSG_SKIP_BY_SECURITY"));
  // An error and a skip are two things, each counted as what it is.
  EXPECT_TRUE(dialog.ControlAs<QLabel>(1177)->text().endsWith(
      QStringLiteral("%1 1     %2 1").arg(KeyQText(L"WORK_RSLT_ERRO_TXT02"), KeyQText(L"WORK_RSLT_ERRO_TXT04"))))
      << dialog.ControlAs<QLabel>(1177)->text().toStdString();
  SaveShot(dialog, "question-error-result");

  // A warning reads as what it is in the problems list.
  CErrorListImpl warned;
  warned.SetContext(L"padded.zip");
  warned.Add(ENGINE_W_HEADERS, L"");
  CErrorResultDlg warning(warned);
  auto* rows = warning.ControlAs<QTreeWidget>(1033);
  ASSERT_EQ(rows->topLevelItemCount(), 1);
  EXPECT_EQ(rows->topLevelItem(0)->text(2), KeyQText(L"ERROR_MSG_HEADERS_WARNING"));
  SaveShot(warning, "headers-warning-result");

  // The summary counts errors, warnings and skipped files apart; a kind that did not happen is
  // not named, but errors always are.
  const QString entries = KeyQText(L"WORK_RSLT_ERRO_TXT01"), failures = KeyQText(L"WORK_RSLT_ERRO_TXT02"),
                warnings = KeyQText(L"WORK_RSLT_ERRO_TXT03"), skipped = KeyQText(L"WORK_RSLT_ERRO_TXT04");
  const struct {
    std::vector<EngineResult> codes;
    QString summary;
  } summaries[] = {
      {{ENGINE_W_HEADERS}, QStringLiteral("%1 4     %2 0     %3 1").arg(entries, failures, warnings)},
      {{ENGINE_E_SKIPPED_FOR_SECURITY}, QStringLiteral("%1 4     %2 0     %3 1").arg(entries, failures, skipped)},
      {{ENGINE_E_CRC, ENGINE_W_DATA_AFTER_END, ENGINE_E_SKIPPED_FOR_SECURITY, ENGINE_E_SKIPPED_FOR_SECURITY},
       QStringLiteral("%1 4     %2 1     %3 1     %4 2").arg(entries, failures, warnings, skipped)},
  };
  for (const auto& c : summaries) {
    CErrorListImpl list;
    list.SetState(4);
    for (EngineResult code : c.codes) list.Add(code, L"a.txt");
    CErrorResultDlg shown(list);
    EXPECT_EQ(shown.ControlAs<QLabel>(1177)->text(), c.summary);
  }
}

}  // namespace

#include <QComboBox>
#include <QPushButton>

#include "CompressQuestions.h"

namespace {

TEST(CompressQuestions, EncryptionChecksAndSevenZipRules) {
  struct Case {
    const char *password, *confirm;
    const wchar_t* refused;
  } cases[] = {
      {"secret", "secret", nullptr},
      {"secret", "Secret", L"ALRT_WIND_DES03"},
      {"", "", L"ALRT_WIND_DES05"},
      {"caf\u00e9", "caf\u00e9", L"ALRT_WIND_DES06"},
  };
  for (const Case& c : cases) {
    CEncryptDlg dialog(false, 1);
    dialog.ControlAs<QLineEdit>(1000)->setText(QString::fromUtf8(c.password));
    dialog.ControlAs<QLineEdit>(1050)->setText(QString::fromUtf8(c.confirm));
    const wchar_t* refused = dialog.Validate();
    EXPECT_EQ(refused ? std::wstring(refused) : std::wstring(), c.refused ? std::wstring(c.refused) : std::wstring());
    if (refused) {
      EXPECT_TRUE(dialog.Password().isEmpty()) << "a refused password is emptied";
    } else {
      EXPECT_EQ(dialog.Encryption(), 1);
    }
  }
  CEncryptDlg zip(false, 0);
  const QString longPassword(300, QLatin1Char('k'));
  zip.ControlAs<QLineEdit>(1000)->setText(longPassword);
  zip.ControlAs<QLineEdit>(1050)->setText(longPassword);
  EXPECT_EQ(zip.Validate(), nullptr);
  EXPECT_EQ(zip.Password(), longPassword) << "a long password is kept whole";
  EXPECT_TRUE(zip.ControlAs<QComboBox>(1040)->isEnabled());
  EXPECT_FALSE(zip.ControlAs<QCheckBox>(1228)->isEnabled());
  // Every choice shows whole.
  auto* choice = zip.ControlAs<QComboBox>(1040);
  for (int i = 0; i < choice->count(); ++i)
    EXPECT_GE(choice->width(), QFontMetrics(choice->font()).horizontalAdvance(choice->itemText(i)) + 24)
        << choice->itemText(i).toStdString();
  choice->setCurrentIndex(choice->count() - 1);
  SaveShot(zip, "question-encrypt-zip");
  CEncryptDlg sevenZip(true, 0);
  EXPECT_EQ(sevenZip.ControlAs<QComboBox>(1040)->currentData().toInt(), 1) << "7z is AES-256 only";
  EXPECT_FALSE(sevenZip.ControlAs<QComboBox>(1040)->isEnabled());
  SaveShot(sevenZip, "question-encrypt");
}

TEST(CompressQuestions, SelfExtractorOptionsConversionAndAddError) {
  CSfxOptionDlg options(false, QStringLiteral("Photos"), false, QString());
  EXPECT_FALSE(options.Control(1243)->isEnabled());
  options.ControlAs<QCheckBox>(1042)->setChecked(true);
  EXPECT_TRUE(options.Control(1243)->isEnabled());
  EXPECT_FALSE(options.Control(1015)->isEnabled());
  options.ControlAs<QCheckBox>(1071)->setChecked(true);
  EXPECT_TRUE(options.Control(1015)->isEnabled());
  SaveShot(options, "question-sfx-options");

  struct Case {
    const char *typed, *normal;
  } cases[] = {
      {" /home/u/photos ", "/home/u/photos"},
      {"/home/u/photos.zip", "/home/u/photos"},
      {"/home/u/photos.7Z", "/home/u/photos"},
      {"/home/u/photos.EXE", "/home/u/photos.EXE"},
      {"/home/u/photos.v2", "/home/u/photos.v2"},
      {"photos.exe", ""},
      {"/home/u/.zip", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CConvertSfxDlg::NormalizeOutput(QString::fromUtf8(c.typed)), QString::fromUtf8(c.normal)) << c.typed;
  CConvertSfxDlg convert(QStringLiteral("/home/user/Documents/Holiday photos.zip"));
  EXPECT_EQ(convert.Title(), "Holiday photos");
  EXPECT_TRUE(convert.Output().endsWith("/Holiday photos")) << "named without \".exe\" by default";
  EXPECT_FALSE(convert.Control(1074)->isEnabled());
  SaveShot(convert, "question-convert-sfx");

  for (auto [button, answer] : {std::pair{1205, CAddErrorDlg::kYes}, {1206, CAddErrorDlg::kYesAll},
                                {1207, CAddErrorDlg::kNo}}) {
    CAddErrorDlg error(QStringLiteral("/home/user/locked/secret.db"));
    QTimer::singleShot(0, &error, [&error, button = button] { error.ControlAs<QPushButton>(button)->click(); });
    EXPECT_EQ(error.DoModal(), kIdOk);
    EXPECT_EQ(error.Answer(), answer);
    if (button == 1205) SaveShot(error, "question-add-error");
  }

  OverwriteQuestion question{QStringLiteral("notes.txt"), QStringLiteral("1.2 KB"), QStringLiteral("14/07/2026 10:21"),
                             QStringLiteral("2.0 KB"),    QStringLiteral("15/07/2026 08:02"),
                             QStringLiteral("notes (2).txt")};
  CAddDuplicateDlg duplicate(question);
  EXPECT_TRUE(duplicate.ControlAs<QRadioButton>(1008)->text().contains("notes (2).txt"));
  EXPECT_EQ(duplicate.Answer(), kOverwriteAnswerSkip);
  SaveShot(duplicate, "question-add-duplicate");
  // A name's '&' shows as it is, not as the radio's mnemonic.
  question.newName = QStringLiteral("R&D (2).txt");
  CAddDuplicateDlg ampersand(question);
  EXPECT_TRUE(ampersand.ControlAs<QRadioButton>(1008)->text().contains("R&&D (2).txt"));
  SaveShot(ampersand, "question-add-duplicate-ampersand");
}

}  // namespace

#include "BatchExtract.h"

namespace {

TEST(RealEngineBatch, CompressedTarInTwoStepsStarTargetsAndTheTrash) {
  if (!testsupport::HaveTool("7z") || !testsupport::HaveTool("tar")) GTEST_SKIP() << "7z or tar is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  const std::string src = scratch / "src";
  WriteFileBytes(src + "/data/x.txt", "xray\n");
  WriteFileBytes(src + "/b.txt", "bravo\n");
  WriteFileBytes(src + "/top/inner.txt", "inner\n");
  ASSERT_EQ(RunIn(src, "tar czf ../data.tar.gz data b.txt"), 0);
  ASSERT_EQ(RunIn(src, "7z a -tzip ../top.zip top >/dev/null"), 0);
  const std::string out = scratch / "out";
  std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / "data.tar.gz"),
                                        winplat::Utf8ToWide(scratch / "top.zip")};
  std::vector<std::wstring> targets = {winplat::Utf8ToWide("*" + out), winplat::Utf8ToWide("*" + out)};
  Settings settings;
  settings.compressedTarball = 1;
  settings.fileExt = 0;
  ScriptedQuestions questions;
  SeenDisplay seen;
  BatchChoices choices;
  choices.deleteArchives = true;
  ASSERT_TRUE(RunBatch(g_engine->engine, settings, archives, targets, choices, nullptr, questions, seen))
      << (seen.errors.empty() ? "" : seen.errors[0].toStdString());
  // The tar's contents, not a single tar file, under the archive's name less its whole
  // ".tar.gz"; the zip with one top folder straight into the target.
  EXPECT_EQ(ReadFileBytes(out + "/data/data/x.txt"), "xray\n");
  EXPECT_EQ(ReadFileBytes(out + "/data/b.txt"), "bravo\n");
  EXPECT_EQ(ReadFileBytes(out + "/top/inner.txt"), "inner\n");
  EXPECT_EQ(targets[1], winplat::Utf8ToWide(out));
  // Both archives went to the trash; the temporary tar is not the user's and stays out of it.
  EXPECT_FALSE(fs::exists(scratch / "data.tar.gz"));
  EXPECT_FALSE(fs::exists(scratch / "top.zip"));
}

// The shell's Extract with "delete the archive" keeps the archive when an item kept the file
// already in the target (the chosen mode skips it): that entry came out nowhere.
TEST(RealEngineBatch, AnArchiveWithASkippedEntryStays) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/a.txt", "a\n");
  WriteFileBytes(scratch / "src/b.txt", "b\n");
  ASSERT_EQ(RunIn(scratch / "src", "zip -q ../two.zip a.txt b.txt"), 0);
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "b.txt waits in the target" : "nothing in the way");
    fs::remove_all(scratch / "out");
    if (existing) WriteFileBytes(scratch / "out/b.txt", "kept\n");
    std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / "two.zip")};
    std::vector<std::wstring> targets = {winplat::Utf8ToWide(scratch / "out")};
    Settings settings;
    ScriptedQuestions questions;
    SeenDisplay seen;
    BatchChoices choices;
    choices.overwriteMode = OVERWRITE_SKIP;
    choices.deleteArchives = true;
    EXPECT_TRUE(RunBatch(g_engine->engine, settings, archives, targets, choices, nullptr, questions, seen));
    EXPECT_EQ(ReadFileBytes(scratch / "out/b.txt"), existing ? "kept\n" : "b\n");
    EXPECT_EQ(fs::exists(scratch / "two.zip"), existing);
  }
}

// The problems of a damaged compressed tar as the shell's Extract Here shows them, whole or with
// the tar taken out first: one row per damage, under the archive or an entry of it, never under
// the name of the tar inside (gzip keeps the name it compressed: t.tar).
TEST(RealEngineBatch, ADamagedCompressedTarListsEachDamageOnce) {
  for (const char* tool : {"tar", "gzip", "bzip2", "xz", "compress"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  std::string names;
  ASSERT_TRUE(testsupport::MakeDamageTestTars(scratch.path(), &names));
  struct RowsDisplay : SeenDisplay {
    std::vector<std::string> rows;  // context|entry|code
    std::string shot;               // a picture of the real dialog under this name
    std::vector<QString> shownEntries;  // its Entry column
    void ShowErrorList(QWidget*, CErrorListImpl& list) override {
      for (uint32_t i = 0; i < list.GetCount(); ++i) {
        wchar_t context[1024] = {}, text[1024] = {};
        EngineResult code = 0;
        list.GetContext(i, context, 1024);
        list.GetText(i, text, 1024);
        list.GetCode(i, &code);
        rows.push_back(winplat::WideToUtf8(context) + "|" + winplat::WideToUtf8(text) + "|" + std::to_string(code));
      }
      if (!shot.empty()) {
        CErrorResultDlg dialog(list);
        for (QTreeWidget* view : dialog.findChildren<QTreeWidget*>())
          for (int i = 0; i < view->topLevelItemCount(); ++i) shownEntries.push_back(view->topLevelItem(i)->text(1));
        SaveShot(dialog, shot.c_str());
      }
    }
  };
  for (const char* kind : {"gz", "bz2", "xz", "Z"}) {
    for (int tarball = 0; tarball < 2; ++tarball) {
      SCOPED_TRACE(std::string(kind) + (tarball ? ", the tar taken out first" : ""));
      const std::string name = std::string("dmg.tar.") + kind;
      std::string bytes = testsupport::ReadFileBytes(scratch / (std::string("t.tar.") + kind));
      bytes[bytes.size() * 2 / 3] ^= 0x5A;
      WriteFileBytes(scratch / name, bytes);
      std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / name)};
      std::vector<std::wstring> targets = {winplat::Utf8ToWide(scratch / "out")};
      Settings settings;
      settings.compressedTarball = tarball;
      ScriptedQuestions questions;
      RowsDisplay seen;
      if (tarball == 0) seen.shot = std::string("problems-dialog-damaged-tar-") + kind;
      EXPECT_FALSE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
      ASSERT_FALSE(seen.rows.empty());
      std::set<std::string> once;
      for (const std::string& row : seen.rows) {
        const std::string entry = row.substr(row.find('|') + 1, row.rfind('|') - row.find('|') - 1);
        EXPECT_EQ(row.substr(0, row.find('|')), name) << row;
        EXPECT_TRUE(entry == name || names.find(" " + entry) != std::string::npos) << "no entry of the archive: " << row;
        EXPECT_TRUE(once.insert(row).second) << "said twice: " << row;
      }
      // The dialog names no entry for a problem of the archive itself.
      for (size_t i = 0; i < seen.shownEntries.size() && i < seen.rows.size(); ++i)
        if (seen.rows[i].find("|" + name + "|") != std::string::npos) EXPECT_TRUE(seen.shownEntries[i].isEmpty());
    }
  }
}

// The problem rows of the shell's Extract name a damaged entry with its folder as the archive
// holds it (one a.txt of many is told apart), and the archive by its file name; in a zip and a
// 7z whose entry fails its CRC, a tar cut inside the entry's data and a .tar.gz damaged there.
TEST(RealEngineBatch, ProblemRowsNameTheEntryWithItsFolder) {
  for (const char* tool : {"tar", "gzip", "zip", "7z"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  std::vector<std::string> damaged;
  ASSERT_TRUE(testsupport::MakeDamagedEntryArchives(scratch.path(), &damaged));
  struct RowsDisplay : SeenDisplay {
    std::vector<std::pair<std::string, std::string>> rows;  // context, entry
    void ShowErrorList(QWidget*, CErrorListImpl& list) override {
      for (uint32_t i = 0; i < list.GetCount(); ++i) {
        wchar_t context[1024] = {}, text[1024] = {};
        list.GetContext(i, context, 1024);
        list.GetText(i, text, 1024);
        rows.emplace_back(winplat::WideToUtf8(context), winplat::WideToUtf8(text));
      }
    }
  };
  for (const std::string& archive : damaged) {
    SCOPED_TRACE(archive);
    fs::remove_all(scratch / "out");
    std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / archive)};
    std::vector<std::wstring> targets = {winplat::Utf8ToWide(scratch / "out")};
    Settings settings;
    ScriptedQuestions questions;
    RowsDisplay seen;
    EXPECT_FALSE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
    ASSERT_FALSE(seen.rows.empty());
    bool named = false;
    for (const auto& [context, entry] : seen.rows) {
      EXPECT_EQ(context, archive);
      EXPECT_TRUE(entry == archive || entry == "top/sub/a.txt") << "neither the archive nor the entry: " << entry;
      named = named || entry == "top/sub/a.txt";
    }
    EXPECT_TRUE(named) << "no row names top/sub/a.txt";
  }
}

// The shell's Extract of a compressed tar in its real progress dialog: the bar moves, Pause
// holds the writing while the worker stands at it, and the confirmed Cancel stops the run in its
// middle, leaving no partial file and no target folder.
TEST(RealEngineBatch, PauseHoldsAndCancelStopsACompressedTar) {
  for (const char* tool : {"tar", "bzip2"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  ASSERT_TRUE(testsupport::MakeBulkyTars(scratch.path(), 24 << 20, {"bz2"}));
  const std::string out = scratch / "out";
  std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / "t.tar.bz2")};
  std::vector<std::wstring> targets = {winplat::Utf8ToWide(out)};
  Settings settings;
  ScriptedQuestions questions;
  SeenDisplay seen;
  // What the user does, step by step, in the dialog the job shows.
  int stage = 0;
  int barShown = 0;
  uint64_t heldBytes = 0;
  bool grewWhilePaused = false;
  QElapsedTimer held;
  QObject driver;
  Every(&driver, [&] {
    CExtractProgressDlg* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* shown = qobject_cast<CExtractProgressDlg*>(widget); shown && shown->isVisible()) dialog = shown;
    if (!dialog) return false;
    questions.dialog = dialog;
    JobProgress& state = dialog->State();
    switch (stage) {
      case 0:
        // The bar has moved: Pause.
        if (PerMille(state.Completed(), state.Total()) == 0) return false;
        dialog->Refresh();
        barShown = dialog->ControlAs<QProgressBar>(1009)->value();
        SaveShot(*dialog, "extract-progress-shell-compressed-tar");
        dialog->TogglePause();
        stage = 1;
        return false;
      case 1:
        // The worker stands at the pause: nothing more is written while it does.
        if (!state.IsWorkerHeld()) return false;
        heldBytes = testsupport::BytesUnder(out);
        held.start();
        stage = 2;
        return false;
      default:
        if (held.elapsed() < 300) return false;
        grewWhilePaused = testsupport::BytesUnder(out) != heldBytes;
        dialog->RequestCancel();
        stage = 3;
        return true;
    }
  });
  EXPECT_FALSE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
  EXPECT_EQ(stage, 3) << "the job ended before the user's steps: no moving bar, or no pause";
  EXPECT_GT(barShown, 0);
  EXPECT_FALSE(grewWhilePaused) << "files were written while the job was paused";
  EXPECT_EQ(questions.cancelAsked, 1);
  EXPECT_TRUE(questions.pausedWhenAsked);
  EXPECT_TRUE(seen.errors.empty() && seen.lists == 0) << "a cancelled job shows no problems";
  EXPECT_FALSE(fs::exists(out + "/big.txt"));
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace

#include <QEvent>
#include <fstream>

#include "util/AppUtil.h"

namespace {

// Bytes this process has read and written so far, through any file.
struct ProcessIo {
  uint64_t read = 0;
  uint64_t written = 0;
};
ProcessIo ReadProcessIo() {
  ProcessIo io;
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") io.read = value;
    if (key == "wchar:") io.written = value;
  }
  return io;
}

// Sees every extract progress dialog as it comes on the screen, before its worker starts (the
// worker starts from the dialog's own loop, which runs after the show): what the process had read
// and written by then, and a pause that holds the worker at its first report.
class DialogShowWatch : public QObject {
 public:
  explicit DialogShowWatch(const char* shot) : shot_(shot), start_(ReadProcessIo()) { qApp->installEventFilter(this); }
  ~DialogShowWatch() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* object, QEvent* event) override {
    auto* dialog = qobject_cast<CExtractProgressDlg*>(object);
    if (dialog && event->type() == QEvent::Show) {
      const ProcessIo now = ReadProcessIo();
      if (++shown == 1) {
        readBefore = now.read - start_.read;
        writtenBefore = now.written - start_.written;
        if (shot_) SaveShot(*dialog, shot_);
        dialog->TogglePause();
      }
    }
    return false;
  }
  int shown = 0;
  uint64_t readBefore = 0;
  uint64_t writtenBefore = 0;

 private:
  const char* shot_;
  ProcessIo start_;
};

// $TMPDIR named for one test, and given back after it.
struct ScopedTmpDir {
  explicit ScopedTmpDir(const std::string& folder) {
    if (const char* was = getenv("TMPDIR")) old = was, had = true;
    fs::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (had) setenv("TMPDIR", old.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  std::string old;
  bool had = false;
};

// The shell's Extract of a compressed tar: its progress dialog is on the screen before the
// archive is decoded (when it shows, less than half of the archive has been read and less than
// half of the tar written anywhere), and it alone: Pause there holds the worker at its first
// report, and Cancel then ends the run with nothing left under $TMPDIR and no target folder. A
// tar compressed under a name that does not say so goes in two steps; Cancel in the first ends
// the run, with no second dialog and no decode of the archive again.
TEST(RealEngineBatch, TheDialogShowsBeforeTheDecodeAndCancelThereLeavesNothing) {
  for (const char* tool : {"tar", "gzip", "bzip2", "xz"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  ASSERT_TRUE(testsupport::MakeBulkyTars(scratch.path(), 16 << 20, {"gz", "bz2", "xz"}));
  ASSERT_EQ(RunIn(scratch.path(), "bzip2 -1 -c t.tar > backup.bz2"), 0);
  const uint64_t tarBytes = fs::file_size(scratch / "t.tar");
  const std::string tmp = scratch / "tmp";
  const ScopedTmpDir tmpdir(tmp);
  // "Extract to" and "Extract here, into a folder when needed" ("*" before the target) alike.
  for (const char* star : {"", "*"})
  for (const char* name : {"t.tar.bz2", "t.tar.gz", "t.tar.xz", "backup.bz2"}) {
    SCOPED_TRACE(std::string(star) + name);
    const std::string out = scratch / "out";
    std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / name)};
    std::vector<std::wstring> targets = {winplat::Utf8ToWide(star + out)};
    Settings settings;
    ASSERT_EQ(settings.compressedTarball, 1);
    settings.fileExt = 0;
    ScriptedQuestions questions;
    SeenDisplay seen;
    const std::string shot = std::string("extract-progress-shell-first-second-") + (*star ? "here-" : "") + name;
    DialogShowWatch watch(std::string(name) == "t.tar.bz2" ? shot.c_str() : nullptr);
    bool heldAtFirstReport = false;
    QObject driver;
    Every(&driver, [&] {
      CExtractProgressDlg* dialog = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* shown = qobject_cast<CExtractProgressDlg*>(widget); shown && shown->isVisible()) dialog = shown;
      if (!dialog || !dialog->State().IsWorkerHeld()) return false;
      heldAtFirstReport = true;
      questions.dialog = dialog;
      dialog->RequestCancel();
      return true;
    });
    EXPECT_FALSE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
    EXPECT_EQ(watch.shown, 1) << "a second dialog: the archive was decoded again";
    EXPECT_LT(watch.readBefore, fs::file_size(scratch / name) / 2) << "decoded before the dialog showed";
    EXPECT_LT(watch.writtenBefore, tarBytes / 2) << "the tar was written out before the dialog showed";
    EXPECT_TRUE(heldAtFirstReport) << "Pause did not hold the worker";
    EXPECT_EQ(questions.cancelAsked, 1);
    EXPECT_TRUE(seen.errors.empty() && seen.lists == 0) << "a cancelled run shows no problems";
    EXPECT_EQ(testsupport::BytesUnder(tmp), 0u) << "left under $TMPDIR";
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(tmp, ec))
      EXPECT_FALSE(IsOwnTempName(winplat::Utf8ToWide(entry.path().filename().string()))) << entry.path();
    EXPECT_FALSE(fs::exists(out)) << "the target the run made is left";
  }
}

// The first of the two steps fails (the compressed file is damaged in its middle): the failure
// is said under the archive's name, and the archive is not decoded a second time into the target.
TEST(RealEngineBatch, AFailedFirstStepIsSaidAndNotFollowedByASecondDecode) {
  for (const char* tool : {"tar", "bzip2"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  ASSERT_TRUE(testsupport::MakeBulkyTars(scratch.path(), 4 << 20, {}));
  ASSERT_EQ(RunIn(scratch.path(), "bzip2 -1 -c t.tar > backup.bz2"), 0);
  std::string bytes = testsupport::ReadFileBytes(scratch / "backup.bz2");
  bytes[bytes.size() / 2] ^= 0x5A;
  WriteFileBytes(scratch / "backup.bz2", bytes);
  const std::string tmp = scratch / "tmp";
  const ScopedTmpDir tmpdir(tmp);
  const std::string out = scratch / "out";
  std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / "backup.bz2")};
  std::vector<std::wstring> targets = {winplat::Utf8ToWide(out)};
  Settings settings;
  ScriptedQuestions questions;
  SeenDisplay seen;
  int dialogs = 0;
  struct Count : QObject {
    int& dialogs;
    explicit Count(int& d) : dialogs(d) { qApp->installEventFilter(this); }
    ~Count() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
      if (qobject_cast<CExtractProgressDlg*>(object) && event->type() == QEvent::Show) ++dialogs;
      return false;
    }
  } count(dialogs);
  EXPECT_FALSE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
  EXPECT_EQ(dialogs, 1) << "the damaged archive was decoded again";
  EXPECT_FALSE(seen.errors.empty() && seen.lists == 0) << "the failure was not said";
  EXPECT_EQ(testsupport::BytesUnder(tmp), 0u) << "left under $TMPDIR";
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace

#include <sys/wait.h>
#include <unistd.h>

#include "WorkFolder.h"

namespace {

// Everything below folder whose name begins as the working folders' names do.
std::vector<std::string> WorkFoldersUnder(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (entry.path().filename().string().rfind(kWorkFolderPrefix, 0) == 0) found.push_back(entry.path());
  return found;
}

// "Extract here, into a folder when needed" of one archive into folder, with the settings' and
// the questions' defaults.
bool ExtractHereIntoAFolder(const std::string& archive, const std::string& folder, SeenDisplay& seen) {
  std::vector<std::wstring> archives = {winplat::Utf8ToWide(archive)};
  std::vector<std::wstring> targets = {winplat::Utf8ToWide("*" + folder)};
  Settings settings;
  ScriptedQuestions questions;
  return RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen);
}

// "Extract here, into a folder when needed" of a compressed tar (a "*" target) in one pass: an
// archive with one top folder puts it into the target, one with more puts them into a folder
// named after the archive; the target that is reported (and opened) is that one, the result
// counts what the run handled, and no working folder is left. Where the place is taken, each
// file of the user's is asked about once, kept, replaced or kept beside as the answer says; a
// cancel at the question leaves nothing of the run.
TEST(RealEngineBatch, IntoAFolderWhenNeededDecidesInTheOnePass) {
  if (!testsupport::HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/top/a.txt", "archive a\n");
  WriteFileBytes(scratch / "src/top/sub/b.txt", "archive b\n");
  WriteFileBytes(scratch / "src/loose.txt", "loose\n");
  ASSERT_EQ(RunIn(scratch / "src", "tar czf ../one.tar.gz top && tar cJf ../many.tar.xz top loose.txt"), 0);
  const std::string tmp = scratch / "tmp";
  const ScopedTmpDir tmpdir(tmp);
  struct Case {
    const char* archive;
    const char* mine;  // a file of the user's at the place, before the run ("" none)
    int answer;        // the overwrite answer; 0 cancels
    const char* placed;
    std::vector<std::pair<const char*, const char*>> files;  // below out, after the run
    int asked;
  } cases[] = {
      {"one.tar.gz", "", kOverwriteAnswerSkip, "", {{"top/a.txt", "archive a\n"}, {"top/sub/b.txt", "archive b\n"}}, 0},
      {"many.tar.xz", "", kOverwriteAnswerSkip, "/many",
       {{"many/top/a.txt", "archive a\n"}, {"many/loose.txt", "loose\n"}}, 0},
      {"one.tar.gz", "top/a.txt", kOverwriteAnswerSkip, "",
       {{"top/a.txt", "mine\n"}, {"top/sub/b.txt", "archive b\n"}, {"top/keep.txt", "mine\n"}}, 1},
      {"one.tar.gz", "top/a.txt", kOverwriteAnswerReplace, "",
       {{"top/a.txt", "archive a\n"}, {"top/sub/b.txt", "archive b\n"}, {"top/keep.txt", "mine\n"}}, 1},
      {"many.tar.xz", "many/loose.txt", kOverwriteAnswerRename, "/many",
       {{"many/loose.txt", "mine\n"}, {"many/loose (2).txt", "loose\n"}, {"many/top/a.txt", "archive a\n"}}, 1},
      {"one.tar.gz", "top/a.txt", 0, "", {{"top/a.txt", "mine\n"}, {"top/keep.txt", "mine\n"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.mine + " " + std::to_string(c.answer));
    const std::string out = scratch / "out";
    fs::remove_all(out);
    if (*c.mine) {
      WriteFileBytes(out + "/" + c.mine, "mine\n");
      WriteFileBytes(out + "/" + fs::path(c.mine).parent_path().string() + "/keep.txt", "mine\n");
    }
    std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / c.archive)};
    std::vector<std::wstring> targets = {winplat::Utf8ToWide("*" + out)};
    Settings settings;
    settings.fileExt = 0;
    settings.showResult = 1;
    ScriptedQuestions questions;
    questions.overwriteAnswer = c.answer;
    SeenDisplay seen;
    const bool ok = RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen);
    EXPECT_EQ(ok, c.answer != 0);
    EXPECT_EQ(questions.overwriteAsked, c.asked);
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(ReadFileBytes(out + "/" + name), bytes) << name;
    if (c.answer == 0) {
      EXPECT_FALSE(fs::exists(out + "/top/sub")) << "the cancelled run left what it made";
    } else {
      EXPECT_EQ(targets[0], winplat::Utf8ToWide(out + c.placed));
      ASSERT_EQ(seen.resultsShown.size(), 1u);
      EXPECT_EQ(seen.resultsShown[0].toStdString(), out + c.placed);
      EXPECT_GE(seen.filesShown[0], 2u);
    }
    EXPECT_TRUE(WorkFoldersUnder(out).empty());
    EXPECT_EQ(testsupport::BytesUnder(tmp), 0u) << "left under $TMPDIR";
  }
}

// The shell's Extract Here (into a folder when needed) over a folder of the user's: its questions
// name each file with its folder as the archive holds it (two a.txt are told apart), and its
// problem rows name the archive by its file name, as the engine's own rows do, and the entry
// with its folder.
TEST(RealEngineBatch, TheMergeNamesFilesWithTheirFolderAndTheArchiveByItsName) {
  if (!testsupport::HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/top/a.txt", "archive a\n");
  WriteFileBytes(scratch / "src/top/sub/a.txt", "archive sub a\n");
  ASSERT_EQ(RunIn(scratch / "src", "tar czf ../one.tar.gz top"), 0);
  const std::string out = scratch / "out";
  WriteFileBytes(out + "/top/a.txt", "mine\n");
  // A folder of the user's where the archive has a file: never replaced, its entry fails.
  fs::create_directories(out + "/top/sub/a.txt");
  struct Recording : ScriptedQuestions {
    int AskOverwrite(QWidget* owner, const OverwriteQuestion& question, bool& forAll) override {
      asked.push_back(question.fileName);
      return ScriptedQuestions::AskOverwrite(owner, question, forAll);
    }
    std::vector<QString> asked;
  } questions;
  questions.overwriteAnswer = kOverwriteAnswerReplace;
  struct Rows : SeenDisplay {
    std::vector<std::string> rows;  // context|entry
    void ShowErrorList(QWidget*, CErrorListImpl& list) override {
      for (uint32_t i = 0; i < list.GetCount(); ++i) {
        wchar_t context[1024] = {}, text[1024] = {};
        list.GetContext(i, context, 1024);
        list.GetText(i, text, 1024);
        rows.push_back(winplat::WideToUtf8(context) + "|" + winplat::WideToUtf8(text));
      }
    }
  } seen;
  std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / "one.tar.gz")};
  std::vector<std::wstring> targets = {winplat::Utf8ToWide("*" + out)};
  Settings settings;
  settings.fileExt = 0;
  EXPECT_FALSE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
  // In the order the folder lists them.
  std::sort(questions.asked.begin(), questions.asked.end());
  EXPECT_EQ(questions.asked, (std::vector<QString>{QStringLiteral("top/a.txt"), QStringLiteral("top/sub/a.txt")}));
  EXPECT_EQ(seen.rows, std::vector<std::string>{"one.tar.gz|top/sub/a.txt"});
  EXPECT_EQ(ReadFileBytes(out + "/top/a.txt"), "archive a\n");
  EXPECT_TRUE(fs::is_directory(out + "/top/sub/a.txt"));
}

// A compressed tar cut short, extracted into a folder when needed: the failure is said, and no
// working folder stays.
TEST(RealEngineBatch, IntoAFolderWhenNeededOfACutTarIsSaidAndLeavesNoWorkingFolder) {
  if (!testsupport::HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  ASSERT_TRUE(testsupport::MakeBulkyTars(scratch.path(), 2 << 20, {"gz"}));
  std::string bytes = ReadFileBytes(scratch / "t.tar.gz");
  WriteFileBytes(scratch / "cut.tar.gz", bytes.substr(0, bytes.size() / 2));
  const std::string out = scratch / "out";
  SeenDisplay seen;
  EXPECT_FALSE(ExtractHereIntoAFolder(scratch / "cut.tar.gz", out, seen));
  EXPECT_FALSE(seen.errors.empty() && seen.lists == 0) << "the failure was not said";
  EXPECT_TRUE(WorkFoldersUnder(out).empty());
}

// A working folder whose maker is gone (killed) goes with the next run into its folder, whatever
// its road ("Extract Here (into a folder when needed)", "Extract to", the window's Extract); one
// of a running process stays; a name of another form is never taken for one.
TEST(RealEngineBatch, AKilledRunsWorkingFolderGoesWithTheNextRun) {
  if (!testsupport::HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/top/a.txt", "a\n");
  ASSERT_EQ(RunIn(scratch / "src", "tar czf ../one.tgz top"), 0);
  const std::string out = scratch / "out";
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  // This process's mark with the ended child's id and another start time: a maker proven gone.
  const std::string& mark = winplat::OwnProcessMark();
  const std::string sameMachine = mark.substr(mark.find('-', mark.find('-') + 1));
  const std::string gone = std::string(kWorkFolderPrefix) + std::to_string(child) + "-99" + sameMachine + "-0";
  const std::string running = std::string(kWorkFolderPrefix) + mark + "-7";
  const std::string other = std::string(kWorkFolderPrefix) + "notes";
  EXPECT_TRUE(WorkFolderMakerGone(gone));
  EXPECT_FALSE(WorkFolderMakerGone(running));
  EXPECT_FALSE(WorkFolderMakerGone(other));
  for (const char* road : {"smart", "extract to", "window"}) {
    SCOPED_TRACE(road);
    fs::remove_all(out);
    for (const std::string& name : {gone, running, other}) WriteFileBytes(out + "/" + name + "/half.bin", "half");
    SeenDisplay seen;
    if (std::string(road) == "smart") {
      ASSERT_TRUE(ExtractHereIntoAFolder(scratch / "one.tgz", out, seen));
    } else if (std::string(road) == "extract to") {
      std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / "one.tgz")};
      std::vector<std::wstring> targets = {winplat::Utf8ToWide(out)};
      Settings settings;
      ScriptedQuestions questions;
      ASSERT_TRUE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
    } else {
      CErrorListImpl openErrors;
      ASSERT_EQ(g_engine->engine.Open(winplat::Utf8ToWide(scratch / "one.tgz").c_str(), nullptr, &openErrors), 0u);
      ASSERT_EQ(g_engine->engine.LoadAllItemInfo(), 0u);
      Settings settings;
      ExtractJob job;
      job.kind = kJobExtract;
      job.engine = &g_engine->engine;
      job.target = winplat::Utf8ToWide(out);
      job.settings = &settings;
      ScriptedQuestions questions;
      CExtractProgressDlg dialog(job, nullptr, questions);
      dialog.RunAndWait();
      g_engine->engine.Close();
      EXPECT_EQ(job.result, 0u);
    }
    EXPECT_EQ(ReadFileBytes(out + "/top/a.txt"), "a\n");
    EXPECT_FALSE(fs::exists(out + "/" + gone));
    EXPECT_TRUE(fs::exists(out + "/" + running));
    EXPECT_TRUE(fs::exists(out + "/" + other));
  }
}

// The bytes as gzip with stored blocks alone: a byte overwritten in them decodes without a word,
// and only the check value at the stream's end sees it.
std::string StoredGzip(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  size_t at = 0;
  do {
    const size_t size = std::min<size_t>(data.size() - at, 65535);
    const bool last = at + size == data.size();
    out.push_back(last ? '\x01' : '\x00');
    for (unsigned value : {unsigned(size), unsigned(~size & 0xFFFF)}) {
      out.push_back(char(value & 0xFF));
      out.push_back(char(value >> 8));
    }
    out.append(data, at, size);
    at += size;
  } while (at < data.size());
  for (uint32_t value : {crc, uint32_t(data.size())})
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xFF));
  return out;
}

// The shell's "Extract Here (into a folder when needed)" of a compressed tar whose stream fails
// (7 bytes of a member overwritten; the stream whole, so that its end check fails, or cut at 60 %
// with the damaged member before the cut), beside the user's folder of the same name, with
// Replace for every file: each file of the user's keeps its own bytes (no check passed over the
// archive's), the failure is said, what a straight extraction keeps of such a run is what stays,
// and no working folder is left, none even while the problems show.
TEST(RealEngineBatch, IntoAFolderWhenNeededOfAFailedTarReplacesNoFileOfTheUser) {
  for (const char* tool : {"tar", "gzip"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  std::string readme;
  for (int line = 0; line < 60; ++line) readme += "archive readme line " + std::to_string(line) + "\n";
  readme.insert(readme.size() / 2, "[text to damage]");
  std::string later;
  for (int line = 0; line < 6000; ++line) later += "later line " + std::to_string(line * 7919 % 100003) + "\n";
  WriteFileBytes(scratch / "src/one/readme.txt", readme);
  WriteFileBytes(scratch / "src/one/notes.txt", "archive notes\n");
  WriteFileBytes(scratch / "src/one/new.txt", "archive new\n");
  WriteFileBytes(scratch / "src/one/later.txt", later);
  ASSERT_EQ(RunIn(scratch / "src", "tar cf ../t.tar one/readme.txt one/notes.txt one/new.txt one/later.txt"), 0);
  std::string gz = StoredGzip(ReadFileBytes(scratch / "t.tar"));
  WriteFileBytes(scratch / "sound.tar.gz", gz);
  ASSERT_EQ(RunIn(scratch.path(), "gzip -t sound.tar.gz"), 0) << "the stored stream is no sound gzip";
  const size_t damage = gz.find("[text to damage]");
  ASSERT_NE(damage, std::string::npos);
  gz.replace(damage + 1, 7, "XXXXXXX");
  ASSERT_LT(damage, gz.size() * 6 / 10);
  struct Case {
    const char* name;
    size_t size;
    bool keepsNew;  // a straight extraction keeps a file that came out whole before the cut
  } cases[] = {{"damaged.tar.gz", gz.size(), false}, {"cut.tar.gz", gz.size() * 6 / 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string here = scratch / (std::string("here-") + c.name);
    WriteFileBytes(here + "/" + c.name, gz.substr(0, c.size));
    WriteFileBytes(here + "/one/readme.txt", "mine readme\n");
    WriteFileBytes(here + "/one/notes.txt", "mine notes\n");
    std::vector<std::wstring> archives = {winplat::Utf8ToWide(here + "/" + c.name)};
    std::vector<std::wstring> targets = {winplat::Utf8ToWide("*" + here)};
    Settings settings;
    ScriptedQuestions questions;
    questions.overwriteAnswer = kOverwriteAnswerReplace;
    questions.overwriteForAll = true;
    SeenDisplay seen;
    size_t leftWhileShown = 0;
    seen.onShown = [&] { leftWhileShown += WorkFoldersUnder(here).size(); };
    EXPECT_FALSE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
    EXPECT_FALSE(seen.errors.empty() && seen.lists == 0) << "the failure was not said";
    EXPECT_EQ(ReadFileBytes(here + "/one/readme.txt"), "mine readme\n");
    EXPECT_EQ(ReadFileBytes(here + "/one/notes.txt"), "mine notes\n");
    if (c.keepsNew) {
      EXPECT_EQ(ReadFileBytes(here + "/one/new.txt"), "archive new\n");
    } else {
      EXPECT_FALSE(fs::exists(here + "/one/new.txt"));
    }
    EXPECT_FALSE(fs::exists(here + "/one/later.txt")) << "the member cut short, or the run's files of a failed check";
    EXPECT_EQ(leftWhileShown, 0u) << "the working folder waited for the problems' OK";
    EXPECT_TRUE(WorkFoldersUnder(here).empty());
  }
}

// A sound compressed tar with Replace for every file, where the merge meets what it must never
// replace: the archive being read (a member named as it is, in the folder it lies in) keeps its
// bytes, and an archive's folder that lands on a file of the user's (as the top folder, or below
// it) fails and is said, the user's file kept; a file that lands nowhere taken goes in.
TEST(RealEngineBatch, IntoAFolderWhenNeededNeverReplacesTheArchiveNorDropsAFolderOnAFile) {
  if (!testsupport::HaveTool("tar")) GTEST_SKIP() << "tar is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/one/self.tgz", "a member named as its archive\n");
  WriteFileBytes(scratch / "src/one/sub/b.txt", "archive b\n");
  WriteFileBytes(scratch / "src/one/a.txt", "archive a\n");
  ASSERT_EQ(RunIn(scratch / "src", "tar czf ../self.tgz one"), 0);
  const std::string archive = ReadFileBytes(scratch / "self.tgz");
  struct Case {
    const char* mine;     // the user's file, below the folder
    const char* after;    // its bytes after the run
    const char* archive;  // where the archive lies, below the folder
    const char* kept;     // a file of the archive that comes out ("" none)
  } cases[] = {
      {"one/a.txt", "archive a\n", "one/self.tgz", "one/sub/b.txt"},
      {"one/sub", "mine\n", "self.tgz", "one/self.tgz"},
      {"one", "mine\n", "self.tgz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mine) + " " + c.archive);
    const std::string here = scratch / "here";
    fs::remove_all(here);
    WriteFileBytes(here + "/" + c.mine, "mine\n");
    WriteFileBytes(here + "/" + c.archive, archive);
    std::vector<std::wstring> archives = {winplat::Utf8ToWide(here + "/" + c.archive)};
    std::vector<std::wstring> targets = {winplat::Utf8ToWide("*" + here)};
    Settings settings;
    ScriptedQuestions questions;
    questions.overwriteAnswer = kOverwriteAnswerReplace;
    questions.overwriteForAll = true;
    SeenDisplay seen;
    EXPECT_FALSE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
    EXPECT_FALSE(seen.errors.empty() && seen.lists == 0) << "the failure was not said";
    EXPECT_EQ(ReadFileBytes(here + "/" + c.archive), archive) << "the archive being read was replaced";
    EXPECT_EQ(ReadFileBytes(here + "/" + c.mine), c.after);
    if (*c.kept) {
      EXPECT_TRUE(fs::exists(here + "/" + c.kept)) << c.kept;
    }
    EXPECT_TRUE(WorkFoldersUnder(here).empty());
  }
}

}  // namespace

namespace {

// With "ShowResult" on, the result's count is the run's own: the compressed tar is not opened
// (decoded into a copy) once more after its extraction.
TEST(RealEngineBatch, TheResultCountsWhatTheRunHandledWithoutADecodeMore) {
  for (const char* tool : {"tar", "bzip2"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  ASSERT_TRUE(testsupport::MakeBulkyTars(scratch.path(), 8 << 20, {"bz2"}));
  const uint64_t tarBytes = fs::file_size(scratch / "t.tar");
  const ScopedTmpDir tmpdir(scratch / "tmp");
  std::vector<std::wstring> archives = {winplat::Utf8ToWide(scratch / "t.tar.bz2")};
  std::vector<std::wstring> targets = {winplat::Utf8ToWide(scratch / "out")};
  Settings settings;
  settings.showResult = 1;
  ScriptedQuestions questions;
  SeenDisplay seen;
  const ProcessIo before = ReadProcessIo();
  ASSERT_TRUE(RunBatch(g_engine->engine, settings, archives, targets, BatchChoices(), nullptr, questions, seen));
  const uint64_t written = ReadProcessIo().written - before.written;
  EXPECT_EQ(seen.filesShown, std::vector<unsigned>{1});
  EXPECT_LT(written, tarBytes + tarBytes / 2) << "the tar was written out again to count its entries";
}

}  // namespace
