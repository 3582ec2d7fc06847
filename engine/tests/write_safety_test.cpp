// Write safety through the engine's exports, with Tazlo.so loaded by name from a scratch
// installation: links on the way into the target are never followed by either back end (zip
// and tar through the 7-Zip library, ALZ through the extraction library), and the temporary
// archive of an update is private to its owner from the moment it exists, and a process killed
// in the middle of an update leaves the archive's folder as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "../vesk/tests/BackendTestSupport.h"
#include "AlzTestWriter.h"
#include "CompressOptions.h"
#include "QuietProgress.h"
#include "ScratchInstallation.h"
#include "TazloEngine.h"
#include "winplat.h"

namespace fs = std::filesystem;
using vesktest::AlzEntry;
using vesktest::AlzTestWriter;
using namespace backendtest;
using namespace enginetest;

namespace {


using ExtractProgress = CQuietExtractProgress;

// Every file is replaced.
class ExtractOptions final : public CFixedExtractOptions {
 public:
  ExtractOptions() : CFixedExtractOptions(OVERWRITE_REPLACE) {}
};

// Looks at every temporary file beside the archive each time the engine reports progress.
class TempWatcher final : public ICompressProgress {
 public:
  explicit TempWatcher(std::string folder) : folder_(std::move(folder)) {}
  EngineResult SetTotal(uint64_t) override { return Look(); }
  EngineResult SetCompleted(uint64_t) override { return Look(); }
  EngineResult SetCurrentFile(const wchar_t*) override { return Look(); }
  EngineResult SetArchiveName(const wchar_t*) override { return Look(); }
  EngineResult Confirm(const wchar_t*, uint32_t* answer) override {
    *answer = 1;
    return 0;
  }
  // Modes of the temporaries seen, one per look that found one.
  std::vector<unsigned> modes;

 private:
  EngineResult Look() {
    for (auto& e : fs::directory_iterator(folder_)) {
      std::string name = e.path().filename().string();
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
      struct stat st;
      if (lstat(e.path().c_str(), &st) == 0) modes.push_back(st.st_mode & 07777);
    }
    return 0;
  }
  std::string folder_;
};

// Tells the parent through a pipe each time an update reports progress.
class ProgressSignal final : public ICompressProgress {
 public:
  explicit ProgressSignal(int pipe) : pipe_(pipe) {}
  EngineResult SetTotal(uint64_t) override { return 0; }
  EngineResult SetCompleted(uint64_t) override {
    char byte = 'p';
    return write(pipe_, &byte, 1) == 1 ? 0 : ENGINE_E_USER_CANCEL;
  }
  EngineResult SetCurrentFile(const wchar_t*) override { return 0; }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult Confirm(const wchar_t*, uint32_t* answer) override {
    *answer = 1;
    return 0;
  }

 private:
  int pipe_;
};

bool HasUnnamedFiles(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Every name in the folder with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (auto& e : fs::directory_iterator(folder)) contents[e.path().filename().string()] = ReadFileBytes(e.path());
  return contents;
}

std::vector<std::string> NamesOf(const std::map<std::string, std::string>& contents) {
  std::vector<std::string> names;
  for (const auto& entry : contents) names.push_back(entry.first);
  return names;
}

// A file in folder other than the archive that process pid holds open, larger than the
// archive: the update's temporary once new data is going into it, named or not.
bool FindTemporary(pid_t pid, const std::string& folder, const std::string& archive, struct stat* found) {
  struct stat old;
  if (stat(archive.c_str(), &old) != 0) return false;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code unreadable;
    std::string target = fs::read_symlink(e.path(), unreadable).string();
    struct stat st;
    if (unreadable || target.rfind(folder + "/", 0) != 0 || stat(e.path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_ino != old.st_ino && st.st_size > old.st_size) {
      *found = st;
      return true;
    }
  }
  return false;
}

}  // namespace

class WriteSafety : public ScratchEngineTest<ScratchDir> {
 protected:
  EngineResult ExtractAll(const std::string& target) {
    return engine.ExtractArchiveItem(instance, W(target).c_str(), nullptr, nullptr, kEngineAllItems, &extractOptions,
                                     &extractProgress, &errors);
  }

  ExtractProgress extractProgress;
  ExtractOptions extractOptions;
};

