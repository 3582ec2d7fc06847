// The library as the engine sees it: Vesk64.so loaded by name, CreateVesk, the IVesk object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include "IVesk.h"
#include "SpecialFiles.h"
#include "UnicodeNames.h"
#include "VeskTestUtil.h"
#include "winplat.h"

using namespace vesktest;

namespace {

// Loads the library, resolves CreateVesk and makes one object per test. A failed ASSERT here stops
// the test before its body, so the bodies use vesk_ and create_ without checks.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(Wide(TAZLO_BIN_DIR "/" VESK_MODULE ".so").c_str());
    ASSERT_NE(module_, nullptr);
    create_ = reinterpret_cast<CreateVeskFunc>(GetProcAddress(module_, "CreateVesk"));
    ASSERT_NE(create_, nullptr);
    vesk_ = create_(VESK_INTERFACE_VERSION);
    ASSERT_NE(vesk_, nullptr);
  }
  void TearDown() override {
    if (vesk_) vesk_->Release();
    // Kept loaded: leak reports can then still name the library's code.
  }
  HMODULE module_ = nullptr;
  CreateVeskFunc create_ = nullptr;
  IVesk* vesk_ = nullptr;
};

// A folder entry and three files, two of whose paths differ only in case.
std::string ThreeItems() {
  return TarBuilder().Add("dir/", "", '5').Add("dir/One.txt", "one").Add("two.txt", "two").Add("DIR/one.TXT", "again").Finish();
}

}  // namespace

TEST_F(Library, CreateVeskChecksTheInterfaceVersion) {
  // Each listed version must be refused with nullptr.
  for (int version : {0, 0x20110217, 0x20110219, -1, 0x20110218 << 1}) EXPECT_EQ(create_(version), nullptr) << version;
  // CreateVesk is the library's only export.
  ScratchDir dir;
  // nm -D --defined-only lists the symbols the library defines, and awk keeps the name column, so
  // the file must hold exactly one line.
  ASSERT_EQ(RunIn(".", "nm -D --defined-only " TAZLO_BIN_DIR "/" VESK_MODULE ".so | awk '{print $3}' > " + Quote(dir / "exports")), 0);
  EXPECT_EQ(ReadFileBytes(dir / "exports"), "CreateVesk\n");
}

TEST(Tool, DrivesTheLibrary) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.tar", TarBuilder().Add("d/", "", '5').Add("d/x.txt", "xx").Finish());
  // A 9000-byte member cut to 2048 bytes: the header is whole but the data ends early, which test
  // must report.
  WriteFileBytes(dir / "bad.tar", TarBuilder().Add("d/x.txt", std::string(9000, 'x')).Finish().substr(0, 2048));
  std::string tool = Quote(TAZLO_TEST_DIR "/vesk_tool") + " ";
  struct Case {
    std::string args;
    int exit;
    std::string output;
  };
  // list prints size, D or F and the stored name with backslashes: 0 for the folder and 2 for
  // "xx". Failures exit with 1 and print an error code.
  const Case cases[] = {
      {"detect " + Quote(dir / "a.tar"), 0, "9 Tar\n"},
      {"list " + Quote(dir / "a.tar"), 0, "0\tD\td\\\n2\tF\td\\x.txt\n"},
      {"test " + Quote(dir / "a.tar"), 0, "ok\n"},
      {"test " + Quote(dir / "bad.tar"), 1, "error 85\n"},  // cut inside the member's data
      {"extract " + Quote(dir / "a.tar") + " " + Quote(dir / "out"), 0, ""},
      {"list " + Quote(dir / "missing.tar"), 1, "error 1\n"},
  };
  for (const Case& c : cases) {
    // Only stdout is redirected, so the empty output for extract means it prints nothing there.
    EXPECT_EQ(RunIn(".", tool + c.args + " > " + Quote(dir / "stdout")), c.exit) << c.args;
    EXPECT_EQ(ReadFileBytes(dir / "stdout"), c.output) << c.args;
  }
  // The extract case wrote this file, and the cases run in order before this check.
  EXPECT_EQ(ReadFileBytes(dir / "out/d/x.txt"), "xx");
}

