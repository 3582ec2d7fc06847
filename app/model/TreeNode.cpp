/*
 * Path helpers for tree lookups: two full paths match when they differ only in letter case, in
 * trailing separators, or in "\" against "/". The two part functions split a path at its last
 * separator of either kind.
 */
#include "TreeNode.h"

namespace {
// The length with trailing separators dropped, so "a\b\" gives 3 and "\" gives 0.
size_t WithoutTrailingSeparators(const std::wstring& path) {
  size_t end = path.size();
  while (end > 0 && IsTreeSeparator(path[end - 1])) --end;
  return end;
}
}  // namespace

// A folder's record may end with a separator; its prefixes never do.
bool SameTreePath(const std::wstring& a, const std::wstring& b) {
  const size_t length = WithoutTrailingSeparators(a);
  // Unequal trimmed lengths can never match, and this also keeps the index below inside both
  // strings.
  if (length != WithoutTrailingSeparators(b)) return false;
  for (size_t i = 0; i < length; ++i) {
    if (IsTreeSeparator(a[i]) && IsTreeSeparator(b[i])) continue;
    if (a[i] != b[i] && winplat::ToLower(a[i]) != winplat::ToLower(b[i])) return false;
  }
  return true;
}

std::wstring TreeFolderPart(const std::wstring& path) {
  const size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring TreeNamePart(const std::wstring& path) {
  const size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}
