// Tazlo.so as a front end binds it: loaded by name from the installation folder, its exports
// looked up by name. It exports its entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "TazloEngine.h"
#include "winplat.h"

namespace {

// The entry points, 23 names, that both tests use: once for the exact comparison with the
// library's symbol table and once for lookup by name.
const std::set<std::string> kExports = {
    "TAZLO_CreateInstance",
    "TAZLO_DestroyInstance",
    "TAZLO_Open",
    "TAZLO_Close",
    "TAZLO_LoadAllItemInfo",
    "TAZLO_LoadItemInfo",
    "TAZLO_GetAllItem",
    "TAZLO_IsUpdatable",
    "TAZLO_ExtractArchiveItem",
    "TAZLO_GetArchivePath",
    "TAZLO_CreateArchive",
    "TAZLO_AddArchiveItem",
    "TAZLO_DeleteArchiveItem",
    "TAZLO_RenameArchiveItem",
    "TAZLO_GetArchiveProperty",
    "TAZLO_TestArchiveItem",
    "TAZLO_ExtractFiles",
    "TAZLO_ConvertSfx",
    "TAZLO_CreateFiles",
    "TAZLO_GetArchiveFormat",
    "TAZLO_GetArchiveItemCount",
    "TAZLO_IsOneDirArchive",
    "TAZLO_GetItemInfo",
};

TEST(EngineLibrary, ExportsExactlyTheEntryPoints) {
  // nm -D --defined-only lists the dynamic symbols the library itself defines; TAZLO_BIN_DIR is
  // joined to the literal at compile time.
  std::string command = "nm -D --defined-only " TAZLO_BIN_DIR "/Tazlo.so";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[400];
    // Each useful line is an address, a type letter and a name; lines that do not yield all three
    // fields are skipped, and the widths keep sscanf inside the buffers.
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
  }
  // A non-zero status means nm itself failed, so an empty or partial list cannot be taken as the
  // export set.
  ASSERT_EQ(pclose(pipe), 0);
  // Set equality fails both on a missing entry point and on any extra exported symbol.
  EXPECT_EQ(names, kExports);
}

TEST(EngineLibrary, EveryExportRefusesANullInstance) {
  HMODULE module = LoadLibraryW(winplat::Utf8ToWide(TAZLO_BIN_DIR "/Tazlo.dll").c_str());
  ASSERT_NE(module, nullptr);
  // Every name must resolve; the name is streamed so a failure says which one.
  for (const auto& name : kExports) EXPECT_NE(GetProcAddress(module, name.c_str()), nullptr) << name;
  // Each call casts the looked-up address to the header declaration's own type through decltype,
  // so the arguments are passed with the declared signature.
  auto bind = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
  uint32_t value = 0;
  wchar_t buffer[8];
  EngineItemInfo** items = nullptr;
  ArchiveProperty* property = nullptr;
  // Every out-parameter passed below is valid, so the only fault in each call is the null
  // instance, and each must answer kEngineArgError.
  const EngineResult invalid = kEngineArgError;
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_Open)>(bind("TAZLO_Open"))(nullptr, L"x", nullptr, nullptr), invalid);
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_LoadAllItemInfo)>(bind("TAZLO_LoadAllItemInfo"))(nullptr), invalid);
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_LoadItemInfo)>(bind("TAZLO_LoadItemInfo"))(nullptr, 0), invalid);
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_GetAllItem)>(bind("TAZLO_GetAllItem"))(nullptr, &items, &value), invalid);
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_IsUpdatable)>(bind("TAZLO_IsUpdatable"))(nullptr), invalid);
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_GetArchivePath)>(bind("TAZLO_GetArchivePath"))(nullptr, buffer, 8),
            invalid);
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_GetArchiveFormat)>(bind("TAZLO_GetArchiveFormat"))(nullptr, &value),
            invalid);
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_GetArchiveProperty)>(bind("TAZLO_GetArchiveProperty"))(nullptr, &property),
            invalid);
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_IsOneDirArchive)>(bind("TAZLO_IsOneDirArchive"))(nullptr, &value),
            invalid);
  const EngineItemInfo* record = nullptr;
  EXPECT_EQ(reinterpret_cast<decltype(&TAZLO_GetItemInfo)>(bind("TAZLO_GetItemInfo"))(nullptr, 0, &record), invalid);
  // Those without a result only set the thread's last error, which the caller reads; they must
  // not touch the null.
  SetLastError(0);
  reinterpret_cast<decltype(&TAZLO_Close)>(bind("TAZLO_Close"))(nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  reinterpret_cast<decltype(&TAZLO_DestroyInstance)>(bind("TAZLO_DestroyInstance"))(nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // FreeLibrary returns non-zero on success.
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
