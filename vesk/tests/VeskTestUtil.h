// Helpers shared by the extraction library's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "VeskMan.h"

namespace vesktest {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A library object owned by the test.
struct Vesk {
  CVeskMan* man = new CVeskMan();
  ~Vesk() { man->Release(); }
  CVeskMan* operator->() { return man; }
};

void WriteFileBytes(const std::string& path, const std::string& data);
std::string ReadFileBytes(const std::string& path);
bool Exists(const std::string& path);
// Runs a command line through the shell; the exit status.
int Shell(const std::string& command);
bool HaveTool(const std::string& name);
std::string Quote(const std::string& text);
std::wstring Wide(const std::string& utf8);

// Builds tar archives block by block, including hostile and damaged ones.
class TarBuilder {
 public:
  // type '0' file, '5' folder, '2' symlink (link names the target), 'L'/'x' meta records.
  TarBuilder& Add(const std::string& name, const std::string& data, char type = '0',
                  const std::string& link = "");
  // A header with an explicit size field, without data behind it.
  TarBuilder& AddHeaderOnly(const std::string& name, uint64_t size, bool base256 = false);
  TarBuilder& CorruptLastChecksum();
  std::string Finish(bool endBlocks = true) const;

 private:
  std::string bytes_;
  size_t lastHeader_ = 0;
};

}  // namespace vesktest
