// The main window's rules without a window: which command is enabled in which state, the order
// of the file list in both directions, and the throttle of the selection notice.
#include "FrameRules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ArchiveItemTree.h"

namespace {

// Selection cases of the list.
struct Selection {
  const char* name;
  int selected;
  int entries;
};
const Selection kNothing{"nothing", 0, 0};
const Selection kOnlyUp{"only ..", 1, 0};
const Selection kOne{"one entry", 1, 1};
const Selection kUpAndOne{".. and one entry", 2, 1};
const Selection kTwo{"two entries", 2, 2};

enum ArchiveCase { kNoArchive, kReadOnly, kUpdatable };

FrameState MakeState(ArchiveCase archive, const Selection& selection) {
  FrameState state;
  state.archiveOpen = archive != kNoArchive;
  state.updatable = archive == kUpdatable;
  state.selected = selection.selected;
  state.selectedEntries = selection.entries;
  state.selectionYieldsEntries = selection.entries > 0;
  return state;
}

struct EnableRow {
  unsigned id;
  ArchiveCase archive;
  Selection selection;
  bool enabled;
};

TEST(FrameCommands, EnableTable) {
  const EnableRow rows[] = {
      // Always available.
      {kCmdNewArchive, kNoArchive, kNothing, true},
      {kCmdOpenArchive, kNoArchive, kNothing, true},
      {kCmdSettings, kNoArchive, kNothing, true},
      {kCmdAbout, kReadOnly, kOne, true},
      // Need an open archive.
      {kCmdCloseArchive, kNoArchive, kNothing, false},
      {kCmdCloseArchive, kReadOnly, kNothing, true},
      {kCmdExtract, kNoArchive, kNothing, false},
      {kCmdExtract, kReadOnly, kNothing, true},
      {kCmdTest, kNoArchive, kNothing, false},
      {kCmdTest, kReadOnly, kTwo, true},
      {kCmdProperties, kUpdatable, kNothing, true},
      {kCmdSelectAll, kNoArchive, kNothing, false},
      {kCmdSelectAll, kReadOnly, kNothing, true},
      {kCmdExtractHere, kNoArchive, kNothing, false},
      {kCmdExtractToNamed, kReadOnly, kNothing, true},
      // Need an archive that can change.
      {kCmdAddFiles, kNoArchive, kNothing, false},
      {kCmdAddFiles, kReadOnly, kNothing, false},
      {kCmdAddFiles, kUpdatable, kNothing, true},
      {kCmdConvertSfx, kReadOnly, kOne, false},
      {kCmdConvertSfx, kUpdatable, kNothing, true},
      // Delete: entries other than "..".
      {kCmdDelete, kUpdatable, kNothing, false},
      {kCmdDelete, kUpdatable, kOnlyUp, false},
      {kCmdDelete, kUpdatable, kOne, true},
      {kCmdDelete, kUpdatable, kUpAndOne, true},
      {kCmdDelete, kUpdatable, kTwo, true},
      {kCmdDelete, kReadOnly, kTwo, false},
      {kCmdDelete, kNoArchive, kOne, false},
      // Rename: exactly one entry, not "..".
      {kCmdRename, kUpdatable, kNothing, false},
      {kCmdRename, kUpdatable, kOnlyUp, false},
      {kCmdRename, kUpdatable, kOne, true},
      {kCmdRename, kUpdatable, kUpAndOne, false},
      {kCmdRename, kUpdatable, kTwo, false},
      {kCmdRename, kReadOnly, kOne, false},
      // Open entry: anything selected; invert: an archive and a selection.
      {kCmdOpenEntry, kReadOnly, kNothing, false},
      {kCmdOpenEntry, kReadOnly, kOnlyUp, true},
      {kCmdInvertSelection, kReadOnly, kNothing, false},
      {kCmdInvertSelection, kReadOnly, kOne, true},
      // Copy: the selection must yield entries; paste needs foreign files on the clipboard.
      {kCmdCopy, kReadOnly, kOnlyUp, false},
      {kCmdCopy, kReadOnly, kOne, true},
      {kCmdPaste, kUpdatable, kOne, false},
      // Favourites: an archive and room.
      {kCmdAddFavorite, kNoArchive, kNothing, false},
      {kCmdAddFavorite, kReadOnly, kNothing, true},
      {kCmdOrganizeFavorites, kNoArchive, kNothing, true},
      // The folder tree item and the name column are never enabled.
      {kCmdFolderTree, kUpdatable, kOne, false},
      {kCmdNameColumn, kUpdatable, kOne, false},
      {kCmdNameColumn - 1, kNoArchive, kNothing, true},
      {kCmdSortFirst, kNoArchive, kNothing, true},
  };
  for (const EnableRow& row : rows) {
    const CommandStatus status = QueryCommand(row.id, MakeState(row.archive, row.selection));
    EXPECT_EQ(status.enabled, row.enabled)
        << "command " << row.id << ", archive case " << row.archive << ", " << row.selection.name;
  }
  EXPECT_EQ(QueryCommand(kCmdFolderTree, FrameState{}).checked, 1);
  FrameState full = MakeState(kReadOnly, kNothing);
  full.favoriteCount = 10;
  EXPECT_FALSE(QueryCommand(kCmdAddFavorite, full).enabled);
  // Help and home page only where an address is configured: none is shipped.
  for (unsigned id : {kCmdWebHelp, kCmdHomePage}) {
    FrameState state = MakeState(kNoArchive, kNothing);
    EXPECT_FALSE(QueryCommand(id, state).enabled) << id;
    state.webHelpConfigured = id == kCmdWebHelp;
    state.homePageConfigured = id == kCmdHomePage;
    EXPECT_TRUE(QueryCommand(id, state).enabled) << id;
  }
}

// A small archive tree over records of our own.
class SortFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(L"dir\\Beta", 0x10, 0, 0, 0);
    Add(L"dir\\alpha", 0x10, 0, 0, 0);
    Add(L"dir\\c.txt", 0x20, 300, 100, 3);
    Add(L"dir\\A.doc", 0x21, 10, 10, 1);
    Add(L"dir\\b.bin", 0x22, 2000, 1500, 2);
    std::vector<EngineItemInfo*> pointers;
    for (auto& record : records_) pointers.push_back(&record->info);
    tree_.Build(pointers.data(), static_cast<uint32_t>(pointers.size()));
    folder_ = tree_.FindNode(L"dir");
    ASSERT_NE(folder_, nullptr);
  }
  void Add(const std::wstring& path, uint32_t attributes, uint64_t size, uint64_t packed, uint32_t time) {
    auto record = std::make_unique<Record>();
    record->path = path;
    record->info = EngineItemInfo{};
    record->info.index = static_cast<uint32_t>(records_.size());
    record->info.path = record->path.data();
    record->info.attributes = attributes;
    record->info.size = size;
    record->info.packedSize = packed;
    record->info.lastWrite.dwLowDateTime = time;
    records_.push_back(std::move(record));
  }
  // The folder's list in the order of the column and direction, as names.
  std::vector<std::wstring> Sorted(int column, bool ascending) {
    PtrArray<ArchiveItemNode> list;
    folder_->ListChildren(list);
    std::vector<ArchiveItemNode*> nodes;
    for (int i = 0; i < list.GetCount(); ++i) nodes.push_back(list[i]);
    std::stable_sort(nodes.begin(), nodes.end(), [&](ArchiveItemNode* a, ArchiveItemNode* b) {
      return CompareListItems(*a, *b, column, ascending, nullptr) < 0;
    });
    std::vector<std::wstring> names;
    for (ArchiveItemNode* node : nodes) names.push_back(node->GetFileName());
    return names;
  }
  struct Record {
    std::wstring path;
    EngineItemInfo info;
  };
  std::vector<std::unique_ptr<Record>> records_;
  ArchiveItemTree tree_;
  ArchiveItemNode* folder_ = nullptr;
};

