// The compress and extract dialogs, offscreen: every row against the resize formulas at several
// sizes, the layout switch, the checks of OK, the add-scan with its questions, new folders,
// renames and removal, and a compress run from the dialog that 7z accepts. Pictures of both
// dialogs go to screenshots/.
#include "CompressDlg.h"
#include "ExtractDlg.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <unistd.h>

#include "AppTestEnv.h"
#include "CompressQuestions.h"
#include "DialogRules.h"
#include "EngineTestEnv.h"
#include "FileDialogEx.h"
#include "FileNameEdit.h"
#include "FileListCtrl.h"
#include "FolderTreeCtrl.h"
#include "JobDialogs.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "Settings.h"
#include "TestSupport.h"
#include "util/AppText.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::RunOutput;
using testsupport::WriteFileBytes;

// Pending layout and paint events are run first so the grab shows the widget as it now stands. A
// failed save is only an expectation, so the test goes on without its picture.
void SaveShot(QWidget& widget, const char* name) {
  const QString folder = QStringLiteral(TAZLO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  QApplication::processEvents();
  EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
}

// One formula of a resize rule: the row's field is W or H plus a constant.
struct Rule {
  // The layout row's id, which is also the id that Control() takes to find the dialog's widget.
  int id;
  // Any letter other than 'x', 'y' or 'w' reads the height, because both Field overloads use it as
  // their default case.
  char field;  // 'x', 'y', 'w' (cx), 'h' (cy)
  char base;   // 'W' or 'H'
  // Added to the dialog's width or height to give the expected value. For example, {1100, 'x',
  // 'W', -82} at a width of 800 expects x = 718.
  int delta;
};

// Reads one coordinate of a layout-table row by the same letter that a Rule uses, so the table and
// the widget are checked with the same code.
int Field(const LayoutRow& row, char field) {
  switch (field) {
    case 'x': return row.x;
    case 'y': return row.y;
    case 'w': return row.cx;
    default: return row.cy;
  }
}

// The widget-side twin of the function above, so a table value and a control's geometry can be
// compared field by field.
int Field(const QRect& rect, char field) {
  switch (field) {
    case 'x': return rect.x();
    case 'y': return rect.y();
    case 'w': return rect.width();
    default: return rect.height();
  }
}

// The rules of both layouts of the compress dialog.
std::vector<Rule> CompressRules(bool expanded) {
  // The horizontal rules are the same in both layouts. The vertical rules differ because the
  // expanded layout is taller. For example, row 1032's height is H-181 when compact and H-276 when
  // expanded.
  std::vector<Rule> rules = {
      {1100, 'x', 'W', -82}, {1122, 'x', 'W', -147}, {1057, 'x', 'W', -87}, {1035, 'x', 'W', -146},
      {1036, 'x', 'W', -76}, {1031, 'x', 'W', -52},  {1, 'x', 'W', -221},   {2, 'x', 'W', -98},
      {1033, 'w', 'W', -144}, {1030, 'w', 'W', -190}, {1180, 'w', 'W', -20},
  };
  // The row of bottom buttons is one pixel lower relative to H in the compact layout than in the
  // expanded one.
  const int bottom = expanded ? -34 : -35;
  if (!expanded) {
    for (const Rule& r : std::initializer_list<Rule>{{1032, 'h', 'H', -181}, {1033, 'h', 'H', -181},
                                                     {1034, 'y', 'H', -120}, {1035, 'y', 'H', -120},
                                                     {1036, 'y', 'H', -120}, {1123, 'y', 'H', -78},
                                                     {1030, 'y', 'H', -80},  {1031, 'y', 'H', -80}})
      rules.push_back(r);
  } else {
    for (const Rule& r : std::initializer_list<Rule>{
             {1032, 'h', 'H', -276}, {1033, 'h', 'H', -276}, {1034, 'y', 'H', -215}, {1035, 'y', 'H', -215},
             {1036, 'y', 'H', -215}, {1123, 'y', 'H', -173}, {1030, 'y', 'H', -175}, {1031, 'y', 'H', -175},
             {1240, 'y', 'H', -137}, {1239, 'y', 'H', -141}, {1124, 'y', 'H', -137}, {1037, 'y', 'H', -141},
             {1038, 'y', 'H', -141}, {1184, 'y', 'H', -141}, {1126, 'y', 'H', -111}, {1053, 'y', 'H', -115},
             {1054, 'y', 'H', -115}, {1127, 'y', 'H', -111}, {1041, 'y', 'H', -115}, {1128, 'y', 'H', -111},
             {1125, 'y', 'H', -85},  {1039, 'y', 'H', -89},  {1241, 'y', 'H', -86}})
      rules.push_back(r);
  }
  // Row 1180 sits 11 pixels above the bottom row. It also has a width rule, so the same id is
  // checked once for each field.
  rules.push_back({1180, 'y', 'H', bottom - 11});
  // These five rows all share the bottom row's y.
  for (int id : {1028, 1029, 1238, 1, 2}) rules.push_back({id, 'y', 'H', bottom});
  return rules;
}

// The extract dialog has a single layout. Several ids (1032, 1249, 1 and 2) carry two rules, one
// for each field they move in.
std::vector<Rule> ExtractRules() {
  return {{1100, 'x', 'W', -82}, {1250, 'w', 'W', -193}, {1032, 'w', 'W', -192}, {1032, 'h', 'H', -269},
          {1012, 'y', 'H', -178}, {1249, 'x', 'W', -140}, {1249, 'y', 'H', -183}, {1145, 'y', 'H', -146},
          {1013, 'y', 'H', -148}, {1014, 'y', 'H', -148}, {1146, 'y', 'H', -119}, {1005, 'y', 'H', -123},
          {1147, 'y', 'H', -90},  {1006, 'y', 'H', -92},  {1007, 'y', 'H', -70},  {1, 'x', 'W', -192},
          {1, 'y', 'H', -37},     {2, 'x', 'W', -99},     {2, 'y', 'H', -37}};
}

// Resizes the shown dialog and checks every rule in the table and on the control.
void CheckResize(CEzDlg& dialog, const std::vector<Rule>& rules, QSize size) {
  // Names the size in every failure, since one test checks several sizes.
  SCOPED_TRACE(::testing::Message() << size.width() << "x" << size.height());
  dialog.resize(size);
  QApplication::processEvents();
  // This is fatal because a dialog clamped to its minimum would make every expected value come
  // from the wrong base.
  ASSERT_EQ(dialog.size(), size);
  LayoutTable& table = dialog.Table();
  // The client-area row always holds the full size of the dialog.
  EXPECT_EQ(TableRow(table, kClientAreaId).cx, size.width());
  EXPECT_EQ(TableRow(table, kClientAreaId).cy, size.height());
  for (const Rule& rule : rules) {
    SCOPED_TRACE(::testing::Message() << "row " << rule.id << " " << rule.field);
    // A worked example: at 800x600 the rule {1033, 'w', 'W', -144} expects a width of 656, and
    // {1034, 'y', 'H', -120} expects y = 480.
    const int expected = (rule.base == 'W' ? size.width() : size.height()) + rule.delta;
    const LayoutRow& row = TableRow(table, rule.id);
    EXPECT_EQ(Field(row, rule.field), expected);
    QWidget* control = dialog.Control(rule.id);
    ASSERT_NE(control, nullptr);
    // The table row is checked even for a hidden control. Only a shown control's geometry has to
    // match, because the compact layout hides rows that the expanded one places.
    if (!control->isHidden()) {
      EXPECT_EQ(Field(control->geometry(), rule.field), expected);
    }
  }
  // The rows without a rule keep their first places.
  for (const LayoutRow& row : table) {
    // Rows whose x is -1 are skipped, and so is the client-area row.
    if (row.id == kClientAreaId || row.x == -1) continue;
    QWidget* control = dialog.Control(row.id);
    // Control() can return null for a row with no widget, so null is tolerated here rather than
    // asserted.
    if (control && !control->isHidden()) {
      // Every shown control must sit exactly at its table row. A control that no formula moves is
      // therefore held at the place the table gives it.
      EXPECT_EQ(control->geometry(), QRect(row.x, row.y, row.cx, row.cy)) << row.id;
    }
  }
}

// Each test gets a fresh scratch folder and freshly loaded settings. The settings' own folder is
// pointed at that scratch folder.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.LoadSettings();
    // A trailing slash is appended, so the setting holds a folder path that ends in "/".
    settings.myFolder = winplat::Utf8ToWide(scratch.path()) + L"/";
  }
  // The path is taken relative to the scratch folder, and missing parent folders are created. By
  // default the file holds the ten bytes "some text\n". The absolute path is returned for use with
  // AddPaths.
  std::string Make(const std::string& relative, const std::string& data = "some text\n") {
    const std::string path = scratch / relative;
    fs::create_directories(fs::path(path).parent_path());
    WriteFileBytes(path, data);
    return path;
  }
  // Used so often that a one-letter helper keeps the test lines short.
  QString Q(const std::string& path) { return QString::fromStdString(path); }
  testsupport::ScratchDir scratch;
  Settings settings;
};

