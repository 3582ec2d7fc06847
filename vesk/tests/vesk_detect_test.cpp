// Format detection over archives made at test time by Debian's tools, real samples, crafted
// headers and files that are no archive.
#include <gtest/gtest.h>

#include <cstring>
#include "VeskCrc.h"
#include "VeskDetect.h"
#include "VeskInStream.h"
#include "VeskMan.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

struct Detected {
  VeskFormat format;
  int64_t offset;
};

Detected DetectBytes(const std::string& bytes, const wchar_t* extension = L".noext") {
  auto* stream = new CVeskInMemStream(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
  stream->AddRef();
  Detected d{};
  d.format = DetectFormat(stream, extension, &d.offset);
  stream->Release();
  return d;
}

// A minimal PE image of 1024 bytes: one section whose raw data ends the image.
std::string PeStub() {
  std::string pe(1024, '\0');
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[60] = 64;
  memcpy(&pe[64], "PE\0\0", 4);
  pe[68] = 0x4C;
  pe[69] = 0x01;
  pe[70] = 1;      // one section
  pe[84] = 224;    // optional header size
  pe[88] = 0x0B;   // PE32 magic
  pe[89] = 0x01;
  size_t section = 88 + 224;
  memcpy(&pe[section], ".text\0\0\0", 8);
  pe[section + 17] = 0x02;  // raw size 512
  pe[section + 21] = 0x02;  // raw pointer 512
  return pe;
}

std::string MakeWith(const ScratchDir& dir, const std::string& command, const std::string& result) {
  EXPECT_EQ(RunIn(dir.path(), command), 0) << command;
  return ReadFileBytes(dir / result);
}

}  // namespace

TEST(Detect, ArchivesMadeByPeers) {
  struct Case {
    const char* tool;
    const char* command;
    const char* file;
    VeskFormat format;
  };
  const Case cases[] = {
      {"zip", "zip -q a.zip a.txt", "a.zip", VESK_FMT_ZIP},
      {"tar", "tar -cf a.tar a.txt", "a.tar", VESK_FMT_TAR},
      {"tar", "tar --format=v7 -cf v7.tar a.txt", "v7.tar", VESK_FMT_TAR},  // no magic
      {"gzip", "gzip -c a.txt > a.gz", "a.gz", VESK_FMT_GZIP},
      {"bzip2", "bzip2 -c a.txt > a.bz2", "a.bz2", VESK_FMT_BZIP2},
      {"xz", "xz -c a.txt > a.xz", "a.xz", VESK_FMT_XZ},
      {"7z", "7z a -bd a.7z a.txt", "a.7z", VESK_FMT_7Z},
      {"genisoimage", "mkdir iso && cp a.txt iso/ && genisoimage -quiet -o a.iso iso", "a.iso", VESK_FMT_ISO},
      {"gcab", "gcab -c a.cab a.txt", "a.cab", VESK_FMT_CAB},
      {"compress", "compress -c a.txt > a.Z", "a.Z", VESK_FMT_Z},
      // The first member of this tar is a zip archive: it is still a tar.
      {"zip", "zip -q inner.zip a.txt && tar -cf outer.tar inner.zip", "outer.tar", VESK_FMT_TAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    if (!HaveTool(c.tool)) {
      printf("skipping %s: %s missing\n", c.file, c.tool);
      continue;
    }
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 200; i++) text += "line " + std::to_string(i) + " of some text\n";
    WriteFileBytes(dir / "a.txt", text);
    MakeWith(dir, c.command, c.file);
    CVeskMan* vesk = new CVeskMan();
    EXPECT_EQ(vesk->CheckFormat(Wide(dir / c.file).c_str()), c.format);
    vesk->Release();
  }
}

TEST(Detect, CraftedInputs) {
  std::string zipBytes;
  {
    ScratchDir dir;
    if (HaveTool("zip")) {
      WriteFileBytes(dir / "a.txt", "hello");
      zipBytes = MakeWith(dir, "zip -q a.zip a.txt", "a.zip");
    }
  }
  std::string text(2000, 'x');
  std::string highVersionZip = "PK\3\4" + std::string(1, '\x80') + std::string(100, '\1');
  std::string gzipAt10 = std::string(10, 'a') + "\x1F\x8B\x08" + std::string(100, 'b');
  std::string riff = "RIFF" + std::string(100, 'r');
  std::string exeOnly = PeStub();
  struct Case {
    const char* what;
    std::string bytes;
    VeskFormat format;
    int64_t offset;
  };
  std::vector<Case> cases = {
      {"plain text", text, VESK_FMT_UNKNOWN, 0},
      {"1054 zero bytes", std::string(1054, '\0'), VESK_FMT_NULL, 0},
      {"RIFF", riff, VESK_FMT_RIFF, 0},
      {"zip version byte 0x80", highVersionZip, VESK_FMT_UNKNOWN, 0},
      {"gzip header at offset 10", gzipAt10, VESK_FMT_UNKNOWN, 0},
      {"executable with nothing appended", exeOnly, VESK_FMT_EXE, 0},
  };
  if (!zipBytes.empty()) {
    cases.push_back({"zip behind a program stub", PeStub() + zipBytes, VESK_FMT_ZIP, 1024});
    cases.push_back({"zip behind 100 bytes of junk", std::string(100, 'j') + zipBytes, VESK_FMT_ZIP, 100});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detected d = DetectBytes(c.bytes);
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.offset, c.offset);
  }
}

