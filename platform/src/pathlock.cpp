#include "winplat/pathlock.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sync_named.h"
#include "winplat/error.h"
#include "winplat/text.h"

namespace winplat {

namespace {

// The path as the file system resolves its folder, so that "a.zip", "./a.zip" and its absolute
// path share one lock.
std::string CanonicalPath(std::wstring_view path) {
  std::string whole = WideToUtf8(path);
  size_t slash = whole.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : whole.substr(0, slash));
  std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved)) folder = resolved;
  return folder + "/" + name;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

bool CPathWriteLock::TryAcquire(std::wstring_view path) {
  Release();
  char digest[20];
  snprintf(digest, sizeof(digest), "-%016llx", static_cast<unsigned long long>(Fnv1a(CanonicalPath(path))));
  const std::string name =
      "/tazlo-write-" + std::to_string(static_cast<unsigned>(getuid())) + NamedObjectNamespace() + digest;
  // The holder removes the object when it lets go. A lock taken on an object that its holder
  // removed meanwhile guards nothing: the name then leads to a new one, which is tried instead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      SetLastErrorFromErrno();
      return false;
    }
    int locked;
    do {
      locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) SetLastError(ERROR_SHARING_VIOLATION);
      else SetLastErrorFromErrno(err);
      return false;
    }
    struct stat held;
    if (fstat(fd, &held) == 0 && held.st_nlink > 0) {
      fd_ = fd;
      name_ = name;
      return true;
    }
    close(fd);
  }
  SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

void CPathWriteLock::Release() {
  if (fd_ < 0) return;
  // Removed while still held, so that nobody can take the lock on a name about to go.
  shm_unlink(name_.c_str());
  close(fd_);
  fd_ = -1;
  name_.clear();
}

}  // namespace winplat
