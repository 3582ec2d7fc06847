// A small ALZ writer for tests: no tool at hand writes ALZ archives. Stored, Deflate and the
// ALZ bzip2 form, traditional ZIP encryption, comments and volume sets; fields can be forced
// to hostile values.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../codecs/tests/Bzip2TestEncoder.h"

namespace vesktest {

struct AlzEntry {
  AlzEntry() = default;
  AlzEntry(std::string n, std::string d, int m, bool enc = false)
      : name(std::move(n)), data(std::move(d)), method(m), encrypt(enc) {}
  std::string name;
  std::string data;
  int method = 2;            // stored method byte: 0 store, 1 bzip2 form, 2 Deflate
  bool encrypt = false;
  uint8_t attributes = 0x20;
  uint32_t dosTime = 0x5A8C6000;  // 2025-04-12 12:00:00
  int width = -1;            // size field width; -1 picks the smallest that fits
  bool breakCrc = false;     // stores a CRC that does not match the data
  int64_t storedSize = -1;   // unpacked size to store instead of the data's
  uint64_t storedPacked = 0; // packed size to store instead of the data's (0: the data's)
  std::string comment;
};

struct AlzOptions {
  std::string password;
  std::string archiveComment;
  bool withComments = false;
  uint16_t volumeNumber = 0;
};

class AlzTestWriter {
 public:
  static std::string Build(const std::vector<AlzEntry>& entries, const AlzOptions& options = {}) {
    std::string out = "ALZ\x01";
    Put16(out, 0x000A);
    Put16(out, options.volumeNumber);
    for (const AlzEntry& e : entries) AppendEntry(out, e, options.password);
    if (options.withComments) {
      out += "ELZ\x01";
      Put32(out, 0xFFFFFFFF);
      Put16(out, static_cast<uint16_t>(options.archiveComment.size()));
      out += options.archiveComment;
      for (size_t i = 0; i < entries.size(); i++) {
        Put32(out, static_cast<uint32_t>(i));
        Put16(out, static_cast<uint16_t>(entries[i].comment.size()));
        out += entries[i].comment;
      }
    }
    // As ALZip ends an archive: a central record whose 12 bytes run to the end.
    out += std::string("CLZ\x01", 4) + std::string(8, '\0') + std::string("CLZ\x02", 4);
    return out;
  }

  // Cuts an archive into volumes of at most volumeSize bytes of data each: every volume but
  // the last ends with a 16-byte trailer, every volume but the first starts with its own
  // 8-byte archive header.
  static std::vector<std::string> Split(const std::string& archive, size_t volumeSize) {
    std::vector<std::string> volumes;
    for (size_t at = 0, n = 0; at < archive.size(); at += volumeSize, n++) {
      std::string v;
      if (n > 0) {
        v = "ALZ\x01";
        Put16(v, 0x000A);
        Put16(v, static_cast<uint16_t>(n));
      }
      v += archive.substr(at, volumeSize);
      volumes.push_back(v);
    }
    for (size_t i = 0; i + 1 < volumes.size(); i++)
      volumes[i] += std::string("CLZ\x01", 4) + std::string(8, '\0') + std::string("CLZ\x03", 4);
    return volumes;
  }

  // x.alz, x.a00, x.a01, ...
  static std::string VolumeName(const std::string& stem, size_t n) {
    if (n == 0) return stem + ".alz";
    char tail[8];
    snprintf(tail, sizeof(tail), ".%c%02zu", static_cast<char>('a' + (n - 1) / 100), (n - 1) % 100);
    return stem + tail;
  }

  static uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  }

  static std::string RawDeflate(const std::string& data, int level = 9) {
    z_stream z = {};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

 public:
  // Little-endian fields and the traditional encryption; the EGG writer uses them too.
  static void Put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  }
  static void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static void PutN(std::string& out, uint64_t v, int width) {
    for (int i = 0; i < width; i++) out += static_cast<char>(i < 8 ? (v >> (8 * i)) & 0xFF : 0);
  }

 private:
  static std::string Pack(const AlzEntry& e) {
    switch (e.method) {
      case 0: return e.data;
      case 1: {
        std::vector<uint8_t> raw(e.data.begin(), e.data.end());
        std::vector<uint8_t> packed =
            codecs_test::Bzip2TestEncoder::Encode(raw, codecs_test::TestBzip2Framing::Alz);
        return std::string(packed.begin(), packed.end());
      }
      case 2: return RawDeflate(e.data);
      default: return e.data;
    }
  }

 public:
  // Traditional PKWARE encryption: 12-byte header whose last byte is the CRC's top byte.
  class ZipCryptoKeys {
   public:
    explicit ZipCryptoKeys(const std::string& password) {
      for (char c : password) Update(static_cast<uint8_t>(c));
    }
    uint8_t Encrypt(uint8_t plain) {
      uint32_t t = (k2_ | 2) & 0xFFFF;
      uint8_t c = plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
      Update(plain);
      return c;
    }

   private:
    // zlib's table, not the library's: the writer stays a peer of the reader it checks.
    static uint32_t CrcByte(uint32_t crc, uint8_t b) {
      return static_cast<uint32_t>(get_crc_table()[(crc ^ b) & 0xFF]) ^ (crc >> 8);
    }
    void Update(uint8_t b) {
      k0_ = CrcByte(k0_, b);
      k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
      k2_ = CrcByte(k2_, static_cast<uint8_t>(k1_ >> 24));
    }
    uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
  };

 private:
  static void AppendEntry(std::string& out, const AlzEntry& e, const std::string& password) {
    bool folder = (e.attributes & 0x10) != 0;
    std::string packed = folder ? std::string() : Pack(e);
    uint32_t crc = folder ? 0 : Crc(e.data) ^ (e.breakCrc ? 0x00FF00FFu : 0);
    int width = e.width;
    if (width < 0) {
      uint64_t most = std::max<uint64_t>(packed.size(), e.data.size());
      width = folder ? 0 : most < 0x100 ? 1 : most < 0x10000 ? 2 : most < 0x100000000ull ? 4 : 8;
    }
    out += "BLZ\x01";
    Put16(out, static_cast<uint16_t>(e.name.size()));
    out += static_cast<char>(e.attributes);
    Put32(out, e.dosTime);
    out += static_cast<char>((width << 4) | (e.encrypt ? 1 : 0));
    out += '\0';
    if (width != 0) {
      out += static_cast<char>(e.method);
      out += '\0';
      Put32(out, crc);
      PutN(out, e.storedPacked ? e.storedPacked : packed.size(), width);
      PutN(out, e.storedSize >= 0 ? static_cast<uint64_t>(e.storedSize) : e.data.size(), width);
    }
    out += e.name;
    if (width == 0) return;
    if (e.encrypt) {
      ZipCryptoKeys keys(password);
      std::string header;
      for (int i = 0; i < 11; i++) header += static_cast<char>(0x5A + 13 * i);
      header += static_cast<char>(crc >> 24);
      for (char& c : header) c = static_cast<char>(keys.Encrypt(static_cast<uint8_t>(c)));
      for (char& c : packed) c = static_cast<char>(keys.Encrypt(static_cast<uint8_t>(c)));
      out += header;
    }
    out += packed;
  }
};

}  // namespace vesktest
