// The extraction-library back end on its own, over the real Vesk64.so: volume names, the
// answers of the slots it does not serve, and what it does without a library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AlzTestWriter.h"
#include "BackendTestSupport.h"
#include "ArchiveObjectVesk.h"
#include "EngineRecords.h"
#include "winplat.h"

namespace fs = std::filesystem;
using vesktest::AlzEntry;
using vesktest::AlzOptions;
using vesktest::AlzTestWriter;
using namespace backendtest;

class VeskObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(library.Load(W(TAZLO_BIN_DIR "/" VESK_MODULE ".so").c_str()), 0u);
    object.SetLibrary(&library);
  }
  ScratchDir dir;
  CVeskLibrary library;
  CArchiveObjectVesk object;
};

TEST_F(VeskObject, VolumeNamesStopAtTheFirstGap) {
  std::vector<AlzEntry> entries = {{"a.bin", std::string(50000, 'a'), 0}};
  std::vector<std::string> volumes = AlzTestWriter::Split(AlzTestWriter::Build(entries), 20000);
  ASSERT_EQ(volumes.size(), 3u);
  for (size_t i = 0; i < volumes.size(); i++) WriteFileBytes(dir / AlzTestWriter::VolumeName("x", i), volumes[i]);
  ASSERT_EQ(object.Open(W(dir / "x.alz").c_str(), nullptr, nullptr), 0u);
  std::vector<std::wstring> names;
  object.GetVolumeNames(names);
  EXPECT_EQ(names, (std::vector<std::wstring>{W(dir / "x.a00"), W(dir / "x.a01")}));

  fs::rename(dir / "x.a01", dir / "x.a02");
  names.clear();
  object.GetVolumeNames(names);
  EXPECT_EQ(names, std::vector<std::wstring>{W(dir / "x.a00")});
}

TEST_F(VeskObject, AFirstFileThatCallsItselfALaterVolumeFailsOnce) {
  AlzOptions later;
  later.volumeNumber = 1;
  WriteFileBytes(dir / "self.alz", AlzTestWriter::Build({{"a.txt", "a", 0}}, later));
  EXPECT_EQ(object.Open(W(dir / "self.alz").c_str(), nullptr, nullptr), kEngineLibraryErrorBit | 68);
}

