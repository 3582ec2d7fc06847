// Copy, paste, drag and drop of the main window: entries are extracted only when a receiver
// asks, once; a failed extraction gives the receiver nothing; dropped files are opened, added
// or made into an archive. The copy between two programs needs a display (xvfb-run).
#include <gtest/gtest.h>

#include <QTreeView>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QWindow>
#include <filesystem>

#include "EngineTestEnv.h"
#include "InfoDialogs.h"
#include "FrameTransfer.h"
#include "MainFrame.h"
#include "Settings.h"
#include "TestSupport.h"
#include "CompressDlg.h"
#include "UiWait.h"
#include "util/AppText.h"

namespace {

struct RecordingUi : FrameUi {
  int Message(QWidget*, const QString& text, unsigned) override {
    messages << text;
    return kAnswerOk;
  }
  // Takes the offered paths and name as they are.
  int RunCompressDialog(CCompressDlg& dialog) override {
    offeredSources = dialog.PendingPaths();
    offeredPath = dialog.ArchivePath();
    if (offeredPath.isEmpty()) return kIdCancel;
    dialog.InitDialog();
    if (!dialog.AddPaths(offeredSources)) return kIdCancel;
    dialog.accept();
    return dialog.result();
  }
  void ShowProperties(QWidget*, const QString&, const QStringList&) override {
    shownFields = propertyFields;
    shownEntry = entryProperties;
  }
  std::map<int, QString> shownFields;
  bool shownEntry = false;
  QStringList messages;
  QStringList offeredSources;
  QString offeredPath;
};


class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    ASSERT_EQ(g_engine->bound, 0u);
    testsupport::WriteFileBytes(dir_ / "src/a.txt", "alpha\n");
    testsupport::WriteFileBytes(dir_ / "src/docs/readme.md", "# read me\n");
    ASSERT_EQ(testsupport::RunIn(dir_ / "src", "zip -qr ../pack.zip a.txt docs"), 0);
    auto ui = std::make_unique<RecordingUi>();
    ui_ = ui.get();
    frame_ = std::make_unique<CMainFrame>(g_engine->engine, settings_, std::move(ui));
  }
  void TearDown() override {
    if (frame_) frame_->CloseArchive();
  }
  testsupport::ScratchDir dir_;
  Settings settings_;
  RecordingUi* ui_ = nullptr;
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(TransferTest, CopyAnnouncesNamesAndExtractsOnceWhenAsked) {
  frame_->OpenArchive(QString::fromStdString(dir_ / "pack.zip"));
  ASSERT_TRUE(frame_->IsArchiveOpen());
  frame_->SelectEntries({QStringLiteral("a.txt"), QStringLiteral("docs")});
  frame_->RunCommand(kCmdCopy);
  CTransferMime* mime = frame_->Transfer().ClipboardSource();
  ASSERT_NE(mime, nullptr);
  const QString temp = QString::fromStdWString(frame_->Transfer().TempFolder());
  QStringList files = mime->Files();
  files.sort();
  EXPECT_EQ(files, (QStringList{temp + QStringLiteral("/a.txt"), temp + QStringLiteral("/docs")}));
  // Announced, not yet there.
  EXPECT_FALSE(QFileInfo::exists(temp + QStringLiteral("/a.txt")));
  EXPECT_EQ(mime->Extractions(), 0);
  EXPECT_TRUE(mime->hasFormat(QString::fromLatin1(kFileNameMapFormat)));

  const QStringList paths = LocalPathsOf(mime);
  EXPECT_EQ(paths, mime->Files());
  EXPECT_EQ(testsupport::ReadFileBytes((temp + QStringLiteral("/docs/readme.md")).toStdString()), "# read me\n");
  EXPECT_EQ(testsupport::ReadFileBytes((temp + QStringLiteral("/a.txt")).toStdString()), "alpha\n");
  LocalPathsOf(mime);
  EXPECT_EQ(mime->data(QStringLiteral("x-special/gnome-copied-files")).left(5), QByteArray("copy\n"));
  EXPECT_EQ(mime->Extractions(), 1);

  // Pasting into the window that copied does nothing.
  frame_->RunCommand(kCmdPaste);
  QApplication::processEvents();
  EXPECT_TRUE(frame_->Transfer().DroppedPaths().isEmpty());
}

