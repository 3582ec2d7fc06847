// The options sheet and its five pages, offscreen: settings in, settings out, defaults, the
// start page, the file-type page's association rule, and pictures of every page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include "LibraryBinder.h"
#include "Localize.h"
#include "UiWait.h"
#include "OptionPages.h"
#include "Settings.h"
#include "SettingsDlg.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

namespace {

// Links nothing: reports the masks it was given and records what it would apply.
class RecordingFileExt : public CPageFileExt {
 public:
  // Forwards both arguments unchanged; all behaviour comes from the fields below and the overrides
  // that read them.
  RecordingFileExt(Settings& settings, QWidget* parent) : CPageFileExt(settings, parent) {}
  // Starts at 0x3, so a sheet built without touching this shows CheckedMask 0x3 on the File Types
  // page, as the unchanged case expects.
  uint32_t linked1 = 0x3;
  uint32_t linked2 = 0;
  // Returned by ReadLinkedMasks; the page reads it during Initialise, so a test has to set it
  // after building the dialog and before Initialise.
  bool bound = true;
  // When set, ApplyAssociations reports failure, but the call is still recorded in applied.
  bool refuse = false;
  // One entry per ApplyAssociations call, in call order and including refused calls. A refused
  // Apply, a refused OK and an accepted OK therefore leave three entries.
  std::vector<std::pair<uint32_t, uint32_t>> applied;

 protected:
  // Hands the fixture's masks to the page and reports bound as the result, in place of reading a
  // real library.
  bool ReadLinkedMasks(uint32_t& mask1, uint32_t& mask2) override {
    mask1 = linked1;
    mask2 = linked2;
    return bound;
  }
  // Records the masks first, so even a refused call is counted, then reports success unless refuse
  // is set.
  bool ApplyAssociations(uint32_t mask1, uint32_t mask2) override {
    applied.push_back({mask1, mask2});
    return !refuse;
  }
 public:
  // The desktop's answer for a type through another; every other type answers for itself.
  std::map<std::string, std::string> answeredBy;

 protected:
  // Falls back to the type itself when no entry exists, so only the types mapped in answeredBy
  // share an answer with another type.
  std::string AnsweringType(const std::string& mimeType) override {
    const auto found = answeredBy.find(mimeType);
    return found == answeredBy.end() ? mimeType : found->second;
  }
};

// Builds the sheet around a RecordingFileExt. The assignment inside the base initialiser also
// stores the new page in the caller's pointer, so the fixture's fileExt always names the page of
// the dialog built last.
class TestSettingsDlg : public CSettingsDlg {
 public:
  TestSettingsDlg(Settings& settings, RecordingFileExt*& fileExt)
      : CSettingsDlg(settings, nullptr, fileExt = new RecordingFileExt(settings, nullptr)) {}
  // The reply Ask gives to every question; kAnswerYes unless a test changes it between calls.
  int answer = kAnswerYes;
  // Each key Ask was called with, in order, so a test can check which question was put and that it
  // was put once.
  std::vector<std::wstring> asked;

 protected:
  // Replaces the modal question: records the key and returns answer without showing anything.
  int Ask(const wchar_t* key) override {
    asked.push_back(key);
    return answer;
  }
};

// These helpers dereference the cast result directly, so the id must name a control of that kind
// on that page.
bool Checked(CEzDlg& page, int id) { return page.ControlAs<QCheckBox>(id)->isChecked(); }
void Check(CEzDlg& page, int id, bool on) { page.ControlAs<QCheckBox>(id)->setChecked(on); }
QTreeWidget* List(CEzDlg& page, int id) { return page.ControlAs<QTreeWidget>(id); }

// The File Types page's row of the kind with that link bit; null when none.
QTreeWidgetItem* KindRow(QTreeWidget* list, uint32_t bit) {
  // Scans the top-level rows in order and returns the first whose UserRole data equals the bit.
  // The search goes by data because row order does not follow bit order.
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->data(0, Qt::UserRole).toUInt() == bit) return list->topLevelItem(i);
  return nullptr;
}

