// Archives made at test time by the Debian peers extract through the 7-Zip back end
// byte-identical to their sources, with times and read-only attributes kept; damaged and
// hostile archives, wrong passwords and cancels behave.
#include "Callbacks7z.h"
#include "OutputFile.h"
#include "Support7z.h"

using namespace test7z;

namespace {

struct FormatCase {
  const char* name;
  const char* archive;
  const char* tool;
  const char* make;       // run inside the source folder, archive one level up
  const char* password;   // asked while extracting (and while opening, for hidden headers)
  bool keepsAttributes;   // the format stores modes and exact times
};

const FormatCase kFormats[] = {
    {"ZipDeflate", "t.zip", "zip", "zip -qr ../t.zip .", nullptr, true},
    {"ZipCrypto", "t.zip", "zip", "zip -qr -P secret ../t.zip .", "secret", true},
    {"ZipAes256", "t.zip", "7zz", "7zz a -tzip -mem=AES256 -psecret ../t.zip . >/dev/null", "secret", true},
    {"SevenZipLzma2Solid", "t.7z", "7zz", "7zz a -t7z -m0=LZMA2 -ms=on ../t.7z . >/dev/null", nullptr, true},
    {"SevenZipPpmd", "t.7z", "7zz", "7zz a -t7z -m0=PPMd -ms=off ../t.7z . >/dev/null", nullptr, true},
    {"SevenZipBcj2", "t.7z", "7zz", "7zz a -t7z -mf=BCJ2 ../t.7z . >/dev/null", nullptr, true},
    {"SevenZipHiddenHeaders", "t.7z", "7zz", "7zz a -t7z -mhe=on -psecret ../t.7z . >/dev/null", "secret", true},
    {"TarGz", "t.tar.gz", "tar", "tar czf ../t.tar.gz .", nullptr, true},
    {"TarBz2", "t.tar.bz2", "tar", "tar cjf ../t.tar.bz2 .", nullptr, true},
    {"TarXz", "t.tar.xz", "xz", "tar cJf ../t.tar.xz .", nullptr, true},
    {"Cab", "t.cab", "gcab", "gcab -c ../t.cab a.txt empty.txt ro.txt docs/big.txt docs/deep/bin.dat", nullptr, false},
    {"Iso", "t.iso", "genisoimage", "genisoimage -quiet -R -J -o ../t.iso .", nullptr, false},
};

class ExtractFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ExtractFormats, ExtractsByteIdenticalToTheSource) {
  const FormatCase& c = GetParam();
  if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " not installed";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", c.make), 0) << c.make;

  PasswordCallback openCallback;
  if (c.password) openCallback.password = W(c.password);
  RecordingErrors errors;
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / c.archive).c_str(), &openCallback, &errors), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);

  FixedOptions options;
  RecordingProgress progress;
  if (c.password) progress.passwords = {W(c.password)};
  EngineResult result = object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems,
                                                   &options, &progress, &errors, 0);
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(errors.entries.empty()) << std::hex << (errors.entries.empty() ? 0 : errors.entries[0].code);
  EXPECT_FALSE(progress.overlapped);
  EXPECT_EQ(RunIn(dir.path(), "diff -r src out"), 0) << RunOutput(dir.path(), "diff -r src out");
  if (c.keepsAttributes) {
    EXPECT_EQ(fs::last_write_time(dir / "out/a.txt"), fs::last_write_time(dir / "src/a.txt"));
    auto perms = fs::status(dir / "out/ro.txt").permissions();
    EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none) << "read-only lost";
  }
  // Testing needs no target and writes nothing.
  RecordingErrors testErrors;
  RecordingProgress testProgress;
  if (c.password) testProgress.passwords = {W(c.password)};
  EXPECT_EQ(object->TestArchiveItem(nullptr, kEngineAllItems, &testProgress, &testErrors), 0u);
  EXPECT_TRUE(testErrors.entries.empty());
  EXPECT_FALSE(testProgress.files.empty());
  for (const auto& f : testProgress.files) EXPECT_FALSE(f.empty());
}