TEST_F(TransferTest, FailedExtractionGivesTheReceiverNothing) {
  int calls = 0;
  CTransferMime mime({QStringLiteral("/nonexistent/a.txt")}, [&] {
    ++calls;
    return false;
  });
  EXPECT_TRUE(mime.urls().isEmpty());
  EXPECT_TRUE(mime.data(QStringLiteral("text/uri-list")).isEmpty());
  EXPECT_TRUE(mime.data(QStringLiteral("x-special/gnome-copied-files")).isEmpty());
  EXPECT_EQ(calls, 1);
}

TEST_F(TransferTest, TreeFolderTransferIsNamedAfterTheFolder) {
  frame_->OpenArchive(QString::fromStdString(dir_ / "pack.zip"));
  ASSERT_TRUE(frame_->IsArchiveOpen());
  // The root cannot be taken; a folder below it can.
  EXPECT_FALSE(frame_->Transfer().PrepareTransfer(true));
  frame_->SelectFolder(L"docs");
  ASSERT_TRUE(frame_->Transfer().PrepareTransfer(true));
  const QString temp = QString::fromStdWString(frame_->Transfer().TempFolder());
  EXPECT_EQ(frame_->Transfer().Names(), QStringList{temp + QStringLiteral("/docs")});
  EXPECT_TRUE(frame_->Transfer().ExtractPrepared());
  EXPECT_EQ(testsupport::ReadFileBytes((temp + QStringLiteral("/docs/readme.md")).toStdString()), "# read me\n");
}

TEST_F(TransferTest, DroppedFilesOnAnEmptyWindowMakeANewArchive) {
  testsupport::WriteFileBytes(dir_ / "Photos/one.jpg", "1");
  testsupport::WriteFileBytes(dir_ / "Photos/two.jpg", "2");
  testsupport::WriteFileBytes(dir_ / "Photos/three.jpg", "3");
  const QString folder = QString::fromStdString(dir_ / "Photos");
  const QStringList dropped{folder + QStringLiteral("/one.jpg"), folder + QStringLiteral("/two.jpg"),
                            folder + QStringLiteral("/three.jpg")};
  frame_->Transfer().TakeDroppedPaths(dropped);
  ASSERT_TRUE(WaitFor([&] { return !ui_->offeredPath.isEmpty(); }));
  EXPECT_EQ(ui_->offeredSources, dropped);
  EXPECT_EQ(ui_->offeredPath, folder + QStringLiteral("/Photos.zip"));
  ASSERT_TRUE(WaitFor([&] { return frame_->IsArchiveOpen(); }));
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Photos.zip")));
}

TEST_F(TransferTest, OneDroppedArchiveOpensAndVanishedPathsVoidTheDrop) {
  frame_->Transfer().TakeDroppedPaths({QString::fromStdString(dir_ / "pack.zip")});
  ASSERT_TRUE(WaitFor([&] { return frame_->IsArchiveOpen(); }));
  frame_->CloseArchive();
  frame_->Transfer().TakeDroppedPaths({QString::fromStdString(dir_ / "pack.zip"), QString::fromStdString(dir_ / "gone.txt")});
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(frame_->Transfer().DroppedPaths().isEmpty());
  EXPECT_FALSE(frame_->IsArchiveOpen());
  EXPECT_TRUE(ui_->offeredPath.isEmpty());
}

