#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileAssoc.h"
#include "ShellTestSupport.h"
#include "TazloCtm.h"
#include "winplat/capture.h"
#include "winplat/desktop.h"

namespace {

using shelltest::Environment;

std::wstring ReadDefault(const wchar_t* keyName, const wchar_t* valueName = nullptr, bool* present = nullptr) {
  HKEY key = nullptr;
  wchar_t buffer[512] = {};
  DWORD bytes = sizeof buffer - sizeof(wchar_t), type = 0;
  bool found = false;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    found = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  if (present) *present = found;
  return buffer;
}

void WriteDefault(const wchar_t* keyName, const std::wstring& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

class FileAssoc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TazloCtm_Install(), 0u); }
  Environment env_{shelltest::FakeInstallFolder()};
};

TEST_F(FileAssoc, InstallWritesProgIdsAndTheDesktopEntry) {
  const std::wstring install = winplat::Utf8ToWide(shelltest::FakeInstallFolder());
  EXPECT_EQ(ReadDefault(L"Tazlo20.Zip\\Shell\\Open\\Command"), install + L"Tazlo.exe \"%1\"");
  EXPECT_EQ(ReadDefault(L"Tazlo20.rar\\DefaultIcon"), install + L"TazloIco.dll,16");
  EXPECT_EQ(ReadDefault(L"Tazlo20.7z\\shellex\\DropHandler"), L"{A5618C9C-5676-4944-90FB-8DF29D1C6A17}");
  bool present = true;
  ReadDefault(L"Tazlo20.rar\\shellex\\DropHandler", nullptr, &present);
  EXPECT_FALSE(present);

  const std::string entry = testsupport::ReadFileBytes(env_.root() + "/data/applications/Tazlo.desktop");
  EXPECT_NE(entry.find("Exec=" + shelltest::FakeInstallFolder() + "Tazlo %f"), std::string::npos) << entry;
  EXPECT_NE(entry.find("application/zip;"), std::string::npos);
  EXPECT_NE(entry.find("application/x-tazlo-volume;"), std::string::npos);
  // The extensions Debian has no type for are known to the user's MIME database now.
  const std::string globs = testsupport::ReadFileBytes(env_.root() + "/data/mime/globs2");
  for (const char* glob : {"application/x-tazlo-volume:*.001", "application/x-tazlo-bh:*.bh", "application/gzip:*.gzip"}) {
    EXPECT_NE(globs.find(glob), std::string::npos) << glob;
  }
}

TEST_F(FileAssoc, LinkKeepsThePreviousOwnerAndUnlinkGivesItBack) {
  WriteDefault(L".zip", L"OtherApp.zip");
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0x3, 0), 0u);  // .zip and .7z
  EXPECT_EQ(ReadDefault(L".zip"), L"Tazlo20.Zip");
  EXPECT_EQ(ReadDefault(L".zip", kBackupValueName), L"OtherApp.zip");
  bool present = true;
  ReadDefault(L".7z", kBackupValueName, &present);
  EXPECT_FALSE(present);  // no default before: no backup

  // Linked: the desktop opens both with Tazlo (other types may fall to it too, having no default).
  uint32_t mask1 = 0, mask2 = 7;
  ASSERT_EQ(TazloCtm_GetFileExtLinkOpt(&mask1, &mask2), 0u);
  EXPECT_EQ(mask1 & 0x3u, 0x3u);
  EXPECT_EQ(mask2, 0u);
  EXPECT_EQ(TazloCtm_GetFileExtLinkOpt(nullptr, &mask2), 87u);

  // Linking again keeps the old backup.
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0x3, 0), 0u);
  EXPECT_EQ(ReadDefault(L".zip", kBackupValueName), L"OtherApp.zip");

  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0, 0), 0u);
  EXPECT_EQ(ReadDefault(L".zip"), L"OtherApp.zip");
  EXPECT_EQ(ReadDefault(L".7z", nullptr, &present), L"");
  EXPECT_TRUE(present);
}

TEST_F(FileAssoc, UnlinkLeavesAnotherProgramsLinkAlone) {
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0x1, 0), 0u);
  WriteDefault(L".zip", L"Latecomer.zip");
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0, 0), 0u);
  EXPECT_EQ(ReadDefault(L".zip"), L"Latecomer.zip");
}

