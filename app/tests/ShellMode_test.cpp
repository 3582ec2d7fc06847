// Shell mode: the hand-over block as lists, the job of each kind, and the program itself taking
// a block of kind 12 and extracting a zip made by the zip tool.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <QFileInfo>
#include <QDialog>
#include <QElapsedTimer>
#include <QProcess>

#include "ArchiveEngine.h"
#include "Settings.h"
#include "ShellHandOver.h"
#include "MainFrame.h"
#include "CompressDlg.h"
#include "InstanceChannel.h"
#include "ShellMode.h"
#include "Startup.h"
#include "WorkerProgressDlg.h"
#include "EngineTestEnv.h"
#include "BulkyTars.h"
#include "TestSupport.h"
#include "UiWait.h"
#include "util/AppUtil.h"
#include "winplat.h"

namespace fs = std::filesystem;

namespace {

// The writer's side as the context-menu library fills it.
struct Block {
  explicit Block(int kind, const std::vector<std::pair<const wchar_t*, const wchar_t*>>& entries) {
    writer.SetKind(kind);
    for (const auto& [name, value] : entries) writer.Append(name, value);
    pair = writer.Create();
  }
  ~Block() {
    if (pair) CShellHandOver::Close(pair);
  }
  CShellHandOver writer;
  HandOverPair* pair = nullptr;
};

TEST(ShellMode, BlockBecomesTwoLists) {
  {
    Block block(13, {{L"/data/a.zip", L"/out"}, {L"/data/b.7z", L"/out2"}});
    ASSERT_NE(block.pair, nullptr);
    CShellHandOver reader;
    ShellJob job;
    ASSERT_TRUE(TakeShellJob(reader, job));
    EXPECT_EQ(job.kind, kShellExtractTo);
    EXPECT_EQ(job.sources, (std::vector<std::wstring>{L"/data/a.zip", L"/data/b.7z"}));
    EXPECT_EQ(job.targets, (std::vector<std::wstring>{L"*/out", L"*/out2"}));
    // The writer was released.
    EXPECT_EQ(CShellHandOver::Wait(block.pair, 0), WAIT_OBJECT_0);
  }
  {
    Block block(6, {{L"/data/x", nullptr}});
    CShellHandOver reader;
    ShellJob job;
    ASSERT_TRUE(TakeShellJob(reader, job));
    EXPECT_EQ(job.kind, kShellCompressEach);
    EXPECT_EQ(job.targets, std::vector<std::wstring>{L""});
  }
  {
    // No block at all, and a block without entries: nothing to do.
    CShellHandOver reader;
    ShellJob job;
    EXPECT_FALSE(TakeShellJob(reader, job));
    Block block(12, {});
    EXPECT_FALSE(TakeShellJob(reader, job));
  }
}

class RecordingJobs : public ShellJobs {
 public:
  RecordingJobs(CArchiveEngine& engine, Settings& settings) : ShellJobs(engine, settings) {}
  std::vector<std::string> calls;
  int Compress(const std::vector<std::wstring>& s, const std::wstring& a) override { return Note("compress", s, {a}); }
  int CompressSfx(const std::vector<std::wstring>& s, const std::wstring& a) override { return Note("sfx", s, {a}); }
  int CompressEach(const std::vector<std::wstring>& s, const std::vector<std::wstring>& t) override {
    return Note("each", s, t);
  }
  int CompressAndMail(const std::vector<std::wstring>& s, const std::wstring& t) override { return Note("mail", s, {t}); }
  int AddToArchive(const std::vector<std::wstring>& s, const std::wstring& a) override { return Note("add", s, {a}); }
  int RunBatchExtract(std::vector<std::wstring> s, std::vector<std::wstring> t, const BatchChoices& c) override {
    choices = c;
    return Note("extract", s, t);
  }
  BatchChoices choices;
  int CompressWithDialog(const std::vector<std::wstring>& s, const std::wstring& a) override {
    return Note("compress-dialog", s, {a});
  }
  int RunBatchExtractWithDialog(const std::vector<std::wstring>& s, const std::wstring& t) override {
    return Note("extract-dialog", s, {t});
  }

