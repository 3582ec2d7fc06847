/*
 * Holds the archiver's user settings as public fields, read from one registry key under the
 * current user when the object is built and written back when it is destroyed, after which the
 * temporary folders recorded during the run are deleted. Saving is selective: StoredValues turns
 * every persisted field into a name, type and bytes in one fixed order, and stored_ keeps what the
 * registry held at load or last save. NoteChanges records in setHere_ which entries this object
 * changed. Dialog options, the extract-folder history and the update and ping times bypass that
 * record and go to the registry on each call. The column table answers lookups by column index or
 * by menu command id.
 */
#include "Settings.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "LibraryBinder.h"
#include "PathUtil.h"
#include "util/AppUtil.h"

namespace {

// Defaults for the twelve list columns, in ColumnInfo field order: index, show command, sort
// command, name, visible, sorted, width. Each index equals its position, which LoadSettings relies
// on when it looks up a column's default by column.index.
const ColumnInfo kDefaultColumns[kColumnCount] = {
    {0, 32814, 32815, L"FileName", 1, 0, 200},  {1, 32799, 32816, L"Size", 1, 0, 70},
    {2, 32800, 32817, L"PackedSize", 1, 0, 70}, {3, 32801, 32818, L"Ratio", 1, 0, 60},
    {4, 32802, 32819, L"Type", 1, 0, 100},      {5, 32810, 32820, L"DateTime", 1, 0, 100},
    {6, 32811, 32821, L"DirPath", 1, 0, 200},   {7, 32812, 32822, L"Comment", 0, 0, 100},
    {8, 32806, 32823, L"Attrib", 0, 0, 100},    {9, 32807, 32824, L"CRC", 0, 0, 100},
    {10, 32808, 32825, L"Method", 0, 0, 100},   {11, 32813, 32826, L"Crypt", 1, 0, 100},
};

// Bit i of the FileExtMask setting selects kBlockedExtensions[i] together with kLinuxForms[i], so
// both arrays keep the same order, eight entries each.
const wchar_t* const kBlockedExtensions[8] = {L"com", L"pif", L"scr", L"bat", L"cmd", L"lnk", L"inf", L"vbs"};
// What each of those is on Linux: a program, a script, a launcher that runs a command.
const std::vector<const wchar_t*> kLinuxForms[8] = {
    {L"run", L"appimage"}, {}, {}, {L"sh", L"bash", L"csh", L"ksh", L"zsh"},
    {L"command"}, {L"desktop"}, {}, {}};

// Registry value name of a column's visibility flag, e.g. "FileName" becomes "ColFileName".
std::wstring ColumnValueName(const ColumnInfo& column) { return std::wstring(L"Col") + column.name; }

// Value names of the extract-folder history slots, "ExtrDir00" to "ExtrDir09" for the ten slots;
// seven letters, two digits and the terminator fit the 16-character buffer.
std::wstring HistoryValueName(size_t index) {
  wchar_t name[16];
  swprintf(name, 16, L"ExtrDir%02d", static_cast<int>(index));
  return name;
}

// Opens the settings key under HKEY_CURRENT_USER; every caller in this file passes true for
// create.
RegistryKey SettingsKey(bool create) { return RegistryKey(HKEY_CURRENT_USER, kSettingsKey, create); }

// Reads a DWORD and returns it as int, with defaultValue passed through as ReadDword's default for
// a value the key lacks.
int ReadFlag(RegistryKey& key, const wchar_t* name, int defaultValue) {
  return static_cast<int>(key.ReadDword(name, static_cast<DWORD>(defaultValue)));
}

}  // namespace

Settings::Settings() {
  // Columns are filled from the defaults before LoadSettings, which reads each column's name and
  // index from columns_ to find its registry value and default.
  for (int i = 0; i < kColumnCount; ++i) columns_[i] = kDefaultColumns[i];
  LoadSettings();
  recents.Load();
  favorites.Load();
}

Settings::~Settings() {
  // Writes the changed settings back, then deletes every temporary folder recorded through
  // AddTempFolder.
  SaveSettings();
  for (const std::wstring& folder : tempFolders_) DeleteFolderTree(folder);
}

