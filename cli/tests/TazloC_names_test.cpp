// Names stored in legacy code pages through TazloC: ALZ (read by the extraction library) and
// ZIP (read by the 7-Zip library) come out with the names their makers meant under the user's
// locale, and UTF-8 names stay UTF-8 under every locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "EggTestWriter.h"
#include "LzhTestWriter.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"
#include "UnicodeNames.h"
#include "ZipTestWriter.h"

namespace {

using namespace tazloc_test;

const std::string kFound = testsupport::FoundSamples();

// The locale TazloC inherits, for one test; the code page override is cleared.
class Locale {
 public:
  explicit Locale(const char* lang) {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("LANG", lang, 1);
  }
  ~Locale() {
    for (size_t i = 0; i < std::size(kNames); ++i)
      saved_[i] ? setenv(kNames[i], saved_[i]->c_str(), 1) : unsetenv(kNames[i]);
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG", "TAZLO_CODEPAGE"};
  std::vector<std::optional<std::string>> saved_;
};

// Extracts the archive into out/ and checks that every name is there; the listing shows them too.
void ExpectNames(const std::string& archive, const std::vector<std::string>& names,
                 const std::string& password = "") {
  testsupport::ScratchDir work;
  std::vector<std::string> args = {"-x"};
  if (!password.empty()) args.push_back("-p=" + password);
  args.push_back(archive);
  args.push_back("out/");
  RunResult extracted = RunTazloC(args, work.path());
  EXPECT_NE(extracted.out.find("\nCompleted.\n"), std::string::npos) << archive << "\n" << extracted.out;
  RunResult listed = RunTazloC({"-l", archive}, work.path());
  for (const std::string& name : names) {
    EXPECT_TRUE(fs::exists(fs::u8path(work.path() + "/out/" + name))) << archive << " " << name << "\n"
                                                                     << extracted.out;
    const std::string base = name.substr(name.find_last_of('/') + 1);
    EXPECT_NE(listed.out.find(base), std::string::npos) << archive << " " << name << "\n" << listed.out;
  }
}

// The names the manifest gives for the ALZ samples of one source tree.
const std::vector<std::string> kAlzNames = {
    "binary.bin",       "empty.txt",           "euckr_content.txt",
    "hello.txt",        "large.txt",           "repeated.txt",
    "subdir/inner.txt", "subdir/nested/deep.txt",
    "\xED\x95\x9C\xEA\xB8\x80\xED\x8C\x8C\xEC\x9D\xBC.txt",  // 한글파일.txt
    "\xEB\xB7\x81\xED\x85\x8C\xEC\x8A\xA4\xED\x8A\xB8.txt",  // 뷁테스트.txt
};

// ALZ names are in the Korean code page whoever made the archive: the same names in every locale.
TEST(TazloCNames, AlzSamplesGetHangulNamesUnderEveryLocale) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  SKIP_WITHOUT_SAMPLES("alz");
  for (const char* lang : {"ko_KR.UTF-8", "en_US.UTF-8", "C.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(lang);
    Locale locale(lang);
    for (const char* sample : {"store.alz", "normal.alz", "low.alz", "split.alz"}) {
      SCOPED_TRACE(sample);
      ExpectNames(kFound + "alz/" + sample, kAlzNames);
    }
    ExpectNames(kFound + "alz/zip20.alz", kAlzNames, "test1234");
    ExpectNames(kFound + "alz/t.alz", {"t/t.txt"});
  }
}

// Only the user's own setting reads them with another page.
TEST(TazloCNames, AlzNamesFollowTheCodePageSetting) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  SKIP_WITHOUT_SAMPLES("alz");
  Locale english("en_US.UTF-8");
  setenv("TAZLO_CODEPAGE", "949", 1);
  ExpectNames(kFound + "alz/store.alz", kAlzNames);
  setenv("TAZLO_CODEPAGE", "1252", 1);
  testsupport::ScratchDir work;
  RunResult listed = RunTazloC({"-l", kFound + "alz/store.alz"}, work.path());
  EXPECT_EQ(listed.out.find(kAlzNames[8]), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\xC3\x87\xC3\x91\xC2\xB1\xC3\x9B\xC3\x86\xC3\x84\xC3\x80\xC3\x8F.txt"), std::string::npos)
      << listed.out;  // ÇÑ±ÛÆÄÀÏ.txt: the same bytes in 1252
}

const std::string kFolder949 = "\xC6\xFA\xB4\xF5";                 // 폴더 in CP949
const std::string kFile949 = "\xC7\xD1\xB1\xDB.txt";               // 한글.txt in CP949
const std::string kHangulPath = "\xED\x8F\xB4\xEB\x8D\x94/\xED\x95\x9C\xEA\xB8\x80.txt";

TEST(TazloCNames, EggSamplesAndLegacyEggNamesUnderAKoreanLocale) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  Locale korean("ko_KR.UTF-8");
  // EGG names without the UTF-8 flag are in the user's code page, as a Korean archiver wrote them.
  testsupport::ScratchDir source;
  vesktest::EggFile legacy;
  legacy.name = kFolder949 + "\\" + kFile949;
  legacy.data = "hangul\n";
  WriteFileBytes(source.path() + "/cp949.egg", vesktest::EggTestWriter().Add(legacy).Finish());
  ExpectNames(source.path() + "/cp949.egg", {kHangulPath});
  SKIP_WITHOUT_SAMPLES("egg");
  for (const char* sample : {"kicomav-test.egg", "kicomav-dummy.egg"}) {
    SCOPED_TRACE(sample);
    ExpectNames(kFound + "egg/" + sample, {"dummy.txt"});
  }
}

TEST(TazloCNames, Cp932ZipSampleGetsJapaneseNamesUnderAJapaneseLocale) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  const std::string cp932 = "zip-names/test_read_format_zip_filename_cp932.zip", sample = kFound + cp932;
  SKIP_WITHOUT_SAMPLES(cp932);
  Locale japanese("ja_JP.UTF-8");
  ExpectNames(sample, {"\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88/\xE4\xB8\x80\xE8\xA6\xA7\xE8\xA1\xA8.txt",
                       "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88/\xE6\xBC\xA2\xE5\xAD\x97.txt"});
}

