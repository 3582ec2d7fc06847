#include "FileTypes.h"

#include <QAbstractProxyModel>
#include <QDateTime>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "ItemTexts.h"

#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStyle>

namespace {

QIcon ThemeIcon(const QMimeType& type, bool folder) {
  if (folder) {
    QIcon icon = QIcon::fromTheme(QStringLiteral("folder"));
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_DirIcon) : icon;
  }
  for (const QString& name : {type.iconName(), type.genericIconName(), QStringLiteral("text-x-generic")}) {
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
  }
  return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

}  // namespace

void EnsureIconTheme() {
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                         QStandardPaths::LocateDirectory))
    if (!paths.contains(folder)) paths << folder;
  QIcon::setThemeSearchPaths(paths);
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon ThemeIconOf(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (QIcon::hasThemeIcon(QString::fromLatin1(name))) return QIcon::fromTheme(QString::fromLatin1(name));
  return {};
}

const FileTypeCache::Entry& FileTypeCache::Lookup(const QString& fileName, bool folder) {
  // By extension only: the entries are inside an archive, their contents are not at hand.
  const QString key = folder ? QStringLiteral("/") : QFileInfo(fileName).suffix().toLower();
  auto found = cache_.find(key);
  if (found != cache_.end()) return *found;
  QMimeDatabase database;
  QMimeType type = folder ? database.mimeTypeForName(QStringLiteral("inode/directory"))
                          : database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  Entry entry;
  entry.name = type.comment();
  if (entry.name.isEmpty()) entry.name = folder ? QStringLiteral("Folder") : type.name();
  entry.icon = ThemeIcon(type, folder);
  return *cache_.insert(key, entry);
}

QString FileTypeCache::TypeName(const QString& fileName, bool folder) { return Lookup(fileName, folder).name; }

QIcon FileTypeCache::Icon(const QString& fileName, bool folder) { return Lookup(fileName, folder).icon; }

bool IsRunnableFile(const QString& path, unsigned unixMode) {
  if (unixMode & 0111) return true;
  if (path.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return true;
  QMimeDatabase database;
  // By name and by contents: a program may carry any name.
  const QMimeType type = database.mimeTypeForFile(path);
  for (const char* runnable :
       {"application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
        "application/x-shellscript", "application/x-desktop", "application/x-msdownload",
        "application/x-ms-dos-executable", "application/x-perl", "text/x-python", "application/x-python",
        "application/x-csh", "application/x-ruby", "application/java-archive", "application/x-java-archive",
        "application/vnd.appimage", "application/x-appimage"}) {
    if (type.inherits(QString::fromLatin1(runnable))) return true;
  }
  return false;
}

namespace {

// Column 1 (size) and 3 (modified) of the file-system model, in the program's own forms.
class FileTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QModelIndex source = SourceIndex(index);
    const auto* files = qobject_cast<const QFileSystemModel*>(source.model());
    if (!files) return;
    if (source.column() == 1 && !files->isDir(source))
      option->text = QString::fromStdWString(FormatByteSize(static_cast<uint64_t>(files->size(source))));
    if (source.column() == 3) {
      const QDateTime when = files->lastModified(source).toLocalTime();
      SYSTEMTIME fields{};
      fields.wYear = static_cast<WORD>(when.date().year());
      fields.wMonth = static_cast<WORD>(when.date().month());
      fields.wDay = static_cast<WORD>(when.date().day());
      fields.wDayOfWeek = static_cast<WORD>(when.date().dayOfWeek() % 7);
      fields.wHour = static_cast<WORD>(when.time().hour());
      fields.wMinute = static_cast<WORD>(when.time().minute());
      fields.wSecond = static_cast<WORD>(when.time().second());
      if (when.isValid()) option->text = QString::fromStdWString(FormatFileTime(fields));
    }
  }

 private:
  static QModelIndex SourceIndex(QModelIndex index) {
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) index = proxy->mapToSource(index);
    return index;
  }
};

}  // namespace

void UseOwnFileTexts(QAbstractItemView* view) {
  if (!view) return;
  view->setItemDelegate(new FileTextDelegate(view));
  if (auto* tree = qobject_cast<QTreeView*>(view)) {
    // Size, type and date as wide as their texts; the name takes the rest.
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    for (int column = 1; column < 4; ++column) header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
}
