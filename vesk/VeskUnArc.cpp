#include "VeskUnArc.h"

#include <LzmaDec.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include "ByteOrder.h"
#include "VeskCrc.h"

namespace {

// "ArC" and 0x01 begin every block descriptor; the last one in the file describes the footer.
constexpr uint32_t kSignature = 0x01437241;
constexpr int64_t kFooterSearch = 4096;
constexpr uint64_t kFooterBlock = 4;
constexpr uint64_t kDirectoryBlock = 3;
constexpr size_t kMaxText = 2048;
constexpr int kMethodUnknown = VESK_METHOD_UNKNOWN;
constexpr uint32_t kFolderAttribute = 0x10;
// What each file takes of a directory at the least: name terminator, directory index and size
// (a byte each), time, folder byte and CRC.
constexpr size_t kMinFileBytes = 12;
// Seconds from 1601 to 1970, for FILETIME.
constexpr int64_t kEpochDelta = 11644473600LL;

// LZMA's limits on its literal and position parameters: anything above is not an LZMA stream.
constexpr uint32_t kMaxLc = 8, kMaxLp = 4, kMaxPb = 4;

// Reads the control block's fields in order; the first failure sticks.
class CArcCursor {
 public:
  CArcCursor(const BYTE* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  size_t left() const { return size_ - at_; }
  uint64_t Number() {
    uint64_t v = 0;
    if (ok_ && !ReadArcNumber(data_, size_, &at_, &v)) ok_ = false;
    return ok_ ? v : 0;
  }
  // Bytes up to a NUL (consumed) or the end of the data.
  std::string Text() {
    std::string s;
    if (!ok_) return s;
    while (at_ < size_ && data_[at_] != 0) {
      if (s.size() == kMaxText) {
        ok_ = false;
        return {};
      }
      s.push_back(static_cast<char>(data_[at_++]));
    }
    if (at_ < size_) at_++;
    return s;
  }
  uint32_t Word() {
    if (!ok_ || size_ - at_ < 4) {
      ok_ = false;
      return 0;
    }
    uint32_t v = LoadLe32(data_ + at_);
    at_ += 4;
    return v;
  }
  BYTE Byte() {
    if (!ok_ || at_ >= size_) {
      ok_ = false;
      return 0;
    }
    return data_[at_++];
  }

 private:
  const BYTE* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

bool ParseDecimal(const char* p, const char** end, uint64_t* value) {
  uint64_t v = 0;
  const char* start = p;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *end = p;
  *value = v;
  return p != start;
}

// "=" digits suffix: none or '^' a power of two, "b" bytes, "k", "m", "g" binary multiples.
// *suffixed tells whether a suffix stood there. 0 when invalid.
uint64_t ParseArcSize(const std::string& text, bool* suffixed) {
  const char* p = text.c_str();
  if (*p == '=') p++;
  uint64_t n = 0;
  if (!ParseDecimal(p, &p, &n)) return 0;
  *suffixed = *p != 0;
  uint64_t shift;
  if (*p == 0 || *p == '^') {
    if (*p == '^') p++;
    if (*p != 0 || n >= 64) return 0;
    return 1ull << n;
  }
  switch (*p++) {
    case 'b': shift = 0; break;
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    default: return 0;
  }
  if (*p != 0 || n > (UINT64_MAX >> shift)) return 0;
  return n << shift;
}

uint32_t ParseSmall(const std::string& text) {
  const char* p = text.c_str();
  if (*p == '=') p++;
  uint64_t v = 0;
  if (!ParseDecimal(p, &p, &v)) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool EqualNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool ParseArcMethod(const std::string& word, ArcMethodParams* params) {
  *params = ArcMethodParams{};
  std::vector<std::string> pieces;
  size_t from = 0;
  while (from <= word.size()) {
    size_t colon = word.find(':', from);
    if (colon == std::string::npos) colon = word.size();
    if (colon > from || pieces.empty()) pieces.push_back(word.substr(from, colon - from));
    from = colon + 1;
  }
  const std::string& name = pieces.front();
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (lower == "lzma2") return false;
  if (StartsWith(lower, "aes") || StartsWith(lower, "twofish")) {
    params->encrypted = true;
    return true;
  }
  if (!EqualNoCase(name, "lzma") && !EqualNoCase(name, "storing")) return true;
  for (size_t i = 1; i < pieces.size(); i++) {
    const std::string& piece = pieces[i];
    bool suffixed = false;
    if (StartsWith(piece, "d")) {
      params->dictionary = ParseArcSize(piece.substr(1), &suffixed);
    } else if (StartsWith(piece, "h") || StartsWith(piece, "a") || StartsWith(piece, "fb") ||
               StartsWith(piece, "mc")) {
    } else if (StartsWith(piece, "lc")) {
      params->lc = ParseSmall(piece.substr(2));
    } else if (StartsWith(piece, "lp")) {
      params->lp = ParseSmall(piece.substr(2));
    } else if (StartsWith(piece, "pb")) {
      params->pb = ParseSmall(piece.substr(2));
    } else {
      uint64_t size = ParseArcSize(piece, &suffixed);
      if (size != 0 && suffixed) params->dictionary = size;
    }
  }
  return true;
}

void* LzmaAllocate(void*, size_t size) { return malloc(size); }
void LzmaRelease(void*, void* p) { free(p); }
ISzAlloc kArcLzmaAlloc = {LzmaAllocate, LzmaRelease};

// Raw LZMA (no header) into a buffer of exactly the decoded size: the output is the
// dictionary, so a declared dictionary larger than the block costs nothing.
bool ArcLzmaDecode(const ArcMethodParams& params, const std::vector<BYTE>& packed, std::vector<BYTE>* out) {
  if (params.dictionary == 0 || params.lc > kMaxLc || params.lp > kMaxLp || params.pb > kMaxPb) return false;
  BYTE props[LZMA_PROPS_SIZE];
  props[0] = static_cast<BYTE>((params.pb * 5 + params.lp) * 9 + params.lc);
  uint32_t dictionary = static_cast<uint32_t>(std::min<uint64_t>(params.dictionary, UINT32_MAX));
  for (int i = 0; i < 4; i++) props[1 + i] = static_cast<BYTE>(dictionary >> (8 * i));
  SizeT outSize = out->size(), inSize = packed.size();
  ELzmaStatus status;
  SRes r = LzmaDecode(out->data(), &outSize, packed.data(), &inSize, props, LZMA_PROPS_SIZE, LZMA_FINISH_ANY,
                      &status, &kArcLzmaAlloc);
  return r == SZ_OK && outSize == out->size();
}

}  // namespace

bool ReadArcNumber(const BYTE* data, size_t size, size_t* at, uint64_t* value) {
  if (*at >= size) return false;
  BYTE first = data[*at];
  int ones = 0;
  while (ones < 8 && (first >> ones) & 1) ones++;
  if (ones == 8) {
    // Beyond 56 bits: the 8 bytes after the marker hold the value whole.
    if (size - *at < 9) return false;
    *value = LoadLe32(data + *at + 1) | (static_cast<uint64_t>(LoadLe32(data + *at + 5)) << 32);
    *at += 9;
    return true;
  }
  size_t length = static_cast<size_t>(ones) + 1;
  if (size - *at < length) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < length; i++) v |= static_cast<uint64_t>(data[*at + i]) << (8 * i);
  *value = v >> length;
  *at += length;
  return true;
}

bool ParseArcMethodChain(const std::string& text, ArcMethodParams* params) {
  *params = ArcMethodParams{};
  size_t from = 0;
  for (;;) {
    size_t plus = text.find('+', from);
    if (!ParseArcMethod(text.substr(from, plus == std::string::npos ? std::string::npos : plus - from), params))
      return false;
    if (plus == std::string::npos) return true;
    from = plus + 1;
  }
}

BOOL CVeskUnArc::ReadHeaders() {
  try {
    return ReadControlBlocks();
  } catch (const std::bad_alloc&) {
    // A directory of millions of names can outgrow the memory: a failed open, not a crash.
    error_ = VESK_E_HEADER;
    return FALSE;
  }
}

BOOL CVeskUnArc::ReadControlBlocks() {
  int64_t descriptor = 0;
  if (!FindArcFooter(&descriptor)) return FALSE;
  SBlockDesc footer;
  std::vector<BYTE> list;
  bool ok = ReadArcFooter(descriptor, &footer) && DecodeArcBlock(footer, &list) &&
            ReadArcBlockList(list, footer.position);
  if (!ok) {
    if (error_ == VESK_OK) error_ = VESK_E_HEADER;
    return FALSE;
  }
  for (const SBlockDesc& block : blocks_) {
    if (block.type != kDirectoryBlock) continue;
    std::vector<BYTE> directory;
    if (!DecodeArcBlock(block, &directory) || !ReadArcDirectory(directory, block.position)) {
      if (error_ != VESK_E_CANCELLED) error_ = VESK_E_HEADER;
      return FALSE;
    }
  }
  return TRUE;
}

bool CVeskUnArc::FindArcFooter(int64_t* position) {
  int64_t size = input_->GetSize();
  int64_t tail = std::min(kFooterSearch, size);
  std::vector<BYTE> bytes(static_cast<size_t>(std::max<int64_t>(tail, 0)));
  if (size < 0 || input_->Seek(size - tail, 0) != size - tail || !input_->ReadExact(bytes.data(), tail)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  for (int64_t i = tail - 4; i >= 1; i--) {
    if (LoadLe32(bytes.data() + i) == kSignature) {
      *position = size - tail + i;
      return true;
    }
  }
  error_ = VESK_E_ARC_NO_FOOTER;
  return false;
}

bool CVeskUnArc::ReadArcFooter(int64_t position, SBlockDesc* footer) {
  int64_t size = input_->GetSize();
  if (size - position < 8) return false;
  std::vector<BYTE> bytes(static_cast<size_t>(size - position));
  if (input_->Seek(position, 0) != position || !input_->ReadExact(bytes.data(), static_cast<int64_t>(bytes.size())))
    return false;
  size_t body = bytes.size() - 4;
  if (Crc32Continue(0, bytes.data(), body) != LoadLe32(bytes.data() + body)) return false;
  CArcCursor c(bytes.data(), body);
  if (c.Word() != kSignature) return false;
  footer->type = c.Number();
  footer->method = c.Text();
  footer->decodedSize = c.Number();
  footer->packedSize = c.Number();
  footer->crc = c.Word();
  if (!c.ok() || footer->type != kFooterBlock || footer->packedSize > static_cast<uint64_t>(position)) return false;
  footer->position = static_cast<uint64_t>(position) - footer->packedSize;
  return true;
}

bool CVeskUnArc::ReadArcBlockList(const std::vector<BYTE>& data, uint64_t footerPosition) {
  CArcCursor c(data.data(), data.size());
  uint64_t n = c.Number();
  for (uint64_t i = 0; i < n && c.ok(); i++) {
    SBlockDesc block;
    block.type = c.Number();
    block.method = c.Text();
    uint64_t offset = c.Number();
    block.decodedSize = c.Number();
    block.packedSize = c.Number();
    block.crc = c.Word();
    if (!c.ok() || offset > footerPosition) return false;
    block.position = footerPosition - offset;
    blocks_.push_back(std::move(block));
  }
  return c.ok();
}

bool CVeskUnArc::DecodeArcBlock(const SBlockDesc& block, std::vector<BYTE>* out) {
  ArcMethodParams params;
  if (block.method.empty() || !ParseArcMethodChain(block.method, &params)) return false;
  if (params.encrypted) {
    error_ = VESK_E_ENCRYPTION;
    return false;
  }
  // Both sizes are checked before anything is allocated for them: the packed bytes lie in the
  // file, the decoded ones are bounded.
  int64_t size = input_->GetSize();
  if (block.position > static_cast<uint64_t>(size) || block.packedSize > static_cast<uint64_t>(size) - block.position ||
      block.decodedSize > kMaxControlBlock || block.packedSize > kMaxControlBlock)
    return false;
  int64_t at = static_cast<int64_t>(block.position);
  if (input_->Seek(at, 0) != at) return false;
  std::vector<BYTE> packed(static_cast<size_t>(block.packedSize));
  if (!input_->ReadExact(packed.data(), static_cast<int64_t>(packed.size()))) return false;
  out->assign(static_cast<size_t>(block.decodedSize), 0);
  if (!ArcLzmaDecode(params, packed, out)) return false;
  return Crc32Continue(0, out->data(), out->size()) == block.crc;
}

bool CVeskUnArc::ReadArcDirectory(const std::vector<BYTE>& data, uint64_t position) {
  CArcCursor c(data.data(), data.size());
  uint64_t solidBlocks = c.Number();
  // Every block and every file takes bytes of the directory: larger counts are damage.
  if (!c.ok() || solidBlocks > c.left()) return false;
  size_t first = dataBlocks_.size();
  uint64_t files = 0;
  for (uint64_t i = 0; i < solidBlocks; i++) {
    SDataBlockInfo block;
    block.files = c.Number();
    if (block.files > c.left() || files + block.files > data.size() / kMinFileBytes) return false;
    files += block.files;
    dataBlocks_.push_back(block);
  }
  for (uint64_t i = 0; i < solidBlocks; i++)
    if (!ParseArcMethodChain(c.Text(), &dataBlocks_[first + i].params)) return false;
  for (uint64_t i = 0; i < solidBlocks; i++) {
    uint64_t offset = c.Number();
    dataBlocks_[first + i].position = offset <= position ? position - offset : 0;
  }
  for (uint64_t i = 0; i < solidBlocks; i++) dataBlocks_[first + i].packedSize = c.Number();
  uint64_t directoryCount = c.Number();
  if (!c.ok() || directoryCount > c.left()) return false;
  std::vector<std::string> directories;
  for (uint64_t i = 0; i < directoryCount && c.ok(); i++) directories.push_back(c.Text());
  if (!c.ok()) return false;

  std::vector<std::string> names;
  for (uint64_t i = 0; i < files && c.ok(); i++) names.push_back(c.Text());
  std::vector<uint64_t> directoryIndex(files), sizes(files);
  std::vector<uint32_t> times(files), crcs(files);
  std::vector<BYTE> folder(files);
  for (auto& v : directoryIndex) v = c.Number();
  for (auto& v : sizes) v = c.Number();
  for (auto& v : times) v = c.Word();
  for (auto& v : folder) v = c.Byte();
  for (auto& v : crcs) v = c.Word();
  if (!c.ok()) return false;
  for (uint64_t i = 0; i < files; i++) {
    VeskItemInfo* item = NewItem();
    if (!item) return false;
    // A name the setter refuses ("..\" and the like) leaves the item listed without one.
    SetItemName(item, names[i].c_str(), CP_UTF8);
    if (directoryIndex[i] < directories.size() && !directories[directoryIndex[i]].empty())
      SetItemName(item, (directories[directoryIndex[i]] + "\\" + names[i]).c_str(), CP_UTF8);
    item->unpackedSize = static_cast<int64_t>(std::min<uint64_t>(sizes[i], INT64_MAX));
    item->packedSize = UINT64_MAX;
    item->timeValue = times[i];
    int64_t ticks = (static_cast<int64_t>(static_cast<int32_t>(times[i])) + kEpochDelta) * 10000000;
    item->fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
    item->fileTime.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    item->attributes = folder[i] ? kFolderAttribute : 0;
    item->crc = crcs[i];
    item->method = kMethodUnknown;
    if (!items_.Append(item) || !ReportOpening(item)) return false;
  }
  return true;
}
