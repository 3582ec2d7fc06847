/*
 * Turns TazloC's argument vector into a command, a source and a target path, and compress or
 * extract options, and writes the usage text. Parse takes the command from argv[1]. It then sends
 * each later argument either to AddPositional or to ParseOption, which matches the argument
 * against the option table and hands flags to ApplyFlag and values to ApplyValue. Validate then
 * checks the paths the command needs and settles format, method and encryption together. Arguments
 * apply left to right, so a later option overrides an earlier one, and the first refusal ends
 * parsing with 0.
 */
#include "ConsoleCommandLine.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

struct CommandRow {
  const wchar_t* name;
  int32_t command;
};
const CommandRow kCommands[] = {
    {L"-a", kCommandCreate}, {L"-l", kCommandList}, {L"-x", kCommandExtract}, {L"-t", kCommandTest}};

// A flag must be the whole argument; a value option needs '=' right after its name, so "-cl5"
// matches no row and is refused.
enum OptionForm { kValue, kFlag };
struct OptionRow {
  const wchar_t* name;
  int id;
  OptionForm form;
};
// Tried in this order; every row is tried and the last one that applied decides.
const OptionRow kOptions[] = {
    {L"-v", kOptVolume, kValue},      {L"-cm", kOptMethod, kValue},
    {L"-cl", kOptLevel, kValue},      {L"-mt", kOptThreads, kValue},
    {L"-crypt", kOptCrypt, kValue},   {L"-ds", kOptSkip, kFlag},
    {L"-do", kOptOverwrite, kFlag},   {L"-da", kOptRename, kFlag},
    {L"-sfx", kOptSfx, kFlag},        {L"-p", kOptPassword, kValue},
    {L"-f", kOptFormat, kValue},      {L"-solid", kOptSolid, kFlag},
    {L"-he", kOptHeaderEncryption, kFlag},
};

struct NameCode {
  const wchar_t* name;
  int32_t code;
};
const NameCode kMethods[] = {{L"Deflate", kMethodDeflate}, {L"Deflate64", kMethodDeflate64},
                             {L"BZip2", kMethodBZip2},     {L"LZMA", kMethodLzma},
                             {L"PPMD", kMethodPpmd},       {L"LZMA2", kMethodLzma2}};
// The usage text writes "AES-256" and its example command "AES256": both are taken.
const NameCode kEncryptions[] = {
    {L"ZipCrypto", kEncryptZipCrypto}, {L"AES256", kEncryptAes256}, {L"AES-256", kEncryptAes256}};

// Engine compression levels for the console's levels 0 to 5.
const int32_t kEngineLevels[] = {0, 1, 3, 5, 7, 9};

// Only 'A' to 'Z' fold, so letters outside ASCII compare exactly.
wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\v' || c == L'\f'; }

}  // namespace

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Examples: "  -12abc" gives -12, "abc" gives 0, "99999999999" gives INT_MAX and "-2147483648"
// gives INT_MIN. Capping the sum at INT_MAX + 1 while reading keeps the 64-bit value from
// overflowing on long digit runs and still lets the negative side reach INT_MIN exactly.
int32_t ReadLeadingInt(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  // One sign at most; '+' leaves the number positive.
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int32_t>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int32_t>(value);
}

int32_t LookupCommand(const wchar_t* arg) {
  if (!arg) return kCommandNone;
  for (const CommandRow& row : kCommands)
    if (EqualsNoCase(arg, row.name)) return row.command;
  return kCommandNone;
}

// Examples: -p="a b" gives a b, -p=a=b gives a=b, and both -p=" and -p alone give an empty value.
// The result points into arg's text, so it is valid only while that text is.
std::wstring_view GetOptionValue(std::wstring_view arg) {
  size_t eq = arg.find(L'=');
  if (eq == std::wstring_view::npos) return {};
  std::wstring_view value = arg.substr(eq + 1);
  if (!value.empty() && value.front() == L'"') {
    if (value.size() >= 2 && value.back() == L'"') return value.substr(1, value.size() - 2);
    return {};
  }
  return value;
}

