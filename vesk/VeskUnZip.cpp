#include "VeskUnZip.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>
#include <string>
#include "Inflate.h"
#include "Utf8Compose.h"
#include "VeskCrc.h"
#include "VeskCrypto.h"
#include "VeskDetect.h"
#include "VeskEntryCrypto.h"

namespace {

constexpr uint32_t kSigLocal = 0x04034b50;
constexpr uint32_t kSigCentral = 0x02014b50;
constexpr uint32_t kSigEnd = 0x06054b50;
constexpr uint32_t kSigZip64Locator = 0x07064b50;
constexpr uint32_t kSigZip64End = 0x06064b50;
constexpr uint32_t kSigDigital = 0x05054b50;
constexpr uint32_t kSigDescriptor = 0x08074b50;
constexpr uint32_t kSigSplit = 0x30304b50;  // "PK00": a split set that turned out to be one piece

// Local file header, offsets after its signature.
namespace local {
constexpr int kSize = 26;
constexpr int kVersion = 0, kFlags = 2, kMethod = 4, kDosTime = 6, kCrc = 10, kPacked = 14,
              kUnpacked = 18, kNameLength = 22, kExtraLength = 24;
constexpr int kMaxName = 779;
}  // namespace local

// Central file header, offsets after its signature.
namespace central {
constexpr int kSize = 42;
constexpr int kMadeBy = 0, kVersion = 2, kFlags = 4, kMethod = 6, kDosTime = 8, kCrc = 12, kPacked = 16,
              kUnpacked = 20, kNameLength = 24, kExtraLength = 26, kCommentLength = 28,
              kDisk = 30, kExternal = 34, kLocalOffset = 38;
}  // namespace central

// End of central directory, offsets after its signature.
namespace endrec {
constexpr int kSize = 18;
constexpr int kDirDisk = 2, kDirSize = 8, kDirOffset = 12, kCommentLength = 16;
}  // namespace endrec

// ZIP64 locator and end record, offsets from their signatures.
namespace zip64 {
constexpr int kLocatorSize = 20;
constexpr int kLocatorDisk = 4, kLocatorOffset = 8;
constexpr int kEndSize = 56;
constexpr int kEndDirDisk = 20, kEndDirSize = 40, kEndDirOffset = 48;
}  // namespace zip64

// A header field at its largest value defers to the ZIP64 block.
constexpr uint32_t kZip64Deferred32 = 0xFFFFFFFFu;
constexpr uint16_t kZip64Deferred16 = 0xFFFF;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraNtfs = 0x000A;
constexpr uint16_t kExtraUnixTime = 0x5455;
constexpr uint16_t kExtraAes = 0x9901;
constexpr uint16_t kExtraUnicodePath = 0x7075;
// Version (1), CRC-32 of the stored name (4), then the UTF-8 name.
constexpr size_t kUnicodePathVersion = 0, kUnicodePathCrc = 1, kUnicodePathName = 5;
// The host of "version made by" whose external attributes carry a Unix mode in the high half.
constexpr int kHostUnix = 3;

// Hosts whose names put '\' between folders (FAT, OS/2 HPFS, NTFS under both numbers in use,
// VFAT). On any other host, and so in a zip made on Unix, a backslash is part of a name.
bool HostSeparatesWithBackslash(uint16_t madeBy) {
  switch (madeBy >> 8) {
    case 0: case 6: case 10: case 11: case 14: return true;
    default: return false;
  }
}

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;

constexpr uint32_t kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;

uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const BYTE* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// base + offset as a stream position; false when the archive's number cannot be one.
bool Position(int64_t base, uint64_t offset, int64_t* out) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  return !__builtin_add_overflow(base, static_cast<int64_t>(offset), out) && *out >= 0;
}

// Extra blocks: 16-bit id, 16-bit size, data. A block that claims more bytes than remain ends
// the walk, so no field is read past the extra area.
template <typename Visit>
void ForEachExtraBlock(const BYTE* data, size_t length, Visit visit) {
  size_t at = 0;
  while (data && length - at >= 4) {
    uint16_t id = Le16(data + at);
    uint16_t size = Le16(data + at + 2);
    if (size > length - at - 4) return;
    visit(id, data + at + 4, static_cast<size_t>(size));
    at += 4 + static_cast<size_t>(size);
  }
}

