#include "winplat/itempath.h"

#include <cwctype>

#include "winplat/file.h"
#include "winplat/text.h"

namespace winplat {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLink(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The item's path after the prefix, when the item starts with the prefix as whole components
// ('\' and '/' are one separator). Case counts: two names that differ only in case are two items,
// as they are two files here.
std::wstring_view AfterPrefix(std::wstring_view item, std::wstring_view prefix) {
  while (!prefix.empty() && IsSeparator(prefix.back())) prefix.remove_suffix(1);
  if (prefix.empty() || item.size() < prefix.size()) return item;
  for (size_t i = 0; i < prefix.size(); i++) {
    if (IsSeparator(item[i]) && IsSeparator(prefix[i])) continue;
    if (item[i] != prefix[i]) return item;
  }
  if (item.size() == prefix.size()) return {};
  if (!IsSeparator(item[prefix.size()])) return item;
  return item.substr(prefix.size() + 1);
}

}  // namespace

bool IsInsideFolder(std::wstring_view folder, std::wstring_view path) {
  std::wstring base(folder);
  if (base.empty()) return false;
  if (base.back() != L'/') base += L'/';
  if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) return false;
  std::wstring_view rest = path.substr(base.size());
  // No component of the rest may climb.
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find(L'/', at);
    if (end == std::wstring_view::npos) end = rest.size();
    if (rest.substr(at, end - at) == L"..") return false;
    at = end + 1;
  }
  return true;
}

bool LinkOnTheWay(std::wstring_view folder, std::wstring_view path, bool withLast) {
  std::wstring base(folder);
  if (!base.empty() && base.back() != L'/') base += L'/';
  if (path.size() <= base.size()) return false;
  std::wstring whole(path);
  size_t at = base.size();
  while ((at = whole.find(L'/', at)) != std::wstring::npos) {
    if (IsLink(whole.substr(0, at))) return true;
    at++;
  }
  return withLast && IsLink(whole);
}

ItemPathVerdict ItemToDiskPath(std::wstring_view folder, std::wstring_view item, std::wstring_view stripPrefix,
                               bool isFolder, size_t maxChars, std::wstring* out) {
  out->clear();
  std::wstring_view name = AfterPrefix(item, stripPrefix);

  // Rebuild the name from its components: what is left can only name a place under the folder.
  if (name.size() >= 2 && std::iswalpha(static_cast<wint_t>(name[0])) && name[1] == L':') name.remove_prefix(2);
  std::wstring relative;
  size_t at = 0;
  while (at < name.size()) {
    size_t end = at;
    while (end < name.size() && !IsSeparator(name[end])) end++;
    std::wstring_view part = name.substr(at, end - at);
    if (part == L"..") return ItemPathVerdict::kRefused;
    if (!part.empty() && part != L".") {
      if (!relative.empty()) relative += L'/';
      relative += part;
    }
    at = end + 1;
  }
  if (relative.empty()) {
    // "./" and the like name the target itself: nothing to make for a folder, no place for a file.
    if (!isFolder) return ItemPathVerdict::kRefused;
    *out = folder;
    return ItemPathVerdict::kOk;
  }

  std::wstring path(folder);
  if (!path.empty() && path.back() != L'/') path += L'/';
  path += relative;
  if (maxChars && path.size() > maxChars) return ItemPathVerdict::kTooLong;
  if (!folder.empty()) {
    if (!IsInsideFolder(folder, path)) return ItemPathVerdict::kRefused;
    if (LinkOnTheWay(folder, path, isFolder)) return ItemPathVerdict::kRefused;
  }
  *out = std::move(path);
  return ItemPathVerdict::kOk;
}

}  // namespace winplat