INSTANTIATE_TEST_SUITE_P(Peers, ExtractFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(Extract7z, TarInsideGzipListsTheTarItems) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", "tar czf ../name.tgz a.txt docs && tar cJf ../name.tar.xz a.txt docs"), 0);
  for (const char* name : {"name.tgz", "name.tar.xz"}) {
    SCOPED_TRACE(name);
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / name).c_str(), nullptr, nullptr), 0u);
    ASSERT_EQ(object->LoadItemInfo(0), 0u);
    std::vector<std::wstring> paths = ItemPaths(*object);
    EXPECT_NE(std::find(paths.begin(), paths.end(), L"docs\\deep\\bin.dat"), paths.end());
    std::wstring format;
    object->GetFormatName(format);
    EXPECT_TRUE(sevenzip::EqualNoCase(format, L"tar"));
    EXPECT_EQ(object->GetItemCount(), 1u);  // the outer compressed file's own item
    EXPECT_GT(object->GetListedItemCount(), 1u);
    // The one-folder test looks at the tar's items: a.txt beside docs is not one folder.
    uint32_t oneDir = 1;
    EXPECT_EQ(IsOneDirArchive(object.get(), &oneDir), 0u);
    EXPECT_EQ(oneDir, 0u);
  }
}

// An item stored without a name takes the archive's name without its extension, and what the
// format adds back, as 7z names it: never the archive's own name, which it would collide with.
TEST(Extract7z, ItemWithoutStoredNameTakesTheDefaultName) {
  Library lib;
  ScratchDir dir;
  WriteFileBytes(dir / "data.txt", "payload\n");
  ASSERT_EQ(RunIn(dir.path(), "gzip -n -c data.txt > name.gz && gzip -n -c data.txt > name.tgz && "
                              "7z a -si p7.7z < data.txt > /dev/null && cp p7.7z P8.7Z"),
            0);
  struct {
    const char* file;
    const wchar_t* item;
  } cases[] = {{"name.gz", L"name"}, {"name.tgz", L"name.tar"}, {"p7.7z", L"p7"}, {"P8.7Z", L"P8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / c.file).c_str(), nullptr, nullptr), 0u);
    EXPECT_EQ(object->DefaultItemName(), c.item);
    EngineItemInfo item{};
    ASSERT_EQ(object->GetItemInfo(0, &item), 0u);
    EXPECT_EQ(std::wstring(item.path), c.item) << c.file;
    FreeItemTexts(&item);
  }
}

TEST(Extract7z, WrongPasswordIsAskedThreeTimesThenReported) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", "zip -q -P secret ../t.zip a.txt docs/big.txt"), 0);
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  FixedOptions options;
  RecordingProgress progress;
  progress.passwords = {L"wrong"};
  RecordingErrors errors;
  uint32_t first = 0;
  for (uint32_t i = 0; i < object->GetItemCount(); i++) {
    EngineItemInfo item{};
    object->GetItemInfo(i, &item);
    if (std::wstring(item.path) == L"a.txt") first = i;
    FreeItemTexts(&item);
  }
  EngineResult result = object->ExtractArchiveItem(W(dir / "out").c_str(), L"", &first, 1, &options, &progress,
                                                   &errors, 0);
  EXPECT_EQ(result, ENGINE_E_WRONG_PASSWORD);
  EXPECT_EQ(progress.passwordAsks, 3);
  ASSERT_EQ(errors.entries.size(), 1u);
  EXPECT_EQ(errors.entries[0].code, ENGINE_E_WRONG_PASSWORD);
  EXPECT_EQ(errors.entries[0].text, L"a.txt");
  EXPECT_FALSE(fs::exists(dir / "out/a.txt"));

  // The right password on the second question extracts.
  RecordingProgress second;
  second.passwords = {L"wrong", L"secret"};
  RecordingErrors errors2;
  EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", &first, 1, &options, &second, &errors2, 0), 0u);
  EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "alpha\n");
}