// On an object that never opened an archive, each call fails with VESK_E_NOT_OPEN or returns its
// empty value: a null item and path, zero count, -1 size and index, no format and no volumes.
TEST_F(Library, ClosedObjectAnswers) {
  EXPECT_FALSE(vesk_->ExtractAllTo(L"/tmp"));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_NOT_OPEN);
  EXPECT_FALSE(vesk_->ExtractOneTo(0, L"/tmp"));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_NOT_OPEN);
  EXPECT_FALSE(vesk_->RewriteItemHeaders(0));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_NOT_OPEN);
  EXPECT_EQ(vesk_->GetFileItem(0), nullptr);
  EXPECT_EQ(vesk_->GetFileItemCount(), 0);
  EXPECT_EQ(vesk_->GetFormat(), VESK_FMT_UNKNOWN);
  EXPECT_EQ(vesk_->GetArchiveFileSize(), -1);
  EXPECT_EQ(vesk_->FindItem(L"x", "x", TRUE), -1);
  EXPECT_EQ(vesk_->GetMultiVolumeType(), VESK_MV_NONE);
  EXPECT_EQ(vesk_->GetArchivePath(), nullptr);
}

TEST_F(Library, NameTables) {
  struct Case {
    int kind;  // 0 format, 1 method, 2 encryption
    int code;
    const wchar_t* text;
  };
  const Case cases[] = {{0, 9, L"Tar"},     {0, 21, L"Unknown??"}, {0, 255, L"Unknown"}, {0, 515, L"EXE"},
                        {0, 600, L"Unknown??"}, {1, 0, L"Store"}, {1, 715, L"LZX:15"},   {1, 721, L"LZX:21"},
                        {1, 804, L"Arj(M4)"}, {1, 13, L"Unknown"},  {2, 0, L""},         {2, 5, L"ZipCrypto"},
                        {2, 7, L"AES256"},    {2, 10, L"Unknown"},  {2, 153, L"Unknown"}};
  for (const Case& c : cases) {
    const wchar_t* text = c.kind == 0   ? vesk_->GetFormatName(c.code)
                          : c.kind == 1 ? vesk_->GetCompressionMethodName(c.code)
                                        : vesk_->GetEncryptionMethodName(c.code);
    EXPECT_STREQ(text, c.text) << c.kind << " " << c.code;
  }
}

TEST_F(Library, OpenOutcomes) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.tar", ThreeItems());
  WriteFileBytes(dir / "text.txt", std::string(3000, 't'));
  WriteFileBytes(dir / "a.sit", "SIT!" + std::string(60, '\0'));
  struct Case {
    std::string path;
    BOOL opens;
    VeskError error;
    VeskFormat format;
  };
  const Case cases[] = {
      {dir / "a.tar", TRUE, VESK_OK, VESK_FMT_TAR},
      {dir / "text.txt", FALSE, VESK_E_UNKNOWN_FORMAT, VESK_FMT_UNKNOWN},
      {dir / "a.sit", FALSE, VESK_E_UNSUPPORTED, VESK_FMT_UNKNOWN},  // recognised, never read
      {dir / "missing.tar", FALSE, VESK_E_OPEN, VESK_FMT_UNKNOWN},
  };
  // One object opens all four paths in turn, so a failed Open after the tar must also reset the
  // format to VESK_FMT_UNKNOWN. "SIT!" is recognised, so it gets VESK_E_UNSUPPORTED rather than
  // VESK_E_UNKNOWN_FORMAT.
  for (const Case& c : cases) {
    EXPECT_EQ(vesk_->Open(Wide(c.path).c_str(), nullptr), c.opens) << c.path;
    EXPECT_EQ(vesk_->GetLastError(), c.error) << c.path;
    EXPECT_EQ(vesk_->GetFormat(), c.format) << c.path;
  }
  // Detection over memory leaves the open archive alone.
  std::string image = ThreeItems();
  EXPECT_EQ(vesk_->CheckFormatOfMemory(image.data(), static_cast<int>(image.size())), VESK_FMT_TAR);
  // A null buffer with a nonzero size reports no format.
  EXPECT_EQ(vesk_->CheckFormatOfMemory(nullptr, 10), VESK_FMT_UNKNOWN);
  EXPECT_EQ(vesk_->CheckFormatA((dir / "a.tar").c_str()), VESK_FMT_TAR);
  // The size of the archive last opened survives the close.
  ASSERT_TRUE(vesk_->Open(Wide(dir / "a.tar").c_str(), nullptr));
  int64_t size = vesk_->GetArchiveFileSize();
  // ThreeItems yields the same bytes on every call, so its length is the file's size.
  EXPECT_EQ(size, static_cast<int64_t>(ThreeItems().size()));
  vesk_->Close();
  EXPECT_EQ(vesk_->GetArchiveFileSize(), size);
}

