// The exports that are not the menu's own: associations and owner-draw.
#include <algorithm>

#include "ArchivePreview.h"
#include "ContextMenu.h"
#include "CtmGlobals.h"
#include "FileAssoc.h"
#include "ShownText.h"
#include "TazloCtm.h"
#include "winplat/draw.h"
#include "winplat/itempath.h"

namespace {
// The preview shows its title and six names.
constexpr UINT kPreviewRows = 7;
// The product bitmap's pictures and their transparent colour.
constexpr int kProductPicture = 15;
constexpr COLORREF kProductMask = 0xDC00FF;
constexpr UINT kTextFormat = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

void DrawPreview(DRAWITEMSTRUCT* draw, HBITMAP bitmap, const std::wstring& preview) {
  HDC dc = draw->hDC;
  const RECT& area = draw->rcItem;
  const int icon = GetSystemMetrics(SM_CXSMICON);
  const int row = icon + 4;
  const bool selected = (draw->itemState & ODS_SELECTED) != 0;
  FillRectWithColor(dc, &area, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT));
  DrawMaskedBitmap(dc, bitmap, area.left + 2, area.top + 2, kProductPicture, kProductPicture, kProductMask);
  std::wstring title = CtmText(L"SHLL_MNU1_MNU14");
  // Flat among the file manager's items, the title carries the product's mark as they do.
  if (ReadMenuSettings().cascade != 1) title = MarkedText(CtmText(kFlatItemMarkKey), title);
  RECT line = {area.left + 20, area.top, area.right, area.top + row};
  DrawTextW(dc, title.c_str(), -1, &line, kTextFormat);
  size_t start = 0;
  for (int index = 1; start < preview.size(); ++index) {
    size_t bar = preview.find(L'|', start);
    if (bar == std::wstring::npos) bar = preview.size();
    // Item paths keep '\\' inside; the user reads paths with '/', and a backslash in a name as itself.
    std::wstring name = ShownText(winplat::ItemPathToUnixName(preview.substr(start, bar - start)));
    start = bar + 1;
    const LONG top = area.top + row * index;
    DrawFileTypeIcon(dc, name.c_str(), area.left + icon, top + 2, icon);
    RECT text = {area.left + 2 * icon + 2, top, area.right, top + row};
    DrawTextW(dc, name.c_str(), -1, &text, kTextFormat);
  }
}
}  // namespace

TAZLO_CTM_EXPORT uint32_t TazloCtm_Install() { return InstallAssociations(); }
TAZLO_CTM_EXPORT uint32_t TazloCtm_Uninstall() { return UninstallAssociations(); }
TAZLO_CTM_EXPORT uint32_t TazloCtm_GetFileExtLinkOpt(uint32_t* mask1, uint32_t* mask2) {
  return GetFileExtLinkOpt(mask1, mask2);
}
TAZLO_CTM_EXPORT uint32_t TazloCtm_SetFileExtLinkOpt(uint32_t mask1, uint32_t mask2) {
  return SetFileExtLinkOpt(mask1, mask2);
}

TAZLO_CTM_EXPORT uint32_t TazloCtm_OnHandleMenuMsg(uint32_t message, void* item, HBITMAP bitmap, intptr_t* result,
                                                   const wchar_t* text) {
  if (message == WM_MEASUREITEM && item) {
    auto* measure = static_cast<MEASUREITEMSTRUCT*>(item);
    const UINT row = static_cast<UINT>(GetSystemMetrics(SM_CXSMICON)) + 4;
    measure->itemHeight = std::max(measure->itemHeight, row) * kPreviewRows;
  } else if (message == WM_DRAWITEM && item) {
    // The preview text comes with the message, else from the last query. The extension loads
    // this library afresh for each call, so it hands over the preview record's archive path
    // (a text that does not end in '|'): its names are those kept, or read now (the extension
    // draws off the file manager's thread).
    std::wstring preview = text ? std::wstring(text) : LastPreviewText();
    if (!preview.empty() && preview.back() != L'|') preview = ReadPreview(preview);
    DrawPreview(static_cast<DRAWITEMSTRUCT*>(item), bitmap, preview);
  }
  if (result) *result = 1;
  return 1;
}
