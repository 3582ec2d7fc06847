// File objects behind HANDLEs and helpers shared by the file, text and console calls.
#pragma once

#include <locale.h>
#include <string>
#include <typeinfo>

#include "winplat/handle.h"

namespace winplat {

class FileObject final : public KernelObject {
 public:
  ~FileObject() override;
  int fd = -1;
  bool owns = true;
  bool deleteOnClose = false;
  bool append = false;  // FILE_APPEND_DATA without plain write access
  bool unnamed = false;  // O_TMPFILE: linked at path by LinkUnnamed
  std::string path;
  // Gives an unnamed file its name; false (errno set) when the name is taken or the link fails.
  bool LinkUnnamed();
};

// The file object behind a handle's object, or null. The class has no subclass, so its type
// is compared: every read and write asks this, and a dynamic_cast walks the hierarchy.
inline FileObject* AsFileObject(KernelObject* object) {
  return object && typeid(*object) == typeid(FileObject) ? static_cast<FileObject*>(object) : nullptr;
}

// A path as the system calls take it. Within the path limit: the path itself, relative to the
// current folder. Beyond it: the last name, relative to its folder held open, which is reached
// a piece at a time (the part that fits as usual, the rest one folder at a time, never through
// a link), so that no length limit applies.
class PathAt {
 public:
  explicit PathAt(const std::string& path);
  ~PathAt();
  PathAt(const PathAt&) = delete;
  PathAt& operator=(const PathAt&) = delete;
  // False (errno set) when a folder on the way could not be opened.
  bool Ok() const { return ok_; }
  int Dir() const { return dir_; }
  const char* Name() const { return name_.c_str(); }

 private:
  int dir_;
  bool ok_ = true;
  std::string name_;
};

// GetStdHandle gives these pseudo values, so that CloseHandle can never free a standard handle.
inline constexpr intptr_t kStdInputPseudo = -10;
inline constexpr intptr_t kStdOutputPseudo = -11;
inline constexpr intptr_t kStdErrorPseudo = -12;

// A UTF-8 C locale for the wide character classes, whatever the process locale is.
locale_t UnicodeLocale();
// Upper-case form used by every case-insensitive comparison.
wchar_t FoldCase(wchar_t c);

}  // namespace winplat
