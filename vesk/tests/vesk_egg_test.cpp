// EGG archives from the test writer (every block method, several blocks, solid, split,
// encrypted) and the found samples, through the library object.
#include <gtest/gtest.h>

#include <filesystem>
#include "EggTestWriter.h"
#include "VeskTestUtil.h"
#include "VeskUnEgg.h"

using namespace vesktest;
namespace fs = std::filesystem;

namespace {

// Builds deterministic text of exactly n bytes: each line carries (i * 31 + seed) % 1009, so
// different seeds give different content, and the final resize cuts the last line wherever n
// falls.
std::string Text(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; s.size() < n; i++) s += "egg line " + std::to_string((i * 31 + seed) % 1009) + "\n";
  s.resize(n);
  return s;
}

// Tests index items by their position here: 0 is the folder, 1 stored.txt, 2 deflate.txt, 3
// bzip2.txt, 4 lzma.txt and 5 empty.txt. The numeric methods 0, 1, 2 and 4 are the writer's codes,
// and the empty file still goes through method 1.
std::vector<EggFile> Files() {
  std::vector<EggFile> files;
  auto add = [&](std::string name, std::string data, int method) {
    EggFile f;
    f.name = std::move(name);
    f.data = std::move(data);
    f.method = method;
    files.push_back(f);
  };
  // The folder entry carries no data; Expected leaves it out because there is nothing to compare.
  EggFile dir;
  dir.name = "docs/";
  dir.folder = true;
  files.push_back(dir);
  add("docs/stored.txt", Text(3000, 1), 0);
  add("docs/deflate.txt", Text(40000, 2), 1);
  add("bzip2.txt", Text(25000, 3), 2);
  add("lzma.txt", Text(50000, 4), 4);
  add("empty.txt", "", 1);
  return files;
}

// Each test gets a fresh scratch folder and library object; runs_ numbers the output folders so
// that repeated extractions in one test never land in the same place.
class Egg : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ / name;
    WriteFileBytes(path, bytes);
    return path;
  }
  // Opens and extracts everything; the files found under the output folder.
  std::map<std::string, std::string> ExtractAll(const std::string& path, const char* password = nullptr) {
    // The counter is raised before use, so the first extraction goes to "out1", which
    // EveryBlockMethodExtracts checks directly.
    std::string out = dir_ / ("out" + std::to_string(++runs_));
    // EXPECT rather than ASSERT: a failed open still reads and returns the output tree, so the
    // caller's comparison shows what came out.
    EXPECT_TRUE(vesk_->Open(Wide(path).c_str(), password)) << vesk_->GetLastError();
    EXPECT_TRUE(vesk_->ExtractAllTo(Wide(out).c_str())) << vesk_->GetLastError();
    return ReadTree(out);
  }
  static std::map<std::string, std::string> Expected(const std::vector<EggFile>& files) {
    std::map<std::string, std::string> tree;
    for (const EggFile& f : files)
      if (!f.folder) tree[f.name] = f.data;
    return tree;
  }

  ScratchDir dir_;
  Vesk vesk_;
  int runs_ = 0;
};

}  // namespace

