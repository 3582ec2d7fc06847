#include "VeskUnTar.h"

#include "TarHeaderBlock.h"
#include "TarMember.h"
#include "TarPaxFraming.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>
#include "IVesk.h"
#include "Utf8Compose.h"
#include "VeskDecodedStream.h"
#include "VeskDetect.h"
#include "winplat/itempath.h"

namespace {

// Header block layout (ustar; GNU and pax use the same block).
constexpr int kBlock = 512;
constexpr int kSizeOffset = 124, kSizeSize = 12;
constexpr int kTypeOffset = 156;
// How much of a compressed tar's member data is decoded and dropped between two cancel polls.
constexpr int64_t kCancelStep = 4 << 20;

// Records that describe the next member rather than being one.
constexpr char kGnuLongName = 'L';
constexpr char kGnuLongLink = 'K';
constexpr char kPaxHeader = 'x';
constexpr char kPaxGlobal = 'g';
constexpr char kFolder = '5';
constexpr char kHardLink = '1';
constexpr char kSymbolicLink = '2';
constexpr char kCharDevice = '3';
constexpr char kBlockDevice = '4';
constexpr char kFifo = '6';
constexpr char kGnuSparse = 'S';
// Solaris's extended header, read as a pax record is (GNU tar and bsdtar read it so).
constexpr char kSolarisPaxHeader = 'X';
// A volume label names the archive, never a file. Other types tar does not know (Solaris ACLs
// 'A' and attribute files 'E', inode metadata 'I', GNU's old 'N') come out as files, as GNU tar
// and bsdtar write them.
constexpr char kMetadataTypes[] = "V";

// Old GNU sparse members: four (offset, length) pairs in the header, a flag for extension
// blocks of 21 pairs each, and the file's real size.
constexpr int kGnuSparseOffset = 386, kGnuSparsePairs = 4, kGnuSparseNumber = 12;
constexpr int kGnuSparseExtended = 482, kGnuRealSizeOffset = 483;
constexpr int kGnuExtensionPairs = 21, kGnuExtensionExtended = 504;
// A sparse map longer than this is damage, not a file's holes.
constexpr size_t kMaxSparsePairs = 1 << 16;

// Long names and pax records are small; anything larger is damage, not a name.
constexpr int64_t kMaxMetaRecord = 1 << 20;

// A number field as the shared judge reads it; -1 when it says no number.
int64_t ReadNumber(const BYTE* field, int size) {
  uint64_t v = 0;
  if (!tarheader::StrictNumber(field, size, &v) || (!(field[0] & 0x80) && v > static_cast<uint64_t>(INT64_MAX)))
    return -1;
  return static_cast<int64_t>(v);
}


struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::string> linkPath;
  std::optional<int64_t> size;
  std::optional<int64_t> mtime;
  // The times to the 100 ns a FILETIME holds: pax gives them with a fraction of a second.
  std::optional<int64_t> mtimeTicks, atimeTicks;
  // GNU's sparse records: format 0.0 repeats offset and length keys, 0.1 gives one map, 1.0
  // keeps the map at the start of the member's data.
  std::optional<int64_t> sparseMajor, sparseMinor, sparseRealSize, sparseSize, sparseBlocks;
  std::optional<std::string> sparseName, sparseMap;
  std::vector<int64_t> sparseOffsets, sparseLengths;
  bool Sparse() const { return sparseMajor || sparseRealSize || sparseSize || sparseMap || !sparseOffsets.empty(); }
};

// A pax time ("seconds[.fraction]", maybe negative) in 100 ns steps from 1970; none when it is no
// such number or lies beyond what a FILETIME holds.
std::optional<int64_t> PaxTimeTicks(std::string_view value) {
  const bool negative = !value.empty() && value[0] == '-';
  size_t i = negative ? 1 : 0;
  if (i >= value.size() || value[i] < '0' || value[i] > '9') return std::nullopt;
  int64_t seconds = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; i++) {
    if (seconds > (INT64_MAX / 10000000 - 9) / 10) return std::nullopt;
    seconds = seconds * 10 + (value[i] - '0');
  }
  int64_t fraction = 0;
  if (i < value.size() && value[i] == '.') {
    int digits = 0;
    for (i++; i < value.size() && value[i] >= '0' && value[i] <= '9'; i++)
      if (digits < 7) fraction = fraction * 10 + (value[i] - '0'), digits++;
    for (; digits < 7; digits++) fraction *= 10;
  }
  if (i != value.size()) return std::nullopt;
  const int64_t ticks = seconds * 10000000 + fraction;
  if (ticks > INT64_MAX - static_cast<int64_t>(winplat::kUnixEpochAsFileTime)) return std::nullopt;
  return negative ? -ticks : ticks;
}

