/*
 * Answers the platform queries from the running kernel or with fixed values, and names file types
 * through the shared MIME database. The kernel version is parsed once into a file-level cache.
 * CFileTypeCache reads globs2 and generic-icons once, on the first extension or icon query, and
 * reads a type's description from its XML file when a new key needs it. It keeps every answered
 * key until RemoveAll; icon indices stay stable because icons_ only grows.
 */
#include "SystemQuery.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <sstream>

#include "SysUtil.h"

namespace {

OsVersionInfo g_version;
// A failed uname returns 0 before this flag is set, so the next call tries again.
bool g_versionFilled = false;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = winplat::ToLower(c);
  return text;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = winplat::ToUpper(c);
  return text;
}

}  // namespace

int GetOsVersionInfo(OsVersionInfo* out) {
  if (!g_versionFilled) {
    struct utsname name {};
    if (uname(&name) != 0) return 0;
    // "6.1.0-18-amd64": the kernel's major and minor numbers.
    char* end = nullptr;
    g_version.major = static_cast<uint32_t>(strtoul(name.release, &end, 10));
    // Only the first two numbers count: a release of "5" alone gives 5.0, and the service-pack
    // fields stay 0.
    g_version.minor = end && *end == '.' ? static_cast<uint32_t>(strtoul(end + 1, nullptr, 10)) : 0;
    g_versionFilled = true;
  }
  if (out) *out = g_version;
  return 1;
}

bool IsOsVersionAtLeast(uint32_t major, uint32_t minor, uint32_t servicePackMajor, uint32_t servicePackMinor) {
  OsVersionInfo v;
  if (!GetOsVersionInfo(&v)) return false;
  const uint32_t have[4] = {v.major, v.minor, v.servicePackMajor, v.servicePackMinor};
  const uint32_t want[4] = {major, minor, servicePackMajor, servicePackMinor};
  // The first differing field decides: kernel 6.1 against 5.15 is true at the major number, and
  // all four fields equal is also true.
  for (int i = 0; i < 4; ++i)
    if (have[i] != want[i]) return have[i] > want[i];
  return true;
}

bool Is64BitOs() {
  struct utsname name {};
  if (uname(&name) != 0) return sizeof(void*) == 8;
  std::string machine = name.machine;
  // "x86_64", "aarch64" and "ppc64le" contain "64"; s390x is the 64-bit name without it. When
  // uname fails, the program's own pointer size decides.
  return machine.find("64") != std::string::npos || machine == "s390x";
}

bool IsVistaOrLater() { return true; }

bool IsSafeModeBoot() { return false; }

bool IsUacEnabled() { return false; }

// ---- CFileTypeCache ----

CFileTypeCache::CFileTypeCache(std::wstring mimeFolder) : mimeFolder_(std::move(mimeFolder)) {}

void CFileTypeCache::RemoveAll() { entries_.clear(); }

std::wstring CFileTypeCache::IconName(int index) const {
  return index >= 0 && static_cast<size_t>(index) < icons_.size() ? icons_[index] : std::wstring();
}

void CFileTypeCache::LoadGlobs() {
  if (globsLoaded_) return;
  // Set before reading: a missing or unreadable file is not tried again, and its map simply stays
  // empty.
  globsLoaded_ = true;
  std::string folder = winplat::WideToUtf8(mimeFolder_);
  // "weight:type:*.ext[:flags]", highest weight first: the first type of an extension wins.
  std::ifstream globs(folder + "/globs2");
  std::string line;
  while (std::getline(globs, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t first = line.find(':');
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string type = line.substr(first + 1, second - first - 1);
    std::string pattern = line.substr(second + 1);
    size_t flags = pattern.find(':');
    if (flags != std::string::npos) pattern.resize(flags);
    // For "50:text/plain:*.txt" the type is "text/plain" and the key "txt"; anything but a plain
    // "*.ext", such as "*.[ch]" or "Makefile", is skipped.
    if (pattern.size() < 3 || pattern.compare(0, 2, "*.") != 0 ||
        pattern.find_first_of("*?[", 2) != std::string::npos)
      continue;
    // emplace keeps an existing key, which is what makes an extension's first line win.
    globs_.emplace(Lower(winplat::Utf8ToWide(pattern.substr(2))), winplat::Utf8ToWide(type));
  }
  std::ifstream icons(folder + "/generic-icons");
  while (std::getline(icons, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    genericIcons_.emplace(winplat::Utf8ToWide(line.substr(0, colon)), winplat::Utf8ToWide(line.substr(colon + 1)));
  }
}

std::wstring CFileTypeCache::MimeTypeOf(const std::wstring& extension) {
  LoadGlobs();
  auto it = globs_.find(Lower(extension));
  return it == globs_.end() ? std::wstring() : it->second;
}

std::wstring CFileTypeCache::Comment(const std::wstring& mimeType) {
  // The type's own description: the first <comment> without a language.
  std::ifstream in(winplat::WideToUtf8(mimeFolder_ + L"/" + mimeType + L".xml"));
  std::string line;
  const std::string open = "<comment>", close = "</comment>";
  while (std::getline(in, line)) {
    // The literal "<comment>" never matches "<comment xml:lang=...>", which is how translated
    // descriptions are passed over; the opening and closing tags must share a line.
    size_t at = line.find(open);
    if (at == std::string::npos) continue;
    size_t end = line.find(close, at);
    if (end == std::string::npos) continue;
    return winplat::Utf8ToWide(line.substr(at + open.size(), end - at - open.size()));
  }
  return {};
}

std::wstring CFileTypeCache::IconOf(const std::wstring& mimeType) {
  LoadGlobs();
  auto it = genericIcons_.find(mimeType);
  if (it != genericIcons_.end()) return it->second;
  std::wstring icon = mimeType;
  for (wchar_t& c : icon)
    if (c == L'/') c = L'-';
  return icon;
}

int CFileTypeCache::IconIndex(const std::wstring& icon) {
  for (size_t i = 0; i < icons_.size(); ++i)
    if (icons_[i] == icon) return static_cast<int>(i);
  icons_.push_back(icon);
  return static_cast<int>(icons_.size() - 1);
}

const CFileTypeCache::Entry* CFileTypeCache::Lookup(const wchar_t* path, DWORD attributes) {
  if (!path) return nullptr;
  std::wstring key;
  std::wstring extension = ExtensionOf(FileNameOf(path));
  // The key keeps the extension's case while MimeTypeOf lowers it, so ".TXT" and ".txt" are cached
  // as two entries with the same answer.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    key = L"__File__";
  else if (!extension.empty())
    key = L"." + extension;
  else
    key = path;
  auto found = entries_.find(key);
  if (found != entries_.end()) return found->second.get();

  auto entry = std::make_unique<Entry>();
  entry->key = key;
  std::wstring mimeType = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? L"inode/directory"
                          : extension.empty()                   ? std::wstring()
                                                                : MimeTypeOf(extension);
  std::wstring comment = mimeType.empty() ? std::wstring() : Comment(mimeType);
  if (!comment.empty()) {
    entry->typeName = comment;
    entry->iconIndex = IconIndex(IconOf(mimeType));
  } else {
    // A type nobody describes: named after its extension, as the shell names one.
    entry->typeName = extension.empty() ? L"File" : Upper(extension) + L" File";
    entry->iconIndex = IconIndex(L"application-x-generic");
  }
  const Entry* result = entry.get();
  entries_.emplace(key, std::move(entry));
  return result;
}
