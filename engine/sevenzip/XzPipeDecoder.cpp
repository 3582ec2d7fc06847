/*
 * Decodes an xz file into a CStreamPipe on the calling thread. It reads the file in 64 KiB pieces
 * and pushes each piece of output into the pipe, whose Write blocks while the pipe is full. It
 * only writes to the pipe and closes neither end. The decoder gets its memory from CDecoderMemory,
 * which serves large blocks straight from the system. Without LZMA support, neither function
 * decodes anything.
 */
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
#include "XzStreams.h"
#endif

namespace sevenzip {

#if TAZLO_HAVE_LZMA

namespace {

// The decoder's window (8 MiB for a Debian package) is written once through as the data comes:
// taken as one region, it fills in large pages rather than page by page, which is most of the
// cost of a package's decoding on top of the decoder's own work.
class CDecoderMemory {
 public:
  // The allocator hands this object to its callbacks, so the object must stay at the address where
  // it was made while the decoder uses it.
  CDecoderMemory() : allocator_{&CDecoderMemory::Alloc, &CDecoderMemory::Free, this} {}
  const lzma_allocator* Allocator() const { return &allocator_; }

 private:
  static constexpr size_t kRegionBytes = 1 << 20;
  static void* Alloc(void* self, size_t count, size_t size) {
    // If count times size would overflow size_t, the call returns null rather than wrapping to a
    // small block.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    const size_t bytes = count * size;
    // Blocks under 1 MiB come from malloc; larger ones are whole regions, recorded so that Free
    // can tell them apart.
    if (bytes < kRegionBytes) return malloc(bytes);
    void* region = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!region) return nullptr;
    try {
      static_cast<CDecoderMemory*>(self)->regions_.push_back(region);
    } catch (const std::bad_alloc&) {
      // A region that cannot be recorded is given back at once, since Free would otherwise pass it
      // to free.
      VirtualFree(region, 0, MEM_RELEASE);
      return nullptr;
    }
    return region;
  }
  static void Free(void* self, void* block) {
    auto& regions = static_cast<CDecoderMemory*>(self)->regions_;
    auto found = std::find(regions.begin(), regions.end(), block);
    // Any pointer not recorded as a region, null included, came from malloc.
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
  // True only when the file's first bytes are exactly the xz magic; a shorter file or a failed
  // read gives false.
  BYTE head[sizeof(CXzStreams::kMagic)];
  UINT32 got = 0;
  return file.OpenRead(path.c_str()) && file.Read(head, sizeof(head), &got) && got == sizeof(head) &&
         memcmp(head, CXzStreams::kMagic, sizeof(head)) == 0;
}

HRESULT DecodeXzFile(const std::wstring& path, CStreamPipe& pipe, INT32* outcome, std::atomic<UINT64>* fileRead) {
  *outcome = -1;
  CEngineFile file;
  if (!file.OpenRead(path.c_str())) return HResultFromLastError();
  constexpr size_t kInBytes = 64 << 10;
  constexpr size_t kOutBytes = 64 << 10;
  std::unique_ptr<BYTE[]> in(new (std::nothrow) BYTE[kInBytes]);
  std::unique_ptr<BYTE[]> out(new (std::nothrow) BYTE[kOutBytes]);
  if (!in || !out) return E_OUTOFMEMORY;

  // memory is declared before streams, so it outlives the decoder, which frees into it when
  // destroyed.
  CDecoderMemory memory;
  CXzStreams streams(memory.Allocator());
  const uint8_t* next = in.get();
  size_t avail = 0;
  bool ended = false;  // the file's end was read
  for (;;) {
    // A new piece is read only once the decoder has used all of the last. A read of 0 bytes marks
    // the end, and the decoder is told of it on every later step.
    if (avail == 0 && !ended) {
      UINT32 got = 0;
      if (!file.Read(in.get(), kInBytes, &got)) return HResultFromLastError();
      *fileRead += got;
      next = in.get();
      avail = got;
      ended = got == 0;
    }
    size_t made = 0;
    const CXzStreams::Step step = streams.Decode(&next, &avail, ended, out.get(), kOutBytes, &made);
    if (made > 0) {
      UINT32 written = 0;
      HRESULT hr = pipe.Write(out.get(), static_cast<UINT32>(made), &written);
      // A failed write, such as E_ABORT once the reader has gone, stops decoding at once.
      if (hr != S_OK) return hr;
    }
    switch (step) {
      // Every step but kMore ends the loop, with its verdict in outcome.
      case CXzStreams::Step::kMore: continue;
      case CXzStreams::Step::kEnd: *outcome = kOpResult7zOk; break;
      case CXzStreams::Step::kCut: *outcome = kOpResult7zUnexpectedEnd; break;
      case CXzStreams::Step::kDataAfterEnd: *outcome = kOpResult7zDataAfterEnd; break;
      case CXzStreams::Step::kUnsupported: *outcome = kOpResult7zUnsupportedMethod; break;
      case CXzStreams::Step::kNoMemory: return E_OUTOFMEMORY;
      case CXzStreams::Step::kDamage: *outcome = kOpResult7zDataError; break;
    }
    return S_OK;
  }
}

#else

bool DecodesXzFile(const std::wstring&) { return false; }

// Without LZMA support the call fails with E_NOTIMPL and reports the method as unsupported.
HRESULT DecodeXzFile(const std::wstring&, CStreamPipe&, INT32* outcome, std::atomic<UINT64>*) {
  *outcome = kOpResult7zUnsupportedMethod;
  return E_NOTIMPL;
}

#endif

}  // namespace sevenzip
