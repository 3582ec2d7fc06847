/*
 * Feeds path strings, buffer sizes and progress pairs to the engine's helpers and checks the exact
 * text or numbers they write back. It also covers format-name lookup and the pointer array's
 * growth. All the string helpers write into a caller's fixed buffer, so each case shows both what
 * a call writes and what it leaves alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "EngineRecords.h"
#include "PathUtil.h"

namespace {

// One input path and what each of the four string helpers should give for it.
struct PathCase {
  const wchar_t* path;
  const wchar_t* parent;
  const wchar_t* extension;
  const wchar_t* fileName;
  const wchar_t* stripped;
};

TEST(EnginePaths, StringOperations) {
  const PathCase cases[] = {
      {L"/data/report.txt", L"/data", L"txt", L"report.txt", L"/data/report"},
      {L"a\\b\\c.tar.gz", L"a\\b", L"gz", L"c.tar.gz", L"a\\b\\c.tar"},
      {L"/x.d/README", L"/x.d", L"d/README", L"README", L"/x"},
      {L"name", L"(kept)", L"", L"name", L"name"},
      {L".profile", L"(kept)", L"", L".profile", L".profile"},
      {L"dir/", L"dir", L"", L"dir/", L"dir/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "path " << std::wstring(c.path).size());
    // The buffer starts as "(kept)", so a parent of "(kept)" means GetParentFolder wrote nothing
    // for a path with no separator. Later calls reuse the buffer and overwrite it.
    wchar_t buffer[64] = L"(kept)";
    GetParentFolder(c.path, buffer, 64);
    EXPECT_EQ(std::wstring(buffer), c.parent);
    GetExtension(c.path, buffer, 64);
    EXPECT_EQ(std::wstring(buffer), c.extension);
    GetFileName(c.path, buffer, 64);
    EXPECT_EQ(std::wstring(buffer), c.fileName);
    StripExtension(c.path, buffer, 64);
    EXPECT_EQ(std::wstring(buffer), c.stripped);
  }
}

TEST(EnginePaths, JoinPathAddsOneSeparatorAndCuts) {
  // A separator is added only when the first part lacks one and neither part is empty.
  wchar_t buffer[16];
  JoinPath(buffer, 16, L"/t", L"a");
  EXPECT_EQ(std::wstring(buffer), L"/t/a");
  JoinPath(buffer, 16, L"/t/", L"a");
  EXPECT_EQ(std::wstring(buffer), L"/t/a");
  JoinPath(buffer, 16, L"", L"a");
  EXPECT_EQ(std::wstring(buffer), L"a");
  JoinPath(buffer, 16, L"/t", L"");
  EXPECT_EQ(std::wstring(buffer), L"/t");
  JoinPath(buffer, 8, L"/folder", L"name");
  EXPECT_EQ(std::wstring(buffer), L"/folder");  // cut to 7 characters and the NUL
}

TEST(EnginePaths, ScaleProgressPairHalvesBothUntilShareFits) {
  // 1 MiB halves to 512 KiB, then 256 KiB (0x40000), where it stops. The total is halved the same
  // two times: 4 MiB becomes 1 MiB.
  uint64_t share = 1 << 20, total = 4 << 20;
  ScaleProgressPair(&share, &total);
  EXPECT_EQ(share, 262144u);
  EXPECT_EQ(total, 1u << 20);
  share = 0x40000;
  total = 7;
  ScaleProgressPair(&share, &total);
  EXPECT_EQ(share, 0x40000u);
  EXPECT_EQ(total, 7u);
  ScaleProgressPair(nullptr, &total);  // no crash
}

TEST(EngineRecords, FormatIdsAreCaseInsensitive) {
  // Lookup ignores case. An unknown name and a null name both give 65535.
  EXPECT_EQ(FindArchiveFormatId(L"ZIP"), 12u);
  EXPECT_EQ(FindArchiveFormatId(L"7z"), 0u);
  EXPECT_EQ(FindArchiveFormatId(L"BZip2"), 4u);
  EXPECT_EQ(FindArchiveFormatId(L"Split"), 65535u);
  EXPECT_EQ(FindArchiveFormatId(nullptr), 65535u);
}

TEST(EngineRecords, PointerArrayGrowsOneThenDoubles) {
  CPointerArray<int> array;
  EXPECT_EQ(array.Capacity(), 0u);
  array.Append(new int(0));
  EXPECT_EQ(array.Capacity(), 1u);
  for (int i = 1; i < 4; i++) array.Append(new int(i));
  EXPECT_EQ(array.Capacity(), 4u);
  array.Append(new int(4));
  EXPECT_EQ(array.Capacity(), 8u);
  // After five appends, index 5 is out of range and gives nullptr. Remove(1) moves the later items
  // down, so index 1 then holds 2.
  EXPECT_EQ(array.Get(5), nullptr);
  array.Remove(1);
  ASSERT_EQ(array.Count(), 4u);
  EXPECT_EQ(*array.Get(1), 2);
}

}  // namespace