// A click on the File Types page and the kinds it leaves ticked.
struct KindStep {
  // The link bit of the row to click.
  uint32_t clicked;
  // Whether that row is ticked (true) or cleared (false).
  bool on;
  // The CheckedMask the page must report after the click, including the kinds that moved with it.
  uint32_t shown;
};
// Clicks in turn; `after` sees each clicked bit.
void ClickKinds(QTreeWidget* list, CPageFileExt& page, const std::vector<KindStep>& steps,
                const std::function<void(uint32_t)>& after) {
  for (const KindStep& step : steps) {
    // An ASSERT in this void helper ends only ClickKinds on failure; the calling test goes on to
    // its own checks.
    ASSERT_NE(KindRow(list, step.clicked), nullptr);
    KindRow(list, step.clicked)->setCheckState(0, step.on ? Qt::Checked : Qt::Unchecked);
    // The failing step is named by its bit in hex, which matches how the constants are written.
    EXPECT_EQ(page.CheckedMask(), step.shown) << std::hex << step.clicked;
    after(step.clicked);
  }
}

// Apply tracks whether the sheet holds unstored edits: the tests see it off after loading or Apply
// and on after a change or an accepted restore.
bool ApplyEnabled(CSettingsDlg& dialog) { return dialog.ControlAs<QPushButton>(kIdApply)->isEnabled(); }


class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts as a run other than the first; one File Types case sets firstRun to 1
    // before building its dialog.
    settings.firstRun = 0;
    // The folder the Compress page must show on loading; the compress test resets it on each pass
    // because OK rewrites it.
    settings.myFolder = L"/home/user/Archives/";
  }
  Settings settings;
  // Filled in by each TestSettingsDlg constructor; each new dialog replaces the page it points to.
  RecordingFileExt* fileExt = nullptr;
};

TEST_F(OptionsTest, PagesInTheirOrderAndTheFirstOneShown) {
  TestSettingsDlg dialog(settings, fileExt);
  dialog.Initialise();
  QTreeWidget* tree = dialog.PageTree();
  ASSERT_EQ(tree->topLevelItemCount(), 5);
  // The tree is not in key order: MNU05 comes fourth and MNU04 fifth, matching the start-page
  // cases and the picture names.
  const wchar_t* keys[] = {L"SETT_VIEW_MNU01", L"SETT_VIEW_MNU02", L"SETT_VIEW_MNU03", L"SETT_VIEW_MNU05",
                           L"SETT_VIEW_MNU04"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tree->topLevelItem(i)->text(0), KeyQText(keys[i]));
  EXPECT_EQ(dialog.CurrentPage(), &dialog.ViewPage());
  // Nothing has been edited yet, so Apply starts disabled.
  EXPECT_FALSE(ApplyEnabled(dialog));
  // A page fills the area right of the tree.
  EXPECT_EQ(dialog.ViewPage().geometry(), QRect(kPageOriginX, kPageOriginY, kPageWidth, kPageHeight));
  // Pages are embedded children of the sheet, not separate windows.
  EXPECT_EQ(dialog.ViewPage().parentWidget(), &dialog);
  EXPECT_FALSE(dialog.ViewPage().isWindow());
}

