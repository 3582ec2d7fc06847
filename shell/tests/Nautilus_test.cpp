// The Nautilus extension in a small GObject harness: the module is loaded and initialised as
// Nautilus does it, its menu provider gets fake file items, and the menu items it answers are
// read back as a tree. No display is needed.
#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-object.h>
#include <gtest/gtest.h>
#include <unistd.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ArchiveEngine.h"
#include "NautilusHarness.h"
#include "ShellExt.h"
#include "ShellHandOver.h"
#include "ShellTestSupport.h"
#include "ShownText.h"
#include "SpecialFiles.h"

namespace {

using nautilusharness::NewFileInfo;
using nautilusharness::Provider;
using shelltest::Environment;

// The label as the extension gives it to the file manager, which hands it to GTK.
std::string RawLabel(NautilusMenuItem* item) {
  char* label = nullptr;
  g_object_get(item, "label", &label, nullptr);
  std::string text = label ? label : "";
  g_free(label);
  return text;
}

// What GTK shows of a menu label: "__" is one '_'; a lone '_' marks the letter after it as the
// mnemonic and is not shown.
std::string ShownByGtk(const std::string& label) {
  std::string shown;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '_') shown += label[i];
    else if (i + 1 < label.size() && label[i + 1] == '_') shown += label[++i];
  }
  return shown;
}

std::string Label(NautilusMenuItem* item) { return ShownByGtk(RawLabel(item)); }

// The items as lines, submenus indented under their item (marked with " >").
void Describe(GList* items, const std::string& indent, std::vector<std::string>* lines) {
  for (GList* node = items; node; node = node->next) {
    NautilusMenuItem* item = NAUTILUS_MENU_ITEM(node->data);
    NautilusMenu* submenu = nullptr;
    g_object_get(item, "menu", &submenu, nullptr);
    lines->push_back(indent + Label(item) + (submenu ? " >" : ""));
    if (submenu) {
      GList* children = nautilus_menu_get_items(submenu);
      Describe(children, indent + "  ", lines);
      nautilus_menu_item_list_free(children);
      g_object_unref(submenu);
    }
  }
}

NautilusMenuItem* Find(GList* items, const std::string& label) {
  for (GList* node = items; node; node = node->next)
    if (Label(NAUTILUS_MENU_ITEM(node->data)) == label) return NAUTILUS_MENU_ITEM(node->data);
  return nullptr;
}

bool WaitForPath(const std::string& path) {
  for (int waited = 0; waited < 60000 && !std::filesystem::exists(path); waited += 20) usleep(20 * 1000);
  return std::filesystem::exists(path);
}

// The extension's readings of drawn items that are on (their threads carry this name).
size_t ReadingsOn() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = testsupport::ReadFileBytes(entry.path().string() + "/comm");
    if (name.rfind("tazlo-reading", 0) == 0) ++count;
  }
  return count;
}

