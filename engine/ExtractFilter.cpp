#include "ExtractFilter.h"

#include <vector>

#include "PathUtil.h"
#include "winplat.h"

namespace {

// Lexical normal form of a disk folder for prefix matching: '/' separators, no empty or "."
// components, ".." folded, ending with one separator.
std::wstring NormalizeFolder(const std::wstring& path) {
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

}  // namespace

bool IsInBlockedFolder(IExtractOptions* options, const wchar_t* path) {
  if (!options || !path) return false;
  wchar_t** list = nullptr;
  uint32_t count = 0;
  if (options->GetFolderList(&list, &count) != 0 || !list || count == 0) return false;
  std::wstring folder = NormalizeFolder(path);
  for (uint32_t i = 0; i < count; i++) {
    if (!list[i] || !*list[i]) continue;
    if (StartsWithNoCase(folder, NormalizeFolder(list[i]))) return true;
  }
  return false;
}

bool IsBlockedPath(IExtractOptions* options, const wchar_t* path) {
  if (!options || !path) return false;
  std::wstring name(path);
  std::wstring parent = ParentFolderOf(name);
  if (!parent.empty() && IsInBlockedFolder(options, parent.c_str())) return true;
  std::wstring extension = ExtensionOf(EffectiveName(FileNameOf(name)));
  if (extension.empty()) return false;
  wchar_t** list = nullptr;
  uint32_t count = 0;
  if (options->GetExtensionList(&list, &count) != 0 || !list) return false;
  for (uint32_t i = 0; i < count; i++)
    if (list[i] && CompareNoCase(EffectiveName(list[i]).c_str(), extension.c_str()) == 0) return true;
  return false;
}

bool CBlockedFileFilter::Check(const wchar_t* path, uint32_t attributes, IExtractOptions* options,
                               IExtractProgress* progress) {
  if (!path || m_mode == kBlockedExtractAll) return false;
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
