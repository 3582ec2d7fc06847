// The favourites dialogs, the drop dialog, the properties dialogs and the extraction result,
// offscreen, with pictures under screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <deque>

#include "FavoritesDlg.h"
#include "HyperlinkStatic.h"
#include "InfoDialogs.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "UiWait.h"
#include "Settings.h"
#include "util/AppText.h"

namespace {


// The organise dialog with a scripted editor: each round takes the next answer.
class ScriptedOrganize : public COrganizeFavoritesDlg {
 public:
  using COrganizeFavoritesDlg::COrganizeFavoritesDlg;
  // One scripted round of the editor; ok false makes that round behave as a cancel.
  struct Answer {
    bool ok;
    std::wstring name;
    int hotKey;
  };
  // Consumed front first, one per editor round, so the order here must match the order the dialog
  // opens the editor.
  std::deque<Answer> answers;
  std::vector<FavoriteFolder> offered;  // what the editor was opened with
  // The hot key index the dialog passed with each opening, in call order.
  std::vector<int> offeredIndex;
  // Message keys the dialog asked to show, kept in order instead of displayed.
  std::vector<std::wstring> warnings;

 protected:
  // Records what the dialog offered before looking at the script, so refused rounds are captured
  // too; an empty script or an answer with ok false reports a cancel, and only an accepted answer
  // writes the name and key back.
  bool EditEntry(FavoriteFolder& entry, int hotKeyIndex) override {
    offered.push_back(entry);
    offeredIndex.push_back(hotKeyIndex);
    if (answers.empty()) return false;
    const Answer answer = answers.front();
    answers.pop_front();
    if (!answer.ok) return false;
    entry.name = answer.name;
    entry.hotKey = answer.hotKey;
    return true;
  }
  void Warn(const wchar_t* key) override { warnings.push_back(key); }
};

// Keys 1, 2 and 10 are taken, which leaves 3 as the lowest free key for the tests that add.
FavoriteFolders ThreeFavorites() {
  FavoriteFolders store;
  store.Clear();
  // Clear runs first so the store holds exactly these three rows.
  store.ReadRows({{L"", {L"Work", L"/home/user/Work", 1}},
                  {L"", {L"Photos", L"/home/user/Photos", 2}},
                  {L"", {L"Last", L"/home/user/Last", 10}}});
  return store;
}

TEST(FavoritesDialogs, OrganiseListsAddsEditsAndDeletes) {
  FavoriteFolders store = ThreeFavorites();
  ScriptedOrganize dialog(store, L"/home/user/Music");
  auto* list = dialog.ControlAs<QTreeWidget>(1033);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Alt+1"));
  // Hot key 10 shows as 0.
  EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("Alt+0"));
  EXPECT_TRUE(dialog.Control(1035)->isEnabled());
  EXPECT_FALSE(dialog.Control(1166)->isEnabled());

  // A new favourite is offered the current folder and the lowest free key (3).
  dialog.answers = {{true, L"Music", 3}};
  dialog.Add();
  ASSERT_EQ(dialog.offered.size(), 1u);
  EXPECT_EQ(dialog.offered[0].path, L"/home/user/Music");
  // The editor gets the key as an index one below it, so key 3 arrives as 2.
  EXPECT_EQ(dialog.offeredIndex[0], 2);
  ASSERT_EQ(dialog.Rows().size(), 4u);
  EXPECT_EQ(dialog.Rows()[3], (FavoriteFolder{L"Music", L"/home/user/Music", 3}));

  // Another's key is refused with its message, and the editor reopens with the old values;
  // the row's own name is accepted.
  dialog.SelectRow(0);
  EXPECT_TRUE(dialog.Control(1166)->isEnabled());
  dialog.offered.clear();
  // Each answer is refused for a different reason until the last: key 2 belongs to Photos (DES02),
  // the name Photos is taken (DES01), the empty name gives DES04, and Work with key 4 is accepted.
  dialog.answers = {{true, L"Work", 2}, {true, L"Photos", 1}, {true, L"", 1}, {true, L"Work", 4}};
  dialog.Modify();
  EXPECT_EQ(dialog.warnings,
            (std::vector<std::wstring>{L"FAVO_MODI_ALRT_DES02", L"FAVO_MODI_ALRT_DES01", L"FAVO_MODI_ALRT_DES04"}));
  ASSERT_EQ(dialog.offered.size(), 4u);
  // Every reopening starts again from the row's stored values, not from the refused answer.
  for (const FavoriteFolder& offered : dialog.offered) EXPECT_EQ(offered, (FavoriteFolder{L"Work", L"/home/user/Work", 1}));
  EXPECT_EQ(dialog.Rows()[0].hotKey, 4);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Alt+4"));

