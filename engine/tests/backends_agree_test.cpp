// The two back ends give one answer where a caller cannot tell which one serves it: index
// lists, every item of an empty archive, an overwrite answer that is none of the four,
// whether an archive unpacks into one folder, and names that hold a backslash. Both read zip and tar, so both get the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AlzTestWriter.h"
#include "LzhTestWriter.h"
#include "ZipTestWriter.h"
#include "ArchiveObjectVesk.h"
#include "Support7z.h"
#include "VeskLibrary.h"
#include "ZipLocalNames.h"

namespace {

using namespace test7z;

// One back end's object over the same file.
struct Side {
  const char* name;
  std::function<CArchiveObject*()> object;
};

class BackendsAgree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(library.bindResult, 0u);
    ASSERT_EQ(vesk.Load(W(TAZLO_BIN_DIR "/" VESK_MODULE ".so").c_str()), 0u);
    sevenZipObject = library.NewObject();
    veskObject.SetLibrary(&vesk);
    // The 7-Zip side turns to the extraction library where the manager gives it one.
    veskSide = NewVeskSide();
    ASSERT_EQ(veskSide->Load(W(TAZLO_BIN_DIR "/" VESK_MODULE ".so").c_str()), 0u);
    sevenZipObject->SetVeskSide(veskSide.get());
  }
  std::vector<Side> Sides() {
    return {{"7-Zip", [this] { return sevenZipObject.get(); }}, {"extraction library", [this] { return &veskObject; }}};
  }
  std::string Zip(const std::string& name) {
    WriteFileBytes(dir / "src/a.txt", "alpha\n");
    WriteFileBytes(dir / "src/b.txt", "beta\n");
    EXPECT_EQ(RunIn(dir / "src", "zip -q ../" + name + " a.txt b.txt"), 0);
    return dir / name;
  }

  ScratchDir dir;
  Library library;
  std::unique_ptr<sevenzip::CArchiveObject7z> sevenZipObject;
  CVeskLibrary vesk;
  CArchiveObjectVesk veskObject;
  std::unique_ptr<CVeskSide> veskSide;
};

TEST_F(BackendsAgree, IndexListsBeyondTheItemsAreRefusedBeforeAnythingIsRead) {
  if (!HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  const std::string archive = Zip("two.zip");
  uint32_t one[1] = {0};
  uint32_t outside[1] = {5};
  uint32_t both[2] = {1, 0};
  const struct {
    const char* what;
    uint32_t* indices;
    uint32_t count;
    EngineResult result;
  } cases[] = {
      {"no index", one, 0, ERROR_INVALID_PARAMETER},
      {"no array", nullptr, 1, ERROR_INVALID_PARAMETER},
      {"more than the items", both, 3, ERROR_INVALID_PARAMETER},
      // Read whole, this array would run 16 GiB past its one entry.
      {"count just short of every item", one, kEngineAllItems - 1, ERROR_INVALID_PARAMETER},
      {"an item the archive lacks", outside, 1, ERROR_INVALID_PARAMETER},
      // "Every item" never reads the array it is given.
      {"every item, with an array", one, kEngineAllItems, 0},
      {"both items", both, 2, 0},
  };
  for (const Side& side : Sides()) {
    CArchiveObject* object = side.object();
    ASSERT_EQ(object->Open(W(archive).c_str(), nullptr, nullptr), 0u) << side.name;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(side.name) + ": " + c.what);
      fs::remove_all(dir / "out");
      FixedOptions options(OVERWRITE_REPLACE);
      RecordingProgress progress;
      RecordingErrors errors;
      EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", c.indices, c.count, &options, &progress,
                                           &errors, 0),
                c.result);
      EXPECT_EQ(fs::exists(dir / "out/a.txt"), c.result == 0);
      EXPECT_TRUE(errors.entries.empty());
    }
    object->Close();
  }
}

TEST_F(BackendsAgree, EveryItemOfAnEmptyArchiveIsNothingToDo) {
  // A tar of nothing (its end blocks alone) for the 7-Zip side; the extraction library refuses
  // one, and takes an ALZ whose records end before any item.
  ASSERT_EQ(RunIn(dir.path(), "tar -cf empty.tar -T /dev/null"), 0);
  WriteFileBytes(dir / "empty.alz", vesktest::AlzTestWriter::Build({}));
  const std::string empties[] = {dir / "empty.tar", dir / "empty.alz"};
  for (size_t i = 0; i < 2; i++) {
    const Side side = Sides()[i];
    SCOPED_TRACE(side.name);
    CArchiveObject* object = side.object();
    ASSERT_EQ(object->Open(W(empties[i]).c_str(), nullptr, nullptr), 0u);
    EXPECT_EQ(object->GetItemCount(), 0u);
    FixedOptions options(OVERWRITE_REPLACE);
    RecordingProgress progress;
    RecordingErrors errors;
    EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                         &errors, 0),
              0u);
    EXPECT_EQ(object->TestArchiveItem(nullptr, kEngineAllItems, &progress, &errors), 0u);
    EXPECT_TRUE(errors.entries.empty());
    object->Close();
  }
}

