/*
 * Checks the file-type helpers against the fake engine, bound from its own build folder, and the
 * life of CRunningMarker's system-wide named event.
 */
#include "SysUtil.h"

#include <gtest/gtest.h>

#include <cwchar>

#include "ArchiveEngine.h"
#include "winplat.h"

namespace {

TEST(SysUtil, ExcludedTypesAreNotArchives) {
  CArchiveEngine engine;
  ASSERT_EQ(engine.BindFromFolder(winplat::Utf8ToWide(TAZLO_TEST_DIR "/fake_engine")), 0u);
  EXPECT_TRUE(IsArchiveFile(engine, L"/x/a.zip"));
  EXPECT_FALSE(IsArchiveFile(engine, L"/x/report.DOCX"));  // the engine knows it, we do not open it
  EXPECT_FALSE(IsArchiveFile(engine, L"/x/a.txt"));
  EXPECT_TRUE(IsExcludedFileType(L"setup.EXE"));
  // A longer extension that only starts like an excluded one does not match.
  EXPECT_FALSE(IsExcludedFileType(L"notes.docxx"));
  uint32_t format = 0;
  EXPECT_TRUE(GetArchiveFormatOfPath(engine, L"a.zip", &format));
  // 12 is the format the fake engine reports for a name ending in ".zip".
  EXPECT_EQ(format, 12u);
}

TEST(SysUtil, RunningMarkerLivesWhileSet) {
  const wchar_t name[] = L"Global\\455C7923-6D1F-4118-A5F2-5661A08A04FD";
  {
    CRunningMarker marker;
    // The named event must not exist before the first Set.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
    EXPECT_EQ(marker.Set(1), 1);
    // Setting a held marker again still answers 1.
    EXPECT_EQ(marker.Set(1), 1);
    HANDLE seen = OpenEventW(SYNCHRONIZE, FALSE, name);
    EXPECT_NE(seen, nullptr);
    if (seen) CloseHandle(seen);
    EXPECT_TRUE(CRunningMarker::IsHeld());
    // Set(0) removes the event at once, not only at destruction.
    EXPECT_EQ(marker.Set(0), 1);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
    EXPECT_FALSE(CRunningMarker::IsHeld());
    EXPECT_EQ(marker.Set(1), 1);
  }
  // The destructor took it away.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name), nullptr);
}

}  // namespace
