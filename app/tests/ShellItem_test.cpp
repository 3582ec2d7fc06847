// Shell items as paths: joining, copying, freeing, paths, names and icons.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "util/ShellItem.h"
#include "winplat.h"

namespace {

TEST(ShellItem, JoinCopyAndFree) {
  const ItemIdList two = ItemIdList::FromPath(L"/home/me");
  EXPECT_EQ(two.Ids(), (std::vector<std::wstring>{L"home", L"me"}));
  // An empty first list joined with two items is a copy of them.
  const ItemIdList empty;
  EXPECT_EQ(*ConcatItemIdLists(&empty, &two), two);
  EXPECT_EQ(*ConcatItemIdLists(nullptr, &two), two);
  EXPECT_EQ(CombineItemIdLists(nullptr, nullptr), nullptr);
  const ItemIdList leaf = ItemIdList::FromPath(L"docs");
  EXPECT_EQ(ItemIdListPtr(CombineItemIdLists(&two, &leaf)).GetPath(), L"/home/me/docs");
  EXPECT_EQ(GetLastItemId(two).Ids(), std::vector<std::wstring>{L"me"});
  EXPECT_TRUE(GetLastItemId(empty).IsEmpty());

  std::unique_ptr<ItemIdList> copy = CopyItemIdList(&two);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, two);
  EXPECT_EQ(CopyItemIdList(nullptr), nullptr);
  FreeItemIdList(copy);
  EXPECT_EQ(copy, nullptr);
  FreeItemIdList(copy);  // freeing a freed list does nothing
  EXPECT_EQ(copy, nullptr);
}

TEST(ShellItem, PathsNamesAndIcons) {
  testsupport::ScratchDir scratch;
  testsupport::WriteFileBytes(scratch / "a.zip", "PK");
  const std::wstring folder = winplat::Utf8ToWide(scratch.path());
  ItemIdListPtr folderItem(std::make_unique<ItemIdList>(ItemIdList::FromPath(folder)));
  EXPECT_EQ(folderItem.GetPath(), folder);
  EXPECT_EQ(folderItem.GetIconName(), L"folder");
  ItemIdListPtr file(std::make_unique<ItemIdList>(ItemIdList::FromPath(folder + L"/a.zip")));
  EXPECT_EQ(file.GetDisplayName(), L"a.zip");
  EXPECT_FALSE(file.GetIconName().empty());
  ItemIdListPtr root(std::make_unique<ItemIdList>(ItemIdList::FromPath(L"/")));
  EXPECT_EQ(root.GetPath(), L"/");
  EXPECT_EQ(root.GetDisplayName(), L"/");
  // A place that is no folder on disk has no path.
  ItemIdListPtr place(std::make_unique<ItemIdList>(ItemIdList::Virtual(L"Computer")));
  EXPECT_EQ(place.GetPath(), L"");
  EXPECT_EQ(place.GetDisplayName(), L"Computer");
  EXPECT_EQ(ItemIdListPtr().GetPath(), L"");
}

}  // namespace
