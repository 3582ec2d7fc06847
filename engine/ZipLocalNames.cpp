#include "ZipLocalNames.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace {

// The local header's fixed part: its signature, and the name's length at offset 26.
constexpr size_t kLocalFixedSize = 30, kLocalNameLength = 26, kLocalExtraLength = 28;
// A central record's fixed part.
constexpr size_t kCentralFixedSize = 46, kCentralPacked = 20, kCentralUnpacked = 24, kCentralNameLength = 28,
                 kCentralExtraLength = 30, kCentralCommentLength = 32, kCentralLocalOffset = 42;
// The end record, which a comment of at most 65535 bytes may follow.
constexpr size_t kEndSize = 22, kEndEntries = 10, kEndDirSize = 12, kEndDirOffset = 16, kEndCommentLength = 20;
constexpr uint64_t kEndLook = kEndSize + 0xFFFF;
// The zip64 end record and the locator that stands right before the end record.
constexpr size_t kEnd64Size = 56, kEnd64Entries = 32, kEnd64DirSize = 40, kEnd64DirOffset = 48;
constexpr size_t kLocatorSize = 20, kLocatorEndOffset = 8;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint32_t kDeferred32 = 0xFFFFFFFF;
constexpr uint16_t kDeferred16 = 0xFFFF;

uint64_t Le(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// Where the central directory lies and how many records it holds.
struct Directory {
  uint64_t start = 0;     // where it stands in the file
  uint64_t size = 0;
  uint64_t entries = 0;
  int64_t shift = 0;      // what the file puts in front of offsets counted from the archive's start
};

bool FindDirectory(const CZipReadAt& read, uint64_t size, Directory* dir) {
  const uint64_t look = std::min(size, kEndLook);
  if (look < kEndSize) return false;
  std::vector<unsigned char> tail(static_cast<size_t>(look));
  if (!read(size - look, tail.data(), tail.size())) return false;
  size_t at = tail.size() - kEndSize + 1;
  do {
    at--;
  } while (at > 0 && !(memcmp(&tail[at], "PK\x05\x06", 4) == 0 &&
                       at + kEndSize + Le(&tail[at + kEndCommentLength], 2) <= tail.size()));
  if (memcmp(&tail[at], "PK\x05\x06", 4) != 0) return false;
  const unsigned char* end = &tail[at];
  uint64_t dirEnd = size - look + at;
  dir->entries = Le(end + kEndEntries, 2);
  dir->size = Le(end + kEndDirSize, 4);
  uint64_t offset = Le(end + kEndDirOffset, 4);
  if (dir->entries == kDeferred16 || dir->size == kDeferred32 || offset == kDeferred32) {
    unsigned char locator[kLocatorSize], end64[kEnd64Size];
    if (dirEnd < kLocatorSize + kEnd64Size || !read(dirEnd - kLocatorSize, locator, sizeof locator) ||
        memcmp(locator, "PK\x06\x07", 4) != 0)
      return false;
    // Where the locator says, or right before it when bytes stand in front of the archive.
    uint64_t end64At = Le(locator + kLocatorEndOffset, 8);
    if (end64At > size - kEnd64Size || !read(end64At, end64, sizeof end64) || memcmp(end64, "PK\x06\x06", 4) != 0) {
      end64At = dirEnd - kLocatorSize - kEnd64Size;
      if (!read(end64At, end64, sizeof end64) || memcmp(end64, "PK\x06\x06", 4) != 0) return false;
    }
    dirEnd = end64At;
    dir->entries = Le(end64 + kEnd64Entries, 8);
    dir->size = Le(end64 + kEnd64DirSize, 8);
    offset = Le(end64 + kEnd64DirOffset, 8);
  }
  if (dir->size > dirEnd) return false;
  dir->start = dirEnd - dir->size;
  dir->shift = static_cast<int64_t>(dir->start - offset);
  return true;
}

// The local header's offset a central record gives, from its zip64 field where it defers it.
bool LocalOffsetOf(const unsigned char* fixed, const unsigned char* extra, size_t extraLength, uint64_t* offset) {
  *offset = Le(fixed + kCentralLocalOffset, 4);
  if (*offset != kDeferred32) return true;
  for (size_t at = 0; at + 4 <= extraLength;) {
    const size_t length = Le(extra + at + 2, 2);
    if (length > extraLength - at - 4) return false;
    if (Le(extra + at, 2) == kExtraZip64) {
      // Only the fields the record defers stand in it: unpacked size, packed size, offset.
      size_t field = at + 4;
      if (Le(fixed + kCentralUnpacked, 4) == kDeferred32) field += 8;
      if (Le(fixed + kCentralPacked, 4) == kDeferred32) field += 8;
      if (field + 8 > at + 4 + length) return false;
      *offset = Le(extra + field, 8);
      return true;
    }
    at += 4 + length;
  }
  return false;
}

// Where in the file the local header at offset (counted from the archive's start) stands; past
// any file when the shift carries it out of range.
uint64_t LocalHeaderAt(uint64_t offset, int64_t shift) {
  const uint64_t at = offset + static_cast<uint64_t>(shift);
  const bool wrapped = shift >= 0 ? at < offset : at > offset;
  return wrapped ? UINT64_MAX : at;
}

// The name the local header at offset gives; false when no local header stands there. One read
// takes the fixed part with a name as long as the directory's and one byte more (a '/' that only
// one of them ends with): the headers lie all over the file, and a read where each stands is all
// they cost. A longer name is read on its own.
bool ReadLocalName(const CZipReadAt& read, uint64_t size, uint64_t offset, size_t expected,
                   std::vector<unsigned char>* head, std::string* name) {
  if (offset >= size || size - offset < kLocalFixedSize) return false;
  head->resize(static_cast<size_t>(std::min<uint64_t>(kLocalFixedSize + expected + 1, size - offset)));
  if (!read(offset, head->data(), head->size()) || memcmp(head->data(), "PK\x03\x04", 4) != 0) return false;
  const size_t nameLength = Le(head->data() + kLocalNameLength, 2);
  if (kLocalFixedSize + nameLength <= head->size()) {
    name->assign(reinterpret_cast<const char*>(head->data()) + kLocalFixedSize, nameLength);
    return true;
  }
  name->resize(nameLength);
  return read(offset + kLocalFixedSize, name->data(), nameLength);
}

// The directory read in pieces as it is walked, each byte once: a record is served from the
// piece that holds it whole, and a piece is read from the first record it lacks.
class DirectoryPieces {
 public:
  DirectoryPieces(const CZipReadAt& read, uint64_t size) : read_(read), size_(size) {}
  // The length bytes at offset, or null when the file does not hold them.
  const unsigned char* At(uint64_t offset, size_t length) {
    if (offset < at_ || offset - at_ > piece_.size() || piece_.size() - (offset - at_) < length) {
      if (offset > size_ || size_ - offset < length) return nullptr;
      piece_.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(length, kPiece), size_ - offset)));
      at_ = offset;
      if (!read_(at_, piece_.data(), piece_.size())) {
        piece_.clear();
        return nullptr;
      }
    }
    return piece_.data() + (offset - at_);
  }

 private:
  // A large directory in few reads, and little held at a time.
  static constexpr uint64_t kPiece = 0x40000;
  const CZipReadAt& read_;
  uint64_t size_;
  std::vector<unsigned char> piece_;
  uint64_t at_ = 0;
};

