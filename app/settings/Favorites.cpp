/*
 * Keeps two per-user lists in the registry: favourite folders, each on a hot key, and the most
 * recently opened archives. Each list loads from and saves to its own subkey under the settings
 * key: a Count value plus one entry per index. Favourites are checked with Validate before they
 * are added, and the organise dialog can validate its own rows against the same rules. FillMenu
 * turns each list into menu items whose command ids encode the hot key or the position.
 * GetPathByCommand maps those ids back to paths.
 */
#include "Favorites.h"

#include <algorithm>

#include "PathUtil.h"
#include "RegistryKey.h"
#include "Settings.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

namespace {

// Longest text, in characters, passed to CompactPathText for a menu item.
constexpr size_t kMenuTextLength = 48;

std::wstring FavoritesKey() { return std::wstring(kSettingsKey) + L"\\Favorites"; }
std::wstring RecentsKey() { return std::wstring(kSettingsKey) + L"\\Recents"; }
// Entry i lives in its own subkey, e.g. index 2 is "...\Favorites\2".
std::wstring EntryKey(size_t index) { return FavoritesKey() + L"\\" + std::to_wstring(index); }

}  // namespace

// Only the first Count subkeys are read, so subkeys left over from a longer list are ignored. A
// missing key gives Count 0, an empty list and true.
bool FavoriteFolders::Load() {
  entries_.clear();
  RegistryKey key(HKEY_CURRENT_USER, FavoritesKey(), true);
  const DWORD count = key.ReadDword(L"Count", 0);
  bool all = true;
  for (DWORD i = 0; i < count; ++i) {
    RegistryKey entryKey(HKEY_CURRENT_USER, EntryKey(i), true);
    FavoriteFolder entry;
    entry.name = entryKey.ReadString(L"Name", L"");
    entry.path = entryKey.ReadString(L"Path", L"");
    entry.hotKey = static_cast<int>(entryKey.ReadDword(L"HotKey", 0));
    // A stored list longer than the menu offers is cut at its limit.
    if (entry.name.empty() || entry.path.empty() || entry.hotKey == 0 || entries_.size() >= kMaxFavorites) {
      all = false;
      continue;
    }
    entries_.push_back(entry);
  }
  return all;
}

bool FavoriteFolders::Save() const {
  RegistryKey key(HKEY_CURRENT_USER, FavoritesKey(), true);
  // Each write is attempted even after an earlier one failed; the result is true only when all
  // succeeded.
  bool all = key.WriteDword(L"Count", static_cast<DWORD>(entries_.size()));
  for (size_t i = 0; i < entries_.size(); ++i) {
    RegistryKey entryKey(HKEY_CURRENT_USER, EntryKey(i), true);
    all &= entryKey.WriteString(L"Name", entries_[i].name);
    all &= entryKey.WriteString(L"Path", entries_[i].path);
    all &= entryKey.WriteDword(L"HotKey", static_cast<DWORD>(entries_[i].hotKey));
  }
  return all;
}

// A folder that is already a favourite under another name is allowed: the lists of two
// projects may well name one folder twice, so no check here gives the "already a favourite"
// code (3).
int FavoriteFolders::Validate(const std::vector<FavoriteFolder>& list, const FavoriteFolder& entry, int exceptIndex) {
  // exceptIndex skips the entry being edited so it does not clash with itself; kNoIndex (-1)
  // matches no position. Names are compared exactly, case included, and a name clash is reported
  // before a hot-key clash.
  if (entry.name.empty()) return kFavoriteEmptyName;
  for (size_t i = 0; i < list.size(); ++i) {
    if (static_cast<int>(i) == exceptIndex) continue;
    if (list[i].name == entry.name) return kFavoriteSameName;
    if (list[i].hotKey == entry.hotKey) return kFavoriteSameHotKey;
  }
  return kFavoriteValid;
}

bool FavoriteFolders::CheckAndWarn(const FavoriteFolder& entry, int exceptIndex) const {
  const int code = Validate(entry, exceptIndex);
  if (code == kFavoriteValid) return true;
  if (const wchar_t* key = CheckMessageKey(code)) ShowMessageByKey(key, kMessageInformation);
  return false;
}

const wchar_t* FavoriteFolders::CheckMessageKey(int code) {
  // Indexed by the Validate code itself, so slot 0 (valid) has no message.
  static const wchar_t* const kKeys[] = {nullptr, L"FAVO_MODI_ALRT_DES01", L"FAVO_MODI_ALRT_DES02",
                                         L"FAVO_MODI_ALRT_DES03", L"FAVO_MODI_ALRT_DES04"};
  return code > 0 && code < 5 ? kKeys[code] : nullptr;
}

bool FavoriteFolders::Add(const FavoriteFolder& entry) {
  // A refused entry shows its message first. A full list is refused afterwards with no message.
  if (!CheckAndWarn(entry, kNoIndex)) return false;
  if (entries_.size() >= kMaxFavorites) return false;
  entries_.push_back(entry);
  return true;
}

int FavoriteFolders::NextFreeHotKey(const std::vector<FavoriteFolder>& list) {
  // Lowest hot key from 1 to 10 that no entry uses; e.g. {1, 2, 4} gives 3. When all ten are
  // taken, 1 is returned.
  for (int key = 1; key <= 10; ++key)
    if (std::none_of(list.begin(), list.end(), [key](const FavoriteFolder& e) { return e.hotKey == key; }))
      return key;
  return 1;
}

