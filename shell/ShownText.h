// Names as the user reads them. A name byte that no code page decoded keeps its escape in our
// text, so that the name still reaches its file; shown, each such byte is the replacement
// character, as the window shows it, and the text is UTF-8 that toolkits take.
#pragma once

#include <string>
#include <string_view>

#include "winplat.h"

inline std::wstring ShownText(std::wstring_view text) {
  std::wstring shown(text);
  for (wchar_t& c : shown) {
    const char32_t u = static_cast<char32_t>(c);
    if (u >= winplat::kEscapeBase + 0x80 && u <= winplat::kEscapeBase + 0xFF) c = static_cast<wchar_t>(0xFFFD);
  }
  return shown;
}
