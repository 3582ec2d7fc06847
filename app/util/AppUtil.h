// Free functions that the archiver's windows, dialogs and jobs share: channel and build text,
// name checks and unique names, private temporary folders, the trash, mail, opening folders and
// web pages, file-dialog filters and shortened path texts. User texts come by string key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winplat.h"

// Product and build.
inline constexpr DWORD kConsumerProductType = 2860;
bool GetProductType();
std::wstring FormatVersionText(const std::wstring& buildNumber, const std::wstring& state);
std::wstring GetBuildText();
int ParseBuildNumber(const std::wstring& text);
int GetInstalledBuild();
int ParseBuildFromIni(const std::wstring& fileText);
bool IsRealTimeMonitorRunning();

// System.
int GetProcessorCount();
// The user's documents folder (the desktop's XDG_DOCUMENTS_DIR, else ~/Documents), made when
// missing; with one trailing separator.
std::wstring GetDocumentsFolder();
// A folder of the desktop's user-dirs file by its name ("DOCUMENTS", "DESKTOP"); empty when the
// file does not name it.
std::wstring GetXdgUserFolder(const wchar_t* name);
// A typed path that begins with "~" alone or "~/": the user's home folder in its place, as a
// shell and the desktop's file choosers take it ("~user" and a "~" inside a name stay).
std::wstring ExpandHomeFolder(const std::wstring& path);
// The text without its trailing separators ('\' or '/'), then with exactly one '/'.
std::wstring WithOneTrailingSeparator(const std::wstring& folder);

// Names and files.
bool HasNoInvalidNameChars(const std::wstring& text);
bool IsValidFileName(const std::wstring& text);
// Visible ASCII and the space (32..126): what a password may hold.
bool IsPrintableAscii(const std::wstring& text);
std::wstring MakeUniqueFileName(const std::wstring& folder, const std::wstring& title, const std::wstring& extension);

// Temporary folders live in a folder of our own (mode 0700, owned by the user) under the
// system's temporary folder, so no other user can see, plant or replace a name there.
std::wstring GetPrivateTempRoot();
// A new folder "QZLxxxx.TMP" (random hex digits), made exclusively; empty on failure. It notes
// the process that made it, so that once that process is gone without removing it (killed, or
// its machine lost) a later start knows it for an orphan.
std::wstring CreateTempFolder();
// Whether the process that made the temporary folder is known and no longer runs; a folder that
// notes no maker is never an orphan.
bool IsOrphanedTempFolder(const std::wstring& folder);
// When process pid started, in clock ticks since boot; 0 when no process has that id. With the
// id it names one process for good: an id alone is given again once its process is gone.
unsigned long long ProcessStartTicks(long pid);
bool IsOwnTempName(const std::wstring& name);
bool IsOlderThanOneDay(const std::wstring& path);
// Removes the tree; a symbolic link is removed itself, never followed.
bool DeleteFolderTree(const std::wstring& path);
// Moves the file or folder to the freedesktop trash of the user's home.
bool DeleteToRecycleBin(HWND owner, const std::wstring& path, bool noConfirmation);
bool OpenFolderWindow(const std::wstring& path);
bool OpenUrl(const std::wstring& url);

// Mail: one message per file with the file attached (the desktop's mail composer). False when
// the composer could not be started or said it failed for any of them. Waits until each helper
// ended: a helper that finds no mail program may take seconds to say so, and one that found it
// may run until the message is sent.
bool SendArchiveByMail(const std::vector<std::wstring>& paths);
// The same for one file, without waiting: the helper's process (null when it could not be
// started), whose exit status tells whether the file went to a mail program.
HANDLE StartMailHelper(const std::wstring& path);
// Whether an ended helper handed its file over (exit status 0).
bool MailHelperSucceeded(HANDLE helper);

// File-dialog filters: pairs of text and pattern separated by '|'.
std::wstring GetArchiveFileFilter();
// What the open dialog offers, in the same form: all files first, every archive kind at once,
// then each kind the window opens.
std::wstring GetOpenFileFilter();
// Whether the extension (".tgz", any case) is one of the archive kinds the open dialog offers.
bool IsOpenedArchiveExtension(const std::wstring& extension);

// The path shortened with "..." to at most `characters` characters, keeping its file name.
std::wstring CompactPathText(const std::wstring& path, size_t characters);
// A name as part of a menu item's or a button's text, shown as it is: there '&' marks the letter
// after it as the mnemonic, and "&&" is one '&'.
std::wstring NameInMenuText(const std::wstring& name);

// Web help: from the machine setting "WebHelpHost"; empty when none is configured.
std::wstring GetWebHelpUrl();
// The maker's home page: the machine setting "HomePage"; empty when none is configured.
std::wstring GetHomePageUrl();
std::wstring GetWebHelpPageUrl(const wchar_t* key);

// The argument vectors that the desktop's opener and mail composer are started with (tests
// read them; the start goes through the process layer, never a shell).
std::vector<std::wstring> OpenerCommand(const std::wstring& target);
std::vector<std::wstring> MailCommand(const std::wstring& path);
