// A small writer of RAR 2.9 archives with stored entries, for the tests: no RAR packer is
// free to install, and stored entries are enough to show what the reader does with a link
// member or a damaged entry whose CRC field is 0.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rartest {

struct RarEntry {
  std::string name;
  std::string data;
  uint8_t hostOs = 2;  // 2 Windows, 3 Unix (ATTR is then the file's mode)
  uint32_t attributes = 0x20;
  bool crcOverride = false;  // store crc below instead of the data's CRC-32
  uint32_t crc = 0;
  bool folder = false;  // a folder entry (no data)
  bool encryptedFlag = false;  // the header's encrypted flag alone: the data stays as given
  uint32_t packedExtra = 0;    // PACK_SIZE claims this many bytes more than the data holds
};

namespace detail {

inline void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A block: HEAD_CRC (low 16 bits of the CRC-32 from HEAD_TYPE on), then the rest.
inline std::string Block(const std::string& fromType) {
  std::string block;
  Put16(block, Crc(fromType) & 0xFFFF);
  return block + fromType;
}

}  // namespace detail

// Marker, main header, one file header with its stored data per entry, end of archive.
// A solid archive is extracted in one run over every entry.
inline std::string MakeRar(const std::vector<RarEntry>& entries, bool solid = false) {
  using namespace detail;
  std::string rar("Rar!\x1A\x07\x00", 7);
  std::string main;
  main += '\x73';
  Put16(main, solid ? 0x08 : 0);  // flags
  Put16(main, 13);  // HEAD_SIZE
  main += std::string(6, '\0');
  rar += Block(main);
  for (const RarEntry& e : entries) {
    std::string file;
    file += '\x74';
    // The packed data follows; 0xE0: a folder; 0x04: encrypted.
    Put16(file, 0x8000 | (e.folder ? 0xE0 : 0) | (e.encryptedFlag ? 0x04 : 0));
    Put16(file, static_cast<uint32_t>(32 + e.name.size()));
    Put32(file, static_cast<uint32_t>(e.data.size() + e.packedExtra));  // PACK_SIZE
    Put32(file, static_cast<uint32_t>(e.data.size()));  // UNP_SIZE
    file += static_cast<char>(e.hostOs);
    Put32(file, e.crcOverride ? e.crc : Crc(e.data));
    Put32(file, 0x5A8C6000);  // FTIME: 2025-04-12 12:00
    file += static_cast<char>(29);    // UNP_VER
    file += '\x30';                   // METHOD: stored
    Put16(file, static_cast<uint32_t>(e.name.size()));
    Put32(file, e.attributes);
    file += e.name;
    rar += Block(file) + e.data;
  }
  std::string end;
  end += '\x7B';
  Put16(end, 0x4000);
  Put16(end, 7);
  rar += Block(end);
  return rar;
}

}  // namespace rartest
