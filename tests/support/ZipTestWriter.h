// A small zip writer for tests that need names as a Windows archiver stores them: stored
// entries, the name bytes as given, the host and the flags chosen (Info-ZIP on Linux writes
// neither a FAT host nor a legacy code page's bytes of its own accord).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ZipEntry {
  std::string name;  // bytes as stored
  std::string data;
  bool folder = false;  // the folder attribute, whatever the name ends with
};

inline constexpr uint8_t kZipHostFat = 0;
inline constexpr uint8_t kZipHostUnix = 3;
inline constexpr uint8_t kZipHostNtfs = 10;
inline constexpr uint16_t kZipFlagUtf8 = 0x800;

inline std::string BuildZip(const std::vector<ZipEntry>& entries, uint8_t host, uint16_t flags) {
  auto le16 = [](std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto le32 = [&](std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
  };
  auto crc32 = [](const std::string& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : data) {
      crc ^= b;
      for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
  };
  std::string archive, central;
  for (const ZipEntry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(archive.size());
    std::string common;  // from "version needed" to the extra field's length
    le16(common, 20);
    le16(common, flags);
    le16(common, 0);       // stored
    le16(common, 0);       // 00:00
    le16(common, 0x21);    // 1980-01-01
    le32(common, crc32(e.data));
    le32(common, static_cast<uint32_t>(e.data.size()));
    le32(common, static_cast<uint32_t>(e.data.size()));
    le16(common, static_cast<uint32_t>(e.name.size()));
    le16(common, 0);
    le32(archive, 0x04034B50);
    archive += common + e.name + e.data;
    le32(central, 0x02014B50);
    le16(central, (static_cast<uint32_t>(host) << 8) | 20);
    central += common;
    le16(central, 0);  // comment
    le16(central, 0);  // disk
    le16(central, 0);  // internal attributes
    le32(central, e.folder ? 0x10 : 0x20);
    le32(central, offset);
    central += e.name;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(archive.size());
  archive += central;
  le32(archive, 0x06054B50);
  le16(archive, 0);
  le16(archive, 0);
  le16(archive, static_cast<uint32_t>(entries.size()));
  le16(archive, static_cast<uint32_t>(entries.size()));
  le32(archive, static_cast<uint32_t>(central.size()));
  le32(archive, centralOffset);
  le16(archive, 0);
  return archive;
}

}  // namespace testsupport