TEST_F(OptionsTest, StartPageByKeyAndUnknownKeyOpensTheFirst) {
  const struct {
    const wchar_t* key;
    int page;  // index in the tree
  } cases[] = {{L"SETT_VIEW_MNU03", 2}, {L"SETT_VIEW_MNU05", 3}, {L"SETT_NO_SUCH_PAGE", 0}, {L"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::fromWCharArray(c.key).toStdString());
    // A fresh dialog for each case, because the start page is set before Initialise.
    TestSettingsDlg dialog(settings, fileExt);
    dialog.SetStartPage(c.key);
    dialog.Initialise();
    EXPECT_EQ(dialog.PageTree()->currentItem(), dialog.PageTree()->topLevelItem(c.page));
    EXPECT_TRUE(dialog.CurrentPage()->isVisibleTo(&dialog));
    int shown = 0;
    // Counts the pages visible within the sheet: exactly one may be shown, the one the tree
    // selects.
    for (CEzDlgPage* page : dialog.findChildren<CEzDlgPage*>()) shown += page->isVisibleTo(&dialog) ? 1 : 0;
    EXPECT_EQ(shown, 1);
  }
}

TEST_F(OptionsTest, ViewPageLoadsStoresAndRestores) {
  settings.toolBar = 0;
  settings.statusBar = 1;
  settings.SetColumnVisible(1, false, false);
  settings.SetColumnVisible(9, true, false);
  TestSettingsDlg dialog(settings, fileExt);
  dialog.Initialise();
  CPageView& page = dialog.ViewPage();
  // The loaded boxes mirror the settings set above: toolBar 0 leaves 1097 clear and statusBar 1
  // ticks 1099. The page starts unmodified.
  EXPECT_FALSE(Checked(page, 1097));
  EXPECT_TRUE(Checked(page, 1099));
  EXPECT_FALSE(Checked(page, 1082));
  EXPECT_TRUE(Checked(page, 1090));
  EXPECT_FALSE(page.Control(1098)->isEnabled());
  EXPECT_FALSE(page.Control(1081)->isEnabled());
  EXPECT_FALSE(page.IsModified());

  // A single toggle marks the page modified and enables Apply on the sheet.
  Check(page, 1097, true);
  Check(page, 1099, false);
  EXPECT_TRUE(page.IsModified());
  EXPECT_TRUE(ApplyEnabled(dialog));
  // Apply writes the page to settings and disables Apply again.
  dialog.Apply();
  EXPECT_EQ(settings.toolBar, 1);
  EXPECT_EQ(settings.statusBar, 0);
  EXPECT_FALSE(ApplyEnabled(dialog));

  // Selecting by title makes this the current page, which RestorePage acts on.
  dialog.SelectPage(page.Title());
  // RestorePage asks SETT_ALRT_DES01 once; answer is still kAnswerYes, so the defaults load into
  // the controls.
  dialog.RestorePage();
  EXPECT_EQ(dialog.asked, std::vector<std::wstring>{L"SETT_ALRT_DES01"});
  for (int id : {1097, 1098, 1099, 1081, 1082, 1083, 1084, 1085, 1086, 1087, 1092}) EXPECT_TRUE(Checked(page, id)) << id;
  for (int id : {1088, 1089, 1090, 1091}) EXPECT_FALSE(Checked(page, id)) << id;
  // Defaults reach the settings only when stored.
  EXPECT_EQ(settings.statusBar, 0);
  // Only OK stores the restored defaults: statusBar returns to 1, column 9 is hidden and column 1
  // is shown.
  dialog.OnOK();
  EXPECT_EQ(settings.statusBar, 1);
  EXPECT_FALSE(settings.IsColumnVisible(9, false));
  EXPECT_TRUE(settings.IsColumnVisible(1, false));
}

TEST_F(OptionsTest, ExplorerPageMenuMaskAndEnabling) {
  settings.explorerMenu = 1;
  settings.cascade = 1;
  // The stored mask is rebuilt from the rows. The expected result after OK leaves out 0x20000, so
  // that bit does not survive a store.
  settings.explorerMenuMask = 0x1 | 0x100 | 0x10000 | 0x20000;
  TestSettingsDlg dialog(settings, fileExt);
  dialog.Initialise();
  CPageExplorer& page = dialog.ExplorerPage();
  // Three tabs, each holding one check list: 1160, 1161 and 1162.
  ASSERT_EQ(page.Tabs()->count(), 3);
  EXPECT_EQ(List(page, 1160)->topLevelItemCount(), 6);
  EXPECT_EQ(List(page, 1161)->topLevelItemCount(), 4);
  // No elevation here: the third tab has two rows.
  EXPECT_EQ(List(page, 1162)->topLevelItemCount(), 2);
  // ReadCheckList ORs the bits of the ticked rows, so each list shows only its own bits of the
  // mask.
  EXPECT_EQ(ReadCheckList(List(page, 1160)), 0x1u);
  EXPECT_EQ(ReadCheckList(List(page, 1161)), 0x100u);
  // Switching tabs shows that tab's list and hides the first tab's.
  page.Tabs()->setCurrentIndex(1);
  EXPECT_TRUE(List(page, 1161)->isVisibleTo(&page));
  EXPECT_FALSE(List(page, 1160)->isVisibleTo(&page));

  // Clearing 1101 disables the boxes and all three lists that depend on it; ticking it again
  // enables them.
  Check(page, 1101, false);
  for (int id : {1102, 1103, 1160, 1161, 1162}) EXPECT_FALSE(page.Control(id)->isEnabled()) << id;
  Check(page, 1101, true);
  EXPECT_TRUE(page.Control(1102)->isEnabled());

  // Row 1 of the second list carries 0x200, which is why the stored mask gains that bit.
  List(page, 1161)->topLevelItem(1)->setCheckState(0, Qt::Checked);  // 0x200
  dialog.OnOK();
  EXPECT_EQ(settings.explorerMenuMask, 0x1u | 0x100 | 0x200 | 0x10000);
  // cascade was loaded as 1 and not edited, so OK writes it back unchanged.
  EXPECT_EQ(settings.cascade, 1);

  // With the default yes answer, RestoreAll resets every list; 823 is the combined default of the
  // three lists together.
  dialog.RestoreAll();
  EXPECT_EQ(ReadCheckList(List(page, 1160)) | ReadCheckList(List(page, 1161)) | ReadCheckList(List(page, 1162)), 823u);
  EXPECT_FALSE(Checked(page, 1102));
  EXPECT_TRUE(Checked(page, 1103));
}

TEST_F(OptionsTest, FileTypePageAppliesOnlyChangesAndKeepsTheSheetOpenOnFailure) {
  {
    // No change: OK links nothing.
    TestSettingsDlg dialog(settings, fileExt);
    dialog.Initialise();
    // The page shows the linked masks (linked1 is 0x3) and not any stored setting, and loading
    // does not count as a change.
    EXPECT_EQ(fileExt->CheckedMask(), 0x3u);
    EXPECT_FALSE(fileExt->IsModified());
    // OK with nothing changed calls ApplyAssociations zero times and still closes with kIdOk.
    dialog.OnOK();
    EXPECT_TRUE(fileExt->applied.empty());
    EXPECT_EQ(dialog.result(), kIdOk);
  }
  {
    TestSettingsDlg dialog(settings, fileExt);
    dialog.Initialise();
    // Id 1033 is the kinds list on this page; the Security page reuses the id for a different
    // list.
    QTreeWidget* list = List(*fileExt, 1033);
    // 24 rows, one per low bit, so ticking all of them gives a CheckedMask of 0xFFFFFF.
    ASSERT_EQ(list->topLevelItemCount(), 24);
    // ".001" is the first row, ".zip" the 23rd.
    EXPECT_EQ(list->topLevelItem(0)->data(0, Qt::UserRole).toUInt(), 0x4u);
    EXPECT_EQ(list->topLevelItem(22)->data(0, Qt::UserRole).toUInt(), 0x1u);
    // IsModified compares the rows with what was loaded, so ticking and then clearing the same row
    // leaves the page unmodified.
    list->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(fileExt->IsModified());
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(fileExt->IsModified());
    // Button 1104 ticks every kind.
    fileExt->ControlAs<QPushButton>(1104)->click();
    EXPECT_EQ(fileExt->CheckedMask(), 0xFFFFFFu);
    fileExt->refuse = true;
    // A refused apply sets AssociationFailed and keeps Apply enabled so the user can try again.
    dialog.Apply();
    EXPECT_TRUE(fileExt->AssociationFailed());
    EXPECT_TRUE(ApplyEnabled(dialog));
    // OK after a refusal leaves the sheet open (result is not kIdOk) and keeps the edits pending.
    dialog.OnOK();
    EXPECT_NE(dialog.result(), kIdOk);  // still open
    EXPECT_TRUE(fileExt->IsModified());
    fileExt->refuse = false;
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), kIdOk);
    // Three calls: Apply, the refused OK and the accepted OK, each with the same masks; linked2
    // stays 0 throughout.
    ASSERT_EQ(fileExt->applied.size(), 3u);
    EXPECT_EQ(fileExt->applied.back(), std::make_pair(0xFFFFFFu, 0u));
  }
  {
    // Without the context-menu library: nothing checked, nothing to apply.
    TestSettingsDlg dialog(settings, fileExt);
    // Set before Initialise, which is when the page reads the masks; with no library the page
    // shows no kind ticked.
    fileExt->bound = false;
    dialog.Initialise();
    EXPECT_EQ(fileExt->CheckedMask(), 0u);
    EXPECT_FALSE(fileExt->IsModified());
  }
  {
    // The first run too shows what is linked now: nothing is checked in advance, so OK takes
    // over no kind.
    settings.firstRun = 1;
    TestSettingsDlg dialog(settings, fileExt);
    dialog.Initialise();
    // The page shows the linked masks on the first run too, so an unchanged OK applies nothing.
    EXPECT_EQ(fileExt->CheckedMask(), 0x3u);
    EXPECT_FALSE(fileExt->IsModified());
    dialog.OnOK();
    EXPECT_TRUE(fileExt->applied.empty());
  }
}

