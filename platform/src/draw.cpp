/*
 * Implements a few Win32 drawing calls against a device context that records instead of painting:
 * each call adds one text line describing it, and RecordedOperations returns these lines in order.
 * SetTextColor only stores the colour, which later DrawTextW lines include. System colours and
 * metrics are fixed values. A context comes from CreateRecordingDC and is freed with
 * DeleteRecordingDC.
 */
#include "winplat/draw.h"

#include <cstdio>
#include <new>

#include "winplat/text.h"

// The HDC handle points at this: the current text colour and the lines recorded so far.
struct HDC__ {
  COLORREF textColour = 0;
  std::vector<std::string> operations;
};

namespace {

std::string Rect(const RECT* rect) {
  char text[96];
  snprintf(text, sizeof text, "%d,%d,%d,%d", static_cast<int>(rect->left), static_cast<int>(rect->top),
           static_cast<int>(rect->right), static_cast<int>(rect->bottom));
  return text;
}

std::string Colour(COLORREF colour) {
  char text[16];
  // Prints only the low 24 bits, in the stored BBGGRR order, e.g. 0xD77800 as #d77800.
  snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(colour & 0xFFFFFF));
  return text;
}

void Record(HDC dc, std::string line) {
  // A line that cannot be stored for lack of memory is dropped silently, so no drawing call
  // throws.
  try {
    dc->operations.push_back(std::move(line));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_MENU: return 0xF0F0F0;
    case COLOR_MENUTEXT: return 0x000000;
    case COLOR_HIGHLIGHT: return 0xD77800;  // 0x00BBGGRR, as Windows keeps colours
    case COLOR_HIGHLIGHTTEXT: return 0xFFFFFF;
    default: return 0;
  }
}

// Only the small-icon width is known, at 16; every other metric is 0.
int GetSystemMetrics(int index) { return index == SM_CXSMICON ? 16 : 0; }

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  if (!dc) return 0;
  const COLORREF old = dc->textColour;
  dc->textColour = colour;
  return old;
}

BOOL FillRectWithColor(HDC dc, const RECT* rect, COLORREF colour) {
  if (!dc || !rect) return FALSE;
  Record(dc, "fill " + Rect(rect) + " " + Colour(colour));
  return TRUE;
}

int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  if (!dc || !text || !rect) return 0;
  // A negative length means the text runs to its terminating null.
  const std::wstring shown = length < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(length));
  char flags[16];
  snprintf(flags, sizeof flags, "%#x", format);
  Record(dc, "text " + Rect(rect) + " " + Colour(dc->textColour) + " " + flags + " '" + winplat::WideToUtf8(shown) + "'");
  // Reports the rectangle's height as the drawn text height, whatever the text is.
  return static_cast<int>(rect->bottom - rect->top);
}

BOOL DrawMaskedBitmap(HDC dc, HBITMAP bitmap, int x, int y, int cx, int cy, COLORREF mask) {
  if (!dc || !bitmap) return FALSE;
  char line[128];
  snprintf(line, sizeof line, "bitmap %p %d,%d %dx%d mask %s", static_cast<void*>(bitmap), x, y, cx, cy,
           Colour(mask).c_str());
  Record(dc, line);
  return TRUE;
}

BOOL DrawFileTypeIcon(HDC dc, LPCWSTR fileName, int x, int y, int size) {
  if (!dc || !fileName) return FALSE;
  char where[64];
  snprintf(where, sizeof where, "%d,%d %d", x, y, size);
  Record(dc, std::string("icon ") + where + " '" + winplat::WideToUtf8(fileName) + "'");
  return TRUE;
}

namespace winplat {
// Returns null when allocation fails; every drawing call then returns 0 or FALSE.
HDC CreateRecordingDC() { return new (std::nothrow) HDC__(); }
void DeleteRecordingDC(HDC dc) { delete dc; }
// Returns a copy of the lines; a null context gives an empty list.
std::vector<std::string> RecordedOperations(HDC dc) { return dc ? dc->operations : std::vector<std::string>(); }
}  // namespace winplat
