/*
 * Builds the five option pages from fixed layout tables and moves values between Settings and
 * their controls. Choices that are bits live in check lists whose rows carry their bit as item
 * data: a mask loads by testing each row's bit and reads back by OR-ing the bits of the checked
 * rows. Each page fills its controls in OnInitDialog, stores them in OnOK and resets them in
 * SetDefaults. WatchControls, called after a constructor's own connections, marks the page
 * modified on any change. The file types page instead compares its checks with what the desktop
 * links when the page loads, and applies associations only when they differ.
 */
#include "OptionPages.h"

#include <bit>

#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

#include "ArchiveKinds.h"
#include "winplat/desktop.h"
#include "LibraryBinder.h"
#include "Localize.h"
#include "Settings.h"
#include "util/AppUtil.h"

namespace {

using K = ControlKind;

// Rows are in the sheet's coordinates: the page area is 159..585 x 12..351.
const LayoutTable kViewRows = {
    {222, K::Static, nullptr, 0, 0, kPageWidth, kPageHeight, 0},
    {1100, K::Link, L"COMMON_LNK_HELP", 515, 12, 70, 20, 0},
    {1183, K::Group, L"SETT_VIEW_GRP01", 159, 36, 426, 102, 0},
    {1097, K::Check, L"SETT_VIEW_CHK01", 175, 58, 390, 20, 0},
    {1098, K::Check, L"SETT_VIEW_CHK02", 175, 82, 390, 20, 0},
    {1099, K::Check, L"SETT_VIEW_CHK03", 175, 106, 390, 20, 0},
    {1182, K::Group, L"SETT_VIEW_GRP02", 159, 148, 426, 174, 0},
    {1081, K::Check, L"SETT_VIEW_CHK15", 175, 170, 190, 20, 0},
    {1082, K::Check, L"SETT_VIEW_CHK04", 175, 194, 190, 20, 0},
    {1083, K::Check, L"SETT_VIEW_CHK05", 175, 218, 190, 20, 0},
    {1084, K::Check, L"SETT_VIEW_CHK06", 175, 242, 190, 20, 0},
    {1085, K::Check, L"SETT_VIEW_CHK07", 175, 266, 190, 20, 0},
    {1086, K::Check, L"SETT_VIEW_CHK08", 175, 290, 190, 20, 0},
    {1087, K::Check, L"SETT_VIEW_CHK09", 375, 170, 190, 20, 0},
    {1088, K::Check, L"SETT_VIEW_CHK10", 375, 194, 190, 20, 0},
    {1089, K::Check, L"SETT_VIEW_CHK11", 375, 218, 190, 20, 0},
    {1090, K::Check, L"SETT_VIEW_CHK12", 375, 242, 190, 20, 0},
    {1091, K::Check, L"SETT_VIEW_CHK13", 375, 266, 190, 20, 0},
    {1092, K::Check, L"SETT_VIEW_CHK14", 375, 290, 190, 20, 0},
};

// Column i of the file list is shown by the check box kColumnChecks[i].
constexpr int kColumnChecks[kColumnCount] = {1081, 1082, 1083, 1084, 1085, 1086,
                                              1087, 1088, 1089, 1090, 1091, 1092};

// The three menu lists share one rectangle; ShowTab makes only the one the tab bar selects
// visible.
const LayoutTable kExplorerRows = {
    {222, K::Static, nullptr, 0, 0, kPageWidth, kPageHeight, 0},
    {1100, K::Link, L"COMMON_LNK_HELP", 515, 12, 70, 20, 0},
    {1101, K::Check, L"SETT_BROW_ARCH_CHK01", 159, 40, 426, 20, 0},
    {1102, K::Check, L"SETT_BROW_ARCH_CHK02", 179, 64, 406, 20, 0},
    {1103, K::Check, L"SETT_BROW_ARCH_CHK03", 179, 88, 406, 20, 0},
    {1179, K::Separator, nullptr, 159, 118, 426, 1, 0},
    {1160, K::List, nullptr, 159, 158, 426, 190, 0},
    {1161, K::List, nullptr, 159, 158, 426, 190, 0},
    {1162, K::List, nullptr, 159, 158, 426, 190, 0},
};
// The tab bar over the three lists (sheet coordinates).
constexpr int kTabsX = 159, kTabsY = 128, kTabsWidth = 426, kTabsHeight = 30;

// Each row's bit is a bit of settings_.explorerMenuMask. The three lists use disjoint bits, so
// OnOK can OR their masks into one without losing anything.
const CheckListRow kArchiveMenuRows[] = {
    {L"SETT_BROW_ARCH_CHK04", 0x1}, {L"SETT_BROW_ARCH_CHK11", 0x10}, {L"SETT_BROW_ARCH_CHK05", 0x2},
    {L"SETT_BROW_ARCH_CHK06", 0x4}, {L"SETT_BROW_ARCH_CHK10", 0x8},  {L"SETT_BROW_ARCH_CHK12", 0x20},
};
const CheckListRow kFileMenuRows[] = {
    {L"SETT_BROW_NORM_CHK01", 0x100},
    {L"SETT_BROW_NORM_CHK03", 0x200},
    {L"SETT_BROW_NORM_CHK04", 0x800},
    {L"SETT_BROW_NORM_CHK02", 0x400},
};
// The last row (items that run elevated) only where elevation exists.
const CheckListRow kCommonMenuRows[] = {
    {L"SETT_BROW_COMM_CHK01", 0x40000},
    {L"SETT_BROW_COMM_CHK02", 0x10000},
    {L"SETT_BROW_COMM_CHK03", 0x20000},
};
// Indexed by tab: tab i shows the list kMenuLists[i].
constexpr int kMenuLists[3] = {1160, 1161, 1162};
// SetDefaults loads this one mask into all three lists, and each list checks only the rows whose
// bits it holds.
constexpr uint32_t kDefaultMenuMask = 823;

const LayoutTable kFileExtRows = {
    {222, K::Static, nullptr, 0, 0, kPageWidth, kPageHeight, 0},
    {1100, K::Link, L"COMMON_LNK_HELP", 515, 12, 70, 20, 0},
    {1033, K::List, nullptr, 159, 40, 426, 216, 0},
    // The desktop's own rule, which ticking .zip brings into play for many document types.
    {1034, K::Static, L"SETT_FORM_TXT01", 159, 262, 426, 56, 0},
    {1104, K::Button, L"SETT_FORM_BTN_SELECT", 159, 322, 110, 24, 0},
    {1096, K::Button, L"SETT_FORM_BTN_DESELECT", 273, 322, 110, 24, 0},
};

// The 24 extensions in alphabetical order with their link bits (the association table's order:
// .zip, .7z, .001, .alz, .arj and so on).
const CheckListRow kExtensionRows[] = {
    {L"SETT_FORM_CHK01", 1u << 2},  {L"SETT_FORM_CHK02", 1u << 1},  {L"SETT_FORM_CHK03", 1u << 3},
    {L"SETT_FORM_CHK04", 1u << 4},  {L"SETT_FORM_CHK05", 1u << 5},  {L"SETT_FORM_CHK06", 1u << 6},
    {L"SETT_FORM_CHK07", 1u << 7},  {L"SETT_FORM_CHK08", 1u << 8},  {L"SETT_FORM_CHK09", 1u << 9},
    {L"SETT_FORM_CHK10", 1u << 10}, {L"SETT_FORM_CHK11", 1u << 11}, {L"SETT_FORM_CHK12", 1u << 12},
    {L"SETT_FORM_CHK13", 1u << 13}, {L"SETT_FORM_CHK14", 1u << 14}, {L"SETT_FORM_CHK15", 1u << 15},
    {L"SETT_FORM_CHK16", 1u << 16}, {L"SETT_FORM_CHK17", 1u << 17}, {L"SETT_FORM_CHK18", 1u << 18},
    {L"SETT_FORM_CHK19", 1u << 19}, {L"SETT_FORM_CHK20", 1u << 20}, {L"SETT_FORM_CHK21", 1u << 21},
    {L"SETT_FORM_CHK22", 1u << 22}, {L"SETT_FORM_CHK23", 1u << 0},  {L"SETT_FORM_CHK24", 1u << 23},
};
// Covers bits 0 to 23, which together are exactly the bits of the 24 rows above, so Select all
// checks every row.
constexpr uint32_t kAllExtensions = 0xFFFFFF;

const LayoutTable kCompressRows = {
    {222, K::Static, nullptr, 0, 0, kPageWidth, kPageHeight, 0},
    {1100, K::Link, L"COMMON_LNK_HELP", 515, 12, 70, 20, 0},
    {1120, K::Static, L"SETT_ARCH_TXT01", 159, 44, 426, 20, 0},
    {1096, K::Edit, nullptr, 159, 66, 390, 22, 0},
    {1095, K::Button, L"...", 553, 66, 32, 22, 0},
    {1179, K::Separator, nullptr, 159, 104, 426, 1, 0},
    {1214, K::Check, L"SETT_ARCH_CHK01", 159, 116, 426, 20, 0},
    {1215, K::Check, L"SETT_ARCH_CHK02", 159, 140, 426, 20, 0},
};

const LayoutTable kSecurityRows = {
    {222, K::Static, nullptr, 0, 0, kPageWidth, kPageHeight, 0},
    {1100, K::Link, L"COMMON_LNK_HELP", 515, 12, 70, 20, 0},
    {1078, K::Check, L"SETT_SECU_CHK01", 159, 40, 426, 20, 0},
    {1079, K::Check, L"SETT_SECU_CHK02", 159, 64, 426, 20, 0},
    {1080, K::Check, L"SETT_SECU_CHK03", 159, 88, 426, 20, 0},
    {1033, K::List, nullptr, 179, 112, 406, 146, 0},
    {1179, K::Separator, nullptr, 159, 266, 426, 1, 0},
    {1221, K::Check, L"SETT_SECU_CHK12", 159, 274, 426, 20, 0},
    {1246, K::Static, L"SETT_SECU_TXT01", 179, 300, 150, 20, 0},
    {kIdUpdateServer, K::Edit, nullptr, 331, 298, 254, 22, 0},
    {kIdUsagePing, K::Check, L"SETT_SECU_CHK13", 179, 326, 406, 20, 0},
};

// Row bit 1 << i stands for extension group i; the constructor finds the group's index from the
// bit.
const CheckListRow kBlockedRows[] = {
    {L"SETT_SECU_CHK04", 0x1},  {L"SETT_SECU_CHK05", 0x2},  {L"SETT_SECU_CHK06", 0x4},
    {L"SETT_SECU_CHK07", 0x8},  {L"SETT_SECU_CHK08", 0x10}, {L"SETT_SECU_CHK09", 0x20},
    {L"SETT_SECU_CHK10", 0x40}, {L"SETT_SECU_CHK11", 0x80},
};
// 255 sets each of the eight bits above, so by default every listed group is blocked.
constexpr uint32_t kDefaultBlockedMask = 255;

// False both for an unchecked box and when ControlAs yields no check box for the id.
bool IsChecked(const CEzDlg& page, int id) {
  auto* check = page.ControlAs<QCheckBox>(id);
  return check && check->isChecked();
}

// Does nothing when ControlAs yields no check box for the id.
void SetChecked(const CEzDlg& page, int id, bool checked) {
  if (auto* check = page.ControlAs<QCheckBox>(id)) check->setChecked(checked);
}

}  // namespace

