#include "FileAssoc.h"

#include <cwctype>
#include <set>
#include <vector>

#include "ArchiveKinds.h"
#include "PathUtil.h"
#include "winplat/desktop.h"

const wchar_t kBackupValueName[] = L"Tazlo20.backup";

namespace {

const wchar_t kClassesKey[] = L"Software\\Classes";
const wchar_t kDropHandlerClsid[] = L"{A5618C9C-5676-4944-90FB-8DF29D1C6A17}";
// The previous desktop default of each MIME type, kept for unlinking (per user).
const wchar_t kMimeBackupKey[] = L"Software\\Corvel\\Tazlo20\\MimeBackup";
// The fallback defaults written at registration (type = desktop file), taken back when it is
// undone.
const wchar_t kMimeFallbackKey[] = L"Software\\Corvel\\Tazlo20\\MimeFallback";
const char kMimePackageName[] = "tazlo-archives";
// The theme's icon that the window shows too.
const char kDesktopIcon[] = "package-x-generic";
// What a link reports when the registry refuses (ERROR_INVALID_ACCESS).
constexpr DWORD kLinkFailed = 12;

#define ROW(n, prog, drop, own) {kArchiveKinds[n].extension, prog, n, 1u << n, 0, drop, kArchiveKinds[n].mimeType, own}
}  // namespace

const FileAssocRow kFileAssocRows[kFileAssocRowCount] = {
    ROW(0, L"Tazlo20.Zip", true, false),
    ROW(1, L"Tazlo20.7z", true, false),
    ROW(2, L"Tazlo20.001", false, true),
    ROW(3, L"Tazlo20.alz", false, false),
    ROW(4, L"Tazlo20.arj", false, false),
    ROW(5, L"Tazlo20.bh", false, true),
    ROW(6, L"Tazlo20.bz2", false, false),
    ROW(7, L"Tazlo20.bzip2", false, true),
    ROW(8, L"Tazlo20.cab", false, false),
    ROW(9, L"Tazlo20.gz", false, false),
    ROW(10, L"Tazlo20.gzip", false, true),
    ROW(11, L"Tazlo20.img", false, false),
    ROW(12, L"Tazlo20.iso", false, false),
    ROW(13, L"Tazlo20.jar", false, false),
    ROW(14, L"Tazlo20.lha", false, false),
    ROW(15, L"Tazlo20.lzh", false, false),
    ROW(16, L"Tazlo20.rar", false, false),
    ROW(17, L"Tazlo20.tar", false, false),
    ROW(18, L"Tazlo20.tbz", false, false),
    ROW(19, L"Tazlo20.tbz2", false, false),
    ROW(20, L"Tazlo20.tgz", false, false),
    ROW(21, L"Tazlo20.war", false, true),
    ROW(22, L"Tazlo20.z", false, false),
    ROW(23, L"Tazlo20.zipx", false, true),
};
#undef ROW
static_assert(kFileAssocRowCount == kArchiveKindCount);

namespace {

bool g_linkedNow[kFileAssocRowCount] = {true, true, true, true, true, true, true, true, true, true, true, true,
                                        true, true, true, true, true, true, true, true, true, true, true, true};

struct Key {
  HKEY handle = nullptr;
  ~Key() {
    if (handle) RegCloseKey(handle);
  }
};

// A missing value reads as empty and not present.
bool ReadString(HKEY key, const wchar_t* name, std::wstring* value) {
  wchar_t buffer[1024] = {};
  DWORD type = 0, bytes = sizeof buffer - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    value->clear();
    return false;
  }
  *value = buffer;
  return true;
}

LONG WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LONG CreateWithDefault(HKEY parent, const std::wstring& subkey, const std::wstring& value) {
  Key key;
  LONG error = RegCreateKeyExW(parent, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.handle, nullptr);
  if (error != ERROR_SUCCESS) return error;
  return WriteString(key.handle, nullptr, value);
}

std::string Narrow(const std::wstring& text) { return winplat::WideToUtf8(text); }

std::wstring InstallFolder() {
  wchar_t folder[1024];
  return GetInstallFolder(folder, 1024) == 0 ? std::wstring(folder) : std::wstring();
}

