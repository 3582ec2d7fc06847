// Byte-range locks over open-file-description locks: like Windows locks they belong to the
// open file (not the process, so two handles in one process exclude each other) and, unlike a
// named object, they go away with the last handle, also when the holder dies.
#include <fcntl.h>
#include <time.h>

#include <cerrno>

#include "winplat/error.h"
#include "winplat/file.h"

namespace {

bool SetRangeLock(HANDLE file, short type, bool wait, DWORD offsetLow, DWORD offsetHigh,
                  DWORD lengthLow, DWORD lengthHigh) {
  int fd = winplat::FdFromHandle(file);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>((static_cast<uint64_t>(offsetHigh) << 32) | offsetLow);
  uint64_t length = (static_cast<uint64_t>(lengthHigh) << 32) | lengthLow;
  // A range reaching the largest offset means "to the end of any file size" (0 here).
  lock.l_len = length >= static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(lock.l_start)
                   ? 0
                   : static_cast<off_t>(length);
  int result;
  do {
    result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  if (errno == EAGAIN || errno == EACCES)
    SetLastError(ERROR_LOCK_VIOLATION);
  else
    winplat::SetLastErrorFromErrno();
  return false;
}

}  // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                LPOVERLAPPED overlapped) {
  (void)reserved;
  (void)overlapped;  // offset 0: asynchronous I/O is not offered, so neither is an offset
  short type = (flags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK;
  return SetRangeLock(file, type, !(flags & LOCKFILE_FAIL_IMMEDIATELY), 0, 0, lengthLow, lengthHigh);
}

BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                  LPOVERLAPPED overlapped) {
  (void)reserved;
  (void)overlapped;
  return SetRangeLock(file, F_UNLCK, false, 0, 0, lengthLow, lengthHigh);
}