// The desktop opens all kinds of one type with one program: ticking or clearing one of them
// does the same to the others on the page, and what is applied is what the page shows.
TEST_F(OptionsTest, FileTypePageMovesTheKindsOfOneTypeTogether) {
  TestSettingsDlg dialog(settings, fileExt);
  // Nothing linked at the start, so every tick comes from the clicks below.
  fileExt->linked1 = 0;
  dialog.Initialise();
  // Shown, with the File Types row (index 2) selected, so the picture taken mid-way shows the page
  // as the user sees it.
  dialog.show();
  dialog.PageTree()->setCurrentItem(dialog.PageTree()->topLevelItem(2));
  QCoreApplication::processEvents();
  QTreeWidget* list = List(*fileExt, 1033);
  constexpr uint32_t kZip = 1u << 0, kZipx = 1u << 23, kGz = 1u << 9, kGzip = 1u << 10, kJar = 1u << 13,
                     kWar = 1u << 21, kTar = 1u << 17;
  // Traced: ticking .zip brings .zipx, .gzip brings .gz and .war brings .jar. Clearing .zipx
  // clears .zip too, and clearing .jar clears .war, leaving tar|gz|gzip.
  ClickKinds(list, *fileExt,
             {
                 {kZip, true, kZip | kZipx},
                 {kTar, true, kZip | kZipx | kTar},
                 {kGzip, true, kZip | kZipx | kTar | kGz | kGzip},
                 {kWar, true, kZip | kZipx | kTar | kGz | kGzip | kJar | kWar},
                 {kZipx, false, kTar | kGz | kGzip | kJar | kWar},
                 {kJar, false, kTar | kGz | kGzip},
             },
             [&](uint32_t clicked) {
               // Only after the tar step is a picture taken, with the .zipx row scrolled into
               // view.
               if (clicked != kTar) return;
               list->scrollToItem(KindRow(list, kZipx));
               QCoreApplication::processEvents();
               SaveShot(dialog, "options-filetypes-shared");
             });
  // Nothing was stored during the clicks; the single apply on OK carries exactly the final mask
  // the page shows.
  dialog.OnOK();
  ASSERT_EQ(fileExt->applied.size(), 1u);
  EXPECT_EQ(fileExt->applied[0].first, kTar | kGz | kGzip);
}