FILETIME TicksToFileTime(int64_t ticks) {
  const uint64_t value = static_cast<uint64_t>(ticks + static_cast<int64_t>(winplat::kUnixEpochAsFileTime));
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

// Records "<length> <key>=<value>\n"; the length counts the whole record. False when a record
// is not of that form (zeros after the last record are padding).
bool ParsePax(const std::string& data, PaxValues* pax) {
  return tarpax::ForEachRecord(data, [pax](std::string_view key, std::string_view value) {
    auto number = [&value]() -> std::optional<int64_t> {
      int64_t v = 0;
      size_t i = value[0] == '-' ? 1 : 0;
      if (i >= value.size() || value[i] < '0' || value[i] > '9') return std::nullopt;
      for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; i++) {
        if (v > (INT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + (value[i] - '0');
      }
      return value[0] == '-' ? -v : v;
    };
    if (key == "path") pax->path = std::string(value);
    else if (key == "linkpath") pax->linkPath = std::string(value);
    else if (key == "size" && !value.empty()) pax->size = static_cast<int64_t>(*tarpax::SizeValue(value));
    else if (key == "mtime" && !value.empty()) pax->mtime = number(), pax->mtimeTicks = PaxTimeTicks(value);
    else if (key == "atime" && !value.empty()) pax->atimeTicks = PaxTimeTicks(value);
    else if (key == "GNU.sparse.major" && !value.empty()) pax->sparseMajor = number();
    else if (key == "GNU.sparse.minor" && !value.empty()) pax->sparseMinor = number();
    else if (key == "GNU.sparse.realsize" && !value.empty()) pax->sparseRealSize = number();
    else if (key == "GNU.sparse.size" && !value.empty()) pax->sparseSize = number();
    else if (key == "GNU.sparse.name") pax->sparseName = std::string(value);
    else if (key == "GNU.sparse.map") pax->sparseMap = std::string(value);
    else if (key == "GNU.sparse.numblocks" && !value.empty()) pax->sparseBlocks = number();
    else if (key == "GNU.sparse.offset" && !value.empty() && pax->sparseOffsets.size() < kMaxSparsePairs)
      pax->sparseOffsets.push_back(number().value_or(-1));
    else if (key == "GNU.sparse.numbytes" && !value.empty() && pax->sparseLengths.size() < kMaxSparsePairs)
      pax->sparseLengths.push_back(number().value_or(-1));
  });
}

// The path an item name stands for under any folder ('/'-separated), or empty when refused.
std::wstring ContainedPath(const std::wstring& name, bool isFolder) {
  std::wstring path;
  if (winplat::ItemToDiskPath(L"", name, L"", isFolder, 0, &path) != winplat::ItemPathVerdict::kOk) path.clear();
  return path;
}

// Whether a symbolic link's target, read from the folder the link stands in, stays inside the
// archive's folder: not absolute, and no ".." climbs above the top.
bool LinkTargetStaysInside(const std::wstring& linkPath, const std::wstring& target) {
  // "C:" alone or before a separator is a drive; "a:b" is a name.
  const bool drive = target.size() >= 2 && target[1] == L':' &&
                     (target.size() == 2 || target[2] == L'/' || target[2] == L'\\');
  if (target.empty() || target[0] == L'/' || target[0] == L'\\' || drive) return false;
  size_t depth = 0;
  for (wchar_t c : linkPath) depth += c == L'/';
  size_t at = 0;
  while (at <= target.size()) {
    size_t end = target.find_first_of(L"/\\", at);
    if (end == std::wstring::npos) end = target.size();
    std::wstring_view part(target.data() + at, end - at);
    if (part == L"..") {
      if (depth == 0) return false;
      depth--;
    } else if (!part.empty() && part != L".") {
      depth++;
    }
    at = end + 1;
  }
  return true;
}

// Decimal numbers separated by commas (format 0.1's map), or by new lines (1.0's map, whose
// first number counts the pairs after it). False on anything else.
bool ParseNumberList(const std::string& text, char separator, std::vector<int64_t>* out) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    if (end == at || out->size() >= 2 * kMaxSparsePairs + 1) return false;
    int64_t v = 0;
    for (size_t i = at; i < end; i++) {
      if (text[i] < '0' || text[i] > '9' || v > (INT64_MAX - 9) / 10) return false;
      v = v * 10 + (text[i] - '0');
    }
    out->push_back(v);
    at = end + 1;
  }
  return true;
}

// Format 1.0's map: a count of pairs, then each pair's offset and length, one decimal number a
// line. Lines opening with '#' are comments (some writers head the map with one naming its
// form). Only whole lines are read; false when a line is neither a number nor a comment.
bool ParseMapLines(const std::string& text, std::vector<int64_t>* out) {
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    if (text[at] == '#') continue;
    std::vector<int64_t> number;
    if (!ParseNumberList(text.substr(at, end - at), '\n', &number) || number.size() != 1) return false;
    out->push_back(number[0]);
    // The pairs the count announced are all there: what follows is padding.
    if (out->front() >= 0 && out->size() > 2 * static_cast<uint64_t>(out->front())) return true;
    if (out->size() > 2 * kMaxSparsePairs + 1) return false;
  }
  return true;
}

// A map the data fills: stretches in order, none overlapping, inside the real size, and
// together as long as the data stored for them (a map shorter than its data would leave the
// rest of the member's data unread, a file that is not what was stored).
bool SparseMapFits(const std::vector<std::pair<int64_t, int64_t>>& map, int64_t realSize, int64_t stored) {
  int64_t end = 0, total = 0;
  for (const auto& [offset, length] : map) {
    if (offset < end || length < 0 || offset > realSize || length > realSize - offset) return false;
    end = offset + length;
    total += length;
    if (total > stored) return false;
  }
  return total == stored;
}