// The desktop knows types, not extensions: a type is ours while any of its rows is linked.
void ApplyDesktopLinks(uint32_t mask1, uint32_t mask2, bool uninstall) {
  if (winplat::DesktopConfigHome().empty()) return;
  std::set<std::string> wanted, all;
  for (const FileAssocRow& row : kFileAssocRows) {
    all.insert(row.mimeType);
    if (!uninstall && ((mask1 & row.mask1Bit) || (mask2 & row.mask2Bit))) wanted.insert(row.mimeType);
  }
  // A type that answers through a type it is a kind of (.jar files as zip files), wanted along
  // with that type, is written nothing: it opens with Tazlo through it, and keeps following
  // that type's default when it changes later.
  std::set<std::string> following;
  for (const std::string& type : wanted) {
    const std::string answering = winplat::AnsweringType(type, kDesktopFileName);
    if (answering != type && wanted.count(answering)) following.insert(type);
  }
  for (const std::string& type : following) wanted.erase(type);
  HKEY backups = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kMimeBackupKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &backups, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  for (const std::string& type : all) {
    const std::wstring valueName = winplat::Utf8ToWide(type);
    // Compared with the user's own list, where links are made and undone; the desktop's
    // fallback guesses (any entry that lists the type) are nobody's choice.
    const std::string current = winplat::UserDefaultApplication(type);
    const bool ours = current == kDesktopFileName;
    if (wanted.count(type)) {
      if (!ours) {
        // The previous default is kept only when there was one and it was not ours.
        if (!current.empty()) WriteString(backups, valueName.c_str(), winplat::Utf8ToWide(current));
        winplat::SetDefaultApplication(kDesktopFileName, type);
      }
      continue;
    }
    // Given back only while the default is still ours: another program's choice stays. A kind
    // ticked with the type it follows loses a default of ours (an older registration's, or one
    // ticked alone) and follows that type again; the default before ours stays away, or the kind
    // would not open with Tazlo.
    if (ours && following.count(type)) {
      winplat::RemoveDefaultApplication(kDesktopFileName, type);
    } else if (ours) {
      std::wstring saved;
      if (ReadString(backups, valueName.c_str(), &saved) && !saved.empty()) {
        winplat::SetDefaultApplication(Narrow(saved), type);
      } else {
        winplat::RemoveDefaultApplication(kDesktopFileName, type);
      }
    }
    if (uninstall) RegDeleteValueW(backups, valueName.c_str());
  }
  RegCloseKey(backups);
}

// Whether the desktop answers for the type with what a type it is a kind of opens (.jar files
// open as zip files do): no application names the type itself, but one names such a type.
bool AnswersThroughParent(const std::string& type) {
  const std::string answering = winplat::AnsweringType(type, kDesktopFileName);
  return answering != type && !winplat::QueryDefaultApplication(answering, kDesktopFileName).empty();
}

// Our entry joins the applications of the user's folder, whose index ranks before the
// system's: for a type that no list names a default for, the desktop would now answer with our
// entry. The application it answers with without ours is kept as a fallback default first, so
// registering changes no answer; only a kind the user ticks is linked. A default of ours that a
// list names already (ticked before) is passed over: unticking it falls back to that answer.
// A type that answers through the type it is a kind of is left out of our entry instead, with
// nothing written for it: it keeps following that type's default, whatever that becomes.
// Gives the types our entry names.
std::set<std::string> KeepDesktopAnswers(const std::set<std::string>& types) {
  std::set<std::string> named;
  HKEY kept = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kMimeFallbackKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &kept, nullptr) !=
      ERROR_SUCCESS) {
    kept = nullptr;
  }
  for (const std::string& type : types) {
    if (!winplat::ListedDefaultApplication(type, kDesktopFileName).empty()) {
      named.insert(type);
      continue;
    }
    const std::string answer = winplat::IndexedApplication(type, kDesktopFileName);
    if (answer.empty()) {
      // Nobody opens it, through its parent neither: Tazlo, the only one, does.
      if (!AnswersThroughParent(type)) named.insert(type);
      continue;
    }
    named.insert(type);
    if (kept && winplat::SetFallbackDefault(answer, type))
      WriteString(kept, winplat::Utf8ToWide(type).c_str(), winplat::Utf8ToWide(answer));
  }
  if (kept) RegCloseKey(kept);
  return named;
}

