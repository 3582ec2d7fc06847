// Write safety through the engine's exports, with Tazlo.so loaded by name from a scratch
// installation: links on the way into the target are never followed by either back end (zip
// and tar through the 7-Zip library, ALZ through the extraction library), and the temporary
// archive of an update is private to its owner from the moment it exists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AlzTestWriter.h"
#include "TazloEngine.h"
#include "winplat.h"

namespace fs = std::filesystem;
using vesktest::AlzEntry;
using vesktest::AlzTestWriter;

namespace {

std::wstring W(const std::string& s) { return winplat::Utf8ToWide(s); }

void PutFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/tazlosafety.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Engine {
  HMODULE module = LoadLibraryW(W(std::string(TAZLO_BIN_DIR) + "/Tazlo.dll").c_str());
  template <typename F>
  F Bind(const char* name) {
    return module ? reinterpret_cast<F>(GetProcAddress(module, name)) : nullptr;
  }
  decltype(&TAZLO_CreateInstance) CreateInstance = Bind<decltype(&TAZLO_CreateInstance)>("TAZLO_CreateInstance");
  decltype(&TAZLO_DestroyInstance) DestroyInstance = Bind<decltype(&TAZLO_DestroyInstance)>("TAZLO_DestroyInstance");
  decltype(&TAZLO_Open) Open = Bind<decltype(&TAZLO_Open)>("TAZLO_Open");
  decltype(&TAZLO_Close) Close = Bind<decltype(&TAZLO_Close)>("TAZLO_Close");
  decltype(&TAZLO_LoadAllItemInfo) LoadAllItemInfo = Bind<decltype(&TAZLO_LoadAllItemInfo)>("TAZLO_LoadAllItemInfo");
  decltype(&TAZLO_ExtractArchiveItem) Extract = Bind<decltype(&TAZLO_ExtractArchiveItem)>("TAZLO_ExtractArchiveItem");
  decltype(&TAZLO_DeleteArchiveItem) DeleteItems = Bind<decltype(&TAZLO_DeleteArchiveItem)>("TAZLO_DeleteArchiveItem");
  decltype(&TAZLO_RenameArchiveItem) RenameItems = Bind<decltype(&TAZLO_RenameArchiveItem)>("TAZLO_RenameArchiveItem");
};

class Errors final : public CErrorList {
 public:
  EngineResult AddError(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddError2(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddLibraryError(EngineResult code, const wchar_t* text) override {
    return Add(code | kEngineLibraryErrorBit, text);
  }
  EngineResult AddError3(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult SetState(uint32_t) override { return 0; }
  EngineResult GetState(uint32_t* out) override {
    *out = 0;
    return 0;
  }
  EngineResult SetContext(const wchar_t*) override { return 0; }
  EngineResult Add(EngineResult code, const wchar_t* text) override {
    entries.push_back({code, text ? text : L""});
    return 0;
  }
  bool Has(EngineResult code, const std::wstring& name) const {
    for (auto& e : entries)
      if (e.first == code && e.second == name) return true;
    return false;
  }
  std::vector<std::pair<EngineResult, std::wstring>> entries;
};

class ExtractProgress final : public IExtractProgress {
 public:
  EngineResult SetTotal(uint64_t) override { return 0; }
  EngineResult SetCompleted(uint64_t, uint64_t) override { return 0; }
  EngineResult SetCurrentFile(const wchar_t*) override { return 0; }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*, uint32_t* answer,
                            uint32_t* all) override {
    *answer = OVERWRITE_SKIP;
    *all = 0;
    return 0;
  }
  EngineResult AskPassword(const wchar_t*, wchar_t*, uint32_t) override { return ENGINE_E_USER_CANCEL; }
  EngineResult SetCancelled(int) override { return 0; }
  EngineResult ConfirmBlockedFile(const wchar_t*, uint32_t* answer, uint32_t* all) override {
    *answer = 1;
    *all = 0;
    return 0;
  }
};

class ExtractOptions final : public IExtractOptions {
 public:
  uint32_t GetOverwriteMode() override { return OVERWRITE_REPLACE; }
  EngineResult SetOverwriteMode(uint32_t) override { return 0; }
  EngineResult GetFolderList(wchar_t*** list, uint32_t* count) override {
    *list = nullptr;
    *count = 0;
    return 0;
  }
  EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) override {
    *list = nullptr;
    *count = 0;
    return 0;
  }
};

// Looks at every temporary file beside the archive each time the engine reports progress.
class TempWatcher final : public ICompressProgress {
 public:
  explicit TempWatcher(std::string folder) : folder_(std::move(folder)) {}
  EngineResult SetTotal(uint64_t) override { return Look(); }
  EngineResult SetCompleted(uint64_t) override { return Look(); }
  EngineResult SetCurrentFile(const wchar_t*) override { return Look(); }
  EngineResult SetArchiveName(const wchar_t*) override { return Look(); }
  EngineResult Confirm(const wchar_t*, uint32_t* answer) override {
    *answer = 1;
    return 0;
  }
  // Modes of the temporaries seen, one per look that found one.
  std::vector<unsigned> modes;

