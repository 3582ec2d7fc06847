// Completing the time fields of a zip the outside library has just written: the local Unix
// time field of each entry written anew grows to Info-ZIP's form, its central record gains the
// Windows time field, and everything behind moves up by what was added.
#include "ZipTimeFields.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "EngineStreams.h"

namespace sevenzip {

namespace {

constexpr UINT32 kSigLocal = 0x04034B50, kSigCentral = 0x02014B50, kSigEnd = 0x06054B50;
constexpr UINT32 kSigEnd64 = 0x06064B50, kSigLocator64 = 0x07064B50;

// Local header.
constexpr size_t kLocalSize = 30, kLocalNameLength = 26, kLocalExtraLength = 28;
// Central record.
constexpr size_t kCentralSize = 46, kCentralVersionNeeded = 6, kCentralFlags = 8, kCentralPacked = 20,
                 kCentralUnpacked = 24, kCentralNameLength = 28, kCentralExtraLength = 30,
                 kCentralCommentLength = 32, kCentralDisk = 34, kCentralLocalOffset = 42;
// End of central directory.
constexpr size_t kEndSize = 22, kEndDisk = 4, kEndDirDisk = 6, kEndEntriesOnDisk = 8, kEndEntries = 10,
                 kEndDirSize = 12, kEndDirOffset = 16, kEndCommentLength = 20;
// Zip64 end record (as the library writes it, without extensible data) and its locator.
constexpr size_t kEnd64Size = 56, kEnd64RecordSize = 4, kEnd64Entries = 32, kEnd64DirSize = 40,
                 kEnd64DirOffset = 48, kEnd64EntriesOnDisk = 24;
constexpr UINT64 kEnd64Remaining = kEnd64Size - 12;
constexpr size_t kLocatorSize = 20, kLocatorEndOffset = 8;

constexpr uint16_t kExtraZip64 = 0x0001, kExtraNtfs = 0x000A, kExtraUnixTime = 0x5455;
constexpr size_t kExtraHeader = 4;
// The library's Unix field: flags (bit 0, modification time), then that time.
constexpr uint16_t kShortUnixTime = 5;
constexpr BYTE kUnixModified = 1, kUnixAccessed = 2;
// The Windows field: 4 reserved bytes, tag 1 of 24 bytes holding three 100 ns times.
constexpr uint16_t kNtfsSize = 32, kNtfsTag = 1, kNtfsTagSize = 24;
constexpr uint16_t kUtf8Names = 0x800;
constexpr uint16_t kZip64Version = 45;
constexpr UINT32 kDeferred32 = 0xFFFFFFFF;
constexpr uint16_t kDeferred16 = 0xFFFF;
constexpr UINT64 kUnixEpochAsFileTime = 116444736000000000ULL, kFileTimePerSecond = 10000000;
// Entries move in groups read and written at once; a larger one moves alone, in chunks.
constexpr UINT32 kMoveChunk = 1 << 20;
// Local headers are read through a window, so that those of small entries cost one read together.
constexpr size_t kHeaderWindow = 64 << 10;

uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
UINT32 Le32(const BYTE* p) { return Le16(p) | static_cast<UINT32>(Le16(p + 2)) << 16; }
UINT64 Le64(const BYTE* p) { return Le32(p) | static_cast<UINT64>(Le32(p + 4)) << 32; }
void Put16(BYTE* p, uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, UINT32 v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(BYTE* p, UINT64 v) {
  Put32(p, static_cast<UINT32>(v));
  Put32(p + 4, static_cast<UINT32>(v >> 32));
}
using Bytes = std::vector<BYTE>;
void Append16(Bytes& out, uint16_t v) {
  BYTE b[2];
  Put16(b, v);
  out.insert(out.end(), b, b + 2);
}
void Append32(Bytes& out, UINT32 v) {
  BYTE b[4];
  Put32(b, v);
  out.insert(out.end(), b, b + 4);
}
void Append64(Bytes& out, UINT64 v) {
  BYTE b[8];
  Put64(b, v);
  out.insert(out.end(), b, b + 8);
}

UINT64 FileTimeValue(const FILETIME& ft) {
  return static_cast<UINT64>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// Whole seconds since 1970 as a Unix field holds them; none before 1970 or past 2106.
std::optional<UINT32> UnixSeconds(const FILETIME& ft) {
  UINT64 v = FileTimeValue(ft);
  if (v < kUnixEpochAsFileTime) return std::nullopt;
  UINT64 seconds = (v - kUnixEpochAsFileTime) / kFileTimePerSecond;
  if (seconds > 0xFFFFFFFFULL) return std::nullopt;
  return static_cast<UINT32>(seconds);
}

struct ExtraField {
  uint16_t id;
  size_t at;  // of its header, within the extra block
  uint16_t size;
};

// The fields of an extra block, or nothing when they do not fill it exactly.
std::optional<std::vector<ExtraField>> SplitExtra(const BYTE* data, size_t length) {
  std::vector<ExtraField> fields;
  size_t at = 0;
  while (at < length) {
    if (length - at < kExtraHeader) return std::nullopt;
    uint16_t size = Le16(data + at + 2);
    if (length - at - kExtraHeader < size) return std::nullopt;
    fields.push_back({Le16(data + at), at, size});
    at += kExtraHeader + size;
  }
  return fields;
}

// The one short Unix time field of an extra block the library wrote, where no Windows field stands.
const ExtraField* LibraryUnixTime(const std::vector<ExtraField>& fields) {
  const ExtraField* found = nullptr;
  for (const ExtraField& f : fields) {
    if (f.id == kExtraNtfs) return nullptr;
    if (f.id != kExtraUnixTime) continue;
    if (found || f.size != kShortUnixTime) return nullptr;
    found = &f;
  }
  return found;
}

bool ReadAt(CEngineFile& file, UINT64 at, void* buffer, size_t size) {
  if (!file.Seek(static_cast<INT64>(at), FILE_BEGIN, nullptr)) return false;
  auto* p = static_cast<BYTE*>(buffer);
  while (size > 0) {
    UINT32 done = 0;
    if (!file.Read(p, static_cast<UINT32>(std::min<size_t>(size, CEngineFile::kMaxChunk)), &done) || done == 0)
      return false;
    p += done;
    size -= done;
  }
  return true;
}

HRESULT WriteAt(CEngineFile& file, UINT64 at, const void* buffer, size_t size) {
  if (!file.Seek(static_cast<INT64>(at), FILE_BEGIN, nullptr)) return HResultFromLastError();
  const auto* p = static_cast<const BYTE*>(buffer);
  while (size > 0) {
    UINT32 done = 0;
    if (!file.Write(p, static_cast<UINT32>(std::min<size_t>(size, CEngineFile::kMaxChunk)), &done))
      return HResultFromLastError();
    if (done == 0) return E_FAIL;
    p += done;
    size -= done;
  }
  return S_OK;
}

// Moves [from, from + length) up by `by` bytes, last chunk first, so that nothing not yet moved
// is written over.
HRESULT MoveUp(CEngineFile& file, UINT64 from, UINT64 length, UINT64 by, BYTE* buffer) {
  while (length > 0) {
    UINT32 n = static_cast<UINT32>(std::min<UINT64>(length, kMoveChunk));
    UINT64 at = from + length - n;
    if (!ReadAt(file, at, buffer, n)) return HResultFromLastError();
    HRESULT hr = WriteAt(file, at + by, buffer, n);
    if (hr != S_OK) return hr;
    length -= n;
  }
  return S_OK;
}

// Reads the local headers, in the order they stand, through one window of the file.
class HeaderReader {
 public:
  HeaderReader(CEngineFile& file, UINT64 end) : file_(file), end_(end) {}
  bool Read(UINT64 at, void* out, size_t size) {
    if (at < at_ || at - at_ > filled_ || filled_ - (at - at_) < size) {
      if (size > kHeaderWindow) return ReadAt(file_, at, out, size);
      if (at >= end_) return false;
      filled_ = static_cast<size_t>(std::min<UINT64>(kHeaderWindow, end_ - at));
      at_ = at;
      window_.resize(kHeaderWindow);
      if (!ReadAt(file_, at, window_.data(), filled_)) {
        filled_ = 0;
        return false;
      }
      if (filled_ < size) return false;
    }
    memcpy(out, window_.data() + (at - at_), size);
    return true;
  }

 private:
  CEngineFile& file_;
  UINT64 end_;
  Bytes window_;
  UINT64 at_ = 0;
  size_t filled_ = 0;
};

// The end of the central directory: where it starts, its size and entry count, and the records
// behind it.
struct EndRecords {
  UINT64 dirOffset = 0, dirSize = 0, entries = 0;
  UINT64 end64At = 0;  // archive offset of the zip64 end record, when there is one
  bool zip64 = false;
  Bytes end;  // the end record with its comment
};

std::optional<EndRecords> ReadEndRecords(CEngineFile& file, UINT64 start, UINT64 fileLength) {
  if (fileLength < start + kEndSize) return std::nullopt;
  const UINT64 archiveLength = fileLength - start;
  const size_t tailLength = static_cast<size_t>(std::min<UINT64>(archiveLength, kEndSize + 0xFFFF));
  Bytes tail(tailLength);
  if (!ReadAt(file, fileLength - tailLength, tail.data(), tailLength)) return std::nullopt;
  // The last signature whose comment reaches exactly to the end.
  size_t at = tailLength - kEndSize + 1;
  for (;;) {
    if (at == 0) return std::nullopt;
    at--;
    if (Le32(&tail[at]) == kSigEnd && Le16(&tail[at + kEndCommentLength]) == tailLength - at - kEndSize) break;
  }
  EndRecords r;
  const BYTE* e = &tail[at];
  // A set of disks is not one file to rewrite.
  if (Le16(e + kEndDisk) != 0 || Le16(e + kEndDirDisk) != 0) return std::nullopt;
  r.end.assign(tail.begin() + static_cast<std::ptrdiff_t>(at), tail.end());
  r.entries = Le16(e + kEndEntries);
  r.dirSize = Le32(e + kEndDirSize);
  r.dirOffset = Le32(e + kEndDirOffset);
  UINT64 endAt = archiveLength - (tailLength - at);
  UINT64 dirEnd = endAt;
  if (endAt >= kLocatorSize) {
    BYTE locator[kLocatorSize];
    if (!ReadAt(file, start + endAt - kLocatorSize, locator, kLocatorSize)) return std::nullopt;
    if (Le32(locator) == kSigLocator64) {
      r.zip64 = true;
      r.end64At = Le64(locator + kLocatorEndOffset);
      BYTE end64[kEnd64Size];
      if (r.end64At + kEnd64Size + kLocatorSize != endAt) return std::nullopt;
      if (!ReadAt(file, start + r.end64At, end64, kEnd64Size)) return std::nullopt;
      if (Le32(end64) != kSigEnd64 || Le64(end64 + kEnd64RecordSize) != kEnd64Remaining) return std::nullopt;
      r.entries = Le64(end64 + kEnd64Entries);
      r.dirSize = Le64(end64 + kEnd64DirSize);
      r.dirOffset = Le64(end64 + kEnd64DirOffset);
      dirEnd = r.end64At;
    }
  }
  // The directory ends where the end records start: nothing unknown stands between.
  if (r.dirOffset > dirEnd || dirEnd - r.dirOffset != r.dirSize) return std::nullopt;
  return r;
}

// One central record, read from the directory, and what is done with it.
struct Record {
  size_t at = 0, length = 0;  // within the old directory
  size_t nameLength = 0, extraLength = 0;
  std::vector<ExtraField> extra;
  UINT64 localOffset = 0;
  // Set when its time fields are completed.
  bool complete = false;
  const ExtraField* unixTime = nullptr;
  size_t localHeaderLength = 0;
  Bytes localHeader;  // the new local header, name and extra
  UINT32 modified = 0, accessed = 0;
  const ZipEntryTimes* times = nullptr;
};

// The zip64 values a record carries, in the order the format gives them.
struct Zip64Values {
  std::optional<UINT64> unpacked, packed, localOffset;
  std::optional<UINT32> disk;
};

std::optional<Zip64Values> ReadZip64(const BYTE* header, const BYTE* extra, const std::vector<ExtraField>& fields) {
  Zip64Values v;
  const ExtraField* field = nullptr;
  for (const ExtraField& f : fields)
    if (f.id == kExtraZip64) field = &f;
  const bool unpacked = Le32(header + kCentralUnpacked) == kDeferred32;
  const bool packed = Le32(header + kCentralPacked) == kDeferred32;
  const bool offset = Le32(header + kCentralLocalOffset) == kDeferred32;
  const bool disk = Le16(header + kCentralDisk) == kDeferred16;
  if (!field) {
    if (unpacked || packed || offset || disk) return std::nullopt;
    return v;
  }
  const BYTE* d = extra + field->at + kExtraHeader;
  size_t left = field->size;
  auto take = [&](std::optional<UINT64>& out) {
    if (left < 8) return false;
    out = Le64(d);
    d += 8;
    left -= 8;
    return true;
  };
  if (unpacked && !take(v.unpacked)) return std::nullopt;
  if (packed && !take(v.packed)) return std::nullopt;
  if (offset && !take(v.localOffset)) return std::nullopt;
  if (disk) {
    if (left < 4) return std::nullopt;
    v.disk = Le32(d);
  }
  return v;
}

// The names the library was given for the entries it wrote anew: a record that does not bear
// its entry's name means the records are not in the list's order, and nothing is changed.
bool SameName(const BYTE* header, const BYTE* name, size_t length, const std::string& expected) {
  bool ascii = std::all_of(name, name + length, [](BYTE c) { return c < 0x80; });
  if (!ascii && !(Le16(header + kCentralFlags) & kUtf8Names)) return true;  // stored in a code page
  std::string stored(reinterpret_cast<const char*>(name), length);
  std::string want = expected;
  if (!stored.empty() && stored.back() == '/') stored.pop_back();
  if (!want.empty() && want.back() == '/') want.pop_back();
  return stored == want;
}

void AppendNtfsField(Bytes& out, const ZipEntryTimes& t) {
  BYTE f[kExtraHeader + kNtfsSize] = {};
  Put16(f, kExtraNtfs);
  Put16(f + 2, kNtfsSize);
  Put16(f + 8, kNtfsTag);
  Put16(f + 10, kNtfsTagSize);
  Put64(f + 12, FileTimeValue(t.modified));
  Put64(f + 20, FileTimeValue(t.accessed));
  Put64(f + 28, FileTimeValue(t.created));
  out.insert(out.end(), f, f + sizeof f);
}

// The record's new bytes at its new local offset.
bool BuildCentral(const BYTE* old, const Record& r, UINT64 newOffset, Bytes& out) {
  const BYTE* extra = old + kCentralSize + r.nameLength;
  std::optional<Zip64Values> z = ReadZip64(old, extra, r.extra);
  if (!z) return false;
  Bytes header(old, old + kCentralSize + r.nameLength);
  bool offsetIn64 = z->localOffset.has_value() || newOffset >= kDeferred32;
  if (offsetIn64) {
    z->localOffset = newOffset;
    Put32(&header[kCentralLocalOffset], kDeferred32);
    if (Le16(&header[kCentralVersionNeeded]) < kZip64Version) Put16(&header[kCentralVersionNeeded], kZip64Version);
  } else {
    Put32(&header[kCentralLocalOffset], static_cast<UINT32>(newOffset));
  }
  Bytes newExtra;
  bool zip64Written = false;
  auto appendZip64 = [&]() {
    Bytes values;
    if (z->unpacked) Append64(values, *z->unpacked);
    if (z->packed) Append64(values, *z->packed);
    if (z->localOffset) Append64(values, *z->localOffset);
    if (z->disk) Append32(values, *z->disk);
    if (values.empty()) return;
    Append16(newExtra, kExtraZip64);
    Append16(newExtra, static_cast<uint16_t>(values.size()));
    newExtra.insert(newExtra.end(), values.begin(), values.end());
    zip64Written = true;
  };
  for (const ExtraField& f : r.extra) {
    const BYTE* begin = extra + f.at;
    if (f.id == kExtraZip64) {
      appendZip64();
    } else if (r.complete && &f == r.unixTime) {
      Append16(newExtra, kExtraUnixTime);
      Append16(newExtra, kShortUnixTime);
      // The central field names the times the local one holds, but carries the first only.
      newExtra.push_back(kUnixModified | kUnixAccessed);
      newExtra.insert(newExtra.end(), begin + kExtraHeader + 1, begin + kExtraHeader + kShortUnixTime);
      AppendNtfsField(newExtra, *r.times);
    } else {
      newExtra.insert(newExtra.end(), begin, begin + kExtraHeader + f.size);
    }
  }
  if (!zip64Written) appendZip64();
  if (newExtra.size() > 0xFFFF) return false;
  Put16(&header[kCentralExtraLength], static_cast<uint16_t>(newExtra.size()));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), newExtra.begin(), newExtra.end());
  const BYTE* comment = extra + r.extraLength;
  out.insert(out.end(), comment, comment + Le16(old + kCentralCommentLength));
  return true;
}

// Reads the entry's local header and builds its new one: the Unix field holds the access time too.
bool PrepareLocal(HeaderReader& file, UINT64 start, UINT64 blockLength, Record& r) {
  BYTE fixed[kLocalSize];
  if (blockLength < kLocalSize || !file.Read(start + r.localOffset, fixed, kLocalSize)) return false;
  if (Le32(fixed) != kSigLocal || Le16(fixed + kLocalNameLength) != r.nameLength) return false;
  const size_t extraLength = Le16(fixed + kLocalExtraLength);
  r.localHeaderLength = kLocalSize + r.nameLength + extraLength;
  if (r.localHeaderLength > blockLength || extraLength + 4 > 0xFFFF) return false;
  Bytes old(r.localHeaderLength);
  if (!file.Read(start + r.localOffset, old.data(), old.size())) return false;
  const BYTE* extra = old.data() + kLocalSize + r.nameLength;
  std::optional<std::vector<ExtraField>> fields = SplitExtra(extra, extraLength);
  if (!fields) return false;
  const ExtraField* unixTime = LibraryUnixTime(*fields);
  if (!unixTime) return false;
  // Both fields hold the same time, or this is not the entry the record names.
  if (Le32(extra + unixTime->at + kExtraHeader + 1) != r.modified) return false;
  const size_t fieldEnd = kLocalSize + r.nameLength + unixTime->at + kExtraHeader + kShortUnixTime;
  Bytes header(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(fieldEnd));
  Put16(&header[kLocalExtraLength], static_cast<uint16_t>(extraLength + 4));
  const size_t fieldAt = kLocalSize + r.nameLength + unixTime->at;
  Put16(&header[fieldAt + 2], kShortUnixTime + 4);
  header[fieldAt + kExtraHeader] = kUnixModified | kUnixAccessed;
  Append32(header, r.accessed);
  header.insert(header.end(), old.begin() + static_cast<std::ptrdiff_t>(fieldEnd), old.end());
  r.localHeader = std::move(header);
  return true;
}

}  // namespace

HRESULT CompleteZipTimeFields(CEngineFile& file, UINT64 start, const std::vector<ZipEntryTimes>& entries) {
  try {
    UINT64 fileLength = 0;
    if (!file.GetLength(&fileLength)) return HResultFromLastError();
    std::optional<EndRecords> ends = ReadEndRecords(file, start, fileLength);
    if (!ends || ends->entries != entries.size() || ends->entries == 0) return S_OK;
    // The directory is held whole while the entries move; its size was checked against the file.
    Bytes dir(static_cast<size_t>(ends->dirSize));
    if (!ReadAt(file, start + ends->dirOffset, dir.data(), dir.size())) return S_OK;

    std::vector<Record> records(entries.size());
    size_t at = 0;
    bool any = false;
    for (size_t i = 0; i < records.size(); i++) {
      Record& r = records[i];
      if (dir.size() - at < kCentralSize || Le32(&dir[at]) != kSigCentral) return S_OK;
      const BYTE* h = &dir[at];
      r.at = at;
      r.nameLength = Le16(h + kCentralNameLength);
      r.extraLength = Le16(h + kCentralExtraLength);
      r.length = kCentralSize + r.nameLength + r.extraLength + Le16(h + kCentralCommentLength);
      if (dir.size() - at < r.length) return S_OK;
      std::optional<std::vector<ExtraField>> fields = SplitExtra(h + kCentralSize + r.nameLength, r.extraLength);
      if (!fields) return S_OK;
      r.extra = std::move(*fields);
      std::optional<Zip64Values> z = ReadZip64(h, h + kCentralSize + r.nameLength, r.extra);
      if (!z) return S_OK;
      r.localOffset = z->localOffset ? *z->localOffset : Le32(h + kCentralLocalOffset);
      if (r.localOffset >= ends->dirOffset) return S_OK;
      at += r.length;
      const ZipEntryTimes& t = entries[i];
      if (!t.writtenAnew) continue;
      if (!SameName(h, h + kCentralSize, r.nameLength, t.name)) return S_OK;
      r.unixTime = LibraryUnixTime(r.extra);
      std::optional<UINT32> modified = UnixSeconds(t.modified);
      if (!r.unixTime || !modified) continue;
      // The library's field holds this entry's time, or the records are not the list's.
      if (Le32(h + kCentralSize + r.nameLength + r.unixTime->at + kExtraHeader + 1) != *modified) return S_OK;
      if (r.extraLength + kNtfsSize + kExtraHeader > 0xFFFF) continue;
      std::optional<UINT32> accessed = UnixSeconds(t.accessed);
      r.modified = *modified;
      r.accessed = accessed && FileTimeValue(t.accessed) != 0 ? *accessed : *modified;
      r.times = &t;
      r.complete = true;
      any = true;
    }
    if (at != dir.size() || !any) return S_OK;

    // The entries in the order they stand in the file; each runs to the next one.
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return records[a].localOffset < records[b].localOffset; });
    for (size_t k = 0; k + 1 < order.size(); k++)
      if (records[order[k]].localOffset == records[order[k + 1]].localOffset) return S_OK;
    auto blockEnd = [&](size_t k) {
      return k + 1 < order.size() ? records[order[k + 1]].localOffset : ends->dirOffset;
    };
    HeaderReader headers(file, start + ends->dirOffset);
    for (size_t k = 0; k < order.size(); k++) {
      Record& r = records[order[k]];
      if (r.complete && !PrepareLocal(headers, start, blockEnd(k) - r.localOffset, r)) r.complete = false;
    }