// Replaces the list's items with one unchecked, user-checkable row per entry, and stores the row's
// bit under Qt::UserRole in column 0; LoadCheckList and ReadCheckList depend on that data.
void FillCheckList(QTreeWidget* list, const CheckListRow* rows, size_t count) {
  list->clear();
  list->setHeaderHidden(true);
  list->setColumnCount(1);
  for (size_t i = 0; i < count; ++i) {
    auto* item = new QTreeWidgetItem(list, {KeyQText(rows[i].key)});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setData(0, Qt::UserRole, rows[i].bit);
    item->setCheckState(0, Qt::Unchecked);
  }
}

// A row is checked when its bit is in mask and cleared otherwise. Example: mask 0x101 on the
// archive menu list checks only the 0x1 row; on the file menu list, only the 0x100 row.
void LoadCheckList(QTreeWidget* list, uint32_t mask) {
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    const uint32_t bit = item->data(0, Qt::UserRole).toUInt();
    item->setCheckState(0, (mask & bit) ? Qt::Checked : Qt::Unchecked);
  }
}

// ORs the bits of the checked rows; an empty list or one with no checks gives 0.
uint32_t ReadCheckList(const QTreeWidget* list) {
  uint32_t mask = 0;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    if (item->checkState(0) == Qt::Checked) mask |= item->data(0, Qt::UserRole).toUInt();
  }
  return mask;
}