 private:
  EngineResult Look() {
    for (auto& e : fs::directory_iterator(folder_)) {
      std::string name = e.path().filename().string();
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
      struct stat st;
      if (lstat(e.path().c_str(), &st) == 0) modes.push_back(st.st_mode & 07777);
    }
    return 0;
  }
  std::string folder_;
};

}  // namespace

class WriteSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAZLO_REGISTRY_DIR", (dir / "reg").c_str(), 1);
    fs::create_directories(dir / "reg");
    fs::create_directories(dir / "inst");
    fs::create_symlink(std::string(TAZLO_BIN_DIR) + "/7z.so", dir / "inst/7z.so");
    fs::create_symlink(std::string(TAZLO_BIN_DIR) + "/Vesk64.so", dir / "inst/Vesk64.so");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Corvel\\Tazlo20", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::wstring inst = W(dir / "inst/");
    RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(inst.c_str()),
                   static_cast<DWORD>((inst.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_NE(engine.module, nullptr) << "Tazlo.so not built";
    instance = engine.CreateInstance();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    if (instance) engine.DestroyInstance(instance);
    unsetenv("TAZLO_REGISTRY_DIR");
  }
  EngineResult OpenAndList(const std::string& path) {
    EngineResult r = engine.Open(instance, W(path).c_str(), nullptr, &errors);
    if (r == 0) r = engine.LoadAllItemInfo(instance);
    return r;
  }
  EngineResult ExtractAll(const std::string& target) {
    return engine.Extract(instance, W(target).c_str(), nullptr, nullptr, kEngineAllItems, &extractOptions,
                          &extractProgress, &errors);
  }

  ScratchDir dir;
  Engine engine;
  void* instance = nullptr;
  Errors errors;
  ExtractProgress extractProgress;
  ExtractOptions extractOptions;
};

// "sub" in the target is a link to a folder outside it; the archive holds sub/x and sub/dir/
// (and sub/dir/y below it). Neither back end writes or creates anything through the link.
TEST_F(WriteSafety, LinkToAFolderOutsideIsNotFollowed) {
  struct Case {
    const char* name;
    bool alz;
  };
  for (const Case& c : {Case{"zip", false}, Case{"alz", true}}) {
    SCOPED_TRACE(c.name);
    std::string base = dir / c.name;
    std::string archive = base + "/a." + c.name;
    fs::create_directories(base + "/outside");
    fs::create_directories(base + "/out");
    fs::create_directory_symlink(base + "/outside", base + "/out/sub");
    if (c.alz) {
      AlzEntry folder("sub\\dir", "", 0);
      folder.attributes = 0x10;
      PutFile(archive, AlzTestWriter::Build({{"ok.txt", "fine", 2}, {"sub\\x", "escaped", 2}, folder,
                                             {"sub\\dir\\y", "escaped too", 0}}));
    } else {
      fs::create_directories(base + "/src/sub/dir");
      PutFile(base + "/src/ok.txt", "fine");
      PutFile(base + "/src/sub/x", "escaped");
      PutFile(base + "/src/sub/dir/y", "escaped too");
      ASSERT_EQ(Shell("cd '" + base + "/src' && zip -r '" + archive + "' ok.txt sub/x sub/dir/ sub/dir/y"), 0);
    }
    errors.entries.clear();
    ASSERT_EQ(OpenAndList(archive), 0u);
    ExtractAll(base + "/out");
    engine.Close(instance);

    EXPECT_TRUE(fs::is_empty(base + "/outside"));
    EXPECT_TRUE(fs::is_symlink(base + "/out/sub"));
    EXPECT_EQ(ReadFile(base + "/out/ok.txt"), "fine");
    for (const wchar_t* refused : {L"x", L"dir", L"y"})
      EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY, refused)) << winplat::WideToUtf8(refused);
  }
}

