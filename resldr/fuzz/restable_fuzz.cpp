// Any bytes as a string-table file: both readers must answer with a code, never crash, read
// out of bounds or allocate what the file merely claims.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ResTable.h"

namespace {

void Probe(CResTableReader& reader) {
  wchar_t buffer[64];
  for (const wchar_t* key : {L"COMMON_PRODUCT_NAME", L"A", L"", L"zz_last", L"MENU_MNU011"})
    reader.LoadString(key, buffer, 64);
  // Every record the index claims, bounded so a huge count stays quick.
  uint32_t count = reader.GetCount();
  std::string bytes;
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    reader.ReadID(i, &bytes);
    reader.ReadText(i, &bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CResTableMemReader memory(L"fuzz.atb");
  if (memory.LoadImage(std::string(reinterpret_cast<const char*>(data), size)) == 0) Probe(memory);

  // The file reader reads the same bytes from an open file.
  static int fd = memfd_create("restable", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  wchar_t path[64];
  swprintf(path, 64, L"/proc/self/fd/%d", fd);
  CResTableFileReader file(path);
  if (file.InitializeFile() != INVALID_HANDLE_VALUE) Probe(file);
  return 0;
}
