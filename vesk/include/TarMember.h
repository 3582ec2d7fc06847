// One tar member as GNU tar makes it from its header block and the records before it: its name,
// whether it is a folder, the bytes of data that follow, its link target. The one place that says
// so for every reading of a tar.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "TarHeaderBlock.h"

namespace tarmember {

inline constexpr int kNameSize = 100, kLinkOffset = 157, kLinkSize = 100;
inline constexpr int kPrefixOffset = 345, kPrefixSize = 155;

// What the records before a header said of it: a GNU long name ('L') or link ('K'), and the last
// pax record ('x') before it. An empty pax path or link path leaves the header's own.
struct Records {
  std::optional<std::string> longName, longLink;
  std::optional<std::string> paxPath, paxLinkPath;
  std::optional<uint64_t> paxSize;
};

struct Member {
  std::string name;
  // The type flag ('0' for an old tar's NUL); '5' for every folder, GNU's dumpdir and an old
  // tar's file entry whose name ends in '/' among them.
  char type = '0';
  // What the listing gives as its size, and the bytes of data after its header: a folder has
  // none whatever its size says, but a dumpdir's list of names follows it.
  uint64_t size = 0, dataSize = 0;
  std::string link;
};

// A field's text up to its first NUL; every other byte, a space too, is part of it.
inline std::string FieldText(const unsigned char* field, size_t size) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

// Only a POSIX header has a prefix; GNU's own headers keep times and sparse maps at its place.
inline bool HasPrefix(const unsigned char* block) {
  return memcmp(block + tarheader::kMagicOffset, "ustar\0", 6) == 0;
}

inline std::string NameOf(const unsigned char* block, const Records& records) {
  if (records.paxPath && !records.paxPath->empty()) return *records.paxPath;
  if (records.longName) return *records.longName;
  std::string name = FieldText(block, kNameSize);
  if (HasPrefix(block) && block[kPrefixOffset] != 0) name = FieldText(block + kPrefixOffset, kPrefixSize) + "/" + name;
  return name;
}

inline Member Make(const unsigned char* block, const tarheader::Judged& judged, const Records& records) {
  Member member;
  member.name = NameOf(block, records);
  member.type = judged.type;
  // tar takes the trailing '/' of what is left once the leading ones go: "/" alone is a file.
  const bool slash = member.name.find_first_not_of('/') != std::string::npos && member.name.back() == '/';
  if (judged.type == 'D' || ((judged.type == '0' || judged.type == '7') && slash)) member.type = '5';
  const uint64_t size = records.paxSize && member.type != '5' ? *records.paxSize : judged.size;
  member.dataSize = member.type == '5' && judged.type != 'D' ? 0 : size;
  member.size = member.type == '5' ? 0 : size;
  if (records.paxLinkPath && !records.paxLinkPath->empty()) member.link = *records.paxLinkPath;
  else if (records.longLink) member.link = *records.longLink;
  else member.link = FieldText(block + kLinkOffset, kLinkSize);
  return member;
}

}  // namespace tarmember