// View.

CPageView::CPageView(Settings& settings, QWidget* parent)
    : CEzDlgPage(145, L"SETT_VIEW", MakePageTable(kViewRows), parent), settings_(settings) {
  // The folder-tree check and the first column's check are disabled, yet they are still loaded
  // from and stored to the settings like the others.
  Control(1098)->setEnabled(false);
  Control(1081)->setEnabled(false);
  // Connected last, so from here on any change to a check box marks the page modified; LoadPage's
  // loading flag keeps OnInitDialog's own writes from doing so.
  WatchControls();
}

void CPageView::OnInitDialog() {
  SetChecked(*this, 1097, settings_.toolBar);
  SetChecked(*this, 1098, settings_.folderTree);
  SetChecked(*this, 1099, settings_.statusBar);
  for (int column = 0; column < kColumnCount; ++column)
    SetChecked(*this, kColumnChecks[column], settings_.IsColumnVisible(column, false));
}

void CPageView::OnOK() {
  settings_.toolBar = IsChecked(*this, 1097);
  settings_.folderTree = IsChecked(*this, 1098);
  settings_.statusBar = IsChecked(*this, 1099);
  for (int column = 0; column < kColumnCount; ++column)
    settings_.SetColumnVisible(column, IsChecked(*this, kColumnChecks[column]), false);
}

