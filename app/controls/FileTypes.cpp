#include "FileTypes.h"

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