// The unit is the last two characters, and ReadLeadingInt stops at them. "100MB" gives 100 ×
// 1048576 = 104857600 bytes, and "100" gives 100 bytes. An unknown suffix, as in "100XB", also
// counts as bytes. Even INT_MAX gigabytes stays inside 64 bits.
int ParseVolumeOption(ConsoleCompressOptions& options, const std::wstring& value) {
  if (value.empty()) return 0;
  uint64_t multiplier = 1;
  if (value.size() >= 2) {
    std::wstring unit = value.substr(value.size() - 2);
    if (EqualsNoCase(unit, L"GB")) multiplier = 0x40000000ull;
    else if (EqualsNoCase(unit, L"MB")) multiplier = 1048576ull;
    else if (EqualsNoCase(unit, L"KB")) multiplier = 1024ull;
  }
  int32_t number = ReadLeadingInt(value);
  // A negative count would turn into a huge unsigned size.
  if (number <= 0) return 0;
  options.volumeSize = static_cast<uint64_t>(number) * multiplier;
  return 1;
}

int ParseMethodOption(ConsoleCompressOptions& options, const std::wstring& value) {
  for (const NameCode& row : kMethods) {
    if (EqualsNoCase(value, row.name)) {
      options.method = row.code;
      return 1;
    }
  }
  return 0;
}

// The console's 0..5 index the engine levels: "-cl=3" gives engine level 5, while "-cl=6" and
// "-cl=-1" are refused.
int ParseLevelOption(ConsoleCompressOptions& options, const std::wstring& value) {
  int32_t level = ReadLeadingInt(value);
  if (level < 0 || level > 5) return 0;
  options.level = kEngineLevels[level];
  return 1;
}

// "-mt=0" and "-mt=9" are refused.
int ParseThreadsOption(ConsoleCompressOptions& options, const std::wstring& value) {
  int32_t threads = ReadLeadingInt(value);
  if (threads < 1 || threads > 8) return 0;
  options.threads = threads;
  return 1;
}

int ParseEncryptionOption(ConsoleCompressOptions& options, const std::wstring& value) {
  for (const NameCode& row : kEncryptions) {
    if (EqualsNoCase(value, row.name)) {
      options.encryption = row.code;
      return 1;
    }
  }
  return 0;
}

int ParseFormatOption(ConsoleCompressOptions& options, const std::wstring& value) {
  // The two formats the tool makes; any other name is refused, never made a zip. The format
  // also resets the method.
  if (EqualsNoCase(value, L"7z")) options.format = kFormat7z;
  else if (EqualsNoCase(value, L"zip")) options.format = kFormatZip;
  else return 0;
  // Because options apply in order, "-cm=BZip2 -f=7z" ends with LZMA, while "-f=7z -cm=BZip2"
  // keeps BZip2.
  options.method = options.format == kFormat7z ? kMethodLzma : kMethodDeflate;
  return 1;
}

// Any value is accepted, even an empty one.
int SetPasswordOption(ConsoleCompressOptions& options, std::wstring_view value) {
  options.password.Assign(value);
  return 1;
}

// The command must be argv[1]; options and paths may follow in any mix. A refused argument returns
// 0 at once and leaves whatever the earlier arguments set.
int ConsoleCommandLine::Parse(int argc, const wchar_t* const* argv) {
  if (argc < 2 || !argv) return 0;
  command_ = LookupCommand(argv[1]);
  if (command_ == kCommandNone) return 0;
  for (int i = 2; i < argc; ++i) {
    // Read in place: an argument may be a password, which is copied only into its holder.
    std::wstring_view arg = argv[i] ? argv[i] : L"";
    // Any argument that starts with '-' is read as an option, so a path that begins with '-'
    // cannot be given.
    int ok = (!arg.empty() && arg[0] == L'-') ? ParseOption(arg) : AddPositional(std::wstring(arg));
    if (!ok) return 0;
  }
  return Validate();
}

