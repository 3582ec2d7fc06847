// libFuzzer target: NSIS installers through the bridge to the outside 7-Zip library, listed and
// extracted into dropped output. The handler reads a file by path, so each input goes to a
// file of its own in memory-backed storage; the seeds are installers' data behind their stub.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "FuzzDropStream.h"
#include "Outside7z.h"
#include "Vesk7Zip.h"
#include "VeskMan.h"
#include "winplat.h"

// The bridge asks the library object whether to trace; the library object is not linked here.
bool CVeskMan::DebugOutput() { return false; }

// The outside library reserves what an installer's header declares (up to 4 GiB of a 32-bit
// field) before it reads anything: a reservation, not memory used, which the run's limit on
// resident memory still bounds. The limit on one allocation is raised past that field's range.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char limit[] = "-malloc_limit_mb=4400";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, limit);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

// Whether a first header (at a 512-byte step, where the handler looks) declares more than the
// input could hold: the outside library reserves and clears that much before it reads, which
// under the sanitizer costs seconds and tells nothing about the bridge.
bool DeclaresHugeHeader(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                         's',  'o',  'f',  't',  'I', 'n', 's', 't'};
  for (size_t at = 0; at + 28 <= size; at += 512) {
    if (memcmp(data + at + 4, kSignature, sizeof kSignature) != 0) continue;
    auto le32 = [&](size_t p) {
      return static_cast<uint32_t>(data[p]) | (data[p + 1] << 8) | (data[p + 2] << 16) |
             (static_cast<uint32_t>(data[p + 3]) << 24);
    };
    if (le32(at + 20) > (1u << 20) || le32(at + 24) > (1u << 20)) return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
  if (DeclaresHugeHeader(data, size)) return 0;
  static const std::string path = "/dev/shm/vesk_bridge_fuzz." + std::to_string(getpid()) + ".exe";
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  {
    CVesk7Zip reader(CLSID_Handler7zNsis);
    reader.SetFormat(VESK_FMT_NSIS);
    reader.SetOutStreamFactory(DropFactory, nullptr);
    if (reader.OpenPath(winplat::Utf8ToWide(path).c_str())) reader.ExtractAll(L"/fuzz-target-never-written");
    reader.Close();
  }
  unlink(path.c_str());
  return 0;
}
