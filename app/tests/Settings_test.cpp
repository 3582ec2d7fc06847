// Registry access and the archiver's settings: defaults, clamps and round trips.
#include <gtest/gtest.h>

#include <cstring>

#include "AppTestEnv.h"
#include "Settings.h"
#include "util/AppUtil.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Opens the settings key under the current user; the third argument makes it be created when
  // missing, as the `SetKey` calls in the roots test show. Tests use it to read and write values
  // directly, beside what `Settings` itself does.
  RegistryKey Key() { return RegistryKey(HKEY_CURRENT_USER, kSettingsKey, true); }
  AppTestEnv env_;
};

TEST_F(SettingsTest, RegistryKeyRoundTripsEveryType) {
  RegistryKey key = Key();
  EXPECT_TRUE(key.WriteDword(L"D", 0xDEADBEEF));
  EXPECT_EQ(key.ReadDword(L"D", 1), 0xDEADBEEFu);
  EXPECT_EQ(key.GetValueType(L"D"), static_cast<DWORD>(REG_DWORD));
  // A missing value gives back the caller's default unchanged, and `GetValueType` reports 0 for it
  // rather than a registry type.
  EXPECT_EQ(key.ReadDword(L"missing", 7), 7u);
  EXPECT_EQ(key.GetValueType(L"missing"), 0u);

  // Long folder paths are kept whole.
  const std::wstring longText = L"/data/" + std::wstring(300, L'x');
  EXPECT_TRUE(key.WriteString(L"S", longText));
  EXPECT_EQ(key.ReadString(L"S", L"default"), longText);
  EXPECT_TRUE(key.WriteString(L"Empty", L""));
  EXPECT_EQ(key.ReadString(L"Empty", L"default"), L"");
  // A number is not a string.
  EXPECT_EQ(key.ReadString(L"D", L"default"), L"default");

  BYTE data[16], back[16] = {};
  // The pattern i*17 runs from 0 to 255 in steps of 17, so every byte differs and a shifted or
  // truncated copy fails the `memcmp`.
  for (int i = 0; i < 16; ++i) data[i] = static_cast<BYTE>(i * 17);
  EXPECT_TRUE(key.WriteBinary16(L"B", data));
  EXPECT_TRUE(key.ReadBinary16(L"B", back));
  EXPECT_EQ(std::memcmp(data, back, 16), 0);
  // A binary read of an absent value reports failure instead of filling `back` with a default.
  EXPECT_FALSE(key.ReadBinary16(L"missing", back));
}

TEST_F(SettingsTest, RegistryKeyRootsAndMissingKeys) {
  RegistryKey key;
  EXPECT_TRUE(key.SetRoot(HKEY_LOCAL_MACHINE));
  // `SetRoot` accepts `HKEY_LOCAL_MACHINE` but refuses this other root handle value.
  EXPECT_FALSE(key.SetRoot(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005))));
  // Without the create flag an absent path fails. An empty path succeeds and leaves `Path()`
  // empty.
  EXPECT_FALSE(key.SetKey(L"Software\\Nobody\\Here", false));
  EXPECT_TRUE(key.SetKey(L"", false));
  EXPECT_EQ(key.Path(), L"");
  key.Reset();
  // After `Reset`, the same absent path opens because the create flag is set, and a read from the
  // new empty key falls back to its default 5.
  EXPECT_TRUE(key.SetKey(L"Software\\Nobody\\Here", true));
  EXPECT_EQ(key.ReadDword(L"x", 5), 5u);
}

TEST_F(SettingsTest, DateTimeIsSixteenBytes) {
  const StoredDateTime value{45000.75, 0};
  BYTE packed[16];
  // The double fills bytes 0-7, the 32-bit status bytes 8-11, and bytes 12-15 stay zero. The
  // `memcpy` reads below check each part without depending on alignment.
  PackDateTime(value, packed);
  double date;
  int32_t status;
  std::memcpy(&date, packed, 8);
  std::memcpy(&status, packed + 8, 4);
  EXPECT_EQ(date, 45000.75);
  EXPECT_EQ(status, 0);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(packed[i], 0);
  RegistryKey key = Key();
  EXPECT_TRUE(key.WriteDateTime(L"T", value));
  EXPECT_EQ(key.ReadDateTime(L"T", StoredDateTime{}), value);
  // 1 January 2000 is day 36526 of the stored calendar.
  const StoredDateTime now = CurrentDateTime();
  EXPECT_GT(now.date, 36526.0);
  // Whole days are truncated: 1.5 days apart counts as 1, and 0.5 days counts as 0.
  EXPECT_EQ(WholeDaysBetween(StoredDateTime{now.date - 1.5, 0}, now), 1);
  EXPECT_EQ(WholeDaysBetween(StoredDateTime{now.date - 0.5, 0}, now), 0);
}

