#include "winplat/unixmode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "file_internal.h"
#include "winplat/error.h"
#include "winplat/file.h"
#include "winplat/text.h"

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
  if (fstat(fd, &st) != 0 || fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

}  // namespace winplat