void FavoriteFolders::FillMenu(MenuItems& menu) const {
  // The first two items are kept and everything after them is rebuilt. An empty list adds not even
  // the separator.
  if (menu.size() > 2) menu.resize(2);
  if (entries_.empty()) return;
  menu.push_back({0, L"", kMenuSeparator});
  for (size_t i = 0; i < entries_.size(); ++i) {
    const FavoriteFolder& entry = entries_[i];
    wchar_t text[64];
    // The accelerator digit counts positions from 1, and the tenth item gets &0.
    swprintf(text, 64, L"&%u ", static_cast<unsigned>((i + 1) % 10));
    // The name the user gave it; the main window shows the path as the item's tip.
    std::wstring item = text + NameInMenuText(CompactPathText(entry.name, kMenuTextLength));
    // The shown hot key wraps the same way, so hot key 10 reads Alt+0.
    swprintf(text, 64, L"\tAlt+%u", static_cast<unsigned>(entry.hotKey % 10));
    // The id carries the hot key, not the position; e.g. hot key 3 gives 33006, which
    // GetPathByCommand maps back.
    menu.push_back({kFavoriteCommandBase + static_cast<UINT>(entry.hotKey), item + text, 0});
  }
}

std::wstring FavoriteFolders::GetPathByCommand(UINT command) const {
  for (const FavoriteFolder& entry : entries_)
    if (kFavoriteCommandBase + static_cast<UINT>(entry.hotKey) == command) return entry.path;
  return {};
}

std::vector<FavoriteRow> FavoriteFolders::ListRows() const {
  std::vector<FavoriteRow> rows;
  for (const FavoriteFolder& entry : entries_)
    rows.push_back({L"Alt+" + std::to_wstring(entry.hotKey % 10), entry});
  return rows;
}

bool FavoriteFolders::ReadRows(const std::vector<FavoriteRow>& rows) {
  entries_.clear();
  for (const FavoriteRow& row : rows)
    if (entries_.size() < kMaxFavorites) entries_.push_back(row.entry);
  return Save();
}

bool RecentArchives::Load() {
  paths_.clear();
  RegistryKey key(HKEY_CURRENT_USER, RecentsKey(), true);
  const DWORD count = key.ReadDword(L"Count", 0);
  // Reading stops at ten paths. Empty values are skipped, so a gap does not use up a slot.
  for (DWORD i = 0; i < count && paths_.size() < kMaxRecents; ++i) {
    const std::wstring path = key.ReadString(std::to_wstring(i).c_str(), L"");
    if (!path.empty()) paths_.push_back(path);
  }
  // False for an empty list even when the key was read without error.
  return !paths_.empty();
}

bool RecentArchives::Save() const {
  RegistryKey key(HKEY_CURRENT_USER, RecentsKey(), true);
  bool all = key.WriteDword(L"Count", static_cast<DWORD>(paths_.size()));
  for (size_t i = 0; i < paths_.size(); ++i) all &= key.WriteString(std::to_wstring(i).c_str(), paths_[i]);
  return all;
}

int RecentArchives::Find(const std::wstring& path) const {
  for (size_t i = 0; i < paths_.size(); ++i)
    if (winplat::CompareNoCase(paths_[i], path) == 0) return static_cast<int>(i);
  return -1;
}

void RecentArchives::Add(const std::wstring& path) {
  const int found = Find(path);
  // Matching ignores case. A known path moves to the front, spelled as given this time. A new path
  // into a full list first drops the last, oldest one.
  if (found >= 0)
    paths_.erase(paths_.begin() + found);
  else if (paths_.size() >= kMaxRecents)
    paths_.pop_back();
  paths_.insert(paths_.begin(), path);
}

bool RecentArchives::Remove(const std::wstring& path) {
  const int found = Find(path);
  if (found < 0) return false;
  paths_.erase(paths_.begin() + found);
  return true;
}

std::wstring RecentArchives::GetPathByCommand(UINT command) const {
  // The first test keeps the unsigned subtraction from wrapping below kRecentCommandFirst.
  if (command < kRecentCommandFirst || command - kRecentCommandFirst >= paths_.size()) return {};
  return paths_[command - kRecentCommandFirst];
}

std::wstring RecentArchives::GetFileName(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= paths_.size()) return {};
  return FileNameOf(paths_[index]);
}

void RecentArchives::FillMenu(MenuItems& menu) const {
  // Removes earlier recent items, including the placeholder, whatever their place in the menu.
  std::erase_if(menu, [](const MenuItem& item) {
    return item.id >= kRecentCommandFirst && item.id <= kRecentCommandEmpty;
  });
  if (paths_.empty()) {
    // With at most ten paths the items use 2023 to 2032, so this placeholder id never clashes with
    // them.
    menu.push_back({kRecentCommandEmpty, KeyText(L"FILE_RCNT_CTR02"), kMenuGrayed | kMenuDisabled});
    return;
  }
  for (size_t i = 0; i < paths_.size(); ++i)
    menu.push_back({kRecentCommandFirst + static_cast<UINT>(i),
                    NameInMenuText(CompactPathText(GetFileName(static_cast<int>(i)), kMenuTextLength)), 0});
}
