#include "VeskUnEgg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include "VeskCrc.h"
#include "VeskEntryCrypto.h"

namespace {

// Record magics, read as little-endian 32-bit values.
constexpr uint32_t kArchiveHeader = 0x41474745;  // "EGGA"
constexpr uint32_t kFileHeader = 0x0A8590E3;
constexpr uint32_t kBlockHeader = 0x02B50C13;
constexpr uint32_t kEncryptionRecord = 0x08D1470F;
constexpr uint32_t kCommentRecord = 0x04C63672;
constexpr uint32_t kWindowsInfo = 0x2C86950B;
constexpr uint32_t kSolidRecord = 0x24E5A060;
constexpr uint32_t kSplitRecord = 0x24F5A262;
constexpr uint32_t kSkipRecord = 0xFFFF0000;
constexpr uint32_t kEndMarker = 0x08E28222;
constexpr uint32_t kNoRecord = 0xFFFFFFFF;

constexpr int kArchiveHeaderRest = 10;  // version (2), then 8 bytes not used
constexpr int kSolidRest = 7;
constexpr int kSplitRest = 15;
constexpr int kBlockHeaderRest = 18;
constexpr int kMaxNameSize = 779;
// A self-extractor's stub is at most this long.
constexpr int64_t kSearchSize = 614400;
constexpr BYTE kHeaderPattern[6] = {'E', 'G', 'G', 'A', 0x00, 0x01};

uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const BYTE* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

int MethodCode(BYTE stored) {
  switch (stored) {
    case 0: return VESK_METHOD_STORE;
    case 1: return VESK_METHOD_DEFLATE;
    case 2: return VESK_METHOD_BZIP2;
    case 3: return VESK_METHOD_AZO;
    case 4:
    case 255: return VESK_METHOD_LZMA;
    default: return VESK_METHOD_UNKNOWN;
  }
}

}  // namespace

CVeskUnEgg::CVeskUnEgg() {
  auto crypto = CreateZipEntryCrypto();
  eggCrypto_ = static_cast<CVeskZipEntryCrypto*>(crypto.get());
  SetEntryCrypto(std::move(crypto));
}

bool CVeskUnEgg::FindArchiveHeader() {
  int64_t start = input_->Tell();
  BYTE head[5] = {};
  if (input_->ReadExact(head, sizeof head) && Le32(head) == kArchiveHeader && head[4] == 0) {
    eggStart_ = start;
    input_->Seek(start, 0);
    return true;
  }
  // A self-extractor: the archive stands behind the stub.
  int64_t size = input_->GetSize();
  int64_t scan = std::min<int64_t>(size - start, kSearchSize);
  if (scan < 4) return false;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[static_cast<size_t>(scan)]);
  if (!block || input_->Seek(start, 0) != start || !input_->ReadExact(block.get(), scan)) return false;
  const BYTE* begin = block.get();
  const BYTE* end = begin + scan;
  const BYTE* hit = std::search(begin, end, kHeaderPattern, kHeaderPattern + sizeof kHeaderPattern);
  if (hit == end) {
    // Reading goes on behind the scanned bytes and fails there.
    return true;
  }
  eggStart_ = start + (hit - begin);
  input_->Seek(eggStart_, 0);
  return true;
}

