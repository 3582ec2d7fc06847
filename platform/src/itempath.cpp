#include "winplat/itempath.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "winplat/error.h"
#include "winplat/file.h"
#include "winplat/text.h"
#include "winplat/time.h"

namespace winplat {

namespace {

// Names compared as views of known length: a comparison with a bare literal measures it on
// every call, and these run for each name of every item.
constexpr std::wstring_view kDot = L".";
constexpr std::wstring_view kDotDot = L"..";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:" alone or before a separator names a Windows drive; elsewhere ':' is a character of a
// name here ("a:b" is one file).
bool StartsWithDrive(std::wstring_view name) {
  return name.size() >= 2 && std::iswalpha(static_cast<wint_t>(name[0])) && name[1] == L':' &&
         (name.size() == 2 || IsSeparator(name[2]));
}

// The run the thread works for: one record, entered once by each thread of the run.
thread_local COutputRun t_run;

std::wstring_view WithoutTrailingSeparators(std::wstring_view folder) {
  while (folder.size() > 1 && folder.back() == L'/') folder.remove_suffix(1);
  return folder;
}

// The part of path below root ("" for root itself), or false when path is not below it.
bool RelativeTo(std::wstring_view root, std::wstring_view path, std::wstring_view* relative) {
  root = WithoutTrailingSeparators(root);
  if (root.empty() || path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) {
    *relative = {};
    return true;
  }
  if (root == L"/") {
    *relative = path.substr(1);
    return true;
  }
  if (path[root.size()] != L'/') return false;
  *relative = path.substr(root.size() + 1);
  return true;
}

FolderStep StepOfErrno(int err, DWORD* error) {
  *error = Win32FromErrno(err);
  switch (err) {
    case ENOENT: return FolderStep::kMissing;
    case ELOOP: return FolderStep::kLink;
    case ENOTDIR: return FolderStep::kNotFolder;
    default: return FolderStep::kFailed;
  }
}

// Opens (or makes, then opens) the folder name in parent, never through a link; *made says
// whether this call made it.
FolderStep OpenStep(int parent, const std::string& name, bool create, int* fd, bool* made, DWORD* error) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // A folder to make is made first: what already stands at the name (a folder, a link, a file)
  // answers "exists", and the open below looks at it.
  const int refused = !create ? EEXIST : mkdirat(parent, name.c_str(), 0777) != 0 ? errno : 0;
  *made = refused == 0;
  *fd = openat(parent, name.c_str(), kFlags);
  if (*fd >= 0) return FolderStep::kOk;
  int err = errno;
  if (err == ENOENT && refused != 0 && refused != EEXIST) err = refused;
  // O_NOFOLLOW with O_DIRECTORY may say "not a folder" for a link; look at the name itself.
  struct stat st;
  if (err == ENOTDIR && fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    err = ELOOP;
  return StepOfErrno(err, error);
}

// The item's path after the prefix, when the item starts with the prefix as whole components
// ('\' and '/' are one separator), compared without case: the prefix is a folder picked in a
// tree that shows "Docs" and "docs" as one folder, so the items of both lose it alike.
std::wstring_view AfterPrefix(std::wstring_view item, std::wstring_view prefix) {
  while (!prefix.empty() && IsSeparator(prefix.back())) prefix.remove_suffix(1);
  if (prefix.empty() || item.size() < prefix.size()) return item;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (IsSeparator(item[i]) && IsSeparator(prefix[i])) continue;
    if (IsSeparator(item[i]) || IsSeparator(prefix[i])) return item;
    if (CompareNoCase(item.substr(i, 1), prefix.substr(i, 1)) != 0) return item;
  }
  if (item.size() == prefix.size()) return {};
  if (!IsSeparator(item[prefix.size()])) return item;
  return item.substr(prefix.size() + 1);
}

}  // namespace

