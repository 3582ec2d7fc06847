// The custom controls: the file-name edit's selection, locked header columns, the link label
// and the file list's keys.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ColumnHeaderCtrl.h"
#include "FileListCtrl.h"
#include "FileNameEdit.h"
#include "HyperlinkStatic.h"
#include "Localize.h"
#include "TestSupport.h"
#include "UiWait.h"
#include <sys/stat.h>

namespace {

TEST(FileNameEdit, SelectsTheNameWithoutFolderOrExtension) {
  struct Case {
    const char* path;
    const char* selected;
  } cases[] = {
      {"/a.b/file", "file"},                       // the '.' lies in the folder part
      {"archive.tar.gz", "archive.tar.gz"},        // no folder: everything
      {"/home/u/archive.tar.gz", "archive.tar"},   // up to the last '.'
      {"/home/u/new archive.zip", "new archive"},
      {"/home/u/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const QString path = QString::fromUtf8(c.path);
    const TextSelection selection = FileNameSelection(path);
    EXPECT_EQ(path.mid(selection.start, selection.length), QString::fromUtf8(c.selected)) << c.path;
  }
}

TEST(FileNameEdit, FirstClickAndTabSelectTheName) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QLineEdit(&window);
  auto* edit = new FileNameEdit(&window);
  layout->addWidget(before);
  layout->addWidget(edit);
  edit->setText(QStringLiteral("/home/u/new archive.zip"));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus();
  QCoreApplication::processEvents();

  // The first click takes the focus and selects the name.
  QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(5, edit->height() / 2));
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->selectedText(), QStringLiteral("new archive"));
  // A second click places the caret as usual.
  QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(5, edit->height() / 2));
  EXPECT_FALSE(edit->hasSelectedText());

  // Tabbing in selects the name too.
  before->setFocus();
  QCoreApplication::processEvents();
  QTest::keyClick(before, Qt::Key_Tab);
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->selectedText(), QStringLiteral("new archive"));
}

TEST(ColumnHeaderCtrl, LockedColumnsRefuseTheUsersWidth) {
  QTreeWidget list;
  auto* header = new ColumnHeaderCtrl(&list);
  list.setHeader(header);
  list.setColumnCount(3);
  header->AddLockedColumn(1);
  header->AddLockedColumn(1);
  EXPECT_EQ(header->LockedColumns(), std::vector<int>{1});
  EXPECT_TRUE(header->CanResize(1));  // locking is off until enabled
  header->SetLockEnabled(true);
  EXPECT_FALSE(header->CanResize(1));
  EXPECT_TRUE(header->CanResize(0));
  // The program still sets a locked column's width (hidden columns get 0).
  header->resizeSection(1, 0);
  EXPECT_EQ(header->sectionSize(1), 0);
  // Columns added later are locked too.
  header->AddLockedColumn(4);
  list.setColumnCount(6);
  EXPECT_FALSE(header->CanResize(4));
  EXPECT_TRUE(header->CanResize(5));

  QSignalSpy menu(header, &ColumnHeaderCtrl::columnMenuRequested);
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3), QPoint(103, 203));
  QCoreApplication::sendEvent(header->viewport(), &click);
  ASSERT_EQ(menu.count(), 1);
  EXPECT_EQ(menu.at(0).at(0).toPoint(), QPoint(103, 203));
}

TEST(HyperlinkStatic, TargetTextColoursAndClicks) {
  HyperlinkStatic fromText;
  fromText.setText(QStringLiteral("https://example.org/help"));
  fromText.Attach(QString());
  EXPECT_EQ(fromText.Url(), QStringLiteral("https://example.org/help"));

  HyperlinkStatic link;
  link.Attach(QStringLiteral("https://example.org/page"));
  EXPECT_EQ(link.text(), QStringLiteral("https://example.org/page"));
  EXPECT_EQ(link.TextColor(), QColor(0, 0, 255));
  EXPECT_TRUE(link.font().underline());
  EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
  link.SetUnderline(false);
  EXPECT_FALSE(link.font().underline());

  link.resize(200, 20);
  EXPECT_FALSE(link.IsHovered());
  QTest::mouseMove(&link, QPoint(10, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&link, &move);
  EXPECT_TRUE(link.IsHovered());

  link.SetOpensUrl(false);
  QSignalSpy clicked(&link, &HyperlinkStatic::linkClicked);
  QTest::mouseClick(&link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(clicked.count(), 1);

  // A page that no browser opens is said, naming it (the desktop's opener, stood in for by a
  // script that fails).
  testsupport::ScratchDir scratch;
  testsupport::WriteFileBytes(scratch / "bin/xdg-open", "#!/bin/sh\nexit 3\n");
  chmod((scratch / "bin/xdg-open").c_str(), 0755);
  const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (scratch / "bin").c_str(), 1);
  link.SetOpensUrl(true);
  QString said;
  {
    ModalTurns turns({{QStringLiteral("QMessageBox"), [&](QDialog& box) {
                         said = static_cast<QMessageBox&>(box).text();
                         box.accept();
                       }}});
    QTest::mouseClick(&link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  }
  setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(said, KeyQText(L"ALRT_WIND_OPEN_DES03").replace(QStringLiteral("%s"), "https://example.org/page"));
}

TEST(FileListCtrl, KeysBecomeTheDialogsCommands) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool command;
    int code;
  } cases[] = {
      {Qt::Key_A, Qt::ControlModifier, true, kCmdSelectAll},
      {Qt::Key_I, Qt::ControlModifier, true, kCmdInvertEntries},
      {Qt::Key_R, Qt::ControlModifier, true, kCmdAddEntries},
      {Qt::Key_Tab, Qt::NoModifier, true, 0},  // the focus moves on
      {Qt::Key_I, Qt::NoModifier, true, 0},
      {Qt::Key_Backspace, Qt::NoModifier, false, kMsgFolderUp},
      {Qt::Key_Return, Qt::NoModifier, false, kMsgOpenEntry},
      {Qt::Key_Enter, Qt::KeypadModifier, false, kMsgOpenEntry},
      {Qt::Key_Delete, Qt::NoModifier, true, kCmdRemoveEntries},
      {Qt::Key_F2, Qt::NoModifier, false, kMsgRenameEntry},
      {Qt::Key_A, Qt::NoModifier, true, 0},  // typing goes to the list
      {Qt::Key_Down, Qt::NoModifier, true, 0},
  };
  for (const Case& c : cases) {
    QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
    const ListKeyCommand command = FileListKeyCommand(event);
    EXPECT_EQ(command.code, c.code) << c.key;
    if (c.code) {
      EXPECT_EQ(command.command, c.command) << c.key;
    }
  }

  // Through the control: posted, so they arrive after the key.
  FileListCtrl list;
  QSignalSpy commands(&list, &FileListCtrl::commandRequested);
  QSignalSpy messages(&list, &FileListCtrl::messageRequested);
  QTest::keyClick(&list, Qt::Key_Delete);
  QTest::keyClick(&list, Qt::Key_F2);
  QTest::keyClick(&list, Qt::Key_I, Qt::ControlModifier);
  QTest::keyClick(&list, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(commands.count(), 0);
  QCoreApplication::processEvents();
  ASSERT_EQ(commands.count(), 3);
  EXPECT_EQ(commands.at(0).at(0).toInt(), kCmdRemoveEntries);
  EXPECT_EQ(commands.at(1).at(0).toInt(), kCmdInvertEntries);
  EXPECT_EQ(commands.at(2).at(0).toInt(), kCmdAddEntries);
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages.at(0).at(0).toInt(), kMsgRenameEntry);
}

}  // namespace
