#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "winplat.h"

// A region comes zeroed and is written end to end; one of 2 MiB or more starts on a 2 MiB
// boundary (where a large page can back it), a smaller one on a page.
TEST(VirtualAlloc, RegionsComeZeroedAndLargeOnesOnALargePageBoundary) {
  const struct {
    SIZE_T size;
    uintptr_t alignment;
  } cases[] = {{1, 4096},
               {100000, 4096},
               {SIZE_T{2} << 20, uintptr_t{2} << 20},
               {(SIZE_T{3} << 20) + 5, uintptr_t{2} << 20}};
  for (const auto& c : cases) {
    auto* region = static_cast<unsigned char*>(VirtualAlloc(nullptr, c.size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(region, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % c.alignment, 0u) << c.size;
    EXPECT_EQ(region[0], 0) << c.size;
    EXPECT_EQ(region[c.size - 1], 0) << c.size;
    memset(region, 0xA5, c.size);
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE)) << c.size;
    // Released once: a second release is refused.
    EXPECT_FALSE(VirtualFree(region, 0, MEM_RELEASE)) << c.size;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

// What this layer does not give (a region at an address, a reservation alone, other rights, a
// release of part of a region or of an address it never gave) is refused, nothing mapped.
TEST(VirtualAlloc, FormsItDoesNotGiveAreRefused) {
  EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  void* region = VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(VirtualAlloc(region, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE), nullptr);
  EXPECT_FALSE(VirtualFree(region, 4096, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(static_cast<char*>(region) + 4096, 0, MEM_RELEASE));
  int local = 0;
  EXPECT_FALSE(VirtualFree(&local, 0, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
}