TEST_F(BackendsAgree, AnOverwriteAnswerOutsideTheFourIsAnUnknownErrorForThatItem) {
  if (!HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  const std::string archive = Zip("two.zip");
  const struct {
    const char* what;
    uint32_t mode;    // the options' preset mode
    uint32_t answer;  // the question's answer, when the mode asks
  } cases[] = {{"answer 0", OVERWRITE_ASK, 0}, {"answer 5", OVERWRITE_ASK, 5}, {"preset mode 9", 9, OVERWRITE_SKIP}};
  for (const Side& side : Sides()) {
    CArchiveObject* object = side.object();
    ASSERT_EQ(object->Open(W(archive).c_str(), nullptr, nullptr), 0u) << side.name;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(side.name) + ": " + c.what);
      WriteFileBytes(dir / "out/a.txt", "kept");
      WriteFileBytes(dir / "out/b.txt", "kept too");
      FixedOptions options(c.mode);
      RecordingProgress progress;
      progress.overwriteAnswer = c.answer;
      RecordingErrors errors;
      EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options,
                                           &progress, &errors, 0),
                0u);
      EXPECT_EQ(ReadFileBytes(dir / "out/a.txt"), "kept");
      EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), "kept too");
      ASSERT_EQ(errors.entries.size(), 2u);
      for (const auto& entry : errors.entries) EXPECT_EQ(entry.code, ENGINE_E_UNKNOWN);
    }
    object->Close();
  }
}

TEST_F(BackendsAgree, OneFolderIsAnsweredAsExtractionLaysTheItemsOut) {
  WriteFileBytes(dir / "tree/top/a.txt", "alpha\n");
  WriteFileBytes(dir / "tree/top/b.txt", "beta\n");
  WriteFileBytes(dir / "flat/a.txt", "alpha\n");
  WriteFileBytes(dir / "flat/b.txt", "beta\n");
  const struct {
    const char* what;
    const char* command;
    uint32_t oneDir;
  } cases[] = {
      // "./", "./a.txt", "./b.txt": the "." goes, so two files land at the top.
      {"tar -C flat .", "tar -cf x.tar -C flat .", 0},
      {"tar -C tree .", "tar -cf x.tar -C tree .", 1},
      {"tar -C tree ./top", "tar -cf x.tar -C tree ./top", 1},
      {"tar -C tree top", "tar -cf x.tar -C tree top", 1},
      {"two folders", "tar -cf x.tar tree flat", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RunIn(dir.path(), std::string("rm -f x.tar && ") + c.command), 0) << c.command;
    for (const Side& side : Sides()) {
      SCOPED_TRACE(std::string(side.name) + ": " + c.what);
      CArchiveObject* object = side.object();
      ASSERT_EQ(object->Open(W(dir / "x.tar").c_str(), nullptr, nullptr), 0u);
      uint32_t oneDir = 7;
      EXPECT_EQ(IsOneDirArchive(object, &oneDir), 0u);
      EXPECT_EQ(oneDir, c.oneDir);
      object->Close();
    }
  }
}


// The files below root (relative name, content).
std::map<std::string, std::string> FilesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().string().substr(root.size() + 1)] = ReadFileBytes(entry.path());
  return files;
}

// A backslash in a name written on Unix (tar, a zip from a Unix host, Rock Ridge) is part of
// that name; in a zip from a Windows host it is the separator it was there.
TEST_F(BackendsAgree, ABackslashIsPartOfAUnixNameAndSeparatesInAWindowsZip) {
  if (!HaveTool("zip") || !HaveTool("genisoimage")) GTEST_SKIP() << "Info-ZIP zip or genisoimage is not installed";
  WriteFileBytes(dir / "tar/s/a\\b", "one");
  WriteFileBytes(dir / "tar/s/a/b", "two");
  ASSERT_EQ(RunIn(dir / "tar", "tar --no-unquote -cf ../x.tar 's/a\\b' s/a/b"), 0);
  WriteFileBytes(dir / "zip/unit\\x2dname.slice", "unit");
  ASSERT_EQ(RunIn(dir / "zip", "zip -q ../unix.zip 'unit\\x2dname.slice'"), 0);
  const std::string cafe = "caf\xC3\xA9 \xED\x95\x9C\xEA\xB8\x80.txt";  // café 한글.txt
  WriteFileBytes(dir / ("iso/" + cafe), "cafe");
  WriteFileBytes(dir / "iso/x\\y.txt", "xy");
  ASSERT_EQ(RunIn(dir.path(), "genisoimage -quiet -R -o rr.iso iso"), 0);
  for (uint8_t host : {testsupport::kZipHostFat, testsupport::kZipHostNtfs})
    WriteFileBytes(dir / ("windows" + std::to_string(host) + ".zip"),
                   testsupport::BuildZip({{"d\\f", "dee"}, {"e\\g\\", "", true}}, host, 0));
  const std::wstring standIn(1, winplat::kBackslashStandIn);
  const struct {
    const char* archive;
    std::vector<std::wstring> items;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"x.tar", {L"s\\a\\b", L"s\\a" + standIn + L"b"}, {{"s/a\\b", "one"}, {"s/a/b", "two"}}},
      {"unix.zip", {L"unit" + standIn + L"x2dname.slice"}, {{"unit\\x2dname.slice", "unit"}}},
      {"rr.iso", {W(cafe), L"x" + standIn + L"y.txt"}, {{cafe, "cafe"}, {"x\\y.txt", "xy"}}},
      {"windows0.zip", {L"d\\f", L"e\\g"}, {{"d/f", "dee"}}},
      {"windows10.zip", {L"d\\f", L"e\\g"}, {{"d/f", "dee"}}},
  };
  for (const auto& c : cases) {
    for (const Side& side : Sides()) {
      SCOPED_TRACE(std::string(side.name) + ": " + c.archive);
      CArchiveObject* object = side.object();
      ASSERT_EQ(object->Open(W(dir / c.archive).c_str(), nullptr, nullptr), 0u);
      ASSERT_EQ(object->LoadItemInfo(0), 0u);
      std::vector<std::wstring> items = ItemPaths(*object);
      for (std::wstring& item : items)
        while (!item.empty() && item.back() == L'\\') item.pop_back();
      EXPECT_EQ(items, c.items);
      const std::string out = dir / "out";
      std::filesystem::remove_all(out);
      FixedOptions options;
      RecordingProgress progress;
      RecordingErrors errors;
      EXPECT_EQ(object->ExtractArchiveItem(W(out).c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                           &errors, 0),
                0u);
      EXPECT_TRUE(errors.entries.empty());
      EXPECT_EQ(FilesUnder(out), c.files);
      object->Close();
    }
  }
}