void Settings::LoadSettings() {
  RegistryKey key = SettingsKey(true);
  firstRun = ReadFlag(key, L"FirstRun", 1);
  toolBar = ReadFlag(key, L"ToolBar", 1);
  folderTree = ReadFlag(key, L"FolderTree", 1);
  statusBar = ReadFlag(key, L"StatusBar", 1);
  // Only visibility is read per column; widths and sort state keep their table values.
  for (ColumnInfo& column : columns_)
    column.visible = ReadFlag(key, ColumnValueName(column).c_str(), kDefaultColumns[column.index].visible);
  explorerMenu = ReadFlag(key, L"ExplorerMenu", 1);
  cascade = ReadFlag(key, L"Cascade", 0);
  newFolder = ReadFlag(key, L"NewFolder", 1);
  // Both masks are read as raw DWORDs; their defaults match the field initializers in the header.
  explorerMenuMask = key.ReadDword(L"ExplorerMenuMask", 823);
  protectSystem = ReadFlag(key, L"System", 1);
  protectProgram = ReadFlag(key, L"Program", 1);
  fileExt = ReadFlag(key, L"FileExt", 1);
  fileExtMask = key.ReadDword(L"FileExtMask", 255);
  std::wstring folder = key.ReadString(L"MyFolder", L"");
  // An empty or missing MyFolder falls back to the documents folder; a stored one is normalized to
  // exactly one trailing separator.
  myFolder = folder.empty() ? GetDocumentsFolder() : WithOneTrailingSeparator(folder);
  compressedTarball = ReadFlag(key, L"CompressedTarball", 1);
  showResult = ReadFlag(key, L"ShowResult", 0);
  compressOptionExpanded = ReadFlag(key, L"DlgCompressOptionExpanded", 0);
  BYTE rect[16];
  if (key.ReadBinary16(L"MainWnd", rect)) {
    // The 16 stored bytes are the four int32 fields of WindowRect in order, the same layout
    // SaveSettings writes through StoredValues.
    std::memcpy(&mainWnd, rect, sizeof rect);
  } else {
    // A first start gets room for the columns; the minimum is only what may be shrunk to.
    mainWnd = WindowRect{0, 0, kDefaultMainWndRight, kDefaultMainWndBottom};
  }
  // Both a stored and a default rectangle are then raised to the minimums: a stored right of 500
  // becomes 700 and a bottom of 300 becomes 450. Left and top are not adjusted.
  mainWnd.right = std::max(mainWnd.right, kMinMainWndRight);
  mainWnd.bottom = std::max(mainWnd.bottom, kMinMainWndBottom);
  mainWndMaximized = ReadFlag(key, L"MainWndMaximized", 0);
  updateServer = key.ReadString(L"UpdateServer", L"");
  // No server is shipped: without one there is nothing to check, so the check is off.
  autoUpdate = updateServer.empty() ? 0 : ReadFlag(key, L"AutoUpdate", 1);
  usagePing = ReadFlag(key, L"UsagePing", 0);

  // A missing time reads as now and makes its check due at once. Missing is told by the read
  // itself: a time saved within the current second is no missing value.
  const StoredDateTime now = CurrentDateTime();
  BYTE data[16];
  const bool hasUpdateTime = key.ReadBinary16(L"LastUpdateTime", data);
  lastUpdateTime = hasUpdateTime ? UnpackDateTime(data) : now;
  const bool hasPingTime = key.ReadBinary16(L"LastPingTime", data);
  lastPingTime = hasPingTime ? UnpackDateTime(data) : now;
  // A check is due when its time was missing or when WholeDaysBetween counts at least one whole
  // day between it and now.
  updateCheckDue_ = !hasUpdateTime || WholeDaysBetween(lastUpdateTime, now) >= 1;
  usagePingDue_ = !hasPingTime || WholeDaysBetween(lastPingTime, now) >= 1;
  // stored_ records the registry as loaded, with FirstRun as read, while noted_ and every later
  // snapshot use 0 for it. On a first start FirstRun reads 1, so the first save finds a difference
  // and writes 0.
  stored_ = StoredValues(static_cast<DWORD>(firstRun));
  noted_ = StoredValues(0);
  // Nothing counts as set here until NoteChanges sees a difference from noted_.
  setHere_.assign(noted_.size(), false);
}

void Settings::NoteChanges() {
  // Snapshots the fields now and flags each position that differs from the previous snapshot;
  // flags are raised only here and cleared only by SaveSettings. Example: toolBar set from 1 to 0
  // flags its entry. Setting it back to 1 differs from the snapshot again, so the entry stays
  // flagged and the save writes 1 even if stored_ already holds 1.
  std::vector<StoredValue> values = StoredValues(0);
  // Resizing keeps existing flags and adds any new ones as false.
  setHere_.resize(values.size(), false);
  for (size_t i = 0; i < values.size(); ++i)
    if (i >= noted_.size() || !(noted_[i] == values[i])) setHere_[i] = true;
  noted_ = std::move(values);
}