ZipEntryHeader ParseLocal(const BYTE* b) {
  ZipEntryHeader h;
  h.versionNeeded = Le16(b + local::kVersion);
  h.flags = Le16(b + local::kFlags);
  h.method = Le16(b + local::kMethod);
  h.dosDateTime = Le32(b + local::kDosTime);
  h.crc = Le32(b + local::kCrc);
  h.packed32 = Le32(b + local::kPacked);
  h.unpacked32 = Le32(b + local::kUnpacked);
  h.nameLength = Le16(b + local::kNameLength);
  h.extraLength = Le16(b + local::kExtraLength);
  h.packed = h.packed32;
  h.unpacked = h.unpacked32;
  return h;
}

ZipEntryHeader ParseCentral(const BYTE* b) {
  ZipEntryHeader h;
  h.central = true;
  h.versionNeeded = Le16(b + central::kVersion);
  h.flags = Le16(b + central::kFlags);
  h.method = Le16(b + central::kMethod);
  h.dosDateTime = Le32(b + central::kDosTime);
  h.crc = Le32(b + central::kCrc);
  h.packed32 = Le32(b + central::kPacked);
  h.unpacked32 = Le32(b + central::kUnpacked);
  h.nameLength = Le16(b + central::kNameLength);
  h.extraLength = Le16(b + central::kExtraLength);
  h.commentLength = Le16(b + central::kCommentLength);
  h.disk16 = Le16(b + central::kDisk);
  h.externalAttributes = Le32(b + central::kExternal);
  h.madeBy = Le16(b + central::kMadeBy);
  h.localOffset32 = Le32(b + central::kLocalOffset);
  h.packed = h.packed32;
  h.unpacked = h.unpacked32;
  h.localOffset = h.localOffset32;
  h.disk = h.disk16;
  return h;
}

BYTE CheckByteOf(const VeskItemInfo* item) {
  // With a data descriptor the CRC is not known when the header is written: writers then
  // check against the time instead.
  return static_cast<BYTE>((item->flags & kFlagDescriptor) ? (item->dosDateTime >> 8) & 0xFF
                                                            : (item->crc >> 24) & 0xFF);
}

// State shared by the Deflate64 decoder's byte source and sink.
struct Deflate64Context {
  CVeskEntryInput* input = nullptr;
  IVeskOutStream* output = nullptr;
  int64_t unpackedSinceReport = 0;
  VeskError error = VESK_OK;
  uint32_t crc = 0;
  int64_t outputLeft = 0;  // the item's unpacked size bounds what may come out
  BYTE buffer[65536];
};

uint32_t ZipInflateReadBlock(void* context, const uint8_t** data) {
  auto* x = static_cast<Deflate64Context*>(context);
  // The decoder may look ahead past its last code; running out here is not yet an error
  // (a decoder that used the missing bits is caught by InflateOverran).
  int64_t n = 0;
  if (!x->input->ReadSome(x->buffer, sizeof(x->buffer), &n)) {
    x->error = VESK_E_READ;
    return 0;
  }
  *data = x->buffer;
  return static_cast<uint32_t>(n);
}

