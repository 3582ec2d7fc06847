#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "winplat.h"
#include "winplat/itempath.h"

using winplat::ItemPathVerdict;
using winplat::ItemToDiskPath;

namespace {

struct NameCase {
  const wchar_t* item;
  bool isFolder;
  ItemPathVerdict verdict;
  const wchar_t* relative;  // expected result below the folder, when accepted
};

// Every hostile item name that a reader or back end can meet, and where it may land.
const NameCase kNames[] = {
    {L"a.txt", false, ItemPathVerdict::kOk, L"a.txt"},
    {L"dir\\sub\\a.txt", false, ItemPathVerdict::kOk, L"dir/sub/a.txt"},
    {L"dir/sub/a.txt", false, ItemPathVerdict::kOk, L"dir/sub/a.txt"},
    {L"..\\x", false, ItemPathVerdict::kRefused, nullptr},
    {L"../x", false, ItemPathVerdict::kRefused, nullptr},
    {L"a\\..\\..\\x", false, ItemPathVerdict::kRefused, nullptr},
    {L"a/../b", false, ItemPathVerdict::kRefused, nullptr},
    {L"..", true, ItemPathVerdict::kRefused, nullptr},
    {L"x\\..", true, ItemPathVerdict::kRefused, nullptr},
    {L"\\abs\\x", false, ItemPathVerdict::kOk, L"abs/x"},
    {L"/abs/x", false, ItemPathVerdict::kOk, L"abs/x"},
    {L"\\\\server\\share\\x", false, ItemPathVerdict::kOk, L"server/share/x"},
    {L"C:\\x", false, ItemPathVerdict::kOk, L"x"},
    {L"C:/x", false, ItemPathVerdict::kOk, L"x"},
    // ':' is a character of a name here: only "C:" alone or before a separator is a drive.
    {L"C:x", false, ItemPathVerdict::kOk, L"C:x"},
    {L"a:b", false, ItemPathVerdict::kOk, L"a:b"},
    {L"dir/a:b", false, ItemPathVerdict::kOk, L"dir/a:b"},
    {L".\\a\\.\\b", false, ItemPathVerdict::kOk, L"a/b"},
    {L"a\\\\b", false, ItemPathVerdict::kOk, L"a/b"},
    {L"...", false, ItemPathVerdict::kOk, L"..."},
    {L"..a", false, ItemPathVerdict::kOk, L"..a"},
    {L"./", true, ItemPathVerdict::kOk, L""},
    {L".", true, ItemPathVerdict::kOk, L""},
    {L"./", false, ItemPathVerdict::kRefused, nullptr},
    {L"", false, ItemPathVerdict::kRefused, nullptr},
    {L"/", false, ItemPathVerdict::kRefused, nullptr},
    {L"C:", false, ItemPathVerdict::kRefused, nullptr},
    // A backslash that is part of a name (held as its stand-in) stays in the one name on disk.
    {L"s\\a\uF05Cb", false, ItemPathVerdict::kOk, L"s/a\\b"},
    {L"\uF05C", false, ItemPathVerdict::kOk, L"\\"},
    {L"..\uF05Cx", false, ItemPathVerdict::kOk, L"..\\x"},
    // A tar's names, and dots that start no name of their own.
    {L".\\usr\\share\\doc.d\\a.b.c", false, ItemPathVerdict::kOk, L"usr/share/doc.d/a.b.c"},
    {L".\\.\\\\a", false, ItemPathVerdict::kOk, L"a"},
    {L"a\\.b\\..c\\b..", false, ItemPathVerdict::kOk, L"a/.b/..c/b.."},
    {L"a\\b\\", false, ItemPathVerdict::kOk, L"a/b"},
    {L"a\\b\\.", true, ItemPathVerdict::kOk, L"a/b"},
    {L"a\\b\\..", false, ItemPathVerdict::kRefused, nullptr},
};

}  // namespace

