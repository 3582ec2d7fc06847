// The archiver's user settings under HKEY_CURRENT_USER "Software\Corvel\Tazlo20": loaded when
// the one Settings object is built, written back when it is destroyed. The dialogs keep their
// own choices in values of the same key through the load and save functions here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Favorites.h"
#include "RegistryKey.h"

inline constexpr wchar_t kSettingsKey[] = L"Software\\Corvel\\Tazlo20";

struct WindowRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  bool operator==(const WindowRect&) const = default;
};

inline constexpr int32_t kMinMainWndRight = 700;
inline constexpr int32_t kDefaultMainWndRight = 1000;
inline constexpr int32_t kDefaultMainWndBottom = 640;
inline constexpr int32_t kMinMainWndBottom = 450;

struct ColumnInfo {
  int index;
  UINT showCommand;
  UINT sortCommand;
  const wchar_t* name;
  int visible;
  int sorted;
  int width;
};

struct CompressOptions {
  DWORD format = 0;
  DWORD method = 0;
  DWORD method2 = 0;
  DWORD level = 3;
  DWORD thread = 0;
  DWORD solid = 0;
};

struct ExtractOptions {
  DWORD makeFolder = 1;
  DWORD duplicate = 0;
  DWORD openFolder = 1;
  DWORD deleteArchive = 0;
};

inline constexpr int kColumnCount = 12;
inline constexpr size_t kExtractHistorySize = 10;

// The extensions (without the dot) that one bit of "FileExtMask" stands for: the Windows kind
// first, then what plays its part on Linux; empty outside bits 0 to 7.
std::vector<std::wstring> BlockedExtensionGroup(int bit);

class Settings {
 public:
  Settings();
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  void LoadSettings();
  // Writes the values this window set since it loaded or last saved them, also one set back to
  // what it loaded (another window may have written something else meanwhile); leaves the rest
  // to whatever the other windows wrote.
  void SaveSettings();
  // Takes note of the values set by hand since the last note, so that a value set and then set
  // back before the save still counts as set here. Call it after setting a value; the setters
  // here do it themselves.
  void NoteChanges();

  CompressOptions LoadCompressOptions() const;
  void SaveCompressOptions(const CompressOptions& options) const;
  ExtractOptions LoadExtractOptions() const;
  void SaveExtractOptions(const ExtractOptions& options) const;
  void LoadExtractHistory(std::vector<std::wstring>& list) const;
  // False when a value could not be written.
  bool SaveExtractHistory(const std::wstring& folder) const;
  void SaveLastUpdateTime();
  void SaveLastPingTime();
  // Extensions without the dot, by "FileExt" and the bits of "FileExtMask".
  void GetBlockedExtensions(std::vector<std::wstring>& list) const;
  // Links the file types of the two masks: through the outside configuration program when the
  // installation has one (false only when the user refused it), else through the context-menu
  // library itself (false when it cannot be bound or the linking failed).
  bool RunFileAssociation(unsigned a, unsigned b) const;

  int GetColumnCount() const { return kColumnCount; }
  int GetColumnWidth(int index) const;
  bool IsColumnVisible(int id, bool byCommand) const;
  void SetColumnVisible(int id, bool visible, bool byCommand);
  bool IsSortColumn(int id, bool byCommand) const;
  void SetSortColumn(int id, bool byCommand);
  int GetColumnByCommand(UINT command) const;
  const ColumnInfo& Column(int index) const { return columns_[index]; }

  // Folders made during the run (the compress-and-mail step), removed with this object.
  void AddTempFolder(const std::wstring& folder) { tempFolders_.push_back(folder); }
  const std::vector<std::wstring>& TempFolders() const { return tempFolders_; }

  bool IsUpdateCheckDue() const { return updateCheckDue_; }
  bool IsUsagePingDue() const { return usagePingDue_; }

  int firstRun = 1;
  RecentArchives recents;
  FavoriteFolders favorites;

  int toolBar = 1;
  int folderTree = 1;
  int statusBar = 1;
  int explorerMenu = 1;
  int cascade = 0;
  int newFolder = 1;
  DWORD explorerMenuMask = 823;
  int protectSystem = 1;
  int protectProgram = 1;
  int fileExt = 1;
  DWORD fileExtMask = 255;
  std::wstring myFolder;
  int compressedTarball = 1;
  int showResult = 0;
  int compressOptionExpanded = 0;
  WindowRect mainWnd{0, 0, kMinMainWndRight, kMinMainWndBottom};
  int mainWndMaximized = 0;
  int autoUpdate = 0;
  // The update server's address ("https://host[:port]"); nothing is sent while it is empty.
  std::wstring updateServer;
  // The daily usage ping is sent only when the user switched it on.
  int usagePing = 0;
  StoredDateTime lastUpdateTime;
  StoredDateTime lastPingTime;

 private:
  int FindColumn(int id, bool byCommand) const;
  // A value as SaveSettings writes it.
  struct StoredValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const StoredValue&) const = default;
  };
  // Every value SaveSettings writes, in one order, with firstRunValue for "FirstRun".
  std::vector<StoredValue> StoredValues(DWORD firstRunValue) const;
  // What the registry holds of them as far as this record knows (loaded or saved by it): a save
  // writes only the values that differ or were set here, and leaves another process's changes to
  // the rest alone.
  std::vector<StoredValue> stored_;
  // The values as the last note saw them, and which of them were set here since the last save.
  std::vector<StoredValue> noted_;
  std::vector<bool> setHere_;

  std::vector<std::wstring> tempFolders_;
  ColumnInfo columns_[kColumnCount];
  bool updateCheckDue_ = false;
  bool usagePingDue_ = false;
};
