// The main window with the real engine from the build's installation folder: archives made at
// test time by 7z and tar, opened, browsed and changed through the window's commands, and
// checked back with 7z. Also the running-archiver channel, and pictures of the window.
#include "MainFrame.h"
#include "CompressDlg.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <optional>

#include "AboutBox.h"
#include "DialogRules.h"
#include "EndRequest.h"
#include "SpecialFiles.h"
#include "UnicodeNames.h"
#include "FavoritesDlg.h"
#include "ArchiveEngine.h"
#include "ArchiveSession.h"
#include "InfoDialogs.h"
#include "InstanceChannel.h"
#include "ItemTexts.h"
#include "Localize.h"
#include "MessageBox.h"
#include "PathUtil.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "Startup.h"
#include "UpdateCheck.h"
#include "EngineTestEnv.h"
#include "JobTestSupport.h"
#include "BulkyTars.h"
#include "TestSupport.h"
#include "UiWait.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunIn;
using testsupport::RunOutput;
using testsupport::WriteFileBytes;

// Answers the frame's questions without windows and remembers what was asked.
struct ScriptedUi : FrameUi {
  struct Shared {
    std::vector<std::pair<QString, unsigned>> messages;
    int answer = kAnswerYes;
    QString extractFolder;
    std::vector<QString> opened;
    QString sfxOutput;
    QString convertAsked;
    int errorLists = 0;
    std::vector<QString> duplicateAsked;
    int duplicateAnswer = kOverwriteAnswerReplace;
    bool duplicateForAll = false;
    std::vector<QString> passwords;  // given in turn; none left: the user gives up
    std::vector<QString> passwordAsked;
    QStringList propertyLines;
    std::map<int, QString> propertyFields;
    std::vector<QString> overwriteAsked;
    bool makeFolder = false;
    bool openFolder = false;
    bool deleteAfterwards = false;
    uint32_t overwriteMode = OVERWRITE_ASK;
    bool openerWorks = true;
    std::vector<std::pair<QString, unsigned>> resultsShown;
    bool openFromResult = false;
    bool takeUpdateOffer = false;
    bool realErrorList = false;  // the real problems dialog instead of a message
    std::vector<QString> blockedAsked;
    std::vector<QString> wrongPasswordSaid;
    bool allowBlocked = true;
    int updateOffers = 0;
    // Fills the compress dialog and presses its OK; unset: the user cancels.
    std::function<void(CCompressDlg&)> compress;
  };
  explicit ScriptedUi(Shared& shared) : s(shared) {}
  int Message(QWidget*, const QString& text, unsigned type) override {
    s.messages.emplace_back(text, type);
    return type == kMessageYesNo || type == kMessageYesNoDefaultNo ? s.answer : kAnswerOk;
  }
  // Yes replaces, No skips.
  int AskOverwrite(QWidget*, const OverwriteQuestion& question, bool&) override {
    s.overwriteAsked.push_back(question.fileName);
    return s.answer == kAnswerYes ? kOverwriteAnswerReplace : kOverwriteAnswerSkip;
  }
  bool AskExtract(QWidget*, Settings&, ExtractRequest& request) override {
    request.target = s.extractFolder;
    request.makeFolder = s.makeFolder;
    request.openFolder = s.openFolder;
    request.deleteAfterwards = s.deleteAfterwards;
    request.overwriteMode = s.overwriteMode;
    return !s.extractFolder.isEmpty();
  }
  int RunCompressDialog(CCompressDlg& dialog) override {
    if (!s.compress) return kIdCancel;
    dialog.InitDialog();
    s.compress(dialog);
    dialog.accept();
    return dialog.result();
  }
  bool AskConvertSfx(QWidget*, const QString& archivePath, ConvertSfxChoice& choice) override {
    s.convertAsked = archivePath;
    choice.output = s.sfxOutput;
    choice.title = QStringLiteral("Tools");
    return !s.sfxOutput.isEmpty();
  }
  // The error list as one error message of its entries' texts.
  void ShowErrorList(QWidget* owner, CErrorListImpl& errors) override {
    if (s.realErrorList) {
      ++s.errorLists;
      FrameUi::ShowErrorList(owner, errors);
      return;
    }
    QString text;
    for (uint32_t i = 0; i < errors.GetCount(); ++i) {
      EngineResult code = 0;
      errors.GetCode(i, &code);
      text += ResultCodeText(code) + QLatin1Char('\n');
    }
    ++s.errorLists;
    Message(owner, text, kMessageError);
  }
  bool AskPassword(QWidget*, const QString& name, QString& password) override {
    s.passwordAsked.push_back(name);
    if (s.passwords.empty()) return false;
    password = s.passwords.front();
    s.passwords.erase(s.passwords.begin());
    return true;
  }
  int AskAddDuplicate(QWidget*, const OverwriteQuestion& question, bool& forAll) override {
    s.duplicateAsked.push_back(question.fileName);
    forAll = s.duplicateForAll;
    return s.duplicateAnswer;
  }
  void ShowProperties(QWidget*, const QString&, const QStringList& lines) override {
    s.propertyLines = lines;
    s.propertyFields = propertyFields;
  }
  bool OpenWithDesktop(const QString& path) override {
    s.opened.push_back(path);
    return s.openerWorks;
  }
  void PasswordWrong(QWidget*, const QString& name) override { s.wrongPasswordSaid.push_back(name); }
  bool ConfirmBlockedFile(QWidget*, const QString& path, bool&) override {
    s.blockedAsked.push_back(path);
    return s.allowBlocked;
  }
  bool AskUpdateOffer(QWidget*) override {
    ++s.updateOffers;
    return s.takeUpdateOffer;
  }
  bool ShowExtractResult(QWidget*, const QString& target, unsigned handled) override {
    s.resultsShown.emplace_back(target, handled);
    return s.openFromResult;
  }
  Shared& s;
};


// 7z's listing of an archive: one path per line.
std::vector<std::string> ListArchive(const std::string& archive) {
  const std::string out = RunOutput("/", "7z l -slt " + Quote(archive));
  std::vector<std::string> paths;
  size_t at = 0;
  while ((at = out.find("\nPath = ", at)) != std::string::npos) {
    at += 8;
    const size_t end = out.find('\n', at);
    paths.push_back(out.substr(at, end - at));
  }
  // The first path is the archive itself.
  if (!paths.empty()) paths.erase(paths.begin());
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool Lists(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}


// The real message box of the window, with what the frame said, as a picture.
void ShotOfMessage(QWidget* owner, const QString& text, const char* name) {
  FrameUi real;
  OnNextModal([name](QWidget* box) {
    SaveShot(*box, name);
    static_cast<QDialog*>(box)->accept();
  });
  real.Message(owner, text, kMessageError);
}

class FrameFixture : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
    ASSERT_EQ(g_engine->bound, 0u) << "the engine did not load from " << TAZLO_BIN_DIR;
    source_ = scratch_ / "src";
    WriteFileBytes(source_ + "/a.txt", "alpha\n");
    WriteFileBytes(source_ + "/docs/readme.md", "# read me\n");
    WriteFileBytes(source_ + "/docs/sub/deep.txt", std::string(5000, 'd'));
    WriteFileBytes(source_ + "/bin/tool.sh", "#!/bin/sh\necho hi\n");
    chmod((source_ + "/bin/tool.sh").c_str(), 0755);
    frame_ = std::make_unique<CMainFrame>(g_engine->engine, settings_, std::make_unique<ScriptedUi>(ui_));
  }
  void TearDown() override { frame_.reset(); }

  std::string MakeArchive(const std::string& kind) {
    const std::string archive = scratch_ / ("test." + kind);
    EXPECT_EQ(
        RunIn(source_, "7z a -t" + std::string(kind == "7z" ? "7z" : "zip") + " " + Quote(archive) + " a.txt docs bin"),
        0);
    return archive;
  }
  void Open(const std::string& path) {
    ui_.messages.clear();
    frame_->OpenArchive(QString::fromStdString(path));
    ASSERT_TRUE(frame_->IsArchiveOpen()) << (ui_.messages.empty() ? "" : ui_.messages.front().first.toStdString());
  }
  QStringList ListNames() {
    QStringList names;
    ArchiveModel& model = frame_->Model();
    const QModelIndex root = model.IndexOf(frame_->CurrentFolder());
    for (int row = 0; row < model.rowCount(root); ++row) names << model.index(row, 0, root).data().toString();
    return names;
  }

  testsupport::ScratchDir scratch_;
  std::string source_;
  Settings settings_;
  ScriptedUi::Shared ui_;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_P(FrameFixture, OpenShowsTreeListAndStatus) {
  Open(MakeArchive(GetParam()));
  EXPECT_EQ(ListNames(), (QStringList{"bin", "docs", "a.txt"}));
  // The tree: the archive's root item with its two folders.
  QTreeView* tree = frame_->FolderTree();
  const QModelIndex root = tree->model()->index(0, 0);
  EXPECT_EQ(root.data().toString().toStdString(), std::string("test.") + GetParam());
  EXPECT_EQ(tree->model()->rowCount(root), 2);
  EXPECT_TRUE(tree->isExpanded(root));
  EXPECT_TRUE(frame_->StatusText(1).startsWith("4 files")) << frame_->StatusText(1).toStdString();
  EXPECT_TRUE(frame_->windowTitle().startsWith(QString("test.") + GetParam()));

  // Into "docs": ".." first; back up with GoUp. The count is of the folder in view.
  frame_->SelectFolder(L"docs");
  EXPECT_EQ(ListNames(), (QStringList{"..", "sub", "readme.md"}));
  EXPECT_TRUE(frame_->StatusText(1).startsWith("2 files")) << frame_->StatusText(1).toStdString();
  frame_->resize(760, 420);
  SaveShot(*frame_, "main-window-status-in-folder");
  frame_->SelectFolder(L"docs\\sub");
  EXPECT_EQ(frame_->StatusText(1), "1 file (4.88 KB)");
  frame_->SelectFolder(L"docs");
  frame_->SelectEntries({"readme.md"});
  EXPECT_TRUE(frame_->StatusText(0).startsWith("1 selected")) << frame_->StatusText(0).toStdString();
  EXPECT_TRUE(frame_->CommandState(kCmdRename).enabled);
  frame_->GoUp();
  EXPECT_EQ(frame_->CurrentFolder(), frame_->Session().Tree().Root());

  // The Folder column shows a path as every other path here reads: with '/'.
  frame_->SelectFolder(L"docs\\sub");
  ArchiveModel& model = frame_->Model();
  const QModelIndex folder = model.IndexOf(frame_->CurrentFolder());
  ASSERT_EQ(model.rowCount(folder), 2);
  EXPECT_EQ(model.index(1, 0, folder).data().toString(), "deep.txt");
  EXPECT_EQ(model.index(1, 6, folder).data().toString(), "docs/sub");
  EXPECT_EQ(model.index(1, 0, folder).data(Qt::ToolTipRole).toString(), "docs/sub/deep.txt");
  frame_->SelectFolder(L"");

  // The recent list holds the archive; closing empties the views and disables the commands.
  EXPECT_EQ(settings_.recents.Paths().front(), winplat::Utf8ToWide(scratch_ / (std::string("test.") + GetParam())));
  frame_->RunCommand(kCmdCloseArchive);
  EXPECT_FALSE(frame_->IsArchiveOpen());
  EXPECT_FALSE(frame_->CommandState(kCmdExtract).enabled);
  EXPECT_EQ(frame_->Model().rowCount(), 0);
}

// Every field of an entry's properties says something, sizes and dates as everywhere else.
TEST_P(FrameFixture, PropertiesFillEveryField) {
  Open(MakeArchive(GetParam()));
  frame_->SelectFolder(L"docs");
  frame_->SelectEntries({"readme.md"});
  frame_->RunCommand(kCmdProperties);
  std::map<int, QString>& fields = ui_.propertyFields;
  EXPECT_EQ(fields[kPropHeading], "docs/readme.md");
  EXPECT_EQ(fields[kPropSize], "10 B");
  EXPECT_EQ(fields[kPropEncrypted], KeyQText(L"VIEW_LIST_TXT02"));
  EXPECT_EQ(fields[kPropEncrypted], "No") << "the text comes from the language table";
  EXPECT_FALSE(fields[kPropAttributes].isEmpty());
  EXPECT_TRUE(fields[kPropAttributes].contains("rw-")) << fields[kPropAttributes].toStdString();
  // The whole year, whatever the locale.
  EXPECT_TRUE(fields[kPropModified].contains(QString::number(QDate::currentDate().year())))
      << fields[kPropModified].toStdString();

  // The archive's own: sizes in the one form.
  frame_->SelectEntries({});
  frame_->RunCommand(kCmdProperties);
  EXPECT_TRUE(fields[kPropSize].endsWith(" KB") || fields[kPropSize].endsWith(" B")) << fields[kPropSize].toStdString();
  EXPECT_EQ(fields[kPropSize], QString::fromStdWString(FormatByteSize(6 + 10 + 5000 + 18)));
}

TEST_P(FrameFixture, SortByColumnTogglesDirection) {
  Open(MakeArchive(GetParam()));
  frame_->SelectFolder(L"docs");
  frame_->SortByColumn(1);
  EXPECT_EQ(ListNames(), (QStringList{"..", "sub", "readme.md"}));
  frame_->SortByColumn(1);
  EXPECT_FALSE(frame_->Model().Ascending());
  // Descending keeps ".." and the folder on top.
  EXPECT_EQ(ListNames(), (QStringList{"..", "sub", "readme.md"}));
  frame_->SortByColumn(0);
  EXPECT_TRUE(frame_->Model().Ascending());
  EXPECT_EQ(frame_->DetailsView()->header()->sortIndicatorSection(), 0);
}

TEST_P(FrameFixture, ViewCommandsSwitchStylesColumnsAndBars) {
  Open(MakeArchive(GetParam()));
  struct Row {
    unsigned command;
    int style;
  } styles[] = {{kCmdLargeIcons, kStyleIcons},    {kCmdListStyle, kStyleList},     {kCmdDetails, kStyleDetails},
                {kCmdNextViewStyle, kStyleIcons}, {kCmdNextViewStyle, kStyleList}, {kCmdNextViewStyle, kStyleDetails}};
  for (const Row& row : styles) {
    frame_->RunCommand(row.command);
    EXPECT_EQ(frame_->GetListStyle(), row.style) << row.command;
    for (unsigned id : {kCmdLargeIcons, kCmdListStyle, kCmdDetails})
      EXPECT_EQ(frame_->Action(id)->isChecked(), id - kCmdLargeIcons == static_cast<unsigned>(row.style)) << id;
  }
  // The size column hides and shows again; the name column cannot be hidden.
  const unsigned sizeColumn = settings_.Column(1).showCommand;
  frame_->RunCommand(sizeColumn);
  EXPECT_TRUE(frame_->DetailsView()->isColumnHidden(1));
  frame_->RunCommand(sizeColumn);
  EXPECT_FALSE(frame_->DetailsView()->isColumnHidden(1));
  frame_->RunCommand(kCmdNameColumn);
  EXPECT_FALSE(frame_->DetailsView()->isColumnHidden(0));
  // The status bar goes and comes back, and the setting follows.
  frame_->RunCommand(kCmdStatusBar);
  EXPECT_EQ(settings_.statusBar, 0);
  frame_->RunCommand(kCmdStatusBar);
  EXPECT_EQ(settings_.statusBar, 1);
  // A sort command sorts by its column and marks it.
  frame_->RunCommand(settings_.Column(1).sortCommand);
  EXPECT_EQ(frame_->Model().SortColumn(), 1);
  EXPECT_TRUE(frame_->Action(settings_.Column(1).sortCommand)->isChecked());
}

TEST_P(FrameFixture, ExtractAllAndSelected) {
  Open(MakeArchive(GetParam()));
  const std::string all = scratch_ / "all";
  ui_.extractFolder = QString::fromStdString(all);
  frame_->RunCommand(kCmdExtract);
  EXPECT_EQ(testsupport::ReadFileBytes(all + "/docs/sub/deep.txt"), std::string(5000, 'd'));
  EXPECT_EQ(testsupport::ReadFileBytes(all + "/a.txt"), "alpha\n");

  // Again over a changed file: the question comes up (asked from the engine's thread) and
  // "No" keeps the file, "Yes" replaces it.
  for (int answer : {kAnswerNo, kAnswerYes}) {
    WriteFileBytes(all + "/a.txt", "changed\n");
    ui_.overwriteAsked.clear();
    ui_.answer = answer;
    frame_->RunCommand(kCmdExtract);
    ASSERT_FALSE(ui_.overwriteAsked.empty());
    EXPECT_EQ(ui_.overwriteAsked.front(), "a.txt");
    EXPECT_EQ(testsupport::ReadFileBytes(all + "/a.txt"), answer == kAnswerYes ? "alpha\n" : "changed\n");
  }

  // Only the selection, relative to the folder shown.
  frame_->SelectFolder(L"docs");
  frame_->SelectEntries({"sub"});
  const std::string some = scratch_ / "some";
  ASSERT_TRUE(frame_->ExtractTo(QString::fromStdString(some), false, OVERWRITE_REPLACE));
  EXPECT_TRUE(fs::exists(some + "/sub/deep.txt"));
  EXPECT_FALSE(fs::exists(some + "/readme.md"));
  EXPECT_FALSE(fs::exists(some + "/a.txt"));
}

TEST_P(FrameFixture, ExtractIntoAFolderNamedAfterTheArchive) {
  Open(MakeArchive(GetParam()));
  ui_.extractFolder = QString::fromStdString(scratch_ / "named");
  ui_.makeFolder = true;
  frame_->RunCommand(kCmdExtract);
  EXPECT_EQ(testsupport::ReadFileBytes(scratch_ / "named/test/a.txt"), "alpha\n");
}

// The extract result dialog comes up only when the settings ask for it; its answer opens the
// folder.
TEST_P(FrameFixture, ExtractShowsItsResultWhenTheSettingsSaySo) {
  Open(MakeArchive(GetParam()));
  settings_.showResult = 0;
  ui_.extractFolder = QString::fromStdString(scratch_ / "quiet");
  frame_->RunCommand(kCmdExtract);
  EXPECT_TRUE(ui_.resultsShown.empty());
  EXPECT_TRUE(ui_.opened.empty());

  settings_.showResult = 1;
  ui_.openFromResult = true;
  ui_.extractFolder = QString::fromStdString(scratch_ / "shown");
  frame_->RunCommand(kCmdExtract);
  ASSERT_EQ(ui_.resultsShown.size(), 1u);
  EXPECT_EQ(ui_.resultsShown[0].first, ui_.extractFolder);
  EXPECT_EQ(ui_.resultsShown[0].second, static_cast<unsigned>(frame_->Session().FileCount()));
  EXPECT_EQ(ui_.opened, std::vector<QString>{ui_.extractFolder});
  EXPECT_EQ(testsupport::ReadFileBytes(scratch_ / "shown/a.txt"), "alpha\n");

  // A selection counts its files the same way: docs holds two, beside its folder entries.
  frame_->SelectEntries({"docs"});
  ui_.extractFolder = QString::fromStdString(scratch_ / "part");
  frame_->RunCommand(kCmdExtract);
  ASSERT_EQ(ui_.resultsShown.size(), 2u);
  EXPECT_EQ(ui_.resultsShown[1].second, 2u);
}

// The new-archive command: the compress dialog's entries and options go to the engine.
TEST_P(FrameFixture, NewArchiveFromTheCompressDialog) {
  const bool sevenZip = std::string(GetParam()) == "7z";
  const std::string made = scratch_ / (std::string("made.") + GetParam());
  ui_.compress = [&](CCompressDlg& dialog) {
    dialog.ControlAs<QComboBox>(1239)->setCurrentIndex(sevenZip ? 1 : 0);
    dialog.ControlAs<QLineEdit>(1030)->setText(QString::fromStdString(made));
    ASSERT_TRUE(dialog.AddPaths({QString::fromStdString(source_ + "/docs"), QString::fromStdString(source_ + "/a.txt")}));
    // The folder goes in under another name.
    dialog.RenameEntry(dialog.Tree().FindFolderByPath(L"docs"), QStringLiteral("papers"));
  };
  frame_->RunCommand(kCmdNewArchive);
  ASSERT_TRUE(frame_->IsArchiveOpen()) << (ui_.messages.empty() ? "" : ui_.messages.front().first.toStdString());
  EXPECT_EQ(ListNames(), (QStringList{"papers", "a.txt"}));
  const std::vector<std::string> paths = ListArchive(made);
  EXPECT_TRUE(Lists(paths, "papers/sub/deep.txt"));
  EXPECT_TRUE(Lists(paths, "a.txt"));
  EXPECT_NE(RunOutput("/", "7z t " + Quote(made)).find("Everything is Ok"), std::string::npos);
  // A cancelled dialog makes nothing and leaves the open archive open.
  ui_.compress = nullptr;
  frame_->RunCommand(kCmdNewArchive);
  EXPECT_TRUE(frame_->IsArchiveOpen());
  EXPECT_EQ(ListNames(), (QStringList{"papers", "a.txt"}));
}

