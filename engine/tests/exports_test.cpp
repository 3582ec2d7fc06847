// The exports: their answers without an instance, instance creation against the
// installation folder named in a test registry hive, and one archive through the whole road.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineDoubles.h"
#include "ScratchInstallation.h"
#include "SpecialFiles.h"
#include "TazloEngine.h"
#include "TestSupport.h"
#include "winplat.h"

namespace {

TEST(EngineExports, NullInstanceGivesTheDocumentedCode) {
  const EngineResult invalid = kEngineArgError;
  uint32_t value = 0;
  uint32_t index = 0;
  wchar_t buffer[8];
  wchar_t* list[] = {buffer};
  EngineItemInfo** items = nullptr;
  ArchiveProperty* property = nullptr;
  CompressOptions compressOptions;
  CRecordingCompressProgress compressProgress;
  CRecordingExtractProgress extractProgress;
  CListExtractOptions extractOptions({}, {});
  CRecordingErrorList errors;
  const EngineResult results[] = {
      TAZLO_Open(nullptr, L"/x.zip", nullptr, &errors),
      TAZLO_LoadAllItemInfo(nullptr),
      TAZLO_LoadItemInfo(nullptr, 100),
      TAZLO_GetItemInfo(nullptr, 0, nullptr),
      TAZLO_GetAllItem(nullptr, &items, &value),
      TAZLO_IsUpdatable(nullptr),
      TAZLO_ExtractArchiveItem(nullptr, L"/t", L"", nullptr, kEngineAllItems, &extractOptions, &extractProgress,
                               &errors),
      TAZLO_GetArchivePath(nullptr, buffer, 8),
      TAZLO_CreateArchive(nullptr, L"/x.zip", nullptr, 0, &compressOptions, &compressProgress, &errors),
      TAZLO_AddArchiveItem(nullptr, nullptr, 0, &compressOptions, &compressProgress, &errors),
      TAZLO_DeleteArchiveItem(nullptr, &index, 1, &compressProgress, &errors),
      TAZLO_RenameArchiveItem(nullptr, nullptr, 0, &compressProgress, &errors),
      TAZLO_GetArchiveProperty(nullptr, &property),
      TAZLO_TestArchiveItem(nullptr, nullptr, kEngineAllItems, &extractProgress, &errors),
      TAZLO_ExtractFiles(nullptr, list, list, 1, &extractOptions, nullptr, &extractProgress, &errors),
      TAZLO_ConvertSfx(nullptr, L"/x.exe", &compressOptions, &compressProgress, &errors),
      TAZLO_CreateFiles(nullptr, list, list, 1, &compressOptions, &compressProgress, &errors),
      TAZLO_GetArchiveItemCount(nullptr, &value),
      TAZLO_IsOneDirArchive(nullptr, &value),
      TAZLO_GetArchiveFormat(nullptr, &value),
      TAZLO_GetArchiveFormat(L"/x.zip", nullptr),
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; i++) EXPECT_EQ(results[i], invalid) << "call " << i;
  // Nothing else happened: no callback was called, nothing logged.
  EXPECT_TRUE(errors.entries.empty());
  EXPECT_TRUE(extractProgress.archiveNames.empty());
  EXPECT_TRUE(compressProgress.archiveNames.empty());
  SetLastError(0);
  TAZLO_Close(nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  TAZLO_DestroyInstance(nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Each test gets its own registry hives, with InstallPath as the test sets it.
class EngineInstanceTest : public testing::Test {
 protected:
  void SetUp() override { setenv("TAZLO_REGISTRY_DIR", hives.Native().c_str(), 1); }
  void TearDown() override { unsetenv("TAZLO_REGISTRY_DIR"); }
  void SetInstallPath(const std::wstring& value) { ASSERT_TRUE(enginetest::SetInstallPath(value)); }
  static bool SevenZipMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
      if (line.find("p7zip/7z.so") != std::string::npos) return true;
    return false;
  }
  CScratchFolder hives;
  CScratchFolder work;
};

TEST_F(EngineInstanceTest, WithoutTheOutsideLibraryTheInstanceStillComes) {
  SetLastError(0);
  void* noPath = TAZLO_CreateInstance();
  ASSERT_NE(noPath, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // no InstallPath in the hive
  TAZLO_DestroyInstance(noPath);
  EXPECT_EQ(GetLastError(), 0u);

  SetInstallPath(work.Path());  // a folder without 7z.so
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_NE(GetLastError(), 0u);
  // Operations that need the 7-Zip back end fail later, in order.
  WriteTextFile(work / L"a.zip", "not really");
  EXPECT_NE(TAZLO_Open(instance, (work / L"a.zip").c_str(), nullptr, nullptr), 0u);
  uint32_t count = 0;
  EXPECT_EQ(TAZLO_GetArchiveItemCount(instance, &count), ENGINE_E_NO_OPEN_ARCHIVE);
  TAZLO_DestroyInstance(instance);
}

TEST_F(EngineInstanceTest, BindsTheOutsideLibraryFromTheInstallationFolder) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  SetLastError(12345);
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  TAZLO_DestroyInstance(instance);
}

TEST_F(EngineInstanceTest, GetArchiveFormatNeedsNoInstance) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  WriteTextFile(work / L"f.txt", std::string(3000, 'x'));
  std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && tar cf t.tar f.txt && gzip -k f.txt").c_str()), 0);
  bool mappedBefore = SevenZipMapped();
  struct {
    std::wstring path;
    uint32_t id;
  } cases[] = {
      {work / L"t.tar", ARCHIVE_FORMAT_TAR},
      {work / L"f.txt.gz", ARCHIVE_FORMAT_GZIP},
  };
  for (const auto& c : cases) {
    uint32_t id = 0;
    EXPECT_EQ(TAZLO_GetArchiveFormat(c.path.c_str(), &id), 0u);
    EXPECT_EQ(id, c.id) << winplat::WideToUtf8(c.path);
  }
  uint32_t id = 0;
  EXPECT_NE(TAZLO_GetArchiveFormat((work / L"f.txt").c_str(), &id), 0u);
  EXPECT_EQ(id, ARCHIVE_FORMAT_UNKNOWN);
  if (!mappedBefore) {
    EXPECT_FALSE(SevenZipMapped());
  }
}

// A pipe, a socket or a device named as an archive is refused at once, by the open and by the
// format question (which the file manager's menu asks), and nothing waits on the pipe; a link
// to a real archive still opens.
TEST_F(EngineInstanceTest, APipeASocketOrADeviceIsNoArchive) {
  // Each call should end at once; one that waits on the pipe or reads the device fails here.
  testsupport::Deadline deadline(std::chrono::seconds(120), "a pipe, a socket or a device opened as an archive");
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  testsupport::SpecialFiles special(work.Native());
  ASSERT_TRUE(special.Made());
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  for (const std::string& path : special.Paths()) {
    SCOPED_TRACE(path);
    const std::wstring wide = winplat::Utf8ToWide(path);
    CRecordingErrorList errors;
    EXPECT_EQ(TAZLO_Open(instance, wide.c_str(), nullptr, &errors), static_cast<EngineResult>(ERROR_BAD_FILE_TYPE));
    uint32_t count = 0;
    EXPECT_EQ(TAZLO_GetArchiveItemCount(instance, &count), ENGINE_E_NO_OPEN_ARCHIVE);
    uint32_t id = 0;
    EXPECT_EQ(TAZLO_GetArchiveFormat(wide.c_str(), &id), static_cast<EngineResult>(ERROR_BAD_FILE_TYPE));
    EXPECT_EQ(id, ARCHIVE_FORMAT_UNKNOWN);
  }
  EXPECT_FALSE(special.ReaderSeen());

  ASSERT_EQ(system(("cd '" + work.Native() + "' && echo a > a.txt && zip -q real.zip a.txt && ln -s real.zip link.zip").c_str()), 0);
  EXPECT_EQ(TAZLO_Open(instance, (work / L"link.zip").c_str(), nullptr, nullptr), 0u);
  EXPECT_EQ(TAZLO_LoadAllItemInfo(instance), 0u);
  uint32_t count = 0;
  EXPECT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
  EXPECT_EQ(count, 1u);
  uint32_t id = 0;
  EXPECT_EQ(TAZLO_GetArchiveFormat((work / L"link.zip").c_str(), &id), 0u);
  EXPECT_EQ(id, ARCHIVE_FORMAT_ZIP);
  TAZLO_DestroyInstance(instance);
}

TEST_F(EngineInstanceTest, OpensListsAndExtractsAZipMadeByZip) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir -p src/d && echo hello > src/d/a.txt && echo bye > src/d/b.txt" +
                    " && cd src && zip -qr ../x.zip d")
                       .c_str()),
            0);
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CRecordingErrorList errors;
  ASSERT_EQ(TAZLO_Open(instance, (work / L"x.zip").c_str(), nullptr, &errors), 0u);
  ASSERT_EQ(TAZLO_LoadAllItemInfo(instance), 0u);
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(TAZLO_GetAllItem(instance, &items, &count), 0u);
  EXPECT_EQ(count, 3u);
  uint32_t oneDir = 0;
  EXPECT_EQ(TAZLO_IsOneDirArchive(instance, &oneDir), 0u);
  EXPECT_EQ(oneDir, 1u);
  ArchiveProperty* property = nullptr;
  ASSERT_EQ(TAZLO_GetArchiveProperty(instance, &property), 0u);
  EXPECT_EQ(property->formatId, ARCHIVE_FORMAT_ZIP);
  CRecordingExtractProgress progress;
  CListExtractOptions options({}, {});
  ASSERT_EQ(TAZLO_ExtractArchiveItem(instance, (work / L"out").c_str(), L"", nullptr, kEngineAllItems, &options,
                                     &progress, &errors),
            0u);
  EXPECT_EQ(ReadTextFile(work / L"out/d/a.txt"), "hello\n");
  EXPECT_EQ(ReadTextFile(work / L"out/d/b.txt"), "bye\n");
  EXPECT_TRUE(errors.entries.empty());
  TAZLO_Close(instance);
  EXPECT_EQ(TAZLO_GetArchiveItemCount(instance, &count), ENGINE_E_NO_OPEN_ARCHIVE);
  TAZLO_DestroyInstance(instance);
}