int ZipInflateFlush(void* context, const uint8_t* data, uint32_t length) {
  auto* x = static_cast<Deflate64Context*>(context);
  // A crafted stream expands without bound; the item never holds more than its size.
  if (static_cast<int64_t>(length) > x->outputLeft) {
    x->error = VESK_E_DATA;
    return 1;
  }
  x->outputLeft -= length;
  uint32_t done = 0;
  while (done < length) {
    int piece = static_cast<int>(std::min<uint32_t>(length - done, 0x40000000));
    if (!x->output->Write(data + done, piece, nullptr)) {
      x->error = x->output->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE;
      return 1;
    }
    done += static_cast<uint32_t>(piece);
  }
  x->unpackedSinceReport += length;
  x->crc = Crc32Continue(x->crc, data, length);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Life cycle

CVeskUnZip::CVeskUnZip() {
  SetEntryCrypto(CreateZipEntryCrypto());
  ResetReader();
}

CVeskUnZip::~CVeskUnZip() { Close(); }

void CVeskUnZip::CloseArchive() { itemMap_.clear(); }

void CVeskUnZip::ResetReader() {
  centralDirOffset_ = 0;
  centralDirSize_ = 0;
  endRecordPos_ = -1;
  shift_ = 0;
  zip64_ = FALSE;
}

bool CVeskUnZip::Fail(VeskError code) {
  error_ = code;
  return false;
}

int64_t CVeskUnZip::VolumeStart(uint32_t disk) {
  if (!multi_ || disk > static_cast<uint32_t>(INT32_MAX)) return 0;
  return multi_->GetVolumeStartOffset(static_cast<int>(disk));
}

// ---------------------------------------------------------------------------------------------
// Listing

int64_t CVeskUnZip::ReadSignature() {
  BYTE b[4];
  if (!input_->ReadExact(b, 4)) {
    endOfInput_ = input_->IsEof();
    if (endOfInput_) return -1;
    error_ = VESK_E_DIRECTORY;
    return 0;
  }
  return Le32(b);
}

BOOL CVeskUnZip::ReadHeaders() {
  bool tryScan = false;
  if (ReadByDirectory(&tryScan)) return TRUE;
  if (!tryScan || error_ == VESK_E_CANCELLED) return FALSE;
  // No directory to go by: list what the local headers give.
  items_.Clear();
  itemMap_.clear();
  error_ = VESK_OK;
  encrypted_ = FALSE;
  shift_ = 0;
  return ReadByScan();
}

BOOL CVeskUnZip::ReadByDirectory(bool* tryScan) {
  *tryScan = true;
  if (!FindEndOfCentralDir(input_)) return FALSE;
  if (ReadSignature() != kSigEnd) return FALSE;
  if (!ReadEndOfCentralDir(true)) return FALSE;
  // ZIP64 archives and archives behind a program stub are read by their directory too: the
  // scan cannot step over entries whose sizes follow their data.
  *tryScan = false;
  error_ = VESK_OK;

  if (input_->Seek(startOffset_, 0) != startOffset_) return Fail(VESK_E_ZIP_NOT_ZIP);
  int64_t first = ReadSignature();
  if (first == kSigDescriptor || first == kSigSplit) first = ReadSignature();
  if (first != kSigLocal && first != kSigEnd && first != kSigZip64End) return Fail(VESK_E_ZIP_NOT_ZIP);

  if (input_->Seek(centralDirOffset_, 0) != centralDirOffset_) return Fail(VESK_E_DIRECTORY);
  for (;;) {
    int64_t signature = ReadSignature();
    int64_t position = input_->Tell();
    switch (signature) {
      case kSigCentral:
        // A header that cannot be used is passed over; a cancel ends the listing.
        if (!ReadCentralHeader(position, true) && error_ == VESK_E_CANCELLED) return FALSE;
        break;
      case kSigZip64End:
        if (input_->Seek(zip64::kEndSize - 4, 1) < 0) return Fail(VESK_E_ZIP_END_RECORD);
        break;
      case kSigZip64Locator:
        if (input_->Seek(zip64::kLocatorSize - 4, 1) < 0) return Fail(VESK_E_ZIP_END_RECORD);
        break;
      case kSigEnd:
      case kSigDigital:
        error_ = VESK_OK;
        return TRUE;
      default:
        return FALSE;
    }
  }
}

BOOL CVeskUnZip::ReadEndOfCentralDir(bool lookForZip64) {
  int64_t p = input_->Tell();
  BYTE rec[endrec::kSize];
  if (!input_->ReadExact(rec, endrec::kSize)) {
    endOfInput_ = input_->IsEof();
    return Fail(VESK_E_ZIP_END_RECORD);
  }
  uint16_t commentLength = Le16(rec + endrec::kCommentLength);
  if (commentLength > 0) {
    std::unique_ptr<char[]> comment(new (std::nothrow) char[commentLength + 1u]);
    if (!comment) return Fail(VESK_E_ZIP_COMMENT_MEMORY);
    if (!input_->ReadExact(comment.get(), commentLength)) return Fail(VESK_E_ZIP_END_RECORD);
    comment[commentLength] = 0;
    SetComment(comment.get(), codePage_);
  }

  uint32_t offset32 = Le32(rec + endrec::kDirOffset);
  int64_t size = input_->GetSize();
  int64_t offset = offset32;
  if (multi_) {
    offset = VolumeStart(Le16(rec + endrec::kDirDisk)) + offset32;
  } else if (offset32 != kZip64Deferred32 && size >= 0xFFFFFFFFLL) {
    // Past 4 GiB without ZIP64 the offset wraps: take the last place below the end that fits.
    while (offset + 0x100000000LL < size) offset += 0x100000000LL;
  }
  centralDirOffset_ = offset;
  centralDirSize_ = Le32(rec + endrec::kDirSize);
  endRecordPos_ = p - 4;

  if (lookForZip64 && p >= 4 + zip64::kLocatorSize) {
    int64_t locatorPos = p - 4 - zip64::kLocatorSize;
    BYTE loc[zip64::kLocatorSize];
    if (input_->Seek(locatorPos, 0) == locatorPos && input_->ReadExact(loc, sizeof(loc)) &&
        Le32(loc) == kSigZip64Locator) {
      zip64_ = TRUE;
      BYTE end[zip64::kEndSize];
      auto readEnd = [&](int64_t at) {
        return at >= 0 && input_->Seek(at, 0) == at && input_->ReadExact(end, sizeof(end)) &&
               Le32(end) == kSigZip64End;
      };
      int64_t recordPos = -1;
      bool found = Position(VolumeStart(Le32(loc + zip64::kLocatorDisk)), Le64(loc + zip64::kLocatorOffset),
                            &recordPos) &&
                   readEnd(recordPos);
      if (!found && !multi_) {
        // Behind a program stub the stored offset counts from the archive's own start; the
        // record normally stands right before its locator.
        recordPos = locatorPos - zip64::kEndSize;
        found = readEnd(recordPos);
      }
      int64_t dirOffset = 0;
      if (found && Position(VolumeStart(Le32(end + zip64::kEndDirDisk)), Le64(end + zip64::kEndDirOffset),
                            &dirOffset)) {
        centralDirOffset_ = dirOffset;
        centralDirSize_ = Le64(end + zip64::kEndDirSize);
        endRecordPos_ = recordPos;
      }
    }
  }

  // An archive appended to a program keeps offsets counted from its own first byte unless the
  // writer adjusted them: the directory then stands where its size says, not where its offset
  // says, and every offset moves by the same amount.
  if (!multi_ && centralDirSize_ <= static_cast<uint64_t>(endRecordPos_)) {
    int64_t expected = endRecordPos_ - static_cast<int64_t>(centralDirSize_);
    auto centralAt = [&](int64_t at) {
      BYTE b[4];
      return input_->Seek(at, 0) == at && input_->ReadExact(b, 4) && Le32(b) == kSigCentral;
    };
    if (centralDirSize_ > 0 && expected != centralDirOffset_ && !centralAt(centralDirOffset_) &&
        centralAt(expected)) {
      // Below: a writer that streamed a ZIP64 archive left 0xFFFFFFFF without ZIP64 records;
      // the local offsets are right.
      if (expected > centralDirOffset_) shift_ = expected - centralDirOffset_;
      centralDirOffset_ = expected;
    }
  }
  return TRUE;
}

void CVeskUnZip::ReadZip64Fields(const BYTE* data, size_t length, ZipEntryHeader* header) {
  size_t at = 0;
  auto take = [&](uint64_t* value) {
    if (length - at < 8) return false;
    *value = Le64(data + at);
    at += 8;
    return true;
  };
  if (header->unpacked32 == kZip64Deferred32 && !take(&header->unpacked)) return;
  if (header->packed32 == kZip64Deferred32 && !take(&header->packed)) return;
  if (!header->central) return;
  if (header->localOffset32 == kZip64Deferred32 && !take(&header->localOffset)) return;
  if (header->disk16 == kZip64Deferred16 && length - at >= 4) header->disk = Le32(data + at);
}

void CVeskUnZip::ParseExtraField(const BYTE* data, size_t length, VeskItemInfo* item) {
  // The Windows field holds the time to 100 ns and wins over the Unix one (whole seconds,
  // written by Info-ZIP's zip), in whichever order they stand.
  bool ntfsTime = false;
  ForEachExtraBlock(data, length, [&](uint16_t id, const BYTE* d, size_t size) {
    switch (id) {
      case kExtraUnixTime: {
        // Flags, then the times they name, modification first (signed seconds since 1970).
        constexpr BYTE kHasModified = 1;
        if (ntfsTime || size < 5 || !(d[0] & kHasModified)) break;
        item->timeValue = static_cast<int32_t>(Le32(d + 1));
        item->fileTime = TimeValueToFileTime(item->timeValue);
        break;
      }
      case kExtraNtfs: {
        // 4 reserved bytes, then attributes (tag, size); tag 1 holds modification, access
        // and creation times.
        constexpr size_t kTag = 4, kTagSize = 6, kModified = 8;
        if (size >= 32 && Le16(d + kTag) == 1 && Le16(d + kTagSize) == 24) {
          uint64_t value = Le64(d + kModified);
          FILETIME ft;
          ft.dwLowDateTime = static_cast<DWORD>(value);
          ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
          item->fileTime = ft;
          item->timeValue = FileTimeToTimeValue(&ft);
          ntfsTime = true;
        }
        break;
      }
      case kExtraAes: {
        // Version (2), vendor "AE" (2), strength (1), the real method (2).
        constexpr size_t kVendor = 2, kStrength = 4, kMethod = 5, kSize = 7;
        if (size < kSize || d[kVendor] != 'A' || d[kVendor + 1] != 'E') break;
        switch (d[kStrength]) {
          case 1: item->encryption = VESK_ENC_AES128; break;
          case 2: item->encryption = VESK_ENC_AES192; break;
          case 3: item->encryption = VESK_ENC_AES256; break;
          default: break;
        }
        if (item->method == VESK_METHOD_AES) item->method = Le16(d + kMethod);
        if (item->encryption) encrypted_ = TRUE;
        break;
      }
      default:
        break;  // ZIP64 is read with the header, the Unicode path with the name; others are not used
    }
  });
}

void CVeskUnZip::ApplyUnicodePath(const BYTE* extra, size_t length, const char* storedName, uint16_t madeBy,
                                  VeskItemInfo* item) {
  ForEachExtraBlock(extra, length, [&](uint16_t id, const BYTE* d, size_t size) {
    if (id != kExtraUnicodePath || size <= kUnicodePathName || d[kUnicodePathVersion] != 1) return;
    if (Le32(d + kUnicodePathCrc) != Crc32Continue(0, storedName, strlen(storedName))) return;
    std::string name(reinterpret_cast<const char*>(d + kUnicodePathName), size - kUnicodePathName);
    if (name.find('\0') != std::string::npos) return;
    // A name the setter refuses leaves the stored one in place.
    const int page = codePage_ == static_cast<int>(kCodePageUtf8Composed) ? codePage_ : CP_UTF8;
    HostSeparatesWithBackslash(madeBy) ? SetItemName(item, name.c_str(), page)
                                       : SetUnixItemName(item, name.c_str(), page);
  });
}

VeskItemInfo* CVeskUnZip::AddItem(const ZipEntryHeader& header, int64_t localPos, int64_t centralPos,
                                  const char* name, const char* comment) {
  VeskItemInfo* item = NewItem();
  auto* extra = new (std::nothrow) CVeskZipExtraData;
  if (!item || !extra) {
    FreeItem(item);
    delete extra;
    Fail(VESK_E_NAME_REFUSED);
    return nullptr;
  }
  item->extra = extra;
  extra->localBody = localPos + 4;
  extra->centralBody = centralPos;
  item->headerPos = static_cast<uint64_t>(localPos);
  item->dataPos = 0;
  item->packedSize = header.packed;
  item->unpackedSize = static_cast<int64_t>(std::min<uint64_t>(header.unpacked, INT64_MAX));
  item->timeValue = DosTimeToTimeValue(header.dosDateTime);
  item->fileTime = TimeValueToFileTime(item->timeValue);
  item->crc = header.crc;
  item->method = static_cast<int16_t>(header.method);
  item->flags = header.flags;
  item->dosDateTime = header.dosDateTime;
  item->checkByte = CheckByteOf(item);
  if (header.flags & kFlagEncrypted) {
    item->encryption = VESK_ENC_ZIPCRYPTO;
    encrypted_ = TRUE;
  }
  // The UTF-8 flag counts only when the caller has not chosen a code page.
  int codePage = codePage_;
  if (codePage == 0 && (header.flags & kFlagUtf8)) codePage = CP_UTF8;
  const bool named = HostSeparatesWithBackslash(header.madeBy) ? SetItemName(item, name, codePage)
                                                               : SetUnixItemName(item, name, codePage);
  if (!named) {
    FreeItem(item);
    Fail(VESK_E_NAME_REFUSED);
    return nullptr;
  }
  // A folder ends with a separator of the decoded name: in Shift-JIS a byte 0x5C may be the
  // second half of a character (表), which ends a file's name.
  size_t nameLength = wcslen(item->wname);
  if (nameLength > 0 && (item->wname[nameLength - 1] == L'/' || item->wname[nameLength - 1] == L'\\'))
    item->attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (comment && *comment) item->comment = MultiByteToWide(comment, codePage);
  if (!items_.Append(item)) {
    Fail(VESK_E_NAME_REFUSED);
    return nullptr;
  }
  try {
    itemMap_[localPos] = item;
  } catch (const std::bad_alloc&) {
    // The map only serves the scan's central headers; the item stays listed.
  }
  return item;
}

VeskItemInfo* CVeskUnZip::FindItemByOffset(int64_t offset) {
  auto at = itemMap_.find(offset);
  return at == itemMap_.end() ? nullptr : at->second;
}

BOOL CVeskUnZip::ReadCentralHeader(int64_t position, bool fromDirectory) {
  BYTE fixed[central::kSize];
  if (!input_->ReadExact(fixed, central::kSize)) {
    endOfInput_ = input_->IsEof();
    return Fail(VESK_E_ZIP_CENTRAL);
  }
  ZipEntryHeader header = ParseCentral(fixed);
  std::vector<char> name(header.nameLength + 1u, 0);
  std::vector<BYTE> extra(header.extraLength);
  std::vector<char> comment(header.commentLength + 1u, 0);
  if (!input_->ReadExact(name.data(), header.nameLength) ||
      !input_->ReadExact(extra.data(), header.extraLength) ||
      !input_->ReadExact(comment.data(), header.commentLength)) {
    endOfInput_ = input_->IsEof();
    return Fail(VESK_E_ZIP_CENTRAL);
  }
  ForEachExtraBlock(extra.data(), extra.size(), [&](uint16_t id, const BYTE* d, size_t size) {
    if (id == kExtraZip64) ReadZip64Fields(d, size, &header);
  });

  VeskItemInfo* item = nullptr;
  if (fromDirectory) {
    int64_t localPos = 0;
    // An offset that reads as negative places the local header where the file has none, as one
    // past its end does: the entry is listed, at the file's end, and its data cannot be read.
    if (!Position(VolumeStart(header.disk) + shift_, header.localOffset, &localPos))
      localPos = std::max<int64_t>(input_->GetSize(), 0);
    item = AddItem(header, localPos, position, name.data(), comment.data());
    if (!item) return FALSE;
  } else {
    item = FindItemByOffset(static_cast<int64_t>(std::min<uint64_t>(header.localOffset, INT64_MAX)));
    if (!item) return TRUE;
  }
  item->attributes |= header.externalAttributes & kKeptAttributes;
  // Unix hosts keep the mode in the high half; it travels the way the outside library gives it.
  if ((header.madeBy >> 8) == kHostUnix && (header.externalAttributes >> 16) != 0)
    item->attributes |= UnixModeAttributes(header.externalAttributes >> 16);
  // zip -y keeps a symbolic link as its target's name with the link type in the Unix mode.
  if ((header.madeBy >> 8) == kHostUnix && ((header.externalAttributes >> 16) & kUnixTypeMask) == kUnixTypeLink)
    item->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!(header.flags & kFlagUtf8)) ApplyUnicodePath(extra.data(), extra.size(), name.data(), header.madeBy, item);
  ParseExtraField(extra.data(), extra.size(), item);
  // The scan route reported the item with its local header already.
  if (fromDirectory && !ReportOpening(item)) return FALSE;
  return TRUE;
}

