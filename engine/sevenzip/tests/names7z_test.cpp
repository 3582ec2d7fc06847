// Names of formats without an encoding flag that the outside library converts with the
// process's locale (ARJ, LZH), and zip names without the UTF-8 flag: UTF-8 names stay UTF-8
// and legacy code-page names decode with the user's code page, in a single-byte locale (the
// console's) and in a UTF-8 one (the windowed program's) alike; listing and extraction agree.
#include <clocale>

#include "LzhTestWriter.h"
#include "Support7z.h"
#include "ZipTestWriter.h"

using namespace test7z;

namespace {

const std::string kFolderUtf8 = "\xED\x8F\xB4\xEB\x8D\x94_\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80";  // 폴더_フォルダ
const std::string kFileUtf8 = "\xED\x8C\x8C\xEC\x9D\xBC_\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt";  // 파일_ファイル.txt
const std::string kFile949 = "\xC7\xD1\xB1\xDB.txt";      // 한글.txt in CP949
const std::string kHangulUtf8 = "\xED\x95\x9C\xEA\xB8\x80.txt";

// The process's character type locale for one test, and the code page the user set.
class Settings {
 public:
  Settings(const char* ctype, const char* codePage) {
    const char* old = setlocale(LC_CTYPE, nullptr);
    savedLocale_ = old ? old : "C";
    EXPECT_NE(setlocale(LC_CTYPE, ctype), nullptr) << ctype;
    const char* value = getenv(winplat::kCodePageVariable);
    hadCodePage_ = value != nullptr;
    if (value) savedCodePage_ = value;
    codePage ? setenv(winplat::kCodePageVariable, codePage, 1) : unsetenv(winplat::kCodePageVariable);
  }
  ~Settings() {
    setlocale(LC_CTYPE, savedLocale_.c_str());
    hadCodePage_ ? setenv(winplat::kCodePageVariable, savedCodePage_.c_str(), 1)
                 : unsetenv(winplat::kCodePageVariable);
  }

 private:
  std::string savedLocale_, savedCodePage_;
  bool hadCodePage_ = false;
};

struct NameCase {
  const char* label;
  std::string archive;       // made in the scratch folder by make()
  std::string expectedPath;  // UTF-8, '/'-separated
  const char* codePage;      // the user's setting, or null
};

void MakeArchives(const std::string& dir) {
  WriteFileBytes(dir + "/utf8/" + kFolderUtf8 + "/" + kFileUtf8, "hello\n");
  ASSERT_EQ(RunIn(dir + "/utf8", "arj a -r ../utf8.arj " + Quote(kFolderUtf8) + " >/dev/null"), 0);
  WriteFileBytes(dir + "/cp949/" + kFile949, "hangul\n");
  ASSERT_EQ(RunIn(dir + "/cp949", "arj a ../cp949.arj " + Quote(kFile949) + " >/dev/null"), 0);
  WriteFileBytes(dir + "/utf8.lzh", testsupport::BuildLzh({{kFolderUtf8, kFileUtf8, "hello\n"}}));
  WriteFileBytes(dir + "/cp949.lzh", testsupport::BuildLzh({{"", kFile949, "hangul\n"}}));
}

TEST(Names7z, ArjAndLzhNamesUnderBothKindsOfLocale) {
  if (!HaveTool("arj")) GTEST_SKIP() << "arj not installed";
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  MakeArchives(dir.path());
  const std::string utf8Path = kFolderUtf8 + "/" + kFileUtf8;
  const NameCase cases[] = {
      {"UTF-8 ARJ", "utf8.arj", utf8Path, nullptr},
      {"UTF-8 ARJ, Korean user", "utf8.arj", utf8Path, "949"},
      {"UTF-8 LZH", "utf8.lzh", utf8Path, nullptr},
      {"CP949 ARJ, Korean user", "cp949.arj", kHangulUtf8, "949"},
      {"CP949 LZH, Korean user", "cp949.lzh", kHangulUtf8, "949"},
  };
  for (const char* ctype : {"C", "C.UTF-8"}) {
    for (const NameCase& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " in " + ctype);
      Settings settings(ctype, c.codePage);
      auto object = lib.NewObject();
      ASSERT_EQ(object->Open(W(dir / c.archive).c_str(), nullptr, nullptr), 0u);
      ASSERT_EQ(object->LoadItemInfo(0), 0u);
      std::wstring expected = W(c.expectedPath);
      std::replace(expected.begin(), expected.end(), L'/', L'\\');
      std::vector<std::wstring> paths = ItemPaths(*object);
      EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end())
          << (paths.empty() ? "nothing" : U(paths.back()));

      const std::string out = dir / ("out-" + std::string(ctype) + "-" + c.archive);
      FixedOptions options;
      RecordingProgress progress;
      RecordingErrors errors;
      EXPECT_EQ(object->ExtractArchiveItem(W(out).c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                           &errors, 0),
                0u);
      EXPECT_TRUE(fs::is_regular_file(fs::u8path(out + "/" + c.expectedPath)));
    }
  }
}