bool SameName(std::string_view a, std::string_view b) {
  if (!a.empty() && a.back() == '/') a.remove_suffix(1);
  if (!b.empty() && b.back() == '/') b.remove_suffix(1);
  return a == b;
}

}  // namespace

EngineResult ZipFolderDataFault(bool folder, uint64_t size) { return folder && size != 0 ? ENGINE_E_INVALID_DATA : 0; }

bool ZipEntryRunsPastEnd(const CZipReadAt& read, uint64_t size, uint64_t localHeader, uint64_t packed) {
  unsigned char fixed[kLocalFixedSize];
  if (localHeader > size || size - localHeader < 4 || !read(localHeader, fixed, 4) ||
      memcmp(fixed, "PK\x03\x04", 4) != 0)
    return false;
  // The header's fixed part itself cut: its data is gone whole.
  if (size - localHeader < kLocalFixedSize || !read(localHeader, fixed, sizeof(fixed))) return true;
  const uint64_t dataAt =
      localHeader + kLocalFixedSize + Le(fixed + kLocalNameLength, 2) + Le(fixed + kLocalExtraLength, 2);
  return dataAt > size || packed > size - dataAt;
}

namespace {

// Calls visit with each central record's name and where its local header stands in the file,
// until visit says stop; false when the directory cannot be walked.
bool WalkDirectory(const CZipReadAt& read, uint64_t size,
                   const std::function<bool(std::string_view name, uint64_t local, bool known)>& visit) {
  Directory dir;
  if (!FindDirectory(read, size, &dir)) return false;
  uint64_t at = dir.start;
  const uint64_t dirEnd = dir.start + dir.size;
  DirectoryPieces pieces(read, size);
  // Each record takes its fixed part at least: a count the directory cannot hold is not followed.
  for (uint64_t n = 0; n < dir.entries && at <= dirEnd && dirEnd - at >= kCentralFixedSize; n++) {
    const unsigned char* fixed = pieces.At(at, kCentralFixedSize);
    if (!fixed || memcmp(fixed, "PK\x01\x02", 4) != 0) return false;
    const size_t nameLength = Le(fixed + kCentralNameLength, 2), extraLength = Le(fixed + kCentralExtraLength, 2),
                 commentLength = Le(fixed + kCentralCommentLength, 2);
    const unsigned char* record = pieces.At(at, kCentralFixedSize + nameLength + extraLength);
    if (!record) return false;
    const std::string_view central(reinterpret_cast<const char*>(record) + kCentralFixedSize, nameLength);
    uint64_t offset = 0;
    const bool known = LocalOffsetOf(record, record + kCentralFixedSize + nameLength, extraLength, &offset);
    if (visit(central, LocalHeaderAt(offset, dir.shift), known)) return true;
    at += kCentralFixedSize + nameLength + extraLength + commentLength;
  }
  return true;
}

}  // namespace

bool ZipLocalNamesDiffer(const CZipReadAt& read, uint64_t size) {
  bool differs = false;
  std::vector<unsigned char> head;
  std::string local;
  WalkDirectory(read, size, [&](std::string_view central, uint64_t offset, bool known) {
    differs = known && ReadLocalName(read, size, offset, central.size(), &head, &local) && !SameName(local, central);
    return differs;
  });
  return differs;
}

bool ZipLocalHeaderPastEnd(const CZipReadAt& read, uint64_t size) {
  bool past = false;
  WalkDirectory(read, size, [&](std::string_view, uint64_t offset, bool known) {
    // Read as a signed number (bit 63 set) it lies before the file; unsigned, past its end.
    past = known && (offset > size || size - offset < kLocalFixedSize);
    return past;
  });
  return past;
}