// Where no program names .jar files, the desktop opens them with the zip default: ticking .zip
// shows .jar and .war ticked with it, and clearing one of them clears the others.
TEST_F(OptionsTest, FileTypePageTicksTheKindsThatFollowZipWithIt) {
  TestSettingsDlg dialog(settings, fileExt);
  fileExt->linked1 = 0;
  // The jar type now answers through the zip type. The expected masks show .war moving with .jar
  // as well.
  fileExt->answeredBy["application/x-java-archive"] = "application/zip";
  dialog.Initialise();
  dialog.show();
  dialog.PageTree()->setCurrentItem(dialog.PageTree()->topLevelItem(2));
  QCoreApplication::processEvents();
  QTreeWidget* list = List(*fileExt, 1033);
  constexpr uint32_t kZip = 1u << 0, kZipx = 1u << 23, kJar = 1u << 13, kWar = 1u << 21, kTar = 1u << 17;
  // Traced: ticking .zip ticks zip|zipx|jar|war. Clearing .war clears all four and leaves only
  // tar. Ticking .jar brings all four back.
  ClickKinds(list, *fileExt,
             {
                 {kZip, true, kZip | kZipx | kJar | kWar},
                 {kTar, true, kZip | kZipx | kJar | kWar | kTar},
                 {kWar, false, kTar},
                 {kJar, true, kZip | kZipx | kJar | kWar | kTar},
             },
             [&](uint32_t clicked) {
               if (clicked != kTar) return;
               list->scrollToItem(KindRow(list, kJar));
               QCoreApplication::processEvents();
               SaveShot(dialog, "options-filetypes-jar-follows-zip");
             });
}

