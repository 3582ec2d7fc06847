// The stub's path rule, trailer reading, and the driver with its callbacks under a scripted form.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SevenZipTestArchive.h"
#include "SfxExtract.h"
#include "SfxItemPath.h"
#include "SfxStartup.h"
#include "core/PropValue.h"
#include "SfxTrailerBytes.h"

using namespace sevenzip_test;
using testsupport::Quote;
namespace fs = std::filesystem;

namespace {

// Widens byte by byte, so only ASCII text keeps its meaning: a UTF-8 sequence such as a four-byte
// emoji becomes four separate units, not one character.
UString U(const std::string &s) {
  UString u;
  for (char c : s) u += (WChar)(unsigned char)c;
  return u;
}

// Keeps only the low byte of each unit, so a unit above 0xFF loses its high bits; comparisons
// built on it hold only for one-byte text.
std::string A(const UString &u) {
  std::string s;
  for (int i = 0; i < u.Length(); i++) s += (char)u[i];
  return s;
}

// One row of the path table: the archive item, whether it is a folder, and the path expected below
// the target.
struct PathCase {
  const char *Item;
  bool IsFolder;
  const char *Expected;  // below the target; nullptr: refused
};

TEST(SfxItemPath, ItemsStayInsideTheTarget) {
  testsupport::ScratchDir dir;
  const std::string target = dir.path();
  // Traces: "C:\\win\\x" loses its drive and backslashes become separators, giving win/x; in
  // "q?u|o\"te*<>" each of ? | " * < > becomes "_"; an empty folder item maps to the target
  // itself, while an empty file item is refused.
  const PathCase cases[] = {
      {"a/b.txt", false, "a/b.txt"},
      {"a\\b.txt", false, "a/b.txt"},
      {"/abs/x", false, "abs/x"},
      {"\\\\server\\x", false, "server/x"},
      {"C:\\win\\x", false, "win/x"},
      {"./a/./b", false, "a/b"},
      {"a//b", false, "a/b"},
      {"q?u|o\"te*<>", false, "q_u_o_te___"},
      {"../x", false, nullptr},
      {"a/../../x", false, nullptr},
      {"a/..", true, nullptr},
      {"..\\x", false, nullptr},
      {"", false, nullptr},
      {"/", false, nullptr},
      {"", true, ""},
      {"...", false, "..."},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.Item);
    UString out;
    const ESfxPathVerdict verdict = SfxItemToDiskPath(U(target), U(c.Item), c.IsFolder, out);
    // For a refused item only the verdict is checked; whatever was left in out is ignored.
    if (c.Expected == nullptr) {
      EXPECT_EQ(verdict, ESfxPathVerdict::kRefused);
      continue;
    }
    ASSERT_EQ(verdict, ESfxPathVerdict::kOk);
    // An empty Expected means the target itself with no trailing slash; otherwise the target and
    // the expected tail are joined by "/".
    EXPECT_EQ(A(out), c.Expected[0] ? target + "/" + c.Expected : target);
  }
  UString out;
  // One 1100-character name contains no ".." and no separator, so only a length limit can reject
  // it; this shows that limit gives its own verdict, kTooLong, not kRefused.
  EXPECT_EQ(SfxItemToDiskPath(U(target), U(std::string(1100, 'x')), false, out), ESfxPathVerdict::kTooLong);
}

TEST(SfxItemPath, LinksOnTheWayRefuse) {
  testsupport::ScratchDir dir, elsewhere;
  const std::string target = dir.path();
  // A link inside the target points at a second scratch folder, so any path that passes through it
  // would land outside.
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (target + "/link").c_str()), 0);
  UString out;
  EXPECT_EQ(SfxItemToDiskPath(U(target), U("link/x"), false, out), ESfxPathVerdict::kRefused);
  // A folder item named like the link is refused too: creating it would mean walking into the
  // link.
  EXPECT_EQ(SfxItemToDiskPath(U(target), U("link"), true, out), ESfxPathVerdict::kRefused);
  // A file item where a link stands is replaced when it is created, so the path is given.
  EXPECT_EQ(SfxItemToDiskPath(U(target), U("link"), false, out), ESfxPathVerdict::kOk);
}

