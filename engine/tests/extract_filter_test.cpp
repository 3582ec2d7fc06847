// Where extracted items land, and which ones the blocked-file filter keeps back.
#include <gtest/gtest.h>
#include <unistd.h>

#include "EngineDoubles.h"
#include "ExtractFilter.h"
#include "OutputFile.h"
#include "winplat.h"

namespace {

// The path rule itself is tested with its table of hostile names in the platform's tests; here,
// how the engine's step answers.
TEST(MakeOutputPath, AnswersInTheEnginesCodes) {
  std::wstring out = L"old";
  EXPECT_EQ(MakeOutputPath(L"a\\b.txt", L"/t", L"", false, out), 0u);
  EXPECT_EQ(out, L"/t/a/b.txt");
  EXPECT_EQ(MakeOutputPath(L"docs\\sub\\f.txt", L"/t", L"docs", false, out), 0u);
  EXPECT_EQ(out, L"/t/sub/f.txt");
  EXPECT_EQ(MakeOutputPath(L"..\\x", L"/t", L"", false, out), ENGINE_E_SKIPPED_FOR_SECURITY);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(MakeOutputPath(nullptr, L"/t", L"", false, out), kEngineArgError);
  // A nameless item: refused as a file, the target itself as a folder.
  for (const wchar_t* nameless : {L"", L".", L"/", L"a\\..\\", L"./."}) {
    EXPECT_EQ(MakeOutputPath(nameless, L"/t", L"", false, out), ENGINE_E_SKIPPED_FOR_SECURITY);
  }
  EXPECT_EQ(MakeOutputPath(L"", L"/t", L"", true, out), 0u);
  EXPECT_EQ(out, L"/t");
  EXPECT_EQ(MakeOutputPath(L"a", nullptr, L"", false, out), kEngineArgError);
  EXPECT_EQ(MakeOutputPath(L"a", L"/t", nullptr, false, out), kEngineArgError);
}

struct BlockedCase {
  const wchar_t* path;
  uint32_t attributes;
  bool blocked;
};

TEST(BlockedFileFilter, FoldersAndExtensions) {
  CListExtractOptions options({L"/home/u/bin", L"/srv//Data/"}, {L"exe", L"BAT"});
  const BlockedCase cases[] = {
      {L"/t/a/b.EXE", 0, true},
      {L"/t/a/b.exe.txt", 0, false},
      {L"/t/a/x.exe.", 0, true},  // names that end in dots or blanks are the .exe on Windows
      {L"/t/a/x.exe  ", 0, true},
      {L"/t/a/x.bat", 0, true},
      {L"/t/exe", 0, false},
      {L"/home/u/bin/tool", 0, true},
      {L"/home/u/BIN/tool", 0, true},
      {L"/home/u/binary/tool", 0, false},
      {L"/home/u/bin", kEngineAttrFolder, true},
      {L"/home/u/bin/sub", kEngineAttrFolder, true},
      {L"/home/u/./x/../bin/tool", 0, true},  // folder prefixes compare in normal form
      {L"/srv/data/f", 0, true},
      {L"/srv/database/f", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.path));
    CBlockedFileFilter filter(kBlockedSkip);
    EXPECT_EQ(filter.Check(c.path, c.attributes, &options, nullptr), c.blocked);
  }
}

TEST(BlockedFileFilter, NoListsBlockNothing) {
  CListExtractOptions options({}, {});
  CBlockedFileFilter filter;
  CRecordingExtractProgress progress;
  EXPECT_FALSE(filter.Check(L"/t/a.exe", 0, &options, &progress));
  EXPECT_FALSE(filter.Check(L"/t/a.exe", 0, nullptr, &progress));
  EXPECT_TRUE(progress.blockedQuestions.empty());
}

TEST(BlockedFileFilter, AskModeHonoursTheAnswerForAll) {
  CListExtractOptions options({}, {L"exe"});
  CRecordingExtractProgress progress;
  CBlockedFileFilter filter;  // starts asking
  progress.blockedAnswer = 1;
  EXPECT_TRUE(filter.Check(L"/t/a.exe", 0, &options, &progress));
  EXPECT_EQ(filter.Mode(), kBlockedAsk);
  // Extract, for all: no further questions, every later blocked file is extracted.
  progress.blockedAnswer = 0;
  progress.blockedAll = 1;
  EXPECT_FALSE(filter.Check(L"/t/b.exe", 0, &options, &progress));
  EXPECT_EQ(filter.Mode(), kBlockedExtractAll);
  EXPECT_FALSE(filter.Check(L"/t/c.exe", 0, &options, &progress));
  EXPECT_EQ(progress.blockedQuestions.size(), 2u);
  // An answer outside 0/1 counts as blocked.
  CBlockedFileFilter other;
  progress.blockedAnswer = 7;
  progress.blockedAll = 0;
  EXPECT_TRUE(other.Check(L"/t/d.exe", 0, &options, &progress));
  // Nobody to ask: blocked.
  EXPECT_TRUE(CBlockedFileFilter().Check(L"/t/e.exe", 0, &options, nullptr));
}

}  // namespace