BOOL CVeskUnZip::ReadLocalHeader(VeskItemInfo* item) {
  int64_t q = input_->Tell();
  BYTE fixed[local::kSize];
  if (!input_->ReadExact(fixed, local::kSize)) {
    endOfInput_ = input_->IsEof();
    return Fail(VESK_E_HEADER);
  }
  ZipEntryHeader header = ParseLocal(fixed);
  if (item) item->dosDateTime = header.dosDateTime;
  if (header.nameLength > local::kMaxName) return Fail(VESK_E_NAME_REFUSED);
  char name[local::kMaxName + 1];
  if (!input_->ReadExact(name, header.nameLength)) {
    endOfInput_ = input_->IsEof();
    return Fail(VESK_E_NAME_READ);
  }
  name[header.nameLength] = 0;
  std::vector<BYTE> extra;
  try {
    extra.resize(header.extraLength);
  } catch (const std::bad_alloc&) {
    return Fail(VESK_E_ZIP_EXTRA_MEMORY);
  }
  if (!input_->ReadExact(extra.data(), header.extraLength)) return Fail(VESK_E_ZIP_EXTRA);

  bool listed = item == nullptr;
  if (listed) {
    // Only here do the local sizes count; an item from the directory keeps the central ones.
    ForEachExtraBlock(extra.data(), extra.size(), [&](uint16_t id, const BYTE* d, size_t size) {
      if (id == kExtraZip64) ReadZip64Fields(d, size, &header);
    });
    item = AddItem(header, q - 4, -1, name, nullptr);
    if (!item) {
      int64_t skip = static_cast<int64_t>(std::min<uint64_t>(header.packed, INT64_MAX));
      input_->Seek(skip, 1);
      return FALSE;
    }
    if (!(header.flags & kFlagUtf8)) ApplyUnicodePath(extra.data(), extra.size(), name, header.madeBy, item);
    if (!ReportOpening(item)) return FALSE;
  }
  item->checkByte = CheckByteOf(item);
  ParseExtraField(extra.data(), extra.size(), item);
  item->dataPos = static_cast<uint64_t>(input_->Tell());
  if (listed) {
    int64_t end = 0;
    if (!Position(input_->Tell(), item->packedSize, &end) || input_->Seek(end, 0) != end)
      return Fail(VESK_E_TRUNCATED);
  }
  return TRUE;
}

