// Menus, toolbars and windows localised by key, with keys the table lacks and without a table.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>

#include "Localize.h"
#include "StringTable.h"
#include "util/AppText.h"

namespace {

// Found keys are replaced and missing ones left as the key, and separators are skipped. The
// submenu's own title is localised, but its items are not: the test expects 0 because one key is
// missing.
TEST(LocalizeMenu, FoundKeysReplacedSeparatorsKeptMissingReported) {
  QMenu menu;
  menu.addAction(QStringLiteral("MENU_MNU011"));
  menu.addSeparator();
  QMenu* recent = menu.addMenu(QStringLiteral("MENU_MNU016"));
  recent->addAction(QStringLiteral("MENU_MNU017"));
  menu.addAction(QStringLiteral("NO_SUCH_KEY_1"));
  EXPECT_EQ(LocalizeMenu(AppStringTable(), &menu), 0);  // one key is missing
  const QList<QAction*> actions = menu.actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("&New Archive..."));
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), QStringLiteral("&Recent Archives"));
  EXPECT_EQ(actions[2]->menu(), recent);
  EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("MENU_MNU017"));  // its owner localises it
  EXPECT_EQ(actions[3]->text(), QStringLiteral("NO_SUCH_KEY_1"));

  // Called on the submenu itself, every key is found, so it returns 1.
  EXPECT_EQ(LocalizeMenu(AppStringTable(), recent), 1);
  EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("E&xit"));
  // A null menu returns 0 and does nothing.
  EXPECT_EQ(LocalizeMenu(AppStringTable(), nullptr), 0);

  QMenuBar bar;
  bar.addMenu(QStringLiteral("MENU_MNU015"));
  // A menu bar is taken the same way, through its top-level actions.
  EXPECT_EQ(LocalizeMenu(AppStringTable(), &bar), 1);
  EXPECT_EQ(bar.actions()[0]->text(), QStringLiteral("P&roperties"));
}

TEST(LocalizeMenu, WithoutATableNothingChanges) {
  // Beside the test program lies no resource loader: the table stays empty.
  CStringTable none;
  std::wstring text;
  // A key the table lacks returns 0 and leaves the key itself as the text.
  EXPECT_EQ(none.GetKeyText(L"MENU_MNU011", text), 0);
  EXPECT_EQ(text, L"MENU_MNU011");
  QMenu menu;
  menu.addAction(QStringLiteral("MENU_MNU011"));
  EXPECT_EQ(LocalizeMenu(none, &menu), 0);
  EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("MENU_MNU011"));
  QWidget window;
  window.setWindowTitle(QStringLiteral("FILE_ARCH_TTL01"));
  // With an empty table the window still returns 1. The caption gets " - " and the product name's
  // key appended, each falling back to its key.
  EXPECT_EQ(LocalizeWindow(none, &window), 1);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("FILE_ARCH_TTL01 - COMMON_PRODUCT_NAME"));
}

TEST(LocalizeToolBar, EveryButtonByKey) {
  QToolBar bar;
  bar.addAction(QStringLiteral("MENU_MNU011"));
  bar.addSeparator();
  bar.addAction(QStringLiteral("MENU_MNU012"));
  // The separator is skipped, so 1 means both buttons' keys were found.
  EXPECT_EQ(LocalizeToolBar(AppStringTable(), &bar), 1);
  EXPECT_EQ(bar.actions()[2]->text(), KeyQText(L"MENU_MNU012"));
  bar.addAction(QStringLiteral("NO_SUCH_KEY_2"));
  EXPECT_EQ(LocalizeToolBar(AppStringTable(), &bar), 0);
  EXPECT_EQ(LocalizeToolBar(AppStringTable(), nullptr), 0);
}

TEST(LocalizeWindow, CaptionAndEveryChild) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("FILE_ARCH_TTL01"));
  auto* label = new QLabel(QStringLiteral("FILE_ARCH_TXT01"), &window);
  auto* inner = new QWidget(&window);
  auto* button = new QPushButton(QStringLiteral("COMMON_BTN_CANCEL"), inner);  // a grandchild
  auto* missing = new QLabel(QStringLiteral("NO_SUCH_KEY_3"), &window);
  // The caption, a child and a grandchild are localised. The unknown label keeps its key, yet the
  // result is still 1, so it does not report missing keys the way menus do.
  EXPECT_EQ(LocalizeWindow(AppStringTable(), &window), 1);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Compress - Tazlo"));
  EXPECT_EQ(label->text(), KeyQText(L"FILE_ARCH_TXT01"));
  EXPECT_NE(label->text(), QStringLiteral("FILE_ARCH_TXT01"));
  EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(missing->text(), QStringLiteral("NO_SUCH_KEY_3"));

  QWidget untitled;
  EXPECT_EQ(LocalizeWindow(AppStringTable(), &untitled), 1);
  // An empty caption becomes the product name alone, with no " - ".
  EXPECT_EQ(untitled.windowTitle(), QStringLiteral("Tazlo"));
  EXPECT_EQ(LocalizeWindow(AppStringTable(), nullptr), 0);
}

// File-dialog filters: each kind's patterns once, and "*.*" as every file on Linux.
TEST(Localize, NameFiltersShowEachPatternOnce) {
  const struct {
    const wchar_t* filter;
    QStringList filters;
  } cases[] = {
      {L"ZIP Archive (*.zip)|*.zip|Self-Extracting Archive (*.exe)|*.exe||",
       {"ZIP Archive (*.zip)", "Self-Extracting Archive (*.exe)"}},
      {L"All Files|*.*|Split Archive (.001)|*.001||", {"All Files (*)", "Split Archive (*.001)"}},
      {L"ZIP|*.zip;*.jar|", {"ZIP (*.zip *.jar)"}},
      {L"GZip File (.gz)|*.gz|", {"GZip File (*.gz)"}},
  };
  // "||" ends the list. A description that already shows its pattern keeps it, and otherwise the
  // pattern is appended. "*.*" becomes "*", and "(.001)" is corrected to "(*.001)". Patterns
  // joined by ';' are shown separated by spaces.
  for (const auto& c : cases) EXPECT_EQ(NameFiltersOf(c.filter), c.filters) << c.filters.join(";").toStdString();
  // FilterRowText rewrites only "*.*"; any other row is returned unchanged.
  EXPECT_EQ(FilterRowText(QStringLiteral("All Files (*.*)")), QStringLiteral("All Files (*)"));
  EXPECT_EQ(FilterRowText(QStringLiteral("Text (*.txt)")), QStringLiteral("Text (*.txt)"));
}

}  // namespace
