// Zip and 7z archives written through the 7-Zip back end, checked by the peers: every method,
// encryption, solid and hidden headers, volumes, Unix modes, updates and self-extractors.
#include "Support7z.h"
#include "SfxWriter.h"
#include "Update7z.h"

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <deque>
#include <fstream>
#include <random>

using namespace test7z;

namespace {

// A fresh object for each archive, with the same path given for both path arguments.
EngineResult Create(Library& lib, const std::string& path, Sources& sources, CompressOptions& options,
                    ICompressProgress* progress = nullptr, CErrorList* errors = nullptr) {
  auto object = lib.NewObject();
  return object->CreateArchive(W(path).c_str(), W(path).c_str(), sources.Data(), sources.Count(), &options,
                               progress, errors);
}

// One case per row of kCreates. unzipChecks is set only where Info-ZIP unzip is also asked to test
// the archive. By the names, encryption 1 goes with the AES rows.
struct CreateCase {
  const char* name;
  uint32_t format, method, level, threads;
  const char* password;
  uint32_t encryption;
  bool solid, hideHeaders, unzipChecks;
};

const CreateCase kCreates[] = {
    {"ZipDeflate", 0, 0, 5, 1, nullptr, 0, false, false, true},
    {"ZipDeflate64", 0, 1, 5, 1, nullptr, 0, false, false, true},
    {"ZipBzip2", 0, 2, 5, 1, nullptr, 0, false, false, true},
    {"ZipLzma", 0, 3, 5, 1, nullptr, 0, false, false, false},
    {"ZipPpmd", 0, 4, 5, 1, nullptr, 0, false, false, false},
    {"ZipCopy", 0, 6, 5, 1, nullptr, 0, false, false, true},
    {"ZipLevel0", 0, 3, 0, 1, nullptr, 0, false, false, true},
    {"ZipCrypto", 0, 0, 9, 1, "pw", 0, false, false, true},
    {"ZipAes256", 0, 0, 5, 1, "pw", 1, false, false, false},
    {"SevenZipLzma", 1, 3, 5, 1, nullptr, 0, false, false, false},
    {"SevenZipLzma2FourThreads", 1, 5, 5, 4, nullptr, 0, false, false, false},
    {"SevenZipPpmd", 1, 4, 5, 1, nullptr, 0, false, false, false},
    {"SevenZipBzip2", 1, 2, 5, 1, nullptr, 0, false, false, false},
    {"SevenZipSolid", 1, 5, 7, 2, nullptr, 0, true, false, false},
    {"SevenZipHiddenHeaders", 1, 5, 5, 1, "pw", 1, true, true, false},
};

class CreateFormats : public ::testing::TestWithParam<CreateCase> {};

// Builds the sample tree and creates the archive without errors. The peers then test it, list it
// when headers are hidden, and extract it for a byte comparison with the source.
TEST_P(CreateFormats, PeersTestTheArchiveClean) {
  const CreateCase& c = GetParam();
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  Sources sources;
  sources.AddTree(dir / "src");
  CompressOptions options;
  options.format = c.format;
  options.method = c.method;
  options.level = c.level;
  options.threads = c.threads;
  options.encryption = c.encryption;
  options.solid = c.solid;
  options.hideHeaders = c.hideHeaders;
  if (c.password) options.password = W(c.password);
  std::string archive = dir / (c.format == 0 ? "t.zip" : "t.7z");
  RecordingErrors errors;
  ASSERT_EQ(Create(lib, archive, sources, options, nullptr, &errors), 0u);
  EXPECT_TRUE(errors.entries.empty());
  // 7z takes its password joined to -p.
  std::string pw = c.password ? std::string(" -p") + c.password : "";
  EXPECT_EQ(RunIn(dir.path(), "7z t" + pw + " " + Quote(archive)), 0) << RunOutput(dir.path(), "7z t" + pw + " " + archive);
  if (c.unzipChecks) {
    // unzip takes -P followed by a space.
    std::string upw = c.password ? std::string(" -P ") + c.password : "";
    EXPECT_EQ(RunIn(dir.path(), "unzip -tq" + upw + " " + Quote(archive)), 0);
  }
  if (c.hideHeaders) {
    // Without the password nothing of the contents shows.
    EXPECT_EQ(RunOutput(dir.path(), "7z l -p- " + Quote(archive)).find("big.txt"), std::string::npos);
    EXPECT_NE(RunOutput(dir.path(), "7z l" + pw + " " + Quote(archive)).find("big.txt"), std::string::npos);
  }
  // Every file comes back byte-identical through the peer.
  ASSERT_EQ(RunIn(dir.path(), "7z x -y -oback" + pw + " " + Quote(archive)), 0);
  // diff -r exits nonzero on any difference between the trees, including a missing file.
  EXPECT_EQ(RunIn(dir.path(), "diff -r src back"), 0);
}

// Each instance is named after its case, e.g. Peers/CreateFormats.ZipAes256.
INSTANTIATE_TEST_SUITE_P(Peers, CreateFormats, ::testing::ValuesIn(kCreates),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(Create7z, UnzipRestoresTheUnixModes) {
  // Skipped where unzip is not installed, since the modes are checked after unzip restores them.
  if (!HaveTool("unzip")) GTEST_SKIP();
  Library lib;
  ScratchDir dir;
  WriteFileBytes(dir / "src/run.sh", "#!/bin/sh\necho hi\n");
  WriteFileBytes(dir / "src/plain.txt", "plain\n");
  WriteFileBytes(dir / "src/bin/tool", "tool\n");
  // Folder modes are checked too: bin gets 750 while the files in it get 755.
  ASSERT_EQ(RunIn(dir / "src", "chmod 755 run.sh bin/tool && chmod 640 plain.txt && chmod 750 bin"), 0);
  Sources sources;
  sources.AddTree(dir / "src");
  CompressOptions options;
  ASSERT_EQ(Create(lib, dir / "t.zip", sources, options), 0u);
  ASSERT_EQ(RunIn(dir.path(), "mkdir back && cd back && unzip -q ../t.zip"), 0);
  struct {
    const char* file;
    fs::perms perms;
  } want[] = {{"run.sh", fs::perms(0755)}, {"plain.txt", fs::perms(0640)}, {"bin/tool", fs::perms(0755)},
              {"bin", fs::perms(0750)}};
  // Only the permission bits are compared, by masking with perms::mask.
  for (const auto& w : want)
    EXPECT_EQ(fs::status(dir / ("back/" + std::string(w.file))).permissions() & fs::perms::mask, w.perms) << w.file;
}

// Opening a pipe or a device for reading may wait for ever, and its bytes are no file: each is
// refused with its own error, whoever built the list of sources, and the rest is stored.
TEST(Create7z, PipesAndDevicesAreRefusedPerItem) {
  Library lib;
  ScratchDir dir;
  WriteFileBytes(dir / "src/ok.txt", "ok\n");
  // A named pipe, and a symlink to the /dev/zero device.
  ASSERT_EQ(RunIn(dir / "src", "mkfifo pipe && ln -s /dev/zero device"), 0);
  Sources sources;
  // The order of the sources fixes the order of the two errors checked below: device first, then
  // pipe.
  for (const char* name : {"device", "ok.txt", "pipe"}) sources.Add(dir / "src", name);
  for (const char* archive : {"t.7z", "t.zip"}) {
    SCOPED_TRACE(archive);
    CompressOptions options;
    const bool sevenZip = std::string(archive) == "t.7z";
    options.format = sevenZip ? 1 : 0;
    options.method = sevenZip ? 5 : 0;
    RecordingErrors errors;
    // The result is not checked; the errors and the archive are.
    Create(lib, dir / archive, sources, options, nullptr, &errors);
    // Exactly one error for each refused item, none for ok.txt, in both formats.
    ASSERT_EQ(errors.entries.size(), 2u);
    EXPECT_NE(errors.entries[0].text.find(L"device"), std::wstring::npos);
    EXPECT_NE(errors.entries[1].text.find(L"pipe"), std::wstring::npos);
    EXPECT_EQ(RunIn(dir.path(), "7z t " + Quote(archive)), 0);
    const std::string listing = RunOutput(dir.path(), "7z l " + Quote(archive));
    EXPECT_NE(listing.find("ok.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("pipe"), std::string::npos) << listing;
  }
}

// Default options with method 5 (LZMA2) on a zip target must be refused before any file is
// created.
TEST(Create7z, ZipWithLzma2IsRefusedBeforeAnythingIsWritten) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  Sources sources;
  sources.AddTree(dir / "src");
  CompressOptions options;
  options.method = 5;  // LZMA2
  EXPECT_EQ(Create(lib, dir / "t.zip", sources, options), ENGINE_E_NOT_SUPPORTED_FORMAT);
  EXPECT_FALSE(fs::exists(dir / "t.zip"));
  // Format code 7 with the same method is refused the same way, again leaving no file.
  options.format = 7;
  EXPECT_EQ(Create(lib, dir / "t.zip", sources, options), ENGINE_E_NOT_SUPPORTED_FORMAT);
  EXPECT_FALSE(fs::exists(dir / "t.zip"));
}

TEST(Create7z, ExistingTempFileIsNotFollowed) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  WriteFileBytes(dir / "victim", "keep me\n");
  // planted.tmp is a symlink to victim; creating the archive at that path must fail and leave
  // victim's bytes as they were.
  ASSERT_EQ(RunIn(dir.path(), "ln -s victim planted.tmp"), 0);
  Sources sources;
  sources.AddTree(dir / "src");
  CompressOptions options;
  EXPECT_NE(Create(lib, dir / "planted.tmp", sources, options), 0u);
  EXPECT_EQ(ReadFileBytes(dir / "victim"), "keep me\n");
}

TEST(Create7z, VolumesOfASetSizeTestClean) {
  Library lib;
  ScratchDir dir;
  std::string noise;
  uint32_t x = 12345;
  // 250000 bytes from the top byte of a recurrence. They hardly pack, so the archive spans three
  // volumes of 100000 bytes.
  for (int i = 0; i < 250000; i++) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  WriteFileBytes(dir / "src/noise.bin", noise);
  Sources sources;
  sources.AddTree(dir / "src");
  for (uint32_t format : {0u, 1u}) {
    CompressOptions options;
    options.format = format;
    options.volume = 100000;
    options.sfx = true;  // volumes get no head
    std::string base = dir / (format == 0 ? "v.zip" : "v.7z");
    auto object = lib.NewObject();
    ASSERT_EQ(object->CreateArchive(W(base).c_str(), W(base).c_str(), sources.Data(), sources.Count(), &options,
                                    nullptr, nullptr),
              0u);
    EXPECT_TRUE(object->WroteVolumes());
    // Volumes are named base + .001, .002, .003, and the first holds exactly the volume size.
    std::vector<std::wstring> want = {W(base + ".001"), W(base + ".002"), W(base + ".003")};
    EXPECT_EQ(object->GetWrittenFiles(), want);
    EXPECT_EQ(fs::file_size(base + ".001"), 100000u);
    EXPECT_EQ(RunIn(dir.path(), "7z t " + Quote(base + ".001")), 0) << format;
  }
}

TEST(Create7z, VolumeNamesAndSplitWrites) {
  // The suffix has at least three digits and grows past them: 1000 gives ".1000".
  EXPECT_EQ(sevenzip::CMultiVolumeOutStream::VolumeSuffix(1), L".001");
  EXPECT_EQ(sevenzip::CMultiVolumeOutStream::VolumeSuffix(12), L".012");
  EXPECT_EQ(sevenzip::CMultiVolumeOutStream::VolumeSuffix(1000), L".1000");
  ScratchDir dir;
  // Volume size 100. The stream is reference counted: AddRef before use, and the final Release
  // ends it.
  auto* stream = new sevenzip::CMultiVolumeOutStream(W(dir / "v"), W(dir / "v"), 100, nullptr);
  stream->AddRef();
  std::string data(250, 'x');
  std::vector<UINT32> calls;
  const char* at = data.data();
  UINT32 left = 250;
  // Write may take less than it is given, stopping at a volume boundary, so the loop feeds the
  // rest: 250 bytes go as 100, 100 and 50.
  while (left) {
    UINT32 done = 0;
    ASSERT_EQ(stream->Write(at, left, &done), S_OK);
    calls.push_back(done);
    at += done;
    left -= done;
  }
  EXPECT_EQ(calls, (std::vector<UINT32>{100, 100, 50}));
  // Back to the start: the first volume is written again, the files stay.
  UINT64 pos = 1;
  // Origin 0 seeks from the start; pos is preset to 1 to show that Seek overwrites it.
  ASSERT_EQ(stream->Seek(0, 0, &pos), S_OK);
  EXPECT_EQ(pos, 0u);
  UINT32 done = 0;
  ASSERT_EQ(stream->Write("yy", 2, &done), S_OK);
  stream->Release();
  // "yy" lands on the first two bytes of v.001, and the third keeps its 'x'; v.003 keeps its 50
  // bytes.
  EXPECT_EQ(ReadFileBytes(dir / "v.001").substr(0, 3), "yyx");
  EXPECT_EQ(fs::file_size(dir / "v.003"), 50u);
}

// The index of the loaded item at path, or 0xFFFFFFFF.
static uint32_t IndexOfItem(sevenzip::CArchiveObject7z& object, const std::wstring& path) {
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  object.GetAllItem(&items, &count);
  for (uint32_t i = 0; i < count; i++)
    if (items[i]->path && items[i]->path == path) return items[i]->index;
  return 0xFFFFFFFF;
}

TEST(Create7z, AddDeleteRenameShowInThePeersListing) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  WriteFileBytes(dir / "more/new.txt", "new file\n");
  WriteFileBytes(dir / "more/A.TXT", "replacement\n");
  Sources sources;
  for (const char* f : {"a.txt", "empty.txt", "docs/big.txt"}) sources.Add(dir / "src", f);
  for (uint32_t format : {0u, 1u}) {
    // The same add, delete and rename sequence runs on a zip and on a 7z.
    std::string original = dir / (format == 0 ? "t.zip" : "t.7z");
    CompressOptions options;
    options.format = format;
    ASSERT_EQ(Create(lib, original, sources, options), 0u);
    auto listing = [&](const std::string& path) { return RunOutput(dir.path(), "7z l -slt " + Quote(path)); };

    // Add: a new name and one that clashes (without keep-existing the old item goes).
    Sources added;
    added.Add(dir / "more", "new.txt");
    // A.TXT clashes with the existing a.txt, and the listing must then show A.TXT and no a.txt.
    added.Add(dir / "more", "A.TXT");
    auto object = lib.NewObject();
    ASSERT_EQ(object->Open(W(original).c_str(), nullptr, nullptr), 0u);
    ASSERT_EQ(object->LoadItemInfo(0), 0u);
    std::string addTemp = original + ".add";
    ASSERT_EQ(object->AddArchiveItem(W(addTemp).c_str(), added.Data(), added.Count(), &options, nullptr, nullptr), 0u);
    std::string l = listing(addTemp);
    EXPECT_NE(l.find("Path = new.txt"), std::string::npos);
    EXPECT_NE(l.find("Path = A.TXT"), std::string::npos);
    EXPECT_EQ(l.find("Path = a.txt"), std::string::npos);
    EXPECT_EQ(RunIn(dir.path(), "7z t " + Quote(addTemp)), 0);

    // Delete and rename on the original.
    const uint32_t emptyIndex = IndexOfItem(*object, L"empty.txt"), bigIndex = IndexOfItem(*object, L"docs\\big.txt");
    // The list mixes the not-found value 0xFFFFFFFF with a real index; the delete must still
    // succeed and drop only empty.txt.
    uint32_t remove[] = {0xFFFFFFFF, emptyIndex};
    std::string delTemp = original + ".del";
    ASSERT_EQ(object->DeleteArchiveItem(W(delTemp).c_str(), remove, 2, nullptr, nullptr), 0u);
    l = listing(delTemp);
    EXPECT_EQ(l.find("empty.txt"), std::string::npos);
    EXPECT_NE(l.find("Path = a.txt"), std::string::npos);

    std::wstring newName = L"renamed\\big.txt";
    // The new name is '\'-separated as the records are; 7z's listing shows it with '/'.
    RenameEntry entry{bigIndex, newName.data()};
    RenameEntry* entries[] = {&entry};
    std::string renTemp = original + ".ren";
    ASSERT_EQ(object->RenameArchiveItem(W(renTemp).c_str(), entries, 1, nullptr, nullptr), 0u);
    l = listing(renTemp);
    // The renamed entry appears under its new path, and the old path is gone.
    EXPECT_NE(l.find("Path = renamed/big.txt"), std::string::npos);
    EXPECT_EQ(l.find("Path = docs/big.txt"), std::string::npos);
    EXPECT_EQ(RunIn(dir.path(), "7z t " + Quote(renTemp)), 0);
  }
}

// Zip entries carry Info-ZIP's Unix time field (in the local header, modification and access
// time) beside the Windows one (in the central record, 100 ns): the readers that would take the
// DOS time (rounded up to an even second) get the odd second exactly, 7-Zip the fraction. An
// update writes both on the entries it writes anew and leaves the others as they were.
TEST(Create7z, ZipTimesReachEveryReaderExactly) {
  // Every reader is needed for the comparison, so one missing tool skips the whole test.
  for (const char* tool : {"zipinfo", "unzip", "bsdtar", "unar", "7z", "zip"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Library lib;
  ScratchDir dir;
  constexpr long kOddSecond = 1714903203;  // 2024-05-05 10:00:03 UTC
  const std::string kStamp = "@1714903203.1234567";
  // The access time differs, so that a field holding the modification time twice shows.
  constexpr long kAccessSecond = 1714990001;
  const std::string kAccessStamp = "@1714990001.5";
  WriteFileBytes(dir / "src/odd.txt", "odd\n");
  WriteFileBytes(dir / "src/sub/also.txt", "also\n");
  WriteFileBytes(dir / "more/new.txt", "new\n");
  WriteFileBytes(dir / "info/old.txt", "old\n");
  const std::string files = " src/odd.txt src/sub/also.txt more/new.txt info/old.txt";
  // Modification and access times are set in two touch calls, so each gets its own stamp.
  ASSERT_EQ(RunIn(dir.path(), "touch -m -d " + kStamp + files + " && touch -a -d " + kAccessStamp + files), 0);
  // An archive of Info-ZIP's, whose entry an update copies as it is.
  ASSERT_EQ(RunIn(dir / "info", "zip -q ../info.zip old.txt"), 0);
  // And one Info-ZIP wrote to a pipe: sizes in a data descriptor behind the data.
  ASSERT_EQ(RunIn(dir / "info", "zip -q - old.txt | cat > ../pipe.zip"), 0);
  // The start of Info-ZIP's archive: the 30-byte fixed local header, the 7-byte name old.txt and
  // the bytes that follow, compared later with the updated copy.
  const std::string infoEntry = ReadFileBytes(dir / "info.zip").substr(0, 30 + 7 + 28 + 4);
  Sources sources;
  for (const char* f : {"odd.txt", "sub/also.txt"}) sources.Add(dir / "src", f);
  CompressOptions options;
  const std::string original = dir / "t.zip";
  ASSERT_EQ(Create(lib, original, sources, options), 0u);
  CompressOptions aes;
  aes.encryption = 1;
  aes.password = L"pw";
  ASSERT_EQ(Create(lib, dir / "aes.zip", sources, aes), 0u);
  CompressOptions crypto;
  crypto.password = L"pw";
  ASSERT_EQ(Create(lib, dir / "crypto.zip", sources, crypto), 0u);
  // A self-extractor: the archive stands behind a head, its offsets counted from its own start.
  WriteFileBytes(dir / "stub", std::string(5000, 'S'));
  CompressOptions sfx;
  sfx.sfx = true;
  auto sfxWriter = lib.NewObject();
  sfxWriter->SetSfxStubPath(W(dir / "stub"));
  ASSERT_EQ(sfxWriter->CreateArchive(W(dir / "sfx").c_str(), W(dir / "sfx").c_str(), sources.Data(), sources.Count(),
                                     &sfx, nullptr, nullptr),
            0u);

  Sources added;
  added.Add(dir / "more", "new.txt");
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(original).c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  // Add, rename and delete all run from one opened original, each writing its own file.
  ASSERT_EQ(object->AddArchiveItem(W(original + ".add").c_str(), added.Data(), added.Count(), &options, nullptr,
                                   nullptr),
            0u);
  const uint32_t oddIndex = IndexOfItem(*object, L"odd.txt"), alsoIndex = IndexOfItem(*object, L"sub\\also.txt");
  std::wstring newName = L"renamed.txt";
  RenameEntry entry{oddIndex, newName.data()};
  RenameEntry* entries[] = {&entry};
  ASSERT_EQ(object->RenameArchiveItem(W(original + ".ren").c_str(), entries, 1, nullptr, nullptr), 0u);
  uint32_t remove[] = {alsoIndex};
  ASSERT_EQ(object->DeleteArchiveItem(W(original + ".del").c_str(), remove, 1, nullptr, nullptr), 0u);
  // The Info-ZIP archives are opened and updated the same way; pipe.zip covers entries whose sizes
  // sit in a descriptor after the data.
  object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / "info.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  ASSERT_EQ(object->AddArchiveItem(W(dir / "info.add").c_str(), added.Data(), added.Count(), &options, nullptr,
                                   nullptr),
            0u);
  object = lib.NewObject();
  ASSERT_EQ(object->Open(W(dir / "pipe.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  ASSERT_EQ(object->AddArchiveItem(W(dir / "pipe.add").c_str(), added.Data(), added.Count(), &options, nullptr,
                                   nullptr),
            0u);
  object.reset();
  // Info-ZIP's entry is copied byte for byte: no second field is added to it.
  EXPECT_EQ(ReadFileBytes(dir / "info.add").substr(0, infoEntry.size()), infoEntry);

  // unzip has no WinZip AES and unar does not decrypt the library's; unzip warns of a head (1),
  // zip -T and unar refuse it.
  enum Kind { kPlain, kAes, kSfx };
  struct Case {
    std::string archive, password;
    Kind kind;
    std::vector<std::string> files;
    std::vector<std::string> wholeSeconds;  // Info-ZIP's entries: the Unix field alone
  };
  // wholeSeconds names the entries copied from Info-ZIP, which carry the Unix field only and so
  // come back with no fraction.
  const Case cases[] = {
      {original, "", kPlain, {"odd.txt", "sub/also.txt"}, {}},
      {dir / "aes.zip", "pw", kAes, {"odd.txt", "sub/also.txt"}, {}},
      {dir / "crypto.zip", "pw", kPlain, {"odd.txt", "sub/also.txt"}, {}},
      {dir / "sfx", "", kSfx, {"odd.txt", "sub/also.txt"}, {}},
      {original + ".add", "", kPlain, {"odd.txt", "sub/also.txt", "new.txt"}, {}},
      {original + ".ren", "", kPlain, {"renamed.txt", "sub/also.txt"}, {}},
      {original + ".del", "", kPlain, {"odd.txt"}, {}},
      {dir / "info.add", "", kPlain, {"old.txt", "new.txt"}, {"old.txt"}},
      {dir / "pipe.add", "", kPlain, {"old.txt", "new.txt"}, {"old.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string a = Quote(c.archive), pw = c.password;
    const bool ciphered = !pw.empty();
    // unzip exits 1 to warn of the head in front of the self-extractor; "[ $? -le 1 ]" accepts 0
    // or 1.
    const std::string unzipped = c.kind == kSfx ? "; [ $? -le 1 ]" : "";
    if (c.kind != kAes) {
      EXPECT_EQ(RunIn(dir.path(), "timeout 60 unzip -tq " + (ciphered ? "-P " + pw + " " : "") + a + unzipped), 0);
    }
    // -p- keeps 7z from asking when the archive has no password.
    EXPECT_EQ(RunIn(dir.path(), "timeout 60 7z t -p" + (ciphered ? pw : "-") + " " + a), 0);
    if (!ciphered && c.kind == kPlain) {
      EXPECT_EQ(RunIn(dir.path(), "timeout 60 zip -T " + a), 0);
    }
    // One Unix field per entry; the Windows field on every entry but Info-ZIP's.
    const std::string info = RunOutput(dir.path(), "zipinfo -v " + a);
    auto count = [&](const std::string& what) {
      size_t n = 0;
      // Each search resumes one character after the last hit, so the count is every occurrence in
      // zipinfo's output.
      for (size_t at = info.find(what); at != std::string::npos; at = info.find(what, at + 1)) n++;
      return n;
    };
    EXPECT_EQ(count("ID 0x5455"), c.files.size()) << info;
    // The Windows field is expected once per entry, except on Info-ZIP's.
    EXPECT_EQ(count("ID 0x000a"), c.files.size() - c.wholeSeconds.size()) << info;
    // unar's listing gives its time for every entry, encrypted or not.
    if (c.kind != kSfx) {
      // 10:00:04 would be the DOS time, rounded up to an even second; its absence shows that lsar
      // took the exact second from the Unix field.
      EXPECT_EQ(RunOutput(dir.path(), "timeout 60 lsar -L " + a).find("10:00:04"), std::string::npos);
    }
    // WinZip AES's own field stays.
    if (c.kind == kAes) {
      EXPECT_EQ(count("ID 0x9901"), c.files.size()) << info;
    }
    const struct {
      const char* name;
      std::string command;
      bool fraction;  // gives the 100 ns time
    } peers[] = {
        {"unzip", "timeout 60 unzip -q -o " + (ciphered ? "-P " + pw + " " : "") + a + " -d out" + unzipped, false},
        {"bsdtar", "mkdir -p out && timeout 60 bsdtar " + (ciphered ? "--passphrase " + pw + " " : "") + "-xf " + a +
                       " -C out", false},
        {"unar", "timeout 60 unar -q -f -D " + (ciphered ? "-p " + pw + " " : "") + "-o out " + a, false},
        {"7z", "timeout 60 7z x -y -p" + (ciphered ? pw : "-") + " -oout " + a, true},
    };
    for (const auto& peer : peers) {
      SCOPED_TRACE(peer.name);
      const std::string name = peer.name;
      // unzip is skipped for AES, and unar for anything but plain archives.
      if ((c.kind == kAes && name == "unzip") || (c.kind != kPlain && name == "unar")) continue;
      fs::remove_all(dir / "out");
      ASSERT_EQ(RunIn(dir.path(), peer.command), 0);
      for (const std::string& file : c.files) {
        const bool whole = std::find(c.wholeSeconds.begin(), c.wholeSeconds.end(), file) != c.wholeSeconds.end();
        struct stat st {};
        ASSERT_EQ(stat((dir / "out/" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mtim.tv_sec, kOddSecond) << file;
        if (peer.fraction) {
          // 7z gives the 100 ns value .1234567 s as 123456700 ns; Info-ZIP's entries give 0.
          EXPECT_EQ(st.st_mtim.tv_nsec, whole ? 0 : 123456700) << file;
        }
        // Ours: Info-ZIP's entries have their own ways.
        if (!whole) {
          EXPECT_EQ(st.st_atim.tv_sec, kAccessSecond) << file;
          // The .5 s access time comes back as 500000000 ns through 7z, and as whole seconds
          // through the others.
          EXPECT_EQ(st.st_atim.tv_nsec, peer.fraction ? 500000000 : 0) << file;
        }
      }
    }
  }
}

namespace {

// Bytes this process has handed to write calls so far.
uint64_t BytesWritten() {
  // Reads the wchar: line of /proc/self/io, the bytes passed to write calls; 0 when the file or
  // the key is missing.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

}  // namespace

// The time fields grow as the library writes the archive: each byte of a large entry reaches
// the file once (the library writes it, then rewrites its header), and the entries after it
// keep their times for every reader.
TEST(Create7z, ZipEntryDataIsWrittenOnce) {
  for (const char* tool : {"unzip", "zipinfo", "7z"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Library lib;
  ScratchDir dir;
  // 24 MiB of noise from a fixed seed, so it does not pack and the run repeats exactly.
  std::string noise(24 << 20, '\0');
  std::mt19937_64 random(69);
  for (size_t i = 0; i + 8 <= noise.size(); i += 8) {
    const uint64_t v = random();
    memcpy(&noise[i], &v, 8);
  }
  WriteFileBytes(dir / "src/a-large.bin", noise);
  WriteFileBytes(dir / "src/b.txt", "after the large one\n");
  WriteFileBytes(dir / "src/c/empty.txt", "");
  // The folder c is touched too, so all four entries carry the same time.
  ASSERT_EQ(RunIn(dir / "src", "touch -m -d @1714903203.25 a-large.bin b.txt c c/empty.txt"), 0);
  Sources sources;
  sources.AddTree(dir / "src");
  for (const uint32_t level : {0u, 5u}) {
    SCOPED_TRACE(level);
    CompressOptions options;
    options.level = level;
    const std::string archive = dir / ("t" + std::to_string(level) + ".zip");
    const uint64_t before = BytesWritten();
    ASSERT_EQ(Create(lib, archive, sources, options), 0u);
    const uint64_t written = BytesWritten() - before, size = fs::file_size(archive);
    // Stored, the archive is written once; Deflate first writes what it packed, then stores
    // the noise over it, as the library does for any file that does not pack.
    EXPECT_LT(written, (level == 0 ? 1 : 2) * size + (1 << 20)) << written << " bytes for " << size;
    EXPECT_EQ(RunIn(dir.path(), "unzip -tq " + Quote(archive)), 0);
    const std::string info = RunOutput(dir.path(), "zipinfo -v " + Quote(archive));
    size_t fields = 0;
    for (size_t at = info.find("ID 0x000a"); at != std::string::npos; at = info.find("ID 0x000a", at + 1)) fields++;
    // One Windows field for each of the four entries: a-large.bin, b.txt, c and c/empty.txt.
    EXPECT_EQ(fields, 4u) << info;
    fs::remove_all(dir / "out");
    ASSERT_EQ(RunIn(dir.path(), "7z x -y -oout " + Quote(archive)), 0);
    // Compared as a bool, so a failure does not print 24 MiB of bytes.
    EXPECT_EQ(ReadFileBytes(dir / "out/a-large.bin") == noise, true);
    for (const char* file : {"a-large.bin", "b.txt", "c/empty.txt"}) {
      struct stat st {};
      ASSERT_EQ(stat((dir / "out/" + std::string(file)).c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mtim.tv_sec, 1714903203) << file;
      // The .25 s stamp comes back as 250000000 ns on every entry, including those written after
      // the large one.
      EXPECT_EQ(st.st_mtim.tv_nsec, 250000000) << file;
    }
  }
}

TEST(Create7z, CancelledUpdateLeavesTheOriginalUnchanged) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  Sources sources;
  sources.Add(dir / "src", "a.txt");
  CompressOptions options;
  std::string original = dir / "t.zip";
  ASSERT_EQ(Create(lib, original, sources, options), 0u);
  std::string before = ReadFileBytes(original);
  Sources added;
  added.Add(dir / "src", "docs/big.txt");
  added.Add(dir / "src", "docs/deep/bin.dat");
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(original).c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  CompressProgress progress;
  // Cancels at the first SetCompleted call.
  progress.cancelAfter = 0;
  EXPECT_EQ(object->AddArchiveItem(W(original + ".tmp").c_str(), added.Data(), added.Count(), &options, &progress,
                                   nullptr),
            ENGINE_E_USER_CANCEL);
  // After a cancelled update the original is byte-identical.
  EXPECT_EQ(ReadFileBytes(original), before);

  // A write that fails midway (the file may grow no further) fails the update, whose entries
  // were being grown as they passed; the original stays as it was.
  std::string noise(3 << 20, '\0');
  std::mt19937_64 random(9);
  for (char& c : noise) c = static_cast<char>(random());
  WriteFileBytes(dir / "more/noise.bin", noise);
  Sources large;
  large.Add(dir / "more", "noise.bin");
  struct rlimit was {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit capped = was;
  // The file size is capped at 1 MiB and SIGXFSZ is ignored, so a write past the cap fails with an
  // error and does not end the process; both are restored right after the update.
  capped.rlim_cur = 1 << 20;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
  // The 3 MiB of noise cannot fit under the cap.
  const EngineResult full = object->AddArchiveItem(W(original + ".full").c_str(), large.Data(), large.Count(),
                                                   &options, nullptr, nullptr);
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, oldHandler);
  EXPECT_NE(full, 0u);
  EXPECT_EQ(ReadFileBytes(original), before);
}

TEST(Create7z, HiddenHeadersSurviveADelete) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  Sources sources;
  sources.AddTree(dir / "src");
  CompressOptions options;
  options.format = 1;
  options.method = 5;
  options.password = L"pw";
  options.hideHeaders = true;
  std::string original = dir / "t.7z";
  ASSERT_EQ(Create(lib, original, sources, options), 0u);
  PasswordCallback callback;
  callback.password = L"pw";
  auto object = lib.NewObject();
  ASSERT_EQ(object->Open(W(original).c_str(), &callback, nullptr), 0u);
  ASSERT_EQ(object->LoadItemInfo(0), 0u);
  uint32_t first = 0;
  std::string temp = original + ".del";
  // Deletes index 0, whichever item that is; the result must still hide its names without the
  // password, list them with it and test clean.
  ASSERT_EQ(object->DeleteArchiveItem(W(temp).c_str(), &first, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(RunOutput(dir.path(), "7z l -p- " + Quote(temp)).find("big.txt"), std::string::npos);
  EXPECT_NE(RunOutput(dir.path(), "7z l -ppw " + Quote(temp)).find("big.txt"), std::string::npos);
  EXPECT_EQ(RunIn(dir.path(), "7z t -ppw " + Quote(temp)), 0);
}

TEST(Create7z, SelfExtractorPutsTheTrailerAtItsPlace) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  WriteFileBytes(dir / "stub", std::string(5000, 'S'));
  Sources sources;
  sources.AddTree(dir / "src");
  for (uint32_t format : {0u, 1u}) {
    CompressOptions options;
    options.format = format;
    options.sfx = true;
    options.silent = true;
    // A title with a character outside the BMP, stored as a surrogate pair in UTF-16.
    options.title = L"Setup 𝄞";
    std::string out = dir / (format == 0 ? "sfx-zip" : "sfx-7z");
    auto object = lib.NewObject();
    object->SetSfxStubPath(W(dir / "stub"));
    ASSERT_EQ(object->CreateArchive(W(out).c_str(), W(out).c_str(), sources.Data(), sources.Count(), &options,
                                    nullptr, nullptr),
              0u);
    std::string file = ReadFileBytes(out);
    std::vector<BYTE> trailer = sevenzip::SfxWriter::BuildTrailer(options.title.c_str(), options.folder.c_str(), true,
                                                                  format);
    // Layout: the stub from 0, zero bytes up to 0x3E000, the trailer there, and the archive after
    // it.
    ASSERT_GT(file.size(), 0x3E000 + trailer.size());
    EXPECT_EQ(file.substr(0, 5000), std::string(5000, 'S'));
    EXPECT_EQ(file.substr(5000, 0x3E000 - 5000), std::string(0x3E000 - 5000, '\0'));
    EXPECT_EQ(file.substr(0x3E000, trailer.size()), std::string(trailer.begin(), trailer.end()));
    // Marker in UTF-16LE at the fixed offset, the format code last.
    EXPECT_EQ(file.substr(0x3E000, 6), std::string("D\0E\0B\0", 6));
    uint32_t code = 0;
    std::memcpy(&code, file.data() + 0x3E000 + trailer.size() - 4, 4);
    // The last four bytes of the trailer hold the format code: 12 for zip, 0 for 7z.
    EXPECT_EQ(code, format == 0 ? 12u : 0u);
    // The bytes after the trailer must test as an archive of their own.
    WriteFileBytes(out + ".tail", file.substr(0x3E000 + trailer.size()));
    EXPECT_EQ(RunIn(dir.path(), "7z t -t" + std::string(format == 0 ? "zip " : "7z ") + Quote(out + ".tail")), 0);
    // A program: whoever may read it may run it.
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // Shifting the execute bits left by 2 lands them on the read bits (0111 << 2 = 0444), so
    // exactly the classes that can read can run.
    EXPECT_EQ((st.st_mode & 0111) << 2, st.st_mode & 0444);
  }
  // A plain archive stays a plain file.
  CompressOptions plain;
  auto object = lib.NewObject();
  ASSERT_EQ(object->CreateArchive(W(dir / "plain.zip").c_str(), W(dir / "plain.zip").c_str(), sources.Data(),
                                  sources.Count(), &plain, nullptr, nullptr),
            0u);
  struct stat st;
  ASSERT_EQ(stat((dir / "plain.zip").c_str(), &st), 0);
  // A plain archive gets no execute bit at all.
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST(Create7z, UpdateCallbackLeavesVolumesToTheEngine) {
  sevenzip::CUpdateItemList list;
  auto* callback = new sevenzip::UpdateCallback7z(&list, nullptr, nullptr, nullptr, nullptr);
  callback->AddRef();
  UINT64 size = 7;
  ISequentialOutStream* stream = nullptr;
  // Both volume calls return E_NOTIMPL and leave their outputs untouched: size stays 7 and stream
  // stays null.
  EXPECT_EQ(callback->GetVolumeSize(0, &size), E_NOTIMPL);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(callback->GetVolumeStream(0, &stream), E_NOTIMPL);
  EXPECT_EQ(stream, nullptr);
  callback->Release();
}

TEST(Create7z, StubTooLargeIsAnErrorNotACorruptFile) {
  Library lib;
  ScratchDir dir;
  MakeSampleTree(dir / "src");
  // A stub one byte longer than 0x3E000 must make creation fail.
  WriteFileBytes(dir / "stub", std::string(0x3E000 + 1, 'S'));
  Sources sources;
  sources.AddTree(dir / "src");
  CompressOptions options;
  options.sfx = true;
  auto object = lib.NewObject();
  object->SetSfxStubPath(W(dir / "stub"));
  EXPECT_NE(object->CreateArchive(W(dir / "sfx").c_str(), W(dir / "sfx").c_str(), sources.Data(), sources.Count(),
                                  &options, nullptr, nullptr),
            0u);
}

TEST(Create7z, TrailerLayout) {
  std::vector<BYTE> t = sevenzip::SfxWriter::BuildTrailer(L"", L"", false, 1);
  ASSERT_EQ(t.size(), 112u);  // 92 marker + 4 + 2 + 4 + 2 + 4 + 4
  // Length fields count UTF-16 bytes with the terminator: an empty title gives 2 and "A" gives 4.
  // Each extra title byte moves the later fields on: silent from 104 to 106, code from 108 to 110.
  EXPECT_EQ(t[92], 2);
  EXPECT_EQ(t[98], 2);
  EXPECT_EQ(t[108], 0);  // format 1 (7z) -> code 0
  t = sevenzip::SfxWriter::BuildTrailer(L"A", L"", true, 0);
  EXPECT_EQ(t[92], 4);
  EXPECT_EQ(t[96], 'A');
  EXPECT_EQ(t[106], 1);   // silent
  EXPECT_EQ(t[110], 12);  // zip
}

TEST(Create7z, UpdateListOrderAndClashes) {
  EngineItemInfo a{}, b{};
  std::wstring pa = L"B.txt", pb = L"a.TXT";
  a.index = 0;
  a.path = pa.data();
  b.index = 1;
  b.path = pb.data();
  EngineItemInfo* existing[] = {&a, &b};
  std::wstring n1 = L"A.txt", n2 = L"c.txt";
  SourceFileInfo s1{}, s2{};
  s1.archiveName = n1.data();
  s2.archiveName = n2.data();
  // New names in the order c.txt, A.txt; A.txt clashes with the existing a.TXT when case is
  // ignored.
  SourceFileInfo* sources[] = {&s2, &s1};
  struct {
    bool keep;
    std::vector<std::wstring> names;
  } cases[] = {{true, {L"a.TXT", L"B.txt", L"c.txt"}}, {false, {L"B.txt", L"c.txt", L"A.txt"}}};
  for (const auto& c : cases) {
    sevenzip::CUpdateItemList list;
    sevenzip::BuildUpdateList(list, sources, 2, existing, 2, c.keep);
    std::vector<std::wstring> names;
    for (UINT32 i = 0; i < list.Count(); i++) names.push_back(list.GetAt(i)->Name());
    EXPECT_EQ(names, c.names);
  }
}