TEST_F(TransferTest, DroppedFilesOnAnOpenZipAskAndAdd) {
  frame_->OpenArchive(QString::fromStdString(dir_ / "pack.zip"));
  ASSERT_TRUE(frame_->IsArchiveOpen());
  testsupport::WriteFileBytes(dir_ / "new.txt", "new\n");
  testsupport::WriteFileBytes(dir_ / "other.txt", "other\n");
  DropPlan asked;
  frame_->Transfer().askDrop = [&](const DropPlan& plan, int& choice, QString& password, int& encryption) {
    asked = plan;
    choice = kDropAddToOpen;
    // The dialog's password locks what is added.
    password = QStringLiteral("Drop9pass");
    encryption = 0;
    return true;
  };
  frame_->Transfer().TakeDroppedPaths({QString::fromStdString(dir_ / "new.txt"), QString::fromStdString(dir_ / "other.txt")});
  ASSERT_TRUE(WaitFor([&] { return asked.action == DropAction::kAskDialog; }));
  EXPECT_EQ(asked.preselect, kDropAddToOpen);
  EXPECT_TRUE(asked.notAnArchive);
  EXPECT_FALSE(asked.cannotAdd);
  const std::string listing = testsupport::RunOutput("/", "unzip -l " + testsupport::Quote(dir_ / "pack.zip"));
  EXPECT_NE(listing.find("new.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("other.txt"), std::string::npos) << listing;
  const std::string pack = testsupport::Quote(dir_ / "pack.zip");
  EXPECT_EQ(testsupport::RunOutput("/", "unzip -P Drop9pass -p " + pack + " new.txt"), "new\n");
  EXPECT_NE(testsupport::RunIn(dir_.path(), "unzip -P wrong -p " + pack + " new.txt >/dev/null 2>&1"), 0);
}

// A drop from another program leaves that program's window active: the question of the drop
// still sits over the window dropped on.
TEST_F(TransferTest, TheDropQuestionSitsOverTheWindow) {
  frame_->resize(900, 560);
  frame_->move(320, 180);
  frame_->show();
  frame_->OpenArchive(QString::fromStdString(dir_ / "pack.zip"));
  ASSERT_TRUE(frame_->IsArchiveOpen());
  testsupport::WriteFileBytes(dir_ / "new.txt", "new\n");
  QWidget* owner = nullptr;
  QRect placed;
  {
    ModalTurns answers({{QStringLiteral("dialog161"), [&](QDialog& dialog) {
                           owner = dialog.parentWidget() ? dialog.parentWidget()->window() : nullptr;
                           placed = dialog.frameGeometry();
                           SaveShot(dialog, "drop-action-over-window");
                           dialog.reject();
                         }}});
    frame_->Transfer().TakeDroppedPaths({QString::fromStdString(dir_ / "new.txt")});
    ASSERT_TRUE(WaitFor([&] { return answers.Taken() == 1 && !QApplication::activeModalWidget(); }));
  }
  EXPECT_EQ(owner, frame_.get());
  const QPoint offset = placed.center() - frame_->frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 4) << "dialog at " << placed.x() << "," << placed.y();
}

TEST_F(TransferTest, PropertiesOfTheArchiveAndOfAnEntry) {
  frame_->OpenArchive(QString::fromStdString(dir_ / "pack.zip"));
  ASSERT_TRUE(frame_->IsArchiveOpen());
  frame_->RunCommand(kCmdProperties);
  EXPECT_FALSE(ui_->shownEntry);
  EXPECT_EQ(ui_->shownFields[kPropHeading], QString::fromStdString(dir_ / "pack.zip"));
  EXPECT_EQ(ui_->shownFields[kPropLocation], QString::fromStdString(dir_.path()));
  EXPECT_EQ(ui_->shownFields[kPropFiles], QStringLiteral("2"));
  EXPECT_FALSE(ui_->shownFields[kPropFormat].isEmpty());
  {
    CPropertiesDlg dialog(false);
    for (const auto& [id, text] : ui_->shownFields) dialog.SetValue(id, text);
    dialog.Fit();
    SaveShot(dialog, "properties-archive-real");
  }
  frame_->SelectEntries({QStringLiteral("a.txt")});
  frame_->RunCommand(kCmdProperties);
  EXPECT_TRUE(ui_->shownEntry);
  EXPECT_EQ(ui_->shownFields[kPropHeading], QStringLiteral("a.txt"));
  // CRC-32 of "alpha\n".
  EXPECT_EQ(ui_->shownFields[kPropCrc].toUpper(), QStringLiteral("9F606EEC"));
}

// Two programs and one clipboard: the other archiver copies, this one pastes, and the entries
// are extracted by the other one, once, when asked.
TEST_F(TransferTest, CopyInOneProgramPasteInAnother) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb"))
    GTEST_SKIP() << "needs a display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
  QProcess peer;
  peer.setProcessChannelMode(QProcess::SeparateChannels);
  peer.start(QStringLiteral(TAZLO_TEST_DIR "/tazlo_transfer_peer"), {QString::fromStdString(dir_ / "pack.zip")});
  ASSERT_TRUE(peer.waitForStarted());
  QByteArray said;
  ASSERT_TRUE(WaitFor([&] {
    peer.waitForReadyRead(20);
    said += peer.readAllStandardOutput();
    return said.contains("ready") || peer.state() == QProcess::NotRunning;
  }, 60000));
  ASSERT_TRUE(said.contains("ready")) << peer.readAllStandardError().toStdString();

  // This program learns of the new owner through the display's events.
  ASSERT_TRUE(WaitFor([] {
    const QMimeData* offered = QApplication::clipboard()->mimeData();
    return offered && offered->hasFormat(QString::fromLatin1(kFileNameMapFormat));
  }));
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  const QStringList paths = LocalPathsOf(mime);
  ASSERT_EQ(paths.size(), 2) << paths.join(QLatin1Char(' ')).toStdString();
  for (const QString& path : paths) EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
  // Asked twice, extracted once.
  EXPECT_EQ(LocalPathsOf(QApplication::clipboard()->mimeData()), paths);

  // Pasting here offers the extracted files for a new archive (no archive is open).
  frame_->RunCommand(kCmdPaste);
  ASSERT_TRUE(WaitFor([&] { return !ui_->offeredSources.isEmpty(); }));
  EXPECT_EQ(ui_->offeredSources, paths);

  peer.write("q");
  peer.closeWriteChannel();
  ASSERT_TRUE(peer.waitForFinished(30000));
  said += peer.readAllStandardOutput();
  EXPECT_TRUE(said.contains("extractions 1")) << said.toStdString() << peer.readAllStandardError().toStdString();
}

