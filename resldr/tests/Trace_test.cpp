/*
 * Tests tracing: levels, plain or encoded lines, registry and INI overrides, the log size cap, and
 * two processes sharing one log. Tracing state belongs to the whole process and Start succeeds
 * only once, so the fixture resets it before and after each test and points the registry and
 * configuration folders into a scratch folder. Decode turns an encoded line back into bytes for
 * comparison. The multi-process tests run the separate writer program through Spawn and WaitExit.
 */
#include "Trace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "ResTestSupport.h"

namespace {

// Sixty-four characters; in Decode, a character's position in this string is its 6-bit value.
const char kTable[] = "kT4pW/zE9aQm2LxC+vH7bRn0JsF5uYd8GiO1eNc3ZqM6tBhArDwKoIyPfSgUjVlX";

// Each character adds 6 bits, and whenever 8 or more are held the top byte is taken, so 8
// characters (48 bits) give 6 bytes. A '?' ends the text as padding, and a character outside
// kTable gives "<bad>".
std::string Decode(const std::string& text) {
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '?') break;
    const char* at = strchr(kTable, c);
    if (!at) return "<bad>";
    bits = (bits << 6) | static_cast<uint32_t>(at - kTable);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

class Tracing : public ::testing::Test {
 protected:
  void SetUp() override {
    tracing::ResetForTests();
    setenv("TAZLO_REGISTRY_DIR", folder_.path().c_str(), 1);
    // The configuration folder: WriteIni writes the INI file under it.
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
    log_ = folder_ / "trace.log";
  }
  void TearDown() override {
    tracing::ResetForTests();
    unsetenv("TAZLO_REGISTRY_DIR");
    unsetenv("XDG_CONFIG_HOME");
  }
  int Start(DWORD debug, DWORD encode = 0, DWORD realTime = 0, DWORD maxLog = 10) {
    return TraceInitialize(L"TraceTest", HKEY_LOCAL_MACHINE, L"Software\\Corvel\\TraceTest",
                           winplat::Utf8ToWide(log_).c_str(), 0, debug, 0, 0, 0, realTime, encode, maxLog);
  }
  void SetRegistry(const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvel\\TraceTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  void WriteIni(const std::string& text, time_t mtime) {
    std::string path = folder_ / "tazlo/TraceTest";
    WriteFileBytes(path, text);
    // Access and modification times are both set to mtime, so each test controls which INI file
    // counts as newer.
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path.c_str(), times);
  }
  static void Trace(const wchar_t* text) { ZB_TRACE(L"%ls", text); }