// Answers the questions from a script and records what it was shown.
class CScriptedForm : public CSfxForm {
 public:
  // Answers handed out in order, one per question; once they run out, AskPassword returns false
  // and PasswordQuestions stops growing.
  std::vector<std::string> Passwords;
  int OverwriteChoice = kSfxOverwriteSkip;
  bool OverwriteForAll = false;
  // Counts only the answers given, since the counter is incremented only when a password is
  // returned.
  int PasswordQuestions = 0;
  int OverwriteQuestions = 0;
  std::vector<std::string> Messages;
  std::vector<std::pair<std::string, Int32>> Errors;
  // Starts at -1 so the first non-negative percent passes the rising check in ProgressUpdate.
  int LastPercent = -1;

  // Accepts the offered folder unchanged by returning 1 and never asks to open it afterwards.
  int AskFolder(const WChar *, UString &, bool &openAfter) override {
    openAfter = false;
    return 1;
  }
  void ShowMessage(const WChar *, const WChar *text) override { Messages.push_back(A(UString(text))); }
  void ProgressShow(const WChar *, const WChar *) override {}
  // Negative percents are skipped; every other value must be at least the last one, so the
  // progress never goes backwards.
  void ProgressUpdate(int percent, const WChar *, UInt64, UInt64) override {
    if (percent >= 0) {
      EXPECT_GE(percent, LastPercent);
      LastPercent = percent;
    }
  }
  void ProgressClose() override {}
  bool AskPassword(const WChar *, const WChar *, UString &password) override {
    if (PasswordQuestions >= (int)Passwords.size()) return false;
    password = U(Passwords[PasswordQuestions++]);
    return true;
  }
  // Every question is counted, so a test can tell whether applyToAll stopped the later questions.
  int AskOverwrite(const WChar *, const CSfxOverwriteQuestion &, bool &applyToAll) override {
    OverwriteQuestions++;
    applyToAll = OverwriteForAll;
    return OverwriteChoice;
  }
  // Copies each listed error into Errors as name and code; names are read through a fixed buffer
  // of 1024 units.
  void ShowErrorList(const WChar *, const CSfxErrorList &errors) override {
    for (UInt32 i = 0; i < errors.GetCount(); i++) {
      WChar name[1024];
      Int32 code = 0;
      errors.GetName(i, name, 1024);
      errors.GetCode(i, &code);
      Errors.push_back({A(UString(name)), code});
    }
  }
  // Does nothing, so the scripted form never waits for a user before returning.
  void RunUntilFinished(CSfxProgress &) override {}
};

struct Driven {
  HRESULT Result;
  bool OpenFailed;
};

// Registers the formats, ties a progress object to the scripted form, and runs the extractor on
// the archive and target; format 0 is the default the other calls rely on. It returns both the
// HRESULT and whether opening failed.
Driven RunDriver(const std::string &archive, const std::string &target, CScriptedForm &form, UInt32 format = 0) {
  RegisterAll();
  CSfxProgress progress(&form, u"");
  CSfxExtractor extractor(format);
  const HRESULT result = extractor.Run(U(archive), U(target), &progress);
  return {result, extractor.OpenFailed};
}

class SfxDriver : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  void SetUp() override {
    // Every driver test needs 7zz to build its archive, so without it the test is skipped rather
    // than failed.
    if (!testsupport::HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
    fs::create_directories(dir / "src/sub");
    testsupport::WriteFileBytes(dir / "src/a.txt", "alpha\n");
    testsupport::WriteFileBytes(dir / "src/sub/b.txt", WordsAndNoise(50000, 4));
    // Mode 0751 checks that permissions come back; the setuid bit on run (04755) checks that
    // set-id bits are dropped.
    chmod((dir / "src/sub/b.txt").c_str(), 0751);
    testsupport::WriteFileBytes(dir / "src/run", "#!/bin/sh\n");
    chmod((dir / "src/run").c_str(), 04755);
  }
  // Archives "." from inside src, so items are stored as a.txt, sub/b.txt and run without a
  // leading folder; the archive path is returned even if 7zz failed, after the failure is
  // recorded.
  std::string Make(const std::string &switches, const std::string &name = "a.7z") {
    const int rc = testsupport::RunIn(dir / "src", "7zz a -bd -bso0 " + switches + " " + Quote(dir / name) + " . >/dev/null");
    EXPECT_EQ(rc, 0);
    return dir / name;
  }
};

