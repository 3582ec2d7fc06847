#include "VeskDecodedStream.h"

#include <bzlib.h>
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#ifdef TAZLO_HAVE_LZMA
#include "XzStreams.h"
#endif

namespace {
constexpr size_t kInputChunk = 1 << 16;
constexpr size_t kWindow = 1 << 18;
constexpr BYTE kGzipMagic[] = {0x1F, 0x8B};
constexpr BYTE kBzip2Magic[] = {'B', 'Z', 'h'};
}  // namespace

struct CVeskDecodedInStream::Decoder {
  // kCut: the file ends inside a stream, all of it decoded without a fault.
  enum class Step { kMore, kEnd, kDamage, kCut };

  explicit Decoder(Kind k) : kind(k) {}
  ~Decoder() { EndStream(); }

  bool Begin() {
    switch (kind) {
      case Kind::kGzip:
        zOpen = inflateInit2(&z, 16 + MAX_WBITS) == Z_OK;  // the gzip wrapper only
        return zOpen;
      case Kind::kBzip2:
        bzOpen = BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK;
        return bzOpen;
      case Kind::kXz:
#ifdef TAZLO_HAVE_LZMA
        xz.emplace();
        return true;
#else
        return false;
#endif
      case Kind::kNone: break;
    }
    return false;
  }
  void EndStream() {
    if (zOpen) inflateEnd(&z);
    if (bzOpen) BZ2_bzDecompressEnd(&bz);
#ifdef TAZLO_HAVE_LZMA
    xz.reset();
#endif
    z = z_stream{};
    bz = bz_stream{};
    zOpen = bzOpen = false;
  }

  // Tops the input up so that at least want bytes stand ready where the file has them.
  bool TopUp(IVeskInStream* source, size_t want) {
    if (inLength - inAt >= want || sourceEnded) return true;
    memmove(in.get(), in.get() + inAt, inLength - inAt);
    inLength -= inAt;
    inAt = 0;
    while (inLength < want && !sourceEnded) {
      int64_t got = 0;
      // A read at the file's end may say so by failing.
      if (!source->Read(in.get() + inLength, static_cast<int64_t>(kInputChunk - inLength), &got) && !source->IsEof())
        return false;
      if (got <= 0) sourceEnded = true;
      inLength += static_cast<size_t>(std::max<int64_t>(got, 0));
    }
    return true;
  }
  bool NextBegins(const BYTE* magic, size_t length) const {
    return inLength - inAt >= length && memcmp(in.get() + inAt, magic, length) == 0;
  }

