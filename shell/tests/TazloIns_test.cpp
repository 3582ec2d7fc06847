#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PathUtil.h"
#include "ShellExt.h"
#include "ShellTestSupport.h"
#include "SysUtil.h"
#include "Trace.h"

namespace {

using shelltest::Environment;

typedef uint32_t (*CheckRunningFn)(HWND, uint32_t);
typedef uint32_t (*NoArgumentFn)();
typedef uint32_t (*RunConfigFn)(uint32_t);

void SetMachineValue(const wchar_t* name, const std::wstring* text, DWORD number = 0) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (text)
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                   static_cast<DWORD>((text->size() + 1) * sizeof(wchar_t)));
  else
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);
}

// One log line as the helper writes it: the trace prefix, encoded, then CR LF.
std::string Encoded(const std::string& text) {
  const std::string line = std::string("\xFC\xFD\xFE\xFF", 4) + "[INFO TazloIns] " + text;
  std::string out((line.size() + 2) / 3 * 4, '\0');
  out.resize(EncodeTraceLine(reinterpret_cast<const uint8_t*>(line.data()), static_cast<uint32_t>(line.size()),
                             out.data(), static_cast<uint32_t>(out.size())));
  return out + "\r\n";
}

std::string EncodedLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += Encoded(line);
  return all;
}

bool WaitFor(const std::function<bool()>& done) {
  for (int waited = 0; waited < 10000; waited += 20) {
    if (done()) return true;
    usleep(20 * 1000);
  }
  return done();
}

// The helper is loaded once: loading starts its trace, which reads its switches from the
// registry then. Times, process and thread numbers are switched off so lines compare exactly.
class InstallHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = new Environment(shelltest::FakeInstallFolder());
    log_ = env_->root() + "/TazloIns.log";
    const std::wstring log = winplat::Utf8ToWide(log_);
    SetMachineValue(L"FILENAME", &log);
    for (const wchar_t* name : {L"SHOWTIME", L"SHOWPROCESSID", L"SHOWTHREADID"}) SetMachineValue(name, nullptr, 0);
    module_ = LoadLibraryW(winplat::Utf8ToWide(std::string(TAZLO_BIN_DIR) + "/TazloIns.so").c_str());
  }
  static void TearDownTestSuite() {
    if (module_) FreeLibrary(module_);
    delete env_;
  }
  void SetUp() override {
    ASSERT_NE(module_, nullptr);
    SetInstallPath(shelltest::FakeInstallFolder());
    logged_ = std::filesystem::exists(log_) ? std::filesystem::file_size(log_) : 0;
    std::filesystem::remove(env_->DumpPath());
  }
  template <typename F>
  F Entry(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module_, name));
  }
  static void SetInstallPath(const std::string& folder) {
    const std::wstring path = winplat::Utf8ToWide(folder);
    SetMachineValue(kInstallPathValue, &path);
  }
  // What was logged since the test began.
  std::string NewLog() const {
    const std::string all = std::filesystem::exists(log_) ? testsupport::ReadFileBytes(log_) : std::string();
    return all.size() > logged_ ? all.substr(logged_) : std::string();
  }

  static Environment* env_;
  static std::string log_;
  static HMODULE module_;
  size_t logged_ = 0;
};
Environment* InstallHelper::env_ = nullptr;
std::string InstallHelper::log_;
HMODULE InstallHelper::module_ = nullptr;

// Standard input stands in for the user at the Retry/Cancel question.
class AnswersOnInput {
 public:
  AnswersOnInput() {
    saved_ = dup(0);
    if (pipe(fds_) == 0) dup2(fds_[0], 0);
    clearerr(stdin);
  }
  ~AnswersOnInput() {
    Close();
    dup2(saved_, 0);
    close(saved_);
    close(fds_[0]);
    clearerr(stdin);
  }
  void Write(const std::string& text) { (void)!write(fds_[1], text.data(), text.size()); }
  void Close() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

TEST_F(InstallHelper, CheckRunningFollowsTheMarkerAndTheAnswer) {
  struct Case {
    const char* what;
    bool running;
    uint32_t silent;
    const char* answers;  // null: input ends without an answer
    uint32_t result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"nothing runs", false, 0, nullptr, 1,
       {"CheckRunning called(hWndParent:1a2b, bSilentMode:0)", " CheckRunning NOT Running", "CheckRunning return(1)"}},
      {"running, silent", true, 1, nullptr, 1,
       {"CheckRunning called(hWndParent:1a2b, bSilentMode:1)", " CheckRunning Running", " CheckRunning silent mode",
        "CheckRunning return(1)"}},
      {"retry while it runs, then cancel", true, 0, "r\nc\n", 0,
       {"CheckRunning called(hWndParent:1a2b, bSilentMode:0)", " CheckRunning Running", "  CheckRunning retry selected",
        " CheckRunning Running", "  CheckRunning cancel selected", "CheckRunning return(0)"}},
      {"no one to answer", true, 0, nullptr, 1,
       {"CheckRunning called(hWndParent:1a2b, bSilentMode:0)", " CheckRunning Running", "CheckRunning return(1)"}},
  };
  auto check = Entry<CheckRunningFn>("TazloInst_CheckRunning");
  ASSERT_NE(check, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logged_ = std::filesystem::exists(log_) ? std::filesystem::file_size(log_) : 0;
    CRunningMarker marker;
    if (c.running) {
      ASSERT_EQ(marker.Set(1), 1);
    }
    AnswersOnInput input;
    if (c.answers) input.Write(c.answers);
    input.Close();
    EXPECT_EQ(check(reinterpret_cast<HWND>(0x1a2b), c.silent), c.result);
    EXPECT_EQ(NewLog(), EncodedLines(c.lines));
  }
}