TEST_F(FileAssoc, UninstallGivesEverythingBackAndDropsTheProgIds) {
  WriteDefault(L".rar", L"Unrar.rar");
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 16, 0), 0u);
  ASSERT_EQ(TazloCtm_Uninstall(), 0u);
  EXPECT_EQ(ReadDefault(L".rar"), L"Unrar.rar");
  bool present = true;
  ReadDefault(L".rar", kBackupValueName, &present);
  EXPECT_FALSE(present);
  ReadDefault(L"Tazlo20.rar\\DefaultIcon", nullptr, &present);
  EXPECT_FALSE(present);
  EXPECT_FALSE(std::filesystem::exists(env_.root() + "/data/applications/Tazlo.desktop"));
}

class DesktopAssoc : public FileAssoc {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    FileAssoc::SetUp();
    // Another program, whose entry names a program that exists (xdg-mime checks).
    testsupport::WriteFileBytes(env_.root() + "/data/applications/other.desktop",
                                "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\n"
                                "MimeType=application/zip;application/x-7z-compressed;\n");
    testsupport::WriteFileBytes(env_.root() + "/data/applications/third.desktop",
                                "[Desktop Entry]\nType=Application\nName=Third\nExec=/bin/true %f\n");
  }
  static std::string Default(const char* type) { return winplat::QueryDefaultApplication(type); }
};

TEST_F(DesktopAssoc, LinkSetsTheDefaultAndUnlinkRestoresIt) {
  ASSERT_TRUE(winplat::SetDefaultApplication("other.desktop", "application/zip"));
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0x3, 0), 0u);
  EXPECT_EQ(Default("application/zip"), "Tazlo.desktop");
  EXPECT_EQ(Default("application/x-7z-compressed"), "Tazlo.desktop");
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0, 0), 0u);
  EXPECT_EQ(Default("application/zip"), "other.desktop");
  // No default before: ours is dropped from the user's list.
  const std::string list = testsupport::ReadFileBytes(env_.root() + "/config/mimeapps.list");
  EXPECT_EQ(list.find("Tazlo.desktop"), std::string::npos) << list;
}

// What opens a file is the desktop's default, which the user may change in the file manager:
// linked is what the desktop says (as xdg-mime tells it), not what our registry remembers.
TEST_F(DesktopAssoc, LinkedNowIsTheDesktopsDefault) {
  auto xdgMime = [](const char* type) {
    std::string out;
    winplat::RunAndCapture({"xdg-mime", "query", "default", type}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  ASSERT_TRUE(winplat::SetDefaultApplication("other.desktop", "application/x-7z-compressed"));
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0x1, 0), 0u);
  uint32_t mask1 = 0, mask2 = 0;
  ASSERT_EQ(TazloCtm_GetFileExtLinkOpt(&mask1, &mask2), 0u);
  EXPECT_EQ(mask1 & 0x3u, 0x1u);
  for (const char* type : {"application/zip", "application/x-7z-compressed", "application/x-rar", "text/plain"})
    EXPECT_EQ(Default(type), xdgMime(type)) << type;

  // The user picks another program for zip files in the file manager.
  ASSERT_EQ(testsupport::Run("xdg-mime default other.desktop application/zip"), 0);
  ASSERT_EQ(TazloCtm_GetFileExtLinkOpt(&mask1, &mask2), 0u);
  EXPECT_EQ(mask1 & 0x1u, 0u);
  EXPECT_TRUE(IsRowLinkedInRegistry(0));  // what our registry remembers no longer decides
  EXPECT_EQ(Default("application/zip"), xdgMime("application/zip"));
}

