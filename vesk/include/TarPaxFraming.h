// The framing of a tar's pax records ("<length> <key>=<value>\n", the length counting the whole
// record), shared by the extraction library's tar reader and the engine's check of what the
// outside library reads. A record is malformed by its framing, and by a size that is no size (it
// says where the member's data ends); never by the bytes of another value (extended attributes
// hold any bytes; a time a reader cannot use is passed over).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "TarHeaderBlock.h"

namespace tarpax {

// A size record's value: decimal digits, no sign, within what a file can hold; none otherwise
// (tar and bsdtar refuse "-1" or twenty digits). Leading zeros are no digits of the number.
inline std::optional<uint64_t> SizeValue(std::string_view value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  value.remove_prefix(std::min(value.find_first_not_of('0'), value.size()));
  if (value.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return v;
}

// Calls each(key, value) for every record of a pax header's data, in order; zeros after the last
// one are padding. False at the first record that is not framed (the ones before it were seen).
template <typename Each>
bool ForEachRecord(std::string_view data, Each&& each) {
  size_t at = 0;
  while (at < data.size()) {
    if (data.find_first_not_of('\0', at) == std::string_view::npos) return true;
    size_t space = at;
    uint64_t length = 0;
    while (space < data.size() && data[space] >= '0' && data[space] <= '9' && length <= data.size()) {
      length = length * 10 + static_cast<uint64_t>(data[space] - '0');
      space++;
    }
    if (space == at || space >= data.size() || data[space] != ' ') return false;
    if (length <= space - at + 1 || length > data.size() - at || data[at + length - 1] != '\n') return false;
    const std::string_view record = data.substr(space + 1, at + length - space - 2);
    const size_t equals = record.find('=');
    // A key before the '=': an empty one names nothing.
    if (equals == std::string_view::npos || equals == 0) return false;
    // An empty value unsets the key.
    const std::string_view value = record.substr(equals + 1);
    if (record.substr(0, equals) == "size" && !value.empty() && !SizeValue(value)) return false;
    each(record.substr(0, equals), record.substr(equals + 1));
    at += static_cast<size_t>(length);
  }
  return true;
}

// Whether a member's records ('x') or global ones ('g') are read alike by both of a plain tar's
// readers: framed, with no sparse map (the outside library's reader hands such a member over), a
// path and a link name that are plain (see tarheader::PlainName), and times of plain seconds.
// A global record names no member. *size gets a member's size record, when it has one.
inline bool RecordsReadAlike(std::string_view data, bool global, std::optional<uint64_t>* size) {
  bool alike = true;
  auto plainTime = [](std::string_view value) {
    const size_t point = value.find('.');
    const std::string_view whole = value.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : value.substr(point + 1);
    auto digits = [](std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; };
    return !whole.empty() && whole.size() <= 11 && digits(whole) && digits(fraction);
  };
  const bool framed = ForEachRecord(data, [&](std::string_view key, std::string_view value) {
    if (key.substr(0, 11) == "GNU.sparse.") alike = false;
    else if (key == "path" || key == "linkpath") alike = alike && !global && tarheader::PlainName(value);
    else if (key == "size") alike = alike && !global, *size = SizeValue(value);
    else if (key == "mtime" || key == "atime" || key == "ctime") alike = alike && plainTime(value);
  });
  return framed && alike;
}

inline bool RecordsFramed(std::string_view data) {
  return ForEachRecord(data, [](std::string_view, std::string_view) {});
}

}  // namespace tarpax
