// The compress dialog's rules without a window: the archive path as the choice wants it,
// volume sizes, the enable rules and the names of new folders.
#include "dialogs/DialogRules.h"

#include <gtest/gtest.h>

#include "AppTestEnv.h"
#include "TestSupport.h"
#include "winplat.h"

namespace {

TEST(DialogRules, ArchivePathNormalisation) {
  AppTestEnv env;
  const std::wstring folder = env.Wide("out");
  winplat::CreateDirectoryChain(folder);
  for (const char* taken : {"b.zip", "b (2).zip", "c.7z", "d"}) testsupport::WriteFileBytes(env.Path("out/") + taken, "x");
  const std::wstring f = folder + L"/";
  const std::wstring home = env.Wide("home");
  winplat::CreateDirectoryChain(f + L"tilde/~");
  struct Case {
    std::wstring path;
    bool sevenZip, sfx, addMode;
    bool ok;
    std::wstring expected;
  };
  const Case cases[] = {
      {f + L"a.zip", false, false, false, true, f + L"a.zip"},
      {L"  " + f + L"a.zip  ", false, false, false, true, f + L"a.zip"},
      {f + L"a.zip", true, false, false, true, f + L"a.7z"},       // zip to 7z
      {f + L"a.7z", false, false, false, true, f + L"a.zip"},
      {f + L"a.zip", false, true, false, true, f + L"a"},          // self-extractor: a program
      {f + L"a.7z", true, true, false, true, f + L"a"},
      {f + L"a.exe", false, true, false, true, f + L"a.exe"},      // a name the user chose
      {f + L"c", false, true, false, true, f + L"c"},
      {f + L"a", false, false, false, true, f + L"a.zip"},         // and back to an archive
      {f + L"a.ZIP", false, false, false, true, f + L"a.ZIP"},     // the extension in any case
      {f + L"a.txt", false, false, false, true, f + L"a.txt.zip"},
      {f + L"a", true, false, false, true, f + L"a.7z"},
      {f + L"b.zip", false, false, false, true, f + L"b (3).zip"},  // the first free name
      {f + L"b (3).zip", false, false, false, true, f + L"b (3).zip"},
      {f + L"b (2).zip", false, false, false, true, f + L"b (3).zip"},
      {f + L"b (x).zip", false, false, false, true, f + L"b (x).zip"},  // letters are no number
      {f + L"b.zip", false, false, true, true, f + L"b.zip"},       // add mode keeps the open archive
      {f + L"c.zip", true, false, false, true, f + L"c (2).7z"},
      {f + L"d.zip", false, true, false, true, f + L"d (2)"},       // a self-extractor's name taken
      // An absolute path typed over the name stands for itself.
      {L"/home/u/Documents/" + f + L"x.zip", false, false, false, true, f + L"x.zip"},
      {L"/home/u/Documents/" + f + L"README.md.7z", true, false, false, true, f + L"README.md.7z"},
      // "~" is the home folder, typed for the whole path or over the name.
      {L"~/x.zip", false, false, false, true, home + L"/x.zip"},
      {L" ~/x", true, false, false, true, home + L"/x.7z"},
      {f + L"~/x.zip", false, false, false, true, home + L"/x.zip"},
      {f + L"tilde/~/x.zip", false, false, false, true, f + L"tilde/~/x.zip"},  // a folder of that name
      {L"~/", false, false, false, false, L""},                     // the home folder itself
      {L"", false, false, false, false, L""},
      {L"   ", false, false, false, false, L""},
      {f, false, false, false, false, L""},                         // a folder
      {f + L".zip", false, false, false, false, L""},               // only an extension
      {f + L" .7z", true, false, false, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.path));
    std::wstring path = c.path;
    EXPECT_EQ(NormalizeArchivePath(path, c.sevenZip, c.sfx, c.addMode), c.ok);
    if (c.ok) EXPECT_EQ(path, c.expected);
  }
}