std::vector<std::pair<int64_t, int64_t>> Pairs(const std::vector<int64_t>& numbers, size_t first) {
  std::vector<std::pair<int64_t, int64_t>> map;
  for (size_t i = first; i + 1 < numbers.size(); i += 2) map.emplace_back(numbers[i], numbers[i + 1]);
  return map;
}

}  // namespace

void CVeskUnTar::IndexLinkable() {
  try {
    for (; indexed_ < linkable_.size(); indexed_++) {
      int index = linkable_[indexed_];
      // A later member of the same path takes the name over, as on extraction.
      if (const VeskItemInfo* named = items_.At(index)) files_[ContainedPath(named->wname, false)] = index;
    }
  } catch (const std::bad_alloc&) {
    // Without the entry a later hard link to this member is refused, never emptied.
  }
}

void CVeskUnTar::ResolveLink(VeskItemInfo* item, char type, const std::wstring& target) {
  // A link is what its type says, whatever a sparse record before it set.
  delete item->extra;
  item->extra = nullptr;
  VeskError refusal = VESK_E_NOT_SUPPORTED;
  if (type == kHardLink && streaming_) {
    // The member's data lies behind: the caller's stream finds the file it went to by name.
    // A hard link names a member, never a place on disk: one outside the archive's tree names
    // nothing it holds.
    auto* link = new (std::nothrow) CVeskTarLinkData(VESK_E_LINK_NO_MEMBER);
    VeskItemInfo* named = NewItem();
    if (link && !winplat::ItemPathLeavesArchive(target) && named && SetUnixItemNameW(named, target.c_str(), CP_UTF8) &&
        named->wname) {
      try {
        link->hardTarget = named->wname;
      } catch (const std::bad_alloc&) {
        // Without its member's name the link stays refused.
      }
    }
    if (named) FreeItem(named);
    item->extra = link;
    return;
  }
  if (type == kHardLink) {
    IndexLinkable();
    auto found = files_.find(ContainedPath(target, false));
    VeskItemInfo* named = found == files_.end() ? nullptr : items_.At(found->second);
    if (named) {
      // The same data as the member it names, read again from there.
      item->flags |= kVeskTarSecondName;
      item->dataPos = named->dataPos;
      item->packedSize = named->packedSize;
      item->unpackedSize = named->unpackedSize;
      item->crc = named->crc;
      item->method = named->method;
      auto* refused = dynamic_cast<const CVeskTarLinkData*>(named->extra);
      if (refused && IsLinkItem(named) && !refused->symbolicTarget.empty()) {
        // A second name of a symbolic link is the same link: its target, read from where this
        // name stands.
        item->attributes = FILE_ATTRIBUTE_REPARSE_POINT;
        ResolveLink(item, kSymbolicLink, refused->symbolicTarget);
        return;
      }
      if (auto* sparse = dynamic_cast<const CVeskTarSparseData*>(named->extra))
        item->extra = new (std::nothrow) CVeskTarSparseData(*sparse);
      else if (refused)
        item->extra = new (std::nothrow) CVeskTarLinkData(refused->refusal);
      try {
        // The item joins the list next, at the end.
        if (!refused) hardLinks_[items_.Count()] = found->second;
      } catch (const std::bad_alloc&) {
        // Without the entry the link comes out as a copy of the member.
      }
      return;
    }
    refusal = VESK_E_LINK_NO_MEMBER;
  } else if (!item->wname || !LinkTargetStaysInside(ContainedPath(item->wname, false), target)) {
    refusal = VESK_E_LINK_OUTSIDE;
  }
  auto* link = new (std::nothrow) CVeskTarLinkData(refusal);
  if (link && type == kSymbolicLink) {
    try {
      link->symbolicTarget = target;
    } catch (const std::bad_alloc&) {
      // Without its target the link stays refused.
    }
  }
  item->extra = link;
}

VeskError CVeskUnTar::ItemRefusal(const VeskItemInfo* item) {
  auto* link = dynamic_cast<const CVeskTarLinkData*>(item->extra);
  if (link && makesLinks_ && IsLinkItem(item) && !link->symbolicTarget.empty()) return VESK_OK;
  // A hard link by name: the caller's stream makes it or refuses it (CreateHardLinkTo).
  if (link && !link->hardTarget.empty()) return VESK_OK;
  return link ? link->refusal : CVeskExtractorImpl::ItemRefusal(item);
}

const wchar_t* CVeskUnTar::HardLinkName(int, const VeskItemInfo* item) const {
  auto* link = dynamic_cast<const CVeskTarLinkData*>(item->extra);
  return link && !link->hardTarget.empty() ? link->hardTarget.c_str() : nullptr;
}

bool CVeskUnTar::LinkTarget(int, VeskItemInfo* item, std::wstring* target) {
  auto* link = dynamic_cast<const CVeskTarLinkData*>(item->extra);
  if (!link || link->symbolicTarget.empty() || link->symbolicTarget.find(L'\0') != std::wstring::npos) {
    ReportError(VESK_E_NOT_SUPPORTED, item);
    return false;
  }
  *target = link->symbolicTarget;
  return true;
}

