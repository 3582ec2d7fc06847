// Codec test helpers: a memory input stream, sample data, and a minimal walk over a ZIP central
// directory to reach an entry's bytes. Scratch folders, files and peer tools: TestSupport.h.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VeskStreams.h"

namespace codecs_test {

// In-memory input stream. The reference counts are fixed at 1, so the object lives on the stack,
// and opening, writing and interface queries all fail. Read copies from the current position and
// passes the copied bytes through any filter set by SetStreamFilter. It counts calls in reads_.
class MemInStream final : public IVeskInStream {
 public:
  explicit MemInStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  BOOL Open(const wchar_t*) override { return FALSE; }
  BOOL OpenA(const char*) override { return FALSE; }
  // Succeeds only when the full length was available.
  BOOL ReadExact(void* buffer, int64_t length) override {
    int64_t done = 0;
    return Read(buffer, length, &done) && done == length;
  }
  // At or past the end it still returns TRUE with done = 0. A position beyond the data makes n
  // negative, which is clamped to 0.
  BOOL Read(void* buffer, int64_t length, int64_t* done) override {
    if (length < 0) return FALSE;
    int64_t n = std::min<int64_t>(length, int64_t(data_.size()) - pos_);
    if (n > 0) memcpy(buffer, data_.data() + pos_, size_t(n));
    if (n > 0 && filter_) filter_->Filter(static_cast<BYTE*>(buffer), size_t(n));
    pos_ += std::max<int64_t>(n, 0);
    *done = std::max<int64_t>(n, 0);
    ++reads_;
    return TRUE;
  }
  // Origin 0 is the start, 1 the current position, anything else the end. A target before the
  // start returns -1 and leaves the position unchanged, while a target past the end is accepted.
  int64_t Seek(int64_t offset, int origin) override {
    int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : int64_t(data_.size());
    if (base + offset < 0) return -1;
    pos_ = base + offset;
    return pos_;
  }
  int64_t Tell() override { return pos_; }
  int64_t GetSize() override { return int64_t(data_.size()); }
  BOOL Close() override { return TRUE; }
  BOOL IsEof() override { return pos_ >= int64_t(data_.size()); }
  const wchar_t* GetPath() override { return nullptr; }
  void SetStreamFilter(IVeskStreamFilter* filter) override { filter_ = filter; }
  void ReleaseBuffer() override {}
  BOOL IsOpen() override { return TRUE; }
  BOOL IsWritable() override { return FALSE; }
  BOOL ReopenForWrite() override { return FALSE; }
  BOOL Write(const void*, int64_t, int64_t*) override { return FALSE; }
  virtual ~MemInStream() = default;

  // Mutable access lets tests alter bytes after the stream is built.
  std::vector<uint8_t>& Data() { return data_; }
  int reads_ = 0;

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
  IVeskStreamFilter* filter_ = nullptr;
};

// Bytes of a whole file as the codecs take them.
inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Text-ish data that compresses, with some noise so Huffman tables are non-trivial.
inline std::vector<uint8_t> SampleData(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "archive ", "zip "};
  size_t pos = 0;
  uint32_t x = seed;
  while (pos < size) {
    x = x * 1103515245u + 12345u;
    if ((x >> 16) % 7 == 0) {
      out[pos++] = uint8_t(x >> 8);
      continue;
    }
    const char* w = words[(x >> 16) % 6];
    for (const char* c = w; *c && pos < size; ++c) out[pos++] = uint8_t(*c);
  }
  return out;
}

// zlib's raw inflate, the reference for deflated entries; true when the stream ended cleanly.
inline bool ZlibInflateRaw(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out) {
  out->clear();
  z_stream z{};
  inflateInit2(&z, -15);
  uint8_t buf[8192];
  z.next_in = const_cast<uint8_t*>(packed.data());
  z.avail_in = uInt(packed.size());
  int rc;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out->insert(out->end(), buf, buf + (sizeof buf - z.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Little-endian reads with no bounds checks; callers keep offsets inside the data.
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | (uint32_t(Le16(p + 2)) << 16); }

struct ZipEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;      // the real method (from the AES block when method is 99)
  uint32_t dosDateTime = 0;
  uint32_t crc = 0;
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
  uint64_t dataOffset = 0;  // first byte after the local header
  int aesStrength = 0;      // 1, 2, 3 from the 0x9901 block, 0 when none
};

// Central directory walk of a small single-volume archive (no ZIP64).
inline std::vector<ZipEntry> ListZip(const std::vector<uint8_t>& z) {
  std::vector<ZipEntry> out;
  if (z.size() < 22) return out;
  size_t end = z.size() - 22;
  while (end > 0 && Le32(&z[end]) != 0x06054b50) --end;
  size_t cd = Le32(&z[end + 16]);
  size_t count = Le16(&z[end + 10]);
  for (size_t i = 0; i < count && cd + 46 <= z.size() && Le32(&z[cd]) == 0x02014b50; ++i) {
    ZipEntry e;
    e.flags = Le16(&z[cd + 8]);
    e.method = Le16(&z[cd + 10]);
    e.dosDateTime = Le32(&z[cd + 12]);
    e.crc = Le32(&z[cd + 16]);
    e.packedSize = Le32(&z[cd + 20]);
    e.unpackedSize = Le32(&z[cd + 24]);
    size_t nameLen = Le16(&z[cd + 28]), extraLen = Le16(&z[cd + 30]), commentLen = Le16(&z[cd + 32]);
    size_t local = Le32(&z[cd + 42]);
    e.name.assign(reinterpret_cast<const char*>(&z[cd + 46]), nameLen);
    // In the 0x9901 extra block, the strength sits 4 bytes into its data and the actual method
    // follows it. The entry's method 99 is replaced by that value.
    for (size_t x = cd + 46 + nameLen; x + 4 <= cd + 46 + nameLen + extraLen;) {
      uint16_t id = Le16(&z[x]), size = Le16(&z[x + 2]);
      if (id == 0x9901 && size >= 7) {
        e.aesStrength = z[x + 8];
        e.method = Le16(&z[x + 9]);
      }
      x += 4 + size;
    }
    // The local header's own name and extra lengths, at 26 and 28, can differ from the central
    // record's, so the data offset is taken from the local header.
    e.dataOffset = local + 30 + Le16(&z[local + 26]) + Le16(&z[local + 28]);
    out.push_back(e);
    cd += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

}  // namespace codecs_test