namespace {

wchar_t ItemToUnix(wchar_t c) {
  return c == L'\\' ? L'/' : c == kBackslashStandIn ? L'\\' : c == kStandInItself ? kBackslashStandIn : c;
}
wchar_t UnixToItem(wchar_t c) { return ItemCharOf(c, false); }

template <typename Map>
std::wstring Mapped(std::wstring_view text, Map map) {
  std::wstring out(text);
  for (wchar_t& c : out) c = map(c);
  return out;
}

}  // namespace

std::wstring UnixNameToItemPath(std::wstring_view name) { return Mapped(name, UnixToItem); }

void UnixNameToItemPath(wchar_t* name) {
  for (wchar_t* p = name; p && *p; p++) *p = UnixToItem(*p);
}

void WindowsNameToItemPath(wchar_t* name) {
  for (wchar_t* p = name; p && *p; p++) *p = ItemCharOf(*p, true);
}

// A part holds no separator, so the two directions of the Unix rule serve a single name too.
std::wstring PlainNameOf(std::wstring_view part) { return Mapped(part, ItemToUnix); }
std::wstring ItemPartOf(std::wstring_view name) { return Mapped(name, UnixToItem); }
std::wstring ItemPathToUnixName(std::wstring_view path) { return Mapped(path, ItemToUnix); }

bool ItemPathHasParentStep(std::wstring_view item, bool withLast) {
  for (size_t at = 0; at <= item.size();) {
    size_t end = at;
    while (end < item.size() && !IsSeparator(item[end])) end++;
    if (item.substr(at, end - at) == kDotDot && (withLast || end < item.size())) return true;
    at = end + 1;
  }
  return false;
}