// The item count of 6 includes the folder. The expected methods follow the order of Files(), with
// the folder reported as stored and the empty file as Deflate.
TEST_F(Egg, EveryBlockMethodExtracts) {
  EggTestWriter writer;
  for (const EggFile& f : Files()) writer.Add(f);
  writer.Comment("archive comment");
  std::string path = Write("a.egg", writer.Finish());
  EXPECT_EQ(Summary(ExtractAll(path)), Summary(Expected(Files())));
  EXPECT_EQ(vesk_->GetFormat(), VESK_FMT_EGG);
  EXPECT_STREQ(vesk_->GetArchiveComment(), L"archive comment");
  ASSERT_EQ(vesk_->GetFileItemCount(), 6);
  const int methods[] = {VESK_METHOD_STORE, VESK_METHOD_STORE, VESK_METHOD_DEFLATE, VESK_METHOD_BZIP2, VESK_METHOD_LZMA,
                         VESK_METHOD_DEFLATE};
  for (int i = 0; i < 6; i++) EXPECT_EQ(vesk_->GetFileItem(i)->method, methods[i]) << i;
  EXPECT_TRUE(vesk_->GetFileItem(0)->attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(fs::is_directory(dir_ / "out1/docs"));
}

TEST_F(Egg, FileOfSeveralBlocksChecksEachBlock) {
  EggFile f;
  f.name = "multi.txt";
  f.data = Text(30000, 9);
  f.method = 1;
  // The three block sizes add up to the 30000 bytes of data, so the file spans exactly three
  // blocks.
  f.blockSizes = {10000, 15000, 5000};
  std::string good = EggTestWriter().Add(f).Finish();
  std::string path = Write("m.egg", good);
  EXPECT_EQ(ExtractAll(path), (std::map<std::string, std::string>{{"multi.txt", f.data}}));
  // The listed CRC is the first block's continued over the later blocks' CRC bytes.
  uint32_t crc = AlzTestWriter::Crc(f.data.substr(0, 10000));
  // Each later block's CRC is written as four bytes by Put32 and fed into zlib's crc32, starting
  // from the running value. First the block at 10000 of length 15000, then the block at 25000 of
  // length 5000.
  for (auto [at, n] : {std::pair<size_t, size_t>{10000, 15000}, {25000, 5000}}) {
    std::string bytes;
    AlzTestWriter::Put32(bytes, AlzTestWriter::Crc(f.data.substr(at, n)));
    crc = static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), 4));
  }
  EXPECT_EQ(vesk_->GetFileItem(0)->crc, crc);
  // Closing before the damaged copy is opened leaves no earlier archive state behind.
  vesk_->Close();

  // A damaged second block is caught by that block's own CRC.
  std::string bad = good;
  // The search for the four-byte sequence starts one past its first occurrence, so `second` is its
  // second occurrence. The ASSERT below catches a layout without one.
  size_t second = bad.find(std::string("\x13\x0c\xb5\x02", 4), bad.find(std::string("\x13\x0c\xb5\x02", 4)) + 1);
  ASSERT_NE(second, std::string::npos);
  // Four bytes past the sequence plus 10 is, per the test's comment, where the block's stored CRC
  // sits; xor 0x55 changes it without touching the packed data.
  bad[second + 4 + 10] ^= 0x55;  // the block's stored CRC
  path = Write("bad.egg", bad);
  // Opening still succeeds: the damage shows only when the block is decoded.
  ASSERT_TRUE(vesk_->Open(Wide(path).c_str(), nullptr));
  EXPECT_FALSE(vesk_->ExtractAllTo(Wide(dir_ / "bad").c_str()));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_CRC);
  // What the damaged file decoded stays for salvage.
  EXPECT_FALSE(ReadFileBytes(dir_ / "bad/multi.txt").empty());
}

TEST_F(Egg, SolidArchives) {
  // Solid archives are built with methods 1 and 4; the file name carries the method, so both
  // archives coexist in the scratch folder.
  for (int method : {1, 4}) {
    SCOPED_TRACE(method);
    EggTestWriter writer;
    writer.Solid(method, 20000);
    for (const EggFile& f : Files()) writer.Add(f);
    std::string path = Write("s" + std::to_string(method) + ".egg", writer.Finish());
    EXPECT_EQ(Summary(ExtractAll(path)), Summary(Expected(Files())));
    EXPECT_TRUE(vesk_->IsSolidArchive());
    // The loop starts at 1, past the folder. For both solid methods, every file item is expected
    // to report an unknown packed size of UINT64_MAX and the LZMA method.
    for (int i = 1; i < vesk_->GetFileItemCount(); i++) {
      EXPECT_EQ(vesk_->GetFileItem(i)->packedSize, UINT64_MAX) << i;
      EXPECT_EQ(vesk_->GetFileItem(i)->method, VESK_METHOD_LZMA) << i;
    }
    // Only one item in the middle: the others stay out.
    std::string out = dir_ / ("one" + std::to_string(method));
    // Index 3 is bzip2.txt. Earlier data in the solid stream has to be passed through, yet only
    // the chosen item may appear; lzma.txt and docs/deflate.txt prove the others stay out.
    EXPECT_TRUE(vesk_->ExtractOneTo(3, Wide(out).c_str())) << vesk_->GetLastError();
    EXPECT_EQ(ReadFileBytes(out + "/bzip2.txt"), Files()[3].data);
    EXPECT_FALSE(Exists(out + "/lzma.txt"));
    EXPECT_FALSE(Exists(out + "/docs/deflate.txt"));
    // The empty file at the end takes no bytes and still comes out.
    EXPECT_TRUE(vesk_->ExtractOneTo(5, Wide(out).c_str())) << vesk_->GetLastError();
    EXPECT_TRUE(Exists(out + "/empty.txt"));
    vesk_->Close();
  }
}

// Solid(0) asks for stored blocks in a solid archive. The archive opens, but extraction fails with
// VESK_E_METHOD.
TEST_F(Egg, SolidArchiveWithStoredBlocksIsRefused) {
  EggTestWriter writer;
  writer.Solid(0);
  for (const EggFile& f : Files()) writer.Add(f);
  std::string path = Write("stored.egg", writer.Finish());
  ASSERT_TRUE(vesk_->Open(Wide(path).c_str(), nullptr));
  EXPECT_FALSE(vesk_->ExtractAllTo(Wide(dir_ / "out").c_str()));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_METHOD);
}