TEST(Extract7z, HiddenHeadersWithWrongPasswordFailTheOpen) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  ASSERT_EQ(RunIn(dir / "src", "7zz a -t7z -mhe=on -psecret ../t.7z . >/dev/null"), 0);
  PasswordCallback callback;
  callback.password = L"wrong";
  auto object = lib.NewObject();
  EXPECT_EQ(object->Open(W(dir / "t.7z").c_str(), &callback, nullptr), ENGINE_E_WRONG_PASSWORD);
  EXPECT_EQ(callback.asks, 1);
  // A refused question gives no password and no crash in the library.
  PasswordCallback refusing;
  auto again = lib.NewObject();
  EXPECT_NE(again->Open(W(dir / "t.7z").c_str(), &refusing, nullptr), 0u);
}

TEST(Extract7z, CancelFromProgressStopsAndLeavesNoPartialFile) {
  Library lib;
  ScratchDir dir;
  std::string big;
  for (int i = 0; i < 3000000; i++) big += static_cast<char>((i * 2654435761u) >> 24);
  WriteFileBytes(dir / "src/big.bin", big);
  struct {
    const char* make;
    const char* archive;
  } cases[] = {{"zip -q -1 ../t.zip big.bin", "t.zip"}, {"7zz a -t7z -mx1 ../t.7z big.bin >/dev/null", "t.7z"}};
  for (const auto& c : cases) {
    ASSERT_EQ(RunIn(dir / "src", c.make), 0);
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / c.archive).c_str(), nullptr, nullptr), 0u);
    FixedOptions options;
    RecordingProgress progress;
    progress.cancelAfter = 1;
    RecordingErrors errors;
    EngineResult result = object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems,
                                                     &options, &progress, &errors, 0);
    EXPECT_EQ(result, ENGINE_E_USER_CANCEL) << c.archive;
    EXPECT_FALSE(fs::exists(dir / "out/big.bin")) << c.archive;
  }
}

TEST(Extract7z, DamagedItemIsReportedAndTheOthersExtract) {
  Library lib;
  ScratchDir dir;
  std::string a(20000, 'a'), b;
  for (int i = 0; i < 20000; i++) b += static_cast<char>('a' + i % 26);
  WriteFileBytes(dir / "src/a.txt", a);
  WriteFileBytes(dir / "src/b.txt", b);
  ASSERT_EQ(RunIn(dir / "src", "zip -q -0 ../t.zip a.txt b.txt"), 0);
  // Flip one byte inside the stored data of a.txt.
  std::string zip = ReadFileBytes(dir / "t.zip");
  size_t at = zip.find(std::string(100, 'a'));
  ASSERT_NE(at, std::string::npos);
  zip[at + 50] = 'X';
  WriteFileBytes(dir / "t.zip", zip);

  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  FixedOptions options;
  RecordingProgress progress;
  RecordingErrors errors;
  object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options, &progress, &errors, 0);
  ASSERT_EQ(errors.entries.size(), 1u);
  EXPECT_EQ(errors.entries[0].code, ENGINE_E_CRC);
  EXPECT_EQ(errors.entries[0].text, L"a.txt");
  EXPECT_FALSE(fs::exists(dir / "out/a.txt"));
  EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), b);
}

