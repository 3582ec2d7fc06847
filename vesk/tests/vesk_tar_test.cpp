// Tar archives through the library object: archives made by GNU tar in its three formats,
// hostile entries, damaged archives.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstring>

#include <filesystem>
#include "VeskMan.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

void MakeTree(const std::string& root, bool longNames) {
  RunIn(".", "mkdir -p " + Quote(root + "/sub/deeper/deepest") + " " + Quote(root + "/emptydir"));
  WriteFileBytes(root + "/a.txt", "hello\n");
  WriteFileBytes(root + "/empty", "");
  std::string big;
  for (int i = 0; i < 300000; i++) big += static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3);
  WriteFileBytes(root + "/sub/big.bin", big);
  WriteFileBytes(root + "/sub/\xC3\xBCn\xC3\xAF c\xC3\xB6" "de \xE6\x97\xA5\xE6\x9C\xAC.txt", "unicode\n");
  // ustar stores this path split into its prefix and name fields.
  std::string dir = root + "/sub/" + std::string(80, 'd');
  RunIn(".", "mkdir -p " + Quote(dir));
  WriteFileBytes(dir + "/" + std::string(60, 'f'), "split path\n");
  if (longNames) WriteFileBytes(root + "/sub/deeper/deepest/" + std::string(130, 'n') + ".txt", "long name\n");
}

}  // namespace

class TarFormats : public ::testing::TestWithParam<const char*> {};

TEST_P(TarFormats, ExtractsByteIdentical) {
  if (!HaveTool("tar") || !HaveTool("diff")) GTEST_SKIP() << "GNU tar or diff missing";
  std::string format = GetParam();
  ScratchDir dir;
  MakeTree(dir / "src", format != std::string("ustar"));
  ASSERT_EQ(RunIn(dir / "src", "tar --format=" + format + " -cf ../t.tar ."), 0);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "t.tar").c_str(), nullptr)) << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), VESK_FMT_TAR);
  EXPECT_FALSE(vesk->IsBrokenArchive());
  // No header record lists as an item of its own.
  for (int i = 0; i < vesk->GetFileItemCount(); i++) {
    std::wstring name = vesk->GetFileItem(i)->wname;
    EXPECT_EQ(name.find(L"././@LongLink"), std::wstring::npos);
    EXPECT_EQ(name.find(L"PaxHeaders"), std::wstring::npos) << winplat::WideToUtf8(name);
  }
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str())) << vesk->GetLastError();
  EXPECT_EQ(RunIn(".", "diff -r " + Quote(dir / "src") + " " + Quote(dir / "out")), 0);
}

INSTANTIATE_TEST_SUITE_P(GnuTar, TarFormats, ::testing::Values("ustar", "gnu", "pax"));

TEST(TarReader, MetaRecordsNameTheNextMember) {
  ScratchDir dir;
  std::string longName = "deep/" + std::string(150, 'x') + ".txt";
  std::string paxRecord = "path=pax/" + std::string(140, 'p') + ".txt\n";
  paxRecord = std::to_string(paxRecord.size() + 4) + " " + paxRecord;
  ASSERT_EQ(paxRecord.size(), std::stoul(paxRecord));
  WriteFileBytes(dir / "m.tar", TarBuilder()
                                    .Add("././@LongLink", longName + '\0', 'L')
                                    .Add("short", "one")
                                    .Add("PaxHeaders/x", paxRecord, 'x')
                                    .Add("other", "two")
                                    .Finish());
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "m.tar").c_str(), nullptr));
  ASSERT_EQ(vesk->GetFileItemCount(), 2);
  EXPECT_STREQ(vesk->GetFileItem(0)->name, ("deep\\" + std::string(150, 'x') + ".txt").c_str());
  EXPECT_STREQ(vesk->GetFileItem(1)->name, ("pax\\" + std::string(140, 'p') + ".txt").c_str());
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(ReadFileBytes(dir / ("out/deep/" + std::string(150, 'x') + ".txt")), "one");
}

