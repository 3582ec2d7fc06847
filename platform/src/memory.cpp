#include "winplat/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "winplat/error.h"

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

// Regions by base address, with the length mapped: VirtualFree is given only the base.
std::mutex g_regionsMutex;
std::map<void*, size_t> g_regions;

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect) {
  if (address || size == 0 || allocationType != (MEM_COMMIT | MEM_RESERVE) || protect != PAGE_READWRITE ||
      size > SIZE_MAX / 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool large = size >= kLargePage;
  const size_t page = large ? kLargePage : static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (size + page - 1) / page * page;
  // A large region is cut from a mapping one large page longer, so that it can start on a
  // boundary of one.
  const size_t mapped = large ? length + kLargePage : length;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* start = static_cast<char*>(base);
  if (large) {
    auto* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1));
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    const char* end = start + mapped;
    if (end > aligned + length) munmap(aligned + length, static_cast<size_t>(end - (aligned + length)));
    start = aligned;
    // Only advice: without large pages the region is an ordinary one.
    madvise(start, length, MADV_HUGEPAGE);
  }
  try {
    std::lock_guard lock(g_regionsMutex);
    g_regions[start] = length;
  } catch (...) {
    munmap(start, length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return start;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
  if (!address || size != 0 || freeType != MEM_RELEASE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t length = 0;
  {
    std::lock_guard lock(g_regionsMutex);
    auto found = g_regions.find(address);
    if (found == g_regions.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    length = found->second;
    g_regions.erase(found);
  }
  munmap(address, length);
  return TRUE;
}