// "sub" in the target is a link to a folder outside it; the archive holds sub/x and sub/dir/
// (and sub/dir/y below it). Neither back end writes or creates anything through the link.
TEST_F(WriteSafety, LinkToAFolderOutsideIsNotFollowed) {
  struct Case {
    const char* name;
    bool alz;
  };
  for (const Case& c : {Case{"zip", false}, Case{"alz", true}}) {
    SCOPED_TRACE(c.name);
    std::string base = dir / c.name;
    std::string archive = base + "/a." + c.name;
    fs::create_directories(base + "/outside");
    fs::create_directories(base + "/out");
    fs::create_directory_symlink(base + "/outside", base + "/out/sub");
    if (c.alz) {
      AlzEntry folder("sub\\dir", "", 0);
      folder.attributes = 0x10;
      WriteFileBytes(archive, AlzTestWriter::Build({{"ok.txt", "fine", 2}, {"sub\\x", "escaped", 2}, folder,
                                               {"sub\\dir\\y", "escaped too", 0}}));
    } else {
      fs::create_directories(base + "/src/sub/dir");
      WriteFileBytes(base + "/src/ok.txt", "fine");
      WriteFileBytes(base + "/src/sub/x", "escaped");
      WriteFileBytes(base + "/src/sub/dir/y", "escaped too");
      ASSERT_EQ(testsupport::Run("cd '" + base + "/src' && zip -r '" + archive + "' ok.txt sub/x sub/dir/ sub/dir/y"), 0);
    }
    errors.entries.clear();
    ASSERT_EQ(OpenAndList(archive), 0u);
    ExtractAll(base + "/out");
    engine.Close(instance);

    EXPECT_TRUE(fs::is_empty(base + "/outside"));
    EXPECT_TRUE(fs::is_symlink(base + "/out/sub"));
    EXPECT_EQ(ReadFileBytes(base + "/out/ok.txt"), "fine");
    // Each named with its folder, as the archive holds it.
    for (const wchar_t* refused : {L"sub/x", L"sub/dir", L"sub/dir/y"})
      EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY, refused)) << winplat::WideToUtf8(refused);
  }
}

// A folder entry whose own name is a link outside: nothing is made below it, and its times
// and attributes are not set through it.
TEST_F(WriteSafety, FolderEntryAtALinkIsRefused) {
  for (bool alz : {false, true}) {
    SCOPED_TRACE(alz ? "alz" : "zip");
    std::string base = dir / (alz ? "alz" : "zip");
    std::string archive = base + (alz ? "/a.alz" : "/a.zip");
    fs::create_directories(base + "/outside");
    fs::create_directories(base + "/out");
    fs::permissions(base + "/outside", fs::perms(0750));
    fs::create_directory_symlink(base + "/outside", base + "/out/dir");
    if (alz) {
      AlzEntry folder("dir", "", 0);
      folder.attributes = 0x11;  // read-only folder
      WriteFileBytes(archive, AlzTestWriter::Build({folder}));
    } else {
      fs::create_directories(base + "/src/dir");
      ASSERT_EQ(testsupport::Run("chmod 555 '" + base + "/src/dir' && cd '" + base + "/src' && zip -r '" + archive + "' dir/"), 0);
      fs::permissions(base + "/src/dir", fs::perms(0755));
    }
    errors.entries.clear();
    ASSERT_EQ(OpenAndList(archive), 0u);
    ExtractAll(base + "/out");
    engine.Close(instance);
    EXPECT_EQ(fs::status(base + "/outside").permissions(), fs::perms(0750));
    EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY, L"dir"));
  }
}

// A tar whose symlink member l points outside, followed by the member l/x: the 7-Zip back end
// does not write l/x through the link (whether or not l came out as a link).
TEST_F(WriteSafety, LinkMadeByAnEarlierEntryIsNotFollowed) {
  std::string outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b/l");
  fs::create_directory_symlink(outside, dir / "a/l");
  WriteFileBytes(dir / "b/l/x", "escaped");
  ASSERT_EQ(testsupport::Run("tar -cf '" + dir / "t.tar" + "' -C '" + dir / "a" + "' l -C '" + dir / "b" + "' l/x"), 0);
  ASSERT_EQ(OpenAndList(dir / "t.tar"), 0u);
  ExtractAll(dir / "out");
  EXPECT_TRUE(fs::is_empty(outside));
  // Made by the entry itself, a link at l is then refused on the way to l/x.
  if (fs::is_symlink(dir / "out/l")) {
    EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY, L"x"));
  }
}

