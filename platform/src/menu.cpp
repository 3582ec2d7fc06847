/*
 * Win32 menus are kept as heap objects that hold a vector of items, and a menu handle is a pointer
 * to one of them. InsertMenuItemW builds an item from a MENUITEMINFOW, and GetMenuItemInfoW reads
 * fields back under the same fMask bits. Both look items up through Find, either by position or by
 * command id. DestroyMenu frees a menu together with every submenu attached to its items.
 */
#include "winplat/menu.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

#include "winplat/error.h"

// Defaults match a plain enabled string item, so fields not named in fMask keep these values.
struct MenuItem {
  UINT type = MFT_STRING;
  UINT state = MFS_ENABLED;
  UINT id = 0;
  HMENU submenu = nullptr;
  HBITMAP bitmap = nullptr;
  ULONG_PTR data = 0;
  std::wstring text;
};

// Item positions are indices into this vector, so inserting shifts every later item up by one.
struct HMENU__ {
  std::vector<MenuItem> items;
};

namespace {

// Sets *position to the index found. By id, the first item with that id and no submenu wins, so an
// entry that opens a submenu is never matched by id.
MenuItem* Find(HMENU menu, UINT item, BOOL byPosition, size_t* position) {
  if (!menu) return nullptr;
  if (byPosition) {
    if (item >= menu->items.size()) return nullptr;
    *position = item;
    return &menu->items[item];
  }
  for (size_t i = 0; i < menu->items.size(); ++i) {
    if (menu->items[i].id == item && !menu->items[i].submenu) {
      *position = i;
      return &menu->items[i];
    }
  }
  return nullptr;
}

}  // namespace

// Both kinds of menu are the same empty object, or null if allocation fails.
HMENU CreateMenu() { return new (std::nothrow) HMENU__(); }
HMENU CreatePopupMenu() { return new (std::nothrow) HMENU__(); }

BOOL DestroyMenu(HMENU menu) {
  if (!menu) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Submenus are destroyed first, each recursively with its own, and then the parent is deleted.
  for (MenuItem& item : menu->items) {
    if (item.submenu) DestroyMenu(item.submenu);
  }
  delete menu;
  return TRUE;
}

BOOL InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOW info) {
  if (!menu || !info || info->cbSize != sizeof(MENUITEMINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MenuItem made;
  const UINT mask = info->fMask;
  if (mask & (MIIM_FTYPE | MIIM_TYPE)) made.type = info->fType;
  if (mask & MIIM_STATE) made.state = info->fState;
  if (mask & MIIM_ID) made.id = info->wID;
  if (mask & MIIM_SUBMENU) made.submenu = info->hSubMenu;
  if (mask & MIIM_BITMAP) made.bitmap = info->hbmpItem;
  if (mask & MIIM_DATA) made.data = info->dwItemData;
  // Text is taken under MIIM_STRING, or under MIIM_TYPE only when no separator, owner-draw or
  // bitmap flag is set.
  const bool hasText = (mask & MIIM_STRING) || ((mask & MIIM_TYPE) && (info->fType & (MFT_SEPARATOR | MFT_OWNERDRAW | MFT_BITMAP)) == 0);
  if (hasText && info->dwTypeData) made.text = info->dwTypeData;
  // The default place is the end: a position past the last item, or an id that Find does not
  // match, appends.
  size_t at = menu->items.size();
  if (byPosition) {
    if (item < at) at = item;
  } else {
    size_t found = 0;
    if (Find(menu, item, FALSE, &found)) at = found;
  }
  try {
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(made));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  if (!menu) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  return static_cast<int>(menu->items.size());
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
  size_t position = 0;
  MenuItem* found = Find(menu, item, byPosition, &position);
  if (!found || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const UINT mask = info->fMask;
  if (mask & (MIIM_FTYPE | MIIM_TYPE)) info->fType = found->type;
  if (mask & MIIM_STATE) info->fState = found->state;
  if (mask & MIIM_ID) info->wID = found->id;
  if (mask & MIIM_SUBMENU) info->hSubMenu = found->submenu;
  if (mask & MIIM_BITMAP) info->hbmpItem = found->bitmap;
  if (mask & MIIM_DATA) info->dwItemData = found->data;
  if (mask & (MIIM_STRING | MIIM_TYPE)) {
    // Copies at most cch-1 characters and terminates them. cch is then set to the full length, so
    // text of 10 with cch 4 copies 3 characters and reports 10.
    if (info->dwTypeData && info->cch > 0) {
      const size_t copied = std::min<size_t>(found->text.size(), info->cch - 1);
      wmemcpy(info->dwTypeData, found->text.data(), copied);
      info->dwTypeData[copied] = L'\0';
    }
    info->cch = static_cast<UINT>(found->text.size());
  }
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return nullptr;
  return menu->items[static_cast<size_t>(position)].submenu;
}

UINT GetMenuItemID(HMENU menu, int position) {
  // 0xFFFFFFFF stands for a bad position or for an item that opens a submenu.
  if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return 0xFFFFFFFFu;
  const MenuItem& item = menu->items[static_cast<size_t>(position)];
  return item.submenu ? 0xFFFFFFFFu : item.id;
}

namespace winplat {
std::wstring GetMenuItemText(HMENU menu, int position) {
  if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return {};
  return menu->items[static_cast<size_t>(position)].text;
}
}  // namespace winplat