TEST_F(OptionsTest, FileTypePageReadsTheLinksOfTheContextMenuLibrary) {
  CContextMenuLibrary library;
  // Binds the real library built beside the tests; the message is shown when it cannot be loaded.
  ASSERT_TRUE(library.BindContextMenuLibrary()) << "TazloCtm.so is built beside the tests";
  uint32_t linked1 = 0, linked2 = 0;
  // A zero return is the success this test requires before trusting the two masks.
  ASSERT_EQ(library.GetFileExtLinkOpt(&linked1, &linked2), 0u);
  // The test's own binding is released before the dialog is built, so the page reads through its
  // own.
  library.Unload();
  CSettingsDlg dialog(settings);
  dialog.Initialise();
  // The page has 24 kinds, so only the low 24 bits of the first mask can show as ticked.
  EXPECT_EQ(dialog.FileExtPage().CheckedMask(), linked1 & 0xFFFFFFu);
  EXPECT_FALSE(dialog.FileExtPage().IsModified());
}

TEST_F(OptionsTest, CompressPageStoresOneTrailingSeparator) {
  // Traced: a bare folder gains one '/', while two trailing backslashes (four in the source
  // literal) or two slashes collapse into one '/'.
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"/data/out", "/data/out/"},
      {"/data/out\\\\", "/data/out/"},
      {"/data/out//", "/data/out/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Reset each pass, because the previous pass's OK rewrote the folder.
    settings.myFolder = L"/home/user/Archives/";
    TestSettingsDlg dialog(settings, fileExt);
    dialog.Initialise();
    CPageCompress& page = dialog.CompressPage();
    EXPECT_EQ(page.ControlAs<QLineEdit>(1096)->text(), QStringLiteral("/home/user/Archives/"));
    page.ControlAs<QLineEdit>(1096)->setText(QString::fromUtf8(c.typed));
    // Typing in the folder box alone marks the page modified.
    EXPECT_TRUE(page.IsModified());
    dialog.OnOK();
    EXPECT_EQ(settings.myFolder, QString::fromUtf8(c.stored).toStdWString());
  }
  TestSettingsDlg dialog(settings, fileExt);
  dialog.Initialise();
  CPageCompress& page = dialog.CompressPage();
  // Clearing 1214 stores compressedTarball 0, and ticking 1215 stores showResult 1.
  Check(page, 1214, false);
  Check(page, 1215, true);
  dialog.OnOK();
  EXPECT_EQ(settings.compressedTarball, 0);
  EXPECT_EQ(settings.showResult, 1);
  // SetDefaults changes only the controls: the folder becomes the documents folder, 1214 is ticked
  // and 1215 cleared.
  page.SetDefaults();
  EXPECT_EQ(page.ControlAs<QLineEdit>(1096)->text().toStdWString(), GetDocumentsFolder());
  EXPECT_TRUE(Checked(page, 1214));
  EXPECT_FALSE(Checked(page, 1215));
}