std::wstring_view DiskFolderOf(std::wstring_view path) {
  const size_t cut = path.rfind(L'/');
  if (cut == std::wstring_view::npos) return {};
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::wstring_view DiskNameOf(std::wstring_view path) {
  const size_t cut = path.rfind(L'/');
  return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
}

bool IsInsideFolder(std::wstring_view folder, std::wstring_view path) {
  if (folder.empty()) return false;
  // The folder with one '/' behind it starts the path.
  const size_t base = folder.back() == L'/' ? folder.size() : folder.size() + 1;
  if (path.size() <= base || path.compare(0, folder.size(), folder) != 0 || path[base - 1] != L'/') return false;
  // No component of the rest may climb: a ".." stands between separators (or at the end). The
  // dots are found by the library's search, which goes over many characters at a time.
  const wchar_t* const end = path.data() + path.size();
  for (const wchar_t* dot = path.data() + base; dot < end - 1; dot++) {
    dot = std::wmemchr(dot, L'.', static_cast<size_t>(end - 1 - dot));
    if (!dot) break;
    if (dot[1] == L'.' && dot[-1] == L'/' && (dot + 2 == end || dot[2] == L'/')) return false;
  }
  return true;
}

void COutputFolders::Reset() {
  walkedHeld_ = false;
  for (auto& step : chain_) close(step.fd);
  chain_.clear();
  if (rootFd_ >= 0) close(rootFd_);
  rootFd_ = -1;
  root_.clear();
}

FolderStep COutputFolders::Walk(std::wstring_view root, std::wstring_view relative, bool create, int* fd,
                                DWORD* error) {
  *fd = -1;
  *error = 0;
  root = WithoutTrailingSeparators(root);
  // The folder of the last walk is still held, each step of it checked: nothing to walk again.
  if (walkedHeld_ && rootFd_ >= 0 && relative == walked_ && root == root_) {
    *fd = chain_.empty() ? rootFd_ : chain_.back().fd;
    return FolderStep::kOk;
  }
  walkedHeld_ = false;
  if (rootFd_ < 0 || root != root_) {
    std::wstring target(root);  // root may be this object's own Root()
    Reset();
    root_ = std::move(target);
    // The target folder is the caller's choice: reaching it through a link is fine.
    std::string name = WideToUtf8(root_);
    int opened = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0 && errno == ENOENT && create) {
      DWORD made = CreateDirectoryChain(root_);
      if (made != 0 && made != ERROR_ALREADY_EXISTS) {
        *error = made;
        return FolderStep::kFailed;
      }
      opened = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (opened < 0) return StepOfErrno(errno, error);
    rootFd_ = opened;
  }
  // Keep the held steps that the new folder shares, open the rest from there.
  size_t depth = 0, at = 0;
  int current = rootFd_;
  while (at < relative.size()) {
    size_t end = relative.find(L'/', at);
    if (end == std::wstring_view::npos) end = relative.size();
    std::wstring_view name = relative.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (depth < chain_.size() && chain_[depth].name == name) {
      current = chain_[depth++].fd;
      continue;
    }
    while (chain_.size() > depth) {
      close(chain_.back().fd);
      chain_.pop_back();
    }
    int next = -1;
    bool made = false;
    FolderStep step = OpenStep(current, WideToUtf8(name), create, &next, &made, error);
    if (made) CMadeFolders::Note(root_ + L"/" + std::wstring(relative.substr(0, end)));
    if (step != FolderStep::kOk) return step;
    chain_.push_back(Step{std::wstring(name), next, made});
    current = next;
    depth++;
  }
  while (chain_.size() > depth) {
    close(chain_.back().fd);
    chain_.pop_back();
  }
  walked_.assign(relative);
  walkedHeld_ = true;
  *fd = current;
  return FolderStep::kOk;
}

COutputRunScope::COutputRunScope(const COutputRun& run) : outer_(t_run) {
  if (run.folders) t_run.folders = run.folders;
  if (run.made) t_run.made = run.made;
  if (run.owner) t_run.owner = run.owner;
}

COutputRunScope::~COutputRunScope() { t_run = outer_; }

const COutputRun& CurrentOutputRun() { return t_run; }

COutputFolders* HeldFoldersFor(std::wstring_view path) {
  std::wstring_view relative;
  COutputFolders* held = t_run.folders;
  return held && RelativeTo(held->Root(), path, &relative) ? held : nullptr;
}

namespace {

DWORD ErrorOfStep(FolderStep step, DWORD error) {
  switch (step) {
    case FolderStep::kOk: return 0;
    case FolderStep::kLink: return ERROR_ACCESS_DENIED;
    case FolderStep::kMissing:
    case FolderStep::kNotFolder: return ERROR_PATH_NOT_FOUND;
    case FolderStep::kFailed: break;
  }
  return error ? error : ERROR_ACCESS_DENIED;
}

}  // namespace

namespace {

// The held handle (not a copy) of the folder to hold path, or -1 as OpenHeldParent tells.
int HeldParent(std::wstring_view path, bool create, std::string* name, DWORD* error) {
  *error = 0;
  // The path is compared with the held root once, then split below it.
  COutputFolders* held = t_run.folders;
  std::wstring_view relative;
  if (!held || !RelativeTo(held->Root(), path, &relative)) return -1;
  const size_t cut = relative.rfind(L'/');
  const std::wstring_view folder = cut == std::wstring_view::npos ? std::wstring_view() : relative.substr(0, cut);
  const std::wstring_view last = cut == std::wstring_view::npos ? relative : relative.substr(cut + 1);
  if (last.empty()) {
    *error = ERROR_INVALID_NAME;
    return -1;
  }
  int fd = -1;
  DWORD code = 0;
  FolderStep step = held->Walk(held->Root(), folder, create, &fd, &code);
  if (step != FolderStep::kOk) {
    *error = ErrorOfStep(step, code);
    return -1;
  }
  if (name) *name = WideToUtf8(last);
  return fd;
}

// Where a name in path's folder is reached: through the held handle of that folder (valid until
// the next walk) when the thread's held folders cover path, else from the current folder by the
// whole path. The name is path's last one, or beside (another name in that folder) when given.
// Either way the path is put in the system's form here, once. False with *error when the held
// folders refuse the way.
bool ReachName(std::wstring_view path, const char* beside, int* folder, std::string* name, DWORD* error) {
  *folder = HeldParent(path, false, beside ? nullptr : name, error);
  if (*folder >= 0) {
    if (beside) *name = beside;
    return true;
  }
  if (*error != 0) return false;
  *folder = AT_FDCWD;
  if (!beside) {
    *name = WideToUtf8(path);
    return true;
  }
  const std::wstring_view parent = DiskFolderOf(path);
  *name = parent.empty() ? std::string(beside) : WideToUtf8(parent) + "/" + beside;
  return true;
}

}  // namespace

int OpenHeldParent(std::wstring_view path, bool create, std::string* name, DWORD* error) {
  int fd = HeldParent(path, create, name, error);
  if (fd < 0) return -1;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) *error = Win32FromErrno(errno);
  return copy;
}