  testsupport::ScratchDir folder_;
  std::string log_;
};

TEST_F(Tracing, EncodesThreeBytesToFourCharacters) {
  char out[32];
  // A blank, one character, CR LF (L = 4): 6 bytes, 8 characters, no padding.
  const uint8_t four[] = {0xFC, 0xFD, 0xFE, 0xFF, ' ', 'A'};
  // Six bytes are 48 bits, which makes eight characters with no padding.
  ASSERT_EQ(EncodeTraceLine(four, 6, out, sizeof out), 8u);
  EXPECT_EQ(std::string(out, 8).find('?'), std::string::npos);
  EXPECT_EQ(Decode(std::string(out, 8)), std::string(reinterpret_cast<const char*>(four), 6));
  // L = 5: 7 bytes, 12 characters ending in two padding characters.
  const uint8_t five[] = {0xFC, 0xFD, 0xFE, 0xFF, ' ', 'A', 'B'};
  // Seven bytes are 56 bits, which makes ten characters of data plus two '?' to fill the group of
  // four. An 11-character buffer is too small and gives 0, as does a null input.
  ASSERT_EQ(EncodeTraceLine(five, 7, out, sizeof out), 12u);
  EXPECT_EQ(std::string(out + 10, 2), "??");
  EXPECT_EQ(Decode(std::string(out, 12)), std::string(reinterpret_cast<const char*>(five), 7));
  EXPECT_EQ(EncodeTraceLine(five, 7, out, 11), 0u);
  EXPECT_EQ(EncodeTraceLine(nullptr, 7, out, 32), 0u);
}

TEST_F(Tracing, NothingIsWrittenWithDebugZero) {
  ASSERT_EQ(Start(0), 1);
  EXPECT_EQ(Start(2), 0);  // once per process
  Trace(L"not written");
  EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(Tracing, LevelTwoLinesAreWrittenPlainOrEncoded) {
  ASSERT_EQ(Start(2, 0), 1);
  SetLastError(1234);
  Trace(L"plain line");
  EXPECT_EQ(GetLastError(), 1234u);  // tracing never changes the caller's error
  EXPECT_EQ(ReadFileBytes(log_), "[INFO TraceTest] plain line\r\n");

  tracing::ResetForTests();
  std::filesystem::remove(log_);
  ASSERT_EQ(Start(2, 1), 1);
  Trace(L"secret-ish line");
  std::string written = ReadFileBytes(log_);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
  // The CR LF stays outside the encoding; the decoded rest starts with the same four bytes as in
  // the encoding test, followed by the plain line.
  EXPECT_EQ(Decode(written.substr(0, written.size() - 2)), "\xFC\xFD\xFE\xFF[INFO TraceTest] secret-ish line");
}

TEST_F(Tracing, RegistrySwitchesOverrideAndMaxLogIsCapped) {
  SetRegistry(L"DEBUG", 2);
  SetRegistry(L"MAXLOG", 5000);
  ASSERT_EQ(Start(0), 1);
  tracing::Snapshot now = tracing::Current();
  // DEBUG 2 in the registry overrides the 0 passed to Start, and MAXLOG 5000 is held at 2048.
  EXPECT_EQ(now.debug, 2u);
  EXPECT_EQ(now.maxLog, 2048);
  EXPECT_EQ(winplat::WideToUtf8(now.logPath), log_);
}

TEST_F(Tracing, AFullLogIsEmptiedFirst) {
  // Ten bytes short of 1048576 with maxLog 1: the 32-byte line would go past that, so the log is
  // emptied first and then holds only the new line.
  WriteFileBytes(log_, std::string(1048576 - 10, 'o'));
  ASSERT_EQ(Start(2, 0, 0, 1), 1);
  Trace(L"after the cap");
  EXPECT_EQ(ReadFileBytes(log_), "[INFO TraceTest] after the cap\r\n");
}

TEST_F(Tracing, IniFileIsReReadWhenNewer) {
  time_t now = time(nullptr);
  // Started with debug 0 and the real-time switch set, so lines appear only after an INI file
  // turns DEBUG on, and the INI file is consulted again at later traces.
  ASSERT_EQ(Start(0, 0, 1), 1);
  Trace(L"one");
  EXPECT_FALSE(std::filesystem::exists(log_));

  // A device that does not exist: the whole file is ignored.
  WriteIni("[TEVLINTRACER]\nDEVICE=2\nDEBUG=2\n", now - 100);
  Trace(L"two");
  EXPECT_FALSE(std::filesystem::exists(log_));

  WriteIni("[TEVLINTRACER]\nDEVICE=0\nDEBUG=2\nFILENAME=   \n", now - 50);
  Trace(L"three");
  EXPECT_EQ(ReadFileBytes(log_), "[INFO TraceTest] three\r\n");  // a blank FILENAME keeps the log

  // Saved again with an older time stamp: not read.
  WriteIni("[TEVLINTRACER]\nDEBUG=0\n", now - 80);
  // The INI files are stamped 100, 50, 80 and 10 seconds ago. The one from 80 seconds ago is older
  // than the one from 50 already read, so its DEBUG=0 is not applied and "four" is still written.
  Trace(L"four");
  EXPECT_EQ(ReadFileBytes(log_), "[INFO TraceTest] three\r\n[INFO TraceTest] four\r\n");

  std::string other = folder_ / "other.log";
  WriteIni("[TEVLINTRACER]\nFILENAME=" + other + "\nMAXLOG=9999\n", now - 10);
  Trace(L"five");
  EXPECT_EQ(ReadFileBytes(other), "[INFO TraceTest] five\r\n");
  // MAXLOG 9999 from the INI file is also held at 2048.
  EXPECT_EQ(tracing::Current().maxLog, 2048);
}

// Runs the writer program; its process handle.
HANDLE Spawn(const std::vector<std::string>& args) {
  std::vector<std::wstring> argv = {winplat::Utf8ToWide(TRACE_WRITER)};
  for (const std::string& arg : args) argv.push_back(winplat::Utf8ToWide(arg));
  return winplat::StartProcess(argv);
}

// Waits up to a minute, closes the handle and returns the exit code, or 99 if it could not be
// read.
DWORD WaitExit(HANDLE process, DWORD ms = 60000) {
  EXPECT_EQ(WaitForSingleObject(process, ms), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// Two writers add 400 lines each, with 300-character filler so that each line is long. Every line
// must parse whole, and each tag's numbers must run from 0 to 399 in order.
TEST_F(Tracing, TwoProcessesShareOneLogWithoutMixingLines) {
  const int kLines = 400;
  HANDLE a = Spawn({"write", log_, std::to_string(kLines), "alpha"});
  HANDLE b = Spawn({"write", log_, std::to_string(kLines), "beta"});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(WaitExit(a), 0u);
  EXPECT_EQ(WaitExit(b), 0u);
  std::istringstream lines(ReadFileBytes(log_));
  std::string line;
  std::map<std::string, int> next;
  std::string filler(300, 'x');
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r') << line;
    line.pop_back();
    // "[INFO Writer][p<pid>][t<tid>] <tag> <n> <filler>"
    size_t blank = line.find("] ");
    ASSERT_NE(blank, std::string::npos) << line;
    std::istringstream fields(line.substr(blank + 2));
    std::string tag, rest;
    int n = -1;
    fields >> tag >> n >> rest;
    ASSERT_TRUE(tag == "alpha" || tag == "beta") << line;
    EXPECT_EQ(n, next[tag]) << line;  // nothing lost, nothing out of order
    EXPECT_EQ(rest, filler);
    next[tag] = n + 1;
  }
  EXPECT_EQ(next["alpha"], kLines);
  EXPECT_EQ(next["beta"], kLines);
}

TEST_F(Tracing, AKilledHolderDoesNotBlockTheNextWriter) {
  std::string ready = folder_ / "ready";
  HANDLE holder = Spawn({"hold", log_, ready});
  ASSERT_NE(holder, nullptr);
  // Polls up to 1000 times, 10 ms apart, for the holder's ready file, which it creates only after
  // taking the exclusive lock.
  for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i) Sleep(10);
  ASSERT_TRUE(std::filesystem::exists(ready));
  TerminateProcess(holder, 9);
  WaitExit(holder);
  ULONGLONG start = GetTickCount64();
  HANDLE writer = Spawn({"write", log_, "3", "after"});
  EXPECT_EQ(WaitExit(writer), 0u);
  // Finishing in less than kLockWaitMs shows that, once the holder was killed, the writer did not
  // wait out the lock timeout.
  EXPECT_LT(GetTickCount64() - start, static_cast<ULONGLONG>(tracing::kLockWaitMs));
  std::string written = ReadFileBytes(log_);
  EXPECT_NE(written.find(" after 2 "), std::string::npos);
}

}  // namespace