// After a 7z the dialog offers 7z again, yet a typed ".zip" makes that zip under that name; a
// job that fails keeps the dialog open with its list, and OK again makes the archive.
TEST_P(FrameFixture, TheTypedNameIsMadeAndAFailedJobKeepsTheDialog) {
  const std::string first = scratch_ / "first.7z";
  ui_.compress = [&](CCompressDlg& dialog) {
    auto* format = dialog.ControlAs<QComboBox>(1239);
    format->setCurrentIndex(format->findData(kFormat7z));
    dialog.ControlAs<QLineEdit>(1030)->setText(QString::fromStdString(first));
    ASSERT_TRUE(dialog.AddPaths({QString::fromStdString(source_ + "/a.txt")}));
  };
  frame_->RunCommand(kCmdNewArchive);
  ASSERT_TRUE(fs::exists(first));

  const std::string typed = scratch_ / (std::string("typed.") + GetParam());
  int failures = 0;
  ui_.compress = [&](CCompressDlg& dialog) {
    EXPECT_EQ(dialog.ControlAs<QComboBox>(1239)->currentData().toInt(), kFormat7z) << "the last format is offered";
    ASSERT_TRUE(dialog.AddPaths({QString::fromStdString(source_ + "/docs")}));
    ui_.messages.clear();
    ui_.errorLists = 0;
    dialog.ControlAs<QLineEdit>(1030)->setText(QStringLiteral("/proc/nope/a.zip"));
    dialog.accept();
    EXPECT_NE(dialog.result(), kIdOk) << "the dialog stays after the failure";
    ASSERT_FALSE(ui_.messages.empty());
    const QString said = ui_.messages.front().first;
    EXPECT_FALSE(said.contains(QStringLiteral(".7z"))) << said.toStdString();
    EXPECT_NE(dialog.Tree().FindFolderByPath(L"docs"), nullptr) << "the user's list is kept";
    failures = static_cast<int>(ui_.messages.size());
    EXPECT_FALSE(fs::exists("/proc/nope"));
    dialog.ControlAs<QLineEdit>(1030)->setText(QString::fromStdString(typed));
  };
  frame_->RunCommand(kCmdNewArchive);
  EXPECT_GT(failures, 0);
  ASSERT_TRUE(fs::exists(typed));
  EXPECT_FALSE(fs::exists(scratch_ / "typed.7z") && std::string(GetParam()) == "zip");
  EXPECT_EQ(testsupport::ReadFileBytes(typed).substr(0, 2), std::string(GetParam()) == "zip" ? "PK" : "7z");
  ASSERT_TRUE(frame_->IsArchiveOpen());
  EXPECT_EQ(frame_->Session().UserPath(), winplat::Utf8ToWide(typed));
  EXPECT_TRUE(Lists(ListArchive(typed), "docs/sub/deep.txt"));
}

// An open that is given up or fails leaves the archive that was open as it was, in its folder.
TEST_P(FrameFixture, AnOpenThatDoesNotHappenKeepsTheOpenArchive) {
  const std::string archive = MakeArchive(GetParam());
  ASSERT_EQ(RunIn(source_, "7z a -pSecret -mhe=on " + Quote(scratch_ / "locked.7z") + " a.txt >/dev/null"), 0);
  WriteFileBytes(scratch_ / "junk.zip", "not an archive at all");
  const struct {
    const char* name;
    const char* other;
    bool said;  // a failure is said; a given-up password question is not
  } cases[] = {{"password given up", "locked.7z", false}, {"not an archive", "junk.zip", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(archive);
    frame_->SelectFolder(L"docs");
    ui_.passwords.clear();
    ui_.messages.clear();
    ui_.errorLists = 0;
    frame_->OpenArchive(QString::fromStdString(scratch_ / c.other));
    EXPECT_EQ(!ui_.messages.empty(), c.said);
    ASSERT_TRUE(frame_->IsArchiveOpen());
    EXPECT_EQ(frame_->Session().UserPath(), winplat::Utf8ToWide(archive));
    EXPECT_EQ(ListNames(), (QStringList{"..", "sub", "readme.md"}));
    EXPECT_TRUE(frame_->windowTitle().startsWith(QString("test.") + GetParam()));
  }
}

TEST_P(FrameFixture, TestReportsSuccessAndDamage) {
  const std::string archive = MakeArchive(GetParam());
  Open(archive);
  frame_->RunCommand(kCmdTest);
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back().first, KeyQText(L"COMP_ERRO_RSLT_OKAY_DES01"));
  EXPECT_EQ(ui_.messages.back().second, kMessageInformation);
  frame_->CloseArchive();

  // Stored data with one byte changed fails its check.
  const std::string stored = scratch_ / (std::string("stored.") + GetParam());
  ASSERT_EQ(RunIn(source_, "7z a -mx0 -t" + std::string(GetParam()) + " " + Quote(stored) + " a.txt"), 0);
  std::string bytes = testsupport::ReadFileBytes(stored);
  const size_t at = bytes.find("alpha\n");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 4] = 'x';
  WriteFileBytes(stored, bytes);
  Open(stored);
  ui_.messages.clear();
  frame_->RunCommand(kCmdTest);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].second, kMessageError);
  EXPECT_TRUE(ui_.messages[0].first.contains(KeyQText(L"ERROR_MSG_CRC"))) << ui_.messages[0].first.toStdString();
}

TEST_P(FrameFixture, AddDeleteAndRenameChangeTheArchive) {
  const std::string archive = MakeArchive(GetParam());
  Open(archive);
  ASSERT_TRUE(frame_->CommandState(kCmdAddFiles).enabled);

  // Add into the folder shown.
  WriteFileBytes(scratch_ / "new.txt", "new\n");
  frame_->SelectFolder(L"docs");
  // The compress dialog in add mode: its files, and its password on what goes in.
  QString title;
  ui_.compress = [&](CCompressDlg& dialog) {
    title = dialog.windowTitle();
    dialog.SetPassword(QStringLiteral("Add9pass"), 0);
    ASSERT_TRUE(dialog.AddPaths({QString::fromStdString(scratch_ / "new.txt")}));
    dialog.ShowTotalSize();
    dialog.RefreshView();
    if (std::string(GetParam()) == "zip") SaveShot(dialog, "compress-dialog-add-mode");
  };
  frame_->RunCommand(kCmdAddFiles);
  EXPECT_TRUE(title.startsWith(KeyQText(L"EDIT_ADDD_TTL01"))) << title.toStdString();
  EXPECT_TRUE(Lists(ListArchive(archive), "docs/new.txt"));
  EXPECT_EQ(RunOutput("/", "7z e -so -pAdd9pass " + Quote(archive) + " docs/new.txt"), "new\n");
  EXPECT_NE(RunIn(scratch_.path(), "7z e -so -pwrong " + Quote(archive) + " docs/new.txt >/dev/null 2>&1"), 0);
  ui_.compress = nullptr;
  EXPECT_EQ(frame_->CurrentFolder()->GetPath(), L"docs");

  // Delete one root entry after the question.
  frame_->SelectFolder(L"");
  frame_->SelectEntries({"a.txt"});
  frame_->RunCommand(kCmdDelete);
  EXPECT_EQ(ui_.messages.back().first, KeyQText(L"ALRT_WIND_DES01"));
  EXPECT_FALSE(Lists(ListArchive(archive), "a.txt"));
  // "No" keeps everything.
  ui_.answer = kAnswerNo;
  frame_->SelectEntries({"bin"});
  frame_->RunCommand(kCmdDelete);
  EXPECT_TRUE(Lists(ListArchive(archive), "bin/tool.sh"));
  ui_.answer = kAnswerYes;

  // Renaming a folder renames everything below it in one job.
  frame_->RenameEntryTo(frame_->Session().Tree().FindNode(L"docs"), "papers");
  std::vector<std::string> paths = ListArchive(archive);
  EXPECT_TRUE(Lists(paths, "papers/readme.md"));
  EXPECT_TRUE(Lists(paths, "papers/sub/deep.txt"));
  EXPECT_TRUE(Lists(paths, "papers/new.txt"));
  EXPECT_FALSE(Lists(paths, "docs/readme.md"));

  // A taken name: a message, and no job.
  const size_t asked = ui_.messages.size();
  frame_->RenameEntryTo(frame_->Session().Tree().FindNode(L"bin"), "papers");
  ASSERT_EQ(ui_.messages.size(), asked + 1);
  EXPECT_EQ(ui_.messages.back().first, KeyQText(L"EDIT_ADDD_DUPL_DES01") + "\n\npapers");
  EXPECT_TRUE(Lists(ListArchive(archive), "bin/tool.sh"));

  // Renaming a file in place through the list's editor.
  frame_->SelectFolder(L"papers");
  frame_->SelectEntries({"readme.md"});
  frame_->show();
  frame_->RunCommand(kCmdRename);
  QLineEdit* editor = frame_->DetailsView()->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "the rename command opens the list's editor";
  EXPECT_EQ(editor->text(), "readme.md");
  editor->setText("  notes.md ");
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] { return Lists(ListArchive(archive), "papers/notes.md"); }, 20000));

  // A name that cannot be is said, naming it, and the entry keeps its own (the list's editor
  // hands its text to the model as here).
  ASSERT_TRUE(WaitFor([&] { return frame_->Session().Tree().FindNode(L"papers\\notes.md") != nullptr; }, 20000));
  for (const char* bad : {"../x", "a/b", "..", " "}) {
    ui_.messages.clear();
    const QModelIndex entry = frame_->Model().IndexOf(frame_->Session().Tree().FindNode(L"papers\\notes.md"));
    ASSERT_TRUE(entry.isValid());
    frame_->Model().setData(entry, QString::fromUtf8(bad), Qt::EditRole);
    ASSERT_TRUE(WaitFor([&] { return !ui_.messages.empty(); })) << bad;
    EXPECT_EQ(ui_.messages[0],
              std::make_pair(KeyQText(L"EDIT_RENM_DES01").replace(QStringLiteral("%s"), QString::fromUtf8(bad)),
                             kMessageError));
    EXPECT_TRUE(Lists(ListArchive(archive), "papers/notes.md")) << bad;
  }
  ShotOfMessage(frame_.get(), ui_.messages[0].first, "rename-refused");
  // The refusal names only what a name here cannot hold.
  for (const char* allowed : {"\\", "*", "?", "|", "<"})
    EXPECT_FALSE(KeyQText(L"EDIT_RENM_DES01").contains(QLatin1String(allowed))) << allowed;

  // A click on the name of the selected entry opens the same editor.
  frame_->SelectFolder(L"papers");
  frame_->SelectEntries({"notes.md"});
  QApplication::processEvents();
  const QModelIndex at = frame_->Model().IndexOf(frame_->Session().Tree().FindNode(L"papers\\notes.md"));
  ASSERT_TRUE(at.isValid());
  QTest::mouseClick(frame_->DetailsView()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    frame_->DetailsView()->visualRect(at).center());
  EXPECT_TRUE(WaitFor([&] { return frame_->DetailsView()->viewport()->findChild<QLineEdit*>() != nullptr; }))
      << "a click on a selected name starts its rename";
}

TEST_P(FrameFixture, AddAsksAboutTakenNamesAndConvertAsksItsDialog) {
  const std::string archive = MakeArchive(GetParam());
  Open(archive);
  // A file of the archive's name: asked once; keeping what is there starts no job.
  WriteFileBytes(scratch_ / "a.txt", "other alpha\n");
  ui_.compress = [&](CCompressDlg& dialog) {
    ASSERT_TRUE(dialog.AddPaths({QString::fromStdString(scratch_ / "a.txt")}));
  };
  ui_.duplicateAnswer = kOverwriteAnswerSkip;
  frame_->RunCommand(kCmdAddFiles);
  EXPECT_EQ(ui_.duplicateAsked, (std::vector<QString>{"a.txt"}));
  EXPECT_EQ(RunOutput("/", "7z e -so " + Quote(archive) + " a.txt"), "alpha\n");
  ui_.duplicateAnswer = kOverwriteAnswerReplace;
  frame_->RunCommand(kCmdAddFiles);
  EXPECT_EQ(RunOutput("/", "7z e -so " + Quote(archive) + " a.txt"), "other alpha\n");
  EXPECT_TRUE(frame_->IsArchiveOpen());

  // The conversion asks its dialog with the archive; giving up starts nothing.
  ui_.messages.clear();
  frame_->RunCommand(kCmdConvertSfx);
  EXPECT_EQ(ui_.convertAsked.toStdString(), archive);
  EXPECT_TRUE(ui_.messages.empty());
  ui_.sfxOutput = QString::fromStdString(scratch_ / "tools.exe");
  frame_->RunCommand(kCmdConvertSfx);
  // The build makes the stub beside this test: the self-extractor is the stub with the archive
  // behind it.
  ASSERT_TRUE(fs::exists(scratch_ / "tools.exe"))
      << (ui_.messages.empty() ? "" : ui_.messages.front().first.toStdString());
  const std::string made = testsupport::ReadFileBytes(scratch_ / "tools.exe");
  EXPECT_EQ(made.substr(0, 4), "\x7F" "ELF");
  EXPECT_GT(made.size(), fs::file_size(TAZLO_BIN_DIR "/TazloSfx"));
  // A program's mode under the creation mask (0755 under 022), as a linker leaves one.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(scratch_ / "tools.exe").permissions()), 0777 & ~mask);
}

TEST_P(FrameFixture, DeletingEveryRootEntryTrashesTheArchive) {
  const std::string archive = MakeArchive(GetParam());
  Open(archive);
  frame_->SelectEntries({"a.txt", "docs", "bin"});
  frame_->RunCommand(kCmdDelete);
  EXPECT_FALSE(frame_->IsArchiveOpen());
  EXPECT_FALSE(fs::exists(archive));
  const std::string trash =
      std::string(getenv("XDG_DATA_HOME")) + "/Trash/files/" + fs::path(archive).filename().string();
  EXPECT_TRUE(fs::exists(trash)) << trash;
}

TEST_P(FrameFixture, OpenEntryUsesTheOpenerAndWarnsBeforePrograms) {
  Open(MakeArchive(GetParam()));
  frame_->SelectFolder(L"docs");
  frame_->OpenEntry(frame_->Session().Tree().FindNode(L"docs\\readme.md"));
  ASSERT_EQ(ui_.opened.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(ui_.opened[0].toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u) << "an opened entry must not be executable";
  EXPECT_EQ(testsupport::ReadFileBytes(ui_.opened[0].toStdString()), "# read me\n");
  EXPECT_TRUE(ui_.messages.empty());

  // No program opens it: said, naming the entry as the archive holds it.
  ui_.openerWorks = false;
  frame_->OpenEntry(frame_->Session().Tree().FindNode(L"docs\\readme.md"));
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0],
            std::make_pair(KeyQText(L"ALRT_WIND_OPEN_DES02").replace(QStringLiteral("%s"), "docs/readme.md"),
                           kMessageError));
  ui_.openerWorks = true;
  ui_.messages.clear();
  ui_.opened.clear();
  frame_->OpenEntry(frame_->Session().Tree().FindNode(L"docs\\readme.md"));
  ASSERT_EQ(ui_.opened.size(), 1u);

  // A script: the security filter asks first; refused, nothing is opened or asked further.
  ui_.answer = kAnswerNo;
  ui_.allowBlocked = false;
  frame_->OpenEntry(frame_->Session().Tree().FindNode(L"bin\\tool.sh"));
  ASSERT_EQ(ui_.blockedAsked.size(), 1u);
  EXPECT_TRUE(ui_.blockedAsked[0].endsWith("tool.sh")) << ui_.blockedAsked[0].toStdString();
  EXPECT_EQ(ui_.opened.size(), 1u);
  for (const auto& message : ui_.messages) EXPECT_NE(message.second, kMessageYesNoDefaultNo);
  // Let through: that one answer opens it, with no second question.
  ui_.messages.clear();
  ui_.allowBlocked = true;
  frame_->OpenEntry(frame_->Session().Tree().FindNode(L"bin\\tool.sh"));
  EXPECT_EQ(ui_.blockedAsked.size(), 2u);
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(ui_.opened.size(), 2u);
  // With the filter off, the open warning is the one question, and "No" opens nothing.
  // (The settings are saved when the fixture ends: the filter goes back on for the next test.)
  settings_.fileExt = 0;
  frame_->OpenEntry(frame_->Session().Tree().FindNode(L"bin\\tool.sh"));
  settings_.fileExt = 1;
  EXPECT_EQ(ui_.blockedAsked.size(), 2u);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].second, kMessageYesNoDefaultNo);
  EXPECT_EQ(ui_.messages[0].first, KeyQText(L"ALRT_WIND_RUN_DES01").replace(QStringLiteral("%s"), "tool.sh"));
  EXPECT_TRUE(ui_.messages[0].first.startsWith("This entry is a program")) << "the text comes from the language table";
  EXPECT_EQ(ui_.opened.size(), 2u);

  // A folder entry is browsed, ".." goes up.
  frame_->OpenEntry(frame_->Session().Tree().FindNode(L"docs\\sub"));
  EXPECT_EQ(frame_->CurrentFolder()->GetPath(), L"docs\\sub");
  frame_->OpenEntry(frame_->CurrentFolder()->GetParentLink());
  EXPECT_EQ(frame_->CurrentFolder()->GetPath(), L"docs");
}

TEST_P(FrameFixture, OpeningAnEntryWithAnExecuteBitAsksAsTheSecurityFilterDoes) {
  // Names that no blocked extension matches: only the stored mode tells they are programs.
  WriteFileBytes(source_ + "/exec/runme", "#!/bin/sh\necho hi\n");
  chmod((source_ + "/exec/runme").c_str(), 0755);
  WriteFileBytes(source_ + "/exec/notes", "plain\n");
  chmod((source_ + "/exec/notes").c_str(), 0644);
  WriteFileBytes(source_ + "/exec/run.sh", "#!/bin/sh\n");
  chmod((source_ + "/exec/run.sh").c_str(), 0755);
  const std::string archive = scratch_ / (std::string("exec.") + GetParam());
  ASSERT_EQ(RunIn(source_, "7z a -t" + std::string(GetParam()) + " " + Quote(archive) + " exec >/dev/null"), 0);
  Open(archive);
  struct Case {
    const wchar_t* entry;
    bool allow;
    size_t questions;  // blocked-file questions asked
    bool opened;
  };
  const Case cases[] = {
      {L"exec\\notes", false, 0, true},   // no execute bit: opened without a question
      {L"exec\\runme", false, 1, false},  // refused: nothing opened
      {L"exec\\runme", true, 1, true},    // allowed: opened with no second question
      {L"exec\\run.sh", true, 1, true},   // the filter's extension asks once, not twice
      {L"exec\\run.sh", false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromWCharArray(c.entry).toStdString() + (c.allow ? " allowed" : " refused"));
    ui_.blockedAsked.clear();
    ui_.opened.clear();
    ui_.messages.clear();
    ui_.allowBlocked = c.allow;
    ui_.answer = kAnswerYes;
    ArchiveItemNode* node = frame_->Session().Tree().FindNode(c.entry);
    ASSERT_NE(node, nullptr);

    frame_->OpenEntry(node);
    ASSERT_EQ(ui_.blockedAsked.size(), c.questions);
    if (c.questions) {
      // The entry as the archive holds it, never the temporary copy.
      EXPECT_EQ(ui_.blockedAsked[0], QString::fromStdWString(DisplayPathOf(node->GetPath())));
    }
    EXPECT_TRUE(ui_.messages.empty()) << "a second question: " << ui_.messages.front().first.toStdString();
    EXPECT_EQ(ui_.opened.size(), c.opened ? 1u : 0u);
  }
  // With the filter off no question comes from it.
  // (The settings are saved when the fixture ends: the filter goes back on for the next test.)
  settings_.fileExt = 0;
  ui_.blockedAsked.clear();
  frame_->OpenEntry(frame_->Session().Tree().FindNode(L"exec\\runme"));
  EXPECT_TRUE(ui_.blockedAsked.empty());
  settings_.fileExt = 1;
}

// A name here may hold any character but '/' and NUL: Rename takes such names, a typed backslash
// being part of the name (never a folder), and the list shows stored backslashes as they are.
TEST_P(FrameFixture, RenameTakesEveryNameTheSystemTakes) {
  WriteFileBytes(source_ + "/unit\\x2dname.slice", "unit\n");
  const std::string archive = scratch_ / ("test." + std::string(GetParam()));
  ASSERT_EQ(RunIn(source_, "7z a -t" + std::string(GetParam()) + " " + Quote(archive) + " a.txt 'unit\\x2dname.slice'"), 0);
  Open(archive);
  EXPECT_TRUE(ListNames().contains("unit\\x2dname.slice")) << ListNames().join(' ').toStdString();

  const std::string renamed = "a\\b:*?\"<>|.txt";
  frame_->SelectEntries({"a.txt"});
  frame_->show();
  frame_->RunCommand(kCmdRename);
  QLineEdit* editor = frame_->DetailsView()->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr) << "the rename command opens the list's editor";
  editor->setText(QString::fromStdString(renamed));
#ifdef TAZLO_SCREENSHOT_DIR
  if (std::string(GetParam()) == "zip") SaveShot(*frame_, "main-window-rename-backslash");
