#include "VeskUnWim.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>
#include "ByteOrder.h"
#include "Sha1.h"
#include "winplat/text.h"

namespace {

// Header: signature, its own size and the version of the uncompressed single-part layout.
constexpr int kHeaderSize = 208;
constexpr BYTE kSignature[6] = {'M', 'S', 'W', 'I', 'M', 0};
constexpr uint32_t kVersion = 0x10D00;
constexpr int kHeaderSizeOffset = 8;
constexpr int kVersionOffset = 12;
constexpr int kFlagsOffset = 16;
constexpr int kPartNumberOffset = 40;  // this file's part of a split set, from 1
constexpr int kImageCountOffset = 44;
constexpr int kTableSizeOffset = 48;  // low 56 bits; the top byte holds the table's flags
constexpr int kTableOffsetOffset = 56;
constexpr uint32_t kHeaderCompressed = 0x2;
// The header's resource entries (24 bytes each: size and flags, offset, original size): the
// lookup table, the XML data, the boot metadata and the integrity table.
constexpr int kHeaderResources[] = {48, 72, 96, 124};

// Lookup-table entry: the resource's size (7 bytes) and flags, its offset, its hash.
constexpr int kEntrySize = 50;
constexpr int kEntryFlagsOffset = 7;
constexpr int kEntryOffsetOffset = 8;
constexpr int kEntryPartOffset = 24;
constexpr int kEntryHashOffset = 30;
constexpr BYTE kResourceMetadata = 0x2;

// The security block ahead of the directory entries: total length and descriptor count.
// Without descriptors it is either nothing but those 8 bytes (the length says 8, as every
// writer we know puts it) or declared as 0.
constexpr int kSecurityHead = 8;

// Directory entry fields, from the entry's start.
constexpr int kDirAttributes = 8;
constexpr int kDirSubdirectory = 16;
constexpr int kDirLastWrite = 56;
constexpr int kDirHash = 64;
constexpr int kDirStreamCount = 96;
constexpr int kDirNameLength = 100;
constexpr int kDirName = 102;

uint64_t LoadLe64(const BYTE* p) { return LoadLe32(p) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32); }

bool ReadAt(IVeskInStream* input, uint64_t at, void* buffer, int64_t length) {
  if (at > static_cast<uint64_t>(INT64_MAX)) return false;
  return input->Seek(static_cast<int64_t>(at), 0) == static_cast<int64_t>(at) && input->ReadExact(buffer, length);
}

}  // namespace

BOOL CVeskUnWim::ReadHeaders() {
  try {
    return ReadImage();
  } catch (const std::bad_alloc&) {
    items_.Clear();
    return FALSE;
  }
}

