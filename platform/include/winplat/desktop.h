// The freedesktop side of file associations: the user's folders, application entries, MIME
// definitions and default applications (mimeapps.list, through xdg-mime). All per user.
#pragma once

#include <string>
#include <vector>

namespace winplat {

// $XDG_DATA_HOME and $XDG_CONFIG_HOME, or their defaults under $HOME; empty when neither is set.
std::string DesktopDataHome();
std::string DesktopConfigHome();

// Writes <data>/applications/<fileName> that opens files with the program, for the MIME types,
// with the icon (a theme name or a path; none when empty); the desktop's index of that folder
// is refreshed after writing and after removing.
bool WriteDesktopEntry(const std::string& fileName, const std::string& name, const std::string& program,
                       const std::string& icon, const std::vector<std::string>& mimeTypes);
bool RemoveDesktopEntry(const std::string& fileName);

struct MimeGlob {
  std::string type;
  std::string comment;  // empty: the type exists already and only gains the pattern
  std::string pattern;  // "*.ext"
};
// Writes <data>/mime/packages/<packageName>.xml and rebuilds the user's MIME cache. A pattern of
// a type that exists already is left out where the system's databases give it a type; where one
// is written, the type's definition carries the system's descriptions with it.
bool WriteMimePackage(const std::string& packageName, const std::vector<MimeGlob>& globs);
// The type that the MIME databases of the system's data folders (those after the user's own)
// give the pattern ("*.ext", compared ignoring case); "" when none does.
std::string SystemGlobType(const std::string& pattern);
// The elements that describe the type in the system's MIME databases (its comments in every
// language, its acronym), as XML lines; "" when the system has no such type.
std::string SystemTypeDescription(const std::string& mimeType);
bool RemoveMimePackage(const std::string& packageName);

// The desktop file that opens the type by default ("" when none), as `xdg-mime query default`
// tells it on a desktop without a tool of its own: the default a mimeapps.list names, else the
// first application that an applications folder's lists give for the type.
// passedOver: a desktop file not counted.
std::string QueryDefaultApplication(const std::string& mimeType, const std::string& passedOver = {});
// The type whose default the desktop opens files of the type with: the type itself when an
// application (other than passedOver) is its default; else the nearest type it is a kind of that
// has one (application/x-java-archive: application/zip, where no program names .jar files);
// else the first type met on that way that is a kind of none, whose default, once one is set,
// answers for the type.
std::string AnsweringType(const std::string& mimeType, const std::string& passedOver = {});
// The types that the type is a kind of, as the MIME databases of the data folders list them
// (application/x-java-archive: application/zip). For a type that no application names, the
// desktop answers with the default of such a type.
std::vector<std::string> ParentTypes(const std::string& mimeType);
// The default that a mimeapps.list names ("" when none does), passing over one.
std::string ListedDefaultApplication(const std::string& mimeType, const std::string& passedOver = {});
// The first application that the applications folders' defaults and indexes give for the type,
// passing over one ("" when none).
std::string IndexedApplication(const std::string& mimeType, const std::string& passedOver = {});
// The type's default in the user's own mimeapps.list ("" when it names none): what a program
// that sets and restores defaults there has to compare with.
std::string UserDefaultApplication(const std::string& mimeType);
bool SetDefaultApplication(const std::string& desktopFile, const std::string& mimeType);
// Drops the type's default from the user's mimeapps.list when it names this desktop file.
bool RemoveDefaultApplication(const std::string& desktopFile, const std::string& mimeType);

// A default in the list of the user's applications folder: it ranks below every default of
// the user's and the system's configuration and above the indexes, so it keeps what the
// desktop answered when a new entry of the user's would otherwise come first in the indexes.
bool SetFallbackDefault(const std::string& desktopFile, const std::string& mimeType);
// Drops the type's line there when it names this desktop file.
bool RemoveFallbackDefault(const std::string& desktopFile, const std::string& mimeType);

}  // namespace winplat
