// The POSIX mode of a file, for what the archive writers store beside the Win32 attributes.
#pragma once

#include <string>

#include "winplat/types.h"

namespace winplat {
// Type and permission bits (st_mode) of the file at path, following links; false when the
// file cannot be examined.
bool GetUnixMode(const std::wstring& path, unsigned* mode);
// Gives the open file a program's mode (a self-extractor): every permission the user's
// file-creation mask allows, 0755 under 022. False with the last error set.
bool MakeExecutable(HANDLE file);

// The process's file-creation mask (umask), read without changing it.
unsigned FileCreationMask();
// The permission bits an extracted item gets from the mode its archive stored, as tar and
// unzip give them to a user: the read, write and run bits under the file-creation mask; never
// set-user-id, set-group-id or sticky.
unsigned ExtractedPermissions(unsigned storedMode);
// Gives the open file the permission bits mode (as ExtractedPermissions made them). False with
// the last error set.
bool SetOpenFilePermissions(HANDLE file, unsigned mode);
// Gives the folder at path (never followed through a link at its name) the permission bits
// mode and, when set, the time lastWrite. False with the last error set.
bool SetFolderPermissionsAndTime(const std::wstring& path, unsigned mode, const FILETIME* lastWrite);
// The device and inode of what path names, following links unless told not to: the same pair is
// the same file or folder.
bool GetFileIdentity(const std::wstring& path, unsigned long long* device, unsigned long long* inode,
                     bool followLinks = true);
// The same pair for an open file.
bool GetOpenFileIdentity(HANDLE file, unsigned long long* device, unsigned long long* inode);
}  // namespace winplat
