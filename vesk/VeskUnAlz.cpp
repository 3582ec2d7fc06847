#include "VeskUnAlz.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include "AlzBzip2.h"
#include "VeskCrc.h"
#include "VeskCrypto.h"
#include "VeskEntryCrypto.h"

namespace {

// Record signatures, read as little-endian 32-bit values.
constexpr uint32_t kArchiveHeader = 0x015A4C41;   // "ALZ" 01
constexpr uint32_t kLocalHeader = 0x015A4C42;     // "BLZ" 01
constexpr uint32_t kCentralRecord = 0x015A4C43;   // "CLZ" 01
constexpr uint32_t kCentralEnd = 0x025A4C43;      // "CLZ" 02
constexpr uint32_t kCommentRecord = 0x015A4C45;   // "ELZ" 01
constexpr uint32_t kEndRecord = 0x00000001;

// Names and comments are in the Korean code page whoever made the archive.
constexpr int kAlzCodePage = 949;

// Archive header: version (16 bits, 0x000A) and volume number (16 bits).
constexpr int kArchiveHeaderSize = 4;
constexpr int kVolumeNumberOffset = 2;
constexpr int kCentralRecordSize = 12;

// Local header after its signature: the fixed part, then (when the size width is not 0) the
// method, CRC and two sizes of that width.
constexpr int kFixedSize = 9;
constexpr int kNameLengthOffset = 0;
constexpr int kAttributesOffset = 2;
constexpr int kDosTimeOffset = 3;
constexpr int kDescriptorOffset = 7;
constexpr int kSizesFixedPart = 6;  // method, unused byte, CRC
constexpr int kMethodOffset = 0;
constexpr int kCrcOffset = 2;
constexpr int kSizesOffset = 6;

constexpr BYTE kDescriptorEncrypted = 0x01;
constexpr uint32_t kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
constexpr int kMaxNameLength = 259;

// The archive sits within this many bytes of the start of a self-extractor.
constexpr int64_t kSearchSize = 204800;
constexpr BYTE kArchiveMagic[] = {0x41, 0x4C, 0x5A, 0x01, 0x0A, 0x00};
constexpr BYTE kFirstVolumeMagic[] = {0x41, 0x4C, 0x5A, 0x01, 0x0A, 0x00, 0x00, 0x00};

// Stored method byte to the library's method code.
int MethodCode(BYTE stored) {
  switch (stored) {
    case 0: return VESK_METHOD_STORE;
    case 1: return VESK_METHOD_BZIP2;  // the ALZ bzip2 variant
    case 2: return VESK_METHOD_DEFLATE;
    default: return VESK_METHOD_UNKNOWN;
  }
}

uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// A little-endian number of 1 to 8 bytes, zero-extended.
uint64_t LeN(const BYTE* p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

}  // namespace

CVeskUnAlz::CVeskUnAlz() {
  SetEntryCrypto(CreateZipEntryCrypto());
  ResetReader();
}

bool CVeskUnAlz::FindArchive() {
  int64_t size = input_->GetSize();
  int64_t count = std::min(size, kSearchSize);
  if (count < 4 || input_->Seek(0, 0) != 0) return false;
  std::unique_ptr<BYTE[]> head(new (std::nothrow) BYTE[static_cast<size_t>(count)]);
  if (!head || !input_->ReadExact(head.get(), count)) return false;
  archiveStart_ = 0;
  if (count >= 6 && memcmp(head.get(), kArchiveMagic, sizeof(kArchiveMagic)) == 0) {
    archiveStart_ = 0;
  } else if (head[0] == 'M' && head[1] == 'Z') {
    // A self-extractor: the first volume's archive header after the program. None found
    // leaves 0, and the walk then fails on the program's bytes.
    for (int64_t p = 0; p <= count - 10; p++) {
      if (memcmp(head.get() + p, kFirstVolumeMagic, sizeof(kFirstVolumeMagic)) == 0) {
        archiveStart_ = p;
        break;
      }
    }
  } else {
    return false;
  }
  return input_->Seek(archiveStart_, 0) == archiveStart_;
}

BOOL CVeskUnAlz::ReadHeaders() {
  if (!FindArchive()) return FALSE;
  bool anyRecord = false;
  for (;;) {
    BYTE signature[4];
    if (!input_->ReadExact(signature, 4)) {
      if (endOfInput_) return TRUE;
      error_ = anyRecord ? VESK_E_ALZ_BROKEN_SEQUENCE : VESK_E_ALZ_NO_RECORD;
      return FALSE;
    }
    switch (Le32(signature)) {
      case 0:
        error_ = anyRecord ? VESK_E_ALZ_BROKEN_SEQUENCE : VESK_E_ALZ_NO_RECORD;
        return FALSE;
      case kEndRecord:
        return TRUE;
      case kArchiveHeader: {
        BYTE header[kArchiveHeaderSize];
        if (!input_->ReadExact(header, kArchiveHeaderSize)) {
          error_ = VESK_E_ALZ_HEADER_UNREADABLE;
          return FALSE;
        }
        // Later volumes are read through the first one's set, never on their own.
        if (Le16(header + kVolumeNumberOffset) != 0) {
          error_ = VESK_E_NEXT_VOLUME;
          return FALSE;
        }
        break;
      }
      case kLocalHeader:
        if (!ReadLocalHeader()) return FALSE;
        break;
      case kCentralRecord: {
        BYTE record[kCentralRecordSize];
        if (!input_->ReadExact(record, kCentralRecordSize)) {
          error_ = VESK_E_ALZ_HEADER_UNREADABLE;
          return FALSE;
        }
        break;
      }
      case kCentralEnd:
        break;
      case kCommentRecord:
        if (!ReadCommentRecord()) return FALSE;
        break;
      default:
        error_ = VESK_E_ALZ_BROKEN_SEQUENCE;
        return FALSE;
    }
    anyRecord = true;
    if (input_->IsEof()) return TRUE;
  }
}

bool CVeskUnAlz::ReadLocalHeader() {
  int64_t headerPos = input_->Tell();
  BYTE fixed[kFixedSize];
  if (!input_->ReadExact(fixed, kFixedSize)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  BYTE descriptor = fixed[kDescriptorOffset];
  int width = descriptor >> 4;
  // The width field has four bits, but only up to 8 bytes fit the 64-bit sizes: a wider
  // field is damage, and reading it would overrun the size buffer.
  if (width > 8) {
    error_ = VESK_E_HEADER;
    return false;
  }
  BYTE storedMethod = 0;
  uint32_t crc = 0;
  uint64_t packed = 0, unpacked = 0;
  if (width != 0) {
    BYTE sizes[kSizesFixedPart + 2 * 8];
    if (!input_->ReadExact(sizes, kSizesFixedPart + 2 * width)) {
      error_ = VESK_E_HEADER;
      return false;
    }
    storedMethod = sizes[kMethodOffset];
    crc = Le32(sizes + kCrcOffset);
    packed = LeN(sizes + kSizesOffset, width);
    unpacked = LeN(sizes + kSizesOffset + width, width);
  }
  bool encrypted = (descriptor & kDescriptorEncrypted) != 0;
  // The stored size leaves the encryption header out. Sizes beyond what the stream can hold
  // are damage and must not reach the signed fields; the test comes before the header is
  // added, so that a size near 2^64 cannot wrap round past it.
  uint64_t headerBytes = encrypted ? kZipCryptoHeaderLength : 0;
  if (packed > static_cast<uint64_t>(INT64_MAX) - headerBytes || unpacked > static_cast<uint64_t>(INT64_MAX)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  packed += headerBytes;

  int nameLength = Le16(fixed + kNameLengthOffset);
  if (nameLength > kMaxNameLength) {
    error_ = VESK_E_NAME_REFUSED;
    return false;
  }
  char name[kMaxNameLength + 1] = {};
  if (!input_->ReadExact(name, nameLength)) {
    error_ = VESK_E_NAME_READ;
    return false;
  }
  VeskItemInfo* item = NewItem();
  if (!item) {
    error_ = VESK_E_HEADER;
    return false;
  }
  if (!SetStoredItemName(item, name, FormatNamePage(kAlzCodePage))) {
    FreeItem(item);
    error_ = VESK_E_NAME_REFUSED;
    return false;
  }
  uint32_t dosTime = Le32(fixed + kDosTimeOffset);
  item->timeValue = DosTimeToTimeValue(dosTime);
  // 64-bit all the way: DOS dates reach 2107, past what a 32-bit time value holds.
  item->fileTime = TimeValueToFileTime(item->timeValue);
  item->dosDateTime = dosTime;
  item->packedSize = packed;
  item->unpackedSize = static_cast<int64_t>(unpacked);
  item->crc = crc;
  item->checkByte = static_cast<BYTE>(crc >> 24);
  item->method = MethodCode(storedMethod);
  item->encryption = encrypted ? VESK_ENC_ZIPCRYPTO : VESK_ENC_NONE;
  if (encrypted) encrypted_ = TRUE;
  item->attributes = fixed[kAttributesOffset] & kKeptAttributes;
  item->headerPos = static_cast<uint64_t>(headerPos);
  item->dataPos = static_cast<uint64_t>(input_->Tell());
  if (!items_.Append(item)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  if (!ReportOpening(item)) return false;

  // Skip the data; a size past the end of the stream is a truncated archive.
  int64_t here = input_->Tell();
  int64_t left = input_->GetSize() - here;
  if (here < 0 || left < 0 || packed > static_cast<uint64_t>(left) ||
      input_->Seek(here + static_cast<int64_t>(packed), 0) != here + static_cast<int64_t>(packed)) {
    error_ = VESK_E_TRUNCATED;
    return false;
  }
  return true;
}

bool CVeskUnAlz::ReadCommentRecord() {
  // Failures here end the walk without a code of their own: the base reports header error 3.
  BYTE head[4 + 2];
  if (!input_->ReadExact(head, sizeof(head)) || Le32(head) != 0xFFFFFFFF) return false;
  auto readText = [this](uint16_t length, std::string* out) {
    out->assign(length, '\0');
    return length == 0 || input_->ReadExact(out->data(), length);
  };
  std::string text;
  if (!readText(Le16(head + 4), &text)) return false;
  const int page = FormatNamePage(kAlzCodePage);
  SetComment(text.c_str(), page);
  for (int i = 0; i < items_.Count(); i++) {
    BYTE entry[4 + 2];
    if (!input_->ReadExact(entry, sizeof(entry)) || Le32(entry) != static_cast<uint32_t>(i)) return false;
    if (!readText(Le16(entry + 4), &text)) return false;
    VeskItemInfo* item = items_.At(i);
    free(item->comment);
    item->comment = text.empty() ? nullptr : StoredTextToWide(text.c_str(), page);
  }
  return true;
}

BOOL CVeskUnAlz::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!SeekToItemData(item, input_)) return FALSE;
  switch (item->method) {
    case VESK_METHOD_STORE: return ExtractStoredItem(item, input_, output);
    case VESK_METHOD_DEFLATE: return ExtractDeflateItem(item, input_, output);
    case VESK_METHOD_BZIP2: return ExtractAlzBzip2(item, output);
    default:
      ReportError(VESK_E_METHOD, item);
      return FALSE;
  }
}

BOOL CVeskUnAlz::ExtractAlzBzip2(VeskItemInfo* item, IVeskOutStream* output) {
  if (!BeginEntry(item, input_)) return FALSE;
  // The bzip2 reader pulls the entry's bytes (decrypted) from the entry input.
  int status = 0;
  AlzBzip2Reader* reader = Bzip2DecoderCreate(&status, &entry_, nullptr, entry_.Remaining());
  if (!reader) {
    ReportError(VESK_E_BZIP2_DATA, item);
    return EndCheck(item, 0);
  }
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kBzip2OutputBlock]);
  uint32_t crc = 0;
  int64_t written = 0;
  if (!block) ReportError(VESK_E_BZIP2_DATA, item);
  while (block && status != BZIP2_STREAM_END && !Stopped()) {
    int count = AlzBzip2Read(&status, reader, block.get());
    if (count < 0 || (status != BZIP2_OK && status != BZIP2_STREAM_END)) {
      ReportError(VESK_E_BZIP2_DATA, item);
      break;
    }
    if (count == 0) break;
    written += count;
    // Output past the stored size is not this item: a crafted stream would otherwise expand
    // without bound.
    if (item->unpackedSize >= 0 && written > item->unpackedSize) {
      ReportError(VESK_E_BZIP2_DATA, item);
      break;
    }
    if (!Deliver(item, output, block.get(), static_cast<size_t>(count), &crc)) break;
  }
  Bzip2DecoderDestroy(reader);
  delete reader;
  return EndCheck(item, crc) ? TRUE : FALSE;
}
