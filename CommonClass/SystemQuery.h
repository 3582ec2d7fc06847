// The system queries and the file-type cache, with their meaning on Linux: the version is the
// kernel's, there is no elevation (UAC) and no safe-mode boot, and file types come from the
// shared MIME database instead of the shell.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "winplat.h"

struct OsVersionInfo {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t servicePackMajor = 0;  // no service packs here: always 0
  uint32_t servicePackMinor = 0;
};

// Fills the process-wide cache once from the running kernel; 1 when it is filled.
int GetOsVersionInfo(OsVersionInfo* out = nullptr);
bool IsOsVersionAtLeast(uint32_t major, uint32_t minor, uint32_t servicePackMajor, uint32_t servicePackMinor);
// A 64-bit kernel (also for a 32-bit program on it, as WOW64 answers).
bool Is64BitOs();
// Every system this runs on has what the "Vista or later" branches need (per-user settings,
// no elevation to ask for).
bool IsVistaOrLater();
bool IsSafeModeBoot();
bool IsUacEnabled();

// File-type icons and names by extension, asked once per key. The icon index counts into
// the cache's own list of icon names (the icon theme's names of the MIME types).
class CFileTypeCache {
 public:
  struct Entry {
    std::wstring key;
    int iconIndex = 0;
    std::wstring typeName;
  };

  // mimeFolder: the shared MIME database.
  explicit CFileTypeCache(std::wstring mimeFolder = L"/usr/share/mime");
  ~CFileTypeCache() { RemoveAll(); }
  CFileTypeCache(const CFileTypeCache&) = delete;
  CFileTypeCache& operator=(const CFileTypeCache&) = delete;

  // Null for a null path. The folder bit 0x10 gives the key "__File__"; else "." and the
  // extension; a name without one is its own key. The file need not exist.
  const Entry* Lookup(const wchar_t* path, DWORD attributes);
  void RemoveAll();
  // The icon-theme name at an index ("package-x-generic"); empty outside the list.
  std::wstring IconName(int index) const;

 private:
  void LoadGlobs();
  std::wstring MimeTypeOf(const std::wstring& extension);
  std::wstring Comment(const std::wstring& mimeType);
  std::wstring IconOf(const std::wstring& mimeType);
  int IconIndex(const std::wstring& icon);

  std::wstring mimeFolder_;
  bool globsLoaded_ = false;
  std::map<std::wstring, std::wstring> globs_;         // lower-case extension -> MIME type
  std::map<std::wstring, std::wstring> genericIcons_;  // MIME type -> icon name
  std::vector<std::wstring> icons_;
  std::map<std::wstring, std::unique_ptr<Entry>> entries_;
};
