// The extract dialog's tree of disk folders, filled only when a branch is expanded: a
// "Loading..." placeholder stands in while the branch is read. The top items are the user's
// home, documents and desktop folders, the file system's root and the mounted volumes (or the
// sub-folders of one given folder). Folders can be made, renamed and deleted in place.
#pragma once

#include <QString>
#include <QTreeWidget>

// The lazy expansion: the placeholder, and what the derived tree decides.
class LazyTreeCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  explicit LazyTreeCtrl(QWidget* parent = nullptr);
  static QString PlaceholderText() { return QStringLiteral("Loading..."); }

 protected:
  // Whether an expanded or collapsed branch is emptied and read again.
  virtual bool MayReload(QTreeWidgetItem* item) = 0;
  // Adds the item's children; whether any were added.
  virtual bool Populate(QTreeWidgetItem* item) = 0;

 private:
  void OnExpanded(QTreeWidgetItem* item);
  void OnCollapsed(QTreeWidgetItem* item);
  bool loading_ = false;
};

class FolderTreeCtrl : public LazyTreeCtrl {
  Q_OBJECT
 public:
  static constexpr int kPathRole = Qt::UserRole + 1;
  explicit FolderTreeCtrl(QWidget* parent = nullptr);

  // Without a path the user's places at the top; with a path the sub-folders of that folder.
  void Fill(const QString& path = QString());
  // Expands the tree along the path and selects the deepest matching item; false when no item
  // matched at all.
  bool SelectPath(const QString& path);
  // Empties and reads an item's children again (the whole tree for null).
  void Refresh(QTreeWidgetItem* item);
  QString PathOf(const QTreeWidgetItem* item) const;
  QString SelectedPath() const;

  // A new folder in the selected one, put into label editing; its path (empty on failure).
  QString NewFolder();
  // Label editing of the selected item when it may be renamed.
  bool RenameFolder();
  // The rename that the label edit asks for: false (the old text stays) when refused.
  bool CommitRename(QTreeWidgetItem* item, const QString& text);
  // The selected folder to the trash; false when it may not be deleted or that failed.
  bool DeleteFolder();
  // Whether the item is a real folder below another that may be renamed and deleted.
  bool CanRenameOrDelete(const QTreeWidgetItem* item) const;

 signals:
  // After a change of selection, with the selected folder's path (none for a place without one).
  void folderSelected(const QString& path);

 protected:
  bool MayReload(QTreeWidgetItem* item) override;
  bool Populate(QTreeWidgetItem* item) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QTreeWidgetItem* AddFolderItem(QTreeWidgetItem* parent, const QString& path, const QString& text);
  void OnItemChanged(QTreeWidgetItem* item, int column);
  QTreeWidgetItem* ItemOfPath(const QString& path) const;

  // The folder whose label is being edited, by path: a branch read again replaces its items.
  QString renamingPath_;
  QString oldText_;
  bool settingText_ = false;
};
