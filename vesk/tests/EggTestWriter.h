// A small EGG writer for tests: no Debian tool writes EGG. Files of stored, Deflate, bzip2 and
// LZMA blocks (a file may span several blocks), traditional ZIP encryption and WinZip AES kept
// in the encryption record, comments, solid archives and volume sets.
#pragma once

#include <bzlib.h>

#include <string>
#include <vector>

#include "AlzTestWriter.h"
#include "LzmaEnc.h"
#include "ZipCipher.h"

namespace vesktest {

// Builds EGG archive bytes in memory for tests. Files are queued as EggFile values on a chaining
// builder, and nothing is encoded until Finish or FinishSplit runs, so password, comment and solid
// settings must be set first. Finish puts a plain archive header before the body. FinishSplit cuts
// the same body into shares, each led by a header with a split record. Without Solid, each file
// header is followed by its own blocks, and each block gets an encryption record in front when the
// file asks for one. With Solid, all file headers come first and every file's data, joined in Add
// order, is packed into equal blocks behind them.
struct EggFile {
  std::string name;
  // Unpacked bytes; the file record stores their size truncated to 32 bits, and in solid mode they
  // are joined with the other files' data.
  std::string data;
  int method = 1;                 // block method byte: 0 stored, 1 Deflate, 2 bzip2, 4 LZMA
  std::vector<size_t> blockSizes; // unpacked sizes of the blocks; empty: one block
  // Sets bit 0x80 of the attribute byte; without Solid a folder gets no blocks.
  bool folder = false;
  uint8_t attributes = 0;         // stored attribute byte (0x01 read-only, 0x02 hidden)
  int encryption = -1;            // encryption method byte: 0 ZipCrypto, 1 AES-128, 2 AES-256
  // Written as a comment record in the file header only when non-empty; its length is truncated to
  // 16 bits.
  std::string comment;
};

class EggTestWriter {
 public:
  using W = AlzTestWriter;

  // Method and block size apply to the joined data of all files, and each file's method,
  // blockSizes and encryption go unused because AppendBlocks is skipped. For example, 70000 joined
  // bytes with the default 30000 give blocks of 30000, 30000 and 10000.
  EggTestWriter& Solid(int method = 1, size_t blockSize = 30000) {
    solid_ = true;
    solidMethod_ = method;
    solidBlock_ = blockSize;
    return *this;
  }
  EggTestWriter& Password(std::string password) {
    password_ = std::move(password);
    return *this;
  }
  EggTestWriter& Comment(std::string comment) {
    comment_ = std::move(comment);
    return *this;
  }
  EggTestWriter& Add(EggFile file) {
    files_.push_back(std::move(file));
    return *this;
  }

  std::string Finish() const { return Head(false, 0, 0) + Body(); }

  // Volumes of about volumeSize bytes: the first carries the archive, each later one repeats the
  // archive header and the split record in front of its share.
  std::vector<std::string> FinishSplit(size_t volumeSize) const {
    std::string body = Body();
    // Every volume header is kVolumeHead bytes, so each share holds volumeSize minus 33 bytes of
    // body; volumeSize must exceed 33 or the unsigned subtraction wraps. With 1000 and a 2500-byte
    // body the shares are 967, 967 and 566.
    size_t firstShare = volumeSize - kVolumeHead;
    std::vector<std::string> shares;
    for (size_t at = 0; at < body.size(); at += (shares.empty() ? firstShare : volumeSize - kVolumeHead))
      shares.push_back(body.substr(at, shares.empty() ? firstShare : volumeSize - kVolumeHead));
    std::vector<std::string> volumes;
    for (size_t i = 0; i < shares.size(); i++) {
      // Ids start at 100, the same id Finish uses; prev is 0 on the first volume and next is 0 on
      // the last, so three volumes link 0/101, 100/102 and 101/0.
      uint32_t id = 100 + static_cast<uint32_t>(i);
      uint32_t prev = i == 0 ? 0 : id - 1;
      uint32_t next = i + 1 < shares.size() ? id + 1 : 0;
      volumes.push_back(Head(true, prev, next, id) + shares[i]);
    }
    return volumes;
  }

