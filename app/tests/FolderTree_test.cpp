// The lazy folder tree on a folder tree made for the test, and the file dialog that returns
// files and folders together.
#include "FolderTreeCtrl.h"
#include "FileDialogEx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "Localize.h"
#include "TestSupport.h"
#include "UiWait.h"
#include "util/AppText.h"
#include "winplat.h"

namespace {

namespace fs = std::filesystem;

class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"top/alpha/inner/deepest", "top/Beta", "top/empty", "top/gamma"})
      fs::create_directories(scratch / folder);
    testsupport::WriteFileBytes(scratch / "top/gamma/file.txt", "only a file");
    testsupport::WriteFileBytes(scratch / "top/plain.txt", "x");
    root = QString::fromStdString(scratch / "top");
  }
  testsupport::ScratchDir scratch;
  QString root;
};

TEST_F(FolderTreeTest, ChildrenComeOnExpandAndEmptyFoldersHaveNoMark) {
  FolderTreeCtrl tree;
  tree.Fill(root);
  QStringList names;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) names << tree.topLevelItem(i)->text(0);
  EXPECT_EQ(names, (QStringList{"alpha", "Beta", "empty", "gamma"})) << "folders only, sorted without case";
  QTreeWidgetItem* alpha = tree.topLevelItem(0);
  QTreeWidgetItem* empty = tree.topLevelItem(2);
  QTreeWidgetItem* gamma = tree.topLevelItem(3);
  // Nothing below is read before a branch opens.
  EXPECT_EQ(alpha->childCount(), 0);
  EXPECT_EQ(alpha->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
  for (QTreeWidgetItem* bare : {empty, gamma})
    EXPECT_EQ(bare->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless) << bare->text(0).toStdString();
  alpha->setExpanded(true);
  ASSERT_EQ(alpha->childCount(), 1);
  EXPECT_EQ(alpha->child(0)->text(0), "inner");
  EXPECT_EQ(tree.PathOf(alpha->child(0)), root + "/alpha/inner");
  // A folder made meanwhile shows the next time the branch opens.
  fs::create_directories(scratch / "top/alpha/later");
  alpha->setExpanded(false);
  alpha->setExpanded(true);
  EXPECT_EQ(alpha->childCount(), 2);
  // Expanding a folder without sub-folders leaves it without a mark.
  empty->setExpanded(true);
  EXPECT_EQ(empty->childCount(), 0);
  EXPECT_FALSE(empty->isExpanded());
}

TEST_F(FolderTreeTest, SelectPathExpandsAlongThePath) {
  FolderTreeCtrl tree;
  tree.Fill(root);
  QString seen;
  QObject::connect(&tree, &FolderTreeCtrl::folderSelected, [&](const QString& path) { seen = path; });
  ASSERT_TRUE(tree.SelectPath(root + "/alpha/inner/deepest/"));
  EXPECT_EQ(tree.SelectedPath(), root + "/alpha/inner/deepest");
  EXPECT_EQ(seen, root + "/alpha/inner/deepest");
  EXPECT_TRUE(tree.topLevelItem(0)->isExpanded());
  // Case and a missing tail: the deepest folder that exists.
  ASSERT_TRUE(tree.SelectPath(root + "/BETA/not here"));
  EXPECT_EQ(tree.SelectedPath(), root + "/Beta");
  EXPECT_FALSE(tree.SelectPath("/elsewhere/entirely"));
}

TEST_F(FolderTreeTest, SelectPathTellsFoldersDifferingInCaseApart) {
  fs::create_directories(scratch / "top/beta/low");
  fs::create_directories(scratch / "top/Beta/High");
  FolderTreeCtrl tree;
  tree.Fill(root);
  for (const char* folder : {"/beta/low", "/Beta/High", "/beta", "/Beta"}) {
    ASSERT_TRUE(tree.SelectPath(root + folder)) << folder;
    EXPECT_EQ(tree.SelectedPath(), root + folder);
  }
}

