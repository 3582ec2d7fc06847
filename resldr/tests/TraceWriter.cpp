// A second process for the tracing tests.
//   write LOG COUNT TAG: traces COUNT plain lines "TAG <n> <filler>" into LOG.
//   hold LOG READY: takes the log's lock, creates READY, and waits to be killed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Trace.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode = argv[1];
  std::wstring log = winplat::Utf8ToWide(argv[2]);
  if (mode == "hold") {
    HANDLE file = CreateFileW(log.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr)) return 4;
    FILE* ready = fopen(argv[3], "w");
    if (ready) fclose(ready);
    for (;;) Sleep(1000);
  }
  if (mode != "write" || argc != 5) return 2;
  int count = atoi(argv[3]);
  std::wstring tag = winplat::Utf8ToWide(argv[4]);
  if (!TraceInitialize(L"Writer", nullptr, nullptr, log.c_str(), 0, 2, 0, 1, 1, 0, 0, 0)) return 5;
  std::wstring filler(300, L'x');
  for (int i = 0; i < count; ++i) {
    CTraceMessage message(2, "[INFO %s]");
    TraceWrite(message, L"%ls %d %ls", tag.c_str(), i, filler.c_str());
  }
  return 0;
}
