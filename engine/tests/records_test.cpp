/*
 * Archive format names resolve to ids whatever their case, and unknown or null names give 65535.
 * The pointer array's capacity goes 0, 1, 4, then 8 as items arrive.
 */
#include <gtest/gtest.h>

#include <string>

#include "EngineRecords.h"

namespace {

TEST(EngineRecords, FormatIdsAreCaseInsensitive) {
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
  // Index 5 is past the five items and gives nullptr. Removing index 1 shifts the rest down.
  EXPECT_EQ(array.Get(5), nullptr);
  array.Remove(1);
  ASSERT_EQ(array.Count(), 4u);
  EXPECT_EQ(*array.Get(1), 2);
}

}  // namespace