// Serializes each persisted field as name, registry type and raw bytes. NoteChanges and
// SaveSettings compare snapshots by position, so positions must match between calls; the column
// loop always adds kColumnCount entries, which keeps the layout fixed.
std::vector<Settings::StoredValue> Settings::StoredValues(DWORD firstRunValue) const {
  std::vector<StoredValue> values;
  const auto dword = [&](const wchar_t* name, DWORD value) {
    // A DWORD becomes its four bytes in memory order; SaveSettings copies them back with memcpy.
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
    values.push_back({name, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value)});
  };
  const auto text = [&](const wchar_t* name, const std::wstring& value) {
    // Text keeps its terminating null, so "ab" takes three wchar_t worth of bytes; SaveSettings
    // drops that last character when it rebuilds the string.
    const BYTE* bytes = reinterpret_cast<const BYTE*>(value.c_str());
    values.push_back({name, REG_SZ, std::vector<BYTE>(bytes, bytes + (value.size() + 1) * sizeof(wchar_t))});
  };
  dword(L"FirstRun", firstRunValue);
  dword(L"AutoUpdate", autoUpdate);
  text(L"UpdateServer", updateServer);
  dword(L"UsagePing", usagePing);
  dword(L"ToolBar", toolBar);
  dword(L"FolderTree", folderTree);
  dword(L"StatusBar", statusBar);
  // The name from ColumnValueName is a temporary that stays alive until the dword call returns,
  // and the lambda copies it into the entry's std::wstring.
  for (const ColumnInfo& column : columns_) dword(ColumnValueName(column).c_str(), column.visible);
  dword(L"ExplorerMenu", explorerMenu);
  dword(L"Cascade", cascade);
  dword(L"NewFolder", newFolder);
  dword(L"ExplorerMenuMask", explorerMenuMask);
  dword(L"System", protectSystem);
  dword(L"Program", protectProgram);
  dword(L"FileExt", fileExt);
  dword(L"FileExtMask", fileExtMask);
  text(L"MyFolder", myFolder);
  dword(L"CompressedTarball", compressedTarball);
  dword(L"ShowResult", showResult);
  dword(L"DlgCompressOptionExpanded", compressOptionExpanded);
  const BYTE* rect = reinterpret_cast<const BYTE*>(&mainWnd);
  // MainWnd must be exactly 16 bytes, the size that ReadBinary16 and WriteBinary16 handle.
  static_assert(sizeof mainWnd == 16);
  values.push_back({L"MainWnd", REG_BINARY, std::vector<BYTE>(rect, rect + sizeof mainWnd)});
  dword(L"MainWndMaximized", mainWndMaximized);
  return values;
}

void Settings::SaveSettings() {
  // Taking a note first makes direct field assignments since the last note count as set here, not
  // just changes made through the setters.
  NoteChanges();
  std::vector<StoredValue> values = noted_;
  // The key is opened only when some value must be written, so a save with nothing to write never
  // touches the registry.
  std::optional<RegistryKey> key;
  for (size_t i = 0; i < values.size(); ++i) {
    // A value is skipped only when it equals what the registry was last known to hold and this
    // object did not change it since the last save. A value another process wrote in between is
    // thus left alone.
    if (i < stored_.size() && stored_[i] == values[i] && !setHere_[i]) continue;
    if (!key) key.emplace(SettingsKey(true));
    const StoredValue& value = values[i];
    if (value.type == REG_DWORD) {
      DWORD number = 0;
      std::memcpy(&number, value.data.data(), sizeof number);
      key->WriteDword(value.name.c_str(), number);
    } else if (value.type == REG_SZ) {
      // The byte count divided by the wchar_t size, minus one, drops the stored terminator.
      key->WriteString(value.name.c_str(),
                       std::wstring(reinterpret_cast<const wchar_t*>(value.data.data()),
                                    value.data.size() / sizeof(wchar_t) - 1));
    } else {
      // The only binary entry is MainWnd, which is 16 bytes.
      key->WriteBinary16(value.name.c_str(), value.data.data());
    }
  }
  // The written snapshot becomes the known registry state, and all flags are cleared.
  stored_ = std::move(values);
  setHere_.assign(stored_.size(), false);
}