  // Decodes into out, at most capacity bytes; *produced bytes came out.
  Step Decode(IVeskInStream* source, BYTE* out, size_t capacity, size_t* produced) {
    *produced = 0;
    if (finished) return Step::kEnd;
    if (failed != Step::kMore) return failed;
    // What came out before the decoder met the damage or the cut is handed out first: a tar's
    // headers in it are read up to the damage, as tar reads them.
    auto fail = [&](Step step, size_t made) {
      *produced = made;
      failed = step;
      return made ? Step::kMore : step;
    };
    while (*produced == 0) {
      if (!TopUp(source, 1)) return Step::kDamage;
      const size_t before = inLength - inAt;
      BYTE* next = in.get() + inAt;
      size_t made = 0;
      bool streamEnd = false;
      if (kind == Kind::kGzip) {
        z.next_in = next;
        z.avail_in = static_cast<uInt>(before);
        z.next_out = out;
        z.avail_out = static_cast<uInt>(capacity);
        int r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return fail(Step::kDamage, capacity - z.avail_out);
        inAt += before - z.avail_in;
        made = capacity - z.avail_out;
        streamEnd = r == Z_STREAM_END;
      } else if (kind == Kind::kBzip2) {
        bz.next_in = reinterpret_cast<char*>(next);
        bz.avail_in = static_cast<unsigned>(before);
        bz.next_out = reinterpret_cast<char*>(out);
        bz.avail_out = static_cast<unsigned>(capacity);
        int r = BZ2_bzDecompress(&bz);
        if (r != BZ_OK && r != BZ_STREAM_END) return fail(Step::kDamage, capacity - bz.avail_out);
        inAt += before - bz.avail_in;
        made = capacity - bz.avail_out;
        streamEnd = r == BZ_STREAM_END;
      } else {
#ifdef TAZLO_HAVE_LZMA
        // Every stream of the file in a row, as xz decodes them; anything after them is damage.
        const uint8_t* from = next;
        size_t left = before;
        const CXzStreams::Step step = xz->Decode(&from, &left, sourceEnded, out, capacity, &made);
        inAt += before - left;
        *produced = made;
        if (step == CXzStreams::Step::kEnd) {
          finished = true;
          return made ? Step::kMore : Step::kEnd;
        }
        if (step == CXzStreams::Step::kCut) return fail(Step::kCut, made);
        if (step != CXzStreams::Step::kMore) return fail(Step::kDamage, made);
        continue;
#else
        return Step::kDamage;
#endif
      }
      *produced = made;
      if (streamEnd) {
        // gzip and bzip2 files may hold several streams in a row (pigz, pbzip2, cat a b);
        // bytes after the last one that begin no other are left alone, as gzip leaves them.
        if (!TopUp(source, 3)) return Step::kDamage;
        const bool another = kind == Kind::kGzip ? NextBegins(kGzipMagic, sizeof kGzipMagic)
                                                 : NextBegins(kBzip2Magic, sizeof kBzip2Magic);
        if (!another) {
          finished = true;
          return made ? Step::kMore : Step::kEnd;
        }
        if (kind == Kind::kGzip) {
          inflateReset(&z);
        } else {
          BZ2_bzDecompressEnd(&bz);
          bz = bz_stream{};
          bzOpen = BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK;
          if (!bzOpen) return Step::kDamage;
        }
        continue;
      }
      // Input used up and nothing more to come, inside a stream: the file is cut.
      if (made == 0 && sourceEnded && inAt == inLength) return Step::kCut;
    }
    return Step::kMore;
  }

  Kind kind;
  bool finished = false;
  // The damage or cut met after the last bytes handed out, said at the next call.
  Step failed = Step::kMore;
  z_stream z{};
  bz_stream bz{};
  bool zOpen = false, bzOpen = false;
#ifdef TAZLO_HAVE_LZMA
  std::optional<CXzStreams> xz;
#endif
  std::unique_ptr<BYTE[]> in{new (std::nothrow) BYTE[kInputChunk]};
  size_t inAt = 0, inLength = 0;
  bool sourceEnded = false;
};

#ifdef TAZLO_HAVE_LZMA
const bool CVeskDecodedInStream::kDecodesXz = true;
#else
const bool CVeskDecodedInStream::kDecodesXz = false;
#endif

CVeskDecodedInStream::Kind CVeskDecodedInStream::KindOf(const BYTE* head, int64_t length) {
  auto begins = [&](const BYTE* magic, size_t n) { return length >= static_cast<int64_t>(n) && memcmp(head, magic, n) == 0; };
  if (begins(kGzipMagic, sizeof kGzipMagic) && length >= 3 && head[2] == 8) return Kind::kGzip;
  if (begins(kBzip2Magic, sizeof kBzip2Magic)) return Kind::kBzip2;
#ifdef TAZLO_HAVE_LZMA
  if (begins(CXzStreams::kMagic, sizeof CXzStreams::kMagic)) return Kind::kXz;
#endif
  return Kind::kNone;
}

CVeskDecodedInStream::CVeskDecodedInStream(IVeskInStream* source, Kind kind) : source_(source), kind_(kind) {
  if (source_) source_->AddRef();
  window_.reset(new (std::nothrow) BYTE[kWindow]);
}

