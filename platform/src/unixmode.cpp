#include "winplat/unixmode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "file_internal.h"
#include "winplat/error.h"
#include "winplat/file.h"
#include "winplat/text.h"
#include "winplat/time.h"

namespace winplat {

bool GetUnixMode(const std::wstring& path, unsigned* mode) {
  struct stat st;
  if (!mode) return false;
  const PathAt at(WideToUtf8(path));
  if (!at.Ok() || fstatat(at.Dir(), at.Name(), &st, 0) != 0) return false;
  *mode = static_cast<unsigned>(st.st_mode);
  return true;
}

bool MakeExecutable(HANDLE file) {
  const int fd = FdFromHandle(file);
  struct stat st;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // As a linker leaves a program: every bit the creation mask allows (0755 under 022), whatever
  // narrower mode the file was first made with.
  if (fstat(fd, &st) != 0 || fchmod(fd, (st.st_mode & 0777) | (0777 & ~FileCreationMask())) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

unsigned FileCreationMask() {
  // umask() can only be read by setting it, which races with other threads creating files:
  // the kernel shows it instead.
  static const unsigned mask = [] {
    unsigned value = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof(line), status))
        if (std::strncmp(line, "Umask:", 6) == 0) {
          value = static_cast<unsigned>(std::strtoul(line + 6, nullptr, 8)) & 0777;
          break;
        }
      std::fclose(status);
    }
    return value;
  }();
  return mask;
}

unsigned ExtractedPermissions(unsigned storedMode) { return storedMode & 0777 & ~FileCreationMask(); }

bool SetOpenFilePermissions(HANDLE file, unsigned mode) {
  const int fd = FdFromHandle(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (fchmod(fd, mode & 0777) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SetFolderPermissionsAndTime(const std::wstring& path, unsigned mode, const FILETIME* lastWrite) {
  const PathAt at(WideToUtf8(path));
  const int fd = at.Ok() ? openat(at.Dir(), at.Name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (fd < 0) {
    SetLastErrorFromErrno();
    return false;
  }
  bool ok = fchmod(fd, mode & 0777) == 0;
  if (ok && lastWrite) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, FileTimeToTimespec(*lastWrite)};
    ok = futimens(fd, times) == 0;
  }
  if (!ok) SetLastErrorFromErrno();
  close(fd);
  return ok;
}

bool GetFileIdentity(const std::wstring& path, unsigned long long* device, unsigned long long* inode,
                     bool followLinks) {
  struct stat st;
  const PathAt at(WideToUtf8(path));
  if (!at.Ok() || fstatat(at.Dir(), at.Name(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  *device = static_cast<unsigned long long>(st.st_dev);
  *inode = static_cast<unsigned long long>(st.st_ino);
  return true;
}

bool GetOpenFileIdentity(HANDLE file, unsigned long long* device, unsigned long long* inode) {
  struct stat st;
  const int fd = FdFromHandle(file);
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  *device = static_cast<unsigned long long>(st.st_dev);
  *inode = static_cast<unsigned long long>(st.st_ino);
  return true;
}

}  // namespace winplat