// The hostile-name table end to end through this back end: each entry lands where the one path
// rule puts it, or is refused with the security code while nothing leaves the target.
TEST(Extract7z, HostileNamesStayInsideTheTarget) {
  Library lib;
  ScratchDir dir;
  WriteFileBytes(dir / "src/evil", "evil\n");
  struct {
    const char* entry;
    const char* lands;  // below the target; null: refused
  } cases[] = {
      {"../evil", nullptr},
      {"a/../../evil", nullptr},
      {"a/../b", nullptr},
      {"/abs/evil", "abs/evil"},
      {"./dot/./evil", "dot/evil"},
      {"plain/evil", "plain/evil"},
  };
  ASSERT_EQ(RunIn(dir / "src", "7zz a -tzip ../base.zip evil >/dev/null"), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_EQ(RunIn(dir.path(), "cp base.zip t.zip && 7zz rn t.zip evil " + Quote(c.entry) + " >/dev/null"), 0);
    fs::create_directories(dir / "deep/target");
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
    FixedOptions options;
    RecordingProgress progress;
    RecordingErrors errors;
    object->ExtractArchiveItem(W(dir / "deep/target").c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                               &errors, 0);
    object.reset();
    EXPECT_FALSE(fs::exists(dir / "deep/evil"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists("/abs/evil"));
    std::vector<std::string> inside;
    for (auto& e : fs::recursive_directory_iterator(dir / "deep/target"))
      if (e.is_regular_file()) inside.push_back(fs::relative(e.path(), dir / "deep/target").string());
    if (c.lands) {
      EXPECT_EQ(inside, std::vector<std::string>{c.lands});
      EXPECT_FALSE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY));
    } else {
      EXPECT_TRUE(inside.empty());
      EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY));
    }
    fs::remove_all(dir / "deep");
  }
}

TEST(Extract7z, ExistingFileFollowsTheOverwriteAnswer) {
  Library lib;
  ScratchDir dir;
  WriteFileBytes(dir / "src/name.ext", "new\n");
  ASSERT_EQ(RunIn(dir / "src", "zip -q ../t.zip name.ext"), 0);
  struct {
    uint32_t mode;
    const char* expectOld;
    const char* renamed;
  } cases[] = {
      {OVERWRITE_SKIP, "old\n", nullptr},
      {OVERWRITE_REPLACE, "new\n", nullptr},
      {OVERWRITE_RENAME, "old\n", "name (3).ext"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "out");
    WriteFileBytes(dir / "out/name.ext", "old\n");
    WriteFileBytes(dir / "out/name (2).ext", "taken\n");
    fs::permissions(dir / "out/name.ext", fs::perms::owner_read);  // read-only is replaced too
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
    FixedOptions options(c.mode);
    RecordingProgress progress;
    RecordingErrors errors;
    EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options,
                                         &progress, &errors, 0),
              0u);
    EXPECT_EQ(ReadFileBytes(dir / "out/name.ext"), c.expectOld) << c.mode;
    EXPECT_FALSE(fs::is_symlink(dir / "out/name.ext"));
    if (c.renamed) {
      EXPECT_EQ(ReadFileBytes(dir / ("out/" + std::string(c.renamed))), "new\n");
    }
    fs::permissions(dir / "out/name.ext", fs::perms::owner_all);
  }
  // A link planted under the item's name is replaced, not written through.
  fs::remove_all(dir / "out");
  WriteFileBytes(dir / "outside.txt", "outside\n");
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "outside.txt", dir / "out/name.ext");
  fs::permissions(dir / "outside.txt", fs::perms::owner_read);
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  FixedOptions options(OVERWRITE_REPLACE);
  RecordingProgress progress;
  RecordingErrors errors;
  EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                       &errors, 0),
            0u);
  EXPECT_EQ(ReadFileBytes(dir / "outside.txt"), "outside\n");
  EXPECT_EQ(fs::status(dir / "outside.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(fs::is_symlink(dir / "out/name.ext"));
  EXPECT_EQ(ReadFileBytes(dir / "out/name.ext"), "new\n");
}

TEST(Extract7z, UnicodeNamedZipExtracts) {
  Library lib;
  ScratchDir dir;
  WriteFileBytes(dir / "src/Überraschung-日本語.txt", "unicode\n");
  ASSERT_EQ(RunIn(dir / "src", "zip -q ../t.zip Überraschung-日本語.txt"), 0);
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / "t.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  EXPECT_EQ(ItemPaths(*object), std::vector<std::wstring>{L"Überraschung-日本語.txt"});
  FixedOptions options;
  RecordingProgress progress;
  RecordingErrors errors;
  EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                       &errors, 0),
            0u);
  EXPECT_EQ(ReadFileBytes(dir / "out/Überraschung-日本語.txt"), "unicode\n");
}