// The shell's Extract of a file no back end reads fails as the console's and the window's open
// of it fails, with the same code: zstd, around a tar or alone, is a kind not read; a tar in
// LZMA's old format is a file no library knows. Beside an archive that comes out, the run still
// fails and names the one that did not open.
TEST_F(EngineInstanceTest, TheShellsExtractFailsAsTheOpenOfAFileNotReadFails) {
  for (const char* tool : {"tar", "zip", "zstd", "xz"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  ASSERT_EQ(system(("cd '" + work.Native() + "' && mkdir -p src/d && echo hello > src/d/a.txt && " +
                    "tar -cf x.tar -C src d && zstd -q x.tar -o x.tar.zst && zstd -q src/d/a.txt -o a.zst && " +
                    "xz --format=lzma -k x.tar && cd src && zip -qr ../good.zip d")
                       .c_str()),
            0);
  const struct {
    const wchar_t* name;
    EngineResult code;
  } cases[] = {
      {L"x.tar.zst", ENGINE_E_NOT_SUPPORTED_FORMAT},
      {L"a.zst", ENGINE_E_NOT_SUPPORTED_FORMAT},
      {L"x.tar.lzma", 0x40000049},
  };
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CListExtractOptions options({}, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.name));
    std::wstring archive = work / c.name;
    EXPECT_EQ(TAZLO_Open(instance, archive.c_str(), nullptr, nullptr), c.code);
    std::wstring good = work / L"good.zip", target = work / L"out", goodTarget = work / L"good";
    for (bool withGood : {false, true}) {
      CRecordingErrorList errors;
      wchar_t* archives[] = {archive.data(), good.data()};
      wchar_t* targets[] = {target.data(), goodTarget.data()};
      EXPECT_EQ(TAZLO_ExtractFiles(instance, archives, targets, withGood ? 2 : 1, &options, nullptr, nullptr, &errors),
                c.code);
      ASSERT_EQ(errors.entries.size(), 1u);
      EXPECT_EQ(errors.entries[0].code, c.code);
      EXPECT_EQ(errors.entries[0].text, c.name);
      EXPECT_FALSE(std::filesystem::exists(winplat::WideToUtf8(target)));
    }
    EXPECT_EQ(ReadTextFile(work / L"good/d/a.txt"), "hello\n");
    std::filesystem::remove_all(winplat::WideToUtf8(goodTarget));
  }
  TAZLO_DestroyInstance(instance);
}