BOOL CVeskUnZip::ReadByScan() {
  if (input_->Seek(startOffset_, 0) != startOffset_) return Fail(VESK_E_ZIP_NOT_ZIP);
  bool seenLocal = false, seenEnd = false;
  for (;;) {
    int64_t signature = ReadSignature();
    int64_t position = input_->Tell();
    if (signature == -1 || signature == 0) {
      if (seenLocal && seenEnd) return TRUE;
      return Fail(seenLocal ? VESK_E_ZIP_NO_DIRECTORY : VESK_E_ZIP_NOT_ZIP);
    }
    switch (signature) {
      case kSigLocal:
        if (!ReadLocalHeader(nullptr)) return FALSE;
        seenLocal = true;
        break;
      case kSigCentral:
        if (!ReadCentralHeader(position, false)) return FALSE;
        break;
      case kSigEnd:
        if (!ReadEndOfCentralDir(false)) return FALSE;
        seenEnd = true;
        break;
      case kSigZip64End:
        if (input_->Seek(zip64::kEndSize - 4, 1) < 0) return Fail(VESK_E_ZIP_END_RECORD);
        break;
      case kSigZip64Locator: {
        BYTE skip[zip64::kLocatorSize - 4];
        if (!input_->ReadExact(skip, sizeof(skip))) {
          endOfInput_ = input_->IsEof();
          return Fail(VESK_E_ZIP_END_RECORD);
        }
        break;
      }
      case kSigDescriptor:
      case kSigSplit:
        // The marker of a split set at the archive's start.
        if (!seenLocal && position == startOffset_ + 4) break;
        return Fail(seenLocal ? VESK_E_ZIP_NO_DIRECTORY : VESK_E_ZIP_NOT_ZIP);
      default:
        return Fail(seenLocal ? VESK_E_ZIP_NO_DIRECTORY : VESK_E_ZIP_NOT_ZIP);
    }
    if (input_->IsEof()) return TRUE;
  }
}

