// Drawing of owner-drawn menu items. There is no window system here: a drawing context is a
// recording one that keeps each operation as a line of text, which the file manager's side
// (or a test) reads back and carries out or checks.
#pragma once

#include <string>
#include <vector>

#include "winplat/menu.h"
#include "winplat/types.h"

struct HDC__;
typedef HDC__* HDC;
typedef DWORD COLORREF;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef RECT* LPRECT;

#ifndef COLOR_MENU
#define COLOR_MENU 4
#define COLOR_MENUTEXT 7
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#endif
#ifndef SM_CXSMICON
#define SM_CXSMICON 49
#endif
#ifndef DT_SINGLELINE
#define DT_LEFT 0x0000u
#define DT_VCENTER 0x0004u
#define DT_SINGLELINE 0x0020u
#define DT_NOPREFIX 0x0800u
#endif
#ifndef ODS_SELECTED
#define ODS_SELECTED 0x0001u
#define ODT_MENU 1u
#endif

struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

// The classic light theme's colours; small icons are 16 pixels.
COLORREF GetSysColor(int index);
int GetSystemMetrics(int index);

COLORREF SetTextColor(HDC dc, COLORREF colour);
BOOL FillRectWithColor(HDC dc, const RECT* rect, COLORREF colour);
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format);
// A bitmap drawn through an image list of cx x cy pictures, the mask colour transparent.
BOOL DrawMaskedBitmap(HDC dc, HBITMAP bitmap, int x, int y, int cx, int cy, COLORREF mask);
// The small icon of a file's type (by its name), as the desktop's icon theme shows it.
BOOL DrawFileTypeIcon(HDC dc, LPCWSTR fileName, int x, int y, int size);

namespace winplat {
HDC CreateRecordingDC();
void DeleteRecordingDC(HDC dc);
// The operations so far, one line each ("fill 0,0,200,140 #316ac5", "text 20,0,200,20 'x'" ...).
std::vector<std::string> RecordedOperations(HDC dc);
}  // namespace winplat