void CPageView::SetDefaults() {
  // Toolbar, folder tree and status bar all default to shown.
  for (int id : {1097, 1098, 1099}) SetChecked(*this, id, true);
  // Columns 0 to 6 and 11 show by default, 7 to 10 not.
  for (int column = 0; column < kColumnCount; ++column)
    SetChecked(*this, kColumnChecks[column], column <= 6 || column == 11);
}

// File manager menus.

CPageExplorer::CPageExplorer(Settings& settings, QWidget* parent, bool elevation)
    : CEzDlgPage(146, L"SETT_BROW", MakePageTable(kExplorerRows), parent), settings_(settings) {
  // The tab bar is not in the layout table, so it is placed here, shifted from sheet to page
  // coordinates as MakePageTable shifts the table's rows, and it gets kIdExplorerTabs as its
  // object name.
  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QString::number(kIdExplorerTabs));
  tabs_->setGeometry(kTabsX - kPageOriginX, kTabsY - kPageOriginY, kTabsWidth, kTabsHeight);
  tabs_->setFont(NormalFont());
  tabs_->setExpanding(false);
  for (const wchar_t* key : {L"SETT_BROW_ARCH_TAB01", L"SETT_BROW_ARCH_TAB02", L"SETT_BROW_ARCH_TAB03"})
    tabs_->addTab(KeyQText(key));
  FillCheckList(ControlAs<QTreeWidget>(1160), kArchiveMenuRows, std::size(kArchiveMenuRows));
  FillCheckList(ControlAs<QTreeWidget>(1161), kFileMenuRows, std::size(kFileMenuRows));
  // Without elevation the last common row is not created, so its bit can never be read back as
  // checked and OnOK leaves it out of the stored mask.
  FillCheckList(ControlAs<QTreeWidget>(1162), kCommonMenuRows, std::size(kCommonMenuRows) - (elevation ? 0 : 1));
  connect(tabs_, &QTabBar::currentChanged, this, &CPageExplorer::ShowTab);
  // The first addTab ran before this connection was made, so the first list has to be shown by
  // hand.
  ShowTab(0);
  // Clearing the main menu check disables the rest of the menu choices, tabs included.
  connect(ControlAs<QCheckBox>(1101), &QCheckBox::toggled, this, &CPageExplorer::EnableMenuRows);
  WatchControls();
}

void CPageExplorer::ShowTab(int index) {
  // Exactly the list at index is visible; an index of -1 (no tab selected) hides all three.
  for (int i = 0; i < 3; ++i) Control(kMenuLists[i])->setVisible(i == index);
}

void CPageExplorer::EnableMenuRows() {
  const bool on = IsChecked(*this, 1101);
  for (int id : {1102, 1103, 1160, 1161, 1162}) Control(id)->setEnabled(on);
  tabs_->setEnabled(on);
}