TEST_F(InstallHelper, RetryAfterTheArchiverClosedGoesOn) {
  auto check = Entry<CheckRunningFn>("TazloInst_CheckRunning");
  ASSERT_NE(check, nullptr);
  auto marker = std::make_unique<CRunningMarker>();
  ASSERT_EQ(marker->Set(1), 1);
  AnswersOnInput input;
  // The user closes the archiver while the question is shown, then picks Retry.
  std::thread user([&] {
    WaitFor([&] { return NewLog().find(Encoded(" CheckRunning Running")) != std::string::npos; });
    marker.reset();
    input.Write("r\n");
  });
  EXPECT_EQ(check(nullptr, 0), 1u);
  user.join();
  EXPECT_EQ(NewLog(), EncodedLines({"CheckRunning called(hWndParent:0, bSilentMode:0)", " CheckRunning Running",
                                    "  CheckRunning retry selected", " CheckRunning NOT Running",
                                    "CheckRunning return(1)"}));
}

TEST_F(InstallHelper, RegistersAndUnregistersOurExtensionThroughTheRegistrar) {
  auto doRegister = Entry<NoArgumentFn>("TazloInst_RegisterShell");
  auto doUnregister = Entry<NoArgumentFn>("TazloInst_UnregisterShell");
  ASSERT_TRUE(doRegister && doUnregister);
  const std::wstring clsidKey = L"CLSID\\" + GuidToString(CLSID_TazloShlExt);
  EXPECT_EQ(doRegister(), 0u);
  EXPECT_TRUE(WaitFor([&] { return shelltest::ClassKeyExists(clsidKey + L"\\InprocServer32"); }));
  EXPECT_EQ(doUnregister(), 0u);
  EXPECT_TRUE(WaitFor([&] { return !shelltest::ClassKeyExists(clsidKey); }));
  EXPECT_EQ(NewLog(), EncodedLines({"RegisterShell called", " RegisterShellExt called(bRegister:1)",
                                    " RegisterShellExt return-success", "RegisterShell return",
                                    "UnregisterShell called", " RegisterShellExt called(bRegister:0)",
                                    " RegisterShellExt return-success", "UnregisterShell return"}));
}

TEST_F(InstallHelper, RegistrationFailuresAreLoggedAndReturned) {
  auto doRegister = Entry<NoArgumentFn>("TazloInst_RegisterShell");
  ASSERT_NE(doRegister, nullptr);
  std::filesystem::create_directories(env_->root() + "/empty");
  // No shell extension in the installation folder: an error, not a crash.
  SetInstallPath(env_->root() + "/empty/");
  EXPECT_EQ(doRegister(), static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(NewLog(), EncodedLines({"RegisterShell called", " RegisterShellExt called(bRegister:1)",
                                    " RegisterShellExt return-fail(126)", "RegisterShell return"}));
  logged_ = std::filesystem::file_size(log_);
  SetInstallPath("");
  EXPECT_EQ(doRegister(), 13u);
  EXPECT_EQ(NewLog(), EncodedLines({"RegisterShell called", " RegisterShellExt called(bRegister:1)",
                                    "  RegisterShellExt GetInstallPath-fail(13)", " RegisterShellExt return-fail(13)",
                                    "RegisterShell return"}));
}

TEST_F(InstallHelper, RunConfigStartsTazloWithTheConfigurationSwitch) {
  auto runConfig = Entry<RunConfigFn>("TazloInst_RunConfig");
  ASSERT_NE(runConfig, nullptr);
  struct Case {
    uint32_t silent;
    const char* argv;
  };
  for (const Case& c : {Case{1, "argv /configextsil\n"}, Case{0, "argv /configext\n"}, Case{2, "argv /configext\n"}}) {
    std::filesystem::remove(env_->DumpPath());
    EXPECT_EQ(runConfig(c.silent), 0u);
    EXPECT_EQ(env_->ReadDump(), c.argv) << c.silent;
  }
  EXPECT_EQ(NewLog(), EncodedLines({"RunConfig called", "RunConfig success", "RunConfig called", "RunConfig success",
                                    "RunConfig called", "RunConfig success"}));
  logged_ = std::filesystem::file_size(log_);
  std::filesystem::create_directories(env_->root() + "/empty");
  SetInstallPath(env_->root() + "/empty/");
  EXPECT_EQ(runConfig(1), 2u);
  EXPECT_EQ(NewLog(), EncodedLines({"RunConfig called", " RunConfig ShellExecuteEx-fail(2)", "RunConfig fail(2)"}));
}

}  // namespace
