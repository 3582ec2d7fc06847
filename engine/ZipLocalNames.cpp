#include "ZipLocalNames.h"

#include <algorithm>
#include <cstring>

namespace {

// The local header's fixed part: its signature, and the name's length at offset 26.
constexpr size_t kLocalFixedSize = 30;
constexpr size_t kLocalNameLength = 26;

bool Plain(wchar_t c) { return c >= 0x20 && c < 0x7F && c != L'\\'; }

}  // namespace

bool ReadZipLocalName(const CZipReadAt& read, uint64_t offset, std::string* name) {
  unsigned char fixed[kLocalFixedSize];
  if (!read(offset, fixed, sizeof(fixed)) || memcmp(fixed, "PK\x03\x04", 4) != 0) return false;
  const size_t length = fixed[kLocalNameLength] | (fixed[kLocalNameLength + 1] << 8);
  name->resize(length);
  return length == 0 || read(offset + kLocalFixedSize, name->data(), length);
}

bool ZipLocalNameDiffers(std::string local, std::wstring listed) {
  if (listed.empty() || listed.front() == L'/') return false;
  if (!std::all_of(listed.begin(), listed.end(), Plain)) return false;
  if (!std::all_of(local.begin(), local.end(), [](char c) { return Plain(static_cast<unsigned char>(c)); }))
    return false;
  while (!local.empty() && local.back() == '/') local.pop_back();
  while (!listed.empty() && listed.back() == L'/') listed.pop_back();
  return !std::equal(local.begin(), local.end(), listed.begin(), listed.end(),
                     [](char a, wchar_t b) { return static_cast<wchar_t>(a) == b; });
}
