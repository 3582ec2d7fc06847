// Pieces shared by the extraction-library back end's tests: text conversion, whole-file reads
// and writes, and a scratch folder.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "winplat.h"

namespace backendtest {

inline std::wstring W(const std::string& s) { return winplat::Utf8ToWide(s); }

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/alzengine.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDir() {
    // Files made read-only by a test must not keep their folder.
    std::system(("chmod -R u+w '" + path_ + "' 2>/dev/null").c_str());
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace backendtest
