// libFuzzer target: the RAR reader's block headers. A mutated header almost never keeps its
// 16-bit check, so the reader would stop at the first one; here the input's blocks get their
// checks put right before the reader sees them (all of them, or all but every n-th one, as the
// last byte says), so that the fields behind the check are reached: sizes, flags, names, the
// continuation of volumes, service headers, the search for the next header after a damaged one.
// The listing follows, and the extraction of the stored items into dropped output: the decoders
// are the other RAR target's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "FuzzDropStream.h"
#include "RarCrypt.h"
#include "VeskInStream.h"
#include "VeskUnRar.h"

namespace {

constexpr size_t kCommonSize = 7;
constexpr uint16_t kLongBlock = 0x8000;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Walks the blocks behind the marker and writes each header's check; every skipEvery-th block
// (0: none) keeps what it has, so the damaged-header road is taken too.
void PutChecksRight(std::vector<uint8_t>& rar, unsigned skipEvery) {
  size_t at = kCommonSize;
  for (unsigned block = 1; at + kCommonSize <= rar.size(); block++) {
    uint16_t flags = Le16(&rar[at + 3]);
    size_t headSize = Le16(&rar[at + 5]);
    if (headSize < kCommonSize || at + headSize > rar.size()) return;
    if (skipEvery == 0 || block % skipEvery != 0) {
      uint32_t crc = ~Crc32Update(&rar[at + 2], headSize - 2);
      rar[at] = static_cast<uint8_t>(crc);
      rar[at + 1] = static_cast<uint8_t>(crc >> 8);
    }
    size_t data = (flags & kLongBlock) && headSize >= kCommonSize + 4 ? Le32(&rar[at + kCommonSize]) : 0;
    if (data > rar.size() - at - headSize) return;
    at += headSize + data;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
  if (size < 1 || size > 0x100000) return 0;
  static const uint8_t kMarker[kCommonSize] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  // The marker is always there: an input without it gets it in front.
  std::vector<uint8_t> rar;
  if (size < kCommonSize || memcmp(data, kMarker, kCommonSize) != 0) rar.assign(kMarker, kMarker + kCommonSize);
  rar.insert(rar.end(), data, data + size);
  PutChecksRight(rar, data[size - 1] & 7);
  auto* stream = new CVeskInMemStream(rar.data(), static_cast<uint32_t>(rar.size()), false);
  stream->AddRef();
  CVeskUnRar reader;
  reader.SetFormat(VESK_FMT_RAR);
  reader.SetOutStreamFactory(DropFactory, nullptr);
  reader.SetCodePage(CP_UTF8);
  reader.Open(stream, 0);
  std::vector<int> stored;
  CVeskItemList* items = reader.GetItemList();
  for (int i = 0; i < items->Count(); i++)
    if (items->At(i)->method == VESK_METHOD_STORE) stored.push_back(i);
  if (!stored.empty()) reader.ExtractItems(stored.data(), static_cast<int>(stored.size()), L"/fuzz-target-never-written", nullptr);
  reader.Close();
  stream->Release();
  return 0;
}