void CPageExplorer::OnInitDialog() {
  SetChecked(*this, 1101, settings_.explorerMenu);
  SetChecked(*this, 1102, settings_.cascade);
  SetChecked(*this, 1103, settings_.newFolder);
  for (int id : kMenuLists) LoadCheckList(ControlAs<QTreeWidget>(id), settings_.explorerMenuMask);
  // Called directly because toggled does not fire when the check already held the loaded value.
  EnableMenuRows();
}

void CPageExplorer::OnOK() {
  settings_.explorerMenu = IsChecked(*this, 1101);
  settings_.cascade = IsChecked(*this, 1102);
  settings_.newFolder = IsChecked(*this, 1103);
  uint32_t mask = 0;
  // The stored mask is rebuilt from zero, so bits that no row carries end up cleared.
  for (int id : kMenuLists) mask |= ReadCheckList(ControlAs<QTreeWidget>(id));
  settings_.explorerMenuMask = mask;
}

void CPageExplorer::SetDefaults() {
  // Cascade off; the main menu and the new-folder item on.
  SetChecked(*this, 1101, true);
  SetChecked(*this, 1102, false);
  SetChecked(*this, 1103, true);
  for (int id : kMenuLists) LoadCheckList(ControlAs<QTreeWidget>(id), kDefaultMenuMask);
  EnableMenuRows();
}

// File types.

CPageFileExt::CPageFileExt(Settings& settings, QWidget* parent)
    : CEzDlgPage(147, L"SETT_FORM", MakePageTable(kFileExtRows), parent), settings_(settings) {
  auto* list = ControlAs<QTreeWidget>(1033);
  FillCheckList(list, kExtensionRows, std::size(kExtensionRows));
  // Select and deselect work through LoadCheckList; each check they change raises itemChanged and
  // so passes through OnCheckChanged, which updates the modified state.
  connect(ControlAs<QPushButton>(1104), &QPushButton::clicked, this,
          [list] { LoadCheckList(list, kAllExtensions); });
  connect(ControlAs<QPushButton>(1096), &QPushButton::clicked, this, [list] { LoadCheckList(list, 0); });
  connect(list, &QTreeWidget::itemChanged, this, &CPageFileExt::OnCheckChanged);
}

bool CPageFileExt::ReadLinkedMasks(uint32_t& mask1, uint32_t& mask2) {
  // The library object exists only for this call.
  CContextMenuLibrary library;
  if (!library.BindContextMenuLibrary()) return false;
  // A zero result counts as success. mask1 drives the checks and the baseline; mask2 is only kept
  // and later handed back to ApplyAssociations.
  return library.GetFileExtLinkOpt(&mask1, &mask2) == 0;
}

bool CPageFileExt::ApplyAssociations(uint32_t mask1, uint32_t mask2) {
  return settings_.RunFileAssociation(mask1, mask2);
}

std::string CPageFileExt::AnsweringType(const std::string& mimeType) {
  return winplat::AnsweringType(mimeType, kDesktopFileName);
}

// Starts from KindsSharingTypes and adds every kind whose answering type equals that of a kind in
// bit; indices past answering_ are skipped. Example: if kinds 2 and 5 have the same answering
// type, bit 1 << 2 yields bits 2 and 5 plus whatever KindsSharingTypes gives.
uint32_t CPageFileExt::KindsOpenedAlike(uint32_t bit) const {
  uint32_t alike = KindsSharingTypes(bit);
  for (int row = 0; row < kArchiveKindCount; ++row) {
    if (!(bit & (1u << row)) || static_cast<size_t>(row) >= answering_.size()) continue;
    for (int other = 0; other < kArchiveKindCount && static_cast<size_t>(other) < answering_.size(); ++other)
      if (answering_[other] == answering_[row]) alike |= 1u << other;
  }
  return alike;
}

void CPageFileExt::OnInitDialog() {
  // Cleared first so that the checks loaded below neither spread to other rows nor mark the page.
  loaded_ = false;
  answering_.clear();
  // One entry per kind in the table's order, so entry i belongs to bit 1 << i.
  for (const ArchiveKind& kind : kArchiveKinds) answering_.push_back(AnsweringType(kind.mimeType));
  // What the desktop opens each kind with now, on the first run too: checks set in advance
  // would make an OK take over every kind the user did not choose.
  uint32_t mask1 = 0, mask2 = 0;
  if (ReadLinkedMasks(mask1, mask2)) {
    LoadCheckList(ControlAs<QTreeWidget>(1033), mask1);
    initial1_ = mask1;
    initial2_ = mask2;
  } else {
    // No library: no checks, and nothing to apply.
    LoadCheckList(ControlAs<QTreeWidget>(1033), 0);
    initial1_ = 0;
    initial2_ = 0;
  }
  loaded_ = true;
  // Runs after loaded_ is set. The result differs from the baseline only when mask1 holds bits
  // that no row carries.
  SetModified(CheckedMask() != initial1_);
}

