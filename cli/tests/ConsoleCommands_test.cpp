// The console commands against a test double of the engine library.
#include "ConsoleCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeEngine.h"
#include "TestSupport.h"
#include "winplat.h"

namespace {

const std::wstring kFakeFolder = winplat::Utf8ToWide(TAZLO_TEST_DIR "/fake_engine");

class ConsoleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Our own reference keeps the double loaded, and its script with it, between runs.
    module_ = LoadLibraryW((kFakeFolder + L"/Tazlo.dll").c_str());
    ASSERT_NE(module_, nullptr);
    auto scriptFn = reinterpret_cast<FakeEngineScriptFn>(GetProcAddress(module_, "FakeEngine_Script"));
    ASSERT_NE(scriptFn, nullptr);
    script_ = scriptFn();
    *script_ = FakeEngineScript{};
    ConsoleCancel::ResetForTest();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    ConsoleCancel::ResetForTest();
    if (module_) FreeLibrary(module_);
  }

  // Runs TazloC with these arguments and this input; gives what it printed.
  std::string Run(std::vector<std::wstring> args, const std::string& input = "") {
    FILE* in = tmpfile();
    FILE* out = tmpfile();
    fwrite(input.data(), 1, input.size(), in);
    rewind(in);
    args.insert(args.begin(), L"TazloC");
    std::vector<const wchar_t*> argv;
    for (const std::wstring& a : args) argv.push_back(a.c_str());
    exitCode_ = ConsoleMain(static_cast<int>(argv.size()), argv.data(), ConsoleIo{in, out}, kFakeFolder);
    std::string text;
    rewind(out);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), out)) > 0) text.append(buffer, n);
    fclose(in);
    fclose(out);
    return text;
  }

  static std::string Banner() { return std::string(ConsoleMessage(MSG_BANNER)) + "\n\n"; }

  HMODULE module_ = nullptr;
  FakeEngineScript* script_ = nullptr;
  int exitCode_ = -1;
};

TEST_F(ConsoleCommands, UsageAndInvalidCommandLines) {
  EXPECT_EQ(Run({}), Banner() + UsageText());
  EXPECT_EQ(exitCode_, kExitSuccess);
  EXPECT_EQ(Run({L"-a", L"only-source"}), Banner() + "Invalid parameter\n");
  EXPECT_EQ(exitCode_, kExitBadCommandLine);
  EXPECT_EQ(Run({L"-a", L"-pw=secret", L"s", L"t.zip"}), Banner() + "Invalid parameter\n");
  EXPECT_EQ(exitCode_, kExitBadCommandLine);
  EXPECT_EQ(script_->instancesCreated, 0);
}

TEST_F(ConsoleCommands, ListPrintsItemsAndTotals) {
  auto item = [&](const wchar_t* path, uint64_t size, uint64_t packed, uint32_t attributes) {
    EngineItemInfo info{};
    info.size = size;
    info.packedSize = packed;
    info.attributes = attributes;
    // 2010-03-04 05:06:07 UTC
    info.lastWrite = winplat::TimeTToFileTime(1267679167);
    script_->items.push_back(info);
    script_->itemPaths.push_back(path);
  };
  item(L"docs", 0, 0, 0x10);
  item(L"docs\\caf\u00e9.txt", 1234, 567, 0x21);
  item(L"big.bin", 5000000000ull, 4000000000ull, 0x06);
  std::string out = Run({L"-l", L"/tmp/a.zip"});
  EXPECT_EQ(script_->openedPath, L"/tmp/a.zip");
  const std::string expected = Banner() + "View archive\n\nSource: /tmp/a.zip\n\n" +
                               "\ndate       time               original       packed path\n" +
                               std::string(79, '-') + "\n" +
                               "2010-03-04 05:06:07 D____            0            0 docs\n"
                               "2010-03-04 05:06:07 _R__A         1234          567 docs/caf\xC3\xA9.txt\n"
                               "2010-03-04 05:06:07 __HS_   5000000000   4000000000 big.bin\n" +
                               std::string(79, '-') + "\n" +
                               "                            5000001234   4000000567  1 folders 2 files\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(exitCode_, kExitSuccess);
  EXPECT_EQ(script_->instancesCreated, 1);
  EXPECT_EQ(script_->instancesDestroyed, 1);

  // A record that cannot be read is reported where it stands, and the listing is no success.
  script_->unreadableItem = 1;
  out = Run({L"-l", L"/tmp/a.zip"});
  EXPECT_NE(out.find(" docs\nError occured (0x0000000020001008)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  1 folders 1 files\n"), std::string::npos) << out;
  EXPECT_EQ(exitCode_, kExitFailed);
}