// A pipe, a socket or a device is no archive: detection and open refuse it without opening it
// (a pipe would wait for a writer, the device never ends); a link to an archive still opens.
TEST_F(Library, APipeASocketOrADeviceIsRefusedUnopened) {
  ScratchDir dir;
  testsupport::SpecialFiles special(dir.path());
  ASSERT_TRUE(special.Made());
  for (const std::string& path : special.Paths()) {
    SCOPED_TRACE(path);
    EXPECT_EQ(vesk_->CheckFormat(Wide(path).c_str()), VESK_FMT_UNKNOWN);
    EXPECT_FALSE(vesk_->Open(Wide(path).c_str(), nullptr));
    EXPECT_EQ(vesk_->GetLastError(), VESK_E_OPEN);
  }
  // No path was ever opened for reading, so the pipe never found a reader. The symbolic link below
  // is followed to the tar.
  EXPECT_FALSE(special.ReaderSeen());
  WriteFileBytes(dir / "a.tar", ThreeItems());
  ASSERT_EQ(symlink((dir / "a.tar").c_str(), (dir / "link.tar").c_str()), 0);
  EXPECT_EQ(vesk_->CheckFormat(Wide(dir / "link.tar").c_str()), VESK_FMT_TAR);
  EXPECT_TRUE(vesk_->Open(Wide(dir / "link.tar").c_str(), nullptr));
  vesk_->Close();
}

// ../nameless is entry 0 and is listed with a null wname. Its index stays taken while search and
// extraction refuse it.
TEST_F(Library, IndicesSelectionAndSearch) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.tar", TarBuilder().Add("../nameless", "x").Add("dir/One.txt", "one").Add("two.txt", "two")
                                    .Add("DIR/one.TXT", "again").Finish());
  ASSERT_TRUE(vesk_->Open(Wide(dir / "a.tar").c_str(), nullptr));
  int count = vesk_->GetFileItemCount();
  ASSERT_EQ(count, 4);
  EXPECT_EQ(vesk_->GetFileItem(-1), nullptr);
  EXPECT_EQ(vesk_->GetFileItem(count), nullptr);
  for (int bad : {-1, count}) {
    EXPECT_FALSE(vesk_->ExtractOneTo(bad, Wide(dir / "out").c_str()));
    EXPECT_EQ(vesk_->GetLastError(), VESK_E_INDEX);
  }
  // An item listed without a name is passed over by the search and refused by extraction.
  EXPECT_EQ(vesk_->GetFileItem(0)->wname, nullptr);
  // With FALSE, case is ignored, and dir/One.txt at index 1 comes before DIR/one.TXT at 3. With
  // TRUE, only the exact spelling matches, giving 3.
  EXPECT_EQ(vesk_->FindItem(L"dir\\one.txt", nullptr, FALSE), 1);
  EXPECT_EQ(vesk_->FindItem(L"DIR\\one.TXT", nullptr, TRUE), 3);
  // When the wide name matches nothing, the narrow name still finds two.txt. With both names null,
  // nothing matches.
  EXPECT_EQ(vesk_->FindItem(L"nothing", "two.txt", TRUE), 2);
  EXPECT_EQ(vesk_->FindItem(nullptr, nullptr, TRUE), -1);
  EXPECT_FALSE(vesk_->ExtractOneTo(0, Wide(dir / "out").c_str()));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_NAME_REFUSED);

  // Selecting 3 twice keeps one entry, so the count is 2. Indices outside 0..count-1 are refused
  // without changing it.
  for (int index : {3, 1, 3}) EXPECT_TRUE(vesk_->AddToSelection(index));
  EXPECT_FALSE(vesk_->AddToSelection(count));
  EXPECT_FALSE(vesk_->AddToSelection(-1));
  EXPECT_EQ(vesk_->GetSelectionCount(), 2);
  RecordingStream sink;
  EXPECT_TRUE(vesk_->ExtractSelectionToStream(&sink));
  // Extracting the selection empties it. The stream gets names with forward slashes and keeps both
  // case spellings as separate files.
  EXPECT_EQ(vesk_->GetSelectionCount(), 0);
  ASSERT_EQ(sink.files.size(), 2u);
  EXPECT_EQ(sink.files["dir/One.txt"], "one");
  EXPECT_EQ(sink.files["DIR/one.TXT"], "again");
}

