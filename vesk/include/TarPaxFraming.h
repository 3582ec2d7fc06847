// The framing of a tar's pax records ("<length> <key>=<value>\n", the length counting the whole
// record), shared by the extraction library's tar reader and the engine's check of what the
// outside library reads. A record is malformed by its framing only, never by the bytes of its
// value (extended attributes hold any bytes; a time a reader cannot use is passed over).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarpax {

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
    each(record.substr(0, equals), record.substr(equals + 1));
    at += static_cast<size_t>(length);
  }
  return true;
}

inline bool RecordsFramed(std::string_view data) {
  return ForEachRecord(data, [](std::string_view, std::string_view) {});
}

}  // namespace tarpax
