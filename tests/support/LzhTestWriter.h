// A small LZH writer for tests (no Debian package makes LZH archives): stored entries
// ("-lh0-", or "-lhd-" for entries without data) with level-2 headers, the name, folder and
// Unix mode in their extended headers as given. LHA on Unix stores a symbolic link as a
// "-lhd-" entry of mode 0120777 named "link|target", a target's folders in the folder header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct LzhEntry {
  std::string folder;  // bytes as stored, '/'-separated; empty for none
  std::string name;    // bytes as stored
  std::string data;
  std::string method = "-lh0-";
  int unixMode = -1;  // none when negative
  bool headerCrc = false;  // a common header (type 0) holding the CRC-16 of the whole header
};

inline std::string BuildLzh(const std::vector<LzhEntry>& entries, uint32_t unixTime = 1700000000) {
  auto le16 = [](std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto le32 = [&](std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
  };
  auto crc16 = [](const std::string& data) {
    uint32_t crc = 0;
    for (unsigned char b : data) {
      crc ^= b;
      for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
  };
  std::string archive;
  for (const LzhEntry& e : entries) {
    std::string extended;
    if (e.headerCrc) {
      le16(extended, 5);
      extended += '\x00';
      le16(extended, 0);  // the CRC, counted as zero
    }
    le16(extended, static_cast<uint32_t>(3 + e.name.size()));
    extended += '\x01';
    extended += e.name;
    if (!e.folder.empty()) {
      std::string folder = e.folder;
      for (char& c : folder)
        if (c == '/') c = '\xFF';
      folder += '\xFF';
      le16(extended, static_cast<uint32_t>(3 + folder.size()));
      extended += '\x02';
      extended += folder;
    }
    if (e.unixMode >= 0) {
      le16(extended, 5);
      extended += '\x50';
      le16(extended, static_cast<uint32_t>(e.unixMode));
    }
    le16(extended, 0);
    std::string base = e.method;
    le32(base, static_cast<uint32_t>(e.data.size()));
    le32(base, static_cast<uint32_t>(e.data.size()));
    le32(base, unixTime);
    base += '\x20';  // attribute byte, unused at level 2
    base += '\x02';  // header level
    le16(base, crc16(e.data));
    base += 'U';
    std::string header;
    le16(header, static_cast<uint32_t>(2 + base.size() + extended.size()));
    header += base + extended;
    if (e.headerCrc) {
      // The CRC's two bytes follow the common header's type, the first extended header.
      const size_t at = 2 + base.size() + 3;
      std::string crc;
      le16(crc, crc16(header));
      header.replace(at, 2, crc);
    }
    archive += header + e.data;
  }
  archive += '\0';
  return archive;
}

}  // namespace testsupport
