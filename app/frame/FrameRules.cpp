#include "FrameRules.h"

#include <wctype.h>

namespace {

bool InRange(unsigned id, unsigned first, unsigned last) { return id >= first && id <= last; }

int CompareText(const std::wstring& a, const std::wstring& b) {
  int r = wcscasecmp(a.c_str(), b.c_str());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

template <class T>
int CompareNumber(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

uint64_t TimeValue(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

bool IsParentLink(const ArchiveItemNode& node) { return node.GetKind() == kParentLinkNode; }

}  // namespace

CommandStatus QueryCommand(unsigned id, const FrameState& s) {
  CommandStatus status;
  const bool open = s.archiveOpen;
  const bool writable = open && s.updatable;
  switch (id) {
    case kCmdCloseArchive:
    case kCmdMailArchive:
    case kCmdProperties:
    case kCmdExtract:
    case kCmdSelectAll:
    case kCmdTest:
    case kCmdExtractHere:
    case kCmdExtractToNamed:
      status.enabled = open;
      break;
    case kCmdOpenEntry:
      status.enabled = s.selected > 0;
      break;
    case kCmdPaste:
      status.enabled = s.clipboardHasForeignFiles;
      break;
    case kCmdCopy:
      status.enabled = s.selectionYieldsEntries;
      break;
    case kCmdAddFiles:
    case kCmdConvertSfx:
      status.enabled = writable;
      break;
    case kCmdDelete:
      status.enabled = writable && s.selectedEntries > 0;
      break;
    case kCmdRename:
      status.enabled = writable && s.selectedEntries == 1 && s.selected == 1;
      break;
    case kCmdInvertSelection:
      status.enabled = open && s.selected > 0;
      break;
    case kCmdFolderTree:
      status.enabled = false;
      status.checked = 1;
      break;
    case kCmdLargeIcons:
    case kCmdListStyle:
    case kCmdDetails:
    case kCmdNextViewStyle:
      status.enabled = s.listExists;
      break;
    case kCmdAddFavorite:
      status.enabled = open && s.favoriteCount < 10;
      break;
    case kCmdNameColumn:
      status.enabled = false;
      break;
    case kCmdWebHelp:
      status.enabled = s.webHelpConfigured;
      break;
    case kCmdHomePage:
      status.enabled = s.homePageConfigured;
      break;
    default:
      status.enabled = true;
      break;
  }
  if (InRange(id, kCmdColumnFirst, kCmdColumnLast - 1) || InRange(id, kCmdSortFirst, kCmdSortLast) ||
      InRange(id, kCmdRecentFirst, kCmdRecentLast) || InRange(id, kCmdFavoriteFirst, kCmdFavoriteLast))
    status.enabled = true;
  return status;
}

int CompareListItems(const ArchiveItemNode& first, const ArchiveItemNode& second, int column, bool ascending,
                     const TypeNameOf& typeName) {
  if (column < 0) return 0;
  // These two hold in either direction: ".." heads the list, folders come before files.
  const bool firstUp = IsParentLink(first), secondUp = IsParentLink(second);
  if (firstUp != secondUp) return firstUp ? -1 : 1;
  if (firstUp) return 0;
  if (first.IsFolder() != second.IsFolder()) return first.IsFolder() ? -1 : 1;
  int r = 0;
  switch (column) {
    case 0:
      r = CompareText(first.GetFileName(), second.GetFileName());
      break;
    case 1:
      r = CompareNumber(first.GetSize(), second.GetSize());
      break;
    case 2:
      r = CompareNumber(first.GetPackedSize(), second.GetPackedSize());
      break;
    case 3:
      r = CompareNumber(first.GetRatio(), second.GetRatio());
      break;
    case 4:
      r = typeName ? CompareText(typeName(first), typeName(second)) : 0;
      break;
    case 5:
      r = CompareNumber(TimeValue(first.GetTime()), TimeValue(second.GetTime()));
      break;
    case 6:
      r = CompareText(first.GetFolderPath(), second.GetFolderPath());
      break;
    case 7:
      r = CompareText(first.GetComment(), second.GetComment());
      break;
    case 8:
      r = CompareNumber(first.GetAttributes(), second.GetAttributes());
      break;
    case 9:
      r = CompareNumber(first.GetCrc(), second.GetCrc());
      break;
    case 10:
      r = CompareText(first.GetMethod(), second.GetMethod());
      break;
    default:
      r = 0;
      break;
  }
  return ascending ? r : -r;
}

SelectionThrottle::Action SelectionThrottle::OnItemChanged(uint64_t now, int selectedCount, bool stateChanged,
                                                           bool selectionChanged) {
  const bool quick = hasLast_ && now - lastTick_ < kBurstMillis;
  const bool singleStep = hasLast_ && (selectedCount - lastCount_ == 1 || lastCount_ - selectedCount == 1);
  if (burst_ > kBurstLimit) {
    if (quick && singleStep && selectedCount != 0) {
      lastTick_ = now;
      lastCount_ = selectedCount;
      ++burst_;
      if (posted_) return kNone;
      posted_ = true;
      return kPost;
    }
    burst_ = 0;
    posted_ = false;
  }
  Action action = kNone;
  if (stateChanged && selectionChanged) {
    if (quick && singleStep) ++burst_;
    action = kSendNow;
  }
  if (stateChanged) {
    lastTick_ = now;
    lastCount_ = selectedCount;
    hasLast_ = true;
  }
  return action;
}
