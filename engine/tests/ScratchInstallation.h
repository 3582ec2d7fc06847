// Pieces shared by the tests that drive the engine's exports as a front end does: Tazlo.so
// loaded by name, the test registry's InstallPath and a scratch installation folder that it
// names, and an error list that keeps what the engine reports.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "IVesk.h"
#include "TazloEngine.h"
#include "winplat.h"

namespace enginetest {

// The exports, bound by name from the build's Tazlo.so.
struct EngineExports {
  HMODULE module = LoadLibraryW(winplat::Utf8ToWide(std::string(TAZLO_BIN_DIR) + "/Tazlo.dll").c_str());
  template <typename F>
  F Bind(const char* name) {
    return module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
  }
#define TAZLO_TEST_EXPORT(name) decltype(&TAZLO_##name) name = Bind<decltype(&TAZLO_##name)>("TAZLO_" #name)
  TAZLO_TEST_EXPORT(CreateInstance);
  TAZLO_TEST_EXPORT(DestroyInstance);
  TAZLO_TEST_EXPORT(Open);
  TAZLO_TEST_EXPORT(Close);
  TAZLO_TEST_EXPORT(LoadAllItemInfo);
  TAZLO_TEST_EXPORT(LoadItemInfo);
  TAZLO_TEST_EXPORT(GetAllItem);
  TAZLO_TEST_EXPORT(GetArchiveItemCount);
  TAZLO_TEST_EXPORT(GetItemInfo);
  TAZLO_TEST_EXPORT(ExtractArchiveItem);
  TAZLO_TEST_EXPORT(ExtractFiles);
  TAZLO_TEST_EXPORT(TestArchiveItem);
  TAZLO_TEST_EXPORT(CreateArchive);
  TAZLO_TEST_EXPORT(AddArchiveItem);
  TAZLO_TEST_EXPORT(DeleteArchiveItem);
  TAZLO_TEST_EXPORT(RenameArchiveItem);
  TAZLO_TEST_EXPORT(ConvertSfx);
  TAZLO_TEST_EXPORT(GetArchivePath);
  TAZLO_TEST_EXPORT(GetArchiveFormat);
  TAZLO_TEST_EXPORT(IsUpdatable);
#undef TAZLO_TEST_EXPORT

  EngineExports() = default;
  EngineExports(const EngineExports&) = delete;
  EngineExports& operator=(const EngineExports&) = delete;
  ~EngineExports() {
    if (module) FreeLibrary(module);
  }
};

// Writes the installer's InstallPath into the test registry that TAZLO_REGISTRY_DIR names.
inline ::testing::AssertionResult SetInstallPath(const std::wstring& folder) {
  HKEY key = nullptr;
  LONG made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvel\\Tazlo20", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
  if (made != ERROR_SUCCESS) return ::testing::AssertionFailure() << "registry key not made: " << made;
  LONG set = RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                            static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (set != ERROR_SUCCESS) return ::testing::AssertionFailure() << "InstallPath not set: " << set;
  return ::testing::AssertionSuccess();
}

// Makes <root>/inst with links to the build's libraries named, and a test registry in
// <root>/reg whose InstallPath names that folder, as the installer leaves them.
inline ::testing::AssertionResult InstallScratch(const std::string& root,
                                                 std::initializer_list<const char*> libraries) {
  namespace fs = std::filesystem;
  setenv("TAZLO_REGISTRY_DIR", (root + "/reg").c_str(), 1);
  std::error_code ec;
  fs::create_directories(root + "/reg", ec);
  fs::create_directories(root + "/inst", ec);
  for (const char* library : libraries) {
    fs::create_symlink(std::string(TAZLO_BIN_DIR) + "/" + library, root + "/inst/" + library, ec);
    if (ec) return ::testing::AssertionFailure() << "cannot link " << library << ": " << ec.message();
  }
  return SetInstallPath(winplat::Utf8ToWide(root + "/inst/"));
}

inline void RemoveScratchInstallation() { unsetenv("TAZLO_REGISTRY_DIR"); }

// Keeps every error the engine reports, library errors with their mark.
class RecordingErrorList final : public CErrorList {
 public:
  EngineResult AddError(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddError2(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddLibraryError(EngineResult code, const wchar_t* text) override {
    return Add(code | kEngineLibraryErrorBit, text);
  }
  EngineResult AddError3(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult SetState(uint32_t) override { return 0; }
  EngineResult GetState(uint32_t* out) override {
    *out = 0;
    return 0;
  }
  EngineResult SetContext(const wchar_t*) override { return 0; }
  EngineResult Add(EngineResult code, const wchar_t* text) override {
    entries.push_back({code, text ? text : L""});
    return 0;
  }
  bool Has(EngineResult code, const std::wstring& name) const {
    for (auto& e : entries)
      if (e.first == code && e.second == name) return true;
    return false;
  }
  std::vector<std::pair<EngineResult, std::wstring>> entries;
};

// A test with the exports bound, a scratch installation holding both back ends' libraries in
// its own folder, and an engine instance on it.
template <typename ScratchFolder>
class ScratchEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallScratch(dir.path(), {"7z.so", VESK_MODULE ".so"}));
    ASSERT_NE(engine.module, nullptr) << "Tazlo.so not built";
    instance = engine.CreateInstance();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    if (instance) engine.DestroyInstance(instance);
    RemoveScratchInstallation();
  }
  EngineResult OpenAndList(const std::string& path) {
    EngineResult r = engine.Open(instance, winplat::Utf8ToWide(path).c_str(), nullptr, &errors);
    if (r == 0) r = engine.LoadAllItemInfo(instance);
    return r;
  }

  ScratchFolder dir;
  EngineExports engine;
  void* instance = nullptr;
  RecordingErrorList errors;
};

}  // namespace enginetest