// A tar inside gzip counts its tar's items everywhere: the item count, the items handled of the
// run, and the one-folder answer.
TEST_F(EngineInstanceTest, TarInsideGzipCountsTheTarsItems) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir -p src/d && echo hello > src/d/a.txt && echo bye > src/d/b.txt" +
                    " && tar -czf x.tar.gz -C src d")
                       .c_str()),
            0);
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CRecordingErrorList errors;
  ASSERT_EQ(TAZLO_Open(instance, (work / L"x.tar.gz").c_str(), nullptr, &errors), 0u);
  uint32_t count = 0, oneDir = 0;
  ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(TAZLO_IsOneDirArchive(instance, &oneDir), 0u);
  EXPECT_EQ(oneDir, 1u);
  CRecordingExtractProgress progress;
  CListExtractOptions options({}, {});
  ASSERT_EQ(TAZLO_ExtractArchiveItem(instance, (work / L"out").c_str(), L"", nullptr, kEngineAllItems, &options,
                                     &progress, &errors),
            0u);
  EXPECT_EQ(errors.state, count);
  EXPECT_EQ(ReadTextFile(work / L"out/d/b.txt"), "bye\n");
  // Extracted and tested whole without a listing first: read in one pass, counted the same.
  for (bool test : {false, true}) {
    SCOPED_TRACE(test ? "test" : "extract");
    CRecordingErrorList fresh;
    ASSERT_EQ(TAZLO_Open(instance, (work / L"x.tar.gz").c_str(), nullptr, &fresh), 0u);
    EngineResult result = test ? TAZLO_TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &fresh)
                               : TAZLO_ExtractArchiveItem(instance, (work / L"again").c_str(), L"", nullptr,
                                                          kEngineAllItems, &options, &progress, &fresh);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(fresh.state, 3u);
  }
  EXPECT_EQ(ReadTextFile(work / L"again/d/a.txt"), "hello\n");
  TAZLO_DestroyInstance(instance);
}

// A plain tar extracted or tested whole is read in one pass and counted as it goes; the same
// open archive then lists, and gives a chosen item alone, as one opened in full does; a
// selection asked for first opens it in full.
TEST_F(EngineInstanceTest, PlainTarReadInOnePassStillListsAndGivesAChosenItem) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir -p src/d && echo hello > src/d/a.txt && echo bye > src/d/b.txt" +
                    " && tar --no-recursion -cf x.tar -C src d d/a.txt d/b.txt")
                       .c_str()),
            0);
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CRecordingExtractProgress progress;
  CListExtractOptions options({}, {});
  for (bool test : {false, true}) {
    SCOPED_TRACE(test ? "test" : "extract");
    CRecordingErrorList errors;
    ASSERT_EQ(TAZLO_Open(instance, (work / L"x.tar").c_str(), nullptr, &errors), 0u);
    EngineResult result = test ? TAZLO_TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &errors)
                               : TAZLO_ExtractArchiveItem(instance, (work / L"whole").c_str(), L"", nullptr,
                                                          kEngineAllItems, &options, &progress, &errors);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(errors.state, 3u);
    EXPECT_TRUE(errors.entries.empty());
    uint32_t count = 0;
    ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
    EXPECT_EQ(count, 3u);
    uint32_t chosen = 2;
    EXPECT_EQ(TAZLO_ExtractArchiveItem(instance, (work / L"chosen").c_str(), L"", &chosen, 1, &options, &progress,
                                       &errors),
              0u);
  }
  EXPECT_EQ(ReadTextFile(work / L"whole/d/a.txt"), "hello\n");
  EXPECT_EQ(ReadTextFile(work / L"whole/d/b.txt"), "bye\n");
  EXPECT_EQ(ReadTextFile(work / L"chosen/d/b.txt"), "bye\n");
  EXPECT_FALSE(Exists(work / L"chosen/d/a.txt"));
  // A selection before anything else.
  CRecordingErrorList errors;
  ASSERT_EQ(TAZLO_Open(instance, (work / L"x.tar").c_str(), nullptr, &errors), 0u);
  uint32_t first = 1;
  EXPECT_EQ(TAZLO_ExtractArchiveItem(instance, (work / L"first").c_str(), L"", &first, 1, &options, &progress,
                                     &errors),
            0u);
  EXPECT_EQ(errors.state, 1u);
  EXPECT_EQ(ReadTextFile(work / L"first/d/a.txt"), "hello\n");
  EXPECT_FALSE(Exists(work / L"first/d/b.txt"));
  TAZLO_DestroyInstance(instance);
}