// Reads the compress dialog's choices directly from the key on each call, outside the stored_
// tracking; the defaults equal the CompressOptions initializers, such as level 3.
CompressOptions Settings::LoadCompressOptions() const {
  RegistryKey key = SettingsKey(true);
  CompressOptions options;
  options.format = key.ReadDword(L"DlgCompressOptionFormat", 0);
  options.method = key.ReadDword(L"DlgCompressOptionMethod", 0);
  options.method2 = key.ReadDword(L"DlgCompressOptionMethod2", 0);
  options.level = key.ReadDword(L"DlgCompressOptionLevel", 3);
  options.thread = key.ReadDword(L"DlgCompressOptionThread", 0);
  options.solid = key.ReadDword(L"DlgCompressOptionSolid", 0);
  return options;
}

// Writes all six values every time, whether or not they changed.
void Settings::SaveCompressOptions(const CompressOptions& options) const {
  RegistryKey key = SettingsKey(true);
  key.WriteDword(L"DlgCompressOptionFormat", options.format);
  key.WriteDword(L"DlgCompressOptionMethod", options.method);
  key.WriteDword(L"DlgCompressOptionMethod2", options.method2);
  key.WriteDword(L"DlgCompressOptionLevel", options.level);
  key.WriteDword(L"DlgCompressOptionThread", options.thread);
  key.WriteDword(L"DlgCompressOptionSolid", options.solid);
}

// Read on each call like the compress options; the defaults equal the ExtractOptions initializers.
ExtractOptions Settings::LoadExtractOptions() const {
  RegistryKey key = SettingsKey(true);
  ExtractOptions options;
  options.makeFolder = key.ReadDword(L"DlgExtractOptionMakeFolder", 1);
  options.duplicate = key.ReadDword(L"DlgExtractOptionDuplicate", 0);
  options.openFolder = key.ReadDword(L"DlgExtractOptionOpenFolder", 1);
  options.deleteArchive = key.ReadDword(L"DlgExtractOptionDelete", 0);
  return options;
}

void Settings::SaveExtractOptions(const ExtractOptions& options) const {
  RegistryKey key = SettingsKey(true);
  key.WriteDword(L"DlgExtractOptionMakeFolder", options.makeFolder);
  key.WriteDword(L"DlgExtractOptionDuplicate", options.duplicate);
  key.WriteDword(L"DlgExtractOptionOpenFolder", options.openFolder);
  key.WriteDword(L"DlgExtractOptionDelete", options.deleteArchive);
}

void Settings::LoadExtractHistory(std::vector<std::wstring>& list) const {
  RegistryKey key = SettingsKey(true);
  for (size_t i = 0; i < kExtractHistorySize; ++i) {
    const std::wstring text = key.ReadString(HistoryValueName(i).c_str(), L"");
    if (text.empty()) break;
    const std::wstring folder = WithOneTrailingSeparator(text);
    bool held = false;
    for (const std::wstring& entry : list) held |= winplat::CompareNoCase(entry, folder) == 0;
    if (!held) list.push_back(folder);
  }
}

bool Settings::SaveExtractHistory(const std::wstring& folder) const {
  std::vector<std::wstring> list;
  // The new folder goes first and any earlier case-insensitive copy is removed, so the list runs
  // most recent first. With ten saved and a new one, the eleventh entry is dropped because only
  // kExtractHistorySize slots are written.
  LoadExtractHistory(list);
  const std::wstring first = WithOneTrailingSeparator(folder);
  std::erase_if(list, [&](const std::wstring& entry) { return winplat::CompareNoCase(entry, first) == 0; });
  list.insert(list.begin(), first);
  RegistryKey key = SettingsKey(true);
  bool all = true;
  // Every slot is written, the unused ones as empty strings, which LoadExtractHistory reads as the
  // end; &= still performs each remaining write after a failure.
  for (size_t i = 0; i < kExtractHistorySize; ++i)
    all &= key.WriteString(HistoryValueName(i).c_str(), i < list.size() ? list[i] : std::wstring());
  return all;
}

void Settings::SaveLastUpdateTime() {
  // Sets the field and writes it at once, outside SaveSettings. The due flags are computed only in
  // LoadSettings and are not changed here.
  lastUpdateTime = CurrentDateTime();
  SettingsKey(true).WriteDateTime(L"LastUpdateTime", lastUpdateTime);
}

