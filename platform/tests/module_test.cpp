// Modules: Windows names, the installation-folder search, and binding the outside 7-Zip library.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "winplat.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Set only in AddressSanitizer builds, where the leak checker's interface is available; the leak
// assertion at the end of the unload test compiles only then.
#define TAZLO_LEAK_CHECK 1
#endif

// The current environment, passed whole to posix_spawn so the child copy sees the variable set
// just before the spawn.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Facts about the outside library: its 7z format handler and the IInArchive interface.
DEFINE_GUID(kClsid7z, 0x23170F69, 0x40C1, 0x278A, 0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00);
DEFINE_GUID(kIidInArchive, 0x23170F69, 0x40C1, 0x278A, 0, 0, 0, 6, 0, 0x60, 0, 0);
// Signature of the library's CreateObject export as it is called here: class id, interface id, and
// the out pointer for the new object.
typedef HRESULT (*CreateObjectFunc)(const GUID* clsid, const GUID* iid, void** out);

std::wstring Wide(const std::string& text) { return winplat::Utf8ToWide(text); }

// Binds CreateObject and makes a 7z handler; its IUnknown slots must be where ours are.
void ExpectCreatesArchiveHandler(HMODULE module) {
  auto create = reinterpret_cast<CreateObjectFunc>(GetProcAddress(module, "CreateObject"));
  ASSERT_NE(create, nullptr);
  IUnknown* handler = nullptr;
  ASSERT_EQ(create(&kClsid7z, &kIidInArchive, reinterpret_cast<void**>(&handler)), S_OK);
  ASSERT_NE(handler, nullptr);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // The handler starts at 1 reference and QueryInterface adds one, so AddRef gives 3; the two
  // Releases bring it back to 1, and the last drops the handler to 0. Calls through an IUnknown
  // pointer reach the right functions only if the slot order matches.
  EXPECT_EQ(unknown->AddRef(), 3u);
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(handler->Release(), 0u);
}

// The extension rule: .dll in any case becomes .so, and .exe in any case is dropped, only when it
// ends the last path component and follows a non-empty stem. Names already ending in .so, names
// with .dll in the middle or on a folder, and a bare '.dll' pass through unchanged.
TEST(ModuleName, MapsWindowsNames) {
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"7z.dll", L"7z.so"},
      {L"Vesk64.DLL", L"Vesk64.so"},
      {L"TazloC.exe", L"TazloC"},
      {L"TazloSfx.EXE", L"TazloSfx"},
      {L"/opt/tazlo/Zimbrel.Dll", L"/opt/tazlo/Zimbrel.so"},
      {L"Tazlo.so", L"Tazlo.so"},
      {L"readme.dll.txt", L"readme.dll.txt"},
      {L".dll", L".dll"},
      {L"folder.dll/plain", L"folder.dll/plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(winplat::MapModuleName(c.in), c.out) << c.in;
}

