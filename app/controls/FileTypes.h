// File type names and icons from the desktop's MIME database and icon theme, cached by
// extension, and the test for files that must not be opened without a warning.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <initializer_list>

// Makes the desktop's icon folders and theme known to Qt when the platform did not (as on the
// offscreen platform of the tests and on bare window managers).
void EnsureIconTheme();
// The first of the names that the theme has; an empty icon when none.
QIcon ThemeIconOf(std::initializer_list<const char*> names);

class FileTypeCache {
 public:
  // The type's description ("PNG image"); folders have one name of their own.
  QString TypeName(const QString& fileName, bool folder);
  QIcon Icon(const QString& fileName, bool folder);

 private:
  struct Entry {
    QString name;
    QIcon icon;
  };
  const Entry& Lookup(const QString& fileName, bool folder);
  QHash<QString, Entry> cache_;
};

// Programs, scripts and desktop launchers: opening them may run them. unixMode: the mode the
// archive stored (0 when none).
bool IsRunnableFile(const QString& path, unsigned unixMode);

class QAbstractItemView;
// A view over the file-system model (the Open and Add Files dialogs) writes sizes and dates as
// every other window does, and its columns take their texts' widths.
void UseOwnFileTexts(QAbstractItemView* view);
