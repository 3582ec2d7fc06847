// The one judge of a tar header block: whether it is the end, damaged or a header, and what its
// fields say. Shared by the extraction library's tar reader, the engine's look that picks a plain
// tar's reader and its watch over what the outside library reads, so that they cannot disagree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace tarheader {

inline constexpr size_t kBlock = 512;
inline constexpr int kModeOffset = 100, kModeSize = 8;
inline constexpr int kUidOffset = 108, kGidOffset = 116;
inline constexpr int kSizeOffset = 124, kSizeSize = 12;
inline constexpr int kMtimeOffset = 136, kMtimeSize = 12;
inline constexpr int kTypeOffset = 156;
inline constexpr int kMagicOffset = 257;
inline constexpr int kDevMajorOffset = 329, kDevMinorOffset = 337, kDevSize = 8;

// The base-256 form (first byte's high bit set): a big-endian two's complement number in the
// field's other bits, the first byte's 0x40 its sign. False when it does not fit in 64 bits signed:
// a number no writer makes, which tar refuses.
inline bool Base256(const unsigned char* field, int width, uint64_t* value) {
  const bool negative = field[0] & 0x40;
  uint64_t v = negative ? ~uint64_t{0} : 0;
  const unsigned first = negative ? (field[0] | 0xC0) : (field[0] & 0x3F);
  // The bytes above the last eight only carry the sign.
  for (int i = 0; i < width - 8; i++)
    if ((i == 0 ? first : field[i]) != (negative ? 0xFFu : 0u)) return false;
  for (int i = std::max(width - 8, 0); i < width; i++) v = (v << 8) | (i == 0 ? first : field[i]);
  if (((v >> 63) != 0) != negative) return false;
  *value = v;
  return true;
}

// A numeric field: octal digits after optional blanks, or the base-256 form (0 when it does not
// fit).
inline uint64_t Number(const unsigned char* field, int width) {
  uint64_t v = 0;
  if (field[0] & 0x80) return Base256(field, width, &v) ? v : 0;
  int i = 0;
  while (i < width && field[i] == ' ') i++;
  for (; i < width && field[i] >= '0' && field[i] <= '7' && v < (uint64_t{1} << 60); i++) v = v * 8 + (field[i] - '0');
  return v;
}

// A numeric field read as tar and the outside library read it: optional blanks, octal digits, then
// only NULs or blanks to the field's end (what follows a NUL is not looked at); or the base-256
// form within 64 bits. False when any other byte stands among them: the field says no number, and
// the header is damaged. A field of no digits is 0.
inline bool StrictNumber(const unsigned char* field, int width, uint64_t* value) {
  *value = 0;
  if (field[0] & 0x80) return Base256(field, width, value);
  int i = 0;
  while (i < width && field[i] == ' ') i++;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; i++) {
    if (*value >> 60) return false;
    *value = *value * 8 + (field[i] - '0');
  }
  for (; i < width && field[i] != 0; i++)
    if (field[i] != ' ') return false;
  return true;
}

// The header's bytes summed with its checksum field taken as blanks: every header of a tar is
// summed, so sixteen bytes at a time where the processor adds them in one step, else eight at a
// time, each 16-bit lane adding two bytes of every word (64 words at most 64 x 510, within a lane).
inline uint32_t UnsignedSum(const unsigned char* block) {
  uint64_t sum;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (size_t i = 0; i < kBlock; i += 16)
    sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), zero));
  sum = static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#else
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
  uint64_t lanes = 0;
  for (size_t i = 0; i < kBlock; i += 8) {
    uint64_t word;
    std::memcpy(&word, block + i, 8);
    lanes += (word & kLow) + ((word >> 8) & kLow);
  }
  sum = (lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) + (lanes >> 32 & 0xFFFF) + (lanes >> 48);
#endif
  for (size_t i = 148; i < 156; i++) sum = sum - block[i] + ' ';
  return static_cast<uint32_t>(sum);
}