// Garbage after a compressed tar's stream is one warning, never an error: when every item is
// read in one pass, and when a listing decoded the tar first and a chosen item follows.
TEST_F(EngineInstanceTest, DataAfterACompressedTarIsOneWarning) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir -p src && seq 1 30000 > src/a.txt && echo bye > src/b.txt" +
                    " && tar -czf x.tgz -C src a.txt b.txt && head -c 3000 /dev/zero >> x.tgz")
                       .c_str()),
            0);
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  for (bool listFirst : {false, true}) {
    SCOPED_TRACE(listFirst ? "listed first" : "one pass");
    CRecordingErrorList opening, errors;
    ASSERT_EQ(TAZLO_Open(instance, (work / L"x.tgz").c_str(), nullptr, &opening), 0u);
    EXPECT_TRUE(opening.entries.empty());
    uint32_t one = 1;
    uint32_t count = 0;
    if (listFirst) {
      ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
    }
    CRecordingExtractProgress progress;
    CListExtractOptions options({}, {});
    std::wstring out = work / (listFirst ? L"listed" : L"whole");
    EXPECT_EQ(TAZLO_ExtractArchiveItem(instance, out.c_str(), L"", listFirst ? &one : nullptr,
                                       listFirst ? 1u : kEngineAllItems, &options, &progress, &errors),
              0u);
    size_t warnings = 0;
    for (const auto& entry : errors.entries) {
      EXPECT_EQ(entry.code, ENGINE_W_DATA_AFTER_END) << winplat::WideToUtf8(entry.text);
      if (entry.code == ENGINE_W_DATA_AFTER_END) warnings++;
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(ReadTextFile(work / (listFirst ? L"listed/b.txt" : L"whole/b.txt")), "bye\n");
  }
  TAZLO_DestroyInstance(instance);
}

// A GNU sparse member inside a .tar.Z is passed over to reach the members behind it, in every
// form GNU tar writes: the map of a hundred stretches takes extension headers (old GNU form)
// or more than one block of the data (pax 1.0). Listed, tested, extracted whole, and with only
// the member after it chosen, each member comes out as tar gives it. A member of 10 GiB and 4
// bytes (its numbers past what 11 octal digits hold) is listed at its size, tested, and the
// member after it comes out alone.
TEST_F(EngineInstanceTest, SparseMemberInsideATarZIsPassedOver) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir -p src big && echo alpha > src/a.txt && echo omega > src/b.txt" +
                    " && truncate -s 4M src/s.bin && for i in $(seq 0 99); do printf \"s$i\" |" +
                    " dd of=src/s.bin bs=1 seek=$((i * 40000)) conv=notrunc 2>/dev/null; done" +
                    " && truncate -s 10737418244 big/a && printf abcd | dd of=big/a bs=1 seek=10737418240" +
                    " conv=notrunc 2>/dev/null && printf bbbb > big/b")
                       .c_str()),
            0);
  const std::string sparse = ReadTextFile(work / L"src/s.bin");
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  for (const char* form : {"--format=gnu", "--format=posix --sparse-version=0.0", "--format=posix --sparse-version=0.1",
                           "--format=posix --sparse-version=1.0"}) {
    SCOPED_TRACE(form);
    ASSERT_EQ(system(("cd '" + folder + "' && rm -rf t.tar.Z out* && tar --sparse " + form +
                      " -cf t.tar -C src a.txt s.bin b.txt && compress t.tar")
                         .c_str()),
              0);
    CRecordingErrorList errors;
    ASSERT_EQ(TAZLO_Open(instance, (work / L"t.tar.Z").c_str(), nullptr, &errors), 0u);
    uint32_t count = 0;
    ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
    ASSERT_EQ(count, 3u);
    std::vector<std::wstring> names;
    uint32_t after = count, member = count;
    for (uint32_t i = 0; i < count; ++i) {
      const EngineItemInfo* record = nullptr;
      ASSERT_EQ(TAZLO_GetItemInfo(instance, i, &record), 0u);
      names.push_back(record->path);
      if (names.back() == L"b.txt") after = i;
      if (names.back() == L"s.bin") {
        member = i;
        EXPECT_EQ(record->size, sparse.size());
      }
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"s.bin", L"b.txt"}));
    ASSERT_LT(after, count);
    CRecordingExtractProgress progress;
    CListExtractOptions options({}, {});
    // The member after the sparse one alone, then the sparse one alone.
    EXPECT_EQ(
        TAZLO_ExtractArchiveItem(instance, (work / L"out1").c_str(), L"", &after, 1, &options, &progress, &errors), 0u);
    EXPECT_EQ(ListFolder(work / L"out1"), std::vector<std::wstring>{L"b.txt"});
    EXPECT_EQ(ReadTextFile(work / L"out1/b.txt"), "omega\n");
    EXPECT_EQ(TAZLO_ExtractArchiveItem(instance, (work / L"out2").c_str(), L"", &member, 1, &options, &progress,
                                       &errors),
              0u);
    EXPECT_TRUE(ReadTextFile(work / L"out2/s.bin") == sparse);
    EXPECT_TRUE(errors.entries.empty());
    // Every member, read in one pass from a fresh open, and tested.
    for (bool test : {false, true}) {
      CRecordingErrorList fresh;
      ASSERT_EQ(TAZLO_Open(instance, (work / L"t.tar.Z").c_str(), nullptr, &fresh), 0u);
      EXPECT_EQ(test ? TAZLO_TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &fresh)
                     : TAZLO_ExtractArchiveItem(instance, (work / L"out3").c_str(), L"", nullptr, kEngineAllItems,
                                                &options, &progress, &fresh),
                0u)
          << (test ? "test" : "extract");
      EXPECT_TRUE(fresh.entries.empty()) << (test ? "test" : "extract");
    }
    EXPECT_EQ(ReadTextFile(work / L"out3/a.txt"), "alpha\n");
    EXPECT_TRUE(ReadTextFile(work / L"out3/s.bin") == sparse);
    EXPECT_EQ(ReadTextFile(work / L"out3/b.txt"), "omega\n");

    ASSERT_EQ(system(("cd '" + folder + "' && rm -f big.tar.Z && tar --sparse " + form +
                      " -cf big.tar -C big a b && compress big.tar")
                         .c_str()),
              0);
    CRecordingErrorList bigErrors;
    ASSERT_EQ(TAZLO_Open(instance, (work / L"big.tar.Z").c_str(), nullptr, &bigErrors), 0u);
    ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
    ASSERT_EQ(count, 2u);
    const EngineItemInfo* record = nullptr;
    ASSERT_EQ(TAZLO_GetItemInfo(instance, 0, &record), 0u);
    EXPECT_EQ(std::wstring(record->path), L"a");
    EXPECT_EQ(record->size, 10737418244u);
    uint32_t second = 1;
    EXPECT_EQ(TAZLO_ExtractArchiveItem(instance, (work / L"out4").c_str(), L"", &second, 1, &options, &progress,
                                       &bigErrors),
              0u);
    EXPECT_EQ(ListFolder(work / L"out4"), std::vector<std::wstring>{L"b"});
    EXPECT_EQ(ReadTextFile(work / L"out4/b"), "bbbb");
    EXPECT_EQ(TAZLO_TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &bigErrors), 0u);
    EXPECT_TRUE(bigErrors.entries.empty());
    TAZLO_Close(instance);
  }
  TAZLO_DestroyInstance(instance);
}

