// The writer side of the hand-over: the block is filled for one command kind, made visible
// under its names, Tazlo is started with "/shell", and the writer waits until Tazlo took it.
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"

inline constexpr DWORD kHandOverWaitMilliseconds = 10000;
// Free names are tried as name, name (2), ... name (998).
inline constexpr int kLastFreeNameNumber = 998;

// A source path split the shell's way: the folder holding it and its base name (a file's name
// without its last extension, a folder's whole name, the drive word for the root).
// 87 when the path has no separator.
DWORD SplitSourcePath(const std::wstring& path, std::wstring* folder, std::wstring* baseName);
// folder + '/' + name, with no doubled separator after the root.
std::wstring JoinFolder(const std::wstring& folder, const std::wstring& name);
bool PathIsFolder(const std::wstring& path);
bool PathExists(const std::wstring& path);
// "name" for the first, "name (n)" for the others.
std::wstring NumberedName(const std::wstring& name, int number);

// Starts Tazlo from the installation folder with the parameters that the shell would pass:
// "/shell", a path (quoted unless it starts with a quote), or both. 0 or the start's error.
DWORD StartTazlo(const wchar_t* path, bool shellMode);

// 0 on success, else a Win32 error code (87, 1287, 5, 33, 258 or the start's error).
DWORD Dispatch(int kind, const wchar_t* target, uint32_t count, const wchar_t* const* sources);
