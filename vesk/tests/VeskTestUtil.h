// The extraction library's own test helpers: the library object, wide names and a tar
// builder. Scratch folders, files and peer tools come from TestSupport.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "TestSupport.h"
#include "VeskMan.h"

namespace vesktest {

using namespace testsupport;

// A library object owned by the test.
struct Vesk {
  CVeskMan* man = new CVeskMan();
  ~Vesk() { man->Release(); }
  CVeskMan* operator->() { return man; }
};

// Whether anything (a dangling link too) stands at path.
bool Exists(const std::string& path);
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
