// Tar members written by hand for the console tests (link names GNU tar refuses to store, old
// GNU sparse maps no current tar writes), and reading an item's line of a listing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace tazloc_test {

// Whether anything stands at path, a dangling link too.
inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The listing's line of one item.
inline std::string ListedLine(const std::string& listing, const std::string& name) {
  size_t at = listing.find(" " + name + "\n");
  if (at == std::string::npos) return "";
  size_t begin = listing.rfind('\n', at);
  return listing.substr(begin == std::string::npos ? 0 : begin + 1, at + name.size() + 1 - (begin + 1));
}

struct ListedItem {
  std::string attributes;
  long long size = -1;
};

// Date, time, attributes, size, packed size and name, as the listing prints them.
inline ListedItem ParseListed(const std::string& line) {
  ListedItem item;
  std::istringstream in(line);
  std::string date, time;
  in >> date >> time >> item.attributes >> item.size;
  return item;
}

// holes.bin (2 MiB, data at its start and at 1,500,000, holes between, written sparse) and
// plain.txt in folder, for the sparse-member tests.
inline bool WriteSparseSource(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::string file(2 << 20, '\0');
  file.replace(0, 4, "head");
  file.replace(1500000, 4, "tail");
  WriteFileBytes(folder + "/holes.bin", file);
  WriteFileBytes(folder + "/plain.txt", "plain\n");
  return testsupport::RunIn(folder, "cp --sparse=always holes.bin h && mv h holes.bin") == 0;
}

// The fields of one header written by hand; each holds the bytes written at its place, so that a
// test can put there what no tar writes (letters in a number, an empty name).
struct TarFields {
  std::string name;
  char type = '0';
  std::string data;
  std::string link;
  std::string mode = "0000644";
  std::string size;  // empty: the data's length in octal
  std::string mtime = "14707072000";
  std::string magic = std::string("ustar\0" "00", 8);
  std::string prefix;
};

// One header block with a sound checksum, and the data's blocks.
inline std::string TarEntry(const TarFields& fields) {
  std::string block(512, '\0');
  auto put = [&block](size_t at, const std::string& text) { block.replace(at, text.size(), text); };
  char number[16];
  put(0, fields.name);
  put(100, fields.mode);
  put(108, "0000000");
  put(116, "0000000");
  snprintf(number, sizeof number, "%011o", static_cast<unsigned>(fields.data.size()));
  put(124, fields.size.empty() ? std::string(number) : fields.size);
  put(136, fields.mtime);
  block[156] = fields.type;
  put(157, fields.link);
  put(257, fields.magic);
  put(345, fields.prefix);
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  snprintf(number, sizeof number, "%06o", sum);
  put(148, std::string(number) + std::string(1, '\0') + " ");
  std::string padded = fields.data;
  padded.resize((fields.data.size() + 511) / 512 * 512, '\0');
  return block + padded;
}

// One ustar header block (and the data's blocks) written by hand, for link names that GNU tar
// itself refuses to store.
inline std::string TarMember(const std::string& name, char type, const std::string& data, const std::string& link = "",
                             const char* mode = "0000644") {
  TarFields fields;
  fields.name = name;
  fields.type = type;
  fields.data = data;
  fields.link = link;
  fields.mode = mode;
  return TarEntry(fields);
}

// A pax record of key and value, its length counting itself.
inline std::string PaxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) length = std::to_string(length).size() + body.size();
  return std::to_string(length) + body;
}

// A number field of a header: octal while it fits, else GNU's base-256 form.
inline std::string TarNumber(uint64_t value, size_t size) {
  char octal[32];
  snprintf(octal, sizeof octal, "%0*llo", static_cast<int>(size - 1), static_cast<unsigned long long>(value));
  if (strlen(octal) < size) return std::string(octal) + std::string(1, '\0');
  std::string field(size, '\0');
  field[0] = static_cast<char>(0x80);
  for (size_t i = size - 1; i > 0 && value; i--, value >>= 8) field[i] = static_cast<char>(value & 0xFF);
  return field;
}

// An old GNU sparse member ('S'), written by hand: its map (at most four pairs) in the header,
// the file's real size, and the stored stretches one after the other.
inline std::string GnuSparseMember(const std::string& name, const std::vector<std::pair<uint64_t, uint64_t>>& map,
                            uint64_t realSize, const std::string& data) {
  std::string block(512, '\0');
  auto put = [&block](size_t at, const std::string& text) { block.replace(at, text.size(), text); };
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  put(124, TarNumber(data.size(), 12));
  put(136, TarNumber(1700000000, 12));
  block[156] = 'S';
  put(257, std::string("ustar  \0", 8));
  for (size_t i = 0; i < map.size() && i < 4; i++) {
    put(386 + 24 * i, TarNumber(map[i].first, 12));
    put(386 + 24 * i + 12, TarNumber(map[i].second, 12));
  }
  put(483, TarNumber(realSize, 12));
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  char number[16];
  snprintf(number, sizeof number, "%06o", sum);
  put(148, std::string(number) + std::string(1, '\0') + " ");
  std::string padded = data;
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return block + padded;
}

}  // namespace tazloc_test
