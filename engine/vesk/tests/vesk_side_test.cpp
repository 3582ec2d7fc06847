// The extraction library's side of the engine: item records made from the library's, and the
// event sink that carries its progress to the caller.
#include <gtest/gtest.h>

#include <cstring>

#include "EngineDoubles.h"
#include "EngineRecords.h"
#include "VeskEventSink.h"
#include "VeskLibrary.h"

namespace {

// A library object that answers only the method names; everything else is inert.
class CNamesOnlyVesk final : public IVesk {
 public:
  // Every override here does nothing or returns zero or null, except NextTarMember, which returns
  // -1, and the two method-name lookups at the end, which the record tests rely on.
  void Release() override {}
  BOOL Open(const wchar_t* path, const char* password) override { return 0; }
  BOOL OpenA(const char* path, const char* password) override { return 0; }
  void Close() override {}
  VeskFormat CheckFormatOfMemory(const void* data, int size) override { return 0; }
  VeskFormat CheckFormat(const wchar_t* path) override { return 0; }
  VeskFormat CheckFormatA(const char* path) override { return 0; }
  void SetPassword(const char* password) override {}
  int GetFileItemCount() override { return 0; }
  VeskItemInfo* GetFileItem(int index) override { return nullptr; }
  VeskFormat GetFormat() override { return 0; }
  BOOL IsBrokenArchive() override { return 0; }
  BOOL IsEncryptedArchive() override { return 0; }
  BOOL IsSolidArchive() override { return 0; }
  BOOL ExtractAllToStream(IVeskSimpleOutStream* stream) override { return 0; }
  BOOL ExtractAllTo(const wchar_t* folder) override { return 0; }
  BOOL ExtractAllToA(const char* folder) override { return 0; }
  BOOL ExtractOneToStream(int index, IVeskSimpleOutStream* stream) override { return 0; }
  BOOL ExtractOneToA(int index, const char* folder) override { return 0; }
  BOOL ExtractOneTo(int index, const wchar_t* folder) override { return 0; }
  BOOL ExtractOneToFile(int index, const wchar_t* filePath) override { return 0; }
  BOOL AddToSelection(int index) override { return 0; }
  void ClearSelection() override {}
  int GetSelectionCount() override { return 0; }
  BOOL ExtractSelectionToStream(IVeskSimpleOutStream* stream) override { return 0; }
  BOOL ExtractSelectionTo(const wchar_t* folder) override { return 0; }
  BOOL ExtractSelectionToA(const char* folder) override { return 0; }
  BOOL SetEvent(IVeskEvent* sink) override { return 0; }
  VeskError GetLastError() override { return 0; }
  void SetCodePage(int codePage) override {}
  const wchar_t* GetFormatName(VeskFormat format) override { return nullptr; }
  void SetDebugOutput(BOOL on) override {}
  int64_t GetArchiveFileSize() override { return 0; }
  const wchar_t* GetArchivePath() override { return nullptr; }
  int FindItem(const wchar_t* wideName, const char* name, BOOL caseSensitive) override { return 0; }
  const wchar_t* GetArchiveComment() override { return nullptr; }
  VeskMultiVolumeType GetMultiVolumeType() override { return 0; }
  BOOL RewriteItemHeaders(int index) override { return 0; }
  uint32_t CalcFileCrc(const wchar_t* path) override { return 0; }
  BOOL ExtractSelection(const wchar_t* folder, const wchar_t* stripPrefix) override { return 0; }
  const wchar_t* GetTag() override { return nullptr; }
  const wchar_t* SetTag(const wchar_t* tag) override { return nullptr; }
  void* GetBondInfo() override { return nullptr; }
  BOOL OpenAs(const wchar_t* path, VeskFormat format) override { return 0; }
  BOOL OpenTarStream(IVeskInStream*, const wchar_t*) override { return 0; }
  int NextTarMember() override { return -1; }
  BOOL TarHeadHoldsGnuSparse(IVeskInStream*) override { return 0; }
  BOOL OpenTarFile(const wchar_t*) override { return 0; }
  BOOL GetItemAccessTime(int, FILETIME*) override { return 0; }
  // Code 0 maps to an empty text and any other code to ZipCrypto, so a case can check that an
  // empty encryption name still gets its blank.
  const wchar_t* GetEncryptionMethodName(int code) override { return code == 0 ? L"" : L"ZipCrypto"; }
  // Only code 8 has a name. The case with method 3 gets null here, and its method text ends at the
  // blank after the encryption name.
  const wchar_t* GetCompressionMethodName(int code) override { return code == 8 ? L"Deflate" : nullptr; }
};

// The memset zeroes every field not set below. The name and comment point at literals the caller
// keeps alive. The size of 1234, the CRC and the comment are what the record test checks.
VeskItemInfo MakeItem(const wchar_t* name, int32_t encryption, int32_t method) {
  VeskItemInfo item;
  std::memset(&item, 0, sizeof item);
  item.wname = const_cast<wchar_t*>(name);
  item.comment = const_cast<wchar_t*>(L"note");
  item.unpackedSize = 1234;
  item.packedSize = 99;
  item.encryption = encryption;
  item.method = method;
  item.attributes = 0x20;
  item.crc = 0xCAFE;
  return item;
}

// The method text is the encryption name, one blank, then the compression name. Codes 0 and 8 give
// the blank and Deflate, 1 and 8 give ZipCrypto Deflate, and 1 and 3 give ZipCrypto and the blank.
// Trailing backslashes are trimmed from the path, and the encrypted flag follows a nonzero
// encryption code.
TEST(VeskItemRecords, PathTrimmedAndMethodTextBuilt) {
  CNamesOnlyVesk library;
  struct {
    const wchar_t* name;
    int32_t encryption, method;
    const wchar_t* path;
    const wchar_t* methodText;
    uint32_t encrypted;
  } cases[] = {
      {L"docs\\a.txt", 0, 8, L"docs\\a.txt", L" Deflate", 0},  // the empty text of code 0 still gets its blank
      {L"docs\\\\", 1, 8, L"docs", L"ZipCrypto Deflate", 1},
      {L"x", 1, 3, L"x", L"ZipCrypto ", 1},
  };
  for (const auto& c : cases) {
    VeskItemInfo item = MakeItem(c.name, c.encryption, c.method);
    // The index passed in, 7, lands unchanged in the record, as does the unpacked size; with a
    // library and true, the record carries method and comment texts.
    EngineItemInfo* info = MakeVeskItemInfo(&library, item, 7, true);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::wstring(info->path), c.path);
    EXPECT_EQ(std::wstring(info->method), c.methodText);
    EXPECT_EQ(info->encrypted, c.encrypted);
    EXPECT_EQ(info->index, 7u);
    EXPECT_EQ(info->size, 1234u);
    EXPECT_EQ(info->crc, 0xCAFEu);
    EXPECT_EQ(std::wstring(info->comment), L"note");
    // Each record is freed inside the loop before the next case builds its own.
    FreeItemInfo(info);
  }
  VeskItemInfo item = MakeItem(L"a", 0, 8);
  // With no library and false the record is still made, but it has no method text and no comment.
  EngineItemInfo* bare = MakeVeskItemInfo(nullptr, item, 0, false);
  EXPECT_EQ(bare->method, nullptr);
  EXPECT_EQ(bare->comment, nullptr);
  FreeItemInfo(bare);
}