// No name contains '=' and no two names are equal, so at most one row can match, and result is
// that row's answer.
int ConsoleCommandLine::ParseOption(std::wstring_view arg) {
  // An option that matches no row is refused: a mistyped "-pw=..." must not quietly write an
  // unencrypted archive.
  int result = 0;
  bool matched = false;
  for (const OptionRow& row : kOptions) {
    std::wstring_view name = row.name;
    if (arg.size() < name.size() || winplat::CompareNoCase(arg.substr(0, name.size()), name) != 0) continue;
    if (row.form == kFlag) {
      // Trailing text after a flag, as in "-solid=1", matches nothing and is refused.
      if (arg.size() != name.size()) continue;
      result = ApplyFlag(row.id);
    } else if (arg.size() > name.size() && arg[name.size()] == L'=') {
      result = ApplyValue(row.id, GetOptionValue(arg));
    } else if (arg.size() == name.size() && row.id == kOptPassword) {
      // "-p" alone: the password is asked for without echo.
      askPassword_ = true;
      result = 1;
    } else {
      continue;
    }
    matched = true;
  }
  return matched ? result : 0;
}

// The source fills first, then the target; a third path is refused.
int ConsoleCommandLine::AddPositional(const std::wstring& arg) {
  std::wstring* slot;
  if (source_.empty()) slot = &source_;
  else if (target_.empty()) slot = &target_;
  else return 0;
  std::wstring text = arg;
  // Quotes go; a trailing backslash stays: on disk it is a character of a name.
  while (!text.empty() && text.back() == L'"') text.pop_back();
  size_t lead = 0;
  while (lead < text.size() && text[lead] == L'"') ++lead;
  *slot = text.substr(lead);
  return 1;
}

// Each flag belongs to one command: "-sfx", "-solid" and "-he" only to create, and the overwrite
// modes only to extract; list and test take no flags.
int ConsoleCommandLine::ApplyFlag(int id) {
  switch (command_) {
    case kCommandCreate:
      if (id == kOptSfx) compress_.isSfx = 1;
      else if (id == kOptSolid) compress_.solid = 1;
      else if (id == kOptHeaderEncryption) compress_.headerEncryption = 1;
      else return 0;
      return 1;
    case kCommandExtract:
      // A nonzero result from SetOverwriteMode refuses the flag; when several mode flags are
      // given, they apply in order.
      if (id == kOptSkip) return extract_.SetOverwriteMode(kOverwriteSkip) == 0;
      if (id == kOptOverwrite) return extract_.SetOverwriteMode(kOverwriteAlways) == 0;
      if (id == kOptRename) return extract_.SetOverwriteMode(kOverwriteRename) == 0;
      return 0;
    default:
      return 0;
  }
}

// Create routes each id to its parser. Extract and test take only "-p". List stores "-p" and
// accepts every other value option without using it.
int ConsoleCommandLine::ApplyValue(int id, std::wstring_view value) {
  switch (command_) {
    case kCommandCreate:
      if (id == kOptPassword) return SetPasswordOption(compress_, value);
      switch (id) {
        case kOptVolume: return ParseVolumeOption(compress_, std::wstring(value));
        case kOptMethod:
          methodAsked_ = true;
          return ParseMethodOption(compress_, std::wstring(value));
        case kOptLevel: return ParseLevelOption(compress_, std::wstring(value));
        case kOptThreads: return ParseThreadsOption(compress_, std::wstring(value));
        case kOptCrypt:
          encryptionAsked_ = true;
          return ParseEncryptionOption(compress_, std::wstring(value));
        case kOptFormat:
          formatAsked_ = true;
          return ParseFormatOption(compress_, std::wstring(value));
        default: return 0;
      }
    case kCommandExtract:
    case kCommandTest:
      if (id != kOptPassword) return 0;
      extract_.password.Assign(value);
      // An empty "-p=" stores an empty password and marks it as not given.
      extract_.hasPassword = value.empty() ? 0 : 1;
      return 1;
    case kCommandList:
      // The password opens an archive whose names are encrypted.
      if (id == kOptPassword) {
        extract_.password.Assign(value);
        extract_.hasPassword = value.empty() ? 0 : 1;
      }
      return 1;
    default:
      return 0;
  }
}