BOOL CVeskUnWim::ReadImage() {
  BYTE header[kHeaderSize];
  if (!input_->ReadExact(header, kHeaderSize) || memcmp(header, kSignature, sizeof(kSignature)) != 0 ||
      LoadLe32(header + kHeaderSizeOffset) != kHeaderSize || LoadLe32(header + kVersionOffset) != kVersion)
    return FALSE;
  // A resource the header places past the file's end is damage, whatever kind the WIM is: the
  // kind is refused only for a header that holds together.
  const int64_t fileSize = input_->GetSize();
  for (int at : kHeaderResources) {
    const uint64_t size = LoadLe64(header + at) & 0x00FFFFFFFFFFFFFFull;
    const uint64_t offset = LoadLe64(header + at + 8);
    if (size != 0 && (fileSize < 0 || offset > static_cast<uint64_t>(fileSize) ||
                      size > static_cast<uint64_t>(fileSize) - offset)) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
  }
  if ((LoadLe32(header + kFlagsOffset) & kHeaderCompressed) || LoadLe32(header + kImageCountOffset) != 1) {
    error_ = VESK_E_UNSUPPORTED;
    return FALSE;
  }
  uint64_t tableSize = LoadLe64(header + kTableSizeOffset) & 0x00FFFFFFFFFFFFFFull;
  uint64_t tableOffset = LoadLe64(header + kTableOffsetOffset);
  uint64_t count = tableSize / kEntrySize;
  // Every stored resource is known before the directories name them, whatever order the
  // table keeps: writers put the metadata entry first as readily as last.
  struct Metadata {
    uint64_t offset, size;
    Hash hash;
  };
  std::vector<Metadata> metadata;
  bool pastEnd = false;
  for (uint64_t i = 0; i < count; i++) {
    BYTE entry[kEntrySize];
    if (!ReadAt(input_, tableOffset + i * kEntrySize, entry, kEntrySize)) return FALSE;
    uint64_t size = LoadLe64(entry) & 0x00FFFFFFFFFFFFFFull;
    BYTE flags = entry[kEntryFlagsOffset];
    uint64_t offset = LoadLe64(entry + kEntryOffsetOffset);
    // A resource of another part of a split set does not lie in this file.
    if (LoadLe16(entry + kEntryPartOffset) != LoadLe16(header + kPartNumberOffset)) continue;
    if (flags & kResourceMetadata) {
      Hash hash;
      memcpy(hash.data(), entry + kEntryHashOffset, hash.size());
      metadata.push_back({offset, size, hash});
      continue;
    }
    if (flags != 0) continue;
    // Where the file has none (past its end, or at an offset that reads as negative), the
    // entries of this data are listed, and the archive is damaged.
    if (fileSize < 0 || offset > static_cast<uint64_t>(fileSize) || size > static_cast<uint64_t>(fileSize) - offset)
      pastEnd = true;
    VeskItemInfo* item = NewItem();
    if (!item) return FALSE;
    item->packedSize = size;
    item->unpackedSize = static_cast<int64_t>(size);
    item->dataPos = offset;
    item->headerPos = offset;
    item->method = VESK_METHOD_STORE;
    if (!items_.Append(item)) return FALSE;
    Hash hash;
    memcpy(hash.data(), entry + kEntryHashOffset, hash.size());
    resources_.emplace(hash, item);
    digests_.emplace(offset, hash);
  }
  // The header counts the images; one whose metadata entry the table lost (or that a shifted
  // table no longer shows) is unreachable, and its resources would come out without names.
  if (metadata.size() != LoadLe32(header + kImageCountOffset)) {
    items_.Clear();
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  for (const auto& [offset, size, hash] : metadata) {
    if (!MetadataMatches(offset, size, hash) || !ReadWimMetadata(offset, size)) {
      // Resources without their names are no listing: the open fails whole.
      if (error_ != VESK_E_CANCELLED) items_.Clear();
      return FALSE;
    }
  }
  if (pastEnd) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  return TRUE;
}

// The metadata's SHA-1 is the image's only check: names or sizes altered in place would
// otherwise come out as stored.
bool CVeskUnWim::MetadataMatches(uint64_t offset, uint64_t size, const Hash& expected) {
  int64_t fileSize = input_->GetSize();
  if (fileSize < 0 || offset > static_cast<uint64_t>(fileSize) || size > static_cast<uint64_t>(fileSize) - offset)
    return false;
  if (input_->Seek(static_cast<int64_t>(offset), 0) != static_cast<int64_t>(offset)) return false;
  Sha1Context sha;
  Sha1Init(&sha);
  std::vector<BYTE> buffer(1 << 16);
  for (uint64_t left = size; left > 0;) {
    const int64_t part = static_cast<int64_t>(std::min<uint64_t>(left, buffer.size()));
    if (!input_->ReadExact(buffer.data(), part)) return false;
    Sha1Update(&sha, buffer.data(), static_cast<size_t>(part));
    left -= static_cast<uint64_t>(part);
  }
  Hash digest;
  Sha1Final(&sha, digest.data());
  return digest == expected;
}

bool CVeskUnWim::ReadWimMetadata(uint64_t offset, uint64_t size) {
  // The resource lies in the file: this bounds every entry read from it by the file.
  int64_t fileSize = input_->GetSize();
  if (fileSize < 0 || offset > static_cast<uint64_t>(fileSize) || size > static_cast<uint64_t>(fileSize) - offset)
    return false;
  BYTE security[kSecurityHead];
  if (size < kSecurityHead || !ReadAt(input_, offset, security, kSecurityHead)) return false;
  uint32_t length = LoadLe32(security), descriptors = LoadLe32(security + 4);
  if ((length != 0 && length != kSecurityHead) || descriptors != 0) return false;
  walked_.clear();
  return ReadWimDirectory(offset, size, kSecurityHead, L"", 0);
}

// Walks one directory's entries from the given offset in the metadata resource. An entry that
// runs past the resource, or a name longer than its entry, is damage and fails the walk.
bool CVeskUnWim::ReadWimDirectory(uint64_t base, uint64_t resourceSize, uint64_t at, const std::wstring& prefix,
                                  int depth) {
  // A directory that leads back to one already walked, or a tree deeper than any real one.
  if (depth > kMaxDepth || !walked_.insert(at).second) return false;
  std::vector<BYTE> entry;
  while (at < resourceSize) {
    BYTE head[8];
    if (resourceSize - at < 8 || !ReadAt(input_, base + at, head, 8)) return false;
    uint64_t length = LoadLe64(head);
    if (length == 0) return true;
    if (length < 8 || length > resourceSize - at) return false;
    // Zero-filled beyond what is read, so that short entries read as empty fields.
    entry.assign(std::max<uint64_t>(length, kDirName) + 2, 0);
    memcpy(entry.data(), head, 8);
    if (!input_->ReadExact(entry.data() + 8, static_cast<int64_t>(length - 8))) return false;
    uint16_t nameLength = LoadLe16(entry.data() + kDirNameLength);
    if (kDirName + static_cast<uint64_t>(nameLength) > length) return false;
    uint64_t subdirectory = LoadLe64(entry.data() + kDirSubdirectory);
    std::wstring name = winplat::Utf16LeToWide(entry.data() + kDirName, nameLength / 2);
    if (nameLength != 0) {
      Hash hash;
      memcpy(hash.data(), entry.data() + kDirHash, hash.size());
      FILETIME lastWrite;
      lastWrite.dwLowDateTime = LoadLe32(entry.data() + kDirLastWrite);
      lastWrite.dwHighDateTime = LoadLe32(entry.data() + kDirLastWrite + 4);
      if (!AddWimEntry(prefix, name, hash, lastWrite, subdirectory != 0, LoadLe32(entry.data() + kDirAttributes)))
        return false;
    }
    // Named streams follow the entry, each with its own length; the entry's length leaves
    // them out.
    uint64_t next = at + ((length + 7) & ~7ull);
    for (uint16_t streams = LoadLe16(entry.data() + kDirStreamCount); streams > 0; streams--) {
      if (next >= resourceSize || resourceSize - next < 8 || !ReadAt(input_, base + next, head, 8)) return false;
      uint64_t streamLength = LoadLe64(head);
      if (streamLength < 8 || streamLength > resourceSize - next) return false;
      next += (streamLength + 7) & ~7ull;
    }
    if (subdirectory != 0) {
      std::wstring path = prefix.empty() ? name : name.empty() ? prefix : prefix + L"\\" + name;
      // A damaged subdirectory ends only its own listing.
      if (subdirectory < resourceSize) ReadWimDirectory(base, resourceSize, subdirectory, path, depth + 1);
      if (error_ == VESK_E_CANCELLED) return false;
    }
    at = next;
  }
  return true;
}

bool CVeskUnWim::AddWimEntry(const std::wstring& prefix, const std::wstring& name, const Hash& hash,
                             const FILETIME& lastWrite, bool isDirectory, uint32_t attributes) {
  if (name.empty() || name.find(L'\0') != std::wstring::npos) return false;
  std::wstring path = prefix.empty() ? name : prefix + L"\\" + name;
  static const Hash kNoData = {};
  VeskItemInfo* item = nullptr;
  bool fresh = true;
  if (!isDirectory && hash != kNoData) {
    auto found = resources_.find(hash);
    if (found == resources_.end()) return false;
    item = found->second;
    fresh = false;
    if (item->wname) {
      // A second entry with the same content: an item of its own over the same data.
      VeskItemInfo* copy = NewItem();
      if (!copy) return false;
      copy->packedSize = item->packedSize;
      copy->unpackedSize = item->unpackedSize;
      copy->dataPos = item->dataPos;
      copy->headerPos = item->headerPos;
      item = copy;
      fresh = true;
    }
  } else {
    item = NewItem();
    if (!item) return false;
  }
  if (!SetItemNameW(item, path.c_str(), codePage_)) {
    if (fresh) FreeItem(item);
    return false;
  }
  item->fileTime = lastWrite;
  item->timeValue = FileTimeToTimeValue(&lastWrite);
  item->attributes = attributes;
  if (fresh && !items_.Append(item)) return false;
  return ReportOpening(item) != FALSE;
}

BOOL CVeskUnWim::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!SeekToItemData(item, input_)) return FALSE;
  Sha1Context sha;
  Sha1Init(&sha);
  if (!ExtractStoredItem(item, input_, output, &sha)) return FALSE;
  auto expected = digests_.find(item->dataPos);
  if (Stopped() || expected == digests_.end()) return TRUE;
  Hash digest;
  Sha1Final(&sha, digest.data());
  if (digest == expected->second) return TRUE;
  ReportError(VESK_E_CRC, item);
  return FALSE;
}
