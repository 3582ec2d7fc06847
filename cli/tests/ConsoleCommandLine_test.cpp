/*
 * Checks ConsoleCommandLine's parsing against a table of command lines, each of which must be
 * refused or must yield given option values. It then checks the quote rule for option values, the
 * text getters that hand options to the engine, and the usage text against a golden file. Each
 * table row starts from defaults equal to the option objects' own, so a row names only what it
 * changes. The loop prepends a program name, parses the row, and compares every option field the
 * parser sets.
 */
#include "ConsoleCommandLine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

// One row of the table: the arguments, whether Parse must accept them (1) or refuse them (0), and
// the options expected after an accepted parse.
struct ParseCase {
  std::vector<const wchar_t*> args;  // after the program name
  int ok;
  // Expected results when ok (ignored otherwise).
  int32_t level = 5, method = kMethodDeflate, format = kFormatZip, threads = 1;
  // These defaults equal the option objects' own, so an Ok row with no lambda asserts that parsing
  // left every field untouched.
  uint64_t volume = 0;
  int32_t encryption = kEncryptZipCrypto;
  uint8_t sfx = 0, solid = 0, he = 0;
  bool askPassword = false;
  int32_t overwrite = kOverwriteAsk;
  // These are empty strings, not null, because the loop compares them with EXPECT_STREQ and reads
  // the extract password's first character.
  const wchar_t* compressPassword = L"";
  const wchar_t* extractPassword = L"";
  // Null skips the Source and Target checks, so rows that do not care about paths need not spell
  // them out.
  const wchar_t* source = nullptr;
  const wchar_t* target = nullptr;
};

ParseCase Ok(std::vector<const wchar_t*> args) { return ParseCase{args, 1}; }
ParseCase Bad(std::vector<const wchar_t*> args) { return ParseCase{args, 0}; }

// Takes the row by value, lets the lambda set the fields that differ, and returns the copy, so
// each row reads as a base case plus its changes.
template <class F>
ParseCase With(ParseCase c, F f) {
  f(c);
  return c;
}

// Renders the arguments for SCOPED_TRACE so that a failing assertion names its row; characters at
// or above 128 become '?' so that only ASCII reaches the narrow string.
std::string Describe(const ParseCase& c) {
  std::string s;
  for (const wchar_t* a : c.args) {
    for (const wchar_t* p = a; *p; ++p) s += static_cast<char>(*p < 128 ? *p : '?');
    s += ' ';
  }
  return s;
}

