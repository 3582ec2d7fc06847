// Console: standard handles, wide output as UTF-8, Ctrl+C handling and password input.
#pragma once

#include <string_view>
#include "winplat/types.h"

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);

// Handlers run on an ordinary thread of their own (never inside a signal handler), the last
// added first, until one returns TRUE. SIGINT is CTRL_C_EVENT; SIGHUP and SIGTERM are
// CTRL_CLOSE_EVENT, after which the process ends whatever the handlers answer. When no
// handler takes CTRL_C_EVENT the process ends as Ctrl+C ends it. A null handler with add
// TRUE ignores Ctrl+C, with add FALSE restores it.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

// The standard handles are fixed values that CloseHandle refuses; ReadFile and WriteFile
// take them.
HANDLE GetStdHandle(DWORD which);
BOOL WriteConsoleW(HANDLE output, const void* buffer, DWORD chars, LPDWORD written,
                   LPVOID reserved);

namespace winplat {
// Whether SIGHUP or SIGTERM has arrived since handlers were first added: the process then ends
// by that signal once the handlers' thread has run them, also when the signal came as the
// program was about to end.
bool EndRequested();
// Called first in main(), before any thread exists: SIGINT, SIGHUP and SIGTERM are then taken by
// the handlers' thread alone, which SettleEndRequest can wait for.
void BlockSignalsForWatcher();
// Called last, on the way out, by a program that called BlockSignalsForWatcher: waits until the
// handlers' thread has noted every signal it took and takes no more. True when a termination
// request came (the handlers' thread then ends the process); one that came meanwhile and waits
// ends the process here, by its signal, and so does one that comes after it returned false,
// until the process is gone. SIGINT is no longer taken.
bool SettleEndRequest();
// Writes wide text to standard output (or error) as UTF-8.
bool ConsoleWrite(std::wstring_view text, bool toError = false);
// Reads one line from standard input without echo when it is a terminal. At most
// capacity - 1 characters are kept (the rest of the line is read and dropped), the buffer
// always ends in NUL, and every intermediate copy is wiped. False at end of input with
// nothing read, or for a bad buffer. cancelFd, when not -1, ends the wait as soon as it becomes
// readable (false, ERROR_CANCELLED, nothing kept), with the terminal's echo restored.
bool ReadPasswordLine(wchar_t* buffer, size_t capacity, int cancelFd = -1);
}  // namespace winplat
