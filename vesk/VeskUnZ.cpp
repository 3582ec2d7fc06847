#include "VeskUnZ.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Header: magic 0x1F 0x9D, then flags: bits 0..4 the widest code, bit 7 block mode (code 256
// clears the table).
constexpr BYTE kMagic[] = {0x1F, 0x9D};
constexpr int kHeaderSize = 3;
constexpr BYTE kWidthMask = 0x1F;
constexpr BYTE kBlockMode = 0x80;
constexpr int kMaxWidth = 16;
constexpr int kFirstWidth = 9;
constexpr int kClear = 256;

constexpr int64_t kInputPiece = 0x10000;
constexpr size_t kOutputBlock = 0x10000;

// compress writes codes in groups of eight, one group taking `width` bytes; a change of width
// (or a clear) drops the rest of the group. The bit position, counted from a group boundary,
// moves up to the next one.
int64_t NextGroup(int64_t bits, int width) {
  int64_t group = static_cast<int64_t>(width) * 8;
  return (bits + group - 1) / group * group;
}

}  // namespace

BOOL CVeskUnZ::ReadHeaders() {
  std::wstring name = SingleItemName(L"noname.z", {L".tz"});
  if (name.empty()) return FALSE;
  BYTE magic[2];
  if (!input_->ReadExact(magic, 2) || memcmp(magic, kMagic, 2) != 0) return FALSE;
  return ListStreamItem(name, VESK_METHOD_COMPRESS);
}

BOOL CVeskUnZ::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!SeekToItemData(item, input_)) return FALSE;
  return DecodeCompress(item, output);
}

BOOL CVeskUnZ::DecodeCompress(VeskItemInfo* item, IVeskOutStream* output) {
  if (!tables_) tables_.reset(new (std::nothrow) Tables);
  if (!tables_) {
    ReportError(VESK_E_DATA_OTHER, item);
    return FALSE;
  }
  uint16_t* prefix = tables_->prefix;
  BYTE* suffix = tables_->suffix;
  BYTE* stack = tables_->stack;
  error_ = VESK_OK;
  entry_.Begin(input_, nullptr, static_cast<int64_t>(std::min<uint64_t>(item->packedSize, INT64_MAX)));

  std::unique_ptr<BYTE[]> in(new (std::nothrow) BYTE[kInputPiece + 64]);
  std::unique_ptr<BYTE[]> out(new (std::nothrow) BYTE[kOutputBlock]);
  if (!in || !out) {
    entry_.End();
    ReportError(VESK_E_DATA_OTHER, item);
    return FALSE;
  }
  int64_t inSize = 0;
  if (!entry_.ReadSome(in.get(), kInputPiece, &inSize)) {
    entry_.End();
    ReportError(VESK_E_READ, item);
    return FALSE;
  }
  int maxWidth = inSize >= kHeaderSize ? in[2] & kWidthMask : 0;
  if (inSize < kHeaderSize || memcmp(in.get(), kMagic, 2) != 0 || maxWidth > kMaxWidth) {
    entry_.End();
    ReportError(VESK_E_DATA_OTHER, item);
    return FALSE;
  }
  bool blockMode = (in[2] & kBlockMode) != 0;
  const int maxMaxCode = 1 << maxWidth;
  int width = kFirstWidth;
  int maxCode = (1 << width) - 1;
  int freeCode = blockMode ? kClear + 1 : kClear;
  for (int c = 0; c < 256; c++) {
    prefix[c] = 0;
    suffix[c] = static_cast<BYTE>(c);
  }
  int oldCode = -1;
  BYTE lastFirst = 0;
  size_t outFill = 0;
  uint32_t crc = 0;
  int64_t bits = kHeaderSize * 8;  // bit position in the buffer, from a group boundary on
  bool failed = false;

  auto flush = [&]() -> bool {
    if (outFill == 0) return true;
    bool ok = Deliver(item, output, out.get(), outFill, &crc);
    outFill = 0;
    return ok;
  };

  for (;;) {
    // Drop the bytes consumed; top the buffer up.
    int64_t consumed = std::min(bits >> 3, inSize);
    memmove(in.get(), in.get() + consumed, static_cast<size_t>(inSize - consumed));
    inSize -= consumed;
    bits = 0;
    bool more = entry_.Remaining() > 0;
    if (more) {
      int64_t n = 0;
      if (!entry_.ReadSome(in.get() + inSize, kInputPiece - inSize, &n)) {
        ReportError(VESK_E_READ, item);
        failed = true;
        break;
      }
      inSize += n;
      more = entry_.Remaining() > 0;
    }
    // While more input follows, decode whole groups only; at the end, every whole code.
    int64_t usable = more ? (inSize - inSize % width) * 8 : inSize * 8 - (width - 1);
    bool regroup = false;
    while (usable > bits && !failed && !Stopped()) {
      if (freeCode > maxCode) {
        bits = NextGroup(bits, width);
        width++;
        maxCode = width >= maxWidth ? maxMaxCode : (1 << width) - 1;
        regroup = true;
        break;
      }
      // Codes are packed least significant bit first; a code spans at most three bytes.
      int64_t at = bits >> 3;
      uint32_t window = in[at] | (static_cast<uint32_t>(at + 1 < inSize ? in[at + 1] : 0) << 8) |
                        (static_cast<uint32_t>(at + 2 < inSize ? in[at + 2] : 0) << 16);
      int code = static_cast<int>((window >> (bits & 7)) & ((1u << width) - 1));
      bits += width;

      if (oldCode == -1) {
        if (code >= 256) {
          ReportError(VESK_E_DATA_OTHER, item);
          failed = true;
          break;
        }
        oldCode = code;
        lastFirst = static_cast<BYTE>(code);
        out[outFill++] = lastFirst;
        if (outFill == kOutputBlock && !flush()) failed = true;
        continue;
      }
      if (code == kClear && blockMode) {
        std::fill(prefix, prefix + 256, 0);
        freeCode = kClear;
        bits = NextGroup(bits, width);
        width = kFirstWidth;
        maxCode = (1 << width) - 1;
        regroup = true;
        break;
      }
      int incoming = code;
      int depth = 0;
      if (code >= freeCode) {
        // Only the code about to be made may appear early: the previous string plus its own
        // first byte.
        if (code > freeCode) {
          ReportError(VESK_E_DATA_OTHER, item);
          failed = true;
          break;
        }
        stack[depth++] = lastFirst;
        code = oldCode;
      }
      while (code >= 256 && depth < kMaxCodes - 1) {
        stack[depth++] = suffix[code];
        code = prefix[code];
      }
      if (code >= 256) {
        ReportError(VESK_E_DATA_OTHER, item);
        failed = true;
        break;
      }
      lastFirst = suffix[code];
      stack[depth++] = lastFirst;
      while (depth > 0 && !failed) {
        size_t n = std::min(static_cast<size_t>(depth), kOutputBlock - outFill);
        for (size_t i = 0; i < n; i++) out[outFill++] = stack[--depth];
        if (outFill == kOutputBlock && !flush()) failed = true;
      }
      if (freeCode < maxMaxCode) {
        prefix[freeCode] = static_cast<uint16_t>(oldCode);
        suffix[freeCode] = lastFirst;
        freeCode++;
      }
      oldCode = incoming;
    }
    if (failed || Stopped()) break;
    if (!regroup && !more) break;
  }
  if (!failed && !Stopped()) flush();
  entry_.End();
  return error_ == VESK_OK;
}
