#include "VeskUnGzip.h"

#include <libdeflate.h>
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include "ByteOrder.h"

namespace {

// Member header (RFC 1952): ID1 ID2 CM FLG MTIME(4) XFL OS, then the optional fields by FLG.
constexpr int kHeaderSize = 10;
constexpr BYTE kMagic[] = {0x1F, 0x8B, 0x08};
constexpr int kFlagsOffset = 3;
constexpr int kMtimeOffset = 4;
constexpr BYTE kFlagHeaderCrc = 0x02;
constexpr BYTE kFlagExtra = 0x04;
constexpr BYTE kFlagName = 0x08;
constexpr BYTE kFlagComment = 0x10;
// Trailer: CRC-32 and ISIZE of the member.
constexpr int kTrailerSize = 8;
// A stored name longer than this (terminator included) is not a name.
constexpr int kMaxStoredName = 260;


// Reads and drops a zero-terminated field; with keep, returns it (up to limit bytes with the
// terminator, else false).
bool ReadZeroTerminated(IVeskInStream* input, std::string* keep, size_t limit) {
  for (size_t n = 0;; n++) {
    char c;
    if (!input->ReadExact(&c, 1)) return false;
    if (c == 0) return true;
    if (keep) {
      if (n + 2 > limit) return false;
      keep->push_back(c);
    }
  }
}

}  // namespace

BOOL CVeskUnGzip::ReadHeaders() {
  std::wstring name = SingleItemName(L"noname.gz", {L".tgz"});
  if (name.empty()) return FALSE;
  BYTE header[kHeaderSize];
  if (!input_->ReadExact(header, kHeaderSize) || memcmp(header, kMagic, sizeof(kMagic)) != 0) return FALSE;
  BYTE flags = header[kFlagsOffset];
  if (flags & kFlagExtra) {
    BYTE length[2];
    if (!input_->ReadExact(length, 2)) return FALSE;
    int64_t skip = length[0] | (length[1] << 8);
    if (input_->Seek(skip, 1) < 0) return FALSE;
  }
  std::string stored;
  if ((flags & kFlagName) && !ReadZeroTerminated(input_, &stored, kMaxStoredName)) return FALSE;
  if ((flags & kFlagComment) && !ReadZeroTerminated(input_, nullptr, 0)) return FALSE;
  if (flags & kFlagHeaderCrc) {
    BYTE crc[2];
    if (!input_->ReadExact(crc, 2)) return FALSE;
  }
  int64_t dataPos = input_->Tell();
  int64_t size = input_->GetSize();
  BYTE trailer[kTrailerSize];
  if (size - dataPos < kTrailerSize || input_->Seek(size - kTrailerSize, 0) != size - kTrailerSize ||
      !input_->ReadExact(trailer, kTrailerSize) || input_->Seek(dataPos, 0) != dataPos)
    return FALSE;

  VeskItemInfo* item = NewItem();
  if (!item) return FALSE;
  if (!stored.empty()) {
    wchar_t* wide = MultiByteToWide(stored.c_str(), codePage_);
    if (wide && *wide) name = wide;
    free(wide);
  }
  item->method = VESK_METHOD_DEFLATE;
  item->dataPos = static_cast<uint64_t>(dataPos);
  item->packedSize = static_cast<uint64_t>(size - dataPos - kTrailerSize);
  // Of the last member: a file of several members is checked member by member instead.
  item->crc = LoadLe32(trailer);
  item->unpackedSize = LoadLe32(trailer + 4);
  item->timeValue = LoadLe32(header + kMtimeOffset);
  // MTIME is unsigned: read as such it reaches past 2038.
  item->fileTime = TimeValueToFileTime(item->timeValue);
  return ListSingleItem(item, name);
}

