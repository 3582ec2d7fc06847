// libFuzzer target: the RAR reader over arbitrary bytes, listing and extracting every item, so
// every decoder and the filters are reached. Without a password: each key derivation costs
// 2^18 hash rounds, which would leave the fuzzer a few runs a second.
#include <cstddef>
#include <cstdint>
#include "FuzzDropStream.h"
#include "VeskInStream.h"
#include "VeskUnRar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
  if (size > 0x1000000) return 0;
  auto* stream = new CVeskInMemStream(data, static_cast<uint32_t>(size), false);
  stream->AddRef();
  CVeskUnRar reader;
  reader.SetOutStreamFactory(DropFactory, nullptr);
  reader.Open(stream, 0);
  reader.ExtractAll(L"/fuzz-target-never-written");
  stream->Release();
  return 0;
}
