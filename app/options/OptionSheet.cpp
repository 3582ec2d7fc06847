/*
 * Hosts option pages inside a sheet whose tree lists them, each tree item holding its page as item
 * data. Selecting an item deactivates and hides the previous item's page, then activates, shows
 * and records the new one. Pages use layout tables shifted from sheet to page coordinates, and
 * they mark themselves modified when a watched control changes outside LoadPage; a modified page
 * turns on the sheet's Apply button.
 */
#include "OptionSheet.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <deque>

#include "Localize.h"

namespace {
// The tree's rows are as tall as the sheet's buttons.
constexpr int kTreeItemHeight = 24;
}  // namespace

// Copies the rows and moves each from sheet to page coordinates, except the client-area row and
// rows with x of -1. The deque keeps earlier tables in place as new ones are added, so each
// returned reference stays valid. Example: a row at 515,12 moves to 515 - kPageOriginX, 12 -
// kPageOriginY.
LayoutTable& MakePageTable(const LayoutTable& sheetRows) {
  // Each page class asks once; the tables stay for the program's life.
  static std::deque<LayoutTable> tables;
  LayoutTable rows = sheetRows;
  for (LayoutRow& row : rows) {
    if (row.id == kClientAreaId || row.x == -1) continue;
    row.x -= kPageOriginX;
    row.y -= kPageOriginY;
  }
  tables.push_back(std::move(rows));
  return tables.back();
}

CEzDlgPage::CEzDlgPage(int templateId, const wchar_t* pageKey, LayoutTable& table, QWidget* parent)
    : CEzDlg(templateId, pageKey, table, parent) {
  // A child of the sheet, not a window of its own.
  setWindowFlags(Qt::Widget);
  setParent(parent);
  setObjectName(QStringLiteral("page%1").arg(templateId));
}

void CEzDlgPage::SetModified(bool modified) {
  modified_ = modified;
  // Clearing the flag leaves the Apply button as it is.
  if (modified && sheet_) sheet_->EnableApply(true);
}

void CEzDlgPage::LoadPage() {
  // While loading_ is set, the handler from WatchControls ignores the change signals caused by
  // OnInitDialog's own writes.
  loading_ = true;
  OnInitDialog();
  loading_ = false;
}

void CEzDlgPage::WatchControls() {
  auto changed = [this] {
    if (!loading_) SetModified(true);
  };
  for (QCheckBox* check : findChildren<QCheckBox*>()) connect(check, &QCheckBox::toggled, this, changed);
  for (QLineEdit* edit : findChildren<QLineEdit*>()) connect(edit, &QLineEdit::textChanged, this, changed);
  for (QTreeWidget* list : findChildren<QTreeWidget*>()) connect(list, &QTreeWidget::itemChanged, this, changed);
}

CEzDlgOption::CEzDlgOption(int dialogId, const wchar_t* captionKey, LayoutTable& table, QWidget* parent)
    : CEzDlg(dialogId, captionKey, table, parent) {
  tree_ = ControlAs<QTreeWidget>(kIdPageTree);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setRootIsDecorated(false);
  connect(tree_, &QTreeWidget::currentItemChanged, this, &CEzDlgOption::OnTreeSelection);
  // Apply starts off until some page reports a change.
  if (auto* apply = ControlAs<QPushButton>(kIdApply)) apply->setEnabled(false);
}

void CEzDlgOption::AddPage(CEzDlgPage* page, const wchar_t* treeTextKey) {
  page->setParent(this);
  page->SetSheet(this);
  page->SetTitle(KeyQText(treeTextKey));
  page->setGeometry(kPageOriginX, kPageOriginY, kPageWidth, kPageHeight);
  page->hide();
  InsertItem(page->Title(), page);
}

QTreeWidgetItem* CEzDlgOption::InsertItem(const QString& text, CEzDlgPage* page, const QString& group) {
  QTreeWidgetItem* parent = nullptr;
  if (!group.isEmpty()) {
    parent = FindItem(group);
    // A group is looked up by its text anywhere in the tree; when none exists, a new top-level
    // item is made for it.
    if (!parent) parent = new QTreeWidgetItem(tree_, {group});
  }
  auto* item = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(tree_, {text});
  // The page is stored as a QObject* so that OnTreeSelection and RemoveItem can get it back with
  // qobject_cast.
  item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(page)));
  item->setSizeHint(0, QSize(0, kTreeItemHeight));
  return item;
}

QTreeWidgetItem* CEzDlgOption::FindItem(const QString& text) const {
  // Depth first: an item's children before its next sibling.
  QTreeWidgetItemIterator it(tree_);
  // The first match wins, whatever its letter case.
  for (; *it; ++it)
    if ((*it)->text(0).compare(text, Qt::CaseInsensitive) == 0) return *it;
  return nullptr;
}

CEzDlgPage* CEzDlgOption::RemoveItem(const QString& text) {
  QTreeWidgetItem* item = FindItem(text);
  if (!item) return nullptr;
  auto* page = qobject_cast<CEzDlgPage*>(item->data(0, Qt::UserRole).value<QObject*>());
  int items = 0;
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) ++items;
  // A current item hands the selection to its next sibling, else to its parent, else to the first
  // top-level item unless that is the item itself; this happens before the signals are blocked, so
  // the next page gets shown.
  if (tree_->currentItem() == item && items > 1) {
    QTreeWidgetItem* parent = item->parent();
    const int index = parent ? parent->indexOfChild(item) : tree_->indexOfTopLevelItem(item);
    QTreeWidgetItem* next = parent ? parent->child(index + 1) : tree_->topLevelItem(index + 1);
    if (!next) next = parent;
    if (!next && tree_->topLevelItem(0) != item) next = tree_->topLevelItem(0);
    if (next) tree_->setCurrentItem(next);
  }
  // The only item goes without a change of selection.
  const QSignalBlocker quiet(tree_);
  // Cleared so current_ never names a page whose item is gone; the page is handed back to the
  // caller, not deleted.
  if (current_ == page) current_ = nullptr;
  delete item;
  return page;
}

void CEzDlgOption::SelectPage(const QString& title) {
  QTreeWidgetItem* item = FindItem(title);
  // An unknown title falls back to the first top-level item; in an empty tree nothing is selected.
  if (!item) item = tree_->topLevelItem(0);
  if (item) tree_->setCurrentItem(item);
}

void CEzDlgOption::OnTreeSelection(QTreeWidgetItem* now, QTreeWidgetItem* before) {
  auto pageOf = [](QTreeWidgetItem* item) {
    return item ? qobject_cast<CEzDlgPage*>(item->data(0, Qt::UserRole).value<QObject*>()) : nullptr;
  };
  if (CEzDlgPage* old = pageOf(before)) {
    old->OnDeactivate();
    old->hide();
  }
  CEzDlgPage* page = pageOf(now);
  // Group items carry no page, so selecting one only hides the previous page.
  if (!page) return;
  page->OnActivate();
  page->show();
  OnPageSelected(now->text(0), page);
}

void CEzDlgOption::OnPageSelected(const QString&, CEzDlgPage* page) { current_ = page; }

void CEzDlgOption::EnableApply(bool enable) {
  if (auto* apply = ControlAs<QPushButton>(kIdApply)) apply->setEnabled(enable);
}