namespace {

// A GNU header that keeps an incremental dump's access and change times where a POSIX header
// keeps its name's prefix, or a dumpdir: the 7-Zip side's reader takes those times for a prefix.
bool GnuIncrementalHeader(const BYTE* block) {
  return memcmp(block + tarheader::kMagicOffset, "ustar  \0", 8) == 0 &&
         (block[kTypeOffset] == 'D' || block[tarmember::kPrefixOffset] != 0);
}

// Whether the tar's head holds a GNU sparse member, or (gnuIncremental) a GNU incremental header.
bool TarHeadHolds(IVeskInStream* tar, bool gnuIncremental) {
  // Only the head is looked at: a sparse member among the first members comes here; one further
  // in is met by the one-pass road, which hands it and the rest over when it gets there. No
  // byte past kProbeBytes and one header is asked for, so that a stream that keeps what it gave
  // can go back to its start.
  constexpr int64_t kProbeBytes = 256 << 10;
  BYTE block[kBlock];
  int64_t pos = 0;
  while (pos < kProbeBytes && tar->Seek(pos, 0) == pos && tar->ReadExact(block, kBlock) && block[0] != 0 &&
         TarHeaderChecksumOk(block, kBlock)) {
    if (block[kTypeOffset] == kGnuSparse || (gnuIncremental && GnuIncrementalHeader(block))) return true;
    int64_t size = ReadNumber(block + kSizeOffset, kSizeSize);
    if (size < 0 || size > kProbeBytes) break;
    pos += kBlock + (size + kBlock - 1) / kBlock * kBlock;
  }
  return false;
}

}  // namespace

bool TarHeadHoldsGnuSparse(IVeskInStream* tar) { return TarHeadHolds(tar, false); }

bool CompressedTarHoldsGnuSparse(IVeskInStream* stream) {
  // Every open of a compressed file that asks pays for decoding the head.
  const int64_t at = stream->Tell();
  BYTE head[8] = {};
  int64_t got = 0;
  const bool read = stream->Seek(0, 0) == 0 && stream->Read(head, sizeof head, &got);
  const auto kind = read ? CVeskDecodedInStream::KindOf(head, got) : CVeskDecodedInStream::Kind::kNone;
  bool found = false;
  if (kind != CVeskDecodedInStream::Kind::kNone) {
    auto* decoded = new (std::nothrow) CVeskDecodedInStream(stream, kind);
    if (decoded) {
      decoded->AddRef();
      // An incremental dump is listed by this reader too: see GnuIncrementalHeader.
      found = TarHeadHolds(decoded, true);
      decoded->Release();
    }
  }
  stream->Seek(at, 0);
  return found;
}

BOOL CVeskUnTar::Open(IVeskInStream* stream, int64_t startOffset) {
  if (!compressed_ || !stream) return CVeskExtractorImpl::Open(stream, startOffset);
  BYTE head[8] = {};
  int64_t got = 0;
  const bool read = stream->Seek(0, 0) == 0 && stream->Read(head, sizeof head, &got);
  const auto kind = read ? CVeskDecodedInStream::KindOf(head, got) : CVeskDecodedInStream::Kind::kNone;
  auto* decoded = kind != CVeskDecodedInStream::Kind::kNone ? new (std::nothrow) CVeskDecodedInStream(stream, kind)
                                                            : nullptr;
  if (!decoded) {
    Close();
    error_ = VESK_E_UNSUPPORTED;
    return FALSE;
  }
  decoded->AddRef();
  BOOL ok = CVeskExtractorImpl::Open(decoded, 0);
  decoded->Release();
  return ok;
}

BOOL CVeskUnTar::ReadHeaders() {
  refusedHeader_ = false;
  endMissing_ = false;
  endOfInput_ = FALSE;
  BOOL ok = ReadTarHeaders();
  // A header the input ends inside of: the tar was cut there, as one read member by member says.
  if (!ok && error_ == VESK_E_HEADER && endOfInput_) error_ = VESK_E_TRUNCATED;
  if (ok && refusedHeader_) {
    error_ = VESK_E_HEADER;
    ok = FALSE;
  } else if (ok && endMissing_) {
    error_ = VESK_E_TRUNCATED;
    ok = FALSE;
  }
  auto* decoded = compressed_ ? dynamic_cast<CVeskDecodedInStream*>(input_) : nullptr;
  if (!decoded) return ok;
  // What follows the tar's end is decoded too, and so is what follows a tar that ends where it
  // cannot be read: the file's check values cover the whole of it, and a header that fails may
  // be damage the decoder has not met yet (the compressor's own item then never stands in for
  // the tar). A file that only ends early leaves whole what came before the cut: the items
  // listed so far extract, and the listing says the archive is cut short. What was listed
  // before damage stays listed, with the damage as the error.
  if (error_ == VESK_E_CANCELLED) return ok;
  if (!decoded->Damaged()) decoded->DecodesWhole();
  if (!decoded->Damaged()) return ok;
  error_ = decoded->Cut() ? VESK_E_TRUNCATED : VESK_E_DATA;
  return FALSE;
}

