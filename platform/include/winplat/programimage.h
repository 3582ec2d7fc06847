// Where this system's program image (ELF) ends in a file: what a self-extractor carries behind
// its program starts there, and nothing inside the program is an archive, whatever bytes that
// look like one its code and data hold.
#pragma once

#include <algorithm>
#include <cstdint>

namespace winplat {

// readAt(offset, buffer, size) -> true when all size bytes were read. The end of the last part
// the image's headers name (its segments, sections and header tables); -1 when the file does not
// start with an ELF header or its headers cannot be read.
template <typename ReadAt>
int64_t ElfImageEnd(ReadAt readAt) {
  uint8_t h[64];
  if (!readAt(0, h, 16) || h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return -1;
  const bool wide = h[4] == 2;     // ELFCLASS64
  const bool big = h[5] == 2;      // ELFDATA2MSB
  if ((h[4] != 1 && !wide) || (h[5] != 1 && !big)) return -1;
  auto number = [big](const uint8_t* p, int size) {
    uint64_t v = 0;
    for (int i = 0; i < size; i++) v |= uint64_t(p[big ? size - 1 - i : i]) << (8 * i);
    return v;
  };
  const int word = wide ? 8 : 4;
  if (!readAt(0, h, wide ? 64 : 52)) return -1;
  // e_phoff and e_shoff behind e_entry; e_phentsize, e_phnum, e_shentsize and e_shnum behind
  // e_flags and e_ehsize.
  const uint64_t phoff = number(h + 24 + word, word);
  const uint64_t shoff = number(h + 24 + 2 * word, word);
  const uint8_t* counts = h + 24 + 3 * word + 4 + 2;
  const uint64_t phentsize = number(counts, 2), phnum = number(counts + 2, 2);
  const uint64_t shentsize = number(counts + 4, 2), shnum = number(counts + 6, 2);
  // Counts are 16-bit and the tables are read an entry at a time, so a damaged field costs
  // little; an entry too short for its fields is damage.
  const uint64_t phMinimum = wide ? 56 : 32, shMinimum = wide ? 64 : 40;
  constexpr uint64_t kLimit = uint64_t{1} << 62;
  if (phoff > kLimit || shoff > kLimit || (phnum && phentsize < phMinimum) || (shnum && shentsize < shMinimum))
    return -1;
  uint64_t end = wide ? 64 : 52;
  if (phnum) end = std::max(end, phoff + phnum * phentsize);
  if (shnum) end = std::max(end, shoff + shnum * shentsize);
  uint8_t entry[64];
  for (uint64_t i = 0; i < phnum; i++) {
    if (!readAt(static_cast<int64_t>(phoff + i * phentsize), entry, static_cast<int>(phMinimum))) return -1;
    // p_offset and p_filesz.
    uint64_t offset = number(entry + (wide ? 8 : 4), word);
    uint64_t size = number(entry + (wide ? 32 : 16), word);
    if (offset > kLimit || size > kLimit) return -1;
    end = std::max(end, offset + size);
  }
  for (uint64_t i = 0; i < shnum; i++) {
    if (!readAt(static_cast<int64_t>(shoff + i * shentsize), entry, static_cast<int>(shMinimum))) return -1;
    // sh_type (SHT_NOBITS, 8, takes no room in the file), sh_offset and sh_size.
    if (number(entry + 4, 4) == 8) continue;
    uint64_t offset = number(entry + (wide ? 24 : 16), word);
    uint64_t size = number(entry + (wide ? 32 : 20), word);
    if (offset > kLimit || size > kLimit) return -1;
    end = std::max(end, offset + size);
  }
  return static_cast<int64_t>(end);
}

}  // namespace winplat