// Both layouts are checked, each in a freshly built dialog, because the layout is chosen from the
// settings when the dialog is built.
TEST_F(DialogTest, CompressRowsFollowTheResizeFormulas) {
  for (bool expanded : {false, true}) {
    SCOPED_TRACE(expanded ? "expanded" : "compact");
    // This must be set before the dialog is constructed, because the dialog reads it at that
    // point.
    settings.compressOptionExpanded = expanded;
    CCompressDlg dialog(settings);
    dialog.InitDialog();
    dialog.show();
    QApplication::processEvents();
    // Both layouts have a minimum width of 615. The expanded layout's minimum height is 95 more
    // than the compact one's (476 against 381).
    const int smallest = expanded ? 476 : 381;
    EXPECT_EQ(dialog.minimumSize(), QSize(615, smallest));
    EXPECT_GE(dialog.height(), smallest);
    // The last size is one pixel above the minimum height, to catch formulas that only hold at the
    // minimum.
    for (QSize size : {QSize(615, smallest), QSize(800, 600), QSize(1024, 700), QSize(700, smallest + 1)})
      CheckResize(dialog, CompressRules(expanded), size);
    // Never smaller than the first layout.
    dialog.resize(400, 200);
    // A request below the minimum is clamped, so the checks below use greater-or-equal.
    QApplication::processEvents();
    EXPECT_GE(dialog.width(), 615);
    EXPECT_GE(dialog.height(), smallest);
    dialog.hide();
  }
  // Back to the first sizes for the other tests.
  CCompressDlg::RewriteTable(CompressCompactTable(), false, 615, 381);
  CCompressDlg::RewriteTable(CompressExpandedTable(), true, 615, 381);
  // The fixture's settings are shared by this test's dialogs, so the compact layout is restored
  // for anything that reads them later.
  settings.compressOptionExpanded = 0;
}

// Covers the show/hide toggle, the controls that the format choice shows or enables, and the
// custom volume row with its digit filter.
TEST_F(DialogTest, CompressLayoutSwitchAndEnabling) {
  CCompressDlg dialog(settings);
  dialog.InitDialog();
  dialog.show();
  QApplication::processEvents();
  ASSERT_FALSE(dialog.IsExpanded());
  // Control 1028 is the toggle button. Its caption switches between the show and hide texts.
  auto* toggle = dialog.ControlAs<QPushButton>(1028);
  EXPECT_EQ(toggle->text(), KeyQText(L"COMMON_BTN_SHOW"));
  // The format combo (1239) only appears in the expanded layout.
  EXPECT_TRUE(dialog.Control(1239)->isHidden());
  const QSize before = dialog.size();
  toggle->click();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.IsExpanded());
  // Expanding grows the dialog by exactly the 95-pixel gap between the two minimum heights.
  EXPECT_EQ(dialog.height(), before.height() + 95);
  EXPECT_EQ(toggle->text(), KeyQText(L"COMMON_BTN_HIDE"));
  for (int id : {1239, 1037, 1038, 1053, 1041, 1039, 1241}) EXPECT_FALSE(dialog.Control(id)->isHidden()) << id;
  // zip: the zip methods, no solid mode; 7z: the 7z methods and solid mode.
  EXPECT_TRUE(dialog.Control(1054)->isHidden());
  EXPECT_FALSE(dialog.Control(1241)->isEnabled());
  auto* format = dialog.ControlAs<QComboBox>(1239);
  // Changing to the second format swaps 1053 for 1054, enables 1241, and rewrites the extension in
  // the name box.
  format->setCurrentIndex(1);
  QApplication::processEvents();
  EXPECT_TRUE(dialog.Control(1053)->isHidden());
  EXPECT_FALSE(dialog.Control(1054)->isHidden());
  EXPECT_TRUE(dialog.Control(1241)->isEnabled());
  EXPECT_TRUE(dialog.ControlAs<QLineEdit>(1030)->text().endsWith(QStringLiteral(".7z")));
  // No events are processed here, so the extension must be rewritten synchronously when the index
  // changes.
  format->setCurrentIndex(0);
  EXPECT_TRUE(dialog.ControlAs<QLineEdit>(1030)->text().endsWith(QStringLiteral(".zip")));
  // The custom volume row shows the editable combo and the unit list.
  auto* volume = dialog.ControlAs<QComboBox>(1037);
  EXPECT_FALSE(dialog.Control(1038)->isEnabled());
  // The last entry of the volume list picks the custom row. In Qt, setCurrentIndex does not emit
  // activated, so that signal is raised by hand to run the dialog's handler.
  volume->setCurrentIndex(volume->count() - 1);
  emit volume->activated(volume->count() - 1);
  QApplication::processEvents();
  // The custom row enables the unit list (1038) and shows the editable combo 1184 in place of list
  // 1037.
  EXPECT_TRUE(dialog.Control(1038)->isEnabled());
  EXPECT_FALSE(dialog.Control(1184)->isHidden());
  EXPECT_TRUE(dialog.Control(1037)->isHidden());
  // Typed letters never reach the custom number.
  auto* custom = dialog.ControlAs<QComboBox>(1184);
  // The edit is cleared so that only the typed characters remain.
  custom->setEditText(QString());
  custom->lineEdit()->setFocus();
  for (const char* key : {"1", "x", "2", "-", "8"}) {
    // The key code is 0 and only the text is carried, so the filter must judge each event by its
    // text. "x" and "-" are dropped, which leaves "128".
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
    QApplication::sendEvent(custom->lineEdit(), &press);
  }
  EXPECT_EQ(custom->currentText(), QStringLiteral("128"));
  toggle->click();
  QApplication::processEvents();
  EXPECT_FALSE(dialog.IsExpanded());
  // Collapsing the layout gives back exactly the size the dialog had before it was expanded.
  EXPECT_EQ(dialog.size(), before);
  dialog.hide();
}

