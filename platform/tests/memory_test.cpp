#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

namespace {

// The mappings of this process, from /proc/self/maps, read without allocating: an allocation
// could itself map memory where the test looks.
struct Mappings {
  struct Range {
    uintptr_t start, end;
  };
  Range ranges[1 << 16];
  size_t count = 0;

  bool Read() {
    static char text[8 << 20];
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t size = 0;
    for (ssize_t got; size < sizeof text - 1 && (got = read(fd, text + size, sizeof text - 1 - size)) > 0;)
      size += static_cast<size_t>(got);
    close(fd);
    text[size] = '\0';
    count = 0;
    for (char* line = text; *line && count < std::size(ranges);) {
      char* dash = nullptr;
      ranges[count].start = std::strtoull(line, &dash, 16);
      ranges[count++].end = std::strtoull(dash + 1, nullptr, 16);
      char* next = std::strchr(line, '\n');
      if (!next) break;
      line = next + 1;
    }
    return count > 0;
  }
  // The bytes of [from, to) that some mapping covers.
  uintptr_t BytesIn(uintptr_t from, uintptr_t to) const {
    uintptr_t covered = 0;
    for (size_t i = 0; i < count; i++)
      if (std::min(ranges[i].end, to) > std::max(ranges[i].start, from))
        covered += std::min(ranges[i].end, to) - std::max(ranges[i].start, from);
    return covered;
  }
};

}  // namespace

// A large region is cut from a mapping one large page longer: the part cut off is given back at
// once, and the release gives back the region, so nothing stays mapped around it (else each
// region would leave 2 MiB behind).
TEST(VirtualAlloc, ALargeRegionMapsItsOwnLengthAndLeavesNothingBehind) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  static Mappings before, during, after;
  for (const SIZE_T size : {SIZE_T{2} << 20, (SIZE_T{5} << 20) + 5}) {
    const uintptr_t length = (size + kLarge - 1) / kLarge * kLarge;
    ASSERT_TRUE(before.Read());
    void* region = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    const bool read = during.Read();
    ASSERT_NE(region, nullptr) << size;
    ASSERT_TRUE(VirtualFree(region, 0, MEM_RELEASE)) << size;
    ASSERT_TRUE(read && after.Read());
    // As far as the mapping it is cut from can reach, on either side.
    const uintptr_t at = reinterpret_cast<uintptr_t>(region);
    const uintptr_t from = at - kLarge, to = at + length + kLarge;
    EXPECT_EQ(during.BytesIn(at, at + length), length) << size;
    EXPECT_EQ(during.BytesIn(from, to) - before.BytesIn(from, to), length) << size;
    EXPECT_EQ(after.BytesIn(from, to), before.BytesIn(from, to)) << size;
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
