// The archive manager over test doubles of its back ends: the road an archive takes on open,
// the temporary-file frame of the writes, and the jobs over several archives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "ArchiveManager.h"
#include "EngineDoubles.h"
#include "FileUtil.h"
#include "winplat.h"

namespace {

// A format code matching none of the kinds in the route table, so the open takes the every-handler
// road.
constexpr uint32_t kUnknown = 255;

// Both fakes share one script, so the calls of either back end land in the same ordered list; that
// order is what the route tests compare.
std::unique_ptr<CArchiveManager> MakeManager(CFakeScript& script, uint32_t veskFormat = kUnknown) {
  return std::make_unique<CArchiveManager>(std::make_unique<CFakeSevenZipSide>(script),
                                           std::make_unique<CFakeVeskSide>(script, veskFormat));
}

// Names in the folder that a write operation left behind as temporary files.
std::vector<std::wstring> TempLeftovers(const std::wstring& folder) {
  // Anything starting with the prefix the manager's temporaries use counts as left behind.
  std::vector<std::wstring> left;
  for (const auto& name : ListFolder(folder))
    if (name.rfind(L"QZL", 0) == 0) left.push_back(name);
  return left;
}

struct RouteCase {
  uint32_t veskFormat;
  EngineResult sevenZipResult;
  EngineResult veskResult;
  EngineResult expected;
  // Each call record starts with the back end's kind, and these are those first words in call
  // order.
  std::vector<std::wstring> opens;  // kinds of back end tried, in order
};

// The format reported by the fake picks the first back end, and the 7-Zip side's result decides
// whether the other is tried. For example, {0, kEngineFail, ...} opens with the zip handlers, then
// retries on the other side and succeeds, whereas a wrong password or a cancel is returned without
// a retry. When both sides fail, the second side's code is the result.
TEST(ArchiveManagerOpen, ClassifiesAndFallsBack) {
  const RouteCase cases[] = {
      {1, 0, 0, 0, {L"vesk"}},                        // ALZ
      {2, 0, 0, 0, {L"vesk"}},                        // ALZ, later volume
      {20, 0, 0, 0, {L"vesk"}},                       // EGG
      {21, 0, 0, 0, {L"vesk"}},                       // EGG, later volume
      {26, 0, 0, 0, {L"vesk"}},                       // ARJ: the library reads volume sets whole
      {23, 0, 0, 0, {L"7z"}},                         // WIM: the 7-Zip library reads every kind
      {23, kEngineFail, 0, 0, {L"7z", L"vesk"}},      // WIM it refused: uncompressed ones still read
      {0, 0, 0, 0, {L"7z-zip"}},                      // ZIP: zip handlers only
      {kUnknown, 0, 0, 0, {L"7z"}},                   // others: every handler
      {0, kEngineFail, 0, 0, {L"7z-zip", L"vesk"}},   // 7z.dll refused: retried
      {6, ENGINE_E_NOT_SUPPORTED_FORMAT, 0x40000049, 0x40000049, {L"7z", L"vesk"}},
      {0, ENGINE_E_WRONG_PASSWORD, 0, ENGINE_E_WRONG_PASSWORD, {L"7z-zip"}},  // not retried
      {kUnknown, ENGINE_E_USER_CANCEL, 0, ENGINE_E_USER_CANCEL, {L"7z"}},
  };
  CScratchFolder dir;
  std::wstring path = dir / L"x.arc";
  WriteTextFile(path, "data");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.veskFormat << " 7z result " << std::hex << c.sevenZipResult);
    CFakeScript script;
    script.openResult = c.sevenZipResult;
    script.veskOpenResult = c.veskResult;
    auto manager = MakeManager(script, c.veskFormat);
    EXPECT_EQ(manager->Open(path.c_str(), nullptr, nullptr), c.expected);
    std::vector<std::wstring> opens;
    // The text up to the first blank is the back end's kind.
    for (const auto& call : script.calls) opens.push_back(call.substr(0, call.find(L' ')));
    EXPECT_EQ(opens, c.opens);
    wchar_t buffer[1024];
    // The archive path is available only after a successful open; after any failure no archive
    // counts as open.
    EXPECT_EQ(manager->GetArchivePath(buffer, 1024), c.expected == 0 ? 0u : ENGINE_E_NO_OPEN_ARCHIVE);
  }
}