    // New offsets, and the directory that names them.
    std::vector<UINT64> shiftBefore(order.size());
    UINT64 shift = 0;
    for (size_t k = 0; k < order.size(); k++) {
      shiftBefore[k] = shift;
      if (records[order[k]].complete) shift += 4;
    }
    if (shift == 0) return S_OK;
    std::vector<UINT64> newOffset(records.size());
    for (size_t k = 0; k < order.size(); k++) newOffset[order[k]] = records[order[k]].localOffset + shiftBefore[k];
    Bytes newDir;
    newDir.reserve(dir.size() + records.size() * (kNtfsSize + kExtraHeader));
    for (size_t i = 0; i < records.size(); i++)
      if (!BuildCentral(&dir[records[i].at], records[i], newOffset[i], newDir)) return S_OK;

    const UINT64 dirOffset = ends->dirOffset + shift;
    const UINT64 dirSize = newDir.size();
    Bytes tail = std::move(newDir);
    const bool zip64 = ends->zip64 || records.size() >= kDeferred16 || dirOffset >= kDeferred32 ||
                       dirSize >= kDeferred32;
    if (zip64) {
      const UINT64 end64At = dirOffset + dirSize;
      Bytes end64;
      Append32(end64, kSigEnd64);
      Append64(end64, kEnd64Remaining);
      Append16(end64, kZip64Version);
      Append16(end64, kZip64Version);
      Append32(end64, 0);
      Append32(end64, 0);
      Append64(end64, records.size());
      Append64(end64, records.size());
      Append64(end64, dirSize);
      Append64(end64, dirOffset);
      tail.insert(tail.end(), end64.begin(), end64.end());
      Append32(tail, kSigLocator64);
      Append32(tail, 0);
      Append64(tail, end64At);
      Append32(tail, 1);
    }
    Bytes end = ends->end;
    const uint16_t count = static_cast<uint16_t>(std::min<size_t>(records.size(), kDeferred16));
    Put16(&end[kEndEntriesOnDisk], count);
    Put16(&end[kEndEntries], count);
    Put32(&end[kEndDirSize], static_cast<UINT32>(std::min<UINT64>(dirSize, kDeferred32)));
    Put32(&end[kEndDirOffset], static_cast<UINT32>(std::min<UINT64>(dirOffset, kDeferred32)));
    tail.insert(tail.end(), end.begin(), end.end());