TEST_F(OptionsTest, SecurityPageLoadsStoresAndRestores) {
  settings.fileExt = 0;
  settings.fileExtMask = 0x5;
  settings.autoUpdate = 0;
  settings.updateServer = L"https://updates.example";
  settings.usagePing = 1;
  TestSettingsDlg dialog(settings, fileExt);
  dialog.Initialise();
  CPageSecurity& page = dialog.SecurityPage();
  // fileExt 0 leaves 1080 clear and disables list 1033; ticking 1080 enables the list.
  EXPECT_FALSE(Checked(page, 1080));
  EXPECT_FALSE(page.Control(1033)->isEnabled());
  EXPECT_EQ(ReadCheckList(List(page, 1033)), 0x5u);
  EXPECT_EQ(page.ControlAs<QLineEdit>(kIdUpdateServer)->text(), QStringLiteral("https://updates.example"));
  EXPECT_TRUE(Checked(page, kIdUsagePing));

  Check(page, 1080, true);
  EXPECT_TRUE(page.Control(1033)->isEnabled());
  // Row 7 carries 0x80, so the stored mask becomes 0x5 | 0x80 = 0x85.
  List(page, 1033)->topLevelItem(7)->setCheckState(0, Qt::Checked);
  // Leading and trailing spaces are trimmed before the server is stored.
  page.ControlAs<QLineEdit>(kIdUpdateServer)->setText(QStringLiteral(" http://127.0.0.1:8080 "));
  dialog.OnOK();
  EXPECT_EQ(settings.fileExt, 1);
  EXPECT_EQ(settings.fileExtMask, 0x85u);
  EXPECT_EQ(settings.updateServer, L"http://127.0.0.1:8080");

  EXPECT_EQ(settings.autoUpdate, 0) << "left unchecked";

  // Each kind names its Linux forms beside the Windows extension.
  EXPECT_EQ(List(page, 1033)->topLevelItem(0)->text(0), ".com, .run, .appimage");
  EXPECT_EQ(List(page, 1033)->topLevelItem(3)->text(0), ".bat, .sh, .bash, .csh, .ksh, .zsh");
  EXPECT_EQ(List(page, 1033)->topLevelItem(5)->text(0), ".lnk, .desktop");
  EXPECT_EQ(List(page, 1033)->topLevelItem(1)->text(0), ".pif");

  // Checking and pinging need a server: without one they cannot be chosen, and no check is on.
  Check(page, 1221, true);
  EXPECT_TRUE(page.Control(1221)->isEnabled());
  page.ControlAs<QLineEdit>(kIdUpdateServer)->setText(QStringLiteral("  "));
  EXPECT_FALSE(page.Control(1221)->isEnabled());
  EXPECT_FALSE(page.Control(kIdUsagePing)->isEnabled());
  dialog.OnOK();
  EXPECT_EQ(settings.autoUpdate, 0);

  // Defaults tick all eight rows (every bit from 0x1 to 0x80) and the three boxes.
  page.SetDefaults();
  for (int id : {1078, 1079, 1080}) EXPECT_TRUE(Checked(page, id)) << id;
  EXPECT_EQ(ReadCheckList(List(page, 1033)), 255u);
  // The ping is never on by default, and no server is known, so nothing is checked for.
  EXPECT_FALSE(Checked(page, 1221));
  EXPECT_FALSE(Checked(page, kIdUsagePing));
  EXPECT_TRUE(page.ControlAs<QLineEdit>(kIdUpdateServer)->text().isEmpty());
}

TEST_F(OptionsTest, RestoreAllAsksAndNoKeepsEverything) {
  settings.toolBar = 0;
  TestSettingsDlg dialog(settings, fileExt);
  dialog.Initialise();
  // With kAnswerNo the restore is refused: the loaded state stays and Apply stays disabled.
  dialog.answer = kAnswerNo;
  dialog.RestoreAll();
  EXPECT_EQ(dialog.asked, std::vector<std::wstring>{L"SETT_ALRT_DES02"});
  EXPECT_FALSE(Checked(dialog.ViewPage(), 1097));
  EXPECT_FALSE(ApplyEnabled(dialog));
  dialog.answer = kAnswerYes;
  // Once accepted, the defaults differ from the loaded toolBar 0, so 1097 ticks and Apply turns
  // on.
  dialog.RestoreAll();
  EXPECT_TRUE(Checked(dialog.ViewPage(), 1097));
  EXPECT_TRUE(ApplyEnabled(dialog));
}

