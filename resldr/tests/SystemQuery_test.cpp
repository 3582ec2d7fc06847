/*
 * Checks the system queries on Linux: version numbers from the kernel, the version comparison,
 * fixed answers for the flags that do not apply there, and the file-type cache built from the
 * shared MIME database.
 */
#include "SystemQuery.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(SystemQuery, LinuxAnswers) {
  OsVersionInfo version;
  ASSERT_EQ(GetOsVersionInfo(&version), 1);
  EXPECT_GT(version.major, 2u);  // the kernel's own numbers
  EXPECT_TRUE(IsOsVersionAtLeast(version.major, version.minor, 0, 0));
  // Raising only the minor number, or the major number, past the running version must fail the
  // comparison.
  EXPECT_FALSE(IsOsVersionAtLeast(version.major, version.minor + 1, 0, 0));
  EXPECT_FALSE(IsOsVersionAtLeast(version.major + 1, 0, 0, 0));
  EXPECT_TRUE(IsVistaOrLater());
  EXPECT_FALSE(IsSafeModeBoot());
  EXPECT_FALSE(IsUacEnabled());
  // Checked only in a 64-bit build.
  if (sizeof(void*) == 8) {
    EXPECT_TRUE(Is64BitOs());
  }
}

TEST(FileTypeCache, KeysAndTypeNames) {
  // Skipped without the MIME database. The key is the extension as given, "__File__" for a folder,
  // or the whole path when there is no extension; an unknown extension gives its upper-cased text
  // plus " File".
  if (!std::filesystem::exists("/usr/share/mime/globs2")) GTEST_SKIP() << "no shared MIME database";
  CFileTypeCache cache;
  EXPECT_EQ(cache.Lookup(nullptr, 0), nullptr);
  const CFileTypeCache::Entry* zip = cache.Lookup(L"/nowhere/report.ZIP", FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(zip->key, L".ZIP");
  EXPECT_EQ(zip->typeName, L"Zip archive");
  EXPECT_EQ(cache.IconName(zip->iconIndex), L"package-x-generic");
  // The same key gives back the same entry pointer.
  EXPECT_EQ(cache.Lookup(L"/a/b.ZIP", 0), zip);  // asked once per key

  const CFileTypeCache::Entry* folder = cache.Lookup(L"/tmp/some.dir", FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(folder->key, L"__File__");
  EXPECT_EQ(folder->typeName, L"folder");

  const CFileTypeCache::Entry* bare = cache.Lookup(L"/tmp/Makefile", 0);
  EXPECT_EQ(bare->key, L"/tmp/Makefile");
  EXPECT_EQ(bare->typeName, L"File");
  EXPECT_EQ(cache.Lookup(L"x.qqzz", 0)->typeName, L"QQZZ File");
  cache.RemoveAll();
  EXPECT_NE(cache.Lookup(L"a.zip", 0), nullptr);
}

}  // namespace
