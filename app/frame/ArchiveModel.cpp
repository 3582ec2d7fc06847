/*
 * Presents an archive item tree to Qt views as an item model whose one top-level row is the tree's
 * root. Reset walks the tree once and stores a Place for every node in places_: its parent, its
 * row and its ordered children. index, parent and rowCount then answer from that map alone, and
 * each index carries its node pointer as the internal pointer. sort reorders every Place's
 * children and moves persistent indexes so that selections stay on their nodes. An edit only emits
 * renameRequested and leaves the tree unchanged.
 */
#include "ArchiveModel.h"

#include <algorithm>

#include "FrameRules.h"
#include "Localize.h"
#include "PathUtil.h"

namespace {

// True for a ".." parent link, which is kept out of recursion, editing and every column but the
// name.
bool IsLink(const ArchiveItemNode& node) { return node.GetKind() == kParentLinkNode; }

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// Localization keys of the column headers in list order. headerData indexes this array by section
// after checking the section against kListColumnCount.
const wchar_t* const kColumnKeys[kListColumnCount] = {L"VIEW_ALGN_CTR01", L"VIEW_ALGN_CTR02", L"VIEW_ALGN_CTR03",
                                                      L"VIEW_ALGN_CTR04", L"VIEW_ALGN_CTR05", L"VIEW_ALGN_CTR06",
                                                      L"VIEW_ALGN_CTR07", L"VIEW_ALGN_CTR08", L"VIEW_ALGN_CTR09",
                                                      L"VIEW_ALGN_CTR10", L"VIEW_ALGN_CTR11", L"VIEW_ALGN_CTR12"};

}  // namespace

ArchiveModel::ArchiveModel(QObject* parent) : QAbstractItemModel(parent) {}

// Records the folder's children in listing order, gives each one its parent, and recurses into
// child folders; it then sorts the children and numbers their rows. A ".." link is listed but
// never descended into, so a link that points upward cannot make the walk loop. place is held
// across the recursive inserts, which std::unordered_map allows because references to its elements
// survive rehashing.
void ArchiveModel::AddFolder(ArchiveItemNode* folder) {
  Place& place = places_[folder];
  PtrArray<ArchiveItemNode> list;
  folder->ListChildren(list);
  for (int i = 0; i < list.GetCount(); ++i) {
    ArchiveItemNode* child = list[i];
    place.children.push_back(child);
    // operator[] creates the child's entry here; its row is set later by SortChildren.
    Place& childPlace = places_[child];
    childPlace.parent = folder;
    if (child->IsFolder() && !IsLink(*child)) AddFolder(child);
  }
  SortChildren(place);
}

// With sortColumn_ at -1 the children keep the order ListChildren gave. Otherwise a stable sort
// keeps equal items in that order. In both cases each child's row is rewritten to its position,
// and index() and IndexOf rely on that row.
void ArchiveModel::SortChildren(Place& place) {
  if (sortColumn_ >= 0) {
    // CompareListItems needs the type text for the type column, so it is taken from this model's
    // type cache.
    TypeNameOf typeName = [this](const ArchiveItemNode& node) { return TypeName(node).toStdWString(); };
    std::stable_sort(place.children.begin(), place.children.end(),
                     [&](const ArchiveItemNode* a, const ArchiveItemNode* b) {
                       return CompareListItems(*a, *b, sortColumn_, ascending_, typeName) < 0;
                     });
  }
  for (size_t i = 0; i < place.children.size(); ++i) places_[place.children[i]].row = static_cast<int>(i);
}

// Runs between beginResetModel and endResetModel so that views drop all old indexes, whose
// internal pointers point into the previous tree. The root is the only top-level row, so its row
// is 0. A null root leaves an empty model, which is what Clear uses.
void ArchiveModel::Reset(ArchiveItemNode* root, const QString& rootTitle) {
  beginResetModel();
  places_.clear();
  root_ = root;
  rootTitle_ = rootTitle;
  if (root_) {
    places_[root_].row = 0;
    AddFolder(root_);
  }
  endResetModel();
}

void ArchiveModel::Clear() { Reset(nullptr, QString()); }

