// The engine's file utilities and the installation-folder lookup.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EngineDoubles.h"
#include "FileUtil.h"
#include "PathUtil.h"
#include "winplat.h"

namespace {

// MakeUniqueName never hands back the given path: numbering starts at 2 and skips taken names, so
// a.txt with "a (2).txt" present becomes "a (3).txt", while new.tar.gz, which does not exist,
// still becomes "new.tar (2).gz". The number goes before the last extension only, and a name with
// no dot in its final component, such as README, gets it at the end.
TEST(MakeUniqueName, FirstFreeNumberBeforeTheExtension) {
  CScratchFolder dir;
  WriteTextFile(dir / L"a.txt", "x");
  WriteTextFile(dir / L"a (2).txt", "x");
  WriteTextFile(dir / L"README", "x");
  struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {dir / L"a.txt", dir / L"a (3).txt"},
      {dir / L"README", dir / L"README (2)"},
      {dir / L"new.tar.gz", dir / L"new.tar (2).gz"},
      {dir.Path() + L"/x.d/file", dir.Path() + L"/x.d/file (2)"},  // a dot in the folder is no extension
  };
  // Each case must succeed before its name is compared, and 1024 characters is ample room for any
  // scratch path.
  for (const auto& c : cases) {
    wchar_t out[1024];
    ASSERT_EQ(MakeUniqueName(c.path.c_str(), out, 1024), 0u);
    EXPECT_EQ(std::wstring(out), c.expected);
  }
  // Four characters cannot hold the numbered scratch path, so the call reports
  // ERROR_INSUFFICIENT_BUFFER rather than a cut name; an empty source name and a null output
  // buffer are both parameter errors.
  wchar_t small[4];
  EXPECT_EQ(MakeUniqueName(cases[0].path.c_str(), small, 4), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MakeUniqueName(L"", small, 4), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MakeUniqueName(L"a", nullptr, 4), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

// MakeTempFileName gives the same parent folder whether or not the folder ends in a separator, so
// no doubled slash appears. The name is the prefix followed by "tmp" with a .tmp extension, and
// two calls in a row differ.
TEST(MakeTempFileName, UnpredictableFreeNameInTheTargetFolder) {
  CScratchFolder dir;
  std::wstring first = MakeTempFileName(dir.Path(), L"QZL");
  std::wstring second = MakeTempFileName(dir.Path() + L"/", L"QZL");
  EXPECT_EQ(ParentFolderOf(first), dir.Path());
  EXPECT_EQ(ParentFolderOf(second), dir.Path());
  EXPECT_EQ(FileNameOf(first).rfind(L"QZLtmp", 0), 0u);
  EXPECT_EQ(ExtensionOf(first), L"tmp");
  EXPECT_NE(first, second);
  // A counter-style first name would be guessable, so the plain zeroth name must not come back.
  EXPECT_NE(FileNameOf(first), L"QZLtmp0.tmp");
  // Naming creates nothing.
  EXPECT_TRUE(ListFolder(dir.Path()).empty());
  // The buffer form takes the same folder and prefix: eight characters cannot hold the result, and
  // a null folder is refused outright.
  wchar_t small[8];
  EXPECT_EQ(MakeTempFileName(dir.Path().c_str(), L"QZL", small, 8), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MakeTempFileName(nullptr, L"QZL", small, 8), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

// DeleteFileClearing removes a file even when it is read-only, and fails once the file is gone;
// CreateFolderTree succeeds again on an existing tree.
TEST(FileUtil, DeleteReplaceAndFolders) {
  CScratchFolder dir;
  std::wstring file = dir / L"ro.txt";
  WriteTextFile(file, "x");
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(DeleteFileClearing(file.c_str()), 0u);
  EXPECT_FALSE(FileExists(file.c_str()));
  EXPECT_NE(DeleteFileClearing(file.c_str()), 0u);

  std::wstring tree = dir / L"a/b/c";
  EXPECT_EQ(CreateFolderTree(tree.c_str()), 0u);
  EXPECT_EQ(CreateFolderTree(tree.c_str()), 0u);  // already there
  EXPECT_TRUE(FileExists(tree.c_str()));

  WriteTextFile(dir / L"old", "old");
  WriteTextFile(dir / L"new", "new");
  // Because MoveFileTo refuses here, both files are still in place for ReplaceFileWith, which
  // overwrites "old" and removes "new".
  EXPECT_NE(MoveFileTo((dir / L"new").c_str(), (dir / L"old").c_str()), 0u);  // never over a file
  EXPECT_EQ(ReplaceFileWith((dir / L"new").c_str(), (dir / L"old").c_str()), 0u);
  EXPECT_EQ(ReadTextFile(dir / L"old"), "new");
  EXPECT_FALSE(FileExists((dir / L"new").c_str()));

  FILETIME write{}, creation{}, access{};
  EXPECT_EQ(GetFileTimes((dir / L"old").c_str(), &write, &creation, &access), 0u);
  // The times start zeroed, so a non-zero high word shows a real write time was stored.
  EXPECT_NE(write.dwHighDateTime, 0u);
  EXPECT_EQ(GetFileTimes((dir / L"none").c_str(), &write, &creation, &access),
            static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

// A link at the name goes as a link: its target, wherever it is, keeps its mode.
TEST(FileUtil, DeletingALinkLeavesItsTargetsModeAlone) {
  CScratchFolder dir;
  std::wstring target = dir / L"precious";
  WriteTextFile(target, "keep");
  // The target is made read-only so that any mode change made through the link during the delete
  // would show up afterwards.
  ASSERT_EQ(chmod(winplat::WideToUtf8(target).c_str(), 0444), 0);
  std::wstring link = dir / L"made";
  ASSERT_EQ(symlink(winplat::WideToUtf8(target).c_str(), winplat::WideToUtf8(link).c_str()), 0);
  EXPECT_EQ(DeleteFileClearing(link.c_str()), 0u);
  struct stat st {};
  // lstat looks at the link itself, so its failure shows the link is gone; stat then follows to
  // the target, whose mode bits and contents must be unchanged.
  EXPECT_NE(lstat(winplat::WideToUtf8(link).c_str(), &st), 0);
  ASSERT_EQ(stat(winplat::WideToUtf8(target).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(ReadTextFile(target), "keep");
}

// A link carrying a temporary file's name is left where it is, and its read-only target keeps that
// attribute; a plain read-only file is removed; a missing name and a null pointer are ignored
// without effect.
TEST(FileUtil, RemoveTempFileTouchesOnlyPlainFiles) {
  CScratchFolder dir;
  std::wstring target = dir / L"precious";
  WriteTextFile(target, "keep");
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  std::wstring link = dir / L"QZLtmplink.tmp";
  ASSERT_EQ(symlink(winplat::WideToUtf8(target).c_str(), winplat::WideToUtf8(link).c_str()), 0);
  RemoveTempFile(link.c_str());
  EXPECT_TRUE(Exists(link));
  EXPECT_EQ(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
  std::wstring plain = dir / L"QZLtmpplain.tmp";
  WriteTextFile(plain, "partial");
  ASSERT_TRUE(SetFileAttributesW(plain.c_str(), FILE_ATTRIBUTE_READONLY));
  RemoveTempFile(plain.c_str());
  EXPECT_FALSE(Exists(plain));
  RemoveTempFile((dir / L"none").c_str());
  RemoveTempFile(nullptr);
}

TEST(CreatePrivateTempFile, ExclusiveOwnerOnlyFileInTheFolder) {
  CScratchFolder dir;
  // With the mask at zero, any 0600 result must come from the function itself. The mask is put
  // back before the asserts, since a failing ASSERT returns from the test and would otherwise
  // leave it at zero.
  mode_t old = umask(0);  // even a caller that lets everyone read gets a private temporary
  std::wstring first, second;
  uint32_t madeFirst = CreatePrivateTempFile(dir.Path(), L"QZL", first);
  uint32_t madeSecond = CreatePrivateTempFile(dir.Path(), L"QZL", second);
  umask(old);
  ASSERT_EQ(madeFirst, 0u);
  ASSERT_EQ(madeSecond, 0u);
  EXPECT_NE(first, second);
  for (const std::wstring& made : {first, second}) {
    EXPECT_EQ(made.rfind(dir.Path() + L"/QZL", 0), 0u);
    struct stat st;
    // lstat rather than stat, so a link at the name would fail the regular-file check instead of
    // being followed.
    ASSERT_EQ(lstat(winplat::WideToUtf8(made).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  std::wstring none;
  // A missing folder fails and leaves the output name empty, so a caller never gets a path to a
  // file that was not made.
  EXPECT_NE(CreatePrivateTempFile(dir / L"missing", L"QZL", none), 0u);
  EXPECT_TRUE(none.empty());
  // A folder too deep for the name says so, and the caller can fall back.
  EXPECT_EQ(CreatePrivateTempFile(dir.Path() + L"/" + std::wstring(300, L'd'), L"QZL", none),
            static_cast<uint32_t>(ERROR_BUFFER_OVERFLOW));
}

// An empty field between two separators is kept, a trailing separator adds no empty last piece,
// and text with no separator gives one piece.
TEST(FileUtil, SplitText) {
  std::vector<std::wstring> pieces;
  SplitText(L"a|b||c|", L'|', pieces);
  EXPECT_EQ(pieces, (std::vector<std::wstring>{L"a", L"b", L"", L"c"}));
  // Cleared so the next check sees only the pieces from the second call.
  pieces.clear();
  SplitText(L"tail", L'|', pieces);
  EXPECT_EQ(pieces, (std::vector<std::wstring>{L"tail"}));
}

// The installation folder comes from the machine hive named by TAZLO_REGISTRY_DIR.
class InstallFolderTest : public testing::Test {
 protected:
  // SetUp points the registry at this test's scratch folder before any key is written, and
  // TearDown removes the variable so later tests do not see it.
  void SetUp() override { setenv("TAZLO_REGISTRY_DIR", hives.Native().c_str(), 1); }
  void TearDown() override { unsetenv("TAZLO_REGISTRY_DIR"); }
  // With a null value only the key is created, which gives the key-without-value case; otherwise
  // the stored size counts the terminating null, so "/opt/tazlo" (10 characters) is stored as 11
  // times sizeof(wchar_t) bytes.
  LONG SetInstallPath(const std::wstring* value) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvel\\Tazlo20", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    // A failed create is returned at once; there is no key to write to or close.
    if (result != ERROR_SUCCESS) return result;
    if (value)
      result = RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                              static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    // The key is closed whether or not the value write succeeded, and the write's result is what
    // the caller gets.
    RegCloseKey(key);
    return result;
  }
  // As a member, the scratch folder exists before SetUp reads its path.
  CScratchFolder hives;
};

// The lookup is checked step by step: no key and no value both give ERROR_FILE_NOT_FOUND, an empty
// value gives ERROR_INVALID_DATA, and a value with or without a trailing slash ends in exactly
// one.
TEST_F(InstallFolderTest, ReadsTheValueAndEndsItWithASeparator) {
  wchar_t buffer[1024];
  EXPECT_EQ(GetInstallFolder(buffer, 1024), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));  // no key yet
  ASSERT_EQ(SetInstallPath(nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetInstallFolder(buffer, 1024), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));  // no value
  std::wstring empty;
  ASSERT_EQ(SetInstallPath(&empty), ERROR_SUCCESS);
  EXPECT_EQ(GetInstallFolder(buffer, 1024), static_cast<uint32_t>(ERROR_INVALID_DATA));
  std::wstring folder = L"/opt/tazlo";
  ASSERT_EQ(SetInstallPath(&folder), ERROR_SUCCESS);
  ASSERT_EQ(GetInstallFolder(buffer, 1024), 0u);
  EXPECT_EQ(std::wstring(buffer), L"/opt/tazlo/");
  folder = L"/opt/tazlo/";
  ASSERT_EQ(SetInstallPath(&folder), ERROR_SUCCESS);
  ASSERT_EQ(GetInstallFolder(buffer, 1024), 0u);
  EXPECT_EQ(std::wstring(buffer), L"/opt/tazlo/");
  EXPECT_EQ(GetInstallFolder(nullptr, 1024), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetInstallFolder(buffer, 0), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  // "/opt/tazlo/" needs 12 characters with its null, so a buffer of 5 must produce an error.
  EXPECT_NE(GetInstallFolder(buffer, 5), 0u);  // too long for the buffer: never cut silently
}

}  // namespace