TEST_F(DesktopAssoc, TheDesktopFindsTheEntryAndItsIcon) {
  if (!testsupport::HaveTool("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  const std::string entry = testsupport::ReadFileBytes(env_.root() + "/data/applications/Tazlo.desktop");
  EXPECT_NE(entry.find("\nIcon=package-x-generic\n"), std::string::npos) << entry;
  // The desktop's index of the folder lists the entry for its types, so "Open With" offers it.
  const std::string index = testsupport::ReadFileBytes(env_.root() + "/data/applications/mimeinfo.cache");
  EXPECT_NE(index.find("application/zip="), std::string::npos) << index;
  std::string listed;
  ASSERT_EQ(winplat::RunAndCapture({"gio", "mime", "application/zip"}, &listed), 0);
  EXPECT_NE(listed.find("Tazlo.desktop"), std::string::npos) << listed;
  // Removed, it is gone from the index too.
  ASSERT_EQ(TazloCtm_Uninstall(), 0u);
  EXPECT_EQ(testsupport::ReadFileBytes(env_.root() + "/data/applications/mimeinfo.cache").find("Tazlo.desktop"),
            std::string::npos);
}

TEST_F(DesktopAssoc, AnotherProgramsDefaultSurvivesUnlink) {
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0x1, 0), 0u);
  ASSERT_TRUE(winplat::SetDefaultApplication("third.desktop", "application/zip"));
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0, 0), 0u);
  EXPECT_EQ(Default("application/zip"), "third.desktop");
}

TEST_F(DesktopAssoc, ExtensionsSharingATypeActOnItTogether) {
  // .gzip alone (row 10) links application/gzip, which .gz shares.
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 10, 0), 0u);
  EXPECT_EQ(Default("application/gzip"), "Tazlo.desktop");
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt((1u << 9) | (1u << 2), 0), 0u);
  EXPECT_EQ(Default("application/gzip"), "Tazlo.desktop");
  EXPECT_EQ(Default("application/x-tazlo-volume"), "Tazlo.desktop");
  ASSERT_EQ(TazloCtm_Uninstall(), 0u);
  EXPECT_NE(Default("application/gzip"), "Tazlo.desktop");
}

// The system's MIME database: a .jar file is a kind of zip file, which no application names
// for itself, so the desktop answers with the zip default for it.
void WriteJarType(const std::string& root) {
  testsupport::WriteFileBytes(root + "/system/mime/packages/jar.xml",
                              "<?xml version=\"1.0\"?>\n"
                              "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                              "  <mime-type type=\"application/x-java-archive\">\n"
                              "    <sub-class-of type=\"application/zip\"/>\n    <glob pattern=\"*.jar\"/>\n"
                              "  </mime-type>\n</mime-info>\n");
  ASSERT_EQ(testsupport::Run("update-mime-database " + testsupport::Quote(root + "/system/mime")), 0);
}

// What the desktop's own tool (GIO) opens the type with.
std::string gio(const char* type) {
  std::string out;
  winplat::RunAndCapture({"gio", "mime", type}, &out);
  const std::string head = out.substr(0, out.find('\n'));
  const size_t colon = head.rfind(": ");
  return head.rfind("Default application", 0) == 0 && colon != std::string::npos ? head.substr(colon + 2) : "";
}

