#include "FavoritesDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "JobQuestions.h"
#include "Localize.h"
#include "PathUtil.h"
#include "util/AppText.h"

namespace {

using K = ControlKind;

constexpr int kMaxNameLength = 99;
constexpr int kIdList = 1033;
constexpr int kIdAdd = 1035;
constexpr int kIdModify = 1166;
constexpr int kIdDelete = 1036;

QString HotKeyText(int hotKey) { return QStringLiteral("Alt+%1").arg(hotKey % 10); }

}  // namespace

LayoutTable& AddFavoriteTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 424, 159, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 338, 13, 70, 20, 0},
      {1019, K::Static, nullptr, 20, 35, 384, 20, 1},
      {1169, K::Static, L"FAVO_ADDD_TXT01", 20, 70, 39, 20, 0},
      {1163, K::Edit, nullptr, 61, 65, 159, 22, 0},
      {1170, K::Static, L"FAVO_ADDD_TXT02", 226, 70, 81, 20, 0},
      {1164, K::DropList, nullptr, 309, 65, 95, 22, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 233, 124, 86, 22, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 326, 124, 86, 22, 0},
  };
  return table;
}

LayoutTable& OrganizeFavoritesTable() {
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 391, 390, 0},
      {1100, K::Link, L"COMMON_LNK_HELP", 305, 13, 70, 20, 0},
      {kIdList, K::List, nullptr, 20, 38, 351, 250, 0},
      {kIdAdd, K::Button, L"FAVO_ORGA_BTN_FAV_ADD", 181, 295, 58, 22, 0},
      {kIdModify, K::Button, L"FAVO_ORGA_BTN_FAV_MODIFY", 245, 295, 58, 22, 0},
      {kIdDelete, K::Button, L"FAVO_ORGA_BTN_FAV_DELETE", 309, 295, 62, 22, 0},
      {1179, K::Separator, nullptr, 20, 343, 351, 1, 0},
      {1, K::DefaultButton, L"COMMON_BTN_OK", 202, 354, 86, 22, 0},
      {2, K::Button, L"COMMON_BTN_CANCEL", 295, 354, 86, 22, 0},
  };
  return table;
}

// Adding one.

CAddFavoriteDlg::CAddFavoriteDlg(FavoriteFolders* store, QWidget* parent)
    : CEzDlg(149, L"FAVO_ADDD_TTL01", AddFavoriteTable(), parent), store_(store) {
  auto* keys = ControlAs<QComboBox>(1164);
  for (int key = 1; key <= 10; ++key) {
    wchar_t textKey[24];
    swprintf(textKey, 24, L"FAVO_ADDD_CMB%02d", key);
    keys->addItem(KeyQText(textKey), key);
  }
  ControlAs<QLineEdit>(1163)->setMaxLength(kMaxNameLength);
}

void CAddFavoriteDlg::Initialise() {
  if (initialised_) return;
  initialised_ = true;
  auto* keys = ControlAs<QComboBox>(1164);
  keys->setCurrentIndex(hotKey >= 0 && hotKey < keys->count() ? hotKey : 0);
  if (displayPath.empty())
    displayPath = !folderPath.empty() && IsPathSeparator(folderPath.back()) ? folderPath : FileNameOf(folderPath);
  if (name.empty()) name = FileTitleOf(folderPath);
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  ControlAs<QLineEdit>(1163)->setText(ToQString(name));
  SetCompactPathText(*this, 1019, ToQString(displayPath), 20);
}

int CAddFavoriteDlg::DoModal() {
  Initialise();
  return CEzDlg::DoModal();
}

void CAddFavoriteDlg::accept() {
  name = ControlAs<QLineEdit>(1163)->text().trimmed().toStdWString();
  hotKey = ControlAs<QComboBox>(1164)->currentData().toInt();
  if (mode == kAdd) {
    // The store says why it refuses; the dialog stays open.
    if (!store_ || !store_->Add({name, folderPath, hotKey})) return;
    store_->Save();
  }
  CEzDlg::accept();
}

// Organising.

