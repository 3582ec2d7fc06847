// Creating a zip and a 7z of the same 200 MB tree through the engine's 7-Zip back end and
// through the `7z a` console with the same settings, on tmpfs (/dev/shm). Prints the medians of
// five alternating runs side by side.
// Usage: sevenzip_create_bench [megabytes [runs]]   (run from an optimised build)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ArchiveObject7z.h"
#include "CompressOptions.h"
#include "TestSupport.h"
#include "winplat.h"

namespace fs = std::filesystem;

namespace {

// Wall time since the given point, read from the monotonic clock so that a change to the system
// clock during a run does not bend the figure.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes the vector by value, so sorting leaves the caller's list as it was. An odd count gives the
// middle value; an even count averages the two middle ones, e.g. {3, 1, 4, 2} sorts to {1, 2, 3,
// 4} and gives 2.5. Each caller passes `rounds` values, and `rounds` is at least 1.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Size of the tree in MiB, one file per MiB; 200 when no argument is given.
  int megabytes = argc > 1 ? atoi(argv[1]) : 200;
  // Falls back to 5 rounds when the argument is missing, zero, negative or not a number (atoi
  // yields 0 for the last).
  const int rounds = argc > 2 && atoi(argv[2]) > 0 ? atoi(argv[2]) : 5;
  // The disk is not what is measured.
  testsupport::ScratchDir scratch(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::string root = scratch.path();
  std::string tree = root + "/tree";
  // Half text-like, half poorly compressible data, 1 MiB per file.
  uint32_t x = 1;
  // `x` carries on from file to file, so each file gets different bytes while the whole tree comes
  // out the same on every run.
  for (int i = 0; i < megabytes; i++) {
    // Files spread over ten folders, d0 to d9, by i % 10.
    std::string folder = tree + "/d" + std::to_string(i % 10);
    fs::create_directories(folder);
    std::string data(1 << 20, '\0');
    for (size_t j = 0; j < data.size(); j++) {
      // Each byte advances a 32-bit recurrence. Odd-numbered files take its top byte, which hardly
      // packs. Even-numbered ones pick from a 26-character phrase at a position nudged by the top
      // four bits, which packs well.
      x = x * 1103515245 + 12345;
      data[j] = i % 2 ? static_cast<char>(x >> 24) : "the quick brown fox jumps "[(j + (x >> 28)) % 26];
    }
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // tree is listed.
    std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary) << data;
  }

  // Deques keep element addresses on push_back, so the pointers stored in the records and in
  // `sources` stay valid as entries are added.
  std::deque<std::wstring> texts;
  std::deque<SourceFileInfo> records;
  std::vector<SourceFileInfo*> sources;
  // Folders are listed too and become records of their own; the order is whatever the iterator
  // yields.
  for (auto& e : fs::recursive_directory_iterator(tree)) {
    std::string rel = fs::relative(e.path(), tree).string();
    texts.push_back(winplat::Utf8ToWide(e.path().string()));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The result is not checked; on failure `data` stays zeroed.
    GetFileAttributesExW(texts.back().c_str(), GetFileExInfoStandard, &data);
    SourceFileInfo r{};
    // Each entry adds two wide strings, the disk path and then the relative name. Each pointer is
    // taken right after its push, so it points at that element.
    r.diskPath = texts.back().data();
    texts.push_back(winplat::Utf8ToWide(rel));
    r.archiveName = texts.back().data();
    r.attributes = data.dwFileAttributes;
    r.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    r.lastWrite = data.ftLastWriteTime;
    records.push_back(r);
    sources.push_back(&records.back());
  }

  sevenzip::CSevenZipSideImpl side;
  // A nonzero result means the library did not bind, and nothing can be measured without it.
  if (side.Bind(winplat::Utf8ToWide(std::string(TAZLO_BIN_DIR) + "/7z.dll").c_str()) != 0) {
    std::fprintf(stderr, "cannot bind 7z.so\n");
    return 1;
  }
  // The full format list is resolved before NewArchiveObject asks for it below.
  side.ResolveFormatList(EFormatList::All);

  // Each row pairs the engine's format and method codes with console flags meant to match: format
  // 0 writes the .zip, 1 the .7z, and method 5 goes with -m0=LZMA2.
  struct Run {
    const char* name;
    uint32_t format, method;
    const char* console;
  } runs[] = {{"zip Deflate -mx5 -mmt4", 0, 0, "7z a -tzip -mx=5 -mm=Deflate -mmt=4"},
              {"7z LZMA2 -mx5 -mmt4", 1, 5, "7z a -t7z -mx=5 -m0=LZMA2 -mmt=4 -ms=off"}};
  std::printf("%d MB tree, %zu entries, medians of %d alternating runs\n", megabytes, sources.size(), rounds);
  std::printf("%-26s %10s %10s %8s\n", "settings", "engine s", "7z a s", "ratio");
  for (const Run& run : runs) {
    CompressOptions options;
    options.threads = 4;
    options.format = run.format;
    options.method = run.method;
    std::string ours = root + (run.format == 0 ? "/engine.zip" : "/engine.7z");
    std::string theirs = root + (run.format == 0 ? "/console.zip" : "/console.7z");
    // The sides alternate, so that neither gains from a warmer cache or a quieter moment.
    std::vector<double> engineTimes, consoleTimes;
    EngineResult result = 0;
    int rc = 0;
    // In each round both outputs are removed first, so that neither side updates an archive left
    // over from the previous round.
    for (int round = 0; round < rounds; round++) {
      fs::remove(ours);
      fs::remove(theirs);
      auto start = std::chrono::steady_clock::now();
      // The console runs inside the tree and adds ".", so its names are relative, as the records'
      // archive names are; its output is discarded.
      std::string command = "cd '" + tree + "' && " + run.console + " '" + theirs + "' . >/dev/null";
      // Exit codes and engine results are ORed across rounds, so one failing round marks the whole
      // row.
      rc |= std::system(command.c_str());
      consoleTimes.push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      std::unique_ptr<CArchiveObject> object(side.NewArchiveObject(EFormatList::All));
      result |= object->CreateArchive(winplat::Utf8ToWide(ours).c_str(), winplat::Utf8ToWide(ours).c_str(),
                                      sources.data(), static_cast<uint32_t>(sources.size()), &options, nullptr,
                                      nullptr);
      engineTimes.push_back(Seconds(start));
    }
    const double engineTime = Median(engineTimes), consoleTime = Median(consoleTimes);
    std::printf("%-26s %10.2f %10.2f %8.3f%s\n", run.name, engineTime, consoleTime, engineTime / consoleTime,
                result != 0 || rc != 0 ? "  (a run failed)" : "");
  }
  return 0;
}