// A drop target in another program, as a GTK 4 file manager is: it asks for text/uri-list while
// the pointer moves over it, with no time stamp of its own, and keeps that answer for the drop,
// where it copies the files.
const char kDropTarget[] = R"PY(
import os, shutil, sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk, GLib
dest = sys.argv[1]
uris = None
w = Gtk.Window(title='drop-target')
w.set_default_size(300, 300); w.move(760, 40)
w.add(Gtk.Label(label='drop here'))
target = Gdk.Atom.intern('text/uri-list', False)
w.drag_dest_set(0, [Gtk.TargetEntry.new('text/uri-list', 0, 0)], Gdk.DragAction.COPY)
def motion(widget, context, x, y, time):
    if uris is None: widget.drag_get_data(context, target, 0)
    Gdk.drag_status(context, Gdk.DragAction.COPY if uris else 0, time)
    return True
def received(widget, context, x, y, data, info, time):
    global uris
    uris = data.get_uris() or []
    print('asked', len(uris), flush=True)
def drop(widget, context, x, y, time):
    for uri in uris or []:
        path = GLib.filename_from_uri(uri)[0]
        (shutil.copytree if os.path.isdir(path) else shutil.copy)(path, os.path.join(dest, os.path.basename(path)))
    print('dropped', len(uris or []), flush=True)
    Gtk.drag_finish(context, bool(uris), False, time)
    return True
