// libFuzzer target: the readers of single compressed files (gzip, bzip2, Unix compress), the
// ARJ reader and the ISO reader over arbitrary bytes. The ISO reader gets the bytes behind the
// 32 KiB system area its volume descriptors follow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "FuzzDropStream.h"
#include "VeskInStream.h"
#include "VeskUnArj.h"
#include "VeskUnBzip2.h"
#include "VeskUnGzip.h"
#include "VeskUnISO.h"
#include "VeskUnZ.h"

namespace {

void Run(CVeskExtractorImpl* reader, const void* data, size_t size, VeskFormat format) {
  auto* stream = new CVeskInMemStream(data, static_cast<uint32_t>(size), false);
  stream->AddRef();
  reader->SetFormat(format);
  reader->SetOutStreamFactory(DropFactory, nullptr);
  reader->SetCodePage(CP_UTF8);
  reader->Open(stream, 0);
  reader->ExtractAll(L"/fuzz-target-never-written");
  reader->Close();
  stream->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
  if (size > 0x1000000) return 0;
  {
    CVeskUnGzip reader;
    Run(&reader, data, size, VESK_FMT_GZIP);
  }
  {
    CVeskUnBzip2 reader;
    Run(&reader, data, size, VESK_FMT_BZIP2);
  }
  {
    CVeskUnZ reader;
    Run(&reader, data, size, VESK_FMT_Z);
  }
  {
    CVeskUnArj reader;
    Run(&reader, data, size, VESK_FMT_ARJ);
  }
  {
    constexpr size_t kSystemArea = 0x8000;
    auto* image = static_cast<uint8_t*>(calloc(kSystemArea + size + 1, 1));
    if (!image) return 0;
    memcpy(image + kSystemArea, data, size);
    CVeskUnISO reader;
    Run(&reader, image, kSystemArea + size, VESK_FMT_ISO);
    free(image);
  }
  return 0;
}
