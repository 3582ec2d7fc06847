// TazloC's command line: one command, options and up to two paths, in any order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ConsoleOptions.h"
#include "PathUtil.h"

enum ConsoleCommand : int32_t {
  kCommandNone = 0,
  kCommandCreate = 1,   // "-a"
  kCommandList = 2,     // "-l"
  kCommandExtract = 3,  // "-x"
  kCommandTest = 4,     // "-t"
};

// Identifiers of the option table rows.
enum ConsoleOptionId : int {
  kOptVolume = 0,
  kOptMethod = 1,
  kOptLevel = 2,
  kOptThreads = 3,
  kOptCrypt = 4,
  kOptSfx = 5,
  kOptSkip = 6,
  kOptOverwrite = 7,
  kOptRename = 8,
  kOptPassword = 9,
  kOptFormat = 10,
  kOptSolid = 11,
  kOptHeaderEncryption = 12,
};

class ConsoleCommandLine {
 public:
  // 1 when the command line is usable, else 0. argv[0] is the program name.
  int Parse(int argc, const wchar_t* const* argv);

  int32_t Command() const { return command_; }
  const std::wstring& Source() const { return source_; }
  const std::wstring& Target() const { return target_; }
  ConsoleCompressOptions& CompressOptions() { return compress_; }
  ConsoleExtractOptions& ExtractOptions() { return extract_; }
  const ConsoleCompressOptions& CompressOptions() const { return compress_; }
  const ConsoleExtractOptions& ExtractOptions() const { return extract_; }
  // "-p" without a value, or encryption asked for without a password: ask for the password on
  // the terminal.
  bool AskPassword() const { return askPassword_; }

  int ParseOption(std::wstring_view arg);
  int AddPositional(const std::wstring& arg);
  int ApplyFlag(int id);
  int ApplyValue(int id, std::wstring_view value);
  int Validate();

 private:
  int32_t command_ = kCommandNone;
  std::wstring source_;
  std::wstring target_;
  ConsoleCompressOptions compress_;
  ConsoleExtractOptions extract_;
  bool askPassword_ = false;
  bool encryptionAsked_ = false;  // "-crypt" given
  bool formatAsked_ = false;      // "-f" given
  bool methodAsked_ = false;      // "-cm" given
};

// Command name to its number, case-insensitively; 0 when it is none of the four.
int32_t LookupCommand(const wchar_t* arg);
// The text after the first '='; a value that starts with a double quote keeps what lies
// between the quotes, or becomes empty when it does not end with one.
std::wstring_view GetOptionValue(std::wstring_view arg);

// Value parsers of the create command; 1 when accepted.
int ParseVolumeOption(ConsoleCompressOptions& options, const std::wstring& value);
int ParseMethodOption(ConsoleCompressOptions& options, const std::wstring& value);
int ParseLevelOption(ConsoleCompressOptions& options, const std::wstring& value);
int ParseThreadsOption(ConsoleCompressOptions& options, const std::wstring& value);
int ParseEncryptionOption(ConsoleCompressOptions& options, const std::wstring& value);
// "zip" or "7z" (any case); any other name is refused.
int ParseFormatOption(ConsoleCompressOptions& options, const std::wstring& value);
int SetPasswordOption(ConsoleCompressOptions& options, std::wstring_view value);

// The integer at the start of a text as the C runtime's _wtoi reads it; saturates instead
// of overflowing.
int32_t ReadLeadingInt(const std::wstring& text);
// ASCII case-insensitive comparison (the names of the command line are ASCII).
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// The usage text, as written to standard output.
std::string UsageText();
void PrintUsage();