void CPageFileExt::OnCheckChanged(QTreeWidgetItem* item) {
  // The desktop opens all kinds of one type with one program, and a kind whose type no program
  // names with its parent type's (.jar with .zip): ticking or clearing one of them does the
  // same to the others, where the user sees it.
  if (item && loaded_ && !following_) {
    // Each setCheckState below raises itemChanged again; following_ keeps those nested calls from
    // spreading further.
    following_ = true;
    const uint32_t bit = item->data(0, Qt::UserRole).toUInt();
    // The changed row's own bit is removed, leaving only the other rows to follow it.
    const uint32_t sharing = KindsOpenedAlike(bit) & ~bit;
    auto* list = ControlAs<QTreeWidget>(1033);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* other = list->topLevelItem(i);
      if (sharing & other->data(0, Qt::UserRole).toUInt()) other->setCheckState(0, item->checkState(0));
    }
    following_ = false;
  }
  if (!loaded_) return;
  // Recomputed on every change, so undoing a tick clears the modified state again.
  SetModified(CheckedMask() != initial1_);
}

uint32_t CPageFileExt::CheckedMask() const { return ReadCheckList(ControlAs<QTreeWidget>(1033)); }

void CPageFileExt::OnOK() {
  failed_ = false;
  // With the checks equal to the linked state nothing runs, so OK never rewrites associations that
  // did not change.
  if (!IsModified()) return;
  const uint32_t mask = CheckedMask();
  if (ApplyAssociations(mask, initial2_)) {
    // The applied mask becomes the new baseline; on failure the old baseline stays and failed_
    // reports it.
    initial1_ = mask;
  } else {
    failed_ = true;
  }
}

bool CPageFileExt::OnApply() {
  OnOK();
  // A failed run leaves the page modified, so Apply stays on.
  if (!failed_) SetModified(false);
  return !failed_;
}

void CPageFileExt::SetDefaults() {
  // The modified state follows from the itemChanged signals the new checks cause, through
  // OnCheckChanged.
  LoadCheckList(ControlAs<QTreeWidget>(1033), kAllExtensions);
  initial2_ = 0;
}

// Compression.

CPageCompress::CPageCompress(Settings& settings, QWidget* parent)
    : CEzDlgPage(160, L"SETT_ARCH", MakePageTable(kCompressRows), parent), settings_(settings) {
  // Browsing puts the chosen folder in the field and marks the page modified; cancelling leaves
  // both as they were.
  connect(ControlAs<QPushButton>(1095), &QPushButton::clicked, this, [this] {
    auto* edit = ControlAs<QLineEdit>(1096);
    const QString chosen = BrowseFolder(edit->text());
    if (chosen.isEmpty()) return;
    edit->setText(chosen);
    SetModified(true);
  });
  WatchControls();
}

QString CPageCompress::BrowseFolder(const QString& start) {
  return QFileDialog::getExistingDirectory(this, QString(), start);
}

void CPageCompress::OnInitDialog() {
  ControlAs<QLineEdit>(1096)->setText(ToQString(settings_.myFolder));
  SetChecked(*this, 1214, settings_.compressedTarball);
  SetChecked(*this, 1215, settings_.showResult);
}

void CPageCompress::OnOK() {
  // Spaces are trimmed and ExpandHomeFolder applied before the empty test below, so a field
  // holding only spaces also gets the documents folder.
  const std::wstring folder = ExpandHomeFolder(ControlAs<QLineEdit>(1096)->text().trimmed().toStdWString());
  // An empty field would name the root folder: the documents folder stands in.
  settings_.myFolder = folder.empty() ? GetDocumentsFolder() : WithOneTrailingSeparator(folder);
  settings_.compressedTarball = IsChecked(*this, 1214);
  settings_.showResult = IsChecked(*this, 1215);
}

