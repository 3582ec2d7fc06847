// The one place where an archive item's path becomes a disk path. Every reader and back end
// goes through it, so that no entry is ever written outside its target folder.
#pragma once

#include <limits.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winplat/types.h"

namespace winplat {

// Item paths put '\' between their parts, but on this system a backslash is an ordinary character
// of a name. Inside an item path a real backslash is held as kBackslashStandIn (the private-use
// character other Unix layers for Windows-shaped programs use for it), and it turns back into
// '\' where a name meets the disk or a person. A real U+F05C in a name is held as
// kStandInItself, a value outside Unicode that no decoder yields, so that the two never meet.
// Only a name the format says was written on Windows takes '\' as a separator.
inline constexpr wchar_t kBackslashStandIn = static_cast<wchar_t>(0xF05C);
inline constexpr wchar_t kStandInItself = static_cast<wchar_t>(0x11F05C);

// One character of a name as an item path holds it: '/' separates; '\' does too where
// backslashSeparates (a name written on Windows), and is a character of the name elsewhere.
// Inline: a listing maps every character of every name through it.
inline wchar_t ItemCharOf(wchar_t c, bool backslashSeparates) {
  if (c == L'/') return L'\\';
  if (c == L'\\') return backslashSeparates ? c : kBackslashStandIn;
  return c == kBackslashStandIn ? kStandInItself : c;
}
// A name written on a Unix-like system ('/' between its parts, '\' a character: tar, zips made on
// Unix, Rock Ridge, a relative disk path) as an item path.
std::wstring UnixNameToItemPath(std::wstring_view name);
void UnixNameToItemPath(wchar_t* name);  // in place, NUL-terminated
// A name written on Windows ('\' or '/' between its parts) as an item path, in place.
void WindowsNameToItemPath(wchar_t* name);
// One part of an item path as the name it stands for on disk and on screen, and back: a plain
// name (a disk name, one typed by the user) as one part of an item path.
std::wstring PlainNameOf(std::wstring_view part);
std::wstring ItemPartOf(std::wstring_view name);
// An item path as a name written on a Unix-like system, and as a person here reads it: '/'
// between its parts, a backslash as itself.
std::wstring ItemPathToUnixName(std::wstring_view path);

// Whether an item path ('\' or '/' between its parts) holds a ".." part: such an item is refused
// wherever it would be written.
// Without withLast only a ".." with a part after it counts: a reader still lists such an item
// and goes on, and writing refuses it.
bool ItemPathHasParentStep(std::wstring_view item, bool withLast = true);

// A disk path's folder (empty when it has none) and its last name. On disk only '/' separates:
// a backslash there is part of a name.
std::wstring_view DiskFolderOf(std::wstring_view path);
std::wstring_view DiskNameOf(std::wstring_view path);

enum class ItemPathVerdict {
  kOk,
  kRefused,  // a ".." component, a file without a name, or a link on the way
  kTooLong,  // the joined path does not fit the caller's limit
};

// Joins folder (a disk path with '/', or empty for a path relative to nothing) and the item's
// archive path ('\' or '/' separated). stripPrefix, when the item starts with it as whole
// components (without case; either separator), is taken off the front first.
// The policy: a drive letter, leading separators, empty and "." components are dropped; any
// ".." component refuses the item (it is never "repaired" into a different name). A folder item
// whose name reduces to nothing is the folder itself (*out = folder: nothing to make); a file
// item without a name is refused. maxChars bounds the result (terminator not counted; 0: no
// bound). With a non-empty folder, every existing step between the folder and the item that
// is a link refuses the item too, and so does the item itself when it is a folder and a link.
ItemPathVerdict ItemToDiskPath(std::wstring_view folder, std::wstring_view item, std::wstring_view stripPrefix,
                               bool isFolder, size_t maxChars, std::wstring* out);

// Whether an existing step of path below folder is a link (withLast: path itself too). A write
// through such a step would land wherever the link points.
bool LinkOnTheWay(std::wstring_view folder, std::wstring_view path, bool withLast);

// How a walk below a target folder ended.
enum class FolderStep {
  kOk,
  kMissing,    // a step does not exist (and was not to be made)
  kLink,       // a step is a link
  kNotFolder,  // a step is something other than a folder
  kFailed,     // the system refused (error holds its Win32 code)
};

// The output folders of an extraction, held open. Each step below the target folder is opened
// relative to its parent's handle without following a link (made there when missing and
// asked for), so a link on the way is found once per folder, and what is created through a
// held handle lands in the folder that was checked, whatever happens to the names meanwhile.
// The handles of the folder last walked and its parents stay open. One thread at a time.
class COutputFolders {
 public:
  COutputFolders() = default;
  ~COutputFolders() { Reset(); }
  COutputFolders(const COutputFolders&) = delete;
  COutputFolders& operator=(const COutputFolders&) = delete;

  // The handle (a descriptor the object keeps; valid until its next walk) of root/relative,
  // relative '/'-separated and free of "." and "..". The root itself may be reached through
  // a link; nothing below it may.
  FolderStep Walk(std::wstring_view root, std::wstring_view relative, bool create, int* fd, DWORD* error);
  // The target folder of the last walk.
  const std::wstring& Root() const { return root_; }
  // Whether the folder of the last walk was made by this object, is held since, and had no
  // link made in it (NoteLinkMade): what stands in it was made through these handles.
  bool HoldsOwnFolder() const { return !chain_.empty() && chain_.back().ownSinceMade; }
  // A symbolic link was made in the folder of the last walk.
  void NoteLinkMade() {
    if (!chain_.empty()) chain_.back().ownSinceMade = false;
  }
  void Reset();