// The listing line is built by hand: names of every length and kind, and each item's marks.
TEST_F(ConsoleCommands, ListLinesOfEveryKindOfName) {
  std::string accented;
  for (int i = 0; i < 400; i++) accented += "\xC3\xA9";
  const struct {
    std::wstring path;
    uint32_t attributes;
    const char* marks;
    std::string shown;
  } kItems[] = {
      // Longer, once shown, than the room kept for it: a control character takes four bytes.
      {std::wstring(400, L'\u00e9') + L"\x01", 0x20, "____A", accented + "\\x01"},
      {L"a\\b\\c.txt", 0x400, "L____", "a/b/c.txt"},
      {std::wstring(300, L'x') + L"\\" + std::wstring(300, L'y'), 0x10, "D____",
       std::string(300, 'x') + "/" + std::string(300, 'y')},
      {L"dir\\tab\there", 0x07, "_RHS_", "dir/tab\\x09here"},
  };
  std::string lines;
  for (const auto& item : kItems) {
    EngineItemInfo info{};
    info.size = 7;
    info.packedSize = 3;
    info.attributes = item.attributes;
    info.lastWrite = winplat::TimeTToFileTime(1267679167);  // 2010-03-04 05:06:07 UTC
    script_->items.push_back(info);
    script_->itemPaths.push_back(item.path);
    lines += std::string("2010-03-04 05:06:07 ") + item.marks + "            7            3 " + item.shown + "\n";
  }
  const std::string out = Run({L"-l", L"/tmp/a.7z"});
  EXPECT_NE(out.find(std::string(79, '-') + "\n" + lines + std::string(79, '-')), std::string::npos) << out;
  EXPECT_EQ(exitCode_, kExitSuccess);
}

// A cancel (Ctrl+C, or a reader of the output that went away) ends a listing: no more lines,
// no totals, the cancelled status.
TEST_F(ConsoleCommands, ListStopsAtACancel) {
  for (int i = 0; i < 200; i++) {
    script_->items.push_back(EngineItemInfo{});
    script_->itemPaths.push_back(L"item" + std::to_wstring(i));
  }
  FILE* sink = tmpfile();
  ConsoleCancel::SetHandlerOutput(sink);
  EXPECT_EQ(ConsoleCtrlHandler(CTRL_C_EVENT), TRUE);
  const std::string out = Run({L"-l", L"/tmp/a.7z"});
  fclose(sink);
  EXPECT_EQ(exitCode_, kExitCanceled);
  EXPECT_EQ(out.find("item"), std::string::npos) << out;
  EXPECT_EQ(out.find("files"), std::string::npos) << out;
}

TEST_F(ConsoleCommands, OpenFailureIsPrintedAsAnError) {
  script_->openResult = ENGINE_E_NOT_SUPPORTED_FORMAT;
  std::string out = Run({L"-t", L"x.rar"});
  EXPECT_NE(out.find("Error occured (0x0000000020001001)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Completed"), std::string::npos);
  EXPECT_FALSE(script_->tested);
}