// Create and extract need both paths; list and test need only the source. The later steps run in
// order, and the format is settled first because it decides which encryption and method are
// allowed.
int ConsoleCommandLine::Validate() {
  switch (command_) {
    case kCommandCreate:
    case kCommandExtract:
      if (source_.empty() || target_.empty()) return 0;
      break;
    case kCommandList:
    case kCommandTest:
      if (source_.empty()) return 0;
      break;
    default:
      return 0;
  }
  // Without "-f" the new archive's name chooses, by the window's rule: ".7z" makes a 7z (with
  // the method "-f=7z" gives, unless "-cm" said another), any other name a zip.
  if (command_ == kCommandCreate && !formatAsked_ && MadeFormatOfName(target_) == MadeArchiveFormat::k7z) {
    compress_.format = kFormat7z;
    if (!methodAsked_) compress_.method = kMethodLzma;
  }
  // Encryption asked for without a password ("-crypt", or "-he" for a 7z's names): the password
  // is asked for as "-p" alone asks, so that no archive comes out unencrypted.
  const bool encrypts = encryptionAsked_ || (compress_.format == kFormat7z && compress_.headerEncryption);
  // Example: "-a -crypt=AES256 src out.zip" with no "-p" sets askPassword_.
  if (command_ == kCommandCreate && encrypts && compress_.password.Empty()) askPassword_ = true;
  // For create, a password still to be asked for counts as one, so the checks below treat the
  // archive as encrypted.
  const bool password = !compress_.password.Empty() || (command_ == kCommandCreate && askPassword_);
  if (compress_.format == kFormat7z) {
    // Example: "-f=7z -cm=Deflate" is refused, while "-cm=Deflate -f=7z" passes because the format
    // resets the method.
    if (compress_.method == kMethodDeflate || compress_.method == kMethodDeflate64) return 0;
    // A 7z has one cipher: a password without "-crypt" means it. Only ZipCrypto asked for by
    // name is refused.
    if (password && !encryptionAsked_) compress_.encryption = kEncryptAes256;
    if (compress_.encryption == kEncryptZipCrypto && password) return 0;
    if (!password) compress_.headerEncryption = 0;
  } else if (compress_.format == kFormatZip) {
    // "-cm=LZMA2" together with a zip is refused.
    if (compress_.method == kMethodLzma2) return 0;
    // A zip can neither encrypt its names nor be solid: asked for, either is refused, as
    // ZipCrypto for a 7z is.
    if (compress_.headerEncryption || compress_.solid) return 0;
  }
  return 1;
}