int CVeskUnTar::ReadMember(bool atStart, int64_t* memberEnd) {
  BYTE block[kBlock];
  std::optional<std::string> longName, longLink;
  PaxValues pax;
  for (bool first = atStart;; first = false) {
    // Right after a member's data, with no blocks of zeros: its last members may be cut away.
    if (!first && input_->IsEof()) {
      endMissing_ = true;
      return 0;
    }
    if (!input_->ReadExact(block, kBlock)) {
      endOfInput_ = input_->IsEof();
      error_ = VESK_E_HEADER;
      return -1;
    }
    // A header that fails its checksum ends the listing, as tar ends it: its size and type
    // cannot be trusted, and what follows read from a wrong place is garbage (a damaged pax
    // record would come out as a file of its own). So does one whose numbers are no numbers. A
    // block of zeros is the end; a header with an empty name is an entry.
    const tarheader::Judged judged = tarheader::Judge(block);
    if (judged.verdict == tarheader::Verdict::kEnd) return 0;
    if (judged.verdict == tarheader::Verdict::kDamaged || !judged.numbersSound) {
      error_ = VESK_E_HEADER;
      return -1;
    }
    // An old tar's file entry whose name ends in '/' is a folder.
    char type = judged.folder ? kFolder : judged.type;
    int64_t size = judged.dataSize > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(judged.dataSize);
    int64_t headerPos = input_->Tell() - kBlock;
    int64_t dataPos = input_->Tell();
    if (size < 0 || size > INT64_MAX - dataPos - kBlock) {
      error_ = VESK_E_HEADER;
      return -1;
    }
    int64_t dataEnd = dataPos + (size + kBlock - 1) / kBlock * kBlock;

    const bool metadataOnly = type != 0 && strchr(kMetadataTypes, type) != nullptr;
    if (type == kSolarisPaxHeader) type = kPaxHeader;
    bool meta = type == kGnuLongName || type == kGnuLongLink || type == kPaxHeader || type == kPaxGlobal || metadataOnly;
    if (meta) {
      // A record that names or describes the next member is never an item itself. A global
      // record's values are not used here, but its framing is checked as a member's is.
      if (!metadataOnly) {
        if (size > kMaxMetaRecord || size > input_->GetSize() - dataPos) {
          error_ = VESK_E_HEADER;
          return -1;
        }
        std::string data(static_cast<size_t>(size), '\0');
        if (size > 0 && !input_->ReadExact(data.data(), size)) {
          error_ = VESK_E_HEADER;
          return -1;
        }
        std::string text = tarmember::FieldText(reinterpret_cast<const BYTE*>(data.data()), static_cast<size_t>(size));
        if (type == kGnuLongName) longName = text;
        else if (type == kGnuLongLink) longLink = text;
        else if (type == kPaxGlobal) refusedHeader_ = refusedHeader_ || !tarpax::RecordsFramed(data);
        // The last record before the member is its record, as tar reads it: one before it is
        // dropped whole.
        else if (PaxValues read; ParsePax(data, &read)) pax = std::move(read);
        // A malformed record says nothing sure of its member, which is read as its header
        // gives it; the archive is damaged.
        else refusedHeader_ = true;
      }
    } else {
      tarmember::Records records;
      records.longName = std::move(longName);
      records.longLink = std::move(longLink);
      records.paxPath = pax.path;
      records.paxLinkPath = pax.linkPath;
      if (pax.size) records.paxSize = static_cast<uint64_t>(*pax.size);
      const tarmember::Member member = tarmember::Make(block, judged, records);
      VeskItemInfo* item = NewItem();
      if (!item) {
        error_ = VESK_E_HEADER;
        return -1;
      }
      type = member.type;
      size = member.dataSize > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(member.dataSize);
      // A size no member can have is damage, not a cut; so is data in a hard link, which holds
      // none of its own (GNU tar and bsdtar fail it).
      if (size < 0 || size > INT64_MAX - dataPos - kBlock || (type == kHardLink && size > 0)) {
        FreeItem(item);
        error_ = VESK_E_HEADER;
        return -1;
      }
      dataEnd = dataPos + (size + kBlock - 1) / kBlock * kBlock;
      int64_t mtime = pax.mtime ? *pax.mtime : static_cast<int64_t>(judged.mtime);
      // pax names are UTF-8 whatever the archive's code page (composed when the caller asks).
      int paxCodePage = codePage_ == static_cast<int>(kCodePageUtf8Composed) ? codePage_ : CP_UTF8;
      SetTarItemName(item, member.name.c_str(), pax.path && !pax.path->empty() ? paxCodePage : codePage_);
      item->packedSize = static_cast<uint64_t>(size);
      item->unpackedSize = static_cast<int64_t>(member.size);
      item->timeValue = mtime;
      item->fileTime = TimeValueToFileTime(mtime);
      // Within what a FILETIME holds (from 1601 on), a pax time keeps its fraction of a second.
      constexpr int64_t kEarliestTicks = -static_cast<int64_t>(winplat::kUnixEpochAsFileTime);
      if (pax.mtime && pax.mtimeTicks && *pax.mtimeTicks >= kEarliestTicks) item->fileTime = TicksToFileTime(*pax.mtimeTicks);
      const bool hasAccess = pax.atimeTicks && *pax.atimeTicks >= kEarliestTicks;
      const FILETIME accessTime = hasAccess ? TicksToFileTime(*pax.atimeTicks) : FILETIME{};
      item->attributes = type == kFolder ? FILE_ATTRIBUTE_DIRECTORY : type == kSymbolicLink ? FILE_ATTRIBUTE_REPARSE_POINT : 0;
      // The permission bits, and the type of an entry that is neither file, folder nor link (a
      // named pipe or a device), so that it is never made as a file.
      const int64_t mode = static_cast<int64_t>(judged.mode);
      const uint32_t special = type == kCharDevice ? 0020000 : type == kBlockDevice ? 0060000 : type == kFifo ? 0010000 : 0;
      // Mode 0 is a mode too: such a member comes out with no permission bits, as tar makes it.
      item->attributes |= kUnixModeMark | (special | static_cast<uint32_t>(std::max<int64_t>(mode, 0) & 07777)) << 16;
      item->headerPos = static_cast<uint64_t>(headerPos);
      item->dataPos = static_cast<uint64_t>(dataPos);
      item->method = VESK_METHOD_STORE;
      // Sparse records describe a file's data: before a folder, a link or a device they say
      // nothing, as tar reads them, unless they put a map in the data (format 1.0), which such
      // an entry has none of.
      const bool mapInData = pax.sparseMajor.value_or(0) == 1 && pax.sparseMinor.value_or(0) == 0;
      if (type == kGnuSparse || (pax.Sparse() && (type == '0' || type == '7' || mapInData))) {
        // The member holds only the stretches of the file that are not zeros, with a map of
        // where they go; a map this reader cannot use refuses the item, never writes the data.
        std::vector<std::pair<int64_t, int64_t>> map;
        int64_t realSize = -1, mapBytes = 0;
        bool usable = true;
        if (type == kGnuSparse) {
          auto addPairs = [&map](const BYTE* at, int count) {
            for (int i = 0; i < count; i++, at += 2 * kGnuSparseNumber)
              if (at[0] != 0) map.emplace_back(ReadNumber(at, kGnuSparseNumber), ReadNumber(at + kGnuSparseNumber, kGnuSparseNumber));
          };
          addPairs(block + kGnuSparseOffset, kGnuSparsePairs);
          realSize = ReadNumber(block + kGnuRealSizeOffset, kGnuSparseNumber);
          bool extended = block[kGnuSparseExtended] != 0;
          BYTE more[kBlock];
          while (extended) {
            if (map.size() > kMaxSparsePairs || !input_->ReadExact(more, kBlock)) {
              FreeItem(item);
              error_ = VESK_E_TRUNCATED;
              return -1;
            }
            addPairs(more, kGnuExtensionPairs);
            extended = more[kGnuExtensionExtended] != 0;
          }
          // The data follows the extension blocks.
          dataPos = input_->Tell();
          dataEnd = dataPos + (size + kBlock - 1) / kBlock * kBlock;
        } else if (pax.sparseMajor.value_or(0) == 1 && pax.sparseMinor.value_or(0) == 0) {
          // Format 1.0: the map opens the data, one decimal number a line, padded to a block.
          realSize = pax.sparseRealSize.value_or(-1);
          std::string text;
          std::vector<int64_t> numbers;
          usable = false;
          BYTE piece[kBlock];
          while (mapBytes + kBlock <= size && text.size() < static_cast<size_t>(kMaxMetaRecord) &&
                 input_->ReadExact(piece, kBlock)) {
            mapBytes += kBlock;
            text.append(reinterpret_cast<const char*>(piece), kBlock);
            numbers.clear();
            if (!ParseMapLines(text, &numbers)) break;
            if (!numbers.empty() && numbers[0] >= 0 && static_cast<uint64_t>(numbers[0]) <= kMaxSparsePairs &&
                numbers.size() >= 1 + 2 * static_cast<size_t>(numbers[0])) {
              numbers.resize(1 + 2 * static_cast<size_t>(numbers[0]));
              map = Pairs(numbers, 1);
              usable = true;
              break;
            }
          }
        } else if (pax.sparseMajor.value_or(0) == 0 && (pax.sparseMap || !pax.sparseOffsets.empty())) {
          // Formats 0.0 (pairs of keys) and 0.1 (one comma-separated map).
          realSize = pax.sparseSize ? *pax.sparseSize : pax.sparseRealSize.value_or(-1);
          std::vector<int64_t> numbers;
          if (pax.sparseMap) {
            usable = ParseNumberList(*pax.sparseMap, ',', &numbers) && numbers.size() % 2 == 0;
          } else {
            usable = pax.sparseOffsets.size() == pax.sparseLengths.size();
            for (size_t i = 0; usable && i < pax.sparseOffsets.size(); i++) {
              numbers.push_back(pax.sparseOffsets[i]);
              numbers.push_back(pax.sparseLengths[i]);
            }
          }
          map = Pairs(numbers, 0);
          // The count the map is announced with must be the pairs it holds.
          if (pax.sparseBlocks && *pax.sparseBlocks != static_cast<int64_t>(map.size())) usable = false;
        } else {
          usable = false;
        }
        const bool fits = usable && realSize >= 0 && SparseMapFits(map, realSize, size - mapBytes);
        // A map the reader refuses is a header it cannot use: the listing ends as damaged, as
        // GNU tar fails it ("invalid GNU.sparse.map"), and the member is refused on extraction.
        if (!fits) refusedHeader_ = true;
        if (fits) {
          auto* sparse = new (std::nothrow) CVeskTarSparseData;
          if (sparse) {
            sparse->map = std::move(map);
            item->extra = sparse;
            item->unpackedSize = realSize;
            item->packedSize = static_cast<uint64_t>(size - mapBytes);
            item->dataPos = static_cast<uint64_t>(dataPos + mapBytes);
          }
        }
        if (!item->extra) item->extra = new (std::nothrow) CVeskTarLinkData(VESK_E_NOT_SUPPORTED);
        // Formats 0.1 and 1.0 keep the file's own name apart from the member's.
        if (pax.sparseName) SetUnixItemName(item, pax.sparseName->c_str(), paxCodePage);
      }
      if ((type == kHardLink && size == 0) || type == kSymbolicLink) {
        const bool paxLink = pax.linkPath && !pax.linkPath->empty();
        wchar_t* wide = MultiByteToWide(member.link.c_str(), paxLink ? paxCodePage : codePage_);
        ResolveLink(item, type, wide ? wide : L"");
        free(wide);
      }
      // Files, and symbolic links (a hard link may name one), can be named by a later hard link
      // (read on from a stream, the caller's stream finds them by name).
      if (!streaming_ && type != kFolder && (type == kSymbolicLink || !dynamic_cast<CVeskTarLinkData*>(item->extra)) && item->wname) {
        try {
          linkable_.push_back(items_.Count());
        } catch (const std::bad_alloc&) {
          // Without the entry a later hard link to this member is refused, never emptied.
        }
      }
      pax = PaxValues{};
      if (!items_.Append(item)) {
        error_ = VESK_E_HEADER;
        return -1;
      }
      if (hasAccess) {
        try {
          accessTimes_[items_.Count() - 1] = accessTime;
        } catch (const std::bad_alloc&) {
          // The access time is left as the system sets it.
        }
      }
      if (!ReportOpening(item)) return -1;
      *memberEnd = dataEnd;
      return 1;
    }
    if (input_->Seek(dataEnd, 0) != dataEnd) {
      error_ = VESK_E_TRUNCATED;
      return -1;
    }
  }
}