// ---------------------------------------------------------------------------------------------
// Extraction

BOOL CVeskUnZip::PrepareItem(VeskItemInfo* item) {
  if (item->dataPos != 0) return TRUE;
  int64_t at = static_cast<int64_t>(item->headerPos);
  if (at < 0 || input_->Seek(at, 0) != at) return FALSE;
  if (ReadSignature() != kSigLocal) return FALSE;
  return ReadLocalHeader(item);
}

BOOL CVeskUnZip::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!input_) {
    ReportError(VESK_E_NOT_OPEN, item);
    return FALSE;
  }
  if (!PrepareItem(item)) {
    ReportError(VESK_E_ZIP_NO_DIRECTORY, item);
    return FALSE;
  }
  if (!SeekToItemData(item, input_)) return FALSE;
  switch (item->method) {
    case VESK_METHOD_STORE: return ExtractStoredItem(item, input_, output);
    case VESK_METHOD_DEFLATE: return ExtractDeflateItem(item, input_, output);
    case VESK_METHOD_DEFLATE64: return ExtractDeflate64Item(item, input_, output);
    case VESK_METHOD_BZIP2: return ExtractBzip2Item(item, input_, output);
    case VESK_METHOD_LZMA: return ExtractLzmaItem(item, input_, output);
    default:
      ReportError(VESK_E_METHOD, item);
      return FALSE;
  }
}