size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class NautilusExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    ASSERT_NE(Provider(), nullptr);
    sh2_ = LoadLibraryW(winplat::Utf8ToWide(shelltest::FakeInstallFolder() + "TazloSh2.so").c_str());
    ASSERT_NE(sh2_, nullptr);
    ASSERT_EQ(Entry("DllRegisterServer")(), S_OK);
    folder_ = env_.root() + "/files";
    std::filesystem::create_directories(folder_ + "/inner");
    testsupport::WriteFileBytes(folder_ + "/c.txt", "gamma");
    testsupport::WriteFileBytes(folder_ + "/d.txt", "delta");
    // The files move into the archive, so extracting it brings them back.
    ASSERT_EQ(testsupport::RunIn(folder_, "zip -q -m archive.zip c.txt d.txt"), 0);
    testsupport::WriteFileBytes(folder_ + "/a.txt", "alpha");
    ASSERT_EQ(testsupport::RunIn(folder_, "zip -q report.docx a.txt"), 0);
  }
  void TearDown() override {
    if (sh2_) FreeLibrary(sh2_);
  }
  PFN_DllRegisterServer Entry(const char* name) {
    return reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(sh2_, name));
  }
  GList* ItemsFor(const std::vector<std::string>& names) {
    GList* files = nullptr;
    for (const std::string& name : names)
      files = g_list_append(files, NewFileInfo(name[0] == '/' ? name : folder_ + "/" + name));
    GList* items = nautilus_menu_provider_get_file_items(Provider(), files);
    g_list_free_full(files, g_object_unref);
    return items;
  }
  // The menu as Nautilus shows it in the end: when the first one was built before the drawn
  // item's reading was done (an archive's preview, the look at a file), the provider says its
  // items changed once that is done, and Nautilus asks again. A reading runs on a thread of its
  // own: once none is on, nothing more is to come.
  GList* SettledItemsFor(const std::vector<std::string>& names) {
    bool updated = false;
    const gulong handler = g_signal_connect(
        Provider(), "items-updated",
        G_CALLBACK(+[](NautilusMenuProvider*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &updated);
    GList* first = ItemsFor(names);
    // Bounded only against a reading that never ends: a loaded machine reads slowly.
    for (int waited = 0; waited < 120000 && !updated && ReadingsOn() > 0; waited += 10) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (!updated) usleep(10 * 1000);
    }
    // Said as the reading ended.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_signal_handler_disconnect(Provider(), handler);
    if (!updated) return first;
    nautilus_menu_item_list_free(first);
    return ItemsFor(names);
  }
  std::vector<std::string> LinesFor(const std::vector<std::string>& names, bool settled = false) {
    GList* items = settled ? SettledItemsFor(names) : ItemsFor(names);
    std::vector<std::string> lines;
    Describe(items, "", &lines);
    nautilus_menu_item_list_free(items);
    return lines;
  }

  Environment env_{shelltest::FakeInstallFolder()};
  HMODULE sh2_ = nullptr;
  std::string folder_;
};

TEST_F(NautilusExtension, ShowsTheItemsOfAZipADocumentAndAFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> selection;
    uint32_t cascade;
    std::vector<std::string> lines;
    bool settled = true;
  };
  const std::vector<std::string> zipItems = {"SHLL_MNU1_MNU11", "SHLL_MNU1_MNU07", "SHLL_MNU1_MNU12",
                                             "SHLL_MNU1_MNU09", "SHLL_MNU1_MNU10"};
  const Case cases[] = {
      // Registered, Tazlo is what the desktop opens zip files with (no one else claims them
      // here): no Open item.
      {"zip", {"archive.zip"}, 0, {"SHLL_MNU1_MNU07", "SHLL_MNU1_MNU12", "SHLL_MNU1_MNU09",
                                   "SHLL_MNU1_MNU10", "SHLL_MNU1_MNU14 >", "  c.txt", "  d.txt"}},
      {"zip, cascaded", {"archive.zip"}, 1,
       {"SHLL_MNU0_MNU02 >", "  SHLL_MNU1_MNU07", "  SHLL_MNU1_MNU12", "  SHLL_MNU1_MNU09",
        "  SHLL_MNU1_MNU10", "  SHLL_MNU1_MNU14 >", "    c.txt", "    d.txt"}},
      {"document", {"report.docx"}, 0,
       {"SHLL_MNU1_MNU01", "SHLL_MNU1_MNU03", "SHLL_MNU1_MNU11", "SHLL_MNU1_MNU07", "SHLL_MNU1_MNU12",
        "SHLL_MNU1_MNU09", "SHLL_MNU1_MNU10"}},
      {"folder", {"inner"}, 0, {"SHLL_MNU1_MNU01", "SHLL_MNU1_MNU03"}, false},
  };
  for (const Case& c : cases) {
    env_.SetMenuValue(L"Cascade", c.cascade);
    EXPECT_EQ(LinesFor(c.selection, c.settled), c.lines) << c.what;
  }
  // Nothing in the menu's path brought a toolkit into the file manager's process.
  std::ifstream maps("/proc/self/maps");
  std::stringstream mapped;
  mapped << maps.rdbuf();
  for (const char* toolkit : {"libgtk", "libgdk", "libQt"}) EXPECT_EQ(mapped.str().find(toolkit), std::string::npos) << toolkit;
}