TEST_F(ConsoleCommands, ExtractHandsOverTargetOptionsAndPrintsItemErrors) {
  script_->itemError = ENGINE_E_CRC;
  std::string out = Run({L"-x", L"-do", L"a.zip", L"/tmp/out/"});
  EXPECT_EQ(script_->extractTarget, L"/tmp/out/");
  EXPECT_EQ(script_->extractBasePath, L"");
  EXPECT_EQ(script_->extractCount, kEngineAllItems);
  EXPECT_EQ(script_->overwriteMode, static_cast<uint32_t>(kOverwriteAlways));
  EXPECT_NE(out.find("Target: /tmp/out/\n"), std::string::npos);
  EXPECT_NE(out.find("Extracting... docs/caf\xC3\xA9.txt\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Error occured (0x0000000020004002)\n"), std::string::npos);
  // An item error is no success: no "Completed.", and a failure status.
  EXPECT_EQ(out.find("Completed."), std::string::npos);
  EXPECT_EQ(exitCode_, kExitFailed);

  script_->itemError = 0;
  out = Run({L"-x", L"a.zip", L"/tmp/out/"});
  EXPECT_NE(out.find("\nCompleted.\n"), std::string::npos);
  EXPECT_EQ(exitCode_, kExitSuccess);

  script_->extractResult = 0x80070070;
  out = Run({L"-t", L"a.zip"});
  EXPECT_EQ(exitCode_, kExitFailed);
  EXPECT_TRUE(script_->tested);
  EXPECT_NE(out.find("Testing... docs"), std::string::npos);
  EXPECT_NE(out.find("Error occured (0x0000000080070070)\n"), std::string::npos);
  EXPECT_EQ(out.find("Completed"), std::string::npos);
}