// Info-ZIP and 7z record what they read from a pipe with the pipe's mode. The entry holds the
// pipe's data: it comes out as a regular file with every byte, in a full run and in a selection
// (the window's road), and an empty one from a pipe that gave nothing is an empty file. A 7z
// entry of no data stored as a pipe is still made as one.
TEST_F(BackendsAgree, AnEntryReadFromAPipeComesOutAsAFileWithItsData) {
  if (!HaveTool("zip") || !HaveTool("7z")) GTEST_SKIP() << "Info-ZIP zip or 7z is not installed";
  std::string data;
  for (int i = 0; data.size() < 6756; i++) data += "line " + std::to_string(i * 7919 % 10007) + "\n";
  data.resize(6756);
  WriteFileBytes(dir / "data.bin", data);
  ASSERT_EQ(RunIn(dir.path(), "cat data.bin | zip -q pipe.zip - && : | zip -q empty.zip - && "
                              "cat data.bin | 7z a -bd -si pipe.7z > /dev/null && "
                              "mkfifo src-fifo && timeout 20 7z a -bd -snl fifo.7z src-fifo > /dev/null"),
            0);
  const struct {
    const char* archive;
    const char* name;
    const char* data;  // null: a named pipe
  } cases[] = {
      {"pipe.zip", "-", data.c_str()},
      {"empty.zip", "-", ""},
      {"pipe.7z", "", data.c_str()},
      {"fifo.7z", "src-fifo", nullptr},
  };
  uint32_t first[1] = {0};
  for (const auto& c : cases) {
    for (const Side& side : Sides()) {
      // The extraction library's bridge to the 7-Zip library keeps no Unix types of a 7z.
      if (!c.data && side.name != std::string("7-Zip")) continue;
      for (bool selection : {false, true}) {
        SCOPED_TRACE(std::string(side.name) + ": " + c.archive + (selection ? ", selected" : ", every item"));
        CArchiveObject* object = side.object();
        ASSERT_EQ(object->Open(W(dir / c.archive).c_str(), nullptr, nullptr), 0u);
        ASSERT_EQ(object->LoadItemInfo(0), 0u);
        const std::string out = dir / "out";
        std::filesystem::remove_all(out);
        FixedOptions options;
        RecordingProgress progress;
        RecordingErrors errors;
        EXPECT_EQ(object->ExtractArchiveItem(W(out).c_str(), L"", selection ? first : nullptr,
                                             selection ? 1 : kEngineAllItems, &options, &progress, &errors, 0),
                  0u);
        EXPECT_TRUE(errors.entries.empty());
        // A nameless entry is named by each back end after the archive.
        std::filesystem::path made = std::filesystem::path(out) / c.name;
        if (!*c.name)
          for (const auto& entry : std::filesystem::directory_iterator(out)) made = entry.path();
        const auto status = std::filesystem::symlink_status(made);
        if (c.data) {
          ASSERT_EQ(status.type(), std::filesystem::file_type::regular);
          EXPECT_EQ(ReadFileBytes(made), c.data);
        } else {
          EXPECT_EQ(status.type(), std::filesystem::file_type::fifo);
        }
        object->Close();
      }
    }
  }
}