TEST(TazloCNames, ZipWithCp949NamesAndNoFlagGetsHangulNames) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  // Info-ZIP stores the bytes of the names on disk as they are, without the UTF-8 flag, as a
  // Korean Windows archiver does.
  testsupport::ScratchDir source;
  fs::create_directories(source.path() + "/" + kFolder949);
  WriteFileBytes(source.path() + "/" + kFolder949 + "/" + kFile949, "hangul\n");
  const std::string archive = source.path() + "/cp949.zip";
  ASSERT_EQ(testsupport::RunIn(source.path(), "LANG=C zip -qr cp949.zip " + kFolder949), 0);
  Locale korean("ko_KR.UTF-8");
  ExpectNames(archive, {kHangulPath});
}

TEST(TazloCNames, Utf8ZipNamesStayUnderEveryLocale) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  testsupport::ScratchDir source;
  fs::create_directories(fs::u8path(source.path() + "/\xED\x8F\xB4\xEB\x8D\x94"));
  WriteFileBytes(source.path() + "/" + kHangulPath, "hangul\n");
  WriteFileBytes(source.path() + "/caf\xC3\xA9.txt", "cafe\n");
  ASSERT_EQ(testsupport::RunIn(source.path(), "LANG=C.UTF-8 zip -qr utf8.zip *"), 0);
  for (const char* lang : {"C.UTF-8", "ko_KR.UTF-8", "ja_JP.UTF-8", "ru_RU.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(lang);
    Locale locale(lang);
    ExpectNames(source.path() + "/utf8.zip", {kHangulPath, "caf\xC3\xA9.txt"});
  }
}