TEST_F(OptionsTest, TreeFindsSelectsAndRemoves) {
  LayoutTable& table = SettingsSheetTable();
  CEzDlgOption sheet(151, L"SETT_VIEW_TTL01", table);
  // Each page carries one static control the size of the page area, which is enough for the sheet
  // to host it.
  auto* one = new CEzDlgPage(145, L"SETT_VIEW", MakePageTable({{222, ControlKind::Static, nullptr, 0, 0, 426, 339, 0}}), &sheet);
  auto* two = new CEzDlgPage(146, L"SETT_BROW", MakePageTable({{222, ControlKind::Static, nullptr, 0, 0, 426, 339, 0}}), &sheet);
  sheet.InsertItem(QStringLiteral("Alpha"), one);
  // Beta is placed under a "Group" row that has no page of its own.
  sheet.InsertItem(QStringLiteral("Beta"), two, QStringLiteral("Group"));
  // Titles match without regard to case: "beta" finds Beta.
  sheet.SelectPage(QStringLiteral("beta"));
  EXPECT_EQ(sheet.CurrentPage(), two);
  // An unknown title falls back to the first page.
  sheet.SelectPage(QStringLiteral("Gamma"));
  EXPECT_EQ(sheet.CurrentPage(), one);
  EXPECT_EQ(sheet.RemoveItem(QStringLiteral("Alpha")), one);
  // The selection went to the next sibling (the group).
  EXPECT_EQ(sheet.PageTree()->currentItem(), sheet.FindItem(QStringLiteral("Group")));
  // Removing the group row returns null because it has no page, yet the row is still removed,
  // since the count then reaches zero.
  EXPECT_EQ(sheet.RemoveItem(QStringLiteral("Beta")), two);
  EXPECT_EQ(sheet.RemoveItem(QStringLiteral("Group")), nullptr);
  EXPECT_EQ(sheet.PageTree()->topLevelItemCount(), 0);
  // Removing a title that is already gone returns null.
  EXPECT_EQ(sheet.RemoveItem(QStringLiteral("Alpha")), nullptr);
}

// Each page in turn, as the user sees it: the page is the one shown, and no text on it is cut
// (a label or a box narrower than its text needs).
TEST_F(OptionsTest, PicturesOfEveryPage) {
  // No server, so the security picture shows the checking and ping boxes disabled.
  settings.updateServer.clear();
  TestSettingsDlg dialog(settings, fileExt);
  dialog.Initialise();
  dialog.show();
  const char* names[] = {"options-view", "options-explorer", "options-filetypes", "options-compress",
                         "options-security"};
  ASSERT_EQ(dialog.PageTree()->topLevelItemCount(), 5);
  std::vector<CEzDlgPage*> seen;
  for (int i = 0; i < 5; ++i) {
    dialog.PageTree()->setCurrentItem(dialog.PageTree()->topLevelItem(i));
    QCoreApplication::processEvents();
    CEzDlgPage* page = dialog.CurrentPage();
    ASSERT_NE(page, nullptr) << names[i];
    EXPECT_TRUE(page->isVisible()) << names[i];
    // Each selection must bring up a page not shown before, so no row maps to an earlier page.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), page), 0) << names[i] << " shows an earlier page";
    seen.push_back(page);
    for (QLabel* label : page->findChildren<QLabel*>()) {
      // Hidden, word-wrapping and empty labels are skipped, since their width says nothing about
      // cut text.
      if (!label->isVisible() || label->wordWrap() || label->text().isEmpty()) continue;
      EXPECT_GE(label->width(), label->sizeHint().width()) << names[i] << ": " << label->text().toStdString();
    }
    for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
      if (!button->isVisible() || button->text().isEmpty()) continue;
      // A push button's hint holds the style's least width, more than a short text needs.
      const int needed = qobject_cast<QPushButton*>(button)
                             ? button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&'))) + 8
                             : button->sizeHint().width();
      EXPECT_GE(button->width(), needed) << names[i] << ": " << button->text().toStdString();
    }
    SaveShot(dialog, names[i]);
    // SaveShot writes <TAZLO_SCREENSHOT_DIR>/<name>.png; reading it back checks that the picture
    // covers the whole dialog.
    const QImage picture(QStringLiteral(TAZLO_SCREENSHOT_DIR "/") + QLatin1String(names[i]) + QStringLiteral(".png"));
    EXPECT_EQ(picture.size(), dialog.size()) << names[i];
  }
}

}  // namespace
