/*
 * Maps the Windows-style system calls the stub uses onto POSIX. Failing calls store a
 * Windows-style code, translated from errno, in a thread-local last error. Paths travel as UTF-16
 * and are converted to UTF-8 at each call, and undecodable bytes are kept as the lone surrogates
 * U+DC80 to U+DCFF so they survive the round trip. The file also holds file I/O, times and
 * attributes, a pool of freed large blocks, and DOS and local time conversion. It adds code-page
 * conversion through iconv, plus events, semaphores and threads built on mutexes and condition
 * variables.
 */
#include "SfxOs.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "CodePageRule.h"

// ---- last error

static thread_local UInt32 g_lastError = 0;

UInt32 SfxGetLastError() { return g_lastError; }
void SfxSetLastError(UInt32 code) { g_lastError = code; }

// Several errno values share one code; the reverse lookup in SfxSystemErrorText takes the first
// match.
static const struct {
  int err;
  UInt32 code;
} kErrnoMap[] = {
    {ENOENT, SFX_ERROR_FILE_NOT_FOUND}, {ENOTDIR, SFX_ERROR_PATH_NOT_FOUND},
    {EMFILE, SFX_ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, SFX_ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, SFX_ERROR_ACCESS_DENIED}, {EPERM, SFX_ERROR_ACCESS_DENIED}, {EROFS, SFX_ERROR_ACCESS_DENIED},
    {EBADF, SFX_ERROR_INVALID_HANDLE}, {ENOMEM, SFX_ERROR_NOT_ENOUGH_MEMORY},
    {EEXIST, SFX_ERROR_FILE_EXISTS}, {EINVAL, SFX_ERROR_INVALID_PARAMETER},
    {ENOSPC, SFX_ERROR_DISK_FULL}, {EDQUOT, SFX_ERROR_DISK_FULL}, {EFBIG, SFX_ERROR_DISK_FULL},
    {ENAMETOOLONG, SFX_ERROR_FILENAME_EXCED_RANGE}, {ENOTEMPTY, SFX_ERROR_DIR_NOT_EMPTY},
    {EISDIR, SFX_ERROR_DIRECTORY}, {ESPIPE, SFX_ERROR_NEGATIVE_SEEK}, {EIO, SFX_ERROR_READ_FAULT},
    {ENOTSUP, SFX_ERROR_NOT_SUPPORTED},
};

UInt32 SfxErrorFromErrno(int err) {
  if (err == 0) return 0;
  for (const auto &e : kErrnoMap)
    if (e.err == err) return e.code;
  // Keep other causes apart from the mapped ones, in a range that Windows does not use, so
  // that their text can still be told.
  return kSfxErrnoBase + ((UInt32)err & 0xFFF);
}

static void SetLastErrorFromErrno() { g_lastError = SfxErrorFromErrno(errno); }

UString SfxSystemErrorText(UInt32 code) {
  // A system code in its HRESULT form (facility 7) reads as the code itself.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFF;
  // Generic COM results have no errno, so they get fixed English texts.
  static const struct {
    UInt32 code;
    const char *text;
  } kGeneric[] = {
      {(UInt32)E_NOTIMPL, "Not implemented"},
      {(UInt32)E_NOINTERFACE, "No such interface supported"},
      {(UInt32)E_ABORT, "Operation aborted"},
      {(UInt32)E_FAIL, "Unspecified error"},
  };
  for (const auto &e : kGeneric)
    if (e.code == code) return SfxFromOsPath(e.text);
  int err = -1;
  for (const auto &e : kErrnoMap)
    if (e.code == code) {
      err = e.err;
      break;
    }
  // Codes with no entry of their own in the map are given an errno here so they still get a text.
  if (code == SFX_ERROR_INVALID_DATA) err = EILSEQ;
  if (code == SFX_ERROR_OUTOFMEMORY) err = ENOMEM;
  if (code == SFX_ERROR_ALREADY_EXISTS) err = EEXIST;
  if (code == SFX_ERROR_INSUFFICIENT_BUFFER) err = ERANGE;
  if (code == SFX_ERROR_WRITE_FAULT) err = EIO;
  // An unmapped errno comes back out of the range kSfxErrnoBase plus its low 12 bits.
  if (err < 0 && code >= kSfxErrnoBase && code < kSfxErrnoBase + 0x1000) err = (int)(code - kSfxErrnoBase);
  char buf[256];
  const char *text = buf;
  if (err < 0) {
    // Unknown codes still produce a message rather than empty text.
    snprintf(buf, sizeof(buf), "Unknown error %u", (unsigned)code);
  } else {
    // The C locale's English texts: the stub never calls setlocale.
    text = strerror_r(err, buf, sizeof(buf));
  }
  // The GNU form of strerror_r may return a static string instead of filling buf, which is why
  // text is taken from its result.
  return SfxFromOsPath(text);
}