// Shift-JIS names whose trail byte is 0x5C, the byte of '\': 表.txt, 表示/a.txt, ソ, the
// folder 予 (stored as Windows archivers do, with '\' after the trail byte) and 予\c.txt.
const std::vector<testsupport::ZipEntry> kCp932Entries = {
    {"\x95\x5C.txt", "hyo\n"},
    {"\x95\x5C\x8E\xA6/a.txt", "a\n"},
    {"\x83\x5C", "so\n"},
    {"\x97\x5C\x5C", "", true},
    {"\x97\x5C\x5C" "c.txt", "c\n"},
};
const std::vector<testsupport::ZipEntry> kUtf8Entries = {
    {"\xE8\xA1\xA8.txt", "hyo\n"},
    {"\xE8\xA1\xA8\xE7\xA4\xBA/a.txt", "a\n"},
    {"\xE3\x82\xBD", "so\n"},
    {"\xE4\xBA\x88/", "", true},
    {"\xE4\xBA\x88/c.txt", "c\n"},
};

// Every entry under root, UTF-8 and '/'-separated, folders with a tail '/'.
std::vector<std::string> TreeOf(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root))
    entries.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(Names7z, ShiftJisZipNamesAreDecodedBeforeTheyAreSplit) {
  Library lib;
  ASSERT_EQ(lib.bindResult, 0u);
  ScratchDir dir;
  using testsupport::BuildZip;
  WriteFileBytes(dir / "fat.zip", BuildZip(kCp932Entries, testsupport::kZipHostFat, 0));
  WriteFileBytes(dir / "ntfs.zip", BuildZip(kCp932Entries, testsupport::kZipHostNtfs, 0));
  WriteFileBytes(dir / "unix.zip", BuildZip(kCp932Entries, testsupport::kZipHostUnix, 0));
  WriteFileBytes(dir / "utf8.zip", BuildZip(kUtf8Entries, testsupport::kZipHostFat, testsupport::kZipFlagUtf8));
  std::vector<std::wstring> expectedPaths = {W("\xE8\xA1\xA8.txt"), W("\xE8\xA1\xA8\xE7\xA4\xBA\\a.txt"),
                                             W("\xE3\x82\xBD"), W("\xE4\xBA\x88"), W("\xE4\xBA\x88\\c.txt")};
  std::sort(expectedPaths.begin(), expectedPaths.end());
  std::vector<std::string> expectedTree = {"\xE8\xA1\xA8.txt", "\xE8\xA1\xA8\xE7\xA4\xBA/",
                                           "\xE8\xA1\xA8\xE7\xA4\xBA/a.txt", "\xE3\x82\xBD",
                                           "\xE4\xBA\x88/", "\xE4\xBA\x88/c.txt"};
  std::sort(expectedTree.begin(), expectedTree.end());
  // From a Unix host a backslash is part of a name, as unzip reads it: "予\" is a file's name.
  std::vector<std::wstring> unixPaths = {W("\xE8\xA1\xA8.txt"), W("\xE8\xA1\xA8\xE7\xA4\xBA\\a.txt"),
                                         W("\xE3\x82\xBD"), W("\xE4\xBA\x88\xEF\x81\x9C"),
                                         W("\xE4\xBA\x88\xEF\x81\x9C" "c.txt")};
  std::sort(unixPaths.begin(), unixPaths.end());
  std::vector<std::string> unixTree = {"\xE8\xA1\xA8.txt", "\xE8\xA1\xA8\xE7\xA4\xBA/",
                                       "\xE8\xA1\xA8\xE7\xA4\xBA/a.txt", "\xE3\x82\xBD",
                                       "\xE4\xBA\x88\\", "\xE4\xBA\x88\\c.txt"};
  std::sort(unixTree.begin(), unixTree.end());
  const struct {
    const char* archive;
    const char* codePage;
  } cases[] = {{"fat.zip", "932"}, {"ntfs.zip", "932"}, {"unix.zip", "932"}, {"utf8.zip", "932"}, {"utf8.zip", nullptr}};
  for (const char* ctype : {"C", "C.UTF-8"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.archive) + " in " + ctype + " with code page " + (c.codePage ? c.codePage : "none"));
      Settings settings(ctype, c.codePage);
      auto object = lib.NewObject();
      ASSERT_EQ(object->Open(W(dir / c.archive).c_str(), nullptr, nullptr), 0u);
      ASSERT_EQ(object->LoadItemInfo(0), 0u);
      const bool unixHost = std::string(c.archive) == "unix.zip";
      EXPECT_EQ(ItemPaths(*object), unixHost ? unixPaths : expectedPaths);
      const std::string out = dir / ("out-" + std::string(ctype) + "-" + (c.codePage ? c.codePage : "") + c.archive);
      FixedOptions options;
      RecordingProgress progress;
      RecordingErrors errors;
      EXPECT_EQ(object->ExtractArchiveItem(W(out).c_str(), L"", nullptr, kEngineAllItems, &options, &progress,
                                           &errors, 0),
                0u);
      EXPECT_EQ(TreeOf(out), unixHost ? unixTree : expectedTree);
      EXPECT_EQ(ReadFileBytes(out + "/\xE8\xA1\xA8.txt"), "hyo\n");
    }
  }
}

}  // namespace