TEST(ConsoleCommandLine, ParsesTableOfCommandLines) {
  const std::vector<ParseCase> cases = {
      // Paths by command.
      Bad({L"-a", L"src"}),
      With(Ok({L"-a", L"src", L"out.zip"}), [](ParseCase& c) { c.source = L"src"; c.target = L"out.zip"; }),
      With(Ok({L"-l", L"a.zip", L"ignored"}), [](ParseCase& c) { c.source = L"a.zip"; c.target = L"ignored"; }),
      Bad({L"-l"}),
      Bad({L"-x", L"a.zip"}),
      Ok({L"-t", L"a.zip"}),
      Bad({L"-a", L"a", L"b", L"c"}),
      Bad({L"-q", L"a.zip"}),
      Ok({L"-X", L"a.zip", L"out"}),
      // Trailing quotes go, then leading quotes; a backslash is a character of a name.
      With(Ok({L"-x", L"\"a.zip\"", L"d:\\out\\"}), [](ParseCase& c) { c.source = L"a.zip"; c.target = L"d:\\out\\"; }),
      With(Ok({L"-a", L"a\\b", L"c\\"}), [](ParseCase& c) { c.source = L"a\\b"; c.target = L"c\\"; }),
      With(Ok({L"-x", L"a.zip", L"/tmp/dir/"}), [](ParseCase& c) { c.target = L"/tmp/dir/"; }),
      // Formats and methods: "-f" names one of the two formats made; any other is refused.
      Bad({L"-a", L"-f=rar", L"s", L"t"}),
      Bad({L"-a", L"-f=bogus", L"s", L"t.zip"}),
      Bad({L"-a", L"-f=", L"s", L"t"}),
      Ok({L"-a", L"-f=ZIP", L"s", L"t"}),
      // Without "-f" the target's name chooses: ".7z" a 7z (with its method unless "-cm" says
      // another), any other name a zip.
      With(Ok({L"-a", L"s", L"n.7z"}), [](ParseCase& c) { c.format = kFormat7z; c.method = kMethodLzma; }),
      With(Ok({L"-a", L"s", L"dir/N.7Z"}), [](ParseCase& c) { c.format = kFormat7z; c.method = kMethodLzma; }),
      With(Ok({L"-a", L"-cm=BZip2", L"s", L"n.7z"}), [](ParseCase& c) { c.format = kFormat7z; c.method = kMethodBZip2; }),
      With(Ok({L"-a", L"s", L"n.7z", L"-cm=LZMA2"}), [](ParseCase& c) { c.format = kFormat7z; c.method = kMethodLzma2; }),
      Bad({L"-a", L"-cm=Deflate", L"s", L"n.7z"}),
      Ok({L"-a", L"-f=zip", L"s", L"n.7z"}),
      Ok({L"-a", L"s", L"n.zip"}),
      Ok({L"-a", L"s", L"n.tar"}),
      Ok({L"-a", L"s", L"n.7z.bak"}),
      Ok({L"-a", L"s", L".7z"}),
      Ok({L"-a", L"s", L"n.7z/x"}),
      With(Ok({L"-a", L"-cm=BZip2", L"-f=7z", L"s", L"t"}), [](ParseCase& c) { c.format = kFormat7z; c.method = kMethodLzma; }),
      With(Ok({L"-a", L"-f=7z", L"-cm=bzip2", L"s", L"t"}), [](ParseCase& c) { c.format = kFormat7z; c.method = kMethodBZip2; }),
      Bad({L"-a", L"-f=7z", L"-cm=Deflate", L"s", L"t"}),
      Bad({L"-a", L"-cm=LZMA2", L"s", L"t"}),
      With(Ok({L"-a", L"-cm=LZMA", L"s", L"t"}), [](ParseCase& c) { c.method = kMethodLzma; }),
      Bad({L"-a", L"-cm=Store", L"s", L"t"}),
      // Passwords and encryption.
      // A 7z's one cipher needs no "-crypt"; only ZipCrypto named for a 7z is refused.
      With(Ok({L"-a", L"-f=7z", L"-p=x", L"s", L"t"}), [](ParseCase& c) {
        // No -crypt is given, yet AES-256 is expected for the 7z; with no -cm, the method becomes
        // LZMA.
        c.format = kFormat7z; c.method = kMethodLzma; c.compressPassword = L"x"; c.encryption = kEncryptAes256;
      }),
      Bad({L"-a", L"-f=7z", L"-crypt=ZipCrypto", L"-p=x", L"s", L"t"}),
      With(Ok({L"-a", L"-f=7z", L"-p=x", L"-crypt=AES256", L"-he", L"s", L"t"}), [](ParseCase& c) {
        c.format = kFormat7z; c.method = kMethodLzma; c.compressPassword = L"x"; c.encryption = kEncryptAes256; c.he = 1;
      }),
      // The usage's own spelling, as its example writes it, and the other one.
      With(Ok({L"-a", L"-crypt=AES-256", L"-p=x", L"s", L"t"}), [](ParseCase& c) {
        c.encryption = kEncryptAes256; c.compressPassword = L"x";
      }),
      With(Ok({L"-a", L"-f=7z", L"-crypt=aes-256", L"-p=x", L"s", L"t"}), [](ParseCase& c) {
        c.format = kFormat7z; c.method = kMethodLzma; c.compressPassword = L"x"; c.encryption = kEncryptAes256;
      }),
      Bad({L"-a", L"-crypt=AES", L"-p=x", L"s", L"t"}),
      // Encryption asked for without a password asks for one; a 7z's names take its one cipher.
      With(Ok({L"-a", L"-f=7z", L"-he", L"-solid", L"s", L"t"}), [](ParseCase& c) {
        // Header encryption with no password is accepted: AskPassword is set so that one is read
        // later, and -solid is allowed because the target is a 7z.
        c.format = kFormat7z; c.method = kMethodLzma; c.encryption = kEncryptAes256; c.he = 1; c.solid = 1;
        c.askPassword = true;
      }),
      Bad({L"-a", L"-f=7z", L"-crypt=ZipCrypto", L"s", L"t"}),
      With(Ok({L"-a", L"-f=7z", L"-p", L"s", L"t"}), [](ParseCase& c) {
        c.format = kFormat7z; c.method = kMethodLzma; c.encryption = kEncryptAes256; c.askPassword = true;
      }),
      With(Ok({L"-a", L"-f=7z", L"-crypt=AES256", L"-he", L"s", L"t"}), [](ParseCase& c) {
        c.format = kFormat7z; c.method = kMethodLzma; c.encryption = kEncryptAes256; c.he = 1; c.askPassword = true;
      }),
      With(Ok({L"-a", L"-f=7z", L"-crypt=AES256", L"-he", L"-p", L"s", L"t"}), [](ParseCase& c) {
        c.format = kFormat7z; c.method = kMethodLzma; c.encryption = kEncryptAes256; c.he = 1; c.askPassword = true;
      }),
      With(Ok({L"-a", L"-crypt=ZipCrypto", L"s", L"t"}), [](ParseCase& c) { c.askPassword = true; }),
      With(Ok({L"-a", L"-crypt=AES256", L"-p=\"abc", L"s", L"t"}), [](ParseCase& c) {
        // An opening quote with no closing one gives an empty value (see
        // OptionValueKeepsTextBetweenQuotes), so no password is stored and one is asked for.
        c.encryption = kEncryptAes256; c.askPassword = true;
      }),
      With(Ok({L"-a", L"-crypt=AES256", L"-p=x", L"s", L"t"}), [](ParseCase& c) {
        c.encryption = kEncryptAes256; c.compressPassword = L"x";
      }),
      // A zip can neither encrypt its names nor be solid: "-he" or "-solid" for one is refused.
      Bad({L"-a", L"-he", L"-solid", L"s", L"t"}),
      Bad({L"-a", L"-he", L"-p=x", L"s", L"t.zip"}),
      Bad({L"-a", L"-f=zip", L"-he", L"-p=x", L"s", L"t.7z"}),
      Bad({L"-a", L"-solid", L"s", L"t"}),
      Bad({L"-a", L"-f=zip", L"-solid", L"s", L"t.7z"}),
      With(Ok({L"-a", L"-he", L"-p=x", L"s", L"t.7z"}), [](ParseCase& c) {
        // With no -f, the .7z target picks the 7z format, which is why -he is accepted here but
        // refused for t.zip above.
        c.format = kFormat7z; c.method = kMethodLzma; c.compressPassword = L"x"; c.encryption = kEncryptAes256; c.he = 1;
      }),
      With(Ok({L"-x", L"-p", L"a", L"b"}), [](ParseCase& c) { c.askPassword = true; }),
      Ok({L"-a", L"-p=\"abc", L"s", L"t"}),
      With(Ok({L"-a", L"-p=\"a b\"", L"s", L"t"}), [](ParseCase& c) { c.compressPassword = L"a b"; }),
      // Levels, threads, volumes.
      With(Ok({L"-a", L"-cl=abc", L"s", L"t"}), [](ParseCase& c) { c.level = 0; }),
      With(Ok({L"-a", L"-cl=1", L"s", L"t"}), [](ParseCase& c) { c.level = 1; }),
      With(Ok({L"-a", L"-cl=3", L"s", L"t"}), [](ParseCase& c) { c.level = 5; }),
      With(Ok({L"-a", L"-cl= 5", L"s", L"t"}), [](ParseCase& c) { c.level = 9; }),
      Bad({L"-a", L"-cl=6", L"s", L"t"}),
      Bad({L"-a", L"-mt=0", L"s", L"t"}),
      Bad({L"-a", L"-mt=9", L"s", L"t"}),
      With(Ok({L"-a", L"-mt=8", L"s", L"t"}), [](ParseCase& c) { c.threads = 8; }),
      Bad({L"-a", L"-v=0MB", L"s", L"t"}),
      Bad({L"-a", L"-v=", L"s", L"t"}),
      Bad({L"-a", L"-v=-5MB", L"s", L"t"}),
      With(Ok({L"-a", L"-v=1kb", L"s", L"t"}), [](ParseCase& c) { c.volume = 1024; }),
      With(Ok({L"-a", L"-v=100MB", L"s", L"t"}), [](ParseCase& c) { c.volume = 104857600; }),
      With(Ok({L"-a", L"-v=100", L"s", L"t"}), [](ParseCase& c) { c.volume = 100; }),
      With(Ok({L"-a", L"-v=2GB", L"s", L"t"}), [](ParseCase& c) { c.volume = 2ull << 30; }),
      With(Ok({L"-a", L"-v=99999999999", L"s", L"t"}), [](ParseCase& c) { c.volume = 2147483647; }),
      // Flags by command; an option that matches no row is refused.
      With(Ok({L"-a", L"-sfx", L"s", L"t"}), [](ParseCase& c) { c.sfx = 1; }),
      Bad({L"-a", L"-sfxx", L"s", L"t"}),
      Bad({L"-a", L"-v", L"s", L"t"}),
      Bad({L"-a", L"-unknown", L"s", L"t"}),
      Bad({L"-a", L"-pw=secret", L"s", L"t"}),
      Bad({L"-a", L"-sfx=1", L"s", L"t"}),
      Bad({L"-x", L"-q", L"a", L"b"}),
      With(Ok({L"-a", L"-p", L"s", L"t"}), [](ParseCase& c) { c.askPassword = true; }),
      Bad({L"-x", L"-sfx", L"a", L"b"}),
      Bad({L"-t", L"-do", L"a"}),
      With(Ok({L"-x", L"-ds", L"a", L"b"}), [](ParseCase& c) { c.overwrite = kOverwriteSkip; }),
      With(Ok({L"-x", L"-DO", L"a", L"b"}), [](ParseCase& c) { c.overwrite = kOverwriteAlways; }),
      With(Ok({L"-x", L"-da", L"a", L"b"}), [](ParseCase& c) { c.overwrite = kOverwriteRename; }),
      With(Ok({L"-x", L"-p=secret", L"a", L"b"}), [](ParseCase& c) { c.extractPassword = L"secret"; }),
      With(Ok({L"-t", L"-p=\u00e9t\u00e9", L"a"}), [](ParseCase& c) { c.extractPassword = L"\u00e9t\u00e9"; }),
      Bad({L"-x", L"-cl=1", L"a", L"b"}),
      Ok({L"-l", L"-v=5", L"-cm=nonsense", L"a"}),
      Bad({L"-l", L"-sfx", L"a"}),
  };
  // Each row parses into a fresh ConsoleCommandLine, so no option carries over from the previous
  // row.
  for (const ParseCase& c : cases) {
    std::vector<const wchar_t*> argv = {L"TazloC"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ConsoleCommandLine line;
    SCOPED_TRACE(Describe(c));
    // ASSERT ends the test at the first row whose accept or refuse is wrong, rather than going on
    // to check the fields of a parse with the wrong outcome.
    ASSERT_EQ(line.Parse(static_cast<int>(argv.size()), argv.data()), c.ok);
    if (!c.ok) continue;
    const ConsoleCompressOptions& co = line.CompressOptions();
    // The stored level is not the number typed: the rows map -cl=1 to 1, -cl=3 to 5, -cl= 5 to 9
    // and an unreadable -cl=abc to 0, while -cl=6 is refused.
    EXPECT_EQ(co.level, c.level);
    EXPECT_EQ(co.method, c.method);
    EXPECT_EQ(co.format, c.format);
    EXPECT_EQ(co.threads, c.threads);
    // Volume sizes are in bytes: -v=1kb gives 1024, -v=100MB gives 100 × 1048576 = 104857600, a
    // bare -v=100 stays 100, and -v=99999999999 is held at 2147483647.
    EXPECT_EQ(co.volumeSize, c.volume);
    EXPECT_EQ(co.encryption, c.encryption);
    EXPECT_EQ(co.isSfx, c.sfx);
    EXPECT_EQ(co.solid, c.solid);
    EXPECT_EQ(co.headerEncryption, c.he);
    // The rows expect AskPassword for a bare -p, and for -crypt or -he when no usable password was
    // given.
    EXPECT_EQ(line.AskPassword(), c.askPassword);
    EXPECT_STREQ(co.password.Wide(), c.compressPassword);
    // No row changes keepExisting or the self-extractor settings, so every accepted line must
    // leave them at their defaults.
    EXPECT_EQ(co.keepExisting, 1);
    EXPECT_TRUE(co.sfxTitle.empty() && co.sfxFolder.empty() && co.sfxSilent == 0);
    EXPECT_EQ(line.ExtractOptions().overwriteMode, c.overwrite);
    EXPECT_STREQ(line.ExtractOptions().password.Wide(), c.extractPassword);
    // hasPassword must be 1 exactly when the expected extract password is non-empty.
    EXPECT_EQ(line.ExtractOptions().hasPassword, c.extractPassword[0] ? 1 : 0);
    if (c.source) {
      EXPECT_EQ(line.Source(), c.source);
    }
    if (c.target) {
      EXPECT_EQ(line.Target(), c.target);
    }
  }
}

// An option value loses a surrounding pair of quotes; an unclosed opening quote yields empty text,
// and any '=' after the first belongs to the value.
TEST(ConsoleCommandLine, OptionValueKeepsTextBetweenQuotes) {
  const struct {
    const wchar_t* arg;
    const wchar_t* value;
  } cases[] = {
      {L"-p=abc", L"abc"}, {L"-p=\"abc\"", L"abc"}, {L"-p=\"abc", L""},
      {L"-p=a=b", L"a=b"}, {L"-p=\"", L""},         {L"-p=", L""},
  };
  // The argument's length is streamed as context on failure, since the wide argument itself is not
  // printed.
  for (const auto& c : cases) EXPECT_EQ(GetOptionValue(c.arg), c.value) << static_cast<int>(wcslen(c.arg));
}

TEST(ConsoleCommandLine, TextGettersCopyWithTerminatorOrRefuse) {
  ConsoleCompressOptions options;
  options.password.Assign(L"p\u00e4ss");
  ICompressOptions& engineView = options;
  wchar_t buffer[8];
  EXPECT_EQ(engineView.HasPassword(), 1);
  EXPECT_EQ(engineView.GetPassword(buffer, 8), 0u);
  EXPECT_STREQ(buffer, L"p\u00e4ss");
  EXPECT_EQ(engineView.GetPassword(buffer, 4), 122u);  // the text needs 5 with its NUL
  EXPECT_EQ(engineView.GetPassword(nullptr, 8), 87u);
  // An empty title fits a one-character buffer, where only the terminator is written.
  EXPECT_EQ(engineView.GetSfxTitle(buffer, 1), 0u);
  EXPECT_STREQ(buffer, L"");
  // With size 0, the title getter returns 87 because it passes zeroSizeIsInvalid; the password
  // getter would return 122 instead, since any length is >= 0.
  EXPECT_EQ(engineView.GetSfxTitle(buffer, 0), 87u);
  EXPECT_EQ(engineView.GetSfxFolder(nullptr, 8), 87u);
  EXPECT_EQ(engineView.KeepExisting(), 1u);
  EXPECT_EQ(engineView.IsSfxSilent(), 0);

  // The extract options' list getters write nothing and return 0, so list and count keep their
  // initial null and zero.
  ConsoleExtractOptions extract;
  IExtractOptions& extractView = extract;
  wchar_t** list = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(extractView.GetFolderList(&list, &count), 0u);
  EXPECT_EQ(extractView.GetExtensionList(&list, &count), 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  // The value written back is stored unchecked and read back; 3 is kOverwriteRename.
  EXPECT_EQ(extractView.SetOverwriteMode(3), 0u);
  EXPECT_EQ(extractView.GetOverwriteMode(), 3u);
}

TEST(ConsoleCommandLine, UsageTextMatchesGoldenFile) {
  // The file is read in binary mode so that its line endings take part in the comparison;
  // TAZLO_SOURCE_ROOT comes from the build.
  std::ifstream in(TAZLO_SOURCE_ROOT "/cli/tests/usage.golden", std::ios::binary);
  ASSERT_TRUE(in) << "golden file missing";
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(UsageText(), golden.str());
}

}  // namespace