// Labels carry names (the archive's in the extract and compress items, its entries' in the
// preview) and, without a language table, the texts' keys: each shows as it is, whatever
// underscores it holds, not as a mnemonic.
TEST_F(NautilusExtension, LabelsShowUnderscoresAsTheyAre) {
  for (const char* name : {"my_notes.txt", "two__marks_.txt"}) testsupport::WriteFileBytes(folder_ + "/" + name, name);
  ASSERT_EQ(testsupport::RunIn(folder_, "zip -q -m a_b.zip my_notes.txt two__marks_.txt"), 0);
  GList* items = SettledItemsFor({"a_b.zip"});
  std::vector<std::string> lines;
  Describe(items, "", &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"SHLL_MNU1_MNU07", "SHLL_MNU1_MNU12", "SHLL_MNU1_MNU09", "SHLL_MNU1_MNU10",
                                             "SHLL_MNU1_MNU14 >", "  my_notes.txt", "  two__marks_.txt"}));
  NautilusMenuItem* preview = Find(items, "SHLL_MNU1_MNU14");
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(RawLabel(preview), "SHLL__MNU1__MNU14");
  NautilusMenu* submenu = nullptr;
  g_object_get(preview, "menu", &submenu, nullptr);
  ASSERT_NE(submenu, nullptr);
  GList* names = nautilus_menu_get_items(submenu);
  std::vector<std::string> raw;
  for (GList* node = names; node; node = node->next) raw.push_back(RawLabel(NAUTILUS_MENU_ITEM(node->data)));
  EXPECT_EQ(raw, (std::vector<std::string>{"my__notes.txt", "two____marks__.txt"}));
  nautilus_menu_item_list_free(names);
  g_object_unref(submenu);
  nautilus_menu_item_list_free(items);
}

// A pipe, a socket or a device in the selection is never opened, alone or beside an archive:
// its menu is built from what it is (a file to compress), and the file manager never waits.
TEST_F(NautilusExtension, APipeASocketOrADeviceGetsItsMenuWithoutBeingOpened) {
  testsupport::SpecialFiles special(folder_);
  ASSERT_TRUE(special.Made());
  const std::vector<std::string> compressItems = {"SHLL_MNU1_MNU01", "SHLL_MNU1_MNU03"};
  for (const std::string& path : special.Paths()) EXPECT_EQ(LinesFor({path}), compressItems) << path;
  std::vector<std::string> all = special.Paths();
  all.push_back(folder_ + "/archive.zip");
  const std::vector<std::string> lines = LinesFor(all);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SHLL_MNU1_MNU01"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "SHLL_MNU1_MNU07"), lines.end()) << "not all are archives";
  EXPECT_FALSE(special.ReaderSeen());
}