TEST(LoadLibrary, FullPathBindsTheOutsideLibrary) {
  // The L"" before the macro makes the joined literal wide; the .dll path is mapped to the .so
  // beside it, which GetModuleFileNameW then reports.
  HMODULE module = LoadLibraryW(L"" TAZLO_BIN_DIR "/7z.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  ExpectCreatesArchiveHandler(module);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  wchar_t name[MAX_PATH];
  DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
  EXPECT_EQ(std::wstring(name, length), L"" TAZLO_BIN_DIR "/7z.so");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, ReportsMissingAndBadModules) {
  testsupport::ScratchDir temp;
  // A file that exists under the mapped name but is not a library, so it must give a different
  // error from a file that is absent.
  std::ofstream(temp.path() + "/notalib.so") << "plain text";
  struct Case {
    std::wstring name;
    DWORD error;
  } cases[] = {
      {L"NoSuchModule.dll", ERROR_MOD_NOT_FOUND},
      {Wide(temp.path()) + L"/missing.dll", ERROR_MOD_NOT_FOUND},
      {Wide(temp.path()) + L"/notalib.dll", ERROR_BAD_EXE_FORMAT},
      {L"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that each expected error must come from this call.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name.c_str()), nullptr) << winplat::WideToUtf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << winplat::WideToUtf8(c.name);
  }
}

TEST(LoadLibrary, NeverSearchesTheCurrentFolder) {
  testsupport::ScratchDir temp;
  // The library can be reached only through the current folder, so a successful load would mean
  // the current folder was searched.
  fs::create_symlink(TAZLO_BIN_DIR "/7z.so", temp.path() + "/7z.so");
  fs::path before = fs::current_path();
  fs::current_path(temp.path());
  HMODULE module = LoadLibraryW(L"7z.dll");
  // The folder is restored before any check, so a failed expectation does not leave the process
  // inside the scratch folder when that folder is removed.
  fs::current_path(before);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  if (module) FreeLibrary(module);
}

// The copy of this program started by InstallationFolderChild runs these.
TEST(ModuleChild, LoadsBareNameFromInstallationFolder) {
  // In the normal run this test skips; the parent test sets the variable only for the copy it
  // spawns.
  if (!getenv("TAZLO_MODULE_CHILD")) GTEST_SKIP() << "runs in a copy of this program";
  // An upper-case bare name: it must map to 7z.so and be found beside the copied executable.
  HMODULE module = LoadLibraryW(L"7Z.DLL");
  ASSERT_NE(module, nullptr) << GetLastError();
  ExpectCreatesArchiveHandler(module);
  FreeLibrary(module);
}

TEST(LoadLibrary, BareNameComesFromTheExecutablesFolder) {
  testsupport::ScratchDir temp;
  std::string program = temp.path() + "/program";
  // A copy of this executable goes into the scratch folder, with the library linked beside it, so
  // the child's installation folder is that folder.
  fs::copy_file("/proc/self/exe", program);
  fs::permissions(program, fs::perms::owner_all);
  fs::create_symlink(TAZLO_BIN_DIR "/7z.so", temp.path() + "/7z.so");

  std::string filter = "--gtest_filter=ModuleChild.*";
  char* argv[] = {program.data(), filter.data(), nullptr};
  // Set only around the spawn, so the copy inherits it while this process's own later tests still
  // skip the child test.
  setenv("TAZLO_MODULE_CHILD", "1", 1);
  pid_t child = 0;
  int rc = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  unsetenv("TAZLO_MODULE_CHILD");
  ASSERT_EQ(rc, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Exit status 0 means the filtered child run passed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(LoadLibrary, LibraryCodeAlsoSearchesItsOwnFolder) {
  testsupport::ScratchDir temp;
  fs::copy_file(TAZLO_TEST_DIR "/winplat_probe.so", temp.path() + "/Probe.so");
  fs::create_symlink(TAZLO_BIN_DIR "/7z.so", temp.path() + "/7z.so");
  // The file is named Probe.so but requested as probe.dll, so the lookup must match the name
  // whatever its case.
  HMODULE probe = LoadLibraryW(Wide(temp.path() + "/probe.dll").c_str());  // case differs
  ASSERT_NE(probe, nullptr) << GetLastError();

  auto folder =
      reinterpret_cast<DWORD (*)(wchar_t*, DWORD)>(GetProcAddress(probe, "ProbeModuleFolder"));
  auto load =
      reinterpret_cast<HMODULE (*)(const wchar_t*)>(GetProcAddress(probe, "ProbeLoadLibrary"));
  ASSERT_TRUE(folder && load);
  wchar_t seen[MAX_PATH];
  ASSERT_GT(folder(seen, MAX_PATH), 0u);
  // Code inside the probe sees its own folder, with a trailing slash, not the executable's folder.
  EXPECT_EQ(std::wstring(seen), Wide(temp.path()) + L"/");

  // A bare name loaded from inside the probe must be found in the probe's folder, where the link
  // sits.
  HMODULE inner = load(L"7z.dll");
  ASSERT_NE(inner, nullptr);
  ExpectCreatesArchiveHandler(inner);
  FreeLibrary(inner);
  FreeLibrary(probe);
}

// What the layer inside a library keeps for its lifetime goes with the library.
TEST(FreeLibrary, UnloadedLibraryLeavesNothingAllocated) {
  HMODULE probe = LoadLibraryW(L"" TAZLO_TEST_DIR "/winplat_probe.so");
  ASSERT_NE(probe, nullptr) << GetLastError();
  auto upper = reinterpret_cast<LPWSTR (*)(LPWSTR)>(GetProcAddress(probe, "ProbeUpper"));
  auto folder = reinterpret_cast<DWORD (*)(wchar_t*, DWORD)>(GetProcAddress(probe, "ProbeModuleFolder"));
  ASSERT_TRUE(upper && folder);
  wchar_t text[] = L"\u00e9t\u00e9 \u0434\u043e\u043c";
  upper(text);
  // The probe upper-cases non-ASCII letters of two scripts, which makes it build state inside the
  // library before the unload.
  EXPECT_EQ(std::wstring(text), L"\u00c9T\u00c9 \u0414\u041e\u041c");
  wchar_t seen[MAX_PATH];
  EXPECT_GT(folder(seen, MAX_PATH), 0u);
  EXPECT_TRUE(FreeLibrary(probe));
#ifdef TAZLO_LEAK_CHECK
  // Any allocation still reachable after FreeLibrary counts as a leak, so the probe's state must
  // be freed along with it.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory left behind by the unloaded library";
#endif
}

TEST(ModuleFileName, ExecutableAndTruncation) {
  std::wstring self = Wide(fs::read_symlink("/proc/self/exe").string());
  wchar_t name[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  EXPECT_EQ(std::wstring(name, length), self);
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), name, MAX_PATH), length);
  // The installation folder is the executable's folder, with its trailing slash kept.
  EXPECT_EQ(winplat::InstallationFolder(), self.substr(0, self.rfind(L'/') + 1));

  // In a host that is not ours, a module of ours names the installation folder; a relative
  // name is ignored.
  for (const char* named : {"/opt/tazlo", "/opt/tazlo/"}) {
    setenv(winplat::kInstallationFolderVariable, named, 1);
    EXPECT_EQ(winplat::InstallationFolder(), L"/opt/tazlo/") << named;
  }
  setenv(winplat::kInstallationFolderVariable, "opt/tazlo", 1);
  // A relative value is ignored, and the executable's folder is used again.
  EXPECT_EQ(winplat::InstallationFolder(), self.substr(0, self.rfind(L'/') + 1));
  unsetenv(winplat::kInstallationFolderVariable);

  wchar_t small[5];
  // A five-character buffer gets four characters and a NUL; the return equals the buffer size, and
  // the error tells the caller the name was cut.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), self.substr(0, 4));
}

}  // namespace