TEST_F(ConsoleCommands, OverwritePromptAnswers) {
  const std::string ask = ConsoleMessage(MSG_ASK_OVERWRITE_ALL);
  const struct {
    std::string input;
    uint32_t recorded;  // answer * 10 + apply-to-all
    int prompts;
    bool cancelMessage;
  } cases[] = {
      {"y\n", 20, 1, false},     {"N\n", 10, 1, false},       {"a\n", 21, 1, false},
      {"c\n", 40, 1, true},      {"what\nY\n", 20, 2, false}, {"", 40, 1, true},
      {"x\n", 40, 2, true},      {std::string(5000, 'y'), 40, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    *script_ = FakeEngineScript{};
    script_->askOverwrite = 1;
    std::string out = Run({L"-x", L"a.zip", L"out"}, c.input);
    ASSERT_EQ(script_->overwriteAnswers.size(), 1u);
    EXPECT_EQ(script_->overwriteAnswers[0], c.recorded);
    size_t prompts = 0;
    for (size_t at = out.find(ask); at != std::string::npos; at = out.find(ask, at + 1)) ++prompts;
    EXPECT_EQ(prompts, static_cast<size_t>(c.prompts));
    EXPECT_EQ(out.find("Canceled.") != std::string::npos, c.cancelMessage);
    // Cancel at the prompt stops the run without an error line and does not cancel later polls.
    EXPECT_EQ(out.find("Error occured"), std::string::npos);
    EXPECT_FALSE(ConsoleCancel::IsRequested());
  }
}

TEST_F(ConsoleCommands, PasswordsFromOptionThenPrompt) {
  script_->askPassword = 2;
  std::string out = Run({L"-x", L"-p=first", L"a.zip", L"out"}, "typed-too-long\n");
  ASSERT_EQ(script_->itemPasswords.size(), 2u);
  EXPECT_EQ(script_->itemPasswords[0], L"first");
  EXPECT_EQ(script_->itemPasswords[1], L"typed-t");  // cut to the engine's buffer
  EXPECT_NE(out.find("Enter password : "), std::string::npos);
  EXPECT_EQ(out.find("typed"), std::string::npos);
  EXPECT_EQ(out.find("first"), std::string::npos);

  // At the end of input the password question cancels instead of asking again.
  *script_ = FakeEngineScript{};
  script_->askPassword = 1;
  out = Run({L"-t", L"a.zip"}, "");
  ASSERT_EQ(script_->passwordResults.size(), 1u);
  EXPECT_EQ(script_->passwordResults[0], ENGINE_E_USER_CANCEL);
  EXPECT_NE(out.find("\nCanceled.\n"), std::string::npos);
  EXPECT_EQ(out.find("Error occured"), std::string::npos);
  EXPECT_EQ(out.find("Completed"), std::string::npos);
  // A question left unanswered is cancelled, as Ctrl+C there cancels it.
  EXPECT_EQ(exitCode_, kExitCanceled);

  // The open takes -p first (names encrypted), without a question.
  *script_ = FakeEngineScript{};
  script_->askOpenPassword = true;
  out = Run({L"-x", L"-p=opt", L"a.7z", L"out"}, "");
  ASSERT_EQ(script_->openPasswords.size(), 1u);
  EXPECT_EQ(script_->openPasswords[0], L"opt");
  EXPECT_EQ(out.find("Enter password"), std::string::npos);

  // Without -p it asks.
  *script_ = FakeEngineScript{};
  script_->askOpenPassword = true;
  out = Run({L"-x", L"a.7z", L"out"}, "  \n\u00e9t\u00e9 rest\n");
  ASSERT_EQ(script_->openPasswords.size(), 1u);
  EXPECT_EQ(script_->openPasswords[0], L"\u00e9t\u00e9");
}

TEST(ConsoleCreateSource, SplitsIntoFolderAndPattern) {
  const struct {
    const wchar_t* source;
    const wchar_t* folder;
    const wchar_t* pattern;
  } cases[] = {
      {L"docs/*.txt", L"docs", L"*.txt"},
      {L"/home/u/docs", L"/home/u", L"docs"},
      {L"docs/", L"", L"docs"},
      {L"/notes.txt", L"/", L"notes.txt"},
      {L"/", L"", L"/"},
      {L"*", L"", L"*"},
      {L".", L".", L"*"},
      {L"a/..", L"a/..", L"*"},
      // A backslash on disk is a character of a name, never a separator.
      {L"c:\\log\\*.*", L"", L"c:\\log\\*.*"},
      {L"a\\b", L"", L"a\\b"},
      {L"src/c\\d.txt", L"src", L"c\\d.txt"},
      {L"\u65e5\u672c/\u00e9t\u00e9.txt", L"\u65e5\u672c", L"\u00e9t\u00e9.txt"},
  };
  for (const auto& c : cases) {
    std::wstring folder = L"?", pattern = L"?";
    SplitCreateSource(c.source, folder, pattern);
    EXPECT_EQ(folder, c.folder) << winplat::WideToUtf8(c.source);
    EXPECT_EQ(pattern, c.pattern) << winplat::WideToUtf8(c.source);
  }
  std::wstring folder, pattern;
  SplitCreateSource(std::wstring(3000, L'x'), folder, pattern);
  EXPECT_EQ(pattern.size(), 1023u);
}

class ConsoleCreate : public ConsoleCommands {
 protected:
  void SetUp() override {
    ConsoleCommands::SetUp();
    namespace fs = std::filesystem;
    root_ = temp_.path();
    fs::create_directories(root_ + "/src/docs/sub");
    fs::create_directories(root_ + "/src/empty");
    std::ofstream(root_ + "/src/docs/a.txt") << "alpha";
    std::ofstream(root_ + "/src/docs/b.log") << "beta";
    std::ofstream(root_ + "/src/docs/\xC3\xA9t\xC3\xA9.txt") << "summer";
    std::ofstream(root_ + "/src/docs/sub/deep.txt") << "deep";
    // A link back up would loop for ever if followed.
    fs::create_directory_symlink(root_ + "/src/docs", root_ + "/src/docs/sub/loop");
  }

  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    for (const FakeSource& s : script_->sources) names.push_back(s.archiveName);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::wstring W(const std::string& s) const { return winplat::Utf8ToWide(s); }

  testsupport::ScratchDir temp_;
  std::string root_;
};

TEST_F(ConsoleCreate, SourcesFromFolderPatternAndRelativePaths) {
  const struct {
    std::string source;
    std::string cwd;
    std::vector<std::wstring> names;
  } cases[] = {
      {"/src/docs", "", {L"docs", L"docs\\a.txt", L"docs\\b.log", L"docs\\sub", L"docs\\sub\\deep.txt",
                          L"docs\\\u00e9t\u00e9.txt"}},
      {"/src/docs/*.txt", "", {L"a.txt", L"\u00e9t\u00e9.txt"}},
      {"/src/docs/", "", {L"docs", L"docs\\a.txt", L"docs\\b.log", L"docs\\sub", L"docs\\sub\\deep.txt",
                           L"docs\\\u00e9t\u00e9.txt"}},
      // The link leads back to a folder holding it: left out, wherever the walk starts.
      {"docs/sub", "/src", {L"sub", L"sub\\deep.txt"}},
      {"*", "/src/docs/sub", {L"deep.txt"}},
      {".", "/src/docs/sub", {L"deep.txt"}},
      {"/src/docs/\xC3\xA9t\xC3\xA9.txt", "", {L"\u00e9t\u00e9.txt"}},
      // A link named as the source is entered; below it, the folder that holds the link is not.
      {"/src/docs/sub/loop", "", {L"loop", L"loop\\a.txt", L"loop\\b.log", L"loop\\\u00e9t\u00e9.txt"}},
  };
  const std::filesystem::path previous = std::filesystem::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    *script_ = FakeEngineScript{};
    std::string source = c.cwd.empty() ? root_ + c.source : c.source;
    if (!c.cwd.empty()) std::filesystem::current_path(root_ + c.cwd);
    std::string out = Run({L"-a", W(source), W(root_ + "/out.zip")});
    EXPECT_NE(out.find("\nCompleted.\n"), std::string::npos) << out;
    EXPECT_EQ(script_->createdPath, W(root_ + "/out.zip"));
    EXPECT_EQ(Names(), c.names);
    // A folder comes before its contents, and disk paths name real files.
    for (size_t i = 0; i < script_->sources.size(); ++i) {
      const FakeSource& s = script_->sources[i];
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(winplat::WideToUtf8(s.diskPath))))
          << winplat::WideToUtf8(s.diskPath);
      for (size_t j = 0; j < i; ++j) EXPECT_NE(script_->sources[j].archiveName.rfind(s.archiveName + L"\\", 0), 0u);
    }
    std::filesystem::current_path(previous);
  }
}

