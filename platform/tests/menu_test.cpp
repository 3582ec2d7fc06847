/*
 * Checks the Windows-style popup menu calls of winplat: where positional inserts put items, and
 * which item fields, strings and submenus read back through GetMenuItemInfoW, GetMenuItemID and
 * GetSubMenu.
 */
#include <gtest/gtest.h>

#include "winplat.h"
#include "winplat/menu.h"

namespace {

// Builds an insert description that sets only the identifier, the text and the string type; the
// text field is a non-const pointer, hence the cast on a literal.
MENUITEMINFOW Item(UINT id, const wchar_t* text) {
  MENUITEMINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE;
  info.fType = MFT_STRING;
  info.wID = id;
  info.dwTypeData = const_cast<wchar_t*>(text);
  return info;
}

TEST(Menu, InsertByPositionStacksAboveEarlierItems) {
  HMENU menu = CreatePopupMenu();
  // Each item goes in at position 0 and pushes earlier ones down: after ids 1, 2 and 3 the order
  // is 3, 2, 1, with item 2 in the middle.
  for (UINT id : {1u, 2u, 3u}) {
    MENUITEMINFOW info = Item(id, id == 2 ? L"two" : L"other");
    ASSERT_TRUE(InsertMenuItemW(menu, 0, TRUE, &info));
  }
  ASSERT_EQ(GetMenuItemCount(menu), 3);
  EXPECT_EQ(GetMenuItemID(menu, 0), 3u);
  EXPECT_EQ(GetMenuItemID(menu, 2), 1u);
  EXPECT_EQ(winplat::GetMenuItemText(menu, 1), L"two");
  // Past the end appends.
  MENUITEMINFOW last = Item(9, L"last");
  // Position 100 with three items appends, so the item lands at index 3.
  ASSERT_TRUE(InsertMenuItemW(menu, 100, TRUE, &last));
  EXPECT_EQ(GetMenuItemID(menu, 3), 9u);
  DestroyMenu(menu);
}

TEST(Menu, ItemInfoReadsBackKindBitmapDataAndSubmenu) {
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  MENUITEMINFOW inner = Item(5, L"inner");
  ASSERT_TRUE(InsertMenuItemW(sub, 0, TRUE, &inner));
  MENUITEMINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP | MIIM_DATA;
  info.hSubMenu = sub;
  info.dwTypeData = const_cast<wchar_t*>(L"Tazlo");
  // An arbitrary handle value, only compared when it is read back.
  info.hbmpItem = reinterpret_cast<HBITMAP>(0x1234);
  info.dwItemData = 77;
  ASSERT_TRUE(InsertMenuItemW(menu, 0, TRUE, &info));
  MENUITEMINFOW draw = {};
  draw.cbSize = sizeof draw;
  draw.fMask = MIIM_FTYPE | MIIM_ID;
  draw.fType = MFT_OWNERDRAW;
  draw.wID = 6;
  ASSERT_TRUE(InsertMenuItemW(menu, 1, TRUE, &draw));

  // Four characters leave room for three letters and a NUL; cch then reports the full text length
  // of 5 rather than the number of characters copied.
  wchar_t text[4];
  MENUITEMINFOW out = {};
  out.cbSize = sizeof out;
  out.fMask = MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP | MIIM_DATA;
  out.dwTypeData = text;
  out.cch = 4;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &out));
  EXPECT_EQ(out.hSubMenu, sub);
  EXPECT_STREQ(text, L"Taz");  // cut to the buffer
  EXPECT_EQ(out.cch, 5u);
  EXPECT_EQ(out.hbmpItem, reinterpret_cast<HBITMAP>(0x1234));
  EXPECT_EQ(out.dwItemData, 77u);
  EXPECT_EQ(GetSubMenu(menu, 0), sub);
  // An item that opens a submenu has no identifier to return, so a value with all bits set comes
  // back.
  EXPECT_EQ(GetMenuItemID(menu, 0), 0xFFFFFFFFu);

  out.fMask = MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 6, FALSE, &out));  // by identifier
  EXPECT_EQ(out.fType, static_cast<UINT>(MFT_OWNERDRAW));
  // Only two items exist, so position 2 is refused.
  EXPECT_FALSE(GetMenuItemInfoW(menu, 2, TRUE, &out));
  EXPECT_TRUE(DestroyMenu(menu));  // and the submenu with it (the leak check sees)
}

}  // namespace
