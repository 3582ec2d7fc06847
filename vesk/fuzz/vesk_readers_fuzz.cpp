// libFuzzer target: the readers of single compressed files (gzip, bzip2, Unix compress), the
// ARJ reader and the ISO reader over arbitrary bytes. The ISO reader gets the bytes behind the
// 32 KiB system area its volume descriptors follow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "FuzzRunReader.h"
#include "VeskUnArj.h"
#include "VeskUnBzip2.h"
#include "VeskUnGzip.h"
#include "VeskUnISO.h"
#include "VeskUnZ.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
  if (size > 0x1000000) return 0;
  {
    CVeskUnGzip reader;
    RunReader(&reader, data, size, VESK_FMT_GZIP);
  }
  {
    CVeskUnBzip2 reader;
    RunReader(&reader, data, size, VESK_FMT_BZIP2);
  }
  {
    CVeskUnZ reader;
    RunReader(&reader, data, size, VESK_FMT_Z);
  }
  {
    CVeskUnArj reader;
    RunReader(&reader, data, size, VESK_FMT_ARJ);
  }
  {
    constexpr size_t kSystemArea = 0x8000;
    auto* image = static_cast<uint8_t*>(calloc(kSystemArea + size + 1, 1));
    if (!image) return 0;
    memcpy(image + kSystemArea, data, size);
    CVeskUnISO reader;
    RunReader(&reader, image, kSystemArea + size, VESK_FMT_ISO);
    free(image);
  }
  return 0;
}