// Takes back the fallback defaults that registering wrote, those still as written.
void DropKeptAnswers() {
  HKEY kept = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kMimeFallbackKey, 0, KEY_ALL_ACCESS, &kept) != ERROR_SUCCESS) return;
  for (const FileAssocRow& row : kFileAssocRows) {
    const std::wstring type = winplat::Utf8ToWide(row.mimeType);
    std::wstring answer;
    if (!ReadString(kept, type.c_str(), &answer)) continue;
    winplat::RemoveFallbackDefault(Narrow(answer), row.mimeType);
    RegDeleteValueW(kept, type.c_str());
  }
  RegCloseKey(kept);
  RegDeleteTreeW(HKEY_CURRENT_USER, kMimeFallbackKey);
}

}  // namespace

bool IsRowLinkedNow(int row) { return row >= 0 && row < kFileAssocRowCount && g_linkedNow[row]; }

bool IsRowLinkedInRegistry(int row) {
  Key key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kFileAssocRows[row].extension, 0, KEY_QUERY_VALUE, &key.handle) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::wstring owner;
  ReadString(key.handle, nullptr, &owner);
  return CompareNoCase(owner.c_str(), kFileAssocRows[row].progId) == 0;
}

bool IsRowLinked(int row) {
  if (row < 0 || row >= kFileAssocRowCount) return false;
  // What opens the file is the desktop's default for its type, whoever set it (our options page
  // or the file manager's "Open With"); our registry only speaks where there is no desktop.
  if (winplat::DesktopConfigHome().empty()) return IsRowLinkedInRegistry(row);
  // A type that no application names answers with the default of the type it is a kind of.
  return winplat::QueryDefaultApplication(winplat::AnsweringType(kFileAssocRows[row].mimeType)) == kDesktopFileName;
}

void RefreshLinkedNow() {
  for (int row = 0; row < kFileAssocRowCount; ++row) g_linkedNow[row] = IsRowLinked(row);
}

void RefreshLinkedNow(int row) {
  if (row >= 0 && row < kFileAssocRowCount) g_linkedNow[row] = IsRowLinked(row);
}

int FindRowForPath(const std::wstring& path) {
  for (int row = 0; row < kFileAssocRowCount; ++row) {
    const std::wstring extension = kFileAssocRows[row].extension;
    if (path.size() > extension.size() &&
        CompareNoCase(path.c_str() + path.size() - extension.size(), extension.c_str()) == 0) {
      return row;
    }
  }
  return -1;
}

DWORD InstallAssociations() {
  const std::wstring folder = InstallFolder();
  if (folder.empty()) return ERROR_INVALID_DATA;
  const std::wstring iconLibrary = folder + L"TazloIco.dll";
  const std::wstring program = folder + L"Tazlo.exe";
  HKEY classes = nullptr;
  LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &classes,
                               nullptr);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);
  for (const FileAssocRow& row : kFileAssocRows) {
    const std::wstring progId = row.progId;
    error = CreateWithDefault(classes, progId + L"\\DefaultIcon", iconLibrary + L"," + std::to_wstring(row.iconIndex));
    if (error == ERROR_SUCCESS) {
      error = CreateWithDefault(classes, progId + L"\\Shell\\Open\\Command", program + L" \"%1\"");
    }
    if (error == ERROR_SUCCESS && row.dropHandler) {
      error = CreateWithDefault(classes, progId + L"\\shellex\\DropHandler", kDropHandlerClsid);
    }
    if (error != ERROR_SUCCESS) break;
  }
  RegCloseKey(classes);
  if (error != ERROR_SUCCESS) return static_cast<DWORD>(error);

  // The desktop's side: an application entry for every type and the types Debian lacks.
  std::set<std::string> types;
  std::vector<winplat::MimeGlob> globs;
  std::set<std::string> commented;
  for (const FileAssocRow& row : kFileAssocRows) {
    types.insert(row.mimeType);
    if (!row.ownGlob) continue;
    const std::string type = row.mimeType;
    const bool ourType = type.rfind("application/x-tazlo-", 0) == 0;
    std::string comment;
    if (ourType && commented.insert(type).second) comment = Narrow(std::wstring(row.extension + 1)) + " archive";
    globs.push_back({type, comment, "*" + Narrow(row.extension)});
  }
  if (!winplat::DesktopDataHome().empty()) {
    // Our own types first, so that the desktop knows the kinds it then looks at.
    winplat::WriteMimePackage(kMimePackageName, globs);
    const std::set<std::string> named = KeepDesktopAnswers(types);
    winplat::WriteDesktopEntry(kDesktopFileName, "Tazlo", Narrow(winplat::ResolveProgramPath(program)), kDesktopIcon,
                               std::vector<std::string>(named.begin(), named.end()));
  }
  return 0;
}