// Each case builds a fresh dialog and calls Validate, which returns the key of the refusal
// message, or null when the settings would be accepted.
TEST_F(DialogTest, CompressOkChecks) {
  Make("src/a.txt");
  struct Case {
    const char* name;
    bool addFiles;
    QString path;
    // A value of -1 leaves both volume lists as the dialog built them.
    int volumeRow;  // -1: leave
    QString custom;
    int unitRow;
    // This is the expected message key, or nullptr for a case that must be accepted.
    const wchar_t* refused;
  };
  const QString good = Q(scratch / "out/new.zip");
  fs::create_directories(scratch / "out");
  // A name with "|" and "?" is accepted because Linux allows those characters. A ".tar" target is
  // refused with its own key. A custom size of 0 passes, but "1" with unit row 0 is refused.
  const Case cases[] = {
      {"nothing to compress", false, good, -1, {}, 2, L"ALRT_WIND_DES02"},
      {"relative path", true, QStringLiteral("new.zip"), -1, {}, 2, L"ALRT_WIND_DES10"},
      {"a folder", true, Q(scratch / "out") + QLatin1Char('/'), -1, {}, 2, L"ALRT_WIND_DES10"},
      {"a name Linux takes", true, Q(scratch / "out") + QStringLiteral("/a|b?.zip"), -1, {}, 2, nullptr},
      {"a kind never made", true, Q(scratch / "out/new.tar"), -1, {}, 2, L"ALRT_WIND_DES11"},
      {"custom 1 byte", true, good, 6, QStringLiteral("1"), 0, L"ALRT_WIND_DES04"},
      {"custom empty", true, good, 6, QString(), 2, L"ALRT_WIND_DES04"},
      {"custom letters", true, good, 6, QStringLiteral("1x"), 2, L"ALRT_WIND_DES04"},
      {"custom 0", true, good, 6, QStringLiteral("0"), 2, nullptr},
      {"custom 10 MB", true, good, 6, QStringLiteral("10"), 2, nullptr},
      {"CD", true, good, 2, {}, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCompressDlg dialog(settings);
    dialog.InitDialog();
    // Without files, the first case is refused for having nothing to compress, even though its
    // path is good.
    if (c.addFiles) {
      ASSERT_TRUE(dialog.AddPaths({Q(scratch / "src/a.txt")}));
    }
    dialog.ControlAs<QLineEdit>(1030)->setText(c.path);
    if (c.volumeRow >= 0) {
      // Both volume lists are set to the same row. The custom text is then written into 1184's
      // edit, which is the value Validate reads for the custom row.
      dialog.ControlAs<QComboBox>(1037)->setCurrentIndex(c.volumeRow);
      dialog.ControlAs<QComboBox>(1184)->setCurrentIndex(c.volumeRow);
      dialog.ControlAs<QComboBox>(1184)->setEditText(c.custom);
    }
    // The unit row is set in every case. Only the "custom 1 byte" case differs from row 2.
    dialog.ControlAs<QComboBox>(1038)->setCurrentIndex(c.unitRow);
    const wchar_t* refused = dialog.Validate();
    if (!c.refused) {
      // On an unexpected refusal, the returned key is printed to show which check fired.
      EXPECT_EQ(refused, nullptr) << (refused ? winplat::WideToUtf8(refused) : "");
    } else {
      ASSERT_NE(refused, nullptr);
      EXPECT_STREQ(refused, c.refused);
    }
  }
}

// The name box selects the name: a whole path typed over it stands for itself, not glued on
// behind the folder.
TEST_F(DialogTest, AnAbsolutePathTypedOverTheNameStandsForItself) {
  Make("src/README.md");
  fs::create_directories(scratch / "elsewhere");
  CCompressDlg dialog(settings);
  dialog.InitDialog();
  ASSERT_TRUE(dialog.AddPaths({Q(scratch / "src/README.md")}));
  dialog.show();
  QApplication::processEvents();
  auto* name = dialog.ControlAs<FileNameEdit>(1030);
  ASSERT_NE(name, nullptr);
  // Only the name part is selected, so typing replaces it while the folder in front of it stays.
  // The field then holds the folder, a slash, and the absolute path that was typed.
  name->SelectFileName();
  const QString typed = Q(scratch / "elsewhere/README.md");
  QTest::keyClicks(name, typed);
  // Before validation the field must still hold the doubled slash; otherwise the test below would
  // not be exercising the joining case.
  EXPECT_TRUE(name->text().contains("//")) << "the folder stays before the typed path: " << name->text().toStdString();
  // Validate must recognise the absolute path after the folder, take it whole with the list's
  // ".zip" appended, and write that back into the field.
  EXPECT_EQ(dialog.Validate(), nullptr);
  EXPECT_EQ(dialog.ArchivePath(), typed + ".zip");
  EXPECT_EQ(name->text(), typed + ".zip");
  // The dialog is closed without accepting, so no archive job is started.
  dialog.reject();
}

// The name typed is the archive made: an extension that names a format chooses it, whatever the
// list held; a name without one gets the list's.
TEST_F(DialogTest, TheTypedExtensionChoosesTheFormat) {
  Make("src/a.txt");
  fs::create_directories(scratch / "out");
  const struct {
    const char* typed;
    int formatBefore;
    int format;
    const char* made;
  } cases[] = {
      {"typed.zip", kFormat7z, kFormatZip, "typed.zip"},
      {"typed.7Z", kFormatZip, kFormat7z, "typed.7Z"},
      {"plain", kFormat7z, kFormat7z, "plain.7z"},
      {"report.2024", kFormatZip, kFormatZip, "report.2024.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    CCompressDlg dialog(settings);
    dialog.InitDialog();
    ASSERT_TRUE(dialog.AddPaths({Q(scratch / "src/a.txt")}));
    auto* format = dialog.ControlAs<QComboBox>(1239);
    // The format is looked up by its data constant, so the case does not depend on the order of
    // the list.
    format->setCurrentIndex(format->findData(c.formatBefore));
    dialog.ControlAs<QLineEdit>(1030)->setText(Q(scratch / "out") + QLatin1Char('/') + QString::fromUtf8(c.typed));
    // Accepting runs the checks. A result of kIdOk shows they passed and the format and path were
    // settled.
    dialog.accept();
    ASSERT_EQ(dialog.result(), kIdOk);
    EXPECT_EQ(dialog.Format(), c.format);
    EXPECT_EQ(dialog.ArchivePath(), Q(scratch / (std::string("out/") + c.made)));
  }
}

// A kind that is only ever opened is refused with a word over the dialog, which stays as it was.
TEST_F(DialogTest, AKindNeverMadeIsSaidOverTheDialog) {
  Make("src/a.txt");
  fs::create_directories(scratch / "out");
  CCompressDlg dialog(settings);
  dialog.InitDialog();
  ASSERT_TRUE(dialog.AddPaths({Q(scratch / "src/a.txt")}));
  dialog.ControlAs<QLineEdit>(1030)->setText(Q(scratch / "out/backup.tar"));
  // The size label and the list are filled in, so the composed picture shows the dialog as a user
  // would see it.
  dialog.ShowTotalSize();
  dialog.RefreshView();
  dialog.show();
  QApplication::processEvents();
  QString said;
  // accept() shows the refusal in a modal box inside its own event loop. Only a timer firing
  // within that loop can read and close the box.
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Every 20 ms the timer checks for a modal message box, and returns until one appears.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    // The timer is stopped first, so the handler cannot run again while the box is being closed.
    poll.stop();
    said = box->text();
    // The dialog with its message box on it, as the user sees them.
    QPixmap picture = dialog.grab();
    const QPixmap boxPicture = box->grab();
    QPainter painter(&picture);
    painter.drawPixmap((picture.width() - boxPicture.width()) / 2, (picture.height() - boxPicture.height()) / 2,
                       boxPicture);
    painter.end();
    picture.save(QStringLiteral(TAZLO_SCREENSHOT_DIR "/compress-dialog-kind-never-made.png"), "PNG");
    // Closing the box lets the nested loop end and dialog.accept() return.
    box->accept();
  });
  poll.start();
  dialog.accept();
  // This also stops the timer when no box ever appeared, so it cannot fire later in another test.
  poll.stop();
  EXPECT_EQ(said, KeyQText(L"ALRT_WIND_DES11"));
  // A refused accept leaves the dialog open with the typed text untouched, and nothing named with
  // ".zip" appended is created.
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.ControlAs<QLineEdit>(1030)->text(), Q(scratch / "out/backup.tar"));
  EXPECT_FALSE(fs::exists(scratch / "out/backup.tar.zip"));
  dialog.reject();
}