// ---- UTF-16 <-> UTF-8 at the OS boundary

AString SfxToOsPath(const WChar *path) {
  AString out;
  for (int i = 0; path[i] != 0; i++) {
    UInt32 c = path[i];
    // A high surrogate followed by a low one becomes one code point. Reading path[i + 1] stays in
    // bounds because the terminator is never a low surrogate.
    if (c >= 0xD800 && c < 0xDC00 && path[i + 1] >= 0xDC00 && path[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      out += (char)(c - 0xDC00);  // a byte that was not UTF-8 on the way in
      continue;
    } else if (c >= 0xD800 && c < 0xE000) {
      // Any other lone surrogate has no UTF-8 form and becomes U+FFFD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xF0 | (c >> 18));
      out += (char)(0x80 | ((c >> 12) & 0x3F));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

UString SfxFromOsPath(const char *path) {
  UString out;
  const Byte *p = (const Byte *)path;
  while (*p != 0) {
    const Byte b = *p;
    int extra = 0;
    UInt32 c = b;
    // Lead bytes 0xC2 to 0xF4 start 2-, 3- and 4-byte sequences. The bytes 0x80 to 0xC1 and 0xF5
    // and above are never leads.
    if (b >= 0xC2 && b < 0xE0) { extra = 1; c = b & 0x1F; }
    else if (b >= 0xE0 && b < 0xF0) { extra = 2; c = b & 0x0F; }
    else if (b >= 0xF0 && b < 0xF5) { extra = 3; c = b & 0x07; }
    else if (b >= 0x80) { extra = -1; }
    int k = 1;
    // Stops at the first byte that is not a continuation byte. The terminator is such a byte, so
    // the loop never reads past the end.
    for (; extra > 0 && k <= extra; k++) {
      if ((p[k] & 0xC0) != 0x80) break;
      c = (c << 6) | (p[k] & 0x3F);
    }
    // Rejects truncated, overlong, surrogate and beyond-U+10FFFF forms: E0 80 80 decodes to 0 and
    // fails the 0x800 bound.
    const bool ok = extra >= 0 && k == extra + 1 &&
                    !(extra == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) &&
                    !(extra == 3 && (c < 0x10000 || c > 0x10FFFF));
    if (!ok) {
      // Only the first byte is escaped, and decoding resumes at the next one. A lone 0xE9 becomes
      // U+DCE9.
      out += (WChar)(0xDC00 + b);
      p++;
      continue;
    }
    if (c >= 0x10000) {
      // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, which gives
      // 0xD83D and then 0xDE00.
      c -= 0x10000;
      out += (WChar)(0xD800 + (c >> 10));
      out += (WChar)(0xDC00 + (c & 0x3FF));
    } else {
      out += (WChar)c;
    }
    p += extra + 1;
  }
  return out;
}

// ---- files

int SfxOsOpenFile(const WChar *path, UInt32 access, UInt32 disposition) {
  int flags = O_CLOEXEC;
  const bool read = (access & SFX_GENERIC_READ) != 0, write = (access & SFX_GENERIC_WRITE) != 0;
  // A call that asks for neither access bit also opens read-only.
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (disposition) {
    case SFX_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case SFX_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case SFX_OPEN_EXISTING: break;
    case SFX_OPEN_ALWAYS: flags |= O_CREAT; break;
    case SFX_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: g_lastError = SFX_ERROR_INVALID_PARAMETER; return -1;
  }
  const AString osPath = SfxToOsPath(path);
  // New files get mode 0666, reduced by the process umask.
  const int fd = open(osPath, flags, 0666);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  struct stat st;
  // A directory can be opened read-only on POSIX, so it is refused with access denied and callers
  // only ever get files.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    g_lastError = SFX_ERROR_ACCESS_DENIED;
    return -1;
  }
  return fd;
}

bool SfxOsCloseFile(int fd) {
  // An interrupted close still counts as done: Linux releases the descriptor anyway, and closing
  // again could close a reused one.
  if (close(fd) != 0 && errno != EINTR) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SfxOsRead(int fd, void *data, UInt32 size, UInt32 *processed) {
  ssize_t n;
  // Retried when a signal interrupts before any data arrives. A short count is returned as it is,
  // so callers must loop.
  do n = read(fd, data, size); while (n < 0 && errno == EINTR);
  if (n < 0) {
    *processed = 0;
    SetLastErrorFromErrno();
    return false;
  }
  *processed = (UInt32)n;
  return true;
}

bool SfxOsWrite(int fd, const void *data, UInt32 size, UInt32 *processed) {
  ssize_t n;
  do n = write(fd, data, size); while (n < 0 && errno == EINTR);
  if (n < 0) {
    *processed = 0;
    SetLastErrorFromErrno();
    return false;
  }
  *processed = (UInt32)n;
  return true;
}

bool SfxOsSeek(int fd, Int64 distance, UInt32 method, UInt64 *newPosition) {
  // Method 0 maps to the start, 1 to the current position, and anything else to the end.
  const int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
  const off_t r = lseek(fd, (off_t)distance, whence);
  if (r < 0) {
    SetLastErrorFromErrno();
    // A seek before the start fails with EINVAL and is reported as the negative-seek code.
    if (errno == EINVAL) g_lastError = SFX_ERROR_NEGATIVE_SEEK;
    return false;
  }
  if (newPosition) *newPosition = (UInt64)r;
  return true;
}

bool SfxOsGetLength(int fd, UInt64 *length) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  *length = (UInt64)st.st_size;
  return true;
}

bool SfxOsSetEndOfFile(int fd) {
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  // Sets the file length to the current position, shortening or extending the file.
  if (pos < 0 || ftruncate(fd, pos) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

// The number of 100 ns intervals from 1601 to 1970.
static const UInt64 kUnixEpochIn100ns = 116444736000000000ull;

static struct timespec ToTimespec(const FILETIME *ft) {
  struct timespec ts;
  if (ft == nullptr) {
    ts.tv_sec = 0;
    // UTIME_OMIT leaves that time unchanged.
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  const UInt64 v = ((UInt64)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
  const Int64 rel = (Int64)(v - kUnixEpochIn100ns);
  Int64 sec = rel / 10000000, rem = rel % 10000000;
  // Floors times before 1970: rel -1 gives second -1 and 999999900 ns, not second 0 and -100 ns.
  if (rem < 0) {
    rem += 10000000;
    sec--;
  }
  ts.tv_sec = (time_t)sec;
  ts.tv_nsec = (long)(rem * 100);
  return ts;
}

static FILETIME FromTimespec(const struct timespec &ts) {
  // Precision finer than 100 ns is dropped.
  const UInt64 v = (UInt64)((Int64)ts.tv_sec * 10000000 + ts.tv_nsec / 100) + kUnixEpochIn100ns;
  return FILETIME{(UInt32)v, (UInt32)(v >> 32)};
}

// There is no settable creation time here: it is accepted and left alone.
bool SfxOsSetFileTime(int fd, const FILETIME *creation, const FILETIME *access, const FILETIME *write) {
  (void)creation;
  if (access == nullptr && write == nullptr) return true;
  // futimens takes the access time first, then the modification time.
  struct timespec times[2] = {ToTimespec(access), ToTimespec(write)};
  if (futimens(fd, times) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SfxOsGetFileTime(int fd, FILETIME *creation, FILETIME *access, FILETIME *write) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (creation) *creation = FromTimespec(st.st_ctim);
  if (access) *access = FromTimespec(st.st_atim);
  if (write) *write = FromTimespec(st.st_mtim);
  return true;
}

UInt32 SfxOsGetFileAttributes(const WChar *path) {
  struct stat st;
  if (stat(SfxToOsPath(path), &st) != 0) {
    SetLastErrorFromErrno();
    return SFX_INVALID_FILE_ATTRIBUTES;
  }
  UInt32 a = 0;
  if (S_ISDIR(st.st_mode)) a |= SFX_FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means no write bit is set for anyone. A plain file with no other attribute reports
  // NORMAL instead of 0.
  if ((st.st_mode & 0222) == 0) a |= SFX_FILE_ATTRIBUTE_READONLY;
  return a == 0 ? SFX_FILE_ATTRIBUTE_NORMAL : a;
}

// Only the read-only bit has a counterpart here: the write permissions.
bool SfxOsSetFileAttributes(const WChar *path, UInt32 attributes) {
  const AString osPath = SfxToOsPath(path);
  struct stat st;
  if (stat(osPath, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  // Unix permissions stored in the high 16 bits take precedence over the read-only bit, minus the
  // umask.
  if ((attributes & SFX_FILE_ATTRIBUTE_UNIX_EXTENSION) != 0 && (attributes >> 16) != 0) {
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    mode = (mode_t)(attributes >> 16) & 0777 & ~mask;
  } else if (attributes & SFX_FILE_ATTRIBUTE_READONLY) {
    mode &= ~(mode_t)0222;
  } else if ((mode & 0222) == 0) {
    const mode_t mask = umask(0);
    umask(mask);
    mode |= 0222 & ~mask;
  }
  // chmod runs only when the mode actually changes.
  if (mode != (st.st_mode & 07777) && chmod(osPath, mode) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

namespace {

mode_t PermissionsOf(UInt32 attributes, mode_t fallback) {
  const mode_t mask = umask(0);
  umask(mask);
  // The fallback applies when the attributes carry no Unix mode; folders pass 0777.
  const mode_t stored = (attributes & SFX_FILE_ATTRIBUTE_UNIX_EXTENSION) != 0 && (attributes >> 16) != 0
                            ? (mode_t)(attributes >> 16)
                            : fallback;
  return stored & 0777 & ~mask;
}

}  // namespace

bool SfxOsStampFolder(const WChar *path, UInt32 attributes, const FILETIME *mtime) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so a link in the folder's place never has
  // its target changed.
  const int fd = open(SfxToOsPath(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, PermissionsOf(attributes, 0777)) == 0;
  // The time is set even when chmod failed, and the result reflects both calls.
  if (mtime != nullptr) ok = SfxOsSetFileTime(fd, nullptr, nullptr, mtime) && ok;
  close(fd);
  return ok;
}

UInt32 SfxOsCreateLink(const WChar *path, const char *target, const FILETIME *mtime) {
  const AString osPath = SfxToOsPath(path);
  struct stat st;
  // An empty regular file in the link's place is removed first so that symlink can take the name.
  if (lstat(osPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(osPath);
  if (symlink(target, osPath) != 0) return SfxErrorFromErrno(errno);
  if (mtime != nullptr) {
    const struct timespec times[2] = {ToTimespec(nullptr), ToTimespec(mtime)};
    // Sets the link's own modification time, not its target's; a failure here is ignored.
    utimensat(AT_FDCWD, osPath, times, AT_SYMLINK_NOFOLLOW);
  }
  return 0;
}

bool SfxOsDeleteFile(const WChar *path) {
  if (unlink(SfxToOsPath(path)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SfxOsCreateDirectory(const WChar *path) {
  if (mkdir(SfxToOsPath(path), 0777) != 0) {
    SetLastErrorFromErrno();
    // EEXIST maps to the already-exists code rather than file-exists.
    if (errno == EEXIST) g_lastError = SFX_ERROR_ALREADY_EXISTS;
    return false;
  }
  return true;
}

bool SfxOsRemoveEmptyDirectory(const WChar *path) {
  if (rmdir(SfxToOsPath(path)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

UString SfxOsGetModulePath() {
  char buf[PATH_MAX + 1];
  // Reads at most PATH_MAX bytes, which leaves room for the terminator added below.
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) {
    SetLastErrorFromErrno();
    return UString();
  }
  buf[n] = 0;
  return SfxFromOsPath(buf);
}

// Freed coder blocks wait here for the next item's decoders: memory mapped afresh for each item
// costs a page fault for every page touched again. A few blocks, not more than kKeptMax bytes;
// each block carries its size in front of it.
namespace {

constexpr int kKeptSlots = 8;
// At most 256 MiB in all across the kept blocks.
constexpr size_t kKeptMax = (size_t)1 << 28;
constexpr size_t kBlockHeader = 16;  // keeps malloc's alignment
void *g_kept[kKeptSlots];
size_t g_keptBytes = 0;
pthread_mutex_t g_keptLock = PTHREAD_MUTEX_INITIALIZER;

// The size sits in the first bytes of the header, and the caller's pointer starts kBlockHeader
// bytes later.
size_t &BlockSize(void *block) { return *(size_t *)block; }
size_t KeptSize(int i) { return g_kept[i] != nullptr ? BlockSize(g_kept[i]) : 0; }

}  // namespace

void *SfxBigAlloc(size_t size) {
  // A size of zero, or one that would overflow with the header added, gives null.
  if (size == 0 || size > (size_t)-1 - kBlockHeader) return nullptr;
  void *block = nullptr;
  pthread_mutex_lock(&g_keptLock);
  // The smallest kept block that holds it, so that small requests leave the large blocks.
  int best = -1;
  for (int i = 0; i < kKeptSlots; i++)
    if (KeptSize(i) >= size && (best < 0 || KeptSize(i) < KeptSize(best))) best = i;
  if (best >= 0) {
    block = g_kept[best];
    g_kept[best] = nullptr;
    // A reused block may be larger than the request. Its header keeps its real size, so it returns
    // to the pool whole.
    g_keptBytes -= BlockSize(block);
  }
  pthread_mutex_unlock(&g_keptLock);
  if (block == nullptr) {
    block = malloc(size + kBlockHeader);
    if (block == nullptr) return nullptr;
    BlockSize(block) = size;
  }
  return (Byte *)block + kBlockHeader;
}

void SfxBigFree(void *p) {
  if (p == nullptr) return;
  void *block = (Byte *)p - kBlockHeader;
  const size_t size = BlockSize(block);
  pthread_mutex_lock(&g_keptLock);
  // An empty slot, else the smallest block gives way to a larger one.
  int slot = 0;
  for (int i = 1; i < kKeptSlots; i++)
    if (KeptSize(i) < KeptSize(slot)) slot = i;
  // The freed block is kept only when it is larger than the one it displaces and the total stays
  // within kKeptMax. Then the displaced block is released, otherwise the freed one is. For
  // example, with all slots holding 16 MiB blocks, freeing a 64 MiB block swaps out one 16 MiB
  // block.
  if (KeptSize(slot) < size && g_keptBytes - KeptSize(slot) + size <= kKeptMax) {
    g_keptBytes += size - KeptSize(slot);
    void *out = g_kept[slot];
    g_kept[slot] = block;
    block = out;
  }
  pthread_mutex_unlock(&g_keptLock);
  // free runs after unlocking, and gets null when the freed block filled an empty slot.
  free(block);
}

// ---- time

static Int64 DaysFromCivil(Int64 y, unsigned m, unsigned d) {
  // Counts days from 1970-01-01 in the Gregorian calendar, with years starting in March so the
  // leap day comes last; 1970-01-01 gives 0.
  y -= m <= 2;
  const Int64 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (Int64)doe - 719468;
}

static void CivilFromDays(Int64 z, Int64 &y, unsigned &m, unsigned &d) {
  // The inverse of DaysFromCivil: day 0 gives 1970-01-01.
  z += 719468;
  const Int64 era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = (unsigned)(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = (Int64)yoe + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Days from 1601-01-01 to 1970-01-01.
static const Int64 kDays1601To1970 = 134774;

bool SfxDosDateTimeToFileTime(UInt16 date, UInt16 time, FILETIME *ft) {
  // In a DOS date, bits 0 to 4 hold the day, 5 to 8 the month and 9 to 15 the years since 1980. In
  // a DOS time, bits 0 to 4 hold seconds divided by 2, 5 to 10 the minutes and 11 to 15 the hours.
  const unsigned day = date & 0x1F, month = (date >> 5) & 0xF, year = 1980 + (date >> 9);
  const unsigned sec = (time & 0x1F) * 2, min = (time >> 5) & 0x3F, hour = time >> 11;
  // Seconds come from a 5-bit field times 2, so values up to 62 reach this check, and those above
  // 59 are refused.
  if (day == 0 || month == 0 || month > 12 || hour > 23 || min > 59 || sec > 59) {
    g_lastError = SFX_ERROR_INVALID_PARAMETER;
    return false;
  }
  const Int64 days = DaysFromCivil(year, month, day) + kDays1601To1970;
  const UInt64 v = ((UInt64)days * 86400 + hour * 3600 + min * 60 + sec) * 10000000;
  *ft = FILETIME{(UInt32)v, (UInt32)(v >> 32)};
  return true;
}

bool SfxFileTimeToDosDateTime(const FILETIME *ft, UInt16 *date, UInt16 *time) {
  const UInt64 v = ((UInt64)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
  const UInt64 secs = v / 10000000;
  const Int64 days = (Int64)(secs / 86400) - kDays1601To1970;
  const unsigned inDay = (unsigned)(secs % 86400);
  Int64 y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // The 7-bit year field only covers 1980 to 2107.
  if (y < 1980 || y > 2107) {
    g_lastError = SFX_ERROR_INVALID_PARAMETER;
    return false;
  }
  *date = (UInt16)(((y - 1980) << 9) | (m << 5) | d);
  *time = (UInt16)(((inDay / 3600) << 11) | (((inDay / 60) % 60) << 5) | ((inDay % 60) / 2));
  return true;
}

bool SfxLocalFileTimeToFileTime(const FILETIME *local, FILETIME *ft) {
  const UInt64 v = ((UInt64)local->dwHighDateTime << 32) | local->dwLowDateTime;
  // The value is split into fields by gmtime_r with no zone applied. mktime then reads those
  // fields as local time and returns UTC, and the sub-second part is added back afterwards.
  const time_t t = (time_t)((Int64)(v / 10000000) - (Int64)(kUnixEpochIn100ns / 10000000));
  struct tm tmv;
  if (gmtime_r(&t, &tmv) == nullptr) {
    *ft = *local;
    return false;
  }
  // Lets mktime decide whether daylight saving applies at that moment.
  tmv.tm_isdst = -1;
  const time_t utc = mktime(&tmv);
  if (utc == (time_t)-1) {
    *ft = *local;
    return false;
  }
  const UInt64 r = (UInt64)((Int64)utc + (Int64)(kUnixEpochIn100ns / 10000000)) * 10000000 + v % 10000000;
  *ft = FILETIME{(UInt32)r, (UInt32)(r >> 32)};
  return true;
}

bool SfxFileTimeToLocalFileTime(const FILETIME *ft, FILETIME *local) {
  const UInt64 v = ((UInt64)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
  const time_t t = (time_t)((Int64)(v / 10000000) - (Int64)(kUnixEpochIn100ns / 10000000));
  struct tm tmv;
  if (localtime_r(&t, &tmv) == nullptr) {
    *local = *ft;
    return false;
  }
  // Adds the zone offset in force at that instant: +3600 s adds 36000000000 units.
  const UInt64 r = v + (UInt64)((Int64)tmv.tm_gmtoff * 10000000);
  *local = FILETIME{(UInt32)r, (UInt32)(r >> 32)};
  return true;
}

UInt32 SfxGetNumberOfProcessors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // At least one processor, even when sysconf fails.
  return n > 0 ? (UInt32)n : 1;
}

// ---- code pages

UInt32 SfxResolveCodePage(UInt32 codePage) {
  // Pages 0 and 1 stand for the locale's ANSI and OEM pages, and any other page is used as given.
  // The variable named by kCodePageVariable wins over the locale whenever it yields an ANSI page.
  if (codePage > 1) return codePage;
  const char *override = getenv(codepage_rule::kCodePageVariable);
  codepage_rule::CodePages pages = codepage_rule::ParseCodePages(override ? override : "");
  if (pages.ansi == 0)
    pages = codepage_rule::CodePagesOfLocale(codepage_rule::LocaleOf(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG")));
  return codePage == 0 ? pages.ansi : codepage_rule::UsableOem(pages.oem);
}

static const char *IconvName(UInt32 codePage) {
  codePage = SfxResolveCodePage(codePage);
  return codePage == codepage_rule::kUtf8 ? "UTF-8" : codepage_rule::IconvName(codePage);
}

// One conversion through iconv; undecodable input becomes U+FFFD (to wide) or the default
// character (to bytes), as the Windows calls without flags do.
static int IconvConvert(UInt32 codePage, bool toWide, const void *src, size_t srcBytes, AString &out,
                        const char *defaultChar, bool *usedDefault, bool escape = false) {
  const char *name = IconvName(codePage);
  if (name == nullptr) {
    g_lastError = SFX_ERROR_INVALID_PARAMETER;
    return -1;
  }
  // Wide text travels as UTF-16LE bytes in an AString, and the callers pack and unpack it.
  iconv_t cd = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
  if (cd == (iconv_t)-1) {
    g_lastError = SFX_ERROR_INVALID_PARAMETER;
    return -1;
  }
  char *in = (char *)src;
  size_t inLeft = srcBytes;
  char buf[512];
  while (inLeft > 0) {
    char *o = buf;
    size_t oLeft = sizeof(buf);
    // Output drains through a 512-byte buffer. E2BIG only means the buffer is full, so the loop
    // goes on.
    const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    for (char *q = buf; q < o; q++) out += *q;
    if (r == (size_t)-1 && errno != E2BIG) {
      if (toWide) {
        // With escape set, an undecodable byte of 0x80 or above becomes its lone surrogate, as
        // SfxFromOsPath does: 0xE9 gives U+DCE9. Otherwise the result is U+FFFD, written low byte
        // first.
        const Byte bad = (Byte)*in;
        out += (char)(escape && bad >= 0x80 ? bad : 0xFD);
        out += (char)(escape && bad >= 0x80 ? 0xDC : 0xFF);
        in++;
        inLeft--;
      } else {
        // An unconvertible character becomes the default text, or "?" when none is given, and one
        // UTF-16 unit is skipped.
        for (const char *dc = defaultChar ? defaultChar : "?"; *dc; dc++) out += *dc;
        if (usedDefault) *usedDefault = true;
        in += inLeft >= 2 ? 2 : inLeft;
        inLeft -= inLeft >= 2 ? 2 : inLeft;
      }
    }
  }
  iconv_close(cd);
  return 0;
}

int SfxMultiByteToWideChar(UInt32 codePage, const char *src, int srcLen, WChar *dest, int destLen) {
  // A negative length takes the text up to and including its terminator, which is then converted
  // too.
  if (srcLen < 0) srcLen = (int)strlen(src) + 1;
  AString bytes;
  if (IconvConvert(codePage, true, src, (size_t)srcLen, bytes, nullptr, nullptr) != 0) return 0;
  const int n = bytes.Length() / 2;
  // A null destination asks only for the length in characters.
  if (dest == nullptr) return n;
  if (n > destLen) {
    g_lastError = SFX_ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  const Byte *b = (const Byte *)bytes.Ptr();
  for (int i = 0; i < n; i++) dest[i] = (WChar)(b[2 * i] | (b[2 * i + 1] << 8));
  return n;
}

int SfxWideCharToMultiByte(UInt32 codePage, const WChar *src, int srcLen, char *dest, int destLen,
                           const char *defaultChar, bool *usedDefault) {
  if (usedDefault) *usedDefault = false;
  if (srcLen < 0) srcLen = MyStringLen(src) + 1;
  AString le;
  for (int i = 0; i < srcLen; i++) {
    // Each character is written low byte first, so iconv receives UTF-16LE.
    le += (char)(src[i] & 0xFF);
    le += (char)(src[i] >> 8);
  }
  AString out;
  if (IconvConvert(codePage, false, le.Ptr(), (size_t)le.Length(), out, defaultChar, usedDefault) != 0)
    return 0;
  // Embedded zero bytes are part of the result (a terminator of the input is converted too).
  const int n = out.Length();
  if (dest == nullptr) return n;
  if (n > destLen) {
    g_lastError = SFX_ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  memcpy(dest, out.Ptr(), (size_t)n);
  return n;
}

bool SfxIsUtf8Name(const char *bytes, int length) {
  return codepage_rule::IsValidUtf8(std::string_view(bytes, (size_t)length));
}

UString SfxDecodeStoredName(const char *bytes, int length) {
  const UInt32 oem = SfxResolveCodePage(1);
  // Names that are already valid UTF-8, or an OEM page that is UTF-8, decode directly. Other names
  // go through the OEM page with escaping, so their undecodable bytes survive.
  if (oem == codepage_rule::kUtf8 || SfxIsUtf8Name(bytes, length)) return SfxFromOsPath(AString(bytes, length));
  AString wide;
  if (IconvConvert(oem, true, bytes, (size_t)length, wide, nullptr, nullptr, true) != 0)
    return SfxFromOsPath(AString(bytes, length));
  UString out;
  const Byte *b = (const Byte *)wide.Ptr();
  // The i + 1 bound drops a trailing odd byte.
  for (int i = 0; i + 1 < wide.Length(); i += 2) out += (WChar)(b[i] | (b[i + 1] << 8));
  return out;
}

// ---- synchronisation

void CSfxEvent::Set() {
  CSfxLock lock(_cs);
  _signaled = true;
  _cond.Broadcast();
}
void CSfxEvent::Reset() {
  CSfxLock lock(_cs);
  _signaled = false;
}
void CSfxEvent::Lock() {
  CSfxLock lock(_cs);
  while (!_signaled) _cond.Wait(_cs);
  // Waits loop because a condition wait can wake with nothing signalled. An auto-reset event lets
  // one waiter through and resets itself.
  if (!_manualReset) _signaled = false;
}

HRESULT CSfxSemaphore::Create(UInt32 initialCount, UInt32 maxCount) {
  if (initialCount > maxCount) return E_INVALIDARG;
  CSfxLock lock(_cs);
  _count = initialCount;
  _maxCount = maxCount;
  _created = true;
  return S_OK;
}
void CSfxSemaphore::Close() {
  CSfxLock lock(_cs);
  _created = false;
  _count = 0;
}
bool CSfxSemaphore::Release(UInt32 count) {
  CSfxLock lock(_cs);
  // Written as a subtraction so a large count cannot wrap the sum past the maximum.
  if (!_created || count > _maxCount - _count) return false;
  _count += count;
  _cond.Broadcast();
  return true;
}
void CSfxSemaphore::Lock() {
  CSfxLock lock(_cs);
  while (_count == 0) _cond.Wait(_cs);
  _count--;
}

// Joins a running thread, so destruction blocks until the thread returns.
CSfxThread::~CSfxThread() { Wait(); }
HRESULT CSfxThread::Create(void *(*func)(void *), void *param) {
  // One object runs one thread at a time, until Wait joins it.
  if (_created) return E_FAIL;
  const int r = pthread_create(&_thread, nullptr, func, param);
  // pthread_create returns its error code instead of setting errno.
  if (r != 0) return HRESULT_FROM_ERROR(SfxErrorFromErrno(r));
  _created = true;
  return S_OK;
}
void CSfxThread::Wait() {
  if (!_created) return;
  pthread_join(_thread, nullptr);
  _created = false;
}

bool SfxOsRandomBytes(void *data, size_t size) {
  Byte *p = (Byte *)data;
  while (size != 0) {
    // getrandom may return fewer bytes than asked for, so the loop continues from where it stopped
    // and retries on EINTR.
    const ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= (size_t)n;
  }
  return true;
}