TEST(TazloCNames, ArjAndLzhUtf8NamesStay) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!testsupport::HaveTool("arj")) GTEST_SKIP() << "arj is not installed";
  const std::string folder = "\xED\x8F\xB4\xEB\x8D\x94_\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80";  // 폴더_フォルダ
  const std::string file = "\xED\x8C\x8C\xEC\x9D\xBC_\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt";  // 파일_ファイル.txt
  testsupport::ScratchDir source;
  WriteFileBytes(source.path() + "/" + folder + "/" + file, "hello\n");
  ASSERT_EQ(testsupport::RunIn(source.path(), "arj a -r u.arj " + testsupport::Quote(folder) + " >/dev/null"), 0);
  WriteFileBytes(source.path() + "/u.lzh", testsupport::BuildLzh({{folder, file, "hello\n"}}));
  for (const char* lang : {"C.UTF-8", "ko_KR.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(lang);
    Locale locale(lang);
    ExpectNames(source.path() + "/u.arj", {folder + "/" + file});
    ExpectNames(source.path() + "/u.lzh", {folder + "/" + file});
  }
}

TEST(TazloCNames, TheCodePageSettingWinsOverTheLocale) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  testsupport::ScratchDir source;
  WriteFileBytes(source.path() + "/" + kFile949, "hangul\n");
  ASSERT_EQ(testsupport::RunIn(source.path(), "LANG=C zip -q cp949.zip " + testsupport::Quote(kFile949)), 0);
  WriteFileBytes(source.path() + "/cp949.lzh", testsupport::BuildLzh({{"", kFile949, "hangul\n"}}));
  const std::string hangul = kHangulPath.substr(kHangulPath.find('/') + 1);
  Locale japanese("ja_JP.UTF-8");
  setenv("TAZLO_CODEPAGE", "949", 1);
  ExpectNames(source.path() + "/cp949.zip", {hangul});
  ExpectNames(source.path() + "/cp949.lzh", {hangul});
}

// Shift-JIS names whose second byte is 0x5C, the byte of '\', from a Windows archiver (FAT host,
// no UTF-8 flag): 表.txt and ソ are files, 表示 and 予 folders. Decoded before they are split,
// none gains a folder level; the same names in UTF-8 (flagged, or from Info-ZIP) stay as they are.
TEST(TazloCNames, ShiftJisNamesWithTrailByte5CStayWholeUnderAJapaneseUser) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!testsupport::HaveTool("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  const std::string hyo = "\xE8\xA1\xA8", hyoji = "\xE8\xA1\xA8\xE7\xA4\xBA", so = "\xE3\x82\xBD", yo = "\xE4\xBA\x88";
  testsupport::ScratchDir source;
  WriteFileBytes(source.path() + "/cp932.zip",
                 testsupport::BuildZip({{"\x95\x5C.txt", "hyo\n"},
                                        {"\x95\x5C\x8E\xA6\\a.txt", "a\n"},
                                        {"\x83\x5C", "so\n"},
                                        {"\x97\x5C\x5C", "", true},
                                        {"\x97\x5C\x5C" "c.txt", "c\n"}},
                                       testsupport::kZipHostFat, 0));
  WriteFileBytes(source.path() + "/flagged.zip",
                 testsupport::BuildZip({{hyo + ".txt", "hyo\n"},
                                        {hyoji + "/a.txt", "a\n"},
                                        {so, "so\n"},
                                        {yo + "/", "", true},
                                        {yo + "/c.txt", "c\n"}},
                                       testsupport::kZipHostFat, testsupport::kZipFlagUtf8));
  fs::create_directories(fs::u8path(source.path() + "/tree/" + hyoji));
  fs::create_directories(fs::u8path(source.path() + "/tree/" + yo));
  WriteFileBytes(source.path() + "/tree/" + hyo + ".txt", "hyo\n");
  WriteFileBytes(source.path() + "/tree/" + hyoji + "/a.txt", "a\n");
  WriteFileBytes(source.path() + "/tree/" + so, "so\n");
  WriteFileBytes(source.path() + "/tree/" + yo + "/c.txt", "c\n");
  ASSERT_EQ(testsupport::RunIn(source.path() + "/tree", "LANG=C.UTF-8 zip -qr ../infozip.zip ."), 0);
  std::vector<std::string> expected = {hyo + ".txt", hyoji + "/", hyoji + "/a.txt", so, yo + "/", yo + "/c.txt"};
  std::sort(expected.begin(), expected.end());
  const struct {
    const char* lang;
    const char* codePage;
  } users[] = {{"ja_JP.UTF-8", nullptr}, {"C.UTF-8", "932"}};
  for (const auto& user : users) {
    for (const char* archive : {"cp932.zip", "flagged.zip", "infozip.zip"}) {
      SCOPED_TRACE(std::string(archive) + " under " + user.lang + (user.codePage ? " with 932" : ""));
      Locale locale(user.lang);
      if (user.codePage) setenv("TAZLO_CODEPAGE", user.codePage, 1);
      testsupport::ScratchDir work;
      RunResult extracted = RunTazloC({"-x", source.path() + "/" + archive, "out/"}, work.path());
      EXPECT_NE(extracted.out.find("\nCompleted.\n"), std::string::npos) << extracted.out;
      std::vector<std::string> tree;
      for (const auto& e : fs::recursive_directory_iterator(work.path() + "/out"))
        tree.push_back(fs::relative(e.path(), work.path() + "/out").string() + (e.is_directory() ? "/" : ""));
      std::sort(tree.begin(), tree.end());
      EXPECT_EQ(tree, expected) << extracted.out;
      EXPECT_EQ(ReadFileBytes(work.path() + "/out/" + hyo + ".txt"), "hyo\n");
      RunResult listed = RunTazloC({"-l", source.path() + "/" + archive}, work.path());
      EXPECT_EQ(listed.exitCode, 0) << listed.out;
      for (const std::string& line : {" " + hyo + ".txt\n", " " + so + "\n", " " + yo + "/c.txt\n"})
        EXPECT_NE(listed.out.find(line), std::string::npos) << line << "\n" << listed.out;
      EXPECT_EQ(listed.out.find(yo + "/\n"), std::string::npos) << listed.out;
    }
  }
}

