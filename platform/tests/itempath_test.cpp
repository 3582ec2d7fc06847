#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
    {L"C:x", false, ItemPathVerdict::kOk, L"x"},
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
  EXPECT_EQ(ItemToDiskPath(L"/t", L"Docs\\a\\x.txt", L"docs\\a", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(out, L"/t/x.txt");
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

TEST(ItemPath, LinksOnTheWayRefuse) {
  testsupport::ScratchDir dir;
  const std::string target = dir / "target";
  std::filesystem::create_directories(target + "/real");
  std::filesystem::create_directories(dir / "elsewhere");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (target + "/link").c_str()), 0);
  const std::wstring folder = winplat::Utf8ToWide(target);
  std::wstring out;
  EXPECT_EQ(ItemToDiskPath(folder, L"real\\x", L"", false, 0, &out), ItemPathVerdict::kOk);
  EXPECT_EQ(ItemToDiskPath(folder, L"link\\x", L"", false, 0, &out), ItemPathVerdict::kRefused);
  EXPECT_EQ(ItemToDiskPath(folder, L"link\\deeper\\x", L"", false, 0, &out), ItemPathVerdict::kRefused);
  // A folder entry that is itself a link is not entered; a file entry named as the link
  // replaces the link later (never writing through it), so its path is given.
  EXPECT_EQ(ItemToDiskPath(folder, L"link", L"", true, 0, &out), ItemPathVerdict::kRefused);
  EXPECT_EQ(ItemToDiskPath(folder, L"link", L"", false, 0, &out), ItemPathVerdict::kOk);
  // A link above the target folder is the caller's choice of folder, not an item's doing.
  const std::string viaLink = dir / "via";
  ASSERT_EQ(symlink(target.c_str(), viaLink.c_str()), 0);
  EXPECT_EQ(ItemToDiskPath(winplat::Utf8ToWide(viaLink), L"real\\x", L"", false, 0, &out), ItemPathVerdict::kOk);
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