void Settings::SaveLastPingTime() {
  lastPingTime = CurrentDateTime();
  SettingsKey(true).WriteDateTime(L"LastPingTime", lastPingTime);
}

std::vector<std::wstring> BlockedExtensionGroup(int bit) {
  // For example, bit 3 gives bat, sh, bash, csh, ksh and zsh, and bit 1 gives only pif.
  if (bit < 0 || bit >= 8) return {};
  std::vector<std::wstring> group{kBlockedExtensions[bit]};
  group.insert(group.end(), kLinuxForms[bit].begin(), kLinuxForms[bit].end());
  return group;
}

void Settings::GetBlockedExtensions(std::vector<std::wstring>& list) const {
  list.clear();
  // With FileExt off, the list stays empty whatever the mask holds.
  if (!fileExt) return;
  for (int bit = 0; bit < 8; ++bit) {
    // A mask of 9 sets bits 0 and 3, giving com, run, appimage, bat and the shell script forms.
    if (!(fileExtMask & (1u << bit))) continue;
    const std::vector<std::wstring> group = BlockedExtensionGroup(bit);
    list.insert(list.end(), group.begin(), group.end());
  }
}

bool Settings::RunFileAssociation(unsigned a, unsigned b) const {
  // Whether the configuration program exists decides the route: a launched helper process, or the
  // context-menu library inside this process.
  const std::wstring program = winplat::ResolveProgramPath(L"TazloCfg.exe");
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // No configuration program here: the library that the shell uses links the types, and a
    // failure is one (it is not taken for a refused prompt that never came).
    CContextMenuLibrary library;
    return library.BindContextMenuLibrary() && library.SetFileExtLinkOpt(a, b) == 0;
  }
  // The masks go as decimal arguments after -FileAssociate, and the program starts in its own
  // folder.
  HANDLE process = winplat::StartProcess({program, L"-FileAssociate", std::to_wstring(a), std::to_wstring(b)},
                                         ParentFolderOf(program));
  if (process) {
    // The handle is closed without waiting, so true means the program started, not that the
    // association finished.
    CloseHandle(process);
    return true;
  }
  // There is no elevation to refuse here; only a cancelled start counts as a refusal.
  return GetLastError() != ERROR_CANCELLED;
}

// Returns the row in columns_, or -1. By command, either the show or the sort command of a column
// matches; otherwise id is compared with the column's index.
int Settings::FindColumn(int id, bool byCommand) const {
  for (int i = 0; i < kColumnCount; ++i) {
    const ColumnInfo& column = columns_[i];
    if (byCommand ? (static_cast<UINT>(id) == column.showCommand || static_cast<UINT>(id) == column.sortCommand)
                  : id == column.index)
      return i;
  }
  return -1;
}

// Widths come from the default table, since LoadSettings reads none; an unknown index gives -1.
int Settings::GetColumnWidth(int index) const {
  const int row = FindColumn(index, false);
  return row < 0 ? -1 : columns_[row].width;
}

bool Settings::IsColumnVisible(int id, bool byCommand) const {
  const int row = FindColumn(id, byCommand);
  return row >= 0 && columns_[row].visible;
}

void Settings::SetColumnVisible(int id, bool visible, bool byCommand) {
  const int row = FindColumn(id, byCommand);
  if (row < 0) return;
  if (columns_[row].index == 0 && !visible) return;  // the name column always shows
  columns_[row].visible = visible ? 1 : 0;
  // Registers the change so the next save writes this column's flag even if another window changed
  // it.
  NoteChanges();
}

bool Settings::IsSortColumn(int id, bool byCommand) const {
  const int row = FindColumn(id, byCommand);
  return row >= 0 && columns_[row].sorted;
}

// Sorting is exclusive: every column is cleared, then one is marked. Sort state is not in
// StoredValues, so it is not saved and no note is taken.
void Settings::SetSortColumn(int id, bool byCommand) {
  const int row = FindColumn(id, byCommand);
  if (row < 0) return;
  for (ColumnInfo& column : columns_) column.sorted = 0;
  columns_[row].sorted = 1;
}

// Maps a show or sort command to the column's index, not its row; -1 when no column has that
// command.
int Settings::GetColumnByCommand(UINT command) const {
  const int row = FindColumn(static_cast<int>(command), true);
  return row < 0 ? -1 : columns_[row].index;
}
