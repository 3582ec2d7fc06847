#include "ConsoleOptions.h"

void WipeText(std::wstring& text) {
  volatile wchar_t* p = text.data();
  for (size_t i = 0; i < text.capacity(); ++i) p[i] = 0;
  text.clear();
}

int32_t CopyTextOut(const std::wstring& text, wchar_t* buffer, uint32_t characters, bool zeroSizeIsInvalid) {
  if (!buffer || (zeroSizeIsInvalid && characters == 0)) return 87;
  if (text.size() >= characters) return 122;
  text.copy(buffer, text.size());
  buffer[text.size()] = L'\0';
  return 0;
}