TEST_F(Egg, SplitArchivesJoinTheirVolumes) {
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid);
    EggTestWriter writer;
    // Only the solid pass calls Solid; the other pass writes ordinary blocks.
    if (solid) writer.Solid(1, 15000);
    for (const EggFile& f : Files()) writer.Add(f);
    // 2500 is the volume size passed to the writer. At least three volumes are required so that a
    // middle volume exists.
    std::vector<std::string> volumes = writer.FinishSplit(2500);
    ASSERT_GT(volumes.size(), 2u);
    std::string base = solid ? "ss" : "sp";
    // Volumes are numbered from 1 ("sp.vol1.egg", "sp.vol2.egg", …), so vol2 is the second part
    // and vol1 is where extraction starts.
    for (size_t i = 0; i < volumes.size(); i++) Write(base + ".vol" + std::to_string(i + 1) + ".egg", volumes[i]);
    EXPECT_EQ(vesk_->CheckFormat(Wide(dir_ / (base + ".vol2.egg")).c_str()), VESK_FMT_EGG_NEXT_VOLUME);
    EXPECT_EQ(Summary(ExtractAll(dir_ / (base + ".vol1.egg"))), Summary(Expected(Files())));
    EXPECT_EQ(vesk_->GetMultiVolumeType(), VESK_MV_EGG);
    vesk_->Close();
  }
}

TEST_F(Egg, EncryptedFiles) {
  struct Case {
    const char* name;
    int encryption;
    int code;
  } cases[] = {{"zipcrypto", 0, VESK_ENC_ZIPCRYPTO_KEPT}, {"aes128", 1, VESK_ENC_AES128_KEPT}, {"aes256", 2, VESK_ENC_AES256_KEPT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EggFile f;
    f.name = "secret.txt";
    f.data = Text(20000, 5);
    f.method = 1;
    f.encryption = c.encryption;
    EggFile plain;
    plain.name = "plain.txt";
    plain.data = "not secret";
    plain.method = 0;
    // Writer and reader get the same non-ASCII password bytes. plain.txt sets no encryption and is
    // expected to come out even without a password.
    std::string path = Write(std::string(c.name) + ".egg", EggTestWriter().Password("p\xC3\xA4ss").Add(f).Add(plain).Finish());
    EXPECT_EQ(ExtractAll(path, "p\xC3\xA4ss"), (std::map<std::string, std::string>{{"secret.txt", f.data}, {"plain.txt", plain.data}}));
    EXPECT_TRUE(vesk_->IsEncryptedArchive());
    EXPECT_EQ(vesk_->GetFileItem(0)->encryption, c.code);
    vesk_->Close();
    // A null password and a wrong one give different per-item errors, VESK_E_NO_PASSWORD and
    // VESK_E_WRONG_PASSWORD. The secret file is never created, while the plain file still is.
    for (const char* password : {static_cast<const char*>(nullptr), "wrong"}) {
      ErrorSink sink;
      // The sink lives only for this iteration, so it is detached again after Close, before it is
      // destroyed.
      vesk_->SetEvent(&sink);
      ASSERT_TRUE(vesk_->Open(Wide(path).c_str(), password));
      std::string out = dir_ / (std::string(c.name) + (password ? "-wrong" : "-none"));
      EXPECT_FALSE(vesk_->ExtractAllTo(Wide(out).c_str()));
      EXPECT_EQ(sink.errors["secret.txt"], password ? VESK_E_WRONG_PASSWORD : VESK_E_NO_PASSWORD);
      EXPECT_FALSE(Exists(out + "/secret.txt"));
      EXPECT_EQ(ReadFileBytes(out + "/plain.txt"), plain.data);
      vesk_->Close();
      vesk_->SetEvent(nullptr);
    }
  }
}

TEST_F(Egg, SelfExtractorPrefixIsFoundWithinItsReach) {
  EggTestWriter writer;
  for (const EggFile& f : Files()) writer.Add(f);
  std::string archive = writer.Finish();
  // The reader itself looks for the header behind a stub of another program.
  CVeskUnEgg reader;
  // A 100000-byte prefix is still searched past, while 700000 bytes is beyond the reader's reach.
  // The count of 6 includes the folder.
  EXPECT_TRUE(reader.OpenPath(Wide(Write("near.egg", std::string(100000, 'M') + archive)).c_str()));
  EXPECT_EQ(reader.GetItemList()->Count(), 6);
  EXPECT_FALSE(reader.OpenPath(Wide(Write("far.egg", std::string(700000, 'M') + archive)).c_str()));
  // A failed open leaves the item list empty rather than keeping the previous archive's items.
  EXPECT_EQ(reader.GetItemList()->Count(), 0);
}

TEST_F(Egg, TruncatedArchiveListsWhatItHolds) {
  EggTestWriter writer;
  for (const EggFile& f : Files()) writer.Add(f);
  std::string archive = writer.Finish();
  size_t lzmaBlock = archive.find("lzma.txt");
  ASSERT_NE(lzmaBlock, std::string::npos);
  // The cut falls 200 bytes after the name "lzma.txt", inside that entry. Its header is still
  // listed as item 4, while empty.txt beyond the cut is not.
  std::string path = Write("cut.egg", archive.substr(0, lzmaBlock + 200));
  ASSERT_TRUE(vesk_->Open(Wide(path).c_str(), nullptr));
  EXPECT_TRUE(vesk_->IsBrokenArchive());
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_TRUNCATED);
  ASSERT_EQ(vesk_->GetFileItemCount(), 5);
  EXPECT_STREQ(vesk_->GetFileItem(4)->wname, L"lzma.txt");
}