TEST_F(DialogTest, AddScanQuestionsAndContents) {
  Make("pick/docs/a.txt", "aaaa");
  Make("pick/docs/sub/b.txt", "bb");
  Make("pick/c.txt", "c");
  Make("again/docs/a.txt", "newer a");
  Make("again/docs/d.txt", "d");
  // The link's target is never created. Scanning it must therefore raise the unreadable question
  // rather than add an entry.
  fs::create_symlink(scratch / "pick/missing", scratch / "pick/docs/dangling");
  CCompressDlg dialog(settings);
  dialog.InitDialog();
  std::vector<QString> unreadable;
  // With this answer the scan goes on past the unreadable entry. The value 7, set further down,
  // ends the scan instead.
  int unreadableAnswer = 6;
  dialog.askUnreadable = [&](const QString& path) {
    unreadable.push_back(path);
    return unreadableAnswer;
  };
  std::vector<QString> duplicates;
  // This answer keeps both files: the incoming one is added under a " (2)" name. Setting forAll to
  // false means each conflict is asked about separately.
  int duplicateAnswer = 3;
  dialog.askDuplicate = [&](const OverwriteQuestion& question, bool& forAll) {
    duplicates.push_back(question.fileName);
    forAll = false;
    return duplicateAnswer;
  };
  // Tree paths are joined with backslashes, and every file and folder becomes its own node.
  ASSERT_TRUE(dialog.AddPathsWithProgress({Q(scratch / "pick/docs"), Q(scratch / "pick/c.txt")}));
  ArchiveTree& tree = dialog.Tree();
  for (const wchar_t* path : {L"docs", L"docs\\a.txt", L"docs\\sub", L"docs\\sub\\b.txt", L"c.txt"})
    EXPECT_NE(tree.FindFolderByPath(path), nullptr) << winplat::WideToUtf8(path);
  // The dangling link was asked about and left out of the tree.
  EXPECT_EQ(tree.FindFolderByPath(L"docs\\dangling"), nullptr);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_TRUE(unreadable[0].endsWith(QStringLiteral("dangling")));
  // The root node is named after the common parent folder on disk of the paths that were added.
  EXPECT_EQ(tree.Root()->GetName(), winplat::Utf8ToWide(scratch / "pick"));
  dialog.ShowTotalSize();
  // The total is 7 bytes: "aaaa" (4) plus "bb" (2) plus "c" (1).
  EXPECT_EQ(dialog.TotalSize(), 7u);
  EXPECT_FALSE(dialog.ControlAs<QLabel>(1057)->text().isEmpty());

  // The same folder again: folders merge, the file that is there already is asked about.
  ASSERT_TRUE(dialog.AddPathsWithProgress({Q(scratch / "again/docs")}));
  ASSERT_EQ(duplicates.size(), 1u);
  EXPECT_EQ(duplicates[0], QStringLiteral("a.txt"));
  EXPECT_NE(tree.FindFolderByPath(L"docs\\a (2).txt"), nullptr);
  EXPECT_NE(tree.FindFolderByPath(L"docs\\d.txt"), nullptr);
  // Stopping at the unreadable question ends the scan.
  unreadableAnswer = 7;
  // The rescan meets the dangling link again. With the stop answer, the add call returns false.
  EXPECT_FALSE(dialog.AddPathsWithProgress({Q(scratch / "pick/docs")}));

  // The view: the root's folder and files; a folder opens in the list.
  dialog.RefreshView();
  auto* list = dialog.ControlAs<FileListCtrl>(1033);
  QStringList names;
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
  EXPECT_EQ(names, (QStringList{QStringLiteral("docs"), QStringLiteral("c.txt")}));
  // Column 2 holds the entry's source path on disk.
  EXPECT_EQ(list->topLevelItem(1)->text(2), Q(scratch / "pick/c.txt"));
  // Inside a subfolder the list begins with a ".." row leading back up.
  dialog.SetCurrentFolder(tree.FindFolderByPath(L"docs"));
  names.clear();
  for (int i = 0; i < list->topLevelItemCount(); ++i) names << list->topLevelItem(i)->text(0);
  EXPECT_EQ(names.front(), QStringLiteral(".."));
  EXPECT_TRUE(names.contains(QStringLiteral("sub")));

  // Renaming a folder renames everything below it; "/" and a taken name are refused.
  ArchiveFolderNode* docs = tree.FindFolderByPath(L"docs");
  // A slash is refused. "C.TXT" is refused because c.txt already exists, so names are compared
  // without regard to case.
  EXPECT_FALSE(dialog.RenameEntry(docs, QStringLiteral("a/b")));
  EXPECT_FALSE(dialog.RenameEntry(docs, QStringLiteral("C.TXT")));
  // The name is accepted with its surrounding spaces trimmed, because the tree then holds
  // "papers".
  EXPECT_TRUE(dialog.RenameEntry(docs, QStringLiteral(" papers ")));
  EXPECT_EQ(tree.FindFolderByPath(L"docs"), nullptr);
  EXPECT_NE(tree.FindFolderByPath(L"papers\\sub\\b.txt"), nullptr);
  // The node's name is still its path on disk. A rename changes only its path inside the archive.
  EXPECT_EQ(tree.FindFolderByPath(L"papers\\sub\\b.txt")->GetName(), winplat::Utf8ToWide(scratch / "pick/docs/sub/b.txt"));

  // New folders: the second gets " (2)"; both are empty folders of the archive.
  dialog.SetCurrentFolder(tree.Root());
  // Each new folder is named after the text key, and the second gets " (2)" because the first name
  // is taken.
  ArchiveFolderNode* first = dialog.NewFolder(false);
  ArchiveFolderNode* second = dialog.NewFolder(false);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->TreePath(), KeyText(L"FILE_ARCH_TXT04"));
  EXPECT_EQ(second->TreePath(), KeyText(L"FILE_ARCH_TXT04") + L" (2)");
  // Adding folders inside the archive leaves the root's disk folder unchanged.
  EXPECT_EQ(tree.Root()->GetName(), winplat::Utf8ToWide(scratch / "pick"));

  // Removing asks first; ".." is never removed.
  bool asked = false;
  // This hook replaces the confirmation question. Returning true lets the removal go ahead.
  dialog.confirmRemove = [&] {
    asked = true;
    return true;
  };
  // One disk file and one empty folder of the archive are removed together.
  dialog.RemoveEntries({tree.FindFolderByPath(L"c.txt"), second});
  EXPECT_EQ(tree.FindFolderByPath(L"c.txt"), nullptr);
  // After collection, each remaining entry appears exactly once. The first new folder stays as an
  // empty entry, and no ".." entry is ever collected.
  ASSERT_TRUE(dialog.CollectFileItems());
  std::vector<std::wstring> paths;
  for (ArchiveFolderNode* node : dialog.Entries()) paths.push_back(node->TreePath());
  EXPECT_EQ(std::count(paths.begin(), paths.end(), L"papers\\sub\\b.txt"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), KeyText(L"FILE_ARCH_TXT04")), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), L".."), 0);
}

