#include "winplat/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "file_internal.h"
#include "winplat/error.h"
#include "winplat/handle.h"
#include "winplat/process.h"
#include "winplat/text.h"
#include "winplat/time.h"

namespace winplat {

namespace {

// Closes `fd` and keeps errno as it was.
void CloseKeepingError(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// The folders `piece` names below the folder `dir` (held, not closed), never through a link: one
// call where the kernel has openat2, else one folder at a time.
int OpenWithoutLinks(int dir, const std::string& piece) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, dir, piece.c_str(), &how, sizeof how));
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
#endif
  int at = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  size_t from = 0;
  while (at >= 0 && from <= piece.size()) {
    size_t end = piece.find('/', from);
    if (end == std::string::npos) end = piece.size();
    const std::string name = piece.substr(from, end - from);
    from = end + 1;
    if (name.empty()) continue;
    const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    CloseKeepingError(at);
    at = next;
  }
  return at;
}

}  // namespace

PathAt::PathAt(const std::string& path) : dir_(AT_FDCWD), name_(path) {
  if (path.size() < PATH_MAX) return;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t last = p.find_last_of('/');
  const size_t cut = p.rfind('/', PATH_MAX - 1);
  if (last == std::string::npos || last == 0 || cut == std::string::npos) {
    ok_ = false;
    dir_ = -1;
    errno = ENAMETOOLONG;
    return;
  }
  name_ = p.substr(last + 1);
  int fd = open(cut == 0 ? "/" : p.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rest in pieces that each fit the limit, cut at a '/'.
  size_t from = cut + 1;
  while (fd >= 0 && from < last) {
    size_t end = last;
    if (end - from >= PATH_MAX) end = p.rfind('/', from + PATH_MAX - 1);
    if (end == std::string::npos || end <= from) {
      CloseKeepingError(fd);
      fd = -1;
      errno = ENAMETOOLONG;
      break;
    }
    const int next = OpenWithoutLinks(fd, p.substr(from, end - from));
    CloseKeepingError(fd);
    fd = next;
    from = end + 1;
  }
  dir_ = fd;
  ok_ = fd >= 0;
}

PathAt::~PathAt() {
  if (dir_ >= 0) close(dir_);
}

namespace {

std::string OsPath(LPCWSTR name) { return WideToUtf8(name); }

bool IsDotName(const std::wstring& name) { return name == L"." || name == L".."; }

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Parent folder of a path as the OS sees it ("." for a bare name).
std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// Windows tells a missing file (2) from a missing folder on the way to it (3).
DWORD SetErrorForPath(int err, const std::string& path) {
  if (err == ENOENT) {
    struct stat st;
    std::string parent = ParentOf(path);
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return ERROR_PATH_NOT_FOUND;
    }
  }
  return SetLastErrorFromErrno(err);
}

// Birth time where the file system keeps one (statx); dirfd/path/flags as for statx.
bool BirthTime(int dirfd, const char* path, int flags, struct timespec* born) {
  struct statx sx;
  if (statx(dirfd, path, flags, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return false;
  born->tv_sec = sx.stx_btime.tv_sec;
  born->tv_nsec = sx.stx_btime.tv_nsec;
  return true;
}

void FillTimes(const struct stat& st, const struct timespec* birth, FILETIME* creation,
               FILETIME* access, FILETIME* write) {
  // Without a birth time the older of change and modification time stands in.
  const struct timespec& born =
      birth ? *birth : (st.st_ctim.tv_sec < st.st_mtim.tv_sec) ? st.st_ctim : st.st_mtim;
  if (creation) *creation = TimespecToFileTime(born);
  if (access) *access = TimespecToFileTime(st.st_atim);
  if (write) *write = TimespecToFileTime(st.st_mtim);
}


bool IsOmittedTime(const FILETIME* ft) {
  if (!ft) return true;
  uint64_t v = FileTimeToU64(*ft);
  return v == 0 || v == ~0ull;
}

struct timespec TimeOrOmit(const FILETIME* ft) {
  if (IsOmittedTime(ft)) {
    struct timespec ts = {0, UTIME_OMIT};
    return ts;
  }
  return FileTimeToTimespec(*ft);
}

struct timespec TimespecOf(const struct statx_timestamp& t) {
  struct timespec ts;
  ts.tv_sec = t.tv_sec;
  ts.tv_nsec = t.tv_nsec;
  return ts;
}

// What a find or an attribute query tells of an entry.
struct EntryStatus {
  struct stat st = {};  // mode, size and times only
  bool isLink = false;
  bool bornKnown = false;
  struct timespec born = {};
};

// Stat that follows links, and falls back to the link itself when it dangles; with the birth
// time from the same call (a walk of many files pays for every call).
bool StatAt(int dir, const char* name, EntryStatus* status) {
  constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_BTIME;
  struct statx sx;
  if (statx(dir, name, AT_SYMLINK_NOFOLLOW, kWanted, &sx) != 0) return false;
  status->isLink = S_ISLNK(sx.stx_mode);
  if (status->isLink) {
    struct statx target;
    if (statx(dir, name, 0, kWanted, &target) == 0) sx = target;
  }
  status->st = {};
  status->st.st_mode = sx.stx_mode;
  status->st.st_size = static_cast<off_t>(sx.stx_size);
  status->st.st_atim = TimespecOf(sx.stx_atime);
  status->st.st_mtim = TimespecOf(sx.stx_mtime);
  status->st.st_ctim = TimespecOf(sx.stx_ctime);
  status->bornKnown = (sx.stx_mask & STATX_BTIME) != 0;
  status->born = TimespecOf(sx.stx_btime);
  return true;
}

bool StatPath(const std::string& path, EntryStatus* status) {
  PathAt at(path);
  return at.Ok() && StatAt(at.Dir(), at.Name(), status);
}

DWORD AttributesOf(const EntryStatus& status, const std::wstring& name) {
  DWORD attributes = AttributesFromMode(status.st.st_mode, name);
  if (status.isLink) attributes = (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
}

void FillStatusTimes(const EntryStatus& status, FILETIME* creation, FILETIME* access, FILETIME* write) {
  FillTimes(status.st, status.bornKnown ? &status.born : nullptr, creation, access, write);
}

// Win32 buffer convention: the length without the terminator on success, else the size
// needed with it.
DWORD CopyOut(const std::wstring& text, DWORD size, LPWSTR buffer) {
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

bool WildcardMatch(const wchar_t* pattern, const wchar_t* name) {
  // Iterative '*' matching with one back-track point; comparison ignores case as Windows does.
  const wchar_t* starP = nullptr;
  const wchar_t* starN = nullptr;
  while (*name) {
    if (*pattern == L'*') {
      starP = ++pattern;
      starN = name;
    } else if (*pattern == L'?' || (*pattern && FoldCase(*pattern) == FoldCase(*name))) {
      ++pattern;
      ++name;
    } else if (starP) {
      pattern = starP;
      name = ++starN;
    } else {
      return false;
    }
  }
  while (*pattern == L'*') ++pattern;
  return *pattern == 0;
}

class FindObject : public KernelObject {
 public:
  DIR* dir = nullptr;
  std::string folder;
  std::wstring pattern;
  ~FindObject() override {
    if (dir) closedir(dir);
  }
};

// The entry `entryName` of the folder `dir`, shown as `name`.
bool FillFindData(int dir, const char* entryName, const std::wstring& name, WIN32_FIND_DATAW* data) {
  EntryStatus status;
  if (!StatAt(dir, entryName, &status)) return false;
  std::memset(data, 0, sizeof(*data));
  data->dwFileAttributes = AttributesOf(status, name);
  FillStatusTimes(status, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
  uint64_t size = S_ISDIR(status.st.st_mode) ? 0 : static_cast<uint64_t>(status.st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  size_t n = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
  std::wmemcpy(data->cFileName, name.data(), n);
  data->cFileName[n] = 0;
  return true;
}

// As on Windows, a pattern ending in ".*" also takes names without that dot ("a*.*" finds "ab").
bool PatternMatch(const std::wstring& pattern, const std::wstring& name) {
  if (WildcardMatch(pattern.c_str(), name.c_str())) return true;
  const size_t n = pattern.size();
  return n >= 2 && pattern.compare(n - 2, 2, L".*") == 0 &&
         WildcardMatch(pattern.substr(0, n - 2).c_str(), name.c_str());
}

bool NextMatch(FindObject* find, WIN32_FIND_DATAW* data) {
  while (struct dirent* entry = readdir(find->dir)) {
    std::wstring name = Utf8ToWide(entry->d_name);
    if (!PatternMatch(find->pattern, name)) continue;
    // Relative to the open folder: no path limit applies below it.
    if (FillFindData(dirfd(find->dir), entry->d_name, name, data)) return true;
  }
  return false;
}

// Copies the contents, mode and times of an open source into a new file; the caller places it.
bool CopyContents(int in, int out) {
  std::vector<char> buffer(1 << 18);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

// A fresh name in the folder of target, created exclusively, filled with a copy of source.
// Returns its path, or empty with errno set.
std::string CopyToTemporary(const std::string& source, const std::string& target) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::string();
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(in);
    errno = err;
    return std::string();
  }
  std::string temp;
  int out = -1;
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    unsigned random = 0;
    if (getrandom(&random, sizeof(random), 0) != sizeof(random)) random = attempt * 7919u;
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), ".~cp%08x", random);
    temp = ParentOf(target) + "/" + suffix;
    out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    int err = errno;
    close(in);
    errno = err;
    return std::string();
  }
  bool ok = CopyContents(in, out);
  int err = errno;
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    fchmod(out, st.st_mode & 07777);
  }
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  close(in);
  if (!ok) {
    unlink(temp.c_str());
    errno = err;
    return std::string();
  }
  return temp;
}

// Puts from at to: replacing whatever file is there, or refusing when one exists.
bool PlaceFile(const std::string& from, const std::string& to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing target as well.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

// Case folding shared by find patterns and the case-insensitive compares.
wchar_t FoldCase(wchar_t c) { return ToUpper(c); }

bool FileObject::LinkUnnamed() {
  if (!unnamed || fd < 0) return true;
  unnamed = false;
  char self[64];
  snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

FileObject::~FileObject() {
  if (deleteOnClose && !path.empty()) unlink(path.c_str());
  if (owns && fd >= 0) close(fd);
}

DWORD AttributesFromMode(unsigned mode, const std::wstring& name) {
  DWORD attributes = 0;
  if (S_ISDIR(mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (S_ISREG(mode)) {
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
  }
  if (!(mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  std::wstring base = BaseName(name);
  if (!base.empty() && base[0] == L'.' && !IsDotName(base)) attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

bool CountFolderEntries(const std::wstring& folder, size_t* count) {
  PathAt at(WideToUtf8(folder));
  const int fd = at.Ok() ? openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) CloseKeepingError(fd);
    SetLastErrorFromErrno();
    return false;
  }
  size_t n = 0;
  while (const struct dirent* entry = readdir(dir))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) ++n;
  closedir(dir);
  if (count) *count = n;
  return true;
}

int FdFromHandle(HANDLE file) {
  switch (reinterpret_cast<intptr_t>(file)) {
    case kStdInputPseudo: return 0;
    case kStdOutputPseudo: return 1;
    case kStdErrorPseudo: return 2;
  }
  auto* object = AsFileObject(FromHandle(file));
  return object ? object->fd : -1;
}

bool ClosesOnlyItsFile(HANDLE file) {
  const auto* object = AsFileObject(FromHandle(file));
  return object && object->fd >= 0 && !object->unnamed && !object->deleteOnClose;
}

HANDLE HandleFromFd(int fd, bool owns) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  auto* object = new FileObject;
  object->fd = fd;
  object->owns = owns;
  return ToHandle(object);
}

namespace {

// The folder as the system names it, without a trailing separator.
std::string SystemFolder(const std::wstring& folder) {
  std::string os = WideToUtf8(folder);
  while (os.size() > 1 && os.back() == '/') os.pop_back();
  if (os.empty()) os = ".";
  return os;
}

// Removes the briefly named files in the folder whose makers are proven gone (killed between the
// name's creation and its removal); never what a link at such a name leads to.
void SweepBriefNames(int folder) {
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (!listing) {
    close(fd);
    return;
  }
  std::vector<std::string> gone;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.compare(0, kBriefNamePrefix.size(), kBriefNamePrefix) == 0 &&
        (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && MarkedNameMakerGone(name, kBriefNamePrefix))
      gone.emplace_back(name);
  }
  for (const std::string& name : gone) {
    struct stat st;
    if (fstatat(dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(listing), name.c_str(), 0);
  }
  closedir(listing);
}

HANDLE Opened(int fd) {
  if (fd < 0) {
    // The folder is the missing one, not a name in it.
    if (errno == ENOENT) SetLastError(ERROR_PATH_NOT_FOUND);
    else SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return HandleFromFd(fd, true);
}

}  // namespace

HANDLE CreateBrieflyNamedFile(const std::wstring& folder) {
  const std::string os = SystemFolder(folder);
  const int at = open(os.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return Opened(-1);
  // What a killed maker left goes before this one's name is there.
  SweepBriefNames(at);
  static std::atomic<unsigned> count{0};
  const std::string stem = std::string(kBriefNamePrefix) + OwnProcessMark() + "-";
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    const std::string name = stem + std::to_string(count++);
    fd = openat(at, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) unlinkat(at, name.c_str(), 0);
    else if (errno != EEXIST && errno != EINTR) break;
  }
  const int error = errno;
  close(at);
  errno = error;
  return Opened(fd);
}

HANDLE CreateNamelessFile(const std::wstring& folder) {
  const std::string os = SystemFolder(folder);
  // O_EXCL: the file can never be linked under a name either.
  int fd;
  do fd = open(os.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  // File systems without unnamed files: a fresh name that goes the moment the file is made.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) return CreateBrieflyNamedFile(folder);
  return Opened(fd);
}

std::wstring ReopenableName(HANDLE file) {
  const int fd = FdFromHandle(file);
  return fd < 0 ? std::wstring() : L"/proc/self/fd/" + std::to_wstring(fd);
}

DWORD CreateDirectoryChain(const std::wstring& path) {
  std::string os = WideToUtf8(path);
  while (os.size() > 1 && os.back() == '/') os.pop_back();
  if (os.empty()) {
    SetLastError(ERROR_BAD_PATHNAME);
    return ERROR_BAD_PATHNAME;
  }
  struct stat st;
  if (stat(os.c_str(), &st) == 0) {
    DWORD code = S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_DIRECTORY;
    SetLastError(code);
    return code;
  }
  // Each prefix ending before a '/' is a folder of the chain.
  for (size_t pos = os.find('/', 1); ; pos = os.find('/', pos + 1)) {
    std::string prefix = pos == std::string::npos ? os : os.substr(0, pos);
    if (!prefix.empty() && prefix.back() != '/') {
      if (mkdir(prefix.c_str(), 0777) == 0) {
        CMadeFolders::Note(Utf8ToWide(prefix));
      } else {
        int err = errno;
        if (err != EEXIST) return SetLastErrorFromErrno(err);
        if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          SetLastError(pos == std::string::npos ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
          return GetLastError();
        }
      }
    }
    if (pos == std::string::npos) break;
  }
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

}  // namespace winplat

using namespace winplat;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool wantWrite = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  int flags = O_CLOEXEC;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (wantWrite || (flags & O_TRUNC)) {
    flags |= wantRead ? O_RDWR : O_WRONLY;
    if (flags & O_TRUNC) flags = (flags & ~O_WRONLY) | O_RDWR;
  } else {
    flags |= O_RDONLY;
  }
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  const std::string path = WideToUtf8(name);
  const PathAt at(path);
  if (!at.Ok()) {
    SetErrorForPath(errno, path);
    return INVALID_HANDLE_VALUE;
  }

  struct stat before;
  const bool existed = fstatat(at.Dir(), at.Name(), &before, 0) == 0;
  // A pipe, socket or device is refused before it is opened: opening one may wait for ever.
  const bool regularOnly = (flagsAndAttributes & FILE_FLAG_REGULAR_ONLY) != 0;
  if (regularOnly && existed && !S_ISREG(before.st_mode)) {
    SetLastError(ERROR_BAD_FILE_TYPE);
    return INVALID_HANDLE_VALUE;
  }
  // ...and opened without waiting, in case one took the file's place meanwhile.
  if (regularOnly) flags |= O_NONBLOCK;
  if (existed && S_ISDIR(before.st_mode)) {
    // Folders open only when asked for, and then for their attributes and times alone.
    if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW ||
        disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  }
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if (flagsAndAttributes & FILE_FLAG_OWNER_ONLY) mode &= 0600;
  int fd = -1;
  bool unnamed = false;
  if ((flagsAndAttributes & FILE_FLAG_UNNAMED_UNTIL_CLOSE) && disposition == CREATE_NEW && !existed) {
    // The name is taken only when the file is whole; until then the folder holds no trace of it.
    std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (path.find('/') == 0 && folder.empty()) folder = "/";
    int tmpFlags = (flags & ~(O_CREAT | O_EXCL | O_WRONLY)) | O_RDWR | O_TMPFILE;
    do {
      fd = open(folder.empty() ? "." : folder.c_str(), tmpFlags, mode);
    } while (fd < 0 && errno == EINTR);
    unnamed = fd >= 0;
    // Without /proc the file could never be linked: an ordinary file it is.
    if (unnamed && ::access("/proc/self/fd", F_OK) != 0) {
      close(fd);
      fd = -1;
      unnamed = false;
    }
  }
  while (fd < 0) {
    fd = openat(at.Dir(), at.Name(), flags, mode);
    if (fd >= 0 || errno != EINTR) break;
  }
  if (fd >= 0 && regularOnly) {
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      SetLastError(ERROR_BAD_FILE_TYPE);
      return INVALID_HANDLE_VALUE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST && disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);
    } else if (err == EISDIR) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      SetErrorForPath(err, path);
    }
    return INVALID_HANDLE_VALUE;
  }
  auto* object = new FileObject;
  object->fd = fd;
  object->owns = true;
  object->path = path;
  object->deleteOnClose = flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  object->unnamed = unnamed;
  object->append = (access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | FILE_WRITE_DATA));
  // Windows reports an existing file that it opened or overwrote through the last error.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return ToHandle(object);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  int fd = FdFromHandle(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffer && toRead) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  while (done < toRead) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (read) *read = done;
      SetLastErrorFromErrno(errno == EISDIR ? EACCES : errno);
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
    // Pipes and terminals hand over what they have; only files are read to the full count.
    struct stat st;
    if (done < toRead && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) break;
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  int fd = FdFromHandle(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffer && toWrite) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* object = AsFileObject(FromHandle(file));
  if (object && object->append) lseek(fd, 0, SEEK_END);
  DWORD done = 0;
  while (done < toWrite) {
    ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (written) *written = done;
      SetLastErrorFromErrno();
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method) {
  int fd = FdFromHandle(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
             : method == FILE_END   ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t pos = lseek(fd, static_cast<off_t>(distance.QuadPart), whence);
  if (pos < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32FromErrno(errno));
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  LARGE_INTEGER move;
  // Without the high part the distance is a signed 32-bit value.
  move.QuadPart = distanceHigh
                      ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                              static_cast<DWORD>(distance))
                      : distance;
  LARGE_INTEGER result, before, none;
  none.QuadPart = 0;
  if (!distanceHigh && !SetFilePointerEx(file, none, &before, FILE_CURRENT))
    return INVALID_SET_FILE_POINTER;
  if (!SetFilePointerEx(file, move, &result, method)) return INVALID_SET_FILE_POINTER;
  if (!distanceHigh && result.QuadPart > 0xFFFFFFFFll) {
    // The position does not fit the return value alone; Windows refuses the move.
    SetFilePointerEx(file, before, nullptr, FILE_BEGIN);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(result.QuadPart >> 32);
  SetLastError(NO_ERROR);  // callers tell 0xFFFFFFFF as a position from a failure this way
  return static_cast<DWORD>(result.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  int fd = FdFromHandle(file);
  struct stat st;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (size) size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size.QuadPart);
}

BOOL SetEndOfFile(HANDLE file) {
  int fd = FdFromHandle(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(fd, pos) != 0) {
    SetLastErrorFromErrno(errno == EINVAL || errno == EBADF ? EACCES : errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  int fd = FdFromHandle(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Pipes and terminals have nothing to flush.
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  int fd = FdFromHandle(file);
  struct stat st;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  struct timespec born;
  const bool known = creation && BirthTime(fd, "", AT_EMPTY_PATH, &born);
  FillTimes(st, known ? &born : nullptr, creation, access, write);
  return TRUE;
}

// The creation time cannot be set here and is ignored; a zero or all-ones time keeps the
// current value, as on Windows.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write) {
  int fd = FdFromHandle(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  struct timespec times[2] = {TimeOrOmit(access), TimeOrOmit(write)};
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return TRUE;
  if (futimens(fd, times) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(name ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path = OsPath(name);
  EntryStatus status;
  if (!StatPath(path, &status)) {
    SetErrorForPath(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(status, name);
}

namespace {

// Only READONLY has a POSIX form: setting it clears every write bit, clearing it gives the
// owner write access back. The other attributes are accepted and have no effect.
mode_t ModeWithAttributes(mode_t mode, DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
}

}  // namespace

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = OsPath(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    SetErrorForPath(errno, path);
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = ModeWithAttributes(mode, attributes);
  if (wanted != mode && chmod(path.c_str(), wanted) != 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}

namespace winplat {

bool SetOpenFileAttributes(HANDLE file, DWORD attributes) {
  int fd = FdFromHandle(file);
  struct stat st;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = ModeWithAttributes(mode, attributes);
  if (wanted != mode && fchmod(fd, wanted) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace winplat

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (!name || !info || level != GetFileExInfoStandard) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = OsPath(name);
  EntryStatus status;
  if (!*name || !StatPath(path, &status)) {
    if (!*name) SetLastError(ERROR_PATH_NOT_FOUND);
    else SetErrorForPath(errno, path);
    return FALSE;
  }
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes = AttributesOf(status, name);
  FillStatusTimes(status, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
  uint64_t size = S_ISDIR(status.st.st_mode) ? 0 : static_cast<uint64_t>(status.st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring full = pattern;
  size_t slash = full.find_last_of(L'/');
  std::wstring folder = slash == std::wstring::npos ? L"." : full.substr(0, slash);
  if (slash == 0) folder = L"/";
  std::wstring namePattern = slash == std::wstring::npos ? full : full.substr(slash + 1);
  if (namePattern.empty()) {
    // "folder/" names nothing to find.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_unique<FindObject>();
  find->folder = WideToUtf8(folder);
  find->pattern = namePattern;

  if (namePattern.find_first_of(L"*?") == std::wstring::npos) {
    // A plain name: the entry itself, without reading the whole folder.
    std::string path = WideToUtf8(full);
    PathAt at(path);
    if (!at.Ok() || !FillFindData(at.Dir(), at.Name(), namePattern, data)) {
      SetErrorForPath(errno, path);
      return INVALID_HANDLE_VALUE;
    }
    return ToHandle(find.release());  // FindNextFileW finds no more: dir stays null
  }
  PathAt at(find->folder);
  const int held = at.Ok() ? openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (held >= 0) {
    find->dir = fdopendir(held);
    if (!find->dir) CloseKeepingError(held);
  }
  if (!find->dir) {
    int err = errno;
    SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  if (!NextMatch(find.get(), data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return ToHandle(find.release());
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  auto* find = dynamic_cast<FindObject*>(FromHandle(handle));
  if (!find || !data) {
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!find->dir || !NextMatch(find, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  auto* find = dynamic_cast<FindObject*>(FromHandle(handle));
  if (!find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete find;
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = OsPath(name);
  if (unlink(path.c_str()) != 0) {
    int err = errno;
    // A folder is not a file: Windows answers "access denied".
    SetErrorForPath(err == EISDIR || err == EPERM ? EACCES : err, path);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = OsPath(name);
  if (rmdir(path.c_str()) != 0) {
    int err = errno;
    SetErrorForPath(err == EEXIST ? ENOTEMPTY : err, path);
    if (err == ENOTDIR) SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = OsPath(name);
  if (mkdir(path.c_str(), 0777) != 0) {
    SetErrorForPath(errno, path);
    return FALSE;
  }
  CMadeFolders::Note(name);
  return TRUE;
}

int SHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* security) {
  if (!path) {
    SetLastError(ERROR_BAD_PATHNAME);
    return ERROR_BAD_PATHNAME;
  }
  return static_cast<int>(CreateDirectoryChain(path));
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from || !to || (flags & MOVEFILE_DELAY_UNTIL_REBOOT)) {
    SetLastError(from && to ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string source = OsPath(from), target = OsPath(to);
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  struct stat st, targetSt;
  if (lstat(source.c_str(), &st) != 0) {
    SetErrorForPath(errno, source);
    return FALSE;
  }
  const bool targetExists = lstat(target.c_str(), &targetSt) == 0;
  if (targetExists && !(st.st_dev == targetSt.st_dev && st.st_ino == targetSt.st_ino)) {
    // Windows never replaces a folder, and replaces a file only when asked to.
    if (!replace || S_ISDIR(targetSt.st_mode) || S_ISDIR(st.st_mode)) {
      SetLastError(replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
      return FALSE;
    }
  }
  bool moved = PlaceFile(source, target, replace);
  if (!moved && errno == EEXIST) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (!moved && errno == EXDEV) {
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    // Across file systems: a complete copy beside the target first, so that no half-written
    // file ever carries the target's name, then the source goes.
    std::string temp = CopyToTemporary(source, target);
    if (temp.empty()) {
      SetErrorForPath(errno, target);
      return FALSE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) {
      int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        fsync(fd);
        close(fd);
      }
    }
    if (!PlaceFile(temp, target, replace)) {
      int err = errno;
      unlink(temp.c_str());
      SetLastError(err == EEXIST ? ERROR_ALREADY_EXISTS : Win32FromErrno(err));
      return FALSE;
    }
    if (unlink(source.c_str()) != 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    return TRUE;
  }
  if (!moved) {
    SetErrorForPath(errno, target);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

namespace {

// The replacement takes the replaced file's owner and mode before it takes its name, so the
// new file never shows other permissions. Returns false (errno set) when the mode failed.
bool MergeAttributes(const std::string& replacement, const struct stat& source, const struct stat& old) {
  uid_t uid = source.st_uid;
  gid_t gid = source.st_gid;
  // Owner first: a change of owner clears set-id bits. Only root gives a file away; a
  // member of the old group may still set that.
  if (uid != old.st_uid || gid != old.st_gid) {
    if (lchown(replacement.c_str(), old.st_uid, old.st_gid) == 0) {
      uid = old.st_uid;
      gid = old.st_gid;
    } else if (gid != old.st_gid && lchown(replacement.c_str(), static_cast<uid_t>(-1), old.st_gid) == 0) {
      gid = old.st_gid;
    }
  }
  mode_t mode = old.st_mode & 07777;
  // A set-id bit means the old owner; it does not pass to a file owned by someone else.
  if (uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if (gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  return chmod(replacement.c_str(), mode) == 0;
}

void SyncPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                  LPVOID exclude, LPVOID reserved) {
  if (!replaced || !replacement || exclude || reserved) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string target = OsPath(replaced), source = OsPath(replacement);
  struct stat old, st;
  // Through a link, the attributes are those of the file it names.
  if (stat(target.c_str(), &old) != 0) {
    SetErrorForPath(errno, target);
    return FALSE;
  }
  if (lstat(source.c_str(), &st) != 0) {
    SetErrorForPath(errno, source);
    return FALSE;
  }
  if (S_ISDIR(old.st_mode) || S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (S_ISREG(st.st_mode) && !MergeAttributes(source, st, old) &&
      !(flags & REPLACEFILE_IGNORE_MERGE_ERRORS)) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  if (flags & REPLACEFILE_WRITE_THROUGH) SyncPath(source);

  bool movedAway = false;
  if (backup) {
    // A second name for the old file: its own name stays until the new file takes it.
    const std::string saved = OsPath(backup);
    if (unlink(saved.c_str()) != 0 && errno != ENOENT) {
      SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
      return FALSE;
    }
    if (link(target.c_str(), saved.c_str()) != 0) {
      // File systems without hard links: the old file moves to the backup name.
      if (rename(target.c_str(), saved.c_str()) != 0) {
        SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
        return FALSE;
      }
      movedAway = true;
    }
  }
  if (rename(source.c_str(), target.c_str()) != 0) {
    SetLastError(movedAway ? ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 : ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    return FALSE;
  }
  if (flags & REPLACEFILE_WRITE_THROUGH) SyncPath(ParentOf(target));
  return TRUE;
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  if (!from || !to) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string source = OsPath(from), target = OsPath(to);
  struct stat st, targetSt;
  if (stat(source.c_str(), &st) != 0) {
    SetErrorForPath(errno, source);
    return FALSE;
  }
  if (stat(target.c_str(), &targetSt) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(targetSt.st_mode) || (st.st_dev == targetSt.st_dev && st.st_ino == targetSt.st_ino)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  std::string temp = CopyToTemporary(source, target);
  if (temp.empty()) {
    SetErrorForPath(errno == EISDIR ? EACCES : errno, errno == EISDIR ? source : target);
    return FALSE;
  }
  if (!PlaceFile(temp, target, !failIfExists)) {
    int err = errno;
    unlink(temp.c_str());
    SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : Win32FromErrno(err));
    return FALSE;
  }
  return TRUE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  const char* env = getenv("TMPDIR");
  std::wstring path = Utf8ToWide(env && *env ? env : "/tmp");
  if (path.back() != L'/') path += L'/';
  return CopyOut(path, size, buffer);
}

// Name: path + '/' + up to three characters of prefix + the unique number in hex + ".tmp".
// With unique 0 a free number is found and the file is created exclusively.
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (!path || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring base = path;
  if (base.empty()) base = L".";
  if (base.back() != L'/') base += L'/';
  if (prefix) base += std::wstring(prefix).substr(0, 3);
  auto nameFor = [&](UINT value) {
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%X", value & 0xFFFF);
    return base + hex + L".tmp";
  };
  if (unique != 0) {
    std::wstring name = nameFor(unique);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    std::wmemcpy(tempFileName, name.c_str(), name.size() + 1);
    return unique & 0xFFFF;
  }
  uint16_t start = 0;
  if (getrandom(&start, sizeof(start), 0) != sizeof(start)) start = static_cast<uint16_t>(getpid());
  for (UINT i = 0; i < 0xFFFF; ++i) {
    UINT value = (start + i) % 0xFFFF + 1;  // 1..0xFFFF; 0 is never a name
    std::wstring name = nameFor(value);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    std::string os = WideToUtf8(name);
    int fd = open(os.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      std::wmemcpy(tempFileName, name.c_str(), name.size() + 1);
      return value;
    }
    if (errno != EEXIST) {
      SetErrorForPath(errno, os);
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) {
    SetLastErrorFromErrno();
    return 0;
  }
  std::wstring path = Utf8ToWide(cwd);
  free(cwd);
  return CopyOut(path, size, buffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string os = OsPath(path);
  if (chdir(os.c_str()) != 0) {
    int err = errno;
    if (err == ENOTDIR) {
      SetLastError(ERROR_DIRECTORY);
    } else {
      SetErrorForPath(err, os);
    }
    return FALSE;
  }
  return TRUE;
}

// Joins a relative name to the current folder and resolves "." and ".." by text alone,
// as Windows does; nothing on disk is consulted.
DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring input = name;
  if (input[0] != L'/') {
    wchar_t dummy;
    DWORD need = GetCurrentDirectoryW(0, &dummy);
    if (need == 0) return 0;
    std::wstring cwd(need, L'\0');
    GetCurrentDirectoryW(need, cwd.data());
    cwd.resize(need - 1);
    input = cwd + L"/" + input;
  }
  const bool trailingSlash = input.size() > 1 && input.back() == L'/';
  std::vector<std::wstring> parts;
  size_t pos = 0;
  while (pos <= input.size()) {
    size_t next = input.find(L'/', pos);
    if (next == std::wstring::npos) next = input.size();
    std::wstring part = input.substr(pos, next - pos);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::wstring result;
  for (const auto& part : parts) result += L"/" + part;
  if (result.empty()) result = L"/";
  else if (trailingSlash) result += L"/";
  DWORD n = CopyOut(result, size, buffer);
  if (n == result.size() && filePart) {
    size_t last = result.find_last_of(L'/');
    *filePart = (last + 1 < result.size()) ? buffer + last + 1 : nullptr;
  }
  return n;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path || !*path) return FALSE;
  struct stat st;
  return lstat(OsPath(path).c_str(), &st) == 0;
}
