#include "ExtractDlg.h"

#include <QDir>
#include <QFileInfo>

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QPushButton>
#include <QRadioButton>
#include <vector>

#include "FolderTreeCtrl.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "Settings.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

namespace {

QString WithOneSlash(const QString& folder) {
  return ToQString(WithOneTrailingSeparator(ExpandHomeFolder(folder.trimmed().toStdWString())));
}

}  // namespace

CExtractDlg::CExtractDlg(Settings& settings, QWidget* parent)
    : CEzDlg(130, L"COMP_EXTR_TTL01", ExtractTable(), parent), settings_(settings) {
  target_ = ToQString(WithOneTrailingSeparator(settings.myFolder.empty() ? GetDocumentsFolder() : settings.myFolder));
  // The template's plain tree becomes the folder tree, in the same place.
  tree_ = new FolderTreeCtrl(this);
  ReplaceControl(1032, tree_);
}

void CExtractDlg::InitDialog() {
  if (filled_) return;
  filled_ = true;
  EnableResizing();
  auto* combo = ControlAs<QComboBox>(1250);
  std::vector<std::wstring> history;
  settings_.LoadExtractHistory(history);
  for (const std::wstring& folder : history) combo->addItem(ToQString(folder));
  // What is typed is where the files go: a longer folder of the history is offered in a list
  // under the box, never completed inside the typed text, where OK would take it for the one
  // meant. Names differ by case here.
  if (QCompleter* completer = combo->completer()) {
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setCaseSensitivity(Qt::CaseSensitive);
  }
  target_ = WithOneSlash(target_);
  tree_->Fill();
  ShowInTree(target_);

  const ExtractOptions stored = settings_.LoadExtractOptions();
  makeFolder_ = stored.makeFolder != 0;
  overwrite_ = static_cast<int>(stored.duplicate);
  openFolder_ = stored.openFolder != 0;
  deleteChoice_ = stored.deleteArchive != 0;
  // The item data is the engine's overwrite mode: 0 ask, 1 skip, 2 overwrite.
  static const LocalizedRow kOverwriteRows[] = {{L"COMP_EXTR_CMB01", 0}, {L"COMP_EXTR_CMB02", 1}, {L"COMP_EXTR_CMB03", 2}};
  FillLocalizedCombo(ControlAs<QComboBox>(1005), kOverwriteRows, overwrite_);
  // The choice of the selected entries exists only when the caller had some.
  if (scope_ == 0) Control(1014)->setEnabled(false);
  ControlAs<QCheckBox>(1012)->setChecked(makeFolder_);
  ControlAs<QCheckBox>(1006)->setChecked(openFolder_);
  ControlAs<QRadioButton>(scope_ == 0 ? 1013 : 1014)->setChecked(true);
  // Only an extraction of every entry may take the archive away: with the selected entries the
  // choice is off and greyed, and the user's own comes back with every entry.
  auto* remove = ControlAs<QCheckBox>(1007);
  const auto followScope = [this, remove] {
    const bool every = !ControlAs<QRadioButton>(1014)->isChecked();
    remove->setEnabled(every);
    remove->setChecked(every && deleteChoice_);
  };
  followScope();
  connect(remove, &QCheckBox::toggled, this, [this, remove](bool on) {
    if (remove->isEnabled()) deleteChoice_ = on;
  });
  connect(ControlAs<QRadioButton>(1014), &QRadioButton::toggled, this, followScope);
  combo->setEditText(target_);

  connect(tree_, &FolderTreeCtrl::folderSelected, this, [this](const QString& path) {
    if (followingText_) return;  // the tree follows the box, not the other way round
    target_ = WithOneSlash(path);
    ControlAs<QComboBox>(1250)->setEditText(target_);
  });
  // The tree follows a folder typed or chosen in the box.
  connect(combo, &QComboBox::editTextChanged, this, [this](const QString& text) {
    const QFileInfo folder(ToQString(ExpandHomeFolder(text.trimmed().toStdWString())));
    if (followingText_ || text.trimmed().isEmpty() || !folder.isAbsolute()) return;
    ShowInTree(WithOneSlash(folder.absoluteFilePath()));
  });
  connect(ControlAs<QPushButton>(1249), &QPushButton::clicked, this, [this] { tree_->NewFolder(); });
  // Enter in the tree's label editor ends the edit and keeps the name; the dialog stays.
  SetInitialised();
}

void CExtractDlg::ShowInTree(const QString& path) {
  followingText_ = true;
  tree_->SelectPath(path);
  // A folder still to be made: the tree opens the way to where it will be, but marks no folder,
  // since none of those shown is the target.
  if (QDir::cleanPath(tree_->SelectedPath()) != QDir::cleanPath(path)) {
    tree_->clearSelection();
    tree_->setCurrentItem(nullptr);
  }
  followingText_ = false;
}

int CExtractDlg::DoModal() {
  InitDialog();
  return exec();
}

void CExtractDlg::RewriteTable(LayoutTable& table, int W, int H) {
  auto row = [&table](int id) -> LayoutRow& { return TableRow(table, id); };
  row(kClientAreaId).cx = W;
  row(kClientAreaId).cy = H;
  row(1100).x = W - 82;
  row(1250).cx = W - 193;
  row(1032).cx = W - 192;
  row(1032).cy = H - 269;
  row(1012).y = H - 178;
  row(1249).x = W - 140;
  row(1249).y = H - 183;
  row(1145).y = H - 146;
  row(1013).y = row(1014).y = H - 148;
  row(1146).y = H - 119;
  row(1005).y = H - 123;
  row(1147).y = H - 90;
  row(1006).y = H - 92;
  row(1007).y = H - 70;
  row(kIdOk).x = W - 192;
  row(kIdOk).y = H - 37;
  row(kIdCancel).x = W - 99;
  row(kIdCancel).y = H - 37;
}

void CExtractDlg::OnResizeLayout(int width, int height) {
  RewriteTable(Table(), width, height);
}

void CExtractDlg::accept() {
  target_ = ControlAs<QComboBox>(1250)->currentText();
  makeFolder_ = ControlAs<QCheckBox>(1012)->isChecked();
  openFolder_ = ControlAs<QCheckBox>(1006)->isChecked();
  auto* remove = ControlAs<QCheckBox>(1007);
  deleteAfterwards_ = remove->isEnabled() && remove->isChecked();
  scope_ = ControlAs<QRadioButton>(1014)->isChecked() ? 1 : 0;
  auto* list = ControlAs<QComboBox>(1005);
  const int index = list->currentIndex();
  ExtractOptions stored;
  stored.makeFolder = makeFolder_;
  stored.duplicate = static_cast<DWORD>(std::max(index, 0));
  stored.openFolder = openFolder_;
  stored.deleteArchive = deleteChoice_;
  settings_.SaveExtractOptions(stored);
  target_ = WithOneSlash(target_);
  overwrite_ = list->currentData().toInt();
  EndDialog(kIdOk);
}
