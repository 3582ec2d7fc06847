// The POSIX mode of a file, for what the archive writers store beside the Win32 attributes.
#pragma once

#include <string>

#include "winplat/types.h"

namespace winplat {
// Type and permission bits (st_mode) of the file at path, following links; false when the
// file cannot be examined.
bool GetUnixMode(const std::wstring& path, unsigned* mode);
// Lets whoever may read the open file run it too (a self-extractor): each read bit gains its
// execute bit, so the user's file-creation mask still holds. False with the last error set.
bool MakeExecutable(HANDLE file);
}  // namespace winplat
