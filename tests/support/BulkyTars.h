// What the tests of a run stopped in its middle share: a tar big enough to stop in the middle of,
// the bytes written so far, and the files a run holds open.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "TestSupport.h"

namespace testsupport {

// Bytes of every regular file under folder, hidden ones too (0 when there is none).
inline uint64_t BytesUnder(const std::string& folder) {
  namespace fs = std::filesystem;
  uint64_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code sized;
    if (it->is_regular_file(sized)) bytes += it->file_size(sized);
  }
  return bytes;
}

// Whether process pid holds open a regular file made in folder, named or not (a file without a
// name is seen only this way); *size gets its size so far.
inline bool HoldsFileIn(long pid, const std::string& folder, uint64_t* size = nullptr) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string real = fs::weakly_canonical(folder, ec).string() + "/";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = fs::directory_iterator(fds, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code read;
    const std::string target = fs::read_symlink(it->path(), read).string();
    struct stat st;
    if (read || target.rfind(real, 0) != 0 || stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (size) *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  return false;
}

// A tar of one file, big.txt, of `bytes` bytes that compress to about three quarters (work
// enough for a decoder that a run can be stopped in its middle), the same on every run, and
// beside it t.tar.<kind> for each kind given (gz, bz2, xz, Z), made by the peers at their
// fastest levels.
inline bool MakeBulkyTars(const std::string& folder, size_t bytes, std::initializer_list<const char*> kinds) {
  std::string text(bytes, '\n');
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < bytes; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (i % 77 != 76) text[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[x & 63];
  }
  if (!WriteFileBytes(folder + "/src/big.txt", text)) return false;
  if (RunIn(folder + "/src", "tar --mtime=@1600000000 --owner=0 --group=0 -cf ../t.tar big.txt") != 0) return false;
  for (const std::string kind : kinds) {
    const std::string tool = kind == "gz" ? "gzip -1" : kind == "bz2" ? "bzip2 -1" : kind == "xz" ? "xz -0 -T1" : "compress";
    if (RunIn(folder, tool + " -c t.tar > t.tar." + kind) != 0) return false;
  }
  return true;
}

}  // namespace testsupport