// Persistent indexes, such as a view's selection, are saved as node pointers before the reorder.
// Afterwards they are rebuilt from each node's new row in the same column, so they keep pointing
// at the same items.
void ArchiveModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  std::vector<const ArchiveItemNode*> nodes;
  for (const QModelIndex& index : before) nodes.push_back(NodeAt(index));
  sortColumn_ = column;
  ascending_ = order == Qt::AscendingOrder;
  for (auto& [node, place] : places_)
    if (!place.children.empty()) SortChildren(place);
  QModelIndexList after;
  // A node that is no longer mapped gives an invalid index, which drops that persistent index.
  for (int i = 0; i < before.size(); ++i) after.push_back(IndexOf(nodes[i], before[i].column()));
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

const ArchiveModel::Place* ArchiveModel::PlaceOf(const ArchiveItemNode* node) const {
  auto found = places_.find(node);
  return found == places_.end() ? nullptr : &found->second;
}

// Static so that the proxy can read source indexes. The internal pointer is the node itself, as
// set by createIndex in index() and IndexOf.
ArchiveItemNode* ArchiveModel::NodeAt(const QModelIndex& index) {
  return index.isValid() ? static_cast<ArchiveItemNode*>(index.internalPointer()) : nullptr;
}

QModelIndex ArchiveModel::IndexOf(const ArchiveItemNode* node, int column) const {
  const Place* place = node ? PlaceOf(node) : nullptr;
  if (!place) return {};
  return createIndex(place->row, column, const_cast<ArchiveItemNode*>(node));
}

// At the top level only row 0 exists, and only when there is a root. Below that, rows index the
// parent's sorted children. Example: for a parent with three children, row 3 fails the bound check
// and gives an invalid index.
QModelIndex ArchiveModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kListColumnCount) return {};
  if (!parent.isValid()) return row == 0 && root_ ? createIndex(0, column, root_) : QModelIndex();
  const Place* place = PlaceOf(NodeAt(parent));
  if (!place || row >= static_cast<int>(place->children.size())) return {};
  return createIndex(row, column, place->children[row]);
}

// The root's Place has no parent, so the root and unknown nodes both map to the invalid top-level
// index.
QModelIndex ArchiveModel::parent(const QModelIndex& child) const {
  const Place* place = PlaceOf(NodeAt(child));
  if (!place || !place->parent) return {};
  return IndexOf(place->parent);
}

// Only column 0 carries children. For example, a folder's index in column 4 reports 0 rows.
int ArchiveModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return root_ ? 1 : 0;
  if (parent.column() != 0) return 0;
  const Place* place = PlaceOf(NodeAt(parent));
  return place ? static_cast<int>(place->children.size()) : 0;
}

bool ArchiveModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

int ArchiveModel::columnCount(const QModelIndex&) const { return kListColumnCount; }

QString ArchiveModel::TypeName(const ArchiveItemNode& node) {
  return types_.TypeName(Q(node.GetFileName()), node.IsFolder());
}

// Example: an entry of size 500 with packed size 0 counts as unknown even while packedSizesKnown_
// is set, but an empty file (0 and 0) stays known.
bool ArchiveModel::PackedSizeKnown(const ArchiveItemNode& node) const {
  // A tar's blocks are not compression, and a solid block's members share one packed size
  // that the format gives to none of them (0).
  return packedSizesKnown_ && !(node.GetPackedSize() == 0 && node.GetSize() > 0);
}