// Paths given before the dialog opens are only scanned once it is shown, so the list is read from
// inside the modal loop.
TEST_F(DialogTest, PendingPathsAreAddedOnceTheDialogShows) {
  Make("given/x.txt");
  CCompressDlg dialog(settings);
  dialog.SetPendingPaths({Q(scratch / "given")});
  QStringList listed;
  // The timer fires inside DoModal's own loop. By then the pending add has run, so the list can be
  // read before the dialog is rejected.
  QTimer::singleShot(300, &dialog, [&] {
    auto* list = dialog.ControlAs<FileListCtrl>(1033);
    for (int i = 0; i < list->topLevelItemCount(); ++i) listed << list->topLevelItem(i)->text(0);
    dialog.reject();
  });
  EXPECT_EQ(dialog.DoModal(), kIdCancel);
  EXPECT_EQ(listed, QStringList{QStringLiteral("given")});
  // The scanned tree is still held after the dialog has closed.
  EXPECT_NE(dialog.Tree().FindFolderByPath(L"given\\x.txt"), nullptr);
}

// The list's sizes are never cut, however many digits they have; the total in the one size form.
TEST_F(DialogTest, CompressListSizesAreWhole) {
  Make("files/small.txt");
  {
    // An empty file is created and closed when the block ends, before it is resized.
    std::ofstream big(scratch / "files/huge.img");
  }
  // This is 123456789012 bytes, which the list must show with grouping as "123,456,789,012".
  fs::resize_file(scratch / "files/huge.img", 123456789012ull);  // sparse: nothing is written
  CCompressDlg dialog(settings);
  dialog.InitDialog();
  ASSERT_TRUE(dialog.AddPaths({Q(scratch / "files/small.txt"), Q(scratch / "files/huge.img")}));
  dialog.RefreshView();
  dialog.show();
  QApplication::processEvents();
  auto* list = dialog.ControlAs<FileListCtrl>(1033);
  const QFontMetrics metrics(list->font());
  bool sawHuge = false;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QString size = list->topLevelItem(i)->text(1);
    sawHuge |= size == "123,456,789,012";
    // The column must be strictly wider than each size's text in the list's own font, so no digit
    // can be cut off.
    EXPECT_GT(list->columnWidth(1), metrics.horizontalAdvance(size)) << size.toStdString();
  }
  EXPECT_TRUE(sawHuge);
  SaveShot(dialog, "compress-dialog-big-sizes");
  dialog.reject();
}

TEST_F(DialogTest, CompressRenameInTheListWithEnter) {
  Make("files/report.txt");
  CCompressDlg dialog(settings);
  dialog.InitDialog();
  ASSERT_TRUE(dialog.AddPaths({Q(scratch / "files/report.txt")}));
  dialog.RefreshView();
  dialog.show();
  QApplication::processEvents();
  auto* list = dialog.ControlAs<FileListCtrl>(1033);
  ASSERT_EQ(list->topLevelItemCount(), 1);
  list->topLevelItem(0)->setSelected(true);
  list->setFocus();
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(list, &f2);
  // The inline editor opens through queued events, so several passes are needed before it exists.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  // The inline editor is a QLineEdit child of the list's viewport.
  auto* editor = list->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("summary.txt"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Enter is sent to the editor. It must commit the new name without also triggering the dialog's
  // default button.
  QApplication::sendEvent(editor, &enter);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible()) << "Enter ends the edit, not the dialog";
  EXPECT_NE(dialog.Tree().FindFolderByPath(L"summary.txt"), nullptr);
  EXPECT_EQ(dialog.Tree().FindFolderByPath(L"report.txt"), nullptr);
  dialog.reject();
}

