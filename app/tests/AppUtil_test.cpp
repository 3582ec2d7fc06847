// The shared utilities: build texts, names, unique names, temporary folders, the trash, filters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "AppTestEnv.h"
#include "util/AppText.h"
#include "PathUtil.h"
#include "RegistryKey.h"
#include "TestSupport.h"
#include "util/AppUtil.h"

namespace fs = std::filesystem;

namespace {

TEST(AppUtil, VersionAndBuildTexts) {
  const struct {
    const wchar_t* build;
    const wchar_t* state;
    const wchar_t* text;
  } cases[] = {
      {L"2.0.1.350", L"1", L"2.0.1.1 (Build 350)"},
      {L"2 0\r\n1.350", L"3", L"2.0.1.3 (Build 350)"},
      {L"2.0.1", L"1", L""},
      {L"", L"1", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatVersionText(c.build, c.state), c.text) << winplat::WideToUtf8(c.build);

  // Surrounding spaces are ignored; with no fourth part, or no number, the build is 0.
  EXPECT_EQ(ParseBuildNumber(L"  2.0.1.351 "), 351);
  EXPECT_EQ(ParseBuildNumber(L"2.0.1"), 0);
  EXPECT_EQ(ParseBuildNumber(L"x"), 0);
  // Only a key named exactly BuildNumber counts, so "MyBuildNumber" gives 0; both line-ending
  // styles are read.
  EXPECT_EQ(ParseBuildFromIni(L"[Build]\nBuildNumber=2.0.1.351\nState=1\n"), 351);
  EXPECT_EQ(ParseBuildFromIni(L"[Build]\r\nBuildNumber=2.0.1.352\r\n"), 352);
  EXPECT_EQ(ParseBuildFromIni(L"[Build]\nMyBuildNumber=2.0.1.9\n"), 0);
  EXPECT_EQ(ParseBuildFromIni(L""), 0);
}

// GetBuildText finds the install folder through kInstallPathValue under kProductKey and reads
// BldInfo.ini inside it. AppTestEnv keeps these registry writes in its scratch folder.
TEST(AppUtil, BuildTextFromTheInstalledBuildInfo) {
  AppTestEnv env;
  EXPECT_EQ(GetBuildText(), L"");  // no installation folder
  EXPECT_EQ(GetInstalledBuild(), 0);
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring folder = env.Wide("install");
  // The byte count includes the terminating zero: (size + 1) wide characters.
  RegSetValueExW(key, kInstallPathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  testsupport::WriteFileBytes(env.Path("install/BldInfo.ini"), "[Build]\nBuildNumber=2.0.1.350\nState=1\n");
  EXPECT_EQ(GetBuildText(), L"2.0.1.1 (Build 350)");
  EXPECT_EQ(GetInstalledBuild(), 350);
}

TEST(AppUtil, ProductTypeFromTheMachineKey) {
  AppTestEnv env;
  EXPECT_TRUE(GetProductType());  // missing: the consumer channel
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvel\\Tazlo20", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // Only the value 7 is tried here; with it stored, GetProductType turns false.
  DWORD business = 7;
  RegSetValueExW(key, L"ProductType", 0, REG_DWORD, reinterpret_cast<BYTE*>(&business), 4);
  RegCloseKey(key);
  EXPECT_FALSE(GetProductType());
  EXPECT_FALSE(IsRealTimeMonitorRunning());
}

TEST(AppUtil, NameChecks) {
  const struct {
    const wchar_t* name;
    bool valid;
  } cases[] = {
      // A name here refuses only what the system refuses.
      {L"...", true},  {L".a", true},   {L"a:b", true},   {L"", false},      {L"a b.zip", true}, {L".", false},
      {L"..", false},  {L"a|b", true},  {L"a\"b", true},  {L"a/b", false},   {L"a\\b", true},   {L"a?*<>", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFileName(c.name), c.valid) << winplat::WideToUtf8(c.name);

  // Only characters from space to tilde count. An empty text passes, while tab, code 127 and é
  // fail.
  EXPECT_TRUE(IsPrintableAscii(L" ~Az09!"));
  EXPECT_TRUE(IsPrintableAscii(L""));
  EXPECT_FALSE(IsPrintableAscii(std::wstring(1, wchar_t(127))));
  EXPECT_FALSE(IsPrintableAscii(L"tab\t"));
  EXPECT_FALSE(IsPrintableAscii(L"é"));
}

// "~" alone or before "/" is the home folder, as a shell and the desktop's choosers take it; any
// other "~" is part of a name.
TEST(AppUtil, ATildeTypedInAPathIsTheHomeFolder) {
  // HOME is the one AppTestEnv points into its scratch folder.
  AppTestEnv env;
  const std::wstring home = winplat::Utf8ToWide(getenv("HOME"));
  const struct {
    std::wstring typed, expected;
  } cases[] = {
      {L"~", home},           {L"~/", home + L"/"},         {L"~/x", home + L"/x"},
      {L"~/a/~/b", home + L"/a/~/b"}, {L"~user/x", L"~user/x"}, {L"~x", L"~x"},
      {L"/tmp/~/x", L"/tmp/~/x"},     {L"x~", L"x~"},           {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandHomeFolder(c.typed), c.expected) << winplat::WideToUtf8(c.typed);
  // Without a home the text stays what it is.
  setenv("HOME", "", 1);
  EXPECT_EQ(ExpandHomeFolder(L"~/x"), L"~/x");
}

// Numbering starts at (2) and goes past names already on disk. A trailing "//" on the folder is
// folded into a single separator.
TEST(AppUtil, UniqueFileNames) {
  testsupport::ScratchDir scratch;
  const std::wstring folder = winplat::Utf8ToWide(scratch.path());
  EXPECT_EQ(MakeUniqueFileName(folder, L"x", L".zip"), folder + L"/x.zip");
  testsupport::WriteFileBytes(scratch / "x.zip", "");
  EXPECT_EQ(MakeUniqueFileName(folder + L"//", L"x", L".zip"), folder + L"/x (2).zip");
  testsupport::WriteFileBytes(scratch / "x (2).zip", "");
  EXPECT_EQ(MakeUniqueFileName(folder, L"x", L".zip"), folder + L"/x (3).zip");
}

// Each call makes a new folder inside GetPrivateTempRoot, named so that IsOwnTempName accepts it
// and without a trailing slash.
TEST(AppUtil, TempFoldersArePrivateAndDistinct) {
  AppTestEnv env;
  const std::wstring first = CreateTempFolder();
  const std::wstring second = CreateTempFolder();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_TRUE(IsOwnTempName(FileNameOf(first)));
  EXPECT_NE(first.back(), L'/');
  struct stat st;
  // The root must have exactly owner-only permissions (0700) and belong to the running user.
  ASSERT_EQ(stat(winplat::WideToUtf8(GetPrivateTempRoot()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());

  // A root that another user could have planted (open to others) is not used.
  chmod(winplat::WideToUtf8(GetPrivateTempRoot()).c_str(), 0777);
  EXPECT_EQ(CreateTempFolder(), L"");
}

// The prefix may be in either case and the name must end in .tmp. Four characters between them
// pass and three fail, as do another prefix or anything after .tmp.
TEST(AppUtil, OwnTempNames) {
  const struct {
    const wchar_t* name;
    bool own;
  } cases[] = {
      {L"QZL1A2B.TMP", true}, {L"qzl1a2b.tmp", true}, {L"qzl1a2b.tmp.old", false},
      {L"abc1a2b.tmp", false}, {L"QZL1A2.TMP", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOwnTempName(c.name), c.own) << winplat::WideToUtf8(c.name);
}

// Age is counted in whole days and must exceed one: 49 hours is two days and passes, while 47
// hours is one day and does not. A missing file gives false.
TEST(AppUtil, AgeOfAFile) {
  testsupport::ScratchDir scratch;
  const std::string path = scratch / "f";
  testsupport::WriteFileBytes(path, "x");
  const std::wstring wide = winplat::Utf8ToWide(path);
  EXPECT_FALSE(IsOlderThanOneDay(wide));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(49));
  EXPECT_TRUE(IsOlderThanOneDay(wide));
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(47));
  EXPECT_FALSE(IsOlderThanOneDay(wide));  // one whole day is not more than one
  EXPECT_FALSE(IsOlderThanOneDay(wide + L".missing"));
}

// Links inside the tree are removed as links, so the folder and file they point to keep their
// contents. Deleting a tree that is already gone returns false.
TEST(AppUtil, DeleteFolderTreeDoesNotFollowLinks) {
  testsupport::ScratchDir scratch;
  testsupport::WriteFileBytes(scratch / "keep/precious.txt", "keep");
  testsupport::WriteFileBytes(scratch / "tree/a/b/file.txt", "x");
  testsupport::WriteFileBytes(scratch / "tree/top.txt", "x");
  testsupport::WriteFileBytes(scratch / "tree/*/?.txt", "x");  // names, not patterns
  fs::create_symlink(scratch / "keep", scratch / "tree/a/link-to-keep");
  fs::create_symlink(scratch / "keep/precious.txt", scratch / "tree/file-link");
  EXPECT_TRUE(DeleteFolderTree(winplat::Utf8ToWide(scratch / "tree")));
  EXPECT_FALSE(fs::exists(scratch / "tree"));
  EXPECT_EQ(testsupport::ReadFileBytes(scratch / "keep/precious.txt"), "keep");
  EXPECT_FALSE(DeleteFolderTree(winplat::Utf8ToWide(scratch / "tree")));

  // A link given as the root goes as a link.
  fs::create_symlink(scratch / "keep", scratch / "rootlink");
  EXPECT_TRUE(DeleteFolderTree(winplat::Utf8ToWide(scratch / "rootlink")));
  EXPECT_TRUE(fs::exists(scratch / "keep/precious.txt"));
}

// AppTestEnv sets XDG_DATA_HOME, so the trash lands in its scratch home. A second file with the
// same name is stored with ".2" in files/. The first file's info records its path with the space
// written as %20, and a missing file fails.
TEST(AppUtil, RecycleBinIsTheFreedesktopTrash) {
  AppTestEnv env;
  testsupport::WriteFileBytes(env.Path("work/a b.txt"), "1");
  testsupport::WriteFileBytes(env.Path("work/again/a b.txt"), "2");
  EXPECT_TRUE(DeleteToRecycleBin(nullptr, env.Wide("work/a b.txt"), true));
  EXPECT_TRUE(DeleteToRecycleBin(nullptr, env.Wide("work/again/a b.txt"), true));
  EXPECT_FALSE(fs::exists(env.Path("work/a b.txt")));
  const std::string trash = env.Path("home/.local/share/Trash");
  EXPECT_EQ(testsupport::ReadFileBytes(trash + "/files/a b.txt"), "1");
  EXPECT_EQ(testsupport::ReadFileBytes(trash + "/files/a b.txt.2"), "2");
  const std::string info = testsupport::ReadFileBytes(trash + "/info/a b.txt.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u);
  EXPECT_NE(info.find("/work/a%20b.txt\n"), std::string::npos);
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);
  EXPECT_FALSE(DeleteToRecycleBin(nullptr, env.Wide("work/missing"), true));
}

TEST(AppUtil, OpenerAndMailTakeArgumentLists) {
  // The address reaches the opener whole: its fragment stays a fragment.
  EXPECT_EQ(OpenerCommand(L"https://x.example/help#frag"),
            (std::vector<std::wstring>{L"xdg-open", L"https://x.example/help#frag"}));
  // Shell characters such as ';' stay inside the single argument, because each command is an
  // argument list and no shell reads it.
  EXPECT_EQ(OpenerCommand(L"/data/a folder; rm -rf ~"),
            (std::vector<std::wstring>{L"xdg-open", L"/data/a folder; rm -rf ~"}));
  EXPECT_EQ(MailCommand(L"/tmp/Küche.zip"), (std::vector<std::wstring>{L"xdg-email", L"--attach", L"/tmp/Küche.zip"}));
}

// A folder that no file manager takes is a failure the caller can tell the user about.
TEST(AppUtil, OpeningAFolderFailsWhenTheOpenerHasNothingToHandItTo) {
  testsupport::ScratchDir bin;
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  const struct {
    const char* script;
    bool opened;
  } cases[] = {
      {"#!/bin/sh\nexit 0\n", true},
      {"#!/bin/sh\necho 'no method available for opening' >&2\nexit 3\n", false},
  };
  for (const auto& c : cases) {
    testsupport::WriteFileBytes(bin / "xdg-open", c.script);
    chmod((bin / "xdg-open").c_str(), 0755);
    setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
    EXPECT_EQ(OpenFolderWindow(L"/tmp"), c.opened) << c.script;
    setenv("PATH", path.c_str(), 1);
  }
}

TEST(AppUtil, FileDialogFilters) {
  // Each entry is a label and a pattern, both followed by '|', and one more '|' ends the list.
  const std::wstring archive = GetArchiveFileFilter();
  EXPECT_EQ(archive, KeyText(L"FILE_ARCH_DIRE_CMB01") + L"|*.zip|" + KeyText(L"FILE_ARCH_DIRE_CMB02") + L"|*.exe||");
  // The open filter in the same '|' form, which the dialogs read: all files first, then every
  // archive at once, then each kind.
  const std::wstring open = GetOpenFileFilter();
  // There are 63 separators in all and no NUL anywhere.
  EXPECT_EQ(std::count(open.begin(), open.end(), L'|'), 63);
  EXPECT_EQ(open.find(L'\0'), std::wstring::npos);
  const std::wstring allFiles = KeyText(L"FILE_OPEN_CMB01") + L"|*.*|";
  EXPECT_EQ(open.substr(0, allFiles.size()), allFiles);
  const std::wstring allArchives = KeyText(L"FILE_OPEN_CMB26") + L"|*.001;*.7z;";
  EXPECT_EQ(open.substr(allFiles.size(), allArchives.size()), allArchives);
  EXPECT_NE(open.find(L"|*.zipx||"), std::wstring::npos);
  // Each kind appears twice: alone as its own pattern between '|', and inside the all-archives
  // list between ';'.
  for (const wchar_t* kind : {L"*.egg", L"*.xz", L"*.txz", L"*.wim", L"*.lzma", L"*.rar", L"*.tgz"}) {
    EXPECT_NE(open.find(std::wstring(L"|") + kind + L"|"), std::wstring::npos) << winplat::WideToUtf8(kind);
    EXPECT_NE(open.find(std::wstring(L";") + kind + L";"), std::wstring::npos) << winplat::WideToUtf8(kind);
  }
}

// The result never exceeds the limit. With room, the first folder and the file name are kept
// around "...": 6 + 3 + 11 = 20 characters. With less room the file name is cut to end in "...",
// and with 2 only ".." is left.
TEST(AppUtil, CompactPaths) {
  const struct {
    const wchar_t* path;
    size_t characters;
    const wchar_t* text;
  } cases[] = {
      {L"/short/path", 48, L"/short/path"},
      {L"/home/user/projects/2024/report.zip", 20, L"/home/.../report.zip"},
      {L"/a/averyveryverylongname.zip", 10, L"averyve..."},
      {L"/a/b", 2, L".."},
  };
  for (const auto& c : cases) {
    const std::wstring text = CompactPathText(c.path, c.characters);
    EXPECT_EQ(text, c.text) << winplat::WideToUtf8(c.path);
    EXPECT_LE(text.size(), c.characters);
  }
}

// Help and home-page addresses come only from values under kProductKey. The help address is
// WebHelpHost plus a fixed redirect path and a locale, and a page's address adds "&sub=" to it.
TEST(AppUtil, WebHelpAndHomePageOnlyWhereConfigured) {
  AppTestEnv env;
  // Nothing is shipped: no address, so the commands have nowhere to go.
  EXPECT_EQ(GetWebHelpUrl(), L"");
  EXPECT_EQ(GetWebHelpPageUrl(L"COMMON_PRODUCT_NAME"), L"");
  EXPECT_EQ(GetHomePageUrl(), L"");
  EXPECT_FALSE(OpenUrl(L""));

  RegistryKey machine(HKEY_LOCAL_MACHINE, kProductKey, true);
  machine.WriteString(L"WebHelpHost", L"https://help.example.org");
  machine.WriteString(L"HomePage", L"https://www.example.org/tazlo");
  const std::wstring url = GetWebHelpUrl();
  EXPECT_EQ(url.rfind(L"https://help.example.org/redir/012/webhelp.rdir?locale=", 0), 0u);
  const std::wstring page = GetWebHelpPageUrl(L"COMMON_PRODUCT_NAME");
  EXPECT_EQ(page.rfind(url + L"&sub=", 0), 0u);
  EXPECT_EQ(GetHomePageUrl(), L"https://www.example.org/tazlo");
}

// The desktop's helpers, stood in for by scripts on PATH: the mail composer gets the file as an
// argument (never through a shell), and a helper that fails or is missing is reported.
TEST(AppUtil, MailGoesToTheComposerAndItsFailureIsReported) {
  AppTestEnv env;
  const std::string bin = env.Path("bin");
  fs::create_directories(bin);
  const std::string log = env.Path("mail.log");
  const char* oldPath = getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // Restore puts PATH back when the test's scope ends, whatever the checks found.
  struct Restore {
    std::string path;
    ~Restore() { setenv("PATH", path.c_str(), 1); }
  } restore{savedPath};
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  // A shell would change the quotes, the apostrophe and the $(...) in this name, so the log must
  // hold it unchanged.
  const std::wstring archive = env.Wide("it's \"odd\" $(name).zip");
  auto write = [&](const std::string& body) {
    testsupport::WriteFileBytes(bin + "/xdg-email", "#!/bin/sh\n" + body);
    chmod((bin + "/xdg-email").c_str(), 0755);
  };
  write("for a in \"$@\"; do printf '%s\\n' \"$a\" >> " + log + "; done\n");
  EXPECT_TRUE(SendArchiveByMail({archive}));
  EXPECT_EQ(testsupport::ReadFileBytes(log), "--attach\n" + winplat::WideToUtf8(archive) + "\n");

  write("exit 3\n");  // xdg-email: no mail program found
  EXPECT_FALSE(SendArchiveByMail({archive}));
  fs::remove(bin + "/xdg-email");
  // With PATH holding only the now empty bin folder, no helper is found at all; an empty archive
  // list fails as well.
  setenv("PATH", bin.c_str(), 1);
  EXPECT_FALSE(SendArchiveByMail({archive}));
  EXPECT_FALSE(SendArchiveByMail({}));
}

}  // namespace
