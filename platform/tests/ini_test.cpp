/*
 * Tests the profile-file functions against a trace.ini in a fresh scratch folder per test. Get
 * reads a value into a 256-character buffer with "dflt" as the default, while WriteRaw and ReadRaw
 * bypass the API so that exact file bytes can be set up or checked. The tests cover writing,
 * case-blind lookup, deleting keys and sections, reading hand-written files without changing their
 * form, concurrent writers in forked processes, and a missing folder.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "winplat.h"

namespace {

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An assertion failing in SetUp ends the test before its body runs.
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    file_ = winplat::Utf8ToWide(dir_ + "/trace.ini");
  }

  std::wstring Get(const wchar_t* section, const wchar_t* key, const wchar_t* def = L"dflt") {
    wchar_t buffer[256];
    DWORD n = GetPrivateProfileStringW(section, key, def, buffer, 256, file_.c_str());
    // The string is built from the returned count rather than a terminator, so each check also
    // covers the length the call reports.
    return std::wstring(buffer, n);
  }
  void WriteRaw(const std::string& bytes) { testsupport::WriteFileBytes(dir_ + "/trace.ini", bytes); }
  std::string ReadRaw() { return testsupport::ReadFileBytes(dir_ + "/trace.ini"); }

  testsupport::ScratchDir scratch_;
  std::string dir_;
  std::wstring file_;
};

TEST_F(IniTest, WriteReadUpdateDelete) {
  EXPECT_EQ(Get(L"S", L"k"), L"dflt");  // no file yet
  ASSERT_TRUE(WritePrivateProfileStringW(L"TEVLINTRACER", L"DEVICE", L"1", file_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"TEVLINTRACER", L"FILENAME", L"/var/log/\x00FC.log", file_.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Other", L"Name", L"\xD55C\xAE00", file_.c_str()));
  // Written files use LF line ends, a blank line between sections, and UTF-8 for the values.
  EXPECT_EQ(ReadRaw(), "[TEVLINTRACER]\nDEVICE=1\nFILENAME=/var/log/\xC3\xBC.log\n\n[Other]\nName=\xED\x95\x9C\xEA\xB8\x80\n");

  EXPECT_EQ(Get(L"tevlintracer", L"device"), L"1");  // names ignore case
  EXPECT_EQ(Get(L"Other", L"NAME"), L"\xD55C\xAE00");
  ASSERT_TRUE(WritePrivateProfileStringW(L"tevlintracer", L"device", L"2", file_.c_str()));
  EXPECT_EQ(GetPrivateProfileIntW(L"TEVLINTRACER", L"DEVICE", 9, file_.c_str()), 2u);

  // A null value deletes only that key.
  ASSERT_TRUE(WritePrivateProfileStringW(L"TEVLINTRACER", L"DEVICE", nullptr, file_.c_str()));
  EXPECT_EQ(Get(L"TEVLINTRACER", L"DEVICE"), L"dflt");
  // A null key deletes the whole section and its keys.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Other", nullptr, nullptr, file_.c_str()));
  EXPECT_EQ(Get(L"Other", L"Name"), L"dflt");
  EXPECT_EQ(Get(L"TEVLINTRACER", L"FILENAME"), L"/var/log/\x00FC.log");
  // No temporary is left behind.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_)) entries += e.exists();
  EXPECT_EQ(entries, 1u);
}

TEST_F(IniTest, ReadsHandWrittenFilesAndKeepsTheirForm) {
  // The file has a BOM, a comment line and CRLF line ends, and one line pads its key and value
  // with blanks.
  WriteRaw("\xEF\xBB\xBF; settings\r\n[Main]\r\n  Key = \" spaced \" \r\nQuote='x'\r\nNum=0x1F\r\n"
           "Neg=-1\r\nWord=abc\r\nLead=42abc\r\n\r\n[Empty]\r\n");
  EXPECT_EQ(Get(L"Main", L"Key"), L" spaced ");
  EXPECT_EQ(Get(L"Main", L"Quote"), L"x");
  EXPECT_EQ(Get(L"Main", L"Missing", L"def  "), L"def");  // a default loses trailing blanks

  struct IntCase {
    const wchar_t* key;
    UINT value;
  } const ints[] = {{L"Num", 31}, {L"Neg", 0xFFFFFFFFu}, {L"Word", 0}, {L"Lead", 42}, {L"Missing", 7}};
  for (const IntCase& c : ints)
    EXPECT_EQ(GetPrivateProfileIntW(L"Main", c.key, 7, file_.c_str()), c.value) << c.key;

  wchar_t list[64];
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", list, 64, file_.c_str());
  // Each name ends in a NUL and the list ends in one more, which the returned count leaves out:
  // "Main\0Empty\0" gives 11, so 12 characters are compared.
  EXPECT_EQ(std::wstring(list, n + 1), std::wstring(L"Main\0Empty\0\0", 12));
  n = GetPrivateProfileStringW(L"Main", nullptr, L"", list, 64, file_.c_str());
  EXPECT_EQ(std::wstring(list, n), std::wstring(L"Key\0Quote\0Num\0Neg\0Word\0Lead\0", 28));
  // A short buffer keeps both terminators.
  n = GetPrivateProfileStringW(L"Main", nullptr, L"", list, 6, file_.c_str());
  // A list cut short returns the buffer size minus two: 6 - 2 = 4.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(list[4], L'\0');
  EXPECT_EQ(list[5], L'\0');
  wchar_t small[4];
  // A buffer of 3 holds two characters and a terminator, so "abc" comes back as "ab" with a count
  // of 2.
  EXPECT_EQ(GetPrivateProfileStringW(L"Main", L"Word", L"", small, 3, file_.c_str()), 2u);
  EXPECT_STREQ(small, L"ab");

  // A new key joins its section; comments, BOM and line ends stay.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Main", L"Added", L"yes", file_.c_str()));
  EXPECT_EQ(ReadRaw(), "\xEF\xBB\xBF; settings\r\n[Main]\r\n  Key = \" spaced \" \r\nQuote='x'\r\nNum=0x1F\r\n"
                       "Neg=-1\r\nWord=abc\r\nLead=42abc\r\nAdded=yes\r\n\r\n[Empty]\r\n");
}

TEST_F(IniTest, WritersInSeveralProcessesLoseNothing) {
  constexpr int kChildren = 4, kKeys = 15;
  pid_t children[kChildren];
  for (int c = 0; c < kChildren; ++c) {
    // Each child uses _exit, which skips atexit handlers and destructors, so it never runs the
    // rest of the test.
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      bool ok = true;
      for (int k = 0; k < kKeys; ++k) {
        std::wstring key = L"k" + std::to_wstring(c) + L"_" + std::to_wstring(k);
        // Putting ok second means every write still happens after a failed one.
        ok = WritePrivateProfileStringW(L"S", key.c_str(), L"v", file_.c_str()) && ok;
      }
      _exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int c = 0; c < kChildren; ++c)
    for (int k = 0; k < kKeys; ++k) {
      std::wstring key = L"k" + std::to_wstring(c) + L"_" + std::to_wstring(k);
      // A key lost through overlapping updates would read back as "dflt".
      EXPECT_EQ(Get(L"S", key.c_str()), L"v") << c << " " << k;
    }
}

TEST_F(IniTest, MissingFolderFails) {
  std::wstring bad = winplat::Utf8ToWide(dir_ + "/no/such.ini");
  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"k", L"v", bad.c_str()));
  // The write does not create the missing folder "no".
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
