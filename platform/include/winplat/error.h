// Per-thread last error and the errno to Win32 error mapping.
#pragma once

#include <string>
#include "winplat/types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

namespace winplat {
// Win32 error code for an errno value (ENOENT -> 2, EACCES -> 5, ENOSPC -> 112, ...).
DWORD Win32FromErrno(int err);
// Sets the thread's last error from errno and returns it.
DWORD SetLastErrorFromErrno();
DWORD SetLastErrorFromErrno(int err);
}  // namespace winplat