// The failed open of a missing file also drops the archive that was open before it; a null or
// empty path is refused as a parameter error.
TEST(ArchiveManagerOpen, MissingFileClosesThePreviousArchive) {
  CScratchFolder dir;
  WriteTextFile(dir / L"a.zip", "a");
  CFakeScript script;
  auto manager = MakeManager(script);
  ASSERT_EQ(manager->Open((dir / L"a.zip").c_str(), nullptr, nullptr), 0u);
  EXPECT_EQ(manager->Open((dir / L"none.zip").c_str(), nullptr, nullptr), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  wchar_t buffer[16];
  EXPECT_EQ(manager->GetArchivePath(buffer, 16), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->Open(nullptr, nullptr, nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(manager->Open(L"", nullptr, nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

// Every hook accepts except OnOpen, whose answer the test sets.
class CAnsweringCallback final : public IOperationCallback {
 public:
  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryPassword(const wchar_t*, wchar_t*, uint32_t) override { return 0; }
  EngineResult OnOpen(const wchar_t*) override { return answer; }
  EngineResult answer = 0;
};

// A cancel from OnOpen returns before either back end is called. On success the error list's
// context is the archive's file name without its folder.
TEST(ArchiveManagerOpen, AsksTheCallbackFirstAndSetsTheContext) {
  CScratchFolder dir;
  WriteTextFile(dir / L"a.zip", "a");
  CFakeScript script;
  auto manager = MakeManager(script);
  CAnsweringCallback callback;
  CRecordingErrorList errors;
  callback.answer = ENGINE_E_USER_CANCEL;
  EXPECT_EQ(manager->Open((dir / L"a.zip").c_str(), &callback, &errors), ENGINE_E_USER_CANCEL);
  EXPECT_TRUE(script.calls.empty());
  callback.answer = 0;
  EXPECT_EQ(manager->Open((dir / L"a.zip").c_str(), &callback, &errors), 0u);
  EXPECT_EQ(errors.context, L"a.zip");
}

// Argument checks come before the open-archive check: a null count, a null target folder and null
// convert options are parameter errors even with no archive. IsUpdatable simply answers 0, and no
// job announces an archive name.
TEST(ArchiveManager, QueriesWithoutAnOpenArchive) {
  CFakeScript script;
  auto manager = MakeManager(script);
  uint32_t value = 7;
  EngineItemInfo** items = nullptr;
  ArchiveProperty* property = nullptr;
  CRecordingExtractProgress progress;
  EXPECT_EQ(manager->LoadItemInfo(0), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->GetAllItem(&items, &value), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->GetArchiveItemCount(&value), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->GetArchiveItemCount(nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(manager->IsOneDirArchive(&value), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->IsUpdatable(), 0u);
  EXPECT_EQ(manager->GetArchiveProperty(&property), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->ExtractArchiveItem(L"/t", L"", nullptr, kEngineAllItems, nullptr, &progress, nullptr),
            ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->ExtractArchiveItem(nullptr, L"", nullptr, kEngineAllItems, nullptr, &progress, nullptr),
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(manager->TestArchiveItem(nullptr, kEngineAllItems, &progress, nullptr), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->AddArchiveItem(nullptr, 0, nullptr, nullptr, nullptr), ENGINE_E_NO_OPEN_ARCHIVE);
  EXPECT_EQ(manager->ConvertSfx(L"/t/x", nullptr, nullptr, nullptr), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(progress.archiveNames.empty());
}

// The fake supplies three items, a comment and a total size of 100; the property block comes back
// as the same pointer on each call.
TEST(ArchiveManager, ListsPropertiesAndRunningTotal) {
  CScratchFolder dir;
  WriteTextFile(dir / L"a.zip", "a");
  CFakeScript script;
  script.items = {L"d\\", L"d\\x", L"d\\y"};
  auto manager = MakeManager(script);
  ASSERT_EQ(manager->Open((dir / L"a.zip").c_str(), nullptr, nullptr), 0u);
  ASSERT_EQ(manager->LoadItemInfo(0), 0u);
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(manager->GetAllItem(&items, &count), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::wstring(items[1]->path), L"d\\x");

  ArchiveProperty* first = nullptr;
  ArchiveProperty* second = nullptr;
  ASSERT_EQ(manager->GetArchiveProperty(&first), 0u);
  ASSERT_EQ(manager->GetArchiveProperty(&second), 0u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->formatId, ARCHIVE_FORMAT_ZIP);
  EXPECT_EQ(std::wstring(first->folder), dir.Path());
  EXPECT_EQ(std::wstring(first->comment), L"comment");
  EXPECT_EQ(first->totalSize, 100u);

  // The error list's state counts the items handled over the job.
  CRecordingErrorList errors;
  CRecordingExtractProgress progress;
  // The state starts at 5: extracting the two picked items raises it to 7, and testing all three
  // raises it to 10.
  errors.state = 5;
  uint32_t picked[] = {0, 2};
  ASSERT_EQ(manager->ExtractArchiveItem(L"/t", nullptr, picked, 2, nullptr, &progress, &errors), 0u);
  EXPECT_EQ(errors.state, 7u);
  ASSERT_EQ(manager->TestArchiveItem(nullptr, kEngineAllItems, &progress, &errors), 0u);
  EXPECT_EQ(errors.state, 10u);
  EXPECT_EQ(errors.context, L"a.zip");
  // Each job announces the archive's full path once before it runs.
  EXPECT_EQ(progress.archiveNames, (std::vector<std::wstring>{dir / L"a.zip", dir / L"a.zip"}));
  // A non-zero answer to the announcement ends the operation before the back end runs.
  progress.archiveNameAnswer = ENGINE_E_USER_CANCEL;
  // The number of calls so far, kept to show the cancelled extract reaches no back end.
  size_t calls = script.calls.size();
  EXPECT_EQ(manager->ExtractArchiveItem(L"/t", L"", nullptr, kEngineAllItems, nullptr, &progress, &errors),
            ENGINE_E_USER_CANCEL);
  EXPECT_EQ(script.calls.size(), calls);
}

struct OneDirCase {
  std::vector<std::wstring> items;
  uint32_t expected;
};

// The answer is 1 when every item shares one top-level name, compared case-insensitively and with
// either separator. A lone file and an empty list both count, and so does a folder entry alongside
// its contents; a top-level file beside a folder does not.
TEST(ArchiveManager, IsOneDirArchive) {
  const OneDirCase cases[] = {
      {{L"only.txt"}, 1},
      {{L"a\\x", L"A\\y"}, 1},
      {{L"a\\x", L"b\\y"}, 0},
      {{L"a\\", L"a\\x"}, 1},
      {{L"f.txt", L"d\\"}, 0},
      {{L"a/x", L"a\\y"}, 1},
      {{}, 1},
  };
  CScratchFolder dir;
  WriteTextFile(dir / L"a.zip", "a");
  for (const auto& c : cases) {
    CFakeScript script;
    script.items = c.items;
    auto manager = MakeManager(script);
    ASSERT_EQ(manager->Open((dir / L"a.zip").c_str(), nullptr, nullptr), 0u);
    // Preset to a value no case expects, so a result left unwritten shows up.
    uint32_t result = 9;
    ASSERT_EQ(manager->IsOneDirArchive(&result), 0u);
    EXPECT_EQ(result, c.expected) << c.items.size() << " items";
  }
}

// The archive is written to a temporary beside the target and moved into place only once the write
// succeeds.
TEST(ArchiveManagerWrite, CreateReplacesTheTargetOnlyWhenComplete) {
  CScratchFolder dir;
  std::wstring target = dir / L"new.zip";
  CFakeScript script;
  auto manager = MakeManager(script);
  CRecordingCompressProgress progress;
  ASSERT_EQ(manager->CreateArchive(target.c_str(), nullptr, 0, nullptr, &progress, nullptr), 0u);
  EXPECT_EQ(ReadTextFile(target), "new archive");
  ASSERT_EQ(script.tempPaths.size(), 1u);
  EXPECT_EQ(script.tempPaths[0].rfind(dir.Path() + L"/QZLtmp", 0), 0u);  // beside the target, not in /tmp
  EXPECT_TRUE(TempLeftovers(dir.Path()).empty());

  // A failed create leaves an existing target as it was, and no temporary file.
  WriteTextFile(target, "precious");
  // A failing write must leave the earlier "precious" contents and remove the temporary.
  script.writeResult = kEngineFail;
  EXPECT_EQ(manager->CreateArchive(target.c_str(), nullptr, 0, nullptr, &progress, nullptr), kEngineFail);
  EXPECT_EQ(ReadTextFile(target), "precious");
  EXPECT_TRUE(TempLeftovers(dir.Path()).empty());

  // Volumes temp.001, temp.002 become new.zip.001, new.zip.002.
  script.writeResult = 0;
  // The fake writes two volumes, which take the target's name plus their number; new.zip itself
  // remains from the earlier step.
  script.volumeCount = 2;
  ASSERT_EQ(manager->CreateArchive(target.c_str(), nullptr, 0, nullptr, &progress, nullptr), 0u);
  EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::wstring>{L"new.zip", L"new.zip.001", L"new.zip.002"}));
  script.writeResult = kEngineFail;
  // A failed multi-volume create leaves neither the temporary nor any numbered volume.
  ASSERT_EQ(manager->CreateArchive((dir / L"other.7z").c_str(), nullptr, 0, nullptr, &progress, nullptr), kEngineFail);
  EXPECT_TRUE(TempLeftovers(dir.Path()).empty());
  EXPECT_FALSE(Exists(dir / L"other.7z.001"));
}

enum class EOperation { Add, Delete, Rename, Convert };

// Add, delete and rename run with empty lists; convert gets default options, because null options
// are refused before any write.
EngineResult RunOperation(CArchiveManager& manager, EOperation operation, const std::wstring& output,
                          ICompressProgress* progress) {
  switch (operation) {
    case EOperation::Add:
      return manager.AddArchiveItem(nullptr, 0, nullptr, progress, nullptr);
    case EOperation::Delete:
      return manager.DeleteArchiveItem(nullptr, 0, progress, nullptr);
    case EOperation::Rename:
      return manager.RenameArchiveItem(nullptr, 0, progress, nullptr);
    case EOperation::Convert: {
      CompressOptions options;
      return manager.ConvertSfx(output.c_str(), &options, progress, nullptr);
    }
  }
  // Reached only for a value outside the four enumerators, and keeps the function from ending
  // without a return value.
  return kEngineFail;
}

TEST(ArchiveManagerWrite, UpdatesReplaceAtomicallyOrLeaveTheOriginal) {
  const EOperation operations[] = {EOperation::Add, EOperation::Delete, EOperation::Rename, EOperation::Convert};
  for (EOperation operation : operations) {
    SCOPED_TRACE(static_cast<int>(operation));
    CScratchFolder dir;
    std::wstring archive = dir / L"a.zip";
    // Convert writes a separate file and leaves the archive alone; the other operations replace
    // the archive itself.
    std::wstring output = operation == EOperation::Convert ? dir / L"a.sfx" : archive;
    WriteTextFile(archive, "original");
    // The archive's mode is set to 0600 so that the success branch can check it survives
    // replacement.
    ASSERT_EQ(chmod(winplat::WideToUtf8(archive).c_str(), 0600), 0);
    CFakeScript script;
    auto manager = MakeManager(script);
    CRecordingCompressProgress progress;
    ASSERT_EQ(manager->Open(archive.c_str(), nullptr, nullptr), 0u);

    // Failure of the back end: original untouched, temp gone, archive still open.
    script.writeResult = kEngineFail;
    EXPECT_EQ(RunOperation(*manager, operation, output, &progress), kEngineFail);
    EXPECT_EQ(ReadTextFile(archive), "original");
    EXPECT_TRUE(TempLeftovers(dir.Path()).empty());
    // After the failure the archive is still open, which IsUpdatable shows by answering 1.
    EXPECT_EQ(manager->IsUpdatable(), 1u);

    // Success: the new file is in place; add, delete and rename close the archive.
    script.writeResult = 0;
    ASSERT_EQ(RunOperation(*manager, operation, output, &progress), 0u);
    EXPECT_EQ(ReadTextFile(output), "new archive");
    EXPECT_TRUE(TempLeftovers(dir.Path()).empty());
    for (const auto& temp : script.tempPaths) EXPECT_EQ(temp.rfind(dir.Path() + L"/QZL", 0), 0u);
    // Add, delete and rename close the archive on success, so IsUpdatable falls to 0, the same
    // answer it gives with no archive open.
    EXPECT_EQ(manager->IsUpdatable(), operation == EOperation::Convert ? 1u : 0u);
    if (operation == EOperation::Convert) {
      EXPECT_EQ(ReadTextFile(archive), "original");
    } else {
      struct stat st;
      ASSERT_EQ(stat(winplat::WideToUtf8(archive).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);  // an updated archive keeps its permissions
    }
  }
}

// The update's temporary is the back end's to make (private, and unnamed until whole): nothing
// waits under its name beside the archive, also in a deep folder.
TEST(ArchiveManagerWrite, UpdateTemporaryIsMadePrivateFirst) {
  CScratchFolder dir;
  // Two 120-character components make the folder far longer than the shallow case, so the
  // temporary's full path grows with it.
  std::wstring deep = dir.Path() + L"/" + std::wstring(120, L'd') + L"/" + std::wstring(120, L'e');
  ASSERT_EQ(CreateFolderTree(deep.c_str()), 0u);
  for (const std::wstring& folder : {dir.Path(), deep}) {
    SCOPED_TRACE(winplat::WideToUtf8(folder).size());
    std::wstring archive = folder + L"/a.zip";
    WriteTextFile(archive, "original");
    CFakeScript script;
    auto manager = MakeManager(script);
    ASSERT_EQ(manager->Open(archive.c_str(), nullptr, nullptr), 0u);
    ASSERT_EQ(manager->DeleteArchiveItem(nullptr, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(ReadTextFile(archive), "new archive");
    EXPECT_TRUE(TempLeftovers(folder).empty());
    ASSERT_EQ(script.tempPaths.size(), 1u);
    EXPECT_EQ(script.tempPaths[0].rfind(folder + L"/QZL", 0), 0u);
    ASSERT_EQ(script.tempModes.size(), 1u);
    EXPECT_EQ(script.tempModes[0], 0u);
  }
}

// Two refusals, an archive that is not updatable and a cancel at the name announcement, must both
// end before any temporary is named or any file is written.
TEST(ArchiveManagerWrite, RefusalsWriteNothing) {
  CScratchFolder dir;
  std::wstring archive = dir / L"a.zip";
  WriteTextFile(archive, "original");
  CFakeScript script;
  auto manager = MakeManager(script);
  CRecordingCompressProgress progress;
  ASSERT_EQ(manager->Open(archive.c_str(), nullptr, nullptr), 0u);
  script.updatable = 0;
  EXPECT_EQ(manager->DeleteArchiveItem(nullptr, 0, &progress, nullptr), ENGINE_E_NOT_UPDATABLE);
  script.updatable = 1;
  progress.archiveNameAnswer = ENGINE_E_USER_CANCEL;
  EXPECT_EQ(manager->RenameArchiveItem(nullptr, 0, &progress, nullptr), ENGINE_E_USER_CANCEL);
  EXPECT_TRUE(script.tempPaths.empty());
  EXPECT_EQ(ListFolder(dir.Path()), (std::vector<std::wstring>{L"a.zip"}));
  EXPECT_EQ(ReadTextFile(archive), "original");
}

TEST(MultiArchiveJobs, ExtractFilesTakesAVolumeSetOnceAndSkipsMissingArchives) {
  CScratchFolder dir;
  WriteTextFile(dir / L"a.7z.001", std::string(100, 'a'));
  WriteTextFile(dir / L"a.7z.002", std::string(50, 'a'));
  WriteTextFile(dir / L"c.zip", std::string(30, 'c'));
  std::wstring paths[] = {dir / L"c.zip", dir / L"a.7z.002", dir / L"missing.zip", dir / L"a.7z.001"};
  std::wstring targets[] = {L"/tc", L"/ta2", L"/tm", L"/ta1"};
  wchar_t* archiveList[4];
  wchar_t* targetList[4];
  for (int i = 0; i < 4; i++) {
    archiveList[i] = paths[i].data();
    targetList[i] = targets[i].data();
  }
  CFakeScript script;
  // The first volume's set claims a.7z.002 under different case, so that entry is skipped as
  // already handled, and the missing archive is skipped without an error entry.
  script.volumeNames = {dir / L"A.7z.002"};
  script.reportTotal = 1000;
  auto manager = MakeManager(script);
  CRecordingExtractProgress progress;
  CRecordingErrorList errors;
  ASSERT_EQ(manager->ExtractFiles(archiveList, targetList, 4, nullptr, nullptr, &progress, &errors), 0u);
  std::vector<std::wstring> extracts;
  for (const auto& call : script.calls)
    if (call.find(L"Extract") != std::wstring::npos) extracts.push_back(call.substr(call.find(L'/')));
  // a.7z.001 is extracted before c.zip even though c.zip is listed first.
  EXPECT_EQ(extracts, (std::vector<std::wstring>{L"/ta1", L"/tc"}));
  EXPECT_EQ(script.openedPaths, (std::vector<std::wstring>{dir / L"a.7z.001", dir / L"c.zip"}));
  EXPECT_TRUE(errors.entries.empty());
  // Grand total 180, then 130 once the second volume left; each archive completes its share.
  EXPECT_EQ(progress.totals, (std::vector<uint64_t>{180, 130}));
  EXPECT_EQ(progress.completions, (std::vector<uint64_t>{100, 130}));
  wchar_t buffer[16];
  // No archive stays open after the job.
  EXPECT_EQ(manager->GetArchivePath(buffer, 16), ENGINE_E_NO_OPEN_ARCHIVE);
}

TEST(MultiArchiveJobs, ExtractFilesNeverSkipsAnArchiveForAnEarlierVolume) {
  CScratchFolder dir;
  std::wstring paths[] = {dir / L"a.zip", dir / L"b.zip", dir / L"c.zip"};
  std::wstring target = L"/t";
  wchar_t* archiveList[3];
  wchar_t* targetList[3];
  for (int i = 0; i < 3; i++) {
    WriteTextFile(paths[i], "x");
    archiveList[i] = paths[i].data();
    targetList[i] = target.data();
  }
  CFakeScript script;
  // Both b.zip and c.zip claim a.zip as a volume; because a.zip is already done, that claim skips
  // neither of them, and all three are opened.
  script.volumeNames = {paths[0]};  // every archive claims a.zip, which is done already
  auto manager = MakeManager(script);
  ASSERT_EQ(manager->ExtractFiles(archiveList, targetList, 3, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(script.openedPaths, (std::vector<std::wstring>{paths[0], paths[1], paths[2]}));
}

TEST(MultiArchiveJobs, ExtractFilesStopsOnCancelAndLogsOpenFailures) {
  CScratchFolder dir;
  WriteTextFile(dir / L"a.zip", "a");
  WriteTextFile(dir / L"b.zip", "b");
  std::wstring paths[] = {dir / L"a.zip", dir / L"b.zip"};
  std::wstring targets[] = {L"/ta", L"/tb"};
  wchar_t* archiveList[] = {paths[0].data(), paths[1].data()};
  wchar_t* targetList[] = {targets[0].data(), targets[1].data()};
  CFakeScript script;
  script.reportTotal = 10;
  auto manager = MakeManager(script);
  CRecordingExtractProgress progress;
  // Cancelling during the first archive ends the run with ENGINE_E_USER_CANCEL before the second
  // archive is opened.
  progress.cancelAt = 1;
  EXPECT_EQ(manager->ExtractFiles(archiveList, targetList, 2, nullptr, nullptr, &progress, nullptr),
            ENGINE_E_USER_CANCEL);
  EXPECT_EQ(script.openedPaths.size(), 1u);

  // With both back ends failing, each archive becomes an error entry naming its file.
  CFakeScript failing;
  failing.openResult = kEngineFail;
  failing.veskOpenResult = 0x40000049;
  auto other = MakeManager(failing);
  CRecordingErrorList errors;
  // Each archive that did not open is named, and the run fails with the first one's code.
  EXPECT_EQ(other->ExtractFiles(archiveList, targetList, 2, nullptr, nullptr, nullptr, &errors), 0x40000049u);
  ASSERT_EQ(errors.entries.size(), 2u);
  EXPECT_EQ(errors.entries[0].code, 0x40000049u);
  EXPECT_EQ(errors.entries[1].text, L"b.zip");
  // A null archive list and a count of zero are refused before any archive is touched.
  EXPECT_EQ(other->ExtractFiles(nullptr, targetList, 2, nullptr, nullptr, nullptr, nullptr),
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(other->ExtractFiles(archiveList, targetList, 0, nullptr, nullptr, nullptr, nullptr),
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
}

TEST(MultiArchiveJobs, CreateFilesMakesOneArchivePerSource) {
  CScratchFolder dir;
  // The source folder holds one five-byte file and a link pointing back to the folder.
  std::string docs = dir.Native() + "/docs";
  ASSERT_EQ(mkdir(docs.c_str(), 0755), 0);
  WriteTextFile(dir / L"docs/a.txt", "hello");
  // A link back up the tree would never end; it is recorded, not entered.
  ASSERT_EQ(symlink(docs.c_str(), (docs + "/loop").c_str()), 0);
  WriteTextFile(dir / L"one.txt", "1");
  WriteTextFile(dir / L"two*.txt", "22");  // wildcard characters are plain name characters here
  std::wstring sources[] = {dir / L"docs", dir / L"one.txt", dir / L"two*.txt"};
  std::wstring archives[] = {dir / L"docs.zip", dir / L"one.zip", dir / L"two.zip"};
  wchar_t* sourceList[] = {sources[0].data(), sources[1].data(), sources[2].data()};
  wchar_t* archiveList[] = {archives[0].data(), archives[1].data(), archives[2].data()};
  CFakeScript script;
  // The cancelled archive is logged under its archive's name and not created, while the run as a
  // whole still returns 0.
  script.cancelCreateNumber = 2;  // the second archive is cancelled; the third is still made
  auto manager = MakeManager(script);
  CRecordingCompressProgress progress;
  CRecordingErrorList errors;
  ASSERT_EQ(manager->CreateFiles(sourceList, archiveList, 3, nullptr, &progress, &errors), 0u);
  ASSERT_EQ(script.createdNames.size(), 3u);
  auto firstNames = script.createdNames[0];
  // The folder's own entry comes first; the order of the rest is not fixed, so only they are
  // sorted.
  std::sort(firstNames.begin() + 1, firstNames.end());
  EXPECT_EQ(firstNames, (std::vector<std::wstring>{L"docs", L"docs\\a.txt", L"docs\\loop"}));
  EXPECT_EQ(script.createdNames[2], (std::vector<std::wstring>{L"two*.txt"}));
  EXPECT_TRUE(Exists(dir / L"docs.zip"));
  EXPECT_FALSE(Exists(dir / L"one.zip"));
  EXPECT_TRUE(Exists(dir / L"two.zip"));
  ASSERT_EQ(errors.entries.size(), 1u);
  EXPECT_EQ(errors.entries[0].code, ENGINE_E_USER_CANCEL);
  EXPECT_EQ(errors.entries[0].text, L"one.zip");
  // One total for the run (5 + 1 + 2 bytes); each archive's progress follows the earlier ones.
  EXPECT_EQ(progress.totals, (std::vector<uint64_t>{8}));
  EXPECT_EQ(progress.completions, (std::vector<uint64_t>{5, 10, 11}));
}

}  // namespace