TEST(Extract7z, MultiThreadedSevenZipCallsBackOneAtATime) {
  Library lib;
  ScratchDir dir;
  std::string data;
  for (int i = 0; i < 6000000; i++) data += static_cast<char>("abcdefghij"[(i * 7 + i / 1000) % 10]);
  WriteFileBytes(dir / "src/data.bin", data);
  ASSERT_EQ(RunIn(dir / "src", "7zz a -t7z -m0=LZMA2:c=256k -mmt=4 -ms=on ../t.7z data.bin >/dev/null"), 0);
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / "t.7z").c_str(), nullptr, nullptr), 0u);
  FixedOptions options;
  RecordingProgress progress;
  RecordingErrors errors;
  EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                       &errors, 0),
            0u);
  EXPECT_FALSE(progress.overlapped);
  RecordProperty("callback_threads", static_cast<int>(progress.threads.size()));
  EXPECT_EQ(ReadFileBytes(dir / "out/data.bin"), data);
}

// The one pass's log of the members written so far, as a later hard link looks one up: a name's
// latest member is the one found (an earlier one under that name was replaced or renamed), one
// forgotten and not written again is not found, and an entry longer than a block of the log
// does not hide the entries after it.
TEST(WrittenMemberLog, FindsEachNamesLatestMember) {
  const std::wstring longName = L"d\\" + std::wstring(70000, L'n');
  struct Step {
    char kind;  // 'n' noted, 'f' forgotten (the item in hand), '?' looked up
    std::wstring member;
    std::wstring file;  // noted at, or found at ("-": not found)
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"LatestOfTwo",
       {{'n', L"d\\dup.txt", L""}, {'n', L"d\\dup.txt", L"/o/d/dup (1).txt"}, {'?', L"d\\dup.txt", L"/o/d/dup (1).txt"}}},
      {"LatestAfterALookUp",
       {{'n', L"a", L"/o/a (1)"}, {'?', L"a", L"/o/a (1)"}, {'n', L"a", L""}, {'?', L"a", L""}}},
      {"ForgottenInHand",
       {{'n', L"a", L""}, {'f', L"a", L""}, {'?', L"a", L"-"}, {'f', L"b", L""}, {'?', L"a", L"-"}}},
      {"AfterAnEntryLongerThanABlock",
       {{'n', L"x", L""}, {'n', longName, L""}, {'n', L"b", L"/o/b (1)"}, {'n', L"c", L""},
        {'?', L"b", L"/o/b (1)"}, {'?', L"c", L""}, {'?', longName, L""}, {'?', L"x", L""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sevenzip::CWrittenMemberLog log;
    for (const Step& step : c.steps) {
      if (step.kind == 'n') log.Note(step.member, step.file);
      if (step.kind == 'f') log.Forget(step.member);
      if (step.kind != '?') continue;
      std::wstring file = L"-";
      const bool found = log.Find(step.member, &file);
      EXPECT_EQ(found, step.file != L"-") << winplat::WideToUtf8(step.member.substr(0, 20));
      if (found) {
        EXPECT_EQ(winplat::WideToUtf8(file), winplat::WideToUtf8(step.file));
      }
    }
  }
}

namespace {

// Every count of progress given, in order, and the size of each item asked about.
class EveryCount : public RecordingProgress {
 public:
  EngineResult SetCompleted(uint64_t completed, uint64_t done) override {
    counts.push_back(completed);
    return RecordingProgress::SetCompleted(completed, done);
  }
  EngineResult AskOverwrite(const wchar_t* existing, const EngineItemInfo* item, const wchar_t* proposed,
                            uint32_t* answer, uint32_t* all) override {
    askedSizes.push_back(item ? item->size : 0);
    return RecordingProgress::AskOverwrite(existing, item, proposed, answer, all);
  }
  std::vector<uint64_t> counts;
  std::vector<uint64_t> askedSizes;
};

}  // namespace

// The one file of a plain .bz2 or .Z has no size stored: the record a run asks about it with
// says so, as its listing does. Item by item, the count of progress goes on from the sizes of
// the items that came out before, and this one adds nothing: what is counted after it (here the
// same file again through the one callback, as a run passes its next item) begins where it began.
TEST(Extract7z, AnItemWhoseSizeIsNotStoredAddsNothingToTheCount) {
  if (!HaveTool("bzip2") || !HaveTool("compress")) GTEST_SKIP() << "bzip2 or compress missing";
  Library lib;
  ScratchDir dir;
  const std::string data(300000, 'q');
  WriteFileBytes(dir / "data.txt", data);
  ASSERT_EQ(RunIn(dir.path(), "bzip2 -k data.txt && compress -c data.txt > data.txt.Z"), 0);
  for (const char* name : {"data.txt.bz2", "data.txt.Z"}) {
    SCOPED_TRACE(name);
    WriteFileBytes(dir / "out/data.txt", "there\n");
    {
      auto object = lib.NewObject();
      ASSERT_EQ(object->Open(W(dir / name).c_str(), nullptr, nullptr), 0u);
      FixedOptions ask(OVERWRITE_ASK);
      EveryCount asked;
      RecordingErrors errors;
      EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &ask, &asked,
                                           &errors, 0),
                0u);
      EXPECT_EQ(asked.askedSizes, std::vector<uint64_t>{kEngineSizeNotStored});
    }
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / name).c_str(), nullptr, nullptr), 0u);
    FixedOptions options;
    EveryCount progress;
    RecordingErrors errors;
    auto* callback = new sevenzip::ExtractCallback7z;
    callback->AddRef();
    callback->Setup(object->Reader(), object->DefaultItemName(), object->NameBytes(), W(dir / "out").c_str(), L"",
                    &options, &progress, &errors, false);
    callback->SetSizeMayBeUnstored(true);
    callback->SetOffsetMode(true);
    UINT32 index = 0;
    EXPECT_EQ(object->Reader()->Extract(&index, 1, 0, callback), S_OK);
    const std::vector<uint64_t> first = progress.counts;
    progress.counts.clear();
    EXPECT_EQ(object->Reader()->Extract(&index, 1, 0, callback), S_OK);
    callback->Release();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(progress.counts, first);
    EXPECT_TRUE(errors.entries.empty());
    EXPECT_TRUE(ReadFileBytes(dir / "out/data.txt") == data);
    fs::remove_all(dir / "out");
  }
}

