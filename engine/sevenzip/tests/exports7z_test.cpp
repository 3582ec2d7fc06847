// The 7-Zip back end behind the engine's exports: Tazlo.so loaded by name from the build's
// installation folder, with a test registry whose InstallPath names a scratch installation
// (the outside library and a stand-in self-extractor stub).
#include "../../tests/ScratchInstallation.h"
#include "Support7z.h"

#include <deque>
#include <sstream>

using namespace test7z;
using enginetest::EngineExports;

namespace {

// The exports are driven with two threads, AES for zip passwords and no self-extractor texts.
struct Options : CompressOptions {
  // Each test builds its own copy from these settings and may then change method, format, password
  // or sfx on that copy before a call.
  Options() {
    threads = 2;
    encryption = 1;
    title.clear();
    folder.clear();
  }
};

class Exports7z : public ::testing::Test {
 protected:
  // The order matters: the scratch installation has to exist before the engine module is checked
  // and an instance is made. The sample tree has to be on disk before AddTree records it as the
  // sources. If an assertion stops SetUp, instance stays null, and TearDown destroys only an
  // instance that was really made.
  void SetUp() override {
    ASSERT_TRUE(enginetest::InstallScratch(dir.path(), {"7z.so"}));
    // These 3000 'S' bytes are what the ConvertSfx test expects to find at the very start of its
    // output.
    WriteFileBytes(dir / "inst/TazloSfx", std::string(3000, 'S'));
    ASSERT_NE(engine.module, nullptr) << "Tazlo.so not built";
    instance = engine.CreateInstance();
    ASSERT_NE(instance, nullptr);
    MakeSampleTree(dir / "src");
    sources.AddTree(dir / "src");
  }
  void TearDown() override {
    if (instance) engine.DestroyInstance(instance);
    enginetest::RemoveScratchInstallation();
  }
  // The archive format comes from the options, not the name: with format set to 1 this writes
  // t.7z. Every source gathered in SetUp is passed, and the last argument is null.
  EngineResult CreateZip(const std::string& path, Options& options, ICompressProgress* progress = nullptr) {
    return engine.CreateArchive(instance, W(path).c_str(), sources.pointers.data(),
                                static_cast<uint32_t>(sources.pointers.size()), &options, progress, nullptr);
  }
  // Files in the folder other than the ones named: leftovers of a write.
  std::vector<std::string> Leftovers(const std::vector<std::string>& known) {
    // Only the top level of the scratch folder is read. A temporary file left there by a failed or
    // cancelled write therefore shows up by name in the failing comparison with an empty vector.
    std::vector<std::string> extra;
    for (auto& e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (std::find(known.begin(), known.end(), name) == known.end()) extra.push_back(name);
    }
    return extra;
  }

