#include "VeskUnISO.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>
#include "ByteOrder.h"
#include "winplat/itempath.h"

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
// Set on every record of a file but its last: the file goes on in the next record of its name.
constexpr BYTE kFlagMultiExtent = 0x80;
// Piece in which the parts of a file stored in several extents are copied.
constexpr size_t kExtentPiece = 1 << 16;

// System Use entries (SUSP): a 2-letter signature, the entry's length and version, its data.
constexpr int kEntryHead = 4;
// Continuation areas followed for one record at most; a chain of them is damage.
constexpr int kMaxContinuations = 8;
// Rock Ridge NM and SL flags.
constexpr BYTE kNameContinues = 0x01;
constexpr BYTE kNameCurrent = 0x02;
constexpr BYTE kNameParent = 0x04;
constexpr BYTE kComponentContinues = 0x01;
// TF entry flags: which time stamps follow, in the order of their bits, and whether each is the
// 17-byte text form rather than the 7-byte one of a directory record.
constexpr BYTE kTimeModified = 0x02;
constexpr BYTE kTimeLongForm = 0x80;
constexpr int kTimeStampKinds = 7;
constexpr BYTE kComponentCurrent = 0x02;
constexpr BYTE kComponentParent = 0x04;
constexpr BYTE kComponentRoot = 0x08;
constexpr uint32_t kModeTypeMask = 0xF000;
constexpr uint32_t kModeLink = 0xA000;


struct ItemFree {
  void operator()(VeskItemInfo* item) const { FreeItem(item); }
};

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

void CVeskUnISO::ReadRockRidge(const BYTE* area, int length, SRockRidge* out, int hops) {
  for (int at = 0; at + kEntryHead <= length;) {
    const BYTE* e = area + at;
    int size = e[2];
    if (size < kEntryHead || at + size > length) break;
    if (e[0] == 'S' && e[1] == 'T') break;
    if (e[0] == 'N' && e[1] == 'M' && size > kEntryHead) {
      BYTE flags = e[4];
      if (!(flags & (kNameCurrent | kNameParent))) {
        out->name.append(reinterpret_cast<const char*>(e + 5), static_cast<size_t>(size - 5));
        out->hasName = true;
      }
      (void)kNameContinues;
    } else if (e[0] == 'P' && e[1] == 'X' && size >= 12) {
      out->mode = LoadLe32(e + 4);
      if ((out->mode & kModeTypeMask) == kModeLink) out->isLink = true;
    } else if (e[0] == 'T' && e[1] == 'F' && size > kEntryHead) {
      // The entry's own modification time (a link's differs from the record's, which the
      // recorder takes from what the link names). The text form is left to the record's time.
      BYTE flags = e[4];
      if (!(flags & kTimeLongForm)) {
        constexpr int kShortStamp = 7;
        for (int bit = 0, c = 5; bit < kTimeStampKinds && c + kShortStamp <= size; bit++) {
          if (!(flags & (1 << bit))) continue;
          if ((1 << bit) == kTimeModified) out->modified = RecordTime(e + c);
          c += kShortStamp;
        }
      }
    } else if (e[0] == 'S' && e[1] == 'L' && size > kEntryHead) {
      out->isLink = true;
      for (int c = 5; c + 2 <= size;) {
        BYTE flags = e[c];
        int n = e[c + 1];
        if (c + 2 + n > size) break;
        if (!out->componentOpen && !out->target.empty() && out->target.back() != '/') out->target += '/';
        if (flags & kComponentRoot) out->target = "/";
        else if (flags & kComponentParent) out->target += "..";
        else if (flags & kComponentCurrent) out->target += ".";
        else out->target.append(reinterpret_cast<const char*>(e + c + 2), static_cast<size_t>(n));
        out->componentOpen = (flags & kComponentContinues) != 0;
        c += 2 + n;
      }
    } else if (e[0] == 'C' && e[1] == 'L' && size >= 12) {
      out->childLink = LoadLe32(e + 4);
    } else if (e[0] == 'R' && e[1] == 'E') {
      out->relocated = true;
    } else if (e[0] == 'C' && e[1] == 'E' && size >= 28 && hops < kMaxContinuations) {
      // The entries go on in a continuation area elsewhere in the image.
      int64_t where = static_cast<int64_t>(LoadLe32(e + 4)) * blockSize_ + LoadLe32(e + 12);
      uint32_t more = LoadLe32(e + 20);
      if (more > 0 && more <= static_cast<uint32_t>(blockSize_)) {
        std::vector<BYTE> next(more);
        int64_t back = input_->Tell();
        if (input_->Seek(where, 0) == where && input_->ReadExact(next.data(), more))
          ReadRockRidge(next.data(), static_cast<int>(more), out, hops + 1);
        input_->Seek(back, 0);
      }
    }
    at += size;
  }
}

