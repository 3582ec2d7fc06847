#include "VeskUnISO.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include "ByteOrder.h"

namespace {

// Volume descriptors: one per 2048-byte sector from 0x8000 on (ECMA-119).
constexpr int64_t kDescriptorStart = 0x8000;
constexpr int kSectorSize = 2048;
constexpr int kDescriptorHead = 7;
constexpr BYTE kTypePrimary = 1;
constexpr BYTE kTypeSupplementary = 2;
constexpr BYTE kTypeTerminator = 255;
constexpr int kVolumeFlagsOffset = 7;
constexpr int kEscapeOffset = 88;
constexpr int kBlockSizeOffset = 128;
constexpr int kRootRecordOffset = 156;

// Directory record fields (little-endian halves of the both-endian numbers).
constexpr int kExtentOffset = 2;
constexpr int kDataLengthOffset = 10;
constexpr int kTimeOffset = 18;
constexpr int kFileFlagsOffset = 25;
constexpr int kIdentifierLengthOffset = 32;
constexpr BYTE kFlagHidden = 0x01;
constexpr BYTE kFlagDirectory = 0x02;


// Joliet's escape sequences name UCS-2 levels 1 to 3.
bool IsJoliet(const BYTE* descriptor) {
  const BYTE* e = descriptor + kEscapeOffset;
  return !(descriptor[kVolumeFlagsOffset] & 1) && e[0] == 0x25 && e[1] == 0x2F &&
         (e[2] == 0x40 || e[2] == 0x43 || e[2] == 0x45);
}

// Recording time: years since 1900, month, day, hour, minute, second, and the offset from
// Greenwich in 15-minute steps. Seconds since 1970.
int64_t RecordTime(const BYTE* t) {
  struct tm tm = {};
  tm.tm_year = t[0];
  tm.tm_mon = t[1] - 1;
  tm.tm_mday = t[2];
  tm.tm_hour = t[3];
  tm.tm_min = t[4];
  tm.tm_sec = t[5];
  if (t[1] == 0 || t[2] == 0) return 0;  // no date recorded
  time_t value = timegm(&tm);
  if (value == static_cast<time_t>(-1)) return 0;
  // The fields are the recorder's local time; the offset takes them to Greenwich.
  return static_cast<int64_t>(value) - static_cast<int8_t>(t[6]) * 900;
}

}  // namespace

std::wstring CVeskUnISO::RecordName(const BYTE* identifier, int length) {
  std::wstring name;
  if (joliet_) {
    // UTF-16 big-endian; surrogate pairs become one character.
    for (int i = 0; i + 1 < length; i += 2) {
      uint32_t unit = (identifier[i] << 8) | identifier[i + 1];
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < length) {
        uint32_t low = (identifier[i + 2] << 8) | identifier[i + 3];
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      if (unit == 0) break;
      name += static_cast<wchar_t>(unit);
    }
  } else {
    std::string bytes(reinterpret_cast<const char*>(identifier), static_cast<size_t>(length));
    bytes.resize(strlen(bytes.c_str()));
    wchar_t* wide = MultiByteToWide(bytes.c_str(), codePage_);
    if (wide) name = wide;
    free(wide);
  }
  while (!name.empty() && (name.back() == L'\n' || name.back() == L'\r' || name.back() == L' ')) name.pop_back();
  // The version suffix: FILE.TXT;1 is FILE.TXT.
  if (name.size() > 2 && name[name.size() - 2] == L';') name.resize(name.size() - 2);
  return name;
}

BOOL CVeskUnISO::ReadHeaders() {
  if (input_->Seek(kDescriptorStart, 0) != kDescriptorStart) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  std::vector<std::vector<BYTE>> descriptors;
  BYTE sector[kSectorSize];
  for (int64_t at = kDescriptorStart;; at += kSectorSize) {
    if (input_->Seek(at, 0) != at || !input_->ReadExact(sector, kDescriptorHead)) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    if (sector[0] == kTypeTerminator) break;
    if (sector[0] == kTypePrimary || sector[0] == kTypeSupplementary) {
      if (!input_->ReadExact(sector + kDescriptorHead, kSectorSize - kDescriptorHead)) {
        error_ = VESK_E_HEADER;
        return FALSE;
      }
      descriptors.emplace_back(sector, sector + kSectorSize);
    }
  }
  if (descriptors.empty()) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  const std::vector<BYTE>* chosen = &descriptors.front();
  for (auto it = descriptors.rbegin(); it != descriptors.rend(); ++it) {
    if (IsJoliet(it->data())) {
      chosen = &*it;
      joliet_ = TRUE;
      break;
    }
  }
  blockSize_ = LoadLe16(chosen->data() + kBlockSizeOffset);
  if (blockSize_ != kBlockSize) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  BYTE root[kRecordHead];
  memcpy(root, chosen->data() + kRootRecordOffset, kRecordHead);
  walked_.clear();
  return ReadIsoDirectory(0, root, L"", 0);
}