HANDLE CreateNewFile(std::wstring_view path, DWORD* error) {
  std::string name;
  int folder = HeldParent(path, false, &name, error);
  if (folder < 0 && *error == 0) {
    HANDLE file = CreateFileW(std::wstring(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) *error = GetLastError();
    return file;
  }
  if (folder < 0) return INVALID_HANDLE_VALUE;
  int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  return HandleFromFd(fd, true);
}

bool LookAtName(std::wstring_view path, CNameEntry* entry) {
  int folder = AT_FDCWD;
  std::string name;
  DWORD error = 0;
  if (!ReachName(path, nullptr, &folder, &name, &error)) return false;
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  entry->device = static_cast<unsigned long long>(st.st_dev);
  entry->inode = static_cast<unsigned long long>(st.st_ino);
  entry->folder = S_ISDIR(st.st_mode);
  return true;
}

HANDLE CreateNewFileBeside(std::wstring_view path, const char* name, DWORD* error) {
  // The folder's walk is the one path's own creation made: nothing is walked again.
  int folder = AT_FDCWD;
  std::string beside;
  if (!ReachName(path, name, &folder, &beside, error)) return INVALID_HANDLE_VALUE;
  const int fd = openat(folder, beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  return HandleFromFd(fd, true);
}

void SweepFolderOf(std::wstring_view path, std::string_view prefix,
                   const std::function<bool(std::string_view name)>& stale) {
  int folder = AT_FDCWD;
  std::string self;
  DWORD error = 0;
  if (!ReachName(path, ".", &folder, &self, &error)) return;
  // A folder this run made and held since holds only what the run put there.
  if (folder != AT_FDCWD && t_run.folders->HoldsOwnFolder()) return;
  const int fd = openat(folder, self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return;
  }
  // Names are collected first: a folder's listing is not to change under its reading.
  std::vector<std::string> found;
  try {
    while (const struct dirent* entry = readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
          (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN))
        found.emplace_back(name);
    }
    for (const std::string& name : found) {
      struct stat st;
      // Only a plain file goes, never what a link at the name leads to.
      if (stale(name) && fstatat(dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode))
        unlinkat(dirfd(listing), name.c_str(), 0);
    }
  } catch (const std::bad_alloc&) {
    // What was not looked at stays for a later run.
  }
  closedir(listing);
}

DWORD PutInPlace(std::string_view from, std::wstring_view to) {
  // By name: both names in one folder, so a folder swapped for a link meanwhile holds no from.
  // The folder's name is converted once, for both.
  const std::string target = WideToUtf8(to);
  const size_t cut = target.rfind('/');
  std::string source;
  if (cut != std::string::npos) source.assign(target, 0, cut + 1);
  source.append(from);
  if (rename(source.c_str(), target.c_str()) == 0) return 0;
  return errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST ? ERROR_ACCESS_DENIED : Win32FromErrno(errno);
}

bool MakeHeldFolder(std::wstring_view path, DWORD* error) {
  *error = 0;
  COutputFolders* held = HeldFoldersFor(path);
  if (!held) return false;
  std::wstring_view relative;
  RelativeTo(held->Root(), path, &relative);
  int fd = -1;
  DWORD code = 0;
  FolderStep step = held->Walk(held->Root(), relative, true, &fd, &code);
  *error = step == FolderStep::kNotFolder ? ERROR_DIRECTORY : ErrorOfStep(step, code);
  return true;
}

bool LinkOnTheWay(std::wstring_view folder, std::wstring_view path, bool withLast) {
  std::wstring_view relative;
  if (!RelativeTo(folder, path, &relative) || relative.empty()) return false;
  // Walk through the thread's held folders, so each folder is looked at once in an
  // extraction; else through folders held for this call alone.
  std::optional<COutputFolders> own;
  COutputFolders* held = t_run.folders ? t_run.folders : &own.emplace();
  size_t cut = relative.rfind(L'/');
  std::wstring_view parent = cut == std::wstring_view::npos ? std::wstring_view() : relative.substr(0, cut);
  int fd = -1;
  DWORD error = 0;
  // A step that is missing or a plain file holds no link beyond it: the write fails there.
  FolderStep step = held->Walk(folder, parent, false, &fd, &error);
  if (step != FolderStep::kOk || !withLast) return step == FolderStep::kLink;
  // A folder this run made and held since, with no link made in it, has no link at any name:
  // there is nothing to look at. Else the last name is walked too, and a folder there is then
  // held for what is made in it next.
  if (held->HoldsOwnFolder()) return false;
  return held->Walk(folder, relative, false, &fd, &error) == FolderStep::kLink;
}

namespace {

// A disk path rebuilt from an item's names: held to the caller's bound and to folder (no climbing
// name, no link on the way), then given out.
ItemPathVerdict Contained(std::wstring_view folder, bool isFolder, size_t maxChars, std::wstring&& path,
                          std::wstring* out) {
  if (maxChars && path.size() > maxChars) return ItemPathVerdict::kTooLong;
  if (!folder.empty()) {
    if (!IsInsideFolder(folder, path)) return ItemPathVerdict::kRefused;
    if (LinkOnTheWay(folder, path, isFolder)) return ItemPathVerdict::kRefused;
  }
  *out = std::move(path);
  return ItemPathVerdict::kOk;
}

// Writes name at out as a disk path ('/' between its names) and tells whether it went as it
// stands: a '\' alone between names, none of them empty, "." or "..", and no character that
// changes on the way; its leading separators and "." names (a tar's ".\usr\...") taken off
// first. Most names do, in a loop the compiler widens and a look at each separator; any other
// goes the long way.
bool CopyPlainName(std::wstring_view name, std::wstring& path) {
  while (!name.empty() && (IsSeparator(name[0]) || (name.size() >= 2 && name[0] == L'.' && IsSeparator(name[1]))))
    name.remove_prefix(IsSeparator(name[0]) ? 1 : 2);
  if (name.empty()) return false;
  const size_t base = path.size(), size = name.size();
  path.resize(base + size);
  wchar_t* const out = path.data() + base;
  const wchar_t* const in = name.data();
  unsigned odd = 0;
  for (size_t i = 0; i < size; i++) {
    const wchar_t c = in[i];
    odd |= (c == L'/') | (c == kBackslashStandIn) | (c == kStandInItself);
    out[i] = c == L'\\' ? L'/' : c;
  }
  if (odd) return false;
  // Each name between separators: neither empty nor "." nor "..".
  const wchar_t* const end = out + size;
  for (const wchar_t* part = out;;) {
    const wchar_t* cut = std::wmemchr(part, L'/', static_cast<size_t>(end - part));
    if (!cut) cut = end;
    const size_t length = static_cast<size_t>(cut - part);
    if (length == 0 || (part[0] == L'.' && (length == 1 || (length == 2 && part[1] == L'.')))) return false;
    if (cut == end) return true;
    part = cut + 1;
  }
}

}  // namespace

ItemPathVerdict ItemToDiskPath(std::wstring_view folder, std::wstring_view item, std::wstring_view stripPrefix,
                               bool isFolder, size_t maxChars, std::wstring* out) {
  out->clear();
  std::wstring_view name = AfterPrefix(item, stripPrefix);

  // Rebuild the name from its components: what is left can only name a place under the folder.
  if (StartsWithDrive(name)) name.remove_prefix(2);
  std::wstring path;
  path.reserve(folder.size() + 2 + name.size());
  path = folder;
  if (!path.empty() && path.back() != L'/') path += L'/';
  const size_t base = path.size();
  if (CopyPlainName(name, path)) return Contained(folder, isFolder, maxChars, std::move(path), out);
  // Else the names one by one after the folder, in one text written a character at a time (an
  // extraction makes one for each item); a ".." anywhere refuses the item.
  path.resize(base + name.size() + 1);
  wchar_t* const text = path.data();
  size_t written = base, part = base;
  // Only a backslash's stand-in and its own stand-in (both past U+F000) change on the way.
  wchar_t highest = 0;
  for (size_t i = 0; i <= name.size(); i++) {
    const wchar_t c = i < name.size() ? name[i] : L'/';
    if (!IsSeparator(c)) {
      text[written++] = c;
      highest = std::max(highest, c);
      continue;
    }
    const size_t length = written - part;
    if (length == 2 && text[part] == L'.' && text[part + 1] == L'.') return ItemPathVerdict::kRefused;
    if (length == 0 || (length == 1 && text[part] == L'.')) {
      written = part;  // an empty or "." name adds nothing
      continue;
    }
    text[written++] = L'/';
    part = written;
  }
  if (written > base) written--;  // the separator after the last name
  path.resize(written);
  // Each name as PlainNameOf gives it.
  if (static_cast<uint32_t>(highest) >= static_cast<uint32_t>(kBackslashStandIn))
    for (size_t i = base; i < written; i++) path[i] = ItemToUnix(path[i]);
  if (path.size() == base) {
    // "./" and the like name the target itself: nothing to make for a folder, no place for a file.
    if (!isFolder) return ItemPathVerdict::kRefused;
    *out = folder;
    return ItemPathVerdict::kOk;
  }
  return Contained(folder, isFolder, maxChars, std::move(path), out);
}

bool IsSameFolderPath(std::wstring_view a, std::wstring_view b) {
  return WithoutTrailingSeparators(a) == WithoutTrailingSeparators(b);
}

bool LinkTargetStaysInside(std::wstring_view folder, std::wstring_view path, std::wstring_view target) {
  std::wstring_view relative;
  if (!RelativeTo(folder, path, &relative) || relative.empty()) return false;
  if (target.empty() || target.front() == L'/') return false;
  // The link's own folder, as the count of names below folder.
  size_t depth = 0;
  for (wchar_t c : relative)
    if (c == L'/') depth++;
  bool named = false;
  size_t at = 0;
  while (at <= target.size()) {
    size_t end = target.find(L'/', at);
    if (end == std::wstring_view::npos) end = target.size();
    std::wstring_view part = target.substr(at, end - at);
    if (part == kDotDot) {
      if (named || depth == 0) return false;
      depth--;
    } else if (!part.empty() && part != kDot) {
      named = true;
    }
    at = end + 1;
  }
  return true;
}

bool ItemPathLeavesArchive(std::wstring_view item) {
  if (item.empty()) return false;
  if (IsSeparator(item[0]) || StartsWithDrive(item)) return true;
  return ItemPathHasParentStep(item);
}

DWORD CreateNewLink(std::wstring_view path, std::wstring_view target, const FILETIME* lastWrite,
                    bool replaceEmptyFile) {
  int folder = AT_FDCWD;
  std::string name;
  DWORD error = 0;
  if (!ReachName(path, nullptr, &folder, &name, &error)) return error;
  const std::string text = WideToUtf8(target);
  // Its folder holds a link from here on: a folder item there is looked at again.
  if (folder != AT_FDCWD) t_run.folders->NoteLinkMade();
  struct stat st;
  if (replaceEmptyFile && fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_size == 0 && unlinkat(folder, name.c_str(), 0) != 0)
    return Win32FromErrno(errno);
  if (symlinkat(text.c_str(), folder, name.c_str()) != 0)
    return errno == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrno(errno);
  if (lastWrite) {
    struct timespec times[2] = {{0, UTIME_OMIT}, FileTimeToTimespec(*lastWrite)};
    utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  return 0;
}

DWORD CreateNewHardLink(std::wstring_view path, std::wstring_view existing) {
  // Each side through a descriptor of its own folder, checked for links on the way.
  struct Side {
    int fd = AT_FDCWD;
    bool owned = false;
    std::string name;
    ~Side() {
      if (owned) close(fd);
    }
    // The other side's walk may close the held handle: a held folder is kept through a copy.
    DWORD Open(std::wstring_view at) {
      DWORD error = 0;
      if (!ReachName(at, nullptr, &fd, &name, &error)) return error;
      if (fd == AT_FDCWD) return 0;
      fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return Win32FromErrno(errno);
      owned = true;
      return 0;
    }
  } from, to;
  if (DWORD error = from.Open(existing)) return error;
  if (DWORD error = to.Open(path)) return error;
  struct stat source, placeholder;
  if (fstatat(from.fd, from.name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return Win32FromErrno(errno);
  if (!S_ISREG(source.st_mode)) return ERROR_ACCESS_DENIED;
  if (fstatat(to.fd, to.name.c_str(), &placeholder, AT_SYMLINK_NOFOLLOW) != 0) return Win32FromErrno(errno);
  if (!S_ISREG(placeholder.st_mode) || placeholder.st_size != 0) return ERROR_FILE_EXISTS;
  // The link is made under a free name beside the placeholder and then takes its place, so the
  // name is never empty and a refused link leaves the placeholder as it was.
  const size_t slash = to.name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : to.name.substr(0, slash + 1);
  for (unsigned attempt = 0; attempt < 16; attempt++) {
    const std::string temp = folder + ".tazlo-link-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    if (linkat(from.fd, from.name.c_str(), to.fd, temp.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return Win32FromErrno(errno);
    }
    if (renameat(to.fd, temp.c_str(), to.fd, to.name.c_str()) != 0) {
      const DWORD error = Win32FromErrno(errno);
      unlinkat(to.fd, temp.c_str(), 0);
      return error;
    }
    return 0;
  }
  return ERROR_FILE_EXISTS;
}

DWORD CreateNewFifo(std::wstring_view path, unsigned mode, const FILETIME* lastWrite) {
  int folder = AT_FDCWD;
  std::string name;
  DWORD error = 0;
  if (!ReachName(path, nullptr, &folder, &name, &error)) return error;
  struct stat placeholder;
  DWORD result = 0;
  if (fstatat(folder, name.c_str(), &placeholder, AT_SYMLINK_NOFOLLOW) != 0) {
    result = Win32FromErrno(errno);
  } else if (!S_ISREG(placeholder.st_mode) || placeholder.st_size != 0) {
    result = ERROR_FILE_EXISTS;
  } else {
    // Made under a free name beside the placeholder, then put in its place.
    const size_t slash = name.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    result = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 16 && result == ERROR_FILE_EXISTS; attempt++) {
      const std::string temp = prefix + ".tazlo-fifo-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
      if (mkfifoat(folder, temp.c_str(), mode & 0777) != 0) {
        result = errno == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrno(errno);
        continue;
      }
      result = 0;
      if (renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        result = Win32FromErrno(errno);
        unlinkat(folder, temp.c_str(), 0);
      } else if (lastWrite) {
        struct timespec times[2] = {{0, UTIME_OMIT}, FileTimeToTimespec(*lastWrite)};
        utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
      }
    }
  }
  return result;
}

}  // namespace winplat