// A GNU sparse member far into a .tar.gz or .tar.bz2 that was listed first (as the window lists
// it, from a decoded copy): extracting every item, or the member alone, keeps its holes, and
// testing it costs nothing for them; the other items come from the copy as before.
TEST_F(EngineInstanceTest, GnuSparseMembersOfAListedCompressedTarKeepTheirHoles) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  const std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir -p src/s && head -c 5242880 /dev/urandom > src/first.bin" +
                    " && echo omega > src/b.txt && truncate -s 256M src/s/big && printf head |" +
                    " dd of=src/s/big conv=notrunc 2>/dev/null && printf tail | dd of=src/s/big bs=1" +
                    " seek=268435452 conv=notrunc 2>/dev/null" +
                    " && tar --sparse --format=gnu -czf x.tar.gz -C src first.bin s b.txt" +
                    " && tar --sparse --format=gnu -cjf x.tar.bz2 -C src first.bin s b.txt")
                       .c_str()),
            0);
  const std::string first = ReadTextFile(work / L"src/first.bin");
  auto holesKept = [](const std::wstring& path) {
    struct stat st {};
    if (stat(winplat::WideToUtf8(path).c_str(), &st) != 0) return std::string("missing");
    if (st.st_size != (256 << 20)) return "size " + std::to_string(st.st_size);
    if (st.st_blocks * 512 > (1 << 20)) return "holes written: " + std::to_string(st.st_blocks) + " blocks";
    std::ifstream in(winplat::WideToUtf8(path), std::ios::binary);
    char head[4], tail[4];
    in.read(head, 4);
    in.seekg((256 << 20) - 4);
    in.read(tail, 4);
    return std::string(head, 4) + std::string(tail, 4);
  };
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  for (const wchar_t* name : {L"x.tar.gz", L"x.tar.bz2"}) {
    SCOPED_TRACE(winplat::WideToUtf8(name));
    const std::wstring all = work / (std::wstring(L"all-") + name), one = work / (std::wstring(L"one-") + name);
    CRecordingErrorList errors;
    ASSERT_EQ(TAZLO_Open(instance, (work / name).c_str(), nullptr, &errors), 0u);
    uint32_t count = 0, member = 0;
    ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
    ASSERT_EQ(count, 4u);
    for (uint32_t i = 0; i < count; ++i) {
      const EngineItemInfo* record = nullptr;
      ASSERT_EQ(TAZLO_GetItemInfo(instance, i, &record), 0u);
      if (std::wstring(record->path) == L"s\\big" || std::wstring(record->path) == L"s/big") member = i;
    }
    CRecordingExtractProgress progress;
    CListExtractOptions options({}, {});
    ASSERT_EQ(TAZLO_ExtractArchiveItem(instance, all.c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                       &errors),
              0u);
    EXPECT_EQ(holesKept(all + L"/s/big"), "headtail");
    EXPECT_TRUE(ReadTextFile(all + L"/first.bin") == first);
    EXPECT_EQ(ReadTextFile(all + L"/b.txt"), "omega\n");
    EXPECT_EQ(errors.state, count);
    ASSERT_EQ(TAZLO_ExtractArchiveItem(instance, one.c_str(), L"", &member, 1, &options, &progress, &errors), 0u);
    EXPECT_EQ(holesKept(one + L"/s/big"), "headtail");
    EXPECT_EQ(ListFolder(one), std::vector<std::wstring>{L"s"});
    EXPECT_EQ(TAZLO_TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &errors), 0u);
    EXPECT_TRUE(errors.entries.empty());
    TAZLO_Close(instance);
  }
  TAZLO_DestroyInstance(instance);
}