// The reading of an archive's preview runs off the file manager's thread, and the first menu
// of an archive waits for it a short while: a small archive shows its names at once, without
// a second menu.
TEST_F(NautilusExtension, TheFirstMenuOfASmallArchiveShowsItsPreview) {
  bool updated = false;
  const gulong handler = g_signal_connect(
      Provider(), "items-updated",
      G_CALLBACK(+[](NautilusMenuProvider*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &updated);
  // The file manager loaded the extension, and the engine with it, long before: one archive
  // read first.
  nautilus_menu_item_list_free(SettledItemsFor({"archive.zip"}));
  ASSERT_EQ(testsupport::RunIn(folder_, "cp archive.zip fresh.zip"), 0);
  updated = false;
  EXPECT_EQ(LinesFor({"fresh.zip"}),
            (std::vector<std::string>{"SHLL_MNU1_MNU07", "SHLL_MNU1_MNU12", "SHLL_MNU1_MNU09", "SHLL_MNU1_MNU10",
                                      "SHLL_MNU1_MNU14 >", "  c.txt", "  d.txt"}));
  for (int i = 0; i < 20; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    usleep(10 * 1000);
  }
  g_signal_handler_disconnect(Provider(), handler);
  EXPECT_FALSE(updated) << "a menu that had the names was asked for again";
}

// The menus of files whose names say nothing, settled; run by the next test under strace, in
// a process of its own (its id and the files go to the note that TAZLO_MENU_NOTE names).
TEST_F(NautilusExtension, DISABLED_MenusOfFilesWhoseNamesSayNothing) {
  const char* note = getenv("TAZLO_MENU_NOTE");
  ASSERT_NE(note, nullptr);
  ASSERT_EQ(testsupport::RunIn(folder_, "cp archive.zip packed.bin"), 0);
  // Made by another process: this one's main thread is the file manager's here.
  ASSERT_EQ(testsupport::RunIn(folder_, "printf 'plain text' > notes"), 0);
  // A large program, whose look for a self-extractor reads into it.
  ASSERT_EQ(testsupport::RunIn(folder_, "truncate -s 300M setup.exe"), 0);
  struct Case {
    const char* file;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"packed.bin", {"SHLL_MNU1_MNU11", "SHLL_MNU1_MNU07", "SHLL_MNU1_MNU12", "SHLL_MNU1_MNU09", "SHLL_MNU1_MNU10",
                      "SHLL_MNU1_MNU14 >", "  c.txt", "  d.txt"}},
      {"report.docx", {"SHLL_MNU1_MNU01", "SHLL_MNU1_MNU03", "SHLL_MNU1_MNU11", "SHLL_MNU1_MNU07", "SHLL_MNU1_MNU12",
                       "SHLL_MNU1_MNU09", "SHLL_MNU1_MNU10"}},
      {"notes", {"SHLL_MNU1_MNU01", "SHLL_MNU1_MNU03"}},
      {"setup.exe", {"SHLL_MNU1_MNU01", "SHLL_MNU1_MNU03"}},
  };
  std::string text = std::to_string(getpid()) + "\n";
  for (const Case& c : cases) text += folder_ + "/" + c.file + "\n";
  ASSERT_TRUE(testsupport::WriteFileBytes(note, text));
  for (const Case& c : cases) EXPECT_EQ(LinesFor({c.file}, true), c.lines) << c.file;
}

// The file manager's thread looks at names and file status only: no selected file is opened on
// it, whatever the file is; the look at a file whose name says nothing, and an archive's preview,
// open it on a thread of their own. strace tells which thread opened what.
TEST_F(NautilusExtension, NoSelectedFileIsOpenedOnTheFileManagersThread) {
  if (!testsupport::HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string trace = env_.root() + "/trace.txt", note = env_.root() + "/note.txt";
  // The leak checker stops the threads by tracing them, which a traced process cannot.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan ? asan : "") + ":detect_leaks=0";
  const std::string output = env_.root() + "/menus.txt";
  ASSERT_EQ(testsupport::Run("TAZLO_MENU_NOTE=" + testsupport::Quote(note) + " ASAN_OPTIONS=" +
                             testsupport::Quote(asanOptions) + " timeout 300 strace -f -qq -s 4096 " +
                             "-e trace=open,openat,openat2 -o " + testsupport::Quote(trace) + " " +
                             testsupport::Quote(self) + " --gtest_also_run_disabled_tests " +
                             "--gtest_filter=NautilusExtension.DISABLED_MenusOfFilesWhoseNamesSayNothing > " +
                             testsupport::Quote(output) + " 2>&1"),
            0)
      << testsupport::ReadFileBytes(output);
  std::istringstream noted(testsupport::ReadFileBytes(note));
  std::string mainThread, file;
  std::getline(noted, mainThread);
  ASSERT_FALSE(mainThread.empty());
  std::vector<std::string> files;
  while (std::getline(noted, file)) files.push_back(file);
  ASSERT_EQ(files.size(), 4u);
  std::map<std::string, int> onMain, elsewhere;
  std::istringstream lines(testsupport::ReadFileBytes(trace));
  std::string line;
  while (std::getline(lines, line)) {
    const std::string thread = line.substr(0, line.find(' '));
    for (const std::string& path : files) {
      if (line.find("\"" + path + "\"") == std::string::npos) continue;
      ++(thread == mainThread ? onMain : elsewhere)[path];
    }
  }
  for (const std::string& path : files) {
    EXPECT_EQ(onMain[path], 0) << path << " opened on the file manager's thread";
    EXPECT_GT(elsewhere[path], 0) << path << " never looked at";
  }
}

// Names stored in the user's code page (CP949 here): the preview's rows are the names the
// window gets from the engine, decoded by the same rule, as text GLib takes; where the locale
// names no code page and bytes stay undecoded, those show as the replacement character.
TEST_F(NautilusExtension, ThePreviewShowsNamesThatAreNotUtf8) {
  const std::string hangul949 = "\xC7\xD1\xB1\xDB.txt";     // 한글.txt in CP949
  const std::string hangulUtf8 = "\xED\x95\x9C\xEA\xB8\x80.txt";
  testsupport::WriteFileBytes(folder_ + "/korean/" + hangul949, "hangul");
  ASSERT_EQ(testsupport::RunIn(folder_ + "/korean", "LC_ALL=C zip -q ../korean.zip " + testsupport::Quote(hangul949)),
            0);
  ASSERT_EQ(testsupport::RunIn(folder_, "cp korean.zip korean2.zip"), 0);
  std::map<std::string, std::string> saved;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const char* value = getenv(variable)) saved[variable] = value;
    unsetenv(variable);
  }
  setenv("LANG", "C.UTF-8", 1);
  // The name as the window gets it.
  auto windowName = [&](const std::string& archive) {
    CArchiveEngine engine;
    std::wstring path;
    if (engine.BindArchiveEngine() == 0) engine.CreateInstance();
    if (engine.Instance() &&
        engine.Open(winplat::Utf8ToWide(folder_ + "/" + archive).c_str(), nullptr, nullptr) == 0) {
      const EngineItemInfo* item = nullptr;
      if (engine.GetItemInfo(0, &item) == 0 && item && item->path) path = item->path;
      engine.Close();
    }
    if (engine.Instance()) engine.DestroyInstance();
    engine.Unload();
    return path;
  };
  struct Case {
    const char* archive;
    const char* codePage;  // the user's setting; none: the locale's, which names none
  };
  for (const Case& c : {Case{"korean.zip", nullptr}, Case{"korean2.zip", "949"}}) {
    if (c.codePage) setenv(winplat::kCodePageVariable, c.codePage, 1);
    else unsetenv(winplat::kCodePageVariable);
    const std::wstring name = windowName(c.archive);
    const std::vector<std::string> lines = LinesFor({c.archive}, true);
    unsetenv(winplat::kCodePageVariable);
    ASSERT_FALSE(name.empty()) << c.archive;
    ASSERT_EQ(lines.size(), 6u) << c.archive;
    EXPECT_EQ(lines[4], "SHLL_MNU1_MNU14 >");
    const std::string row = lines[5].substr(2);
    EXPECT_TRUE(g_utf8_validate(row.data(), static_cast<gssize>(row.size()), nullptr)) << c.archive;
    EXPECT_EQ(row, winplat::WideToUtf8(ShownText(name))) << c.archive;
    if (c.codePage) {
      EXPECT_EQ(row, hangulUtf8);
    } else {
      EXPECT_NE(row.find("\xEF\xBF\xBD"), std::string::npos) << row;
    }
  }
  unsetenv("LANG");
  for (const auto& [variable, value] : saved) setenv(variable.c_str(), value.c_str(), 1);
}