DWORD LinkExtension(int row, bool link, bool uninstall) {
  if (row < 0 || row >= kFileAssocRowCount) return ERROR_INVALID_PARAMETER;
  const FileAssocRow& entry = kFileAssocRows[row];
  Key key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, entry.extension, 0, KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE,
                    &key.handle) != ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_CLASSES_ROOT, entry.extension, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key.handle,
                      nullptr) != ERROR_SUCCESS) {
    return kLinkFailed;
  }
  std::wstring owner;
  const bool present = ReadString(key.handle, nullptr, &owner);
  const bool ours = CompareNoCase(owner.c_str(), entry.progId) == 0;
  if (link) {
    if (!ours) {
      if (present && !uninstall && WriteString(key.handle, kBackupValueName, owner) != ERROR_SUCCESS) {
        return kLinkFailed;
      }
      if (WriteString(key.handle, nullptr, entry.progId) != ERROR_SUCCESS) return kLinkFailed;
    }
  } else if (ours) {
    // Only our own link is undone: an extension another program took since stays with it.
    std::wstring saved;
    ReadString(key.handle, kBackupValueName, &saved);
    if (WriteString(key.handle, nullptr, saved) != ERROR_SUCCESS) return kLinkFailed;
  }
  if (uninstall) RegDeleteValueW(key.handle, kBackupValueName);
  return 0;
}

DWORD GetFileExtLinkOpt(uint32_t* mask1, uint32_t* mask2) {
  if (!mask1 || !mask2) return ERROR_INVALID_PARAMETER;
  *mask1 = 0;
  *mask2 = 0;
  for (int row = 0; row < kFileAssocRowCount; ++row) {
    if (!IsRowLinked(row)) continue;
    *mask1 |= kFileAssocRows[row].mask1Bit;
    *mask2 |= kFileAssocRows[row].mask2Bit;
  }
  return 0;
}

DWORD SetFileExtLinkOpt(uint32_t mask1, uint32_t mask2) {
  for (int row = 0; row < kFileAssocRowCount; ++row) {
    const FileAssocRow& entry = kFileAssocRows[row];
    const bool link = (mask1 & entry.mask1Bit) != 0 || (mask2 & entry.mask2Bit) != 0;
    const DWORD error = LinkExtension(row, link, false);
    if (error != 0) return error;
  }
  ApplyDesktopLinks(mask1, mask2, false);
  // No change notice to send: the file manager reads mimeapps.list afresh.
  return 0;
}

DWORD UninstallAssociations() {
  for (int row = 0; row < kFileAssocRowCount; ++row) {
    const DWORD error = LinkExtension(row, false, true);
    if (error != 0) return error;
  }
  ApplyDesktopLinks(0, 0, true);
  HKEY classes = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassesKey, 0, KEY_ALL_ACCESS, &classes) == ERROR_SUCCESS) {
    for (const FileAssocRow& row : kFileAssocRows) {
      const LONG error = RegDeleteTreeW(classes, row.progId);
      if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
        RegCloseKey(classes);
        return static_cast<DWORD>(error);
      }
    }
    RegCloseKey(classes);
  }
  if (!winplat::DesktopDataHome().empty()) {
    DropKeptAnswers();
    winplat::RemoveDesktopEntry(kDesktopFileName);
    winplat::RemoveMimePackage(kMimePackageName);
  }
  return 0;
}
