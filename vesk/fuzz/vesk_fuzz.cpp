// libFuzzer target: format detection and the tar reader over arbitrary bytes, plain and as a
// compressed file that decodes to a tar.
#include <cstddef>
#include <cstdint>
#include "FuzzDropStream.h"
#include "VeskDetect.h"
#include "VeskInStream.h"
#include "VeskUnTar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
  if (size > 0x1000000) return 0;
  auto* stream = new CVeskInMemStream(data, static_cast<uint32_t>(size), false);
  stream->AddRef();
  for (const wchar_t* extension : {L".noext", L".iso", L".001", L".r01", L".7z"}) {
    int64_t offset = 0;
    stream->Seek(0, 0);
    DetectFormat(stream, extension, &offset);
  }
  {
    CVeskUnTar reader;
    reader.SetOutStreamFactory(DropFactory, nullptr);
    reader.SetCodePage(CP_UTF8);
    reader.Open(stream, 0);
    reader.ExtractAll(L"/fuzz-target-never-written");
  }
  {
    // The same bytes as a gzip, bzip2 or xz file holding a tar, read as it decodes.
    CVeskUnTar reader(true);
    reader.SetOutStreamFactory(DropFactory, nullptr);
    reader.SetCodePage(CP_UTF8);
    if (reader.Open(stream, 0)) reader.ExtractAll(L"/fuzz-target-never-written");
  }
  stream->Release();
  return 0;
}