 private:
  struct Step {
    std::wstring name;
    int fd;
    bool ownSinceMade;
  };
  std::wstring root_;
  int rootFd_ = -1;
  std::vector<Step> chain_;  // the steps below the root now held
  // The relative path of the last walk, while it ended in a held folder: an extraction walks
  // to the same folder for each of its items, and twice for each (the check, the create).
  std::wstring walked_;
  bool walkedHeld_ = false;
};

class CMadeFolders;

// What a thread's output goes through while it works for an extraction run: the held output
// folders (null: names are walked as they are), the record of the folders the run makes, and
// the run's own record (the engine's; opaque here).
struct COutputRun {
  COutputFolders* folders = nullptr;
  CMadeFolders* made = nullptr;
  void* owner = nullptr;
};

// While it lives, the calling thread works for run: a thread of the run (one the outside library
// calls back on too) enters it once. Innermost wins; a part left null is the enclosing scope's.
class COutputRunScope {
 public:
  explicit COutputRunScope(const COutputRun& run);
  ~COutputRunScope();
  COutputRunScope(const COutputRunScope&) = delete;
  COutputRunScope& operator=(const COutputRunScope&) = delete;

 private:
  COutputRun outer_;
};

// The run the calling thread works for (every part null outside a scope).
const COutputRun& CurrentOutputRun();

// The thread's held folders whose target holds path (the last walk's root), or null: a path
// outside them is written by name.
COutputFolders* HeldFoldersFor(std::wstring_view path);

// For a path below the thread's held folders: a new descriptor (the caller closes it) of the
// folder to hold the path, made with its parents when create, and the path's last name.
// -1 with *error 0 when no held folders cover the path; -1 with a Win32 code when the way is
// refused (ERROR_ACCESS_DENIED for a link) or missing.
int OpenHeldParent(std::wstring_view path, bool create, std::string* name, DWORD* error);

// Creates path as a new file (exclusive; a link at its name is never followed), through the
// held folders when they cover it, else by name. INVALID_HANDLE_VALUE with the Win32 error.
HANDLE CreateNewFile(std::wstring_view path, DWORD* error);

// What stands at path's name, looked at without following a link, through the held folders when
// they cover path, else by name. False when nothing does (or it cannot be looked at).
struct CNameEntry {
  unsigned long long device = 0, inode = 0;
  bool folder = false;
};
bool LookAtName(std::wstring_view path, CNameEntry* entry);

// Creates a new file named name (one name, in the system's form) in the folder that holds path,
// as CreateNewFile creates one. INVALID_HANDLE_VALUE with the Win32 error.
HANDLE CreateNewFileBeside(std::wstring_view path, const char* name, DWORD* error);

// Removes from the folder that holds path each plain file whose name (in the system's form) starts
// with prefix and that stale says is to go. A folder the thread's held folders made and hold since
// (it holds only what the run put there) is not looked at.
void SweepFolderOf(std::wstring_view path, std::string_view prefix,
                   const std::function<bool(std::string_view name)>& stale);

// Gives the file named from (one name, in the system's form) in to's folder the name to, in
// place of what is there (a file or a link at to goes, in one step; a folder stays and fails the
// move). 0 or the Win32 error.
DWORD PutInPlace(std::string_view from, std::wstring_view to);

// Makes the folder path and its parents through the held folders. False when they do not
// cover it (the caller makes it by name); else true with *error 0 or the Win32 code.
bool MakeHeldFolder(std::wstring_view path, DWORD* error);

// Whether path lies inside folder as plain text (no "..", after folder and a separator).
bool IsInsideFolder(std::wstring_view folder, std::wstring_view path);

// Whether a and b name the same folder as text (a separator at the end does not count).
bool IsSameFolderPath(std::wstring_view a, std::wstring_view b);

// Whether a symbolic link at path (below folder) to target stays inside folder: target is
// relative and, read from the link's own folder, never climbs above folder. A ".." after a
// name is refused too: that name may be a link, whose parent is not the one the text shows.
bool LinkTargetStaysInside(std::wstring_view folder, std::wstring_view path, std::wstring_view target);

// Whether an archive path (a hard link's target) names a place outside the archive's tree: it is
// absolute (a leading separator or a drive letter) or holds a ".." component.
bool ItemPathLeavesArchive(std::wstring_view item);

// The length in bytes from which a symbolic link's target is more than the system takes (a
// path's, PATH_MAX with its terminator): such a link cannot be made.
inline constexpr size_t kLinkTargetLimit = PATH_MAX;

// Creates path as a symbolic link to target (never replacing anything, except, when
// replaceEmptyFile, a plain empty file under that name: the placeholder the overwrite rules
// made), through the held folders when they cover it, else by name, and gives the link itself
// lastWrite when set. 0 or the Win32 error.
DWORD CreateNewLink(std::wstring_view path, std::wstring_view target, const FILETIME* lastWrite,
                    bool replaceEmptyFile);

// Gives the file at existing (a plain file, never a link at its name) a second name, path, in
// place of the plain empty file there (the placeholder the overwrite rules made), through the
// held folders when they cover them, else by name. Nothing changes when the system refuses the
// link (another file system, one without hard links, too many names): the placeholder stays.
// 0 or the Win32 error.
DWORD CreateNewHardLink(std::wstring_view path, std::wstring_view existing);

// Makes path a named pipe (FIFO) with the permission bits mode, in place of the plain empty file
// there (the placeholder the overwrite rules made), through the held folders when they cover it,
// else by name, and gives it lastWrite when set (a pipe is never opened for it: that would wait
// for a writer). 0 or the Win32 error.
DWORD CreateNewFifo(std::wstring_view path, unsigned mode, const FILETIME* lastWrite = nullptr);

}  // namespace winplat