// Registering adds Tazlo to the applications that open the types and changes no answer of the
// desktop; a default changes for exactly the kinds ticked, and unticking or unregistering gives
// back the one before. Checked against what the desktop's own tools answer, with the system's
// folders and the user's all in the test's scratch folder.
TEST(DesktopAnswers, OnlyTheKindsTickedChangeTheirDefault) {
  for (const char* tool : {"gio", "xdg-mime", "update-desktop-database"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Environment env(shelltest::FakeInstallFolder());
  const std::string system = env.root() + "/system/applications/";
  // A program of the system for three types, and another one the user chose for tar files.
  testsupport::WriteFileBytes(system + "peer.desktop",
                              "[Desktop Entry]\nType=Application\nName=Peer\nExec=/bin/true %f\n"
                              "MimeType=application/zip;application/x-tar;application/gzip;\n");
  testsupport::WriteFileBytes(system + "chosen.desktop",
                              "[Desktop Entry]\nType=Application\nName=Chosen\nExec=/bin/true %f\n"
                              "MimeType=application/x-tar;\n");
  // A third type whose default a list of the system names, though another entry comes first.
  testsupport::WriteFileBytes(system + "sevens.desktop",
                              "[Desktop Entry]\nType=Application\nName=Sevens\nExec=/bin/true %f\n"
                              "MimeType=application/x-7z-compressed;\n");
  testsupport::WriteFileBytes(system + "adhoc.desktop",
                              "[Desktop Entry]\nType=Application\nName=Adhoc\nExec=/bin/true %f\n"
                              "MimeType=application/x-7z-compressed;\n");
  testsupport::WriteFileBytes(system + "defaults.list",
                              "[Default Applications]\napplication/x-7z-compressed=sevens.desktop\n");
  ASSERT_EQ(testsupport::Run("update-desktop-database " + testsupport::Quote(system)), 0);
  ASSERT_EQ(testsupport::Run("xdg-mime default chosen.desktop application/x-tar"), 0);
  WriteJarType(env.root());
  auto gioLists = [](const char* type, const char* desktopFile) {
    std::string out;
    winplat::RunAndCapture({"gio", "mime", type}, &out);
    return out.find(std::string("\t") + desktopFile) != std::string::npos;
  };
  auto xdgMime = [](const char* type) {
    std::string out;
    winplat::RunAndCapture({"xdg-mime", "query", "default", type}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  const char* types[] = {"application/zip", "application/x-tar", "application/gzip", "application/x-7z-compressed",
                         "application/x-java-archive"};
  // The answer for a type through its parent type is the desktop's own (GIO's): xdg-mime knows
  // none, and neither does the menu's quick reading.
  auto throughParent = [&](size_t i) { return i == 4; };
  // The rows of those types: .zip and .zipx, .tar, .gz and .gzip, .7z, .jar and .war.
  const uint32_t rowsOfTypes =
      (1u << 0) | (1u << 23) | (1u << 17) | (1u << 9) | (1u << 10) | (1u << 1) | (1u << 13) | (1u << 21);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> answers;  // per type
    uint32_t linkedRows;               // of rowsOfTypes, as the options page reads them
    bool listed;                       // Tazlo among the applications of the types
  };
  const Step steps[] = {
      {"before registering", [] {}, {"peer.desktop", "chosen.desktop", "peer.desktop", "sevens.desktop", "peer.desktop"}, 0, false},
      {"registered", [] { ASSERT_EQ(TazloCtm_Install(), 0u); },
       {"peer.desktop", "chosen.desktop", "peer.desktop", "sevens.desktop", "peer.desktop"}, 0, true},
      {"nothing ticked", [] { ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0, 0), 0u); },
       {"peer.desktop", "chosen.desktop", "peer.desktop", "sevens.desktop", "peer.desktop"}, 0, true},
      // .jar files follow the zip default, as the desktop has them do, and the page shows it.
      {".zip ticked", [] { ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 0, 0), 0u); },
       {"Tazlo.desktop", "chosen.desktop", "peer.desktop", "sevens.desktop", "Tazlo.desktop"},
       (1u << 0) | (1u << 23) | (1u << 13) | (1u << 21), true},
      {".tar ticked too", [] { ASSERT_EQ(TazloCtm_SetFileExtLinkOpt((1u << 0) | (1u << 17), 0), 0u); },
       {"Tazlo.desktop", "Tazlo.desktop", "peer.desktop", "sevens.desktop", "Tazlo.desktop"},
       (1u << 0) | (1u << 23) | (1u << 17) | (1u << 13) | (1u << 21), true},
      {".jar ticked too", [] { ASSERT_EQ(TazloCtm_SetFileExtLinkOpt((1u << 0) | (1u << 17) | (1u << 13), 0), 0u); },
       {"Tazlo.desktop", "Tazlo.desktop", "peer.desktop", "sevens.desktop", "Tazlo.desktop"},
       (1u << 0) | (1u << 23) | (1u << 17) | (1u << 13) | (1u << 21), true},
      // Registered again over ticked kinds: what unticking gives back stays as it was.
      {"registered again", [] { ASSERT_EQ(TazloCtm_Install(), 0u); },
       {"Tazlo.desktop", "Tazlo.desktop", "peer.desktop", "sevens.desktop", "Tazlo.desktop"},
       (1u << 0) | (1u << 23) | (1u << 17) | (1u << 13) | (1u << 21), true},
      {".zip and .jar unticked", [] { ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 17, 0), 0u); },
       {"peer.desktop", "Tazlo.desktop", "peer.desktop", "sevens.desktop", "peer.desktop"}, 1u << 17, true},
      {"all unticked", [] { ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0, 0), 0u); },
       {"peer.desktop", "chosen.desktop", "peer.desktop", "sevens.desktop", "peer.desktop"}, 0, true},
      {"ticked and unregistered",
       [] {
         ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 9, 0), 0u);
         ASSERT_EQ(TazloCtm_Uninstall(), 0u);
       },
       {"peer.desktop", "chosen.desktop", "peer.desktop", "sevens.desktop", "peer.desktop"}, 0, false},
  };
  for (const Step& step : steps) {
    step.act();
    for (size_t i = 0; i < std::size(types); ++i) {
      EXPECT_EQ(gio(types[i]), step.answers[i]) << step.what << ": " << types[i];
      if (!throughParent(i)) {
        EXPECT_EQ(xdgMime(types[i]), step.answers[i]) << step.what << ": " << types[i];
        EXPECT_EQ(winplat::QueryDefaultApplication(types[i]), step.answers[i]) << step.what << ": " << types[i];
      }
      // The type that answers, as GIO finds it.
      EXPECT_EQ(winplat::QueryDefaultApplication(winplat::AnsweringType(types[i])), step.answers[i])
          << step.what << ": " << types[i];
      EXPECT_EQ(gioLists(types[i], "Tazlo.desktop"), step.listed) << step.what << ": " << types[i];
    }
    uint32_t mask1 = 0, mask2 = 0;
    ASSERT_EQ(TazloCtm_GetFileExtLinkOpt(&mask1, &mask2), 0u);
    EXPECT_EQ(mask1 & rowsOfTypes, step.linkedRows) << step.what;
  }
  // What registering wrote is gone again; the user's own choice stays.
  EXPECT_EQ(testsupport::ReadFileBytes(env.root() + "/data/applications/mimeapps.list").find("peer.desktop"),
            std::string::npos);
  const std::string userList = testsupport::ReadFileBytes(env.root() + "/config/mimeapps.list");
  EXPECT_EQ(userList.find("Tazlo.desktop"), std::string::npos) << userList;
  EXPECT_NE(userList.find("application/x-tar=chosen.desktop"), std::string::npos) << userList;
}

