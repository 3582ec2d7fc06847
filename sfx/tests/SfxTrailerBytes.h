// Self-extractor files put together as the engine's writer lays them out: the stub padded to
// the trailer's place, the trailer (marker, title, folder, silent word, format word), the archive.
#pragma once

#include <cstring>
#include <string>

#include "core/SfxTypes.h"

namespace sfx_trailer {

constexpr size_t kTrailerOffset = 0x3E000;

inline std::string U32(UInt32 v) { return std::string((const char *)&v, 4); }

// UTF-16LE with its terminator, from UTF-8 (characters outside the basic plane as surrogate pairs).
inline std::string Utf16z(const std::string &s) {
  std::string out;
  auto unit = [&out](UInt32 u) {
    out += (char)(u & 0xFF);
    out += (char)(u >> 8);
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char lead = (unsigned char)s[i];
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    UInt32 c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); k++) c = (c << 6) | ((unsigned char)s[i + k] & 0x3F);
    i += extra + 1;
    if (c >= 0x10000) {
      unit(0xD800 | ((c - 0x10000) >> 10));
      unit(0xDC00 | ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out + std::string(2, '\0');
}

// titleCount 0: the title's own byte count.
inline std::string Trailer(const std::string &title, const std::string &folder, UInt32 silent, bool withFormat,
                           UInt32 format = 0, UInt32 titleCount = 0) {
  const std::string ti = Utf16z(title), fo = Utf16z(folder);
  std::string t = Utf16z("DEB214C5-E8E5-47F7-9BD7-070EAD2B0718_TAZLOSFX");
  t += U32(titleCount ? titleCount : (UInt32)ti.size()) + ti + U32((UInt32)fo.size()) + fo + U32(silent);
  if (withFormat) t += U32(format);
  return t;
}

inline std::string SelfExtractor(std::string stub, const std::string &archive, bool silent, UInt32 format = 0) {
  stub.resize(kTrailerOffset, '\0');
  return stub + Trailer("Test", "", silent ? 1 : 0, true, format) + archive;
}

}  // namespace sfx_trailer
