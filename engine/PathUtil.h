// Path-string operations and the installation-folder reader used throughout the engine.
// Buffers are sized in characters; every operation leaves the buffer NUL-terminated when it
// writes. Disk paths here are POSIX paths with '/'; archive item paths are '\'-separated.
#pragma once

#include <cstdint>
#include <string>

#include "TazloEngine.h"

// The separator the engine puts between a disk folder and a name.
inline constexpr wchar_t kPathSeparator = L'/';

inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Reads "InstallPath" of HKLM "Software\Corvel\Tazlo20" into buffer, ending with a separator.
// 87 for a null buffer or size 0; the registry's code when unreadable; 13 when empty.
uint32_t GetInstallFolder(wchar_t* buffer, uint32_t size);

// The part of path before its last '\' or '/' (not the separator). Writes nothing when no
// separator stands after the first character.
void GetParentFolder(const wchar_t* path, wchar_t* buffer, uint32_t size);
// The text after the last '.', searched across separators; empty when none.
void GetExtension(const wchar_t* path, wchar_t* buffer, uint32_t size);
// The text after the last separator; the whole path when there is none or nothing follows it.
void GetFileName(const wchar_t* path, wchar_t* buffer, uint32_t size);
// The part before the last '.'; the whole path when there is none or that part is empty.
void StripExtension(const wchar_t* path, wchar_t* buffer, uint32_t size);
// folder + separator (when folder is not empty and lacks one) + name, cut to the buffer.
void JoinPath(wchar_t* buffer, uint32_t size, const wchar_t* folder, const wchar_t* name);
// Halves both while *share > 0x40000.
void ScaleProgressPair(uint64_t* share, uint64_t* total);

// String forms of the same operations, for the engine's own use.
std::wstring ParentFolderOf(const std::wstring& path);
std::wstring ExtensionOf(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
std::wstring StripExtensionOf(const std::wstring& path);
std::wstring JoinPathOf(const std::wstring& folder, const std::wstring& name);

// Case-insensitive comparisons of wide texts (the engine's matching of names and extensions).
int CompareNoCase(const wchar_t* a, const wchar_t* b);
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix);