CVeskDecodedInStream::~CVeskDecodedInStream() {
  decoder_.reset();
  if (source_) source_->Release();
}

HRESULT CVeskDecodedInStream::QueryInterface(REFIID iid, void** out) {
  return QueryOneInterface<IVeskInStream>(this, IID_IVeskInStream, iid, out);
}

bool CVeskDecodedInStream::Restart() {
  decoder_.reset();
  windowStart_ = windowLength_ = position_ = 0;
  ended_ = false;
  // What comes before a cut decodes again as it did; the cut is met again where it is.
  damaged_ = false;
  cut_ = false;
  if (!source_ || !window_ || source_->Seek(0, 0) != 0) return false;
  decoder_.reset(new (std::nothrow) Decoder(kind_));
  if (!decoder_ || !decoder_->in || !decoder_->Begin()) {
    decoder_.reset();
    return false;
  }
  return true;
}

bool CVeskDecodedInStream::Fill() {
  if (ended_ || damaged_) return false;
  if (!decoder_ && !Restart()) {
    damaged_ = true;
    return false;
  }
  size_t produced = 0;
  Decoder::Step step = decoder_->Decode(source_, window_.get(), kWindow, &produced);
  if (step == Decoder::Step::kDamage || step == Decoder::Step::kCut) {
    damaged_ = true;
    cut_ = step == Decoder::Step::kCut;
    return false;
  }
  if (step == Decoder::Step::kEnd) {
    ended_ = true;
    return false;
  }
  windowStart_ += windowLength_;
  windowLength_ = static_cast<int64_t>(produced);
  return true;
}

BOOL CVeskDecodedInStream::Read(void* buffer, int64_t length, int64_t* done) {
  if (done) *done = 0;
  if (length < 0 || Spoilt()) return FALSE;
  BYTE* out = static_cast<BYTE*>(buffer);
  int64_t copied = 0;
  while (copied < length) {
    int64_t inWindow = windowStart_ + windowLength_ - position_;
    if (position_ < windowStart_ || inWindow <= 0) {
      if (position_ < windowStart_ && Seek(position_, 0) != position_) break;
      if (windowStart_ + windowLength_ - position_ <= 0 && !Fill()) break;
      continue;
    }
    int64_t n = std::min(length - copied, inWindow);
    memcpy(out + copied, window_.get() + (position_ - windowStart_), static_cast<size_t>(n));
    copied += n;
    position_ += n;
  }
  if (done) *done = copied;
  return !damaged_ || copied == length;
}

BOOL CVeskDecodedInStream::ReadExact(void* buffer, int64_t length) {
  int64_t got = 0;
  return Read(buffer, length, &got) && got == length;
}

int64_t CVeskDecodedInStream::Seek(int64_t offset, int origin) {
  if (Spoilt()) return -1;
  int64_t target = origin == 0 ? offset : origin == 1 ? position_ + offset : -1;
  if (origin == 2) {
    while (Fill()) {
    }
    if (damaged_) return -1;
    target = windowStart_ + windowLength_ + offset;
  }
  if (target < 0) return -1;
  if (target < windowStart_) {
    // Behind what was decoded: decode again from the start (a hard link names earlier data,
    // or an item before the place where the file was cut).
    if (!Restart()) return -1;
  }
  // Forward: decode and drop, window by window; a hole stored as nothing costs nothing.
  while (target > windowStart_ + windowLength_) {
    if (!Fill()) return -1;
  }
  position_ = target;
  return target;
}

BOOL CVeskDecodedInStream::IsEof() {
  if (position_ < windowStart_ + windowLength_ && position_ >= windowStart_) return FALSE;
  while (position_ >= windowStart_ + windowLength_) {
    if (!Fill()) return TRUE;
  }
  return FALSE;
}

bool CVeskDecodedInStream::DecodesWhole() {
  while (Fill()) {
  }
  return ended_ && !damaged_;
}
