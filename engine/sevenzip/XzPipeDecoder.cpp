#include "XzPipeDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "EngineStreams.h"
#include "Outside7z.h"

#if TAZLO_HAVE_LZMA
#include <lzma.h>
#endif

namespace sevenzip {

namespace {

constexpr BYTE kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

}  // namespace

#if TAZLO_HAVE_LZMA

namespace {

// The decoder's window (8 MiB for a Debian package) is written once through as the data comes:
// taken as one region, it fills in large pages rather than page by page, which is most of the
// cost of a package's decoding on top of the decoder's own work.
class CDecoderMemory {
 public:
  CDecoderMemory() : allocator_{&CDecoderMemory::Alloc, &CDecoderMemory::Free, this} {}
  const lzma_allocator* Allocator() const { return &allocator_; }

 private:
  static constexpr size_t kRegionBytes = 1 << 20;
  static void* Alloc(void* self, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    const size_t bytes = count * size;
    if (bytes < kRegionBytes) return malloc(bytes);
    void* region = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!region) return nullptr;
    try {
      static_cast<CDecoderMemory*>(self)->regions_.push_back(region);
    } catch (const std::bad_alloc&) {
      VirtualFree(region, 0, MEM_RELEASE);
      return nullptr;
    }
    return region;
  }
  static void Free(void* self, void* block) {
    auto& regions = static_cast<CDecoderMemory*>(self)->regions_;
    auto found = std::find(regions.begin(), regions.end(), block);
    if (found == regions.end()) return free(block);
    regions.erase(found);
    VirtualFree(block, 0, MEM_RELEASE);
  }

  lzma_allocator allocator_;
  std::vector<void*> regions_;
};

}  // namespace

bool DecodesXzFile(const std::wstring& path) {
  CEngineFile file;
  BYTE head[sizeof(kXzMagic)];
  UINT32 got = 0;
  return file.OpenRead(path.c_str()) && file.Read(head, sizeof(head), &got) && got == sizeof(head) &&
         memcmp(head, kXzMagic, sizeof(head)) == 0;
}

HRESULT DecodeXzFile(const std::wstring& path, CStreamPipe& pipe, INT32* outcome) {
  *outcome = -1;
  CEngineFile file;
  if (!file.OpenRead(path.c_str())) return HResultFromLastError();
  constexpr size_t kInBytes = 64 << 10;
  constexpr size_t kOutBytes = 64 << 10;
  std::unique_ptr<BYTE[]> in(new (std::nothrow) BYTE[kInBytes]);
  std::unique_ptr<BYTE[]> out(new (std::nothrow) BYTE[kOutBytes]);
  if (!in || !out) return E_OUTOFMEMORY;

  CDecoderMemory memory;
  lzma_stream stream = LZMA_STREAM_INIT;
  stream.allocator = memory.Allocator();
  struct Ender {
    lzma_stream* s;
    ~Ender() { lzma_end(s); }
  } ender{&stream};
  bool inStream = false;  // between a stream's header and its end
  bool ended = false;     // the file's end was read
  stream.next_in = in.get();
  stream.avail_in = 0;
  for (;;) {
    if (stream.avail_in == 0 && !ended) {
      UINT32 got = 0;
      if (!file.Read(in.get(), kInBytes, &got)) return HResultFromLastError();
      stream.next_in = in.get();
      stream.avail_in = got;
      ended = got == 0;
    }
    if (!inStream) {
      // Between streams: padding in whole groups of four zero bytes, another stream, the end,
      // or data that is no part of the file.
      while (stream.avail_in > 0 && *stream.next_in == 0) stream.next_in++, stream.avail_in--;
      if (stream.avail_in == 0) {
        if (!ended) continue;
        // The first stream makes it an xz file at all; the padding's length is not checked.
        *outcome = stream.total_in > 0 ? kOpResult7zOk : kOpResult7zUnexpectedEnd;
        return S_OK;
      }
      if (stream.total_in > 0 &&
          (stream.avail_in < sizeof(kXzMagic) ? memcmp(stream.next_in, kXzMagic, stream.avail_in) != 0
                                               : memcmp(stream.next_in, kXzMagic, sizeof(kXzMagic)) != 0)) {
        *outcome = kOpResult7zDataAfterEnd;
        return S_OK;
      }
      const uint64_t total = stream.total_in;
      lzma_ret started = lzma_stream_decoder(&stream, UINT64_MAX, 0);
      stream.total_in = total;
      if (started == LZMA_MEM_ERROR) return E_OUTOFMEMORY;
      if (started != LZMA_OK) {
        *outcome = kOpResult7zUnsupportedMethod;
        return S_OK;
      }
      inStream = true;
    }
    stream.next_out = out.get();
    stream.avail_out = kOutBytes;
    const lzma_ret ret = lzma_code(&stream, ended ? LZMA_FINISH : LZMA_RUN);
    const size_t made = kOutBytes - stream.avail_out;
    if (made > 0) {
      UINT32 written = 0;
      HRESULT hr = pipe.Write(out.get(), static_cast<UINT32>(made), &written);
      if (hr != S_OK) return hr;
    }
    switch (ret) {
      case LZMA_OK:
        continue;
      case LZMA_STREAM_END:
        inStream = false;
        continue;
      case LZMA_BUF_ERROR:
        // No progress with the whole file read: it ends inside a stream.
        *outcome = kOpResult7zUnexpectedEnd;
        return S_OK;
      case LZMA_MEM_ERROR:
        return E_OUTOFMEMORY;
      case LZMA_OPTIONS_ERROR:
        *outcome = kOpResult7zUnsupportedMethod;
        return S_OK;
      default:
        *outcome = kOpResult7zDataError;
        return S_OK;
    }
  }
}

#else

bool DecodesXzFile(const std::wstring&) { return false; }

HRESULT DecodeXzFile(const std::wstring&, CStreamPipe&, INT32* outcome) {
  *outcome = kOpResult7zUnsupportedMethod;
  return E_NOTIMPL;
}

#endif

}  // namespace sevenzip
