/*
 * Registers a program with a freedesktop-style desktop and answers which application opens a MIME
 * type, by reading and writing the files the XDG specifications define. Writers (desktop entries,
 * MIME packages, default lines in mimeapps.list) go through WriteWhole, so each file is replaced
 * by a single rename. Desktop entries and MIME packages then refresh the matching database with
 * update-desktop-database or update-mime-database. Lookups read mimeapps.list, defaults.list,
 * mimeinfo.cache, globs2, subclasses and per-type XML files directly, and only
 * SetDefaultApplication starts xdg-mime. Folder lists put the user's own home first when it is
 * known, then the XDG_*_DIRS list or its default.
 */
#include "winplat/desktop.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>

#include "winplat/capture.h"

namespace winplat {
namespace {

// Uses the variable only when it holds an absolute path; otherwise returns HOME plus underHome,
// e.g. HOME=/home/u gives "/home/u/.local/share". When HOME is unset or relative it returns "",
// which every caller here treats as having no user folder.
std::string FromEnvironment(const char* variable, const char* underHome) {
  const char* value = getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') return {};
  return std::string(home) + underHome;
}

// Written beside the file and moved into place, so a reader never sees half of it.
bool WriteWhole(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  // Errors from create_directories are not checked here; a folder that could not be made shows up
  // as the ofstream failing below.
  std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary sits in the same folder as the target, so the rename stays on one filesystem and
  // replaces the file in one step.
  const std::filesystem::path temporary = path.string() + ".tazlo-new";
  {
    // The stream lives only in this block, so it is closed before the rename and all the text has
    // been handed over under the temporary name first.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) std::filesystem::remove(temporary, ec);
  return !ec;
}

// Quoted for the Exec key when it holds a reserved character (escaped inside double quotes);
// plain otherwise, which is how xdg-mime finds the program.
std::string QuoteExecArgument(const std::string& text) {
  // Example: /opt/my app/run comes back as "/opt/my app/run", while /usr/bin/viewer holds none of
  // the listed characters and is returned unchanged.
  if (text.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Inside double quotes only the quote, backtick, dollar and backslash take a backslash, so
    // every other character is copied as it is.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Single quotes are left alone because every attribute written in this file is double-quoted.
std::string EscapeXml(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// Rebuilds the user's MIME cache from the packages under data/mime. The tool's output is
// discarded, and only a zero result counts as success. Returns false when there is no data home.
bool UpdateMimeDatabase() {
  const std::string data = DesktopDataHome();
  if (data.empty()) return false;
  std::string ignored;
  return RunAndCapture({"update-mime-database", data + "/mime"}, &ignored) == 0;
}

// The desktop finds applications by type through the index of each applications folder
// (mimeinfo.cache): an entry written or removed without it stays unseen, or seen after it went.
bool UpdateDesktopDatabase(const std::filesystem::path& applications) {
  std::string ignored;
  return RunAndCapture({"update-desktop-database", applications.string()}, &ignored) == 0;
}

// Empty parts are dropped, so "a::b:" gives {"a","b"} and "" gives an empty list. The ':' search
// paths and the ';'-terminated entry lists both rely on this.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::vector<std::string> ConfigFolders() {
  std::vector<std::string> folders;
  const std::string home = DesktopConfigHome();
  if (!home.empty()) folders.push_back(home);
  const char* dirs = getenv("XDG_CONFIG_DIRS");
  // When XDG_CONFIG_DIRS is unset or empty, /etc/xdg is used, as the XDG base directory
  // specification sets out.
  for (const std::string& dir : SplitList(dirs && *dirs ? dirs : "/etc/xdg", ':')) folders.push_back(dir);
  return folders;
}

std::vector<std::string> DataFolders() {
  std::vector<std::string> folders;
  const std::string home = DesktopDataHome();
  if (!home.empty()) folders.push_back(home);
  const char* dirs = getenv("XDG_DATA_DIRS");
  // When XDG_DATA_DIRS is unset or empty, the specification's default pair of folders is used.
  for (const std::string& dir : SplitList(dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/", ':'))
    folders.push_back(dir);
  return folders;
}

// The data folders after the user's own.
std::vector<std::string> SystemDataFolders() {
  std::vector<std::string> folders = DataFolders();
  // The first entry is dropped only when a data home was actually put in front, so a missing HOME
  // keeps every system folder.
  if (!DesktopDataHome().empty() && !folders.empty()) folders.erase(folders.begin());
  return folders;
}

// The first line "type=..." of a section of a key file, its value; "" when there is none.
std::string ListedFor(const std::filesystem::path& file, const std::string& section, const std::string& mimeType) {
  // A missing file fails to open, the loop never runs, and the result is "".
  std::ifstream in(file, std::ios::binary);
  std::string line, current;
  const std::string prefix = mimeType + "=";
  while (std::getline(in, line)) {
    // Drops a trailing CR, so files with CRLF endings still match their section headers and keys.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A header is kept whole, brackets included, which is why callers pass sections such as
    // "[Default Applications]".
    if (!line.empty() && line[0] == '[') current = line;
    else if (current == section && line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return {};
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  // Folds case byte by byte through tolower, so only ASCII letters compare equal across case. The
  // lengths must match first.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// True when the entry exists in the applications folder of any data folder. An error from exists
// counts as absent.
bool DesktopFileExists(const std::string& desktopFile) {
  std::error_code ec;
  for (const std::string& folder : DataFolders())
    if (std::filesystem::exists(std::filesystem::path(folder) / "applications" / desktopFile, ec)) return true;
  return false;
}

}  // namespace

std::string DesktopDataHome() { return FromEnvironment("XDG_DATA_HOME", "/.local/share"); }
std::string DesktopConfigHome() { return FromEnvironment("XDG_CONFIG_HOME", "/.config"); }

bool WriteDesktopEntry(const std::string& fileName, const std::string& name, const std::string& program,
                       const std::string& icon, const std::vector<std::string>& mimeTypes) {
  const std::string data = DesktopDataHome();
  // A name holding '/' is refused so the entry can only land directly inside the user's
  // applications folder.
  if (data.empty() || fileName.find('/') != std::string::npos) return false;
  // %f tells the desktop to pass one file. Each type ends with ';', e.g.
  // {"text/plain","text/x-log"} gives MimeType=text/plain;text/x-log;.
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + QuoteExecArgument(program) +
                     " %f\n";
  if (!icon.empty()) text += "Icon=" + icon + "\n";
  text += "Terminal=false\nMimeType=";
  for (const std::string& type : mimeTypes) text += type + ";";
  text += "\n";
  const std::filesystem::path applications = std::filesystem::path(data) / "applications";
  if (!WriteWhole(applications / fileName, text)) return false;
  // The refresh result is not checked: once the file is written, true is returned whether the
  // index was updated or not.
  UpdateDesktopDatabase(applications);
  return true;
}

bool RemoveDesktopEntry(const std::string& fileName) {
  const std::string data = DesktopDataHome();
  if (data.empty() || fileName.find('/') != std::string::npos) return false;
  const std::filesystem::path applications = std::filesystem::path(data) / "applications";
  std::error_code ec;
  // A file that is not there makes remove return false without setting ec, so nothing is refreshed
  // and the call still reports success.
  const bool removed = std::filesystem::remove(applications / fileName, ec);
  if (ec) return false;
  if (removed) UpdateDesktopDatabase(applications);
  return true;
}

bool WriteMimePackage(const std::string& packageName, const std::vector<MimeGlob>& globs) {
  const std::string data = DesktopDataHome();
  if (data.empty() || packageName.find('/') != std::string::npos) return false;
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const MimeGlob& glob : globs) {
    std::string description;
    // A glob with no comment is left out entirely when the system already maps its pattern to some
    // type, which keeps the system's mapping in charge.
    if (glob.comment.empty()) {
      if (!SystemGlobType(glob.pattern).empty()) continue;
      // The user's database answers for the whole type, before the system's: a definition
      // without the system's comments would leave every program showing the bare type name.
      description = SystemTypeDescription(glob.type);
    } else {
      // A comment given by the caller replaces the system's descriptions; it is escaped because it
      // goes into element text.
      description = "    <comment>" + EscapeXml(glob.comment) + "</comment>\n";
    }
    text += "  <mime-type type=\"" + EscapeXml(glob.type) + "\">\n" + description;
    text += "    <glob pattern=\"" + EscapeXml(glob.pattern) + "\"/>\n  </mime-type>\n";
  }
  text += "</mime-info>\n";
  // Stored as packageName.xml under mime/packages, which update-mime-database reads. Unlike a
  // desktop entry, a failed refresh fails the whole call. An empty globs list still writes a
  // package that defines no types.
  if (!WriteWhole(std::filesystem::path(data) / "mime" / "packages" / (packageName + ".xml"), text)) return false;
  return UpdateMimeDatabase();
}

bool RemoveMimePackage(const std::string& packageName) {
  const std::string data = DesktopDataHome();
  if (data.empty() || packageName.find('/') != std::string::npos) return false;
  std::error_code ec;
  // Removing a package that is not there leaves ec clear, so the database is still rebuilt and the
  // result rests on that alone.
  std::filesystem::remove(std::filesystem::path(data) / "mime" / "packages" / (packageName + ".xml"), ec);
  return !ec && UpdateMimeDatabase();
}

std::string SystemGlobType(const std::string& pattern) {
  // Only the system folders are searched, so the user's own package never hides a system glob. The
  // first match across folders and lines wins; "" means none.
  for (const std::string& folder : SystemDataFolders()) {
    std::ifstream in(std::filesystem::path(folder) / "mime" / "globs2", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // "weight:type:pattern[:flags]"; a case-sensitive pattern is rare and compared the same.
      const std::vector<std::string> fields = SplitList(line, ':');
      if (line.empty() || line[0] == '#' || fields.size() < 3) continue;
      if (EqualIgnoringCase(fields[2], pattern)) return fields[1];
    }
  }
  return {};
}

std::string SystemTypeDescription(const std::string& mimeType) {
  // The type becomes a path below mime/, e.g. text/plain reads mime/text/plain.xml. A type with no
  // '/' or with ".." is refused.
  if (mimeType.find("..") != std::string::npos || mimeType.find('/') == std::string::npos) return {};
  for (const std::string& folder : SystemDataFolders()) {
    // update-mime-database writes each type's definition with one element a line.
    std::ifstream in(std::filesystem::path(folder) / "mime" / (mimeType + ".xml"), std::ios::binary);
    // The first folder that holds the file gives the answer, even when the file has no description
    // lines.
    if (!in) continue;
    std::string line, description;
    while (std::getline(in, line)) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      const std::string element = line.substr(start);
      for (const char* name : {"<comment", "<acronym", "<expanded-acronym"}) {
        const size_t length = strlen(name);
        // The next character must be '>' or ' ', so <comment> and <comment xml:lang="de"> match
        // but longer element names do not. A line that is exactly the name reaches the terminating
        // null, which fails both tests.
        if (element.compare(0, length, name) == 0 && (element[length] == '>' || element[length] == ' ')) {
          // Lines are copied verbatim under a four-space indent, so language variants and escaped
          // text carry over unchanged.
          description += "    " + element + "\n";
          break;
        }
      }
    }
    return description;
  }
  return {};
}

std::string ListedDefaultApplication(const std::string& mimeType, const std::string& passedOver) {
  // What xdg-mime answers on a desktop it has no tool for, read here: starting it costs about
  // a second, far too long for a menu. The mimeapps.list files (the desktop's own before the
  // common one, config folders before the applications folders) name defaults; the first entry
  // that still exists is the answer.
  std::vector<std::string> prefixes;
  if (const char* desktops = getenv("XDG_CURRENT_DESKTOP")) {
    for (std::string desktop : SplitList(desktops, ':')) {
      // Names are lowercased, so XDG_CURRENT_DESKTOP=GNOME:Unity yields gnome-mimeapps.list, then
      // unity-mimeapps.list, then the plain mimeapps.list.
      for (char& c : desktop) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      prefixes.push_back(desktop + "-");
    }
  }
  // The empty prefix goes last, so in each folder the desktop's own lists are read before the
  // common one.
  prefixes.push_back("");
  std::vector<std::filesystem::path> lists;
  // Every config folder with every prefix comes before any applications folder, matching the order
  // given in the comment above.
  for (const std::string& folder : ConfigFolders())
    for (const std::string& prefix : prefixes) lists.push_back(std::filesystem::path(folder) / (prefix + "mimeapps.list"));
  for (const std::string& folder : DataFolders())
    for (const std::string& prefix : prefixes)
      lists.push_back(std::filesystem::path(folder) / "applications" / (prefix + "mimeapps.list"));
  for (const std::filesystem::path& list : lists) {
    // passedOver lets a caller skip one entry, such as its own, and get the next default. Entries
    // whose desktop file no longer exists are skipped.
    for (const std::string& desktopFile : SplitList(ListedFor(list, "[Default Applications]", mimeType), ';'))
      if (desktopFile != passedOver && DesktopFileExists(desktopFile)) return desktopFile;
  }
  return {};
}

std::string IndexedApplication(const std::string& mimeType, const std::string& passedOver) {
  // Then each applications folder, the user's first: its list of defaults, then its index of
  // the applications by type; the first entry that names the type.
  const char* menuPrefix = getenv("XDG_MENU_PREFIX");
  for (const std::string& folder : DataFolders()) {
    // When XDG_MENU_PREFIX is unset, the first prefix is "" and the break below ends the pass, so
    // each folder is read once.
    for (const std::string& prefix : {std::string(menuPrefix ? menuPrefix : ""), std::string()}) {
      const std::filesystem::path applications = std::filesystem::path(folder) / "applications";
      for (const char* index : {"defaults.list", "mimeinfo.cache"}) {
        const std::string section = std::string(index) == "defaults.list" ? "[Default Applications]" : "[MIME Cache]";
        // Unlike ListedDefaultApplication, these entries are not checked for existence; the first
        // one other than passedOver is returned.
        for (const std::string& desktopFile : SplitList(ListedFor(applications / (prefix + index), section, mimeType), ';'))
          if (desktopFile != passedOver) return desktopFile;
      }
      if (prefix.empty()) break;
    }
  }
  return {};
}

// An answer from the mimeapps.list files wins. Only when it is empty are defaults.list and
// mimeinfo.cache read.
std::string QueryDefaultApplication(const std::string& mimeType, const std::string& passedOver) {
  const std::string listed = ListedDefaultApplication(mimeType, passedOver);
  return listed.empty() ? IndexedApplication(mimeType, passedOver) : listed;
}

std::string AnsweringType(const std::string& mimeType, const std::string& passedOver) {
  // Breadth first, as the desktop looks; bounded, since a database may hold a loop.
  std::vector<std::string> types{mimeType};
  std::set<std::string> seen;
  std::string topmost;
  // At most 32 distinct types are tried. The queue may hold the same type twice, and seen skips
  // the repeat.
  for (size_t i = 0; i < types.size() && seen.size() < 32; ++i) {
    const std::string type = types[i];
    if (!seen.insert(type).second) continue;
    if (!QueryDefaultApplication(type, passedOver).empty()) return type;
    const std::vector<std::string> parents = ParentTypes(type);
    // topmost is the first type met that has no parents. If nothing answers for text/x-log with
    // parent text/plain, and text/plain has no parent, the result is text/plain. If every type
    // tried had parents, the original type is returned.
    if (parents.empty() && topmost.empty()) topmost = type;
    types.insert(types.end(), parents.begin(), parents.end());
  }
  return topmost.empty() ? mimeType : topmost;
}

std::vector<std::string> ParentTypes(const std::string& mimeType) {
  std::vector<std::string> parents;
  // Reads the subclasses file of every data folder, the user's first, and keeps each parent once,
  // in the order met.
  for (const std::string& folder : DataFolders()) {
    std::ifstream in(std::filesystem::path(folder) / "mime" / "subclasses", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      // "type parent", one pair a line.
      const size_t blank = line.find(' ');
      // The first field must equal the type exactly, so a line for a longer type that merely
      // starts with this one is skipped.
      if (blank == std::string::npos || line.compare(0, blank, mimeType) != 0 || blank != mimeType.size()) continue;
      const std::string parent = line.substr(blank + 1);
      if (!parent.empty() && std::find(parents.begin(), parents.end(), parent) == parents.end()) parents.push_back(parent);
    }
  }
  return parents;
}

// Reads only the user's own mimeapps.list and returns the first entry of the first matching line.
// For example, text/plain=a.desktop;b.desktop; gives a.desktop. The entry's desktop file is not
// checked for existence.
std::string UserDefaultApplication(const std::string& mimeType) {
  const std::string config = DesktopConfigHome();
  if (config.empty()) return {};
  std::ifstream in(std::filesystem::path(config) / "mimeapps.list", std::ios::binary);
  std::string line, section;
  const std::string prefix = mimeType + "=";
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') section = line;
    if (section == "[Default Applications]" && line.compare(0, prefix.size(), prefix) == 0) {
      std::string value = line.substr(prefix.size());
      return value.substr(0, value.find(';'));
    }
  }
  return {};
}

bool SetDefaultApplication(const std::string& desktopFile, const std::string& mimeType) {
  std::string ignored;
  // Hands the change to xdg-mime default; success means it exited with 0.
  return RunAndCapture({"xdg-mime", "default", desktopFile, mimeType}, &ignored) == 0;
}

namespace {

// Sets (or, with an empty desktopFile, drops) the type's line under [Default Applications] of
// a mimeapps.list; only when it names `only` if that is given. Other lines stay as they are.
bool EditDefault(const std::filesystem::path& path, const std::string& mimeType, const std::string& desktopFile,
                 const std::string& only) {
  std::ifstream in(path, std::ios::binary);
  // With no file to read and nothing to add, there is nothing to write.
  if (!in && desktopFile.empty()) return true;
  std::string line, text, section;
  // placed starts true when dropping, so place() never adds a line then. changed decides whether
  // the file is rewritten at all.
  bool changed = false, placed = desktopFile.empty(), sawSection = false;
  const std::string prefix = mimeType + "=";
  // Writes the new line at most once, so further lines for the same type are dropped rather than
  // duplicated.
  auto place = [&] {
    if (placed) return;
    text += prefix + desktopFile + ";\n";
    placed = changed = true;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // On leaving [Default Applications] without a line placed yet, the new line goes at the end
      // of that section, before the next header.
      if (section == "[Default Applications]") place();
      section = line;
      if (section == "[Default Applications]") sawSection = true;
    }
    if (section == "[Default Applications]" && line.compare(0, prefix.size(), prefix) == 0) {
      const std::vector<std::string> named = SplitList(line.substr(prefix.size()), ';');
      // When `only` is given, a line whose first entry names another program is kept as it is.
      // Marking it placed stops a new line from being added, because the default belongs to
      // someone else.
      if (!only.empty() && (named.empty() || named.front() != only)) {
        text += line + "\n";
        placed = true;
        continue;
      }
      // A matching line is dropped whole, together with any other entries on it. When setting,
      // place() writes the replacement in its spot; e.g. text/plain=old.desktop; becomes
      // text/plain=new.desktop;.
      changed = true;
      place();
      continue;
    }
    text += line + "\n";
  }
  in.close();
  // Reaching here unplaced means the section was last or absent, so the line is appended at the
  // end and the header is added when the file has none.
  if (!placed) {
    if (!sawSection) text += "[Default Applications]\n";
    place();
  }
  // When nothing changed, nothing is written and the call succeeds.
  return !changed || WriteWhole(path, text);
}

std::filesystem::path FallbackList() {
  const std::string data = DesktopDataHome();
  // Returns "" as the path when there is no data home. In ListedDefaultApplication's order this
  // list is read after every config-folder list.
  return data.empty() ? std::filesystem::path() : std::filesystem::path(data) / "applications" / "mimeapps.list";
}

}  // namespace

bool RemoveDefaultApplication(const std::string& desktopFile, const std::string& mimeType) {
  // xdg-mime sets defaults but cannot drop one: the line goes from the user's list here.
  const std::string config = DesktopConfigHome();
  // An empty desktopFile would make `only` empty and drop the line whoever it names, so it is
  // refused.
  if (config.empty() || desktopFile.empty()) return false;
  return EditDefault(std::filesystem::path(config) / "mimeapps.list", mimeType, "", desktopFile);
}

bool SetFallbackDefault(const std::string& desktopFile, const std::string& mimeType) {
  const std::filesystem::path list = FallbackList();
  // Puts the default in the data-home list rather than the user's config list.
  return !list.empty() && !desktopFile.empty() && EditDefault(list, mimeType, desktopFile, "");
}

bool RemoveFallbackDefault(const std::string& desktopFile, const std::string& mimeType) {
  const std::filesystem::path list = FallbackList();
  // Drops the type's line from the data-home list, but only if that line's first entry is
  // desktopFile.
  return !list.empty() && !desktopFile.empty() && EditDefault(list, mimeType, "", desktopFile);
}

}  // namespace winplat
