#include "ExtractFilter.h"

#include <vector>

#include "PathUtil.h"
#include "winplat.h"

namespace {

// Lexical normal form of a disk folder for prefix matching: '/' separators, no empty or "."
// components, ".." folded, ending with one separator.
std::wstring NormalizeFolder(std::wstring_view path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  auto flush = [&]() {
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (wchar_t c : path) {
    if (IsPathSeparator(c))
      flush();
    else
      part += c;
  }
  flush();
  std::wstring out;
  if (!path.empty() && IsPathSeparator(path[0])) out += L'/';
  for (const auto& p : parts) out += p + L'/';
  if (out.empty()) out = L"/";
  return out;
}

// Windows drops trailing dots and blanks from a name, so "x.exe." and "x.exe " are x.exe.
std::wstring EffectiveName(std::wstring name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return name;
}

// Whether path lies in one of the count blocked folders of list.
bool InListedFolder(wchar_t** list, uint32_t count, std::wstring_view path) {
  std::wstring folder = NormalizeFolder(path);
  for (uint32_t i = 0; i < count; i++) {
    if (!list[i] || !*list[i]) continue;
    if (StartsWithNoCase(folder, NormalizeFolder(list[i]))) return true;
  }
  return false;
}

// Whether path lies in a blocked folder; the folder list is asked first, and the path is looked
// at only when there is one (an extraction asks this of every item).
bool InBlockedFolder(IExtractOptions* options, std::wstring_view path) {
  wchar_t** list = nullptr;
  uint32_t count = 0;
  if (options->GetFolderList(&list, &count) != 0 || !list || count == 0) return false;
  return InListedFolder(list, count, path);
}

// The options' two lists, asked together: with neither (most runs) no path is looked at.
struct BlockedLists {
  wchar_t** folders = nullptr;
  uint32_t folderCount = 0;
  wchar_t** extensions = nullptr;
  uint32_t extensionCount = 0;
  bool AnyFolder() const { return folders && folderCount != 0; }
  bool AnyExtension() const { return extensions && extensionCount != 0; }
};

BlockedLists ListsOf(IExtractOptions* options) {
  BlockedLists lists;
  if (options->GetFolderList(&lists.folders, &lists.folderCount) != 0) lists.folders = nullptr;
  if (options->GetExtensionList(&lists.extensions, &lists.extensionCount) != 0) lists.extensions = nullptr;
  return lists;
}

}  // namespace

bool IsInBlockedFolder(IExtractOptions* options, const wchar_t* path) {
  if (!options || !path) return false;
  return InBlockedFolder(options, path);
}

bool IsBlockedPath(IExtractOptions* options, const wchar_t* path) {
  if (!options || !path) return false;
  const BlockedLists lists = ListsOf(options);
  if (!lists.AnyFolder() && !lists.AnyExtension()) return false;
  const std::wstring_view name(path);
  size_t cut = name.size();
  while (cut > 0 && !IsPathSeparator(name[cut - 1])) cut--;
  if (lists.AnyFolder() && cut > 1 && InListedFolder(lists.folders, lists.folderCount, name.substr(0, cut - 1)))
    return true;
  if (!lists.AnyExtension()) return false;
  std::wstring extension = ExtensionOf(EffectiveName(FileNameOf(std::wstring(name))));
  if (extension.empty()) return false;
  wchar_t** const list = lists.extensions;
  for (uint32_t i = 0; i < lists.extensionCount; i++)
    if (list[i] && CompareNoCase(EffectiveName(list[i]).c_str(), extension.c_str()) == 0) return true;
  return false;
}

bool CBlockedFileFilter::Check(const wchar_t* path, uint32_t attributes, IExtractOptions* options,
                               IExtractProgress* progress) {
  if (!path || m_mode == kBlockedExtractAll || !options || options == m_withoutLists) return false;
  const BlockedLists lists = ListsOf(options);
  if (!lists.AnyFolder() && !lists.AnyExtension()) {
    m_withoutLists = options;
    return false;
  }
  bool match = (attributes & kEngineAttrFolder) ? IsInBlockedFolder(options, path) : IsBlockedPath(options, path);
  if (!match) return false;
  if (m_mode == kBlockedSkip) return true;
  // Ask. Without a progress object nobody can allow the file: it stays blocked.
  if (!progress) return true;
  uint32_t answer = 1, all = 0;
  progress->ConfirmBlockedFile(path, &answer, &all);
  if (all == 1 && (answer == 0 || answer == 1)) m_mode = answer == 0 ? kBlockedExtractAll : kBlockedSkip;
  return answer != 0;
}