// Nautilus keeps one action per item name for the menus it holds at once (the selection's and
// the background's), and keeps a menu's items until the selection changes: every item must have
// a name of its own, and each, found by its name, runs its own command every time it is chosen,
// twice in a row and after any other item of the same menu.
TEST_F(NautilusExtension, EveryItemOfAHeldMenuRunsItsOwnCommandEveryTime) {
  // What each label's command leaves: the hand-over's kind, Tazlo started with the file, or
  // the new folder.
  const std::string openArchive = "argv " + folder_ + "/archive.zip\n";
  const std::map<std::string, std::string> expected = {
      {"SHLL_MNU1_MNU07", "kind 10"}, {"SHLL_MNU1_MNU12", "kind 13"}, {"SHLL_MNU1_MNU09", "kind 12"},
      {"SHLL_MNU1_MNU10", "kind 12"}, {"c.txt", openArchive},        {"d.txt", openArchive},
      {"SHLL_MNU1_MNU01", "kind 7"},  {"SHLL_MNU1_MNU03", "kind 2"},  {"SHLL_MNU0_MNU01", "new folder"},
      {"SHLL_MNU1_MNU11", "argv " + folder_ + "/report.docx\n"},
  };
  std::set<std::string> run;
  for (const char* selection : {"archive.zip", "inner", "report.docx"}) {
    // The selection's menu and the background's, held at once, as Nautilus holds them: by
    // name, a later menu's item replacing an earlier one's. The new folder's name is chosen
    // when its menu is made: free then.
    std::filesystem::remove(folder_ + "/SHLL_MNU0_TXT01");
    GList* menus[2] = {SettledItemsFor({selection}), nullptr};
    NautilusFileInfo* folder = NewFileInfo(folder_);
    menus[1] = nautilus_menu_provider_get_background_items(Provider(), folder);
    g_object_unref(folder);
    std::map<std::string, NautilusMenuItem*> byName;
    std::vector<std::pair<std::string, std::string>> commands;  // name, label
    std::function<void(GList*)> collect = [&](GList* items) {
      for (GList* node = items; node; node = node->next) {
        NautilusMenuItem* item = NAUTILUS_MENU_ITEM(node->data);
        char* name = nullptr;
        g_object_get(item, "name", &name, nullptr);
        EXPECT_EQ(byName.count(name), 0u) << selection << ": " << name << " named twice";
        byName[name] = item;
        NautilusMenu* submenu = nullptr;
        g_object_get(item, "menu", &submenu, nullptr);
        if (submenu) {
          GList* children = nautilus_menu_get_items(submenu);
          collect(children);
          nautilus_menu_item_list_free(children);
          g_object_unref(submenu);
        } else {
          commands.emplace_back(name, Label(item));
        }
        g_free(name);
      }
    };
    for (GList* menu : menus) collect(menu);
    for (const auto& [name, label] : commands) {
      ASSERT_EQ(expected.count(label), 1u) << label;
      run.insert(label);
      for (int time = 1; time <= 2; ++time) {
        std::filesystem::remove(env_.DumpPath());
        std::filesystem::remove(folder_ + "/SHLL_MNU0_TXT01");
        nautilus_menu_item_activate(byName.at(name));
        const std::string& wanted = expected.at(label);
        if (wanted == "new folder") {
          EXPECT_TRUE(WaitForPath(folder_ + "/SHLL_MNU0_TXT01")) << name << " time " << time;
          EXPECT_FALSE(std::filesystem::exists(env_.DumpPath())) << name;
          continue;
        }
        const std::string dump = env_.ReadDump();
        EXPECT_NE(dump.find(wanted), std::string::npos) << name << " (" << label << ") time " << time << ": " << dump;
        // Each command hands over the file its menu was made for.
        if (wanted.rfind("kind", 0) == 0) {
          EXPECT_NE(dump.find(folder_ + "/" + selection + "|"), std::string::npos) << name << ": " << dump;
        }
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/SHLL_MNU0_TXT01")) << name << " made a new folder";
        // The hand-over is done once the writer let its event go; the next command may start.
        for (int waited = 0; waited < 3000; waited += 20) {
          HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, kHandOverEventName);
          if (!event) break;
          CloseHandle(event);
          usleep(20 * 1000);
        }
      }
    }
    for (GList* menu : menus) nautilus_menu_item_list_free(menu);
  }
  EXPECT_EQ(run.size(), expected.size());
}

