// Menus: a tree of items (identifier, text, type, state, bitmap, owner data, submenu) that a
// menu builder fills and its caller reads back. Nothing is shown: the file manager's extension
// turns the tree into its own menu, and tests read it as data.
#pragma once

#include <string>
#include "winplat/types.h"

struct HMENU__;
typedef HMENU__* HMENU;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;

#ifndef MIIM_STATE
#define MIIM_STATE 0x0001u
#define MIIM_ID 0x0002u
#define MIIM_SUBMENU 0x0004u
#define MIIM_CHECKMARKS 0x0008u
#define MIIM_TYPE 0x0010u
#define MIIM_DATA 0x0020u
#define MIIM_STRING 0x0040u
#define MIIM_BITMAP 0x0080u
#define MIIM_FTYPE 0x0100u
#endif
#ifndef MFT_STRING
#define MFT_STRING 0x0000u
#define MFT_BITMAP 0x0004u
#define MFT_OWNERDRAW 0x0100u
#define MFT_SEPARATOR 0x0800u
#define MFS_ENABLED 0x0000u
#define MFS_GRAYED 0x0003u
#endif
#ifndef MF_BYPOSITION
#define MF_BYCOMMAND 0x0000u
#define MF_BYPOSITION 0x0400u
#endif
#ifndef WM_DRAWITEM
#define WM_DRAWITEM 0x002Bu
#define WM_MEASUREITEM 0x002Cu
#endif

struct MENUITEMINFOW {
  UINT cbSize;
  UINT fMask;
  UINT fType;
  UINT fState;
  UINT wID;
  HMENU hSubMenu;
  HBITMAP hbmpChecked;
  HBITMAP hbmpUnchecked;
  ULONG_PTR dwItemData;
  LPWSTR dwTypeData;
  UINT cch;
  HBITMAP hbmpItem;
};
typedef MENUITEMINFOW* LPMENUITEMINFOW;
typedef const MENUITEMINFOW* LPCMENUITEMINFOW;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and every submenu attached to it.
BOOL DestroyMenu(HMENU menu);
// Inserts before the item at `item` (a position with byPosition, else a command identifier);
// a position at or past the end appends.
BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info);
int GetMenuItemCount(HMENU menu);
// As on Windows: with MIIM_STRING, the text is copied into dwTypeData (cch characters) and cch
// becomes the text's length; a null dwTypeData asks for the length only.
BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
HMENU GetSubMenu(HMENU menu, int position);
UINT GetMenuItemID(HMENU menu, int position);

namespace winplat {
// The item's text as a string (empty for separators and owner-drawn items without one).
std::wstring GetMenuItemText(HMENU menu, int position);
}  // namespace winplat

// The owner-draw measure request of a menu item.
struct MEASUREITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemWidth;
  UINT itemHeight;
  ULONG_PTR itemData;
};
