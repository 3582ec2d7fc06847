#include "FolderTreeCtrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QMenu>
#include <QStyle>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Localize.h"
#include "util/AppText.h"
#include "util/AppUtil.h"
#include "winplat.h"

namespace {

namespace fs = std::filesystem;

std::string OsPath(const QString& path) { return winplat::WideToUtf8(path.toStdWString()); }
QString FromOs(const std::string& path) { return ToQString(winplat::Utf8ToWide(path)); }

bool IsDirectory(const QString& path) {
  std::error_code error;
  return fs::is_directory(OsPath(path), error);
}

// Whether the folder holds a folder (enough for the expand mark).
bool HasSubfolder(const QString& path) {
  std::error_code error;
  for (fs::directory_iterator it(OsPath(path), fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (it->is_directory(kind)) return true;
  }
  return false;
}

// One trailing '/': the form in which paths are compared as prefixes.
QString PrefixForm(const QString& path) {
  QString text = path;
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text + QLatin1Char('/');
}

// Mount points of removable and extra volumes, as the desktop mounts them.
QStringList MountedVolumes() {
  QStringList volumes;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string device, point;
    fields >> device >> point;
    // The file writes blanks, tabs and backslashes in names as octal escapes (\040).
    std::string unescaped;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        const std::string digits = point.substr(i + 1, 3);
        if (digits.find_first_not_of("01234567") == std::string::npos) {
          unescaped += static_cast<char>(std::stoi(digits, nullptr, 8));
          i += 3;
          continue;
        }
      }
      unescaped += point[i];
    }
    point = unescaped;
    for (const char* root : {"/media/", "/run/media/", "/mnt/"})
      if (point.rfind(root, 0) == 0) volumes << FromOs(point);
  }
  volumes.removeDuplicates();
  return volumes;
}

QIcon FolderIcon(QWidget* widget) { return widget->style()->standardIcon(QStyle::SP_DirIcon); }

}  // namespace

// ---- LazyTreeCtrl ----

LazyTreeCtrl::LazyTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  connect(this, &QTreeWidget::itemExpanded, this, &LazyTreeCtrl::OnExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &LazyTreeCtrl::OnCollapsed);
}

void LazyTreeCtrl::OnExpanded(QTreeWidgetItem* item) {
  if (loading_) return;
  if (item->childCount() > 0) {
    const bool placeholderOnly = item->childCount() == 1 && item->child(0)->data(0, Qt::UserRole).toBool();
    if (!placeholderOnly && !MayReload(item)) return;
    qDeleteAll(item->takeChildren());
  }
  loading_ = true;
  // The placeholder shows while the branch is read.
  auto* placeholder = new QTreeWidgetItem(item, QStringList(PlaceholderText()));
  placeholder->setData(0, Qt::UserRole, true);
  placeholder->setFlags(Qt::NoItemFlags);
  setUpdatesEnabled(false);
  delete placeholder;
  const bool added = Populate(item);
  if (!added && item->childCount() == 0) {
    // A folder without sub-folders loses its expand mark.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    item->setExpanded(false);
  }
  setUpdatesEnabled(true);
  if (item->childCount() > 0) scrollToItem(item->child(item->childCount() - 1));
  scrollToItem(item);
  loading_ = false;
}

void LazyTreeCtrl::OnCollapsed(QTreeWidgetItem* item) {
  if (loading_ || !MayReload(item)) return;
  qDeleteAll(item->takeChildren());
}

// ---- FolderTreeCtrl ----

FolderTreeCtrl::FolderTreeCtrl(QWidget* parent) : LazyTreeCtrl(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  connect(this, &QTreeWidget::itemChanged, this, &FolderTreeCtrl::OnItemChanged);
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
    const QString path = PathOf(current);
    if (!path.isEmpty()) emit folderSelected(path);
  });
}

QString FolderTreeCtrl::PathOf(const QTreeWidgetItem* item) const {
  return item ? item->data(0, kPathRole).toString() : QString();
}

QString FolderTreeCtrl::SelectedPath() const { return PathOf(currentItem()); }

QTreeWidgetItem* FolderTreeCtrl::AddFolderItem(QTreeWidgetItem* parent, const QString& path, const QString& text) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  settingText_ = true;
  item->setText(0, text);
  item->setData(0, kPathRole, path);
  item->setIcon(0, FolderIcon(this));
  settingText_ = false;
  // The expand mark only where there is something to expand.
  item->setChildIndicatorPolicy(HasSubfolder(path) ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  return item;
}

