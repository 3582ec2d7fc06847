// The 7-Zip back end behind the engine's exports: Tazlo.so loaded by name from the build's
// installation folder, with a test registry whose InstallPath names a scratch installation
// (the outside library and a stand-in self-extractor stub).
#include "Support7z.h"

#include <deque>

using namespace test7z;

namespace {

// The exports, bound by name as the front ends bind them.
struct Engine {
  HMODULE module = nullptr;
  decltype(&TAZLO_CreateInstance) CreateInstance = nullptr;
  decltype(&TAZLO_DestroyInstance) DestroyInstance = nullptr;
  decltype(&TAZLO_Open) Open = nullptr;
  decltype(&TAZLO_Close) Close = nullptr;
  decltype(&TAZLO_LoadAllItemInfo) LoadAllItemInfo = nullptr;
  decltype(&TAZLO_GetAllItem) GetAllItem = nullptr;
  decltype(&TAZLO_ExtractArchiveItem) ExtractArchiveItem = nullptr;
  decltype(&TAZLO_TestArchiveItem) TestArchiveItem = nullptr;
  decltype(&TAZLO_CreateArchive) CreateArchive = nullptr;
  decltype(&TAZLO_AddArchiveItem) AddArchiveItem = nullptr;
  decltype(&TAZLO_DeleteArchiveItem) DeleteArchiveItem = nullptr;
  decltype(&TAZLO_RenameArchiveItem) RenameArchiveItem = nullptr;
  decltype(&TAZLO_ConvertSfx) ConvertSfx = nullptr;

  template <typename T>
  void Bind(T& f, const char* name) {
    f = reinterpret_cast<T>(GetProcAddress(module, name));
  }
  Engine() {
    module = LoadLibraryW(W(std::string(TAZLO_BIN_DIR) + "/Tazlo.dll").c_str());
    if (!module) return;
    Bind(CreateInstance, "TAZLO_CreateInstance");
    Bind(DestroyInstance, "TAZLO_DestroyInstance");
    Bind(Open, "TAZLO_Open");
    Bind(Close, "TAZLO_Close");
    Bind(LoadAllItemInfo, "TAZLO_LoadAllItemInfo");
    Bind(GetAllItem, "TAZLO_GetAllItem");
    Bind(ExtractArchiveItem, "TAZLO_ExtractArchiveItem");
    Bind(TestArchiveItem, "TAZLO_TestArchiveItem");
    Bind(CreateArchive, "TAZLO_CreateArchive");
    Bind(AddArchiveItem, "TAZLO_AddArchiveItem");
    Bind(DeleteArchiveItem, "TAZLO_DeleteArchiveItem");
    Bind(RenameArchiveItem, "TAZLO_RenameArchiveItem");
    Bind(ConvertSfx, "TAZLO_ConvertSfx");
  }
  ~Engine() {
    if (module) FreeLibrary(module);
  }
};

// The exports are driven with two threads, AES for zip passwords and no self-extractor texts.
struct Options : CompressOptions {
  Options() {
    threads = 2;
    encryption = 1;
    title.clear();
    folder.clear();
  }
};

class Exports7z : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAZLO_REGISTRY_DIR", (dir / "reg").c_str(), 1);
    fs::create_directories(dir / "reg");
    fs::create_directories(dir / "inst");
    fs::create_symlink(std::string(TAZLO_BIN_DIR) + "/7z.so", dir / "inst/7z.so");
    WriteFile(dir / "inst/TazloSfx", std::string(3000, 'S'));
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
    MakeSampleTree(dir / "src");
    sources.AddTree(dir / "src");
  }
  void TearDown() override {
    if (instance) engine.DestroyInstance(instance);
    unsetenv("TAZLO_REGISTRY_DIR");
  }
  EngineResult CreateZip(const std::string& path, Options& options, ICompressProgress* progress = nullptr) {
    return engine.CreateArchive(instance, W(path).c_str(), sources.pointers.data(),
                                static_cast<uint32_t>(sources.pointers.size()), &options, progress, nullptr);
  }
  // Files in the folder other than the ones named: leftovers of a write.
  std::vector<std::string> Leftovers(const std::vector<std::string>& known) {
    std::vector<std::string> extra;
    for (auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end()) extra.push_back(name);
    }
    return extra;
  }

  ScratchDir dir;
  Engine engine;
  void* instance = nullptr;
  Sources sources;
  const std::vector<std::string> kFolders = {"reg", "inst", "src"};
};

std::vector<std::string> With(std::vector<std::string> a, std::initializer_list<std::string> b) {
  a.insert(a.end(), b);
  return a;
}