 private:
  int Note(const char* what, const std::vector<std::wstring>& s, const std::vector<std::wstring>& t) {
    std::string line = what;
    for (const auto& x : s) line += " " + winplat::WideToUtf8(x);
    line += " ->";
    for (const auto& x : t) line += " " + winplat::WideToUtf8(x);
    calls.push_back(line);
    return 1;
  }
};

TEST(ShellMode, EachKindRunsItsJob) {
  CArchiveEngine engine;
  Settings settings;
  const struct {
    int kind;
    const char* call;  // null: nothing runs
  } cases[] = {
      {2, "compress /a /b -> /t1"}, {5, "compress /a /b -> /t1"}, {4, "mail /a /b -> /t1"},
      {3, "sfx /a /b -> /t1"},       {6, "each /a /b -> /t1 /t2"},  {9, "add /a /b -> /t1"},      {12, "extract /a /b -> /t1 /t2"},
      {7, "compress-dialog /a /b -> /t1"}, {8, "compress-dialog /a /b -> /t1"},
      {10, "extract-dialog /a /b -> /t1"}, {11, "extract-dialog /a /b -> /t1"},
      {1, nullptr},                  {14, nullptr},                {15, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    RecordingJobs jobs(engine, settings);
    ShellJob job{c.kind, {L"/a", L"/b"}, {L"/t1", L"/t2"}};
    EXPECT_EQ(RunShellJob(job, jobs), c.call ? 1 : 0);
    if (c.call)
      EXPECT_EQ(jobs.calls, std::vector<std::string>{c.call});
    else
      EXPECT_TRUE(jobs.calls.empty());
  }
}

// The dialog kinds go through the compress and extract dialogs, offered with the block's target.
TEST(ShellMode, DialogKindsOfferTheTargetFirst) {
  struct PickingUi : FrameUi {
    bool AskExtract(QWidget*, Settings&, ExtractRequest& request) override {
      offered = request.target;
      request.target = QStringLiteral("/chosen/");
      request.makeFolder = true;
      request.overwriteMode = OVERWRITE_REPLACE;
      request.deleteAfterwards = true;
      return true;
    }
    int RunCompressDialog(CCompressDlg& dialog) override {
      offered = dialog.ArchivePath();
      return kIdCancel;
    }
    QString offered;
  };
  struct Jobs : RecordingJobs {
    Jobs(CArchiveEngine& engine, Settings& settings) : RecordingJobs(engine, settings) {
      auto picking = std::make_unique<PickingUi>();
      ui = picking.get();
      ui_ = std::move(picking);
    }
    int CompressWithDialog(const std::vector<std::wstring>& s, const std::wstring& a) override {
      return ShellJobs::CompressWithDialog(s, a);
    }
    int RunBatchExtractWithDialog(const std::vector<std::wstring>& s, const std::wstring& t) override {
      return ShellJobs::RunBatchExtractWithDialog(s, t);
    }
    PickingUi* ui;
  };
  CArchiveEngine engine;
  Settings settings;
  Jobs jobs(engine, settings);
  EXPECT_EQ(RunShellJob({kShellExtractDialog, {L"/a.zip", L"/b.tar.gz"}, {L"/out", L""}}, jobs), 1);
  EXPECT_EQ(jobs.ui->offered, QStringLiteral("/out"));
  // One folder per archive (a compressed tar's named without ".tar"), and the dialog's choices
  // go to the batch.
  EXPECT_EQ(jobs.calls, std::vector<std::string>{"extract /a.zip /b.tar.gz -> /chosen/a/ /chosen/b/"});
  EXPECT_EQ(jobs.choices.overwriteMode, static_cast<uint32_t>(OVERWRITE_REPLACE));
  EXPECT_TRUE(jobs.choices.deleteArchives);
  jobs.calls.clear();
  // A cancelled compress dialog makes nothing.
  EXPECT_EQ(RunShellJob({kShellCompressDialog, {L"/x", L"/y"}, {L"/x.zip", L""}}, jobs), 0);
  EXPECT_EQ(jobs.ui->offered, QStringLiteral("/x.zip"));
  EXPECT_TRUE(jobs.calls.empty());
}

// Kind 9 opens the archive as the window does: in the open-progress dialog, whose Cancel ends the
// job with nothing added and nothing more asked. The compressed tar holds 1 GiB of zeros in gzip
// members one after another, which the engine reads through on opening: that takes seconds.
TEST(ShellModeAdd, KindNineOpensInTheOpenProgressDialogWhichCanStopIt) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "more.txt", "added\n"));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "make.py",
                                          "import tarfile, zlib\n"
                                          "def member(data):\n"
                                          "    packer = zlib.compressobj(9, zlib.DEFLATED, 31)\n"
                                          "    return packer.compress(data) + packer.flush()\n"
                                          "zeros = member(bytes(64 << 20))\n"
                                          "with open('big.tar.gz', 'wb') as out:\n"
                                          "    for n in range(16):\n"
                                          "        info = tarfile.TarInfo('zeros%02d.bin' % n); info.size = 64 << 20\n"
                                          "        out.write(member(info.tobuf(format=tarfile.GNU_FORMAT)))\n"
                                          "        out.write(zeros)\n"
                                          "    out.write(member(bytes(1024)))\n"));
  ASSERT_EQ(testsupport::RunIn(dir.path(), "python3 make.py"), 0);
  const std::string before = testsupport::ReadFileBytes(dir / "big.tar.gz");
  Settings settings;
  ASSERT_EQ(settings.compressedTarball, 1);
  ShellJobs jobs(g_engine->engine, settings);
  QElapsedTimer clock;
  qint64 shownAt = -1;
  {
    ModalTurns turns({{QStringLiteral("dialog144"), [&](QDialog& dialog) {
                         shownAt = clock.elapsed();
                         SaveShot(dialog, "open-progress-shell-add");
                         dialog.reject();
                       }}});
    clock.start();
    EXPECT_EQ(RunShellJob({kShellAddDropped, {winplat::Utf8ToWide(dir / "more.txt")},
                           {winplat::Utf8ToWide(dir / "big.tar.gz")}},
                          jobs),
              0);
  }
  EXPECT_GE(shownAt, CWorkerProgressDlg::kGraceMs) << "not before the grace time";
  EXPECT_TRUE(testsupport::ReadFileBytes(dir / "big.tar.gz") == before) << "nothing was added";
}