// A run that fails or is cancelled and keeps no file takes back the folders it made, whichever
// road reaches the engine: a password question cancelled (the console at the end of its input),
// the shell's "Extract to" of a damaged archive (several archives, each into its folder), the
// window's extraction of a damaged compressed tar. A folder that was there before stays.
TEST_F(WriteSafety, AFailedRunTakesBackTheFoldersItMade) {
  for (const char* tool : {"zip", "tar", "gzip"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  fs::create_directories(dir / "src/src/empty");
  WriteFileBytes(dir / "src/src/s.txt", "secret");
  ASSERT_EQ(testsupport::Run("cd '" + dir / "src" + "' && zip -q -r -P pw ../enc.zip src"), 0);
  // Bad data in the stream of a compressed tar: every file it gave goes, and then its folders.
  fs::create_directories(dir / "tree/d1/d2");
  fs::create_directories(dir / "tree/d1/e");
  std::string data;
  for (int i = 0; data.size() < 300000; i++) data += std::to_string(i * 7919 % 100003) + " ";
  WriteFileBytes(dir / "tree/d1/d2/f.txt", data);
  ASSERT_EQ(testsupport::Run("cd '" + dir / "tree" + "' && tar -czf ../bad.tar.gz d1"), 0);
  std::string bad = ReadFileBytes(dir / "bad.tar.gz");
  bad[bad.size() / 2] ^= 0x55;
  WriteFileBytes(dir / "bad.tar.gz", bad);
  fs::create_directories(dir / "there");

  const struct {
    const char* road;
    const char* archive;
    const char* target;
    bool shell;
  } cases[] = {
      {"cancelled password", "enc.zip", "made/out", false},
      {"cancelled password into a folder that was there", "enc.zip", "there", false},
      {"shell, damaged", "bad.tar.gz", "x/", true},
      {"window, damaged", "bad.tar.gz", "there", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    errors.entries.clear();
    const std::string target = dir / c.target;
    EngineResult result;
    if (c.shell) {
      std::wstring archive = W(dir / c.archive), folder = W(target);
      wchar_t* archives[] = {archive.data()};
      wchar_t* targets[] = {folder.data()};
      result = engine.ExtractFiles(instance, archives, targets, 1, &extractOptions, nullptr, &extractProgress, &errors);
    } else {
      ASSERT_EQ(OpenAndList(dir / c.archive), 0u);
      result = ExtractAll(target);
      engine.Close(instance);
    }
    EXPECT_TRUE(result != 0 || !errors.entries.empty()) << "the run did not fail";
    if (std::string(c.target) == "there") {
      EXPECT_TRUE(fs::is_directory(target));
      EXPECT_TRUE(fs::is_empty(target));
    } else {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(fs::exists(dir / "made"));
    }
  }
  // A run that succeeds keeps the folders it made, empty ones too.
  ASSERT_EQ(testsupport::Run("cd '" + dir / "tree" + "' && tar -czf ../good.tar.gz d1"), 0);
  ASSERT_EQ(OpenAndList(dir / "good.tar.gz"), 0u);
  EXPECT_EQ(ExtractAll(dir / "good/out"), 0u);
  engine.Close(instance);
  EXPECT_TRUE(fs::is_directory(dir / "good/out/d1/e"));
  EXPECT_EQ(ReadFileBytes(dir / "good/out/d1/d2/f.txt"), data);
}

// The window's and the shell's extraction answer Replace at the question, over a folder that
// holds the user's files of the archive's names, and then the run fails or is cancelled: each
// user's file is there afterwards, with its own bytes or the archive's whole copy, and no hidden
// copy is left. zip goes through the 7-Zip library, ARJ through the extraction library; a tar
// inside gzip fails its check only at the end of its stream.
TEST_F(WriteSafety, ReplacingKeepsTheUsersFilesWhenTheRunFailsOrIsCancelled) {
  for (const char* tool : {"zip", "arj", "tar", "gzip"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  class ReplaceProgress final : public CQuietExtractProgress {
   public:
    // The second report of progress into the large file cancels: the file is half written then.
    EngineResult SetCompleted(uint64_t done, uint64_t) override {
      if (!cancelInBig || !inBig || done == 0 || ++reports < 2) return 0;
      cancelled = true;
      return ENGINE_E_USER_CANCEL;
    }
    EngineResult SetCurrentFile(const wchar_t* path) override {
      inBig = std::wstring(path).find(L"big.bin") != std::wstring::npos;
      return 0;
    }
    EngineResult AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*, uint32_t* answer,
                              uint32_t* all) override {
      asked++;
      *answer = OVERWRITE_REPLACE;
      *all = 1;
      return 0;
    }
    bool cancelInBig = false;
    bool inBig = false;
    int reports = 0;
    bool cancelled = false;
    int asked = 0;
  };
  class AskOptions final : public IExtractOptions {
   public:
    uint32_t GetOverwriteMode() override { return mode; }
    EngineResult SetOverwriteMode(uint32_t value) override {
      mode = value;
      return 0;
    }
    EngineResult GetFolderList(wchar_t*** list, uint32_t* count) override {
      *list = nullptr;
      *count = 0;
      return 0;
    }
    EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) override {
      *list = nullptr;
      *count = 0;
      return 0;
    }
    uint32_t mode = OVERWRITE_ASK;
  };
  fs::create_directories(dir / "src");
  std::string text;
  for (int i = 0; text.size() < 20000; i++) text += std::to_string(i * 7919 % 100003) + " ";
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) WriteFileBytes(dir / (std::string("src/") + name), name + text);
  WriteFileBytes(dir / "src/big.bin", std::string(24 << 20, 'z'));
  const auto flip = [&](const std::string& archive, const std::string& inside) {
    std::string bytes = ReadFileBytes(dir / archive);
    const size_t at = inside.empty() ? bytes.size() / 2 : bytes.find(inside) + 100;
    ASSERT_LT(at, bytes.size());
    bytes[at] ^= 0x55;
    WriteFileBytes(dir / archive, bytes);
  };
  const std::string src = dir / "src";
  ASSERT_EQ(testsupport::Run("cd '" + src + "' && zip -q -0 ../crc.zip 1.txt 2.txt 3.txt && "
                             "arj a -y -m0 ../crc.arj 1.txt 2.txt 3.txt > /dev/null && "
                             "tar -czf ../bad.tar.gz 1.txt 2.txt 3.txt && zip -q ../big.zip big.bin && "
                             "arj a -y ../big.arj big.bin > /dev/null"),
            0);
  flip("crc.zip", "2.txt" + text.substr(0, 20));
  flip("crc.arj", "2.txt" + text.substr(0, 20));
  {
    // The gzip file's CRC-32, in its last 8 bytes: every member decodes whole and then the
    // stream fails its check at its end.
    std::string bytes = ReadFileBytes(dir / "bad.tar.gz");
    ASSERT_GT(bytes.size(), 8u);
    bytes[bytes.size() - 8] ^= 0x55;
    WriteFileBytes(dir / "bad.tar.gz", bytes);
  }

  const std::string mine = "the user's own file\n";
  const struct {
    const char* road;
    const char* archive;
    bool shell;
    bool cancel;
    // Whether an item meets a file of the user's: the window's list of a tar.gz found it damaged.
    bool meets;
    // The names that end with the archive's bytes; the others keep the user's.
    std::vector<std::string> replaced;
  } cases[] = {
      {"window, zip entry fails its CRC", "crc.zip", false, false, true, {"1.txt", "3.txt"}},
      {"shell, zip entry fails its CRC", "crc.zip", true, false, true, {"1.txt", "3.txt"}},
      {"window, ARJ entry fails its CRC", "crc.arj", false, false, true, {"1.txt", "3.txt"}},
      {"shell, ARJ entry fails its CRC", "crc.arj", true, false, true, {"1.txt", "3.txt"}},
      {"window, tar.gz fails its check at the end", "bad.tar.gz", false, false, false, {}},
      {"shell, tar.gz fails its check at the end", "bad.tar.gz", true, false, true, {}},
      {"window, zip cancelled while replacing", "big.zip", false, true, true, {}},
      {"shell, zip cancelled while replacing", "big.zip", true, true, true, {}},
      {"window, ARJ cancelled while replacing", "big.arj", false, true, true, {}},
      {"shell, ARJ cancelled while replacing", "big.arj", true, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    errors.entries.clear();
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    const bool big = std::string(c.archive).rfind("big", 0) == 0;
    const std::vector<std::string> names = big ? std::vector<std::string>{"big.bin"}
                                               : std::vector<std::string>{"1.txt", "2.txt", "3.txt"};
    for (const std::string& name : names) WriteFileBytes(dir / ("out/" + name), mine);
    ReplaceProgress progress;
    progress.cancelInBig = c.cancel;
    AskOptions options;
    EngineResult result;
    const std::string target = dir / "out";
    if (c.shell) {
      std::wstring archive = W(dir / c.archive), folder = W(target);
      wchar_t* archives[] = {archive.data()};
      wchar_t* targets[] = {folder.data()};
      result = engine.ExtractFiles(instance, archives, targets, 1, &options, nullptr, &progress, &errors);
    } else {
      ASSERT_EQ(OpenAndList(dir / c.archive), 0u);
      result = engine.ExtractArchiveItem(instance, W(target).c_str(), nullptr, nullptr, kEngineAllItems, &options,
                                         &progress, &errors);
      engine.Close(instance);
    }
    EXPECT_TRUE(result != 0 || !errors.entries.empty()) << "the run did not fail";
    EXPECT_EQ(progress.asked > 0, c.meets);
    const auto left = FolderContents(target);
    EXPECT_EQ(NamesOf(left), names) << "a file is missing, or a hidden copy was left";
    for (const std::string& name : names) {
      const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), name) != c.replaced.end();
      const std::string want = replaced ? ReadFileBytes(dir / ("src/" + name)) : mine;
      const std::string got = left.count(name) ? left.at(name) : "<missing>";
      EXPECT_TRUE(got == want) << name << ": " << got.size() << " bytes \"" << got.substr(0, 24) << "\", not "
                               << want.size() << " bytes \"" << want.substr(0, 24) << "\"";
    }
    EXPECT_EQ(progress.cancelled, c.cancel);
  }
}

// The window's and the shell's extraction of a compressed tar over the user's files, cut short
// before its stream's check or cancelled at a question after a.bin was replaced (its stream
// damaged in a.bin, a change only the check at the end sees): no check has passed over any
// byte it gave, so each user's file keeps its own bytes and no hidden copy is left. A file made
// where nothing was (b.bin, in the cut runs) comes out whole before the cut. The window lists
// the archive first (its list reads a copy the cut or the damage ended); the shell does not.
TEST_F(WriteSafety, ACompressedTarCutOrCancelledReplacesNoFileOfTheUser) {
  for (const char* tool : {"tar", "gzip", "xz", "bzip2", "compress"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  class AnswerProgress final : public CQuietExtractProgress {
   public:
    // Replace for the first file; cancel at the second question.
    EngineResult AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*, uint32_t* answer,
                              uint32_t* all) override {
      *answer = ++asked == 1 || !cancelAtSecond ? OVERWRITE_REPLACE : OVERWRITE_CANCEL;
      *all = 0;
      return 0;
    }
    bool cancelAtSecond = false;
    int asked = 0;
  };
  // Random bytes: gzip and xz store them as they are, so a byte of a.bin is found in the file.
  std::map<std::string, std::string> source;
  fs::create_directories(dir / "src");
  unsigned seed = 7;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
    std::string bytes(256 << 10, '\0');
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    source[name] = bytes;
    WriteFileBytes(dir / ("src/" + std::string(name)), bytes);
  }
  ASSERT_EQ(testsupport::Run("cd '" + dir / "src" + "' && tar --format=gnu --mtime=@0 --owner=0 --group=0 "
                             "--numeric-owner -cf ../t.tar a.bin b.bin c.bin d.bin && cd .. && "
                             "gzip -n -c t.tar > t.tar.gz && xz -c t.tar > t.tar.xz && bzip2 -c t.tar > t.tar.bz2 && "
                             "compress -c t.tar > t.tar.Z"),
            0);
  // A byte of a.bin changed where only the check at the stream's end sees it: gzip's stream is
  // made of the changed tar and given the right one's check value; xz stores random bytes as they
  // are; a bzip2 block's check value is changed. A .Z has no check to fail: its cancelled run is
  // of the file cut short, whose copy the window's list finds cut.
  std::string changedTar = ReadFileBytes(dir / "t.tar");
  changedTar[512 + 4096 + 20] ^= 0x55;
  WriteFileBytes(dir / "t-changed.tar", changedTar);
  ASSERT_EQ(testsupport::Run("cd '" + dir.path() + "' && gzip -n -c t-changed.tar > t-changed.gz"), 0);
  const std::string mine = "the user's own file\n";
  for (const char* archive : {"t.tar.gz", "t.tar.xz", "t.tar.bz2", "t.tar.Z"}) {
    const std::string bytes = ReadFileBytes(dir / archive);
    const std::string kind = archive + 6;
    std::string damaged = bytes;
    if (kind == "gz") {
      damaged = ReadFileBytes(dir / "t-changed.gz");
      damaged.replace(damaged.size() - 8, 4, bytes.substr(bytes.size() - 8, 4));
    } else if (kind == "Z") {
      damaged = bytes.substr(0, bytes.size() * 6 / 10);
    } else {
      const size_t at = kind == "bz2" ? 10 : bytes.find(source["a.bin"].substr(4096, 64)) + 20;
      ASSERT_LT(at, bytes.size()) << archive;
      damaged[at] ^= 0x55;
    }
    WriteFileBytes(dir / ("cut-" + std::string(archive)), bytes.substr(0, bytes.size() * 6 / 10));
    WriteFileBytes(dir / ("bad-" + std::string(archive)), damaged);
    for (const bool cancel : {false, true}) {
      for (const bool shell : {false, true}) {
        const std::string name = (cancel ? "bad-" : "cut-") + std::string(archive);
        SCOPED_TRACE(name + (shell ? ", shell" : ", window"));
        errors.entries.clear();
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const std::vector<std::string> users = cancel ? std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"}
                                                      : std::vector<std::string>{"a.bin", "c.bin", "d.bin"};
        for (const std::string& user : users) WriteFileBytes(dir / ("out/" + user), mine);
        AnswerProgress progress;
        progress.cancelAtSecond = cancel;
        CFixedExtractOptions options(OVERWRITE_ASK);
        EngineResult result;
        const std::string target = dir / "out";
        if (shell) {
          std::wstring path = W(dir / name), folder = W(target);
          wchar_t* archives[] = {path.data()};
          wchar_t* targets[] = {folder.data()};
          result = engine.ExtractFiles(instance, archives, targets, 1, &options, nullptr, &progress, &errors);
        } else {
          ASSERT_EQ(OpenAndList(dir / name), 0u);
          result = engine.ExtractArchiveItem(instance, W(target).c_str(), nullptr, nullptr, kEngineAllItems, &options,
                                             &progress, &errors);
          engine.Close(instance);
        }
        EXPECT_TRUE(result != 0 || !errors.entries.empty()) << "the run did not fail";
        auto left = FolderContents(target);
        if (!cancel && left.count("b.bin")) {
          EXPECT_TRUE(left["b.bin"] == source["b.bin"]) << "b.bin is not whole";
          left.erase("b.bin");
        }
        EXPECT_EQ(NamesOf(left), users) << "a file is missing, or a hidden copy was left";
        for (const std::string& user : users) {
          const std::string got = left.count(user) ? left.at(user) : "<missing>";
          EXPECT_TRUE(got == mine) << user << ": " << got.size() << " bytes, not the user's own";
        }
      }
    }
  }
}

// An update writes its new archive beside the old one: that temporary never has group or
// other bits, and the archive keeps its own mode when the temporary takes its place.
TEST_F(WriteSafety, UpdateTemporaryIsPrivate) {
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "work");
  WriteFileBytes(dir / "src/a.txt", std::string(200000, 'a'));
  WriteFileBytes(dir / "src/b.txt", "bee");
  WriteFileBytes(dir / "src/c.txt", "sea");
  std::string archive = dir / "work/private.zip";
  ASSERT_EQ(testsupport::Run("cd '" + dir / "src" + "' && zip '" + archive + "' a.txt b.txt c.txt"), 0);
  ASSERT_EQ(chmod(archive.c_str(), 0600), 0);

  ASSERT_EQ(OpenAndList(archive), 0u);
  TempWatcher deleting(dir / "work");
  uint32_t second = 1;
  ASSERT_EQ(engine.DeleteArchiveItem(instance, &second, 1, &deleting, &errors), 0u);
  ASSERT_EQ(OpenAndList(archive), 0u);
  TempWatcher renaming(dir / "work");
  RenameEntry entry{};
  entry.index = 0;
  entry.newPath = const_cast<wchar_t*>(L"renamed.txt");
  RenameEntry* entries[] = {&entry};
  ASSERT_EQ(engine.RenameArchiveItem(instance, entries, 1, &renaming, &errors), 0u);
  engine.Close(instance);

  // Where the file system allows, the temporary has no name until it is whole, and is never seen.
  for (const TempWatcher* watcher : {&deleting, &renaming}) {
    for (unsigned mode : watcher->modes) EXPECT_EQ(mode & 077, 0u) << std::oct << mode;
  }
  struct stat st;
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testsupport::Run("unzip -l '" + archive + "' | grep -q renamed.txt"), 0);
  EXPECT_NE(testsupport::Run("unzip -l '" + archive + "' | grep -q b.txt"), 0);
}