TEST_F(ConsoleCreate, OptionsReachTheEngine) {
  Run({L"-a", L"-f=7z", L"-cm=LZMA2", L"-cl=4", L"-mt=2", L"-crypt=AES256", L"-p=pw", L"-he", L"-solid",
       L"-v=1MB", W(root_ + "/src/docs"), W(root_ + "/out.7z")});
  EXPECT_EQ(script_->format, 1u);
  EXPECT_EQ(script_->method, 5u);
  EXPECT_EQ(script_->level, 7u);
  EXPECT_EQ(script_->threads, 2u);
  EXPECT_EQ(script_->encryption, 1u);
  EXPECT_EQ(script_->password, L"pw");
  EXPECT_EQ(script_->headerEncryption, 1);
  EXPECT_EQ(script_->solid, 1);
  EXPECT_EQ(script_->volumeSize, 1048576u);
  EXPECT_EQ(script_->keepExisting, 1u);

  // A self-extractor gets ".exe" and is never split.
  *script_ = FakeEngineScript{};
  Run({L"-a", L"-sfx", L"-v=1MB", W(root_ + "/src/docs"), W(root_ + "/setup")});
  EXPECT_EQ(script_->createdPath, W(root_ + "/setup.exe"));
  EXPECT_EQ(script_->sfx, 1);
  EXPECT_EQ(script_->volumeSize, 0u);
  *script_ = FakeEngineScript{};
  Run({L"-a", L"-sfx", W(root_ + "/src/docs"), W(root_ + "/setup.EXE")});
  EXPECT_EQ(script_->createdPath, W(root_ + "/setup.EXE"));
  // Another ending stays, and still chooses the format; the heading names the file made.
  *script_ = FakeEngineScript{};
  std::string out = Run({L"-a", L"-sfx", W(root_ + "/src/docs"), W(root_ + "/setup.7z")});
  EXPECT_EQ(script_->createdPath, W(root_ + "/setup.7z.exe"));
  EXPECT_EQ(script_->format, 1u);
  const std::string typed = root_ + "/setup.7z";
  ASSERT_NE(out.find(typed), std::string::npos) << out;
  for (size_t at = out.find(typed); at != std::string::npos; at = out.find(typed, at + 1))
    EXPECT_EQ(out.compare(at + typed.size(), 4, ".exe"), 0) << out;
}