// A zip whose central directory calls an entry holding data a folder: both back ends say the
// archive is damaged, with one code (at the open and under the entry), and the entry is made as
// nothing (never a folder that drops its data), on the test and the extraction alike. A local header that names the entry otherwise than
// the directory is a warning from both, the directory's name standing.
TEST_F(BackendsAgree, AZipDirectoryThatDisagreesWithItsLocalHeadersIsSaidAlike) {
  if (!HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  const testsupport::ZipDirectoryMismatches zips =
      testsupport::MismatchZipDirectory(ReadFileBytes(Zip("sound.zip")), 'c');  // "c.txt"
  ASSERT_FALSE(zips.attribute.empty());
  const std::string &attribute = zips.attribute, &slash = zips.slash, &renamed = zips.renamed;
  const struct {
    const char* name;
    const std::string& bytes;
    bool damaged;
    const char* entry;  // the first entry's name on disk, when it comes out
  } cases[] = {
      {"attribute.zip", attribute, true, nullptr},
      {"slash.zip", slash, true, nullptr},
      {"renamed.zip", renamed, false, "c.txt"},
  };
  auto isWarning = [](EngineResult code) { return (code & 0xFFFFF000u) == 0x20005000u; };
  for (const auto& c : cases) {
    WriteFileBytes(dir / c.name, c.bytes);
    for (const Side& side : Sides()) {
      // Tested, extracted whole, and extracted as the window extracts a selection.
      for (int run = 0; run < 3; run++) {
        const uint8_t test = run == 0 ? 1 : 0;
        uint32_t both[2] = {0, 1};
        SCOPED_TRACE(std::string(c.name) + ", " + side.name + (run == 0 ? ", test" : run == 1 ? ", extract" : ", selection"));
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        CArchiveObject* object = side.object();
        RecordingErrors errors;
        EngineResult result = object->Open(W(dir / c.name).c_str(), nullptr, &errors);
        ASSERT_EQ(result, 0u);
        FixedOptions options;
        RecordingProgress progress;
        result = object->ExtractArchiveItem(W(dir / "out").c_str(), L"", run == 2 ? both : nullptr,
                                            run == 2 ? 2 : kEngineAllItems, &options, &progress, &errors, test);
        object->Close();
        size_t warnings = 0, failures = result != 0 ? 1 : 0;
        for (const auto& entry : errors.entries) (isWarning(entry.code) ? warnings : failures)++;
        for (const auto& entry : errors.entries)
          if (!isWarning(entry.code)) EXPECT_EQ(entry.code, ENGINE_E_INVALID_DATA);
        if (result != 0) EXPECT_EQ(result, ENGINE_E_INVALID_DATA);
        EXPECT_EQ(failures != 0, c.damaged);
        EXPECT_EQ(warnings != 0, !c.damaged);
        if (test) continue;
        // The sound entry always comes out; the disagreeing one only under the directory's name.
        EXPECT_EQ(ReadFileBytes(dir / "out/b.txt"), "beta\n");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {"b.txt"};
        if (c.entry) expected.push_back(c.entry);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        if (c.entry) {
          EXPECT_EQ(ReadFileBytes(dir / (std::string("out/") + c.entry)), "alpha\n");
        }
      }
    }
  }
}

// A zip whose file ends inside an entry's data (a download that stopped) is said as cut short on
// both back ends, at the open and under the entry the cut fell in, never as a failed check; the
// entries before the cut come out whole, and the run fails.
TEST_F(BackendsAgree, AZipCutInsideAnEntrysDataIsSaidAsCut) {
  if (!HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  // Random members, stored and deflated: the cut falls in the middle of the second's data.
  ASSERT_EQ(RunIn(dir.path(), "mkdir -p src && for n in 1 2 3; do head -c 40000 /dev/urandom > src/m$n.bin; done && "
                              "cd src && zip -q -0 ../stored.zip m1.bin m2.bin m3.bin && "
                              "zip -q -9 ../deflated.zip m1.bin m2.bin m3.bin"),
            0);
  for (const char* name : {"stored.zip", "deflated.zip"}) {
    WriteFileBytes(dir / (std::string("cut-") + name), ReadFileBytes(dir / name).substr(0, 40000 + 40000 / 2 + 100));
    for (const Side& side : Sides()) {
      for (const uint8_t test : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(std::string(name) + ", " + side.name + (test ? ", test" : ", extract"));
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        CArchiveObject* object = side.object();
        RecordingErrors opened;
        ASSERT_EQ(object->Open(W(dir / (std::string("cut-") + name)).c_str(), nullptr, &opened), 0u);
        ASSERT_EQ(opened.entries.size(), 1u);
        EXPECT_EQ(opened.entries[0].code, kEngineCutShort);
        RecordingErrors errors;
        FixedOptions options;
        RecordingProgress progress;
        const EngineResult result = object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems,
                                                               &options, &progress, &errors, test);
        object->Close();
        bool saidForTheEntry = false;
        for (const auto& entry : errors.entries) {
          EXPECT_EQ(entry.code, kEngineCutShort) << std::hex << entry.code;
          if (entry.text == L"m2.bin") saidForTheEntry = true;
        }
        EXPECT_TRUE(saidForTheEntry);
        EXPECT_TRUE(result != 0 || !errors.entries.empty()) << "the run fails";
        if (test) continue;
        EXPECT_EQ(ReadFileBytes(dir / "out/m1.bin"), ReadFileBytes(dir / "src/m1.bin"));
        EXPECT_FALSE(fs::exists(dir / "out/m2.bin"));
        EXPECT_FALSE(fs::exists(dir / "out/m3.bin"));
      }
    }
  }
}

// A plain gzip file cut short is said as cut under its one item, wherever the cut falls and
// whatever its Deflate blocks hold (stored ones, of data that does not compress, too); a byte
// changed in a whole file fails the check (each back end's code for a failed CRC). The open
// reads no data and says nothing of either.
TEST_F(BackendsAgree, AGzipFileCutShortIsSaidAsCutAndDamageAsAFailedCheck) {
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
  ASSERT_EQ(RunIn(dir.path(), "head -c 200000 /dev/urandom > random.bin && gzip -k random.bin"), 0);
  const std::string whole = ReadFileBytes(dir / "random.bin.gz");
  std::string flipped = whole;
  flipped[whole.size() / 2] = static_cast<char>(flipped[whole.size() / 2] ^ 0x55);
  const struct {
    const char* what;
    std::string bytes;
    EngineResult code;
  } cases[] = {
      {"cut at a third", whole.substr(0, whole.size() / 3), kEngineCutShort},
      {"cut inside the trailer", whole.substr(0, whole.size() - 3), kEngineCutShort},
      {"a changed byte", flipped, ENGINE_E_CRC},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir / "random.gz", c.bytes);
    for (const Side& side : Sides()) {
      for (const uint8_t test : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(std::string(c.what) + ", " + side.name + (test ? ", test" : ", extract"));
        fs::remove_all(dir / "out");
        CArchiveObject* object = side.object();
        RecordingErrors opened;
        ASSERT_EQ(object->Open(W(dir / "random.gz").c_str(), nullptr, &opened), 0u);
        EXPECT_TRUE(opened.entries.empty());
        RecordingErrors errors;
        FixedOptions options;
        RecordingProgress progress;
        const EngineResult result = object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems,
                                                               &options, &progress, &errors, test);
        object->Close();
        ASSERT_EQ(errors.entries.size(), 1u);
        const EngineResult said = errors.entries[0].code;
        if (c.code == ENGINE_E_CRC)
          EXPECT_TRUE(said == ENGINE_E_CRC || said == (kEngineLibraryErrorBit | VESK_E_CRC)) << std::hex << said;
        else
          EXPECT_EQ(said, c.code) << std::hex << said;
        EXPECT_EQ(errors.entries[0].text, L"random.bin");
        EXPECT_TRUE(result != 0 || !errors.entries.empty()) << "the run fails";
        EXPECT_FALSE(fs::exists(dir / "out/random"));
      }
    }
  }
}