// Every entry below root (relative name; a folder's ends in '/') with its kind and content or
// link target: a stray folder shows as well as a wrong file.
std::map<std::string, std::string> EntriesUnder(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().string().substr(root.size() + 1);
    if (it->is_symlink())
      entries[name] = "link -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[name + "/"] = "folder";
    else if (it->is_regular_file())
      entries[name] = "file " + ReadFileBytes(it->path());
    else
      entries[name] = "other";
  }
  return entries;
}

// What EntriesUnder gives for files (name, content) and folders (a name ending in '/').
std::map<std::string, std::string> Entries(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> entries;
  for (const auto& [name, content] : files) entries[name] = name.back() == '/' ? "folder" : "file " + content;
  return entries;
}

// Whether a listing shows name as a whole line.
bool ListsLine(const std::string& listing, const std::string& name) {
  return listing.find(" " + name + "\n") != std::string::npos;
}

// Names past the Basic Multilingual Plane on every console road: the archives TazloC makes and
// those the peers make list, test and extract whole (two names that differ only there stay two
// files), and the peers read TazloC's archives to the same tree.
TEST(TazloCNames, NamesPastTheBmpSurviveEveryRoad) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  Locale plain("C.UTF-8");
  testsupport::ScratchDir work;
  testsupport::WriteUnicodeNames(work.path() + "/src");
  std::map<std::string, std::string> expected = Entries(testsupport::UnicodeNameFiles("src/"));
  expected["src/"] = expected["src/\xF0\x9F\x93\x81 dir/"] = "folder";
  const std::string tazloC = testsupport::Quote(g_program);
  const struct {
    const char* archive;
    const char* tool;  // the peer that makes it, or null for TazloC
    std::string make;
    std::vector<std::string> peers;  // commands that extract the archive named after them
  } cases[] = {
      // (bsdtar composes a decomposed name it reads from a zip: no peer for names there)
      {"t.zip", nullptr, tazloC + " -a src t.zip", {"unzip -q", "7z x -bd -bso0", "7zz x -bd -bso0"}},
      {"t.7z", nullptr, tazloC + " -a -f=7z src t.7z", {"7z x -bd -bso0", "7zz x -bd -bso0"}},
      {"gnu.tar", "tar", "tar cf gnu.tar src", {}},
      {"pax.tar", "bsdtar", "bsdtar --format=pax -cf pax.tar src", {}},
      {"gnu.tar.gz", "tar", "tar czf gnu.tar.gz src", {}},
      {"info.zip", "zip", "zip -qr info.zip src", {}},
      {"p7.7z", "7z", "7z a -bd -bso0 p7.7z src", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (c.tool && !testsupport::HaveTool(c.tool)) continue;
    ASSERT_EQ(testsupport::RunIn(work.path(), c.make + " >/dev/null 2>&1"), 0) << c.make;
    RunResult listed = RunTazloC({"-l", c.archive}, work.path());
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
    for (const std::string& name : testsupport::kUnicodeNames)
      EXPECT_NE(listed.out.find("src/" + name + "\n"), std::string::npos) << name << "\n" << listed.out;
    RunResult tested = RunTazloC({"-t", c.archive}, work.path());
    EXPECT_EQ(tested.exitCode, 0) << tested.out;
    EXPECT_NE(tested.out.find("\nCompleted.\n"), std::string::npos) << tested.out;
    const std::string out = std::string("out-") + c.archive;
    RunResult extracted = RunTazloC({"-x", "-do", c.archive, out}, work.path());
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_EQ(EntriesUnder(work.path() + "/" + out), expected) << extracted.out;
    for (const std::string& peer : c.peers) {
      SCOPED_TRACE(peer);
      if (!testsupport::HaveTool(peer.substr(0, peer.find(' ')))) continue;
      const std::string box = work.path() + "/peer";
      fs::remove_all(box);
      fs::create_directories(box);
      ASSERT_EQ(testsupport::RunIn(box, "LANG=C.UTF-8 " + peer + " ../" + c.archive + " >/dev/null 2>&1"), 0);
      EXPECT_EQ(EntriesUnder(box), expected);
    }
  }
}


