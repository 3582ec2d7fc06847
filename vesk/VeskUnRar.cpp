#include "VeskUnRar.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include "VeskCrc.h"
#include "winplat/secret.h"

namespace {

constexpr uint8_t kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr int kCommonSize = 7;
constexpr int kFixedFileSize = 25;

enum : uint8_t {
  kMarkerBlock = 0x72,
  kMainHeader = 0x73,
  kFileHeader = 0x74,
  kServiceHeader = 0x7A,
  kEndBlock = 0x7B,
};

constexpr uint16_t kMainSolid = 0x08;
constexpr uint16_t kMainHeadersEncrypted = 0x80;
constexpr uint16_t kMainEncryptVersion = 0x200;
constexpr uint16_t kFileSplitBefore = 0x01;
constexpr uint16_t kFileSplitAfter = 0x02;
// The 2.0 key set-up takes at most this many password bytes, terminator included.
constexpr int kOemPasswordRoom = 128;
constexpr uint16_t kFileEncrypted = 0x04;
constexpr uint16_t kFileLarge = 0x100;
constexpr uint16_t kFileUnicode = 0x200;
constexpr uint16_t kFileSalt = 0x400;
// HOST_OS of an archive made on Unix, whose ATTR is the file's mode.
constexpr uint8_t kHostUnix = 3;
constexpr uint16_t kLongBlock = 0x8000;
constexpr uint16_t kEndNextVolume = 0x01;

// The archive comment is text of at most this many bytes; a larger one is left unread.
constexpr int64_t kMaxComment = 1 << 20;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int MethodCode(uint8_t method, uint8_t unpVer) {
  if (method == 0x30) return VESK_METHOD_STORE;
  switch (unpVer) {
    case 15: return 400;
    case 20: return 401;
    case 26: return 402;
    case 29: return 403;
    case 36: return 404;
    default: return VESK_METHOD_STORE;
  }
}

int DecoderMethod(int code) {
  switch (code) {
    case VESK_METHOD_STORE: return 30;
    case 400: return 15;
    case 401: return 20;
    case 402: return 26;
    case 403: return 29;
    case 404: return 36;
    default: return 0;
  }
}

// The name's wide form: the packer's encoding of UTF-16 against the byte name.
std::u16string DecodeWideName(const uint8_t* a, size_t k, const uint8_t* e, size_t m, size_t limit) {
  std::u16string w;
  if (m == 0) return w;
  uint8_t high = e[0];
  size_t p = 1;
  unsigned flags = 0;
  int flagBits = 0;
  auto at = [&](size_t i) -> uint8_t { return i < m ? e[i] : 0; };
  while (p < m && w.size() < limit) {
    if (flagBits == 0) {
      flags = at(p++);
      flagBits = 8;
    }
    switch (flags >> 6) {
      case 0: w.push_back(at(p++)); break;
      case 1: w.push_back(static_cast<char16_t>(at(p++) + (high << 8))); break;
      case 2:
        w.push_back(static_cast<char16_t>(at(p) + (at(p + 1) << 8)));
        p += 2;
        break;
      default: {
        unsigned length = at(p++);
        if (length & 0x80) {
          uint8_t correction = at(p++);
          for (length = (length & 0x7F) + 2; length > 0 && w.size() < limit; length--) {
            size_t j = w.size();
            w.push_back(static_cast<char16_t>(((j < k ? a[j] : 0) + correction) & 0xFF) + (high << 8));
          }
        } else {
          for (length += 2; length > 0 && w.size() < limit; length--) {
            size_t j = w.size();
            w.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(j < k ? a[j] : 0))));
          }
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  return w;
}

// UTF-16 units to the platform's wide characters, pairs joined; stops at a 0.
std::wstring FromUtf16(const std::u16string& units) {
  std::wstring out;
  for (size_t i = 0; i < units.size(); i++) {
    uint32_t c = units[i];
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      i++;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

std::u16string ToUtf16(const wchar_t* text, size_t length) {
  std::u16string out;
  for (size_t i = 0; i < length; i++) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

CVeskUnRar::CVeskUnRar() {
  RarAesGenerateTables();
  commentItem_ = NewItem();
}

CVeskUnRar::~CVeskUnRar() {
  Close();
  if (commentItem_) FreeItem(commentItem_);
}

void CVeskUnRar::ResetReader() {
  decrypt_ = headersEncrypted_ = false;
  encryptVersion_ = 0;
  winplat::WipeMemory(leftover_.data(), leftover_.size());
  leftover_.clear();
  anyFileHeader_ = false;
  headerDamaged_ = damaged_ = false;
  current_ = nullptr;
  parts_ = nullptr;
  output_ = nullptr;
  memory_ = nullptr;
  hasComment_ = commentMultibyte_ = false;
  unpack_.reset();
  keys_.Clear();
  if (commentItem_) {
    FreeItem(commentItem_);
    commentItem_ = NewItem();
  }
}

Unpack* CVeskUnRar::Decoder() {
  if (!unpack_) {
    unpack_ = std::make_unique<Unpack>(this);
    unpack_->Init();
  }
  return unpack_.get();
}

bool CVeskUnRar::ReadHeaderBytes(void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  if (!headersEncrypted_) {
    std::vector<uint8_t> drop(out ? 0 : size);
    if (!input_->ReadExact(out ? buffer : drop.data(), static_cast<int64_t>(size))) {
      error_ = VESK_E_READ;
      return false;
    }
    return true;
  }
  size_t take = std::min(size, leftover_.size());
  if (take) {
    if (out) memcpy(out, leftover_.data(), take);
    winplat::WipeMemory(leftover_.data(), take);
    leftover_.erase(leftover_.begin(), leftover_.begin() + static_cast<ptrdiff_t>(take));
  }
  size_t rest = size - take;
  if (rest == 0) return true;
  size_t whole = (rest + 15) & ~size_t{15};
  std::vector<uint8_t> block(whole);
  if (!input_->ReadExact(block.data(), static_cast<int64_t>(whole))) {
    error_ = VESK_E_READ;
    return false;
  }
  RarAesDecryptCbc(&headerCrypt_, block.data(), whole, block.data());
  if (out) memcpy(out + take, block.data(), rest);
  leftover_.insert(leftover_.end(), block.begin() + static_cast<ptrdiff_t>(rest), block.end());
  winplat::WipeMemory(block.data(), block.size());
  return true;
}

bool CVeskUnRar::SkipHeaderBytes(int64_t size) {
  if (size <= 0) return true;
  if (headersEncrypted_) {
    std::vector<uint8_t> drop(static_cast<size_t>(size));
    return ReadHeaderBytes(drop.data(), drop.size());
  }
  int64_t at = input_->Tell();
  int64_t end = input_->GetSize();
  if (at < 0 || size > end - at || input_->Seek(at + size, 0) != at + size) {
    error_ = VESK_E_TRUNCATED;
    return false;
  }
  return true;
}

// Packed data lies outside the header stream: a plain seek even when headers are encrypted.
static bool SeekOverData(IVeskInStream* input, int64_t size) {
  int64_t at = input->Tell();
  int64_t end = input->GetSize();
  return at >= 0 && size >= 0 && size <= end - at && input->Seek(at + size, 0) == at + size;
}

bool CVeskUnRar::SetHeaderKeys() {
  winplat::WipeMemory(leftover_.data(), leftover_.size());
  leftover_.clear();
  if (password_.Empty()) {
    error_ = VESK_E_NO_PASSWORD;
    return false;
  }
  uint8_t salt[8];
  if (!input_->ReadExact(salt, 8)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  std::u16string pw = ToUtf16(password_.Wide(), password_.WideLength());
  RarSetCryptKeys(&headerCrypt_, &keys_, pw.data(), pw.size(), nullptr, salt, false, encryptVersion_ >= 36);
  winplat::WipeMemory(pw.data(), pw.size() * sizeof(char16_t));
  return true;
}

BOOL CVeskUnRar::ReadHeaders() {
  uint8_t marker[kCommonSize];
  if (!input_->ReadExact(marker, kCommonSize) || memcmp(marker, kMarker, kCommonSize) != 0) {
    error_ = VESK_E_HEADER;
    return items_.Count() > 0 ? TRUE : FALSE;
  }
  bool missingVolume = false;
  // Nothing behind the marker: the archive was cut before its first header.
  if (input_->IsEof()) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  // A damaged block is reported and passed over: the walk goes on at the next block whose
  // header checks out. Encrypted headers leave no such place to find.
  auto passOver = [this](int64_t blockStart, int64_t pointedNext) {
    damaged_ = true;
    headerDamaged_ = false;
    return !headersEncrypted_ && FindNextBlock(blockStart, pointedNext);
  };
  for (;;) {
    if (input_->IsEof()) break;
    if (headersEncrypted_ && !SetHeaderKeys()) return FALSE;
    int64_t blockStart = input_->Tell();
    uint8_t common[kCommonSize];
    if (!ReadHeaderBytes(common, kCommonSize)) {
      // An archive may end without its end block, but not inside a header: the loop's own
      // test has seen the clean end.
      error_ = VESK_E_HEADER;
      if (headersEncrypted_) return FALSE;
      damaged_ = true;
      goto done;
    }
    uint16_t headCrc = Le16(common);
    uint8_t type = common[2];
    uint16_t flags = Le16(common + 3);
    uint16_t headSize = Le16(common + 5);
    // A header can never be shorter than its common part; such a size would walk in place.
    if (headSize < kCommonSize) {
      error_ = headersEncrypted_ && !anyFileHeader_ ? VESK_E_WRONG_PASSWORD : VESK_E_HEADER;
      if (passOver(blockStart, -1)) continue;
      if (headersEncrypted_) return FALSE;
      break;
    }
    switch (type) {
      case kMainHeader: {
        std::vector<uint8_t> rest(headSize - kCommonSize + 5u);
        if (headSize < 13 || !ReadHeaderBytes(rest.data() + 5, headSize - kCommonSize)) {
          error_ = VESK_E_HEADER;
          return FALSE;
        }
        memcpy(rest.data(), common + 2, 5);
        // The check covers the fixed fields; archives with an old-style comment inside the
        // header cover the whole header.
        uint32_t fixedCrc = ~Crc32Update(rest.data(), 11);
        uint32_t wholeCrc = ~Crc32Update(rest.data(), rest.size());
        if ((flags & kMainEncryptVersion) && headSize >= 14) {
          encryptVersion_ = rest[11];
          fixedCrc = ~Crc32Update(rest.data(), 12);
        }
        // The items are still listed, but flags read from a damaged header may be wrong.
        if ((fixedCrc & 0xFFFF) != headCrc && (wholeCrc & 0xFFFF) != headCrc) {
          error_ = VESK_E_HEADER;
          damaged_ = true;
        }
        if (flags & kMainSolid) solid_ = TRUE;
        if (flags & kMainHeadersEncrypted) {
          headersEncrypted_ = true;
          encrypted_ = TRUE;
        }
        break;
      }
      case kFileHeader:
      case kServiceHeader:
        if (!ReadFileHeader(type, flags, headSize, headCrc)) {
          if (!headerDamaged_ || headersEncrypted_) return FALSE;
          // Where the damaged header says its data ends is tried first.
          int64_t pointed = -1;
          if (flags & kLongBlock) {
            uint8_t packLow[4];
            if (input_->Seek(blockStart + kCommonSize, 0) == blockStart + kCommonSize && input_->ReadExact(packLow, 4))
              pointed = blockStart + headSize + Le32(packLow);
          }
          if (passOver(blockStart, pointed)) continue;
          error_ = VESK_E_HEADER;
          goto done;
        }
        break;
      case kEndBlock: {
        // The end block is checked as every other header: a damaged or cut one is no end.
        std::vector<uint8_t> end(headSize);
        memcpy(end.data(), common, kCommonSize);
        if (!ReadHeaderBytes(end.data() + kCommonSize, headSize - kCommonSize) ||
            (~Crc32Update(end.data() + 2, headSize - 2u) & 0xFFFF) != headCrc) {
          error_ = headersEncrypted_ && !anyFileHeader_ ? VESK_E_WRONG_PASSWORD : VESK_E_HEADER;
          if (headersEncrypted_) return FALSE;
          damaged_ = true;
          goto done;
        }
        if (!(flags & kEndNextVolume)) goto done;
        headersEncrypted_ = false;
        leftover_.clear();
        // The joined stream goes on with the next volume, which starts with its marker.
        uint8_t next[kCommonSize];
        if (!input_->ReadExact(next, kCommonSize)) {
          // The end block names a next volume that is not there: what it holds is missing.
          missingVolume = true;
          goto done;
        }
        if (memcmp(next, kMarker, kCommonSize) != 0) {
          error_ = VESK_E_HEADER;
          return FALSE;
        }
        break;
      }
      default:
        if (type == kMarkerBlock || (type >= 0x75 && type <= 0x79)) {
          int64_t skip = headSize - kCommonSize;
          // Old sub-blocks carry data behind the header; its size follows the common part.
          if ((flags & kLongBlock) && type != kMarkerBlock && headSize >= kCommonSize + 4 && !headersEncrypted_) {
            uint8_t add[4];
            if (!ReadHeaderBytes(add, 4)) return FALSE;
            skip = skip - 4 + Le32(add);
          }
          if (!SkipHeaderBytes(skip)) return FALSE;
          break;
        }
        error_ = headersEncrypted_ && !anyFileHeader_ ? VESK_E_WRONG_PASSWORD : VESK_E_HEADER;
        if (passOver(blockStart, -1)) continue;
        if (headersEncrypted_) return FALSE;
        goto done;
    }
  }
done:
  if (hasComment_) ReadComment();
  if (missingVolume) {
    error_ = VESK_E_NEXT_VOLUME;
    return FALSE;
  }
  if (damaged_) {
    // What the damaged headers described is missing: the archive opens as broken.
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  return TRUE;
}

bool CVeskUnRar::BlockChecksAt(int64_t position) {
  int64_t size = input_->GetSize();
  uint8_t common[kCommonSize];
  if (position < 0 || position > size - kCommonSize || input_->Seek(position, 0) != position ||
      !input_->ReadExact(common, kCommonSize))
    return false;
  uint8_t type = common[2];
  uint16_t headSize = Le16(common + 5);
  if (type != kFileHeader && type != kServiceHeader && type != kEndBlock) return false;
  if (headSize < (type == kEndBlock ? kCommonSize : kCommonSize + kFixedFileSize) || headSize > size - position) return false;
  std::vector<uint8_t> header(headSize);
  memcpy(header.data(), common, kCommonSize);
  if (!input_->ReadExact(header.data() + kCommonSize, headSize - kCommonSize)) return false;
  return (~Crc32Update(header.data() + 2, headSize - 2u) & 0xFFFF) == Le16(common);
}

bool CVeskUnRar::FindNextBlock(int64_t blockStart, int64_t pointedNext) {
  if (pointedNext > blockStart && BlockChecksAt(pointedNext)) return input_->Seek(pointedNext, 0) == pointedNext;
  // A window read at a time, each with room behind it for the longest header that starts in it.
  constexpr int64_t kWindow = 1 << 18;
  constexpr int64_t kLongestHeader = 0xFFFF;
  int64_t size = input_->GetSize();
  std::vector<uint8_t> buffer;
  for (int64_t base = blockStart + 1; base < size; base += kWindow) {
    int64_t want = std::min(kWindow + kLongestHeader, size - base);
    buffer.resize(static_cast<size_t>(want));
    if (input_->Seek(base, 0) != base || !input_->ReadExact(buffer.data(), want)) return false;
    int64_t starts = std::min(want, kWindow);
    for (int64_t i = 0; i + kCommonSize <= want && i < starts; i++) {
      const uint8_t* h = buffer.data() + i;
      uint8_t type = h[2];
      if (type != kFileHeader && type != kServiceHeader && type != kEndBlock) continue;
      int64_t headSize = Le16(h + 5);
      if (headSize < (type == kEndBlock ? kCommonSize : kCommonSize + kFixedFileSize) || i + headSize > want) continue;
      if ((~Crc32Update(h + 2, static_cast<size_t>(headSize) - 2) & 0xFFFF) == Le16(h))
        return input_->Seek(base + i, 0) == base + i;
    }
    if (cancel_) return false;
  }
  return false;
}

bool CVeskUnRar::ReadFileHeader(int type, uint16_t flags, uint16_t headSize, uint16_t headCrc) {
  // The whole rest of the header: the fixed fields, the name and whatever follows.
  size_t restSize = headSize - kCommonSize;
  std::vector<uint8_t> rest(restSize + 1);
  headerDamaged_ = false;
  if (restSize < kFixedFileSize || !ReadHeaderBytes(rest.data(), restSize)) {
    headerDamaged_ = restSize < kFixedFileSize;
    error_ = headersEncrypted_ && !anyFileHeader_ ? VESK_E_WRONG_PASSWORD : VESK_E_HEADER;
    return false;
  }
  const uint8_t* f = rest.data();
  uint32_t packLow = Le32(f), unpLow = Le32(f + 4);
  uint8_t hostOs = f[8];
  uint32_t fileCrc = Le32(f + 9);
  uint32_t ftime = Le32(f + 13);
  uint8_t unpVer = f[17], method = f[18];
  uint16_t nameSize = Le16(f + 19);
  uint32_t attr = Le32(f + 21);
  size_t at = kFixedFileSize;
  uint64_t packSize = packLow, unpSize = unpLow;
  if (flags & kFileLarge) {
    if (at + 8 > restSize) {
      headerDamaged_ = true;
      error_ = VESK_E_HEADER;
      return false;
    }
    packSize |= uint64_t(Le32(f + at)) << 32;
    unpSize |= uint64_t(Le32(f + at + 4)) << 32;
    at += 8;
  }
  if (at + nameSize > restSize || (flags & kFileSalt && at + nameSize + 8 > restSize)) {
    headerDamaged_ = true;
    error_ = headersEncrypted_ && !anyFileHeader_ ? VESK_E_WRONG_PASSWORD : VESK_E_HEADER;
    return false;
  }
  const uint8_t* name = f + at;
  at += nameSize;
  uint8_t salt[8] = {};
  bool hasSalt = (flags & kFileSalt) != 0;
  if (hasSalt) memcpy(salt, f + at, 8);

  if (type == kFileHeader) {
    std::vector<uint8_t> crcBytes(5 + restSize);
    uint8_t head[5] = {static_cast<uint8_t>(type), static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                       static_cast<uint8_t>(headSize), static_cast<uint8_t>(headSize >> 8)};
    memcpy(crcBytes.data(), head, 5);
    memcpy(crcBytes.data() + 5, f, restSize);
    uint32_t crc = ~Crc32Update(crcBytes.data(), crcBytes.size());
    // Old headers with a file comment inside leave the comment out of the check.
    size_t fieldsEnd = at + (hasSalt ? 8 : 0);
    uint32_t fieldsCrc = ~Crc32Update(crcBytes.data(), 5 + std::min(fieldsEnd, restSize));
    if ((crc & 0xFFFF) != headCrc && (fieldsCrc & 0xFFFF) != headCrc) {
      // Encrypted headers that do not check out were decrypted with another password.
      headerDamaged_ = true;
      error_ = headersEncrypted_ && !anyFileHeader_ ? VESK_E_WRONG_PASSWORD : VESK_E_HEADER;
      return false;
    }
  }
  anyFileHeader_ = true;
  if (packSize > static_cast<uint64_t>(INT64_MAX) || unpSize > static_cast<uint64_t>(INT64_MAX)) {
    headerDamaged_ = true;
    error_ = VESK_E_HEADER;
    return false;
  }
  int64_t dataPos = input_->Tell();

  if (type == kServiceHeader) {
    // The archive comment stands before the files; a comment behind a file is that file's.
    if (nameSize == 3 && memcmp(name, "CMT", 3) == 0 && commentItem_ && items_.Count() == 0 && !hasComment_) {
      hasComment_ = true;
      commentItem_->unpackedSize = static_cast<int64_t>(unpSize);
      commentItem_->crc = fileCrc;
      commentItem_->method = MethodCode(method, unpVer);
      commentItem_->encryption = (flags & kFileEncrypted) ? VESK_ENC_RAR : VESK_ENC_NONE;
      commentItem_->packedSize += packSize;
      auto* list = static_cast<CRarVolInfoList*>(commentItem_->extra);
      if (!list) commentItem_->extra = list = new CRarVolInfoList();
      list->unpVer = unpVer;
      list->flags = flags;
      SRarVolInfo part = {dataPos, static_cast<int64_t>(packSize), {}, hasSalt};
      memcpy(part.salt, salt, 8);
      list->parts.push_back(part);
      commentMultibyte_ = (attr & 1) == 0;
    }
    if (SeekOverData(input_, static_cast<int64_t>(packSize))) return true;
    error_ = VESK_E_TRUNCATED;
    return false;
  }

  // Names: the byte form, and the wide form when the header carries one.
  std::string narrow(reinterpret_cast<const char*>(name), nameSize);
  size_t k = strnlen(narrow.c_str(), nameSize);
  std::wstring wide;
  if (flags & kFileUnicode) {
    if (k < nameSize) {
      wide = FromUtf16(DecodeWideName(name, k, name + k + 1, nameSize - k - 1, nameSize));
    } else {
      wchar_t* w = MultiByteToWide(narrow.c_str(), CP_UTF8);
      if (w) wide = w;
      free(w);
    }
    narrow.resize(k);
  }
  std::replace(wide.begin(), wide.end(), L'/', L'\\');

  VeskItemInfo* last = items_.Count() > 0 ? items_.At(items_.Count() - 1) : nullptr;
  bool continues = false;
  if (last && (flags & kFileSplitBefore)) {
    if (!wide.empty() && last->wname) {
      std::wstring lastName = last->wname;
      std::wstring normal = wide;
      continues = lastName == normal || (last->name && narrow == last->name);
    } else {
      continues = last->name && narrow == last->name;
    }
  }
  VeskItemInfo* item = continues ? last : NewItem();
  if (!item) {
    error_ = VESK_E_HEADER;
    return false;
  }
  if (!continues) {
    BOOL named = !wide.empty() ? SetItemNameW(item, wide.c_str(), codePage_) : SetItemName(item, narrow.c_str(), codePage_);
    if (!named) {
      // A name that climbs out of the target is listed as stored, and its extraction fails by
      // that name; the items behind it are read as ever.
      std::wstring stored = wide;
      if (stored.empty()) {
        wchar_t* converted = MultiByteToWide(narrow.c_str(), codePage_);
        if (converted) stored = converted;
        free(converted);
      }
      SetRefusedItemNameW(item, stored.c_str(), codePage_);
    }
  }
  item->unpackedSize = static_cast<int64_t>(unpSize);
  item->packedSize += packSize;
  item->timeValue = DosTimeToTimeValue(ftime);
  item->fileTime = TimeValueToFileTime(item->timeValue);
  item->dosDateTime = ftime;
  item->crc = fileCrc;
  item->method = MethodCode(method, unpVer);
  item->flags = flags;
  item->headerPos = static_cast<uint64_t>(dataPos - static_cast<int64_t>(headSize));
  if (!continues) item->dataPos = static_cast<uint64_t>(dataPos);
  item->encryption = (flags & kFileEncrypted) ? VESK_ENC_RAR : VESK_ENC_NONE;
  bool isDir = (flags & 0xE0) == 0xE0;
  // A reparse mark from a Windows host is no link here: RAR stored the file's content.
  if (hostOs <= 2) item->attributes = attr & ~FILE_ATTRIBUTE_REPARSE_POINT;
  else item->attributes = isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // A Unix host keeps the mode: a symbolic link's data is its target's name.
  if (hostOs == kHostUnix && (attr & kUnixTypeMask) == kUnixTypeLink) item->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  // Its permissions go to the extracted file or folder, as a tar's or a zip's do.
  if (hostOs == kHostUnix) item->attributes |= UnixModeAttributes(attr);
  if (isDir) item->attributes |= FILE_ATTRIBUTE_DIRECTORY;

  auto* list = static_cast<CRarVolInfoList*>(item->extra);
  if (!list) item->extra = list = new CRarVolInfoList();
  list->unpVer = unpVer;
  list->flags = flags;
  SRarVolInfo part = {dataPos, static_cast<int64_t>(packSize), {}, hasSalt};
  memcpy(part.salt, salt, 8);
  list->parts.push_back(part);

  if (!continues) {
    if (!items_.Append(item)) {
      error_ = VESK_E_HEADER;
      return false;
    }
    if (!ReportOpening(item)) return false;
  }
  if (!SeekOverData(input_, static_cast<int64_t>(packSize))) {
    error_ = VESK_E_TRUNCATED;
    return false;
  }
  // Only an entry whose data the archive holds makes it one that needs a password: no password
  // brings back data that was cut off.
  if (item->encryption != VESK_ENC_NONE) encrypted_ = TRUE;
  return true;
}

void CVeskUnRar::ReadComment() {
  if (!commentItem_ || commentItem_->unpackedSize <= 0 || commentItem_->unpackedSize > kMaxComment) return;
  VeskError kept = error_;
  std::vector<uint8_t> text;
  bool ok = DecodeEntry(commentItem_, nullptr, &text, false);
  error_ = kept;
  if (!ok) return;
  if (commentMultibyte_) {
    text.push_back(0);
    SetComment(reinterpret_cast<const char*>(text.data()), codePage_);
  } else {
    SetCommentW(text.data(), text.size() & ~size_t{1});
  }
}

int CVeskUnRar::UnpRead(uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(size));
  int total = 0;
  while (total < size) {
    if (remaining_ <= 0) {
      if (!parts_ || partIndex_ + 1 >= parts_->parts.size()) break;
      const SRarVolInfo& next = parts_->parts[++partIndex_];
      if (input_->Seek(next.position, 0) != next.position) {
        ReportError(VESK_E_READ, current_);
        return -1;
      }
      remaining_ = next.packedSize;
      continue;
    }
    int64_t want = std::min<int64_t>(remaining_, size - total);
    int64_t got = 0;
    if (!input_->Read(buffer + total, want, &got) || got <= 0) {
      ReportError(VESK_E_READ, current_);
      return -1;
    }
    remaining_ -= got;
    total += static_cast<int>(got);
  }
  if (decrypt_ && total > 0) {
    size_t whole = std::min<size_t>((static_cast<size_t>(total) + 15) & ~size_t{15}, static_cast<size_t>(size) & ~size_t{15});
    if (old20_) RarDecrypt20(&dataCrypt_, buffer, whole);
    else RarAesDecryptCbc(&dataCrypt_, buffer, whole, buffer);
  }
  if (!memory_) ReportProgress(total, 0);
  return total;
}

void CVeskUnRar::UnpWrite(const uint8_t* data, int size) {
  // Output past the stored size is not this entry.
  int64_t n = std::min<int64_t>(size, std::max<int64_t>(left_, 0));
  if (n > 0) {
    crc_ = Crc32Continue(crc_, data, static_cast<size_t>(n));
    left_ -= n;
  }
  if (memory_) {
    memory_->insert(memory_->end(), data, data + n);
    return;
  }
  ReportProgress(0, n);
  if (cancel_) {
    stopped_ = true;
    throw RarUnpackStop{};
  }
  if (skip_) {
    // A skipped entry of a solid run is still decoded, for the entries behind it.
    if (solidRun_) return;
    stopped_ = true;
    throw RarUnpackStop{};
  }
  if (!output_ || n <= 0) return;
  if (!WriteChunk(current_, output_, data, static_cast<size_t>(n))) {
    stopped_ = true;
    throw RarUnpackStop{};
  }
}

bool CVeskUnRar::DecodeEntry(VeskItemInfo* item, IVeskOutStream* output, std::vector<uint8_t>* memory, bool solid) {
  auto* list = static_cast<CRarVolInfoList*>(item->extra);
  if (!list || list->parts.empty()) {
    ReportError(VESK_E_READ, item);
    return false;
  }
  if (!memory) error_ = VESK_OK;
  if (list->flags & kFileSplitAfter) {
    // The entry goes on in a volume that is not there.
    ReportError(VESK_E_NEXT_VOLUME, item);
    return false;
  }
  // Data the archive does not hold is damage, whatever the entry's flags say: asking for a
  // password would only turn it into a cancellation.
  for (const SRarVolInfo& part : list->parts) {
    if (part.position < 0 || part.packedSize > input_->GetSize() - part.position) {
      ReportError(VESK_E_TRUNCATED, item);
      return false;
    }
  }
  current_ = item;
  parts_ = list;
  partIndex_ = 0;
  remaining_ = list->parts[0].packedSize;
  output_ = output;
  memory_ = memory;
  crc_ = 0;
  left_ = item->unpackedSize;
  stopped_ = false;
  auto done = [this](bool ok) {
    parts_ = nullptr;
    output_ = nullptr;
    memory_ = nullptr;
    decrypt_ = false;
    old20_ = false;
    return ok;
  };
  if (input_->Seek(list->parts[0].position, 0) != list->parts[0].position) {
    ReportError(VESK_E_READ, item);
    return done(false);
  }
  int method = DecoderMethod(item->method);
  decrypt_ = false;
  old20_ = false;
  if (item->encryption != VESK_ENC_NONE) {
    if (password_.Empty()) {
      ReportError(VESK_E_NO_PASSWORD, item);
      return done(false);
    }
    if (list->unpVer < 20) {
      // The 1.5 cipher is not decoded.
      ReportError(VESK_E_ENCRYPTION, item);
      return done(false);
    }
    if (list->unpVer < 29) {
      // The 2.0 key is made from the password's bytes in the OEM code page, as the packer had them.
      char oem[kOemPasswordRoom] = {};
      WideCharToMultiByte(CP_OEMCP, 0, password_.Wide(), static_cast<int>(password_.WideLength()), oem,
                          kOemPasswordRoom - 1, nullptr, nullptr);
      RarSetCryptKeys(&dataCrypt_, nullptr, nullptr, 0, oem, nullptr, true, false);
      winplat::WipeMemory(oem, sizeof(oem));
      decrypt_ = true;
      old20_ = true;
    }
  }
  if (item->encryption != VESK_ENC_NONE && !old20_) {
    std::u16string pw = ToUtf16(password_.Wide(), password_.WideLength());
    const SRarVolInfo& first = list->parts[0];
    RarSetCryptKeys(&dataCrypt_, &keys_, pw.data(), pw.size(), nullptr, first.hasSalt ? first.salt : nullptr, false,
                    item->method > 403);
    winplat::WipeMemory(pw.data(), pw.size() * sizeof(char16_t));
    decrypt_ = true;
  }
  if (item->method == VESK_METHOD_STORE) {
    uint8_t buffer[8192];
    while (left_ > 0 && !stopped_) {
      int n = UnpRead(buffer, sizeof(buffer));
      if (n <= 0) {
        if (n == 0) ReportError(VESK_E_READ, item);
        break;
      }
      try {
        UnpWrite(buffer, n);
      } catch (const RarUnpackStop&) {
        break;
      }
      if (error_ != VESK_OK && error_ != VESK_E_CANCELLED) break;
    }
  } else if (method >= 15 && method <= 36) {
    Unpack* unpack = nullptr;
    try {
      unpack = Decoder();
    } catch (const std::bad_alloc&) {
      ReportError(VESK_E_DATA, item);
      return done(false);
    }
    unpack->SetDestSize(item->unpackedSize);
    unpack->Run(method, solid);
    if (unpack->FilterFailed() && error_ == VESK_OK) ReportError(VESK_E_DATA, item);
  } else {
    ReportError(VESK_E_METHOD, item);
    return done(false);
  }
  if (error_ != VESK_OK) return done(false);
  // A stored CRC of 0 is checked like any other: only empty data has that CRC.
  if (left_ > 0 || item->crc != crc_) {
    ReportError(item->encryption != VESK_ENC_NONE ? VESK_E_WRONG_PASSWORD : VESK_E_CRC, item);
    return done(false);
  }
  return done(true);
}

BOOL CVeskUnRar::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  solidRun_ = false;
  return DecodeEntry(item, output, nullptr, false) ? TRUE : FALSE;
}

BOOL CVeskUnRar::ExtractSolid(const int* indices, int count, const wchar_t* folder) {
  if (count <= 0) return TRUE;
  std::wstring prefix = folder ? folder : L"";
  int last = std::min(indices[count - 1], items_.Count() - 1);
  BOOL result = TRUE;
  bool first = true;
  int next = 0;
  solidRun_ = true;
  for (int i = 0; i <= last; i++) {
    VeskItemInfo* item = items_.At(i);
    bool selected = next < count && indices[next] == i;
    if (selected) next++;
    BeginItem(item);
    if (cancel_) {
      result = FALSE;
      break;
    }
    bool isFolder = (item->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    IVeskOutStream* output = nullptr;
    if (selected && !skip_) {
      std::wstring path;
      VeskError pathError = BuildOutputPath(prefix, item->wname, nullptr, isFolder, &path);
      // A refused item is still decoded: the entries behind it need its part of the stream.
      if (pathError == VESK_OK) pathError = ItemRefusal(item);
      if (pathError != VESK_OK) {
        ReportError(pathError, item);
        result = FALSE;
      } else if (!(isFolder && path.empty())) {
        int systemError = 0;
        output = factory_ ? factory_(path.c_str(), factoryData_, isFolder, &systemError) : nullptr;
        if (!output) {
          ReportError(systemError == ERROR_FILENAME_EXCED_RANGE ? VESK_E_PATH_TOO_LONG : VESK_E_CREATE, item);
          result = FALSE;
        } else if (!isFolder && !output->SetSize(item->unpackedSize)) {
          ReportError(VESK_E_SET_SIZE, item);
          output->Discard();
          output->Close();
          output->Release();
          output = nullptr;
          result = FALSE;
        }
      }
    }
    bool ok = true;
    // A link's data is its target: decoded in its place in the stream, then made a link.
    const bool link = output && !isFolder && IsLinkItem(item);
    std::vector<uint8_t> target;
    if (!isFolder) {
      VeskError skipped = error_;
      if (link) error_ = VESK_OK;
      // A target longer than a path can be is passed over, and refused below.
      const bool held = link && item->unpackedSize > 0 && item->unpackedSize < kLongestLinkTarget;
      ok = link ? DecodeEntry(item, nullptr, held ? &target : nullptr, !first) : DecodeEntry(item, output, nullptr, !first);
      if (item->method != VESK_METHOD_STORE) first = false;
      if (skip_ && !cancel_ && (error_ == VESK_OK || error_ == VESK_E_CANCELLED)) {
        error_ = skipped;
        ok = false;
      } else if (!ok) {
        result = FALSE;
      }
    }
    if (link) {
      if (ok && !skip_) {
        std::wstring text;
        int made = LinkTargetText(target.data(), target.size(), &text) ? output->CreateLink(text.c_str())
                                                                       : VESK_E_NOT_SUPPORTED;
        if (made == VESK_E_CANCELLED) cancel_ = 1;
        if (made != VESK_OK) {
          ReportError(made, item);
          result = FALSE;
        }
      } else {
        output->Discard();
      }
      output->Close();
      output->Release();
    } else if (output) {
      if (isFolder) {
        output->Release();
      } else {
        if (ok && !skip_) {
          if (item->timeValue != 0) output->SetFileTime(0, &item->fileTime);
          if (!output->Close()) {
            ReportError(output->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE, item);
            result = FALSE;
          }
        } else {
          EndFailedOutput(output);
        }
        output->Release();
      }
    }
    EndItem();
    if (stopped_ && !skip_) {
      result = FALSE;
      break;
    }
  }
  solidRun_ = false;
  return result;
}