// The zip with its first central record's local-header offset in a zip64 field, as a writer
// gives it for an entry that starts past 4 GiB.
std::string WithFirstOffsetInZip64(std::string zip) {
  auto le = [&](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(zip[at + i]);
    return v;
  };
  auto put = [&](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) zip[at + i] = static_cast<char>(v >> (8 * i));
  };
  const size_t central = zip.find("PK\x01\x02");
  if (central == std::string::npos) return {};
  const uint64_t offset = le(central + 42, 4), nameLength = le(central + 28, 2), extraLength = le(central + 30, 2);
  std::string field = {'\x01', '\0', '\x08', '\0'};  // the zip64 field, holding the offset alone
  for (int i = 0; i < 8; i++) field += static_cast<char>(offset >> (8 * i));
  put(central + 42, 0xFFFFFFFF, 4);
  put(central + 30, extraLength + field.size(), 2);
  zip.insert(central + 46 + nameLength + extraLength, field);
  const size_t end = zip.rfind("PK\x05\x06");
  put(end + 12, le(end + 12, 4) + field.size(), 4);  // the directory's size
  return zip;
}

// A directory's name that differs from its local header's only in bytes outside printable ASCII
// (a byte of 0xFF, 0x7F or 0x01, or one byte of a UTF-8 sequence) is the same warning on both
// back ends: the stored bytes are compared, however each back end decodes them. The local header
// is found behind bytes in front of the zip (a self-extractor's stub, the offsets counted from
// the zip's own start) and through an offset the record gives in its zip64 field.
TEST_F(BackendsAgree, AZipNameThatDiffersInAnyByteIsAWarningWhereverItsHeaderStands) {
  if (!HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  WriteFileBytes(dir / "src/\xC3\xA9.txt", "accent\n");
  ASSERT_EQ(RunIn(dir / "src", "zip -q ../accent.zip \xC3\xA9.txt"), 0);
  const std::string sound = ReadFileBytes(Zip("sound.zip")), accent = ReadFileBytes(dir / "accent.zip");
  const std::string renamed = testsupport::MismatchZipDirectory(sound, 'c').renamed;
  const std::string stub = ReadFileBytes("/usr/bin/true");  // a program in front, as a self-extractor's
  struct Case {
    std::string name, bytes;
    bool differs;
    bool libraryOpens = true;  // the extraction library opens no zip behind a program's bytes
  };
  std::vector<Case> cases = {
      {"front.zip", stub + sound, false, false},
      {"front-renamed.zip", stub + renamed, true, false},
      {"zip64.zip", WithFirstOffsetInZip64(sound), false},
      {"zip64-renamed.zip", WithFirstOffsetInZip64(renamed), true},
  };
  for (char byte : {'\xFF', '\x7F', '\x01'})
    cases.push_back({"byte" + std::to_string(static_cast<unsigned char>(byte)) + ".zip",
                     testsupport::MismatchZipDirectory(sound, byte).renamed, true});
  // "\xC3\xA8.txt" in the directory, "\xC3\xA9.txt" in the local header.
  std::string utf8 = accent;
  const size_t central = utf8.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  utf8[central + 46 + 1] = '\xA8';
  cases.push_back({"utf8.zip", utf8, true});
  auto isWarning = [](EngineResult code) { return (code & 0xFFFFF000u) == 0x20005000u; };
  for (const auto& [name, bytes, differs, libraryOpens] : cases) {
    WriteFileBytes(dir / name, bytes);
    for (const Side& side : Sides()) {
      if (!libraryOpens && side.object() == &veskObject) continue;
      SCOPED_TRACE(name + ", " + side.name);
      CArchiveObject* object = side.object();
      RecordingErrors errors;
      ASSERT_EQ(object->Open(W(dir / name).c_str(), nullptr, &errors), 0u);
      FixedOptions options;
      RecordingProgress progress;
      EXPECT_EQ(object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                           &errors, 1),
                0u);
      object->Close();
      size_t warnings = 0, failures = 0;
      for (const auto& entry : errors.entries) (isWarning(entry.code) ? warnings : failures)++;
      EXPECT_EQ(failures, 0u);
      EXPECT_EQ(warnings != 0, differs);
    }
  }
}

// Bytes this process has read from files and pipes so far.
uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The names are checked with a few bytes read where each local header lies: what an open reads
// stays near the directory's size, however far apart the headers stand (here 96 KiB, more than
// a stream reads ahead).
TEST_F(BackendsAgree, AZipsNameCheckReadsLittleMoreThanItsDirectory) {
  if (!HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  constexpr int kEntries = 64;
  for (int i = 0; i < kEntries; i++)
    WriteFileBytes(dir / ("far/" + std::to_string(i) + ".bin"), std::string(96 << 10, static_cast<char>('a' + i % 26)));
  ASSERT_EQ(RunIn(dir / "far", "zip -q -0 ../far.zip *.bin"), 0);
  const uint64_t archive = fs::file_size(dir / "far.zip");
  for (const Side& side : Sides()) {
    SCOPED_TRACE(side.name);
    CArchiveObject* object = side.object();
    const uint64_t before = BytesReadSoFar();
    ASSERT_EQ(object->Open(W(dir / "far.zip").c_str(), nullptr, nullptr), 0u);
    const uint64_t read = BytesReadSoFar() - before;
    object->Close();
    // A few reads of the tail and the directory, and the headers' own bytes: not a refill of a
    // read-ahead for every entry, which would come to more than the whole archive.
    EXPECT_LT(read, 1u << 20) << "of " << archive << " bytes";
  }
}

}  // namespace

