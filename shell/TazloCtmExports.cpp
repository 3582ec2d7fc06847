// The exports that are not the menu's own: associations and owner-draw.
#include <algorithm>

#include "FileAssoc.h"
#include "TazloCtm.h"

namespace {
// The small-icon width of the desktop's menus.
constexpr UINT kSmallIconWidth = 16;
// The preview shows its title and six names.
constexpr UINT kPreviewRows = 7;
}  // namespace

TAZLO_CTM_EXPORT uint32_t TazloCtm_Install() { return InstallAssociations(); }
TAZLO_CTM_EXPORT uint32_t TazloCtm_Uninstall() { return UninstallAssociations(); }
TAZLO_CTM_EXPORT uint32_t TazloCtm_GetFileExtLinkOpt(uint32_t* mask1, uint32_t* mask2) {
  return GetFileExtLinkOpt(mask1, mask2);
}
TAZLO_CTM_EXPORT uint32_t TazloCtm_SetFileExtLinkOpt(uint32_t mask1, uint32_t mask2) {
  return SetFileExtLinkOpt(mask1, mask2);
}

TAZLO_CTM_EXPORT uint32_t TazloCtm_OnHandleMenuMsg(uint32_t message, void* item, HBITMAP, intptr_t* result,
                                                   const wchar_t*) {
  if (message == WM_MEASUREITEM && item) {
    auto* measure = static_cast<MEASUREITEMSTRUCT*>(item);
    measure->itemHeight = std::max(measure->itemHeight, kSmallIconWidth + 4) * kPreviewRows;
  }
  // Drawing belongs to the file manager's extension, which has the toolkit to draw with.
  if (result) *result = 1;
  return 1;
}