#endif
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return Lists(ListArchive(archive), renamed); }, 20000));
  EXPECT_FALSE(Lists(ListArchive(archive), "a/b:*?\"<>|.txt"));
  ASSERT_TRUE(WaitFor([&] { return ListNames().contains(QString::fromStdString(renamed)); }, 20000))
      << ListNames().join(' ').toStdString();
  EXPECT_TRUE(ui_.messages.empty()) << ui_.messages.front().first.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameFixture, ::testing::Values("zip", "7z"));

TEST(FrameFavorites, MenuItemsAnswerToTheirOwnHotKeys) {
  Settings settings;
  ASSERT_TRUE(settings.favorites.Add({L"Work", L"/srv/work", 10}));
  ASSERT_TRUE(settings.favorites.Add({L"Photos", L"/home/u/photos", 3}));
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  QMenu* menu = nullptr;
  for (QAction* top : frame.menuBar()->actions())
    if (top->text() == QStringLiteral("F&avorites")) menu = top->menu();
  ASSERT_NE(menu, nullptr);
  emit menu->aboutToShow();
  QStringList items;
  bool afterSeparator = false;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) afterSeparator = true;
    else if (afterSeparator)
      items << action->text() + QLatin1Char('|') + action->shortcut().toString() + QLatin1Char('|') + action->toolTip();
  }
  // Each by the name the user gave it; its folder as the tip.
  EXPECT_EQ(items, (QStringList{QStringLiteral("&1 Work|Alt+0|/srv/work"), QStringLiteral("&2 Photos|Alt+3|/home/u/photos")}));
}

// The check's outcome: a failed automatic check is said; taking the offer of a newer build opens
// its page and asks every running archiver, this one too, to close.
TEST(FrameUpdate, AFailureIsSaidAndTakingTheOfferClosesTheArchivers) {
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.show();
  InstanceChannel other;
  ASSERT_TRUE(other.Listen());
  int closes = 0;
  QObject::connect(&other, &InstanceChannel::closeRequested, [&] { ++closes; });

  UpdateCheckResult failed;
  frame.OnUpdateCheckDone(failed, false);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0], std::make_pair(KeyQText(L"HELP_DES04"), kMessageError));

  UpdateCheckResult newer;
  newer.checked = newer.newer = 1;
  newer.pageUrl = L"https://updates.example.org/tazlo";
  frame.OnUpdateCheckDone(newer, false);  // the user declines
  EXPECT_EQ(ui.updateOffers, 1);
  QTest::qWait(200);
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(frame.isVisible());

  ui.takeUpdateOffer = true;
  frame.OnUpdateCheckDone(newer, false);
  EXPECT_EQ(ui.opened, (std::vector<QString>{QStringLiteral("https://updates.example.org/tazlo")}));
  EXPECT_TRUE(WaitFor([&] { return closes == 1; }));
  EXPECT_FALSE(frame.isVisible());
}

TEST(FrameUpdate, TheCommandSaysWhyNothingIsSent) {
  Settings settings;
  settings.updateServer.clear();
  settings.autoUpdate = 1;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.RunCommand(kCmdCheckUpdate);
  settings.updateServer = L"https://updates.example.org";
  settings.autoUpdate = 0;
  frame.RunCommand(kCmdCheckUpdate);
  ASSERT_EQ(ui.messages.size(), 2u);
  EXPECT_EQ(ui.messages[0].first, KeyQText(L"HELP_DES05")) << "no address";
  EXPECT_EQ(ui.messages[1].first, KeyQText(L"HELP_DES06")) << "switched off";
}

// Help and home page: not offered while no address is configured (none is shipped); where one
// is, the command opens it or says why it could not.
TEST(FrameCommands, HelpAndHomePageOpenTheirAddressOrAreNotOffered) {
  Settings settings;
  ScriptedUi::Shared ui;
  {
    CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
    for (unsigned id : {kCmdWebHelp, kCmdHomePage}) {
      EXPECT_FALSE(frame.Action(id)->isVisible()) << id;
      EXPECT_FALSE(frame.CommandState(id).enabled) << id;
      frame.RunCommand(id);
    }
    EXPECT_TRUE(ui.opened.empty());
    EXPECT_TRUE(ui.messages.empty());
  }
  RegistryKey machine(HKEY_LOCAL_MACHINE, kProductKey, true);
  machine.WriteString(L"WebHelpHost", L"https://help.example.org");
  machine.WriteString(L"HomePage", L"https://www.example.org/tazlo");
  struct Unset {
    RegistryKey& key;
    ~Unset() {
      key.WriteString(L"WebHelpHost", L"");
      key.WriteString(L"HomePage", L"");
    }
  } unset{machine};
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  const QString help = QString::fromStdWString(GetWebHelpUrl());
  const struct {
    unsigned id;
    QString address;
  } cases[] = {{kCmdWebHelp, help}, {kCmdHomePage, QStringLiteral("https://www.example.org/tazlo")}};
  for (const auto& c : cases) {
    EXPECT_TRUE(frame.Action(c.id)->isVisible()) << c.id;
    ui.opened.clear();
    ui.messages.clear();
    ui.openerWorks = true;
    frame.RunCommand(c.id);
    EXPECT_EQ(ui.opened, std::vector<QString>{c.address});
    EXPECT_TRUE(ui.messages.empty());
    ui.openerWorks = false;
    frame.RunCommand(c.id);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0],
              std::make_pair(KeyQText(L"ALRT_WIND_OPEN_DES03").replace(QStringLiteral("%s"), c.address), kMessageError));
  }
}

// Send by Mail hands the archive to the desktop's mail helper; every helper that fails is said,
// however long it looked for a mail program first, and each try on its own. The window does not
// wait for the helper meanwhile.
TEST(FrameCommands, SendByMailSaysEveryFailureWhenNoMailProgramTakesIt) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "a.txt", "a\n");
  ASSERT_EQ(RunIn(scratch.path(), "7z a -tzip work.zip a.txt >/dev/null"), 0);
  const std::string bin = scratch / "bin";
  const std::string log = scratch / "mail.log";
  const std::string go = scratch / "go";
  auto helper = [&](const std::string& body) {
    WriteFileBytes(bin + "/xdg-email", "#!/bin/sh\nprintf '%s|' \"$@\" >> " + log + "\n" + body);
    chmod((bin + "/xdg-email").c_str(), 0755);
  };
  const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  struct Restore {
    std::string path;
    ~Restore() { setenv("PATH", path.c_str(), 1); }
  } restore{savedPath};
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  EXPECT_FALSE(frame.CommandState(kCmdMailArchive).enabled);
  frame.OpenArchive(QString::fromStdString(scratch / "work.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  const auto failed = std::make_pair(
      KeyQText(L"ALRT_WIND_MAIL_DES01").replace(QStringLiteral("%s"), QString::fromStdString(scratch / "work.zip")),
      kMessageError);
  const std::string oneCall = "--attach|" + (scratch / "work.zip") + "|";
  auto helperEnded = [&](size_t calls) {
    // Each helper logs its call first; once the log holds them all, a few polls see them end.
    for (int waited = 0; waited < 20000 && testsupport::ReadFileBytes(log).size() < calls * oneCall.size(); waited += 20)
      QTest::qWait(20);
    QTest::qWait(300);
  };

  helper("exit 0\n");
  frame.RunCommand(kCmdMailArchive);
  helperEnded(1);
  EXPECT_EQ(testsupport::ReadFileBytes(log), oneCall);
  EXPECT_TRUE(ui.messages.empty());

  // A helper that fails only after a long search: the window went on, and the failure is said.
  helper("while [ ! -e " + testsupport::Quote(go) + " ]; do sleep 0.05; done\nexit 3\n");
  frame.RunCommand(kCmdMailArchive);
  helperEnded(2);
  EXPECT_TRUE(ui.messages.empty()) << "still looking";
  WriteFileBytes(go, "");
  QTRY_COMPARE_WITH_TIMEOUT(ui.messages.size(), size_t{1}, 60000);
  EXPECT_EQ(ui.messages[0], failed);
  EXPECT_TRUE(ui.messages[0].first.contains("xdg-email")) << "the text comes from the language table";

  // Tried again at once, twice: each failure is said.
  ui.messages.clear();
  helper("exit 3\n");
  frame.RunCommand(kCmdMailArchive);
  frame.RunCommand(kCmdMailArchive);
  QTRY_COMPARE_WITH_TIMEOUT(ui.messages.size(), size_t{2}, 60000);
  EXPECT_EQ(ui.messages[1], failed);
  helperEnded(4);
  EXPECT_EQ(ui.messages.size(), 2u);
}

// The desktop's keys: Ctrl+Q quits, Ctrl+W closes the archive beside Ctrl+F4.
TEST(FrameCommands, LinuxKeysQuitAndCloseTheArchive) {
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  EXPECT_TRUE(frame.Action(kCmdExit)->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+Q"))));
  const QList<QKeySequence> close = frame.Action(kCmdCloseArchive)->shortcuts();
  EXPECT_TRUE(close.contains(QKeySequence(QStringLiteral("Ctrl+W"))));
  EXPECT_TRUE(close.contains(QKeySequence(QStringLiteral("Ctrl+F4"))));
  frame.show();
  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  QTest::keyClick(&frame, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(WaitFor([&] { return !frame.isVisible(); }));
}

// File > Open: every file first, every archive at once, each archive kind named once, the Linux
// "all files" pattern.
TEST(FrameOpenDialog, OffersAllFilesFirstEveryArchiveAndEachKindOnce) {
  testsupport::ScratchDir scratch;
  for (const char* name : {"sample.tar.gz", "notes", "photos.rar", "work.zip", "set.7z.001"})
    WriteFileBytes(scratch / name, "x");
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(900, 560);
  frame.show();
  QFileDialog dialog(&frame);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  PrepareOpenArchiveDialog(dialog);
  const QStringList filters = dialog.nameFilters();
  ASSERT_EQ(filters.size(), 31);
  EXPECT_EQ(filters.front(), KeyQText(L"FILE_OPEN_CMB01") + QStringLiteral(" (*)"));
  const QString everyArchive = filters.value(1);
  EXPECT_TRUE(everyArchive.startsWith(KeyQText(L"FILE_OPEN_CMB26") + QStringLiteral(" (*.001 *.7z ")))
      << everyArchive.toStdString();
  EXPECT_EQ(dialog.selectedNameFilter(), filters.front());
  const struct {
    const wchar_t* key;
    const char* filter;
  } cases[] = {
      {L"FILE_OPEN_CMB02", "Split Archive (*.001)"},
      {L"FILE_OPEN_CMB03", "7-Zip Archive (*.7z)"},
      {L"FILE_OPEN_CMB10", "GZip File (*.gz)"},
      {L"FILE_OPEN_CMB21", "Tar GZip Archive (*.tgz)"},
      {L"FILE_OPEN_CMB24", "ZIP Archive (*.zip)"},
      {L"FILE_OPEN_CMB25", "ZIPX Archive (*.zipx)"},
      {L"FILE_OPEN_CMB27", "EGG Archive (*.egg)"},
      {L"FILE_OPEN_CMB28", "LZMA File (*.lzma)"},
      {L"FILE_OPEN_CMB29", "Tar XZ Archive (*.txz)"},
      {L"FILE_OPEN_CMB30", "Windows Image (*.wim)"},
      {L"FILE_OPEN_CMB31", "XZ File (*.xz)"},
  };
  for (const auto& c : cases) EXPECT_TRUE(filters.contains(QString::fromUtf8(c.filter))) << c.filter;
  // Each kind's own row names one pattern, and the row of every archive holds each of them.
  const QStringList archivePatterns = everyArchive.section(QLatin1Char('('), -1).chopped(1).split(QLatin1Char(' '));
  EXPECT_EQ(archivePatterns.size(), filters.size() - 2);
  for (const QString& filter : filters.mid(2)) {
    EXPECT_EQ(filter.count(QLatin1Char('*')), 1) << filter.toStdString();
    const QString pattern = filter.section(QLatin1Char('('), -1).chopped(1);
    EXPECT_TRUE(archivePatterns.contains(pattern)) << pattern.toStdString();
  }
  // The real dialog in a folder of archives, and what its first filter lists.
  dialog.setDirectory(QString::fromStdString(scratch.path()));
  dialog.show();
  auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(WaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 5; }))
      << list->model()->rowCount(list->rootIndex());
  SaveShot(dialog, "open-archive-dialog");
  // Every archive at once: the archives and nothing else.
  dialog.selectNameFilter(everyArchive);
  EXPECT_TRUE(WaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 4; }))
      << list->model()->rowCount(list->rootIndex());
  auto* kinds = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_NE(kinds, nullptr);
  kinds->showPopup();
  QApplication::processEvents();
  SaveShot(*kinds->view()->window(), "open-archive-dialog-kinds");
  kinds->hidePopup();
}

// Archives opened by a path relative to the program's folder (a shell's "Tazlo work.zip") are
// held by their whole path: adding to them works, and the recent list keeps the whole path.
TEST(FrameOpen, ARelativePathIsHeldWhole) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "dir/a.txt", "a\n");
  WriteFileBytes(scratch / "dir/b.txt", "b\n");
  ASSERT_EQ(RunIn(scratch / "dir", "7z a -tzip work.zip a.txt >/dev/null"), 0);
  const std::string whole = scratch / "dir/work.zip";
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir((scratch / "dir").c_str()), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QStringLiteral("./work.zip"));
  ASSERT_EQ(chdir(before), 0);
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_EQ(frame.Session().UserPath(), winplat::Utf8ToWide(whole));
  EXPECT_EQ(settings.recents.Paths().front(), winplat::Utf8ToWide(whole));
  ui.compress = [&](CCompressDlg& dialog) {
    EXPECT_EQ(dialog.ArchivePath().toStdString(), whole);
    ASSERT_TRUE(dialog.AddPaths({QString::fromStdString(scratch / "dir/b.txt")}));
  };
  frame.RunCommand(kCmdAddFiles);
  for (const auto& message : ui.messages) ADD_FAILURE() << message.first.toStdString();
  EXPECT_TRUE(Lists(ListArchive(whole), "b.txt"));
}

// Names past the Basic Multilingual Plane in the window: each is one row under its own name, in
// the list and in the tree, and Extract writes them whole (tar, zip and 7z, as peers make them).
TEST(FrameOpen, NamesPastTheBmpListAndExtractWhole) {
  testsupport::ScratchDir scratch;
  testsupport::WriteUnicodeNames(scratch / "src");
  const struct {
    const char* archive;
    const char* tool;
    std::string make;
  } cases[] = {
      {"u.tar", "tar", "tar cf ../u.tar *"},
      {"u.zip", "7z", "7z a -tzip -bd -bso0 ../u.zip *"},
      {"u.7z", "7z", "7z a -bd -bso0 ../u.7z *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (!testsupport::HaveTool(c.tool)) continue;
    ASSERT_EQ(RunIn(scratch / "src", "LANG=C.UTF-8 " + c.make), 0);
    Settings settings;
    ScriptedUi::Shared ui;
    CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
    frame.resize(900, 560);
    frame.show();
    frame.OpenArchive(QString::fromStdString(scratch / c.archive));
    ASSERT_TRUE(frame.IsArchiveOpen());
    QStringList rows;
    ArchiveModel& model = frame.Model();
    const QModelIndex root = model.IndexOf(frame.CurrentFolder());
    for (int row = 0; row < model.rowCount(root); ++row) rows << model.index(row, 0, root).data().toString();
    QStringList expected;
    for (const std::string& name : testsupport::kUnicodeNames) {
      const QString top = QString::fromStdString(name.substr(0, name.find('/')));
      if (!expected.contains(top)) expected << top;
    }
    for (const QString& name : expected) EXPECT_TRUE(rows.contains(name)) << name.toStdString();
    EXPECT_EQ(rows.size(), expected.size()) << rows.join(QStringLiteral(" | ")).toStdString();
    // One character each: the emoji is two UTF-16 units in Qt and one wchar_t in the engine.
    EXPECT_TRUE(rows.contains(QString::fromUcs4(U"\U0001F600.txt")));
    SaveShot(frame, (std::string("names-past-bmp-") + c.archive).c_str());
    const std::string out = scratch / (std::string("out-") + c.archive);
    ui.extractFolder = QString::fromStdString(out);
    frame.RunCommand(kCmdExtract);
    for (const auto& message : ui.messages) ADD_FAILURE() << message.first.toStdString();
    EXPECT_EQ(testsupport::FilesBelow(out), testsupport::UnicodeNameFiles());
  }
}

// ALZ names are in the Korean code page whoever made the archive: the window shows them so under
// an English locale too.
TEST(FrameOpen, AlzNamesAreHangulInAnEnglishLocale) {
  SKIP_WITHOUT_SAMPLES("alz/store.alz");
  const std::string sample = testsupport::FoundSamples() + "alz/store.alz";
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "TAZLO_CODEPAGE"}) {
    const char* value = getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  setenv("LANG", "en_US.UTF-8", 1);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(sample));
  for (const auto& [name, value] : saved) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  ASSERT_TRUE(frame.IsArchiveOpen());
  QStringList rows;
  ArchiveModel& model = frame.Model();
  const QModelIndex root = model.IndexOf(frame.CurrentFolder());
  for (int row = 0; row < model.rowCount(root); ++row) rows << model.index(row, 0, root).data().toString();
  EXPECT_TRUE(rows.contains(QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80\xED\x8C\x8C\xEC\x9D\xBC.txt")))
      << rows.join(QStringLiteral(" | ")).toStdString();  // 한글파일.txt
}

// Ctrl+D keeps the archive itself as the favourite; choosing the favourite opens it.
TEST(FrameFavorites, AddingKeepsTheArchiveAndTheFavouriteOpensIt) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "a.txt", "a\n");
  ASSERT_EQ(RunIn(scratch.path(), "7z a -tzip work.zip a.txt >/dev/null"), 0);
  const std::string archive = scratch / "work.zip";
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(900, 560);
  frame.show();
  frame.OpenArchive(QString::fromStdString(archive));
  ASSERT_TRUE(frame.IsArchiveOpen());
  OnNextModal([](QWidget* dialog) {
    SaveShot(*dialog, "add-favorite-dialog");
    static_cast<QDialog*>(dialog)->accept();
  }, "dialog149");
  const size_t before = settings.favorites.Entries().size();
  frame.RunCommand(kCmdAddFavorite);
  ASSERT_EQ(settings.favorites.Entries().size(), before + 1);
  EXPECT_EQ(settings.favorites.Entries().back().path, winplat::Utf8ToWide(archive));
  EXPECT_EQ(settings.favorites.Entries().back().name, L"work");
  frame.CloseArchive();
  QAction* favourite = nullptr;
  for (QAction* top : frame.menuBar()->actions())
    if (top->text() == QStringLiteral("F&avorites")) {
      emit top->menu()->aboutToShow();
      favourite = top->menu()->actions().back();
    }
  ASSERT_NE(favourite, nullptr);
  favourite->trigger();
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_EQ(frame.Session().UserPath(), winplat::Utf8ToWide(archive));
}

// The problems dialog over the window, its rows as archive, entry and problem: each damaged
// entry under the archive it is in.
TEST(FrameProblems, RowsNameTheArchiveAndTheEntry) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "a.txt", std::string(4000, 'a'));
  for (const char* kind : {"zip", "7z"}) {
    const std::string archive = scratch / (std::string("stored.") + kind);
    ASSERT_EQ(RunIn(scratch.path(), std::string("7z a -mx0 -t") + kind + " " + Quote(archive) + " a.txt >/dev/null"), 0);
    std::string bytes = testsupport::ReadFileBytes(archive);
    bytes[std::string(kind) == "zip" ? 200 : 2000] ^= 0x55;  // inside a.txt's stored data
    WriteFileBytes(archive, bytes);
  }
  Settings settings;
  ScriptedUi::Shared ui;
  ui.realErrorList = true;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(900, 560);
  frame.move(300, 200);
  frame.show();
  QApplication::processEvents();
  for (const char* name : {"stored.zip", "stored.7z"}) {
    SCOPED_TRACE(name);
    QStringList columns;
    QRect where;
    int problemRoom = 0, problemWidth = 0;  // the row's height and its wrapped text's
    bool fitsAcross = false;
    OnNextModal([&](QWidget* dialog) {
      for (QTreeWidget* list : dialog->findChildren<QTreeWidget*>())
        if (list->topLevelItemCount() > 0) {
          columns = QStringList{list->topLevelItem(0)->text(0), list->topLevelItem(0)->text(1)};
          // Wrapped within the room beside the other columns: every line has its room, nothing
          // runs past the list to be scrolled to.
          const QFontMetrics metrics(list->font());
          problemRoom = list->visualItemRect(list->topLevelItem(0)).height();
          problemWidth = metrics
                             .boundingRect(QRect(0, 0, list->columnWidth(2) - 8, 10000), Qt::TextWordWrap,
                                           list->topLevelItem(0)->text(2))
                             .height();
          fitsAcross = list->header()->length() <= list->viewport()->width();
        }
      where = dialog->geometry();
      if (std::string(name) == "stored.zip") SaveShot(*dialog, "problems-dialog");
      static_cast<QDialog*>(dialog)->accept();
    }, "dialog153");
    const int before = ui.errorLists;
    frame.OpenArchive(QString::fromStdString(scratch / name));
    ASSERT_TRUE(frame.IsArchiveOpen());
    frame.RunCommand(kCmdTest);
    ASSERT_EQ(ui.errorLists, before + 1) << (ui.messages.empty() ? "" : ui.messages.back().first.toStdString());
    EXPECT_EQ(columns, (QStringList{QString::fromUtf8(name), QStringLiteral("a.txt")}));
    EXPECT_GE(problemRoom, problemWidth) << "the problem is shown whole, each of its lines";
    EXPECT_TRUE(fitsAcross) << "no column runs past the list's right edge";
    EXPECT_TRUE(frame.frameGeometry().contains(where.center())) << "over the window, not at the screen's corner";
  }
}