namespace {

// The library's reader with one item made silent: for it, Extract opens the item's output,
// writes a few bytes and returns S_OK with no result, as a handler that stops short without a
// word would. Every other item asked for goes to the library's reader, before it.
class NoResultReader final : public IArchiveReader {
 public:
  NoResultReader(IArchiveReader* inner, UINT32 silent) : inner_(inner), silent_(silent) { inner_->AddRef(); }
  ~NoResultReader() { inner_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IArchiveReader) {
      *object = static_cast<IArchiveReader*>(this);
      AddRef();
      return S_OK;
    }
    return inner_->QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Open(IInStream* stream, const UINT64* maxCheckStartPosition,
                                 IArchiveOpenCallback* callback) override {
    return inner_->Open(stream, maxCheckStartPosition, callback);
  }
  HRESULT STDMETHODCALLTYPE Close() override { return inner_->Close(); }
  HRESULT STDMETHODCALLTYPE GetNumberOfItems(UINT32* count) override { return inner_->GetNumberOfItems(count); }
  HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID propId, PROPVARIANT* value) override {
    return inner_->GetProperty(index, propId, value);
  }
  HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID propId, PROPVARIANT* value) override {
    return inner_->GetArchiveProperty(propId, value);
  }
  HRESULT STDMETHODCALLTYPE Extract(const UINT32* indices, UINT32 count, INT32 testMode,
                                    IArchiveExtractCallback* callback) override {
    std::vector<UINT32> asked;
    if (indices) {
      asked.assign(indices, indices + count);
    } else {
      UINT32 items = 0;
      inner_->GetNumberOfItems(&items);
      for (UINT32 i = 0; i < items; i++) asked.push_back(i);
    }
    std::vector<UINT32> others;
    for (UINT32 index : asked)
      if (index != silent_) others.push_back(index);
    if (!others.empty()) {
      const HRESULT hr = inner_->Extract(others.data(), static_cast<UINT32>(others.size()), testMode, callback);
      if (hr != S_OK) return hr;
    }
    if (others.size() == asked.size()) return S_OK;
    const INT32 mode = testMode ? kAsk7zTest : kAsk7zExtract;
    ISequentialOutStream* out = nullptr;
    if (callback->GetStream(silent_, &out, mode) != S_OK) return S_OK;
    callback->PrepareOperation(mode);
    if (out) {
      UINT32 written = 0;
      out->Write("part of it", 10, &written);
      out->Release();
    }
    silentOpened = true;
    return S_OK;
  }

  bool silentOpened = false;

 private:
  IArchiveReader* inner_;
  UINT32 silent_;
  ULONG refs_ = 1;
};

}  // namespace

