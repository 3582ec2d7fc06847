/*
 * Checks the path operations against tables of cases: the buffer forms and their string forms,
 * joining and cutting, progress scaling, archive extensions and compressed-tar names, then the
 * installation folder read from a product key, with TAZLO_REGISTRY_DIR set to a scratch folder for
 * each registry test and unset at its end.
 */
#include "PathUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "winplat.h"

namespace {

// One row: a path and what each buffer operation should leave; a parent of "(kept)" means
// GetParentFolder writes nothing, so the buffer still holds its starting text.
struct PathCase {
  const wchar_t* path;
  const wchar_t* parent;
  const wchar_t* extension;
  const wchar_t* fileName;
  const wchar_t* stripped;
};

TEST(PathUtil, StringOperations) {
  // Rows worth tracing: "/x.d/README" has extension "d/README" because the dot is searched across
  // separators; "/a.zip" and ".profile" keep their leading '/' or '.' since index 0 never splits;
  // "dir/" has nothing after its separator, so its file name is the whole path.
  const PathCase cases[] = {
      {L"/data/report.txt", L"/data", L"txt", L"report.txt", L"/data/report"},
      {L"a\\b\\c.tar.gz", L"a\\b", L"gz", L"c.tar.gz", L"a\\b\\c.tar"},
      {L"/x.d/README", L"/x.d", L"d/README", L"README", L"/x"},
      {L"name", L"(kept)", L"", L"name", L"name"},
      {L".profile", L"(kept)", L"", L".profile", L".profile"},
      {L"dir/", L"dir", L"", L"dir/", L"dir/"},
      {L"C:\\dir\\", L"C:\\dir", L"", L"C:\\dir\\", L"C:\\dir\\"},
      {L"/home/u/caf\u00e9.zip", L"/home/u", L"zip", L"caf\u00e9.zip", L"/home/u/caf\u00e9"},
      {L"/a.zip", L"(kept)", L"zip", L"/a.zip", L"/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "path " << std::wstring(c.path).size());
    // Reset for every row, before the parent check, so "(kept)" proves that nothing was written
    // and a previous row's result cannot pass for this one.
    wchar_t buffer[64] = L"(kept)";
    GetParentFolder(c.path, buffer, 64);
    EXPECT_EQ(std::wstring(buffer), c.parent);
    GetExtension(c.path, buffer, 64);
    EXPECT_EQ(std::wstring(buffer), c.extension);
    GetFileName(c.path, buffer, 64);
    EXPECT_EQ(std::wstring(buffer), c.fileName);
    StripExtension(c.path, buffer, 64);
    EXPECT_EQ(std::wstring(buffer), c.stripped);
  }
}

// A separator goes in only when the folder is not empty and does not already end with one; "C:\\"
// ends with a backslash, which IsPathSeparator also counts.
TEST(PathUtil, JoinPathAddsOneSeparatorAndCuts) {
  wchar_t buffer[16];
  JoinPath(buffer, 16, L"/t", L"a");
  EXPECT_EQ(std::wstring(buffer), L"/t/a");
  JoinPath(buffer, 16, L"/t/", L"a");
  EXPECT_EQ(std::wstring(buffer), L"/t/a");
  JoinPath(buffer, 16, L"", L"a");
  EXPECT_EQ(std::wstring(buffer), L"a");
  JoinPath(buffer, 16, L"/t", L"");
  EXPECT_EQ(std::wstring(buffer), L"/t");
  JoinPath(buffer, 16, L"C:\\", L"a.zip");
  EXPECT_EQ(std::wstring(buffer), L"C:\\a.zip");
  // "/folder/name" is 12 characters; a size of 8 keeps 7 of them and the NUL.
  JoinPath(buffer, 8, L"/folder", L"name");
  EXPECT_EQ(std::wstring(buffer), L"/folder");  // cut to 7 characters and the NUL
}

// 0x40000 is 262144: 1000000 halves to 500000, then to 250000, and stops; the part follows, 500000
// to 125000. A value exactly at the limit is not over it, so 0x40000 and 7 stay.
TEST(PathUtil, ScaleProgressPairHalvesBothWhileTheFirstIsOverTheLimit) {
  uint64_t total = 1000000, part = 500000;
  ScaleProgressPair(&total, &part);
  EXPECT_EQ(total, 250000u);
  EXPECT_EQ(part, 125000u);
  uint64_t share = 0x40000;
  total = 7;
  ScaleProgressPair(&share, &total);
  EXPECT_EQ(share, 0x40000u);
  EXPECT_EQ(total, 7u);
  ScaleProgressPair(nullptr, &total);  // no crash
}

// The string form gives "" where the buffer form writes nothing; FileTitleOf drops only the last
// extension; a text shorter than the prefix never starts with it; a 4-character buffer keeps "abc"
// and the NUL.
TEST(PathUtil, StringFormsAndCutBuffers) {
  EXPECT_EQ(ParentFolderOf(L"name.zip"), L"");
  EXPECT_EQ(FileTitleOf(L"/x/report.final.pdf"), L"report.final");
  EXPECT_TRUE(StartsWithNoCase(L"Docs\\a.txt", L"docs"));
  EXPECT_FALSE(StartsWithNoCase(L"do", L"docs"));
  wchar_t small[4];
  GetFileName(L"/x/abcdef", small, 4);
  EXPECT_STREQ(small, L"abc");
}

// ".tar.gz" loses only ".gz": the dot of ".tar" leads the name, so the pair does not count and the
// name is no compressed tar; "sample.tar" loses ".tar" yet is not compressed.
TEST(PathUtil, ArchiveExtensionsGoWithACompressedTarsTwoAtOnce) {
  const struct {
    const wchar_t* name;
    const wchar_t* stripped;
    bool compressedTar;
  } cases[] = {
      {L"sample.tar.gz", L"sample", true},   {L"Sample.TAR.BZ2", L"Sample", true}, {L"s.tar.xz", L"s", true},
      {L"old.tar.Z", L"old", true},          {L"sample.tgz", L"sample", true},     {L"sample.tbz2", L"sample", true},
      {L"sample.tar", L"sample", false},     {L"a.b.zip", L"a.b", false},          {L"notes.gz", L"notes", false},
      {L".tar.gz", L".tar", false},          {L".hidden", L".hidden", false},      {L"plain", L"plain", false},
      {L"ver.1.2.rar", L"ver.1.2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripArchiveExtension(c.name), c.stripped) << winplat::WideToUtf8(c.name);
    EXPECT_EQ(IsCompressedTarName(c.name), c.compressedTar) << winplat::WideToUtf8(c.name);
  }
}

// The one answer for every caller: the name is what follows a disk path's last '/', where a
// backslash is an ordinary character, and every compressor's ending counts.
TEST(PathUtil, ACompressedTarIsNamedByTheDiskNameOfItsPath) {
  // "notes\\.tgz" counts because its dot follows a backslash, an ordinary character; "a.tar\\b.gz"
  // has no ".tar" right before ".gz"; "/d.tar/x.gz" has ".tar" only in its folder.
  const struct {
    const wchar_t* path;
    bool compressedTar;
  } cases[] = {
      {L"/d/sample.tar.gz", true},  {L"/d/a\\b.tgz", true},   {L"/d/notes\\.tgz", true}, {L"/d/x.tar.zst", true},
      {L"/d/x.tar.lz", true},       {L"/d/x.taz", true},        {L"/d/.tgz", false},        {L"/d.tar/x.gz", false},
      {L"/d/a.tar\\b.gz", false}, {L"relative.tar.bz2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCompressedTarName(c.path), c.compressedTar) << winplat::WideToUtf8(c.path);
}

// Only one extension goes unless a tar pair ends the name: "sample.7z.001" keeps "sample.7z", and
// "notes.txt.gz" keeps "notes.txt".
TEST(PathUtil, ArchiveFolderNameDropsACompressedTarsWholeExtension) {
  const struct {
    const wchar_t* path;
    const wchar_t* folder;
  } cases[] = {
      {L"/d/sample.zip", L"sample"},          {L"/d/sample.tar.gz", L"sample"},   {L"/d/sample.TAR.BZ2", L"sample"},
      {L"/d/sample.tar.xz", L"sample"},       {L"/d/sample.tar.Z", L"sample"},    {L"/d/sample.tar.zst", L"sample"},
      {L"/d/sample.tgz", L"sample"},          {L"/d/sample.tbz2", L"sample"},     {L"/d/sample.tar", L"sample"},
      {L"/d/notes.txt.gz", L"notes.txt"},     {L"/d/v1.2.tar.gz", L"v1.2"},       {L"/d/.tar.gz", L".tar"},
      {L"/d/noext", L"noext"},                {L"/d/a.b/sample.7z.001", L"sample.7z"},
      {L"/a.zip", L"a"},                      {L"/d/x\\y.tgz", L"x\\y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArchiveFolderNameOf(c.path), c.folder) << winplat::WideToUtf8(c.path);
}

// Registry calls before the key exists must fail; the byte count written includes the NUL.
TEST(PathUtil, InstallFolderComesFromTheProductKey) {
  testsupport::ScratchDir temp;
  setenv("TAZLO_REGISTRY_DIR", temp.path().c_str(), 1);
  wchar_t folder[1024];
  EXPECT_NE(GetInstallFolder(folder, 1024), 0u);  // no key yet

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  const std::wstring value = L"/opt/t\u00e4zlo/bin";
  RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(GetInstallFolder(folder, 1024), 0u);
  EXPECT_STREQ(folder, L"/opt/t\u00e4zlo/bin/");
  // A buffer that holds the value but not the added separator.
  wchar_t tight[15];
  EXPECT_EQ(GetInstallFolder(tight, 15), 122u);

  const std::wstring empty;
  // A value that is only the NUL is empty, which gives 13.
  RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty.c_str()), sizeof(wchar_t));
  EXPECT_EQ(GetInstallFolder(folder, 1024), 13u);
  RegCloseKey(key);
  unsetenv("TAZLO_REGISTRY_DIR");
}

// An installation with its own machine hive is its own folder, whatever the hive says; only
// GetInstallFolder writes that folder back over a value left from another place.
TEST(PathUtil, AnInstallationWithItsOwnHiveIsItsOwnFolder) {
  // The environment names the scratch folder, with its '/', as the installation while the stored
  // value names another place.
  testsupport::ScratchDir temp;
  const std::string own = temp.path() + "/";
  setenv("TAZLO_REGISTRY_DIR", temp.path().c_str(), 1);
  setenv(winplat::kInstallationFolderVariable, own.c_str(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
  const std::wstring elsewhere = L"/opt/elsewhere/";
  RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(elsewhere.c_str()),
                 static_cast<DWORD>((elsewhere.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  wchar_t folder[1024];
  wchar_t stored[1024];
  // FindInstallFolder must come first: once GetInstallFolder has run, the stored value is already
  // rewritten and the check that it still reads "/opt/elsewhere/" would fail.
  ASSERT_EQ(FindInstallFolder(folder, 1024), 0u);
  EXPECT_EQ(winplat::WideToUtf8(folder), own);
  ASSERT_EQ(ReadProductValue(stored, 1024, kInstallPathValue), 0u);
  EXPECT_EQ(std::wstring(stored), elsewhere);
  ASSERT_EQ(GetInstallFolder(folder, 1024), 0u);
  EXPECT_EQ(winplat::WideToUtf8(folder), own);
  ASSERT_EQ(ReadProductValue(stored, 1024, kInstallPathValue), 0u);
  EXPECT_EQ(winplat::WideToUtf8(stored), own);
  // Both variables are unset so that later tests see no installation folder or scratch registry.
  unsetenv(winplat::kInstallationFolderVariable);
  unsetenv("TAZLO_REGISTRY_DIR");
}

}  // namespace
