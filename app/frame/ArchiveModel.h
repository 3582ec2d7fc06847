// One model of the open archive's tree for every view of the main window: the folder tree
// shows its folders through FolderTreeProxy, the file list (icons, list or details) one folder
// of it at a time. Children are in list order: "..", folders, files, then the sort column's.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QSortFilterProxyModel>
#include <unordered_map>
#include <vector>

#include "ArchiveItemTree.h"
#include "FileTypes.h"

inline constexpr int kListColumnCount = 12;
// The list's CRC column.
inline constexpr int kColumnCrc = 9;

class ArchiveModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit ArchiveModel(QObject* parent = nullptr);

  // The tree's root becomes the one top row, titled with the archive's file name.
  void Reset(ArchiveItemNode* root, const QString& rootTitle);
  void Clear();
  ArchiveItemNode* Root() const { return root_; }
  QModelIndex IndexOf(const ArchiveItemNode* node, int column = 0) const;
  static ArchiveItemNode* NodeAt(const QModelIndex& index);
  FileTypeCache& Types() { return types_; }
  QString TypeName(const ArchiveItemNode& node);
  // The text of a cell as the list shows it.
  QString CellText(const ArchiveItemNode& node, int column);
  // Names may be edited in place (rename) when the archive can change.
  void SetEditable(bool editable) { editable_ = editable; }
  // False for formats whose per-entry packed size means nothing (tar, alone or compressed).
  void SetPackedSizesKnown(bool known) { packedSizesKnown_ = known; }
  bool PackedSizeKnown(const ArchiveItemNode& node) const;
  int SortColumn() const { return sortColumn_; }
  bool Ascending() const { return ascending_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  // Every folder's children by the comparison of the list; -1 keeps the tree's order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 signals:
  // The user finished editing a name (the text as typed; the frame checks it).
  void renameRequested(ArchiveItemNode* node, const QString& text);

 private:
  struct Place {
    ArchiveItemNode* parent = nullptr;
    int row = 0;
    std::vector<ArchiveItemNode*> children;
  };
  void AddFolder(ArchiveItemNode* folder);
  void SortChildren(Place& place);
  const Place* PlaceOf(const ArchiveItemNode* node) const;

  ArchiveItemNode* root_ = nullptr;
  QString rootTitle_;
  std::unordered_map<const ArchiveItemNode*, Place> places_;
  mutable FileTypeCache types_;
  int sortColumn_ = -1;
  bool ascending_ = true;
  bool editable_ = false;
  bool packedSizesKnown_ = true;
};

// Folders only, ".." left out, sorted by name: what the folder tree shows.
class FolderTreeProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
  bool filterAcceptsColumn(int column, const QModelIndex&) const override { return column == 0; }
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
