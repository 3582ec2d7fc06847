// Favourite folders (up to ten, each on a hot key Alt+1 .. Alt+0) and the ten most recently
// opened archives, kept in the registry under the archiver's key.
#pragma once

#include <string>
#include <vector>

#include "util/MenuItems.h"

inline constexpr UINT kFavoriteCommandBase = 33003;  // + hot key 1..10
inline constexpr UINT kRecentCommandFirst = 2023;
inline constexpr UINT kRecentCommandEmpty = 2033;
inline constexpr size_t kMaxFavorites = 10;
inline constexpr size_t kMaxRecents = 10;

struct FavoriteFolder {
  std::wstring name;
  std::wstring path;
  int hotKey = 0;  // 1..10; shown as hot key modulo 10, so 10 is Alt+0

  bool operator==(const FavoriteFolder&) const = default;
};

// Results of FavoriteFolders::Validate.
enum FavoriteCheck {
  kFavoriteValid = 0,
  kFavoriteSameName = 1,
  kFavoriteSameHotKey = 2,
  kFavoriteEmptyName = 4,
};

// One row of the organise dialog's list.
struct FavoriteRow {
  std::wstring hotKeyText;  // "Alt+%u"
  FavoriteFolder entry;
};

class FavoriteFolders {
 public:
  static constexpr int kNoIndex = -1;

  bool Load();
  bool Save() const;
  bool IsFull() const { return entries_.size() > kMaxFavorites - 1; }
  int Validate(const FavoriteFolder& entry, int exceptIndex) const { return Validate(entries_, entry, exceptIndex); }
  // The same checks against any list (the organise dialog checks its own rows).
  static int Validate(const std::vector<FavoriteFolder>& list, const FavoriteFolder& entry, int exceptIndex);
  // Validate, and show the code's message when the entry is refused.
  bool CheckAndWarn(const FavoriteFolder& entry, int exceptIndex) const;
  bool Add(const FavoriteFolder& entry);
  int NextFreeHotKey() const { return NextFreeHotKey(entries_); }
  static int NextFreeHotKey(const std::vector<FavoriteFolder>& list);
  // The message of a Validate code other than kFavoriteValid.
  static const wchar_t* CheckMessageKey(int code);
  void FillMenu(MenuItems& menu) const;
  std::wstring GetPathByCommand(UINT command) const;
  std::vector<FavoriteRow> ListRows() const;
  // Rebuilds the list from the organise dialog's rows, in their order, and saves it.
  bool ReadRows(const std::vector<FavoriteRow>& rows);

  const std::vector<FavoriteFolder>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  std::vector<FavoriteFolder> entries_;
};

class RecentArchives {
 public:
  bool Load();
  bool Save() const;
  int Find(const std::wstring& path) const;
  void Add(const std::wstring& path);
  bool Remove(const std::wstring& path);
  void Clear() { paths_.clear(); }
  std::wstring GetPathByCommand(UINT command) const;
  std::wstring GetFileName(int index) const;
  void FillMenu(MenuItems& menu) const;

  const std::vector<std::wstring>& Paths() const { return paths_; }

 private:
  std::vector<std::wstring> paths_;
};