BOOL CVeskUnISO::ReadIsoDirectory(uint32_t parentExtent, const BYTE* record, const std::wstring& prefix,
                                  int depth) {
  if (!(record[kFileFlagsOffset] & kFlagDirectory)) return FALSE;
  uint32_t extent = LoadLe32(record + kExtentOffset);
  // A directory that leads back to one already walked, or a tree deeper than any real one, is
  // damage: it is not walked, and the image counts as broken.
  if (depth > kMaxDepth || !walked_.insert(extent).second) {
    if (error_ == VESK_OK) error_ = VESK_E_HEADER;
    return FALSE;
  }
  int64_t start = static_cast<int64_t>(extent) * blockSize_;
  // A directory ends with the image at the latest, whatever its length field says.
  int64_t length = std::min<int64_t>(LoadLe32(record + kDataLengthOffset), input_->GetSize() - start);
  if (input_->Seek(start, 0) != start) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  struct SubDirectory {
    BYTE record[kRecordHead];
    std::wstring name;
  };
  std::vector<SubDirectory> subdirectories;
  BYTE identifier[256];
  while (input_->Tell() - start < length) {
    BYTE head[kRecordHead];
    if (!input_->ReadExact(head, 1)) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    if (head[0] == 0) continue;  // padding to the end of a sector
    int n = 0;
    if (!input_->ReadExact(head + 1, kRecordHead - 1) ||
        !input_->ReadExact(identifier, n = head[kIdentifierLengthOffset])) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    // A record shorter than its own identifier would send the walk backwards.
    int rest = head[0] - kRecordHead - n;
    if (rest < 0) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    uint32_t itemExtent = LoadLe32(head + kExtentOffset);
    bool isFolder = (head[kFileFlagsOffset] & kFlagDirectory) != 0;
    // "." and ".." (identifiers 0 and 1), and folders that lead to this one or its parent.
    bool self = n == 1 && (identifier[0] == 0 || identifier[0] == 1);
    bool loop = isFolder && (itemExtent == extent || itemExtent == parentExtent);
    std::wstring name = self || loop ? std::wstring() : RecordName(identifier, n);
    if (!name.empty()) {
      std::wstring path = prefix.empty() ? name : prefix + L"\\" + name;
      VeskItemInfo* item = NewItem();
      if (!item) {
        error_ = VESK_E_HEADER;
        return FALSE;
      }
      // A name that would climb out of the image's tree leaves the item listed without one: its
      // extraction then fails with its own error, and nothing below it is read.
      bool named = SetItemNameW(item, path.c_str(), codePage_);
      {
        uint32_t dataLength = LoadLe32(head + kDataLengthOffset);
        item->attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        if (head[kFileFlagsOffset] & kFlagHidden) item->attributes |= FILE_ATTRIBUTE_HIDDEN;
        if (!isFolder) {
          item->packedSize = dataLength;
          item->unpackedSize = dataLength;
          item->dataPos = static_cast<uint64_t>(itemExtent) * static_cast<uint64_t>(blockSize_);
        }
        item->method = VESK_METHOD_STORE;
        item->timeValue = RecordTime(head + kTimeOffset);
        if (item->timeValue != 0) item->fileTime = TimeValueToFileTime(item->timeValue);
        if (!items_.Append(item)) {
          error_ = VESK_E_HEADER;
          return FALSE;
        }
        if (!ReportOpening(item)) return FALSE;
        if (isFolder && named) {
          subdirectories.push_back({});
          memcpy(subdirectories.back().record, head, kRecordHead);
          subdirectories.back().name = path;
        }
      }
    }
    if (rest > 0 && input_->Seek(rest, 1) < 0) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
  }
  BOOL result = TRUE;
  for (const SubDirectory& sub : subdirectories) {
    if (!ReadIsoDirectory(extent, sub.record, sub.name, depth + 1)) {
      if (error_ == VESK_E_CANCELLED) return FALSE;
      result = FALSE;
    }
  }
  return result;
}

BOOL CVeskUnISO::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  int64_t at = static_cast<int64_t>(item->dataPos);
  if (input_->Seek(at, 0) != at) {
    ReportError(VESK_E_DATA_OTHER, item);
    return FALSE;
  }
  // ISO items carry no CRC: the bytes are copied as stored.
  return ExtractStoredItem(item, input_, output);
}