// The same pair of files is checked in an ordinary and in a solid archive (Solid with no
// arguments).
TEST_F(Egg, NamesThatLeaveTheFolderStayOut) {
  EggFile evil;
  evil.name = "../evil.txt";
  evil.data = "evil";
  EggFile good;
  good.name = "good.txt";
  good.data = "good";
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid);
    EggTestWriter writer;
    if (solid) writer.Solid();
    std::string path = Write(solid ? "es.egg" : "e.egg", writer.Add(evil).Add(good).Finish());
    ErrorSink sink;
    vesk_->SetEvent(&sink);
    ASSERT_TRUE(vesk_->Open(Wide(path).c_str(), nullptr));
    ASSERT_EQ(vesk_->GetFileItemCount(), 2);
    // The refused name is kept as a null wide name, so the sink records its error under the empty
    // key.
    EXPECT_EQ(vesk_->GetFileItem(0)->wname, nullptr);
    std::string out = dir_ / "target/out";
    EXPECT_FALSE(vesk_->ExtractAllTo(Wide(out).c_str()));
    EXPECT_EQ(sink.errors[""], VESK_E_NAME_REFUSED);
    EXPECT_EQ(ReadFileBytes(out + "/good.txt"), "good");
    // target/evil.txt is where "../evil.txt" would land, one step above the output folder.
    EXPECT_FALSE(Exists(dir_ / "target/evil.txt"));
    vesk_->Close();
    vesk_->SetEvent(nullptr);
  }
}

TEST_F(Egg, FoundSamples) {
  SKIP_WITHOUT_SAMPLES("egg");
  std::string folder = testsupport::FoundSamples() + "egg";
  // Both samples are expected to hold the same single dummy.txt of 65 bytes with the given CRC.
  for (const char* name : {"kicomav-dummy.egg", "kicomav-test.egg"}) {
    SCOPED_TRACE(name);
    auto tree = ExtractAll(folder + "/" + name);
    ASSERT_EQ(tree.size(), 1u);
    const std::string& data = tree["dummy.txt"];
    EXPECT_EQ(data.size(), 65u);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())), 0x2d08d33eu);
    vesk_->Close();
  }
}

TEST_F(Egg, NamesThatAreNotUtf8AreReadInTheUsersCodePage) {
  const char* saved = getenv("TAZLO_CODEPAGE");
  // The old value is copied before setenv, since the pointer from getenv may not survive a change
  // to the variable.
  const std::string keep = saved ? saved : "";
  setenv("TAZLO_CODEPAGE", "949", 1);
  EggFile legacy;
  legacy.name = "\xC7\xD1\xB1\xDB.txt";  // 한글.txt in CP949
  legacy.data = "legacy";
  EggFile utf8;
  utf8.name = "\xEB\xB7\x81.txt";  // 뷁.txt
  utf8.data = "utf8";
  auto tree = ExtractAll(Write("names.egg", EggTestWriter().Add(legacy).Add(utf8).Finish()));
  // The variable is restored or removed before the checks, so the code page set here does not
  // reach later tests.
  saved ? setenv("TAZLO_CODEPAGE", keep.c_str(), 1) : unsetenv("TAZLO_CODEPAGE");
  // The legacy name is read through code page 949 and comes out under its UTF-8 spelling; the name
  // that is already UTF-8 stays as it is.
  EXPECT_EQ(tree["\xED\x95\x9C\xEA\xB8\x80.txt"], "legacy");
  EXPECT_EQ(tree["\xEB\xB7\x81.txt"], "utf8");
  EXPECT_EQ(tree.size(), 2u);
}
