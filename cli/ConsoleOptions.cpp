/*
 * Hands option texts to the engine: a text needs its length plus one slot for the terminator, so a
 * 4-character text returns 122 below 5 slots, and a missing buffer returns 87.
 */
#include "ConsoleOptions.h"

int32_t CopyTextOut(const std::wstring& text, wchar_t* buffer, uint32_t characters, bool zeroSizeIsInvalid) {
  if (!buffer || (zeroSizeIsInvalid && characters == 0)) return 87;
  if (text.size() >= characters) return 122;
  text.copy(buffer, text.size());
  buffer[text.size()] = L'\0';
  return 0;
}

int32_t CopySecretOut(const winplat::CSecret& secret, wchar_t* buffer, uint32_t characters) {
  if (!buffer) return 87;
  if (secret.WideLength() >= characters) {
    if (characters) buffer[0] = L'\0';
    return 122;
  }
  secret.CopyTo(buffer, characters);
  return 0;
}