COrganizeFavoritesDlg::COrganizeFavoritesDlg(FavoriteFolders& store, const std::wstring& currentFolder,
                                             QWidget* parent)
    : CEzDlg(150, L"FAVO_ORGA_TTL01", OrganizeFavoritesTable(), parent),
      store_(store),
      currentFolder_(currentFolder),
      rows_(store.Entries()) {
  auto* list = ControlAs<QTreeWidget>(kIdList);
  list->setHeaderLabels({KeyQText(L"FAVO_ORGA_CTR01"), KeyQText(L"FAVO_ORGA_CTR02"), KeyQText(L"FAVO_ORGA_CTR03")});
  list->setColumnWidth(0, 60);
  list->setColumnWidth(1, 100);
  list->setColumnWidth(2, 300);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  Refill();
  connect(list, &QTreeWidget::itemSelectionChanged, this, &COrganizeFavoritesDlg::UpdateButtons);
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { Modify(); });
  connect(ControlAs<QPushButton>(kIdAdd), &QPushButton::clicked, this, &COrganizeFavoritesDlg::Add);
  connect(ControlAs<QPushButton>(kIdModify), &QPushButton::clicked, this, &COrganizeFavoritesDlg::Modify);
  connect(ControlAs<QPushButton>(kIdDelete), &QPushButton::clicked, this, &COrganizeFavoritesDlg::Delete);
  UpdateButtons();
}

void COrganizeFavoritesDlg::Refill() {
  auto* list = ControlAs<QTreeWidget>(kIdList);
  const int selected = SelectedRow();
  list->clear();
  for (const FavoriteFolder& entry : rows_) {
    auto* item = new QTreeWidgetItem(list, {HotKeyText(entry.hotKey), ToQString(entry.name), ToQString(entry.path)});
    item->setToolTip(2, ToQString(entry.path));
  }
  if (selected >= 0 && selected < static_cast<int>(rows_.size())) SelectRow(selected);
  UpdateButtons();
}

int COrganizeFavoritesDlg::SelectedRow() const {
  auto* list = ControlAs<QTreeWidget>(kIdList);
  const auto selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.front());
}

void COrganizeFavoritesDlg::SelectRow(int row) {
  auto* list = ControlAs<QTreeWidget>(kIdList);
  if (QTreeWidgetItem* item = list->topLevelItem(row)) list->setCurrentItem(item);
}

void COrganizeFavoritesDlg::UpdateButtons() {
  Control(kIdAdd)->setEnabled(rows_.size() < kMaxFavorites && !currentFolder_.empty());
  const bool selected = SelectedRow() >= 0;
  Control(kIdModify)->setEnabled(selected);
  Control(kIdDelete)->setEnabled(selected);
}

void COrganizeFavoritesDlg::Add() {
  if (rows_.size() < kMaxFavorites && !currentFolder_.empty()) Edit(-1);
}

void COrganizeFavoritesDlg::Modify() {
  const int row = SelectedRow();
  if (row >= 0) Edit(row);
}

void COrganizeFavoritesDlg::Delete() {
  const int row = SelectedRow();
  if (row < 0) return;
  rows_.erase(rows_.begin() + row);
  Refill();
}

bool COrganizeFavoritesDlg::EditEntry(FavoriteFolder& entry, int hotKeyIndex) {
  CAddFavoriteDlg editor(nullptr, this);
  editor.mode = CAddFavoriteDlg::kEdit;
  editor.folderPath = entry.path;
  editor.name = entry.name;
  editor.hotKey = hotKeyIndex;
  if (editor.DoModal() != kIdOk) return false;
  entry.name = editor.name;
  entry.hotKey = editor.hotKey;
  return true;
}

void COrganizeFavoritesDlg::Warn(const wchar_t* key) { ShowMessage(key, kMessageInformation); }

void COrganizeFavoritesDlg::Edit(int row) {
  FavoriteFolder start;
  if (row >= 0) {
    start = rows_[row];
  } else {
    start.path = currentFolder_;
    start.hotKey = FavoriteFolders::NextFreeHotKey(rows_);
  }
  for (;;) {
    // Every round starts again from the values the editor first had.
    FavoriteFolder entry = start;
    if (!EditEntry(entry, start.hotKey - 1)) return;
    const int code = FavoriteFolders::Validate(rows_, entry, row);
    if (code != kFavoriteValid) {
      Warn(FavoriteFolders::CheckMessageKey(code));
      continue;
    }
    if (row >= 0) {
      rows_[row].name = entry.name;
      rows_[row].hotKey = entry.hotKey;
    } else {
      rows_.push_back({entry.name, currentFolder_, entry.hotKey});
    }
    Refill();
    return;
  }
}

void COrganizeFavoritesDlg::accept() {
  std::vector<FavoriteRow> rows;
  for (const FavoriteFolder& entry : rows_) rows.push_back({HotKeyText(entry.hotKey).toStdWString(), entry});
  store_.ReadRows(rows);
  CEzDlg::accept();
}