namespace {

// What an open and a listing of every item give: the paths listed and the codes said.
struct Listed {
  EngineResult opened = 0;
  std::vector<std::wstring> paths;
  std::vector<EngineResult> codes;
};

Listed OpenAndList(CArchiveObject* object, const std::string& path) {
  Listed listed;
  RecordingErrors errors;
  listed.opened = object->Open(W(path).c_str(), nullptr, &errors);
  if (listed.opened == 0) {
    object->FinishOpen(nullptr, &errors);
    object->LoadItemInfo(0);
    EngineItemInfo** items = nullptr;
    uint32_t count = 0;
    if (object->GetAllItem(&items, &count) == 0)
      for (uint32_t i = 0; i < count; i++) listed.paths.push_back(items[i]->path ? items[i]->path : L"");
  }
  for (const auto& entry : errors.entries) listed.codes.push_back(entry.code);
  object->Close();
  return listed;
}

}  // namespace

// A compressed tar whose tar cannot be read whole lists the entries whose headers decode before
// the damage (as `tar tf` lists them before its error) with an error, or nothing but the error;
// never the compressor's own item in its place. Extracting every item, listed first (as the
// window does) or not (as the console does), fails and keeps no file of a damaged file.
TEST_F(BackendsAgree, ACompressedTarThatCannotBeReadListsWhatCameBeforeTheDamage) {
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2") || !HaveTool("xz") || !HaveTool("compress"))
    GTEST_SKIP() << "GNU tar, gzip, bzip2, xz and compress are needed";
  std::string names;
  ASSERT_TRUE(testsupport::MakeDamageTestTars(dir.path(), &names));
  auto flipped = [&](const std::string& name, double share) {
    std::string bytes = ReadFileBytes(dir / name);
    bytes[static_cast<size_t>(bytes.size() * share)] ^= 0x5A;
    return bytes;
  };
  // Three bytes of ones: codes past the end of the table, which the 7-Zip library's decoder
  // finds wrong (it passes over most flipped bits of a .Z).
  auto ones = [&](const std::string& name) {
    std::string bytes = ReadFileBytes(dir / name);
    return bytes.replace(bytes.size() / 2, 3, "\xFF\xFF\xFF");
  };
  const struct {
    const char* name;
    std::string bytes;
    size_t atLeast;  // entries listed before the damage, at the least
  } cases[] = {
      {"several.tar.gz", flipped("t.tar.gz", 2.0 / 3), 3},
      {"several.tar.xz", flipped("t.tar.xz", 2.0 / 3), 3},
      {"several.tar.bz2", flipped("t.tar.bz2", 2.0 / 3), 3},
      // The extraction library decodes no tar inside a .Z: the 7-Zip library's copy is read.
      {"several.tar.Z", ones("t.tar.Z"), 3},
      {"flip.tar.gz", flipped("two.tar.gz", 0.5), 2},
      {"flip.tar.xz", flipped("two.tar.xz", 0.5), 1},
      {"flip.tar.bz2", flipped("two.tar.bz2", 0.5), 0},
      {"cut.tar.bz2", ReadFileBytes(dir / "two.tar.bz2").substr(0, 6), 0},
      {"cut.tgz", ReadFileBytes(dir / "two.tar.gz").substr(0, 10), 0},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir / c.name, c.bytes);
    std::vector<std::wstring> expected;
    std::istringstream peer(RunOutput(dir.path(), std::string("tar tf ") + c.name + " 2>/dev/null"));
    for (std::string line; std::getline(peer, line);) expected.push_back(W(line));
    ASSERT_GE(expected.size(), c.atLeast) << c.name;
    const bool cut = std::string(c.name).starts_with("cut");
    for (const Side& side : Sides()) {
      SCOPED_TRACE(std::string(side.name) + ": " + c.name);
#ifndef TAZLO_HAVE_LZMA
      // A library built without an xz decoder cannot look inside: the engine sends xz to the
      // outside library there.
      if (std::string(c.name).ends_with(".xz") && std::string(side.name) == "extraction library") continue;
#endif
      // The extraction library reads a .Z as the one file it holds; the engine sends it to the
      // 7-Zip side.
      if (std::string(c.name).ends_with(".Z") && std::string(side.name) == "extraction library") continue;
      Listed listed = OpenAndList(side.object(), dir / c.name);
      // The open fails, or it lists the tar's items up to the damage and says the damage.
      if (listed.opened == 0) {
        EXPECT_FALSE(listed.codes.empty());
        EXPECT_EQ(listed.paths, expected);
      } else {
        EXPECT_TRUE(expected.empty());
      }
      if (cut) continue;
      for (bool listFirst : {true, false}) {
        SCOPED_TRACE(listFirst ? "listed first" : "not listed");
        CArchiveObject* object = side.object();
        RecordingErrors errors;
        if (object->Open(W(dir / c.name).c_str(), nullptr, &errors) != 0) continue;
        if (listFirst) {
          object->FinishOpen(nullptr, &errors);
          object->LoadItemInfo(0);
        }
        const std::string out = dir / "out";
        std::filesystem::remove_all(out);
        FixedOptions options;
        RecordingProgress progress;
        const EngineResult result =
            object->ExtractArchiveItem(W(out).c_str(), L"", nullptr, kEngineAllItems, &options, &progress, &errors, 0);
        EXPECT_TRUE(result != 0 || !errors.entries.empty());
        EXPECT_EQ(testsupport::TreeDifference({}, testsupport::TreeOf(out)), "");
        object->Close();
      }
    }
  }
}

