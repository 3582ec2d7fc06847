// Where extracted items land, and which ones the blocked-file filter keeps back.
#include <gtest/gtest.h>
#include <unistd.h>

#include "EngineDoubles.h"
#include "ExtractFilter.h"
#include "winplat.h"

namespace {

struct OutputCase {
  const wchar_t* item;
  const wchar_t* base;
  const wchar_t* expected;  // below target "/t"; null = E_FAIL / argument error
};

TEST(MakeOutputPath, EveryItemStaysInsideTheTarget) {
  const OutputCase cases[] = {
      {L"a\\b.txt", L"", L"/t/a/b.txt"},
      {L"..\\x", L"", L"/t/x"},
      {L"..\\..\\..\\etc\\passwd", L"", L"/t/etc/passwd"},
      {L"a\\..\\..\\x", L"", L"/t/a/x"},
      {L"C:\\x\\..\\..\\y", L"", L"/t/C_/x/y"},
      {L"\\abs", L"", L"/t/abs"},
      {L"\\\\server\\share\\f", L"", L"/t/server/share/f"},
      {L"C:\\x", L"", L"/t/C_/x"},
      {L"C:x", L"", L"/t/C_x"},
      {L"a/../../x", L"", L"/t/a/x"},
      {L"/etc/passwd", L"", L"/t/etc/passwd"},
      {L"../x", L"", L"/t/x"},
      {L"a\\.\\b", L"", L"/t/a/b"},
      {L"..", L"", L"/t"},
      {L"a?b<c>d*e\"f|g", L"", L"/t/a_b_c_d_e_f_g"},
      {L"docs\\sub\\f.txt", L"docs", L"/t/sub/f.txt"},
      {L"DOCS\\f.txt", L"docs", L"/t/f.txt"},
      {L"docs\\..\\..\\f.txt", L"docs", L"/t/f.txt"},
      {L"other\\f.txt", L"docs", L"/t"},
      {L"docsx\\f.txt", L"docs", L"/t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.item));
    std::wstring out;
    ASSERT_EQ(MakeOutputPath(c.item, L"/t", c.base, out), 0u);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(MakeOutputPath, RefusesMissingArguments) {
  std::wstring out = L"old";
  EXPECT_EQ(MakeOutputPath(nullptr, L"/t", L"", out), kEngineArgError);
  EXPECT_EQ(MakeOutputPath(L"", L"/t", L"", out), kEngineArgError);
  EXPECT_EQ(MakeOutputPath(L"a", nullptr, L"", out), kEngineArgError);
  EXPECT_EQ(MakeOutputPath(L"a", L"/t", nullptr, out), kEngineArgError);
  EXPECT_TRUE(out.empty());
  // Nothing left of the item and no target: nothing to write to.
  EXPECT_EQ(MakeOutputPath(L"..", L"", L"", out), kEngineFail);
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

// Links under the target, as an earlier item or anyone else may have left them.
TEST(LinkOnTheWay, ExistingLinksBelowTheTargetAreSeen) {
  CScratchFolder dir;
  std::wstring target = dir / L"t";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((target + L"/real").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((dir / L"outside").c_str(), nullptr));
  auto link = [&](const std::wstring& to, const std::wstring& at) {
    ASSERT_EQ(symlink(winplat::WideToUtf8(to).c_str(), winplat::WideToUtf8(at).c_str()), 0);
  };
  link(dir / L"outside", target + L"/out");
  link(dir / L"outside", target + L"/real/deep");
  link(dir / L"missing", target + L"/dangling");
  link(dir / L"t", dir / L"via");  // a target reached through a link is the caller's choice
  struct {
    std::wstring target;
    std::wstring path;
    bool withLast;
    bool expected;
  } cases[] = {
      {target, target + L"/real/x", false, false},
      {target, target + L"/new/deeper/x", false, false},  // missing folders are made real
      {target, target + L"/out/x", false, true},
      {target, target + L"/real/deep/x/y", false, true},
      {target, target + L"/dangling/x", false, true},
      {target, target + L"/out", false, false},  // a file item replaces a link at its own name
      {target, target + L"/out", true, true},    // a folder item would be used through it
      {target + L"/", target + L"/out/x", false, true},
      {dir / L"via", dir / L"via/real/x", false, false},
      {target, target, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.path));
    EXPECT_EQ(LinkOnTheWay(c.target, c.path, c.withLast), c.expected);
  }
}

}  // namespace
