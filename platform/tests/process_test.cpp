/*
 * Tests starting processes, their arguments, exit codes, working folder and environment through
 * the Windows-style calls of winplat. It also tests command-line splitting and quoting, and the
 * process marks that tell whether a process has ended. Children are copies of this program running
 * a role from the RunChildRole table. The echo role writes its arguments into a file in a scratch
 * folder, so the parent can compare them byte for byte with what it sent. A line built with
 * QuoteCommandLineArgument must split back through SplitCommandLine into the same vector.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sync_child.h"
#include "winplat.h"

namespace {

// Child: writes its arguments after args[0] (the output file), each ended by NUL, and ends
// with exit code 7.
int ChildEchoArgs(const std::vector<std::string>& args) {
  // Without the output path nothing can be reported, so a distinct code is returned.
  if (args.empty()) return 10;
  std::ofstream out(args[0], std::ios::binary);
  // A NUL ends each argument because no test argument holds one, while they do hold spaces, quotes
  // and tabs; the empty argument still leaves a NUL, so it is counted.
  for (size_t i = 1; i < args.size(); ++i) out << args[i] << '\0';
  // 7 reports a complete write; 11 reports a stream that failed.
  return out ? 7 : 11;
}

int ChildSleep(const std::vector<std::string>&) {
  Sleep(60000);
  // Returned only if the wait runs out without a kill; the test expects the code given to
  // TerminateProcess instead.
  return 12;
}

const int kChildRole = synctest::RunChildRole({{"echo-args", ChildEchoArgs}, {"sleep", ChildSleep}});

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string OutFile() const { return dir_ + "/args"; }
  std::vector<std::string> ReadArgs() const { return synctest::ReadNulSeparated(OutFile()); }
  testsupport::ScratchDir scratch_;
  // Initialized from scratch_, which is declared above it and so constructed first; SetUp checks
  // that the path is not empty.
  std::string dir_ = scratch_.path();
};

// Each argument trips up a naive quoter or a shell: spaces, quotes, an empty string, trailing
// backslashes, a backslash before a quote, a tab, wildcard, variable and control characters, and
// non-ASCII UTF-8.
const std::vector<std::string> kTrickyArgs = {
    "two words", "say \"hi\"", "", "back\\slash\\", "\\\"", "tab\there", "*.txt", "$HOME", "\xc3\xa9t\xc3\xa9", ";|&"};

TEST_F(ProcessTest, ArgumentVectorArrivesExactlyAndTheExitCodeComesBack) {
  std::vector<std::string> args = {OutFile()};
  args.insert(args.end(), kTrickyArgs.begin(), kTrickyArgs.end());
  HANDLE child = synctest::StartChild("echo-args", args);
  ASSERT_NE(child, nullptr);
  EXPECT_NE(GetProcessId(child), 0u);
  EXPECT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(child);
  EXPECT_EQ(ReadArgs(), kTrickyArgs);
}

TEST_F(ProcessTest, CreateProcessFindsTheSiblingByItsWindowsName) {
  // "X.exe" in any case names the program X beside the running one.
  std::string own = synctest::OwnPath();
  std::string base = own.substr(own.rfind('/') + 1);
  std::wstring windowsName = winplat::Utf8ToWide(base) + L".EXE";
  // Upper-cases the first letter, so the name also differs in case from the file on disk, on top
  // of the added .EXE.
  windowsName[0] = static_cast<wchar_t>(towupper(windowsName[0]));
  std::wstring line = winplat::QuoteCommandLineArgument(windowsName) + L" --child=echo-args " +
                      winplat::QuoteCommandLineArgument(winplat::Utf8ToWide(OutFile()));
  for (const std::string& arg : kTrickyArgs) line += L" " + winplat::QuoteCommandLineArgument(winplat::Utf8ToWide(arg));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &info));
  EXPECT_EQ(info.dwProcessId, GetProcessId(info.hProcess));
  // The thread handle is waited on instead of the process handle, so it must signal when the child
  // ends.
  EXPECT_EQ(WaitForSingleObject(info.hThread, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  EXPECT_EQ(ReadArgs(), kTrickyArgs);
}

TEST_F(ProcessTest, MissingProgramFailsWithFileNotFound) {
  PROCESS_INFORMATION info = {};
  std::wstring line = L"NoSuchTazloProgram.exe /shell";
  SetLastError(0);
  // A bare Windows name that maps to no program beside this one fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(winplat::StartProcess({L"/nonexistent/tazlo"}), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(winplat::StartProcess({L"/bin/true"}, L"/nonexistent"), nullptr);
  // A missing working folder is told apart from a missing program by ERROR_DIRECTORY.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(ProcessTest, RunningProcessIsStillActiveUntilTerminated) {
  HANDLE child = synctest::StartChild("sleep", {});
  ASSERT_NE(child, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child, &code));
  // STILL_ACTIVE is the code reported while the child is running.
  EXPECT_EQ(code, STILL_ACTIVE);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[2] = {event, child};
  // Neither the unset event nor the sleeping child is signaled, so a 10 ms wait times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(child, 1234));
  // Index 1 of the array is the child, so WAIT_OBJECT_0 + 1 shows that the process handle was
  // signaled.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 30000), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(GetExitCodeProcess(child, &code));
  EXPECT_EQ(code, 1234u);
  EXPECT_FALSE(TerminateProcess(child, 1));  // already ended
  CloseHandle(event);
  CloseHandle(child);
}

TEST_F(ProcessTest, WorkingFolderAndEnvironmentBlockReachTheChild) {
  // A shell is only the peer here that reports what it got; the layer itself never uses one.
  std::wstring script = L"pwd > args; printf %s \"$TAZLO_PROBE\" >> args";
  std::vector<wchar_t> environment;
  for (const wchar_t* entry : {L"TAZLO_PROBE=caf\u00e9", L"PATH=/usr/bin:/bin"}) {
    environment.insert(environment.end(), entry, entry + wcslen(entry) + 1);
  }
  // Each entry is copied with its own NUL, and one more NUL ends the block.
  environment.push_back(L'\0');
  std::wstring line = L"/bin/sh -c " + winplat::QuoteCommandLineArgument(script);
  PROCESS_INFORMATION info = {};
  std::wstring folder = winplat::Utf8ToWide(dir_);
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                             environment.data(), folder.c_str(), nullptr, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  std::ifstream in(OutFile());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // pwd ends its line with a newline and printf %s adds none, so the file holds the folder, a
  // newline and the value in UTF-8.
  EXPECT_EQ(text, dir_ + "\ncaf\xc3\xa9");
}

// One splitting case: a command line and the argument vector it must give.
struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> args;
};

TEST(CommandLineTest, SplitsTheWindowsWay) {
  // Outside the program name, backslashes are literal unless a quote follows them. 2n backslashes
  // before a quote give n and the quote opens or closes a run; 2n+1 give n and a literal quote.
  // The program name ends at its closing quote with its backslashes kept, so the last case splits
  // into three.
  const SplitCase cases[] = {
      {L"", {}},
      {L"   ", {}},
      {L"Tazlo.exe /shell", {L"Tazlo.exe", L"/shell"}},
      {L"\"C:/Program Files/Tazlo.exe\" a", {L"C:/Program Files/Tazlo.exe", L"a"}},
      {L"p \"two words\" three", {L"p", L"two words", L"three"}},
      {L"p a\\\\b \\\\\\\"c", {L"p", L"a\\\\b", L"\\\"c"}},                // backslashes: literal unless before "
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},                              // 2n backslashes + quote
      {L"p \"say \"\"hi\"\"\"", {L"p", L"say \"hi\""}},                      // "" inside quotes
      {L"p \"\" x", {L"p", L"", L"x"}},                                      // empty argument
      {L"p a\"b c\"d\te", {L"p", L"ab cd", L"e"}},                           // quotes inside a word
      {L"\"C:/a\\\"b x", {L"C:/a\\", L"b", L"x"}},                           // program name: no escapes
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.line));
    EXPECT_EQ(winplat::SplitCommandLine(c.line), c.args);
  }
}

TEST(CommandLineTest, QuotedArgumentsSplitBackUnchanged) {
  // Every argument is appended, quoted, after a plain program name; splitting the whole line must
  // give back the vector of originals.
  std::wstring line = L"prog";
  std::vector<std::wstring> expected = {L"prog"};
  for (const std::string& arg : kTrickyArgs) {
    std::wstring wide = winplat::Utf8ToWide(arg);
    line += L" " + winplat::QuoteCommandLineArgument(wide);
    expected.push_back(wide);
  }
  EXPECT_EQ(winplat::SplitCommandLine(line), expected);
}

TEST(CommandLineTest, ProgramNamesMapToTheInstallationFolder) {
  std::string own = synctest::OwnPath();
  std::wstring folder = winplat::Utf8ToWide(own.substr(0, own.rfind('/')));
  // Bare names, with .exe in any case or with none, resolve into this program's folder; an
  // absolute path only loses its .exe, and a relative path with a folder part is left as it is.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"TazloCfg.exe", folder + L"/TazloCfg"},
      {L"TazloCfg.EXE", folder + L"/TazloCfg"},
      {L"TazloCfg", folder + L"/TazloCfg"},
      {L"/opt/tazlo/Tazlo.exe", L"/opt/tazlo/Tazlo"},
      {L"bin/Tazlo", L"bin/Tazlo"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(winplat::ResolveProgramPath(name), path);
}

}  // namespace

namespace {

// A mark as OwnProcessMark writes one, of these parts.
std::string MarkOf(const std::vector<std::string>& parts) {
  // Joins the parts with a '-' between each pair and none at either end.
  std::string mark;
  for (const std::string& part : parts) mark += (mark.empty() ? "" : "-") + part;
  return mark;
}

}  // namespace

// A process is proven gone only by a mark of this boot and of this process's namespaces: an id
// of another PID namespace (a sandbox writing into the same folder) or another boot says
// nothing here, and neither does a mark without a start time or of another form.
TEST(ProcessMarkTest, OnlyAMarkOfThisBootAndNamespacesProvesItsProcessGone) {
  const std::string own = winplat::OwnProcessMark();
  std::vector<std::string> parts;
  // Splits at every '-'; the bound includes size, so a trailing dash gives an empty last part,
  // which the size check below then counts.
  for (size_t at = 0; at <= own.size();) {
    const size_t dash = std::min(own.find('-', at), own.size());
    parts.push_back(own.substr(at, dash - at));
    at = dash + 1;
  }
  ASSERT_EQ(parts.size(), 5u) << own;
  ASSERT_EQ(parts[0], std::to_string(getpid()));
  // As the messages say, a 0 here or a boot id of another length means /proc gave no value, and
  // the cases below would then prove nothing.
  ASSERT_NE(parts[1], "0") << "no start time in /proc";
  ASSERT_NE(parts[2], "0") << "no PID namespace in /proc";
  ASSERT_EQ(parts[4].size(), 32u) << "no boot id in /proc";
  // An id no process has now: a child that has ended and been reaped.
  const pid_t child = fork();
  // _exit leaves at once, without running the parent's exit handlers or flushing its copied
  // buffers.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // After the reap, the id names no process unless it is reused.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  // A namespace id one above ours, and a boot id of 32 repeated letters chosen to differ from ours
  // in its first character.
  const std::string otherSpace = std::to_string(std::stoull(parts[2]) + 1);
  const std::string otherBoot(32, parts[4][0] == 'a' ? 'b' : 'a');
  // Only two marks may count as gone: the reaped id with everything else ours, and our own id with
  // a start time one higher, which cannot be this process. A changed namespace, fourth part or
  // boot, a zero start time, a mark cut short or carrying an extra part, a malformed boot id, or
  // an empty mark must all say not gone.
  const struct {
    std::string mark;
    bool gone;
  } cases[] = {
      {own, false},
      {MarkOf({dead, parts[1], parts[2], parts[3], parts[4]}), true},
      {MarkOf({parts[0], std::to_string(std::stoull(parts[1]) + 1), parts[2], parts[3], parts[4]}), true},
      {MarkOf({dead, parts[1], otherSpace, parts[3], parts[4]}), false},
      {MarkOf({dead, parts[1], parts[2], parts[3] + "1", parts[4]}), false},
      {MarkOf({dead, parts[1], parts[2], parts[3], otherBoot}), false},
      {MarkOf({dead, "0", parts[2], parts[3], parts[4]}), false},
      {MarkOf({dead, parts[1]}), false},
      {dead, false},
      {MarkOf({dead, parts[1], parts[2], parts[3], parts[4] + "-7"}), false},
      {MarkOf({dead, parts[1], parts[2], parts[3], "XYZ"}), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(winplat::ProcessMarkGone(c.mark), c.gone) << c.mark;
}
