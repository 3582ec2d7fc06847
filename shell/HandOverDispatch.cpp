#include "HandOverDispatch.h"

#include <vector>

#include "CtmGlobals.h"
#include "PathUtil.h"
#include "ShellHandOver.h"

namespace {

// ERROR_LOCK_VIOLATION: another hand-over holds the names, or they cannot be made.
constexpr DWORD kHandOverBusy = 33;

// The template's first '*' and the character behind it give way to the name.
std::wstring FillTemplate(const std::wstring& pattern, const std::wstring& name) {
  const size_t star = pattern.find(L'*');
  std::wstring filled = pattern.substr(0, star) + name;
  if (star + 2 <= pattern.size()) filled += pattern.substr(star + 2);
  return filled;
}

}  // namespace

bool PathIsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring NumberedName(const std::wstring& name, int number) {
  return number == 1 ? name : name + L" (" + std::to_wstring(number) + L")";
}

std::wstring JoinFolder(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

DWORD SplitSourcePath(const std::wstring& path, std::wstring* folder, std::wstring* baseName) {
  const size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return ERROR_INVALID_PARAMETER;
  if (slash + 1 == path.size()) {
    // The root of a file system has no name of its own.
    *folder = path;
    *baseName = CtmText(L"SHLL_MNU0_TXT02");
    return 0;
  }
  *folder = slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
  std::wstring name = path.substr(slash + 1);
  // A compressed tar loses both extensions, as the window names it: "sample.tar.gz" is "sample".
  if (!PathIsFolder(path)) name = StripArchiveExtension(name);
  *baseName = name;
  return 0;
}

DWORD StartTazlo(const wchar_t* path, bool shellMode) {
  wchar_t install[1024];
  const DWORD folderError = GetInstallFolder(install, 1024);
  if (folderError != 0) return folderError;
  // The parameters as the shell would get them, split back the Windows way.
  std::wstring parameters = shellMode ? L"/shell" : L"";
  if (path && *path) {
    if (!parameters.empty()) parameters += L' ';
    // Quoted so the split gives the path back whole, whatever characters it holds.
    parameters += path[0] == L'"' ? std::wstring(path) : winplat::QuoteCommandLineArgument(path);
  }
  std::vector<std::wstring> argv{winplat::ResolveProgramPath(std::wstring(install) + L"Tazlo.exe")};
  if (!parameters.empty()) {
    // SplitCommandLine takes the first word as the program name.
    std::vector<std::wstring> words = winplat::SplitCommandLine(L"Tazlo " + parameters);
    argv.insert(argv.end(), words.begin() + 1, words.end());
  }
  HANDLE process = winplat::StartProcess(argv, install);
  if (!process) {
    const DWORD error = GetLastError();
    return error ? error : ERROR_FILE_NOT_FOUND;
  }
  CloseHandle(process);
  return 0;
}

DWORD Dispatch(int kind, const wchar_t* target, uint32_t count, const wchar_t* const* sources) {
  if (kind >= 16 || !target || count == 0 || !sources) return ERROR_INVALID_PARAMETER;
  if (kind < 2 || kind > 13) return 1287;  // ERROR_NOT_SUPPORTED for this hand-over
  CShellHandOver block;
  if (!block.SetKind(kind)) return ERROR_INVALID_PARAMETER;

  const std::wstring pattern = target;
  const bool isTemplate = pattern.find(L'*') != std::wstring::npos;
  std::vector<std::wstring> targets;
  for (uint32_t i = 0; i < count; ++i) {
    if (!sources[i]) return ERROR_INVALID_PARAMETER;
    std::wstring resolved = pattern;
    if (isTemplate) {
      if (kind != 6 && kind != 12) return ERROR_INVALID_PARAMETER;
      std::wstring folder, name;
      if (SplitSourcePath(sources[i], &folder, &name) != 0) return ERROR_INVALID_PARAMETER;
      if (kind == 12) {
        resolved = FillTemplate(pattern, name);
      } else {
        // Tested where the archive will be made: the template's folder, which is not the
        // source's own when items were dragged to another folder.
        resolved.clear();
        for (int number = 1; number <= kLastFreeNameNumber && resolved.empty(); ++number) {
          std::wstring candidate = FillTemplate(pattern, NumberedName(name, number));
          bool taken = PathExists(candidate);
          for (const std::wstring& earlier : targets) taken = taken || CompareNoCase(earlier.c_str(), candidate.c_str()) == 0;
          if (!taken) resolved = candidate;
        }
        if (resolved.empty()) return ERROR_ACCESS_DENIED;
      }
    }
    if (!block.Append(sources[i], resolved.c_str())) return ERROR_INVALID_PARAMETER;
    targets.push_back(resolved);
  }

  HandOverPair* pair = block.Create();
  if (!pair) return kHandOverBusy;
  // No elevation here: kinds 8 and 11 start Tazlo as the others do.
  const DWORD started = StartTazlo(nullptr, true);
  if (started != 0) {
    CShellHandOver::Close(pair);
    return started;
  }
  const DWORD waited = CShellHandOver::Wait(pair, kHandOverWaitMilliseconds);
  CShellHandOver::Close(pair);
  return waited == WAIT_OBJECT_0 ? 0 : WAIT_TIMEOUT;
}