// A .tar.gz whose tar lost its end blocks, with a GNU sparse member past the head the open looks
// at, extracted without a listing (as the console does): the 7-Zip side's pass stops at that
// member and the extraction library reads on from it. Every member comes out, and the archive is
// said as cut short, as the extraction library says it reading the headers itself.
TEST_F(BackendsAgree, ACompressedTarWithoutItsEndBlocksIsCutShortWhereTheLibraryReadsOn) {
  if (!HaveTool("tar") || !HaveTool("gzip")) GTEST_SKIP() << "GNU tar and gzip are needed";
  ASSERT_EQ(RunIn(dir.path(), "mkdir -p src && yes filler | head -c 400000 > src/first.txt && "
                              "truncate -s 1M src/holes && printf tail >> src/holes && echo omega > src/last.txt && "
                              "tar --sparse --format=gnu -cf t.tar -C src first.txt holes last.txt"),
            0);
  const std::string tar = ReadFileBytes(dir / "t.tar");
  const size_t last = tar.find(std::string("last.txt\0", 9));
  ASSERT_NE(last, std::string::npos);
  ASSERT_EQ(last % 512, 0u);
  // The last member's header and its one block of data: the end blocks behind them go.
  WriteFileBytes(dir / "cut.tar", tar.substr(0, last + 1024));
  ASSERT_EQ(RunIn(dir.path(), "gzip -k t.tar cut.tar"), 0);
  for (const char* name : {"t.tar.gz", "cut.tar.gz"}) {
    const bool cut = std::string(name) == "cut.tar.gz";
    for (const Side& side : Sides()) {
      SCOPED_TRACE(std::string(side.name) + ": " + name);
      const std::string out = dir / "out";
      fs::remove_all(out);
      CArchiveObject* object = side.object();
      RecordingErrors errors;
      ASSERT_EQ(object->Open(W(dir / name).c_str(), nullptr, &errors), 0u);
      FixedOptions options;
      RecordingProgress progress;
      const EngineResult result =
          object->ExtractArchiveItem(W(out).c_str(), L"", nullptr, kEngineAllItems, &options, &progress, &errors, 0);
      object->Close();
      bool saidCut = result == kEngineCutShort;
      for (const auto& entry : errors.entries) {
        EXPECT_EQ(entry.code, kEngineCutShort) << std::hex << entry.code;
        if (entry.code == kEngineCutShort) saidCut = true;
      }
      EXPECT_EQ(saidCut, cut);
      if (!cut) EXPECT_EQ(result, 0u);
      EXPECT_EQ(ReadFileBytes(out + "/last.txt"), "omega\n");
      EXPECT_EQ(fs::file_size(out + "/holes"), (1u << 20) + 4);
    }
  }
}

// An LZH header the outside library cannot read, the last one or one with entries behind it, is
// damage on both back ends, and so is a level-2 header whose CRC fails or whose size field says
// another end than its extended headers (the list ending before it), and bytes that stand where
// the end byte belongs (a header cut before its method id is whole, or text); bytes after the end
// byte hold no entry and never are, whatever text they hold.
TEST_F(BackendsAgree, AnLzhHeaderThatEndsTheListEarlyIsDamage) {
  std::vector<testsupport::LzhEntry> entries = {{"", "a.txt", "first\n"}, {"", "b.txt", "second\n"},
                                                {"", "c.txt", "third\n"}, {"", "e.txt", "fourth\n"}};
  const std::string whole = testsupport::BuildLzh(entries);
  for (testsupport::LzhEntry& e : entries) e.headerCrc = true;
  const std::string checked = testsupport::BuildLzh(entries);
  const size_t method = whole.find("-lh0-", whole.find("c.txt") - 30);
  const size_t lastMethod = whole.rfind("-lh0-");
  const struct {
    const char* name;
    std::string bytes;
    size_t items;
    bool damaged;
  } cases[] = {
      {"method.lzh", std::string(whole).replace(method, 5, "-zz9-"), 2, true},
      {"junk.lzh", whole.substr(0, whole.size() - 1) + "J", 4, true},
      {"junk-after-end.lzh", whole + "J", 4, false},
      {"padded.lzh", whole + std::string(64, '\x1A'), 4, false},
      {"last.lzh", std::string(whole).replace(lastMethod, 1, "x"), 3, true},
      {"php.lzh", whole.substr(0, whole.size() - 1) + "see the web page index-php-x.html\n", 4, true},
      {"cut.lzh", whole.substr(0, lastMethod - 2 + 4), 3, true},
      {"checked.lzh", checked, 4, false},
      // Only a.txt, before the header that fails its CRC, is listed.
      {"checked-name.lzh", std::string(checked).replace(checked.find("b.txt"), 1, "d"), 1, true},
      // b.txt's size field says another end than its extended headers, the CRC counted over it.
      {"counted-size.lzh", testsupport::ResizeLzhHeader(checked, checked.find("first\n") + 6, 3, false), 1, true},
      {"counted-to-size.lzh", testsupport::ResizeLzhHeader(checked, checked.find("first\n") + 6, -3, true), 1, true},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir / c.name, c.bytes);
    for (const Side& side : Sides()) {
      SCOPED_TRACE(std::string(side.name) + ": " + c.name);
      Listed listed = OpenAndList(side.object(), dir / c.name);
      ASSERT_EQ(listed.opened, 0u);
      EXPECT_EQ(listed.paths.size(), c.items);
      bool error = false;
      // Warnings (0x20005xxx) say what was left out; anything else is an error.
      for (EngineResult code : listed.codes) error = error || code < 0x20005000u || code >= 0x20006000u;
      EXPECT_EQ(error, c.damaged);
    }
  }
}

