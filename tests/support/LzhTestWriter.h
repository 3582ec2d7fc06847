// A small LZH writer for tests (no Debian package makes LZH archives): stored entries
// ("-lh0-", or "-lhd-" for entries without data) with level-2 headers, the name, folder and
// Unix mode in their extended headers as given, or level-1 headers, the name in the basic part. LHA on Unix stores a symbolic link as a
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
  // A common header (type 0) holding the CRC-16 of the whole header: LHa writes one in every
  // level-2 header, and may in a level-1 header.
  bool headerCrc = true;
  int level = 2;           // 1 or 2
};

// The CRC-16 of LZH headers and data.
inline uint32_t LzhCrc16(const std::string& data) {
  uint32_t crc = 0;
  for (unsigned char b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Adds by to the size field of the level-2 header at at (written by BuildLzh, its CRC first) and
// counts its CRC again, so that the CRC agrees with the changed field: over the header as its
// extended headers frame it, or as far as the new size says (to the file's end at most).
inline std::string ResizeLzhHeader(std::string bytes, size_t at, int by, bool countToNewSize) {
  const size_t framed = static_cast<unsigned char>(bytes[at]) + 256u * static_cast<unsigned char>(bytes[at + 1]);
  const size_t size = framed + by;
  bytes[at] = static_cast<char>(size & 0xFF);
  bytes[at + 1] = static_cast<char>((size >> 8) & 0xFF);
  // The CRC follows the fixed part (26 bytes) and the common header's type.
  const size_t crc = at + 27;
  bytes[crc] = bytes[crc + 1] = '\0';
  const uint32_t sum = LzhCrc16(bytes.substr(at, countToNewSize ? size : framed));
  bytes[crc] = static_cast<char>(sum & 0xFF);
  bytes[crc + 1] = static_cast<char>(sum >> 8);
  return bytes;
}

inline std::string BuildLzh(const std::vector<LzhEntry>& entries, uint32_t unixTime = 1700000000) {
  auto le16 = [](std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto le32 = [&](std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
  };
  // 2023-11-14 12:00, as MS-DOS keeps it (level 1).
  constexpr uint32_t kDosTime = 0x576E6000;
  std::string archive;
  for (const LzhEntry& e : entries) {
    const bool level1 = e.level == 1;
    // The size of the first extended header, then each (its type, its data and the size of the
    // next), ending in a size of 0.
    std::string extended;
    if (e.headerCrc) {
      le16(extended, 5);
      extended += '\x00';
      le16(extended, 0);  // the CRC, counted as zero
    }
    if (!level1) {
      le16(extended, static_cast<uint32_t>(3 + e.name.size()));
      extended += '\x01';
      extended += e.name;
    }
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
    // A level-1 item's packed size holds its extended headers.
    le32(base, static_cast<uint32_t>(e.data.size() + (level1 ? extended.size() - 2 : 0)));
    le32(base, static_cast<uint32_t>(e.data.size()));
    le32(base, level1 ? kDosTime : unixTime);
    base += '\x20';  // attribute byte, unused at level 2
    base += level1 ? '\x01' : '\x02';  // header level
    if (level1) {
      base += static_cast<char>(e.name.size());
      base += e.name;
    }
    le16(base, LzhCrc16(e.data));
    base += 'U';
    std::string header;
    if (level1) {
      // The basic part's size and sum count its bytes from the method id to the first extended
      // header's size.
      const std::string counted = base + extended.substr(0, 2);
      unsigned char sum = 0;
      for (unsigned char b : counted) sum = static_cast<unsigned char>(sum + b);
      header += static_cast<char>(counted.size());
      header += static_cast<char>(sum);
    } else {
      le16(header, static_cast<uint32_t>(2 + base.size() + extended.size()));
    }
    header += base + extended;
    if (e.headerCrc) {
      // The CRC's two bytes follow the common header's type, the first extended header.
      const size_t at = 2 + base.size() + 3;
      std::string crc;
      le16(crc, LzhCrc16(header));
      header.replace(at, 2, crc);
    }
    archive += header + e.data;
  }
  archive += '\0';
  return archive;
}

}  // namespace testsupport