    // From here on the file is being rewritten: a failure is the operation's. The last entries
    // move first, each to where it ends at the start of the one after it.
    auto shiftAfter = [&](size_t k) { return shiftBefore[k] + (records[order[k]].complete ? 4 : 0); };
    std::unique_ptr<BYTE[]> buffer(new BYTE[kMoveChunk]);
    for (size_t k = order.size(); k > 0 && shiftAfter(k - 1) > 0;) {
      const UINT64 groupEnd = blockEnd(k - 1);
      // The group as it will stand, its headers grown, fits the buffer.
      size_t first = k - 1;
      while (first > 0 && shiftAfter(first - 1) > 0 &&
             groupEnd - records[order[first - 1]].localOffset + shiftAfter(k - 1) - shiftBefore[first - 1] <= kMoveChunk)
        first--;
      const UINT64 groupStart = records[order[first]].localOffset;
      const UINT64 grown = shiftAfter(k - 1) - shiftBefore[first];
      HRESULT hr = S_OK;
      if (groupEnd - groupStart + grown > kMoveChunk) {
        // One large entry: its data in chunks, then its header.
        const Record& r = records[order[first]];
        const UINT64 kept = r.complete ? r.localHeaderLength : 0;
        hr = MoveUp(file, start + groupStart + kept, groupEnd - groupStart - kept, shiftAfter(first), buffer.get());
        if (hr == S_OK && r.complete)
          hr = WriteAt(file, start + groupStart + shiftBefore[first], r.localHeader.data(), r.localHeader.size());
      } else {
        // Read behind room for what grows, then laid out from the front: each entry's new place
        // lies at or before its old one, so nothing is written over before it is moved.
        const size_t length = static_cast<size_t>(groupEnd - groupStart), room = static_cast<size_t>(grown);
        BYTE* in = buffer.get() + room;
        if (!ReadAt(file, start + groupStart, in, length)) return HResultFromLastError();
        BYTE* out = buffer.get();
        for (size_t j = first; j < k; j++) {
          const Record& r = records[order[j]];
          const BYTE* block = in + (r.localOffset - groupStart);
          size_t size = static_cast<size_t>(blockEnd(j) - r.localOffset);
          if (r.complete) {
            memcpy(out, r.localHeader.data(), r.localHeader.size());
            out += r.localHeader.size();
            block += r.localHeaderLength;
            size -= r.localHeaderLength;
          }
          memmove(out, block, size);
          out += size;
        }
        hr = WriteAt(file, start + groupStart + shiftBefore[first], buffer.get(), length + room);
      }
      if (hr != S_OK) return hr;
      k = first;
    }
    return WriteAt(file, start + dirOffset, tail.data(), tail.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace sevenzip