TEST(ItemPath, HostileNamesStayInsideOrAreRefused) {
  const std::wstring folder = L"/target/out";
  for (const NameCase& c : kNames) {
    std::wstring out;
    ItemPathVerdict verdict = ItemToDiskPath(folder, c.item, L"", c.isFolder, 0, &out);
    EXPECT_EQ(verdict, c.verdict) << winplat::WideToUtf8(c.item);
    if (c.verdict != ItemPathVerdict::kOk) {
      EXPECT_TRUE(out.empty()) << winplat::WideToUtf8(c.item);
      continue;
    }
    std::wstring expected = *c.relative ? folder + L"/" + c.relative : folder;
    EXPECT_EQ(out, expected) << winplat::WideToUtf8(c.item);
  }
}

// Every name of up to six characters made of a letter, a dot and both separators lands where
// its names say: empty and "." names dropped, any ".." refused, nothing left a refused file or
// the folder itself.
TEST(ItemPath, EveryShortNameOfDotsAndSeparatorsLandsWhereItsNamesSay) {
  const wchar_t kLetters[] = {L'a', L'.', L'\\', L'/'};
  std::vector<std::wstring> names = {L""};
  for (size_t from = 0, length = 0; length < 6; length++) {
    const size_t to = names.size();
    for (size_t i = from; i < to; i++)
      for (wchar_t c : kLetters) names.push_back(names[i] + c);
    from = to;
  }
  for (const std::wstring& name : names) {
    // The model: the names between separators, one by one.
    std::wstring expected;
    bool refused = false;
    size_t at = 0;
    while (at <= name.size()) {
      size_t end = name.find_first_of(L"\\/", at);
      if (end == std::wstring::npos) end = name.size();
      const std::wstring part = name.substr(at, end - at);
      if (part == L"..") refused = true;
      if (!part.empty() && part != L".") expected += (expected.empty() ? L"" : L"/") + part;
      at = end + 1;
    }
    for (bool isFolder : {false, true}) {
      std::wstring out;
      const ItemPathVerdict verdict = ItemToDiskPath(L"/t", name, L"", isFolder, 0, &out);
      const std::string shown = winplat::WideToUtf8(name) + (isFolder ? " (folder)" : "");
      if (refused || (expected.empty() && !isFolder)) {
        EXPECT_EQ(verdict, ItemPathVerdict::kRefused) << shown;
        continue;
      }
      EXPECT_EQ(verdict, ItemPathVerdict::kOk) << shown;
      EXPECT_EQ(out, expected.empty() ? L"/t" : L"/t/" + expected) << shown;
    }
  }
}