// A zip made here gives its time to 100 ns through either back end: both read the Windows field
// the engine writes beside the Unix one.
TEST_F(BackendsAgree, ZipTimeFieldsComeOutExactOnBothBackEnds) {
  WriteFileBytes(dir / "src/odd.txt", "odd\n");
  ASSERT_EQ(RunIn(dir.path(), "touch -d @1714903203.1234567 src/odd.txt"), 0);
  Sources sources;
  sources.Add(dir / "src", "odd.txt");
  CompressOptions options;
  const std::string zip = dir / "t.zip";
  ASSERT_EQ(library.NewObject()->CreateArchive(W(zip).c_str(), W(zip).c_str(), sources.Data(), sources.Count(),
                                               &options, nullptr, nullptr),
            0u);
  // Info-ZIP's zip writes the Unix time field alone: the odd second, with no fraction.
  const bool infoZip = testsupport::HaveTool("zip");
  if (infoZip) {
    ASSERT_EQ(RunIn(dir.path() + "/src", "zip -q ../info.zip odd.txt"), 0);
  }
  int n = 0;
  for (const Side& side : Sides()) {
    SCOPED_TRACE(side.name);
    if (infoZip) {
      CArchiveObject* object = side.object();
      ASSERT_EQ(object->Open(W(dir / "info.zip").c_str(), nullptr, nullptr), 0u);
      const std::string out = dir / ("info" + std::to_string(n));
      FixedOptions replace(OVERWRITE_REPLACE);
      RecordingProgress progress;
      RecordingErrors errors;
      ASSERT_EQ(
          object->ExtractArchiveItem(W(out).c_str(), L"", nullptr, kEngineAllItems, &replace, &progress, &errors, 0),
          0u);
      struct stat st {};
      ASSERT_EQ(stat((out + "/odd.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1714903203);
      object->Close();
    }
    CArchiveObject* object = side.object();
    ASSERT_EQ(object->Open(W(zip).c_str(), nullptr, nullptr), 0u);
    const std::string out = dir / ("out" + std::to_string(n++));
    FixedOptions replace(OVERWRITE_REPLACE);
    RecordingProgress progress;
    RecordingErrors errors;
    ASSERT_EQ(object->ExtractArchiveItem(W(out).c_str(), L"", nullptr, kEngineAllItems, &replace, &progress, &errors, 0),
              0u);
    EXPECT_TRUE(errors.entries.empty());
    struct stat st {};
    ASSERT_EQ(stat((out + "/odd.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1714903203);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    object->Close();
  }
}

// An entry whose data lies where the file has none (an offset that reads as negative, or all
// ones) is damage on both back ends: the open lists every entry and says so, and an extraction
// fails, with the other entry out and nothing of this one. An uncompressed WIM (its lookup
// entry's offset) and a zip64 (its second entry's local header offset), which both read.
TEST_F(BackendsAgree, AnEntryWhoseDataLiesOutsideTheFileIsDamage) {
  if (!HaveTool("wimlib-imagex") || !HaveTool("zip")) GTEST_SKIP() << "wimlib-imagex and zip are needed";
  ASSERT_EQ(RunIn(dir.path(), "mkdir src && echo hello > src/a.txt && echo world > src/b.txt && "
                       "wimlib-imagex capture src none.wim --compress=none >/dev/null && "
                       "cd src && zip -q -fz ../z.zip a.txt b.txt"),
            0);
  const std::string wim = ReadFileBytes(dir / "none.wim"), zip = ReadFileBytes(dir / "z.zip");
  const uint64_t hello = wim.find("hello\n");
  const uint64_t world = testsupport::LittleEndian(zip, zip.find("PK\x01\x02", zip.find("PK\x01\x02") + 4) + 42, 4);
  const struct {
    const char* name;
    std::string bytes;
    const char* kept;
  } cases[] = {
      {"neg.wim", testsupport::WimResourceAt(wim, "hello\n", hello | 1ull << 63), "b.txt"},
      {"ones.wim", testsupport::WimResourceAt(wim, "hello\n", ~0ull), "b.txt"},
      {"neg.zip", testsupport::ZipLocalHeaderAt(zip, 1, world | 1ull << 63), "a.txt"},
      {"ones.zip", testsupport::ZipLocalHeaderAt(zip, 1, ~0ull), "a.txt"},
  };
  auto failed = [](const std::vector<EngineResult>& codes) {
    return std::any_of(codes.begin(), codes.end(), [](EngineResult code) { return (code & 0xFFFFF000u) != 0x20005000u; });
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    WriteFileBytes(dir / c.name, c.bytes);
    for (const Side& side : Sides()) {
      SCOPED_TRACE(std::string(c.name) + ", " + side.name);
      Listed listed = OpenAndList(side.object(), dir / c.name);
      ASSERT_EQ(listed.opened, 0u);
      EXPECT_EQ(listed.paths.size(), 2u);
      EXPECT_TRUE(failed(listed.codes));
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      CArchiveObject* object = side.object();
      RecordingErrors errors;
      ASSERT_EQ(object->Open(W(dir / c.name).c_str(), nullptr, &errors), 0u);
      errors.entries.clear();
      FixedOptions options;
      RecordingProgress progress;
      const EngineResult result =
          object->ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, &options, &progress, &errors, 0);
      object->Close();
      std::vector<EngineResult> codes;
      for (const auto& entry : errors.entries) codes.push_back(entry.code);
      EXPECT_TRUE(result != 0 || failed(codes));
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{c.kept});
    }
  }
}