// A backslash is part of a name written on Unix (tar, a zip from a Unix host, Rock Ridge, whose
// names are UTF-8 too) and a separator only in a zip from a Windows host: the listing shows each
// name as it is, and extraction writes it so, never merging two names into one.
TEST(TazloCNames, ABackslashIsPartOfAUnixNameAndSeparatesOnlyInAWindowsZip) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  for (const char* tool : {"zip", "genisoimage"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::ScratchDir work;
  const std::string dir = work.path();
  WriteFileBytes(dir + "/tar/s/a\\b", "one");
  WriteFileBytes(dir + "/tar/s/a/b", "two");
  WriteFileBytes(dir + "/tar/a\\b", "x");
  WriteFileBytes(dir + "/tar/d/x\\y", "deep");
  ASSERT_EQ(testsupport::RunIn(dir + "/tar", "tar --no-unquote -cf ../x.tar 's/a\\b' s/a/b"), 0);
  // Alone, and below a folder the archive does not hold: the folder to make is the one before '/'.
  ASSERT_EQ(testsupport::RunIn(dir + "/tar", "tar --no-unquote -cf ../lone.tar 'a\\b'"), 0);
  ASSERT_EQ(testsupport::RunIn(dir + "/tar", "tar --no-unquote --no-recursion -cf ../deep.tar 'd/x\\y'"), 0);
  WriteFileBytes(dir + "/zip/system-systemd\\x2dcryptsetup.slice", "slice");
  ASSERT_EQ(testsupport::RunIn(dir + "/zip", "zip -q ../unix.zip 'system-systemd\\x2dcryptsetup.slice'"), 0);
  const std::string cafe = "caf\xC3\xA9 \xED\x95\x9C\xEA\xB8\x80.txt";  // café 한글.txt
  WriteFileBytes(dir + "/iso/" + cafe, "cafe");
  WriteFileBytes(dir + "/iso/x\\y.txt", "xy");
  ASSERT_EQ(testsupport::RunIn(dir, "genisoimage -quiet -R -o rr.iso iso"), 0);
  WriteFileBytes(dir + "/windows.zip", testsupport::BuildZip({{"d\\f", "dee"}}, testsupport::kZipHostFat, 0));
  const struct {
    const char* archive;
    std::map<std::string, std::string> files;  // files and folders ("name/"); the listing shows the files
  } cases[] = {
      {"x.tar", {{"s/", ""}, {"s/a/", ""}, {"s/a\\b", "one"}, {"s/a/b", "two"}}},
      {"lone.tar", {{"a\\b", "x"}}},
      {"deep.tar", {{"d/", ""}, {"d/x\\y", "deep"}}},
      {"unix.zip", {{"system-systemd\\x2dcryptsetup.slice", "slice"}}},
      {"rr.iso", {{cafe, "cafe"}, {"x\\y.txt", "xy"}}},
      {"windows.zip", {{"d/", ""}, {"d/f", "dee"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string out = dir + "/out-" + c.archive;
    RunResult extracted = RunTazloC({"-x", c.archive, out}, dir);
    EXPECT_EQ(extracted.exitCode, 0);
    EXPECT_NE(extracted.out.find("Completed."), std::string::npos) << extracted.out;
    EXPECT_EQ(EntriesUnder(out), Entries(c.files));
    RunResult listed = RunTazloC({"-l", c.archive}, dir);
    for (const auto& [name, content] : c.files) {
      if (name.back() != '/') {
        EXPECT_TRUE(ListsLine(listed.out, name)) << name << "\n" << listed.out;
      }
    }
  }
}

// A real U+F05C in a name (the character that stands for a backslash inside) stays itself: a name
// with it and the same name with a backslash are two names, listed and written apart, as GNU
// tar, unzip and 7-Zip keep them.
TEST(TazloCNames, APrivateUseCharacterInANameIsNotABackslash) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  for (const char* tool : {"zip", "unzip", "7z"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  Locale plain("C.UTF-8");
  testsupport::ScratchDir work;
  const std::string dir = work.path();
  const std::string privateUse = "a\xEF\x81\x9C" "b";  // a U+F05C b
  WriteFileBytes(dir + "/tree/a\\b", "backslash");
  WriteFileBytes(dir + "/tree/" + privateUse, "private");
  ASSERT_EQ(testsupport::RunIn(dir + "/tree", "tar --no-unquote -cf ../t.tar *"), 0);
  ASSERT_EQ(testsupport::RunIn(dir + "/tree", "LANG=C.UTF-8 zip -q ../info.zip *"), 0);
  ASSERT_EQ(RunTazloC({"-a", "tree", "made.zip"}, dir).exitCode, 0);
  ASSERT_EQ(RunTazloC({"-a", "-f=7z", "tree", "made.7z"}, dir).exitCode, 0);
  const std::map<std::string, std::string> files = {{"a\\b", "backslash"}, {privateUse, "private"}};
  std::map<std::string, std::string> inTree;
  for (const auto& [name, content] : files) inTree["tree/" + name] = content;
  const struct {
    const char* archive;
    std::map<std::string, std::string> files;
  } cases[] = {{"t.tar", files}, {"info.zip", files}, {"made.zip", inTree}, {"made.7z", inTree}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    RunResult listed = RunTazloC({"-l", c.archive}, dir);
    for (const auto& [name, content] : c.files) EXPECT_TRUE(ListsLine(listed.out, name)) << name << "\n" << listed.out;
    const std::string out = dir + "/out-" + c.archive;
    RunResult extracted = RunTazloC({"-x", c.archive, out}, dir);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    std::map<std::string, std::string> expected = Entries(c.files);
    if (c.files.begin()->first.rfind("tree/", 0) == 0) expected["tree/"] = "folder";
    EXPECT_EQ(EntriesUnder(out), expected) << extracted.out;
  }
  // The peers read the names TazloC stored as they were on disk.
  const std::string zipNames = testsupport::RunOutput(dir, "unzip -Z1 made.zip");
  const std::string sevenNames = testsupport::RunOutput(dir, "7z l -ba -slt made.7z");
  for (const auto& [name, content] : inTree) {
    EXPECT_NE(zipNames.find(name + "\n"), std::string::npos) << zipNames;
    EXPECT_NE(sevenNames.find("Path = " + name + "\n"), std::string::npos) << sevenNames;
  }
}

// LZH names in Shift-JIS whose trail byte is 0x5C (表 is 0x95 0x5C, ソ 0x83 0x5C), in the name and
// in the folder header, are decoded before they are split: no character loses its second byte
// to a folder level.
TEST(TazloCNames, LzhShiftJisNamesWithTrailByte5CStayWhole) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir source;
  WriteFileBytes(source.path() + "/cp932.lzh", testsupport::BuildLzh({{"", "\x95\x5C.txt", "hyo\n"},
                                                                      {"\x95\x5C\x8E\xA6", "a.txt", "a\n"},
                                                                      {"d", "\x83\x5C", "so\n"}}));
  const std::string hyo = "\xE8\xA1\xA8", hyoji = "\xE8\xA1\xA8\xE7\xA4\xBA", so = "\xE3\x82\xBD";
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> samples = {
      {source.path() + "/cp932.lzh",
       {{hyo + ".txt", "hyo\n"}, {hyoji + "/", ""}, {hyoji + "/a.txt", "a\n"}, {"d/", ""}, {"d/" + so, "so\n"}}}};
  const std::string cp932 = "lzh/test_read_format_lha_filename_cp932.lzh", found = kFound + cp932;
  if (testsupport::SamplesFor(cp932, cp932)) {
    const std::string kanji = "\xE6\xBC\xA2\xE5\xAD\x97.txt";  // 漢字.txt
    samples.push_back({found, {{kanji, ""}, {hyo + ".txt", ""}}});
  }
  const struct {
    const char* lang;
    const char* codePage;
  } users[] = {{"ja_JP.UTF-8", nullptr}, {"C.UTF-8", "932"}};
  for (const auto& user : users) {
    for (const auto& [archive, files] : samples) {
      SCOPED_TRACE(archive + " under " + user.lang + (user.codePage ? " with 932" : ""));
      Locale locale(user.lang);
      if (user.codePage) setenv("TAZLO_CODEPAGE", user.codePage, 1);
      testsupport::ScratchDir work;
      RunResult extracted = RunTazloC({"-x", archive, "out"}, work.path());
      EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
      std::map<std::string, std::string> tree = EntriesUnder(work.path() + "/out");
      std::map<std::string, std::string> expected = Entries(files);
      if (archive == found)  // the sample's contents are its own: the entries and their kinds count
        for (auto* entries : {&tree, &expected})
          for (auto& [name, entry] : *entries) entry = entry.substr(0, entry.find(' '));
      EXPECT_EQ(tree, expected) << extracted.out;
      RunResult listed = RunTazloC({"-l", archive}, work.path());
      for (const auto& [name, content] : files) {
        if (name.back() != '/') {
          EXPECT_TRUE(ListsLine(listed.out, name)) << name << "\n" << listed.out;
        }
      }
    }
  }
}

// Creating from a tree whose names hold a backslash stores each as one name, as Info-ZIP's
// unzip and 7-Zip read them back.
TEST(TazloCNames, CreatingKeepsABackslashInOneName) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  for (const char* tool : {"unzip", "7z"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::ScratchDir work;
  const std::string dir = work.path();
  WriteFileBytes(dir + "/tree/unit\\x2dname.slice", "unit");
  WriteFileBytes(dir + "/tree/sub/a\\b", "ab");
  RunResult zipped = RunTazloC({"-a", "tree", "x.zip"}, dir);
  ASSERT_EQ(zipped.exitCode, 0) << zipped.out;
  RunResult sevened = RunTazloC({"-a", "-f=7z", "-cm=LZMA2", "tree", "x.7z"}, dir);
  ASSERT_EQ(sevened.exitCode, 0) << sevened.out;
  const std::string zipNames = testsupport::RunOutput(dir, "unzip -Z1 x.zip");
  const std::string sevenNames = testsupport::RunOutput(dir, "7z l -ba -slt x.7z");
  for (const std::string name : {"tree/unit\\x2dname.slice", "tree/sub/a\\b"}) {
    EXPECT_NE(zipNames.find(name + "\n"), std::string::npos) << zipNames;
    EXPECT_NE(sevenNames.find("Path = " + name + "\n"), std::string::npos) << sevenNames;
  }
  EXPECT_EQ(zipNames.find("tree/unit/"), std::string::npos) << zipNames;
  EXPECT_EQ(sevenNames.find("tree/unit/"), std::string::npos) << sevenNames;
}

// A source named on the command line whose own name holds a backslash is that one folder or
// file, stored under its name as a folder that holds such a name stores it.
TEST(TazloCNames, ASourceNamedWithABackslashIsOneName) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  for (const char* tool : {"unzip", "7z"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::ScratchDir work;
  const std::string dir = work.path();
  WriteFileBytes(dir + "/a\\b/f.txt", "f");
  WriteFileBytes(dir + "/c\\d.txt", "cd");
  WriteFileBytes(dir + "/sub/e\\f\\/g.txt", "g");
  const struct {
    std::vector<std::string> args;
    const char* lister;  // the peer's command that lists the names, one a line
    std::string names;
  } cases[] = {
      {{"-a", "a\\b", "x.zip"}, "unzip -Z1 x.zip", "a\\b/\na\\b/f.txt\n"},
      {{"-a", "c\\d.txt", "y.zip"}, "unzip -Z1 y.zip", "c\\d.txt\n"},
      {{"-a", "sub/e\\f\\", "z.zip"}, "unzip -Z1 z.zip", "e\\f\\/\ne\\f\\/g.txt\n"},
      {{"-a", "-f=7z", "a\\b", "x.7z"}, "7z l -ba -slt x.7z | sed -n 's/^Path = //p' | sort",
       "a\\b\na\\b/f.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    RunResult made = RunTazloC(c.args, dir);
    EXPECT_EQ(made.exitCode, 0) << made.out;
    EXPECT_EQ(testsupport::RunOutput(dir, c.lister), c.names);
  }
}

// An archive whose own name holds a backslash is one file beside the others: made, read in
// volumes and named after (a gzip's one item) without a folder cut from its name.
TEST(TazloCNames, AnArchiveNamedWithABackslashIsOneFile) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!testsupport::HaveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
  testsupport::ScratchDir work;
  const std::string dir = work.path();
  WriteFileBytes(dir + "/src/a.txt", "alpha");
  const std::string bee(1500, 'b');
  WriteFileBytes(dir + "/src/b.txt", bee);
  ASSERT_EQ(testsupport::RunIn(dir, "printf hello | gzip > 'g\\z.gz'"), 0);
  EXPECT_EQ(RunTazloC({"-a", "src", "z\\ip.zip"}, dir).exitCode, 0);
  EXPECT_EQ(RunTazloC({"-a", "-f=7z", "src", "s\\even.7z"}, dir).exitCode, 0);
  EXPECT_EQ(RunTazloC({"-a", "-v=600", "-cl=0", "src", "v\\ol.zip"}, dir).exitCode, 0);
  const std::map<std::string, std::string> src = {{"src/", ""}, {"src/a.txt", "alpha"}, {"src/b.txt", bee}};
  const struct {
    const char* archive;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"z\\ip.zip", src},
      {"s\\even.7z", src},
      {"v\\ol.zip.001", src},
      {"g\\z.gz", {{"g\\z", "hello"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    RunResult extracted = RunTazloC({"-x", c.archive, "out"}, dir);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_EQ(EntriesUnder(dir + "/out"), Entries(c.files)) << extracted.out;
    fs::remove_all(dir + "/out");
  }
  // Only the archives and what they were made of: no folder named after a part of a name.
  std::set<std::string> top;
  int volumes = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("v\\ol.zip.0", 0) == 0 && entry.is_regular_file()) volumes++;
    else top.insert(name);
  }
  EXPECT_GE(volumes, 2);
  EXPECT_EQ(top, (std::set<std::string>{"src", "g\\z.gz", "z\\ip.zip", "s\\even.7z"}));
}

}  // namespace
