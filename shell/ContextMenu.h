// The archiver's items of the file manager's context menu: built into the platform's menu
// object with one command record per item, and carried out when one is chosen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TazloCtm.h"

// Explorer menu settings under HKEY_CURRENT_USER's product key, read at every query.
struct MenuSettings {
  uint32_t explorerMenu = 1;
  uint32_t newFolder = 1;
  uint32_t cascade = 0;
  uint32_t mask = 823;  // bits 0, 1, 2, 4, 5, 8, 9
};
MenuSettings ReadMenuSettings();

enum MenuMaskBit : uint32_t {
  kMaskExtractDialog = 1u << 0,
  kMaskExtractHere = 1u << 1,
  kMaskExtractToName = 1u << 2,
  kMaskCompressForArchive = 1u << 3,
  kMaskExtractHereSmart = 1u << 4,
  kMaskPreview = 1u << 5,
  kMaskCompressDialog = 1u << 8,
  kMaskCompressZip = 1u << 9,
  kMaskCompressStamped = 1u << 10,
  kMaskCompress7z = 1u << 11,
  kMaskCompressMail = 1u << 16,
  kMaskElevated = 1u << 17,
  kMaskCompressSfx = 1u << 18,
};

// The mark of the items that stand flat among the file manager's own ("Tazlo: %s").
inline constexpr wchar_t kFlatItemMarkKey[] = L"SHLL_MNU0_TXT03";
// The text in the mark's format; the text alone when the format has no place for it.
std::wstring MarkedText(const std::wstring& format, const std::wstring& text);

// A name shortened to fit `characters` (counting the terminator), ending in "...".
std::wstring CompactName(const std::wstring& name, size_t characters);
// The preview item's text of the last query ("name|name|...|").
std::wstring LastPreviewText();
