/*
 * Path helpers in two forms. The string forms scan backwards for the last separator or dot and
 * return pieces of the path. The buffer forms reject null or empty input, call the string form,
 * then copy the result cut to fit and NUL-terminated. A progress-scaling helper and
 * case-insensitive comparisons complete the set.
 */
#include "PathUtil.h"

#include "winplat.h"

namespace {

// Copies text (count characters) into the buffer, cut to fit, always terminated.
void CopyCut(wchar_t* buffer, uint32_t size, const wchar_t* text, size_t count) {
  // Callers reject size 0, so size - 1 cannot wrap; with size 4, "abcdef" becomes "abc".
  if (count >= size) count = size - 1;
  for (size_t i = 0; i < count; i++) buffer[i] = text[i];
  buffer[count] = L'\0';
}

void CopyOut(const std::wstring& text, wchar_t* buffer, uint32_t size) {
  CopyCut(buffer, size, text.c_str(), text.size());
}

}  // namespace

std::wstring ParentFolderOf(const std::wstring& path) {
  // The scan stops before index 0, so a leading separator never counts: "/a/b" gives "/a", but
  // "/a" gives empty.
  for (size_t i = path.size(); i-- > 1;)
    if (IsPathSeparator(path[i])) return path.substr(0, i);
  return std::wstring();
}

std::wstring ExtensionOf(const std::wstring& path) {
  // Separators do not stop the scan, so "dir.x/file" gives "x/file", and ".bashrc" gives empty.
  for (size_t i = path.size(); i-- > 1;)
    if (path[i] == L'.') return path.substr(i + 1);
  return std::wstring();
}

std::wstring FileNameOf(const std::wstring& path) {
  for (size_t i = path.size(); i-- > 1;) {
    if (IsPathSeparator(path[i])) {
      // A trailing separator breaks out and returns the whole path, so "a/b/" stays "a/b/".
      if (i + 1 == path.size()) break;
      return path.substr(i + 1);
    }
  }
  return path;
}

std::wstring StripExtensionOf(const std::wstring& path) {
  for (size_t i = path.size(); i-- > 1;)
    if (path[i] == L'.') return path.substr(0, i);
  return path;
}

std::wstring JoinPathOf(const std::wstring& folder, const std::wstring& name) {
  std::wstring out = folder;
  if (!name.empty()) {
    if (!out.empty() && out.back() != kPathSeparator) out += kPathSeparator;
    out += name;
  }
  return out;
}

void GetParentFolder(const wchar_t* path, wchar_t* buffer, uint32_t size) {
  if (!path || !buffer || size == 0) return;
  std::wstring p(path);
  std::wstring parent = ParentFolderOf(p);
  // An empty parent leaves the caller's buffer untouched rather than writing an empty string.
  if (parent.empty()) return;  // the buffer keeps what it held
  CopyOut(parent, buffer, size);
}

void GetExtension(const wchar_t* path, wchar_t* buffer, uint32_t size) {
  if (!path || !buffer || size == 0 || !*path) return;
  CopyOut(ExtensionOf(path), buffer, size);
}

void GetFileName(const wchar_t* path, wchar_t* buffer, uint32_t size) {
  if (!path || !buffer || size == 0 || !*path) return;
  CopyOut(FileNameOf(path), buffer, size);
}

void StripExtension(const wchar_t* path, wchar_t* buffer, uint32_t size) {
  if (!path || !buffer || size == 0 || !*path) return;
  CopyOut(StripExtensionOf(path), buffer, size);
}

void JoinPath(wchar_t* buffer, uint32_t size, const wchar_t* folder, const wchar_t* name) {
  if (!buffer || size == 0 || !folder || !name) return;
  CopyOut(JoinPathOf(folder, name), buffer, size);
}

void ScaleProgressPair(uint64_t* share, uint64_t* total) {
  if (!share || !total) return;
  // Both halve together, so the ratio roughly holds: 0x100000 over 0x200000 becomes 0x40000 over
  // 0x80000. Total can reach 0.
  while (*share > 0x40000) {
    *share >>= 1;
    *total >>= 1;
  }
}

int CompareNoCase(const wchar_t* a, const wchar_t* b) { return winplat::CompareNoCase(a, b); }

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  if (prefix.size() > text.size()) return false;
  return winplat::CompareNoCase(std::wstring_view(text).substr(0, prefix.size()), prefix) == 0;
}