// The list's keys: Ctrl+I inverts the selection, Ctrl+R adds files, Tab moves the focus on.
// The add-files dialog starts at the archive's folder, lists every file ("*", not "*.*"), goes to
// a folder typed into its name box, and next time starts where the user last was.
TEST_F(DialogTest, ListKeysAndTheAddFilesDialog) {
  // The "more" folder exists only so that typing its name in the add dialog has a real folder to
  // go to.
  for (const char* name : {"one.txt", "two.txt", "three.txt", "more/noext"}) Make(name);
  CCompressDlg dialog(settings);
  // The archive path is set before InitDialog, so the add dialog's first folder can be taken from
  // it.
  dialog.SetArchivePath(Q(scratch / "out.zip"));
  dialog.InitDialog();
  ASSERT_TRUE(dialog.AddPaths({Q(scratch / "one.txt"), Q(scratch / "two.txt"), Q(scratch / "three.txt")}));
  dialog.RefreshView();
  dialog.show();
  QApplication::processEvents();
  auto* list = dialog.ControlAs<FileListCtrl>(1033);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  list->setFocus();
  list->topLevelItem(0)->setSelected(true);
  // With only row 0 selected, inverting leaves the other two of the three rows selected.
  QTest::keyClick(list, Qt::Key_I, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(list->selectedItems().size(), 2);
  EXPECT_FALSE(list->topLevelItem(0)->isSelected());

  struct Seen {
    QString start, filter, afterTyping;
  };
  std::vector<Seen> seen;
  // The hook receives the add-files dialog. singleShot(0) waits until that dialog's own loop is
  // running before inspecting it.
  dialog.addFilesShown_ = [&](CFileDialogEx& files) {
    QTimer::singleShot(0, &files, [&] {
      // The filter is read from the last combo box that the file dialog holds.
      Seen one{files.Directory(), files.findChildren<QComboBox*>().back()->currentText(), QString()};
      // The folder listing is waited for first, so the screenshot and the typed name work on a
      // filled view.
      files.WaitForListing();
      if (seen.empty()) {
        SaveShot(files, "add-files-dialog");
        files.SetFileNameText(QStringLiteral("more"));
        // Only the first run types a folder. In the second run, afterTyping just repeats where the
        // dialog started.
        files.accept();  // a typed folder: the dialog goes there and stays open
      }
      one.afterTyping = files.Directory();
      seen.push_back(one);
      // Rejecting ends the add dialog in both runs, so the Ctrl+R call returns to the test.
      files.reject();
    });
  };
  for (size_t run = 1; run <= 2; ++run) {
    QTest::keyClick(list, Qt::Key_R, Qt::ControlModifier);
    // Waits up to 60 seconds for the hook to record this run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() == run; }, 60000));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].start, Q(scratch.path())) << "the archive's folder";
  EXPECT_EQ(seen[0].afterTyping, Q(scratch / "more")) << "the typed folder";
  EXPECT_EQ(seen[1].start, Q(scratch / "more")) << "where the user last was";
  // The filter shows "(*)", so files without an extension, such as more/noext, are listed.
  EXPECT_EQ(seen[0].filter, KeyQText(L"FILE_OPEN_CMB01") + QStringLiteral(" (*)"));

  // Tab leaves the list for the next control.
  list->setFocus();
  // The list must not swallow Tab for its own navigation.
  QTest::keyClick(list, Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_NE(QApplication::focusWidget(), list);
  dialog.reject();
}

// The compress run from the dialog's request, through the real engine; 7z checks the result.
TEST_F(DialogTest, CompressRunFromTheDialogIsAcceptedBy7z) {
  // The engine's bound count must be zero before this test runs its own jobs.
  ASSERT_EQ(g_engine->bound, 0u);
  // A 20000-byte repetitive file plus a nested file, so the archive holds both a folder path and
  // data worth compressing.
  Make("data/notes.txt", std::string(20000, 'n'));
  Make("data/deep/more.txt", "more text");
  struct Case {
    const char* name;
    int format;
    const char* password;
  };
  // This covers plain 7z, plain zip, and 7z with a password that contains a space, which exercises
  // the quoting of the 7z command line.
  for (const Case& c : {Case{"archive.7z", 1, nullptr}, Case{"archive.zip", 0, nullptr},
                        Case{"secret.7z", 1, "pass word"}}) {
    SCOPED_TRACE(c.name);
    CCompressDlg dialog(settings);
    dialog.InitDialog();
    // Index 1 is 7z and index 0 is zip; the Format() check below confirms that mapping.
    dialog.ControlAs<QComboBox>(1239)->setCurrentIndex(c.format);
    dialog.ControlAs<QLineEdit>(1030)->setText(Q(scratch / c.name));
    if (c.password) dialog.SetPassword(QString::fromLatin1(c.password), 1);
    ASSERT_TRUE(dialog.AddPaths({Q(scratch / "data")}));
    // Control 1241 is enabled only for the 7z format (see the layout test), so it is ticked only
    // then.
    if (c.format == 1) dialog.ControlAs<QCheckBox>(1241)->setChecked(true);
    dialog.accept();
    ASSERT_EQ(dialog.result(), kIdOk);
    EXPECT_EQ(dialog.Format(), c.format);
    EXPECT_EQ(dialog.Method(), c.format == 1 ? 3 : 0);  // LZMA and Deflate, the stored first rows
    // Level 5 is what the dialog gives when no level has been chosen here.
    EXPECT_EQ(dialog.Level(), 5);
    // The job is built from the dialog's output: the collected entries become the sources, and
    // FillOptions writes the compression options.
    CompressJob job;
    job.kind = kJobCreate;
    job.engine = &g_engine->engine;
    job.archivePath = dialog.ArchivePath().toStdWString();
    for (ArchiveFolderNode* node : dialog.Entries()) job.sources.push_back(node);
    dialog.FillOptions(job.options);
    CArchiveProgressDlg progress(job);
    // This blocks until the job ends. A result of 0 is required before 7z is asked to test the
    // archive.
    progress.RunAndWait();
    ASSERT_EQ(job.result, 0u);
    const std::string archive = scratch / c.name;
    const std::string check = RunOutput("/", "7z t " + std::string(c.password ? "-p" + Quote(c.password) + " " : "-p ") +
                                                 Quote(archive) + " 2>&1");
    EXPECT_NE(check.find("Everything is Ok"), std::string::npos) << check;
    const std::string listing = RunOutput("/", "7z l -slt " + std::string(c.password ? "-p" + Quote(c.password) + " " : "-p ") + Quote(archive));
    // The listing must keep the top folder "data" and use forward slashes for the nested file.
    EXPECT_NE(listing.find("Path = data/deep/more.txt"), std::string::npos) << listing;
    if (c.password) {
      // An encrypted 7z archive names its encryption method as 7zAES in the listing.
      EXPECT_NE(listing.find("7zAES"), std::string::npos);
    }
  }
}

TEST_F(DialogTest, CompressScreenshots) {
  Make("Holiday photos/Beach/IMG_0001.jpg", std::string(3000, 'j'));
  Make("Holiday photos/Beach/IMG_0002.jpg", std::string(4000, 'j'));
  Make("Holiday photos/notes.txt", "notes");
  // One picture for each layout, from a fresh dialog each time, since the layout is chosen at
  // construction.
  for (bool expanded : {false, true}) {
    settings.compressOptionExpanded = expanded;
    CCompressDlg dialog(settings);
    dialog.InitDialog();
    ASSERT_TRUE(dialog.AddPaths({Q(scratch / "Holiday photos/Beach"), Q(scratch / "Holiday photos/notes.txt")}));
    dialog.ShowTotalSize();
    dialog.RefreshView();
    dialog.show();
    QApplication::processEvents();
    SaveShot(dialog, expanded ? "compress-dialog-expanded" : "compress-dialog-compact");
    dialog.hide();
  }
  // The compact layout is restored for anything that reads these settings later.
  settings.compressOptionExpanded = 0;
}

// ---- Extract dialog ----

TEST_F(DialogTest, ExtractRowsFollowTheResizeFormulas) {
  CExtractDlg dialog(settings);
  dialog.InitDialog();
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.minimumSize(), QSize(626, 440));
  // The last size is one pixel above the minimum, to catch formulas that only hold at the minimum.
  for (QSize size : {QSize(626, 440), QSize(800, 600), QSize(1100, 720), QSize(627, 441)})
    CheckResize(dialog, ExtractRules(), size);
  dialog.resize(300, 300);
  QApplication::processEvents();
  // Unlike the compress test, this checks that a request below the minimum lands exactly on the
  // minimum.
  EXPECT_EQ(dialog.size(), QSize(626, 440));
  dialog.hide();
}

TEST_F(DialogTest, ExtractChoicesAndTarget) {
  fs::create_directories(scratch / "target");
  // The target is stored in the history, and duplicate choice 2 is stored in the options. The
  // dialog must show both.
  settings.SaveExtractHistory(winplat::Utf8ToWide(scratch / "target"));
  ExtractOptions stored;
  stored.duplicate = 2;
  settings.SaveExtractOptions(stored);
  struct Case {
    int scope;
    QString typed;
    QString expected;
  };
  const QString target = Q(scratch / "target");
  // Repeated trailing slashes and surrounding spaces are removed, and every case ends as the
  // target with one "/".
  for (const Case& c : {Case{0, target, target + "/"}, Case{1, target + "///", target + "/"},
                        Case{0, QStringLiteral("  ") + target + QStringLiteral("/  "), target + "/"}}) {
    CExtractDlg dialog(settings);
    // The scope and target are given before InitDialog, which builds the controls from them.
    dialog.SetScope(c.scope);
    dialog.SetTarget(target);
    dialog.InitDialog();
    auto* combo = dialog.ControlAs<QComboBox>(1250);
    EXPECT_GE(combo->findText(target + "/"), 0) << "the history fills the list";
    EXPECT_EQ(combo->currentText(), target + "/");
    // Control 1014 is enabled only when the scope is 1.
    EXPECT_EQ(dialog.Control(1014)->isEnabled(), c.scope == 1);
    EXPECT_EQ(dialog.ControlAs<QComboBox>(1005)->currentIndex(), 2);
    // The tree marks the target folder without a trailing slash.
    EXPECT_EQ(dialog.Tree()->SelectedPath(), target);
    combo->setEditText(c.typed);
    dialog.accept();
    EXPECT_EQ(dialog.result(), kIdOk);
    EXPECT_EQ(dialog.Target(), c.expected);
    EXPECT_EQ(dialog.Scope(), c.scope);
    // Row 2 hands the engine its overwrite mode 2.
    EXPECT_EQ(dialog.OverwriteMode(), 2);
  }
  // These text checks tie each list row to the engine mode it hands on, so a changed translation
  // is noticed here.
  EXPECT_EQ(KeyQText(L"COMP_EXTR_CMB03"), QStringLiteral("Overwrite")) << "engine mode 2 overwrites";
  EXPECT_EQ(KeyQText(L"COMP_EXTR_CMB02"), QStringLiteral("Skip")) << "engine mode 1 skips";
}

// "Delete the archive when done" is for an extraction of every entry: with the selected entries
// it is off and greyed, whatever was stored, and the stored choice stays for the next archive.
TEST_F(DialogTest, ExtractDeleteChoiceOnlyWithEveryEntry) {
  ExtractOptions stored;
  stored.deleteArchive = 1;
  settings.SaveExtractOptions(stored);
  const struct {
    int scope;            // preset by the caller
    bool switchToAll;     // the user picks "every entry" before OK
    bool shownTicked, shownEnabled, deletes;
  } cases[] = {
      {0, false, true, true, true},
      {1, false, false, false, false},
      {1, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scope " << c.scope << (c.switchToAll ? ", then every entry" : ""));
    CExtractDlg dialog(settings);
    dialog.SetScope(c.scope);
    dialog.SetTarget(Q(scratch.path()));
    dialog.InitDialog();
    auto* remove = dialog.ControlAs<QCheckBox>(1007);
    // The delete box is ticked and enabled only for scope 0, even though the stored choice is
    // always 1.
    EXPECT_EQ(remove->isChecked(), c.scope == 0);
    EXPECT_EQ(remove->isEnabled(), c.scope == 0);
    if (c.scope == 1 && !c.switchToAll) SaveShot(dialog, "extract-dialog-selected-entries");
    // Picking button 1013 switches to every entry, which re-enables the box and restores the
    // stored tick.
    if (c.switchToAll) dialog.ControlAs<QRadioButton>(1013)->setChecked(true);
    EXPECT_EQ(remove->isChecked(), c.shownTicked);
    EXPECT_EQ(remove->isEnabled(), c.shownEnabled);
    dialog.accept();
    EXPECT_EQ(dialog.DeleteAfterwards(), c.deletes);
    // Forcing the box off for scope 1 does not overwrite the stored choice.
    EXPECT_EQ(settings.LoadExtractOptions().deleteArchive, 1u) << "the stored choice stays";
  }
  // Unticked by the user with every entry: that is stored.
  CExtractDlg dialog(settings);
  // The default scope here allows the delete choice, so the user's untick is saved.
  dialog.InitDialog();
  dialog.ControlAs<QCheckBox>(1007)->setChecked(false);
  dialog.accept();
  EXPECT_FALSE(dialog.DeleteAfterwards());
  EXPECT_EQ(settings.LoadExtractOptions().deleteArchive, 0u);
}

// The folder tree follows a folder typed into the path box; the box keeps what was typed.
TEST_F(DialogTest, ExtractTreeFollowsTheTypedFolder) {
  fs::create_directories(scratch / "first");
  fs::create_directories(scratch / "second/inner");
  CExtractDlg dialog(settings);
  dialog.SetTarget(Q(scratch / "first"));
  dialog.InitDialog();
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.Tree()->SelectedPath(), Q(scratch / "first"));
  auto* combo = dialog.ControlAs<QComboBox>(1250);
  const struct {
    QString typed;
    QString selected;
  } cases[] = {
      {Q(scratch / "second/inner"), Q(scratch / "second/inner")},
      // Not a folder yet: none of the folders shown is the target, so none is marked.
      {Q(scratch / "second/inn"), QString()},
      {Q(scratch / "second") + "/", Q(scratch / "second")},
      {Q(scratch / "second/new/deeper"), QString()},
      {Q(scratch / "first"), Q(scratch / "first")},
  };
  for (const auto& c : cases) {
    combo->setEditText(c.typed);
    QApplication::processEvents();
    EXPECT_EQ(dialog.Tree()->SelectedPath(), c.selected) << c.typed.toStdString();
    // The tree's selection never writes back into the box.
    EXPECT_EQ(combo->currentText(), c.typed);
  }
  combo->setEditText(Q(scratch / "second/new folder"));
  QApplication::processEvents();
  SaveShot(dialog, "extract-dialog-new-folder");
  combo->setEditText(Q(scratch / "second/inner"));
  QApplication::processEvents();
  SaveShot(dialog, "extract-dialog-typed-folder");
  dialog.reject();

  // A target still to be made, given at the start: no folder marked either.
  CExtractDlg later(settings);
  later.SetTarget(Q(scratch / "not yet"));
  later.InitDialog();
  EXPECT_EQ(later.Tree()->SelectedPath(), QString());
  later.accept();
  // A target that does not exist yet is still accepted, with one trailing "/" added.
  EXPECT_EQ(later.Target(), Q(scratch / "not yet") + "/");
}

// What is typed is where the files go: a typed path that is the start of a folder in the history
// (s1 beside s15) is offered the longer one in a list, and OK takes s1, never s15. Nor does a
// case the typed text lacks stand for it (S15 is not s15).
TEST_F(DialogTest, ExtractTargetIsWhatWasTyped) {
  for (const char* folder : {"s15", "S2"}) {
    fs::create_directories(scratch / folder);
    settings.SaveExtractHistory(winplat::Utf8ToWide(scratch / folder));
  }
  // "s1" is the start of "s15". "s2" differs from the stored "S2" only in case.
  for (const char* typed : {"s1", "s2"}) {
    SCOPED_TRACE(typed);
    CExtractDlg dialog(settings);
    dialog.SetTarget(Q(scratch.path()));
    dialog.InitDialog();
    dialog.show();
    QApplication::processEvents();
    auto* combo = dialog.ControlAs<QComboBox>(1250);
    QLineEdit* edit = combo->lineEdit();
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->clear();
    // The text is typed one character at a time, so the completer reacts just as it would for a
    // user.
    QTest::keyClicks(edit, Q(scratch / typed));
    QApplication::processEvents();
    // Completion must not fill in text inline: the box holds exactly what was typed, with nothing
    // selected.
    EXPECT_EQ(combo->currentText(), Q(scratch / typed)) << "completed inside what was typed";
    EXPECT_FALSE(edit->hasSelectedText());
    // Only "s1" has a candidate. "s2" gets none because "S2" differs in case.
    if (std::string(typed) == "s1") {
      ASSERT_NE(combo->completer(), nullptr);
      QAbstractItemView* offered = combo->completer()->popup();
      EXPECT_TRUE(offered->isVisible()) << "the longer folder is not offered";
      if (offered->isVisible()) {
        EXPECT_EQ(offered->model()->rowCount(), 1);
        // The candidate is offered with a trailing slash.
        EXPECT_EQ(offered->model()->index(0, 0).data().toString(), Q(scratch / "s15") + "/");
      }
      SaveShot(dialog, "extract-dialog-typed-start-of-a-folder");
      // The popup is hidden so that the click below reaches the OK button.
      combo->completer()->popup()->hide();
    }
    auto* ok = qobject_cast<QPushButton*>(dialog.Control(kIdOk));
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), kIdOk);
    // OK takes the typed folder plus "/", never the longer candidate.
    EXPECT_EQ(dialog.Target(), Q(scratch / typed) + "/");
  }
}