// A type that answers as the type it is a kind of (.jar files as zip files) keeps following that
// type's default after registering: nothing is written for it, so a default the user sets for
// zip files later reaches .jar files too, and ticking .zip gives them to Tazlo with it. Only
// the kinds ticked are written as defaults.
TEST(DesktopAnswers, AKindOfZipKeepsFollowingTheZipDefault) {
  for (const char* tool : {"gio", "xdg-mime", "update-desktop-database"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Environment env(shelltest::FakeInstallFolder());
  const std::string system = env.root() + "/system/applications/";
  // A program of the system for zip files, and one the user picks for them later.
  testsupport::WriteFileBytes(system + "peer.desktop", "[Desktop Entry]\nType=Application\nName=Peer\n"
                                                       "Exec=/bin/true %f\nMimeType=application/zip;\n");
  testsupport::WriteFileBytes(system + "later.desktop",
                              "[Desktop Entry]\nType=Application\nName=Later\nExec=/bin/true %f\n");
  ASSERT_EQ(testsupport::Run("update-desktop-database " + testsupport::Quote(system)), 0);
  WriteJarType(env.root());
  ASSERT_EQ(gio("application/x-java-archive"), "peer.desktop");
  ASSERT_EQ(TazloCtm_Install(), 0u);
  EXPECT_EQ(gio("application/x-java-archive"), "peer.desktop");
  // Nothing of the type is written in any list.
  for (const std::string& list : {env.root() + "/config/mimeapps.list", env.root() + "/data/applications/mimeapps.list"})
    EXPECT_EQ(testsupport::ReadFileBytes(list).find("application/x-java-archive"), std::string::npos) << list;
  ASSERT_EQ(testsupport::Run("xdg-mime default later.desktop application/zip"), 0);
  EXPECT_EQ(gio("application/zip"), "later.desktop");
  EXPECT_EQ(gio("application/x-java-archive"), "later.desktop");
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 0, 0), 0u);
  EXPECT_EQ(gio("application/x-java-archive"), "Tazlo.desktop");
  const std::string userList = testsupport::ReadFileBytes(env.root() + "/config/mimeapps.list");
  EXPECT_EQ(userList.find("application/x-java-archive"), std::string::npos) << userList;
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(0, 0), 0u);
  EXPECT_EQ(gio("application/x-java-archive"), "later.desktop");

  // The options page shows .jar and .war ticked with .zip, as they open, and its OK passes them
  // on: they are still written nothing, and follow a zip default set later.
  const uint32_t zipAndItsKinds = (1u << 0) | (1u << 23) | (1u << 13) | (1u << 21);
  ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(zipAndItsKinds, 0), 0u);
  EXPECT_EQ(gio("application/x-java-archive"), "Tazlo.desktop");
  EXPECT_EQ(testsupport::ReadFileBytes(env.root() + "/config/mimeapps.list").find("application/x-java-archive"),
            std::string::npos);
  uint32_t mask1 = 0, mask2 = 0;
  ASSERT_EQ(TazloCtm_GetFileExtLinkOpt(&mask1, &mask2), 0u);
  EXPECT_EQ(mask1 & zipAndItsKinds, zipAndItsKinds);
  ASSERT_EQ(testsupport::Run("xdg-mime default later.desktop application/zip"), 0);
  EXPECT_EQ(gio("application/x-java-archive"), "later.desktop");
  ASSERT_EQ(TazloCtm_GetFileExtLinkOpt(&mask1, &mask2), 0u);
  EXPECT_EQ(mask1 & zipAndItsKinds, 0u);
}