// A .tar.Z that was listed first (as the window lists it, from a decoded copy) and is damaged
// otherwise than by a cut: LZW has no check value, so nothing of it is extracted, as after a
// failed check. One cut short gives its whole files before the cut.
TEST_F(EngineInstanceTest, ADamagedTarZListedFirstGivesNoFile) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  const std::string folder = work.Native();
  // Words in no order, stored with fixed times and owners: the byte flipped in the middle is
  // always the same code, one the LZW decoder takes, so the whole stream decodes without a word
  // and the damage first shows in the tar.
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir -p src && python3 -c \"import random\n" +
                    "for i in range(1, 5):\n random.seed(i)\n" +
                    " words = ['alpha', 'beta', 'gamma', 'delta', 'eps', 'zeta', 'eta', 'theta']\n" +
                    " open('src/f%d.txt' % i, 'w').write(' '.join(random.choice(words) for _ in range(20000)) + '\\n')\"" +
                    " && tar --format=gnu --mtime=@1000000000 --owner=0 --group=0 --numeric-owner" +
                    " -cf t.tar -C src f1.txt f2.txt f3.txt f4.txt && compress t.tar")
                       .c_str()),
            0);
  std::string packed = ReadTextFile(work / L"t.tar.Z");
  std::string flipped = packed;
  flipped[flipped.size() / 2] ^= 0x55;
  std::ofstream(winplat::WideToUtf8(work / L"flipped.tar.Z"), std::ios::binary) << flipped;
  std::ofstream(winplat::WideToUtf8(work / L"cut.tar.Z"), std::ios::binary) << packed.substr(0, packed.size() * 4 / 5);
  ASSERT_EQ(system(("cd '" + folder + "' && 7z t flipped.tar.Z >/dev/null 2>&1").c_str()), 0)
      << "the decoder noticed the damage: the flip does not show what it should";
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  for (const wchar_t* name : {L"flipped.tar.Z", L"cut.tar.Z"}) {
    SCOPED_TRACE(winplat::WideToUtf8(name));
    const std::wstring out = work / (std::wstring(L"out-") + name);
    CRecordingErrorList errors;
    ASSERT_EQ(TAZLO_Open(instance, (work / name).c_str(), nullptr, &errors), 0u);
    uint32_t count = 0;
    ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
    ASSERT_GE(count, 1u);
    CRecordingExtractProgress progress;
    CListExtractOptions options({}, {});
    const bool cut = std::wstring(name) == L"cut.tar.Z";
    const uint32_t result = TAZLO_ExtractArchiveItem(instance, out.c_str(), L"", nullptr, kEngineAllItems, &options,
                                                     &progress, &errors);
    if (!cut) EXPECT_NE(result, 0u);
    EXPECT_FALSE(errors.entries.empty());
    size_t whole = 0;
    for (const wchar_t* file : {L"f1.txt", L"f2.txt", L"f3.txt", L"f4.txt"}) {
      if (!std::filesystem::exists(out + L"/" + file)) continue;
      EXPECT_TRUE(ReadTextFile(out + L"/" + file) == ReadTextFile(work / (std::wstring(L"src/") + file)))
          << winplat::WideToUtf8(file) << " has wrong bytes";
      whole++;
    }
    if (cut) EXPECT_GE(whole, 1u);
    else EXPECT_EQ(whole, 0u);
    TAZLO_Close(instance);
  }
  TAZLO_DestroyInstance(instance);
}