// A folder entry whose own name is a link outside: nothing is made below it, and its times
// and attributes are not set through it.
TEST_F(WriteSafety, FolderEntryAtALinkIsRefused) {
  for (bool alz : {false, true}) {
    SCOPED_TRACE(alz ? "alz" : "zip");
    std::string base = dir / (alz ? "alz" : "zip");
    std::string archive = base + (alz ? "/a.alz" : "/a.zip");
    fs::create_directories(base + "/outside");
    fs::create_directories(base + "/out");
    fs::permissions(base + "/outside", fs::perms(0750));
    fs::create_directory_symlink(base + "/outside", base + "/out/dir");
    if (alz) {
      AlzEntry folder("dir", "", 0);
      folder.attributes = 0x11;  // read-only folder
      PutFile(archive, AlzTestWriter::Build({folder}));
    } else {
      fs::create_directories(base + "/src/dir");
      ASSERT_EQ(Shell("chmod 555 '" + base + "/src/dir' && cd '" + base + "/src' && zip -r '" + archive + "' dir/"), 0);
      fs::permissions(base + "/src/dir", fs::perms(0755));
    }
    errors.entries.clear();
    ASSERT_EQ(OpenAndList(archive), 0u);
    ExtractAll(base + "/out");
    engine.Close(instance);
    EXPECT_EQ(fs::status(base + "/outside").permissions(), fs::perms(0750));
    EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY, L"dir"));
  }
}

// A tar whose symlink member l points outside, followed by the member l/x: the 7-Zip back end
// does not write l/x through the link (whether or not l came out as a link).
TEST_F(WriteSafety, LinkMadeByAnEarlierEntryIsNotFollowed) {
  std::string outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b/l");
  fs::create_directory_symlink(outside, dir / "a/l");
  PutFile(dir / "b/l/x", "escaped");
  ASSERT_EQ(Shell("tar -cf '" + dir / "t.tar" + "' -C '" + dir / "a" + "' l -C '" + dir / "b" + "' l/x"), 0);
  ASSERT_EQ(OpenAndList(dir / "t.tar"), 0u);
  ExtractAll(dir / "out");
  EXPECT_TRUE(fs::is_empty(outside));
  // Made by the entry itself, a link at l is then refused on the way to l/x.
  if (fs::is_symlink(dir / "out/l")) {
    EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY, L"x"));
  }
}

// An update writes its new archive beside the old one: that temporary never has group or
// other bits, and the archive keeps its own mode when the temporary takes its place.
TEST_F(WriteSafety, UpdateTemporaryIsPrivate) {
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "work");
  PutFile(dir / "src/a.txt", std::string(200000, 'a'));
  PutFile(dir / "src/b.txt", "bee");
  PutFile(dir / "src/c.txt", "sea");
  std::string archive = dir / "work/private.zip";
  ASSERT_EQ(Shell("cd '" + dir / "src" + "' && zip '" + archive + "' a.txt b.txt c.txt"), 0);
  ASSERT_EQ(chmod(archive.c_str(), 0600), 0);

  ASSERT_EQ(OpenAndList(archive), 0u);
  TempWatcher deleting(dir / "work");
  uint32_t second = 1;
  ASSERT_EQ(engine.DeleteItems(instance, &second, 1, &deleting, &errors), 0u);
  ASSERT_EQ(OpenAndList(archive), 0u);
  TempWatcher renaming(dir / "work");
  RenameEntry entry{};
  entry.index = 0;
  entry.newPath = const_cast<wchar_t*>(L"renamed.txt");
  RenameEntry* entries[] = {&entry};
  ASSERT_EQ(engine.RenameItems(instance, entries, 1, &renaming, &errors), 0u);
  engine.Close(instance);

  for (const TempWatcher* watcher : {&deleting, &renaming}) {
    EXPECT_FALSE(watcher->modes.empty()) << "the temporary was never seen";
    for (unsigned mode : watcher->modes) EXPECT_EQ(mode & 077, 0u) << std::oct << mode;
  }
  struct stat st;
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Shell("unzip -l '" + archive + "' | grep -q renamed.txt"), 0);
  EXPECT_NE(Shell("unzip -l '" + archive + "' | grep -q b.txt"), 0);
}
