// A lock held by whoever writes a file at a path, so that two writers of one archive never
// race each other to the final rename, in one process or in several, whatever namespaces they
// run in. It is a lock on the file's folder itself, at a place of its own for the file's name:
// the kernel keeps it with the holder's open descriptor alone, so nothing is left beside the
// file or anywhere else, whether the holder lets go, ends or is killed, and it holds wherever
// the folder is seen (another network or mount namespace, a bind mount, another spelling).
#pragma once

#include <string>
#include <string_view>

namespace winplat {

class CPathWriteLock {
 public:
  CPathWriteLock() = default;
  CPathWriteLock(const CPathWriteLock&) = delete;
  CPathWriteLock& operator=(const CPathWriteLock&) = delete;
  ~CPathWriteLock() { Release(); }

  // Takes the lock of path without waiting. False with ERROR_SHARING_VIOLATION when another
  // writer holds it, or with the system's error when no lock could be made.
  bool TryAcquire(std::wstring_view path);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace winplat