// closed: a standard descriptor the program starts without (`<&-`, `>&-`, `2>&-`), or -1.
int RunShellProgram(Block& block, QByteArray& said, int closed = -1) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  if (closed >= 0) program.setChildProcessModifier([closed] { close(closed); });
  program.start(QStringLiteral(TAZLO_BIN_DIR "/Tazlo"), {QStringLiteral("/shell")});
  if (!program.waitForStarted()) return -1;
  // As the context-menu library does: wait for the program to take the block.
  EXPECT_EQ(CShellHandOver::Wait(block.pair, 30000), WAIT_OBJECT_0);
  CShellHandOver::Close(block.pair);
  block.pair = nullptr;
  if (!program.waitForFinished(120000)) {
    program.kill();
    return -1;
  }
  said = program.readAllStandardError();
  return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

TEST(ShellModeProgram, KindTwelveExtractsToItsTargetAndExitsZero) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "src/docs/readme.txt", "shell mode\n"));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "src/top.txt", "top\n"));
  ASSERT_EQ(testsupport::RunIn(dir / "src", "zip -qr ../pack.zip docs top.txt"), 0);
  const std::wstring archive = winplat::Utf8ToWide(dir / "pack.zip");
  const std::wstring target = winplat::Utf8ToWide(dir / "out");

  Block block(12, {{archive.c_str(), target.c_str()}});
  ASSERT_NE(block.pair, nullptr);
  QByteArray said;
  EXPECT_EQ(RunShellProgram(block, said), 0) << said.toStdString();
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/docs/readme.txt"), "shell mode\n");
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/top.txt"), "top\n");

  // Kind 13: a folder named after the archive inside the target.
  Block named(13, {{archive.c_str(), target.c_str()}});
  EXPECT_EQ(RunShellProgram(named, said), 0) << said.toStdString();
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/pack/top.txt"), "top\n");
}