// Whether the checksum field (octal digits after optional blanks) holds the header's sum,
// unsigned, or signed as some old tars summed it; tar accepts either. The signed sum, 256 less for
// each byte from 0x80 up, is only worked out when the plain one does not match.
inline bool ChecksumOk(const unsigned char* block) {
  uint32_t stored = 0;
  size_t i = 148;
  while (i < 156 && block[i] == ' ') i++;
  const size_t digits = i;
  for (; i < 156 && block[i] >= '0' && block[i] <= '7'; i++) stored = stored * 8 + (block[i] - '0');
  if (i == digits) return false;
  const uint32_t sum = UnsignedSum(block);
  if (stored == sum) return true;
  int32_t high = 0;
  for (size_t k = 0; k < kBlock; k++)
    if ((k < 148 || k >= 156) && block[k] >= 0x80) high++;
  return static_cast<int32_t>(stored) == static_cast<int32_t>(sum) - 256 * high;
}

// Whether both of a plain tar's readers take a member's name alike: something is named, inside
// the tree (no '/' first, no ".." part), in UTF-8 with no control characters and no backslash. A tar
// whose names are not is read by the outside library's reader alone, so that one reader says
// what they mean.
inline bool PlainName(std::string_view name) {
  if (name.empty() || name[0] == '/') return false;
  for (size_t at = 0; at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
    if (c < 0x80) {
      i++;
      continue;
    }
    const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (length == 0 || i + length > name.size() || (length == 4 && c > 0xF4)) return false;
    for (size_t k = 1; k < length; k++)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

enum class Verdict { kEnd, kDamaged, kHeader };

// What one block is, and what its fields say.
struct Judged {
  Verdict verdict = Verdict::kEnd;
  // The type flag, '0' for an old tar's NUL.
  char type = 0;
  // An entry that is a folder: type '5', or an old tar's file entry whose name ends in '/'.
  bool folder = false;
  // The size field, and the bytes of data that follow the header: none after a folder's, whatever
  // its size field says (tar, bsdtar and the outside library pass over it).
  uint64_t size = 0, dataSize = 0;
  uint64_t mode = 0, mtime = 0;
  // Whether size, mode, time and the device numbers are numbers; a header whose are not is damaged.
  bool numbersSound = true;
  // Whether the owner and group ids are: the outside library refuses some that are not.
  bool idsSound = true;
};

// The end (a block of zeros), a damaged block (its checksum fails) or a header, with its fields.
inline Judged Judge(const unsigned char* block) {
  Judged judged;
  if (block[0] == 0 && std::all_of(block, block + kBlock, [](unsigned char b) { return b == 0; })) return judged;
  if (!ChecksumOk(block)) {
    judged.verdict = Verdict::kDamaged;
    return judged;
  }
  judged.verdict = Verdict::kHeader;
  judged.type = block[kTypeOffset] == 0 ? '0' : static_cast<char>(block[kTypeOffset]);
  const size_t nameLength = strnlen(reinterpret_cast<const char*>(block), 100);
  judged.folder = judged.type == '5' || (judged.type == '0' && nameLength > 0 && block[nameLength - 1] == '/');
  // Only the fields tar reads are judged: a record's header ('x', 'X', 'g', 'L', 'K') says only
  // its size, and only a device says device numbers.
  uint64_t devMajor = 0, devMinor = 0;
  const char t = judged.type;
  const bool record = t == 'x' || t == 'X' || t == 'g' || t == 'L' || t == 'K';
  const bool device = t == '3' || t == '4';
  judged.numbersSound = StrictNumber(block + kSizeOffset, kSizeSize, &judged.size) &&
                        (record || (StrictNumber(block + kModeOffset, kModeSize, &judged.mode) &&
                                    StrictNumber(block + kMtimeOffset, kMtimeSize, &judged.mtime))) &&
                        (!device || (StrictNumber(block + kDevMajorOffset, kDevSize, &devMajor) &&
                                     StrictNumber(block + kDevMinorOffset, kDevSize, &devMinor)));
  uint64_t id = 0;
  judged.idsSound = StrictNumber(block + kUidOffset, 8, &id) && StrictNumber(block + kGidOffset, 8, &id);
  judged.dataSize = judged.folder ? 0 : judged.size;
  return judged;
}

}  // namespace tarheader
