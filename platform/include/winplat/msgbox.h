// Message boxes of libraries that have no window of their own (the install helper). There is
// no window system in them here: the box asks on standard error and takes the answer from a
// line of standard input. No answer (end of input, no input) means the box could not be shown.
#pragma once

#include "winplat/types.h"

#ifndef MB_OK
#define MB_OK 0x0u
#define MB_RETRYCANCEL 0x5u
#define MB_ICONINFORMATION 0x40u
#define IDOK 1
#define IDCANCEL 2
#define IDRETRY 4
#endif

// IDOK, IDRETRY or IDCANCEL; 0 with the last error set when no answer came. A line starting
// with 'r' (any case) retries, any other line cancels a Retry/Cancel box.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
