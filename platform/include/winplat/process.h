// Processes: started from an argument vector with posix_spawn (never through a shell) and waited
// for with WaitForSingleObject. "X.exe" names the program X in the installation folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>
#include "winplat/types.h"

#ifndef CREATE_UNICODE_ENVIRONMENT
#define CREATE_NO_WINDOW 0x08000000u
#define CREATE_NEW_CONSOLE 0x00000010u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#endif
#ifndef STARTF_USESHOWWINDOW
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u
#endif

// Accepted and ignored: there are no windows or desktops to set up for the child.
struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // the child's main thread: waitable, signalled with the process
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// The command line is split into arguments by the Windows rules; the program is the
// application name when given, else the first argument.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while running; after a TerminateProcess the code given there; after any other
// signal 128 + the signal number.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);
DWORD GetCurrentProcessId();
HANDLE GetCurrentProcess();

namespace winplat {

// Starts argv[0] (a path; without '/' it is searched on PATH) with the arguments argv exactly as
// given. Returns a process handle, or null with the last error set (2 when there is no program).
HANDLE StartProcess(const std::vector<std::wstring>& argv, const std::wstring& workingFolder = {});

// The arguments of a Windows command line: the program name up to the first blank (or within
// quotes), then arguments split at blanks, with quotes and backslash-escaped quotes.
std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine);
// One argument quoted so that SplitCommandLine gives it back unchanged.
std::wstring QuoteCommandLineArgument(std::wstring_view argument);

// A program named the Windows way ("Tazlo.exe", any case): ".exe" dropped; without a folder it
// is looked up in the installation folder (the running program's folder).
std::wstring ResolveProgramPath(std::wstring_view name);

// When process pid started, in clock ticks since the machine started (a pid that is used again
// belongs to a process that started later); 0 when no such process runs or it cannot be told.
unsigned long long ProcessStartTime(DWORD pid);

// This process's mark, for the names of files it leaves while it works (a hidden copy): its id,
// its start time, its PID and time namespaces and the machine's boot, as
// "<pid>-<start>-<pid namespace>-<time namespace>-<boot id>". A part that cannot be read is 0.
const std::string& OwnProcessMark();

// Whether the process that a mark names (OwnProcessMark's form) is proven gone: it ran in this
// boot and in the namespaces of this process, and no process has its id now or the one that has
// it started at another time. An id names a process only within its PID namespace: a mark of
// another namespace, another boot (or another machine sharing the folder), or one that cannot be
// read is never proven gone.
bool ProcessMarkGone(std::string_view mark);

// Whether a name "<prefix><mark>-<number>", as a process names what it leaves while it works,
// names a maker that is proven gone (ProcessMarkGone); false for any other name.
bool MarkedNameMakerGone(std::string_view name, std::string_view prefix);

// The working folder that an extraction into "a folder when needed" makes in its target begins
// so, followed by its maker's mark and "-<number>".
inline constexpr char kWorkFolderPrefix[] = ".tazlo-part-";

// Removes from folder (in the system's form) each folder (never a link) whose name is
// "<prefix><mark>-<number>" with a maker proven gone (MarkedNameMakerGone), with all it holds:
// the links in it go as links, never followed, and nothing on another file system is walked.
void SweepMarkedFolders(const std::string& folder, std::string_view prefix);

}  // namespace winplat
