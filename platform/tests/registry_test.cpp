// The registry: typed values, Win32 error rules, names without case, hives shared between
// processes, and the HKEY_CLASSES_ROOT view.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "winplat.h"

namespace fs = std::filesystem;

namespace {

const wchar_t kProduct[] = L"Software\\Corvel\\Tazlo20";

std::vector<BYTE> Bytes(const void* data, size_t size) {
  const BYTE* p = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(p, p + size);
}
std::vector<BYTE> Text(const std::wstring& text) {  // with its terminator
  return Bytes(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// Each test gets its own hive folder.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    setenv("TAZLO_REGISTRY_DIR", folder_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TAZLO_REGISTRY_DIR"); }
  HKEY Create(HKEY root, const wchar_t* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, disposition),
        ERROR_SUCCESS);
    return key;
  }
  LONG Set(HKEY key, const wchar_t* name, DWORD type, const std::vector<BYTE>& data) {
    return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  }
  // Reads with the size-first pattern callers use.
  std::vector<BYTE> Get(HKEY key, const wchar_t* name, DWORD* type = nullptr) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
    std::vector<BYTE> data(size);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, data.size());
    return data;
  }
  testsupport::ScratchDir scratch_;
  std::string folder_ = scratch_.path();
};

TEST_F(Registry, TypedValuesRoundTrip) {
  DWORD dword = 0xDEADBEEF;
  ULONGLONG qword = 0x0123456789ABCDEFull;
  const wchar_t multi[] = L"first\0second\0";
  const BYTE binary[] = {0, 1, 2, 0, 255};
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {L"Text", REG_SZ, Text(L"hello")},
      {L"Unicode", REG_SZ, Text(L"Grüße 日本 \U0001F600")},
      {L"EmptyText", REG_SZ, Text(L"")},
      {L"Expand", REG_EXPAND_SZ, Text(L"%HOME%/x")},
      {L"List", REG_MULTI_SZ, Bytes(multi, sizeof multi)},
      {L"Number", REG_DWORD, Bytes(&dword, sizeof dword)},
      {L"Big", REG_QWORD, Bytes(&qword, sizeof qword)},
      {L"Blob", REG_BINARY, Bytes(binary, sizeof binary)},
      {L"EmptyBlob", REG_BINARY, {}},
      {L"", REG_SZ, Text(L"the default value")},
  };
  HKEY key = Create(HKEY_CURRENT_USER, kProduct);
  for (const Case& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY reopened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProduct, 0, KEY_READ, &reopened), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.name));
    DWORD type = 0;
    EXPECT_EQ(Get(reopened, c.name, &type), c.data);
    EXPECT_EQ(type, c.type);
  }
  // A null name is the default value too.
  EXPECT_EQ(Get(reopened, nullptr), Text(L"the default value"));
  RegCloseKey(reopened);
}

