// One table of file names past the Basic Multilingual Plane (and their neighbours) for every
// road a name takes: create, list, test, extract, the window's list, the extraction library and
// the self-extractor. Each file holds its own name, so two names that collapse into one show.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

inline const std::vector<std::string> kUnicodeNames = {
    "\xF0\x9F\x98\x80.txt",                  // U+1F600, an emoji
    "\xF0\x9F\x98\x81.txt",                  // U+1F601: differs from the one above only there
    "\xF0\xA0\x80\x80 ext-b.txt",            // U+20000, CJK Extension B
    "\xF0\x9D\x84\x9E clef.txt",             // U+1D11E, a musical symbol
    "e\xCC\x81 mark.txt",                    // e and a combining acute, as macOS writes it
    "\xF0\x9F\x93\x81 dir/\xF0\x9F\x8E\xB5 \xED\x95\x9C.txt",  // U+1F4C1 folder / U+1F3B5 and Hangul
};

// Writes the names under root, each file holding its name.
inline void WriteUnicodeNames(const std::string& root) {
  for (const std::string& name : kUnicodeNames) WriteFileBytes(root + "/" + name, name);
}

// Every file below root (relative name, as UTF-8 bytes) with its content; folders are left out.
inline std::map<std::string, std::string> FilesBelow(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = ReadFileBytes(it->path().string());
  return out;
}

// What FilesBelow gives for a tree written by WriteUnicodeNames, under a folder prefix.
inline std::map<std::string, std::string> UnicodeNameFiles(const std::string& prefix = "") {
  std::map<std::string, std::string> out;
  for (const std::string& name : kUnicodeNames) out[prefix + name] = name;
  return out;
}

}  // namespace testsupport