  ScratchDir dir;
  EngineExports engine;
  void* instance = nullptr;
  Sources sources;
  // These are the top-level names present before any test writes. Each test adds the names it
  // creates itself.
  const std::vector<std::string> kFolders = {"reg", "inst", "src"};
};

// The first argument is taken by value, so kFolders itself is never changed.
std::vector<std::string> With(std::vector<std::string> a, std::initializer_list<std::string> b) {
  a.insert(a.end(), b);
  return a;
}

TEST_F(Exports7z, CreateOpenExtractRoundTrip) {
  Options options;
  ASSERT_EQ(CreateZip(dir / "t.zip", options), 0u);
  // An outside tool must accept the archive before the engine reads it back.
  EXPECT_EQ(RunIn(dir.path(), "unzip -tq t.zip"), 0);
  EXPECT_EQ(Leftovers(With(kFolders, {"t.zip"})), std::vector<std::string>{});

  ASSERT_EQ(engine.Open(instance, W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(engine.GetAllItem(instance, &items, &count), 0u);
  // The engine lists one item for each source handed to CreateZip.
  EXPECT_EQ(count, sources.pointers.size());
  FixedOptions extractOptions;
  RecordingProgress progress;
  RecordingErrors errors;
  // A null index list with kEngineAllItems asks for every item.
  EXPECT_EQ(engine.ExtractArchiveItem(instance, W(dir / "out").c_str(), L"", nullptr, kEngineAllItems,
                                      &extractOptions, &progress, &errors),
            0u);
  // The comparison is recursive, so any missing, extra or changed file under out fails the test.
  EXPECT_EQ(RunIn(dir.path(), "diff -r src out"), 0);
  RecordingErrors testErrors;
  EXPECT_EQ(engine.TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &testErrors), 0u);
  EXPECT_TRUE(testErrors.entries.empty());
  engine.Close(instance);
}

TEST_F(Exports7z, RefusedMethodWritesNothing) {
  Options options;
  // The refusal must come before anything is created. Comparing Leftovers with kFolders alone
  // catches a half-written t.zip or a temporary file.
  options.method = 5;
  EXPECT_EQ(CreateZip(dir / "t.zip", options), ENGINE_E_NOT_SUPPORTED_FORMAT);
  EXPECT_EQ(Leftovers(kFolders), std::vector<std::string>{});
}

TEST_F(Exports7z, CancelledAddLeavesTheOriginalByteIdentical) {
  Options options;
  ASSERT_EQ(CreateZip(dir / "t.zip", options), 0u);
  std::string before = ReadFileBytes(dir / "t.zip");
  ASSERT_EQ(engine.Open(instance, W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  // The added file is 300000 bytes so that the write reaches the progress callback, which then
  // cancels at its first call because cancelAfter is 0.
  WriteFileBytes(dir / "more/x.bin", std::string(300000, 'x'));
  Sources more;
  more.AddTree(dir / "more");
  CompressProgress progress;
  progress.cancelAfter = 0;
  EXPECT_EQ(engine.AddArchiveItem(instance, more.pointers.data(), 1, &options, &progress, nullptr),
            ENGINE_E_USER_CANCEL);
  // The cancelled add must not touch the archive that was already open.
  EXPECT_EQ(ReadFileBytes(dir / "t.zip"), before);
  // The folder named more was made by the test itself, so it is expected.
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
  // 0xFFFFFFFF is kept as the index if no item is named empty.txt.
  uint32_t empty = 0xFFFFFFFF;
  for (uint32_t i = 0; i < count; i++)
    if (std::wstring(items[i]->path) == L"empty.txt") empty = items[i]->index;
  ASSERT_EQ(engine.DeleteArchiveItem(instance, &empty, 1, nullptr, nullptr), 0u);
  std::string listing = RunOutput(dir.path(), "7z l -slt t.7z");
  EXPECT_EQ(listing.find("empty.txt"), std::string::npos);
  EXPECT_NE(listing.find("Path = a.txt"), std::string::npos);

  // The archive is reopened and its list loaded again after the delete, because the delete
  // replaced the file and the indices are taken afresh.
  ASSERT_EQ(engine.Open(instance, W(dir / "t.7z").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  ASSERT_EQ(engine.GetAllItem(instance, &items, &count), 0u);
  std::wstring newName = L"b.txt";
  // The index stays 0 unless an item named a.txt is found below.
  RenameEntry entry{0, newName.data()};
  for (uint32_t i = 0; i < count; i++)
    if (std::wstring(items[i]->path) == L"a.txt") entry.index = items[i]->index;
  RenameEntry* entries[] = {&entry};
  ASSERT_EQ(engine.RenameArchiveItem(instance, entries, 1, nullptr, nullptr), 0u);
  listing = RunOutput(dir.path(), "7z l -slt t.7z");
  EXPECT_NE(listing.find("Path = b.txt"), std::string::npos);
  EXPECT_EQ(listing.find("Path = a.txt"), std::string::npos);
  // The outside tool must also find the renamed archive intact.
  EXPECT_EQ(RunIn(dir.path(), "7z t t.7z"), 0);
  EXPECT_EQ(Leftovers(With(kFolders, {"t.7z"})), std::vector<std::string>{});
}

// The expected layout is the stub from the installation at offset 0, then padding, then a 112-byte
// trailer at 0x3E000, then the zip itself. For example, 0x3E000 is 253952, so the zip begins at
// byte 254064.
TEST_F(Exports7z, ConvertSfxWritesStubPaddingTrailerAndArchive) {
  Options options;
  ASSERT_EQ(CreateZip(dir / "t.zip", options), 0u);
  ASSERT_EQ(engine.Open(instance, W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  options.sfx = true;
  ASSERT_EQ(engine.ConvertSfx(instance, W(dir / "t.sfx").c_str(), &options, nullptr, nullptr), 0u);
  std::string file = ReadFileBytes(dir / "t.sfx");
  ASSERT_GT(file.size(), 0x3E000u + 112);
  EXPECT_EQ(file.substr(0, 3000), std::string(3000, 'S'));
  // Only the first four bytes of the trailer are checked.
  EXPECT_EQ(file.substr(0x3E000, 4), std::string("D\0E\0", 4));
  WriteFileBytes(dir / "tail.zip", file.substr(0x3E000 + 112));
  // The outside tool must accept the bytes after the trailer as a complete archive.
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
  // Every password question is answered with this single wrong password.
  progress.passwords = {L"wrong"};
  RecordingErrors errors;
  EXPECT_EQ(engine.ExtractArchiveItem(instance, W(dir / "out").c_str(), L"", nullptr, kEngineAllItems,
                                      &extractOptions, &progress, &errors),
            ENGINE_E_WRONG_PASSWORD);
  EXPECT_TRUE(errors.Has(ENGINE_E_WRONG_PASSWORD));
  // Item by item: three questions for each of the five files, then the next file.
  EXPECT_EQ(progress.passwordAsks, 15);
  EXPECT_EQ(errors.entries.size(), 5u);
  // An item that fails on its password leaves no file behind.
  EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
}

// Item paths of an archive as the peer lists them, in the archive's order.
std::vector<std::string> PeerPaths(const std::string& folder, const std::string& archive) {
  // Item paths appear only after the first dashed separator. A Path line above it, which describes
  // the archive itself, is skipped.
  std::string listing = RunOutput(folder, "7z l -slt " + Quote(archive));
  std::vector<std::string> paths;
  size_t at = listing.find("----------");
  // When the listing has no separator, the result is empty, and the caller's size check then
  // fails.
  if (at == std::string::npos) return paths;
  std::istringstream lines(listing.substr(at));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Path = ", 0) == 0) paths.push_back(line.substr(7));
  return paths;
}

enum class Write { Add, Delete, Rename, ConvertSfx };
struct PartialLoadCase {
  const char* name;
  Write write;
  uint32_t loaded;  // items loaded before the write: 0 none (Open alone)
};

// Each kind of write runs once after Open alone and once after loading a single item.
const PartialLoadCase kPartialLoads[] = {
    {"AddAfterOpen", Write::Add, 0},         {"AddAfterLoadOne", Write::Add, 1},
    {"DeleteAfterOpen", Write::Delete, 0},   {"DeleteAfterLoadOne", Write::Delete, 1},
    {"RenameAfterOpen", Write::Rename, 0},   {"RenameAfterLoadOne", Write::Rename, 1},
    {"ConvertAfterOpen", Write::ConvertSfx, 0}, {"ConvertAfterLoadOne", Write::ConvertSfx, 1},
};

class PartialLoad : public Exports7z, public ::testing::WithParamInterface<PartialLoadCase> {};

// Every write keeps the items it was not asked to change, however few the caller loaded.
TEST_P(PartialLoad, WriteKeepsEveryOtherItem) {
  const PartialLoadCase& c = GetParam();
  Options options;
  ASSERT_EQ(CreateZip(dir / "t.zip", options), 0u);
  std::vector<std::string> before = PeerPaths(dir.path(), "t.zip");
  // At least four items are required so that the last item lies beyond the one item the partial
  // load reads.
  ASSERT_GE(before.size(), 4u);
  ASSERT_EQ(engine.Open(instance, W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  // When loaded is 0, the test relies on Open alone.
  if (c.loaded) {
    ASSERT_EQ(engine.LoadItemInfo(instance, c.loaded), 0u);
  }

  std::vector<std::string> want = before;
  std::string result = "t.zip";
  // The last item: one the partial load did not read.
  uint32_t last = static_cast<uint32_t>(before.size() - 1);
  WriteFileBytes(dir / "more/x.bin", "new\n");
  Sources more;
  more.AddTree(dir / "more");
  std::wstring newName = L"renamed.txt";
  // The entry is built for every case but used only by Rename.
  RenameEntry entry{last, newName.data()};
  RenameEntry* entries[] = {&entry};
  switch (c.write) {
    case Write::Add:
      ASSERT_EQ(engine.AddArchiveItem(instance, more.Data(), more.Count(), &options, nullptr, nullptr), 0u);
      want.push_back("x.bin");
      break;
    case Write::Delete:
      ASSERT_EQ(engine.DeleteArchiveItem(instance, &last, 1, nullptr, nullptr), 0u);
      want.pop_back();
      break;
    case Write::Rename:
      ASSERT_EQ(engine.RenameArchiveItem(instance, entries, 1, nullptr, nullptr), 0u);
      want.back() = "renamed.txt";
      break;
    case Write::ConvertSfx: {
      options.sfx = true;
      ASSERT_EQ(engine.ConvertSfx(instance, W(dir / "t.sfx").c_str(), &options, nullptr, nullptr), 0u);
      std::string file = ReadFileBytes(dir / "t.sfx");
      ASSERT_GT(file.size(), 0x3E000u + 112);
      // Only the zip after the trailer is listed, so the stub and padding do not disturb the
      // listing.
      WriteFileBytes(dir / "tail.zip", file.substr(0x3E000 + 112));
      result = "tail.zip";
      break;
    }
  }
  // The instance is closed before the peer lists the result.
  engine.Close(instance);
  std::vector<std::string> after = PeerPaths(dir.path(), result);
  // Sorting makes the comparison ignore where the write placed each item, for instance where x.bin
  // landed.
  std::sort(want.begin(), want.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, want);
  // The peer must also find every kept item intact.
  EXPECT_EQ(RunIn(dir.path(), "7z t " + result), 0);
}

INSTANTIATE_TEST_SUITE_P(Exports, PartialLoad, ::testing::ValuesIn(kPartialLoads),
                         [](const auto& info) { return std::string(info.param.name); });

// A WIM captured on Linux holds a further stream of each link ("link:"), which is no item of
// the tree: the count, each listed record and the whole list show the same items, no stream
// among them, and each record's index extracts that item alone, as a front end extracts what
// its user picked from the list.
TEST_F(Exports7z, AWimsFurtherStreamsAreNotListedAndListedItemsExtractByTheirIndex) {
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex is not installed";
  // The tree has two links, w/link pointing to sub/c.txt and w/sub/near pointing to c.txt, beside
  // two regular files and a folder, all captured into l.wim.
  ASSERT_EQ(RunIn(dir.path(), "mkdir -p w/sub && echo hello > w/sub/c.txt && ln -s sub/c.txt w/link && "
                              "echo z > w/z.txt && ln -s c.txt w/sub/near && wimlib-imagex capture w l.wim >/dev/null"),
            0);
  ASSERT_EQ(engine.Open(instance, W(dir / "l.wim").c_str(), nullptr, nullptr), 0u);
  uint32_t count = 0;
  ASSERT_EQ(engine.GetArchiveItemCount(instance, &count), 0u);
  struct Listed {
    uint32_t index;
    std::string path;
    bool folder, link;
  };
  std::vector<Listed> listed;
  for (uint32_t i = 0; i < count; i++) {
    const EngineItemInfo* record = nullptr;
    ASSERT_EQ(engine.GetItemInfo(instance, i, &record), 0u);
    std::string path = winplat::WideToUtf8(record->path);
    // Backslash separators in the engine's paths become slashes so they compare with the expected
    // names and build file paths.
    std::replace(path.begin(), path.end(), '\\', '/');
    // Bit 0x10 fills the folder field and bit 0x400 fills the link field.
    listed.push_back({record->index, path, (record->attributes & 0x10) != 0, (record->attributes & 0x400) != 0});
  }
  const EngineItemInfo* beyond = nullptr;
  // Valid indices run from 0 to count minus 1, so asking for count must fail.
  EXPECT_NE(engine.GetItemInfo(instance, count, &beyond), 0u);
  std::vector<std::string> paths;
  for (const Listed& item : listed) paths.push_back(item.path);
  std::sort(paths.begin(), paths.end());
  // Exactly five items must be listed, and none of them is the further stream of a link.
  EXPECT_EQ(paths, (std::vector<std::string>{"link", "sub", "sub/c.txt", "sub/near", "z.txt"}));

  // The whole list, as the window loads it: the same records in the same order.
  ASSERT_EQ(engine.LoadAllItemInfo(instance), 0u);
  EngineItemInfo** items = nullptr;
  uint32_t loaded = 0;
  ASSERT_EQ(engine.GetAllItem(instance, &items, &loaded), 0u);
  ASSERT_EQ(loaded, count);
  // Each record in the loaded list must match the record fetched one by one at the same position.
  for (uint32_t i = 0; i < loaded; i++) EXPECT_EQ(items[i]->index, listed[i].index) << listed[i].path;

  for (const Listed& item : listed) {
    SCOPED_TRACE(item.path);
    // Each extraction goes to its own folder named by the item's index, for example one3, so one
    // item cannot hide another.
    const std::string out = dir / ("one" + std::to_string(item.index));
    FixedOptions options;
    RecordingProgress progress;
    RecordingErrors errors;
    uint32_t index = item.index;
    // The single index selects only that item, with a count of 1.
    EXPECT_EQ(engine.ExtractArchiveItem(instance, W(out).c_str(), L"", &index, 1, &options, &progress, &errors), 0u);
    EXPECT_TRUE(errors.entries.empty());
    // symlink_status does not follow a link, so an extracted link is seen as a link and not as its
    // target.
    const fs::file_status made = fs::symlink_status(out + "/" + item.path);
    EXPECT_EQ(fs::is_directory(made), item.folder);
    EXPECT_EQ(fs::is_symlink(made), item.link);
    // An item that is neither a folder nor a link must come out as a regular file.
    EXPECT_EQ(fs::is_regular_file(made), !item.folder && !item.link);
  }
  engine.Close(instance);
}

}  // namespace
