#include "VeskUnBH.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include "BhFuse.h"
#include "ByteOrder.h"
#include "VeskEntryCrypto.h"

namespace {

// Entry header: magic, header size (this, the name and the extra bytes), flags, method, DOS
// time, sizes, CRC-32, attributes, name and extra lengths.
constexpr int kHeaderSize = 37;
constexpr uint32_t kMagic = 0x07054842;  // "BH", 5, 7
constexpr int kHeaderSizeOffset = 4;
constexpr int kFlagsOffset = 9;
constexpr int kMethodOffset = 10;
constexpr int kTimeOffset = 11;
constexpr int kPackedOffset = 15;
constexpr int kUnpackedOffset = 19;
constexpr int kCrcOffset = 23;
constexpr int kAttributesOffset = 27;
constexpr int kNameLengthOffset = 33;
constexpr int kExtraLengthOffset = 35;
constexpr BYTE kFlagEncrypted = 0x01;

int MethodCode(BYTE method) {
  switch (method) {
    case 1: return VESK_METHOD_FUSE;
    case 2:
    case 8: return VESK_METHOD_DEFLATE;
    case 3: return VESK_METHOD_FUSE2;
    default: return VESK_METHOD_STORE;  // 0, and methods this reader does not know
  }
}

}  // namespace

CVeskUnBH::CVeskUnBH() { SetEntryCrypto(CreateZipEntryCrypto()); }

BOOL CVeskUnBH::ReadHeaders() {
  int64_t size = input_->GetSize();
  bool refused = false;
  for (;;) {
    int64_t position = input_->Tell();
    BYTE header[kHeaderSize];
    if (!input_->ReadExact(header, kHeaderSize)) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    if (LoadLe32(header) != kMagic) {
      error_ = VESK_E_DIRECTORY;
      return FALSE;
    }
    uint32_t nameLength = LoadLe16(header + kNameLengthOffset);
    uint32_t extraLength = LoadLe16(header + kExtraLengthOffset);
    if (LoadLe32(header + kHeaderSizeOffset) != kHeaderSize + nameLength + extraLength || nameLength == 0 ||
        nameLength > kMaxName) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    char name[kMaxName + 1] = {};
    if (!input_->ReadExact(name, nameLength) || input_->Seek(extraLength, 1) < 0) {
      error_ = VESK_E_HEADER;
      return FALSE;
    }
    int64_t dataPos = position + kHeaderSize + nameLength + extraLength;
    VeskItemInfo* item = NewItem();
    if (!item) return FALSE;
    if (!SetItemName(item, name, codePage_)) {
      // An entry whose name would leave the target (or is empty) is not listed: its data is
      // skipped and the archive counts as damaged.
      FreeItem(item);
      item = nullptr;
      refused = true;
    } else {
      BYTE flags = header[kFlagsOffset];
      item->method = MethodCode(header[kMethodOffset]);
      item->dosDateTime = LoadLe32(header + kTimeOffset);
      item->timeValue = DosTimeToTimeValue(item->dosDateTime);
      item->fileTime = TimeValueToFileTime(item->timeValue);
      item->packedSize = LoadLe32(header + kPackedOffset);
      item->unpackedSize = LoadLe32(header + kUnpackedOffset);
      item->crc = LoadLe32(header + kCrcOffset);
      item->checkByte = static_cast<BYTE>(item->crc >> 24);
      item->attributes = LoadLe16(header + kAttributesOffset);
      if (flags & kFlagEncrypted) {
        item->encryption = VESK_ENC_ZIPCRYPTO;
        encrypted_ = TRUE;
      }
      item->headerPos = static_cast<uint64_t>(position);
      item->dataPos = static_cast<uint64_t>(dataPos);
      if (!items_.Append(item) || !ReportOpening(item)) return FALSE;
    }
    int64_t next = dataPos + static_cast<int64_t>(LoadLe32(header + kPackedOffset));
    if (next > size || input_->Seek(next, 0) != next) {
      error_ = VESK_E_TRUNCATED;
      return FALSE;
    }
    if (next == size) break;
  }
  if (refused) {
    error_ = VESK_E_NAME_REFUSED;
    return FALSE;
  }
  return TRUE;
}

BOOL CVeskUnBH::ExtractItem(int, VeskItemInfo* item, IVeskOutStream* output) {
  if (!SeekToItemData(item, input_)) return FALSE;
  switch (item->method) {
    case VESK_METHOD_STORE: return ExtractStoredItem(item, input_, output);
    case VESK_METHOD_DEFLATE: return ExtractDeflateItem(item, input_, output);
    case VESK_METHOD_FUSE: return ExtractFuseItem(item, output);
    default: ReportError(VESK_E_METHOD, item); return FALSE;
  }
}

int CVeskUnBH::ReadPacked(uint8_t* buffer, int size, void* user) {
  auto* self = static_cast<CVeskUnBH*>(user);
  int64_t got = 0;
  if (!self->fuseItem_ || !self->entry_.ReadSome(buffer, size, &got)) return -1;
  return static_cast<int>(got);
}

BOOL CVeskUnBH::ExtractFuseItem(VeskItemInfo* item, IVeskOutStream* output) {
  // The entry input reads the encryption header and keeps the packed size left for the data.
  if (!BeginEntry(item, input_)) return FALSE;
  std::unique_ptr<BhDecoderState> state(new (std::nothrow) BhDecoderState);
  if (!state) {
    ReportError(VESK_E_DATA, item);
    return EndCheck(item, 0);
  }
  state->read = ReadPacked;
  state->user = this;
  BhDecoderReset(state.get());
  fuseItem_ = item;
  BhFillBits(state.get(), 16);
  uint32_t crc = 0;
  int64_t left = item->unpackedSize;
  // Decoding stops with the end mark, or once the item's bytes are all out: what the stream
  // would make beyond them is never written.
  while (!state->end && left > 0 && !Stopped()) {
    int n = BhDecodeBlock(state.get(), BhDecoderState::kWindow);
    size_t keep = static_cast<size_t>(std::min<int64_t>(n, left));
    if (keep && !Deliver(item, output, state->block, keep, &crc)) break;
    left -= static_cast<int64_t>(keep);
  }
  fuseItem_ = nullptr;
  return EndCheck(item, crc) && !Stopped();
}
