// Zips made by Debian's zip, by 7zz and by TazloC, each behind the stub's reserved space,
// extract byte-identical through the stub's zip handler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ZipTestArchive.h"
#include "core/SfxOs.h"

namespace {

namespace fs = std::filesystem;
using namespace zip_test_archive;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// TazloC is a built binary at this path rather than a tool on the PATH, so the parameterized test
// matches it by string and does not look it up with HaveTool.
const std::string kTazloC = TAZLO_BIN_DIR "/TazloC";

// The tree every archive is made of, by path inside the archive.
std::map<std::string, std::string> MakeTree(const std::string &root) {
  std::string text;
  // Lines are appended until the text reaches 30000 bytes, so it ends slightly past that size; the
  // counter modulo 97 makes the line texts repeat.
  for (int i = 0; text.size() < 30000; i++) text += "line " + std::to_string(i % 97) + " of the sample text\n";
  // Keys are paths relative to root, which are also the paths inside each archive, because every
  // command archives src from root.
  std::map<std::string, std::string> files = {
      {"src/text.txt", text},
      {"src/data.bin", PatternBytes(150000, 3)},
      {"src/empty.txt", ""},
      {"src/run.sh", "#!/bin/sh\necho hi\n"},
      {"src/sub/deep.txt", "deep\n"},
  };
  // Creating src/sub also creates src, which WriteFileBytes needs to exist.
  fs::create_directories(root + "/src/sub");
  for (const auto &[path, data] : files) WriteFileBytes(root + "/" + path, data);
  // The stored mode of run.sh must be 0755: the umask test below reads it back from the archive
  // and expects 0755 before the umask applies.
  chmod((root + "/src/run.sh").c_str(), 0755);
  return files;
}

// The archive behind the stub's space, as a self-extractor file.
std::string PutBehindStub(const std::string &dir, const std::string &archive) {
  // Each call overwrites the same sfx.bin. The archive starts after StubPrefix(), which is where
  // kpidOffset is expected to point, at kStubSpace.
  const std::string sfx = dir + "/sfx.bin";
  WriteFileBytes(sfx, StubPrefix() + ReadFileBytes(archive));
  return sfx;
}

// An empty password means an unencrypted case, which ends after the byte comparison. The aes flag
// picks which wrong-password results are allowed.
struct PeerCase {
  const char *name;
  const char *tool;
  std::string command;  // run in the work folder; makes a.zip from src
  const char16_t *password;
  bool aes;
};

class ZipPeers : public ::testing::TestWithParam<PeerCase> {};

TEST_P(ZipPeers, ExtractByteIdenticalBehindStub) {
  const PeerCase &c = GetParam();
  // Output is discarded, so a failing command shows only its text in the assertion message.
  if (std::string(c.tool) != kTazloC && !testsupport::HaveTool(c.tool)) GTEST_SKIP() << c.tool << " missing";
  testsupport::ScratchDir dir;
  const auto files = MakeTree(dir.path());
  ASSERT_EQ(testsupport::RunIn(dir.path(), c.command + " >/dev/null 2>&1"), 0) << c.command;
  const std::string sfx = PutBehindStub(dir.path(), dir / "a.zip");

  ExtractOutcome r = OpenAndExtractFile(sfx, c.password);
  ASSERT_EQ(r.open, S_OK);
  ASSERT_EQ(r.extract, S_OK);
  // Only files are in the map, so directory items are not checked here; each file must have a
  // result of kOK and the same bytes.
  for (const auto &[path, data] : files) {
    ASSERT_TRUE(r.results.count(path)) << path;
    EXPECT_EQ(r.results[path], NExtract::NOperationResult::kOK) << path;
    EXPECT_TRUE(r.files[path] == data) << path;
  }
  if (c.password == nullptr) return;

  // A wrong password and no password at all: never OK, never a crash. WinZip AES refuses the
  // password at its verifier (data error); ZipCrypto shows it as a data or CRC error.
  for (const char16_t *wrong : {(const char16_t *)u"wrong", (const char16_t *)nullptr}) {
    // A wrong password is a per-item error, so Extract as a whole still answers S_OK.
    ExtractOutcome bad = OpenAndExtractFile(sfx, wrong);
    ASSERT_EQ(bad.extract, S_OK);
    for (const auto &[path, data] : files) {
      // An empty file has no data to decrypt, so a wrong password may not show in its result and
      // it is not checked.
      if (data.empty()) continue;
      const Int32 result = bad.results[path];
      if (c.aes) EXPECT_EQ(result, NExtract::NOperationResult::kDataError) << path;
      else EXPECT_TRUE(result == NExtract::NOperationResult::kDataError || result == NExtract::NOperationResult::kCRCError)
          << path << " " << result;
    }
  }
}

// The trailing space lets each case append its method or encryption switches.
const std::string k7zz = "7zz a -tzip a.zip src ";

INSTANTIATE_TEST_SUITE_P(
    Peers, ZipPeers,
    ::testing::Values(PeerCase{"ZipStore", "zip", "zip -q -r -0 a.zip src", nullptr, false},
                      PeerCase{"ZipDeflate", "zip", "zip -q -r a.zip src", nullptr, false},
                      PeerCase{"ZipBzip2", "zip", "zip -q -r -Z bzip2 a.zip src", nullptr, false},
                      PeerCase{"ZipEncrypted", "zip", "zip -q -r -P secret a.zip src", u"secret", false},
                      PeerCase{"SevenZipDeflate64", "7zz", k7zz + "-mm=Deflate64", nullptr, false},
                      PeerCase{"SevenZipLzma", "7zz", k7zz + "-mm=LZMA", nullptr, false},
                      PeerCase{"SevenZipLzmaEos", "7zz", k7zz + "-mm=LZMA:eos", nullptr, false},
                      PeerCase{"SevenZipPpmd", "7zz", k7zz + "-mm=PPMd", nullptr, false},
                      PeerCase{"SevenZipAes128", "7zz", k7zz + "-mem=AES128 -psecret", u"secret", true},
                      PeerCase{"SevenZipAes192", "7zz", k7zz + "-mem=AES192 -psecret", u"secret", true},
                      PeerCase{"SevenZipAes256", "7zz", k7zz + "-mm=LZMA -mem=AES256 -psecret", u"secret", true},
                      PeerCase{"SevenZipZipCrypto", "7zz", k7zz + "-mem=ZipCrypto -psecret", u"secret", false},
                      PeerCase{"TazloC", kTazloC.c_str(), Quote(kTazloC) + " -a src a.zip", nullptr, false},
                      PeerCase{"TazloCBzip2", kTazloC.c_str(), Quote(kTazloC) + " -a -cm=BZip2 -cl=5 src a.zip",
                               nullptr, false},
                      PeerCase{"TazloCZipCrypto", kTazloC.c_str(), Quote(kTazloC) + " -a -p=secret src a.zip",
                               u"secret", false},
                      PeerCase{"TazloCAes256", kTazloC.c_str(),
                               Quote(kTazloC) + " -a -cm=Deflate64 -crypt=AES256 -p=secret src a.zip", u"secret", true}),
    [](const ::testing::TestParamInfo<PeerCase> &info) { return std::string(info.param.name); });

TEST(ZipPeers, DataDescriptorsFromStreamedOutput) {
  if (!testsupport::HaveTool("7zz") || !testsupport::HaveTool("zip")) GTEST_SKIP() << "7zz or zip missing";
  testsupport::ScratchDir dir;
  const auto files = MakeTree(dir.path());
  // Written to standard output with -an, so the tools cannot seek back to fill in sizes. The same
  // password goes to all three; only the second archive is encrypted.
  const std::string commands[] = {"7zz a -tzip -so -an src/data.bin > a.zip",
                                  "7zz a -tzip -so -an -psecret -mem=AES256 src/data.bin > a.zip",
                                  "zip -q - src/data.bin > a.zip"};
  for (const std::string &command : commands) {
    ASSERT_EQ(testsupport::RunIn(dir.path(), command + " 2>/dev/null"), 0) << command;
    const std::string sfx = PutBehindStub(dir.path(), dir / "a.zip");
    ExtractOutcome r = OpenAndExtractFile(sfx, u"secret");
    ASSERT_EQ(r.open, S_OK) << command;
    // The stored name of a streamed item may not be src/data.bin, so the single file is compared
    // by its position, not its path.
    ASSERT_EQ(r.files.size(), 1u) << command;
    EXPECT_TRUE(r.files.begin()->second == files.at("src/data.bin")) << command;
  }
}

TEST(ZipPeers, Zip64WithMoreThan65535Entries) {
  if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz missing";
  testsupport::ScratchDir dir;
  // 65600 items exceed the 16-bit entry count of the end record, so the archive needs its Zip64
  // records.
  const int kCount = 65600;
  fs::create_directories(dir / "many");
  for (int i = 0; i < kCount; i++) WriteFileBytes(dir / ("many/" + std::to_string(i)), std::to_string(i % 10));
  ASSERT_EQ(testsupport::RunIn(dir.path(), "7zz a -tzip -mx0 a.zip many >/dev/null"), 0);
  const std::string sfx = PutBehindStub(dir.path(), dir / "a.zip");

  // The raw pointer is kept only to call Open; the ComPtr owns the stream.
  CInFileStream *obj = new CInFileStream;
  ComPtr<IInStream> in = obj;
  ASSERT_TRUE(obj->Open(SfxFromOsPath(sfx.c_str())));
  ComPtr<IArchiveReader> handler = new NArchive::NZip::CArchiveHandler;
  ASSERT_EQ(handler->Open(in, &kSearchLimit, nullptr), S_OK);
  UInt32 numItems = 0;
  handler->GetNumberOfItems(&numItems);
  // The count is one more than kCount because the folder many is an item too.
  EXPECT_EQ(numItems, (UInt32)kCount + 1);  // and the folder
  CPropValue zip64;
  handler->GetArchiveProperty(kpidBit64, &zip64);
  EXPECT_EQ(zip64.vt, VT_BOOL);
  CPropValue offset;
  handler->GetArchiveProperty(kpidOffset, &offset);
  EXPECT_EQ(offset.uhVal, (UInt64)kStubSpace);

  RegisterSfxCodecs();
  CTestExtractCallback *cb = new CTestExtractCallback;
  ComPtr<IArchiveExtractCallback> callback = cb;
  // A null index list with kExtractAllItems covers every item; the third argument 1 is test mode,
  // and every result must be 0.
  ASSERT_EQ(handler->Extract(nullptr, kExtractAllItems, 1, callback), S_OK);
  ASSERT_EQ(cb->Results.size(), (size_t)numItems);
  for (const auto &[index, result] : cb->Results) ASSERT_EQ(result, 0) << index;
  // The last items, byte-identical.
  cb = new CTestExtractCallback;
  callback = cb;
  const UInt32 last[2] = {numItems - 2, numItems - 1};
  ASSERT_EQ(handler->Extract(last, 2, 0, callback), S_OK);
  for (UInt32 index : last) {
    // Paths inside the archive are many/N, the same as under dir, so each item is compared with
    // the file it was made from.
    const std::string path = PathOf(handler, index);
    if (IsDirItem(handler, index)) continue;
    EXPECT_EQ(cb->Streams[index]->Data, ReadFileBytes(dir / path)) << path;
  }
}

// Host 3 (Unix) items carry their mode; extraction gives it to the file, masked by the umask.
TEST(ZipPeers, UnixModesFollowTheArchiveUnderTheUmask) {
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "zip missing";
  testsupport::ScratchDir dir;
  MakeTree(dir.path());
  // Mode 0444 has no write bit, which the reader turns into the read-only attribute checked below.
  chmod((dir / "src/text.txt").c_str(), 0444);
  ASSERT_EQ(testsupport::RunIn(dir.path(), "zip -q -r a.zip src"), 0);
  ComPtr<IInStream> in = new CMemInStream(ReadFileBytes(dir / "a.zip"));
  ComPtr<IArchiveReader> handler = new NArchive::NZip::CArchiveHandler;
  ASSERT_EQ(handler->Open(in, &kSearchLimit, nullptr), S_OK);
  UInt32 numItems = 0;
  handler->GetNumberOfItems(&numItems);
  std::map<std::string, UInt32> attributes;
  for (UInt32 i = 0; i < numItems; i++) {
    CPropValue prop;
    handler->GetProperty(i, kpidAttrib, &prop);
    attributes[PathOf(handler, i)] = prop.ulVal;
    CPropValue host;
    handler->GetProperty(i, kpidHostOS, &host);
    EXPECT_EQ(ToUtf8(UString(host.bstrVal)), "Unix");
  }
  // The Unix mode sits in the high 16 bits of the attribute value, so shifting right by 16 and
  // masking with 0777 gives 0755 for run.sh.
  EXPECT_EQ(attributes["src/run.sh"] >> 16 & 0777, 0755u);
  EXPECT_TRUE(attributes["src/run.sh"] & SFX_FILE_ATTRIBUTE_UNIX_EXTENSION);
  EXPECT_TRUE(attributes["src/text.txt"] & SFX_FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attributes["src/sub"] & SFX_FILE_ATTRIBUTE_DIRECTORY);

  struct Case {
    const char *path;
    mode_t umask;
    mode_t expected;
  } cases[] = {{"src/run.sh", 022, 0755}, {"src/run.sh", 027, 0750}, {"src/run.sh", 077, 0700},
               {"src/text.txt", 022, 0444}, {"src/empty.txt", 002, 0644}};
  for (const Case &c : cases) {
    const std::string out = dir / "out.file";
    // The output file starts at 0600, so any other result comes from SfxOsSetFileAttributes.
    WriteFileBytes(out, "x");
    chmod(out.c_str(), 0600);
    // The umask is process-wide, so it is set only around the one call and restored before any
    // assertion can return early.
    const mode_t old = umask(c.umask);
    const bool ok = SfxOsSetFileAttributes(SfxFromOsPath(out.c_str()), attributes[c.path]);
    umask(old);
    ASSERT_TRUE(ok);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The 07777 mask drops the file-type bits of st_mode and keeps the permission and special
    // bits.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.path << " umask " << std::oct << c.umask;
  }
}

}  // namespace
