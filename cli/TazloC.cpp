// TazloC: the console archiver.
#include <cstdio>
#include <string>
#include <vector>

#include "ConsoleCommands.h"
#include "winplat.h"

int main(int argc, char** argv) {
  // Answers are read a character at a time, so that no input is held back from the
  // password reader, which reads the same descriptor without echo.
  setvbuf(stdin, nullptr, _IONBF, 0);
  std::vector<std::wstring> wide;
  wide.reserve(argc);
  for (int i = 0; i < argc; ++i) wide.push_back(winplat::Utf8ToWide(argv[i]));
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& arg : wide) pointers.push_back(arg.c_str());
  int code = ConsoleMain(argc, pointers.data(), ConsoleIo{});
  // Arguments may carry a password.
  for (std::wstring& arg : wide) WipeText(arg);
  return code;
}
