// An xz file decoded by liblzma as xz decodes it: one stream after another, each followed by
// stream padding (zero bytes in groups of four), up to the file's end. The extraction library
// and the engine both decode xz through it (only where the build has liblzma).
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>

class CXzStreams {
 public:
  // The first bytes of every stream, and so of an xz file.
  static constexpr uint8_t kMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

  enum class Step {
    kMore,          // bytes came out, or more input is wanted
    kEnd,           // the file ended after a whole stream and its padding
    kCut,           // the file ended inside a stream, or before the first one
    kDataAfterEnd,  // what follows a stream and its padding is no stream: those before are whole
    kDamage,        // bad data, a check value that fails, padding not in groups of four
    kUnsupported,   // a filter or an option this liblzma does not know
    kNoMemory,
  };

  // allocator: where the decoder's buffers come from (liblzma's default when null).
  explicit CXzStreams(const lzma_allocator* allocator = nullptr);
  ~CXzStreams();
  CXzStreams(const CXzStreams&) = delete;
  CXzStreams& operator=(const CXzStreams&) = delete;

  // Decodes from *in (*avail bytes, moved past what was used) into out (capacity bytes,
  // *produced of them filled). last: no input comes after these bytes.
  Step Decode(const uint8_t** in, size_t* avail, bool last, uint8_t* out, size_t capacity, size_t* produced);

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool inStream_ = false;  // between a stream's header and its end
  bool begun_ = false;     // a stream was begun: the file is xz at all
  uint64_t padding_ = 0;   // zero bytes since the last stream's end
};