TEST_F(Registry, Win32ErrorRules) {
  HKEY key = Create(HKEY_CURRENT_USER, kProduct);
  ASSERT_EQ(Set(key, L"Value", REG_SZ, Text(L"12345")), ERROR_SUCCESS);  // 24 bytes
  HKEY sub = Create(key, L"Sub");
  RegCloseKey(sub);
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProduct, 0, KEY_READ, &readOnly), ERROR_SUCCESS);

  BYTE buffer[64];
  wchar_t name[64];
  struct Case {
    const char* what;
    std::function<LONG()> call;
    LONG error;
  } cases[] = {
      {"open missing key",
       [&] {
         HKEY k;
         return RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Nobody", 0, KEY_READ, &k);
       },
       ERROR_FILE_NOT_FOUND},
      {"query missing value",
       [&] {
         DWORD n = sizeof buffer;
         return RegQueryValueExW(key, L"Nothing", nullptr, nullptr, buffer, &n);
       },
       ERROR_FILE_NOT_FOUND},
      {"buffer too small gives the size",
       [&] {
         DWORD n = 8;
         LONG e = RegQueryValueExW(key, L"Value", nullptr, nullptr, buffer, &n);
         return n == 24 ? e : -1;
       },
       ERROR_MORE_DATA},
      {"data without size",
       [&] { return RegQueryValueExW(key, L"Value", nullptr, nullptr, buffer, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"delete missing value", [&] { return RegDeleteValueW(key, L"Nothing"); },
       ERROR_FILE_NOT_FOUND},
      {"delete key with subkeys", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, kProduct); },
       ERROR_ACCESS_DENIED},
      {"delete missing key", [&] { return RegDeleteKeyW(key, L"Nothing"); }, ERROR_FILE_NOT_FOUND},
      {"set through a read-only handle", [&] { return Set(readOnly, L"X", REG_SZ, Text(L"x")); },
       ERROR_ACCESS_DENIED},
      {"enumerate past the end",
       [&] {
         DWORD n = 64;
         return RegEnumKeyExW(key, 1, name, &n, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS},
      {"key name buffer too small",
       [&] {
         DWORD n = 3;
         return RegEnumKeyExW(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_MORE_DATA},
      {"value name buffer too small",
       [&] {
         DWORD n = 5;
         return RegEnumValueW(key, 0, name, &n, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_MORE_DATA},
      {"unknown handle",
       [&] {
         DWORD n = 0;
         return RegQueryValueExW(reinterpret_cast<HKEY>(name), L"V", nullptr, nullptr, nullptr, &n);
       },
       ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.error) << c.what;

  // A handle whose key was deleted (here, by another handle) reports it.
  HKEY doomed = Create(key, L"Doomed");
  ASSERT_EQ(RegDeleteKeyW(key, L"Doomed"), ERROR_SUCCESS);
  RegCloseKey(Create(key, L"Newer"));  // must not take over the deleted key's identity
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(doomed, L"V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(doomed), ERROR_INVALID_HANDLE);
  RegCloseKey(readOnly);
  RegCloseKey(key);
}

TEST_F(Registry, NamesIgnoreCaseAndKeepIt) {
  DWORD disposition = 0;
  HKEY key = Create(HKEY_CURRENT_USER, kProduct, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(Set(key, L"InstallPath", REG_SZ, Text(L"/first")), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"INSTALLPATH", REG_SZ, Text(L"/second")), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"Ärger", REG_DWORD, Bytes("\1\0\0\0", 4)), ERROR_SUCCESS);
  RegCloseKey(key);

  HKEY same = Create(HKEY_CURRENT_USER, L"SOFTWARE\\corvel\\TAZLO20", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(Get(same, L"installpath"), Text(L"/second"));
  EXPECT_EQ(Get(same, L"ÄRGER"), Bytes("\1\0\0\0", 4));
  wchar_t name[32];
  DWORD length = 32;
  ASSERT_EQ(RegEnumValueW(same, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name, length), L"InstallPath");
  RegCloseKey(same);

  length = 32;
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software", 0, KEY_READ, &software), ERROR_SUCCESS);
  ASSERT_EQ(RegEnumKeyExW(software, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name, length), L"Corvel");
  RegCloseKey(software);
}

TEST_F(Registry, EnumeratesAndDescribesKeys) {
  HKEY key = Create(HKEY_CURRENT_USER, kProduct);
  for (const wchar_t* sub : {L"zeta", L"Alpha", L"mid"}) RegCloseKey(Create(key, sub));
  for (const wchar_t* value : {L"b", L"LongestName", L"a"})
    ASSERT_EQ(Set(key, value, REG_SZ, Text(value)), ERROR_SUCCESS);

  std::vector<std::wstring> keys, values;
  wchar_t name[64];
  for (DWORD i = 0;; i++) {
    DWORD length = 64;
    LONG e = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    keys.emplace_back(name, length);
  }
  for (DWORD i = 0;; i++) {
    DWORD length = 64, type = 0;
    BYTE data[64];
    DWORD size = sizeof data;
    LONG e = RegEnumValueW(key, i, name, &length, nullptr, &type, data, &size);
    if (e == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(e, ERROR_SUCCESS);
    values.emplace_back(name, length);
    EXPECT_EQ(Bytes(data, size), Text(values.back()));
  }
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"mid", L"zeta"}));
  EXPECT_EQ(values, (std::vector<std::wstring>{L"b", L"LongestName", L"a"}));

  DWORD subKeys = 0, maxKey = 0, count = 0, maxName = 0, maxData = 0;
  FILETIME written{};
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxKey, nullptr, &count,
                             &maxName, &maxData, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxKey, 5u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(maxName, 11u);
  EXPECT_EQ(maxData, 12u * sizeof(wchar_t));
  EXPECT_NE(written.dwHighDateTime, 0u);

  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Corvel"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProduct, 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(Registry, ClassesRootIsAViewOfMachineClasses) {
  // Reading an absent view neither fails oddly nor creates the machine hive.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".zip", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  wchar_t name[32];
  DWORD length = 32;
  EXPECT_EQ(RegEnumKeyExW(HKEY_CLASSES_ROOT, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(fs::exists(folder_ + "/machine.hive"));

  key = Create(HKEY_CLASSES_ROOT, L".zip");
  ASSERT_EQ(Set(key, nullptr, REG_SZ, Text(L"Tazlo.zip")), ERROR_SUCCESS);
  RegCloseKey(key);
  HKEY machine = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.ZIP", 0, KEY_ALL_ACCESS, &machine),
      ERROR_SUCCESS);
  EXPECT_EQ(Get(machine, L""), Text(L"Tazlo.zip"));
  ASSERT_EQ(Set(machine, L"Content Type", REG_SZ, Text(L"application/zip")), ERROR_SUCCESS);
  RegCloseKey(machine);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".zip", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, L"content type"), Text(L"application/zip"));
  RegCloseKey(key);
  EXPECT_FALSE(fs::exists(folder_ + "/user.hive"));
}

TEST_F(Registry, HiveFiles) {
  EXPECT_EQ(winplat::RegistryHivePath(HKEY_LOCAL_MACHINE),
            winplat::Utf8ToWide(folder_ + "/machine.hive"));
  EXPECT_EQ(winplat::RegistryHivePath(HKEY_CLASSES_ROOT),
            winplat::Utf8ToWide(folder_ + "/machine.hive"));
  EXPECT_EQ(winplat::RegistryHivePath(HKEY_CURRENT_USER),
            winplat::Utf8ToWide(folder_ + "/user.hive"));

  unsetenv("TAZLO_REGISTRY_DIR");
  const char* saved = getenv("XDG_CONFIG_HOME");
  std::string savedValue = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  EXPECT_EQ(winplat::RegistryHivePath(HKEY_CURRENT_USER),
            winplat::Utf8ToWide(folder_ + "/tazlo/user.hive"));
  EXPECT_EQ(winplat::RegistryHivePath(HKEY_LOCAL_MACHINE),
            winplat::InstallationFolder() + L"machine.hive");
  // The per-user folder is made on first write.
  HKEY key = Create(HKEY_CURRENT_USER, kProduct);
  RegCloseKey(key);
  EXPECT_TRUE(fs::exists(folder_ + "/tazlo/user.hive"));
  if (saved)
    setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  setenv("TAZLO_REGISTRY_DIR", folder_.c_str(), 1);
}

TEST_F(Registry, GetValueTerminatesAndFiltersTypes) {
  HKEY key = Create(HKEY_CURRENT_USER, kProduct);
  std::wstring bare = L"no end";
  ASSERT_EQ(Set(key, L"Bare", REG_SZ, Bytes(bare.data(), bare.size() * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ASSERT_EQ(Set(key, L"Path", REG_EXPAND_SZ, Text(L"%TAZLO_TEST_VAR%/x %UNSET_TAZLO_VAR%")),
            ERROR_SUCCESS);
  DWORD one = 1;
  ASSERT_EQ(Set(key, L"Flag", REG_DWORD, Bytes(&one, 4)), ERROR_SUCCESS);
  setenv("TAZLO_TEST_VAR", "/home/t", 1);

  wchar_t text[64];
  DWORD size = sizeof text, type = 0;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, kProduct, L"Bare", RRF_RT_REG_SZ, &type, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 7u * sizeof(wchar_t));
  EXPECT_STREQ(text, L"no end");
  size = sizeof text;
  ASSERT_EQ(RegGetValueW(key, nullptr, L"Path", RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, L"/home/t/x %UNSET_TAZLO_VAR%");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  size = sizeof text;
  EXPECT_EQ(RegGetValueW(key, nullptr, L"Flag", RRF_RT_REG_SZ, &type, text, &size),
            ERROR_UNSUPPORTED_TYPE);
  DWORD flag = 0;
  size = sizeof flag;
  EXPECT_EQ(RegGetValueW(key, nullptr, L"Flag", RRF_RT_DWORD, &type, &flag, &size), ERROR_SUCCESS);
  EXPECT_EQ(flag, 1u);
  unsetenv("TAZLO_TEST_VAR");
  RegCloseKey(key);
}

TEST_F(Registry, DamagedHiveGivesAnError) {
  FILE* file = fopen((folder_ + "/user.hive").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < 512; i++) fputs("not a database ", file);
  fclose(file);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kProduct, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(key, nullptr);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, L"x", nullptr, nullptr, nullptr, &size),
            ERROR_REGISTRY_CORRUPT);
}

// Runs body in a child process; true when it exited 0.
template <typename Body>
pid_t Spawn(Body body) {
  pid_t child = fork();
  if (child == 0) _exit(body() ? 0 : 1);
  return child;
}
bool Succeeded(pid_t child) {
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool WriteValues(const wchar_t* prefix, int count) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kProduct, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  for (int i = 0; i < count && ok; i++) {
    std::wstring name = prefix + std::to_wstring(i);
    DWORD value = static_cast<DWORD>(i);
    ok = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) ==
         ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

TEST_F(Registry, ValueWrittenByOneProcessIsReadByAnother) {
  ASSERT_TRUE(Succeeded(Spawn([] {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProduct, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    std::wstring path = L"/opt/tazlo/";
    LONG e =
        RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return e == ERROR_SUCCESS;
  })));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProduct, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(Get(key, L"InstallPath"), Text(L"/opt/tazlo/"));

  // And the other way: this process writes, a child reads what is there now.
  ASSERT_EQ(Set(HKEY_LOCAL_MACHINE, L"Top", REG_SZ, Text(L"parent")), ERROR_SUCCESS);
  EXPECT_TRUE(Succeeded(Spawn([] {
    wchar_t text[16];
    DWORD size = sizeof text;
    return RegQueryValueExW(HKEY_LOCAL_MACHINE, L"top", nullptr, nullptr,
                            reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
           std::wstring(text) == L"parent";
  })));
  RegCloseKey(key);
}

TEST_F(Registry, ConcurrentWritersLoseNothing) {
  constexpr int kEach = 200;
  // Two processes and, inside this one, two threads on one handle, all at once.
  pid_t first = Spawn([] { return WriteValues(L"first", kEach); });
  pid_t second = Spawn([] { return WriteValues(L"second", kEach); });
  bool threadsOk[2] = {false, false};
  std::thread a([&] { threadsOk[0] = WriteValues(L"threadA", kEach / 4); });
  std::thread b([&] { threadsOk[1] = WriteValues(L"threadB", kEach / 4); });
  a.join();
  b.join();
  EXPECT_TRUE(Succeeded(first));
  EXPECT_TRUE(Succeeded(second));
  EXPECT_TRUE(threadsOk[0] && threadsOk[1]);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kProduct, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD count = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 2u * kEach + 2u * (kEach / 4));
  for (const wchar_t* prefix : {L"first", L"second"}) {
    for (int i = 0; i < kEach; i++) {
      DWORD value = 0, size = 4;
      std::wstring name = prefix + std::to_wstring(i);
      ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS);
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  }
  RegCloseKey(key);
}

TEST_F(Registry, SharedLibraryReadsTheSameHive) {
  HKEY key = Create(HKEY_CURRENT_USER, kProduct);
  DWORD value = 42;
  ASSERT_EQ(Set(key, L"Answer", REG_DWORD, Bytes(&value, 4)), ERROR_SUCCESS);
  RegCloseKey(key);
  HMODULE probe = LoadLibraryW(L"" TAZLO_TEST_DIR "/winplat_probe.so");
  ASSERT_NE(probe, nullptr);
  auto read = reinterpret_cast<LONG (*)(const wchar_t*, const wchar_t*, DWORD*)>(
      GetProcAddress(probe, "ProbeReadDword"));
  ASSERT_NE(read, nullptr);
  DWORD seen = 0;
  EXPECT_EQ(read(kProduct, L"answer", &seen), ERROR_SUCCESS);
  EXPECT_EQ(seen, 42u);
  FreeLibrary(probe);
}

// The build records its installation folder in the machine hive next to the programs.
TEST_F(Registry, BuildWroteInstallPath) {
  ASSERT_TRUE(fs::exists(TAZLO_BIN_DIR "/machine.hive")) << "the build writes the machine hive";
  setenv("TAZLO_REGISTRY_DIR", TAZLO_BIN_DIR, 1);
  wchar_t path[MAX_PATH];
  DWORD size = sizeof path;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kProduct, L"InstallPath", RRF_RT_REG_SZ, nullptr, path,
                         &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(path), L"" TAZLO_BIN_DIR "/");
}

}  // namespace