BOOL CVeskUnZip::ExtractDeflate64Item(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output) {
  if (!BeginEntry(item, input)) return FALSE;
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kInflateWindowAlloc]());
  std::unique_ptr<Deflate64Context> x(new (std::nothrow) Deflate64Context);
  if (!window || !x) {
    ReportError(VESK_E_DATA, item);
    return EndCheck(item, 0);
  }
  x->input = &entry_;
  x->output = output;
  x->outputLeft = item->unpackedSize;

  InflateState state;
  InflateInitBlocks(&state, x.get(), ZipInflateReadBlock, ZipInflateFlush, window.get(), true);
  int result = INFLATE_OK;
  bool final = false;
  while (!final) {
    result = InflateBlock(&state, &final);
    if (result == INFLATE_OK && final) {
      result = InflateFlushWindow(&state);
      // Bits the data never held were used: the stream ended inside its last code.
      if (result == INFLATE_OK && InflateOverran(&state)) result = INFLATE_E_DATA;
    }
    if (result != INFLATE_OK) break;
    if (!solid_) ReportProgress(entry_.TakeCounted(), x->unpackedSinceReport);
    x->unpackedSinceReport = 0;
    if (Stopped()) break;
  }
  InflateRelease(&state);
  if (result != INFLATE_OK || x->error != VESK_OK) ReportError(x->error != VESK_OK ? x->error : VESK_E_DATA, item);
  return EndCheck(item, x->crc);
}