// Kind 13 of compressed tars, through the program as the file manager starts it: one top folder
// comes out in the target, several in a folder named after the archive; nothing is put under
// $TMPDIR and no working folder stays.
TEST(ShellModeProgram, KindThirteenOfACompressedTarDecidesItsFolderInOnePass) {
  if (!testsupport::HaveTool("tar") || !testsupport::HaveTool("bzip2")) GTEST_SKIP() << "tar or bzip2 missing";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "src/proj/doc/readme.txt", "one top\n"));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "src/loose.txt", "loose\n"));
  ASSERT_EQ(testsupport::RunIn(dir / "src", "tar cjf ../proj-1.0.tar.bz2 proj && tar czf ../mixed.tgz proj loose.txt"),
            0);
  const std::string tmp = dir / "tmp";
  fs::create_directories(tmp);
  const char* was = getenv("TMPDIR");
  const std::string before = was ? was : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::wstring target = winplat::Utf8ToWide(dir / "out");
  for (const char* name : {"proj-1.0.tar.bz2", "mixed.tgz"}) {
    const std::wstring archive = winplat::Utf8ToWide(dir / name);
    Block block(13, {{archive.c_str(), target.c_str()}});
    ASSERT_NE(block.pair, nullptr);
    QByteArray said;
    EXPECT_EQ(RunShellProgram(block, said), 0) << name << " " << said.toStdString();
  }
  if (was) setenv("TMPDIR", before.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/proj/doc/readme.txt"), "one top\n");
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/mixed/proj/doc/readme.txt"), "one top\n");
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/mixed/loose.txt"), "loose\n");
  EXPECT_FALSE(fs::exists(dir / "out/proj-1.0")) << "one top folder went into a folder of its own";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mixed", "proj"})) << "a working folder stayed";
  EXPECT_EQ(testsupport::BytesUnder(tmp), 0u) << "left under $TMPDIR";
}

// Started without one of its standard descriptors (`<&-`, `>&-`, `2>&-`), it does the same.
TEST(ShellModeProgram, ExtractsWithAStandardDescriptorClosed) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "src/top.txt", "top\n"));
  ASSERT_EQ(testsupport::RunIn(dir / "src", "zip -q ../pack.zip top.txt"), 0);
  const std::wstring archive = winplat::Utf8ToWide(dir / "pack.zip");
  QByteArray said;
  for (int closed = 0; closed <= 2; closed++) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    const std::wstring into = winplat::Utf8ToWide(dir / ("closed" + std::to_string(closed)));
    Block job(12, {{archive.c_str(), into.c_str()}});
    ASSERT_NE(job.pair, nullptr);
    EXPECT_EQ(RunShellProgram(job, said, closed), 0) << said.toStdString();
    EXPECT_EQ(testsupport::ReadFileBytes(dir / ("closed" + std::to_string(closed) + "/top.txt")), "top\n");
  }
}

// "Extract here" of archives the extraction library reads (an image with Rock Ridge beside
// Joliet, a plain tar with a GNU sparse member): their symbolic links come out as links.
TEST(ShellModeProgram, KindTwelveMakesTheExtractionLibrarysLinks) {
  if (!testsupport::HaveTool("genisoimage") || !testsupport::HaveTool("tar")) GTEST_SKIP() << "genisoimage or tar missing";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "src/lib/libfoo.so.1", "library\n"));
  ASSERT_EQ(testsupport::RunIn(dir / "src", "ln -s libfoo.so.1 lib/libfoo.so && truncate -s 1M holes.bin && "
                                            "genisoimage -quiet -R -J -o ../rr.iso . && "
                                            "tar --format=gnu --sparse -cf ../sparse.tar lib holes.bin"),
            0);
  for (const char* name : {"rr.iso", "sparse.tar"}) {
    const std::wstring archive = winplat::Utf8ToWide(dir / name);
    const std::string out = dir / (std::string("out-") + name);
    const std::wstring target = winplat::Utf8ToWide(out);
    Block block(12, {{archive.c_str(), target.c_str()}});
    ASSERT_NE(block.pair, nullptr);
    QByteArray said;
    EXPECT_EQ(RunShellProgram(block, said), 0) << name << " " << said.toStdString();
    EXPECT_EQ(testsupport::ReadFileBytes(out + "/lib/libfoo.so.1"), "library\n") << name;
    EXPECT_TRUE(std::filesystem::is_symlink(out + "/lib/libfoo.so")) << name;
    EXPECT_EQ(std::filesystem::read_symlink(out + "/lib/libfoo.so"), "libfoo.so.1") << name;
  }
}