BOOL CVeskUnTar::ReadTarHeaders() {
  for (bool atStart = true;; atStart = false) {
    int64_t dataEnd = 0;
    const int read = ReadMember(atStart, &dataEnd);
    if (read <= 0) return read == 0;
    // A compressed tar's data is decoded to be passed over: a long member hears a cancel on the way.
    if (VeskItemInfo* last = compressed_ ? items_.At(items_.Count() - 1) : nullptr) {
      for (int64_t at = input_->Tell(); dataEnd - at > kCancelStep;) {
        at += kCancelStep;
        if (input_->Seek(at, 0) != at) break;
        if (!ReportOpening(last)) return FALSE;
      }
    }
    if (input_->Seek(dataEnd, 0) != dataEnd) {
      error_ = VESK_E_TRUNCATED;
      return FALSE;
    }
  }
}

BOOL CVeskUnTar::BeginStreaming(IVeskInStream* stream) {
  Close();
  if (!stream) {
    error_ = VESK_E_NOT_OPEN;
    return FALSE;
  }
  if (!IsKnownCodePage(codePage_)) {
    error_ = VESK_E_NOT_SUPPORTED;
    return FALSE;
  }
  stream->AddRef();
  input_ = stream;
  streaming_ = true;
  refusedHeader_ = false;
  endMissing_ = false;
  endOfInput_ = FALSE;
  return TRUE;
}

