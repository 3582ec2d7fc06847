// libFuzzer target: the WIM, FreeArc, BH and e-book container readers over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include "FuzzRunReader.h"
#include "VeskUnArc.h"
#include "VeskUnBH.h"
#include "VeskUnBond.h"
#include "VeskUnWim.h"

namespace {

// A password, so that encrypted BH entries reach the decryption.
template <typename Reader>
void Run(const uint8_t* data, size_t size, VeskFormat format) {
  Reader reader;
  RunReader(&reader, data, size, format, "pw");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
  if (size > 0x1000000) return 0;
  Run<CVeskUnWim>(data, size, VESK_FMT_WIM);
  Run<CVeskUnArc>(data, size, VESK_FMT_FREEARC);
  Run<CVeskUnBH>(data, size, VESK_FMT_BH);
  Run<CVeskUnBond>(data, size, VESK_FMT_BOND);
  return 0;
}