// Kinds 2 and 9 through the create and add jobs of the program: a zip the unzip tool reads.
TEST(ShellModeProgram, KindTwoMakesAZipAndKindNineAddsToIt) {
  if (!testsupport::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "src/docs/readme.txt", "made by the shell\n"));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "more.txt", "added\n"));
  const std::wstring docs = winplat::Utf8ToWide(dir / "src/docs");
  const std::wstring more = winplat::Utf8ToWide(dir / "more.txt");
  const std::wstring archive = winplat::Utf8ToWide(dir / "made.zip");

  Block create(2, {{docs.c_str(), archive.c_str()}});
  QByteArray said;
  EXPECT_EQ(RunShellProgram(create, said), 0) << said.toStdString();
  EXPECT_EQ(testsupport::RunOutput("/", "unzip -p " + testsupport::Quote(dir / "made.zip") + " docs/readme.txt"),
            "made by the shell\n");

  Block add(9, {{more.c_str(), archive.c_str()}});
  EXPECT_EQ(RunShellProgram(add, said), 0) << said.toStdString();
  EXPECT_EQ(testsupport::RunOutput("/", "unzip -p " + testsupport::Quote(dir / "made.zip") + " more.txt"), "added\n");
  EXPECT_EQ(testsupport::RunOutput("/", "unzip -p " + testsupport::Quote(dir / "made.zip") + " docs/readme.txt"),
            "made by the shell\n");
}

// Kind 3: a self-extractor, whose archive part the 7z tool reads.
TEST(ShellModeProgram, KindThreeMakesASelfExtractor) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/TazloSfx"))) << "the build makes the extracting program";
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "src/tools/run.txt", "self\n"));
  const std::wstring tools = winplat::Utf8ToWide(dir / "src/tools");
  const std::wstring made = winplat::Utf8ToWide(dir / "tools.exe");
  Block block(3, {{tools.c_str(), made.c_str()}});
  QByteArray said;
  EXPECT_EQ(RunShellProgram(block, said), 0) << said.toStdString();
  EXPECT_EQ(testsupport::RunOutput("/", "7z e -so " + testsupport::Quote(dir / "tools.exe") + " tools/run.txt 2>/dev/null"),
            "self\n");
  // The compress dialog's untouched choice: a zip behind the extracting program.
  const std::string listing = testsupport::RunOutput("/", "7z l -slt " + testsupport::Quote(dir / "tools.exe"));
  EXPECT_NE(listing.find("Type = zip"), std::string::npos) << listing;
}

// Kind 6: one archive per source, each to its own target, made by one job.
TEST(ShellModeProgram, KindSixMakesOneArchivePerSource) {
  if (!testsupport::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "one/a.txt", "first\n"));
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "two.txt", "second\n"));
  const std::wstring one = winplat::Utf8ToWide(dir / "one"), two = winplat::Utf8ToWide(dir / "two.txt");
  const std::wstring oneZip = winplat::Utf8ToWide(dir / "one.zip"), twoZip = winplat::Utf8ToWide(dir / "two.zip");
  Block block(6, {{one.c_str(), oneZip.c_str()}, {two.c_str(), twoZip.c_str()}});
  QByteArray said;
  EXPECT_EQ(RunShellProgram(block, said), 0) << said.toStdString();
  EXPECT_EQ(testsupport::RunOutput("/", "unzip -p " + testsupport::Quote(dir / "one.zip") + " one/a.txt"), "first\n");
  EXPECT_EQ(testsupport::RunOutput("/", "unzip -p " + testsupport::Quote(dir / "two.zip") + " two.txt"), "second\n");
}

// ---- The program ended from outside, and what a later start finds ----

// The archiver's temporary folders left in a private temporary folder.
std::vector<std::string> TempFoldersIn(const std::string& tmp) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp + "/tazlo-" + std::to_string(getuid()), ec))
    if (IsOwnTempName(winplat::Utf8ToWide(entry.path().filename().string()))) found.push_back(entry.path().string());
  return found;
}

// Starts the program offscreen with $TMPDIR at tmp: in shell mode with a hand-over block of
// shellKind that extracts archive into target, or with shellKind 0 as the window opening archive.
// The block, which stays while the program takes it (null for the window).
std::unique_ptr<Block> StartOn(QProcess& program, const std::string& tmp, int shellKind, const std::string& archive,
                               const std::string& target = "") {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TMPDIR", QString::fromStdString(tmp));
  program.setProcessEnvironment(environment);
  if (shellKind == 0) {
    program.start(QStringLiteral(TAZLO_BIN_DIR "/Tazlo"), {QString::fromStdString(archive)});
    return nullptr;
  }
  const std::wstring source = winplat::Utf8ToWide(archive), folder = winplat::Utf8ToWide(target);
  auto block = std::make_unique<Block>(shellKind, std::vector<std::pair<const wchar_t*, const wchar_t*>>{
                                                      {source.c_str(), folder.c_str()}});
  program.start(QStringLiteral(TAZLO_BIN_DIR "/Tazlo"), {QStringLiteral("/shell")});
  return block;
}