TEST_F(VeskObject, ListingAndItemRecords) {
  WriteFileBytes(dir / "l.alz", AlzTestWriter::Build({{"d\\one.txt", "one", 2}, {"two.txt", "second", 0}}));
  ASSERT_EQ(object.Open(W(dir / "l.alz").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object.LoadItemInfo(0), 0u);
  ASSERT_EQ(object.LoadItemInfo(0), 0u);  // listing again counts the totals again, not twice
  EXPECT_EQ(object.GetTotalSize(), 9u);
  EXPECT_EQ(object.GetItemCount(), 2u);
  std::wstring format;
  EXPECT_EQ(object.GetFormatName(format), 0u);
  EXPECT_FALSE(format.empty());

  EngineItemInfo record{};
  ASSERT_EQ(object.GetItemInfo(1, &record), 0u);
  EXPECT_STREQ(record.path, L"two.txt");
  EXPECT_EQ(record.size, 6u);
  EXPECT_EQ(record.index, 1u);
  FreeItemTexts(&record);
  EXPECT_NE(object.GetItemInfo(7, &record), 0u);
  EXPECT_EQ(object.GetItemInfo(0, nullptr), static_cast<EngineResult>(ERROR_INVALID_PARAMETER));

  uint32_t none = 0, bad = 9;
  EXPECT_EQ(object.ExtractArchiveItem(W(dir / "o").c_str(), L"", &none, 0, nullptr, nullptr, nullptr, 0),
            static_cast<EngineResult>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(object.ExtractArchiveItem(W(dir / "o").c_str(), L"", &bad, 1, nullptr, nullptr, nullptr, 0),
            static_cast<EngineResult>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(fs::exists(dir / "o"));
  EXPECT_EQ(object.TestArchiveItem(nullptr, 0, nullptr, nullptr), static_cast<EngineResult>(ERROR_INVALID_PARAMETER));
}

// A plain .bz2 or .Z stores no size for its one file: its record says so, and the file counts
// nothing in the sums of sizes, asked before the listing or after it; its packed size is the
// file's.
TEST_F(VeskObject, ASizeNotStoredCountsInNoSum) {
  if (!testsupport::HaveTool("bzip2") || !testsupport::HaveTool("compress")) GTEST_SKIP() << "bzip2 or compress missing";
  WriteFileBytes(dir / "data.txt", std::string(20000, 'z'));
  ASSERT_EQ(testsupport::RunIn(dir.path(), "bzip2 -k data.txt && compress -c data.txt > data.txt.Z"), 0);
  for (const char* name : {"data.txt.bz2", "data.txt.Z"}) {
    SCOPED_TRACE(name);
    const uint64_t fileSize = fs::file_size(dir / name);
    ASSERT_EQ(object.Open(W(dir / name).c_str(), nullptr, nullptr), 0u);
    ASSERT_EQ(object.GetItemCount(), 1u);
    uint32_t first = 0;
    for (bool listed : {false, true}) {
      SCOPED_TRACE(listed ? "listed" : "not listed");
      if (listed) {
        ASSERT_EQ(object.LoadItemInfo(0), 0u);
      }
      uint64_t size = 7, packed = 0;
      object.GetSizeOf(&first, 1, &size);
      object.GetPackedSizeOf(&first, 1, &packed);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(packed, fileSize);
      EXPECT_EQ(object.GetTotalSize(), 0u);
    }
    EngineItemInfo record{};
    ASSERT_EQ(object.GetItemInfo(0, &record), 0u);
    EXPECT_EQ(record.size, kEngineSizeNotStored);
    FreeItemTexts(&record);
    object.Close();
  }
}

TEST_F(VeskObject, WritesAreNotSupported) {
  EXPECT_EQ(object.IsUpdatable(), 0u);
  const wchar_t* temp = L"/tmp/never";
  EXPECT_EQ(object.CreateArchive(temp, temp, nullptr, 0, nullptr, nullptr, nullptr), ENGINE_E_NOT_UPDATABLE);
  EXPECT_EQ(object.AddArchiveItem(temp, nullptr, 0, nullptr, nullptr, nullptr), ENGINE_E_NOT_UPDATABLE);
  EXPECT_EQ(object.RenameArchiveItem(temp, nullptr, 0, nullptr, nullptr), ENGINE_E_NOT_UPDATABLE);
  EXPECT_EQ(object.DeleteArchiveItem(temp, nullptr, 0, nullptr, nullptr), ENGINE_E_NOT_UPDATABLE);
  EXPECT_EQ(object.ConvertSfx(temp, nullptr, nullptr, nullptr), ENGINE_E_NOT_UPDATABLE);
}

TEST(VeskObjectWithoutLibrary, AnswersItsNotThereCodes) {
  CVeskLibrary unbound;
  CArchiveObjectVesk object;
  std::wstring text;
  uint32_t all = kEngineAllItems;
  // No wrapper at all.
  EXPECT_EQ(object.Open(L"/tmp/x.alz", nullptr, nullptr), ENGINE_E_VESK_NOT_INITIALIZED);
  EXPECT_EQ(object.GetFormatName(text), ENGINE_E_VESK_NOT_INITIALIZED);
  EXPECT_EQ(object.LoadItemInfo(0), ENGINE_E_VESK_NOT_INITIALIZED);
  EXPECT_EQ(object.ExtractArchiveItem(L"/tmp", L"", nullptr, all, nullptr, nullptr, nullptr, 0),
            ENGINE_E_VESK_NOT_INITIALIZED);
  // A wrapper whose binding failed.
  object.SetLibrary(&unbound);
  EXPECT_EQ(object.Open(L"/tmp/x.alz", nullptr, nullptr), kEngineLibraryErrorBit | 774);
  EXPECT_EQ(object.GetItemCount(), 0u);
  EXPECT_EQ(object.GetFormatName(text), ENGINE_E_NOT_SUPPORTED_FORMAT);
  EXPECT_EQ(object.GetTotalSize(), 0u);
}

TEST_F(VeskObject, ZipNamesWithoutTheUtf8FlagAreReadInTheUsersCodePage) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  // Info-ZIP stores the bytes of names on disk as they are, without the flag, as a Korean
  // Windows archiver does.
  const std::string file949 = "\xC7\xD1\xB1\xDB.txt";  // 한글.txt in CP949
  const std::string hangul = "\xED\x95\x9C\xEA\xB8\x80.txt";
  WriteFileBytes(dir / ("src/" + file949), "hangul\n");
  ASSERT_EQ(testsupport::RunIn(dir / "src", "LANG=C zip -q ../cp949.zip " + testsupport::Quote(file949)), 0);
  const char* saved = getenv(winplat::kCodePageVariable);
  const std::string keep = saved ? saved : "";
  setenv(winplat::kCodePageVariable, "949", 1);
  ASSERT_EQ(object.Open(W(dir / "cp949.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(object.LoadItemInfo(0), 0u);
  EngineItemInfo record{};
  ASSERT_EQ(object.GetItemInfo(0, &record), 0u);
  EXPECT_EQ(winplat::WideToUtf8(record.path), hangul);
  FreeItemTexts(&record);
  EXPECT_EQ(object.ExtractArchiveItem(W(dir / "out").c_str(), L"", nullptr, kEngineAllItems, nullptr, nullptr,
                                      nullptr, 0),
            0u);
  saved ? setenv(winplat::kCodePageVariable, keep.c_str(), 1) : unsetenv(winplat::kCodePageVariable);
  EXPECT_EQ(ReadFileBytes(dir / ("out/" + hangul)), "hangul\n");
}

// The road of an open: a file whose head is a 7z's is not read further (its headers are the
// 7-Zip side's business); any other file gets the library's whole check.
TEST_F(VeskObject, OpenRoadOfA7zComesFromItsHead) {
  if (!testsupport::HaveTool("7z") || !testsupport::HaveTool("zip")) GTEST_SKIP() << "7z or zip not installed";
  WriteFileBytes(dir / "a.txt", "alpha\n");
  ASSERT_EQ(testsupport::RunIn(dir.path(), "7z a -bd whole.7z a.txt > /dev/null && zip -q a.zip a.txt"), 0);
  const std::string whole = ReadFileBytes(dir / "whole.7z");
  std::string headerDamaged = whole;
  headerDamaged.back() ^= 0x55;
  std::string startDamaged = whole;
  startDamaged[12] ^= 0x55;
  WriteFileBytes(dir / "header-damaged.7z", headerDamaged);
  WriteFileBytes(dir / "start-damaged.7z", startDamaged);
  EXPECT_EQ(library.CheckFormat(W(dir / "whole.7z").c_str()), uint32_t{VESK_FMT_7Z});
  EXPECT_EQ(library.CheckFormat(W(dir / "header-damaged.7z").c_str()), uint32_t{VESK_FMT_7Z_BROKEN});
  for (const char* name : {"whole.7z", "header-damaged.7z"})
    EXPECT_EQ(library.CheckFormatForOpen(W(dir / name).c_str()), uint32_t{VESK_FMT_7Z}) << name;
  // Not a 7z by its head (a start header that fails its check), and the rest: as the whole check.
  for (const char* name : {"start-damaged.7z", "a.zip", "a.txt", "missing.7z"})
    EXPECT_EQ(library.CheckFormatForOpen(W(dir / name).c_str()), library.CheckFormat(W(dir / name).c_str())) << name;
  EXPECT_NE(library.CheckFormat(W(dir / "start-damaged.7z").c_str()), uint32_t{VESK_FMT_7Z});
}

// A tar inside gzip, bzip2 or xz opens on the 7-Zip side from the compressor's head alone, with
// a GNU sparse member first or not: the look at the tar's head waits until a list is asked for
// (the whole check still makes it).
TEST_F(VeskObject, OpenRoadOfACompressedTarComesFromItsHead) {
  if (!testsupport::HaveTool("tar") || !testsupport::HaveTool("truncate")) GTEST_SKIP() << "tar or truncate missing";
  ASSERT_EQ(testsupport::RunIn(dir.path(), "mkdir src && truncate -s 4M src/holes && printf x >> src/holes && "
                                           "echo plain > src/plain && "
                                           "tar --sparse --format=gnu -czf s.tar.gz -C src holes plain && "
                                           "tar --sparse --format=gnu -cjf s.tar.bz2 -C src holes plain && "
                                           "tar --sparse --format=gnu -cJf s.tar.xz -C src holes plain && "
                                           "tar -czf p.tar.gz -C src plain"),
            0);
  // The whole check of the xz one reads into it only where the build has liblzma.
  constexpr uint32_t kEither = VESK_FMT_UNKNOWN;
  const struct {
    const char* name;
    uint32_t open, whole;
  } cases[] = {{"s.tar.gz", VESK_FMT_GZIP, VESK_FMT_TAR_COMPRESSED},
               {"s.tar.bz2", VESK_FMT_BZIP2, VESK_FMT_TAR_COMPRESSED},
               {"s.tar.xz", VESK_FMT_XZ, kEither},
               {"p.tar.gz", VESK_FMT_GZIP, VESK_FMT_GZIP}};
  for (const auto& c : cases) {
    EXPECT_EQ(library.CheckFormatForOpen(W(dir / c.name).c_str()), c.open) << c.name;
    if (c.whole != kEither) {
      EXPECT_EQ(library.CheckFormat(W(dir / c.name).c_str()), c.whole) << c.name;
    }
  }
}