  dialog.SelectRow(1);
  // Removing Photos leaves Work, Last and Music, which is the order the store shows after OK.
  dialog.Delete();
  EXPECT_EQ(dialog.Rows().size(), 3u);
  // Nothing reaches the store before OK.
  EXPECT_EQ(store.Entries().size(), 3u);
  // Only accept copies the edited rows into the store.
  dialog.accept();
  ASSERT_EQ(store.Entries().size(), 3u);
  EXPECT_EQ(store.Entries()[0].hotKey, 4);
  EXPECT_EQ(store.Entries()[1].name, L"Last");
  EXPECT_EQ(store.Entries()[2].name, L"Music");
}

// Ten favourites use every key from 1 to 10, so Add starts disabled and deleting one frees a key
// and enables it again.
TEST(FavoritesDialogs, CancelDiscardsAndTenDisableAdd) {
  FavoriteFolders store;
  store.Clear();
  std::vector<FavoriteRow> rows;
  for (int key = 1; key <= 10; ++key)
    rows.push_back({L"", {L"F" + std::to_wstring(key), L"/f/" + std::to_wstring(key), key}});
  store.ReadRows(rows);
  {
    ScriptedOrganize dialog(store, L"/home/user");
    EXPECT_FALSE(dialog.Control(1035)->isEnabled());
    dialog.SelectRow(0);
    dialog.Delete();
    EXPECT_TRUE(dialog.Control(1035)->isEnabled());
    // Reject drops the deletion, so the store still has ten entries afterwards.
    dialog.reject();
  }
  EXPECT_EQ(store.Entries().size(), 10u);
  // Without a current folder nothing can be added.
  FavoriteFolders empty;
  empty.Clear();
  // An empty current folder keeps Add disabled even though every key is free.
  ScriptedOrganize dialog(empty, L"");
  EXPECT_FALSE(dialog.Control(1035)->isEnabled());
}

TEST(FavoritesDialogs, AddDialogFillsNameAndAdds) {
  FavoriteFolders store = ThreeFavorites();
  CAddFavoriteDlg dialog(&store);
  dialog.folderPath = L"/home/user/Holiday";
  // hotKey is read as an index here: 3 selects the combo item whose data is key 4.
  dialog.hotKey = 3;
  // Initialise reads folderPath and hotKey, so they must be set before it runs; the name defaults
  // to the folder's last path part.
  dialog.Initialise();
  EXPECT_EQ(dialog.ControlAs<QLineEdit>(1163)->text(), QStringLiteral("Holiday"));
  EXPECT_EQ(dialog.ControlAs<QComboBox>(1164)->currentData().toInt(), 4);
  EXPECT_EQ(dialog.ControlAs<QComboBox>(1164)->count(), 10);
  // The padded name is stored trimmed, as the check on the fourth entry shows.
  dialog.ControlAs<QLineEdit>(1163)->setText(QStringLiteral("  Trip  "));
  dialog.accept();
  EXPECT_EQ(dialog.result(), kIdOk);
  ASSERT_EQ(store.Entries().size(), 4u);
  EXPECT_EQ(store.Entries()[3], (FavoriteFolder{L"Trip", L"/home/user/Holiday", 4}));
  SaveShot(dialog, "favorites-add");

  // A name taken already keeps the dialog open (the store says why).
  const MessageHandler old = SetMessageHandler([](const std::wstring&, unsigned) { return kAnswerOk; });
  CAddFavoriteDlg again(&store);
  again.folderPath = L"/home/user/Work2";
  again.name = L"Work";
  again.hotKey = 5;
  again.Initialise();
  again.accept();
  // Work is already a name in the store, so the dialog stays open and the store keeps four
  // entries.
  EXPECT_NE(again.result(), kIdOk);
  EXPECT_EQ(store.Entries().size(), 4u);
  SetMessageHandler(old);

  ScriptedOrganize organise(store, L"/home/user");
  SaveShot(organise, "favorites-organize");
}

