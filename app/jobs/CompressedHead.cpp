#include "CompressedHead.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "TarHeaderBlock.h"
#include "TazloEngine.h"
#include "winplat/text.h"

namespace {

constexpr size_t kChunk = 16 << 10;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Each decoder fills out with the first `want` bytes the file decodes to and says how many came;
// it stops there, whatever follows.

size_t GzipHead(std::FILE* file, unsigned char* out, size_t want) {
  z_stream z{};
  // 16 + window bits: the gzip wrapper, its header fields skipped by zlib.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return 0;
  std::vector<unsigned char> in(kChunk);
  size_t got = 0;
  while (got < want) {
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::fread(in.data(), 1, in.size(), file));
      z.next_in = in.data();
      if (z.avail_in == 0) break;
    }
    z.next_out = out + got;
    z.avail_out = static_cast<uInt>(want - got);
    const int rc = inflate(&z, Z_NO_FLUSH);
    got = want - z.avail_out;
    // A member may be shorter than a block: the next member goes on with the same data.
    if (rc == Z_STREAM_END) {
      if (inflateReset(&z) != Z_OK) break;
      continue;
    }
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  return got;
}

size_t Bzip2Head(std::FILE* file, unsigned char* out, size_t want) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return 0;
  std::vector<char> in(kChunk);
  size_t got = 0;
  while (got < want) {
    if (bz.avail_in == 0) {
      bz.avail_in = static_cast<unsigned>(std::fread(in.data(), 1, in.size(), file));
      bz.next_in = in.data();
      if (bz.avail_in == 0) break;
    }
    bz.next_out = reinterpret_cast<char*>(out + got);
    bz.avail_out = static_cast<unsigned>(want - got);
    const int rc = BZ2_bzDecompress(&bz);
    got = want - bz.avail_out;
    if (rc == BZ_STREAM_END) {
      // bzip2 -c a b > ab: the streams follow one another.
      char* const next = bz.next_in;
      const unsigned left = bz.avail_in;
      BZ2_bzDecompressEnd(&bz);
      bz = bz_stream{};
      if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return got;
      bz.next_in = next;
      bz.avail_in = left;
      continue;
    }
    if (rc != BZ_OK) break;
  }
  BZ2_bzDecompressEnd(&bz);
  return got;
}

// Unix compress (LZW): 1F 9D, a byte with the widest code's bits and the block-mode flag (clear
// codes), then codes of 9 bits and up, least significant bit first. compress writes them in
// groups of eight: where the width grows or the table is cleared, the rest of the group is
// padding.
size_t LzwHead(std::FILE* file, unsigned char* out, size_t want) {
  // A block of output takes at most a few thousand bits of codes, padding included.
  std::vector<unsigned char> in(kChunk);
  const size_t length = std::fread(in.data(), 1, in.size(), file);
  if (length < 3 || in[0] != 0x1F || in[1] != 0x9D) return 0;
  const unsigned maxBits = in[2] & 0x1F;
  const bool blockMode = (in[2] & 0x80) != 0;
  if (maxBits < 9 || maxBits > 16) return 0;
  const uint64_t bitsIn = (length - 3) * 8;
  const unsigned char* data = in.data() + 3;
  const uint32_t tableSize = 1u << maxBits;
  std::vector<uint16_t> prefix(tableSize);
  std::vector<unsigned char> suffix(tableSize), stack;
  unsigned bits = 9;
  uint32_t maxCode = (1u << bits) - 1, next = blockMode ? 257 : 256, codesAtWidth = 0;
  uint64_t at = 0;
  int32_t old = -1;
  unsigned char first = 0;
  size_t got = 0;
  auto skipGroupRest = [&] {
    if (codesAtWidth % 8) at += uint64_t{8 - codesAtWidth % 8} * bits;
    codesAtWidth = 0;
  };
  while (got < want) {
    if (next > maxCode) {
      skipGroupRest();
      ++bits;
      maxCode = bits == maxBits ? tableSize : (1u << bits) - 1;
      continue;
    }
    if (at + bits > bitsIn) break;
    uint32_t code = 0;
    for (unsigned i = 0; i < bits; ++i, ++at) code |= uint32_t{(data[at >> 3] >> (at & 7)) & 1u} << i;
    ++codesAtWidth;
    if (old < 0) {
      if (code > 255) break;
      first = static_cast<unsigned char>(code);
      out[got++] = first;
      old = static_cast<int32_t>(code);
      continue;
    }
    if (code == 256 && blockMode) {
      skipGroupRest();
      bits = 9;
      maxCode = (1u << bits) - 1;
      next = 256;
      continue;
    }
    const uint32_t taken = code;
    stack.clear();
    if (code >= next) {
      // The code being defined by this very step: the previous string and its own first byte.
      if (code > next) break;
      stack.push_back(first);
      code = static_cast<uint32_t>(old);
    }
    // A chain is never longer than the table: a longer one is damage.
    while (code >= 256 && stack.size() < tableSize) {
      stack.push_back(suffix[code]);
      code = prefix[code];
    }
    if (code >= 256) break;
    first = static_cast<unsigned char>(code);
    stack.push_back(first);
    for (auto byte = stack.rbegin(); byte != stack.rend() && got < want; ++byte) out[got++] = *byte;
    if (next < tableSize) {
      prefix[next] = static_cast<uint16_t>(old);
      suffix[next] = first;
      ++next;
    }
    old = static_cast<int32_t>(taken);
  }
  return got;
}

}  // namespace

bool CompressedHeadIsTar(const std::wstring& path, uint32_t formatId) {
  size_t (*decode)(std::FILE*, unsigned char*, size_t) = nullptr;
  if (formatId == ARCHIVE_FORMAT_GZIP) decode = GzipHead;
  else if (formatId == ARCHIVE_FORMAT_BZIP2) decode = Bzip2Head;
  else if (formatId == ARCHIVE_FORMAT_Z) decode = LzwHead;
  if (!decode) return false;
  File file(std::fopen(winplat::WideToUtf8(path).c_str(), "rbe"));
  if (!file) return false;
  unsigned char block[tarheader::kBlock];
  if (decode(file.get(), block, sizeof block) != sizeof block) return false;
  return tarheader::Judge(block).verdict == tarheader::Verdict::kHeader;
}
