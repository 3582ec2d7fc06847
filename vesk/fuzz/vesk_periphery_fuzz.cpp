// libFuzzer target: the WIM, FreeArc, BH and e-book container readers over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include "FuzzDropStream.h"
#include "VeskInStream.h"
#include "VeskUnArc.h"
#include "VeskUnBH.h"
#include "VeskUnBond.h"
#include "VeskUnWim.h"

namespace {

void Run(CVeskExtractorImpl* reader, const void* data, size_t size, VeskFormat format) {
  auto* stream = new CVeskInMemStream(data, static_cast<uint32_t>(size), false);
  stream->AddRef();
  reader->SetFormat(format);
  reader->SetOutStreamFactory(DropFactory, nullptr);
  reader->SetCodePage(CP_UTF8);
  reader->SetPassword("pw");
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
    CVeskUnWim reader;
    Run(&reader, data, size, VESK_FMT_WIM);
  }
  {
    CVeskUnArc reader;
    Run(&reader, data, size, VESK_FMT_FREEARC);
  }
  {
    CVeskUnBH reader;
    Run(&reader, data, size, VESK_FMT_BH);
  }
  {
    CVeskUnBond reader;
    Run(&reader, data, size, VESK_FMT_BOND);
  }
  return 0;
}