bool CVeskUnEgg::ReadFileHeader(SEggFileHeader* file) {
  BYTE fixed[12];
  BYTE nameHead[7];
  if (!input_->ReadExact(fixed, sizeof fixed) || !input_->ReadExact(nameHead, sizeof nameHead)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  file->fileId = Le32(fixed);
  file->fileLength = Le64(fixed + 4);
  file->nameFlags = nameHead[4];
  int nameSize = Le16(nameHead + 5);
  if (nameSize == 0 || nameSize > kMaxNameSize) {
    error_ = VESK_E_NAME_REFUSED;
    return false;
  }
  file->name.resize(static_cast<size_t>(nameSize));
  if (!input_->ReadExact(file->name.data(), nameSize)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  file->name.resize(strnlen(file->name.c_str(), file->name.size()));
  BYTE magic[4];
  if (!input_->ReadExact(magic, 4)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  if (Le32(magic) == kCommentRecord) {
    BYTE head[3];
    if (!input_->ReadExact(head, 3)) {
      error_ = VESK_E_HEADER;
      return false;
    }
    file->comment.resize(Le16(head + 1));
    if (!input_->ReadExact(file->comment.data(), static_cast<int64_t>(file->comment.size())) ||
        !input_->ReadExact(magic, 4)) {
      error_ = VESK_E_HEADER;
      return false;
    }
    file->comment.resize(strnlen(file->comment.c_str(), file->comment.size()));
    file->hasComment = true;
  }
  BYTE info[12];
  if (Le32(magic) != kWindowsInfo || !input_->ReadExact(info, sizeof info)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  file->lastWrite.dwLowDateTime = Le32(info + 3);
  file->lastWrite.dwHighDateTime = Le32(info + 7);
  file->windowsAttributes = info[11];
  return true;
}

bool CVeskUnEgg::ReadEncryption(SEggFileHeader* file) {
  BYTE head[4];
  if (!input_->ReadExact(head, sizeof head)) {
    error_ = VESK_E_HEADER;
    return false;
  }
  int size = Le16(head + 1);
  switch (head[3]) {
    case 0: file->encryption = VESK_ENC_ZIPCRYPTO_KEPT; break;
    case 1: file->encryption = VESK_ENC_AES128_KEPT; break;
    case 2: file->encryption = VESK_ENC_AES256_KEPT; break;
    default: error_ = VESK_E_HEADER; return false;
  }
  if (size == 0) {
    error_ = VESK_E_HEADER;
    return false;
  }
  // The method byte counts in the size; the decryption checks the record's length per code.
  file->encryptionData.resize(static_cast<size_t>(size - 1));
  BYTE end[4];
  if (!input_->ReadExact(file->encryptionData.data(), size - 1) || !input_->ReadExact(end, 4) ||
      Le32(end) != kEndMarker) {
    error_ = VESK_E_HEADER;
    return false;
  }
  return true;
}

bool CVeskUnEgg::ListFile(SEggFileHeader* file) {
  VeskItemInfo* item = NewItem();
  if (!item) {
    delete file;
    return false;
  }
  item->extra = file;
  // A name the setter refuses (empty, or a step out of the folder) leaves the item without one.
  // Names are UTF-8; one that is not (older Korean writers) is read in the user's code page.
  SetItemName(item, file->name.c_str(), CP_ACP);
  item->packedSize = solid_ ? UINT64_MAX : file->packedTotal;
  item->unpackedSize = static_cast<int64_t>(std::min<uint64_t>(file->fileLength, INT64_MAX));
  item->encryption = file->encryption;
  if (file->encryption != 0) encrypted_ = TRUE;
  item->fileTime = file->lastWrite;
  item->timeValue = FileTimeToTimeValue(&item->fileTime);
  item->crc = file->combinedCrc;
  if (file->windowsAttributes & 0x01) item->attributes |= FILE_ATTRIBUTE_READONLY;
  if (file->windowsAttributes & 0x02) item->attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (file->windowsAttributes & 0x80) item->attributes |= FILE_ATTRIBUTE_DIRECTORY;
  item->method = (item->attributes & FILE_ATTRIBUTE_DIRECTORY) ? VESK_METHOD_STORE : MethodCode(file->method);
  item->headerPos = static_cast<uint64_t>(input_->Tell());
  if (file->hasComment && !file->comment.empty()) item->comment = MultiByteToWide(file->comment.c_str(), CP_UTF8);
  if (!items_.Append(item)) return false;
  return ReportOpening(item) != 0;
}

BOOL CVeskUnEgg::ReadHeaders() {
  if (!FindArchiveHeader()) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  SEggFileHeader* current = nullptr;
  bool split = false;
  bool fileSeen = false;
  // Lists the file in hand (if any); false when listing must stop.
  auto flush = [&]() {
    SEggFileHeader* file = current;
    current = nullptr;
    return !file || ListFile(file);
  };
  auto fail = [&](VeskError code) {
    if (code == VESK_E_TRUNCATED && current && !current->name.empty()) {
      VeskError keep = code;
      flush();
      error_ = keep;
    } else {
      delete current;
      current = nullptr;
      error_ = code;
    }
    return FALSE;
  };

  int64_t size = input_->GetSize();
  for (;;) {
    BYTE raw[4];
    uint32_t magic;
    if (!input_->ReadExact(raw, 4)) {
      return fail(items_.Count() > 0 ? VESK_E_TRUNCATED : VESK_E_HEADER);
    }
    magic = Le32(raw);
    switch (magic) {
      case kArchiveHeader: {
        BYTE rest[kArchiveHeaderRest];
        if (!input_->ReadExact(rest, sizeof rest) || rest[0] != 0) return fail(VESK_E_HEADER);
        break;
      }
      case kFileHeader: {
        if (!flush()) return FALSE;
        current = new (std::nothrow) SEggFileHeader();
        if (!current) return FALSE;
        if (!ReadFileHeader(current)) return fail(error_);
        fileSeen = true;
        break;
      }
      case kBlockHeader: {
        BYTE rest[kBlockHeaderRest];
        if (!input_->ReadExact(rest, sizeof rest)) return fail(VESK_E_HEADER);
        SEggDataBlockHeaderEx block{rest[0], rest[1], Le32(rest + 2), Le32(rest + 6), Le32(rest + 10),
                                    static_cast<uint64_t>(input_->Tell())};
        if (!solid_) {
          if (!current) return fail(VESK_E_HEADER);
          current->blocks.push_back(block);
          current->unpackedTotal += block.unpackedSize;
          current->packedTotal += block.packedSize;
          current->method = block.method;
          if (current->combinedCrc == 0) {
            current->combinedCrc = block.crc;
          } else {
            BYTE crcBytes[4] = {static_cast<BYTE>(block.crc), static_cast<BYTE>(block.crc >> 8),
                                static_cast<BYTE>(block.crc >> 16), static_cast<BYTE>(block.crc >> 24)};
            current->combinedCrc = Crc32Continue(current->combinedCrc, crcBytes, 4);
          }
        } else {
          blocks_.push_back(block);
        }
        int64_t next = static_cast<int64_t>(block.dataPos) + block.packedSize;
        if (next > size || input_->Seek(next, 0) != next) return fail(VESK_E_TRUNCATED);
        if (!solid_ && current->fileLength < current->unpackedTotal) return fail(VESK_E_HEADER);
        break;
      }
      case kEncryptionRecord:
        if (!current) return fail(VESK_E_HEADER);
        if (!ReadEncryption(current)) return fail(error_);
        break;
      case kCommentRecord: {
        BYTE head[3];
        if (!input_->ReadExact(head, 3)) return fail(VESK_E_HEADER);
        std::string text(Le16(head + 1), '\0');
        if (!input_->ReadExact(text.data(), static_cast<int64_t>(text.size()))) return fail(VESK_E_HEADER);
        text.resize(strnlen(text.c_str(), text.size()));
        SetComment(text.c_str(), CP_UTF8);
        break;
      }
      case kSolidRecord: {
        BYTE rest[kSolidRest];
        if (!input_->ReadExact(rest, sizeof rest)) return fail(VESK_E_HEADER);
        solid_ = TRUE;
        break;
      }
      case kSplitRecord: {
        BYTE rest[kSplitRest];
        if (!input_->ReadExact(rest, sizeof rest)) return fail(VESK_E_HEADER);
        split = true;
        break;
      }
      case kSkipRecord: {
        BYTE head[3];
        if (!input_->ReadExact(head, 3)) return fail(VESK_E_HEADER);
        int64_t next = input_->Tell() + Le16(head + 1);
        if (next > size || input_->Seek(next, 0) != next) return fail(VESK_E_HEADER);
        break;
      }
      case kEndMarker:
        if (input_->Tell() >= size) {
          if (!flush()) return FALSE;
          if (items_.Count() == 0) {
            error_ = VESK_E_HEADER;
            return FALSE;
          }
          return TRUE;
        }
        break;
      case kNoRecord:
        return fail(items_.Count() > 0 || current ? VESK_E_TRUNCATED : VESK_E_HEADER);
      default: {
        if (!flush()) return FALSE;
        error_ = split && !fileSeen ? static_cast<VeskError>(VESK_E_NEXT_VOLUME) : static_cast<VeskError>(VESK_E_EGG_RECORD);
        return FALSE;
      }
    }
  }
}

BOOL CVeskUnEgg::DecodeBlock(VeskItemInfo* item, int method, IVeskOutStream* output) {
  switch (method) {
    case VESK_METHOD_STORE: return ExtractStoredItem(item, input_, output);
    case VESK_METHOD_DEFLATE: return ExtractDeflateItem(item, input_, output);
    case VESK_METHOD_BZIP2: return ExtractBzip2Item(item, input_, output);
    case VESK_METHOD_LZMA: return ExtractLzmaItem(item, input_, output);
    default: ReportError(VESK_E_METHOD, item); return FALSE;
  }
}

BOOL CVeskUnEgg::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  auto* file = dynamic_cast<SEggFileHeader*>(item->extra);
  // A file with data but no block to hold it lost its blocks to damage: never an empty success.
  if (!file || file->blocks.empty() || file->unpackedTotal < file->fileLength) {
    ReportError(VESK_E_TRUNCATED, item);
    return FALSE;
  }
  if (file->encryption != 0)
    eggCrypto_->SetEncryptionRecord(file->encryptionData.data(), file->encryptionData.size());
  uint64_t packed = item->packedSize;
  uint32_t crc = item->crc;
  int64_t unpacked = item->unpackedSize;
  BOOL result = FALSE;
  for (const SEggDataBlockHeaderEx& block : file->blocks) {
    int64_t at = static_cast<int64_t>(block.dataPos);
    if (input_->Seek(at, 0) != at) {
      ReportError(VESK_E_READ, item);
      result = FALSE;
      break;
    }
    // Each block is checked against its own CRC and size.
    item->packedSize = block.packedSize;
    item->crc = block.crc;
    item->unpackedSize = block.unpackedSize;
    result = DecodeBlock(item, item->method, output);
    item->packedSize = packed;
    item->crc = crc;
    item->unpackedSize = unpacked;
    if (!result) break;
  }
  return result;
}

BOOL CVeskUnEgg::ExtractSolid(const int* indices, int count, const wchar_t* folder) {
  BeginSolidRun(indices, count, folder);
  CVeskSolidOutStream* stream = new (std::nothrow) CVeskSolidOutStream(this);
  if (!stream) return FALSE;
  stream->AddRef();
  BOOL result = FALSE;
  for (const SEggDataBlockHeaderEx& block : blocks_) {
    if (cancel_ || RunComplete()) break;
    int method = MethodCode(block.method);
    if (method != VESK_METHOD_DEFLATE && method != VESK_METHOD_LZMA) {
      ReportError(VESK_E_METHOD, nullptr);
      result = FALSE;
      break;
    }
    int64_t at = static_cast<int64_t>(block.dataPos);
    if (input_->Seek(at, 0) != at) {
      ReportError(VESK_E_READ, nullptr);
      result = FALSE;
      break;
    }
    VeskItemInfo pseudo = {};
    pseudo.packedSize = block.packedSize;
    // LZMA data is cut at the block's size; Deflate ends by itself.
    pseudo.unpackedSize = method == VESK_METHOD_LZMA ? static_cast<int64_t>(block.unpackedSize) : INT64_MAX;
    pseudo.method = method;
    result = DecodeBlock(&pseudo, method, stream);
    if (!result) break;
  }
  stream->Release();
  return EndSolidRun(result);
}