TEST_F(Exports7z, CreateOpenExtractRoundTrip) {
  Options options;
  ASSERT_EQ(CreateZip(dir / "t.zip", options), 0u);
  EXPECT_EQ(RunIn(dir.path(), "unzip -tq t.zip"), 0);
  EXPECT_EQ(Leftovers(With(kFolders, {"t.zip"})), std::vector<std::string>{});

  ASSERT_EQ(engine.Open(instance, W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(engine.GetAllItem(instance, &items, &count), 0u);
  EXPECT_EQ(count, sources.pointers.size());
  FixedOptions extractOptions;
  RecordingProgress progress;
  RecordingErrors errors;
  EXPECT_EQ(engine.ExtractArchiveItem(instance, W(dir / "out").c_str(), L"", nullptr, kEngineAllItems,
                                      &extractOptions, &progress, &errors),
            0u);
  EXPECT_EQ(RunIn(dir.path(), "diff -r src out"), 0);
  RecordingErrors testErrors;
  EXPECT_EQ(engine.TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &testErrors), 0u);
  EXPECT_TRUE(testErrors.entries.empty());
  engine.Close(instance);
}

TEST_F(Exports7z, RefusedMethodWritesNothing) {
  Options options;
  options.method = 5;
  EXPECT_EQ(CreateZip(dir / "t.zip", options), ENGINE_E_NOT_SUPPORTED_FORMAT);
  EXPECT_EQ(Leftovers(kFolders), std::vector<std::string>{});
}

TEST_F(Exports7z, CancelledAddLeavesTheOriginalByteIdentical) {
  Options options;
  ASSERT_EQ(CreateZip(dir / "t.zip", options), 0u);
  std::string before = ReadFile(dir / "t.zip");
  ASSERT_EQ(engine.Open(instance, W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  WriteFile(dir / "more/x.bin", std::string(300000, 'x'));
  Sources more;
  more.AddTree(dir / "more");
  CompressProgress progress;
  progress.cancelAfter = 0;
  EXPECT_EQ(engine.AddArchiveItem(instance, more.pointers.data(), 1, &options, &progress, nullptr),
            ENGINE_E_USER_CANCEL);
  EXPECT_EQ(ReadFile(dir / "t.zip"), before);
  EXPECT_EQ(Leftovers(With(kFolders, {"t.zip", "more"})), std::vector<std::string>{});
}

TEST_F(Exports7z, DeleteAndRenameReplaceTheArchive) {
  Options options;
  options.format = 1;
  ASSERT_EQ(CreateZip(dir / "t.7z", options), 0u);
  ASSERT_EQ(engine.Open(instance, W(dir / "t.7z").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(engine.GetAllItem(instance, &items, &count), 0u);
  uint32_t empty = 0xFFFFFFFF;
  for (uint32_t i = 0; i < count; i++)
    if (std::wstring(items[i]->path) == L"empty.txt") empty = items[i]->index;
  ASSERT_EQ(engine.DeleteArchiveItem(instance, &empty, 1, nullptr, nullptr), 0u);
  std::string listing = RunOutput(dir.path(), "7z l -slt t.7z");
  EXPECT_EQ(listing.find("empty.txt"), std::string::npos);
  EXPECT_NE(listing.find("Path = a.txt"), std::string::npos);

  ASSERT_EQ(engine.Open(instance, W(dir / "t.7z").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  ASSERT_EQ(engine.GetAllItem(instance, &items, &count), 0u);
  std::wstring newName = L"b.txt";
  RenameEntry entry{0, newName.data()};
  for (uint32_t i = 0; i < count; i++)
    if (std::wstring(items[i]->path) == L"a.txt") entry.index = items[i]->index;
  RenameEntry* entries[] = {&entry};
  ASSERT_EQ(engine.RenameArchiveItem(instance, entries, 1, nullptr, nullptr), 0u);
  listing = RunOutput(dir.path(), "7z l -slt t.7z");
  EXPECT_NE(listing.find("Path = b.txt"), std::string::npos);
  EXPECT_EQ(listing.find("Path = a.txt"), std::string::npos);
  EXPECT_EQ(RunIn(dir.path(), "7z t t.7z"), 0);
  EXPECT_EQ(Leftovers(With(kFolders, {"t.7z"})), std::vector<std::string>{});
}

TEST_F(Exports7z, ConvertSfxWritesStubPaddingTrailerAndArchive) {
  Options options;
  ASSERT_EQ(CreateZip(dir / "t.zip", options), 0u);
  ASSERT_EQ(engine.Open(instance, W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  options.sfx = true;
  ASSERT_EQ(engine.ConvertSfx(instance, W(dir / "t.sfx").c_str(), &options, nullptr, nullptr), 0u);
  std::string file = ReadFile(dir / "t.sfx");
  ASSERT_GT(file.size(), 0x3E000u + 112);
  EXPECT_EQ(file.substr(0, 3000), std::string(3000, 'S'));
  EXPECT_EQ(file.substr(0x3E000, 4), std::string("D\0E\0", 4));
  WriteFile(dir / "tail.zip", file.substr(0x3E000 + 112));
  EXPECT_EQ(RunIn(dir.path(), "7z t tail.zip"), 0);
}

TEST_F(Exports7z, WrongPasswordGivesItsCode) {
  Options options;
  options.password = L"right";
  ASSERT_EQ(CreateZip(dir / "t.zip", options), 0u);
  ASSERT_EQ(engine.Open(instance, W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  FixedOptions extractOptions;
  RecordingProgress progress;
  progress.passwords = {L"wrong"};
  RecordingErrors errors;
  EXPECT_EQ(engine.ExtractArchiveItem(instance, W(dir / "out").c_str(), L"", nullptr, kEngineAllItems,
                                      &extractOptions, &progress, &errors),
            ENGINE_E_WRONG_PASSWORD);
  EXPECT_TRUE(errors.Has(ENGINE_E_WRONG_PASSWORD));
  // Item by item: three questions for each of the five files, then the next file.
  EXPECT_EQ(progress.passwordAsks, 15);
  EXPECT_EQ(errors.entries.size(), 5u);
  EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
}

}  // namespace