// A desktop logging out (SIGTERM) or a closed terminal (SIGHUP) in the middle of an extraction,
// in the window (the file in hand is a tar inside a bzip2 file whose name does not say so, taken
// out into a temporary folder as it opens) and in shell mode (a compressed tar going into its target): the program stops the job,
// removes what it was writing and its temporary folders, and then ends by that signal.
TEST(ProgramEnd, ASignalMidExtractionLeavesNoPartialFileAndNoTemporaryFolder) {
  for (const char* tool : {"tar", "bzip2"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::MakeBulkyTars(dir.path(), 24 << 20, {"bz2"}));
  // A plain compressed file opens without a copy; one that holds a tar is taken out whole.
  ASSERT_EQ(testsupport::RunIn(dir.path(), "cp t.tar.bz2 packed.bz2"), 0);
  const struct {
    const char* name;
    bool shell;
    int signal;
  } cases[] = {{"window, SIGTERM", false, SIGTERM}, {"window, SIGHUP", false, SIGHUP},
               {"shell, SIGTERM", true, SIGTERM},   {"shell, SIGHUP", true, SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = dir / "tmp", target = dir / "out";
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    QProcess program;
    std::unique_ptr<Block> block = c.shell ? StartOn(program, tmp, kShellExtractTo, dir / "t.tar.bz2", target)
                                           : StartOn(program, tmp, 0, dir / "packed.bz2");
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(!c.shell || block->pair);
    if (block) {
      EXPECT_EQ(CShellHandOver::Wait(block->pair, 30000), WAIT_OBJECT_0);
      CShellHandOver::Close(block->pair);
      block->pair = nullptr;
    }
    // In the middle of it: a file is being written.
    const std::string writing = c.shell ? target : tmp;
    bool midway = false;
    for (int waited = 0; waited < 60000 && program.state() == QProcess::Running; waited += 10) {
      if (testsupport::BytesUnder(writing) > 0) {
        midway = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(midway) << "no file was being written";
    const uint64_t before = testsupport::BytesUnder(writing);
    ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), c.signal), 0);
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit) << "it did not end by the signal";
    EXPECT_EQ(program.exitCode(), c.signal);
    EXPECT_LT(before, 24u << 20) << "the extraction was over before the signal";
    EXPECT_EQ(testsupport::BytesUnder(tmp), 0u) << "a partial file is left";
    EXPECT_TRUE(TempFoldersIn(tmp).empty()) << "a temporary folder is left";
    EXPECT_FALSE(fs::exists(target)) << "the target the run made is left";
    fs::remove_all(target);
  }
}

