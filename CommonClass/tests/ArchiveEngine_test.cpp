/*
 * Checks CArchiveEngine against two fake engine libraries in the test folder, one with every entry
 * point and one missing some. The tests cover per-entry fallback codes, the instance lifecycle
 * around Unload, and that BindArchiveEngine loads only from the registry's InstallPath, never from
 * the current folder.
 */
#include "ArchiveEngine.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ErrorList.h"
#include "FakeEngine.h"
#include "SysUtil.h"
#include "TestSupport.h"
#include "winplat.h"

namespace {

const std::wstring kWholeEngine = winplat::Utf8ToWide(TAZLO_TEST_DIR "/fake_engine");
const std::wstring kPartialEngine = winplat::Utf8ToWide(TAZLO_TEST_DIR "/fake_engine_partial");

TEST(ArchiveEngine, MissingEntryPointAnswers127AndOthersStillServe) {
  CArchiveEngine engine;
  // The partial library still binds: a missing entry point fails only its own forwarder.
  ASSERT_EQ(engine.BindFromFolder(kPartialEngine), 0u);
  engine.CreateInstance();
  wchar_t buffer[16];
  // 127 is what a forwarder answers when its entry point is absent; every forwarder answers it
  // again after Unload below.
  EXPECT_EQ(engine.GetArchivePath(buffer, 16), 127u);
  EXPECT_EQ(engine.ExtractArchiveItem(L"/tmp/out", L"", nullptr, kEngineAllItems, nullptr, nullptr, nullptr), 0u);
}

TEST(ArchiveEngine, InstanceRulesAndUnload) {
  CArchiveEngine engine;
  ASSERT_EQ(engine.BindFromFolder(kWholeEngine), 0u);
  // No instance yet: the forwarders answer the no-instance code, two pass the null on.
  EXPECT_EQ(engine.Open(L"a.zip", nullptr, nullptr), ENGINE_E_NO_INSTANCE);
  EXPECT_EQ(engine.LoadAllItemInfo(), ENGINE_E_NO_INSTANCE);
  EXPECT_EQ(engine.IsUpdatable(), 0u);
  uint32_t count = 0;
  EXPECT_EQ(engine.GetArchiveItemCount(&count), kEngineArgError);
  uint32_t format = 0;
  EXPECT_EQ(engine.GetArchiveFormat(L"x.zip", &format), 0u);  // needs no instance

  engine.CreateInstance();
  void* first = engine.Instance();
  ASSERT_NE(first, nullptr);
  // A second CreateInstance keeps the first instance instead of replacing it.
  engine.CreateInstance();
  EXPECT_EQ(engine.Instance(), first);
  EXPECT_EQ(engine.IsUpdatable(), 1u);
  EXPECT_EQ(engine.Open(L"a.zip", nullptr, nullptr), 0u);

  engine.Unload();
  EXPECT_FALSE(engine.IsLoaded());
  EXPECT_EQ(engine.Instance(), nullptr);
  // After Unload, even GetArchiveFormat, which needed no instance, answers 127.
  EXPECT_EQ(engine.Open(L"a.zip", nullptr, nullptr), 127u);
  EXPECT_EQ(engine.GetArchiveFormat(L"x.zip", &format), 127u);
  EXPECT_EQ(engine.GetArchiveItemCount(&count), 127u);
  EXPECT_EQ(engine.IsUpdatable(), 0u);
  engine.Close();  // nothing happens
  engine.Unload();  // harmless twice
}

TEST(ArchiveEngine, BindsFromTheInstallationFolderOnly) {
  testsupport::ScratchDir temp;
  setenv("TAZLO_REGISTRY_DIR", temp.path().c_str(), 1);
  CArchiveEngine engine;
  EXPECT_NE(engine.BindArchiveEngine(), 0u);  // no InstallPath

  // A library planted in the current folder is never picked up.
  std::filesystem::copy_file(TAZLO_TEST_DIR "/fake_engine/Tazlo.so", temp / "Tazlo.so");
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  auto setInstallPath = [&](const std::wstring& value) {
    RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  // "." names the current folder, which now holds the planted Tazlo.so, and the bind must still
  // fail.
  setInstallPath(L".");
  EXPECT_NE(engine.BindArchiveEngine(), 0u);
  EXPECT_FALSE(engine.IsLoaded());
  // An absent folder fails the same way, without loading anything.
  setInstallPath(winplat::Utf8ToWide(temp / "missing"));
  EXPECT_NE(engine.BindArchiveEngine(), 0u);
  EXPECT_FALSE(engine.IsLoaded());
  // The current folder is restored before the good bind, so that bind cannot succeed by picking up
  // the planted copy.
  std::filesystem::current_path(previous);

  setInstallPath(kWholeEngine);
  EXPECT_EQ(engine.BindArchiveEngine(), 0u);
  EXPECT_TRUE(engine.IsLoaded());
  RegCloseKey(key);
  // Cleared so later tests do not inherit this test's TAZLO_REGISTRY_DIR.
  unsetenv("TAZLO_REGISTRY_DIR");
}

}  // namespace
