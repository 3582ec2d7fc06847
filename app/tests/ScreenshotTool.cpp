// Draws dialogs and message boxes offscreen with fixture data and saves each as a PNG:
//   tazlo_screens <folder> [name...]
// Without names it draws every dialog built from a layout table and a message box of each type.
// It keeps a registry of its own in <folder>/registry so the user's settings are never touched.
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QRadioButton>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "EzDlg.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "MessageBox.h"
#include "UiTestEnv.h"

namespace {

// Tries both kinds of control, so one helper fills an id whether the layout makes it a label or a
// line edit.
void SetText(CEzDlg& dialog, int id, const QString& text) {
  if (auto* label = dialog.ControlAs<QLabel>(id)) label->setText(text);
  if (auto* edit = dialog.ControlAs<QLineEdit>(id)) edit->setText(text);
}

// Adds the localised text of each key in order and selects index `selected`; ids that are not
// combo boxes are left alone.
void Fill(CEzDlg& dialog, int id, std::initializer_list<const wchar_t*> keys, int selected = 0) {
  if (auto* combo = dialog.ControlAs<QComboBox>(id)) {
    for (const wchar_t* key : keys) combo->addItem(KeyQText(key));
    combo->setCurrentIndex(selected);
  }
}

// Fixture data, so the pictures show what a user sees in use.
void FillFixture(const std::string& name, CEzDlg& dialog) {
  const QString archive = QStringLiteral("/home/user/Documents/Holiday photos.zip");
  // rfind at position 0 is a prefix test, so every template whose name starts with "compress" gets
  // this data.
  if (name.rfind("compress", 0) == 0) {
    SetText(dialog, 1057, QStringLiteral("12.4 MB"));
    SetText(dialog, 1030, archive);
    auto* tree = dialog.ControlAs<QTreeWidget>(1032);
    auto* root = new QTreeWidgetItem(tree, {QStringLiteral("Holiday photos.zip")});
    new QTreeWidgetItem(root, {QStringLiteral("Beach")});
    tree->expandAll();
    auto* list = dialog.ControlAs<QTreeWidget>(1033);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
    // Widens the name column so the file names are not cut in the picture.
    list->setColumnWidth(0, 240);
    for (const char* file : {"Beach", "IMG_0001.jpg", "IMG_0002.jpg", "notes.txt"})
      new QTreeWidgetItem(list, {QString::fromUtf8(file), QStringLiteral("3.1 MB"), QStringLiteral("2026-07-14 10:21")});
    Fill(dialog, 1239, {L"FILE_ARCH_ADVN_CMB30", L"FILE_ARCH_ADVN_CMB31"});
    Fill(dialog, 1037, {L"FILE_ARCH_ADVN_CMB01", L"FILE_ARCH_ADVN_CMB02", L"FILE_ARCH_ADVN_CMB13"});
    Fill(dialog, 1038, {L"FILE_ARCH_ADVN_CMB14", L"FILE_ARCH_ADVN_CMB15", L"FILE_ARCH_ADVN_CMB16"}, 2);
    Fill(dialog, 1053, {L"FILE_ARCH_ADVN_CMB25", L"FILE_ARCH_ADVN_CMB28"});
    Fill(dialog, 1039, {L"FILE_ARCH_ADVN_CMB18", L"FILE_ARCH_ADVN_CMB19", L"FILE_ARCH_ADVN_CMB20", L"FILE_ARCH_ADVN_CMB21"}, 3);
    if (auto* threads = dialog.ControlAs<QComboBox>(1041)) threads->addItem(QStringLiteral("4"));
    const QString processors = KeyQText(L"FILE_ARCH_ADVN_TXT05");
    // If the localised text holds %d, 4 is substituted; otherwise "4 " is put in front.
    SetText(dialog, 1128, processors.contains(QStringLiteral("%d")) ? QString(processors).replace(QStringLiteral("%d"), QStringLiteral("4"))
                                                                   : QStringLiteral("4 ") + processors);
    // The expanded layout is at least as large as its advanced rows need, and shows one of
    // each pair.
    if (name == "compress-expanded") dialog.setFixedSize(615, 476);
    // The hidden controls are the second of each pair, which the picture leaves out.
    if (QWidget* custom = dialog.Control(1184)) custom->hide();
    if (QWidget* sevenZip = dialog.Control(1054)) sevenZip->hide();
  } else if (name == "extract") {
    if (auto* target = dialog.ControlAs<QComboBox>(1250)) target->setEditText(QStringLiteral("/home/user/Documents/"));
    auto* tree = dialog.ControlAs<QTreeWidget>(1032);
    for (const char* place : {"Home", "Documents", "Desktop", "File System"}) {
      auto* item = new QTreeWidgetItem(tree, {QString::fromUtf8(place)});
      // Only Documents gets child folders, is expanded and becomes the current item, so the
      // picture shows a chosen target.
      if (QString::fromUtf8(place) == QStringLiteral("Documents")) {
        for (const char* folder : {"Letters", "Photos", "Taxes 2026"}) new QTreeWidgetItem(item, {QString::fromUtf8(folder)});
        item->setExpanded(true);
        tree->setCurrentItem(item);
      }
    }
    Fill(dialog, 1005, {L"COMP_EXTR_CMB01", L"COMP_EXTR_CMB02", L"COMP_EXTR_CMB03"});
    if (auto* all = dialog.ControlAs<QRadioButton>(1013)) all->setChecked(true);
  } else if (name == "add-duplicate" || name == "overwrite") {
    if (name == "overwrite") {
      // The overwrite question shares the table and says three things its own way.
      SetText(dialog, 1150, KeyQText(L"COMP_EXTR_DUPL_DES01"));
      SetText(dialog, 1149, KeyQText(L"COMP_EXTR_DUPL_TXT02"));
      if (auto* rename = dialog.ControlAs<QRadioButton>(1008)) rename->setText(KeyQText(L"COMP_EXTR_DUPL_RDO03"));
    }
    SetText(dialog, 1024, QStringLiteral("IMG_0001.jpg"));
    SetText(dialog, 1021, QStringLiteral("3,201,554 bytes"));
    SetText(dialog, 1022, QStringLiteral("2026-07-14 10:21"));
    SetText(dialog, 1023, QStringLiteral("3,188,012 bytes"));
    SetText(dialog, 1025, QStringLiteral("2026-07-15 08:02"));
    if (auto* first = dialog.ControlAs<QRadioButton>(1002)) first->setChecked(true);
    // Runs after any overwrite relabel, so %s is replaced in whichever text the radio now holds.
    if (auto* rename = dialog.ControlAs<QRadioButton>(1008))
      rename->setText(rename->text().replace(QStringLiteral("%s"), QStringLiteral("IMG_0001 (2).jpg")));
  } else if (name == "add-error" || name == "blocked-file") {
    SetText(dialog, 1016, QStringLiteral("/home/user/Documents/setup.exe"));
  } else if (name == "password") {
    SetText(dialog, 1019, QStringLiteral("Holiday photos.zip"));
  } else if (name == "encrypt") {
    Fill(dialog, 1040, {L"FILE_ARCH_ENCR_CMB02", L"FILE_ARCH_ENCR_CMB01"}, 1);
  } else if (name == "convert-sfx") {
    SetText(dialog, 1074, archive);
    SetText(dialog, 1047, QStringLiteral("Holiday photos"));
    SetText(dialog, 1069, QStringLiteral("/home/user/Documents/Holiday photos"));
    SetText(dialog, 1072, QStringLiteral("/home/user/Documents"));
  } else if (name == "error-result") {
    SetText(dialog, 1177, QStringLiteral("2 of 14 files failed."));
    auto* list = dialog.ControlAs<QTreeWidget>(1033);
    list->setHeaderLabels({KeyQText(L"WORK_RSLT_ERRO_CTR01"), KeyQText(L"WORK_RSLT_ERRO_CTR02"),
                           KeyQText(L"WORK_RSLT_ERRO_CTR03")});
    list->setColumnWidth(0, 100);
    list->setColumnWidth(1, 100);
    new QTreeWidgetItem(list, {QStringLiteral("notes.txt"), QStringLiteral("Extract"), QStringLiteral("CRC failed")});
  } else if (name == "archive-progress" || name == "extract-progress") {
    // Prefixes the title with the same 42% the bar and label show.
    dialog.setWindowTitle(QStringLiteral("42% - ") + dialog.windowTitle());
    SetText(dialog, 1058, QStringLiteral("Compressing files..."));
    SetText(dialog, 1016, archive);
    SetText(dialog, 1017, QStringLiteral("00:00:12"));
    SetText(dialog, 1018, QStringLiteral("00:00:17"));
    SetText(dialog, 1020, QStringLiteral("42%"));
    SetText(dialog, 1019, QStringLiteral("Beach/IMG_0002.jpg"));
    if (auto* bar = dialog.ControlAs<QProgressBar>(1009)) bar->setValue(42);
    Fill(dialog, 1010, {L"FILE_ARCH_PROG_CMB01", L"FILE_ARCH_PROG_CMB02", L"FILE_ARCH_PROG_CMB03"}, 1);
  } else if (name == "add-progress" || name == "open-progress") {
    if (auto* bar = dialog.ControlAs<QProgressBar>(1009)) bar->setValue(30);
  }
}

// Shows the widget and processes events so it is laid out and painted before grabbing, then hides
// it again. Returns false when the grab is null, the PNG cannot be written, or the image is one
// colour.
bool Save(QWidget& widget, const QString& path) {
  widget.show();
  QCoreApplication::processEvents();
  const QImage image = widget.grab().toImage();
  widget.hide();
  if (image.isNull() || !image.save(path, "PNG")) return false;
  // A picture of one colour shows nothing.
  const QRgb first = image.pixel(0, 0);
  // Samples every third pixel in both directions against the top-left one; a 300×200 image gives
  // 100×67 = 6700 samples, and the first difference counts as success.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3)
      if (image.pixel(x, y) != first) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a folder it prints usage and exits with 2.
  if (argc < 2) {
    fprintf(stderr, "usage: tazlo_screens <folder> [name...]\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // Creates the registry folder and points TAZLO_REGISTRY_DIR at it before the application or any
  // dialog starts.
  QDir().mkpath(folder + QStringLiteral("/registry"));
  setenv("TAZLO_REGISTRY_DIR", (folder + QStringLiteral("/registry")).toLocal8Bit().constData(), 1);
  // Offscreen is used only when the caller has not chosen a platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Missing texts only warn; the pictures then show the raw keys.
  if (!UseBuiltTexts()) fprintf(stderr, "warning: the build's texts did not load; keys are shown\n");
  QApplication app(argc, argv);

  // Maps each shot name to a drawer that saves to the path it is given; std::map keeps the names
  // sorted, so a run without names draws them in name order.
  std::map<std::string, std::function<bool(const QString&)>> shots;
  for (const DialogTemplate& entry : DialogTemplates()) {
    shots[entry.name] = [&entry](const QString& path) {
      // A fresh dialog is built on each call from the template's id, caption key and layout table.
      CEzDlg dialog(entry.dialogId, entry.captionKey, entry.table());
      FillFixture(entry.name, dialog);
      return Save(dialog, path);
    };
  }
  const std::pair<const char*, unsigned> boxes[] = {{"message-information", kMessageInformation},
                                                    {"message-question", kMessageYesNoDefaultNo}};
  for (const auto& [name, type] : boxes) {
    // The init-capture copies the type, because a structured binding cannot be captured directly
    // before C++20.
    shots[name] = [type = type](const QString& path) {
      // Information boxes use one key and questions the other; %s in either is replaced with the
      // fixture archive name.
      const wchar_t* key = type == kMessageInformation ? L"ALRT_WIND_DES02" : L"ALRT_WIND_DES08";
      QString text = KeyQText(key).replace(QStringLiteral("%s"), QStringLiteral("Holiday photos.zip"));
      auto box = MakeMessageBox(nullptr, text.toStdWString(), type);
      return Save(*box, path);
    };
  }

  // A window with a toolbar, and a menu, both written in keys and localised.
  shots["window-toolbar"] = [](const QString& path) {
    QMainWindow window;
    window.resize(520, 160);
    QToolBar* toolBar = window.addToolBar(QStringLiteral("main"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Actions are labelled with raw keys; LocalizeToolBar below replaces them with the localised
    // texts.
    for (const char* key : {"HOME_MNU01", "HOME_MNU02", "HOME_MNU03", "HOME_MNU04", "HOME_MNU05"})
      toolBar->addAction(QString::fromLatin1(key));
    auto* list = new QTreeWidget(&window);
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
    list->setColumnWidth(0, 240);
    for (const char* file : {"Beach", "IMG_0001.jpg", "notes.txt"})
      new QTreeWidgetItem(list, {QString::fromUtf8(file), QStringLiteral("3.1 MB"), QStringLiteral("2026-07-14 10:21")});
    window.setCentralWidget(list);
    LocalizeToolBar(AppStringTable(), toolBar);
    LocalizeWindow(AppStringTable(), &window);
    return Save(window, path);
  };
  shots["menu-archive"] = [](const QString& path) {
    QMenu menu;
    // An empty string stands for a separator between groups of actions.
    for (const char* key : {"MENU_MNU011", "MENU_MNU012", "MENU_MNU013", "", "MENU_MNU014", "MENU_MNU015", "",
                            "MENU_MNU016", "", "MENU_MNU017"}) {
      if (*key)
        menu.addAction(QString::fromLatin1(key));
      else
        menu.addSeparator();
    }
    LocalizeMenu(AppStringTable(), &menu);
    return Save(menu, path);
  };

  std::vector<std::string> names;
  // Names after the folder select shots; with none, every registered shot is drawn.
  for (int i = 2; i < argc; ++i) names.push_back(argv[i]);
  if (names.empty())
    for (const auto& shot : shots) names.push_back(shot.first);
  int failed = 0;
  for (const std::string& name : names) {
    auto shot = shots.find(name);
    const QString path = folder + QStringLiteral("/") + QString::fromStdString(name) + QStringLiteral(".png");
    // An unknown name and a failed save are both reported as "not drawn" and counted.
    if (shot == shots.end() || !shot->second(path)) {
      fprintf(stderr, "%s: not drawn\n", name.c_str());
      ++failed;
    } else {
      // Prints the path of each picture saved, so callers can collect the output.
      printf("%s\n", path.toLocal8Bit().constData());
    }
  }
  // Exits with 1 if any shot failed, otherwise 0.
  return failed ? 1 : 0;
}
