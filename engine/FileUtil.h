// The engine's small file-system operations on wide disk paths. Each returns 0 or a Win32
// error code unless said otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TazloEngine.h"

bool FileExists(const wchar_t* path);
// A pipe, socket or device (also through a link) is never read as an archive: a read of one
// may wait for ever, or never end. ERROR_BAD_FILE_TYPE for one, else 0.
uint32_t RefuseSpecialFile(const wchar_t* path);
// Deletes a file, read-only or not; a link goes as a link, its target untouched.
uint32_t DeleteFileClearing(const wchar_t* path);
// Moves a file to a name that must not exist yet.
uint32_t MoveFileTo(const wchar_t* from, const wchar_t* to);
// Renames from over to in one step: to is either the old file or the complete new one,
// never missing and never partial.
uint32_t ReplaceFileWith(const wchar_t* from, const wchar_t* to);
// Removes a write operation's leftover temporary file. Only a plain file goes: a link or a
// folder under that name was not made by the writer, and clearing its attributes would act
// on whatever it points to.
void RemoveTempFile(const wchar_t* path);
// Creates the folder and every missing parent; an existing folder is success.
uint32_t CreateFolderTree(const wchar_t* path);
uint32_t GetFileTimes(const wchar_t* path, FILETIME* lastWrite, FILETIME* creation, FILETIME* lastAccess);
uint32_t ClearFileAttributes(const wchar_t* path, uint32_t mask);
// 260 characters or more.
bool IsPathTooLong(const wchar_t* path);
// The first free "<folder><name> (n)<extension>" for n = 2, 3, ... into out.
// 87 for a bad argument, 122 when the name does not fit in size characters.
uint32_t MakeUniqueName(const wchar_t* path, wchar_t* out, uint32_t size);
// A name for a write operation's temporary file in folder (the target's own folder, so the
// final rename stays on one file system): prefix + "tmp" + random letters + ".tmp", not
// existing when chosen. Nothing is created: the writer creates it exclusively (CREATE_NEW),
// so a file or link planted under that name makes the write fail instead of following it.
// 87 for a bad argument or size, 122 when the name does not fit.
uint32_t MakeTempFileName(const wchar_t* folder, const wchar_t* prefix, wchar_t* out, uint32_t size);
std::wstring MakeTempFileName(const std::wstring& folder, const wchar_t* prefix);
// Makes an update's temporary file in folder, empty, exclusively (a file or link under the
// name fails the make) and readable by its owner alone: the old archive's contents pass
// through it before it takes the archive's place and mode. Names are prefix (three
// characters at most) + a number + ".tmp". 0 or the Win32 error (ERROR_BUFFER_OVERFLOW when
// the name would be too long).
uint32_t CreatePrivateTempFile(const std::wstring& folder, const wchar_t* prefix, std::wstring& out);
// Appends each piece of text that ends before a separator, then the rest when not empty.
void SplitText(const wchar_t* text, wchar_t separator, std::vector<std::wstring>& out);

// An ISO 9660 image whose primary tree carries Rock Ridge entries, which only the extraction
// library reads with its links, modes, long names and moved folders.
bool IsRockRidgeImage(const wchar_t* path);
