#include "VeskUnArj.h"

#include <algorithm>
#include <cstring>
#include <new>
#include "ByteOrder.h"
#include "VeskCrc.h"

namespace {

// Header: id 0x60 0xEA, basic header size (0 ends the archive), the basic header, its CRC-32,
// then extended headers (size, data, CRC-32) until a size of 0.
constexpr BYTE kId[] = {0x60, 0xEA};
constexpr int kMaxBasicHeader = 2600;
// Basic header fields.
constexpr int kFirstHeaderSizeOffset = 0;
constexpr int kHostOsOffset = 3;
constexpr int kFlagsOffset = 4;
constexpr int kMethodOffset = 5;
constexpr int kFileTypeOffset = 6;
constexpr int kDosTimeOffset = 8;
constexpr int kPackedSizeOffset = 12;
constexpr int kUnpackedSizeOffset = 16;
constexpr int kCrcOffset = 20;
constexpr int kFixedBasicHeader = 24;
// The file's mode bits as its host keeps them (a Unix host: the Unix mode).
constexpr int kAccessModeOffset = 26;
constexpr BYTE kFlagGarbled = 0x01;
// In a file header: the file goes on in the next volume.
constexpr BYTE kFlagVolume = 0x04;
constexpr BYTE kFileTypeFolder = 3;
// Hosts whose archiver stores the file's time as Unix time and its access mode as a Unix mode,
// as arj shows them; every other host stores an MS-DOS date and time.
constexpr BYTE kHostUnix = 2, kHostNext = 8;
constexpr size_t kMaxName = 512;

constexpr int kThreshold = 3;


int MethodCode(BYTE stored) {
  switch (stored) {
    case 0: return VESK_METHOD_STORE;
    case 1: case 2: case 3: case 4: return VESK_METHOD_ARJ_FIRST + stored - 1;
    default: return VESK_METHOD_UNKNOWN;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Listing

bool CVeskUnArj::ReadHeader(IVeskInStream* stream, std::vector<BYTE>* basic) {
  basic->clear();
  lastHeaderDamaged_ = false;
  BYTE head[4];
  if (!stream->ReadExact(head, 4) || memcmp(head, kId, 2) != 0) {
    error_ = VESK_E_HEADER;
    return false;
  }
  int size = LoadLe16(head + 2);
  if (size == 0) return true;
  if (size > kMaxBasicHeader) {
    lastHeaderDamaged_ = true;
    error_ = VESK_E_HEADER;
    return false;
  }
  basic->resize(static_cast<size_t>(size));
  BYTE crc[4];
  if (!stream->ReadExact(basic->data(), size) || !stream->ReadExact(crc, 4)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  if (Crc32Continue(0, basic->data(), basic->size()) != LoadLe32(crc)) {
    lastHeaderDamaged_ = true;
    error_ = VESK_E_HEADER;
    return false;
  }
  for (;;) {
    BYTE extended[2];
    if (!stream->ReadExact(extended, 2)) {
      error_ = VESK_E_HEADER;
      return false;
    }
    int64_t skip = LoadLe16(extended);
    if (skip == 0) return true;
    if (stream->Seek(skip + 4, 1) < 0) {
      error_ = VESK_E_HEADER;
      return false;
    }
  }
}

BOOL CVeskUnArj::ReadHeaders() {
  int volumes = multi_ ? multi_->GetVolumeCount() : 1;
  BOOL result = TRUE;
  for (int v = 0; v < volumes; v++) {
    IVeskInStream* stream = multi_ ? multi_->GetVolume(v) : input_;
    if (!stream) return FALSE;
    if (!ReadVolume(stream, v, v == 0 ? startOffset_ : 0)) return FALSE;
  }
  if (headersDamaged_) {
    // Damaged headers were passed over; the rest stands.
    error_ = VESK_E_HEADER;
    result = FALSE;
  } else if (damaged_) {
    // Headers whose names were refused were left out; the rest stands.
    error_ = VESK_E_NAME_REFUSED;
    result = FALSE;
  }
  return result;
}

bool CVeskUnArj::FindNextHeader(IVeskInStream* stream, int64_t from) {
  // A window at a time, each with room behind it for the longest header that starts in it.
  constexpr int64_t kWindow = 1 << 18;
  constexpr int64_t kLongestHeader = 4 + kMaxBasicHeader + 4;
  int64_t size = stream->GetSize();
  std::vector<BYTE> buffer;
  for (int64_t base = from; base < size; base += kWindow) {
    int64_t want = std::min(kWindow + kLongestHeader, size - base);
    buffer.resize(static_cast<size_t>(want));
    if (stream->Seek(base, 0) != base || !stream->ReadExact(buffer.data(), want)) return false;
    for (int64_t i = 0; i + 4 <= want && i < kWindow; i++) {
      const BYTE* h = buffer.data() + i;
      if (h[0] != kId[0] || h[1] != kId[1]) continue;
      int64_t basicSize = LoadLe16(h + 2);
      // Only a file header: the end marker (size 0) would end the volume on a chance pair.
      if (basicSize < kFixedBasicHeader || basicSize > kMaxBasicHeader || i + 4 + basicSize + 4 > want) continue;
      if (Crc32Continue(0, h + 4, static_cast<size_t>(basicSize)) == LoadLe32(h + 4 + basicSize))
        return stream->Seek(base + i, 0) == base + i;
    }
    if (cancel_) return false;
  }
  return false;
}

BOOL CVeskUnArj::ReadVolume(IVeskInStream* stream, int volume, int64_t start) {
  if (stream->Seek(start, 0) != start) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  std::vector<BYTE> basic;
  // The main header; its end marker ends the volume at once.
  if (!ReadHeader(stream, &basic)) return FALSE;
  if (basic.empty()) return TRUE;
  for (;;) {
    int64_t headerStart = stream->Tell();
    if (!ReadHeader(stream, &basic)) {
      if (!lastHeaderDamaged_) return FALSE;
      // A damaged file header is passed over: the listing goes on at the next one that checks.
      headersDamaged_ = true;
      if (!FindNextHeader(stream, headerStart + 1)) return TRUE;
      continue;
    }
    if (basic.empty() || stream->IsEof()) return TRUE;
    if (basic.size() < kFixedBasicHeader) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    // The name: zero-terminated at the first header's size.
    size_t nameAt = basic[kFirstHeaderSizeOffset];
    std::string name;
    if (nameAt < basic.size()) {
      size_t limit = std::min(basic.size() - nameAt, kMaxName - 1) - 1;
      const char* text = reinterpret_cast<const char*>(basic.data() + nameAt);
      name.assign(text, strnlen(text, std::min(limit, basic.size() - nameAt)));
    }
    uint32_t packed = LoadLe32(basic.data() + kPackedSizeOffset);
    SArjVolumeInfo part = {};
    part.position = static_cast<uint32_t>(stream->Tell());
    part.packedSize = packed;
    part.unpackedSize = LoadLe32(basic.data() + kUnpackedSizeOffset);
    part.method = basic[kMethodOffset];
    part.crc = LoadLe32(basic.data() + kCrcOffset);
    part.volume = static_cast<uint32_t>(volume);

    // The next part of the file listed last when the names match, compared in the form the
    // item keeps ('\' separators, no trailing blanks), so that a file in a folder is found
    // again too. A header without a usable name is never a continuation and is not listed.
    std::string kept = name;
    std::replace(kept.begin(), kept.end(), '/', '\\');
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\r' || kept.back() == '\n')) kept.pop_back();
    VeskItemInfo* last = items_.At(items_.Count() - 1);
    VeskItemInfo* item = nullptr;
    bool continuation = !kept.empty() && last && last->name && strncmp(last->name, kept.c_str(), kMaxName) == 0;
    if (continuation) {
      item = last;
    } else {
      item = NewItem();
      if (!item) {
        error_ = VESK_E_HEADER;
        return FALSE;
      }
      auto* parts = new (std::nothrow) CArjMultivolInfoList();
      // DOS, OS/2 and Windows hosts put '\\' between folders; on any other a backslash is part of a name.
      const uint8_t host = basic[kHostOsOffset];
      const bool windowsName = host == 0 || host == 5 || host == 10 || host == 11;
      if (!parts || name.empty() ||
          !(windowsName ? SetItemName(item, name.c_str(), codePage_) : SetUnixItemName(item, name.c_str(), codePage_))) {
        delete parts;
        FreeItem(item);
        item = nullptr;
        damaged_ = true;
      } else {
        item->extra = parts;
        item->method = MethodCode(basic[kMethodOffset]);
        if (basic[kFileTypeOffset] == kFileTypeFolder) item->attributes = FILE_ATTRIBUTE_DIRECTORY;
        if (!items_.Append(item)) {
          error_ = VESK_E_HEADER;
          return FALSE;
        }
      }
    }
    if (item) {
      auto* parts = static_cast<CArjMultivolInfoList*>(item->extra);
      try {
        parts->parts.push_back(part);
      } catch (const std::bad_alloc&) {
        error_ = VESK_E_HEADER;
        return FALSE;
      }
      parts->continues = (basic[kFlagsOffset] & kFlagVolume) != 0;
      item->packedSize += packed;
      item->unpackedSize += part.unpackedSize;
      const uint32_t stamp = LoadLe32(basic.data() + kDosTimeOffset);
      const bool unixHost = basic[kHostOsOffset] == kHostUnix || basic[kHostOsOffset] == kHostNext;
      item->dosDateTime = stamp;
      item->timeValue = unixHost ? int64_t{stamp} : DosTimeToTimeValue(stamp);
      item->fileTime = TimeValueToFileTime(item->timeValue);
      // Its permissions go to the extracted file or folder, as a tar's or a zip's do.
      if (unixHost && basic.size() >= kAccessModeOffset + 2 && basic[kFirstHeaderSizeOffset] >= kAccessModeOffset + 2)
        item->attributes = (item->attributes & FILE_ATTRIBUTE_DIRECTORY) |
                           UnixModeAttributes(LoadLe16(basic.data() + kAccessModeOffset) & 07777);
      item->crc = part.crc;
      item->encryption = (basic[kFlagsOffset] & kFlagGarbled) ? VESK_ENC_GARBLE : VESK_ENC_NONE;
      if (item->encryption != VESK_ENC_NONE) encrypted_ = TRUE;
      if (!ReportOpening(item)) return FALSE;
    }
    int64_t next = stream->Tell() + packed;
    if (stream->Seek(next, 0) != next) {
      error_ = VESK_E_TRUNCATED;
      return FALSE;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Extraction

BOOL CVeskUnArj::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (item->encryption == VESK_ENC_GARBLE) {
    ReportError(VESK_E_ENCRYPTION, item);
    return FALSE;
  }
  auto* parts = dynamic_cast<CArjMultivolInfoList*>(item->extra);
  if (!parts) {
    ReportError(VESK_E_DATA_OTHER, item);
    return FALSE;
  }
  // A set read without its later volumes: each part checks out alone, the file is short.
  if (parts->continues) {
    ReportError(VESK_E_TRUNCATED, item);
    return FALSE;
  }
  for (const SArjVolumeInfo& part : parts->parts)
    if (!ExtractPart(item, part, output)) return FALSE;
  return TRUE;
}

BOOL CVeskUnArj::ExtractPart(VeskItemInfo* item, const SArjVolumeInfo& part, IVeskOutStream* output) {
  IVeskInStream* stream = multi_ ? multi_->GetVolume(static_cast<int>(part.volume)) : input_;
  if (!stream || stream->Seek(part.position, 0) != part.position) {
    ReportError(VESK_E_READ, item);
    return FALSE;
  }
  if (multi_ && sink_ && volume_ != -1 && volume_ != static_cast<int>(part.volume)) {
    const wchar_t* path = stream->GetPath();
    sink_->OnMultiVolumeChange(path ? path : L"");
  }
  volume_ = static_cast<int>(part.volume);
  error_ = VESK_OK;
  entry_.Begin(stream, nullptr, part.packedSize);
  uint32_t crc = 0;
  bool ok = false;
  switch (part.method) {
    case 0: {
      BYTE buffer[8192];
      ok = true;
      while (ok && entry_.Remaining() > 0 && !Stopped()) {
        int64_t n = 0;
        if (!entry_.ReadSome(buffer, sizeof(buffer), &n)) {
          ReportError(VESK_E_READ, item);
          ok = false;
        } else {
          ok = Deliver(item, output, buffer, static_cast<size_t>(n), &crc);
        }
      }
      break;
    }
    case 1: case 2: case 3: case 4:
      if (!decoder_) decoder_.reset(new (std::nothrow) Decoder());
      if (!decoder_) {
        ReportError(VESK_E_DATA_OTHER, item);
        break;
      }
      inPos_ = inFill_ = 0;
      readFailed_ = false;
      bitBuffer_ = 0;
      subBuffer_ = 0;
      bitCount_ = 0;
      FillBits(16);
      sinkItem_ = item;
      output_ = output;
      crc_ = &crc;
      windowPos_ = 0;
      ok = part.method == 4 ? DecodeFastest(part.unpackedSize) : DecodeHuffman(part.unpackedSize);
      output_ = nullptr;
      crc_ = nullptr;
      break;
    default:
      ReportError(VESK_E_METHOD, item);
      break;
  }
  entry_.End();
  if (!ok || Stopped() || error_ != VESK_OK) return FALSE;
  if (part.crc != 0 && part.crc != crc) {
    ReportError(VESK_E_CRC, item);
    return FALSE;
  }
  return TRUE;
}

void CVeskUnArj::FillBits(int n) {
  bitBuffer_ = static_cast<uint16_t>(bitBuffer_ << n);
  while (n > bitCount_) {
    n -= bitCount_;
    bitBuffer_ = static_cast<uint16_t>(bitBuffer_ | (subBuffer_ << n));
    if (inPos_ == inFill_ && entry_.Remaining() > 0) {
      int64_t got = 0;
      if (!entry_.ReadSome(inBuffer_, sizeof(inBuffer_), &got)) readFailed_ = true;
      inPos_ = 0;
      inFill_ = static_cast<size_t>(got);
    }
    // Past the packed bytes the coder reads zeros.
    subBuffer_ = inPos_ < inFill_ ? inBuffer_[inPos_++] : 0;
    bitCount_ = 8;
  }
  bitCount_ -= n;
  bitBuffer_ = static_cast<uint16_t>(bitBuffer_ | (subBuffer_ >> bitCount_));
}

uint32_t CVeskUnArj::GetBits(int n) {
  if (n == 0) return 0;
  uint32_t x = bitBuffer_ >> (16 - n);
  FillBits(n);
  return x;
}

bool CVeskUnArj::MakeTable(int count, const BYTE* lengths, int tableBits, uint16_t* table, int tableSize) {
  uint32_t counts[17] = {}, start[18] = {}, weight[17] = {};
  for (int i = 0; i < count; i++) {
    if (lengths[i] > 16) return false;
    counts[lengths[i]]++;
  }
  counts[0] = 0;
  for (int i = 1; i <= 16; i++) start[i + 1] = start[i] + (counts[i] << (16 - i));
  bool any = false;
  for (int i = 1; i <= 16; i++) any = any || counts[i] != 0;
  if (!any) return true;  // the table stays as it was
  if (start[17] != (1u << 16)) return false;
  int jut = 16 - tableBits;
  for (int i = 1; i <= tableBits; i++) {
    start[i] >>= jut;
    weight[i] = 1u << (tableBits - i);
  }
  for (int i = tableBits + 1; i <= 16; i++) weight[i] = 1u << (16 - i);
  uint32_t i = start[tableBits + 1] >> jut;
  if (i != (1u << 16) >> jut)
    for (uint32_t k = 1u << tableBits; i != k; i++) table[i] = 0;
  Decoder& d = *decoder_;
  uint32_t avail = static_cast<uint32_t>(count);
  uint32_t mask = 1u << (15 - tableBits);
  for (int ch = 0; ch < count; ch++) {
    int len = lengths[ch];
    if (len == 0) continue;
    uint32_t next = start[len] + weight[len];
    if (len <= tableBits) {
      if (next > static_cast<uint32_t>(tableSize)) return false;
      for (uint32_t k = start[len]; k < next; k++) table[k] = static_cast<uint16_t>(ch);
    } else {
      uint32_t k = start[len];
      if ((k >> jut) >= static_cast<uint32_t>(tableSize)) return false;
      uint16_t* p = &table[k >> jut];
      for (int n = len - tableBits; n != 0; n--) {
        if (*p == 0) {
          if (avail >= 2 * kNC - 1) return false;
          d.right[avail] = d.left[avail] = 0;
          *p = static_cast<uint16_t>(avail++);
        }
        if (*p >= 2 * kNC - 1) return false;
        p = (k & mask) ? &d.right[*p] : &d.left[*p];
        k <<= 1;
      }
      *p = static_cast<uint16_t>(ch);
    }
    start[len] = next;
  }
  return true;
}

bool CVeskUnArj::ReadPtLen(int count, int countBits, int special) {
  Decoder& d = *decoder_;
  int n = static_cast<int>(GetBits(countBits));
  if (n == 0) {
    int c = static_cast<int>(GetBits(countBits));
    if (c >= count) return false;
    std::fill(d.ptLen, d.ptLen + count, 0);
    std::fill(d.ptTable, d.ptTable + (1 << kPTableBits), static_cast<uint16_t>(c));
    return true;
  }
  if (n > count) return false;
  int i = 0;
  while (i < n) {
    int c = bitBuffer_ >> 13;
    if (c == 7) {
      for (uint32_t mask = 1u << 12; mask & bitBuffer_; mask >>= 1) c++;
    }
    FillBits(c < 7 ? 3 : c - 3);
    d.ptLen[i++] = static_cast<BYTE>(c);
    if (i == special) {
      int zeros = static_cast<int>(GetBits(2));
      if (i + zeros > count) return false;
      while (zeros-- > 0) d.ptLen[i++] = 0;
    }
  }
  while (i < count) d.ptLen[i++] = 0;
  return MakeTable(count, d.ptLen, kPTableBits, d.ptTable, 1 << kPTableBits);
}

bool CVeskUnArj::ReadCLen() {
  Decoder& d = *decoder_;
  int n = static_cast<int>(GetBits(9));
  if (n == 0) {
    int c = static_cast<int>(GetBits(9));
    if (c >= kNC) return false;
    std::fill(d.cLen, d.cLen + kNC, 0);
    std::fill(d.cTable, d.cTable + (1 << kCTableBits), static_cast<uint16_t>(c));
    return true;
  }
  if (n > kNC) return false;
  int i = 0;
  while (i < n) {
    int c = d.ptTable[bitBuffer_ >> 8];
    for (uint32_t mask = 1u << 7; c >= kNT; mask >>= 1) {
      if (mask == 0 || c >= 2 * kNC - 1) return false;
      c = (bitBuffer_ & mask) ? d.right[c] : d.left[c];
    }
    FillBits(d.ptLen[c]);
    if (c <= 2) {
      int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(GetBits(4)) + 3 : static_cast<int>(GetBits(9)) + 20;
      if (i + zeros > kNC) return false;
      while (zeros-- > 0) d.cLen[i++] = 0;
    } else {
      d.cLen[i++] = static_cast<BYTE>(c - 2);
    }
  }
  while (i < kNC) d.cLen[i++] = 0;
  return MakeTable(kNC, d.cLen, kCTableBits, d.cTable, 1 << kCTableBits);
}

// A symbol through the 12-bit table and the tree below it; -1 for damaged tables.
int CVeskUnArj::DecodeC() {
  Decoder& d = *decoder_;
  if (blockSize_ == 0) {
    blockSize_ = GetBits(16);
    if (!ReadPtLen(kNT, 5, 3) || !ReadCLen() || !ReadPtLen(kNP, 5, -1)) return -1;
  }
  blockSize_--;
  int j = d.cTable[bitBuffer_ >> 4];
  for (uint32_t mask = 1u << 3; j >= kNC; mask >>= 1) {
    if (mask == 0 || j >= 2 * kNC - 1) return -1;
    j = (bitBuffer_ & mask) ? d.right[j] : d.left[j];
  }
  FillBits(d.cLen[j]);
  return j;
}

int CVeskUnArj::DecodeP() {
  Decoder& d = *decoder_;
  int j = d.ptTable[bitBuffer_ >> 8];
  for (uint32_t mask = 1u << 7; j >= kNP; mask >>= 1) {
    if (mask == 0 || j >= 2 * kNC - 1) return -1;
    j = (bitBuffer_ & mask) ? d.right[j] : d.left[j];
  }
  FillBits(d.ptLen[j]);
  if (j != 0) {
    j--;
    j = (1 << j) + static_cast<int>(GetBits(j));
  }
  return j;
}

bool CVeskUnArj::Flush() {
  if (readFailed_) {
    ReportError(VESK_E_READ, sinkItem_);
    return false;
  }
  bool ok = Deliver(sinkItem_, output_, decoder_->window, windowPos_, crc_) && !Stopped();
  windowPos_ = 0;
  return ok;
}

bool CVeskUnArj::PutByte(BYTE c) {
  decoder_->window[windowPos_++] = c;
  return windowPos_ < kWindow || Flush();
}

bool CVeskUnArj::PutMatch(uint32_t length, uint32_t distance) {
  // Distances beyond the window come only from damaged data: they wrap like any other.
  size_t from = (windowPos_ + 2 * kWindow - distance % kWindow - 1) % kWindow;
  while (length-- > 0) {
    if (!PutByte(decoder_->window[from])) return false;
    if (++from == kWindow) from = 0;
  }
  return true;
}

bool CVeskUnArj::DecodeHuffman(uint32_t size) {
  blockSize_ = 0;
  uint32_t produced = 0;
  while (produced < size) {
    int c = DecodeC();
    if (c < 0) {
      ReportError(VESK_E_DATA_OTHER, sinkItem_);
      return false;
    }
    if (c < 256) {
      if (!PutByte(static_cast<BYTE>(c))) return false;
      produced++;
      continue;
    }
    uint32_t length = std::min(static_cast<uint32_t>(c - (256 - kThreshold)), size - produced);
    int distance = DecodeP();
    if (distance < 0) {
      ReportError(VESK_E_DATA_OTHER, sinkItem_);
      return false;
    }
    if (!PutMatch(length, static_cast<uint32_t>(distance))) return false;
    produced += length;
  }
  return Flush();
}

bool CVeskUnArj::DecodeFastest(uint32_t size) {
  uint32_t produced = 0;
  // A number in a unary-prefixed form: up to `most` one-bits each add a doubling weight from
  // 2^first on, a 0 bit ends the prefix (not read after `most`), then as many value bits.
  auto prefixed = [this](int first, int most) {
    uint32_t plus = 0, weight = 1u << first;
    int width = first;
    for (; width < first + most; width++) {
      if (!GetBits(1)) break;
      plus += weight;
      weight <<= 1;
    }
    return plus + GetBits(width);
  };
  while (produced < size) {
    uint32_t c = prefixed(0, 7);
    if (c == 0) {
      if (!PutByte(static_cast<BYTE>(GetBits(8)))) return false;
      produced++;
      continue;
    }
    uint32_t length = std::min(c - 1 + kThreshold, size - produced);
    if (!PutMatch(length, prefixed(9, 4))) return false;
    produced += length;
  }
  return Flush();
}