// One record at a time gives what the loaded array gives, for a zip and for a tar shown
// through the gzip that holds it; the count and the one-folder answer are the listed items'.
TEST_F(EngineInstanceTest, ItemsOneAtATimeMatchTheLoadedRecords) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir -p src/d && echo hello > src/d/a.txt && echo bye > src/b.txt" +
                    " && cd src && zip -qr ../x.zip d b.txt && tar czf ../x.tar.gz d b.txt")
                       .c_str()),
            0);
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CRecordingErrorList errors;
  for (const wchar_t* name : {L"x.zip", L"x.tar.gz"}) {
    SCOPED_TRACE(winplat::WideToUtf8(name));
    ASSERT_EQ(TAZLO_Open(instance, (work / name).c_str(), nullptr, &errors), 0u);
    uint32_t count = 0;
    ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
    EXPECT_EQ(count, 3u);
    uint32_t oneDir = 1;
    EXPECT_EQ(TAZLO_IsOneDirArchive(instance, &oneDir), 0u);
    EXPECT_EQ(oneDir, 0u);  // d/a.txt beside b.txt
    std::vector<std::wstring> oneByOne;
    for (uint32_t i = 0; i < count; ++i) {
      const EngineItemInfo* record = nullptr;
      ASSERT_EQ(TAZLO_GetItemInfo(instance, i, &record), 0u);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->index, i);
      oneByOne.push_back(std::wstring(record->path) + L"|" + std::to_wstring(record->size));
    }
    const EngineItemInfo* record = nullptr;
    EXPECT_EQ(TAZLO_GetItemInfo(instance, count, &record), static_cast<EngineResult>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(TAZLO_GetItemInfo(instance, 0, nullptr), static_cast<EngineResult>(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(TAZLO_LoadAllItemInfo(instance), 0u);
    EngineItemInfo** items = nullptr;
    uint32_t loaded = 0;
    ASSERT_EQ(TAZLO_GetAllItem(instance, &items, &loaded), 0u);
    std::vector<std::wstring> all;
    for (uint32_t i = 0; i < loaded; ++i)
      all.push_back(std::wstring(items[i]->path) + L"|" + std::to_wstring(items[i]->size));
    EXPECT_EQ(oneByOne, all);
    TAZLO_Close(instance);
    EXPECT_EQ(TAZLO_GetItemInfo(instance, 0, &record), ENGINE_E_NO_OPEN_ARCHIVE);
  }
  TAZLO_DestroyInstance(instance);
}

// A progress object that cancels at its first report of completed work.
class CCancellingCompressProgress final : public ICompressProgress {
 public:
  EngineResult SetTotal(uint64_t) override { return 0; }
  EngineResult SetCompleted(uint64_t) override { return ENGINE_E_USER_CANCEL; }
  EngineResult SetCurrentFile(const wchar_t*) override { return 0; }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult Confirm(const wchar_t*, uint32_t* answer) override {
    *answer = 0;
    return 0;
  }
};

SourceFileInfo SourceOf(std::wstring& diskPath, std::wstring& name) {
  SourceFileInfo info{};
  info.diskPath = diskPath.data();
  info.archiveName = name.data();
  info.size = ReadTextFile(diskPath).size();
  return info;
}

TEST_F(EngineInstanceTest, WritesGoThroughATemporaryFileBesideTheArchive) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  WriteTextFile(work / L"a.txt", std::string(5000, 'a'));
  WriteTextFile(work / L"b.txt", std::string(7000, 'b'));
  std::wstring aPath = work / L"a.txt", bPath = work / L"b.txt", aName = L"a.txt", bName = L"b.txt";
  SourceFileInfo a = SourceOf(aPath, aName), b = SourceOf(bPath, bName);
  SourceFileInfo* first[] = {&a};
  SourceFileInfo* second[] = {&b};
  std::wstring archive = work / L"x.zip";
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CompressOptions options;
  CRecordingCompressProgress progress;
  CRecordingErrorList errors;
  ASSERT_EQ(TAZLO_CreateArchive(instance, archive.c_str(), first, 1, &options, &progress, &errors), 0u);
  std::string folder = work.Native();
  EXPECT_EQ(system(("unzip -tq '" + folder + "/x.zip' >/dev/null").c_str()), 0);
  std::string before = ReadTextFile(archive);
  const std::string archiveFile = folder + "/x.zip";
  ASSERT_EQ(chmod(archiveFile.c_str(), 0600), 0);

  // A cancelled add leaves the archive byte-identical and no temporary file behind.
  ASSERT_EQ(TAZLO_Open(instance, archive.c_str(), nullptr, &errors), 0u);
  ASSERT_EQ(TAZLO_LoadAllItemInfo(instance), 0u);
  CCancellingCompressProgress cancelling;
  EXPECT_EQ(TAZLO_AddArchiveItem(instance, second, 1, &options, &cancelling, &errors), ENGINE_E_USER_CANCEL);
  EXPECT_EQ(ReadTextFile(archive), before);
  // A completed add replaces it and closes it.
  ASSERT_EQ(TAZLO_AddArchiveItem(instance, second, 1, &options, &progress, &errors), 0u);
  uint32_t count = 0;
  EXPECT_EQ(TAZLO_GetArchiveItemCount(instance, &count), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(system(("unzip -tq '" + folder + "/x.zip' >/dev/null").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(archiveFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the archive keeps its permissions
  ASSERT_EQ(TAZLO_Open(instance, archive.c_str(), nullptr, &errors), 0u);
  ASSERT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
  EXPECT_EQ(count, 2u);
  TAZLO_DestroyInstance(instance);
  std::vector<std::wstring> names = ListFolder(work.Path());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"b.txt", L"x.zip"}));
}

// Answers the open's cancel query with a cancel once the decoding has gone a little way, and
// keeps the furthest point it was asked at and what the watched folder held then.
class CCancelAfterCallback final : public IOperationCallback {
 public:
  explicit CCancelAfterCallback(uint64_t afterBytes) : m_afterBytes(afterBytes) {}
  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t files, uint64_t bytes) override {
    if (bytes > furthest) furthest = bytes;
    if (files > furthestFiles) furthestFiles = files;
    if (bytes < m_afterBytes && files < afterFiles) return 0;
    if (!watched.empty()) heldWhenCancelled = ListFolder(watched);
    ++cancels;
    return answer;
  }
  EngineResult QueryPassword(const wchar_t*, wchar_t*, uint32_t) override { return ENGINE_E_USER_CANCEL; }
  EngineResult OnOpen(const wchar_t*) override { return 0; }
  EngineResult answer = ENGINE_E_USER_CANCEL;
  uint64_t furthest = 0;
  uint64_t furthestFiles = 0;
  int cancels = 0;
  uint64_t afterFiles = UINT64_MAX;
  std::wstring watched;
  std::vector<std::wstring> heldWhenCancelled;

 private:
  uint64_t m_afterBytes;
};

