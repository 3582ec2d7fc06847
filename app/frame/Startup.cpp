#include "Startup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <functional>

#include "util/AppUtil.h"
#include "winplat.h"

namespace {

struct SwitchName {
  const wchar_t* name;
  StartMode mode;
};
const SwitchName kSwitches[] = {{L"shell", StartMode::kShell},
                                {L"configext", StartMode::kConfigFileTypes},
                                {L"configextsil", StartMode::kConfigFileTypesSilent},
                                {L"config", StartMode::kConfig}};

}  // namespace

StartRequest ParseStartArguments(const std::vector<std::wstring>& args) {
  StartRequest request;
  if (args.size() < 2 || args[1].empty()) return request;
  const std::wstring& first = args[1];
  if (first[0] == L'-' || first[0] == L'/') {
    const std::wstring rest = first.substr(1);
    for (const SwitchName& entry : kSwitches) {
      if (wcscasecmp(rest.c_str(), entry.name) == 0) {
        request.mode = entry.mode;
        return request;
      }
    }
    // Any other switch: the window, with no archive.
    if (first[0] == L'-') return request;
  }
  request.archivePath = first;
  return request;
}

namespace {

// Removes the archiver's temporary folders in the private temporary folder that `leftover`
// picks; the number removed.
int SweepTempFolders(const std::function<bool(const std::wstring& path, const struct stat& st)>& leftover) {
  const std::wstring root = GetPrivateTempRoot();
  if (root.empty()) return 0;
  const std::string osRoot = winplat::WideToUtf8(root);
  DIR* folder = opendir(osRoot.c_str());
  if (!folder) return 0;
  std::vector<std::wstring> old;
  while (dirent* entry = readdir(folder)) {
    const std::wstring name = winplat::Utf8ToWide(entry->d_name);
    if (!IsOwnTempName(name)) continue;
    struct stat st;
    const std::string path = osRoot + "/" + entry->d_name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (leftover(root + L"/" + name, st)) old.push_back(root + L"/" + name);
  }
  closedir(folder);
  int removed = 0;
  for (const std::wstring& path : old) removed += DeleteFolderTree(path) ? 1 : 0;
  return removed;
}

}  // namespace

int SweepLeftoverTempFolders(int64_t nowSeconds) {
  return SweepTempFolders([nowSeconds](const std::wstring&, const struct stat& st) {
    return nowSeconds - static_cast<int64_t>(st.st_mtime) >= static_cast<int64_t>(kLeftoverAgeSeconds);
  });
}

int SweepOrphanedTempFolders() {
  return SweepTempFolders([](const std::wstring& path, const struct stat&) { return IsOrphanedTempFolder(path); });
}
