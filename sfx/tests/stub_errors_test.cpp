// The error list, the texts of result codes and the path, file and text functions.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "SfxErrors.h"
#include "core/Containers.h"
#include "core/SfxOs.h"

namespace {

UString Text(const WChar *buf) { return UString(buf); }

// The user's language for the stub's texts, for the length of a test.
class Language {
 public:
  explicit Language(const char *lang) {
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
    setenv("LANG", lang, 1);
  }
  ~Language() { unsetenv("LANG"); }
};

TEST(SfxErrorTexts, OwnCodesGoThroughNameAndStringTableInTheUsersLanguage) {
  struct Case {
    UInt32 code;
    const WChar *korean;
    const WChar *english;
  } cases[] = {
      {0x20004002, u"CRC 에러", u"CRC error"},
      {0x20004000, u"사용자가 작업을 취소하였습니다.", u"The user cancelled the operation."},
      {0x20001003, u"초기화 에러", u"Initialization error"},
      {0x20004003, u"잘못된 데이터입니다.", u"The data is damaged."},
      // ERROR_MSG_CANNOT_OPEN has no string: text 121 and the code.
      {0x20001006, u"알 수 없는 에러입니다.(0x20001006)", u"Unknown error.(0x20001006)"},
      // In neither table.
      {0x20009999, u"알 수 없는 에러입니다.(0x20009999)", u"Unknown error.(0x20009999)"},
      {0x2000000A, u"알 수 없는 에러입니다.(0x2000000A)", u"Unknown error.(0x2000000A)"},
  };
  for (const char *lang : {"ko_KR.UTF-8", "C.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(lang);
    Language language(lang);
    const bool korean = lang[0] == 'k';
    EXPECT_EQ(SfxKoreanTexts(), korean);
    for (const Case &c : cases) {
      WChar buf[256];
      ASSERT_EQ(SfxGetErrorText(c.code, buf, 256), 0u);
      EXPECT_EQ(Text(buf), UString(korean ? c.korean : c.english)) << std::hex << c.code;
    }
  }
}

TEST(SfxErrorTexts, FormatSystemError) {
  WChar buf[256] = {'x', 0};
  Int32 own = -1;
  ASSERT_EQ(SfxFormatSystemError(0x20004001, buf, 256, &own), 0u);
  EXPECT_EQ(own, 1);
  EXPECT_EQ(Text(buf), UString(u"ERROR_MSG_INVALID_PASSWORD"));

  WChar untouched[8] = {'k', 'e', 'e', 'p', 0};
  ASSERT_EQ(SfxFormatSystemError(0x20007777, untouched, 8, &own), 0u);
  EXPECT_EQ(own, 1);
  EXPECT_EQ(Text(untouched), UString(u"keep"));

  ASSERT_EQ(SfxFormatSystemError(2, buf, 256, &own), 0u);
  EXPECT_EQ(own, 0);
  const UString sys = Text(buf);
  ASSERT_GT(sys.Length(), 0);
  EXPECT_NE(sys.Back(), u'\n');
  EXPECT_NE(sys.Back(), u'\r');

  // An errno without a Win32 number keeps its own text.
  const UInt32 loop = SfxErrorFromErrno(ELOOP);
  EXPECT_EQ(HRESULT_FROM_ERROR(loop) & 0xFFFF0000u, 0x80070000u);
  ASSERT_EQ(SfxFormatSystemError(loop, buf, 256, &own), 0u);
  EXPECT_EQ(own, 0);
  EXPECT_EQ(SfxToOsPath(buf), AString(strerror(ELOOP)));

  EXPECT_EQ(SfxFormatSystemError(2, nullptr, 256, &own), 87u);
  EXPECT_EQ(SfxFormatSystemError(2, buf, 0, &own), 87u);
  EXPECT_EQ(SfxFormatSystemError(2, buf, 256, nullptr), 87u);

  // Names are compared without regard to case.
  Language korean("ko_KR.UTF-8");
  ASSERT_EQ(LoadErrorMessage(0, u"error_msg_crc", buf, 256), 0u);
  EXPECT_EQ(Text(buf), UString(u"CRC 에러"));
  WChar caption[64];
  EXPECT_TRUE(SfxLoadString(122, caption, 64));
  EXPECT_EQ(Text(caption), UString(u"Corvel Tazlo 2.0"));
  EXPECT_FALSE(SfxLoadString(999, caption, 64));
}

// The stub lists system failures in their HRESULT form: they read as the system's texts.
TEST(SfxErrorTexts, SystemCodesInBothForms) {
  const struct {
    UInt32 Code;
    const char *Expected;
  } cases[] = {
      {5, strerror(EACCES)},
      {0x80070005, strerror(EACCES)},
      {112, strerror(ENOSPC)},
      {0x80070070, strerror(ENOSPC)},
      {0x80070002, strerror(ENOENT)},
      {0x8007000E, strerror(ENOMEM)},
      {0x80070057, strerror(EINVAL)},
      {HRESULT_FROM_ERROR(SfxErrorFromErrno(ELOOP)), strerror(ELOOP)},
      {29, strerror(EIO)},
      {0x80004005, "Unspecified error"},
      {0x80004004, "Operation aborted"},
      {0x80004001, "Not implemented"},
  };
  for (const auto &c : cases) {
    WChar buf[256];
    ASSERT_EQ(SfxGetErrorText(c.Code, buf, 256), 0u);
    EXPECT_EQ(SfxToOsPath(buf), AString(c.Expected)) << std::hex << c.Code;
  }
}

TEST(SfxErrorList, RecordsAndBounds) {
  CSfxErrorList list;
  EXPECT_EQ(list.Add(0x20004002, u"a.txt"), S_OK);
  EXPECT_EQ(list.AddError2(0x20001006, nullptr), S_OK);
  EXPECT_EQ(list.AddError3(5, u""), S_OK);
  for (int i = 0; i < 20; i++) list.AddError1(i, u"x");
  ASSERT_EQ(list.GetCount(), 23u);

  Int32 code = 0;
  EXPECT_EQ(list.GetCode(0, &code), 0u);
  EXPECT_EQ(code, 0x20004002);
  EXPECT_EQ(list.GetCode(23, &code), 87u);
  EXPECT_EQ(list.GetCode(0, nullptr), 87u);

  WChar buf[64];
  EXPECT_EQ(list.GetName(0, buf, 64), 0u);
  EXPECT_EQ(Text(buf), UString(u"a.txt"));
  EXPECT_EQ(list.GetName(1, buf, 64), 0u);
  EXPECT_EQ(Text(buf), UString(u""));
  EXPECT_EQ(list.GetName(1, buf, 0), 87u);

  Int32 own = 0;
  EXPECT_EQ(list.GetMessage(0, buf, 64, &own), 0u);
  EXPECT_EQ(own, 1);
  EXPECT_EQ(Text(buf), UString(u"ERROR_MSG_CRC"));
  EXPECT_EQ(list.GetMessage(99, buf, 64, &own), 87u);

  list.SetSecondNumber(7);
  Int32 second = 0;
  EXPECT_EQ(list.GetSecondNumber(&second), 0u);
  EXPECT_EQ(second, 7);
  EXPECT_EQ(list.GetSecondNumber(nullptr), 87u);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(SfxPathFunctions, FolderNameAndJoin) {
  struct Case {
    const WChar *path, *folder, *name;
  } cases[] = {
      {u"/tmp/dir/file.txt", u"/tmp/dir", u"file.txt"},
      {u"file.txt", u"", u"file.txt"},
      {u"/file.txt", u"", u"file.txt"},  // the separator is the first character
      // A backslash is an ordinary name character on disk here: it ends the folder part, as
      // the other separator does, but not the file name.
      {u"dir\\file.txt", u"dir", u"dir\\file.txt"},
  };
  for (const Case &c : cases) {
    WChar folder[64] = {0}, name[64] = {0};
    SfxGetFolderPart(c.path, folder, 64);
    SfxGetFileNamePart(c.path, name, 64);
    EXPECT_EQ(Text(folder), UString(c.folder));
    EXPECT_EQ(Text(name), UString(c.name));
  }
  WChar out[64];
  SfxJoinPath(out, 64, u"/a/b", u"c.txt");
  EXPECT_EQ(Text(out), UString(u"/a/b/c.txt"));
  SfxJoinPath(out, 64, u"/a/b/", u"c.txt");
  EXPECT_EQ(Text(out), UString(u"/a/b/c.txt"));
  SfxJoinPath(out, 64, u"", u"c.txt");
  EXPECT_EQ(Text(out), UString(u"c.txt"));
  SfxJoinPath(out, 64, u"/a", u"");
  EXPECT_EQ(Text(out), UString(u"/a"));
  SfxJoinPath(out, 6, u"/a/b", u"c.txt");  // cut to the buffer
  EXPECT_EQ(Text(out), UString(u"/a/b/"));

  WChar text[16] = {'o', 'k', '\r', '\n', '\n', 0};
  SfxTrimLineEnd(text, 16);
  EXPECT_EQ(Text(text), UString(u"ok"));

  UString longPath;
  for (int i = 0; i < 259; i++) longPath += u'a';
  EXPECT_FALSE(SfxIsLongPath(longPath));
  longPath += u'a';
  EXPECT_TRUE(SfxIsLongPath(longPath));

  SfxCompactPath(u"/home/user/a/very/long/folder/name/file.txt", out, 64, 20);
  EXPECT_EQ(MyStringLen(out), 20);
  EXPECT_EQ(UString(out).Right(8), UString(u"file.txt"));

  SfxGetModuleFolder(out, 64);
  EXPECT_EQ(out[0], u'/');
}

class SfxFileFunctions : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch;
  std::string dir = scratch.path();
  UString Path(const char *name) { return SfxFromOsPath((dir + "/" + name).c_str()); }
  void Touch(const char *name, const char *content = "data") {
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    fputs(content, f);
    fclose(f);
  }
};

TEST_F(SfxFileFunctions, ExistsCreateDeleteAndAttributes) {
  EXPECT_FALSE(SfxPathExists(Path("none")));
  EXPECT_FALSE(SfxPathExists(Path("none/deeper")));
  EXPECT_EQ(SfxCreateFolder(Path("x/y/z")), 0u);
  EXPECT_TRUE(SfxPathExists(Path("x/y/z")));
  EXPECT_EQ(SfxCreateFolder(Path("x/y/z")), 0u);  // already there counts as success
  EXPECT_EQ(SfxCreateFolder(Path("x/y/z/")), 0u);

  Touch("ro.txt", "hello");
  chmod((dir + "/ro.txt").c_str(), 0444);
  UInt64 size = 0;
  EXPECT_EQ(SfxGetFileSize(Path("ro.txt"), &size), 0u);
  EXPECT_EQ(size, 5u);
  FILETIME write{}, creation{}, access{};
  EXPECT_EQ(SfxGetFileTimes(Path("ro.txt"), &write, &creation, &access), 0u);
  EXPECT_NE(write.dwHighDateTime, 0u);
  EXPECT_EQ(SfxClearAttributes(Path("ro.txt"), SFX_FILE_ATTRIBUTE_READONLY), 0u);
  struct stat st;
  ASSERT_EQ(stat((dir + "/ro.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  chmod((dir + "/ro.txt").c_str(), 0444);
  EXPECT_EQ(SfxDeleteFile(Path("ro.txt")), 0u);
  EXPECT_FALSE(SfxPathExists(Path("ro.txt")));
  EXPECT_EQ(SfxDeleteFile(Path("ro.txt")), (UInt32)SFX_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SfxDeleteFile(nullptr), 87u);
  EXPECT_EQ(SfxGetFileSize(Path("none"), &size), (UInt32)SFX_ERROR_FILE_NOT_FOUND);

  // Names that are not UTF-8 on disk keep their bytes.
  Touch("bad\xFFname");
  const UString bad = Path("bad\xFFname");
  EXPECT_TRUE(SfxPathExists(bad));
  EXPECT_EQ(SfxToOsPath(bad), AString((dir + "/bad\xFFname").c_str()));
}

TEST_F(SfxFileFunctions, UniqueFileName) {
  WChar out[256];
  EXPECT_EQ(SfxMakeUniqueFileName(u"", out, 256), 87u);
  EXPECT_EQ(SfxMakeUniqueFileName(Path("doc.txt"), out, 256), 0u);
  EXPECT_EQ(Text(out), Path("doc(2).txt"));
  Touch("doc(2).txt");
  Touch("doc(3).txt");
  EXPECT_EQ(SfxMakeUniqueFileName(Path("doc.txt"), out, 256), 0u);
  EXPECT_EQ(Text(out), Path("doc(4).txt"));
  EXPECT_EQ(SfxMakeUniqueFileName(Path("noext"), out, 256), 0u);
  EXPECT_EQ(Text(out), Path("noext(2)"));
  EXPECT_EQ(SfxMakeUniqueFileName(Path("doc.txt"), out, 4), 122u);

  FILETIME t{0x256D4000, 0x01BF53EB};  // 2000-01-01 00:00 UTC
  WChar when[64];
  SfxFormatFileTime(&t, when, 64);
  EXPECT_EQ(MyStringLen(when), 16);  // "YYYY-MM-DD HH:MM"
}

}  // namespace