// The typed extension names a format made, a kind only opened, or no archive at all.
TEST(DialogRules, FormatOfTheTypedName) {
  const struct {
    const wchar_t* path;
    TypedFormat format;
  } cases[] = {
      {L"/out/a.zip", TypedFormat::kZip},       {L"/out/a.ZIP ", TypedFormat::kZip},
      {L"/out/a.7z", TypedFormat::k7z},         {L"/out/a.tar.gz", TypedFormat::kNotMade},
      {L"/out/a.RAR", TypedFormat::kNotMade},   {L"/out/a.wim", TypedFormat::kNotMade},
      {L"/out/notes.txt", TypedFormat::kNone},  {L"/out/plain", TypedFormat::kNone},
      {L"/out/.zip", TypedFormat::kNone},       {L"/out.zip/plain", TypedFormat::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOfTypedName(c.path), c.format) << winplat::WideToUtf8(c.path);
}

TEST(DialogRules, VolumeSizes) {
  struct Case {
    int code;
    const wchar_t* custom;
    int unit;
    bool ok;
    uint64_t size;
  };
  const Case cases[] = {
      {0, L"", 2, true, 0},
      {1, L"", 2, true, 1474560},
      {2, L"", 2, true, 681574400},
      {3, L"", 2, true, 734003200},
      {4, L"", 2, true, 4679892992ull},
      {5, L"", 2, true, 8543666176ull},
      {12, L"0", 0, true, 0},                // one file
      {12, L"1", 0, false, 1},               // too small
      {12, L"65536", 0, true, 65536},
      {12, L"65535", 0, false, 65535},
      {12, L"64", 1, true, 65536},
      {12, L"10", 2, true, 10485760},
      {12, L"500", 3, true, 536870912000ull},
      {12, L"501", 3, false, 537944653824ull},
      {12, L"", 2, false, 0},                // nothing typed
      {12, L"12a", 2, false, 0},             // pasted letters
      {12, L" 12", 2, false, 0},
      {12, L"-5", 2, false, 0},
      {12, L"99999999999999999999999", 0, false, 0},  // no overflow
      {12, L"000000000000000000065536", 0, true, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(winplat::WideToUtf8(c.custom) + " code " + std::to_string(c.code) + " unit " + std::to_string(c.unit));
    uint64_t size = 77;
    EXPECT_EQ(ComputeVolumeSize(c.code, c.custom, c.unit, size), c.ok);
    if (c.ok || c.size) EXPECT_EQ(size, c.size);
  }
  EXPECT_EQ(UnitMultiplier(0), 1u);
  EXPECT_EQ(UnitMultiplier(1), 1024u);
  EXPECT_EQ(UnitMultiplier(2), 1048576u);
  EXPECT_EQ(UnitMultiplier(3), 1073741824u);
}

TEST(DialogRules, EnableState) {
  struct Case {
    bool sevenZip, sfx, custom, addMode;
    CompressEnableState expected;
  };
  // solid, volumes, unit, showCustom, show7zMethod, path, format, sfxButton, encryptButton
  const Case cases[] = {
      {false, false, false, false, {false, true, false, false, false, true, true, true, true}},
      {true, false, false, false, {true, true, false, false, true, true, true, true, true}},
      {false, false, true, false, {false, true, true, true, false, true, true, true, true}},
      {true, true, false, false, {true, false, false, false, true, true, true, true, true}},  // sfx: no volumes
      {false, true, true, false, {false, false, true, true, false, true, true, true, true}},
      {false, false, false, true, {false, false, false, false, false, false, false, false, true}},  // add to zip
      {true, false, true, true, {true, false, false, true, true, false, false, false, false}},      // add to 7z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sevenZip << c.sfx << c.custom << c.addMode);
    const CompressEnableState s = ComputeCompressEnableState(c.sevenZip, c.sfx, c.custom, c.addMode);
    const CompressEnableState& e = c.expected;
    EXPECT_EQ(s.solid, e.solid);
    EXPECT_EQ(s.volumes, e.volumes);
    EXPECT_EQ(s.unit, e.unit);
    EXPECT_EQ(s.showCustom, e.showCustom);
    EXPECT_EQ(s.show7zMethod, e.show7zMethod);
    EXPECT_EQ(s.path, e.path);
    EXPECT_EQ(s.format, e.format);
    EXPECT_EQ(s.sfxButton, e.sfxButton);
    EXPECT_EQ(s.encryptButton, e.encryptButton);
  }
}

TEST(DialogRules, NewFolderNames) {
  EXPECT_EQ(FirstFreeName(L"New Folder", {}), L"New Folder");
  EXPECT_EQ(FirstFreeName(L"New Folder", {L"new folder"}), L"New Folder (2)");
  EXPECT_EQ(FirstFreeName(L"New Folder", {L"New Folder", L"New Folder (2)", L"x"}), L"New Folder (3)");
  std::vector<std::wstring> all{L"New Folder"};
  for (int i = 2; i <= 998; ++i) all.push_back(L"New Folder (" + std::to_wstring(i) + L")");
  EXPECT_EQ(FirstFreeName(L"New Folder", all), L"New Folder");
  EXPECT_EQ(TitleWithoutNumber(L"b (12)"), L"b");
  EXPECT_EQ(TitleWithoutNumber(L"b ()"), L"b ()");
  EXPECT_EQ(TitleWithoutNumber(L"b (1a)"), L"b (1a)");
  EXPECT_EQ(TitleWithoutNumber(L"(7)"), L"");
}

}  // namespace