// The archive, entry and problem of the problems dialog's first row; none when it is empty.
QStringList FirstProblemRow(QWidget* dialog) {
  for (QTreeWidget* list : dialog->findChildren<QTreeWidget*>())
    if (list->topLevelItemCount() > 0) {
      QTreeWidgetItem* row = list->topLevelItem(0);
      return QStringList{row->text(0), row->text(1), row->text(2)};
    }
  return {};
}

// An archive that opens with problems the engine reports: the problems dialog over the window,
// the archive in the Archive column, and what could be read open in the window. A tar inside
// gzip is read when its items are loaded: a header that fails its check there is reported too.
TEST(FrameProblems, OpeningADamagedArchiveListsItsProblemsUnderIt) {
  if (!testsupport::HaveTool("7z") || !testsupport::HaveTool("tar") || !testsupport::HaveTool("gzip"))
    GTEST_SKIP() << "7z, tar and gzip are needed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "a.txt", "aaaa");
  WriteFileBytes(scratch / "b.txt", "bbbb");
  WriteFileBytes(scratch / "c.txt", "cccc");
  ASSERT_EQ(RunIn(scratch.path(), "7z a -tzip whole.zip a.txt b.txt >/dev/null && tar --format=ustar -cf t.tar a.txt "
                                  "b.txt c.txt"),
            0);
  // The last central-directory entry claims a name longer than the directory holds: the engine
  // opens what it can and reports the archive as damaged.
  std::string bytes = testsupport::ReadFileBytes(scratch / "whole.zip");
  const size_t entry = bytes.rfind("PK\x01\x02");
  ASSERT_NE(entry, std::string::npos);
  bytes[entry + 28] = '\xff';
  bytes[entry + 29] = '\x7f';
  WriteFileBytes(scratch / "damaged.zip", bytes);
  // b.txt's header with a byte of its name changed and its checksum left as it was.
  std::string tar = testsupport::ReadFileBytes(scratch / "t.tar");
  ASSERT_EQ(tar.compare(1024, 5, "b.txt"), 0);
  tar[1024 + 90] = 'Q';
  WriteFileBytes(scratch / "damaged.tar", tar);
  ASSERT_EQ(RunIn(scratch.path(), "gzip damaged.tar"), 0);
  for (const char* name : {"damaged.zip", "damaged.tar.gz"}) {
    SCOPED_TRACE(name);
    Settings settings;
    ScriptedUi::Shared ui;
    ui.realErrorList = true;
    CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
    frame.resize(900, 560);
    frame.move(300, 200);
    frame.show();
    QApplication::processEvents();
    QStringList columns;
    QRect where;
    QString summary;
    OnNextModal([&](QWidget* dialog) {
      if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("1177"))) summary = label->text();
      columns = FirstProblemRow(dialog);
      where = dialog->geometry();
      SaveShot(*dialog, std::string(name) == "damaged.zip" ? "problems-dialog-open" : "problems-dialog-open-tar");
      static_cast<QDialog*>(dialog)->accept();
    }, "dialog153");
    frame.OpenArchive(QString::fromStdString(scratch / name));
    ASSERT_TRUE(frame.IsArchiveOpen()) << "what could be read stays open";
    ASSERT_EQ(ui.errorLists, 1);
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0], QString::fromUtf8(name)) << "the archive in the Archive column";
    EXPECT_EQ(columns[1], QString()) << "a problem of the archive itself names no entry";
    EXPECT_FALSE(columns[2].isEmpty());
    EXPECT_TRUE(frame.frameGeometry().contains(where.center())) << "over the window";
    EXPECT_NE(frame.Session().Tree().FindNode(L"a.txt"), nullptr);
    // The problems are counted against what the window lists.
    EXPECT_GT(frame.Session().ItemCount(), 0u);
    EXPECT_TRUE(summary.startsWith(KeyQText(L"WORK_RSLT_ERRO_TXT01") + QLatin1Char(' ') +
                                   QString::number(frame.Session().ItemCount()) + QLatin1Char(' ')))
        << summary.toStdString();
    if (std::string(name) == "damaged.tar.gz") {
      EXPECT_EQ(frame.Session().Tree().FindNode(L"c.txt"), nullptr) << "nothing read past the bad header";
      SaveShot(frame, "frame-damaged-tar");
    }
  }
}

// A compressed tar cut short opens as the entries before the cut, with the problems dialog over
// the window; its Extract writes the files that came whole before the cut and reports the cut.
TEST(FrameProblems, CutCompressedTarShowsTheEntriesBeforeTheCut) {
  if (!testsupport::HaveTool("tar") || !testsupport::HaveTool("gzip") || !testsupport::HaveTool("xz"))
    GTEST_SKIP() << "tar, gzip and xz are needed";
  testsupport::ScratchDir scratch;
  // Members that do not compress, so that a cut at 60% of the file falls inside the third.
  ASSERT_EQ(RunIn(scratch.path(), "mkdir src && for n in 1 2 3 4; do head -c 100000 /dev/urandom > src/m$n.bin; done && "
                                  "tar -cf t.tar -C src m1.bin m2.bin m3.bin m4.bin && gzip -k t.tar && xz -k t.tar && "
                                  "for c in gz xz; do head -c $(($(stat -c %s t.tar.$c) * 6 / 10)) t.tar.$c > cut.tar.$c; done"),
            0);
  for (const char* name : {"cut.tar.gz", "cut.tar.xz"}) {
    SCOPED_TRACE(name);
    Settings settings;
    settings.showResult = 0;
    ScriptedUi::Shared ui;
    ui.realErrorList = true;
    ui.extractFolder = QString::fromStdString(scratch / "out");
    CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
    frame.resize(900, 560);
    frame.move(300, 200);
    frame.show();
    QApplication::processEvents();
    QStringList columns;
    OnNextModal([&](QWidget* dialog) {
      columns = FirstProblemRow(dialog);
      if (std::string(name) == "cut.tar.gz") SaveShot(*dialog, "problems-dialog-open-cut-tar");
      static_cast<QDialog*>(dialog)->accept();
    }, "dialog153");
    frame.OpenArchive(QString::fromStdString(scratch / name));
    ASSERT_TRUE(frame.IsArchiveOpen());
    ASSERT_EQ(ui.errorLists, 1) << "the cut is reported when the archive opens";
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0], QString::fromUtf8(name));
    for (const wchar_t* entry : {L"m1.bin", L"m2.bin", L"m3.bin"})
      EXPECT_NE(frame.Session().Tree().FindNode(entry), nullptr) << "listed up to the cut";
    EXPECT_EQ(frame.Session().Tree().FindNode(L"m4.bin"), nullptr);
    EXPECT_EQ(frame.Session().Tree().FindNode(L"cut.tar"), nullptr) << "never the compressed file's own item";
    if (std::string(name) == "cut.tar.gz") SaveShot(frame, "frame-cut-tar");

    ui.realErrorList = false;
    fs::remove_all(scratch / "out");
    frame.RunCommand(kCmdExtract);
    EXPECT_EQ(ui.errorLists, 2) << "the extraction reports the cut";
    for (const char* file : {"m1.bin", "m2.bin"})
      EXPECT_TRUE(testsupport::ReadFileBytes(scratch / "out" + "/" + file) ==
                  testsupport::ReadFileBytes(scratch / "src" + "/" + file))
          << file;
    EXPECT_FALSE(fs::exists(scratch / "out/m3.bin")) << "the member the cut fell in";
  }
}

// A zip whose file ends inside an entry's data says so in the window as the console says it: the
// archive is cut short when it opens, and the entry the cut fell in is cut short when it is
// extracted; the entries before the cut come out.
TEST(FrameProblems, ACutZipIsSaidAsCutShort) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  testsupport::ScratchDir scratch;
  ASSERT_EQ(RunIn(scratch.path(), "mkdir src && for n in 1 2 3; do head -c 50000 /dev/urandom > src/m$n.bin; done && "
                                  "cd src && zip -q -0 ../whole.zip m1.bin m2.bin m3.bin && cd .. && "
                                  "head -c 75000 whole.zip > cut.zip"),
            0);
  Settings settings;
  settings.showResult = 0;
  ScriptedUi::Shared ui;
  ui.realErrorList = true;
  ui.extractFolder = QString::fromStdString(scratch / "out");
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(900, 560);
  frame.show();
  QApplication::processEvents();
  auto allRows = [](QWidget* dialog) {
    QList<QStringList> rows;
    for (QTreeWidget* list : dialog->findChildren<QTreeWidget*>())
      for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.append({list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1), list->topLevelItem(i)->text(2)});
    return rows;
  };
  const QString cutShort = KeyQText(L"ERROR_MSG_TRUNCATED");
  QList<QStringList> rows;
  OnNextModal([&](QWidget* dialog) {
    rows = allRows(dialog);
    SaveShot(*dialog, "problems-dialog-open-cut-zip");
    static_cast<QDialog*>(dialog)->accept();
  }, "dialog153");
  frame.OpenArchive(QString::fromStdString(scratch / "cut.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0][0], QStringLiteral("cut.zip"));
  EXPECT_EQ(rows[0][2].toStdString(), cutShort.toStdString());

  rows.clear();
  OnNextModal([&](QWidget* dialog) {
    rows = allRows(dialog);
    SaveShot(*dialog, "problems-dialog-extract-cut-zip");
    static_cast<QDialog*>(dialog)->accept();
  }, "dialog153");
  frame.RunCommand(kCmdExtract);
  ASSERT_FALSE(rows.isEmpty()) << "the extraction reports the cut";
  bool entrySaid = false;
  for (const QStringList& row : rows) {
    EXPECT_EQ(row[2].toStdString(), cutShort.toStdString()) << row.join(QLatin1Char('|')).toStdString();
    if (row[1].endsWith(QStringLiteral("m2.bin"))) entrySaid = true;
  }
  EXPECT_TRUE(entrySaid);
  EXPECT_EQ(ReadFileBytes(scratch / "out/m1.bin"), ReadFileBytes(scratch / "src/m1.bin"));
  EXPECT_FALSE(fs::exists(scratch / "out/m2.bin"));
}

// A compressed tar cut inside a later member: the window's Extract says the cut as a cut on
// every row, the archive's and the member's the cut fell in, as the console says 0x40000055 for
// both; the members before the cut come out whole.
TEST(FrameProblems, ACutCompressedTarIsSaidAsCutShortOnEveryRow) {
  for (const char* tool : {"tar", "gzip", "xz"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::ScratchDir scratch;
  // Members that do not compress, so that a cut at 60% of the file falls inside c.bin.
  ASSERT_EQ(RunIn(scratch.path(), "mkdir src && for n in a b c d; do head -c 100000 /dev/urandom > src/$n.bin; done && "
                                  "tar -cf t.tar -C src a.bin b.bin c.bin d.bin && gzip -k t.tar && xz -k t.tar && "
                                  "for c in gz xz; do head -c $(($(stat -c %s t.tar.$c) * 6 / 10)) t.tar.$c > cut.tar.$c; done"),
            0);
  const QString cutShort = KeyQText(L"ERROR_MSG_TRUNCATED");
  for (const char* name : {"cut.tar.gz", "cut.tar.xz"}) {
    SCOPED_TRACE(name);
    const std::string out = scratch / (std::string("out-") + name);
    Settings settings;
    settings.showResult = 0;
    ScriptedUi::Shared ui;
    ui.realErrorList = true;
    ui.extractFolder = QString::fromStdString(out);
    CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
    frame.resize(900, 560);
    frame.move(300, 200);
    frame.show();
    QApplication::processEvents();
    OnNextModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); }, "dialog153");
    frame.OpenArchive(QString::fromStdString(scratch / name));
    ASSERT_TRUE(frame.IsArchiveOpen());

    QList<QStringList> rows;
    OnNextModal([&](QWidget* dialog) {
      for (QTreeWidget* list : dialog->findChildren<QTreeWidget*>())
        for (int i = 0; i < list->topLevelItemCount(); ++i)
          rows.append({list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1), list->topLevelItem(i)->text(2)});
      if (std::string(name) == "cut.tar.gz") SaveShot(*dialog, "problems-dialog-extract-cut-tar");
      static_cast<QDialog*>(dialog)->accept();
    }, "dialog153");
    frame.RunCommand(kCmdExtract);
    ASSERT_FALSE(rows.isEmpty()) << "the extraction reports the cut";
    bool archiveSaid = false, entrySaid = false;
    for (const QStringList& row : rows) {
      EXPECT_EQ(row[2].toStdString(), cutShort.toStdString()) << row.join(QLatin1Char('|')).toStdString();
      if (row[1].isEmpty()) archiveSaid = true;
      if (row[1] == QStringLiteral("c.bin")) entrySaid = true;
    }
    EXPECT_TRUE(archiveSaid) << "the archive's row";
    EXPECT_TRUE(entrySaid) << "the row of the member the cut fell in";
    for (const char* file : {"a.bin", "b.bin"})
      EXPECT_EQ(ReadFileBytes(out + "/" + file), ReadFileBytes(scratch / "src" + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(out + "/c.bin")) << "the member the cut fell in";
  }
}

// Packed and Ratio: shown only where the format gives an entry its own packed size, never below
// 0%; the columns are as wide as their texts.
TEST(FrameColumns, PackedSizeOnlyWhereKnownAndNothingCut) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "d/small.txt", "tiny\n");
  WriteFileBytes(scratch / "d/other.txt", std::string(3000, 'o'));
  ASSERT_EQ(RunIn(scratch / "d", "head -c 60000000 /dev/zero > big.bin && "
                                 "tar czf ../t.tar.gz small.txt other.txt && "
                                 "7z a -t7z -ms=on ../solid.7z small.txt other.txt >/dev/null && "
                                 "7z a -tzip -mem=AES256 -pSecret9 ../aes.zip small.txt >/dev/null && "
                                 "7z a -tzip -mx1 ../big.zip big.bin >/dev/null"),
            0);
  Settings settings;
  ScriptedUi::Shared ui;
  ui.passwords = {QStringLiteral("Secret9")};
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(1000, 640);
  frame.show();
  const struct {
    const char* archive;
    const char* entry;
    const char* packed;  // "" unknown, "*" any known size
    const char* ratio;
  } cases[] = {
      {"t.tar.gz", "small.txt", "", ""},
      {"solid.7z", "small.txt", "", ""},  // the block's size goes to its first member only
      {"aes.zip", "small.txt", "*", "0%"},
      {"big.zip", "big.bin", "*", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    frame.OpenArchive(QString::fromStdString(scratch / c.archive));
    ASSERT_TRUE(frame.IsArchiveOpen());
    ArchiveModel& model = frame.Model();
    const QModelIndex index = model.IndexOf(frame.Session().Tree().FindNode(winplat::Utf8ToWide(c.entry)));
    ASSERT_TRUE(index.isValid());
    const QString packed = model.index(index.row(), 2, index.parent()).data().toString();
    const QString ratio = model.index(index.row(), 3, index.parent()).data().toString();
    if (std::string(c.packed) == "*") EXPECT_FALSE(packed.isEmpty());
    else EXPECT_EQ(packed, QString::fromUtf8(c.packed));
    if (std::string(c.ratio) == "*") EXPECT_FALSE(ratio.isEmpty());
    else EXPECT_EQ(ratio, QString::fromUtf8(c.ratio));
    EXPECT_FALSE(ratio.startsWith(QLatin1Char('-'))) << ratio.toStdString();
    if (std::string(c.archive) == "aes.zip") {
      // The entry's and the archive's properties give the list's figure for what grew.
      frame.SelectEntries({c.entry});
      frame.RunCommand(kCmdProperties);
      EXPECT_EQ(ui.propertyFields[kPropRatio], "0%");
      frame.SelectEntries({});
      frame.RunCommand(kCmdProperties);
      EXPECT_EQ(ui.propertyFields[kPropRatio], "0%");
      CPropertiesDlg properties(false, &frame);
      for (const auto& [id, text] : ui.propertyFields) properties.SetValue(id, text);
      properties.Fit();
      SaveShot(properties, "properties-archive-grew");
    }
    // Every size text fits its column whole.
    const QFontMetrics metrics(frame.DetailsView()->font());
    for (int column : {1, 2, 3}) {
      const QString text = model.index(index.row(), column, index.parent()).data().toString();
      EXPECT_GT(frame.DetailsView()->columnWidth(column), metrics.horizontalAdvance(text)) << text.toStdString();
    }
  }
  QApplication::processEvents();
  SaveShot(frame, "main-window-big-sizes");
}

