// Path-string operations, the product key and the installation folder: one set for the engine
// and every front end. Buffers are sized in characters; every operation leaves the buffer
// NUL-terminated when it writes, and does nothing for a null argument or a zero size. Disk
// paths are POSIX paths with '/'; archive item paths are '\'-separated, and both split a path.
// Separators and dots are found at index 1 or later, so a leading one never splits.
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"

// The product key under HKEY_LOCAL_MACHINE and its installation-folder value.
extern const wchar_t kProductKey[];
extern const wchar_t kInstallPathValue[];

// The separator put between a disk folder and a name.
inline constexpr wchar_t kPathSeparator = L'/';

inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The part of path before its last separator. Writes nothing when there is none.
void GetParentFolder(const wchar_t* path, wchar_t* buffer, uint32_t size);
// The text after the last '.', searched across separators; empty when none.
void GetExtension(const wchar_t* path, wchar_t* buffer, uint32_t size);
// The text after the last separator; the whole path when there is none or nothing follows it.
void GetFileName(const wchar_t* path, wchar_t* buffer, uint32_t size);
// The part before the last '.'; the whole path when there is none.
void StripExtension(const wchar_t* path, wchar_t* buffer, uint32_t size);
// folder + '/' (when folder is not empty and does not end with a separator) + name, cut to fit.
void JoinPath(wchar_t* buffer, uint32_t size, const wchar_t* folder, const wchar_t* name);

// An archive item path as a person reads it: '/' between its parts, as every other path on this
// system shows, and a backslash that is part of a name as itself. The engine's records keep '\\'.
std::wstring DisplayPathOf(const std::wstring& path);

// String forms of the same operations.
std::wstring ParentFolderOf(const std::wstring& path);
std::wstring ExtensionOf(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
std::wstring StripExtensionOf(const std::wstring& path);
std::wstring FileTitleOf(const std::wstring& path);  // the file name without its extension
// The name of the folder an archive extracts into: its file name (on disk, after the last '/')
// without its extension, and without ".tar" before a compression extension ("sample.tar.gz",
// "sample.tgz" -> "sample").
std::wstring ArchiveFolderNameOf(const std::wstring& path);
std::wstring JoinPathOf(const std::wstring& folder, const std::wstring& name);
// An archive's file name without its archive extension, a compressed tar's two at once
// ("sample.tar.gz" -> "sample", "sample.tgz" -> "sample", "a.zip" -> "a"); a name whose only
// dot leads it stays whole.
std::wstring StripArchiveExtension(const std::wstring& name);
// The extension of a disk path's file name, with its dot (".7z"); empty when the name has none
// or its only dot leads it.
std::wstring DiskExtensionOf(const std::wstring& path);
// The format of archive that a new archive's name asks for by its extension (any case): ".zip"
// a zip, ".7z" a 7z, any other name neither.
enum class MadeArchiveFormat { kNone, kZip, k7z };
MadeArchiveFormat MadeFormatOfName(const std::wstring& path);
// Whether a disk path (or a file name) names a compressed tar (".tar.gz", ".tgz", ".tar.bz2",
// ".tar.xz", ...): listing one means decompressing all of it. The name is what follows the last
// '/': a backslash is part of a name on disk. The one answer for the engine, the extraction
// library and the shell.
bool IsCompressedTarName(const std::wstring& path);

// Case-insensitive comparisons of wide texts (matching of names and extensions).
int CompareNoCase(const wchar_t* a, const wchar_t* b);
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix);

// Halves both while *scaled > 0x40000, so that scaled (a share of a total, or the total of a
// progress control) and the value that goes with it keep their ratio within what the receiver
// takes. Nothing for a null pointer.
void ScaleProgressPair(uint64_t* scaled, uint64_t* other);

// A string value of the product key, cut to the buffer; 87 for bad arguments, the registry's
// code when unreadable, 13 when the value is not a string.
DWORD ReadProductValue(wchar_t* buffer, uint32_t size, const wchar_t* valueName);
// The installation folder ("InstallPath" of the product key), ending with a separator; 13 when
// empty, 122 when the separator does not fit. An installation with its own machine hive is its
// own folder, and a value there left from another place is rewritten. Where the registry names
// none, the program's own folder is the installation when the engine lies in it.
DWORD GetInstallFolder(wchar_t* buffer, uint32_t size);
// The same answer, leaving the stored value as it is: for a library whose host program asked
// GetInstallFolder before it loaded the library.
DWORD FindInstallFolder(wchar_t* buffer, uint32_t size);
// What GetInstallFolder mends, alone: the stored value of an installation with its own hive is
// rewritten when it names another place. Nothing is read for any other installation.
void MendInstallFolder();