  static std::string Deflate(const std::string& data) { return W::RawDeflate(data); }
  static std::string Bzip2(const std::string& in) {
    // n goes in as the buffer capacity and comes back as the written length, which resize keeps;
    // block size 9, default verbosity and work factor.
    unsigned n = static_cast<unsigned>(in.size() * 2 + 1000);
    std::string out(n, '\0');
    BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 9, 0, 0);
    out.resize(n);
    return out;
  }
  // A raw LZMA stream (no header); encoded gets the 5 property bytes.
  static std::string RawLzma(const std::string& in, Byte* encoded, uint32_t dictSize = 1 << 16, int lc = 3,
                             bool endMark = true) {
    ISzAlloc alloc = {[](void*, size_t size) -> void* { return malloc(size); }, [](void*, void* p) { free(p); }};
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.dictSize = dictSize;
    props.lc = lc;
    // LzmaEncode lowers destLen from this capacity to the bytes actually written.
    SizeT destLen = in.size() + in.size() / 2 + 1024;
    std::string out(destLen, '\0');
    SizeT propsSize = LZMA_PROPS_SIZE;
    LzmaEncode(reinterpret_cast<Byte*>(out.data()), &destLen, reinterpret_cast<const Byte*>(in.data()), in.size(),
               &props, encoded, &propsSize, endMark ? 1 : 0, nullptr, &alloc, &alloc);
    out.resize(destLen);
    return out;
  }
  // Version, properties size, properties, then the raw stream (as in ZIP).
  static std::string Lzma(const std::string& in) {
    Byte encoded[LZMA_PROPS_SIZE];
    std::string raw = RawLzma(in, encoded);
    // The result is 9 bytes longer than the raw stream: the 4-byte prefix, whose last two bytes
    // give 5 little-endian, then the 5 property bytes.
    return std::string("\x09\x14\x05\x00", 4) + std::string(reinterpret_cast<char*>(encoded), 5) + raw;
  }
  // Method 0 and any unknown value, such as 3, fall to default and keep the data unchanged.
  static std::string Pack(int method, const std::string& data) {
    switch (method) {
      case 1: return Deflate(data);
      case 2: return Bzip2(data);
      case 4: return Lzma(data);
      default: return data;
    }
  }

 private:
  // 14 bytes of archive header plus a 19-byte split record (signature, flag byte, 16-bit size,
  // prev, next, kEnd).
  static constexpr size_t kVolumeHead = 33;

  // Marker, 16-bit version word, id and a zero word; the split record's size field 8 covers prev
  // and next.
  std::string Head(bool split, uint32_t prev, uint32_t next, uint32_t id = 100) const {
    std::string out = "EGGA";
    W::Put16(out, 0x0100);
    W::Put32(out, id);
    W::Put32(out, 0);
    if (split) {
      W::Put32(out, 0x24F5A262);
      out += '\0';
      W::Put16(out, 8);
      W::Put32(out, prev);
      W::Put32(out, next);
      W::Put32(out, kEnd);
    }
    return out;
  }
  // A solid record with a zero-length payload and its own kEnd; Body puts it before the kEnd that
  // closes the header records.
  void AppendSolid(std::string& out) const {
    W::Put32(out, 0x24E5A060);
    out += '\0';
    W::Put16(out, 0);
    W::Put32(out, kEnd);
  }

  std::string Body() const {
    std::string out;
    if (solid_) AppendSolid(out);
    W::Put32(out, kEnd);
    uint32_t id = 1;
    for (const EggFile& f : files_) {
      AppendFileHeader(out, f, id++);
      if (!solid_ && !f.folder) AppendBlocks(out, f);
    }
    if (solid_) {
      std::string stream;
      for (const EggFile& f : files_) stream += f.data;
      // An empty packed argument makes AppendBlock pack each slice itself; substr gives a shorter
      // last slice, and an empty stream writes no block.
      for (size_t at = 0; at < stream.size(); at += solidBlock_) AppendBlock(out, solidMethod_, stream.substr(at, solidBlock_), "");
    }
    if (!comment_.empty()) {
      W::Put32(out, 0x04C63672);
      out += '\0';
      W::Put16(out, static_cast<uint16_t>(comment_.size()));
      out += comment_;
    }
    W::Put32(out, kEnd);
    return out;
  }

  static void AppendFileHeader(std::string& out, const EggFile& f, uint32_t id) {
    W::Put32(out, 0x0A8590E3);
    W::Put32(out, id);
    W::Put32(out, static_cast<uint32_t>(f.data.size()));
    W::Put32(out, 0);
    W::Put32(out, 0x0A8591AC);
    out += '\0';
    W::Put16(out, static_cast<uint16_t>(f.name.size()));
    out += f.name;
    if (!f.comment.empty()) {
      W::Put32(out, 0x04C63672);
      out += '\0';
      W::Put16(out, static_cast<uint16_t>(f.comment.size()));
      out += f.comment;
    }
    W::Put32(out, 0x2C86950B);
    out += '\0';
    W::Put16(out, 9);
    W::Put32(out, 0x5ACE0000);  // a FILETIME in 2015
    W::Put32(out, 0x01D0A000);
    out += static_cast<char>(f.attributes | (f.folder ? 0x80 : 0));
    W::Put32(out, kEnd);
  }

