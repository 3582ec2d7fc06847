/*
 * A message box is imitated by printing the caption and text to stderr and reading one line from
 * stdin. For a retry/cancel box, a reply starting with r or R means retry and anything else means
 * cancel. At end of input the call returns 0 with ERROR_CANCELLED.
 */
#include "winplat/msgbox.h"

#include <cstdio>
#include <cwctype>
#include <string>

#include "winplat/error.h"
#include "winplat/text.h"


int MessageBoxW(HWND /*owner*/, LPCWSTR text, LPCWSTR caption, UINT type) {
  const bool retryCancel = (type & 0xF) == MB_RETRYCANCEL;
  std::string prompt = winplat::WideToUtf8(caption ? caption : L"") + ": " + winplat::WideToUtf8(text ? text : L"");
  prompt += retryCancel ? " [r]etry / [c]ancel? " : " [Enter] ";
  fputs(prompt.c_str(), stderr);
  fflush(stderr);
  char line[64];
  if (!fgets(line, sizeof line, stdin)) {
    fputc('\n', stderr);
    SetLastError(ERROR_CANCELLED);
    return 0;
  }
  if (!retryCancel) return IDOK;
  return (line[0] == 'r' || line[0] == 'R') ? IDRETRY : IDCANCEL;
}