// Keeps every record pointer the sink hands over, nulls included, in call order, and counts
// discards; the test reads the list to see each item's record and the null that ends it.
class CRecordOutput final : public CVeskItemOutput {
 public:
  void SetCurrentRecord(EngineItemInfo* record) override { records.push_back(record); }
  void DiscardCurrentItem() override { discards++; }
  int discards = 0;
  std::vector<EngineItemInfo*> records;
};

// Traced: the first item reports 60 and completes at 100, so the finished base becomes 100; the
// second item's 50 is then reported as 100 plus 50, which is 150. The progress double cancels on
// its second report, which the sink passes back as cancel 1, and a completion with a nonzero
// result leaves the base at 100.
TEST(VeskEventSink, ProgressRunsOverItemsAndCancelGetsThrough) {
  CNamesOnlyVesk library;
  CRecordingExtractProgress progress;
  CRecordOutput output;
  CVeskEventSink sink(&progress, nullptr, &library);
  sink.SetOutput(&output);
  VeskItemInfo first = MakeItem(L"a.txt", 0, 8);
  VeskProgressInfo info{};
  info.totalUnpacked = 300;  // a solid job: the total of every item
  int skip = 0, cancel = 0;
  sink.OnStartFile(&first, &skip, &cancel);
  ASSERT_NE(sink.CurrentRecord(), nullptr);
  // The sink fills a started item's index with kEngineAllItems and leaves its comment null.
  EXPECT_EQ(sink.CurrentRecord()->index, kEngineAllItems);
  EXPECT_EQ(sink.CurrentRecord()->comment, nullptr);
  info.itemUnpackedDone = 60;
  sink.OnProgress(&info, &skip, &cancel);
  info.itemUnpackedDone = 100;
  sink.OnCompleteFile(&info, 0);
  // Completing an item drops the current record.
  EXPECT_EQ(sink.CurrentRecord(), nullptr);
  VeskItemInfo second = MakeItem(L"b.txt", 0, 8);
  sink.OnStartFile(&second, &skip, &cancel);
  info.itemUnpackedDone = 50;
  progress.cancelAt = 2;
  sink.OnProgress(&info, &skip, &cancel);
  EXPECT_EQ(progress.completions, (std::vector<uint64_t>{60, 150}));
  EXPECT_EQ(cancel, 1);
  // A failed item adds nothing to the finished bytes.
  sink.OnCompleteFile(&info, 22);
  EXPECT_EQ(sink.CompletedBase(), 100u);
  // The output object saw each record and its end.
  ASSERT_EQ(output.records.size(), 6u);
  EXPECT_NE(output.records[1], nullptr);
  EXPECT_EQ(output.records[2], nullptr);
}

// Answers every cancel query with ENGINE_E_USER_CANCEL and every other call with success.
class CCancellingCallback final : public IOperationCallback {
 public:
  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t, uint64_t) override { return ENGINE_E_USER_CANCEL; }
  EngineResult QueryPassword(const wchar_t*, wchar_t*, uint32_t) override { return 0; }
  EngineResult OnOpen(const wchar_t*) override { return 0; }
};

TEST(VeskEventSink, OpeningAsksTheCallbackForACancel) {
  CCancellingCallback callback;
  CVeskEventSink sink(nullptr, &callback, nullptr);
  int cancel = 0;
  // The sink turns the callback's cancel code into the library's cancel flag.
  sink.OnOpening(nullptr, 0.5f, &cancel);
  EXPECT_EQ(cancel, 1);
  // Without a callback there is nobody to ask, and the flag stays as it was.
  CVeskEventSink quiet(nullptr, nullptr, nullptr);
  cancel = 0;
  quiet.OnOpening(nullptr, 0.5f, &cancel);
  EXPECT_EQ(cancel, 0);
}

}  // namespace