// A .jar default of Tazlo's of its own (written by an older registration, which wrote each kind,
// or by ticking .jar alone) is given back on the next OK that ticks .jar with .zip: the kind then
// follows the zip default, also one another program takes later.
TEST(DesktopAnswers, AKindsOwnTazloDefaultIsGivenBackWhenItFollowsZip) {
  for (const char* tool : {"gio", "xdg-mime", "update-desktop-database"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  const struct {
    const char* what;
    std::function<void()> named;  // leaves .jar files named for Tazlo themselves
  } ways[] = {
      {"an older registration",
       [] {
         ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 0, 0), 0u);
         ASSERT_EQ(testsupport::Run("xdg-mime default Tazlo.desktop application/x-java-archive"), 0);
       }},
      {".jar ticked alone", [] { ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 13, 0), 0u); }},
      // The default it had before ours does not come back while it is ticked.
      {".jar ticked alone over another program's default",
       [] {
         ASSERT_EQ(testsupport::Run("xdg-mime default other.desktop application/x-java-archive"), 0);
         ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(1u << 13, 0), 0u);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    Environment env(shelltest::FakeInstallFolder());
    const std::string system = env.root() + "/system/applications/";
    // A program of the system for zip files; others the user picks.
    testsupport::WriteFileBytes(system + "peer.desktop", "[Desktop Entry]\nType=Application\nName=Peer\n"
                                                         "Exec=/bin/true %f\nMimeType=application/zip;\n");
    for (const char* program : {"later", "other"})
      testsupport::WriteFileBytes(system + program + ".desktop", std::string("[Desktop Entry]\nType=Application\nName=") +
                                                                   program + "\nExec=/bin/true %f\n");
    ASSERT_EQ(testsupport::Run("update-desktop-database " + testsupport::Quote(system)), 0);
    WriteJarType(env.root());
    ASSERT_EQ(TazloCtm_Install(), 0u);
    way.named();
    const std::string userList = env.root() + "/config/mimeapps.list";
    ASSERT_NE(testsupport::ReadFileBytes(userList).find("application/x-java-archive=Tazlo.desktop"), std::string::npos);

    const uint32_t zipAndItsKinds = (1u << 0) | (1u << 23) | (1u << 13) | (1u << 21);
    ASSERT_EQ(TazloCtm_SetFileExtLinkOpt(zipAndItsKinds, 0), 0u);
    EXPECT_EQ(testsupport::ReadFileBytes(userList).find("application/x-java-archive"), std::string::npos)
        << testsupport::ReadFileBytes(userList);
    EXPECT_EQ(gio("application/x-java-archive"), "Tazlo.desktop");
    uint32_t mask1 = 0, mask2 = 0;
    ASSERT_EQ(TazloCtm_GetFileExtLinkOpt(&mask1, &mask2), 0u);
    EXPECT_EQ(mask1 & zipAndItsKinds, zipAndItsKinds);
    ASSERT_EQ(testsupport::Run("xdg-mime default later.desktop application/zip"), 0);
    EXPECT_EQ(gio("application/x-java-archive"), "later.desktop");
  }
}