// ---------------------------------------------------------------------------------------------
// Header rewrite

BOOL CVeskUnZip::RewriteItemHeaders(int index) {
  if (!input_) return Fail(VESK_E_NOT_OPEN);
  VeskItemInfo* item = items_.At(index);
  if (!item) return Fail(VESK_E_INDEX);
  if (!input_->IsWritable() && !input_->ReopenForWrite()) {
    if (!input_->IsOpen()) Close();
    return Fail(VESK_E_REOPEN);
  }
  auto* extra = dynamic_cast<CVeskZipExtraData*>(item->extra);
  if (!extra) return Fail(VESK_E_SEEK);

  // Method, CRC-32 and unpacked size to 0: the item reads as stored and empty.
  auto patch = [&](int64_t at, int size, int method, int crc, int unpacked) {
    BYTE b[central::kSize];
    if (input_->Seek(at, 0) != at) return Fail(VESK_E_SEEK);
    if (!input_->ReadExact(b, size)) return Fail(VESK_E_ZIP_REWRITE);
    memset(b + method, 0, 2);
    memset(b + crc, 0, 4);
    memset(b + unpacked, 0, 4);
    if (input_->Seek(at, 0) != at) return Fail(VESK_E_SEEK);
    int64_t done = 0;
    if (!input_->Write(b, size, &done) || done != size) return Fail(VESK_E_ZIP_REWRITE);
    return true;
  };
  if (extra->centralBody >= 0 &&
      !patch(extra->centralBody, central::kSize, central::kMethod, central::kCrc, central::kUnpacked))
    return FALSE;
  if (extra->localBody >= 0 &&
      !patch(extra->localBody, local::kSize, local::kMethod, local::kCrc, local::kUnpacked))
    return FALSE;
  return TRUE;
}