// An item whose output was opened but whose result never came holds no whole item: on both
// roads (the one pass over a solid archive, and item by item) it is reported, and within a
// run the hidden copy that was to replace the user's file goes, so the user's file keeps its
// own bytes and no copy is left beside it.
TEST(Extract7z, AnItemWhoseResultNeverCameReplacesNoFileOfTheUser) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z missing";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  WriteFileBytes(dir / "src/keep.txt", std::string(5000, 'k'));
  WriteFileBytes(dir / "src/victim.txt", std::string(5000, 'v'));
  struct Case {
    const char* name;
    const char* solid;
    bool onePass;
  };
  const Case cases[] = {{"solid.7z", "on", true}, {"plain.7z", "off", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string make = std::string("7z a -bd -ms=") + c.solid + " ../" + c.name + " keep.txt victim.txt";
    ASSERT_EQ(RunIn(dir / "src", make + " >/dev/null"), 0);
    const std::string out = dir / (std::string("out-") + c.name);
    WriteFileBytes(out + "/keep.txt", "the user's keep\n");
    WriteFileBytes(out + "/victim.txt", "the user's own\n");

    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(dir / c.name).c_str(), nullptr, nullptr), 0u);
    ASSERT_EQ(object->LoadItemInfo(0), 0u);
    UINT32 victim = 0xFFFFFFFF;
    {
      EngineItemInfo** items = nullptr;
      uint32_t count = 0;
      object->GetAllItem(&items, &count);
      for (uint32_t i = 0; i < count; i++)
        if (items[i]->path && std::wstring(items[i]->path) == L"victim.txt") victim = items[i]->index;
    }
    ASSERT_NE(victim, 0xFFFFFFFFu);
    PROPVARIANT solid{};
    ASSERT_EQ(object->Reader()->GetArchiveProperty(kProp7zSolid, &solid), S_OK);
    ASSERT_EQ(solid.vt == VT_BOOL && solid.boolVal != VARIANT_FALSE, c.onePass) << "the archive takes the other road";
    auto* reader = new NoResultReader(object->Reader(), victim);
    object->ReplaceReader(reader);

    FixedOptions replace(OVERWRITE_REPLACE);
    RecordingProgress progress;
    RecordingErrors errors;
    {
      CExtractionRun run;
      const EngineResult result = object->ExtractArchiveItem(W(out).c_str(), L"", nullptr, kEngineAllItems, &replace,
                                                             &progress, &errors, 0);
      run.Finish(result != 0 || !errors.entries.empty());
      EXPECT_TRUE(result != 0 || !errors.entries.empty()) << "the item without a result went unreported";
    }
    EXPECT_TRUE(reader->silentOpened);
    reader->Release();
    object.reset();

    EXPECT_EQ(ReadFileBytes(out + "/victim.txt"), "the user's own\n");
    EXPECT_EQ(ReadFileBytes(out + "/keep.txt"), std::string(5000, 'k'));
    for (const auto& entry : fs::directory_iterator(out))
      EXPECT_EQ(entry.path().filename().string().find(".tazlo-new-"), std::string::npos) << entry.path();
  }
}