TEST_F(Library, FailedItemNeverReplacesAFile) {
  ScratchDir dir;
  std::string tar = TarBuilder().Add("f.txt", std::string(20000, 'n')).Finish(false);
  // Open still succeeds. The damage shows in IsBrokenArchive and, on extraction, as
  // VESK_E_TRUNCATED.
  WriteFileBytes(dir / "t.tar", tar.substr(0, 4096));  // the data stops early
  ASSERT_TRUE(vesk_->Open(Wide(dir / "t.tar").c_str(), nullptr));
  EXPECT_TRUE(vesk_->IsBrokenArchive());
  RunIn(".", "mkdir -p " + Quote(dir / "out"));
  WriteFileBytes(dir / "out/f.txt", "precious");
  WriteFileBytes(dir / "single.txt", "also precious");
  EXPECT_FALSE(vesk_->ExtractAllTo(Wide(dir / "out").c_str()));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_TRUNCATED);  // the file ends inside the item's data
  EXPECT_FALSE(vesk_->ExtractOneToFile(0, Wide(dir / "single.txt").c_str()));
  EXPECT_EQ(ReadFileBytes(dir / "out/f.txt"), "precious");
  EXPECT_EQ(ReadFileBytes(dir / "single.txt"), "also precious");
  // Nothing half-written stays behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir / "out")) entries += e.is_regular_file();
  // Only the original precious file is a regular file in out, so the failed item left no partial
  // file beside it.
  EXPECT_EQ(entries, 1);
}

TEST_F(Library, ExtractReplacesAndExtractsOneToFile) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.tar", ThreeItems());
  ASSERT_TRUE(vesk_->Open(Wide(dir / "a.tar").c_str(), nullptr));
  RunIn(".", "mkdir -p " + Quote(dir / "out"));
  WriteFileBytes(dir / "out/two.txt", "old contents");
  // The old file is made read-only, yet ExtractOneTo still replaces its contents.
  RunIn(".", "chmod a-w " + Quote(dir / "out/two.txt"));
  EXPECT_TRUE(vesk_->ExtractOneTo(2, Wide(dir / "out").c_str()));
  EXPECT_EQ(ReadFileBytes(dir / "out/two.txt"), "two");
  EXPECT_TRUE(vesk_->ExtractOneToFile(1, Wide(dir / "copy.txt").c_str()));
  EXPECT_EQ(ReadFileBytes(dir / "copy.txt"), "one");
  // Item 0 is the folder dir/, which cannot become a single file, so the call fails with
  // VESK_E_CREATE.
  EXPECT_FALSE(vesk_->ExtractOneToFile(0, Wide(dir / "folder.txt").c_str()));
  EXPECT_EQ(vesk_->GetLastError(), VESK_E_CREATE);
}

// Every tar of a folder made with "tar -C dir ." starts with the folder entry "./", whose name
// reduces to nothing: every extraction call goes through it.
TEST_F(Library, TarOfAFolderExtractsThroughEveryCall) {
  if (!HaveTool("tar")) GTEST_SKIP() << "tar is needed";
  ScratchDir dir;
  std::filesystem::create_directories(dir / "src/sub");
  WriteFileBytes(dir / "src/a.txt", "alpha");
  WriteFileBytes(dir / "src/sub/b.txt", "beta");
  ASSERT_EQ(RunIn(dir.path(), "tar -C src -cf t.tar ."), 0);
  ASSERT_TRUE(vesk_->Open(Wide(dir / "t.tar").c_str(), nullptr)) << vesk_->GetLastError();
  const int count = vesk_->GetFileItemCount();
  // Four items: the ./ folder, a.txt, sub and sub/b.txt. The folder's stored name keeps its dot
  // with a backslash.
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(vesk_->GetFileItem(0)->name, ".\\");
  const std::map<std::string, std::string> files = {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}};
  // Adds every index, ./ included, before each selection call, since a finished extraction leaves
  // the selection empty.
  auto selectAll = [&] {
    for (int i = 0; i < count; i++) vesk_->AddToSelection(i);
  };

  using FolderCall = std::function<BOOL(const std::string&)>;
  const std::pair<const char*, FolderCall> folderCalls[] = {
      {"ExtractAllTo", [&](const std::string& out) { return vesk_->ExtractAllTo(Wide(out).c_str()); }},
      {"ExtractAllToA", [&](const std::string& out) { return vesk_->ExtractAllToA(out.c_str()); }},
      {"ExtractSelectionTo", [&](const std::string& out) { selectAll(); return vesk_->ExtractSelectionTo(Wide(out).c_str()); }},
      {"ExtractSelectionToA", [&](const std::string& out) { selectAll(); return vesk_->ExtractSelectionToA(out.c_str()); }},
      {"ExtractSelection", [&](const std::string& out) { selectAll(); return vesk_->ExtractSelection(Wide(out).c_str(), nullptr); }},
      {"ExtractOneTo", [&](const std::string& out) {
         BOOL all = TRUE;
         // &= keeps the result FALSE once any item fails, ./ included.
         for (int i = 0; i < count; i++) all &= vesk_->ExtractOneTo(i, Wide(out).c_str());
         return all;
       }},
      {"ExtractOneToA", [&](const std::string& out) {
         BOOL all = TRUE;
         for (int i = 0; i < count; i++) all &= vesk_->ExtractOneToA(i, out.c_str());
         return all;
       }},
  };
  for (const auto& [what, call] : folderCalls) {
    // Each call gets its own output folder, so one call's files cannot satisfy another call's
    // check.
    std::string out = dir / (std::string("out-") + what);
    EXPECT_TRUE(call(out)) << what << ": error " << vesk_->GetLastError();
    for (const auto& [name, data] : files) EXPECT_EQ(ReadFileBytes(out + "/" + name), data) << what << " " << name;
  }

  using StreamCall = std::function<BOOL(RecordingStream*)>;
  const std::pair<const char*, StreamCall> streamCalls[] = {
      {"ExtractAllToStream", [&](RecordingStream* s) { return vesk_->ExtractAllToStream(s); }},
      {"ExtractSelectionToStream", [&](RecordingStream* s) { selectAll(); return vesk_->ExtractSelectionToStream(s); }},
      {"ExtractOneToStream", [&](RecordingStream* s) {
         BOOL all = TRUE;
         for (int i = 0; i < count; i++) all &= vesk_->ExtractOneToStream(i, s);
         return all;
       }},
  };
  for (const auto& [what, call] : streamCalls) {
    RecordingStream stream;
    EXPECT_TRUE(call(&stream)) << what << ": error " << vesk_->GetLastError();
    for (const auto& [name, data] : files) EXPECT_EQ(stream.files[name], data) << what << " " << name;
  }

  for (int i = 0; i < count; i++) {
    if (vesk_->GetFileItem(i)->attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string single = dir / ("single" + std::to_string(i));
    EXPECT_TRUE(vesk_->ExtractOneToFile(i, Wide(single).c_str())) << i;
    std::string name = winplat::WideToUtf8(vesk_->GetFileItem(i)->wname);
    EXPECT_EQ(ReadFileBytes(single), name == ".\\a.txt" ? "alpha" : "beta") << name;
  }
}