w.connect('drag-motion', motion)
w.connect('drag-data-received', received)
w.connect('drag-drop', drop)
w.show_all()
print('ready', flush=True)
Gtk.main()
)PY";

// A real drag under a display: the pointer (through XTest) takes a folder and a file from the
// list into the other program, which has the files once the drop is done.
TEST_F(TransferTest, DragOutDeliversTheFilesToAnotherProgram) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb"))
    GTEST_SKIP() << "needs a display: run under xvfb-run with QT_QPA_PLATFORM=xcb";
  if (!testsupport::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  if (testsupport::RunIn(dir_.path(), "/usr/bin/python3 -c 'import gi; gi.require_version(\"Gtk\", \"3.0\")' 2>/dev/null") != 0)
    GTEST_SKIP() << "Python's GTK 3 binding is not installed";
  testsupport::WriteFileBytes(dir_ / "target.py", kDropTarget);
  const std::string into = dir_ / "into";
  std::filesystem::create_directories(into);
  QProcess target;
  target.start(QStringLiteral("/usr/bin/python3"), {QString::fromStdString(dir_ / "target.py"), QString::fromStdString(into)});
  ASSERT_TRUE(target.waitForStarted());
  QByteArray said;
  ASSERT_TRUE(WaitFor([&] {
    target.waitForReadyRead(20);
    said += target.readAllStandardOutput();
    return said.contains("ready") || target.state() == QProcess::NotRunning;
  })) << target.readAllStandardError().toStdString();

  frame_->move(0, 0);
  frame_->resize(700, 500);
  frame_->show();
  frame_->OpenArchive(QString::fromStdString(dir_ / "pack.zip"));
  ASSERT_TRUE(frame_->IsArchiveOpen());
  ASSERT_TRUE(WaitFor([&] { return frame_->windowHandle() && frame_->windowHandle()->isExposed(); }));
  frame_->RunCommand(kCmdSelectAll);
  QTreeView* list = frame_->DetailsView();
  ASSERT_NE(list, nullptr);
  const QModelIndex first = list->model()->index(0, 0, list->rootIndex());
  const QPoint from = list->viewport()->mapToGlobal(list->visualRect(first).center());
  QApplication::processEvents();
  // The pointer moves in steps, as a hand does; the drag's own loop runs meanwhile.
  QString moves = QStringLiteral("sleep 0.5; xdotool mousemove %1 %2; sleep 0.3; xdotool mousedown 1; sleep 0.3; ")
                      .arg(from.x())
                      .arg(from.y());
  for (int step = 1; step <= 12; ++step)
    moves += QStringLiteral("xdotool mousemove %1 %2; sleep 0.1; ").arg(from.x() + step * 70).arg(from.y() + step * 8);
  moves += QStringLiteral("xdotool mousemove 900 190; sleep 0.6; xdotool mousemove 910 200; sleep 0.6; xdotool mouseup 1");
  QProcess hand;
  hand.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), moves});
  ASSERT_TRUE(hand.waitForStarted());
  ASSERT_TRUE(WaitFor([&] { return hand.state() == QProcess::NotRunning; }, 30000));
  ASSERT_TRUE(WaitFor([&] {
    target.waitForReadyRead(20);
    said += target.readAllStandardOutput();
    // The whole line: the count may come in a read of its own.
    const qsizetype at = said.indexOf("dropped");
    return at >= 0 && said.indexOf('\n', at) >= 0;
  })) << said.toStdString() << target.readAllStandardError().toStdString();
  target.kill();
  target.waitForFinished();
  EXPECT_TRUE(said.contains("dropped 2")) << said.toStdString();
  EXPECT_EQ(testsupport::ReadFileBytes(into + "/a.txt"), "alpha\n");
  EXPECT_EQ(testsupport::ReadFileBytes(into + "/docs/readme.md"), "# read me\n");
}

}  // namespace
