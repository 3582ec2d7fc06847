// TazloC: the console archiver.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "ConsoleCommands.h"
#include "winplat.h"
#include "winplat/descriptors.h"
#include "winplat/secret.h"

namespace {

// The value of a password option ("-p=..."), whose bytes are wiped once read.
bool IsPasswordArgument(const char* arg) {
  return (arg[0] == '-') && (arg[1] == 'p' || arg[1] == 'P') && arg[2] == '=';
}

}  // namespace

int main(int argc, char** argv) {
  // A question read from a descriptor that the program opened itself would wait for ever.
  winplat::OpenStandardDescriptors();
  // Before any thread exists: the engine's threads inherit the block, so a termination signal
  // is taken by the handlers' thread alone, which the end of the run can wait for.
  winplat::BlockSignalsForWatcher();
  // Answers are read a character at a time, so that no input is held back from the
  // password reader, which reads the same descriptor without echo.
  setvbuf(stdin, nullptr, _IONBF, 0);
  // A closed output pipe shows as a failed write, which cancels the command cleanly.
  signal(SIGPIPE, SIG_IGN);
  // A file size limit (ulimit -f) shows as a failed write (EFBIG) that fails the item and
  // removes its file, instead of ending the process with the partial file left behind.
  signal(SIGXFSZ, SIG_IGN);
  // Into a pipe or a file, output goes in large writes (a listing of a million items is a few
  // thousand writes); a terminal keeps its lines.
  static char outputBuffer[1 << 16];  // the C library sizes a buffer it allocates by itself
  if (!isatty(STDOUT_FILENO)) setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  std::vector<std::wstring> wide;
  wide.reserve(argc);
  for (int i = 0; i < argc; ++i) {
    wide.push_back(winplat::Utf8ToWide(argv[i]));
    // The process's own argument bytes carry a password too (and show it to others through the
    // process list): they go as soon as the wide copy exists.
    if (i >= 2 && IsPasswordArgument(argv[i])) winplat::WipeMemory(argv[i] + 3, std::strlen(argv[i] + 3));
  }
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& arg : wide) pointers.push_back(arg.c_str());
  int code = ConsoleMain(argc, pointers.data(), ConsoleIo{});
  // Arguments may carry a password.
  for (std::wstring& arg : wide) winplat::WipeMemory(arg.data(), arg.size() * sizeof(wchar_t));
  // Ended by SIGTERM or SIGHUP: the handler's thread ends the process by that signal.
  ConsoleCancel::AwaitEnd();
  return code;
}