// The widths the texts gave the columns stay when Settings is left with OK, and when a column is
// shown or hidden from the View menu: only a column shown anew takes its saved width, widened to
// its texts.
TEST(FrameColumns, SettingsOkKeepsTheWidthsTheTextsGave) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  for (const char* name : {"page.html", "data.json", "notes.txt", "paper.pdf", "image.png", "sheet.ods"})
    WriteFileBytes(scratch / (std::string("d/") + name), std::string(500, 'x'));
  ASSERT_EQ(RunIn(scratch / "d", "7z a -tzip ../kinds.zip . >/dev/null"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(900, 500);
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "kinds.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  QApplication::processEvents();
  ArchiveModel& model = frame.Model();
  const QModelIndex shown = model.IndexOf(frame.CurrentFolder());
  ASSERT_GT(model.rowCount(shown), 5);
  auto expectWhole = [&](const char* when) {
    const QFontMetrics metrics(frame.DetailsView()->font());
    for (int row = 0; row < model.rowCount(shown); ++row)
      for (int column : {1, 4, 5}) {
        const QString text = model.index(row, column, shown).data().toString();
        EXPECT_GT(frame.DetailsView()->columnWidth(column), metrics.horizontalAdvance(text))
            << when << ": " << text.toStdString() << " is cut";
      }
  };
  expectWhole("opened");
  SaveShot(frame, "main-window-before-settings-ok");
  bool pressed = false;
  OnNextModal([&](QWidget* dialog) {
    auto* ok = dialog->findChild<QPushButton*>(QString::number(kIdOk));
    ASSERT_NE(ok, nullptr);
    pressed = true;
    ok->click();
  }, "dialog151");
  frame.RunCommand(kCmdSettings);
  ASSERT_TRUE(pressed);
  QApplication::processEvents();
  expectWhole("after OK in Settings");
  SaveShot(frame, "main-window-after-settings-ok");
  // A column hidden and shown again from the View menu: the others keep their widths, and it
  // comes back as wide as its texts.
  const int column = settings.GetColumnCount() > 3 ? 3 : 1;
  const UINT toggle = settings.Column(column).showCommand;
  frame.RunCommand(toggle);
  frame.RunCommand(toggle);
  QApplication::processEvents();
  expectWhole("a column hidden and shown again");
}

// A column the user dragged wider than its texts and its saved width keeps that width when
// Settings is left with OK: only a column shown anew takes its saved width.
TEST(FrameColumns, SettingsOkKeepsTheWidthTheUserDragged) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  for (const char* name : {"page.html", "notes.txt"}) WriteFileBytes(scratch / (std::string("d/") + name), "text\n");
  ASSERT_EQ(RunIn(scratch / "d", "7z a -tzip ../kinds.zip . >/dev/null"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(1100, 500);
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "kinds.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  QApplication::processEvents();
  QTreeView* details = frame.DetailsView();
  const int column = 4;  // Type
  ASSERT_FALSE(details->isColumnHidden(column));
  const int given = details->columnWidth(column);
  // As a drag of the header's edge resizes it.
  details->header()->resizeSection(column, given + 120);
  bool pressed = false;
  OnNextModal([&](QWidget* dialog) {
    auto* ok = dialog->findChild<QPushButton*>(QString::number(kIdOk));
    ASSERT_NE(ok, nullptr);
    pressed = true;
    ok->click();
  }, "dialog151");
  frame.RunCommand(kCmdSettings);
  ASSERT_TRUE(pressed);
  QApplication::processEvents();
  EXPECT_EQ(details->columnWidth(column), given + 120);
  SaveShot(frame, "main-window-dragged-column-after-settings-ok");
}

// A plain .bz2 or .Z stores no size for its file: the entry's properties say none, where a size
// of 0 would tell of an empty file; the packed size is the file's.
TEST(FrameProperties, AnEntryWhoseSizeIsNotStoredShowsNone) {
  if (!testsupport::HaveTool("bzip2") || !testsupport::HaveTool("compress")) GTEST_SKIP() << "bzip2 or compress missing";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "data.txt", std::string(5000, 'd'));
  ASSERT_EQ(RunIn(scratch.path(), "bzip2 -k data.txt && compress -c data.txt > data.txt.Z"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  for (const char* name : {"data.txt.bz2", "data.txt.Z"}) {
    SCOPED_TRACE(name);
    frame.OpenArchive(QString::fromStdString(scratch / name));
    ASSERT_TRUE(frame.IsArchiveOpen());
    frame.SelectEntries({"data.txt"});
    ui.propertyFields.clear();
    frame.RunCommand(kCmdProperties);
    ASSERT_EQ(ui.propertyFields[kPropHeading], "data.txt");
    EXPECT_EQ(ui.propertyFields[kPropSize], "");
    EXPECT_EQ(ui.propertyFields[kPropPacked], QString::fromStdWString(FormatByteSize(fs::file_size(scratch / name))));
    // Nor is a CRC stored: none is said, never "00000000".
    EXPECT_EQ(ui.propertyFields[kPropCrc], "");
    EXPECT_TRUE(ui.propertyLines.filter(QStringLiteral("CRC")).isEmpty()) << ui.propertyLines.join('|').toStdString();
  }
  // A .gz keeps its file's CRC-32: it is said.
  ASSERT_EQ(RunIn(scratch.path(), "gzip -k data.txt"), 0);
  frame.OpenArchive(QString::fromStdString(scratch / "data.txt.gz"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  frame.SelectEntries({"data.txt"});
  frame.RunCommand(kCmdProperties);
  const QString crc = QStringLiteral("332AADA9");  // CRC-32 of the 5000 bytes
  EXPECT_EQ(ui.propertyFields[kPropCrc], crc);
  EXPECT_TRUE(ui.propertyLines.contains(QStringLiteral("CRC: ") + crc)) << ui.propertyLines.join('|').toStdString();
}

// Where the archive stores no size for its file (a plain .bz2 or .Z), the archive's properties
// and the status bar say no size and no ratio either, as the entry's own size is blank; a .gz
// stores its file's size, which shows everywhere alike.
TEST(FrameProperties, AnArchiveWhoseSizesAreNotStoredShowsNoTotal) {
  for (const char* tool : {"bzip2", "compress", "gzip"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "data.txt", std::string(5000, 'd'));
  ASSERT_EQ(RunIn(scratch.path(), "bzip2 -k data.txt && compress -c data.txt > data.txt.Z && gzip -k data.txt"), 0);
  const QString size = QString::fromStdWString(FormatByteSize(5000));
  const struct {
    const char* archive;
    bool sizeStored;
  } cases[] = {{"data.txt.bz2", false}, {"data.txt.Z", false}, {"data.txt.gz", true}};
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    frame.OpenArchive(QString::fromStdString(scratch / c.archive));
    ASSERT_TRUE(frame.IsArchiveOpen());
    frame.SelectEntries({});
    ui.propertyFields.clear();
    frame.RunCommand(kCmdProperties);
    EXPECT_EQ(ui.propertyFields[kPropSize], c.sizeStored ? size : QString());
    EXPECT_EQ(ui.propertyFields[kPropRatio].isEmpty(), !c.sizeStored) << ui.propertyFields[kPropRatio].toStdString();
    EXPECT_EQ(ui.propertyFields[kPropPacked],
              QString::fromStdWString(FormatByteSize(fs::file_size(scratch / c.archive))));
    EXPECT_EQ(ui.propertyFields[kPropFiles], "1");
    EXPECT_EQ(frame.StatusText(1), c.sizeStored ? "1 file (" + size + ")" : QStringLiteral("1 file"));
    if (std::string(c.archive) == "data.txt.bz2") {
      CPropertiesDlg properties(false, &frame);
      for (const auto& [id, text] : ui.propertyFields) properties.SetValue(id, text);
      properties.Fit();
      SaveShot(properties, "properties-archive-bz2");
    }
    frame.SelectEntries({"data.txt"});
    EXPECT_EQ(frame.StatusText(0), c.sizeStored ? "1 selected (" + size + ")" : QStringLiteral("1 selected"));
    if (std::string(c.archive) == "data.txt.bz2") {
      QApplication::processEvents();
      SaveShot(frame, "main-window-bz2-no-size");
    }
    ui.propertyFields.clear();
    frame.RunCommand(kCmdProperties);
    EXPECT_EQ(ui.propertyFields[kPropSize], c.sizeStored ? size : QString());
  }
}

// After an extraction: a folder that nothing could show is said; "delete afterwards" takes every
// volume of a split archive to the trash.
TEST(FrameExtract, AfterTheJobTheFolderAndTheVolumes) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/keep.txt", "k\n");
  ASSERT_EQ(RunIn(scratch / "src", "head -c 300000 /dev/urandom > noise.bin && 7z a -t7z -mx0 -v100k ../split.7z noise.bin >/dev/null"), 0);
  ASSERT_TRUE(fs::exists(scratch / "split.7z.003"));
  Settings settings;
  settings.showResult = 0;
  ScriptedUi::Shared ui;
  ui.extractFolder = QString::fromStdString(scratch / "out");
  ui.openFolder = true;
  ui.openerWorks = false;
  ui.deleteAfterwards = true;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(scratch / "split.7z.001"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  frame.RunCommand(kCmdExtract);
  EXPECT_TRUE(fs::exists(scratch / "out/noise.bin"));
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_EQ(ui.messages.back().second, kMessageError);
  EXPECT_TRUE(ui.messages.back().first.startsWith(KeyQText(L"ALRT_WIND_OPEN_DES01").section(QLatin1Char('\n'), 0, 0)))
      << ui.messages.back().first.toStdString();
  for (const char* volume : {"split.7z.001", "split.7z.002", "split.7z.003", "split.7z.004"})
    EXPECT_FALSE(fs::exists(scratch / volume)) << volume;
  EXPECT_FALSE(frame.IsArchiveOpen());
}

// An archive holding an entry of its own name, extracted into its own folder with Replace and
// "delete the archive when done": the entry is never written over the archive being read (it
// fails, saying why), and the archive, still the file that was opened, is not taken to the
// trash after a run that failed.
TEST(FrameExtract, AnArchiveIsNeverOverwrittenByItsOwnEntry) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/self.zip", "the entry\n");
  WriteFileBytes(scratch / "src/b.txt", "b\n");
  ASSERT_EQ(RunIn(scratch / "src", "zip -q ../self.zip self.zip b.txt"), 0);
  const std::string before = testsupport::ReadFileBytes(scratch / "self.zip");
  Settings settings;
  settings.showResult = 0;
  ScriptedUi::Shared ui;
  ui.extractFolder = QString::fromStdString(scratch.path());
  ui.deleteAfterwards = true;
  ui.answer = kAnswerYes;  // replace
  ui.realErrorList = true;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(900, 560);
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "self.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  QStringList problem;
  OnNextModal([&](QWidget* dialog) {
    problem = FirstProblemRow(dialog);
    SaveShot(*dialog, "problems-dialog-self-extract");
    static_cast<QDialog*>(dialog)->accept();
  }, "dialog153");
  frame.RunCommand(kCmdExtract);
  EXPECT_EQ(testsupport::ReadFileBytes(scratch / "self.zip"), before) << "the archive is the file that was read";
  EXPECT_EQ(testsupport::ReadFileBytes(scratch / "b.txt"), "b\n");
  ASSERT_EQ(problem.size(), 3) << problem.join('|').toStdString();
  EXPECT_EQ(problem[0], "self.zip") << problem.join('|').toStdString();
  // The entry's own failure names it, though it is called as its archive is.
  EXPECT_EQ(problem[1], "self.zip") << problem.join('|').toStdString();
  EXPECT_EQ(problem[2], ResultCodeText(ERROR_SHARING_VIOLATION)) << problem.join('|').toStdString();
  EXPECT_FALSE(fs::exists(std::string(getenv("XDG_DATA_HOME")) + "/Trash/files/self.zip")) << "nothing went to the trash";
}

// "Delete the archive when done" takes the archive away only after every entry came out: never
// after the selected entries, nor after a run in which an item kept an existing file (by the
// user's answer or the chosen mode).
TEST(FrameExtract, TheArchiveGoesOnlyWhenEveryEntryCameOut) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  const struct {
    const char* name;
    bool selectOne;
    const char* existing;  // a file of that name waits in the target
    int answer;            // at the overwrite question: Yes replaces, No skips
    uint32_t mode;
    bool trashed;
  } cases[] = {
      {"every entry", false, nullptr, kAnswerYes, OVERWRITE_ASK, true},
      {"one entry selected", true, nullptr, kAnswerYes, OVERWRITE_ASK, false},
      {"replaced when asked", false, "b.txt", kAnswerYes, OVERWRITE_ASK, true},
      {"skipped when asked", false, "b.txt", kAnswerNo, OVERWRITE_ASK, false},
      {"skipped by the mode", false, "b.txt", kAnswerYes, OVERWRITE_SKIP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir scratch;
    WriteFileBytes(scratch / "src/a.txt", "a\n");
    WriteFileBytes(scratch / "src/b.txt", "b\n");
    ASSERT_EQ(RunIn(scratch / "src", "zip -q ../two.zip a.txt b.txt"), 0);
    if (c.existing) WriteFileBytes(scratch / (std::string("out/") + c.existing), "kept\n");
    Settings settings;
    settings.showResult = 0;
    ScriptedUi::Shared ui;
    ui.extractFolder = QString::fromStdString(scratch / "out");
    ui.deleteAfterwards = true;
    ui.answer = c.answer;
    ui.overwriteMode = c.mode;
    CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
    frame.OpenArchive(QString::fromStdString(scratch / "two.zip"));
    ASSERT_TRUE(frame.IsArchiveOpen());
    if (c.selectOne) frame.SelectEntries({"a.txt"});
    frame.RunCommand(kCmdExtract);
    EXPECT_EQ(testsupport::ReadFileBytes(scratch / "out/a.txt"), "a\n");
    EXPECT_EQ(fs::exists(scratch / "two.zip"), !c.trashed);
    EXPECT_EQ(fs::exists(std::string(getenv("XDG_DATA_HOME")) + "/Trash/files/two.zip"), c.trashed);
    fs::remove(std::string(getenv("XDG_DATA_HOME")) + "/Trash/files/two.zip");
    fs::remove(std::string(getenv("XDG_DATA_HOME")) + "/Trash/info/two.zip.trashinfo");
  }
}

// A named pipe: as an entry it is never handed to the desktop's opener (its copy would be a
// pipe, on which the opener fails without a word) and says why; named as the archive, it says
// that it is not a regular file.
TEST(FrameOpen, APipeSaysItIsNoRegularFile) {
  if (!testsupport::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  testsupport::ScratchDir scratch;
  ASSERT_EQ(RunIn(scratch.path(), "python3 -c 'import io, tarfile\n"
                                  "t = tarfile.open(\"p.tar\", \"w\")\n"
                                  "f = tarfile.TarInfo(\"a.txt\"); f.size = 2; t.addfile(f, io.BytesIO(b\"a\\n\"))\n"
                                  "e = tarfile.TarInfo(\"pipe\"); e.type = tarfile.FIFOTYPE; e.mode = 0o644; t.addfile(e)\n"
                                  "t.close()' && mkfifo named.zip"),
            0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(900, 560);
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "p.tar"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  frame.SelectEntries({"pipe"});
  QApplication::processEvents();
  SaveShot(frame, "main-window-pipe-entry");
  ui.messages.clear();
  frame.OpenEntry(frame.Session().Tree().FindNode(L"pipe"));
  EXPECT_TRUE(ui.opened.empty()) << "nothing is handed to the opener";
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].second, kMessageError);
  EXPECT_TRUE(ui.messages[0].first.startsWith("This is not a regular file")) << ui.messages[0].first.toStdString();
  EXPECT_TRUE(ui.messages[0].first.endsWith("\n\npipe"));
  ShotOfMessage(&frame, ui.messages[0].first, "open-entry-pipe");

  ui.messages.clear();
  frame.OpenArchive(QString::fromStdString(scratch / "named.zip"));
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_TRUE(ui.messages[0].first.startsWith("This is not a regular file")) << ui.messages[0].first.toStdString();
  ShotOfMessage(&frame, ui.messages[0].first, "open-archive-pipe");
}

// Info-ZIP stores what it read from a pipe under the pipe's mode; a zip entry is never a pipe,
// so Open hands the entry's data to the opener as Extract writes it: a file.
TEST(FrameOpen, AZipEntryReadFromAPipeOpensAsItsData) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  testsupport::ScratchDir scratch;
  ASSERT_EQ(RunIn(scratch.path(), "echo hi | zip -q p.zip -"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(scratch / "p.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  ArchiveItemNode* node = frame.Session().Tree().FindNode(L"-");
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(node->GetAttributes() & 0x8000);
  ASSERT_EQ((node->GetAttributes() >> 16) & 0170000, 0010000u) << "zip stored the pipe's mode";
  ui.messages.clear();
  frame.OpenEntry(node);
  EXPECT_TRUE(ui.messages.empty()) << (ui.messages.empty() ? "" : ui.messages[0].first.toStdString());
  ASSERT_EQ(ui.opened.size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(ui.opened[0].toStdString()), "hi\n");
  // Extract says the same of it.
  ui.extractFolder = QString::fromStdString(scratch / "out");
  frame.RunCommand(kCmdExtract);
  EXPECT_TRUE(fs::is_regular_file(scratch / "out/-"));
  EXPECT_EQ(testsupport::ReadFileBytes(scratch / "out/-"), "hi\n");
}

// The File menu's list of recent archives, filled as when it opens; null when there is none.
QMenu* FilledRecentMenu(CMainFrame& frame) {
  for (QMenu* menu : frame.findChildren<QMenu*>()) {
    if (menu->title() != KeyQText(L"MENU_MNU016").section(QLatin1Char('\t'), 0, 0)) continue;
    emit menu->aboutToShow();
    return menu;
  }
  return nullptr;
}

// "Extract to a folder named after the archive": a compressed tar's whole extension goes.
TEST(FrameExtract, NamedFolderDropsACompressedTarsExtension) {
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "data/one.txt", "1\n");
  ASSERT_EQ(RunIn(scratch.path(), "tar czf sample.tar.gz data && tar cJf other.tar.xz data && cp sample.tar.gz s.tgz"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  // A tar in gzip or xz opens as the tar: its tree lands in the folder.
  const struct {
    const char* archive;
    const char* folder;
    const char* inside;
  } cases[] = {{"sample.tar.gz", "sample", "data/one.txt"}, {"other.tar.xz", "other", "data/one.txt"}, {"s.tgz", "s", "data/one.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    frame.OpenArchive(QString::fromStdString(scratch / c.archive));
    ASSERT_TRUE(frame.IsArchiveOpen());
    // The item names the folder; the recent list names the archive by its file name.
    EXPECT_EQ(frame.Action(kCmdExtractToNamed)->text(), QStringLiteral("Extract to \"%1\"").arg(c.folder));
    frame.RunCommand(kCmdExtractToNamed);
    EXPECT_TRUE(fs::exists(scratch / (std::string(c.folder) + "/" + c.inside)));
  }
  EXPECT_FALSE(fs::exists(scratch / "sample.tar"));
  QMenu* recent = FilledRecentMenu(frame);
  ASSERT_NE(recent, nullptr);
  ASSERT_GE(recent->actions().size(), 3);
  EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("s.tgz"));
  EXPECT_EQ(recent->actions()[0]->toolTip().toStdString(), scratch / "s.tgz");
  EXPECT_EQ(recent->actions()[2]->text(), QStringLiteral("sample.tar.gz"));
}

// A name in a menu item shows as it is: '&' in it marks no mnemonic (Qt's shown text drops a
// lone '&' and shows "&&" as one).
TEST(FrameMenus, NamesWithAnAmpersandShowAsTheyAre) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "one.txt", "1\n");
  ASSERT_EQ(RunIn(scratch.path(), "zip -q 'R&D_1.zip' one.txt"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "R&D_1.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_EQ(frame.Action(kCmdExtractToNamed)->iconText(), QStringLiteral("Extract to \"R&D_1\""));
  QMenu* recent = FilledRecentMenu(frame);
  ASSERT_NE(recent, nullptr);
  ASSERT_GE(recent->actions().size(), 1);
  EXPECT_EQ(recent->actions()[0]->iconText(), QStringLiteral("R&D_1.zip"));
  recent->popup(frame.mapToGlobal(QPoint(150, 30)));
  QApplication::processEvents();
  SaveShot(*recent, "main-window-menu-recent-ampersand");
  recent->hide();
}

// One tree as users archive it (an emoji name, an executable script, a hard link, a relative
// symbolic link, a dated file, an empty folder), archived as tar, tar.gz, zip, 7z and as
// self-extractors: the console's extraction, the window's Extract and the self-extractor each
// give the tree that tar, bsdtar and 7z x give from the same archive (names, contents,
// permissions, times, link targets).
TEST(FrameExtract, OneTreeComesOutOnEveryRoadAsThePeersMakeIt) {
  for (const char* tool : {"tar", "zip", "7z"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  const bool bsdtar = testsupport::HaveTool("bsdtar");
  const mode_t oldMask = umask(022);
  testsupport::ScratchDir scratch;
  const std::string tree = scratch / "src/tree";
  fs::create_directories(tree + "/empty");
  WriteFileBytes(tree + "/\xF0\x9F\x98\x80 smile.txt", "emoji\n");
  WriteFileBytes(tree + "/run.sh", "#!/bin/sh\necho hi\n");
  WriteFileBytes(tree + "/a.txt", "alpha\n");
  WriteFileBytes(tree + "/dated.txt", "dated\n");
  ASSERT_EQ(RunIn(tree, "chmod 755 run.sh && ln a.txt hard.txt && ln -s a.txt soft && "
                        "touch -d '2001-02-03 04:05:06' dated.txt && touch -h -d '2002-03-04 05:06:08' soft && "
                        "touch -d '2003-04-05 06:07:08' empty . "),
            0);
  const std::string tazloc = Quote(TAZLO_BIN_DIR "/TazloC");
  struct Case {
    const char* archive;
    std::string make;                // in the scratch folder
    std::vector<std::string> peers;  // each extracts into the folder P
    bool selfExtractor;
  };
  const std::vector<std::string> tarPeers = bsdtar ? std::vector<std::string>{"tar -xf A -C P", "bsdtar -xf A -C P"}
                                                   : std::vector<std::string>{"tar -xf A -C P"};
  const Case cases[] = {
      {"t.tar", "tar -cf t.tar -C src tree", tarPeers, false},
      {"t.tar.gz", "tar -czf t.tar.gz -C src tree", tarPeers, false},
      {"t.zip", "cd src && zip -qry ../t.zip tree", {"7z x -bd -oP A >/dev/null"}, false},
      {"t.7z", "cd src && 7z a -snl -bd ../t.7z tree >/dev/null", {"7z x -bd -oP A >/dev/null"}, false},
      {"zip-sfx.exe", tazloc + " -a -sfx -f=zip src/tree zip-sfx.exe >/dev/null", {"7z x -bd -oP A >/dev/null"}, true},
      {"7z-sfx.exe", tazloc + " -a -sfx -f=7z src/tree 7z-sfx.exe >/dev/null", {"7z x -bd -oP A >/dev/null"}, true},
  };
  Settings settings;
  settings.showResult = 0;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  // Both placeholders are found before either is filled: a scratch path may hold a capital P.
  auto fill = [](std::string command, const std::string& archive, const std::string& folder) {
    const size_t a = command.find(" A"), p = command.find('P');
    if (a < p) {
      command.replace(p, 1, Quote(folder));
      command.replace(a + 1, 1, Quote(archive));
    } else {
      command.replace(a + 1, 1, Quote(archive));
      command.replace(p, 1, Quote(folder));
    }
    return command;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_EQ(RunIn(scratch.path(), c.make), 0) << c.make;
    const std::string archive = scratch / c.archive;
    std::map<std::string, std::string> expected;
    for (size_t i = 0; i < c.peers.size(); i++) {
      const std::string folder = scratch / (std::string("peer") + std::to_string(i) + "-" + c.archive);
      fs::create_directories(folder);
      ASSERT_EQ(RunIn(scratch.path(), fill(c.peers[i], archive, folder)), 0) << c.peers[i];
      if (i == 0)
        expected = testsupport::TreeOf(folder);
      else
        EXPECT_EQ(testsupport::TreeDifference(expected, testsupport::TreeOf(folder)), "") << "the peers disagree";
    }
    ASSERT_FALSE(expected.empty());

    const std::string console = scratch / (std::string("console-") + c.archive);
    EXPECT_EQ(RunIn(scratch.path(), tazloc + " -x " + Quote(archive) + " " + Quote(console) + " >/dev/null"), 0);
    EXPECT_EQ(testsupport::TreeDifference(expected, testsupport::TreeOf(console)), "") << "TazloC -x";

    const std::string window = scratch / (std::string("window-") + c.archive);
    ui.extractFolder = QString::fromStdString(window);
    ui.messages.clear();
    frame.OpenArchive(QString::fromStdString(archive));
    ASSERT_TRUE(frame.IsArchiveOpen());
    frame.RunCommand(kCmdExtract);
    EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().first.toStdString();
    EXPECT_EQ(testsupport::TreeDifference(expected, testsupport::TreeOf(window)), "") << "the window's Extract";
    frame.CloseArchive();

    if (c.selfExtractor) {
      // Run as a user runs it without a display or a terminal: it extracts beside itself.
      const std::string box = scratch / (std::string("sfx-") + c.archive);
      fs::create_directories(box);
      fs::copy_file(archive, box + "/setup");
      RunIn(box, "env -u DISPLAY -u WAYLAND_DISPLAY setsid ./setup </dev/null >/dev/null 2>&1");
      fs::remove(box + "/setup");
      EXPECT_EQ(testsupport::TreeDifference(expected, testsupport::TreeOf(box)), "") << "the self-extractor";
    }
  }
  umask(oldMask);
}

// The window lists a compressed tar from a decoded copy; its Extract then still gives a GNU
// sparse member far into the tar with its holes, and the tree "tar -xS" gives.
TEST(FrameExtract, SparseMemberOfACompressedTarKeepsItsHoles) {
  if (!testsupport::HaveTool("tar") || !testsupport::HaveTool("truncate")) GTEST_SKIP() << "tar is missing";
  testsupport::ScratchDir scratch;
  ASSERT_EQ(RunIn(scratch.path(), "mkdir -p src/s && head -c 5242880 /dev/urandom > src/first.bin && "
                                  "echo after > src/s/z.txt && truncate -s 8M src/s/big && printf head | "
                                  "dd of=src/s/big conv=notrunc status=none && "
                                  "tar --sparse --format=gnu -czf t.tar.gz -C src first.bin s && "
                                  "mkdir peer && tar -xSzf t.tar.gz -C peer"),
            0);
  Settings settings;
  settings.showResult = 0;
  ScriptedUi::Shared ui;
  ui.extractFolder = QString::fromStdString(scratch / "window");
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(scratch / "t.tar.gz"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  frame.RunCommand(kCmdExtract);
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().first.toStdString();
  EXPECT_EQ(testsupport::TreeDifference(testsupport::TreeOf(scratch / "peer"), testsupport::TreeOf(scratch / "window")),
            "");
  struct stat st {};
  ASSERT_EQ(stat((scratch / "window/s/big").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8 << 20);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written out";
}

TEST(FrameNested, TarInsideGzipShowsTheInnerTar) {
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "data/one.txt", "1\n");
  WriteFileBytes(scratch / "data/two/three.txt", "3\n");
  ASSERT_EQ(RunIn(scratch.path(), "tar czf data.tar.gz data && gzip -k data/one.txt"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));

  frame.OpenArchive(QString::fromStdString(scratch / "data.tar.gz"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_EQ(frame.Session().FormatId(), ARCHIVE_FORMAT_TAR);
  EXPECT_NE(frame.Session().Tree().FindNode(L"data\\two\\three.txt"), nullptr);
  EXPECT_EQ(settings.recents.Paths().front(), winplat::Utf8ToWide(scratch / "data.tar.gz"));
  EXPECT_TRUE(frame.windowTitle().startsWith("data.tar.gz"));

  // A gzip of something else shows its one entry.
  frame.OpenArchive(QString::fromStdString(scratch / "data/one.txt.gz"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_EQ(frame.Session().FormatId(), ARCHIVE_FORMAT_GZIP);
  EXPECT_EQ(frame.Model().rowCount(frame.Model().IndexOf(frame.CurrentFolder())), 1);

  // A gzip whose name does not tell of the tar inside: its one entry is taken out and opened.
  ASSERT_EQ(RunIn(scratch.path(), "tar cf - data | gzip > packed.gz"), 0);
  frame.OpenArchive(QString::fromStdString(scratch / "packed.gz"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_EQ(frame.Session().FormatId(), ARCHIVE_FORMAT_TAR);
  EXPECT_NE(frame.Session().Tree().FindNode(L"data\\two\\three.txt"), nullptr);
  EXPECT_NE(frame.Session().EnginePath(), winplat::Utf8ToWide(scratch / "packed.gz"));
  EXPECT_TRUE(frame.windowTitle().startsWith("packed.gz"));

  // The same through bzip2 and Unix compress.
  ASSERT_EQ(RunIn(scratch.path(), "tar cjf data.tar.bz2 data && tar cf - data | compress -c > data.tar.Z"), 0);
  for (const char* name : {"data.tar.bz2", "data.tar.Z"}) {
    SCOPED_TRACE(name);
    frame.OpenArchive(QString::fromStdString(scratch / name));
    ASSERT_TRUE(frame.IsArchiveOpen());
    EXPECT_EQ(frame.Session().FormatId(), ARCHIVE_FORMAT_TAR);
    EXPECT_NE(frame.Session().Tree().FindNode(L"data\\two\\three.txt"), nullptr);
  }
}

// Whether a compressed file whose name says nothing of a tar holds one is told from the first
// block it decodes to: a plain one of a few MB is opened without a byte of it under $TMPDIR, and
// one that holds a tar still shows the tar.
TEST(FrameNested, APlainCompressedFileIsOpenedWithoutACopy) {
  ASSERT_EQ(g_engine->bound, 0u);
  for (const char* tool : {"bzip2", "compress"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "data/one.txt", "1\n");
  WriteFileBytes(scratch / "data/two/three.txt", "3\n");
  ASSERT_EQ(RunIn(scratch.path(), "seq 1 700000 > notes && gzip -k notes && bzip2 -k notes && compress -c notes > "
                                  "notes.Z && tar cf packed data && gzip -c packed > packed.gz && "
                                  "bzip2 -c packed > packed.bz2 && compress -c packed > packed.Z"),
            0);
  ASSERT_GT(fs::file_size(scratch / "notes"), 4u << 20);
  const std::string temp = scratch / "tmp";
  fs::create_directories(temp);
  testsupport::TempFolderFor useTemp(temp);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  const struct {
    const char* name;
    uint32_t format;
  } cases[] = {{"notes.gz", ARCHIVE_FORMAT_GZIP},  {"notes.bz2", ARCHIVE_FORMAT_BZIP2}, {"notes.Z", ARCHIVE_FORMAT_Z},
               {"packed.gz", ARCHIVE_FORMAT_TAR},  {"packed.bz2", ARCHIVE_FORMAT_TAR},  {"packed.Z", ARCHIVE_FORMAT_TAR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frame.OpenArchive(QString::fromStdString(scratch / c.name));
    ASSERT_TRUE(frame.IsArchiveOpen());
    EXPECT_EQ(frame.Session().FormatId(), c.format);
    if (c.format == ARCHIVE_FORMAT_TAR) {
      EXPECT_NE(frame.Session().Tree().FindNode(L"data\\two\\three.txt"), nullptr);
      continue;
    }
    EXPECT_EQ(frame.Model().rowCount(frame.Model().IndexOf(frame.CurrentFolder())), 1);
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(temp))
      if (entry.is_regular_file()) written.push_back(entry.path().string());
    EXPECT_TRUE(written.empty()) << written.size() << " files, the first " << written.front();
  }
  frame.CloseArchive();
}

// Cancel while the tar of a compressed tar is being taken out cancels the open: the compressed
// file is not opened in its place, and what was taken out is gone.
TEST(FrameNested, StoppingWhileTheTarIsTakenOutCancelsTheOpen) {
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "data/one.txt", "1\n");
  // A name that does not tell of the tar: the gzip's one entry is taken out to be opened.
  ASSERT_EQ(RunIn(scratch.path(), "tar cf - data | gzip > stopped.gz"), 0);
  ArchiveSession session(g_engine->engine);
  int taken = 0;
  // The user's Cancel, as the inner tar's extraction reports its file.
  session.Hooks().currentFile = [&](const std::wstring&) {
    ++taken;
    session.RequestCancel();
  };
  const JobResult result = session.Open(winplat::Utf8ToWide(scratch / "stopped.gz"), true, nullptr);
  EXPECT_GE(taken, 1);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(session.IsOpen()) << "format " << session.FormatId();
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(winplat::WideToUtf8(GetPrivateTempRoot()), ignored))
    EXPECT_NE(entry.path().filename(), "stopped") << entry.path();
  // Left alone, the same open shows the tar.
  session.Hooks().currentFile = nullptr;
  EXPECT_FALSE(session.Open(winplat::Utf8ToWide(scratch / "stopped.gz"), true, nullptr).cancelled);
  EXPECT_EQ(session.FormatId(), ARCHIVE_FORMAT_TAR);
  session.Close();
}

// Cancel in the open's progress dialog while the tar inside a big gzip file is decoded into a
// copy: the open stops there, the copy goes, and the window is left with nothing opened and
// nothing said.
TEST(FrameNested, CancelWhileACompressedTarIsDecodedStopsTheOpen) {
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  // 2 GiB of tar in gzip members of 16 MiB each: made in a moment, and long to decode.
  ASSERT_EQ(RunIn(scratch.path(), "python3 -c " + Quote(R"PY(
import gzip, tarfile
info = tarfile.TarInfo('zeros.bin'); info.size = 2 << 30
chunk = gzip.compress(bytes(16 << 20), 1)
with open('big.tar.gz', 'wb') as f:
    f.write(gzip.compress(info.tobuf(tarfile.GNU_FORMAT)))
    for _ in range(128): f.write(chunk)
    f.write(gzip.compress(bytes(10240)))
)PY")),
            0);
  const std::string temp = scratch / "tmp";
  fs::create_directories(temp);
  testsupport::TempFolderFor useTemp(temp);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(900, 560);
  frame.show();
  QElapsedTimer sinceCancel;
  bool copying = false, namedMidway = false;
  {
    ModalTurns answers({{QStringLiteral("dialog144"), [&](QDialog& dialog) {
                           // The copy has no name: it is seen among the files this process holds.
                           copying = testsupport::HoldsFileIn(getpid(), temp);
                           namedMidway = !fs::is_empty(temp);
                           SaveShot(dialog, "open-progress-big-tar-gz");
                           sinceCancel.start();
                           dialog.reject();
                         }}});
    frame.OpenArchive(QString::fromStdString(scratch / "big.tar.gz"));
  }
  ASSERT_TRUE(sinceCancel.isValid()) << "the progress dialog never came";
  // Generous: heard at the decoder's next report, long before the 2 GiB are through.
  EXPECT_LT(sinceCancel.elapsed(), 5000);
  EXPECT_TRUE(copying) << "cancelled before the copy began";
  EXPECT_FALSE(namedMidway) << "the copy has a name";
  EXPECT_FALSE(frame.IsArchiveOpen());
  EXPECT_TRUE(ui.messages.empty()) << ui.messages.front().first.toStdString();
  EXPECT_EQ(frame.windowTitle(), KeyQText(L"COMMON_PRODUCT_NAME"));
  EXPECT_TRUE(fs::is_empty(temp));
  SaveShot(frame, "open-cancelled-window");
}

// A new archive that cannot be written leaves the open archive open and says why.
TEST(FrameCreate, AFailedCreateLeavesTheOpenArchiveAndSaysWhy) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "a.txt", "a\n");
  WriteFileBytes(scratch / "taken", "a file where the folder should be\n");
  ASSERT_EQ(RunIn(scratch.path(), "7z a -tzip work.zip a.txt >/dev/null"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(scratch / "work.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  const std::string unwritable = scratch / "taken/new.zip";
  ui.compress = [&](CCompressDlg& dialog) {
    dialog.ControlAs<QLineEdit>(1030)->setText(QString::fromStdString(unwritable));
    ASSERT_TRUE(dialog.AddPaths({QString::fromStdString(scratch / "a.txt")}));
  };
  frame.RunCommand(kCmdNewArchive);
  EXPECT_TRUE(frame.IsArchiveOpen()) << "the open archive stays";
  EXPECT_EQ(frame.Session().UserPath(), winplat::Utf8ToWide(scratch / "work.zip"));
  ASSERT_FALSE(ui.messages.empty()) << "the failure is said";
  const QString said = ui.messages.back().first;
  EXPECT_EQ(ui.messages.back().second, kMessageError);
  EXPECT_FALSE(said.trimmed().isEmpty());
  EXPECT_FALSE(said.contains(KeyQText(L"ERROR_MSG_UNKNOWN"))) << said.toStdString();
  EXPECT_FALSE(fs::exists(unwritable));
  EXPECT_EQ(RunIn(scratch.path(), "7z t work.zip >/dev/null"), 0);
}

TEST(FrameOpen, AFailedOpenIsReportedAndLeavesTheRecentList) {
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  const std::string junk = scratch / "junk.zip";
  WriteFileBytes(junk, std::string(4096, 'j'));
  Settings settings;
  settings.recents.Add(winplat::Utf8ToWide(junk));
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(junk));
  EXPECT_FALSE(frame.IsArchiveOpen());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].second, kMessageError);
  EXPECT_EQ(settings.recents.Find(winplat::Utf8ToWide(junk)), -1);
  EXPECT_EQ(frame.windowTitle(), KeyQText(L"COMMON_PRODUCT_NAME"));

  // Every such message names what it is about: the archive, as the user gave it.
  for (const std::string& path : {junk, scratch / "gone/away.zip", scratch / "missing.7z"}) {
    ui.messages.clear();
    frame.OpenArchive(QString::fromStdString(path));
    ASSERT_EQ(ui.messages.size(), 1u) << path;
    EXPECT_TRUE(ui.messages[0].first.endsWith("\n\n" + QString::fromStdString(path)))
        << ui.messages[0].first.toStdString();
  }
}

// A pipe, a socket or a device chosen as the archive is said to fail at once, naming it; the
// window never waits on the pipe. A link to an archive opens as the archive does.
TEST(FrameOpen, APipeASocketOrADeviceIsRefusedAtOnce) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  testsupport::SpecialFiles special(scratch.path());
  ASSERT_TRUE(special.Made());
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  for (const std::string& path : special.Paths()) {
    ui.messages.clear();
    frame.OpenArchive(QString::fromStdString(path));
    EXPECT_FALSE(frame.IsArchiveOpen()) << path;
    ASSERT_EQ(ui.messages.size(), 1u) << path;
    EXPECT_EQ(ui.messages[0].second, kMessageError);
    EXPECT_TRUE(ui.messages[0].first.endsWith("\n\n" + QString::fromStdString(path))) << ui.messages[0].first.toStdString();
    EXPECT_TRUE(ui.messages[0].first.startsWith("This is not a regular file")) << ui.messages[0].first.toStdString();
  }
  EXPECT_FALSE(special.ReaderSeen());
  WriteFileBytes(scratch / "a.txt", "a\n");
  ASSERT_EQ(RunIn(scratch.path(), "7z a -tzip work.zip a.txt >/dev/null && ln -s work.zip link.zip"), 0);
  ui.messages.clear();
  frame.OpenArchive(QString::fromStdString(scratch / "link.zip"));
  EXPECT_TRUE(frame.IsArchiveOpen());
  EXPECT_TRUE(ui.messages.empty());
}

TEST(FrameOpen, ACutShort7zSaysWhatHappened) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 300000; ++i) noise += static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  WriteFileBytes(scratch / "src/noise.bin", noise);
  ASSERT_EQ(RunIn(scratch.path(), "7z a -mx=0 whole.7z src >/dev/null && head -c 100000 whole.7z > cut.7z"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(scratch / "cut.7z"));
  EXPECT_FALSE(frame.IsArchiveOpen());
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_FALSE(ui.messages[0].first.contains(KeyQText(L"ERROR_MSG_UNKNOWN"))) << ui.messages[0].first.toStdString();
}

// An LZH of level-3 headers is a kind the 7-Zip library does not read: the window says so, and
// never that its headers are damaged.
TEST(FrameOpen, AnLzhOfLevel3HeadersIsAKindNotSupported) {
  ASSERT_EQ(g_engine->bound, 0u);
  SKIP_WITHOUT_SAMPLES("lzh/test_read_format_lha_header3.lzh");
  const std::string sample = testsupport::FoundSamples() + "lzh/test_read_format_lha_header3.lzh";
  Settings settings;
  CMainFrame frame(g_engine->engine, settings);
  frame.resize(900, 560);
  frame.show();
  QString said;
  {
    ModalTurns turns({{QStringLiteral("QMessageBox"), [&](QDialog& box) {
                         said = static_cast<QMessageBox&>(box).text();
                         SaveShot(box, "message-open-lzh-level3");
                         box.accept();
                       }}});
    frame.OpenArchive(QString::fromStdString(sample));
  }
  EXPECT_FALSE(frame.IsArchiveOpen());
  EXPECT_TRUE(said.contains(KeyQText(L"ERROR_MSG_NOT_SUPPORT_FORMAT"))) << said.toStdString();
  EXPECT_FALSE(said.contains(KeyQText(L"ERROR_MSG_BROKEN_HEADER"))) << said.toStdString();
  SaveShot(frame, "main-window-after-lzh-level3");
}

TEST(FrameOpen, AnArchiveWithEncryptedNamesAsksForItsPasswordAndGivingUpCancels) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  const std::string archive = MakeLockedSevenZip(scratch);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(archive));
  EXPECT_FALSE(frame.IsArchiveOpen());
  EXPECT_FALSE(ui.passwordAsked.empty()) << "the open asks through the window's questions";
  EXPECT_TRUE(ui.messages.empty()) << "giving up is a cancel: nothing to report";
  ui.passwords = {QStringLiteral("Secret9")};
  ui.passwordAsked.clear();
  frame.OpenArchive(QString::fromStdString(archive));
  EXPECT_TRUE(frame.IsArchiveOpen());
  EXPECT_EQ(ui.passwordAsked.size(), 1u);
}

// A wrong password is said and asked again: for encrypted names on opening, for an entry on
// extracting. The password of an archive just made opens it without a question.
TEST(FrameOpen, AWrongPasswordIsSaidAndAskedAgain) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  const std::string locked = MakeLockedSevenZip(scratch);
  WriteFileBytes(scratch / "z/secret.txt", "zipped secret\n");
  ASSERT_EQ(RunIn(scratch / "z", "7z a -tzip -pSecret9 ../locked.zip secret.txt >/dev/null"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));

  ui.passwords = {QStringLiteral("wrong1"), QStringLiteral("Secret9")};
  frame.OpenArchive(QString::fromStdString(locked));
  EXPECT_TRUE(frame.IsArchiveOpen()) << "asked again after the wrong one";
  EXPECT_EQ(ui.passwordAsked.size(), 2u);
  ASSERT_FALSE(ui.messages.empty());
  EXPECT_TRUE(ui.messages[0].first.contains(KeyQText(L"ERROR_MSG_INVALID_PASSWORD"))) << ui.messages[0].first.toStdString();

  ui.passwords = {QStringLiteral("wrong2"), QStringLiteral("Secret9")};
  ui.passwordAsked.clear();
  ui.extractFolder = QString::fromStdString(scratch / "out");
  frame.OpenArchive(QString::fromStdString(scratch / "locked.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  frame.RunCommand(kCmdExtract);
  EXPECT_EQ(ui.passwordAsked.size(), 2u);
  EXPECT_EQ(ui.wrongPasswordSaid, (std::vector<QString>{QStringLiteral("secret.txt")}));
  EXPECT_EQ(testsupport::ReadFileBytes(scratch / "out/secret.txt"), "zipped secret\n");

  // Made with encrypted names from the compress dialog: opened with the password just typed.
  ui.passwords.clear();
  ui.passwordAsked.clear();
  const std::string made = scratch / "made.7z";
  ui.compress = [&](CCompressDlg& dialog) {
    dialog.ControlAs<QComboBox>(1239)->setCurrentIndex(1);
    dialog.ControlAs<QLineEdit>(1030)->setText(QString::fromStdString(made));
    dialog.SetPassword(QStringLiteral("Made7pass"), 1);
    dialog.SetEncryptHeaders(true);
    ASSERT_TRUE(dialog.AddPaths({QString::fromStdString(scratch / "z/secret.txt")}));
  };
  frame.RunCommand(kCmdNewArchive);
  EXPECT_TRUE(frame.IsArchiveOpen());
  EXPECT_TRUE(ui.passwordAsked.empty()) << "the password just given is not asked for again";
  EXPECT_EQ(frame.Session().UserPath(), winplat::Utf8ToWide(made));
  EXPECT_EQ(RunIn(scratch.path(), "7z t -pMade7pass made.7z >/dev/null"), 0);
  EXPECT_NE(RunIn(scratch.path(), "7z l -pnope made.7z >/dev/null 2>&1"), 0) << "the names are locked";
}

// ---- The job's questions as the window raises them ----

template <class T>
T* ControlOf(QDialog& dialog, int id) {
  return dialog.findChild<T*>(QString::number(id));
}

// The extract dialog as a user fills it: the folder typed, no sub-folder, existing files asked
// about, the folder opened afterwards or not.
ModalTurns::Turn ExtractInto(const std::string& folder, bool openFolder = false) {
  return {QStringLiteral("dialog130"), [folder, openFolder](QDialog& dialog) {
            ControlOf<QComboBox>(dialog, 1250)->setEditText(QString::fromStdString(folder));
            ControlOf<QCheckBox>(dialog, 1012)->setChecked(false);
            ControlOf<QCheckBox>(dialog, 1006)->setChecked(openFolder);
            ControlOf<QComboBox>(dialog, 1005)->setCurrentIndex(0);
            dialog.accept();
          }};
}

// The password question: the item it names, a picture, then the typed password (empty: Cancel).
ModalTurns::Turn TypePassword(const char* password, const char* shot = nullptr, QString* named = nullptr) {
  return {QStringLiteral("dialog132"), [=](QDialog& dialog) {
            if (named) *named = ControlOf<QLabel>(dialog, 1019)->text();
            auto* edit = ControlOf<QLineEdit>(dialog, 1000);
            edit->setFocus();
            QTest::keyClicks(edit, QString::fromUtf8(password));
            if (shot) SaveShot(dialog, shot);
            if (*password) dialog.accept();
            else dialog.reject();
          }};
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Extracting into a folder that holds a file of the archive already: the real overwrite question
// over the window, each answer doing what it says; Cancel ends the job with nothing more asked.
TEST(FrameQuestions, TheOverwriteQuestionAsTheExtractJobRaisesIt) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/a.txt", "alpha from the archive\n");
  WriteFileBytes(scratch / "src/b.txt", "beta\n");
  ASSERT_EQ(RunIn(scratch / "src", "zip -q ../pack.zip a.txt b.txt"), 0);
  Settings settings;
  CMainFrame frame(g_engine->engine, settings);
  frame.resize(1000, 640);
  frame.move(200, 100);
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "pack.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  const struct {
    const char* answer;
    int radio;  // 0: Cancel
    std::vector<std::string> files;
    const char* kept;  // what a.txt holds afterwards
  } cases[] = {
      {"replace", 1003, {"a.txt", "b.txt"}, "alpha from the archive\n"},
      {"skip", 1002, {"a.txt", "b.txt"}, "mine\n"},
      {"keep both", 1008, {"a (2).txt", "a.txt", "b.txt"}, "mine\n"},
      {"cancel", 0, {"a.txt"}, "mine\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const std::string out = scratch / (std::string("out-") + c.answer);
    WriteFileBytes(out + "/a.txt", "mine\n");
    QString name, question, renameOffer;
    QRect where;
    {
      ModalTurns turns({ExtractInto(out),
                        {QStringLiteral("dialog133"), [&](QDialog& dialog) {
                           name = ControlOf<QLabel>(dialog, 1024)->text();
                           question = ControlOf<QLabel>(dialog, 1150)->text();
                           where = dialog.geometry();
                           renameOffer = ControlOf<QRadioButton>(dialog, 1008)->text();
                           if (c.radio == 1003) {
                             SaveShot(dialog, "question-overwrite");
                             // The job's progress dialog, which owns the question.
                             ASSERT_NE(dialog.parentWidget(), nullptr);
                             EXPECT_EQ(dialog.parentWidget()->objectName(), QStringLiteral("dialog131"));
                             SaveShot(*dialog.parentWidget(), "extract-progress-asking");
                           }
                           if (c.radio == 0) {
                             dialog.reject();
                             return;
                           }
                           ControlOf<QRadioButton>(dialog, c.radio)->setChecked(true);
                           dialog.accept();
                         }}});
      frame.RunCommand(kCmdExtract);
    }
    EXPECT_EQ(name, QStringLiteral("a.txt"));
    EXPECT_EQ(question, KeyQText(L"COMP_EXTR_DUPL_DES01"));
    EXPECT_TRUE(frame.frameGeometry().contains(where.center())) << "over the window";
    EXPECT_EQ(FilesIn(out), c.files);
    EXPECT_EQ(testsupport::ReadFileBytes(out + "/a.txt"), c.kept);
    if (c.radio == 1008) {
      EXPECT_EQ(testsupport::ReadFileBytes(out + "/a (2).txt"), "alpha from the archive\n");
      EXPECT_TRUE(renameOffer.contains(QStringLiteral("a (2).txt"))) << "the name the question offered";
    }
    EXPECT_TRUE(frame.IsArchiveOpen());
  }

  // After a refusal the job has succeeded: the folder is opened when asked, and with no file
  // manager to hand it to, that is said.
  const std::string out = scratch / "out-opened";
  WriteFileBytes(out + "/a.txt", "mine\n");
  WriteFileBytes(scratch / "bin/xdg-open", "#!/bin/sh\necho 'no method available for opening' >&2\nexit 3\n");
  chmod((scratch / "bin/xdg-open").c_str(), 0755);
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (scratch / "bin" + ":" + path).c_str(), 1);
  QString said;
  {
    ModalTurns turns({ExtractInto(out, true),
                      {QStringLiteral("dialog133"), [](QDialog& dialog) { dialog.accept(); }},
                      {QStringLiteral("QMessageBox"), [&](QDialog& box) {
                         said = static_cast<QMessageBox&>(box).text();
                         SaveShot(box, "message-open-folder-failed");
                         box.accept();
                       }}});
    frame.RunCommand(kCmdExtract);
  }
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(said.startsWith(KeyQText(L"ALRT_WIND_OPEN_DES01").section(QStringLiteral("%s"), 0, 0)))
      << said.toStdString();
  EXPECT_TRUE(said.contains(QString::fromStdString(out))) << said.toStdString();
  EXPECT_EQ(testsupport::ReadFileBytes(out + "/a.txt"), "mine\n");
  EXPECT_EQ(testsupport::ReadFileBytes(out + "/b.txt"), "beta\n");
}

// Extracting encrypted entries: the real password question. A wrong password is said and asked
// again where the format can tell (zip's check bytes), else every file is listed as failed under a
// wrong password; the right one extracts every file whole; Cancel writes nothing and asks nothing
// more.
TEST(FrameQuestions, ThePasswordQuestionAsTheExtractJobRaisesIt) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("zip") || !testsupport::HaveTool("7z")) GTEST_SKIP() << "zip or 7z is not installed";
  testsupport::ScratchDir scratch;
  const std::string notes(20000, 'n');
  WriteFileBytes(scratch / "src/secret.txt", "the plans\n");
  WriteFileBytes(scratch / "src/more/notes.txt", notes);
  ASSERT_EQ(RunIn(scratch / "src", "zip -q -r -P Secret9 ../zipcrypto.zip secret.txt more && "
                                   "7z a -tzip -mem=AES256 -pSecret9 ../aes.zip secret.txt more >/dev/null && "
                                   "7z a -t7z -pSecret9 ../aes.7z secret.txt more >/dev/null"),
            0);
  Settings settings;
  CMainFrame frame(g_engine->engine, settings);
  frame.resize(1000, 640);
  frame.move(200, 100);
  frame.show();
  const struct {
    const char* archive;
    const char* named;  // what the question names
    bool askedAgain;
  } cases[] = {
      {"zipcrypto.zip", "secret.txt", true},
      {"aes.zip", "more/notes.txt", true},  // 7z writes the folder's files first; named with its folder
      {"aes.7z", "aes.7z", false},  // the whole archive has the one password
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    frame.OpenArchive(QString::fromStdString(scratch / c.archive));
    ASSERT_TRUE(frame.IsArchiveOpen());
    const bool zipCrypto = std::string(c.archive) == "zipcrypto.zip";
    const std::string out = scratch / (std::string("out-") + c.archive);
    QString named, wrongSaid;
    QStringList problems;
    if (c.askedAgain) {
      ModalTurns turns({ExtractInto(out), TypePassword("wrong1", zipCrypto ? "question-password" : nullptr, &named),
                        {QStringLiteral("QMessageBox"),
                         [&](QDialog& box) {
                           wrongSaid = static_cast<QMessageBox&>(box).text();
                           if (zipCrypto) SaveShot(box, "question-password-wrong");
                           box.accept();
                         }},
                        TypePassword("Secret9", zipCrypto ? "question-password-again" : nullptr)});
      frame.RunCommand(kCmdExtract);
      EXPECT_TRUE(wrongSaid.startsWith(KeyQText(L"ERROR_MSG_INVALID_PASSWORD") + QStringLiteral("\n\n")))
          << wrongSaid.toStdString();
      EXPECT_TRUE(wrongSaid.endsWith(QString::fromUtf8(c.named))) << wrongSaid.toStdString();
    } else {
      {
        ModalTurns turns({ExtractInto(out), TypePassword("wrong1", nullptr, &named),
                          {QStringLiteral("dialog153"), [&](QDialog& dialog) {
                             for (QTreeWidget* list : dialog.findChildren<QTreeWidget*>())
                               for (int row = 0; row < list->topLevelItemCount(); ++row)
                                 problems << list->topLevelItem(row)->text(1) + QStringLiteral(": ") +
                                                 list->topLevelItem(row)->text(2);
                             SaveShot(dialog, "problems-dialog-wrong-password");
                             dialog.accept();
                           }}});
        frame.RunCommand(kCmdExtract);
      }
      problems.sort();
      const QString wrong = KeyQText(L"ERROR_MSG_INVALID_PASSWORD");
      EXPECT_EQ(problems.join(QLatin1Char('|')).toStdString(),
                ("more/notes.txt: " + wrong + "|secret.txt: " + wrong).toStdString());  // with its folder
      EXPECT_NE(testsupport::ReadFileBytes(out + "/secret.txt"), "the plans\n");
      ModalTurns turns({ExtractInto(out), TypePassword("Secret9")});
      frame.RunCommand(kCmdExtract);
    }
    EXPECT_EQ(named.toStdString(), c.named);
    EXPECT_EQ(testsupport::ReadFileBytes(out + "/secret.txt"), "the plans\n");
    EXPECT_TRUE(testsupport::ReadFileBytes(out + "/more/notes.txt") == notes) << "notes.txt whole";

    // Cancel at the question: nothing written, nothing more asked.
    const std::string none = scratch / (std::string("none-") + c.archive);
    {
      ModalTurns turns({ExtractInto(none), TypePassword("")});
      frame.RunCommand(kCmdExtract);
    }
    EXPECT_TRUE(!fs::exists(none) || FilesIn(none).empty());
    EXPECT_TRUE(frame.IsArchiveOpen());
  }
}

// The security filter's question as an extract job raises it: Yes writes the script, No skips it,
// and a skipped file is listed afterwards in the problems dialog.
TEST(FrameQuestions, TheBlockedFileQuestionAsTheExtractJobRaisesIt) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/readme.txt", "read me\n");
  WriteFileBytes(scratch / "src/setup/install.sh", "#!/bin/sh\necho installing\n");
  ASSERT_EQ(RunIn(scratch / "src", "zip -q -r ../tools.zip readme.txt setup"), 0);
  Settings settings;
  settings.fileExt = 1;
  settings.fileExtMask = 255;
  CMainFrame frame(g_engine->engine, settings);
  frame.resize(1000, 640);
  frame.move(200, 100);
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "tools.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  for (bool extract : {true, false}) {
    SCOPED_TRACE(extract ? "yes" : "no");
    const std::string out = scratch / (extract ? "out-yes" : "out-no");
    QString named, summary;
    QStringList problems;
    std::vector<ModalTurns::Turn> turns{ExtractInto(out),
                                        {QStringLiteral("dialog159"), [&](QDialog& dialog) {
                                           named = ControlOf<QLabel>(dialog, 1016)->text();
                                           if (!extract) SaveShot(dialog, "question-blocked-file");
                                           if (extract) dialog.accept();
                                           else dialog.reject();
                                         }}};
    if (!extract)
      turns.push_back({QStringLiteral("dialog153"), [&](QDialog& dialog) {
                         for (QTreeWidget* list : dialog.findChildren<QTreeWidget*>())
                           for (int row = 0; row < list->topLevelItemCount(); ++row)
                             problems << list->topLevelItem(row)->text(1);
                         summary = ControlOf<QLabel>(dialog, 1177)->text();
                         SaveShot(dialog, "problems-dialog-skipped");
                         dialog.accept();
                       }});
    {
      ModalTurns answers(std::move(turns));
      frame.RunCommand(kCmdExtract);
    }
    EXPECT_TRUE(named.endsWith(QStringLiteral("install.sh"))) << named.toStdString();
    EXPECT_EQ(testsupport::ReadFileBytes(out + "/readme.txt"), "read me\n");
    EXPECT_EQ(fs::exists(out + "/setup/install.sh"), extract);
    if (!extract) {
      EXPECT_EQ(problems, QStringList{QStringLiteral("setup/install.sh")});
      // The user's own No is a skip, not an error.
      EXPECT_TRUE(summary.contains(KeyQText(L"WORK_RSLT_ERRO_TXT02") + QStringLiteral(" 0"))) << summary.toStdString();
      EXPECT_TRUE(summary.endsWith(KeyQText(L"WORK_RSLT_ERRO_TXT04") + QStringLiteral(" 1"))) << summary.toStdString();
    }
  }
}

// Encrypted names read by the extraction library (a RAR made with -hp): a wrong password is
// said and asked again, as for a 7z archive, and the right one opens it.
TEST(FrameOpen, AnEncryptedHeaderRarIsAskedAgainAfterAWrongPassword) {
  ASSERT_EQ(g_engine->bound, 0u);
  SKIP_WITHOUT_SAMPLES("rar/Rar.encrypted_filesAndHeader.rar");
  const std::string rar = testsupport::FoundSamples() + "rar/Rar.encrypted_filesAndHeader.rar";
  Settings settings;
  CMainFrame frame(g_engine->engine, settings);
  frame.resize(900, 560);
  frame.move(150, 80);
  frame.show();
  QString said;
  {
    ModalTurns answers({TypePassword("wrong1"),
                        {QStringLiteral("QMessageBox"),
                         [&](QDialog& box) {
                           said = static_cast<QMessageBox&>(box).text();
                           SaveShot(box, "rar-encrypted-names-wrong-password");
                           box.accept();
                         }},
                        TypePassword("test", "rar-encrypted-names-asked-again")});
    frame.OpenArchive(QString::fromStdString(rar));
  }
  EXPECT_TRUE(said.contains(KeyQText(L"ERROR_MSG_INVALID_PASSWORD"))) << said.toStdString();
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_NE(frame.Session().Tree().FindNode(L"jpg\\test.jpg"), nullptr);
  SaveShot(frame, "rar-encrypted-names-opened");
}

// Started with an archive, the window is drawn before the opening asks anything, and the
// question sits over the window's middle.
TEST(FrameStart, TheFirstQuestionSitsOverTheWindow) {
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  ASSERT_EQ(g_engine->bound, 0u);
  testsupport::ScratchDir scratch;
  const std::string archive = MakeLockedSevenZip(scratch);
  Settings settings;
  CMainFrame frame(g_engine->engine, settings);
  frame.resize(900, 560);
  frame.move(260, 140);
  frame.show();
  QRect placed;
  ModalTurns answers({{QStringLiteral("dialog132"), [&](QDialog& dialog) {
                         placed = dialog.frameGeometry();
                         SaveShot(dialog, "start-password-over-window");
                         dialog.reject();
                       }}});
  frame.OpenArchiveOnceShown(QString::fromStdString(archive));
  ASSERT_TRUE(WaitFor([&] { return answers.Taken() == 1 && !QApplication::activeModalWidget(); }, 15000));
  EXPECT_FALSE(frame.IsArchiveOpen());
  const QPoint offset = placed.center() - frame.frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 4) << "dialog at " << placed.x() << "," << placed.y();
}

// A zip whose headers the library found damaged is not offered for an update: the commands
// that change it are off, where they used to end in "not implemented".
TEST(FrameOpen, ADamagedZipIsNotOfferedForAnUpdate) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  testsupport::ScratchDir scratch;
  for (int i = 0; i < 6; ++i) WriteFileBytes(scratch / ("src/f" + std::to_string(i) + ".txt"), std::string(4000, 'a' + i));
  ASSERT_EQ(RunIn(scratch / "src", "zip -q ../whole.zip *.txt && head -c $(( $(stat -c %s ../whole.zip) / 2 )) ../whole.zip > ../half.zip"), 0);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(scratch / "whole.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_TRUE(frame.Session().IsUpdatable());
  frame.OpenArchive(QString::fromStdString(scratch / "half.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen()) << "what can be read of it is shown";
  EXPECT_FALSE(frame.Session().IsUpdatable());
  for (unsigned command : {kCmdAddFiles, kCmdDelete, kCmdRename})
    EXPECT_FALSE(frame.CommandState(command).enabled) << command;
}

TEST(FrameStart, CommandLineModes) {
  struct Row {
    std::vector<std::wstring> args;
    StartMode mode;
    std::wstring path;
  } rows[] = {
      {{L"Tazlo"}, StartMode::kWindow, L""},
      {{L"Tazlo", L"/CONFIGEXT"}, StartMode::kConfigFileTypes, L""},
      {{L"Tazlo", L"-configextsil"}, StartMode::kConfigFileTypesSilent, L""},
      {{L"Tazlo", L"-Config"}, StartMode::kConfig, L""},
      {{L"Tazlo", L"/shell"}, StartMode::kShell, L""},
      {{L"Tazlo", L"-x", L"archive.zip"}, StartMode::kWindow, L""},
      {{L"Tazlo", L"archive.zip", L"other.zip"}, StartMode::kWindow, L"archive.zip"},
      // An absolute path is a path, not a switch.
      {{L"Tazlo", L"/home/u/archive.zip"}, StartMode::kWindow, L"/home/u/archive.zip"},
  };
  for (const Row& row : rows) {
    const StartRequest request = ParseStartArguments(row.args);
    EXPECT_EQ(request.mode, row.mode) << winplat::WideToUtf8(row.args.back());
    EXPECT_EQ(request.archivePath, row.path) << winplat::WideToUtf8(row.args.back());
  }
}

TEST(FrameStart, ExitSweepTakesOnlyOldFoldersOfOurOwn) {
  const std::wstring root = GetPrivateTempRoot();
  ASSERT_FALSE(root.empty());
  const std::string osRoot = winplat::WideToUtf8(root);
  const std::wstring fresh = CreateTempFolder(), old = CreateTempFolder();
  ASSERT_FALSE(fresh.empty());
  const std::string other = osRoot + "/keepme";
  fs::create_directories(other);
  WriteFileBytes(winplat::WideToUtf8(old) + "/x", "x");
  const time_t now = time(nullptr);
  const auto threeDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(72);
  for (const std::string& path : {winplat::WideToUtf8(old), other}) fs::last_write_time(path, threeDaysAgo);
  EXPECT_EQ(SweepLeftoverTempFolders(now), 1);
  EXPECT_FALSE(fs::exists(winplat::WideToUtf8(old)));
  EXPECT_TRUE(fs::exists(winplat::WideToUtf8(fresh)));
  EXPECT_TRUE(fs::exists(other));
  // A folder of that name form elsewhere in the temporary folder is not ours to sweep.
  const std::string outside = std::string(getenv("TMPDIR")) + "/QZL1234.TMP";
  fs::create_directories(outside);
  fs::last_write_time(outside, threeDaysAgo);
  SweepLeftoverTempFolders(now);
  EXPECT_TRUE(fs::exists(outside));
}

TEST(FrameInstances, CloseRequestClosesUnlessADialogIsOpen) {
  ASSERT_EQ(g_engine->bound, 0u);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  ASSERT_TRUE(frame.StartInstanceChannel());
  frame.show();
  // The channel lives in the user's private folder, closed to others.
  struct stat st;
  const QString socket = InstanceChannel::RunningInstances().filter(QString::number(getpid())).value(0);
  ASSERT_FALSE(socket.isEmpty());
  ASSERT_EQ(stat(QFileInfo(socket).absolutePath().toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  InstanceChannel other;
  {
    QDialog dialog(&frame);
    dialog.setModal(true);
    dialog.show();
    EXPECT_GE(other.BroadcastClose(), 1);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(frame.isVisible()) << "a close request must wait while a dialog is open";
  }
  EXPECT_GE(other.BroadcastClose(), 1);
  EXPECT_TRUE(WaitFor([&] { return !frame.isVisible(); }));
}

// A close request from a second archiver ends the running one cleanly: also when many come at
// once, and while a worker of its own still runs (the daily update check, held by a server that
// takes the connection and lets it go a little after the requests, at another moment of the end
// each time).
TEST(FrameInstances, SecondArchiverClosesTheRunningProgram) {
  const QString program = QStringLiteral(TAZLO_BIN_DIR "/Tazlo");
  ASSERT_TRUE(QFileInfo::exists(program));
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  RegistryKey key(HKEY_CURRENT_USER, kSettingsKey, true);
  struct Restore {
    RegistryKey& key;
    int listener;
    std::wstring server;
    DWORD autoUpdate;
    ~Restore() {
      key.WriteString(L"UpdateServer", server);
      key.WriteDword(L"AutoUpdate", autoUpdate);
      key.WriteDateTime(L"LastUpdateTime", CurrentDateTime());
      close(listener);
    }
  } restore{key, listener, key.ReadString(L"UpdateServer", L""), key.ReadDword(L"AutoUpdate", 0)};
  key.WriteString(L"UpdateServer", L"http://127.0.0.1:" + std::to_wstring(ntohs(address.sin_port)));
  key.WriteDword(L"AutoUpdate", 1);

  for (int lateness : {0, 2, 5, 10, 20, 40, 80, 160}) {
    SCOPED_TRACE(lateness);
    key.WriteDateTime(L"LastUpdateTime", StoredDateTime{CurrentDateTime().date - 2, 0});
    QProcess running;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    running.setProcessEnvironment(environment);
    running.start(program, {});
    ASSERT_TRUE(running.waitForStarted());
    const QString name = QStringLiteral("instance-%1").arg(running.processId());
    ASSERT_TRUE(WaitFor([&] { return !InstanceChannel::RunningInstances().filter(name).isEmpty(); }, 60000))
        << running.readAllStandardError().toStdString();
    const QString path = InstanceChannel::RunningInstances().filter(name).value(0);
    // The check has reached the server, which keeps it waiting.
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 60000), 1) << "the update check never came";
    const int check = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(check, 0);
    // Many close requests at once, as from several archivers started together.
    std::vector<std::unique_ptr<QLocalSocket>> requests;
    for (int i = 0; i < 12; ++i) {
      requests.push_back(std::make_unique<QLocalSocket>());
      requests.back()->connectToServer(path);
    }
    for (auto& request : requests)
      if (request->waitForConnected(5000)) request->write(QByteArray(kCloseMessage) + "\n");
    for (auto& request : requests) request->waitForBytesWritten(5000);
    requests.clear();
    // The check ends (its server is gone) while the program ends.
    QThread::msleep(static_cast<unsigned long>(lateness));
    close(check);
    ASSERT_TRUE(running.waitForFinished(60000));
    const std::string said = running.readAllStandardError().toStdString();
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(running.exitCode(), 0) << said;
    EXPECT_EQ(said.find("pure virtual"), std::string::npos) << said;
  }
}

TEST(FrameStart, AnEngineThatCannotBeBoundIsReported) {
  // A registry that names no installation folder, and a program whose own folder holds no
  // engine: the engine cannot be found.
  testsupport::ScratchDir registry;
  testsupport::ScratchDir alone;
  const std::string copy = alone.path() + "/Tazlo";
  ASSERT_TRUE(std::filesystem::copy_file(TAZLO_BIN_DIR "/Tazlo", copy));
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TAZLO_REGISTRY_DIR", QString::fromStdString(registry.path()));
  program.setProcessEnvironment(environment);
  program.start(QString::fromStdString(copy), {});
  ASSERT_TRUE(program.waitForStarted());
  QByteArray said;
  WaitFor(
      [&] {
        program.waitForReadyRead(50);
        said += program.readAllStandardError();
        return said.contains("Tazlo:") || program.state() == QProcess::NotRunning;
      },
      60000);
  // The message box waits for the user; nobody is there.
  program.kill();
  program.waitForFinished();
  EXPECT_TRUE(said.contains("ERROR_MSG_INITIALIZE") || said.contains("engine could not be started"))
      << said.toStdString();
}

// The real question over the real window when an entry with an execute bit is opened.
TEST(FrameScreens, ExecutableEntryAsksBeforeOpening) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  struct NoOpener : FrameUi {
    bool OpenWithDesktop(const QString&) override { return true; }
  };
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "tools/runme", "#!/bin/sh\necho hi\n");
  chmod((scratch / "tools/runme").c_str(), 0755);
  ASSERT_EQ(RunIn(scratch.path(), "7z a -tzip tools.zip tools >/dev/null"), 0);
  Settings settings;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<NoOpener>());
  frame.resize(900, 560);
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "tools.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  frame.SelectFolder(L"tools");
  QString asked, named;
  OnNextModal([&](QWidget* dialog) {
    asked = dialog->objectName();
    named = dialog->findChild<QLabel*>(QStringLiteral("1016"))->text();
    SaveShot(*dialog, "blocked-file-executable");
    EXPECT_TRUE(frame.frameGeometry().contains(dialog->geometry().center())) << "over its window";
    static_cast<QDialog*>(dialog)->reject();
  }, "dialog159");
  frame.OpenEntry(frame.Session().Tree().FindNode(L"tools\\runme"));
  EXPECT_EQ(asked, QStringLiteral("dialog159"));
  EXPECT_EQ(named, QStringLiteral("tools/runme")) << "the entry, not its temporary copy";
}

// Pictures of the window for a look: empty, and with an archive of many entries in details
// view with its tree open.
// The list style shows every name whole; the details' name column takes the room a wider window
// gives; the status bar, the favourites menu and an entry's properties in their words.
TEST(FrameScreens, ListNamesWholeWideWindowAndTexts) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  for (const char* name : {"etc/passwd", "bin/run", "bigfile-with-a-rather-long-name.bin", "a", "README.md",
                           "notes about the release.txt", "x.7z"})
    WriteFileBytes(scratch / ("tree/" + std::string(name)), std::string(1500, 'r'));
  WriteFileBytes(scratch / "one/only.txt", "only\n");
  ASSERT_EQ(RunIn(scratch / "tree", "7z a -tzip ../tree.zip . >/dev/null"), 0);
  ASSERT_EQ(RunIn(scratch / "one", "7z a -tzip ../one.zip only.txt >/dev/null"), 0);
  Settings settings;
  settings.favorites.ReadRows({});  // earlier tests' favourites hold the hot keys
  ASSERT_TRUE(settings.favorites.Add({L"Release notes", winplat::Utf8ToWide(scratch / "tree.zip"), 1}));
  ASSERT_TRUE(settings.favorites.Add({L"Just one", winplat::Utf8ToWide(scratch / "one.zip"), 2}));
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(1000, 640);
  frame.show();
  frame.OpenArchive(QString::fromStdString(scratch / "tree.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());

  frame.SetListStyle(kStyleList);
  QApplication::processEvents();
  QListView* list = frame.IconView();
  const QModelIndex root = list->rootIndex();
  const QFontMetrics metrics(list->font());
  ASSERT_GT(list->model()->rowCount(root), 5);
  for (int row = 0; row < list->model()->rowCount(root); ++row) {
    const QModelIndex index = list->model()->index(row, 0, root);
    const QString name = index.data().toString();
    EXPECT_GE(list->visualRect(index).width(), metrics.horizontalAdvance(name) + list->iconSize().width())
        << name.toStdString() << " is cut";
  }
  EXPECT_TRUE(frame.grab().save(QStringLiteral(TAZLO_SCREENSHOT_DIR "/main-window-list.png"), "PNG"));

  // Details: wider, the name column takes the room; narrower again, it gives it back.
  frame.SetListStyle(kStyleDetails);
  QTreeView* details = frame.DetailsView();
  auto shownWidth = [&] {
    int total = 0;
    for (int column = 0; column < details->model()->columnCount(); ++column)
      if (!details->isColumnHidden(column)) total += details->columnWidth(column);
    return total;
  };
  frame.resize(1600, 900);
  QApplication::processEvents();
  EXPECT_EQ(shownWidth(), details->viewport()->width());
  EXPECT_TRUE(frame.grab().save(QStringLiteral(TAZLO_SCREENSHOT_DIR "/main-window-wide.png"), "PNG"));
  frame.resize(1000, 640);
  QApplication::processEvents();
  EXPECT_GE(shownWidth(), details->viewport()->width());
  EXPECT_LE(details->columnWidth(0), std::max(settings.Column(0).width, details->viewport()->width()));

  // The favourites by their names.
  QMenu* favourites = nullptr;
  for (QAction* top : frame.menuBar()->actions())
    if (top->text() == QStringLiteral("F&avorites")) favourites = top->menu();
  ASSERT_NE(favourites, nullptr);
  favourites->popup(frame.mapToGlobal(QPoint(150, 30)));
  QApplication::processEvents();
  QStringList texts;
  for (QAction* action : favourites->actions()) texts << action->text();
  EXPECT_TRUE(texts.contains("&1 Release notes")) << texts.join('|').toStdString();
  EXPECT_TRUE(favourites->grab().save(QStringLiteral(TAZLO_SCREENSHOT_DIR "/main-window-menu-favorites-named.png")));
  favourites->hide();

  // An entry's properties, every field said.
  frame.SelectEntries({"README.md"});
  frame.RunCommand(kCmdProperties);
  CPropertiesDlg properties(true, &frame);
  for (const auto& [id, text] : ui.propertyFields) properties.SetValue(id, text);
  properties.Fit();
  properties.show();
  QApplication::processEvents();
  EXPECT_EQ(properties.Value(kPropSize), "1.46 KB");
  EXPECT_FALSE(properties.Value(kPropAttributes).isEmpty());
  EXPECT_EQ(properties.Value(kPropEncrypted), "No");
  EXPECT_TRUE(properties.grab().save(QStringLiteral(TAZLO_SCREENSHOT_DIR "/properties-entry-from-archive.png")));
  properties.close();

  // One file is "1 file".
  frame.OpenArchive(QString::fromStdString(scratch / "one.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_EQ(frame.StatusText(1), "1 file (5 B)");
  frame.SelectEntries({"only.txt"});
  EXPECT_EQ(frame.StatusText(0), "1 selected (5 B)");
  QApplication::processEvents();
  EXPECT_TRUE(frame.grab().save(QStringLiteral(TAZLO_SCREENSHOT_DIR "/main-window-one-file.png"), "PNG"));
}

// Counts in the status bar are written as the user's locale groups digits.
TEST(FrameStatus, CountsFollowTheLocalesDigitGrouping) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  testsupport::ScratchDir scratch;
  for (int i = 0; i < 1200; ++i) WriteFileBytes(scratch / ("src/f" + std::to_string(i)), "x");
  ASSERT_EQ(RunIn(scratch / "src", "7z a -tzip ../many.zip . >/dev/null"), 0);
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.OpenArchive(QString::fromStdString(scratch / "many.zip"));
  const QString shown = frame.StatusText(1);
  QLocale::setDefault(before);
  ASSERT_TRUE(frame.IsArchiveOpen());
  EXPECT_TRUE(shown.startsWith(QStringLiteral("1.200 files"))) << shown.toStdString();
}

TEST(FrameScreens, EmptyAndFullWindow) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("7z")) GTEST_SKIP() << "7z is not installed";
  const std::string folder = TAZLO_SCREENSHOT_DIR;
  fs::create_directories(folder);
  Settings settings;
  ScriptedUi::Shared ui;
  CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
  frame.resize(1000, 640);
  frame.show();
  QApplication::processEvents();
  EXPECT_TRUE(frame.grab().save(QString::fromStdString(folder + "/main-window-empty.png"), "PNG"));

  testsupport::ScratchDir scratch;
  const char* folders[] = {"src", "src/core", "src/ui", "docs", "docs/images", "tests", "assets/icons"};
  const char* kinds[] = {".cpp", ".h", ".txt", ".png", ".md", ".json", ".pdf"};
  int n = 0;
  for (const char* sub : folders)
    for (int i = 0; i < 6; ++i, ++n)
      WriteFileBytes(scratch / (std::string("project/") + sub + "/file" + std::to_string(i) + kinds[n % 7]),
                     std::string(200 + n * 137, static_cast<char>('a' + n % 26)));
  for (int i = 0; i < 8; ++i)
    WriteFileBytes(scratch / ("project/notes" + std::to_string(i) + (i % 2 ? ".txt" : ".html")),
                   std::string(1000 * (i + 1), 'x'));
  ASSERT_EQ(RunIn(scratch.path(), "7z a -tzip project.zip project"), 0);
  frame.OpenArchive(QString::fromStdString(scratch / "project.zip"));
  ASSERT_TRUE(frame.IsArchiveOpen());
  frame.FolderTree()->expandAll();
  frame.SelectFolder(L"project");
  frame.SelectEntries({"notes1.txt", "notes2.html"});
  QApplication::processEvents();
  {
    // A folder opened later widens the columns to its own texts: no type name is cut.
    ArchiveModel& model = frame.Model();
    const QModelIndex shown = model.IndexOf(frame.CurrentFolder());
    const QFontMetrics metrics(frame.DetailsView()->font());
    for (int row = 0; row < model.rowCount(shown); ++row)
      for (int column : {1, 4, 5}) {
        const QString text = model.index(row, column, shown).data().toString();
        EXPECT_GT(frame.DetailsView()->columnWidth(column), metrics.horizontalAdvance(text)) << text.toStdString();
      }
  }
  EXPECT_TRUE(frame.grab().save(QString::fromStdString(folder + "/main-window-archive.png"), "PNG"));
  frame.SelectFolder(L"project\\src\\core");
  QApplication::processEvents();
  EXPECT_TRUE(frame.grab().save(QString::fromStdString(folder + "/main-window-nested.png"), "PNG"));
  frame.SelectFolder(L"project");
  CAboutBox about(&frame);
  about.show();
  QApplication::processEvents();
  EXPECT_EQ(about.Tabs()->tabText(0), KeyQText(L"HELP_TAB01"));
  EXPECT_EQ(about.Tabs()->tabText(1), KeyQText(L"HELP_TAB02"));
  EXPECT_TRUE(about.grab().save(QString::fromStdString(folder + "/about-box.png"), "PNG"));
  // The licence tab: the notices of the libraries the program carries.
  auto* licence = qobject_cast<QPlainTextEdit*>(about.Tabs()->widget(1));
  ASSERT_NE(licence, nullptr);
  EXPECT_TRUE(licence->toPlainText().startsWith(KeyQText(L"COMMON_PRODUCT_NAME") + " " +
                                                QString::fromStdWString(GetBuildText())))
      << "the program's own name and version come first";
  for (const char* library : {"Qt 6", "7-Zip library", "zlib", "bzip2", "libdeflate", "SQLite", "LZMA SDK", "liblzma (XZ Utils)"})
    EXPECT_TRUE(licence->toPlainText().contains(QLatin1String(library))) << library;
  about.Tabs()->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_TRUE(about.grab().save(QString::fromStdString(folder + "/about-box-licence.png"), "PNG"));
  about.Tabs()->setCurrentIndex(0);
  about.close();
  // The menus as they open over the window with the archive.
  for (QAction* top : frame.menuBar()->actions()) {
    QMenu* menu = top->menu();
    if (!menu) continue;
    menu->popup(frame.mapToGlobal(QPoint(10, 30)));
    QApplication::processEvents();
    const QString name = top->text().remove(QLatin1Char('&')).toLower();
    EXPECT_TRUE(menu->grab().save(QString::fromStdString(folder) + "/main-window-menu-" + name + ".png", "PNG"));
    if (name == QLatin1String("file")) {
      QStringList shortcuts;
      for (QAction* action : menu->actions()) shortcuts << action->shortcut().toString();
      EXPECT_TRUE(shortcuts.contains(QStringLiteral("Ctrl+N"))) << shortcuts.join(' ').toStdString();
    }
    menu->hide();
  }
  // A question as the window asks it.
  OnNextModal([&](QWidget* box) {
    EXPECT_TRUE(box->grab().save(QString::fromStdString(folder + "/message-question.png"), "PNG"));
    EXPECT_TRUE(frame.frameGeometry().contains(box->geometry().center())) << "over its window";
    static_cast<QDialog*>(box)->reject();
  });
  ShowMessageBox(&frame, KeyText(L"ALRT_WIND_DES01"), kMessageYesNoDefaultNo);
  frame.SetListStyle(kStyleIcons);
  QApplication::processEvents();
  EXPECT_TRUE(frame.grab().save(QString::fromStdString(folder + "/main-window-icons.png"), "PNG"));
}

// The licence tab names every library that an installed program or library links directly, as
// its dynamic section says (the sanitizers' runtimes of a test build aside).
TEST(AboutBox, NamesEveryLinkedLibrary) {
  if (!testsupport::HaveTool("readelf")) GTEST_SKIP() << "readelf is not installed";
  const QString text = LibraryNoticesText();
  std::set<std::string> linked;
  for (const auto& entry : fs::directory_iterator(TAZLO_BIN_DIR)) {
    char magic[4] = {};
    std::ifstream(entry.path(), std::ios::binary).read(magic, 4);
    if (!entry.is_regular_file() || std::string(magic, 4) != "\x7f" "ELF") continue;
    const std::string out = RunOutput("/", "readelf -d " + Quote(entry.path()) + " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) linked.insert(line + " (" + entry.path().filename().string() + ")");
  }
  ASSERT_FALSE(linked.empty());
  for (const std::string& line : linked) {
    const std::string file = line.substr(0, line.find(' '));
    if (file.rfind("libasan", 0) == 0 || file.rfind("libubsan", 0) == 0) continue;
    const QString library = NoticedLibraryOf(QString::fromStdString(file));
    EXPECT_FALSE(library.isEmpty()) << line;
    EXPECT_TRUE(text.contains(library)) << line;
  }
  for (const char* needed : {"libxcb.so.1", "libglib-2.0.so.0", "libgio-2.0.so.0", "libgobject-2.0.so.0",
                             "libnautilus-extension.so.4"})
    EXPECT_FALSE(NoticedLibraryOf(QLatin1String(needed)).isEmpty()) << needed;
}

// ---- A signal that asks the window to end ----
// Each runs in a child of its own (the test program started again for the one test), since
// the program ends there by the signal and the handlers stay for the rest of its life.

// The overwrite question of a running extraction is open when SIGTERM comes: the question is
// closed as its Cancel would, the job stops, the user's file keeps its bytes and the program
// ends by the signal.
TEST(FrameEnd, ASignalWhileAQuestionIsOpenClosesItAndEndsByTheSignal) {
  ASSERT_EQ(g_engine->bound, 0u);
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::ScratchDir scratch;
  WriteFileBytes(scratch / "src/a.txt", "alpha from the archive\n");
  WriteFileBytes(scratch / "src/b.txt", "beta\n");
  ASSERT_EQ(RunIn(scratch / "src", "zip -q ../pack.zip a.txt b.txt"), 0);
  const std::string out = scratch / "out";
  WriteFileBytes(out + "/a.txt", "mine\n");
  auto child = [&] {
    EndRequest::Catch();
    Settings settings;
    CMainFrame frame(g_engine->engine, settings);
    frame.show();
    frame.OpenArchive(QString::fromStdString(scratch / "pack.zip"));
    QPointer<QDialog> question;
    {
      ModalTurns turns({ExtractInto(out), {QStringLiteral("dialog133"), [&](QDialog& dialog) {
                                             question = &dialog;
                                             kill(getpid(), SIGTERM);
                                           }}});
      frame.RunCommand(kCmdExtract);
    }
    // The command returned: the question was closed by the request alone.
    std::string wrong;
    if (!question.isNull() && question->isVisible()) wrong += "the question is still open; ";
    if (EndRequest::Signal() != SIGTERM) wrong += "the request was not taken; ";
    if (testsupport::ReadFileBytes(out + "/a.txt") != "mine\n") wrong += "the user's file changed; ";
    if (fs::exists(out + "/b.txt")) wrong += "the job went on after the request; ";
    if (::testing::Test::HasFailure()) wrong += "a turn failed; ";
    if (!wrong.empty()) {
      fprintf(stderr, "%s\n", wrong.c_str());
      fflush(stderr);
      _exit(1);
    }
    EndRequest::EndAsAsked();
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGTERM), "");
}

// SIGTERM that lands once the event loop has ended, while the program cleans up or after its
// last step: it still ends the program by that signal, not with the loop's own status.
TEST(FrameEnd, ASignalAfterTheLoopEndedStillEndsByTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool afterLastStep : {false, true}) {
    SCOPED_TRACE(afterLastStep ? "after the last step" : "while cleaning up");
    auto child = [afterLastStep] {
      EndRequest::Catch();
      QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
      const int code = QApplication::exec();
      // Delivered here and now, before or after the program's last step.
      if (!afterLastStep) raise(SIGTERM);
      EndRequest::EndAsAsked();
      if (afterLastStep) raise(SIGTERM);
      _exit(code);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGTERM), "");
  }
}

}  // namespace

