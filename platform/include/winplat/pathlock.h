// A lock held by whoever writes a file at a path, so that two writers of one archive never
// race each other to the final rename. It lives outside the folder (nothing is left beside
// the file) and goes with the holder, also when the holder dies; a holder that lets go removes
// it (one that dies leaves it to the next holder, who removes it in turn).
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
  std::string name_;
};

}  // namespace winplat
