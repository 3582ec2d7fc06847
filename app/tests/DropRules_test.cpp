// What a drop or a paste does, as a table of the facts the window sees.
#include <gtest/gtest.h>

#include "DropRules.h"
#include "TestSupport.h"
#include "winplat.h"

namespace {

// Each row gives PlanDrop the window's state and the dropped items as DropFacts fields in their
// declared order. The row also gives the plan the test expects back, so the columns must follow
// that order.
TEST(DropRules, PreselectionTable) {
  using A = DropAction;
  const struct {
    const char* what;
    DropFacts facts;
    A action;
    int preselect;
    bool cannotAdd, notAnArchive, sevenZip;
  } cases[] = {
      {"nothing", {false, false, false, false, 0, false, false}, A::kNothing, -1, false, false, false},
      {"empty window, one archive", {false, false, false, false, 1, true, false}, A::kOpen, -1, false, false, false},
      {"empty window, one .docx", {false, false, false, false, 1, true, true}, A::kAskDialog, 1, true, false, false},
      {"empty window, three files", {false, false, false, false, 3, false, false}, A::kNewArchive, -1, false, false, false},
      {"empty window, one file", {false, false, false, false, 1, false, false}, A::kNewArchive, -1, false, false, false},
      {"zip open, one archive", {true, false, true, false, 1, true, false}, A::kAskDialog, 0, false, false, false},
      {"zip open, one .docx", {true, false, true, false, 1, true, true}, A::kAskDialog, 2, false, false, false},
      {"zip open, files", {true, false, true, false, 2, false, false}, A::kAskDialog, 2, false, true, false},
      {"7z open, files", {true, true, true, false, 2, false, false}, A::kAskDialog, 2, false, true, true},
      {"read-only open, files", {true, false, false, false, 2, false, false}, A::kNewArchive, 1, true, true, false},
      {"read-only open, one archive", {true, false, false, false, 1, true, false}, A::kAskDialog, 0, true, false, false},
      {"open .docx, files", {true, false, true, true, 2, false, false}, A::kAskDialog, 1, false, true, false},
      {"open .docx, one archive", {true, false, true, true, 1, true, false}, A::kAskDialog, 1, false, false, false},
  };
  for (const auto& c : cases) {
    // All rows share the same assertions, so the row's name is attached to any failure to tell
    // which case broke.
    SCOPED_TRACE(c.what);
    const DropPlan plan = PlanDrop(c.facts);
    EXPECT_EQ(plan.action, c.action);
    // The dialog fields are compared only when the dialog is asked for or an archive is open. In
    // rows like "empty window, three files" their -1 and false entries therefore go unchecked.
    if (c.action == A::kAskDialog || c.facts.archiveOpen) {
      EXPECT_EQ(plan.preselect, c.preselect);
      EXPECT_EQ(plan.cannotAdd, c.cannotAdd);
      EXPECT_EQ(plan.notAnArchive, c.notAnArchive);
      EXPECT_EQ(plan.sevenZip, c.sevenZip);
    }
  }
}

TEST(DropRules, NewArchiveNameAndPlace) {
  testsupport::ScratchDir dir;
  // The paths lie under a fresh scratch folder, so the name-uniqueness check sees only the files
  // this test writes.
  const std::wstring photos = winplat::Utf8ToWide(dir / "Photos");
  const std::wstring fallback = L"Archive";
  // Three files: their folder's name, made unique.
  EXPECT_EQ(NewArchivePathForDrop({photos + L"/a.jpg", photos + L"/b.jpg", photos + L"/c.jpg"}, false, fallback),
            photos + L"/Photos.zip");
  // Writing Photos.zip takes that name, so the next call must move on to the numbered name "Photos
  // (2).zip".
  ASSERT_TRUE(testsupport::WriteFileBytes(dir / "Photos/Photos.zip", "x"));
  EXPECT_EQ(NewArchivePathForDrop({photos + L"/a.jpg", photos + L"/b.jpg"}, false, fallback),
            photos + L"/Photos (2).zip");
  // One file: its name without the extension; one folder: its name.
  EXPECT_EQ(NewArchivePathForDrop({photos + L"/notes.txt"}, false, fallback), photos + L"/notes.zip");
  // With the second argument true the whole name is kept, dot included: Beach.v2 gives
  // Beach.v2.zip, while notes.txt with false loses its .txt.
  EXPECT_EQ(NewArchivePathForDrop({photos + L"/Beach.v2"}, true, fallback), photos + L"/Beach.v2.zip");
  // The trailing slash does not leave an empty name: "Beach/" still gives Beach.zip.
  EXPECT_EQ(NewArchivePathForDrop({photos + L"/Beach/"}, true, fallback), photos + L"/Beach.zip");
  // Files at the top of the file system: no folder name to take.
  const std::wstring top = NewArchivePathForDrop({L"/a.txt", L"/b.txt"}, false, fallback);
  // Only the file name is compared, because the folder picked for files at the root is not fixed
  // here. The name must come from the fallback.
  EXPECT_EQ(top.substr(top.rfind(L'/') + 1), L"Archive.zip");
}

}  // namespace