TEST(DropActionDialog, EncryptFollowsTheChoice) {
  // Each row gives the dialog's three flags and initial choice, then the expected enabled state of
  // three controls.
  const struct {
    bool sevenZip, cannotAdd, notAnArchive;
    int choice;
    bool encryptEnabled, openEnabled, addEnabled;
  } cases[] = {
      {false, false, false, kDropAddToOpen, true, true, true},
      {false, false, false, kDropNewArchive, false, true, true},
      {false, false, false, kDropOpen, false, true, true},
      // 7z archives: the button never.
      {true, false, false, kDropAddToOpen, false, true, true},
      {false, true, false, kDropNewArchive, false, true, false},
      {false, false, true, kDropAddToOpen, true, false, true},
  };
  for (const auto& c : cases) {
    // Prints the case's inputs on failure, since all cases share one loop.
    SCOPED_TRACE(testing::Message() << c.sevenZip << c.cannotAdd << c.notAnArchive << c.choice);
    CDropActionDlg dialog(c.sevenZip, c.cannotAdd, c.notAnArchive, c.choice);
    EXPECT_EQ(dialog.Control(1225)->isEnabled(), c.encryptEnabled);
    EXPECT_EQ(dialog.Control(1222)->isEnabled(), c.openEnabled);
    EXPECT_EQ(dialog.Control(1224)->isEnabled(), c.addEnabled);
    // Encryption depends only on the 7z flag: 1 for a 7z archive, 0 otherwise.
    EXPECT_EQ(dialog.Encryption(), c.sevenZip ? 1 : 0);
  }
  CDropActionDlg dialog(false, false, false, kDropNewArchive);
  // Clicking 1224 switches the choice away from a new archive, which enables 1225, and accept then
  // reports kDropAddToOpen.
  dialog.ControlAs<QRadioButton>(1224)->click();
  EXPECT_TRUE(dialog.Control(1225)->isEnabled());
  dialog.accept();
  EXPECT_EQ(dialog.Choice(), kDropAddToOpen);
  CDropActionDlg shot(false, false, false, kDropAddToOpen);
  SaveShot(shot, "drop-action");
}

TEST(PropertiesDialogs, ValuesInTheirControlsAndPictures) {
  CPropertiesDlg archive(false);
  EXPECT_EQ(archive.DialogId(), 137);
  const std::pair<int, const char*> values[] = {
      {kPropHeading, "/home/user/Documents/Holiday photos.zip"},
      {kPropType, "ZIP archive"},
      {kPropLocation, "/home/user/Documents"},
      {kPropFormat, "ZIP"},
      {kPropModified, "2026-07-14 10:21"},
      {kPropFiles, "14 files, 2 folders"},
      {kPropSize, "48.2 MB (50,541,812 bytes)"},
      {kPropPacked, "12.4 MB (13,002,118 bytes)"},
      {kPropRatio, "74%"},
      {kPropComment, "Photos of the summer holiday.\nTaken with the old camera."},
  };
  // Fit runs once after all values are set, so the layout accounts for the full text.
  for (const auto& [id, text] : values) archive.SetValue(id, QString::fromUtf8(text));
  archive.Fit();
  // The multi-line comment comes back unchanged, newline included.
  EXPECT_EQ(archive.Value(kPropComment), QString::fromUtf8(values[9].second));
  EXPECT_TRUE(archive.ControlAs<QPlainTextEdit>(kPropComment)->isReadOnly());
  // The label text comes from the localisation key, so it follows the active language.
  EXPECT_EQ(archive.ControlAs<QLabel>(1187)->text(), KeyQText(L"FILE_PROP_TXT08"));
  SaveShot(archive, "properties-archive");

  CPropertiesDlg entry(true);
  EXPECT_EQ(entry.DialogId(), 155);
  const std::pair<int, const char*> entryValues[] = {
      {kPropHeading, "Beach/IMG_0001.jpg"}, {kPropSize, "3.1 MB (3,201,554 bytes)"},
      {kPropPacked, "3.0 MB (3,188,012 bytes)"}, {kPropRatio, "1%"},
      {kPropType, "JPEG image"}, {kPropModified, "2026-07-14 10:21"},
      {kPropLocation, "Beach"}, {kPropAttributes, "A"},
      {kPropCrc, "3F2A91C0"}, {kPropMethod, "Deflate"},
      {kPropEncrypted, "No"},
  };
  for (const auto& [id, text] : entryValues) entry.SetValue(id, QString::fromUtf8(text));
  entry.Fit();
  EXPECT_EQ(entry.Value(kPropCrc), QStringLiteral("3F2A91C0"));
  SaveShot(entry, "properties-entry");
}

TEST(ExtractResultDialog, CountFolderAndTheLinkOpensTheCompressionPage) {
  // Counts OpenSettings calls instead of opening the settings.
  class Recording : public CExtractResultDlg {
   public:
    using CExtractResultDlg::CExtractResultDlg;
    int opened = 0;

   protected:
    void OpenSettings() override { ++opened; }
  };
  Settings settings;
  // The count 12 appears as plain text in control 1232.
  Recording dialog(12, QStringLiteral("/home/user/Documents/Holiday photos"), settings);
  EXPECT_EQ(dialog.ControlAs<QLabel>(1232)->text(), QStringLiteral("12"));
  auto* link = dialog.ControlAs<HyperlinkStatic>(1235);
  // The link has no URL, so a click goes through linkClicked to the dialog, which calls
  // OpenSettings once.
  EXPECT_TRUE(link->Url().isEmpty());
  emit link->linkClicked();
  EXPECT_EQ(dialog.opened, 1);
  SaveShot(dialog, "extract-result");
  // The update offer dialog is only captured as a picture, with nothing checked.
  CUpdateOfferDlg offer;
  SaveShot(offer, "update-offer-dialog");
}

}  // namespace