// Loaded into a host that is not ours, the extension names the installation folder (where it
// really lives) for the libraries it loads, unless it was named already.
TEST_F(NautilusExtension, NamesItsInstallationFolder) {
  const char* named = getenv(winplat::kInstallationFolderVariable);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(std::string(named), std::filesystem::canonical(TAZLO_BIN_DIR).string() + "/");
}

// The folder's background: the folder goes to the extension as the folder, with no selection.
TEST_F(NautilusExtension, BackgroundOffersANewFolder) {
  NautilusFileInfo* folder = NewFileInfo(folder_);
  GList* items = nautilus_menu_provider_get_background_items(Provider(), folder);
  g_object_unref(folder);
  std::vector<std::string> lines;
  Describe(items, "", &lines);
  EXPECT_EQ(lines, std::vector<std::string>{"SHLL_MNU0_MNU01"});
  NautilusMenuItem* newFolder = Find(items, "SHLL_MNU0_MNU01");
  ASSERT_NE(newFolder, nullptr);
  nautilus_menu_item_activate(newFolder);
  nautilus_menu_item_list_free(items);
  EXPECT_TRUE(WaitForPath(folder_ + "/SHLL_MNU0_TXT01"));
}

TEST_F(NautilusExtension, NothingWhileNotRegistered) {
  ASSERT_EQ(Entry("DllUnregisterServer")(), S_OK);
  EXPECT_EQ(ItemsFor({"archive.zip"}), nullptr);
}