TEST_F(FolderTreeTest, RenameNewFolderAndDelete) {
  FolderTreeCtrl tree;
  tree.Fill(root);
  tree.show();
  ASSERT_TRUE(tree.SelectPath(root + "/alpha/inner"));
  QTreeWidgetItem* inner = tree.currentItem();
  tree.resize(300, 240);
  QApplication::processEvents();
  EXPECT_TRUE(tree.grab().save(QStringLiteral(TAZLO_SCREENSHOT_DIR "/folder-tree.png")));
  EXPECT_FALSE(tree.CanRenameOrDelete(tree.topLevelItem(0))) << "a top item is a place, not a folder to rename";
  ASSERT_TRUE(tree.CanRenameOrDelete(inner));
  // A name with "/" is refused and the old text stays.
  EXPECT_FALSE(tree.CommitRename(inner, "in/ner"));
  EXPECT_EQ(inner->text(0), "inner");
  EXPECT_TRUE(fs::is_directory(scratch / "top/alpha/inner"));
  // Through the label editor: the refused text goes back to the old one.
  ASSERT_TRUE(tree.RenameFolder());
  inner->setText(0, "bad/name");
  QApplication::processEvents();
  EXPECT_EQ(inner->text(0), "inner");
  // A taken name is refused too, a free one renames the folder on disk.
  fs::create_directories(scratch / "top/alpha/taken");
  EXPECT_FALSE(tree.CommitRename(inner, "taken"));
  EXPECT_TRUE(tree.CommitRename(inner, " renamed "));
  EXPECT_TRUE(fs::is_directory(scratch / "top/alpha/renamed/deepest"));
  EXPECT_EQ(tree.SelectedPath(), root + "/alpha/renamed");

  // A new folder in the selected one, selected and named by the language.
  const QString made = tree.NewFolder();
  const QString name = KeyQText(L"FILE_ARCH_TXT04");
  EXPECT_EQ(made, root + "/alpha/renamed/" + name);
  EXPECT_TRUE(fs::is_directory(made.toStdString()));
  EXPECT_EQ(tree.SelectedPath(), made);
  tree.closePersistentEditor(tree.currentItem());
  ASSERT_TRUE(tree.SelectPath(root + "/alpha/renamed"));
  EXPECT_EQ(tree.NewFolder(), root + "/alpha/renamed/" + name + " (2)");
  QApplication::processEvents();

  // The second new folder read the branch again while the first one's label was edited.
  EXPECT_TRUE(fs::is_directory(scratch / "top/alpha/renamed/deepest")) << "nothing else is renamed";
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "top/alpha/renamed"), fs::directory_iterator()), 3);

  // Delete moves the folder to the trash and selects its parent; a top item stays.
  tree.closePersistentEditor(tree.currentItem());
  ASSERT_TRUE(tree.SelectPath(root + "/alpha/renamed/deepest"));
  ASSERT_EQ(tree.SelectedPath(), root + "/alpha/renamed/deepest");
  EXPECT_TRUE(tree.DeleteFolder());
  EXPECT_FALSE(fs::exists(scratch / "top/alpha/renamed/deepest"));
  EXPECT_EQ(tree.SelectedPath(), root + "/alpha/renamed");
  tree.setCurrentItem(tree.topLevelItem(0));
  EXPECT_FALSE(tree.DeleteFolder());
  EXPECT_TRUE(fs::is_directory(scratch / "top"));
}

TEST(FolderTreePlaces, TopItemsAreTheUsersFolders) {
  // The test program runs with a private home (AppTestEnv).
  const std::string home = getenv("HOME");
  fs::create_directories(home + "/Work/Desk");
  fs::create_directories(home + "/.config");
  testsupport::WriteFileBytes(home + "/.config/user-dirs.dirs",
                              "XDG_DESKTOP_DIR=\"$HOME/Work/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
  fs::create_directories(home + "/Papers");
  FolderTreeCtrl tree;
  tree.Fill();
  ASSERT_GE(tree.topLevelItemCount(), 4);
  QStringList paths;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) paths << tree.PathOf(tree.topLevelItem(i));
  EXPECT_EQ(paths[0], QString::fromStdString(home));
  EXPECT_EQ(paths[1], QString::fromStdString(home + "/Papers"));
  EXPECT_EQ(paths[2], QString::fromStdString(home + "/Work/Desk"));
  EXPECT_EQ(paths[3], "/");
  EXPECT_EQ(tree.topLevelItem(3)->text(0), KeyQText(L"FOLDER_TREE_ROOT"));
  // A path below the desktop folder is found under it, the closest place.
  ASSERT_TRUE(tree.SelectPath(QString::fromStdString(home + "/Work/Desk")));
  EXPECT_EQ(tree.currentItem(), tree.topLevelItem(2));
  ASSERT_TRUE(tree.SelectPath("/tmp"));
  EXPECT_EQ(tree.SelectedPath(), "/tmp");
}