// "~" typed in a path field is the home folder: the extract target, the archive's path typed
// whole or over its name, and the self-extractor's output; never a folder named "~".
TEST_F(DialogTest, ATildeIsTheHomeFolderInThePathFields) {
  // HOME is read from the environment, and "x" is created under it so the tree has a real folder
  // to mark.
  const std::string home = getenv("HOME");
  fs::create_directories(home + "/x");
  CExtractDlg extract(settings);
  extract.InitDialog();
  extract.show();
  QApplication::processEvents();
  auto* combo = extract.ControlAs<QComboBox>(1250);
  combo->setEditText(QStringLiteral("~/x"));
  QApplication::processEvents();
  EXPECT_EQ(extract.Tree()->SelectedPath(), Q(home + "/x")) << "the tree follows the typed folder";
  SaveShot(extract, "extract-dialog-tilde");
  extract.accept();
  // The tilde is expanded in the target, which ends in "/".
  EXPECT_EQ(extract.Target(), Q(home + "/x/"));

  Make("src/a.txt");
  // The path is entered two ways: typed over the selected name part, or set as the whole field.
  for (bool overName : {false, true}) {
    CCompressDlg dialog(settings);
    dialog.InitDialog();
    ASSERT_TRUE(dialog.AddPaths({Q(scratch / "src/a.txt")}));
    dialog.show();
    QApplication::processEvents();
    auto* name = dialog.ControlAs<FileNameEdit>(1030);
    if (overName) {
      name->SelectFileName();
      QTest::keyClicks(name, QStringLiteral("~/made"));
    } else {
      name->setText(QStringLiteral("~/made.zip"));
    }
    if (overName) SaveShot(dialog, "compress-dialog-tilde");
    EXPECT_EQ(dialog.Validate(), nullptr) << name->text().toStdString();
    // Typed over the name, the extension is the format's that the stored choices give.
    EXPECT_TRUE(dialog.ArchivePath().startsWith(Q(home + "/made."))) << dialog.ArchivePath().toStdString();
    // Only the path set whole has a fixed ".zip". Typed over the name, the extension comes from
    // the stored format.
    if (!overName) EXPECT_EQ(dialog.ArchivePath().toStdString(), home + "/made.zip");
    dialog.reject();
  }
  // This static helper expands the tilde and drops the ".zip" extension.
  EXPECT_EQ(CConvertSfxDlg::NormalizeOutput(QStringLiteral("~/setup.zip")), Q(home + "/setup"));
  // The relative "~" is checked in the working folder, where an unexpanded path would have created
  // it.
  EXPECT_FALSE(fs::exists("~")) << "no folder named ~ in the working folder";
}