// Names written on a Unix-like system keep a backslash as a character, through the stand-in.
TEST(ItemPath, UnixNamesKeepTheirBackslashes) {
  struct Case {
    const wchar_t* unixName;
    const wchar_t* itemPath;
  };
  const Case cases[] = {
      {L"s/a\\b", L"s\\a\uF05Cb"},
      {L"system-systemd\\x2dcryptsetup.slice", L"system-systemd\uF05Cx2dcryptsetup.slice"},
      {L"dir/", L"dir\\"},
      {L"\\", L"\uF05C"},
      {L"plain", L"plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(winplat::WideToUtf8(c.unixName)));
    EXPECT_EQ(winplat::UnixNameToItemPath(c.unixName), c.itemPath);
    std::wstring inPlace = c.unixName;
    winplat::UnixNameToItemPath(inPlace.data());
    EXPECT_EQ(inPlace, c.itemPath);
    EXPECT_EQ(winplat::ItemPathToUnixName(c.itemPath), c.unixName);
  }
  EXPECT_EQ(winplat::ItemPartOf(L"unit\\x2dname.slice"), L"unit\uF05Cx2dname.slice");
  EXPECT_EQ(winplat::PlainNameOf(L"unit\uF05Cx2dname.slice"), L"unit\\x2dname.slice");
}

// A real U+F05C and a backslash in a Unix name stay two names, each itself on disk.
TEST(ItemPath, ARealStandInCharacterStaysItself) {
  const std::wstring backslash = L"a\\b/x\\", character = L"a\uF05Cb/x\uF05C";
  const std::wstring one = winplat::UnixNameToItemPath(std::wstring_view(backslash));
  const std::wstring two = winplat::UnixNameToItemPath(std::wstring_view(character));
  EXPECT_NE(one, two);
  EXPECT_EQ(winplat::ItemPathToUnixName(one), backslash);
  EXPECT_EQ(winplat::ItemPathToUnixName(two), character);
  EXPECT_NE(winplat::ItemPartOf(L"x\uF05C"), winplat::ItemPartOf(L"x\\"));
  EXPECT_EQ(winplat::PlainNameOf(winplat::ItemPartOf(L"x\uF05C")), L"x\uF05C");
  for (const std::wstring& name : {backslash, character}) {
    std::wstring out;
    EXPECT_EQ(ItemToDiskPath(L"/t", winplat::UnixNameToItemPath(std::wstring_view(name)), L"", false, 0, &out),
              ItemPathVerdict::kOk);
    EXPECT_EQ(out, L"/t/" + name);
  }
}

// A name written on Windows: both separators separate, a real U+F05C stays itself all the same.
TEST(ItemPath, WindowsNamesSeparateAtBothAndKeepTheirPrivateUseCharacter) {
  std::wstring name = L"d\\e/f\uF05Cg";
  winplat::WindowsNameToItemPath(name.data());
  EXPECT_EQ(winplat::ItemPathToUnixName(name), L"d/e/f\uF05Cg");
  std::wstring out;
  EXPECT_EQ(ItemToDiskPath(L"/t", name, L"", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"/t/d/e/f\uF05Cg");
}

TEST(ItemPath, DiskPathsSplitOnlyAtSlash) {
  EXPECT_EQ(winplat::DiskFolderOf(L"/t/new/a\\b"), L"/t/new");
  EXPECT_EQ(winplat::DiskNameOf(L"/t/new/a\\b"), L"a\\b");
  EXPECT_EQ(winplat::DiskFolderOf(L"a\\b"), L"");
  EXPECT_EQ(winplat::DiskNameOf(L"a\\b"), L"a\\b");
  EXPECT_EQ(winplat::DiskFolderOf(L"/x"), L"/");
}

TEST(ItemPath, ParentSteps) {
  for (const wchar_t* climbs : {L"..", L"../x", L"a\\..\\b", L"a/..", L"a\\.."})
    EXPECT_TRUE(winplat::ItemPathHasParentStep(climbs)) << winplat::WideToUtf8(climbs);
  for (const wchar_t* stays : {L"a..\\b", L"...", L"..a/b", L"a\uF05C..", L"..\uF05Cx", L""})
    EXPECT_FALSE(winplat::ItemPathHasParentStep(stays)) << winplat::WideToUtf8(stays);
  EXPECT_FALSE(winplat::ItemPathHasParentStep(L"a\\..", false));
  EXPECT_FALSE(winplat::ItemPathHasParentStep(L"..", false));
  EXPECT_TRUE(winplat::ItemPathHasParentStep(L"..\\a", false));
}

TEST(ItemPath, WithoutAFolderThePathIsRelative) {
  std::wstring out;
  EXPECT_EQ(ItemToDiskPath(L"", L"\\a\\b.txt", L"", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"a/b.txt");
  EXPECT_EQ(ItemToDiskPath(L"", L"./", L"", true, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"");
  EXPECT_EQ(ItemToDiskPath(L"", L"a\\..\\..\\b", L"", false, 0, &out), ItemPathVerdict::kRefused);
}

TEST(ItemPath, PrefixComesOffWholeComponentsOnly) {
  std::wstring out;
  EXPECT_EQ(ItemToDiskPath(L"/t", L"docs/a/x.txt", L"docs\\a", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"/t/x.txt");
  // Without case, as the folder tree that the prefix was picked in merges "Docs" and "docs".
  EXPECT_EQ(ItemToDiskPath(L"/t", L"Docs\\a\\x.txt", L"docs\\a", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"/t/x.txt");
  EXPECT_EQ(ItemToDiskPath(L"/t", L"\u00C4RGER/y.txt", L"\u00E4rger", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"/t/y.txt");
  EXPECT_EQ(ItemToDiskPath(L"/t", L"Docs2\\x.txt", L"docs", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"/t/Docs2/x.txt");
  EXPECT_EQ(ItemToDiskPath(L"/t", L"docs\\ab\\x.txt", L"docs\\a", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"/t/docs/ab/x.txt");
  EXPECT_EQ(ItemToDiskPath(L"/t", L"docs\\a\\", L"docs\\a\\", true, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"/t");
  // A prefix does not make ".." safe.
  EXPECT_EQ(ItemToDiskPath(L"/t", L"docs\\..\\..\\x", L"docs", false, 0, &out), ItemPathVerdict::kRefused);
}

TEST(ItemPath, LengthLimit) {
  std::wstring out;
  EXPECT_EQ(ItemToDiskPath(L"/t", L"abcd", L"", false, 7, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(ItemToDiskPath(L"/t", L"abcde", L"", false, 7, &out), ItemPathVerdict::kTooLong);
  EXPECT_TRUE(out.empty());
}

// Links under the target, as an earlier item or anyone else may have left them.
TEST(ItemPath, LinksOnTheWay) {
  testsupport::ScratchDir scratch;
  const std::wstring dir = winplat::Utf8ToWide(scratch.path());
  const std::wstring target = dir + L"/t";
  std::filesystem::create_directories(scratch / "t/real");
  std::filesystem::create_directories(scratch / "outside");
  auto link = [&](const std::wstring& to, const std::wstring& at) {
    ASSERT_EQ(symlink(winplat::WideToUtf8(to).c_str(), winplat::WideToUtf8(at).c_str()), 0);
  };
  link(dir + L"/outside", target + L"/out");
  link(dir + L"/outside", target + L"/real/deep");
  link(dir + L"/missing", target + L"/dangling");
  link(target, dir + L"/via");  // a target reached through a link is the caller's choice
  struct {
    std::wstring target;
    std::wstring path;
    bool withLast;
    bool expected;
  } cases[] = {
      {target, target + L"/real/x", false, false},
      {target, target + L"/new/deeper/x", false, false},  // missing folders are made real
      {target, target + L"/out/x", false, true},
      {target, target + L"/real/deep/x/y", false, true},
      {target, target + L"/dangling/x", false, true},
      {target, target + L"/out", false, false},  // a file item replaces a link at its own name
      {target, target + L"/out", true, true},    // a folder item would be used through it
      {target + L"/", target + L"/out/x", false, true},
      {dir + L"/via", dir + L"/via/real/x", false, false},
      {target, target, true, false},
  };
  // Each path walked on its own, and all of them in turn through one set of held folders (as
  // an extraction walks them), which keeps what it opened from one path to the next.
  winplat::COutputFolders folders;
  for (bool held : {false, true}) {
    std::optional<winplat::COutputRunScope> scope;
    if (held) scope.emplace(winplat::COutputRun{&folders});
    for (const auto& c : cases) {
      SCOPED_TRACE(winplat::WideToUtf8(c.path) + (held ? " (held)" : ""));
      EXPECT_EQ(winplat::LinkOnTheWay(c.target, c.path, c.withLast), c.expected);
    }
  }
  // The same links through the whole rule.
  std::wstring out;
  EXPECT_EQ(ItemToDiskPath(target, L"real\\x", L"", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(ItemToDiskPath(target, L"out\\x", L"", false, 0, &out), ItemPathVerdict::kRefused);
  EXPECT_EQ(ItemToDiskPath(target, L"real\\deep\\x", L"", false, 0, &out), ItemPathVerdict::kRefused);
  EXPECT_EQ(ItemToDiskPath(target, L"out", L"", true, 0, &out), ItemPathVerdict::kRefused);
  EXPECT_EQ(ItemToDiskPath(target, L"out", L"", false, 0, &out), ItemPathVerdict::kOk);
}

// What goes through held folders lands in the folder that was checked, even when a name on
// the way is swapped for a link afterwards; a fresh walk refuses the link.
TEST(ItemPath, HeldFoldersWriteWhereTheyChecked) {
  testsupport::ScratchDir scratch;
  const std::wstring dir = winplat::Utf8ToWide(scratch.path());
  const std::wstring target = dir + L"/t";
  std::filesystem::create_directories(scratch / "outside");
  std::filesystem::create_directories(scratch / "t");
  auto create = [](const std::wstring& path) {
    DWORD error = 0;
    HANDLE file = winplat::CreateNewFile(path, &error);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return error;
  };
  {
    winplat::COutputFolders folders;
    winplat::COutputRunScope scope({&folders});
    std::wstring path;
    ASSERT_EQ(ItemToDiskPath(target, L"a\\b\\one.txt", L"", false, 0, &path), ItemPathVerdict::kOk);
    EXPECT_EQ(create(path), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));  // the folders are not there yet
    DWORD made = 1;
    EXPECT_TRUE(winplat::MakeHeldFolder(target + L"/a/b", &made));
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(create(path), 0u);
    EXPECT_EQ(create(path), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // Someone swaps the checked folder for a link to the outside.
    std::filesystem::rename(scratch / "t/a/b", scratch / "t/a/moved");
    std::filesystem::create_directory_symlink(scratch / "outside", scratch / "t/a/b");
    EXPECT_EQ(create(target + L"/a/b/two.txt"), 0u);
    EXPECT_TRUE(std::filesystem::exists(scratch / "t/a/moved/two.txt"));
    // A link at the file's own name is never followed.
    ASSERT_EQ(symlink((scratch / "outside/planted").c_str(), (scratch / "t/a/moved/three.txt").c_str()), 0);
    EXPECT_EQ(create(target + L"/a/b/three.txt"), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // Paths outside the held target go by name, as before.
    EXPECT_EQ(winplat::HeldFoldersFor(dir + L"/elsewhere/x"), nullptr);
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "outside"));
  winplat::COutputFolders fresh;
  winplat::COutputRunScope scope({&fresh});
  std::wstring path;
  EXPECT_EQ(ItemToDiskPath(target, L"a/b/four.txt", L"", false, 0, &path), ItemPathVerdict::kRefused);
  DWORD made = 0;
  EXPECT_TRUE(winplat::MakeHeldFolder(target + L"/a/b/c", &made));
  EXPECT_EQ(made, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(create(target + L"/a/b/four.txt"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "outside"));
}

// A folder the extraction made and holds is not looked at again for a folder item in it, unless
// the extraction made a link there; a link planted there meanwhile is still never followed:
// making the folder through it is refused.
TEST(ItemPath, FoldersThisRunMadeAreLookedAtAgainOnlyForItsOwnLinks) {
  testsupport::ScratchDir scratch;
  const std::wstring dir = winplat::Utf8ToWide(scratch.path());
  const std::wstring target = dir + L"/t";
  std::filesystem::create_directories(scratch / "outside");
  std::filesystem::create_directories(scratch / "t");
  winplat::COutputFolders folders;
  winplat::COutputRunScope scope({&folders});
  int fd = -1;
  DWORD made = 1;
  ASSERT_EQ(folders.Walk(target, L"", false, &fd, &made), winplat::FolderStep::kOk);
  ASSERT_TRUE(winplat::MakeHeldFolder(target + L"/a", &made));
  ASSERT_EQ(made, 0u);
  std::wstring path;
  EXPECT_EQ(ItemToDiskPath(target, L"a\\b", L"", true, 0, &path), ItemPathVerdict::kOk);
  // The extraction's own link: a folder item of its name is refused.
  EXPECT_EQ(winplat::CreateNewLink(target + L"/a/own", dir + L"/outside", nullptr, false), 0u);
  EXPECT_EQ(ItemToDiskPath(target, L"a\\own", L"", true, 0, &path), ItemPathVerdict::kRefused);
  EXPECT_EQ(ItemToDiskPath(target, L"a\\own\\x", L"", false, 0, &path), ItemPathVerdict::kRefused);
  // Someone else's link in a fresh folder the extraction made.
  ASSERT_TRUE(winplat::MakeHeldFolder(target + L"/c", &made));
  ASSERT_EQ(made, 0u);
  std::filesystem::create_directory_symlink(scratch / "outside", scratch / "t/c/planted");
  ItemToDiskPath(target, L"c\\planted", L"", true, 0, &path);
  EXPECT_TRUE(winplat::MakeHeldFolder(target + L"/c/planted", &made));
  EXPECT_EQ(made, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(winplat::MakeHeldFolder(target + L"/c/planted/deeper", &made));
  EXPECT_EQ(made, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(std::filesystem::is_empty(scratch / "outside"));
}

TEST(ItemPath, InsideFolder) {
  EXPECT_TRUE(winplat::IsInsideFolder(L"/t", L"/t/a"));
  EXPECT_TRUE(winplat::IsInsideFolder(L"/t/", L"/t/a/b"));
  EXPECT_FALSE(winplat::IsInsideFolder(L"/t", L"/t"));
  EXPECT_FALSE(winplat::IsInsideFolder(L"/t", L"/tx/a"));
  EXPECT_FALSE(winplat::IsInsideFolder(L"/t", L"/t/../a"));
  EXPECT_FALSE(winplat::IsInsideFolder(L"/t", L"/t/a/.."));
  EXPECT_FALSE(winplat::IsInsideFolder(L"", L"/a"));
}

// A symbolic link is made only where its target, read from the link's own folder, stays
// inside the target folder; a ".." after a name may climb out of wherever that name leads.
TEST(ItemPath, LinkTargetsThatStayInside) {
  const struct {
    const wchar_t* link;
    const wchar_t* target;
    bool inside;
  } cases[] = {
      {L"/t/lib/libfoo.so", L"libfoo.so.1", true},
      {L"/t/a", L"./b", true},
      {L"/t/deep/l", L"../lib/x", true},
      {L"/t/a/b/c", L"../../x/y", true},
      {L"/t/a", L"sub/", true},
      {L"/t/a", L"../x", false},
      {L"/t/a/b", L"../../x", false},
      {L"/t/a", L"/etc/passwd", false},
      {L"/t/a", L"", false},
      {L"/t/a", L"lib/../../x", false},
      {L"/t/a", L"lib/../x", false},
      {L"/t/d/a", L"./../x", true},
      {L"/u/a", L"x", false},  // not below the folder at all
  };
  for (const auto& c : cases)
    EXPECT_EQ(winplat::LinkTargetStaysInside(L"/t/", c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

// A hard link's target is an archive path: absolute forms and ".." lead out of the archive.
TEST(ItemPath, HardLinkTargetsThatLeaveTheArchive) {
  const struct {
    const wchar_t* target;
    bool leaves;
  } cases[] = {
      {L"a.txt", false},       {L"./sub/a.txt", false}, {L"sub\\a.txt", false}, {L"..a", false},
      {L"", false},            {L"../a.txt", true},     {L"sub/../../a", true},  {L"sub\\..", true},
      {L"/etc/hostname", true}, {L"\\x", true},        {L"C:\\x", true},
      {L"C:/x", true},         {L"C:", true},           {L"C:x", false},         {L"a:b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(winplat::ItemPathLeavesArchive(c.target), c.leaves) << c.target;
}

// Links are made through the held folders, never over an existing entry except the empty
// placeholder file, and get their time.
TEST(ItemPath, NewLinksReplaceOnlyTheirPlaceholder) {
  testsupport::ScratchDir dir;
  const std::wstring root = winplat::Utf8ToWide(dir.path());
  testsupport::WriteFileBytes(dir / "placeholder", "");
  testsupport::WriteFileBytes(dir / "full", "data");
  FILETIME time{};
  const unsigned long long ticks = 116444736000000000ULL + 1000000000ULL * 10000000ULL;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  winplat::COutputFolders folders;
  winplat::COutputRunScope scope({&folders});
  int fd = -1;
  DWORD error = 0;
  ASSERT_EQ(folders.Walk(root, L"", false, &fd, &error), winplat::FolderStep::kOk);
  EXPECT_EQ(winplat::CreateNewLink(root + L"/placeholder", L"full", &time, true), 0u);
  EXPECT_EQ(std::filesystem::read_symlink(dir / "placeholder"), "full");
  struct stat st {};
  ASSERT_EQ(lstat((dir / "placeholder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_NE(winplat::CreateNewLink(root + L"/full", L"x", nullptr, true), 0u);
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "full"), "data");
  EXPECT_NE(winplat::CreateNewLink(root + L"/placeholder", L"x", nullptr, true), 0u);
  EXPECT_EQ(std::filesystem::read_symlink(dir / "placeholder"), "full");
}