bool CVeskUnISO::DetectRockRidge(const BYTE* rootRecord, bool* damaged) {
  // The root's first record is its "." record; an SP entry opens its System Use area.
  int64_t start = static_cast<int64_t>(LoadLe32(rootRecord + kExtentOffset)) * blockSize_;
  BYTE record[256];
  if (input_->Seek(start, 0) != start || !input_->ReadExact(record, 1) || record[0] < kRecordHead + 1 ||
      !input_->ReadExact(record + 1, record[0] - 1) || record[kIdentifierLengthOffset] != 1) {
    *damaged = true;
    return false;
  }
  int n = record[kIdentifierLengthOffset];
  int use = kRecordHead + n + ((n & 1) ? 0 : 1);
  if (use + 7 > record[0]) return false;
  const BYTE* e = record + use;
  if (e[0] != 'S' || e[1] != 'P' || e[2] < 7 || e[4] != 0xBE || e[5] != 0xEF) return false;
  suspSkip_ = e[6];
  return true;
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
  // Rock Ridge keeps on the primary tree what Joliet's has not: symbolic links (which a Joliet
  // tree holds as empty files, or not at all), modes and long names. An image with both is read
  // through its primary tree.
  if (chosen->at(0) == kTypePrimary && LoadLe16(chosen->data() + kBlockSizeOffset) == kBlockSize) {
    // A primary tree whose root cannot be read is damage, whatever a Joliet tree beside it
    // holds: read through that tree, a link would come out as an empty file.
    bool damaged = false;
    rockRidge_ = DetectRockRidge(chosen->data() + kRootRecordOffset, &damaged);
    if (damaged) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
  }
  for (auto it = descriptors.rbegin(); it != descriptors.rend() && !rockRidge_; ++it) {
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
    // The folder that holds the moved folders: listed only when something is left in it.
    std::unique_ptr<VeskItemInfo, ItemFree> heldBack;
  };
  std::vector<SubDirectory> subdirectories;
  BYTE identifier[256];
  BOOL result = TRUE;
  // The file whose last record said that it goes on in the next one, and that record's name.
  VeskItemInfo* continued = nullptr;
  std::wstring continuedName;
  auto chainBroken = [&] {
    // A file whose further parts are missing would come out short: the image is damaged.
    if (error_ == VESK_OK) error_ = VESK_E_HEADER;
    result = FALSE;
    continued = nullptr;
  };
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
    BYTE systemUse[256];
    if (rest > 0 && !input_->ReadExact(systemUse, rest)) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    SRockRidge rr;
    if (rockRidge_) {
      // The System Use area follows the identifier and its padding byte.
      int from = ((n & 1) ? 0 : 1) + suspSkip_;
      if (from < rest) ReadRockRidge(systemUse + from, rest - from, &rr, 0);
    }
    // A moved folder is listed where its CL record stands, never in the folder it was moved to.
    if (rr.relocated) continue;
    uint32_t itemExtent = LoadLe32(head + kExtentOffset);
    bool isFolder = (head[kFileFlagsOffset] & kFlagDirectory) != 0;
    if (rr.childLink != 0 && !isFolder) {
      // The record stands for the moved folder: it takes the folder's extent and length from
      // the folder's own "." record.
      BYTE dot[kRecordHead];
      const int64_t back = input_->Tell();
      const int64_t at = static_cast<int64_t>(rr.childLink) * blockSize_;
      if (input_->Seek(at, 0) != at || !input_->ReadExact(dot, kRecordHead) || !(dot[kFileFlagsOffset] & kFlagDirectory) ||
          input_->Seek(back, 0) != back) {
        error_ = VESK_E_HEADER;
        return FALSE;
      }
      memcpy(head + kExtentOffset, dot + kExtentOffset, 8);
      memcpy(head + kDataLengthOffset, dot + kDataLengthOffset, 8);
      head[kFileFlagsOffset] |= kFlagDirectory;
      itemExtent = LoadLe32(head + kExtentOffset);
      isFolder = true;
    }
    // "." and ".." (identifiers 0 and 1), and folders that lead to this one or its parent.
    bool self = n == 1 && (identifier[0] == 0 || identifier[0] == 1);
    bool loop = isFolder && (itemExtent == extent || itemExtent == parentExtent);
    std::wstring name;
    if (!self && !loop && rr.hasName) {
      wchar_t* wide = MultiByteToWide(rr.name.c_str(), codePage_);
      if (wide) name = wide;
      free(wide);
    }
    if (!self && !loop && name.empty()) name = RecordName(identifier, n);
    const bool goesOn = !isFolder && (head[kFileFlagsOffset] & kFlagMultiExtent) != 0;
    if (continued) {
      auto* extents = dynamic_cast<CIsoExtents*>(continued->extra);
      if (!isFolder && extents && name == continuedName) {
        // The next part of the file in hand: it adds to that item, listed once.
        const uint64_t part = LoadLe32(head + kDataLengthOffset);
        extents->parts.push_back({static_cast<int64_t>(itemExtent) * blockSize_, part});
        continued->packedSize += part;
        continued->unpackedSize += static_cast<int64_t>(part);
        if (!goesOn) continued = nullptr;
        continue;
      }
      chainBroken();
    }
    if (!name.empty()) {
      // Rock Ridge names are Unix names: a backslash in one is a character of it.
      const std::wstring part = winplat::ItemPartOf(name);
      std::wstring path = prefix.empty() ? part : prefix + L"\\" + part;
      VeskItemInfo* item = NewItem();
      if (!item) {
        error_ = VESK_E_HEADER;
        return FALSE;
      }
      // A name that would climb out of the image's tree leaves the item listed without one: its
      // extraction then fails with its own error, and nothing below it is read.
      bool named = SetItemPathW(item, path.c_str(), codePage_);
      {
        uint32_t dataLength = LoadLe32(head + kDataLengthOffset);
        item->attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        if (head[kFileFlagsOffset] & kFlagHidden) item->attributes |= FILE_ATTRIBUTE_HIDDEN;
        // The permissions Rock Ridge stored, beside the attributes as other Unix formats keep them.
        item->attributes |= UnixModeAttributes(rr.mode & 07777);
        if (!isFolder && rr.isLink) {
          // A symbolic link: no data of its own, its target in the entries.
          auto* link = new (std::nothrow) CIsoLink;
          if (link) link->target = rr.target;
          item->extra = link;
          item->attributes = FILE_ATTRIBUTE_REPARSE_POINT;
          item->unpackedSize = static_cast<int64_t>(rr.target.size());
        } else if (!isFolder) {
          item->packedSize = dataLength;
          item->unpackedSize = dataLength;
          item->dataPos = static_cast<uint64_t>(itemExtent) * static_cast<uint64_t>(blockSize_);
          if (goesOn) {
            auto* extents = new (std::nothrow) CIsoExtents;
            if (!extents) {
              error_ = VESK_E_HEADER;
              return FALSE;
            }
            extents->parts.push_back({static_cast<int64_t>(item->dataPos), dataLength});
            item->extra = extents;
            continued = item;
            continuedName = name;
          }
        }
        item->method = VESK_METHOD_STORE;
        item->timeValue = rr.modified != 0 ? rr.modified : RecordTime(head + kTimeOffset);
        if (item->timeValue != 0) item->fileTime = TimeValueToFileTime(item->timeValue);
        // genisoimage's folder of moved folders, at the top: what it held is listed in place.
        const bool holdsMoved = rockRidge_ && isFolder && named && depth == 0 && name == L"rr_moved";
        if (!holdsMoved) {
          if (!items_.Append(item)) {
            error_ = VESK_E_HEADER;
            return FALSE;
          }
          if (!ReportOpening(item)) return FALSE;
        }
        if (isFolder && named) {
          subdirectories.push_back({});
          memcpy(subdirectories.back().record, head, kRecordHead);
          subdirectories.back().name = path;
          if (holdsMoved) subdirectories.back().heldBack.reset(item);
        }
      }
    }
  }
  if (continued) chainBroken();
  for (SubDirectory& sub : subdirectories) {
    const int before = items_.Count();
    const BOOL walked = ReadIsoDirectory(extent, sub.record, sub.name, depth + 1);
    if (sub.heldBack && items_.Count() > before) {
      VeskItemInfo* held = sub.heldBack.release();
      if (!items_.Append(held) || !ReportOpening(held)) return FALSE;
    }
    if (!walked) {
      if (error_ == VESK_E_CANCELLED) return FALSE;
      result = FALSE;
    }
  }
  return result;
}

