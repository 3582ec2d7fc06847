/*
 * Decodes a file of concatenated xz streams piece by piece. Between streams it counts zero padding
 * itself, and for each new stream it starts a liblzma stream decoder on the same stream_. It then
 * turns each lzma_code result into a Step. inStream_, begun_ and padding_ last across calls, so
 * the caller must pass the file's bytes in order.
 */
#include "XzStreams.h"

#include <cstring>

CXzStreams::CXzStreams(const lzma_allocator* allocator) { stream_.allocator = allocator; }

CXzStreams::~CXzStreams() { lzma_end(&stream_); }

CXzStreams::Step CXzStreams::Decode(const uint8_t** in, size_t* avail, bool last, uint8_t* out, size_t capacity,
                                    size_t* produced) {
  *produced = 0;
  if (!inStream_) {
    while (*avail > 0 && **in == 0) ++*in, --*avail, ++padding_;
    if (*avail == 0) {
      if (!last) return Step::kMore;
      if (!begun_) return Step::kCut;
      // For example, eight trailing zeros give kEnd, and six give kDamage.
      return padding_ % 4 == 0 ? Step::kEnd : Step::kDamage;
    }
    // Another stream, or (only after a first one) something else; the head may come in pieces.
    const size_t seen = *avail < sizeof kMagic ? *avail : sizeof kMagic;
    // Only the bytes at hand are compared, so a head split across calls passes and liblzma checks
    // the rest.
    if (begun_ && memcmp(*in, kMagic, seen) != 0) return Step::kDataAfterEnd;
    if (padding_ % 4 != 0) return Step::kDamage;
    // No memory limit and no flags; this reinitialises the decoder kept in stream_.
    const lzma_ret started = lzma_stream_decoder(&stream_, UINT64_MAX, 0);
    if (started == LZMA_MEM_ERROR) return Step::kNoMemory;
    if (started != LZMA_OK) return Step::kUnsupported;
    inStream_ = begun_ = true;
    padding_ = 0;
  }
  stream_.next_in = *in;
  stream_.avail_in = *avail;
  stream_.next_out = out;
  stream_.avail_out = capacity;
  const lzma_ret ret = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
  *in = stream_.next_in;
  *avail = stream_.avail_in;
  *produced = capacity - stream_.avail_out;
  switch (ret) {
    case LZMA_OK:
      return Step::kMore;
    case LZMA_STREAM_END:
      // A stream's end is not the file's end: the next call looks for padding or another stream.
      inStream_ = false;
      return Step::kMore;
    case LZMA_BUF_ERROR:
      // No progress: with all of the file given, it ends inside a stream.
      return last ? Step::kCut : Step::kMore;
    case LZMA_MEM_ERROR:
      return Step::kNoMemory;
    case LZMA_OPTIONS_ERROR:
      return Step::kUnsupported;
    default:
      return Step::kDamage;
  }
}