TEST(TarReader, HostileEntriesWriteNothingOutsideTheTarget) {
  ScratchDir dir;
  std::string outside = dir / "outside";
  RunIn(".", "mkdir -p " + Quote(outside) + " " + Quote(dir / "target"));
  // A link placed in the target beforehand must not carry writes out either.
  ASSERT_EQ(symlink(outside.c_str(), (dir / "target/pre").c_str()), 0);
  WriteFileBytes(dir / "h.tar", TarBuilder()
                                    .Add("../escape1", "x")
                                    .Add("a/../../escape2", "x")
                                    .Add("..", "x")
                                    .Add(outside + "/abs", "x")
                                    .Add("C:\\escape3", "x")
                                    .Add("link", "", '2', outside)
                                    .Add("link/through", "x")
                                    .Add("pre/through", "x")
                                    .Add("ok.txt", "fine")
                                    .Finish());
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "h.tar").c_str(), nullptr));
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "target").c_str()));
  EXPECT_NE(vesk->GetLastError(), VESK_OK);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(Exists(dir / "escape1"));
  EXPECT_FALSE(Exists(dir / "escape2"));
  EXPECT_FALSE(Exists(dir / "escape3"));
  EXPECT_EQ(ReadFileBytes(dir / "target/ok.txt"), "fine");
  // Absolute names and drive letters are taken as relative to the target.
  EXPECT_EQ(ReadFileBytes(dir / ("target" + outside + "/abs")), "x");
  EXPECT_EQ(ReadFileBytes(dir / "target/escape3"), "x");
  // A link entry is not made into a link.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "target/link"));
}

TEST(TarReader, DamagedArchives) {
  struct Case {
    const char* what;
    std::string bytes;
    bool opens;
    bool broken;
    VeskError error;
  };
  std::string good = TarBuilder().Add("a", "aaaa").Add("b", "bbbb").Finish();
  std::string truncatedData = TarBuilder().Add("a", std::string(10000, 'a')).Finish(false).substr(0, 2048);
  const Case cases[] = {
      {"truncated inside the data", truncatedData, true, true, VESK_E_TRUNCATED},
      {"huge size field", TarBuilder().Add("a", "aaaa").AddHeaderOnly("huge", 1ull << 40).Finish(), true, true,
       VESK_E_TRUNCATED},
      {"huge base-256 size", TarBuilder().AddHeaderOnly("huge", 1ull << 62, true).Finish(), true, true,
       VESK_E_TRUNCATED},
      {"garbled second checksum", TarBuilder().Add("a", "aaaa").Add("b", "bbbb").CorruptLastChecksum().Finish(),
       true, true, VESK_E_HEADER},
      {"truncated header", good.substr(0, 512 + 512 + 100), true, true, VESK_E_HEADER},
      {"no end blocks", TarBuilder().Add("a", "aaaa").Finish(false), true, false, VESK_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFileBytes(dir / "d.tar", c.bytes);
    Vesk vesk;
    EXPECT_EQ(vesk->Open(Wide(dir / "d.tar").c_str(), nullptr) != 0, c.opens);
    EXPECT_EQ(vesk->IsBrokenArchive() != 0, c.broken);
    EXPECT_EQ(vesk->GetLastError(), c.error);
    // Whatever was listed can be tried: a failure is an error code, never a partial file.
    if (vesk->GetFileItemCount() > 0) {
      bool ok = vesk->ExtractAllTo(Wide(dir / "out").c_str());
      if (!ok) {
        EXPECT_NE(vesk->GetLastError(), VESK_OK);
      }
      for (int i = 0; i < vesk->GetFileItemCount(); i++) {
        VeskItemInfo* item = vesk->GetFileItem(i);
        std::string path = dir / ("out/" + std::string(item->name));
        if (Exists(path)) {
          EXPECT_EQ(ReadFileBytes(path).size(), static_cast<size_t>(item->unpackedSize));
        }
      }
    }
  }
}

TEST(TarReader, TimesBeyond2038) {
  ScratchDir dir;
  std::string tar = TarBuilder().Add("future", "f").Finish();
  // mtime 2100-01-01 (4102444800) in the octal field.
  snprintf(tar.data() + 136, 12, "%011o", 0);
  std::string octal = "36441453400";
  memcpy(tar.data() + 136, octal.data(), 11);
  memset(tar.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; i++) sum += static_cast<unsigned char>(tar[i]);
  snprintf(tar.data() + 148, 8, "%06o", sum);
  WriteFileBytes(dir / "f.tar", tar);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "f.tar").c_str(), nullptr));
  VeskItemInfo* item = vesk->GetFileItem(0);
  EXPECT_EQ(item->timeValue, 4102444800);
  uint64_t ft = (static_cast<uint64_t>(item->fileTime.dwHighDateTime) << 32) | item->fileTime.dwLowDateTime;
  EXPECT_EQ(ft, (4102444800ull + 11644473600ull) * 10000000ull);
}