namespace {

// One line of the usage text: padded with blanks to its width, or as it stands (width 0).
struct UsageLine {
  // width is the column count the line is padded to, and blankAfter adds a line of 79 blanks after
  // it.
  const char* text;
  int width;
  bool blankAfter;
};

// The example password of the usage text.
#define TAZLOC_EXAMPLE_PASSWORD "1"

// Widths count bytes. A line at or over its width is written unchanged, and so is the example line
// of width 0 with its trailing blank.
const UsageLine kUsage[] = {
    {"Usage: TazloC.exe <command> [option] [source] [target]", 79, true},
    {"<command>", 79, false},
    {"-a: Add files to archive", 79, false},
    {"-x: Extract files", 79, false},
    {"-l: View compressed files list", 79, false},
    {"-t: Run CRC", 79, true},
    {"<option>", 79, false},
    {"Data compression options", 79, true},
    {"-v: Split the compressed data (data size unit: KB, MB, and GB, not case", 79, false},
    {"    sensitive)", 79, false},
    {"    Example) Split compressed data in 100 MB: -v=100MB", 79, true},
    {"-cm: Determine compression method (method: Deflate, Deflate64, BZip2, LZMA,", 79, false},
    {"     LZMA2 and PPMD, caution: Deflate and Deflate64 not supported for", 79, false},
    {"\t\t7z, and LZMA not supported for zip, default: Deflate)", 79, false},
    {"     Example) Choose Deflate64 for the compression method: -cm=Deflate64", 79, true},
    {"-cl: Determine the compression level (range: 0-5, 0: store, 5: maximum", 79, false},
    {"     compression rate, default: 2)", 79, false},
    {"     Example) Compression level is 5: -cl=5", 79, true},
    {"-sfx: Create a self-extractor at the specified target path", 79, true},
    {"-crypt : Configure file encryption settings (encryption algorithm: ZipCrypto", 79, false},
    {"         and AES-256, caution: ZipCrypto not supported for 7z,", 79, false},
    {"         default: ZipCrypto)", 79, false},
    {"         Example) Choose the AES-256 for encryption algorithm: -crypt=AES-256", 79, true},
    {"-mt: Determine the number of threads used for data compression", 79, false},
    {"     (recommended: same as the number of CPU cores, range: 1-8, default: 1)", 79, false},
    {"     Example) -mt=4", 79, true},
    {"-f: Determine the archive format (supported format: zip and 7z, default: zip)", 79, true},
    {"-solid: Enable Solid Compression (available only in archive format of 7z)", 79, true},
    {"-he: Encrypt the file name (available only in archive format of 7z, and", 78, false},
    {"     password required)", 78, true},
    {"Data extraction options", 78, true},
    {"-ds: Skip older files/folders", 78, true},
    {"-do: Overwrite existing files/folders", 78, true},
    {"-da: Rename the files or folders as \"file/folder name (1)\"", 78, true},
    {"Common options", 78, true},
    {"-p: Password", 78, true},
    {"Detailed examples for data zip/unzip", 78, true},
    {"To compress a file:", 78, false},
    {"tazloc -a -cm=Deflate -mt=4 -crypt=AES256 -p=" TAZLOC_EXAMPLE_PASSWORD
     " \"c:\\log\\*.*\" \"d:\\ziptest\\log.zip\" ",
     0, true},
    {"To view a compressed file:", 78, false},
    {"tazloc -l \"d:\\ziptest\\log.zip\"", 78, true},
    {"To extract a file:", 78, false},
    {"tazloc -x -da p=" TAZLOC_EXAMPLE_PASSWORD " \"d:\\ziptest\\log.zip\" \"d:\\ziptest\\extract\"", 78,
     true},
    {"To test a compressed file:", 78, false},
    {"tazloc -t p=" TAZLOC_EXAMPLE_PASSWORD " \"d:\\ziptest\\log.zip\"", 78, false},
};

}  // namespace

std::string UsageText() {
  std::string out;
  // The blank line is 79 wide whatever the width of the line before it.
  const std::string blank(79, ' ');
  for (const UsageLine& line : kUsage) {
    std::string text = line.text;
    // Lines are only padded and never cut: a line longer than its width is written whole.
    if (line.width > 0 && text.size() < static_cast<size_t>(line.width)) text.append(line.width - text.size(), ' ');
    out += text;
    out += "\n";
    if (line.blankAfter) {
      out += blank;
      out += "\n";
    }
  }
  return out;
}

void PrintUsage() {
  std::string text = UsageText();
  // The text is written as raw bytes and flushed, so it is out before the function returns.
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}
