#include "winplat/pathlock.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "sync_named.h"
#include "winplat/error.h"
#include "winplat/text.h"

namespace winplat {

namespace {

struct FolderAndName {
  std::string folder;
  std::string name;
};

FolderAndName Split(std::wstring_view path) {
  std::string whole = WideToUtf8(path);
  size_t slash = whole.find_last_of('/');
  if (slash == std::string::npos) return {".", whole};
  return {slash == 0 ? "/" : whole.substr(0, slash), whole.substr(slash + 1)};
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The byte of the folder that stands for one name in it. A lock may lie anywhere up to the
// largest file offset, whatever the folder's size; 62 bits keep start + length inside it.
off_t PlaceOf(const std::string& name) { return static_cast<off_t>(Fnv1a(name) & 0x3FFFFFFFFFFFFFFFull); }

struct flock Range(short type, off_t at) {
  struct flock range;
  memset(&range, 0, sizeof range);  // an open-description lock wants l_pid 0
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = 1;
  return range;
}

// Errors that say this folder's file system keeps no such locks (a network file system, some
// FUSE ones): the lock falls back to a name.
bool NoLocksHere(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EBADF; }

enum class Taken { kYes, kHeld, kUnsupported, kFailed };

// A folder opened for reading can carry only shared locks, so a holder marks the name's place
// with one, and a taker looks for another's mark before it sets its own. The look and the mark
// are one step under an exclusive flock of the folder, which every taker holds for those two
// calls only (flock and these locks never meet each other on a local file system).
Taken TakeInFolder(int fd, off_t place) {
  // Some other program may flock folders too: wait a while for it, never for ever.
  int tries = 0;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return NoLocksHere(errno) ? Taken::kUnsupported : Taken::kFailed;
    if (++tries > 20000) {
      errno = EWOULDBLOCK;
      return Taken::kHeld;
    }
    const struct timespec pause = {0, 250000};
    nanosleep(&pause, nullptr);
  }
  Taken result = Taken::kYes;
  struct flock other = Range(F_WRLCK, place);
  if (fcntl(fd, F_OFD_GETLK, &other) != 0) {
    result = NoLocksHere(errno) ? Taken::kUnsupported : Taken::kFailed;
  } else if (other.l_type != F_UNLCK) {
    result = Taken::kHeld;
  } else {
    struct flock mark = Range(F_RDLCK, place);
    if (fcntl(fd, F_OFD_SETLK, &mark) != 0) result = NoLocksHere(errno) ? Taken::kUnsupported : Taken::kFailed;
  }
  const int saved = errno;
  flock(fd, LOCK_UN);
  errno = saved;
  return result;
}

// Where the folder cannot be read or keeps no locks: a socket bound to an abstract name made of
// the path. The name is taken by one socket at a time and goes with the socket's last
// descriptor, but it is seen only inside one network namespace.
int TakeByName(const FolderAndName& parts) {
  std::string folder = parts.folder;
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved)) folder = resolved;
  char digest[20];
  snprintf(digest, sizeof(digest), "-%016llx", static_cast<unsigned long long>(Fnv1a(folder + "/" + parts.name)));
  const std::string name =
      "tazlo-write-" + std::to_string(static_cast<unsigned>(getuid())) + NamedObjectNamespace() + digest;
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof(address.sun_path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  memcpy(address.sun_path + 1, name.data(), name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  const socklen_t length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const struct sockaddr*>(&address), length) != 0) {
    const int err = errno;
    close(fd);
    if (err == EADDRINUSE) SetLastError(ERROR_SHARING_VIOLATION);
    else SetLastErrorFromErrno(err);
    return -1;
  }
  return fd;
}

}  // namespace

bool CPathWriteLock::TryAcquire(std::wstring_view path) {
  Release();
  const FolderAndName parts = Split(path);
  // A folder that cannot be opened for reading (missing, or closed to reading) takes the lock by
  // name: what is wrong with the folder is said by the write that follows.
  const int folder = open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    switch (TakeInFolder(folder, PlaceOf(parts.name))) {
      case Taken::kYes:
        fd_ = folder;
        return true;
      case Taken::kHeld:
        close(folder);
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
      case Taken::kFailed: {
        const int err = errno;
        close(folder);
        SetLastErrorFromErrno(err);
        return false;
      }
      case Taken::kUnsupported:
        close(folder);
        break;
    }
  }
  fd_ = TakeByName(parts);
  return fd_ >= 0;
}

void CPathWriteLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace winplat