// A process killed while an add writes its new archive leaves the folder as it was: the old
// archive byte for byte and no temporary, where the file system has unnamed files.
TEST_F(WriteSafety, KilledUpdateLeavesTheFolderAsItWas) {
  if (!HasUnnamedFiles(dir.path())) GTEST_SKIP() << "no unnamed files (O_TMPFILE) in " << dir.path();
  // Incompressible and large, so that the add is still writing when the kill comes.
  std::string source = dir / "src/big.bin";
  fs::create_directories(dir / "src");
  ASSERT_EQ(testsupport::Run("head -c 16M /dev/urandom > " + testsupport::Quote(source)), 0);
  WriteFileBytes(dir / "src/a.txt", "alpha");
  struct Case {
    const char* name;
    const char* make;
    uint32_t format, method;
  };
  for (const Case& c : {Case{"zip", "zip -q old.zip", 0, 0}, Case{"7z", "7z a -bd old.7z", 1, 5}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / c.name;
    const std::string archive = folder + "/old." + c.name;
    fs::create_directories(folder);
    WriteFileBytes(folder + "/beside.txt", "untouched");
    ASSERT_EQ(testsupport::Run("cd " + testsupport::Quote(dir / "src") + " && " + c.make + " a.txt >/dev/null && mv old." +
                               c.name + " " + testsupport::Quote(folder)),
              0);
    const auto before = FolderContents(folder);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      std::wstring disk = W(source), name = L"big.bin";
      SourceFileInfo info{};
      info.diskPath = disk.data();
      info.archiveName = name.data();
      info.size = fs::file_size(source);
      SourceFileInfo* files[] = {&info};
      CompressOptions options;
      options.format = c.format;
      options.method = c.method;
      ProgressSignal progress(ready[1]);
      if (OpenAndList(archive) != 0) _exit(2);
      _exit(engine.AddArchiveItem(instance, files, 1, &options, &progress, &errors) == 0 ? 0 : 3);
    }
    close(ready[1]);
    // At each progress report, a look for the temporary; once the new data is going in, the kill.
    struct stat temporary {};
    bool seen = false;
    char byte;
    while (!seen && read(ready[0], &byte, 1) == 1)
      seen = FindTemporary(child, folder, archive, &temporary);
    kill(child, SIGKILL);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(seen) << "the add ended before its temporary outgrew the archive, status " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(temporary.st_nlink, 0u) << "the temporary had a name while written";

    const auto after = FolderContents(folder);
    EXPECT_EQ(NamesOf(after), NamesOf(before));
    for (const auto& [file, bytes] : before) EXPECT_TRUE(after.count(file) && after.at(file) == bytes) << file;
    EXPECT_EQ(testsupport::RunIn(folder, "7z t -bd old." + std::string(c.name) + " >/dev/null"), 0);
  }
}
