// A 200 MB 7z LZMA2 archive (solid, and one item per folder), and a zip Deflate one extracted
// through the self-extractor and through `7zz x`, in turns; prints the median times and ratios.
// Usage: sfx_selfextract_bench [megabytes] [runs]   (TazloSfx is built the same way in every build)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "SfxTestStreams.h"
#include "SfxTrailerBytes.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string SelfExtractor(const std::string &archive, UInt32 format) {
  return sfx_trailer::SelfExtractor(ReadFileBytes(TAZLO_BIN_DIR "/TazloSfx"), archive, true, format);
}

double Seconds(const std::string &command, int expected = 0) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = Run(command);
  if (rc != expected) std::printf("  exit code %d: %s\n", rc, command.c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Measure(const ScratchDir &dir, const char *label, const std::string &archiveSwitches, const std::string &name,
             UInt32 format, int runs) {
  const std::string archive = dir / name;
  if (RunIn(dir / "src", "7zz a -bd -bso0 " + archiveSwitches + " " + Quote(archive) + " . >/dev/null") != 0) {
    std::printf("%s: 7zz could not make the archive\n", label);
    return;
  }
  std::vector<double> stub, peer;
  for (int run = 0; run < runs; run++) {
    fs::create_directories(dir / "sfx");
    WriteFileBytes(dir / "sfx/setup", SelfExtractor(ReadFileBytes(archive), format));
    fs::permissions(dir / "sfx/setup", fs::perms::owner_all);
    // The self-extractor's exit code for a complete extraction is 1.
    stub.push_back(Seconds("cd " + Quote(dir / "sfx") + " && ./setup </dev/null", 1));
    peer.push_back(Seconds("7zz x -bd -bso0 -y -o" + Quote(dir / "peer") + " " + Quote(archive) + " >/dev/null"));
    fs::remove_all(dir / "sfx");
    fs::remove_all(dir / "peer");
  }
  std::printf("%s: self-extractor %.2f s, 7zz x %.2f s, ratio %.2f (medians of %d)\n", label, Median(stub),
              Median(peer), Median(stub) / Median(peer), runs);
}

}  // namespace

int main(int argc, char **argv) {
  const size_t megabytes = argc > 1 ? (size_t)std::stoul(argv[1]) : 200;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  ScratchDir dir(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");  // the disk is not what is measured
  fs::create_directories(dir / "src");
  // Text-like data in 8 MB files, so that the archive holds several items.
  for (size_t i = 0; i * 8 < megabytes; i++)
    WriteFileBytes(dir / ("src/part" + std::to_string(i) + ".txt"), WordsAndNoise(8u << 20, (unsigned)i + 1));
  std::printf("%zu MB of input\n", megabytes);
  Measure(dir, "7z LZMA2", "-m0=LZMA2 -mx=5", "a.7z", 0, runs);
  // Each item decoded on its own: what the decoders cost from one item to the next.
  Measure(dir, "7z LZMA2 non-solid", "-m0=LZMA2 -mx=5 -ms=off", "n.7z", 0, runs);
  Measure(dir, "zip Deflate", "-tzip -mm=Deflate", "a.zip", 12, runs);
  return 0;
}
