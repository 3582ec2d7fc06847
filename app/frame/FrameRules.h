// The main window's rules that need no window: its command ids and when each is enabled, the
// order of the file list, and the throttle of the selection notice.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ArchiveItemTree.h"

// Command ids of the menus and the toolbar.
enum FrameCommand : unsigned {
  kCmdNewArchive = 57600,
  kCmdOpenArchive = 57601,
  kCmdCloseArchive = 57602,
  kCmdMailArchive = 32771,
  kCmdProperties = 32772,
  kCmdClearRecent = 33000,
  kCmdRecentFirst = 2023,
  kCmdRecentLast = 2032,
  kCmdExit = 57665,
  kCmdExtract = 32779,
  kCmdOpenEntry = 32780,
  kCmdPaste = 57637,
  kCmdCopy = 57634,
  kCmdAddFiles = 32773,
  kCmdDelete = 32774,
  kCmdRename = 32775,
  kCmdSelectAll = 57642,
  kCmdInvertSelection = 32777,
  kCmdConvertSfx = 32782,
  kCmdTest = 32784,
  kCmdToolBar = 59392,
  kCmdFolderTree = 32785,
  kCmdStatusBar = 59393,
  kCmdLargeIcons = 59409,
  kCmdListStyle = 59410,
  kCmdDetails = 59411,
  kCmdNextViewStyle = 59413,
  kCmdSortFirst = 32815,
  kCmdSortLast = 32826,
  kCmdColumnFirst = 32799,
  kCmdColumnLast = 32814,
  kCmdNameColumn = 32814,
  kCmdSettings = 32791,
  kCmdAddFavorite = 32792,
  kCmdOrganizeFavorites = 32793,
  kCmdFavoriteFirst = 33004,
  kCmdFavoriteLast = 33013,
  kCmdWebHelp = 57670,
  kCmdCheckUpdate = 32795,
  kCmdHomePage = 32796,
  kCmdAbout = 57664,
  kCmdExtractHere = 33001,
  kCmdExtractToNamed = 33002,
};

// What the enable rules look at.
struct FrameState {
  bool archiveOpen = false;
  bool updatable = false;
  int selected = 0;         // list entries selected, ".." included
  int selectedEntries = 0;  // the same without ".."
  bool selectionYieldsEntries = false;
  bool clipboardHasForeignFiles = false;
  bool listExists = true;
  int favoriteCount = 0;
  // Where the help and home-page commands go; neither is shipped, so each is configured or not.
  bool webHelpConfigured = false;
  bool homePageConfigured = false;
};

struct CommandStatus {
  bool enabled = true;
  // -1: the command is not checkable here; 0 or 1 otherwise (view styles, bars, columns and
  // sort columns are checked by the window, which knows them).
  int checked = -1;
};

CommandStatus QueryCommand(unsigned id, const FrameState& state);

// List order: ".." first, folders before files, in both directions; then the column's value,
// reversed when descending; -1, 0 or 1. No sort column (-1) keeps the given order (0).
using TypeNameOf = std::function<std::wstring(const ArchiveItemNode&)>;
int CompareListItems(const ArchiveItemNode& first, const ArchiveItemNode& second, int column, bool ascending,
                     const TypeNameOf& typeName);

// The selection notice of the file list. Quick runs of single-step changes update the status
// at once for their first ten steps, then through at most one posted notice until the run ends.
class SelectionThrottle {
 public:
  enum Action { kNone, kSendNow, kPost };
  static constexpr uint64_t kBurstMillis = 700;
  static constexpr int kBurstLimit = 9;

  // now: a millisecond clock; selectedCount: items selected after the change; selectionChanged:
  // the selected state of an item changed (stateChanged: any state changed).
  Action OnItemChanged(uint64_t now, int selectedCount, bool stateChanged, bool selectionChanged);
  // The posted notice has been handled.
  void NoticeDelivered() { posted_ = false; }
  bool NoticePending() const { return posted_; }

 private:
  uint64_t lastTick_ = 0;
  int lastCount_ = 0;
  int burst_ = 0;
  bool posted_ = false;
  bool hasLast_ = false;
};
