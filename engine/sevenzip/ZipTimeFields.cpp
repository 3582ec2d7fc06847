// Completing the time fields of a zip as the outside library writes it: the local Unix time
// field of each entry written anew grows to Info-ZIP's form as its header passes, and once the
// library is done its central record gains the Windows time field.
#include "ZipTimeFields.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace sevenzip {

namespace {

constexpr UINT32 kSigLocal = 0x04034B50, kSigCentral = 0x02014B50, kSigEnd = 0x06054B50;
constexpr UINT32 kSigEnd64 = 0x06064B50, kSigLocator64 = 0x07064B50;

// Local header.
constexpr size_t kLocalSize = 30, kLocalFlags = 6, kLocalPacked = 18, kLocalUnpacked = 22, kLocalNameLength = 26,
                 kLocalExtraLength = 28;
constexpr uint16_t kFlagDescriptor = 0x8;
// A data descriptor: an optional signature, the CRC, then both sizes in 4 or (zip64) 8 bytes.
constexpr UINT32 kSigDescriptor = 0x08074B50;
constexpr size_t kDescriptorSizes[2][2] = {{12, 20}, {16, 24}};  // [signed][zip64]
constexpr size_t kDescriptorLookahead = 24 + 4;
// Central record.
constexpr size_t kCentralSize = 46, kCentralVersionNeeded = 6, kCentralPacked = 20,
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
// What the local field grows by: the access time.
constexpr size_t kGrowth = 4;
// Writes gathered into one.
constexpr size_t kGather = 1 << 20;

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
bool SameName(uint16_t flags, const BYTE* name, size_t length, const std::string& expected) {
  bool ascii = std::all_of(name, name + length, [](BYTE c) { return c < 0x80; });
  if (!ascii && !(flags & kUtf8Names)) return true;  // stored in a code page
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

// Where the record that starts with this local header ends: behind its data, unless a data
// descriptor of unknown length follows or the sizes are deferred to a field not there.
std::optional<UINT64> LocalRecordEnd(UINT64 at, const Bytes& h) {
  if (Le16(&h[kLocalFlags]) & kFlagDescriptor) return std::nullopt;
  UINT64 packed = Le32(&h[kLocalPacked]);
  if (packed == kDeferred32) {
    const size_t nameLength = Le16(&h[kLocalNameLength]);
    std::optional<std::vector<ExtraField>> fields = SplitExtra(&h[kLocalSize + nameLength], h.size() - kLocalSize - nameLength);
    if (!fields) return std::nullopt;
    const ExtraField* zip64 = nullptr;
    for (const ExtraField& f : *fields)
      if (f.id == kExtraZip64) zip64 = &f;
    // A local zip64 field holds the unpacked size first, then the packed one.
    const size_t packedAt = Le32(&h[kLocalUnpacked]) == kDeferred32 ? 8 : 0;
    if (!zip64 || zip64->size < packedAt + 8) return std::nullopt;
    packed = Le64(&h[kLocalSize + nameLength + zip64->at + kExtraHeader + packedAt]);
  }
  const UINT64 headerEnd = at + h.size();
  if (packed > ~headerEnd) return std::nullopt;
  return headerEnd + packed;
}

// The place of the short Unix field's end within a local header the library wrote for this
// entry, or 0 when the header is not one to widen.
size_t WideningPoint(const Bytes& h, const ZipEntryTimes& t) {
  const size_t nameLength = Le16(&h[kLocalNameLength]), extraLength = Le16(&h[kLocalExtraLength]);
  if (!t.writtenAnew || extraLength + kGrowth > 0xFFFF) return 0;
  if (!SameName(Le16(&h[kLocalFlags]), &h[kLocalSize], nameLength, t.name)) return 0;
  const BYTE* extra = &h[kLocalSize + nameLength];
  std::optional<std::vector<ExtraField>> fields = SplitExtra(extra, extraLength);
  if (!fields) return 0;
  const ExtraField* unixTime = LibraryUnixTime(*fields);
  std::optional<UINT32> modified = UnixSeconds(t.modified);
  // The field holds this entry's time, or the header is not the entry's.
  if (!unixTime || !modified || Le32(extra + unixTime->at + kExtraHeader + 1) != *modified) return 0;
  return kLocalSize + nameLength + unixTime->at + kExtraHeader + kShortUnixTime;
}

}  // namespace

CZipTimeOutStream::CZipTimeOutStream(CEngineOffsetOutStream* out, NextEntry next) : out_(out), next_(std::move(next)) {
  out_->AddRef();
}

CZipTimeOutStream::~CZipTimeOutStream() { out_->Release(); }

HRESULT CZipTimeOutStream::QueryInterface(REFIID iid, void** object) { return QuerySeekOutStream(this, iid, object); }

ULONG CZipTimeOutStream::AddRef() { return ++refs_; }

ULONG CZipTimeOutStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

UINT64 CZipTimeOutStream::FileOffset(UINT64 at) const {
  return at + kGrowth * static_cast<UINT64>(std::upper_bound(grown_.begin(), grown_.end(), at) - grown_.begin());
}

HRESULT CZipTimeOutStream::WriteMapped(UINT64 at, const BYTE* data, size_t size) {
  if (size == 0) return S_OK;
  // Data never spans a point where a header grew: headers are written whole, apart.
  if (FileOffset(at + size - 1) - FileOffset(at) != size - 1) return E_FAIL;
  return Put(FileOffset(at), data, size);
}

// Writes that follow on one another go out together, as the library's own did before the
// headers split them.
HRESULT CZipTimeOutStream::Put(UINT64 at, const BYTE* data, size_t size) {
  if (at != gatheredAt_ + gathered_.size() || gathered_.size() + size > kGather) {
    HRESULT hr = Flush();
    if (hr != S_OK) return hr;
    gatheredAt_ = at;
    if (size >= kGather) {
      gatheredAt_ = at + size;
      return WriteAt(out_->file, out_->BaseOffset() + at, data, size);
    }
    gathered_.reserve(kGather);
  }
  gathered_.insert(gathered_.end(), data, data + size);
  return S_OK;
}

HRESULT CZipTimeOutStream::Flush() {
  if (gathered_.empty()) return S_OK;
  HRESULT hr = WriteAt(out_->file, out_->BaseOffset() + gatheredAt_, gathered_.data(), gathered_.size());
  gatheredAt_ += gathered_.size();
  gathered_.clear();
  return hr;
}

HRESULT CZipTimeOutStream::EmitHeader(const Header& h) {
  if (h.fieldEnd == 0) return WriteMapped(h.at, h.bytes.data(), h.bytes.size());
  Bytes wide(h.bytes.begin(), h.bytes.begin() + static_cast<std::ptrdiff_t>(h.fieldEnd));
  const size_t fieldAt = h.fieldEnd - kExtraHeader - kShortUnixTime;
  Put16(&wide[kLocalExtraLength], static_cast<uint16_t>(Le16(&wide[kLocalExtraLength]) + kGrowth));
  Put16(&wide[fieldAt + 2], static_cast<uint16_t>(kShortUnixTime + kGrowth));
  wide[fieldAt + kExtraHeader] = kUnixModified | kUnixAccessed;
  Append32(wide, h.accessed);
  wide.insert(wide.end(), h.bytes.begin() + static_cast<std::ptrdiff_t>(h.fieldEnd), h.bytes.end());
  return Put(FileOffset(h.at), wide.data(), wide.size());
}

// The header standing whole in pending_: widened when it is one the library wrote anew.
HRESULT CZipTimeOutStream::TakeHeader() {
  Header h;
  h.at = expect_;
  const size_t length = kLocalSize + Le16(&pending_[kLocalNameLength]) + Le16(&pending_[kLocalExtraLength]);
  h.bytes.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
  // The header before is followed by this one where its sizes said: they were the final ones.
  if (!headers_.empty()) headers_.back().sized = true;
  if (next_ && next_(h.times)) h.fieldEnd = WideningPoint(h.bytes, h.times);
  if (h.fieldEnd != 0) {
    std::optional<UINT32> accessed = UnixSeconds(h.times.accessed);
    h.accessed = accessed && FileTimeValue(h.times.accessed) != 0 ? *accessed : *UnixSeconds(h.times.modified);
    grown_.push_back(h.at + h.fieldEnd);
  }
  HRESULT hr = EmitHeader(h);
  if (hr != S_OK) return hr;
  Bytes rest(pending_.begin() + static_cast<std::ptrdiff_t>(length), pending_.end());
  pending_.clear();
  std::optional<UINT64> end = LocalRecordEnd(h.at, h.bytes);
  headers_.push_back(std::move(h));
  const Header& taken = headers_.back();
  if (!end && (Le16(&taken.bytes[kLocalFlags]) & kFlagDescriptor) && taken.times.packed &&
      *taken.times.packed <= ~(expect_ + length)) {
    // A copied entry written to a pipe: its size is the reader's, the descriptor's length is
    // read behind the data.
    mode_ = Mode::kDescriptor;
    expect_ += length + *taken.times.packed;
  } else if (!end) {
    mode_ = Mode::kAwaitRewrite;
  } else {
    mode_ = *end == expect_ + length ? Mode::kRecord : Mode::kData;
    expect_ = *end;
  }
  return Append(rest.data(), rest.size());
}

// The bytes behind a copied entry's data, held in pending_: the descriptor is the length after
// which a record starts.
HRESULT CZipTimeOutStream::TakeDescriptor() {
  const bool signed_ = Le32(pending_.data()) == kSigDescriptor;
  for (size_t length : kDescriptorSizes[signed_ ? 1 : 0]) {
    const UINT32 next = Le32(&pending_[length]);
    if (next != kSigLocal && next != kSigCentral) continue;
    HRESULT hr = WriteMapped(expect_, pending_.data(), length);
    if (hr != S_OK) return hr;
    Bytes rest(pending_.begin() + static_cast<std::ptrdiff_t>(length), pending_.end());
    pending_.clear();
    expect_ += length;
    length_ = expect_;
    mode_ = Mode::kRecord;
    return Append(rest.data(), rest.size());
  }
  HRESULT hr = WriteMapped(expect_, pending_.data(), pending_.size());
  pending_.clear();
  mode_ = Mode::kLost;
  return hr;
}

// Bytes at the end of what the library wrote: local headers are recognised where each record
// ends, and the rest passes through to its place.
HRESULT CZipTimeOutStream::Append(const BYTE* data, size_t size) {
  while (size > 0) {
    switch (mode_) {
      case Mode::kAwaitRewrite:
      case Mode::kLost: {
        HRESULT hr = WriteMapped(length_, data, size);
        if (hr != S_OK) return hr;
        length_ += size;
        return S_OK;
      }
      case Mode::kDescriptor: {
        if (length_ < expect_) {
          const size_t n = static_cast<size_t>(std::min<UINT64>(size, expect_ - length_));
          HRESULT hr = WriteMapped(length_, data, n);
          if (hr != S_OK) return hr;
          length_ += n;
          data += n;
          size -= n;
          break;
        }
        const size_t n = std::min(size, kDescriptorLookahead - pending_.size());
        pending_.insert(pending_.end(), data, data + n);
        length_ += n;
        data += n;
        size -= n;
        if (pending_.size() == kDescriptorLookahead) {
          HRESULT hr = TakeDescriptor();
          if (hr != S_OK) return hr;
        }
        break;
      }
      case Mode::kData: {
        const size_t n = static_cast<size_t>(std::min<UINT64>(size, expect_ - length_));
        HRESULT hr = WriteMapped(length_, data, n);
        if (hr != S_OK) return hr;
        length_ += n;
        data += n;
        size -= n;
        if (length_ == expect_) mode_ = Mode::kRecord;
        break;
      }
      case Mode::kRecord: {
        // The signature, then the fixed part, then the whole header.
        auto need = [&]() -> size_t {
          if (pending_.size() < 4 || Le32(pending_.data()) != kSigLocal) return 4;
          if (pending_.size() < kLocalSize) return kLocalSize;
          return kLocalSize + Le16(&pending_[kLocalNameLength]) + Le16(&pending_[kLocalExtraLength]);
        };
        const size_t n = std::min(size, need() - pending_.size());
        pending_.insert(pending_.end(), data, data + n);
        length_ += n;
        data += n;
        size -= n;
        if (pending_.size() < need()) break;
        if (Le32(pending_.data()) != kSigLocal) {
          // The directory, or bytes where the sizes of a header not yet rewritten said a record
          // would start: they were not its final sizes.
          HRESULT hr = WriteMapped(expect_, pending_.data(), pending_.size());
          if (hr != S_OK) return hr;
          pending_.clear();
          mode_ = !headers_.empty() && !headers_.back().sized ? Mode::kAwaitRewrite : Mode::kLost;
        } else {
          HRESULT hr = TakeHeader();
          if (hr != S_OK) return hr;
        }
        break;
      }
    }
  }
  return S_OK;
}

// The library rewrote a header (its sizes, once the data is written): the record's end is
// known now.
HRESULT CZipTimeOutStream::HeaderRewritten(size_t index) {
  Header& h = headers_[index];
  if (h.fieldEnd != 0) {
    // The field must stand where it grew.
    const size_t fieldAt = h.fieldEnd - kExtraHeader - kShortUnixTime;
    if (kLocalSize + Le16(&h.bytes[kLocalNameLength]) + Le16(&h.bytes[kLocalExtraLength]) != h.bytes.size() ||
        Le16(&h.bytes[fieldAt]) != kExtraUnixTime || Le16(&h.bytes[fieldAt + 2]) != kShortUnixTime)
      return E_FAIL;
  }
  HRESULT hr = EmitHeader(h);
  if (hr != S_OK) return hr;
  std::optional<UINT64> end = LocalRecordEnd(h.at, h.bytes);
  if (index + 1 < headers_.size()) {
    // A record already followed: it must still start where this one ends. Where it does not,
    // what was read as headers was data (a stored zip, say): harmless, unless one of them grew.
    if (end && *end == headers_[index + 1].at) return S_OK;
    for (size_t k = index + 1; k < headers_.size(); k++)
      if (headers_[k].fieldEnd != 0) return E_FAIL;
    headers_.resize(index + 1);
    if (!pending_.empty()) {
      hr = WriteMapped(expect_, pending_.data(), pending_.size());
      if (hr != S_OK) return hr;
      pending_.clear();
    }
    mode_ = Mode::kLost;
    return S_OK;
  }
  if (mode_ == Mode::kLost) return S_OK;
  h.sized = true;
  // The same end as before: what follows it stays as it was read.
  if (end && (mode_ == Mode::kRecord || mode_ == Mode::kData) && expect_ == *end) return S_OK;
  if (!pending_.empty()) {
    hr = WriteMapped(expect_, pending_.data(), pending_.size());
    if (hr != S_OK) return hr;
    pending_.clear();
  }
  if (!end || *end < length_) {
    // What followed went out as data, unread.
    mode_ = Mode::kLost;
  } else {
    mode_ = *end == length_ ? Mode::kRecord : Mode::kData;
    expect_ = *end;
  }
  return S_OK;
}

// A write over what the library wrote before: a header is taken in and written anew, whole.
HRESULT CZipTimeOutStream::Overwrite(UINT64 at, const BYTE* data, size_t size) {
  const UINT64 end = at + size;
  std::vector<size_t> touched;
  while (at < end) {
    auto after = std::upper_bound(headers_.begin(), headers_.end(), at,
                                  [](UINT64 v, const Header& h) { return v < h.at; });
    UINT64 stop = after == headers_.end() ? end : std::min(end, after->at);
    if (after != headers_.begin()) {
      Header& h = *(after - 1);
      if (at < h.at + h.bytes.size()) {
        const size_t n = static_cast<size_t>(std::min<UINT64>(end, h.at + h.bytes.size()) - at);
        memcpy(&h.bytes[at - h.at], data, n);
        const size_t index = static_cast<size_t>(after - 1 - headers_.begin());
        if (touched.empty() || touched.back() != index) touched.push_back(index);
        at += n;
        data += n;
        continue;
      }
    }
    if (!pending_.empty()) {
      if (at >= expect_) {
        const size_t n = static_cast<size_t>(end - at);  // pending_ reaches the end of the stream
        memcpy(&pending_[at - expect_], data, n);
        at += n;
        continue;
      }
      stop = std::min(stop, expect_);
    }
    HRESULT hr = WriteMapped(at, data, static_cast<size_t>(stop - at));
    if (hr != S_OK) return hr;
    data += stop - at;
    at = stop;
  }
  for (size_t index : touched) {
    HRESULT hr = HeaderRewritten(index);
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT CZipTimeOutStream::Write(const void* data, UINT32 size, UINT32* processed) {
  if (processed) *processed = 0;
  if (failed_) return E_FAIL;
  HRESULT hr = NoThrow([&]() -> HRESULT {
    const auto* p = static_cast<const BYTE*>(data);
    if (position_ > length_) {
      // A gap the library left: nothing past it is read as records.
      if (!pending_.empty()) {
        HRESULT flushed = WriteMapped(expect_, pending_.data(), pending_.size());
        if (flushed != S_OK) return flushed;
        pending_.clear();
      }
      mode_ = Mode::kLost;
      length_ = position_;
    }
    const size_t over = static_cast<size_t>(std::min<UINT64>(size, length_ - position_));
    HRESULT result = Overwrite(position_, p, over);
    if (result == S_OK) result = Append(p + over, size - over);
    return result;
  });
  if (hr != S_OK) {
    failed_ = true;
    return hr;
  }
  position_ += size;
  if (processed) *processed = size;
  return S_OK;
}

HRESULT CZipTimeOutStream::Seek(INT64 offset, UINT32 origin, UINT64* newPosition) {
  UINT64 base = 0;
  switch (origin) {
    case kSeek7zSet: break;
    case kSeek7zCur: base = position_; break;
    case kSeek7zEnd: base = length_; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  if (offset < 0 && static_cast<UINT64>(-offset) > base) return HResultFromWin32(ERROR_NEGATIVE_SEEK);
  position_ = base + static_cast<UINT64>(offset);
  if (newPosition) *newPosition = position_;
  return S_OK;
}

HRESULT CZipTimeOutStream::SetSize(UINT64 newSize) {
  if (failed_) return E_FAIL;
  return NoThrow([&]() -> HRESULT {
    if (newSize < length_) {
      // A header begun and cut is no header: what stays of it is data.
      if (!pending_.empty()) {
        const size_t kept = newSize > expect_ ? static_cast<size_t>(std::min<UINT64>(newSize - expect_, pending_.size())) : 0;
        HRESULT hr = WriteMapped(expect_, pending_.data(), kept);
        if (hr != S_OK) return hr;
        pending_.clear();
        mode_ = Mode::kLost;
      }
      // Headers cut away go with what they grew; a header cut through cannot be followed.
      while (!headers_.empty() && headers_.back().at >= newSize) {
        if (headers_.back().fieldEnd != 0) grown_.pop_back();
        headers_.pop_back();
        mode_ = Mode::kLost;
      }
      if (!headers_.empty() && newSize < headers_.back().at + headers_.back().bytes.size()) return E_FAIL;
      // The library cut into the last entry's data (to store it instead): its end comes with
      // its header rewritten.
      if (mode_ != Mode::kLost) mode_ = Mode::kAwaitRewrite;
      if (!headers_.empty()) headers_.back().sized = false;
    } else if (newSize > length_) {
      mode_ = Mode::kLost;
    }
    length_ = newSize;
    HRESULT hr = Flush();
    if (hr != S_OK) return hr;
    return out_->file.SetLength(out_->BaseOffset() + FileOffset(newSize)) ? S_OK : E_FAIL;
  });
}

HRESULT CZipTimeOutStream::Finish() {
  if (failed_) return E_FAIL;
  try {
    if (!pending_.empty()) {
      HRESULT hr = WriteMapped(expect_, pending_.data(), pending_.size());
      if (hr != S_OK) return hr;
      pending_.clear();
    }
    HRESULT flushed = Flush();
    if (flushed != S_OK || grown_.empty()) return flushed;
    CEngineFile& file = out_->file;
    // The directory lies behind every header that grew: counted from here, the file holds the
    // library's offsets.
    const UINT64 shift = kGrowth * grown_.size();
    const UINT64 start = out_->BaseOffset() + shift;
    UINT64 fileLength = 0;
    if (!file.GetLength(&fileLength)) return HResultFromLastError();
    // From here on, what cannot be read as the library wrote it leaves headers grown under a
    // directory that does not know it: the write fails rather than keep such an archive.
    std::optional<EndRecords> ends = ReadEndRecords(file, start, fileLength);
    if (!ends || ends->dirOffset < grown_.back()) return E_FAIL;
    Bytes dir(static_cast<size_t>(ends->dirSize));
    if (!ReadAt(file, start + ends->dirOffset, dir.data(), dir.size())) return HResultFromLastError();

    std::vector<Record> records(static_cast<size_t>(std::min<UINT64>(ends->entries, dir.size() / kCentralSize + 1)));
    if (records.size() != ends->entries) return E_FAIL;
    size_t at = 0, matched = 0;
    std::vector<UINT64> newOffset(records.size());
    for (size_t i = 0; i < records.size(); i++) {
      Record& r = records[i];
      if (dir.size() - at < kCentralSize || Le32(&dir[at]) != kSigCentral) return E_FAIL;
      const BYTE* h = &dir[at];
      r.at = at;
      r.nameLength = Le16(h + kCentralNameLength);
      r.extraLength = Le16(h + kCentralExtraLength);
      r.length = kCentralSize + r.nameLength + r.extraLength + Le16(h + kCentralCommentLength);
      if (dir.size() - at < r.length) return E_FAIL;
      std::optional<std::vector<ExtraField>> fields = SplitExtra(h + kCentralSize + r.nameLength, r.extraLength);
      if (!fields) return E_FAIL;
      r.extra = std::move(*fields);
      std::optional<Zip64Values> z = ReadZip64(h, h + kCentralSize + r.nameLength, r.extra);
      if (!z) return E_FAIL;
      r.localOffset = z->localOffset ? *z->localOffset : Le32(h + kCentralLocalOffset);
      at += r.length;
      newOffset[i] = FileOffset(r.localOffset);
      auto header = std::lower_bound(headers_.begin(), headers_.end(), r.localOffset,
                                     [](const Header& x, UINT64 v) { return x.at < v; });
      if (header == headers_.end() || header->at != r.localOffset || header->fieldEnd == 0) continue;
      matched++;
      r.unixTime = LibraryUnixTime(r.extra);
      if (!r.unixTime || r.extraLength + kNtfsSize + kExtraHeader > 0xFFFF) continue;
      r.times = &header->times;
      r.complete = true;
    }
    if (at != dir.size() || matched != grown_.size()) return E_FAIL;

    Bytes newDir;
    newDir.reserve(dir.size() + records.size() * (kNtfsSize + kExtraHeader));
    for (size_t i = 0; i < records.size(); i++)
      if (!BuildCentral(&dir[records[i].at], records[i], newOffset[i], newDir)) return E_FAIL;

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
    const UINT64 tailAt = out_->BaseOffset() + dirOffset;
    HRESULT hr = WriteAt(file, tailAt, tail.data(), tail.size());
    if (hr != S_OK) return hr;
    return file.SetLength(tailAt + tail.size()) ? S_OK : HResultFromLastError();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace sevenzip