// Registering gives the user's MIME database the patterns the system lacks (.gzip, .bzip2, .war)
// and no other: a type it defines there answers for the whole type before the system's, so it
// carries the system's descriptions, or every program would show "application/gzip" where the
// system says "Gzip archive". Types of our own carry their own.
TEST(DesktopTypes, RegisteringKeepsTheSystemsDescriptions) {
  if (!testsupport::HaveTool("update-mime-database")) GTEST_SKIP() << "update-mime-database is not installed";
  Environment env(shelltest::FakeInstallFolder());
  auto type = [](const char* name, const char* comment, const char* globs, const char* more = "") {
    return std::string("  <mime-type type=\"") + name + "\">\n    <comment>" + comment +
           "</comment>\n    <comment xml:lang=\"de\">" + comment + " (de)</comment>\n" + more + globs +
           "  </mime-type>\n";
  };
  testsupport::WriteFileBytes(
      env.root() + "/system/mime/packages/system.xml",
      "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
          type("application/zip", "Zip archive", "    <glob pattern=\"*.zip\"/>\n    <glob pattern=\"*.zipx\"/>\n") +
          type("application/gzip", "Gzip archive", "    <glob pattern=\"*.gz\"/>\n") +
          type("application/x-bzip", "Bzip archive", "    <glob pattern=\"*.bz2\"/>\n") +
          type("application/x-java-archive", "Java archive", "    <glob pattern=\"*.jar\"/>\n",
               "    <acronym>JAR</acronym>\n    <sub-class-of type=\"application/zip\"/>\n") +
          "</mime-info>\n");
  ASSERT_EQ(testsupport::Run("update-mime-database " + testsupport::Quote(env.root() + "/system/mime")), 0);
  ASSERT_EQ(TazloCtm_Install(), 0u);

  const std::string user = env.root() + "/data/mime/";
  const std::string globs = testsupport::ReadFileBytes(user + "globs2");
  for (const char* glob : {"application/gzip:*.gzip", "application/x-bzip:*.bzip2", "application/x-java-archive:*.war",
                           "application/x-tazlo-volume:*.001", "application/x-tazlo-bh:*.bh"})
    EXPECT_NE(globs.find(glob), std::string::npos) << glob << "\n" << globs;
  // The system has .zipx: the user's database says nothing of zip files.
  EXPECT_EQ(globs.find("application/zip"), std::string::npos) << globs;
  EXPECT_FALSE(std::filesystem::exists(user + "application/zip.xml"));
  const struct {
    const char* type;
    const char* comment;
  } described[] = {{"application/gzip", "Gzip archive"},
                   {"application/x-bzip", "Bzip archive"},
                   {"application/x-java-archive", "Java archive"},
                   {"application/x-tazlo-volume", "001 archive"},
                   {"application/x-tazlo-bh", "bh archive"}};
  for (const auto& d : described) {
    // What a program reads a type's description from: its definition in the first database.
    const std::string definition = testsupport::ReadFileBytes(user + d.type + ".xml");
    EXPECT_NE(definition.find(std::string("<comment>") + d.comment + "</comment>"), std::string::npos)
        << d.type << "\n" << definition;
    if (std::string(d.type).find("tazlo") == std::string::npos)
      EXPECT_NE(definition.find(std::string("<comment xml:lang=\"de\">") + d.comment + " (de)</comment>"),
                std::string::npos)
          << d.type << "\n" << definition;
  }
  EXPECT_NE(testsupport::ReadFileBytes(user + "application/x-java-archive.xml").find("<acronym>JAR</acronym>"),
            std::string::npos);
}

}  // namespace
