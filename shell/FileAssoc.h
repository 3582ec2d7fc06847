// The 24 archive extensions that Tazlo opens: their ProgIDs in our registry (HKEY_CLASSES_ROOT
// is a view of HKLM\Software\Classes), the link of each extension, the previous owner kept for
// unlinking, and the same on the desktop through freedesktop's MIME defaults.
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"

struct FileAssocRow {
  const wchar_t* extension;
  const wchar_t* progId;
  uint32_t iconIndex;
  uint32_t mask1Bit;
  uint32_t mask2Bit;
  bool dropHandler;
  const char* mimeType;  // the desktop's type for the extension
  bool ownGlob;          // Debian has no type for this extension: our MIME definition adds it
};

inline constexpr int kFileAssocRowCount = 24;
extern const FileAssocRow kFileAssocRows[kFileAssocRowCount];
extern const wchar_t kBackupValueName[];

// The linked-now flags (1 until refreshed), all of them or one row's.
bool IsRowLinkedNow(int row);
void RefreshLinkedNow();
void RefreshLinkedNow(int row);
// Whether the row's files open with Tazlo now: the desktop's default for the row's type is our
// entry (where there is no desktop, whether our registry links the extension).
bool IsRowLinked(int row);
bool IsRowLinkedInRegistry(int row);

// The row whose extension ends the name, ignoring case; -1 when none.
int FindRowForPath(const std::wstring& path);

DWORD InstallAssociations();
DWORD UninstallAssociations();
DWORD GetFileExtLinkOpt(uint32_t* mask1, uint32_t* mask2);
DWORD SetFileExtLinkOpt(uint32_t mask1, uint32_t mask2);
// Links or unlinks one extension; 12 when the registry refuses.
DWORD LinkExtension(int row, bool link, bool uninstall);