TEST_F(SortFixture, BothDirectionsKeepParentAndFoldersFirst) {
  using Names = std::vector<std::wstring>;
  struct Row {
    int column;
    bool ascending;
    Names expected;
  };
  const Row rows[] = {
      {0, true, {L"..", L"alpha", L"Beta", L"A.doc", L"b.bin", L"c.txt"}},
      {0, false, {L"..", L"Beta", L"alpha", L"c.txt", L"b.bin", L"A.doc"}},
      {1, true, {L"..", L"Beta", L"alpha", L"A.doc", L"c.txt", L"b.bin"}},
      {1, false, {L"..", L"Beta", L"alpha", L"b.bin", L"c.txt", L"A.doc"}},
      {2, false, {L"..", L"Beta", L"alpha", L"b.bin", L"c.txt", L"A.doc"}},
      // Ratio: A.doc 0, b.bin 25, c.txt 66.
      {3, true, {L"..", L"Beta", L"alpha", L"A.doc", L"b.bin", L"c.txt"}},
      {5, false, {L"..", L"Beta", L"alpha", L"c.txt", L"b.bin", L"A.doc"}},
      // Attributes: the larger values first when descending.
      {8, false, {L"..", L"Beta", L"alpha", L"b.bin", L"A.doc", L"c.txt"}},
      {8, true, {L"..", L"Beta", L"alpha", L"c.txt", L"A.doc", L"b.bin"}},
      // No sort column keeps the tree's order.
      {-1, true, {L"..", L"Beta", L"alpha", L"c.txt", L"A.doc", L"b.bin"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Sorted(row.column, row.ascending), row.expected)
        << "column " << row.column << (row.ascending ? " up" : " down");
}

TEST_F(SortFixture, ComparisonIsAntisymmetric) {
  PtrArray<ArchiveItemNode> list;
  folder_->ListChildren(list);
  for (int column = 0; column < 12; ++column)
    for (bool ascending : {true, false})
      for (int i = 0; i < list.GetCount(); ++i)
        for (int j = 0; j < list.GetCount(); ++j) {
          const int ab = CompareListItems(*list[i], *list[j], column, ascending, nullptr);
          const int ba = CompareListItems(*list[j], *list[i], column, ascending, nullptr);
          EXPECT_EQ(ab, -ba) << "column " << column << " items " << i << "," << j;
          if (i == j) {
            EXPECT_EQ(ab, 0);
          }
        }
}

// Changing the selection `steps` times, each `step` ms after the last and by `jump` items; the
// actions taken.
struct ThrottleRun {
  int sent = 0;
  int posted = 0;
};

ThrottleRun RunSteps(SelectionThrottle& throttle, uint64_t& now, int& count, int steps, uint64_t step, int jump,
                     bool deliverPosts) {
  ThrottleRun run;
  for (int i = 0; i < steps; ++i) {
    now += step;
    count += jump;
    switch (throttle.OnItemChanged(now, count, true, true)) {
      case SelectionThrottle::kSendNow:
        ++run.sent;
        break;
      case SelectionThrottle::kPost:
        ++run.posted;
        if (deliverPosts) throttle.NoticeDelivered();
        break;
      case SelectionThrottle::kNone:
        break;
    }
  }
  return run;
}

TEST(SelectionThrottle, RunsOfThirtyChanges) {
  struct Row {
    const char* name;
    uint64_t step;
    int jump;
    bool deliver;
    int sent;
    int posted;
  } rows[] = {
      // Quick single steps: the first eleven at once, then one notice while it is pending.
      {"quick steps, notice pending", 50, 1, false, 11, 1},
      // The status must end with the last count: once a notice is handled the next may post.
      {"quick steps, notices handled", 50, 1, true, 11, 19},
      {"slow single steps", 800, 1, false, 30, 0},
      {"quick jumps", 50, 3, false, 30, 0},
  };
  for (const Row& row : rows) {
    SelectionThrottle throttle;
    uint64_t now = 1000;
    int count = 0;
    const ThrottleRun run = RunSteps(throttle, now, count, 30, row.step, row.jump, row.deliver);
    EXPECT_EQ(run.sent, row.sent) << row.name;
    EXPECT_EQ(run.posted, row.posted) << row.name;
    EXPECT_EQ(throttle.NoticePending(), row.posted > 0 && !row.deliver) << row.name;
  }
}

TEST(SelectionThrottle, RunEndsOnPauseOrEmptySelection) {
  SelectionThrottle throttle;
  uint64_t now = 1000;
  int count = 0;
  RunSteps(throttle, now, count, 15, 50, 1, false);
  ASSERT_TRUE(throttle.NoticePending());
  // A pause ends the run: the next change is sent at once and the pending mark is gone.
  now += 1000;
  EXPECT_EQ(throttle.OnItemChanged(now, ++count, true, true), SelectionThrottle::kSendNow);
  EXPECT_FALSE(throttle.NoticePending());
  // A change that is not a selection change only records the state.
  EXPECT_EQ(throttle.OnItemChanged(now + 10, count, true, false), SelectionThrottle::kNone);
}

}  // namespace
