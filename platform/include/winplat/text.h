// Wide text (wchar_t, UTF-32 here) and its conversions. The OS boundary is UTF-8; bytes that
// are not valid UTF-8 map losslessly to U+DC80..U+DCFF and back.
#pragma once

#include <string>
#include <string_view>
#include "winplat/types.h"

namespace winplat {
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);
}  // namespace winplat