// A listing that needs the tar inside a compressed file decoded into a temporary copy reports
// the bytes it decoded and hears the open's cancel while it decodes: it stops there, drops the
// copy and closes the archive, for each compressor and both cancel answers (the window's and the
// console's), and for a tar that starts with a GNU sparse member. The copy never has a name,
// midway included, so that a run killed there leaves nothing.
TEST_F(EngineInstanceTest, CancelWhileACompressedTarIsDecodedLeavesNothing) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  CScratchFolder temp;
  const std::string folder = work.Native();
  // Random data: the decoders cannot take it in big strides, so the copy takes its time.
  ASSERT_EQ(system(("cd '" + folder + "' && mkdir src && head -c 16000000 /dev/urandom > src/big.bin" +
                    " && tar -cf x.tar -C src big.bin && gzip -1 -k x.tar && bzip2 -1 -k x.tar && xz -0 -T2 -k x.tar" +
                    " && printf head > src/holes.bin && truncate -s 1M src/holes.bin" +
                    " && tar --sparse -cf s.tar -C src holes.bin big.bin && gzip -1 s.tar")
                       .c_str()),
            0);
  const uint64_t tarSize = 16000000 + 3 * 512 + 9216;
  testsupport::TempFolderFor useTemp(temp.Native());
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  struct {
    const wchar_t* name;
    EngineResult answer;
  } cases[] = {
      {L"x.tar.gz", ENGINE_E_USER_CANCEL},
      {L"x.tar.bz2", kEngineAbort},
      {L"x.tar.xz", ENGINE_E_USER_CANCEL},
      {L"s.tar.gz", ENGINE_E_USER_CANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.name));
    CCancelAfterCallback callback(1 << 20);
    callback.answer = c.answer;
    callback.watched = temp.Path();
    CRecordingErrorList errors;
    ASSERT_EQ(TAZLO_Open(instance, (work / c.name).c_str(), &callback, &errors), 0u);
    EXPECT_EQ(TAZLO_LoadAllItemInfo(instance), c.answer);
    EXPECT_EQ(callback.cancels, 1);
    EXPECT_TRUE(callback.heldWhenCancelled.empty()) << "the copy has a name midway";
    EXPECT_LT(callback.furthest, tarSize / 2);
    EXPECT_TRUE(ListFolder(temp.Path()).empty());
    uint32_t count = 0;
    EXPECT_EQ(TAZLO_GetArchiveItemCount(instance, &count), ENGINE_E_NO_OPEN_ARCHIVE);
  }
  // Not cancelled, the same archive lists its tar's item; the copy has no name left.
  CCancelAfterCallback patient(UINT64_MAX);
  CRecordingErrorList errors;
  ASSERT_EQ(TAZLO_Open(instance, (work / L"x.tar.gz").c_str(), &patient, &errors), 0u);
  uint32_t count = 0;
  EXPECT_EQ(TAZLO_GetArchiveItemCount(instance, &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_GT(patient.furthest, 0u);
  EXPECT_TRUE(ListFolder(temp.Path()).empty());
  TAZLO_DestroyInstance(instance);
}

// The records of an archive of many entries load after the open, still under its callback: a
// cancel there stops the loading part way and closes the archive.
TEST_F(EngineInstanceTest, CancelWhileTheRecordsOfManyEntriesLoad) {
  SetInstallPath(winplat::Utf8ToWide(TAZLO_BIN_DIR));
  const std::string folder = work.Native();
  ASSERT_EQ(system(("cd '" + folder + "' && python3 -c \"import zipfile\nwith zipfile.ZipFile('many.zip', 'w') as z:\n" +
                    "    for i in range(5000): z.writestr('d/f%d.txt' % i, b'x')\"")
                       .c_str()),
            0);
  void* instance = TAZLO_CreateInstance();
  ASSERT_NE(instance, nullptr);
  CCancelAfterCallback callback(UINT64_MAX);
  CRecordingErrorList errors;
  ASSERT_EQ(TAZLO_Open(instance, (work / L"many.zip").c_str(), &callback, &errors), 0u);
  // The Cancel comes once the open is done and the records load.
  callback.furthestFiles = 0;
  callback.afterFiles = 2048;
  EXPECT_EQ(TAZLO_LoadAllItemInfo(instance), ENGINE_E_USER_CANCEL);
  EXPECT_EQ(callback.cancels, 1);
  EXPECT_LT(callback.furthestFiles, 5000u);
  uint32_t count = 0;
  EXPECT_EQ(TAZLO_GetArchiveItemCount(instance, &count), ENGINE_E_NO_OPEN_ARCHIVE);
  // Left alone, every record loads; a later load asks nothing.
  CCancelAfterCallback patient(UINT64_MAX);
  ASSERT_EQ(TAZLO_Open(instance, (work / L"many.zip").c_str(), &patient, &errors), 0u);
  patient.furthestFiles = 0;
  ASSERT_EQ(TAZLO_LoadAllItemInfo(instance), 0u);
  EngineItemInfo** items = nullptr;
  ASSERT_EQ(TAZLO_GetAllItem(instance, &items, &count), 0u);
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(patient.furthestFiles, 4096u);
  TAZLO_DestroyInstance(instance);
}

}  // namespace