void CPageCompress::SetDefaults() {
  // The field defaults to the documents folder; tarball compression on, showing the result off.
  ControlAs<QLineEdit>(1096)->setText(ToQString(GetDocumentsFolder()));
  SetChecked(*this, 1214, true);
  SetChecked(*this, 1215, false);
}

// Security.

CPageSecurity::CPageSecurity(Settings& settings, QWidget* parent)
    : CEzDlgPage(148, L"SETT_SECU", MakePageTable(kSecurityRows), parent), settings_(settings) {
  QTreeWidget* kinds = ControlAs<QTreeWidget>(1033);
  FillCheckList(kinds, kBlockedRows, std::size(kBlockedRows));
  // Each row names every extension its bit stands for, the Linux forms beside the Windows one.
  for (int i = 0; i < kinds->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = kinds->topLevelItem(i);
    const uint32_t bit = item->data(0, Qt::UserRole).toUInt();
    QString text = item->text(0);
    // countr_zero turns the row's single bit into the group index: 0x8 gives 3.
    const std::vector<std::wstring> group = BlockedExtensionGroup(std::countr_zero(bit));
    // Entries from the group's second onward are appended as ", .ext"; the first is not added.
    for (size_t k = 1; k < group.size(); ++k) text += QStringLiteral(", .") + ToQString(group[k]);
    item->setText(0, text);
  }
  auto* server = ControlAs<QLineEdit>(kIdUpdateServer);
  server->setPlaceholderText(QStringLiteral("https://"));
  // Checking and pinging need a server to ask.
  connect(server, &QLineEdit::textChanged, this, &CPageSecurity::EnableUpdateChoices);
  // Clearing the blocking check disables the extension list.
  connect(ControlAs<QCheckBox>(1080), &QCheckBox::toggled, this, &CPageSecurity::EnableExtensionList);
  WatchControls();
}

void CPageSecurity::EnableExtensionList() { Control(1033)->setEnabled(IsChecked(*this, 1080)); }

void CPageSecurity::EnableUpdateChoices() {
  // Text of only spaces counts as no server.
  const bool server = !ControlAs<QLineEdit>(kIdUpdateServer)->text().trimmed().isEmpty();
  for (int id : {1221, static_cast<int>(kIdUsagePing)}) Control(id)->setEnabled(server);
}

void CPageSecurity::OnInitDialog() {
  SetChecked(*this, 1078, settings_.protectSystem);
  SetChecked(*this, 1079, settings_.protectProgram);
  SetChecked(*this, 1080, settings_.fileExt);
  LoadCheckList(ControlAs<QTreeWidget>(1033), settings_.fileExtMask);
  SetChecked(*this, 1221, settings_.autoUpdate);
  ControlAs<QLineEdit>(kIdUpdateServer)->setText(ToQString(settings_.updateServer));
  SetChecked(*this, kIdUsagePing, settings_.usagePing);
  // Both are called directly, since the signals do not fire when the loaded values equal what the
  // controls already held.
  EnableExtensionList();
  EnableUpdateChoices();
}

void CPageSecurity::OnOK() {
  settings_.protectSystem = IsChecked(*this, 1078);
  settings_.protectProgram = IsChecked(*this, 1079);
  settings_.fileExt = IsChecked(*this, 1080);
  settings_.fileExtMask = ReadCheckList(ControlAs<QTreeWidget>(1033));
  settings_.updateServer = ControlAs<QLineEdit>(kIdUpdateServer)->text().trimmed().toStdWString();
  // Automatic update is stored only together with a non-empty server, whatever the check box
  // shows.
  settings_.autoUpdate = IsChecked(*this, 1221) && !settings_.updateServer.empty();
  settings_.usagePing = IsChecked(*this, kIdUsagePing);
}

void CPageSecurity::SetDefaults() {
  for (int id : {1078, 1079, 1080}) SetChecked(*this, id, true);
  LoadCheckList(ControlAs<QTreeWidget>(1033), kDefaultBlockedMask);
  // No update server is known to the program, so there is nothing to check; the ping is the
  // user's own choice.
  ControlAs<QLineEdit>(kIdUpdateServer)->clear();
  SetChecked(*this, 1221, false);
  SetChecked(*this, kIdUsagePing, false);
  // The controls were changed above, so their enabled states are brought into line here.
  EnableExtensionList();
  EnableUpdateChoices();
}
