// The dropped-file list and item lists that carry the selection between the file manager's
// extension and the shell extension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "winplat.h"
#include "winplat/shellext.h"

namespace {

std::vector<std::wstring> Paths(HDROP drop) {
  std::vector<std::wstring> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
    path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
    paths.push_back(path);
  }
  return paths;
}

TEST(DropFileList, RoundTripsItsPathsAndCutsToTheBuffer) {
  const std::vector<std::wstring> paths = {L"/a/b.zip", L"/c d/é.txt", L"/x"};
  HDROP drop = CreateDropFileList(paths);
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(Paths(drop), paths);
  wchar_t small[4];
  EXPECT_EQ(DragQueryFileW(drop, 0, small, 4), 8u);  // the whole length, the text cut
  EXPECT_EQ(std::wstring(small), L"/a/");
  EXPECT_EQ(DragQueryFileW(drop, 3, small, 4), 0u);
  GlobalFree(drop);

  HDROP empty = CreateDropFileList({});
  EXPECT_EQ(DragQueryFileW(empty, 0xFFFFFFFFu, nullptr, 0), 0u);
  GlobalFree(empty);
}

// A list damaged by its sender is refused, never read outside its block.
TEST(DropFileList, DamagedListsGiveNothing) {
  struct Case {
    const char* what;
    DWORD offset;
    BOOL wide;
    bool terminated;
  };
  const Case cases[] = {
      {"offset past the block", 4096, TRUE, true},
      {"offset inside the header", 4, TRUE, true},
      {"offset off a character boundary", sizeof(DROPFILES) + 1, TRUE, true},
      {"narrow text", sizeof(DROPFILES), FALSE, true},
      {"last path without its NUL", sizeof(DROPFILES), TRUE, false},
  };
  for (const Case& c : cases) {
    const std::wstring text = L"/a/b.zip";
    const size_t characters = text.size() + (c.terminated ? 2 : 0);
    HGLOBAL block = GlobalAlloc(0, sizeof(DROPFILES) + characters * sizeof(wchar_t));
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    header->pFiles = c.offset;
    header->fWide = c.wide;
    std::memcpy(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES), text.c_str(), text.size() * sizeof(wchar_t));
    EXPECT_EQ(DragQueryFileW(block, 0xFFFFFFFFu, nullptr, 0), 0u) << c.what;
    EXPECT_EQ(DragQueryFileW(block, 0, nullptr, 0), 0u) << c.what;
    GlobalFree(block);
  }
  EXPECT_EQ(DragQueryFileW(nullptr, 0xFFFFFFFFu, nullptr, 0), 0u);
}

TEST(ItemList, CarriesAPathThatFits) {
  wchar_t path[1024];
  LPITEMIDLIST list = ILCreateFromPathW(L"/home/a folder");
  ASSERT_TRUE(SHGetPathFromIDListW(list, path));
  EXPECT_EQ(std::wstring(path), L"/home/a folder");
  ILFree(list);
  LPITEMIDLIST tooLong = ILCreateFromPathW(std::wstring(1024, L'x').c_str());
  EXPECT_FALSE(SHGetPathFromIDListW(tooLong, path));
  EXPECT_EQ(path[0], L'\0');
  ILFree(tooLong);
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

TEST(Guid, PrintsInRegistryForm) {
  EXPECT_EQ(GuidToString(IID_IContextMenu3), L"{BCFCE0A0-EC17-11D0-8D10-00A0C90F2719}");
}

}  // namespace