BOOL CVeskUnISO::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (auto* link = dynamic_cast<CIsoLink*>(item->extra)) {
    // A link's data is its target, as the other readers give a link member's.
    const auto* data = reinterpret_cast<const BYTE*>(link->target.data());
    return link->target.empty() || WriteChunk(item, output, data, link->target.size()) ? TRUE : FALSE;
  }
  if (auto* extents = dynamic_cast<CIsoExtents*>(item->extra)) return ExtractExtents(item, *extents, output);
  int64_t at = static_cast<int64_t>(item->dataPos);
  if (input_->Seek(at, 0) != at) {
    ReportError(VESK_E_DATA_OTHER, item);
    return FALSE;
  }
  // ISO items carry no CRC: the bytes are copied as stored.
  return ExtractStoredItem(item, input_, output);
}

BOOL CVeskUnISO::ExtractExtents(VeskItemInfo* item, const CIsoExtents& extents, IVeskOutStream* output) {
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kExtentPiece]);
  if (!buffer) {
    ReportError(VESK_E_READ, item);
    return FALSE;
  }
  for (const auto& [at, size] : extents.parts) {
    if (input_->Seek(at, 0) != at) {
      ReportError(VESK_E_DATA_OTHER, item);
      return FALSE;
    }
    for (uint64_t left = size; left > 0;) {
      if (Stopped()) return FALSE;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kExtentPiece));
      if (!input_->ReadExact(buffer.get(), static_cast<int64_t>(n))) {
        ReportError(VESK_E_READ, item);
        return FALSE;
      }
      if (!WriteChunk(item, output, buffer.get(), n)) return FALSE;
      ReportProgress(static_cast<int64_t>(n), static_cast<int64_t>(n));
      left -= n;
    }
  }
  return TRUE;
}