// The link shows ".." in the name column and nothing in the others. The root shows its title.
// Size, packed size, ratio and CRC stay blank for folders. Packed size and ratio also need
// PackedSizeKnown, and the ratio also needs a stored size.
QString ArchiveModel::CellText(const ArchiveItemNode& node, int column) {
  const bool link = IsLink(node);
  const bool file = !node.IsFolder();
  if (column == 0) {
    if (link) return QStringLiteral("..");
    if (&node == root_) return rootTitle_;
    return Q(node.GetFileName()) + (node.IsEncrypted() ? QStringLiteral(" *") : QString());
  }
  if (link) return {};
  switch (column) {
    case 1:
      return file ? Q(node.GetSizeText()) : QString();
    case 2:
      return file && PackedSizeKnown(node) ? Q(node.GetPackedSizeText()) : QString();
    case 3:
      // Example: a ratio of 42 shows as "42%".
      return file && PackedSizeKnown(node) && node.SizeStored() ? QStringLiteral("%1%").arg(node.GetRatio()) : QString();
    case 4:
      return TypeName(node);
    case 5:
      // Empty where the archive stores no time (a folder that exists only in its entries' paths).
      return Q(node.GetTimeText());
    case 6:
      return Q(DisplayPathOf(node.GetFolderPath()));
    case 7:
      return Q(node.GetComment());
    case 8:
      return Q(node.GetAttributeText());
    case kColumnCrc:
      return file ? Q(node.GetCrcText()) : QString();
    case 10:
      return Q(node.GetMethod());
    case 11:
      // Shows a localized text only for encrypted entries.
      return node.IsEncrypted() ? KeyQText(L"VIEW_LIST_TXT01") : QString();
    default:
      return {};
  }
}

QVariant ArchiveModel::data(const QModelIndex& index, int role) const {
  ArchiveItemNode* node = NodeAt(index);
  if (!node) return {};
  // CellText and TypeName are non-const because they fill the type cache, so this const override
  // casts const away to call them.
  auto* self = const_cast<ArchiveModel*>(this);
  switch (role) {
    case Qt::DisplayRole:
      return self->CellText(*node, index.column());
    case Qt::EditRole:
      return Q(node->GetFileName());
    case Qt::DecorationRole:
      if (index.column() != 0) return {};
      // The icon is loaded once per process. When the theme has no up icon, the type cache's
      // folder icon stands in.
      if (IsLink(*node)) {
        static const QIcon up = ThemeIconOf({"go-up"});
        return up.isNull() ? types_.Icon(QString(), true) : up;
      }
      // The root is looked up by its title as a file, not as a folder.
      return types_.Icon(node == root_ ? rootTitle_ : Q(node->GetFileName()), node != root_ && node->IsFolder());
    case Qt::TextAlignmentRole:
      // Columns 1 to 3 (sizes and ratio) are right-aligned, the same as their headers in
      // headerData.
      if (index.column() >= 1 && index.column() <= 3) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::ToolTipRole:
      return index.column() == 0 && node != root_ ? Q(DisplayPathOf(node->GetPath())) : QVariant();
    default:
      return {};
  }
}

QVariant ArchiveModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kListColumnCount) return {};
  if (role == Qt::DisplayRole) return KeyQText(kColumnKeys[section]);
  if (role == Qt::TextAlignmentRole && section >= 1 && section <= 3) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

// Only the name column of a real entry is editable, and only after SetEditable(true). The root and
// ".." never are.
Qt::ItemFlags ArchiveModel::flags(const QModelIndex& index) const {
  ArchiveItemNode* node = NodeAt(index);
  if (!node) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (editable_ && index.column() == 0 && node != root_ && !IsLink(*node)) flags |= Qt::ItemIsEditable;
  return flags;
}

bool ArchiveModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  ArchiveItemNode* node = NodeAt(index);
  if (role != Qt::EditRole || !node || IsLink(*node) || node == root_) return false;
  // The model never changes a name itself: the archive is renamed, then opened again.
  emit renameRequested(node, value.toString());
  // Returns false in every case, so the view keeps the old text until the frame acts on the
  // signal.
  return false;
}

// Reads column 0, since the same node stands behind every column. Files and ".." links are
// dropped.
bool FolderTreeProxy::filterAcceptsRow(int row, const QModelIndex& parent) const {
  ArchiveItemNode* node = ArchiveModel::NodeAt(sourceModel()->index(row, 0, parent));
  return node && node->IsFolder() && node->GetKind() != kParentLinkNode;
}

// Compares the display text without case. For example, "abc" sorts before "Bcd", although a plain
// code-point compare would put it after.
bool FolderTreeProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  return QString::compare(left.data().toString(), right.data().toString(), Qt::CaseInsensitive) < 0;
}
