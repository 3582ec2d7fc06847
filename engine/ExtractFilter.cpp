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

}  // namespace

bool IsInBlockedFolder(IExtractOptions* options, const wchar_t* path) {
  if (!options || !path) return false;
  return InBlockedFolder(options, path);
}

bool IsBlockedPath(IExtractOptions* options, const wchar_t* path) {
  if (!options || !path) return false;
  // Both lists are asked first: with neither (most runs) the path is never looked at.
  wchar_t** folders = nullptr;
  uint32_t folderCount = 0;
  const bool anyFolder = options->GetFolderList(&folders, &folderCount) == 0 && folders && folderCount != 0;
  wchar_t** list = nullptr;
  uint32_t count = 0;
  const bool anyExtension = options->GetExtensionList(&list, &count) == 0 && list && count != 0;
  if (!anyFolder && !anyExtension) return false;
  const std::wstring_view name(path);
  size_t cut = name.size();
  while (cut > 0 && !IsPathSeparator(name[cut - 1])) cut--;
  if (anyFolder && cut > 1 && InListedFolder(folders, folderCount, name.substr(0, cut - 1))) return true;
  if (!anyExtension) return false;
  std::wstring extension = ExtensionOf(EffectiveName(FileNameOf(std::wstring(name))));
  if (extension.empty()) return false;
  for (uint32_t i = 0; i < count; i++)
    if (list[i] && CompareNoCase(EffectiveName(list[i]).c_str(), extension.c_str()) == 0) return true;
  return false;
}

bool CBlockedFileFilter::Check(const wchar_t* path, uint32_t attributes, IExtractOptions* options,
                               IExtractProgress* progress) {
  if (!path || m_mode == kBlockedExtractAll || !options || options == m_withoutLists) return false;
  wchar_t** list = nullptr;
  uint32_t count = 0;
  const bool anyFolder = options->GetFolderList(&list, &count) == 0 && list && count != 0;
  list = nullptr;
  count = 0;
  const bool anyExtension = options->GetExtensionList(&list, &count) == 0 && list && count != 0;
  if (!anyFolder && !anyExtension) {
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
