// libFuzzer target: the ZIP reader over arbitrary bytes, listing and extracting every item
// (with a password, so encrypted entries are decoded too).
#include <cstddef>
#include <cstdint>
#include "FuzzDropStream.h"
#include "VeskDetect.h"
#include "VeskInStream.h"
#include "VeskUnZip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
  if (size > 0x1000000) return 0;
  auto* stream = new CVeskInMemStream(data, static_cast<uint32_t>(size), false);
  stream->AddRef();
  int64_t start = 0;
  DetectFormat(stream, L".zip", &start);
  for (int64_t offset : {int64_t{0}, start}) {
    CVeskUnZip reader;
    reader.SetOutStreamFactory(DropFactory, nullptr);
    reader.SetPassword("pw");
    reader.Open(stream, offset);
    reader.ExtractAll(L"/fuzz-target-never-written");
    if (start == 0) break;
  }
  stream->Release();
  return 0;
}
