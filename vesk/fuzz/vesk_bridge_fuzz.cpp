// libFuzzer target: NSIS installers through the bridge to the outside 7-Zip library, listed and
// extracted into dropped output. The handler reads a file by path, so each input goes to a
// file of its own in memory-backed storage; the seeds are installers' data behind their stub.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NewFuzzInput();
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
