// A menu as plain data: the lists fill it and the main window turns it into its menu, so that
// what a menu offers is tested without a window.
#pragma once

#include <string>
#include <vector>

#include "winplat.h"

inline constexpr UINT kMenuSeparator = 0x800;  // MF_SEPARATOR
inline constexpr UINT kMenuGrayed = 0x1;       // MF_GRAYED
inline constexpr UINT kMenuDisabled = 0x2;     // MF_DISABLED

struct MenuItem {
  UINT id = 0;
  std::wstring text;
  UINT flags = 0;
};
using MenuItems = std::vector<MenuItem>;