void FolderTreeCtrl::Fill(const QString& path) {
  setUpdatesEnabled(false);
  clear();
  if (!path.isEmpty()) {
    auto* hidden = invisibleRootItem();
    hidden->setData(0, kPathRole, path);
    Populate(hidden);
  } else {
    // The user's places first, then the whole file system and the mounted volumes.
    const QString home = ToQString(winplat::Utf8ToWide(getenv("HOME") ? getenv("HOME") : "/"));
    QStringList seen;
    auto place = [&](const QString& folder, const QString& text) {
      QString clean = folder;
      while (clean.size() > 1 && clean.endsWith(QLatin1Char('/'))) clean.chop(1);
      if (clean.isEmpty() || seen.contains(clean) || !IsDirectory(clean)) return;
      seen << clean;
      AddFolderItem(nullptr, clean, text);
    };
    place(home, KeyQText(L"FOLDER_TREE_HOME"));
    place(ToQString(GetXdgUserFolder(L"DOCUMENTS")), KeyQText(L"FOLDER_TREE_DOCUMENTS"));
    place(ToQString(GetXdgUserFolder(L"DESKTOP")), KeyQText(L"FOLDER_TREE_DESKTOP"));
    place(QStringLiteral("/"), KeyQText(L"FOLDER_TREE_ROOT"));
    for (const QString& volume : MountedVolumes()) place(volume, volume.section(QLatin1Char('/'), -1));
  }
  setUpdatesEnabled(true);
}

bool FolderTreeCtrl::MayReload(QTreeWidgetItem* item) {
  // Folders change on disk: a branch is read again each time it opens.
  return !PathOf(item).isEmpty();
}

bool FolderTreeCtrl::Populate(QTreeWidgetItem* item) {
  const QString path = PathOf(item);
  if (path.isEmpty()) return false;
  struct Child {
    QString name;
    QString path;
  };
  std::vector<Child> children;
  std::error_code error;
  for (fs::directory_iterator it(OsPath(path), fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    const QString name = FromOs(it->path().filename().string());
    children.push_back({name, FromOs(it->path().string())});
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
    const int order = QString::compare(a.name, b.name, Qt::CaseInsensitive);
    return order != 0 ? order < 0 : a.name < b.name;
  });
  QTreeWidgetItem* parent = item == invisibleRootItem() ? nullptr : item;
  for (const Child& child : children) AddFolderItem(parent, child.path, child.name);
  return !children.empty();
}

void FolderTreeCtrl::Refresh(QTreeWidgetItem* item) {
  if (!item) {
    const int scroll = verticalScrollBar()->value();
    const QString selected = SelectedPath();
    const QString top = PathOf(invisibleRootItem());
    Fill(top);
    if (!selected.isEmpty()) SelectPath(selected);
    verticalScrollBar()->setValue(scroll);
    return;
  }
  const bool expanded = item->isExpanded();
  qDeleteAll(item->takeChildren());
  item->setChildIndicatorPolicy(HasSubfolder(PathOf(item)) ? QTreeWidgetItem::ShowIndicator
                                                           : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  if (expanded) {
    item->setExpanded(false);
    item->setExpanded(true);
  }
}

bool FolderTreeCtrl::SelectPath(const QString& path) {
  const QString target = PrefixForm(path);
  // Names differing in case are different folders here; a path typed in another case still
  // finds its folder when no name matches exactly.
  auto holds = [&](QTreeWidgetItem* item, Qt::CaseSensitivity cs) {
    const QString own = PathOf(item);
    return !own.isEmpty() && target.startsWith(PrefixForm(own), cs);
  };
  auto closest = [&](const std::vector<QTreeWidgetItem*>& items) -> QTreeWidgetItem* {
    for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
      QTreeWidgetItem* best = nullptr;
      for (QTreeWidgetItem* item : items)
        if (holds(item, cs) && (!best || PathOf(item).size() > PathOf(best).size())) best = item;
      if (best) return best;
    }
    return nullptr;
  };
  std::vector<QTreeWidgetItem*> tops;
  for (int i = 0; i < topLevelItemCount(); ++i) tops.push_back(topLevelItem(i));
  QTreeWidgetItem* found = closest(tops);
  if (!found) return false;
  setUpdatesEnabled(false);
  while (PrefixForm(PathOf(found)) != target) {
    found->setExpanded(true);
    std::vector<QTreeWidgetItem*> children;
    for (int i = 0; i < found->childCount(); ++i) children.push_back(found->child(i));
    QTreeWidgetItem* next = closest(children);
    if (!next) break;
    found = next;
  }
  setCurrentItem(found);
  scrollToItem(found);
  setUpdatesEnabled(true);
  return true;
}