TEST(Detect, SevenZipHeaderCheckIsBoundedByTheStream) {
  if (!HaveTool("7z")) GTEST_SKIP() << "7z missing";
  ScratchDir dir;
  WriteFileBytes(dir / "a.txt", std::string(5000, 'q'));
  std::string archive = MakeWith(dir, "7z a -bd a.7z a.txt", "a.7z");
  ASSERT_GT(archive.size(), 32u);
  EXPECT_EQ(DetectBytes(archive, L".7z").format, VESK_FMT_7Z);
  // A next-header size of 4 GiB - 1 that no stream holds: "broken", without reading it.
  std::string huge = archive;
  memset(&huge[20], 0xFF, 4);
  memset(&huge[24], 0, 4);
  uint32_t crc = Crc32Continue(0, huge.data() + 12, 20);
  memcpy(&huge[8], &crc, 4);
  EXPECT_EQ(DetectBytes(huge, L".7z").format, VESK_FMT_7Z_BROKEN);
  std::string damaged = archive;
  damaged.back() ^= 0x55;
  EXPECT_EQ(DetectBytes(damaged, L".7z").format, VESK_FMT_7Z_BROKEN);
  // A lone first part of a split set holds a whole 7z archive; a second part makes it a split.
  WriteFileBytes(dir / "s.7z.001", archive);
  CVeskMan* vesk = new CVeskMan();
  EXPECT_EQ(vesk->CheckFormat(Wide(dir / "s.7z.001").c_str()), VESK_FMT_7Z);
  vesk->Release();
  WriteFileBytes(dir / "s.7z.002", "more");
  IVeskInStream* set = CreateInputStream(Wide(dir / "s.7z.001").c_str(), nullptr);
  ASSERT_NE(set, nullptr);
  int64_t offset = 0;
  EXPECT_EQ(DetectFormat(set, L".001", &offset), VESK_FMT_7Z_SPLIT);
  set->Release();
}

TEST(Detect, RealSamples) {
  SKIP_WITHOUT_SAMPLES("");
  std::string root = testsupport::FoundSamples();
  struct Case {
    const char* file;
    VeskFormat format;
  };
  const Case cases[] = {
      {"rar/Rar.rar", VESK_FMT_RAR},
      {"rar/Rar2.multi.rar", VESK_FMT_RAR},
      {"rar/Rar2.multi.r00", VESK_FMT_RAR_NEXT_VOLUME},
      {"rar/Rar.multi.part02.rar", VESK_FMT_RAR_NEXT_VOLUME},
      {"alz/t.alz", VESK_FMT_ALZ},
      {"alz/split.a00", VESK_FMT_ALZ_NEXT_VOLUME},
      {"egg/kicomav-test.egg", VESK_FMT_EGG},
      {"arj/bla.arj", VESK_FMT_ARJ},
      {"cab/test_read_format_cab_lzx_e8.cab", VESK_FMT_CAB},
      {"lzh/test_read_format_lha_filename_cp932.lzh", VESK_FMT_LZH},
      {"freearc/t.freearc.arc", VESK_FMT_FREEARC},
  };
  CVeskMan* vesk = new CVeskMan();
  for (const Case& c : cases) {
    std::string path = root + c.file;
    // The folder is there: a sample missing from it is a fault of the test's data.
    EXPECT_TRUE(Exists(path)) << "missing sample " << path;
    EXPECT_EQ(vesk->CheckFormat(Wide(path).c_str()), c.format) << c.file;
  }
  vesk->Release();
}

// Where the samples are not (a clone placed elsewhere), a test that needs them says in its output
// that it did not run, and which folder it looked for.
TEST(Detect, RealSamplesSaySoWhereTheyAreMissing) {
  ScratchDir dir;
  const std::string nowhere = dir / "no-samples";
  const std::string out =
      RunOutput(dir.path(), "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TAZLO_FOUND_SAMPLES=" + Quote(nowhere) + " " +
                                Quote(TAZLO_TEST_DIR "/vesk_detect_test") + " --gtest_filter=Detect.RealSamples");
  EXPECT_NE(out.find("[  SKIPPED ] Detect.RealSamples"), std::string::npos) << out;
  EXPECT_NE(out.find("samples missing: " + nowhere + "/ is not there"), std::string::npos) << out;
}
