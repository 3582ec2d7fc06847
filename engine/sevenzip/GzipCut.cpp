#include "GzipCut.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "EngineStreams.h"

namespace sevenzip {

bool GzipCutAt(const std::wstring& path, UINT64* decoded) {
  *decoded = 0;
  CEngineFile file;
  if (!file.OpenRead(path.c_str())) return false;
  constexpr UINT32 kInBytes = 64 << 10;
  constexpr UINT32 kOutBytes = 64 << 10;
  std::unique_ptr<BYTE[]> in(new (std::nothrow) BYTE[kInBytes]);
  std::unique_ptr<BYTE[]> out(new (std::nothrow) BYTE[kOutBytes]);
  z_stream z{};
  if (!in || !out || inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  bool ended = false;  // the file's end was read
  // At least `want` bytes in hand where the file has them, what was left moved to the front.
  auto fill = [&](UINT32 want) {
    if (z.avail_in >= want || ended) return true;
    std::memmove(in.get(), z.next_in, z.avail_in);
    z.next_in = in.get();
    while (z.avail_in < want && !ended) {
      UINT32 got = 0;
      if (!file.Read(in.get() + z.avail_in, kInBytes - z.avail_in, &got)) return false;
      z.avail_in += got;
      ended = got == 0;
    }
    return true;
  };
  z.next_in = in.get();
  for (;;) {
    if (!fill(1)) return false;
    z.next_out = out.get();
    z.avail_out = kOutBytes;
    const int step = inflate(&z, Z_NO_FLUSH);
    *decoded += kOutBytes - z.avail_out;
    if (step == Z_STREAM_END) {
      // Several streams may stand in a row (pigz, cat a b): the next one begins with the magic.
      if (!fill(2) || z.avail_in < 2 || z.next_in[0] != 0x1F || z.next_in[1] != 0x8B) return false;
      if (inflateReset(&z) != Z_OK) return false;
      continue;
    }
    if (step != Z_OK && step != Z_BUF_ERROR) return false;
    // Room left for output and nothing more to give: the stream ends where the file does.
    if (ended && z.avail_out != 0) return z.avail_in == 0;
  }
}

}  // namespace sevenzip