TEST_F(SettingsTest, FreshUserGetsDefaults) {
  Settings settings;
  EXPECT_EQ(settings.firstRun, 1);
  EXPECT_EQ(settings.toolBar, 1);
  EXPECT_EQ(settings.explorerMenuMask, 823u);
  EXPECT_EQ(settings.fileExtMask, 255u);
  EXPECT_EQ(settings.showResult, 0);
  EXPECT_EQ(settings.autoUpdate, 0) << "no update server is shipped: nothing to check";
  EXPECT_EQ(settings.mainWnd, (WindowRect{0, 0, 1000, 640})) << "room for the columns at first start";
  // With nothing stored, the folder defaults to `home/Documents` under the test environment, with
  // one trailing separator. The next check shows that the folder is also made on disk.
  EXPECT_EQ(settings.myFolder, env_.Wide("home/Documents/"));
  EXPECT_NE(GetFileAttributesW(env_.Wide("home/Documents").c_str()), INVALID_FILE_ATTRIBUTES);
  // Missing check times make both due at once.
  EXPECT_TRUE(settings.IsUpdateCheckDue());
  EXPECT_TRUE(settings.IsUsagePingDue());
  // Options come from the same registry key. An unconfigured key yields level 3 and format 0.
  const CompressOptions compress = settings.LoadCompressOptions();
  EXPECT_EQ(compress.level, 3u);
  EXPECT_EQ(compress.format, 0u);
  const ExtractOptions extract = settings.LoadExtractOptions();
  EXPECT_EQ(extract.makeFolder, 1u);
  EXPECT_EQ(extract.openFolder, 1u);
  EXPECT_EQ(extract.deleteArchive, 0u);
}

// Checking for updates is on by default only where a server is configured; a stored "on" with
// no server reads as off.
TEST_F(SettingsTest, AutoUpdateNeedsAServer) {
  // `stored` -1 means the case leaves `AutoUpdate` absent; `read` is what a newly constructed
  // `Settings` must report.
  const struct {
    const wchar_t* server;
    int stored;  // -1: no value
    int read;
  } cases[] = {{L"", -1, 0}, {L"", 1, 0}, {L"https://updates.example.org", -1, 1},
               {L"https://updates.example.org", 0, 0}, {L"https://updates.example.org", 1, 1}};
  for (const auto& c : cases) {
    RegistryKey key(HKEY_CURRENT_USER, kSettingsKey, true);
    key.WriteString(L"UpdateServer", c.server);
    HKEY raw = nullptr;
    // Each case first removes any `AutoUpdate` left by the previous one, so a -1 case really
    // starts with no value.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &raw) == ERROR_SUCCESS) {
      RegDeleteValueW(raw, L"AutoUpdate");
      RegCloseKey(raw);
    }
    if (c.stored >= 0) key.WriteDword(L"AutoUpdate", static_cast<DWORD>(c.stored));
    // `Settings` reads the key in its constructor, so each case needs a new object.
    Settings settings;
    EXPECT_EQ(settings.autoUpdate, c.read) << winplat::WideToUtf8(c.server) << " stored " << c.stored;
  }
}

// Right and bottom are each raised on their own to at least 700 and 450. For example,
// {100,100,500,300} becomes {100,100,700,450}, and in the third case 699 rises to 700 while 451
// stays. Left and top are never touched, even when negative.
TEST_F(SettingsTest, MainWindowRectangleIsRaisedToItsMinimum) {
  const struct {
    WindowRect stored;
    WindowRect read;
  } cases[] = {
      {{100, 100, 500, 300}, {100, 100, 700, 450}},
      {{10, 20, 1200, 900}, {10, 20, 1200, 900}},
      {{-50, -50, 699, 451}, {-50, -50, 700, 451}},
  };
  for (const auto& c : cases) {
    BYTE data[16];
    // The rectangle is stored as its raw 16 bytes, which is the form `MainWnd` holds.
    std::memcpy(data, &c.stored, 16);
    Key().WriteBinary16(L"MainWnd", data);
    Settings settings;
    EXPECT_EQ(settings.mainWnd, c.read) << c.stored.right << "x" << c.stored.bottom;
  }
}