// ---- File dialog ----

TEST_F(FolderTreeTest, FileDialogReturnsFilesAndFoldersTogether) {
  CFileDialogEx dialog(nullptr, root);
  ASSERT_TRUE(dialog.WaitForListing());
  dialog.show();
  dialog.SelectNames({"alpha", "Beta", "plain.txt"});
  EXPECT_EQ(dialog.FileNameText(), "\"alpha\" \"Beta\" \"plain.txt\"");
  QApplication::processEvents();
  EXPECT_TRUE(dialog.grab().save(QStringLiteral(TAZLO_SCREENSHOT_DIR "/file-dialog.png")));
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  QStringList paths = dialog.SelectedPaths();
  paths.sort();
  EXPECT_EQ(paths, (QStringList{root + "/Beta", root + "/alpha", root + "/plain.txt"}));
}

TEST_F(FolderTreeTest, FileDialogStaysOpenWithNothingSelected) {
  CFileDialogEx dialog(nullptr, root);
  ASSERT_TRUE(dialog.WaitForListing());
  dialog.show();
  dialog.SelectNames({});
  dialog.accept();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.SelectedPaths().isEmpty());
  dialog.reject();
}

// A name, a path or a pattern typed into the name box and Enter take what it names, as in any
// file dialog; a folder typed alone is gone into.
TEST_F(FolderTreeTest, FileDialogTakesTypedNamesPathsAndPatterns) {
  testsupport::WriteFileBytes(scratch / "top/notes.txt", "n");
  testsupport::WriteFileBytes(scratch / "top/with space.md", "w");
  testsupport::WriteFileBytes(scratch / "elsewhere.bin", "e");
  const QString outside = QString::fromStdString(scratch / "elsewhere.bin");
  const struct {
    const char* typed;
    QStringList paths;
  } cases[] = {
      {"plain.txt", {root + "/plain.txt"}},
      {"  with space.md ", {root + "/with space.md"}},
      {"gamma/file.txt", {root + "/gamma/file.txt"}},
      {"../elsewhere.bin", {outside}},
      {"*.txt", {root + "/notes.txt", root + "/plain.txt"}},
      {"\"plain.txt\" \"Beta\"", {root + "/plain.txt", root + "/Beta"}},
      {"gamma/*", {root + "/gamma/file.txt"}},
  };
  for (const auto& c : cases) {
    CFileDialogEx dialog(nullptr, root);
    ASSERT_TRUE(dialog.WaitForListing());
    dialog.show();
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileName"));
    name->setFocus();
    name->setText(QString::fromUtf8(c.typed));
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.typed;
    EXPECT_EQ(dialog.SelectedPaths(), c.paths) << c.typed;
  }
  {
    // An absolute path, and one with the typed text replacing a selection.
    CFileDialogEx dialog(nullptr, root);
    ASSERT_TRUE(dialog.WaitForListing());
    dialog.show();
    dialog.SelectNames({"alpha"});
    dialog.SetFileNameText(outside);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.SelectedPaths(), QStringList{outside});
  }
  {
    // A folder alone: the dialog goes there and stays.
    CFileDialogEx dialog(nullptr, root);
    ASSERT_TRUE(dialog.WaitForListing());
    dialog.show();
    dialog.SetFileNameText("gamma");
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.Directory(), root + "/gamma");
    dialog.reject();
  }
  // A name that names nothing is said, naming it, and the dialog stays open.
  for (const char* typed : {"typed name.txt", "*.none", "\"plain.txt\" \"gone.txt\""}) {
    CFileDialogEx dialog(nullptr, root);
    ASSERT_TRUE(dialog.WaitForListing());
    dialog.show();
    dialog.SetFileNameText(QString::fromUtf8(typed));
    QString said;
    {
      ModalTurns turns({{QStringLiteral("QMessageBox"), [&](QDialog& box) {
                           said = static_cast<QMessageBox&>(box).text();
                           box.accept();
                         }}});
      dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible()) << typed;
    EXPECT_NE(dialog.result(), QDialog::Accepted) << typed;
    EXPECT_TRUE(said.startsWith(KeyQText(L"FILE_DLGX_DES01").section(QLatin1Char('\n'), 0, 0))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromUtf8(typed).contains("gone") ? "gone.txt" : QString::fromUtf8(typed)))
        << said.toStdString();
    dialog.reject();
  }
}

}  // namespace
