/*
 * Implements the extract job's window-free rules. It keeps the overwrite mode and two filter lists
 * that the engine reads as arrays of wide-string pointers, and it builds those lists from the
 * settings' protected folders and blocked extensions. It also expands a "*" target and finds the
 * volume files of an archive. FillSecurityFilter has to run before the engine asks for the lists,
 * because the pointer arrays it builds are what GetFolderList and GetExtensionList hand out.
 * OpenedArchiveFiles records each volume's device and inode, so that DeleteArchiveFiles, called
 * afterwards, only removes files that still have that identity.
 */
#include "ExtractRules.h"

#include <cwchar>
#include <cwctype>

#include "PathUtil.h"
#include "Settings.h"
#include "util/AppUtil.h"
#include "winplat/unixmode.h"

// All pointers are rebuilt after the push, because push_back may reallocate and move the strings
// and their characters, which would leave earlier pointers dangling; afterwards the pointer array
// matches texts one to one.
void ExtractOptionsImpl::Append(TextList& texts, const std::wstring& text) {
  texts.texts.push_back(text);
  texts.pointers.clear();
  for (std::wstring& each : texts.texts) texts.pointers.push_back(each.data());
}

void ExtractOptionsImpl::AddBlockedFolder(const std::wstring& folder) { Append(folders_, folder); }
void ExtractOptionsImpl::AddBlockedExtension(const std::wstring& extension) { Append(extensions_, extension); }

// Both texts and pointers are emptied, so a second FillSecurityFilter does not add its entries
// twice.
void ExtractOptionsImpl::ClearFilter() {
  folders_ = {};
  extensions_ = {};
}

// Hands out the internal pointer array itself, which stays valid only until the next Append or
// ClearFilter. An empty list gives a null array and a count of 0, and a null out-parameter gives
// kEngineArgError.
EngineResult ExtractOptionsImpl::Lists(TextList& texts, wchar_t*** list, uint32_t* count) {
  if (!list || !count) return kEngineArgError;
  *count = static_cast<uint32_t>(texts.pointers.size());
  *list = texts.pointers.empty() ? nullptr : texts.pointers.data();
  return 0;
}

namespace {

// Strips trailing '/' and '\\' but keeps at least one character, so "/" stays "/" and "/opt//"
// becomes "/opt".
std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'/' || path.back() == L'\\')) path.pop_back();
  return path;
}

// This system's counterparts: the system's own files, and where programs are installed.
constexpr wchar_t kSystemFolder[] = L"/usr";
constexpr wchar_t kProgramFolder[] = L"/opt";
constexpr wchar_t kProgramFolder2[] = L"/usr/local";

}  // namespace

std::vector<std::wstring> GetProtectedFolders(bool system, bool program, const std::wstring& systemFolder,
                                              const std::wstring& programFolder, const std::wstring& programFolder2) {
  std::vector<std::wstring> folders;
  // An empty system folder adds nothing rather than an empty entry.
  if (system && !systemFolder.empty()) folders.push_back(WithoutTrailingSeparators(systemFolder));
  if (program) {
    const std::wstring first = WithoutTrailingSeparators(programFolder);
    const std::wstring second = WithoutTrailingSeparators(programFolder2);
    if (!first.empty()) folders.push_back(first);
    // Compared after trimming and ignoring case, so "/Opt/" and "/opt" count as one folder and
    // only the first is kept.
    if (!second.empty() && wcscasecmp(first.c_str(), second.c_str()) != 0) folders.push_back(second);
  }
  return folders;
}

std::vector<std::wstring> GetProtectedFolders(const Settings& settings) {
  return GetProtectedFolders(settings.protectSystem != 0, settings.protectProgram != 0, kSystemFolder, kProgramFolder,
                             kProgramFolder2);
}

void FillSecurityFilter(const Settings& settings, ExtractOptionsImpl& options) {
  // Clearing first means the options hold exactly the current settings' entries; the extensions
  // are taken as the settings give them, with no trimming here.
  options.ClearFilter();
  for (const std::wstring& folder : GetProtectedFolders(settings)) options.AddBlockedFolder(folder);
  std::vector<std::wstring> extensions;
  settings.GetBlockedExtensions(extensions);
  for (const std::wstring& extension : extensions) options.AddBlockedExtension(extension);
}