// A start removes the temporary folders of an archiver that is gone (killed before it could),
// however young, and never those of one that runs; a folder that names no maker is left to the
// age rule.
TEST(ProgramStart, SweepsTheTemporaryFoldersOfAGoneProcessOnly) {
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  const std::string tmp = dir / "tmp";
  fs::create_directories(tmp);
  const char* const oldTmp = getenv("TMPDIR");
  const std::string keptTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  // This process's own: running.
  const std::wstring mine = CreateTempFolder();
  ASSERT_FALSE(mine.empty());
  const std::string root = winplat::WideToUtf8(mine.substr(0, mine.find_last_of(L'/')));
  // A process that ended; and one with this process's id but another start (the id reused).
  QProcess ended;
  ended.start(QStringLiteral("/bin/true"));
  ASSERT_TRUE(ended.waitForFinished(60000));
  const long endedPid = static_cast<long>(ended.processId());
  const struct {
    const char* name;
    std::string note;  // empty: none
    bool orphan;
  } planted[] = {{"QZL0001.TMP", std::to_string(endedPid > 0 ? endedPid : 999999) + " 12345\n", true},
                 {"QZL0002.TMP", std::to_string(getpid()) + " 1\n", true},
                 {"QZL0003.TMP", "", false}};
  auto plant = [&] {
    for (const auto& p : planted) {
      EXPECT_TRUE(testsupport::WriteFileBytes(root + "/" + p.name + "/left.txt", "left\n"));
      if (!p.note.empty()) {
        EXPECT_TRUE(testsupport::WriteFileBytes(root + "/" + p.name + "/.tazlo-owner", p.note));
      }
    }
  };
  // In process first, then as a later start of the program does it.
  plant();
  EXPECT_EQ(SweepOrphanedTempFolders(), 2);
  for (const auto& p : planted) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(fs::exists(root + "/" + p.name), !p.orphan);
  }
  EXPECT_TRUE(fs::exists(winplat::WideToUtf8(mine)));
  plant();
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  // Shell mode with no block to take: a start that ends at once.
  program.start(QStringLiteral(TAZLO_BIN_DIR "/Tazlo"), {QStringLiteral("/shell")});
  ASSERT_TRUE(program.waitForFinished(60000));
  for (const auto& p : planted) {
    SCOPED_TRACE(std::string("program, ") + p.name);
    EXPECT_EQ(fs::exists(root + "/" + p.name), !p.orphan);
  }
  EXPECT_TRUE(fs::exists(winplat::WideToUtf8(mine))) << "a running archiver's folder was removed";
  DeleteFolderTree(mine);
  if (oldTmp)
    setenv("TMPDIR", keptTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// A window's socket that marks it running, named by its process id and that process's start.
std::string InstanceSocketOf(const std::string& tmp, qint64 pid) {
  std::error_code ec;
  const std::string prefix = "instance-" + std::to_string(pid) + "-";
  for (const auto& entry : fs::directory_iterator(tmp + "/tazlo-" + std::to_string(getuid()) + "/running", ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path().string();
  return {};
}

// A window started with its temporary folder under `tmp`, on no display; false when it did not
// come up (its socket never appeared).
bool StartWindow(QProcess& program, const std::string& tmp, const QString& command, const QStringList& arguments) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TMPDIR", QString::fromStdString(tmp));
  program.setProcessEnvironment(environment);
  program.start(command, arguments);
  if (!program.waitForStarted()) return false;
  for (int waited = 0; waited < 60000 && program.state() == QProcess::Running; waited += 10) {
    if (!InstanceSocketOf(tmp, program.processId()).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The signals process pid ignores or catches, as /proc says (bit n-1 for signal n); 0 when it
// cannot be read.
uint64_t SignalMask(qint64 pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

// The window opening a compressed tar decodes the tar into a copy under $TMPDIR; killed outright
// as the copy is made and midway, it leaves no copy there (nor any other file). Shell mode's
// extractions of a compressed tar make no copy at all.
TEST(ProgramEnd, AKillWhileACompressedTarIsDecodedLeavesNoCopy) {
  for (const char* tool : {"tar", "bzip2"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  ASSERT_TRUE(testsupport::MakeBulkyTars(dir.path(), 24 << 20, {"bz2"}));
  const uint64_t tarSize = fs::file_size(dir / "t.tar");
  for (uint64_t bytes : {uint64_t{0}, tarSize / 3}) {
    SCOPED_TRACE("at " + std::to_string(bytes));
    const std::string tmp = dir / "tmp";
    fs::remove_all(tmp);
    fs::remove_all(dir / "out");
    fs::create_directories(tmp);
    fs::create_directories(dir / "out");
    QProcess program;
    std::unique_ptr<Block> block = StartOn(program, tmp, 0, dir / "t.tar.bz2", dir / "out/");
    ASSERT_TRUE(program.waitForStarted());
    uint64_t held = 0;
    bool seen = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !seen && program.state() == QProcess::Running && std::chrono::steady_clock::now() < until;) {
      seen = testsupport::HoldsFileIn(program.processId(), tmp, &held) && held >= bytes;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(seen) << "no copy was made";
    ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), SIGKILL), 0);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_LT(held, tarSize) << "the copy was whole before the kill";
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(tmp))
      if (entry.is_regular_file()) left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << "left: " << left.front();
  }
}

// Started under nohup, the window keeps SIGHUP ignored, not caught even once it runs: a closed
// terminal does not end it, and a later SIGTERM does.
TEST(ProgramEnd, ASignalIgnoredAtStartStaysIgnored) {
  if (!testsupport::HaveTool("nohup")) GTEST_SKIP() << "nohup is not installed";
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  const std::string tmp = dir / "tmp";
  fs::create_directories(tmp);
  QProcess program;
  ASSERT_TRUE(StartWindow(program, tmp, QStringLiteral("nohup"), {QStringLiteral(TAZLO_BIN_DIR "/Tazlo")}))
      << program.readAllStandardError().toStdString();
  const uint64_t hangUp = uint64_t{1} << (SIGHUP - 1), terminate = uint64_t{1} << (SIGTERM - 1);
  EXPECT_EQ(SignalMask(program.processId(), "SigIgn") & hangUp, hangUp) << "SIGHUP is no longer ignored";
  EXPECT_EQ(SignalMask(program.processId(), "SigCgt") & (hangUp | terminate), terminate);
  // An ignored signal is dropped as it is sent: only SIGTERM arrives.
  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), SIGHUP), 0);
  ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
  ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
  EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(program.exitCode(), SIGTERM) << "not ended by SIGTERM (" << strsignal(program.exitCode()) << ")";
}

// A window killed outright leaves its socket; a later start removes the sockets whose maker is
// gone (no process has its id, or the one that has it started at another time) and never a
// running one's.
TEST(ProgramStart, SweepsTheInstanceSocketsOfAGoneProcessOnly) {
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral(TAZLO_BIN_DIR "/Tazlo")));
  testsupport::ScratchDir dir;
  const std::string tmp = dir / "tmp";
  fs::create_directories(tmp);
  const char* const oldTmp = getenv("TMPDIR");
  const std::string keptTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string running = winplat::WideToUtf8(GetPrivateTempRoot()) + "/running";
  ASSERT_TRUE(fs::create_directories(running));
  fs::permissions(running, fs::perms::owner_all, fs::perm_options::replace);
  QProcess ended;
  ended.start(QStringLiteral("/bin/true"));
  ASSERT_TRUE(ended.waitForStarted());
  const std::string gone = std::to_string(ended.processId()), self = std::to_string(getpid());
  ASSERT_TRUE(ended.waitForFinished(60000));
  const std::string started = std::to_string(ProcessStartTicks(getpid()));
  ASSERT_NE(started, "0");
  const struct {
    std::string name;
    bool socket;
    bool orphan;
  } planted[] = {{"instance-" + gone + "-" + started, true, true},
                 {"instance-" + self + "-1", true, true},  // this id, another process's start
                 {"instance-" + self + "-" + started, true, false},
                 {"instance-" + gone, true, true},  // no start noted: the id alone tells
                 {"instance-" + self, true, false},
                 {"instance-" + gone + "-x", true, false},
                 {"instance-" + gone + "-1", false, false}};  // no socket: not ours to remove
  auto plant = [&] {
    for (const auto& p : planted) {
      const std::string path = running + "/" + p.name;
      unlink(path.c_str());  // one kept from the round before
      if (!p.socket) {
        EXPECT_TRUE(testsupport::WriteFileBytes(path, ""));
        continue;
      }
      // Bound and closed: the socket file stays, as a killed program's does.
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof(address.sun_path));
      memcpy(address.sun_path, path.c_str(), path.size() + 1);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
      close(fd);
    }
  };
  auto check = [&](const char* who) {
    for (const auto& p : planted) {
      SCOPED_TRACE(std::string(who) + ", " + p.name);
      EXPECT_EQ(fs::exists(fs::symlink_status(running + "/" + p.name)), !p.orphan);
    }
  };
  plant();
  EXPECT_EQ(InstanceChannel::SweepLeftovers(), 3);
  check("in process");

  // The program killed outright, and a later start.
  plant();
  QProcess killed;
  ASSERT_TRUE(StartWindow(killed, tmp, QStringLiteral(TAZLO_BIN_DIR "/Tazlo"), {}))
      << killed.readAllStandardError().toStdString();
  const std::string left = InstanceSocketOf(tmp, killed.processId());
  killed.kill();
  ASSERT_TRUE(killed.waitForFinished(60000));
  EXPECT_TRUE(fs::exists(fs::symlink_status(left))) << "the killed program's socket";
  QProcess later;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  later.setProcessEnvironment(environment);
  // Shell mode with no block to take: a start that ends at once.
  later.start(QStringLiteral(TAZLO_BIN_DIR "/Tazlo"), {QStringLiteral("/shell")});
  ASSERT_TRUE(later.waitForFinished(60000));
  EXPECT_FALSE(fs::exists(fs::symlink_status(left))) << "the killed program's socket stays";
  check("program");
  if (oldTmp)
    setenv("TMPDIR", keptTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