// A handler whose only item has no path: the default name rule.
class CNamelessHandler : public IArchiveReader, public CUnknownImp {
 public:
  // Empty means GetProperty gives no kpidExtension value at all.
  const char16_t *Extension = u"";
  SFX_UNKNOWN_IMP1(IArchiveReader)
  virtual ~CNamelessHandler() = default;
  HRESULT Open(IInStream *, const UInt64 *, IArchiveOpenCallback *) override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT GetNumberOfItems(UInt32 *n) override {
    *n = 1;
    return S_OK;
  }
  // Answers only extension and size for any index; kpidPath stays empty, which forces the reader's
  // fallback naming.
  HRESULT GetProperty(UInt32, PROPID propID, PROPVARIANT *value) override {
    CPropValue prop;
    if (propID == kpidExtension && Extension[0] != 0) prop = Extension;
    if (propID == kpidSize) prop = (UInt64)5;
    return prop.Detach(value);
  }
  // Only properties are read in these tests, so extraction is left unimplemented.
  HRESULT Extract(const UInt32 *, UInt32, Int32, IArchiveExtractCallback *) override { return E_NOTIMPL; }
  HRESULT GetArchiveProperty(PROPID, PROPVARIANT *) override { return S_OK; }
  HRESULT GetNumberOfProperties(UInt32 *n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetPropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) override { return E_INVALIDARG; }
  HRESULT GetNumberOfArchiveProperties(UInt32 *n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetArchivePropertyInfo(UInt32, BSTR *, PROPID *, VARTYPE *) override { return E_INVALIDARG; }
};

// Traces the fallback name: default "" with extension "txt" gives ".txt", "setup" with "tar" gives
// "setup.tar", and "setup" with no extension stays "setup".
TEST(SfxPropReader, ItemPathWithoutAPathProperty) {
  const struct {
    const char16_t *DefaultName;
    const char16_t *Extension;
    const char *Expected;
  } cases[] = {
      {u"", u"", ""},
      {u"", u"txt", ".txt"},
      {u"setup", u"tar", "setup.tar"},
      {u"setup", u"", "setup"},
  };
  for (const auto &c : cases) {
    // The raw pointer is kept so Extension can be set after the ComPtr has taken the reference.
    CNamelessHandler *handlerObj = new CNamelessHandler;
    ComPtr<IArchiveReader> handler = handlerObj;
    handlerObj->Extension = c.Extension;
    CSfxPropReader reader;
    reader.SetHandler(handler);
    reader.SetDefaultName(c.DefaultName);
    SfxItemInfo info;
    ASSERT_EQ(reader.GetItemInfo(0, info), S_OK);
    EXPECT_EQ(A(info.Path), c.Expected);
    EXPECT_EQ(info.Size, 5u);
  }
}

// The item record carries method, counts and the times the archive keeps; an extracted file
// gets its access time back where the archive stores one.
TEST_F(SfxDriver, ItemInfoAndStoredAccessTime) {
  // 2001-02-03 04:05:06 UTC, and the modification a year later.
  ASSERT_EQ(testsupport::Run("touch -a -d @981173106 " + Quote(dir / "src/a.txt")), 0);
  // The modification time is set after the access time, so both stored values are known: 981173106
  // and 1012709106.
  ASSERT_EQ(testsupport::Run("touch -m -d @1012709106 " + Quote(dir / "src/a.txt")), 0);
  // -mta and -mtc make the archive store access and creation times, and -ms=off keeps each file in
  // its own folder.
  const std::string archive = Make("-m0=LZMA2 -mtm=on -mta=on -mtc=on -ms=off");
  RegisterAll();
  ComPtr<IArchiveReader> handler = NArchive::N7z::k7zFormat.CreateReader();
  ComPtr<CMemInStream> in = new CMemInStream(testsupport::ReadFileBytes(archive));
  ComPtr<COpenCallback> openCallback = new COpenCallback;
  // The start offset bound given to Open is 1 << 20, that is 1048576 bytes.
  const UInt64 maxStart = 1 << 20;
  ASSERT_EQ(handler->Open(in, &maxStart, openCallback), S_OK);
  CSfxPropReader reader;
  reader.SetHandler(handler);
  UInt32 n = 0;
  handler->GetNumberOfItems(&n);
  bool seen = false;
  for (UInt32 i = 0; i < n; i++) {
    SfxItemInfo info;
    ASSERT_EQ(reader.GetItemInfo(i, info), S_OK);
    // Only a.txt is checked; sub and the other items are skipped.
    if (A(info.Path) != "a.txt") continue;
    seen = true;
    // rfind at position 0 tests that Method begins with LZMA2, which allows parameters to follow
    // it.
    EXPECT_EQ(A(info.Method).rfind("LZMA2", 0), 0u) << A(info.Method);
    EXPECT_TRUE(info.ATimeDefined);
    EXPECT_TRUE(info.CTimeDefined);
    EXPECT_EQ(info.SubFolders, 0u);
    EXPECT_EQ(info.SubFiles, 0u);
  }
  EXPECT_TRUE(seen);

  fs::create_directories(dir / "out");
  CScriptedForm form;
  ASSERT_EQ(RunDriver(archive, dir / "out", form).Result, S_OK);
  struct stat st;
  ASSERT_EQ(stat((dir / "out/a.txt").c_str(), &st), 0);
  // The extracted file gets the stored access time back, not the time of extraction.
  EXPECT_EQ(st.st_atime, 981173106);
  EXPECT_EQ(st.st_mtime, 1012709106);
}

// Further volumes are found beside the archive, and only there; a sub-archive answers with its
// name alone.
TEST(SfxOpenCallback, VolumesBesideTheArchiveAndSubArchiveName) {
  testsupport::ScratchDir dir, elsewhere;
  testsupport::WriteFileBytes(dir / "a.001", "first volume");
  testsupport::WriteFileBytes(dir / "a.002", "second");
  testsupport::WriteFileBytes(elsewhere / "x.002", "outside");
  // No form is given; this test touches only the volume and sub-name interfaces.
  ComPtr<CSfxOpenCallback> callback = new CSfxOpenCallback(nullptr);
  ASSERT_TRUE(callback->SetArchive(U(dir / "a.001")));
  ComPtr<IArchiveOpenVolumeCallback> volumes;
  ASSERT_EQ(callback->QueryInterface(IID_IArchiveOpenVolumeCallback, (void **)&volumes), S_OK);
  ComPtr<IArchiveSetSubName> subName;
  ASSERT_EQ(callback->QueryInterface(IID_IArchiveSetSubName, (void **)&subName), S_OK);

  CPropValue name, size, isDir;
  volumes->GetProperty(kpidName, &name);
  volumes->GetProperty(kpidSize, &size);
  volumes->GetProperty(kpidIsDir, &isDir);
  ASSERT_EQ(name.vt, VT_BSTR);
  EXPECT_EQ(A(UString(name.bstrVal)), "a.001");
  ASSERT_EQ(size.vt, VT_UI8);
  // "first volume" is 12 bytes, so the size comes from the file on disk.
  EXPECT_EQ(size.uhVal, 12u);
  ASSERT_EQ(isDir.vt, VT_BOOL);
  EXPECT_EQ(isDir.boolVal, VARIANT_FALSE);

  ComPtr<IInStream> stream;
  // A bare name is looked up in the archive's own folder.
  ASSERT_EQ(volumes->GetStream(u"a.002", &stream), S_OK);
  ASSERT_TRUE(stream);
  char buf[16] = {};
  UInt32 got = 0;
  ASSERT_EQ(stream->Read(buf, sizeof buf, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "second");
  CPropValue second;
  volumes->GetProperty(kpidSize, &second);
  // After GetStream the size reported is that of a.002 ("second", 6 bytes).
  EXPECT_EQ(second.uhVal, 6u);  // the last volume found
  // Only the volume opened through GetStream is counted, not the first one.
  ASSERT_EQ(callback->OpenedVolumes.Size(), 1);

  // A relative name that climbs out of the archive's folder into the other scratch folder; it must
  // be refused like the absolute path, "..", the empty name and a missing volume.
  const std::string outside = std::string("../") + fs::path(elsewhere.path()).filename().string() + "/x.002";
  for (const UString &refused : {U("a.003"), U(outside), U(elsewhere / "x.002"), U(".."), U("")}) {
    ComPtr<IInStream> none;
    // Refusal is S_FALSE with a null stream, not an error code.
    EXPECT_EQ(volumes->GetStream(refused, &none), S_FALSE) << A(refused);
    EXPECT_FALSE(none);
  }

  // A null name is an error; a real name switches the callback over to the sub-archive.
  EXPECT_EQ(subName->SetSubArchiveName(nullptr), E_INVALIDARG);
  ASSERT_EQ(subName->SetSubArchiveName(u"inner.tar"), S_OK);
  CPropValue subArchive, subSize;
  volumes->GetProperty(kpidName, &subArchive);
  volumes->GetProperty(kpidSize, &subSize);
  ASSERT_EQ(subArchive.vt, VT_BSTR);
  EXPECT_EQ(A(UString(subArchive.bstrVal)), "inner.tar");
  // Once a sub-archive name is set, the name is reported alone and the size is left empty.
  EXPECT_EQ(subSize.vt, VT_EMPTY);
  ComPtr<IInStream> none;
  // Volume lookup is refused from then on, even for a.002, which was found before.
  EXPECT_EQ(volumes->GetStream(u"a.002", &none), S_FALSE);
}

TEST_F(SfxDriver, ExtractsTreeWithModesAndAnswersOverwrite) {
  // Each check runs for both a solid and a non-solid archive.
  for (const char *switches : {"-ms=on", "-ms=off"}) {
    SCOPED_TRACE(switches);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    // Each pass writes its own archive, named after its switches, for example "t-ms=on.7z".
    const std::string archive = Make(std::string(switches), std::string("t") + switches + ".7z");
    CScriptedForm form;
    ASSERT_EQ(RunDriver(archive, dir / "out", form).Result, S_OK);
    EXPECT_TRUE(form.Errors.empty());
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/a.txt"), "alpha\n");
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/sub/b.txt"), testsupport::ReadFileBytes(dir / "src/sub/b.txt"));
    struct stat st;
    ASSERT_EQ(stat((dir / "out/sub/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // The progress must end at exactly 100.
    EXPECT_EQ(form.LastPercent, 100);

    // The user's umask holds over the archive's mode, and set-id bits never come out.
    fs::create_directories(dir / "masked");
    CScriptedForm masked;
    // 0751 under umask 027 gives 0750; run's 04755 loses its setuid bit and, masked, also gives
    // 0750.
    const mode_t oldMask = umask(027);
    const HRESULT maskedResult = RunDriver(archive, dir / "masked", masked).Result;
    // The old mask is restored before any assertion can end the test.
    umask(oldMask);
    ASSERT_EQ(maskedResult, S_OK);
    ASSERT_EQ(stat((dir / "masked/sub/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(stat((dir / "masked/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    fs::remove_all(dir / "masked");

    // Again into the same folder: rename for every file writes a(2).txt beside a.txt.
    CScriptedForm rename;
    rename.OverwriteChoice = kSfxOverwriteRename;
    rename.OverwriteForAll = true;
    ASSERT_EQ(RunDriver(archive, dir / "out", rename).Result, S_OK);
    // One question only: applyToAll makes the rename answer hold for every later file.
    EXPECT_EQ(rename.OverwriteQuestions, 1);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/a(2).txt"), "alpha\n");
  }
}

TEST_F(SfxDriver, ReplacesALinkAndLeavesItsTargetAlone) {
  const std::string archive = Make("");
  testsupport::ScratchDir elsewhere;
  testsupport::WriteFileBytes(elsewhere / "victim", "precious, and longer than alpha\n");
  fs::create_directories(dir / "out");
  ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (dir / "out/a.txt").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.path().c_str(), (dir / "out/sub").c_str()), 0);
  CScriptedForm form;
  form.OverwriteChoice = kSfxOverwriteReplace;
  // The result is not checked; what matters is what the link targets hold afterwards.
  RunDriver(archive, dir / "out", form);
  EXPECT_EQ(testsupport::ReadFileBytes(elsewhere / "victim"), "precious, and longer than alpha\n");
  EXPECT_FALSE(fs::is_symlink(dir / "out/a.txt"));
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/a.txt"), "alpha\n");
  // The folder link on the way refuses the item below it.
  EXPECT_FALSE(fs::exists(elsewhere / "b.txt"));
  // The item below the folder link is listed as an error rather than written through the link.
  ASSERT_FALSE(form.Errors.empty());
}

TEST_F(SfxDriver, HostileNamesNeverLeaveTheTarget) {
  const std::string archive = Make("-mhc=off");
  // Renamed inside the archive by the peer.
  ASSERT_EQ(testsupport::RunIn(dir.path(), "7zz rn -bso0 " + Quote(archive) + " a.txt ../escaped.txt >/dev/null"), 0);
  // A leading "/" is dropped, so this item lands inside the target and is not listed as an error.
  ASSERT_EQ(testsupport::RunIn(dir.path(), "7zz rn -bso0 " + Quote(archive) + " sub/b.txt /abs.txt >/dev/null"), 0);
  fs::create_directories(dir / "out/inner");
  CScriptedForm form;
  RunDriver(archive, dir / "out/inner", form);
  EXPECT_FALSE(fs::exists(dir / "out/escaped.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  EXPECT_TRUE(fs::exists(dir / "out/inner/abs.txt"));
  // Only the climbing name is listed.
  ASSERT_EQ(form.Errors.size(), 1u);
  EXPECT_EQ(form.Errors[0].first, "../escaped.txt");
  EXPECT_EQ(form.Errors[0].second, 0x20002001);
}

TEST_F(SfxDriver, DamagedArchiveLeavesNoPartialFile) {
  const std::string archive = Make("-ms=off -mhc=off");
  std::string bytes = testsupport::ReadFileBytes(archive);
  // The 7z start header is 32 bytes, so offset 72 lies 40 bytes into the packed data.
  bytes[32 + 40] ^= 0x33;  // inside the packed data of the first folder
  testsupport::WriteFileBytes(archive, bytes);
  fs::create_directories(dir / "out");
  CScriptedForm form;
  RunDriver(archive, dir / "out", form);
  ASSERT_FALSE(form.Errors.empty());
  for (const auto &[name, code] : form.Errors) {
    EXPECT_TRUE(code == SFX_E_CRC || code == 0x20004003) << name;
    // Whatever was listed, a.txt must not stay behind as a partial file.
    EXPECT_FALSE(fs::exists(dir / ("out/" + name)) && name == "a.txt");
  }

  // Not an archive at all: the message, nothing else.
  testsupport::WriteFileBytes(dir / "junk", std::string(4000, 'j'));
  CScriptedForm junk;
  // Opening fails before the folder is used, so out2 is never created.
  const Driven d = RunDriver(dir / "junk", dir / "out2", junk);
  EXPECT_TRUE(d.OpenFailed);
  EXPECT_EQ(junk.Messages.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

TEST_F(SfxDriver, PasswordRetriesPerItem) {
  ASSERT_TRUE(HaveSevenZipAes()) << "the 7zAES decryptor is not registered";
  const std::string archive = Make("-ms=off -pright");
  fs::create_directories(dir / "out");
  CScriptedForm form;
  // The first answer is wrong and the second is right, so the item is retried once.
  form.Passwords = {"wrong", "right"};
  ASSERT_EQ(RunDriver(archive, dir / "out", form).Result, S_OK);
  // The second answer is kept for the later items.
  EXPECT_EQ(form.PasswordQuestions, 2);
  EXPECT_EQ(testsupport::ReadFileBytes(dir / "out/a.txt"), "alpha\n");
  EXPECT_TRUE(form.Errors.empty());
}

// ---- trailer

std::string Trailer(const std::string &title, const std::string &folder, UInt32 silent, bool withFormat,
                    UInt32 titleCount = 0) {
  // Zero bytes up to kTrailerOffset, then the trailer, give the layout a real stub leaves;
  // titleCount is passed through so a damaged length can be written.
  return std::string(sfx_trailer::kTrailerOffset, '\0') +
         sfx_trailer::Trailer(title, folder, silent, withFormat, 0, titleCount);
}

TEST(SfxTrailer, ReadsWhatTheWriterPuts) {
  testsupport::ScratchDir dir;
  struct Case {
    const char *Name;
    std::string Bytes;
    HRESULT Result;
    bool Silent;
    UInt32 Format;
  };
  std::string badMarker = Trailer("T", "/f", 1, true);
  // One bit flipped at a fixed position; the reader must reject the result.
  badMarker[0x3E000 + 10] ^= 1;
  // A silent word of 1 reads as silent and 2 does not; a trailer written without a format word
  // reads as format 12, the value the self-extract tests use for zip. A title count near 2^31 and
  // a file of 1000 bytes must both fail.
  const Case cases[] = {
      {"silent-7z", Trailer("Title", "/dest", 1, true), S_OK, true, 0},
      {"silent-word-2", Trailer("Title", "/dest", 2, true), S_OK, false, 0},
      {"no-format-word", Trailer("Title", "", 1, false), S_OK, true, 12},
      {"marker-changed", badMarker, E_FAIL, false, 0},
      {"title-count-too-large", Trailer("Title", "/dest", 1, true, 0x7FFFFFF0), E_FAIL, false, 0},
      {"short-file", std::string(1000, 'x'), E_FAIL, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::WriteFileBytes(dir / c.Name, c.Bytes);
    CSfxHeader header;
    const HRESULT result = ReadSfxHeader(U(dir / c.Name), header);
    // Failing cases check only that the result is not S_OK, not the exact code.
    if (c.Result != S_OK) {
      EXPECT_NE(result, S_OK);
      continue;
    }
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(header.Silent, c.Silent);
    EXPECT_EQ(header.Format, c.Format);
    EXPECT_EQ(A(header.Title), "Title");
  }
}

TEST(SfxTrailer, TakesTitleAndFolderAsLongAsTheWriterMakesThem) {
  // The writer keeps 63 and 1,023 characters; outside the basic plane each takes two UTF-16 units.
  testsupport::ScratchDir dir;
  // A four-byte UTF-8 character outside the basic plane, so each copy becomes two UTF-16 units.
  const std::string face = "\xF0\x9F\x98\x80";
  std::string title, folder = "/";
  // 63 characters give 126 units; the folder's "/" plus 1022 characters gives 1 + 2044 = 2045
  // units.
  for (int i = 0; i < 63; i++) title += face;
  for (int i = 0; i < 1022; i++) folder += face;
  testsupport::WriteFileBytes(dir / "wide", Trailer(title, folder, 1, true));
  CSfxHeader header;
  ASSERT_EQ(ReadSfxHeader(U(dir / "wide"), header), S_OK);
  EXPECT_EQ(header.Title.Length(), 126);
  EXPECT_EQ(header.Folder.Length(), 2045);
  // A 64th title character is one past the writer's bound, so the whole trailer must be rejected.
  testsupport::WriteFileBytes(dir / "longer", Trailer(title + face, folder, 1, true));
  EXPECT_NE(ReadSfxHeader(U(dir / "longer"), header), S_OK) << "past the writer's bound is a damaged trailer";
}

}  // namespace