// Any run of trailing '/' or '\' collapses to a single '/'. A lone "/" stays as it is and is not
// emptied.
TEST_F(SettingsTest, MyFolderKeepsExactlyOneTrailingSeparator) {
  const struct {
    const wchar_t* stored;
    const wchar_t* read;
  } cases[] = {
      {L"/data", L"/data/"},
      {L"/data/", L"/data/"},
      {L"/data//", L"/data/"},
      {L"/data\\\\", L"/data/"},
      {L"/", L"/"},
  };
  for (const auto& c : cases) {
    Key().WriteString(L"MyFolder", c.stored);
    Settings settings;
    EXPECT_EQ(settings.myFolder, c.read) << winplat::WideToUtf8(c.stored);
  }
}

TEST_F(SettingsTest, SettingsRoundTripThroughTheRegistry) {
  {
    // The changes are made inside a scope so that this `Settings` is destroyed. Its destruction
    // saves what it changed, and the object built afterwards reads those values back.
    Settings settings;
    settings.toolBar = 0;
    settings.fileExtMask = 0x81;
    settings.myFolder = L"/srv/archives/";
    settings.mainWnd = {5, 6, 1000, 800};
    settings.mainWndMaximized = 1;
    // The third argument says whether the first is a menu command rather than a column index.
    // Command 32799 stands for column 1, as the checks below confirm.
    settings.SetColumnVisible(7, true, false);
    settings.SetColumnVisible(32799, false, true);
  }
  Settings settings;
  EXPECT_EQ(settings.firstRun, 0);
  EXPECT_EQ(settings.toolBar, 0);
  EXPECT_EQ(settings.fileExtMask, 0x81u);
  EXPECT_EQ(settings.myFolder, L"/srv/archives/");
  EXPECT_EQ(settings.mainWnd, (WindowRect{5, 6, 1000, 800}));
  EXPECT_EQ(settings.mainWndMaximized, 1);
  EXPECT_TRUE(settings.IsColumnVisible(7, false));
  EXPECT_FALSE(settings.IsColumnVisible(1, false));
  std::vector<std::wstring> blocked;
  settings.GetBlockedExtensions(blocked);
  // Mask 0x81 blocks these four names. The cases below show that each set bit adds its own names
  // in a fixed order.
  EXPECT_EQ(blocked, (std::vector<std::wstring>{L"com", L"run", L"appimage", L"vbs"}));
  // Each Windows kind brings its Linux forms.
  const struct {
    unsigned mask;
    std::vector<std::wstring> blocked;
  } cases[] = {
      {0x08, {L"bat", L"sh", L"bash", L"csh", L"ksh", L"zsh"}},
      {0x10, {L"cmd", L"command"}},
      {0x20, {L"lnk", L"desktop"}},
      {0x06, {L"pif", L"scr"}},
  };
  for (const auto& c : cases) {
    settings.fileExtMask = c.mask;
    // The vector is reused without clearing, so exact equality shows that `GetBlockedExtensions`
    // replaces its contents.
    settings.GetBlockedExtensions(blocked);
    EXPECT_EQ(blocked, c.blocked) << c.mask;
  }
  // Setting `fileExt` to 0 turns blocking off whatever the mask holds.
  settings.fileExt = 0;
  settings.GetBlockedExtensions(blocked);
  EXPECT_TRUE(blocked.empty());

  // `thread` is the fifth field and `solid` the sixth. Each load reads the values back from the
  // registry.
  CompressOptions compress{1, 2, 3, 4, 5, 1};
  settings.SaveCompressOptions(compress);
  EXPECT_EQ(settings.LoadCompressOptions().thread, 5u);
  EXPECT_EQ(settings.LoadCompressOptions().solid, 1u);
  ExtractOptions extract{0, 2, 0, 1};
  settings.SaveExtractOptions(extract);
  EXPECT_EQ(settings.LoadExtractOptions().duplicate, 2u);
  EXPECT_EQ(settings.LoadExtractOptions().deleteArchive, 1u);
}