// Example: attributes 0x81ED8000 have bit 0x8000 set, so the mode is 0x81ED & 07777, which is
// 0755; without that bit the high half is ignored and 0 is returned.
unsigned UnixModeOf(uint32_t attributes) { return (attributes & 0x8000) ? (attributes >> 16) & 07777 : 0; }

bool HasBlockedExtension(const std::wstring& name, const std::vector<std::wstring>& blockedExtensions) {
  // Names as the filter sees them: trailing dots and blanks do not count.
  std::wstring trimmed = FileNameOf(name);
  while (!trimmed.empty() && (trimmed.back() == L'.' || trimmed.back() == L' ')) trimmed.pop_back();
  // Example: "dir/run.sh. " is trimmed to "run.sh", and its extension, as ExtensionOf gives it, is
  // compared with each blocked entry ignoring case; an empty extension never matches.
  const std::wstring extension = ExtensionOf(trimmed);
  for (const std::wstring& blocked : blockedExtensions)
    if (!extension.empty() && wcscasecmp(blocked.c_str(), extension.c_str()) == 0) return true;
  return false;
}

bool NeedsExecutableWarning(const std::wstring& name, unsigned mode,
                            const std::vector<std::wstring>& blockedExtensions) {
  // No blocked extensions means the filter is off, so there is no warning; the same holds for a
  // mode with no execute bit for owner, group or others.
  if (blockedExtensions.empty() || !(mode & 0111)) return false;
  // A name the filter already blocks gets the engine's own question, so warning here too would ask
  // twice.
  return !HasBlockedExtension(name, blockedExtensions);
}

std::wstring ExpandStarTarget(const std::wstring& target, const std::wstring& archivePath, bool oneTopFolder) {
  // Without a leading '*' the target is used as given, including when it is empty.
  if (target.empty() || target[0] != L'*') return target;
  std::wstring folder = target.substr(1);
  if (oneTopFolder) return folder;
  while (folder.size() > 1 && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
  return folder + L"/" + ArchiveFolderNameOf(archivePath);
}

std::vector<std::wstring> ArchiveVolumeFiles(const std::wstring& archivePath) {
  const size_t dot = archivePath.rfind(L'.');
  const size_t slash = archivePath.find_last_of(L'/');
  // Only an extension of exactly "001" after the last '/' counts: "set.001" qualifies, but
  // "dir.001/x" and "set.0010" do not.
  const bool firstVolume = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash) &&
                           archivePath.compare(dot + 1, std::wstring::npos, L"001") == 0;
  if (!firstVolume) return {archivePath};
  const std::wstring stem = archivePath.substr(0, dot);
  std::vector<std::wstring> volumes;
  for (unsigned number = 1; number <= 999; ++number) {
    wchar_t suffix[8];
    // The suffix is padded to three digits; ".999" plus its terminator fits easily in 8
    // characters.
    swprintf(suffix, 8, L".%03u", number);
    const std::wstring name = stem + suffix;
    // Stops at the first missing number, so a gap ends the list: with .001, .002 and .004 present,
    // only the first two are returned.
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    volumes.push_back(name);
  }
  return volumes;
}

std::vector<OpenedFile> OpenedArchiveFiles(const std::vector<std::wstring>& archives) {
  std::vector<OpenedFile> files;
  for (const std::wstring& archive : archives)
    for (const std::wstring& volume : ArchiveVolumeFiles(archive)) {
      OpenedFile file{volume};
      // A volume whose identity cannot be read is dropped here, so it is never deleted later.
      if (winplat::GetFileIdentity(volume, &file.device, &file.inode)) files.push_back(std::move(file));
    }
  return files;
}

bool DeleteArchiveFiles(const std::vector<OpenedFile>& files) {
  bool all = true;
  for (const OpenedFile& file : files) {
    unsigned long long device = 0, inode = 0;
    // The name must still lead to the recorded device and inode. A file that was replaced or has
    // vanished fails this check and is left alone, but it makes the result false.
    const bool same = winplat::GetFileIdentity(file.path, &device, &inode) && device == file.device && inode == file.inode;
    if (!same || !DeleteToRecycleBin(nullptr, file.path, true)) all = false;
  }
  return all;
}