// Extract here hands kind 12 to Tazlo; the stand-in writes what it took, and this test's double
// of shell mode extracts each archive into its target with the peer tool.
TEST_F(NautilusExtension, ExtractHereHandsOverKindTwelve) {
  if (!testsupport::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  GList* items = ItemsFor({"archive.zip"});
  NautilusMenuItem* extractHere = Find(items, "SHLL_MNU1_MNU09");
  ASSERT_NE(extractHere, nullptr);
  nautilus_menu_item_activate(extractHere);
  const std::string dump = env_.ReadDump();
  nautilus_menu_item_list_free(items);
  const std::string head = "argv /shell\ntaken 1\nkind 12\ncount 1\n";
  ASSERT_EQ(dump.substr(0, head.size()), head);
  std::istringstream entries(dump.substr(head.size()));
  std::string entry;
  while (std::getline(entries, entry)) {
    const size_t bar = entry.find('|');
    ASSERT_NE(bar, std::string::npos) << entry;
    EXPECT_EQ(entry.substr(0, bar), folder_ + "/archive.zip");
    EXPECT_EQ(entry.substr(bar + 1), folder_ + "/");
    ASSERT_EQ(testsupport::Run("unzip -q -o " + testsupport::Quote(entry.substr(0, bar)) + " -d " +
                               testsupport::Quote(entry.substr(bar + 1))),
              0);
  }
  EXPECT_EQ(testsupport::ReadFileBytes(folder_ + "/c.txt"), "gamma");
  EXPECT_EQ(testsupport::ReadFileBytes(folder_ + "/d.txt"), "delta");
}

// The hand-over waits until Tazlo took the block; that wait runs beside the file manager's
// thread. Here nobody takes the block until the activation has returned: this test does.
TEST_F(NautilusExtension, TheHandOverWaitStaysOffTheCallingThread) {
  setenv("TAZLO_FAKE_MODE", "ignore", 1);
  const size_t threads = ThreadCount();
  GList* items = ItemsFor({"archive.zip"});
  NautilusMenuItem* extractHere = Find(items, "SHLL_MNU1_MNU09");
  ASSERT_NE(extractHere, nullptr);
  nautilus_menu_item_activate(extractHere);
  nautilus_menu_item_list_free(items);
  CShellHandOver block;
  int taken = 0;
  for (int waited = 0; waited < 5000 && !taken; waited += 20) {
    taken = block.Receive();
    if (!taken) usleep(20 * 1000);
  }
  unsetenv("TAZLO_FAKE_MODE");
  ASSERT_EQ(taken, 1);
  EXPECT_EQ(block.GetKind(), 12);
  // The worker ends once the block is taken.
  for (int waited = 0; waited < 5000 && ThreadCount() > threads; waited += 20) usleep(20 * 1000);
  EXPECT_LE(ThreadCount(), threads);
}

}  // namespace