TEST_F(ConsoleCreate, ExistingTargetPromptAndMissingSource) {
  std::ofstream(root_ + "/out.zip") << "old";
  const struct {
    const char* input;
    bool created;
  } cases[] = {{"n\n", false}, {"", false}, {"maybe\ny\n", true}, {"Y\n", true}};
  const std::string ask = ConsoleMessage(MSG_ASK_OVERWRITE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    *script_ = FakeEngineScript{};
    std::string out = Run({L"-a", W(root_ + "/src/docs"), W(root_ + "/out.zip")}, c.input);
    EXPECT_EQ(!script_->createdPath.empty(), c.created);
    if (!c.created) {
      // "No" and the end of input cancel the run, which says so on a line of its own.
      const std::string after = out.substr(out.rfind(ask) + ask.size());
      EXPECT_EQ(after, "\n\nCanceled.\n\n") << out;
    }
  }

  // The engine's own question when the file appears meanwhile.
  *script_ = FakeEngineScript{};
  script_->confirmExisting = true;
  std::string out = Run({L"-a", W(root_ + "/src/docs"), W(root_ + "/new.zip")}, "");
  EXPECT_EQ(script_->confirmAnswer, 1u);
  EXPECT_NE(out.find("Error occured (0x00000000000000B7)"), std::string::npos) << out;

  *script_ = FakeEngineScript{};
  out = Run({L"-a", W(root_ + "/src/nothing*"), W(root_ + "/new.zip")});
  EXPECT_NE(out.find("Error occured (0x0000000000000002)\n"), std::string::npos);
  EXPECT_TRUE(script_->createdPath.empty());
}

TEST_F(ConsoleCommands, ControlEventCancelsAtTheNextPoll) {
  EXPECT_EQ(ConsoleCtrlHandler(3), FALSE);
  EXPECT_FALSE(ConsoleCancel::IsRequested());
  script_->progressPolls = 3;
  // The handler's event arrives before the run; its message goes out once.
  FILE* sink = tmpfile();
  ConsoleCancel::SetHandlerOutput(sink);
  EXPECT_EQ(ConsoleCtrlHandler(CTRL_C_EVENT), TRUE);
  EXPECT_EQ(ConsoleCtrlHandler(CTRL_BREAK_EVENT), TRUE);
  std::string out = Run({L"-x", L"a.zip", L"out"});
  fclose(sink);
  EXPECT_EQ(script_->pollResult, kEngineAbort);
  EXPECT_EQ(out.find("Canceled."), std::string::npos);  // already announced by the handler
  EXPECT_EQ(out.find("Error occured"), std::string::npos);
  EXPECT_EQ(out.find("Completed"), std::string::npos);

  // Every later poll of the run keeps answering cancel: nothing resets it.
  ConsoleCancel::ResetForTest();
  ConsoleCancel::Request();
  *script_ = FakeEngineScript{};
  out = Run({L"-t", L"a.zip"});
  EXPECT_EQ(script_->pollResult, kEngineAbort);
  size_t first = out.find("\nCanceled.\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("Canceled.", first + 5), std::string::npos);
}


// Ctrl+C may land at any point of a run, even after its last line. A run has one verdict: the
// cancel, when it came before the result was taken ("Canceled." alone, status 3), or the result
// ("Completed." alone, status 0), never both.
TEST_F(ConsoleCommands, ACancelAtAnyPointGivesTheRunOneVerdict) {
  testsupport::ScratchDir work;
  std::ofstream(work.path() + "/a.txt") << "a\n";
  void (*const pressCtrlC)() = [] { ConsoleCtrlHandler(CTRL_C_EVENT); };
  const std::vector<std::wstring> commands[] = {
      {L"-x", L"a.zip", winplat::Utf8ToWide(work.path() + "/out")},
      {L"-t", L"a.zip"},
      {L"-a", winplat::Utf8ToWide(work.path() + "/a.txt"), winplat::Utf8ToWide(work.path() + "/new.zip")},
  };
  for (const auto& command : commands) {
    for (const bool afterLastLine : {false, true}) {
      SCOPED_TRACE(winplat::WideToUtf8(command[0]) + (afterLastLine ? " after the last line" : " before the result"));
      ConsoleCancel::ResetForTest();
      *script_ = FakeEngineScript{};
      (afterLastLine ? script_->whenDestroyed : script_->whenWorkDone) = pressCtrlC;
      const std::string out = Run(command);
      const bool canceled = out.find("Canceled.") != std::string::npos;
      const bool completed = out.find("Completed.") != std::string::npos;
      EXPECT_NE(canceled, completed) << out;
      EXPECT_EQ(exitCode_, canceled ? kExitCanceled : kExitSuccess) << out;
      // Before the result, the cancel is the verdict; after it, it came too late to undo anything.
      EXPECT_EQ(completed, afterLastLine) << out;
    }
  }
}

}  // namespace
