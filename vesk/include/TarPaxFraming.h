// The framing of a tar's pax records ("<length> <key>=<value>\n", the length counting the whole
// record), shared by the extraction library's tar reader and the engine's check of what the
// outside library reads. A record is malformed by its framing only, never by the bytes of its
// value (extended attributes hold any bytes; a time a reader cannot use is passed over).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarpax {

// Whether every record of a pax header's data is framed; zeros after the last one are padding.
inline bool RecordsFramed(const char* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    size_t rest = at;
    while (rest < size && data[rest] == '\0') rest++;
    if (rest == size) return true;
    size_t space = at;
    uint64_t length = 0;
    while (space < size && data[space] >= '0' && data[space] <= '9' && length <= size) {
      length = length * 10 + static_cast<uint64_t>(data[space] - '0');
      space++;
    }
    if (space == at || space >= size || data[space] != ' ') return false;
    if (length <= space - at + 1 || length > size - at || data[at + length - 1] != '\n') return false;
    bool equals = false;
    for (size_t i = space + 1; i < at + length - 1 && !equals; i++) equals = data[i] == '=';
    // A key before the '=': an empty one names nothing.
    if (!equals || data[space + 1] == '=') return false;
    at += static_cast<size_t>(length);
  }
  return true;
}

}  // namespace tarpax
