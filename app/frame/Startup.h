// What the program decides before its first window and does after its last: the mode of the
// command line, and the sweep of leftover temporary folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class StartMode { kWindow, kShell, kConfigFileTypes, kConfigFileTypesSilent, kConfig };

struct StartRequest {
  StartMode mode = StartMode::kWindow;
  std::wstring archivePath;  // only for kWindow; empty for no archive
};

// Only the first argument counts. "-name" is always a switch; "/name" is one only for the four
// modes' names, since on this system a leading "/" begins an absolute path.
StartRequest ParseStartArguments(const std::vector<std::wstring>& args);

inline constexpr uint64_t kLeftoverAgeSeconds = 172800;
// Removes the archiver's temporary folders ("QZLxxxx.TMP") in this user's private temporary
// folder that are at least two days old; nothing outside it. The number removed.
int SweepLeftoverTempFolders(int64_t nowSeconds);
// Removes the archiver's temporary folders in that folder whose maker is gone (killed, or its
// machine lost, before it could remove them), whatever their age; a running archiver's folders
// stay. The number removed.
int SweepOrphanedTempFolders();