BOOL CVeskUnTar::ResumeAt(IVeskInStream* stream, const wchar_t* memberPath) {
  if (!memberPath) {
    Close();
    error_ = VESK_E_NOT_OPEN;
    return FALSE;
  }
  if (!BeginStreaming(stream)) return FALSE;
  const int64_t end = input_->Tell();
  const int64_t start = end >= kBlock ? FindMemberHeaders(std::max<int64_t>(end - kVeskTarResumeLookBack, 0), end) : -1;
  if (start < 0 || input_->Seek(start, 0) != start) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  // The member read from there is the one the caller named, or the stream does not stand where
  // it was said to.
  auto comparable = [](std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    while (path.size() > 2 && path.compare(0, 2, L".\\") == 0) path.erase(0, 2);
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
  };
  const int first = NextMember();
  const VeskItemInfo* item = first == 0 ? items_.At(0) : nullptr;
  if (!item || !item->wname || comparable(item->wname) != comparable(memberPath)) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  firstPending_ = true;
  return TRUE;
}

BOOL CVeskUnTar::StreamFromStart(IVeskInStream* stream) {
  if (!BeginStreaming(stream)) return FALSE;
  startPending_ = true;
  return input_->Seek(0, 0) == 0 ? TRUE : (error_ = VESK_E_HEADER, FALSE);
}