// A run that changed nothing writes nothing at its end (a shell job's end opens no registry for
// it), and a save leaves alone the values another process changed since this one loaded them;
// what this one changed is written, the first start's mark too.
TEST_F(SettingsTest, ASaveWritesOnlyWhatThisRunChanged) {
  {
    Settings first;
    EXPECT_EQ(first.firstRun, 1);
  }
  // The first object's destruction writes the `FirstRun` mark and nothing it did not change.
  EXPECT_EQ(Key().ReadDword(L"FirstRun", 7), 0u) << "the first start is marked";
  EXPECT_EQ(Key().GetValueType(L"ToolBar"), 0u) << "a value nobody changed was written";
  {
    // Both objects load the same values. At scope end `other` is destroyed first and then `idle`,
    // which writes only `toolBar`, so `other`'s `ShowResult` of 1 survives.
    Settings idle;
    Settings other;
    other.showResult = 1;
    other.SaveSettings();
    idle.toolBar = 0;
  }
  EXPECT_EQ(Key().ReadDword(L"ShowResult", 7), 1u) << "another process's change was written over";
  EXPECT_EQ(Key().ReadDword(L"ToolBar", 7), 0u) << "this run's change was not written";
}

// Two windows on one registry: a value this one set is written at its save even when it set it
// back to what it loaded, after the other window wrote something else meanwhile.
TEST_F(SettingsTest, AValueSetBackInThisWindowIsWritten) {
  Settings window;
  Settings other;
  other.toolBar = 0;
  other.SetColumnVisible(1, false, false);
  other.statusBar = 0;
  other.SaveSettings();
  window.toolBar = 0;
  // `NoteChanges` records what this window has set so far. Setting `toolBar` back to 1 afterwards
  // still counts as this window's change, so the save writes 1 over `other`'s 0.
  window.NoteChanges();
  window.toolBar = 1;
  window.SetColumnVisible(1, false, false);
  // Hiding and then showing column 1 counts as a change too, so this window's save puts the column
  // back over `other`'s hidden state.
  window.SetColumnVisible(1, true, false);
  window.SaveSettings();
  EXPECT_EQ(Key().ReadDword(L"ToolBar", 7), 1u) << "the tool bar this window showed again";
  EXPECT_EQ(Key().ReadDword(L"ColSize", 7), 1u) << "the column this window showed again";
  EXPECT_EQ(Key().ReadDword(L"StatusBar", 7), 0u) << "a value this window never set";
  // Once saved, the same value is not written again unless set again.
  other.toolBar = 1;
  other.NoteChanges();
  other.toolBar = 0;
  other.SaveSettings();
  window.SaveSettings();
  EXPECT_EQ(Key().ReadDword(L"ToolBar", 7), 0u);
}

TEST_F(SettingsTest, ChecksAreDueOnlyAfterAWholeDay) {
  const StoredDateTime now = CurrentDateTime();
  RegistryKey key = Key();
  // Two days since the update check makes it due, while a quarter day since the ping does not.
  key.WriteDateTime(L"LastUpdateTime", StoredDateTime{now.date - 2, 0});
  key.WriteDateTime(L"LastPingTime", StoredDateTime{now.date - 0.25, 0});
  Settings settings;
  EXPECT_TRUE(settings.IsUpdateCheckDue());
  EXPECT_FALSE(settings.IsUsagePingDue());
  // The new stamp is the current time, so a `Settings` loaded afterwards finds less than a day
  // gone.
  settings.SaveLastUpdateTime();
  Settings again;
  EXPECT_FALSE(again.IsUpdateCheckDue());
}

