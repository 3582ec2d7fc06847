// Files, folders, find, attributes and file times over POSIX. Paths are '/'-separated wide
// text, converted to UTF-8 (with the lossless escape of invalid bytes) at the OS boundary.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "winplat/types.h"

// Access rights
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define DELETE 0x00010000u

// Share modes (accepted; Linux has no mandatory sharing)
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

// Dispositions
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes and flags
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
// Our own: with CREATE_NEW, the file has no name while it is written (O_TMPFILE) and is linked
// under its name by CloseHandle, so that a process killed mid-write leaves nothing behind. Where
// the file system cannot, it is an ordinary named file. FILE_FLAG_OWNER_ONLY makes it readable by
// its owner alone (mode 0600), for files that carry another file's contents.
#define FILE_FLAG_UNNAMED_UNTIL_CLOSE 0x00200000u
#define FILE_FLAG_OWNER_ONLY 0x00100000u
// Our own: opens a regular file only; a pipe, socket, device or folder fails with
// ERROR_BAD_FILE_TYPE without being opened for reading.
#define FILE_FLAG_REGULAR_ONLY 0x00080000u

// Seek origins and sentinels
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// MoveFileEx flags
#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4u
#define MOVEFILE_WRITE_THROUGH 0x8u

// ReplaceFile flags and failures
#define REPLACEFILE_WRITE_THROUGH 0x1u
#define REPLACEFILE_IGNORE_MERGE_ERRORS 0x2u
#define REPLACEFILE_IGNORE_ACL_ERRORS 0x4u

struct OVERLAPPED;  // asynchronous I/O is not offered; callers pass null
typedef OVERLAPPED* LPOVERLAPPED;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
typedef WIN32_FILE_ATTRIBUTE_DATA* LPWIN32_FILE_ATTRIBUTE_DATA;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write);

DWORD GetFileAttributesW(LPCWSTR name);
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

BOOL DeleteFileW(LPCWSTR name);
BOOL RemoveDirectoryW(LPCWSTR name);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
// Creates every missing folder of the chain; returns a Win32 code (183 when it already exists).
int SHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* security);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
// The replacement file takes the replaced file's name in one rename (same file system), after
// taking its permission mode and, where allowed, its owner and group; the replaced file must
// exist. With a backup name the old file stays reachable under it. Failures as Windows gives
// them: ERROR_UNABLE_TO_MOVE_REPLACEMENT leaves both files as they were (the replacement's mode
// may have changed); ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves the old file under the backup name.
BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                  LPVOID exclude, LPVOID reserved);

DWORD GetTempPathW(DWORD size, LPWSTR buffer);
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* filePart);
BOOL PathFileExistsW(LPCWSTR path);

// Locks on the open file from offset 0 (the overlapped offset is not offered); a lock goes
// with the handle, also when its process dies. A read lock takes a file opened for reading,
// an exclusive one a file opened for writing.
#define LOCKFILE_FAIL_IMMEDIATELY 0x1u
#define LOCKFILE_EXCLUSIVE_LOCK 0x2u
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                LPOVERLAPPED overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                  LPOVERLAPPED overlapped);

namespace winplat {
// The folders that the platform makes on a thread while a record is the run's there
// (COutputRunScope), whichever way (by name or through held folders), the missing parents of a
// target too: a run that fails and keeps nothing takes them back. A folder that was there before
// is never noted.
class CMadeFolders {
 public:
  CMadeFolders() = default;
  CMadeFolders(const CMadeFolders&) = delete;
  CMadeFolders& operator=(const CMadeFolders&) = delete;
  // Removes the folders noted that are empty, the deepest first (a folder that holds only
  // noted ones goes with them).
  void RemoveEmpty();
  // Where the platform has made a folder.
  static void Note(const std::wstring& path);
  // Whether the calling thread's run made the folder at path (looked up one by one: asked only
  // where a folder stands in an item's way).
  static bool Made(const std::wstring& path);

 private:
  std::mutex mutex_;
  std::vector<std::wstring> made_;
};

// Win32 code of SHCreateDirectoryExW: 0, ERROR_ALREADY_EXISTS when the folder was there,
// ERROR_DIRECTORY when a non-folder is in the way, else the failure's code.
DWORD CreateDirectoryChain(const std::wstring& path);
// The file descriptor behind a file handle (also the standard handles), or -1.
int FdFromHandle(HANDLE file);
// Whether closing the handle only closes its file: it has its name already, and is not to be
// deleted on close.
bool ClosesOnlyItsFile(HANDLE file);
// SetFileAttributesW on an open file: the file itself, without looking its name up again.
bool SetOpenFileAttributes(HANDLE file, DWORD attributes);
// A file handle over an open descriptor; the handle closes it when it owns it.
HANDLE HandleFromFd(int fd, bool owns);
// A new file that never has a name, in folder, open for reading and writing by its owner alone:
// it lives as long as its handle, so no end of the process, a kill included, leaves it behind
// (a decoded copy under $TMPDIR). Where the file system has no unnamed files, it is
// CreateBrieflyNamedFile's. INVALID_HANDLE_VALUE and the last error on failure.
HANDLE CreateNamelessFile(const std::wstring& folder);
// Briefly named files begin so; the rest is their maker's mark (OwnProcessMark) and "-<n>".
inline constexpr std::string_view kBriefNamePrefix = ".tazlo-brief-";
// A new file in folder as CreateNamelessFile makes one, for file systems without unnamed files:
// made under a fresh name that carries this process's mark and removed at once. A kill between
// the two leaves the name; the next such file made in the folder removes the names whose makers
// are proven gone first.
HANDLE CreateBrieflyNamedFile(const std::wstring& folder);
// A name under which this process opens the open file again, while the handle is open (a
// nameless file included); empty for a handle that is no file.
std::wstring ReopenableName(HANDLE file);
// Win32 attributes of a POSIX mode and name (HIDDEN for dot-names, READONLY from the
// owner write bit).
DWORD AttributesFromMode(unsigned mode, const std::wstring& name);
// The names a folder holds (without "." and ".."), counted without looking at any of them;
// false (last error set) when the folder cannot be read. No path length limit applies.
bool CountFolderEntries(const std::wstring& folder, size_t* count);
}  // namespace winplat