int64_t CVeskUnTar::FindMemberHeaders(int64_t earliest, int64_t end) {
  // The reader stopped once it had the member's headers: a GNU sparse header, then its
  // extension blocks, which end where it stopped. Tar blocks lie on 512-byte steps from the
  // tar's start.
  BYTE block[kBlock];
  auto readAt = [&](int64_t at) { return input_->Seek(at, 0) == at && input_->ReadExact(block, kBlock); };
  int64_t header = -1;
  for (int64_t at = (end - kBlock) / kBlock * kBlock; at >= earliest && header < 0; at -= kBlock) {
    if (!readAt(at) || !TarHeaderChecksumOk(block, kBlock) || block[kTypeOffset] != kGnuSparse) continue;
    int64_t chainEnd = at + kBlock;
    for (bool extended = block[kGnuSparseExtended] != 0; extended && chainEnd < end; chainEnd += kBlock) {
      if (!readAt(chainEnd)) break;
      extended = block[kGnuExtensionExtended] != 0;
    }
    if (chainEnd == end) header = at;
  }
  if (header < 0) return -1;
  // Records that name or describe it come just before it (a GNU long name or link, a pax
  // record): the first of them, each ending where the next begins.
  for (bool found = true; found;) {
    found = false;
    for (int64_t at = header - kBlock; at >= earliest && at >= header - kMaxMetaRecord - kBlock; at -= kBlock) {
      if (!readAt(at) || !TarHeaderChecksumOk(block, kBlock)) continue;
      const char type = static_cast<char>(block[kTypeOffset]);
      const int64_t size = ReadNumber(block + kSizeOffset, kSizeSize);
      if ((type == kGnuLongName || type == kGnuLongLink || type == kPaxHeader || type == kSolarisPaxHeader) && size >= 0 &&
          size <= kMaxMetaRecord && at + kBlock + (size + kBlock - 1) / kBlock * kBlock == header) {
        header = at;
        found = true;
        break;
      }
    }
  }
  return header;
}

int CVeskUnTar::NextMember() {
  if (!streaming_ || !input_) {
    error_ = VESK_E_NOT_OPEN;
    return -1;
  }
  error_ = VESK_OK;
  if (firstPending_) {
    firstPending_ = false;
    return 0;
  }
  // The member before is done with: read on, only the one in hand is kept (a hard link finds
  // its member through the caller's stream, by name).
  items_.Drop(items_.Count() - 1);
  // What the last member's extraction left unread (a skipped or refused item) is passed over.
  if (memberEnd_ >= 0 && input_->Seek(memberEnd_, 0) != memberEnd_) {
    error_ = VESK_E_TRUNCATED;
    return -1;
  }
  int64_t dataEnd = 0;
  const bool atStart = startPending_;
  startPending_ = false;
  const int read = ReadMember(atStart, &dataEnd);
  if (read < 0) {
    // A header the input ends inside of: the tar was cut there, as where the end blocks are missing.
    if (error_ == VESK_E_HEADER && endOfInput_) error_ = VESK_E_TRUNCATED;
    return -1;
  }
  if (read == 0) {
    // A header refused on the way (a malformed pax record, whose member came out as its header
    // gave it, or a sparse map this reader cannot use).
    if (refusedHeader_) error_ = VESK_E_HEADER;
    else if (endMissing_) error_ = VESK_E_TRUNCATED;
    return -1;
  }
  memberEnd_ = dataEnd;
  return items_.Count() - 1;
}

BOOL CVeskUnTar::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!SeekToItemData(item, input_)) return FALSE;
  if (auto* sparse = dynamic_cast<const CVeskTarSparseData*>(item->extra)) return ExtractSparseItem(item, *sparse, output);
  return ExtractStoredItem(item, input_, output);
}

BOOL CVeskUnTar::ExtractSparseItem(VeskItemInfo* item, const CVeskTarSparseData& sparse, IVeskOutStream* output) {
  if (!BeginEntry(item, input_)) return FALSE;
  BYTE buffer[1 << 16];
  int64_t at = 0;
  // A hole stays a hole: its length is passed on, never its zeros.
  auto zerosTo = [&](int64_t end) {
    if (at < end && !DeliverZeros(item, output, end - at)) return false;
    at = std::max(at, end);
    return !Stopped();
  };
  bool ok = true;
  for (const auto& [offset, length] : sparse.map) {
    if (!(ok = zerosTo(offset))) break;
    for (int64_t left = length; left > 0 && ok && !Stopped();) {
      int64_t got = 0;
      if (!entry_.ReadSome(buffer, std::min<int64_t>(left, sizeof buffer), &got) || got <= 0) {
        ReportError(VESK_E_READ, item);
        ok = false;
        break;
      }
      ok = Deliver(item, output, buffer, static_cast<size_t>(got), nullptr);
      left -= got;
      at += got;
    }
    if (!ok || Stopped()) break;
  }
  if (ok && !Stopped()) zerosTo(item->unpackedSize);
  return EndCheck(item, 0) ? TRUE : FALSE;
}