TEST_F(SettingsTest, ExtractHistoryStopsAtTheFirstEmptySlot) {
  RegistryKey key = Key();
  key.WriteString(L"ExtrDir00", L"/a");
  key.WriteString(L"ExtrDir01", L"/b/");
  // Folders compare without regard to case, so "/A/" is dropped as a repeat of "/a". Loading also
  // adds the trailing '/'.
  key.WriteString(L"ExtrDir02", L"/A/");  // the same folder as the first
  // Loading stops at this empty slot, so slot 04 is never read.
  key.WriteString(L"ExtrDir03", L"");
  key.WriteString(L"ExtrDir04", L"/e");
  Settings settings;
  std::vector<std::wstring> list;
  settings.LoadExtractHistory(list);
  EXPECT_EQ(list, (std::vector<std::wstring>{L"/a/", L"/b/"}));
}

TEST_F(SettingsTest, SavingAFolderPutsItFirstAndKeepsTen) {
  Settings settings;
  // Twelve saves keep only the last ten, /f11 down to /f2. Saving "/F5/" then matches /f5 without
  // regard to case and moves it first in the new spelling: F5, f11, f10 and so on.
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(settings.SaveExtractHistory(L"/f" + std::to_wstring(i)));
  EXPECT_TRUE(settings.SaveExtractHistory(L"/F5/"));
  std::vector<std::wstring> list;
  settings.LoadExtractHistory(list);
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0], L"/F5/");
  EXPECT_EQ(list[1], L"/f11/");
  EXPECT_EQ(std::count(list.begin(), list.end(), L"/f5/"), 0);
  // A long folder path is stored, not silently dropped.
  const std::wstring deep = L"/" + std::wstring(300, L'd');
  // The path is 301 characters long, and it must come back whole with its separator added.
  EXPECT_TRUE(settings.SaveExtractHistory(deep));
  list.clear();
  settings.LoadExtractHistory(list);
  EXPECT_EQ(list[0], deep + L"/");
}

TEST_F(SettingsTest, ColumnsByIndexAndByCommand) {
  Settings settings;
  // There are 12 columns, and an index outside 0-11 reports a width of -1.
  EXPECT_EQ(settings.GetColumnCount(), 12);
  EXPECT_EQ(settings.GetColumnWidth(0), 200);
  EXPECT_EQ(settings.GetColumnWidth(3), 60);
  EXPECT_EQ(settings.GetColumnWidth(12), -1);
  settings.SetColumnVisible(0, false, false);
  EXPECT_TRUE(settings.IsColumnVisible(0, false));  // the name column cannot hide
  // Command 32814 names column 0, which stays visible either way.
  settings.SetColumnVisible(32814, false, true);
  EXPECT_TRUE(settings.IsColumnVisible(0, false));
  settings.SetColumnVisible(1, false, false);
  EXPECT_FALSE(settings.IsColumnVisible(32799, true));
  settings.SetColumnVisible(32799, true, true);
  EXPECT_TRUE(settings.IsColumnVisible(1, false));
  // Two commands, 32826 and 32813, both lead to column 11.
  EXPECT_EQ(settings.GetColumnByCommand(32826), 11);
  EXPECT_EQ(settings.GetColumnByCommand(32813), 11);
  EXPECT_EQ(settings.GetColumnByCommand(1), -1);
  // Command 32816 makes column 1 the sort column, and command 32820 names column 5, so setting
  // index 5 moves the sort away from column 1.
  settings.SetSortColumn(32816, true);
  EXPECT_TRUE(settings.IsSortColumn(1, false));
  settings.SetSortColumn(5, false);
  EXPECT_FALSE(settings.IsSortColumn(1, false));
  EXPECT_TRUE(settings.IsSortColumn(32820, true));
}

TEST_F(SettingsTest, TemporaryFoldersGoWithTheSettings) {
  std::wstring folder;
  {
    Settings settings;
    folder = CreateTempFolder();
    ASSERT_FALSE(folder.empty());
    testsupport::WriteFileBytes(winplat::WideToUtf8(folder) + "/mail.zip", "PK");
    // A folder handed to `AddTempFolder` is deleted with its contents when the `Settings` object
    // is destroyed. The zip file inside shows that a non-empty folder goes too.
    settings.AddTempFolder(folder);
  }
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SettingsTest, FileAssociationWithoutProgramOrLibraryFails) {
  // This registry names no installation: neither the configuration program nor the
  // context-menu library can be found, and that is a failure, not a success.
  Settings settings;
  // With neither the configuration program nor the context-menu library present, the call reports
  // false.
  EXPECT_FALSE(settings.RunFileAssociation(0x1, 0));
}

}  // namespace
