// What happens to files dropped on the main window or pasted into it: open one archive, add them
// to the open archive, make a new archive, or ask with the drop dialog first. Plain rules over
// the facts the window gathers, tested without a window.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct DropFacts {
  bool archiveOpen = false;
  bool openIs7z = false;
  bool updatable = false;          // the open archive can take new files
  bool openPathExcluded = false;   // the open archive's own path is an excluded type
  size_t count = 0;                // dropped paths
  bool singleKnownFormat = false;  // one path of a format the engine knows
  bool singleExcluded = false;     // ... that is an excluded type (".docx" and the like)
};

enum class DropAction { kNothing, kOpen, kNewArchive, kAskDialog };

struct DropPlan {
  DropAction action = DropAction::kNothing;
  // The drop dialog's inputs, for kAskDialog.
  bool sevenZip = false;
  bool cannotAdd = false;
  bool notAnArchive = false;
  int preselect = -1;  // 0 open, 1 new archive, 2 add
};

DropPlan PlanDrop(const DropFacts& facts);

// The new archive for dropped paths: named after the one folder, the one file without its
// extension, or the first path's parent folder for several; `fallbackName` when that is no
// valid file name; made unique with ".zip" in the first path's folder.
std::wstring NewArchivePathForDrop(const std::vector<std::wstring>& paths, bool firstIsFolder,
                                   const std::wstring& fallbackName);