// A compressed tar damaged in its stream, opened in the window and extracted whole or tested:
// one problem for the one damage, not one more under each entry read before it.
TEST(FrameProblems, ADamagedCompressedTarIsOneProblem) {
  for (const char* tool : {"tar", "gzip", "bzip2", "xz", "compress"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::ScratchDir scratch;
  std::string names;
  ASSERT_TRUE(testsupport::MakeDamageTestTars(scratch.path(), &names));
  for (const char* kind : {"gz", "bz2", "xz", "Z"}) {
    for (const int command : {kCmdExtract, kCmdTest}) {
      SCOPED_TRACE(std::string(kind) + (command == kCmdTest ? ", test" : ", extract"));
      const std::string name = std::string("dmg.tar.") + kind;
      std::string bytes = testsupport::ReadFileBytes(scratch / (std::string("t.tar.") + kind));
      bytes[bytes.size() * 2 / 3] ^= 0x5A;
      WriteFileBytes(scratch / name, bytes);
      Settings settings;
      ScriptedUi::Shared ui;
      ui.extractFolder = QString::fromStdString(scratch / "out");
      CMainFrame frame(g_engine->engine, settings, std::make_unique<ScriptedUi>(ui));
      frame.OpenArchive(QString::fromStdString(scratch / name));
      if (!frame.IsArchiveOpen()) continue;  // refused at the open: said there, once
      ui.messages.clear();
      const int before = ui.errorLists;
      frame.RunCommand(command);
      ASSERT_EQ(ui.errorLists, before + 1);
      const QString text = ui.messages.back().first;
      EXPECT_EQ(text.count(QLatin1Char('\n')), 1) << text.toStdString();
      // Nothing a damaged stream decoded is vouched for: no file of it stays.
      EXPECT_EQ(RunIn(scratch.path(), "test ! -d out || test -z \"$(find out -type f)\""), 0);
      fs::remove_all(scratch / "out");
    }
  }
}