QString FolderTreeCtrl::NewFolder() {
  QTreeWidgetItem* selected = currentItem();
  const QString folder = PathOf(selected);
  if (folder.isEmpty()) return {};
  const std::wstring path = MakeUniqueFileName(folder.toStdWString(), KeyText(L"FILE_ARCH_TXT04"), L"");
  if (!CreateDirectoryW(path.c_str(), nullptr)) return {};
  Refresh(selected);
  selected->setExpanded(true);
  const QString made = ToQString(path);
  SelectPath(made);
  setFocus();
  RenameFolder();
  return made;
}

bool FolderTreeCtrl::CanRenameOrDelete(const QTreeWidgetItem* item) const {
  if (!item || !item->parent()) return false;
  const QString path = PathOf(item);
  if (path.isEmpty() || !IsDirectory(path)) return false;
  // Only a folder whose shown name is its own name (not a place of the desktop).
  return QString::compare(path.section(QLatin1Char('/'), -1), item->text(0), Qt::CaseInsensitive) == 0;
}

bool FolderTreeCtrl::RenameFolder() {
  QTreeWidgetItem* item = currentItem();
  if (!CanRenameOrDelete(item)) return false;
  // The change of flags is itself reported as a change of the item: before the rename starts.
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  renamingPath_ = PathOf(item);
  oldText_ = item->text(0);
  editItem(item, 0);
  return true;
}

bool FolderTreeCtrl::CommitRename(QTreeWidgetItem* item, const QString& text) {
  const QString name = text.trimmed();
  const QString oldPath = PathOf(item);
  if (!item || !item->parent() || !IsValidFileName(name.toStdWString())) return false;
  const QString newPath = PathOf(item->parent()) + QLatin1Char('/') + name;
  if (name == oldPath.section(QLatin1Char('/'), -1)) return true;
  // No replacement of an existing folder: MoveFileW refuses a taken name.
  if (!MoveFileW(oldPath.toStdWString().c_str(), newPath.toStdWString().c_str())) return false;
  QTreeWidgetItem* parent = item->parent();
  Refresh(parent);
  parent->setExpanded(true);
  SelectPath(newPath);
  return true;
}

QTreeWidgetItem* FolderTreeCtrl::ItemOfPath(const QString& path) const {
  for (QTreeWidgetItemIterator it(const_cast<FolderTreeCtrl*>(this)); *it; ++it)
    if (PathOf(*it) == path) return *it;
  return nullptr;
}

void FolderTreeCtrl::OnItemChanged(QTreeWidgetItem* item, int column) {
  if (settingText_ || column != 0 || renamingPath_.isEmpty() || PathOf(item) != renamingPath_) return;
  const QString path = renamingPath_;
  renamingPath_.clear();
  settingText_ = true;
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  settingText_ = false;
  const QString text = item->text(0);
  const QString old = oldText_;
  if (text == old) return;
  // The tree may be rebuilt by the rename: after the editor has gone, with the item found again.
  QMetaObject::invokeMethod(
      this,
      [this, path, text, old] {
        QTreeWidgetItem* now = ItemOfPath(path);
        if (now && !CommitRename(now, text)) {
          settingText_ = true;
          now->setText(0, old);
          settingText_ = false;
        }
      },
      Qt::QueuedConnection);
}

bool FolderTreeCtrl::DeleteFolder() {
  QTreeWidgetItem* item = currentItem();
  if (!CanRenameOrDelete(item)) return false;
  QTreeWidgetItem* parent = item->parent();
  if (!DeleteToRecycleBin(nullptr, PathOf(item).toStdWString(), false)) return false;
  Refresh(parent);
  setCurrentItem(parent);
  scrollToItem(parent);
  return true;
}

void FolderTreeCtrl::keyPressEvent(QKeyEvent* event) {
  if (state() != QAbstractItemView::EditingState) {
    if (event->key() == Qt::Key_F2) {
      RenameFolder();
      return;
    }
    if (event->key() == Qt::Key_Delete) {
      DeleteFolder();
      return;
    }
  }
  LazyTreeCtrl::keyPressEvent(event);
}

void FolderTreeCtrl::contextMenuEvent(QContextMenuEvent* event) {
  if (QTreeWidgetItem* under = itemAt(viewport()->mapFromGlobal(event->globalPos()))) setCurrentItem(under);
  const bool allowed = CanRenameOrDelete(currentItem());
  QMenu menu(this);
  menu.addAction(KeyQText(L"FILE_ARCH_SHLL_MNU01"), this, [this] { NewFolder(); })->setEnabled(!SelectedPath().isEmpty());
  menu.addSeparator();
  menu.addAction(KeyQText(L"FOLDER_TREE_MNU01"), this, [this] { DeleteFolder(); })->setEnabled(allowed);
  menu.addAction(KeyQText(L"EDIT_MNU07"), this, [this] { RenameFolder(); })->setEnabled(allowed);
  menu.exec(event->globalPos());
}