  // Slices follow blockSizes in order and substr clamps them: 100 bytes with sizes {60, 60} give
  // blocks of 60 and 40, while sizes summing short of the data leave the tail unwritten.
  void AppendBlocks(std::string& out, const EggFile& f) const {
    std::vector<size_t> sizes = f.blockSizes;
    if (sizes.empty()) sizes.push_back(f.data.size());
    size_t at = 0;
    for (size_t size : sizes) {
      std::string plain = f.data.substr(at, size);
      at += size;
      std::string record;
      std::string packed = Pack(f.method, plain);
      // Each block is encrypted on its own, with its own record and the CRC of its own slice.
      if (f.encryption >= 0) Encrypt(f.encryption, W::Crc(plain), &packed, &record);
      out += record;
      AppendBlock(out, f.method, plain, packed);
    }
  }

  // The packed size written here never counts ZipCrypto's 12-byte header, because Encrypt puts
  // that header in the record.
  static void AppendBlock(std::string& out, int method, const std::string& plain, std::string packed) {
    if (packed.empty() && !plain.empty()) packed = Pack(method, plain);
    W::Put32(out, 0x02B50C13);
    out += static_cast<char>(method);
    out += '\x09';
    W::Put32(out, static_cast<uint32_t>(plain.size()));
    W::Put32(out, static_cast<uint32_t>(packed.size()));
    W::Put32(out, W::Crc(plain));
    W::Put32(out, kEnd);
    out += packed;
  }

  // Encrypts the packed bytes and makes the encryption record that goes in front of the block.
  void Encrypt(int method, uint32_t crc, std::string* packed, std::string* record) const {
    std::string data;
    // The header (11 fixed bytes plus the CRC's top byte) is encrypted first, so the data
    // continues the same key stream; swapping the two loops changes every data byte.
    if (method == 0) {
      W::ZipCryptoKeys keys(password_);
      std::string header;
      for (int i = 0; i < 11; i++) header += static_cast<char>(0x21 + 7 * i);
      header += static_cast<char>(crc >> 24);
      for (char& c : header) c = static_cast<char>(keys.Encrypt(static_cast<uint8_t>(c)));
      for (char& c : *packed) c = static_cast<char>(keys.Encrypt(static_cast<uint8_t>(c)));
      data = header;
      W::Put32(data, crc);
    } else {
      // Method 1 gives mode 1, and any other value gives mode 3.
      uint32_t mode = method == 1 ? 1 : 3;
      std::string salt(ZipAesSaltLength(mode), '\0');
      for (size_t i = 0; i < salt.size(); i++) salt[i] = static_cast<char>(0x31 + 5 * i);
      uint8_t verifier[2];
      ZipAesContext context;
      ZipAesGenerateTables();
      ZipAesInit(mode, reinterpret_cast<const uint8_t*>(password_.data()), password_.size(),
                 reinterpret_cast<const uint8_t*>(salt.data()), verifier, &context);
      // Counter mode: the key stream over the plain bytes encrypts them; the MAC covers the
      // encrypted bytes.
      ZipAesDecrypt(reinterpret_cast<uint8_t*>(packed->data()), packed->size(), &context);
      // The MAC is fed only after the in-place encryption, because it covers the encrypted bytes.
      HmacSha1Data(reinterpret_cast<const uint8_t*>(packed->data()), packed->size(), &context.hmac);
      uint8_t mac[kZipAesAuthCodeLength];
      HmacSha1End(mac, sizeof mac, &context.hmac);
      data = salt + std::string(reinterpret_cast<char*>(verifier), 2) +
             std::string(reinterpret_cast<char*>(mac), kZipAesAuthCodeLength);
    }
    W::Put32(*record, 0x08D1470F);
    *record += '\0';
    // The length counts the method byte plus data: 16 + 1 = 17 for ZipCrypto, and salt plus 2 plus
    // kZipAesAuthCodeLength plus 1 for AES.
    W::Put16(*record, static_cast<uint16_t>(data.size() + 1));
    *record += static_cast<char>(method);
    *record += data;
    W::Put32(*record, kEnd);
  }

  static constexpr uint32_t kEnd = 0x08E28222;
  std::vector<EggFile> files_;
  std::string password_;
  std::string comment_;
  bool solid_ = false;
  // solidMethod_ and solidBlock_ are read only when solid_ is set.
  int solidMethod_ = 1;
  size_t solidBlock_ = 30000;
};

}  // namespace vesktest
