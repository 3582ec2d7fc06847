// Self-extractor files put together as the engine's writer lays them out: the stub padded to
// the trailer's place, the trailer (marker, title, folder, silent word, format word), the archive.
#pragma once

#include <cstring>
#include <string>

#include "core/Conversions.h"
#include "core/SfxTypes.h"

namespace sfx_trailer {

constexpr size_t kTrailerOffset = 0x3E000;

inline std::string U32(UInt32 v) { return std::string((const char *)&v, 4); }

// UTF-16LE with its terminator, from UTF-8 (through the stub's own conversion).
inline std::string Utf16z(const std::string &s) {
  UString wide;
  ConvertUTF8ToUnicode(AString(s.c_str(), (int)s.size()), wide);
  std::string out;
  for (int i = 0; i < wide.Length(); i++) {
    out += (char)(wide[i] & 0xFF);
    out += (char)(wide[i] >> 8);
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