// Names past the Basic Multilingual Plane through the library's readers (tar, zip, WIM) and its
// bridge to the outside 7-Zip library (7z): every name whole, one character each, and two names
// that differ only there stay two files.
TEST_F(Library, NamesPastTheBmpThroughEveryReader) {
  ScratchDir dir;
  WriteUnicodeNames(dir / "src");
  const struct {
    const char* archive;
    const char* tool;
    std::string make;
  } cases[] = {
      {"gnu.tar", "tar", "tar --format=gnu -cf ../gnu.tar ."},
      {"pax.tar", "bsdtar", "bsdtar --format=pax -cf ../pax.tar *"},
      {"info.zip", "zip", "zip -qr ../info.zip ."},
      {"p7.zip", "7z", "7z a -tzip -bd -bso0 ../p7.zip ."},
      {"p7.7z", "7z", "7z a -bd -bso0 ../p7.7z ."},
      {"w.wim", "wimcapture", "wimcapture . ../w.wim --compress=none >/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (!HaveTool(c.tool)) continue;
    ASSERT_EQ(RunIn(dir / "src", "LANG=C.UTF-8 " + c.make), 0);
    ASSERT_TRUE(vesk_->Open(Wide(dir / c.archive).c_str(), nullptr)) << vesk_->GetLastError();
    std::set<std::wstring> listed;
    for (int i = 0; i < vesk_->GetFileItemCount(); i++) {
      std::wstring name = vesk_->GetFileItem(i)->wname;
      // gnu tar of . stores names under ./, which list as .\, so the prefix is removed before
      // comparing. The pax archive is built from * and has no prefix.
      if (name.rfind(L".\\", 0) == 0) name.erase(0, 2);
      listed.insert(name);
    }
    for (const std::string& name : kUnicodeNames) {
      std::wstring wide = Wide(name);
      // kUnicodeNames uses forward slashes, while the listing uses backslashes.
      std::replace(wide.begin(), wide.end(), L'/', L'\\');
      // A count of 1 for every expected name means each name is listed whole, including the two
      // that differ only past the BMP.
      EXPECT_EQ(listed.count(wide), 1u) << name;
    }
    const std::string out = dir / (std::string("out-") + c.archive);
    ASSERT_TRUE(vesk_->ExtractAllTo(Wide(out).c_str())) << vesk_->GetLastError();
    // FilesBelow checks the extracted tree against the expected files, so names merged on disk
    // would show here.
    EXPECT_EQ(FilesBelow(out), UnicodeNameFiles());
    // One object serves every archive, so each one is closed before the next case opens.
    vesk_->Close();
  }
}