// Decodes every member of the file in a row (gzip concatenates them as one file), each one
// checked against its own trailer by zlib; bytes after the last member that do not begin
// another member are ignored, as gzip ignores them.
bool CVeskUnGzip::DecodeWholeMember(VeskItemInfo* item, IVeskOutStream* output) {
  int64_t size = input_->GetSize();
  if (size <= 0 || size > kWholeDeflateLimit || item->unpackedSize < 0 || item->unpackedSize > kWholeDeflateLimit)
    return false;
  libdeflate_decompressor* inflater = WholeInflater();
  if (!inflater || !whole_.Reserve(static_cast<size_t>(size), static_cast<size_t>(item->unpackedSize))) return false;
  entry_.Begin(input_, nullptr, size);
  int64_t got = 0;
  size_t used = 0, produced = 0;
  const BYTE* in = whole_.in.get();
  bool single = entry_.ReadSome(whole_.in.get(), size, &got) && got == size &&
                libdeflate_gzip_decompress_ex(inflater, in, static_cast<size_t>(size), whole_.out.get(),
                                              static_cast<size_t>(item->unpackedSize), &used,
                                              &produced) == LIBDEFLATE_SUCCESS &&
                (static_cast<int64_t>(used) + 2 > size || in[used] != kMagic[0] || in[used + 1] != kMagic[1]);
  if (single) {
    uint32_t crc = 0;
    Deliver(item, output, whole_.out.get(), produced, &crc);
  }
  entry_.End();
  whole_.Trim();
  return single;
}

BOOL CVeskUnGzip::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (input_->Seek(0, 0) != 0) {
    ReportError(VESK_E_READ, item);
    return FALSE;
  }
  error_ = VESK_OK;
  if (DecodeWholeMember(item, output)) return error_ == VESK_OK;
  if (input_->Seek(0, 0) != 0) {
    ReportError(VESK_E_READ, item);
    return FALSE;
  }
  entry_.Begin(input_, nullptr, input_->GetSize());
  z_stream z = {};
  constexpr int kGzipWindow = 16 + MAX_WBITS;  // gzip wrapper only, no zlib or raw data
  if (inflateInit2(&z, kGzipWindow) != Z_OK) {
    entry_.End();
    ReportError(VESK_E_DATA, item);
    return FALSE;
  }
  constexpr size_t kChunk = 0x10000;
  std::unique_ptr<BYTE[]> in(new (std::nothrow) BYTE[kChunk]), out(new (std::nothrow) BYTE[kChunk]);
  if (!in || !out) {
    inflateEnd(&z);
    entry_.End();
    ReportError(VESK_E_DATA, item);
    return FALSE;
  }
  // Tops the input up so that at least `want` bytes stand ready (fewer at the end).
  auto fill = [&](uInt want) -> bool {
    if (z.avail_in >= want || entry_.Remaining() == 0) return true;
    memmove(in.get(), z.next_in ? z.next_in : in.get(), z.avail_in);
    int64_t n = 0;
    if (!entry_.ReadSome(in.get() + z.avail_in, static_cast<int64_t>(kChunk - z.avail_in), &n)) return false;
    z.next_in = in.get();
    z.avail_in += static_cast<uInt>(n);
    return true;
  };
  uint32_t crc = 0;
  while (!Stopped()) {
    if (!fill(1)) {
      ReportError(VESK_E_READ, item);
      break;
    }
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(kChunk);
    int r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_DATA_ERROR && z.msg &&
        (strcmp(z.msg, "incorrect data check") == 0 || strcmp(z.msg, "incorrect length check") == 0)) {
      ReportError(VESK_E_CRC, item);
      break;
    }
    if (r == Z_BUF_ERROR && z.avail_in == 0 && entry_.Remaining() == 0) {
      // The file ends inside a member: its data is cut short, and no check has failed.
      ReportError(VESK_E_TRUNCATED, item);
      break;
    }
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      ReportError(VESK_E_DATA, item);
      break;
    }
    if (!Deliver(item, output, out.get(), kChunk - z.avail_out, &crc)) break;
    if (r != Z_STREAM_END) continue;
    if (!fill(2)) {
      ReportError(VESK_E_READ, item);
      break;
    }
    if (z.avail_in < 2 || z.next_in[0] != kMagic[0] || z.next_in[1] != kMagic[1]) break;
    inflateReset(&z);
  }
  inflateEnd(&z);
  entry_.End();
  return error_ == VESK_OK;
}
