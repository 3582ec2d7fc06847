// The POSIX mode of a file, for what the archive writers store beside the Win32 attributes.
#pragma once

#include <string>

namespace winplat {
// Type and permission bits (st_mode) of the file at path, following links; false when the
// file cannot be examined.
bool GetUnixMode(const std::wstring& path, unsigned* mode);
}  // namespace winplat
