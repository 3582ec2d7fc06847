#include "winplat/pathlock.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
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
      "tazlo-write-" + std::to_string(static_cast<unsigned>(getuid())) + NamedObjectNamespace() + digest;
  // A socket bound to an abstract name: the name is taken by one socket at a time, and it goes
  // with the socket's last descriptor, so that a writer that ends in any way, killed included,
  // leaves nothing behind.
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof(address.sun_path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  memcpy(address.sun_path + 1, name.data(), name.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const socklen_t length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const struct sockaddr*>(&address), length) != 0) {
    const int err = errno;
    close(fd);
    if (err == EADDRINUSE) SetLastError(ERROR_SHARING_VIOLATION);
    else SetLastErrorFromErrno(err);
    return false;
  }
  fd_ = fd;
  return true;
}

void CPathWriteLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace winplat