TEST_F(DialogTest, EnterInTheTreesLabelEditorKeepsTheDialogOpen) {
  fs::create_directories(scratch / "target/old name");
  CExtractDlg dialog(settings);
  dialog.SetTarget(Q(scratch / "target/old name"));
  dialog.InitDialog();
  dialog.show();
  QApplication::processEvents();
  FolderTreeCtrl* tree = dialog.Tree();
  ASSERT_EQ(tree->SelectedPath(), Q(scratch / "target/old name"));
  // Starts the inline rename of the folder selected in the tree.
  ASSERT_TRUE(tree->RenameFolder());
  QApplication::processEvents();
  auto* editor = tree->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("new name"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(editor, &enter);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
  // Enter in the tree's editor must not end the dialog with OK.
  EXPECT_NE(dialog.result(), kIdOk);
  // The rename happens on disk, and the tree's selection follows the new name.
  EXPECT_TRUE(fs::is_directory(scratch / "target/new name"));
  EXPECT_EQ(tree->SelectedPath(), Q(scratch / "target/new name"));
  dialog.reject();
}

TEST_F(DialogTest, ExtractScreenshot) {
  // The places of the test program's private home.
  const std::string home = getenv("HOME");
  for (const char* folder : {"Documents/Letters", "Documents/Photos/2026", "Desktop", "Music", ".config"})
    fs::create_directories(home + "/" + folder);
  // Writes the standard XDG user-dirs file under the test's home, mapping the desktop and
  // documents places to the folders created just above.
  WriteFileBytes(home + "/.config/user-dirs.dirs",
                 "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  CExtractDlg dialog(settings);
  // Scope 1 is used so that the picture shows the delete box off and greyed.
  dialog.SetScope(1);
  dialog.SetTarget(Q(home + "/Documents"));
  dialog.InitDialog();
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.Tree()->SelectedPath(), Q(home + "/Documents"));
  SaveShot(dialog, "extract-dialog");
  dialog.hide();
}

}  // namespace
