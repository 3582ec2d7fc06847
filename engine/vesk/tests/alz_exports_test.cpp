// ALZ archives through the engine's exports: Tazlo.so and Vesk64.so loaded by name from a
// scratch installation, archives from the extraction library's test writer. Open, list,
// extract and test; the overwrite, blocked-file and password rules; a full disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AlzTestWriter.h"
#include "BackendTestSupport.h"
#include "../../tests/ScratchInstallation.h"
#include "TazloEngine.h"
#include "winplat.h"

namespace fs = std::filesystem;
using vesktest::AlzEntry;
using vesktest::AlzOptions;
using vesktest::AlzTestWriter;
using namespace backendtest;
using namespace enginetest;

namespace {

// Every entry below root, files and folders alike, as paths relative to root, sorted so that
// comparisons do not depend on directory iteration order; a root that does not exist gives an
// empty list rather than an iterator error.
std::vector<std::string> Listing(const std::string& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (auto& e : fs::recursive_directory_iterator(root)) names.push_back(fs::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Fixed pseudo-random bytes from a linear congruential step, keeping the top byte of the 32-bit
// state (unsigned overflow wraps). The same seed always gives the same content. For seed 1 the
// first state is 1103527590, and 1103527590 >> 24 = 65.
std::string Bytes(size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string Text(size_t size) {
  std::string s;
  while (s.size() < size) s += "line " + std::to_string(s.size()) + " of the sample text\n";
  // The last line usually overshoots, so it is cut back to the exact size.
  s.resize(size);
  return s;
}

class Progress final : public IExtractProgress {
 public:
  EngineResult SetTotal(uint64_t total) override {
    totals.push_back(total);
    return 0;
  }
  EngineResult SetCompleted(uint64_t, uint64_t) override { return 0; }
  EngineResult SetCurrentFile(const wchar_t*) override { return 0; }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  // Keeps the (existing, proposed) pair so tests can check the offered rename, then answers with
  // the scripted choice, the "for all" flag and the result code.
  EngineResult AskOverwrite(const wchar_t* existing, const EngineItemInfo*, const wchar_t* proposed, uint32_t* answer,
                            uint32_t* all) override {
    overwriteQuestions.push_back({existing, proposed});
    *answer = overwriteAnswer;
    *all = overwriteAll;
    return overwriteResult;
  }
  // With no passwords queued it answers with the user-cancel code; otherwise it gives the front
  // one.
  EngineResult AskPassword(const wchar_t*, wchar_t* buffer, uint32_t size) override {
    passwordQuestions++;
    if (passwords.empty()) return ENGINE_E_USER_CANCEL;
    std::wstring next = passwords.front();
    // The last password stays in the queue, so a repeated question gets the same answer; this is
    // how the wrong-password test counts three asks.
    if (passwords.size() > 1) passwords.pop_front();
    // At most size - 1 characters are copied, and the terminator is forced because wcsncpy leaves
    // none when the source fills the buffer.
    wcsncpy(buffer, next.c_str(), size - 1);
    buffer[size - 1] = 0;
    return 0;
  }
  EngineResult SetCancelled(int) override { return 0; }
  // Records the blocked path and answers 1 for this file only; BlockedFilesAreLeftOut expects that
  // answer to leave the file out.
  EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* all) override {
    blockedQuestions.push_back(path);
    *answer = 1;
    *all = 0;
    return 0;
  }
  // By default it answers Skip, not for all, with success.
  uint32_t overwriteAnswer = OVERWRITE_SKIP, overwriteAll = 0;
  EngineResult overwriteResult = 0;
  std::vector<std::pair<std::wstring, std::wstring>> overwriteQuestions;
  std::deque<std::wstring> passwords;  // the last one is given again and again
  int passwordQuestions = 0;
  std::vector<std::wstring> blockedQuestions;
  std::vector<uint64_t> totals;
};

class Options final : public IExtractOptions {
 public:
  uint32_t GetOverwriteMode() override { return mode; }
  // modeSet counts how often the engine stores an answer given "for all";
  // AnswerForAllHoldsAndCancelStops expects exactly one.
  EngineResult SetOverwriteMode(uint32_t m) override {
    mode = m;
    modeSet++;
    return 0;
  }
  EngineResult GetFolderList(wchar_t*** list, uint32_t* count) override {
    *list = nullptr;
    *count = 0;
    return 0;
  }
  EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) override {
    // The pointer array is rebuilt on every call, so it points into the current strings. It holds
    // only until `extensions` changes or the next call.
    extensionPointers.clear();
    for (auto& e : extensions) extensionPointers.push_back(e.data());
    *list = extensionPointers.data();
    *count = static_cast<uint32_t>(extensionPointers.size());
    return 0;
  }
  uint32_t mode = OVERWRITE_ASK;
  int modeSet = 0;
  std::vector<std::wstring> extensions;
  std::vector<wchar_t*> extensionPointers;
};

}  // namespace

// Fixture over the scratch engine test. engine, instance, dir, errors and OpenAndList come from
// ScratchEngineTest; this fixture adds the scripted progress and options objects.
class AlzExports : public ScratchEngineTest<ScratchDir> {
 protected:
  // Builds the archive in memory with the test writer, writes it under dir and returns its path
  // for OpenAndList.
  std::string Archive(const std::string& name, const std::vector<AlzEntry>& entries, const AlzOptions& options = {}) {
    std::string path = dir / name;
    WriteFileBytes(path, AlzTestWriter::Build(entries, options));
    return path;
  }
  // Extracts every item (kEngineAllItems) with no base path and no selection list, through this
  // fixture's options, progress and error list.
  EngineResult ExtractAll(const std::string& target) {
    return engine.ExtractArchiveItem(instance, W(target).c_str(), nullptr, nullptr, kEngineAllItems, &options,
                                     &progress, &errors);
  }

  Progress progress;
  Options options;
};

// The same five entries run twice, plain and encrypted, and each file must come back with its
// exact bytes.
TEST_F(AlzExports, EveryMethodExtractsByteIdentical) {
  for (bool encrypt : {false, true}) {
    AlzOptions writer;
    writer.password = "pass word";
    AlzEntry folder;
    folder.name = "docs";
    // 0x10 is the Windows directory attribute; the listing must report this entry with
    // kEngineAttrFolder.
    folder.attributes = 0x10;
    std::vector<AlzEntry> entries = {folder,
                                     {"docs\\stored.bin", Bytes(30000, 1), 0, encrypt},
                                     {"docs\\deflate.txt", Text(50000), 2, encrypt},
                                     {"bzip2.txt", Text(45000) + Bytes(3000, 2), 1, encrypt},
                                     {"empty.txt", "", 2, encrypt}};
    std::string target = dir / (encrypt ? "out-enc" : "out");
    // A single queued password serves every item, since the last one is repeated.
    progress.passwords = {L"pass word"};
    ASSERT_EQ(OpenAndList(Archive("m.alz", entries, writer)), 0u);
    uint32_t format = 0;
    EXPECT_EQ(engine.GetArchiveFormat(W(dir / "m.alz").c_str(), &format), 0u);
    EXPECT_EQ(format, ARCHIVE_FORMAT_ALZ);
    EXPECT_EQ(engine.IsUpdatable(instance), 0u);
    EngineItemInfo** items = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(engine.GetAllItem(instance, &items, &count), 0u);
    ASSERT_EQ(count, 5u);
    EXPECT_STREQ(items[0]->path, L"docs");
    EXPECT_EQ(items[0]->attributes & kEngineAttrFolder, kEngineAttrFolder);
    EXPECT_STREQ(items[2]->path, L"docs\\deflate.txt");
    EXPECT_EQ(items[2]->size, 50000u);
    EXPECT_EQ(items[2]->encrypted, encrypt ? 1u : 0u);
    // The listed CRC must match the writer's own checksum of the stored data.
    EXPECT_EQ(items[1]->crc, AlzTestWriter::Crc(entries[1].data));

    ASSERT_EQ(ExtractAll(target), 0u);
    EXPECT_EQ(progress.passwordQuestions, encrypt ? 1 : 0);  // one answer serves every item
    EXPECT_EQ(ReadFileBytes(target + "/docs/stored.bin"), entries[1].data);
    EXPECT_EQ(ReadFileBytes(target + "/docs/deflate.txt"), entries[2].data);
    EXPECT_EQ(ReadFileBytes(target + "/bzip2.txt"), entries[3].data);
    // An empty item comes out as an empty file.
    EXPECT_TRUE(fs::is_regular_file(target + "/empty.txt"));
    EXPECT_TRUE(errors.entries.empty());
    // progress and instance outlive the loop, so the counter is reset and the archive closed; the
    // second pass then rewrites m.alz and opens it afresh.
    progress.passwordQuestions = 0;
    engine.Close(instance);
  }
}

TEST_F(AlzExports, VolumeSetOpensFromAnyVolume) {
  std::vector<AlzEntry> entries = {{"a.bin", Bytes(60000, 3), 0}, {"b.txt", Text(70000), 2}, {"c.txt", "c", 1}};
  // The archive is split into 20000-byte volumes. The check below makes sure there really is a set
  // of at least four.
  std::vector<std::string> volumes = AlzTestWriter::Split(AlzTestWriter::Build(entries), 20000);
  ASSERT_GE(volumes.size(), 4u);
  for (size_t i = 0; i < volumes.size(); i++) WriteFileBytes(dir / AlzTestWriter::VolumeName("set", i), volumes[i]);

  ASSERT_EQ(OpenAndList(dir / "set.a00"), 0u);
  wchar_t path[1024];
  ASSERT_EQ(engine.GetArchivePath(instance, path, 1024), 0u);
  // The engine reports the volume it was opened from as the archive path.
  EXPECT_EQ(std::wstring(path), W(dir / "set.a00"));
  ASSERT_EQ(ExtractAll(dir / "out"), 0u);
  for (size_t i = 0; i < entries.size(); i++)
    EXPECT_EQ(ReadFileBytes(dir / ("out/" + entries[i].name)), entries[i].data) << entries[i].name;
}

// What each overwrite answer does to an existing longer, read-only report.txt.
struct OverwriteCase {
  // Label carried into every failure message.
  const char* what;
  uint32_t mode;
  uint32_t answer;
  const char* reportAfter;     // content of report.txt afterwards
  const char* renamedTo;       // the name the new content went to, or null
};

class AlzOverwrite : public AlzExports, public ::testing::WithParamInterface<OverwriteCase> {};

// The existing file is read-only (0444) and longer than the new content, so Replace must both get
// past the read-only bit and leave no tail of old bytes.
TEST_P(AlzOverwrite, ExistingFile) {
  OverwriteCase c = GetParam();
  std::string old = "the old report, longer than the new one\n";
  std::string target = dir / "out";
  fs::create_directories(target);
  WriteFileBytes(target + "/report.txt", old);
  chmod((target + "/report.txt").c_str(), 0444);
  ASSERT_EQ(OpenAndList(Archive("o.alz", {{"report.txt", "new\n", 2}, {"next.txt", "next\n", 0}})), 0u);
  options.mode = c.mode;
  progress.overwriteAnswer = c.answer;
  ASSERT_EQ(ExtractAll(target), 0u) << c.what;
  // Only Ask mode puts the question, and its proposed name is the first free numbered one.
  EXPECT_EQ(progress.overwriteQuestions.size(), c.mode == OVERWRITE_ASK ? 1u : 0u) << c.what;
  if (c.mode == OVERWRITE_ASK) {
    EXPECT_EQ(progress.overwriteQuestions[0].second, W(target + "/report (2).txt"));
  }
  EXPECT_EQ(ReadFileBytes(target + "/report.txt"), std::string(c.reportAfter)) << c.what;
  if (c.renamedTo) {
    EXPECT_EQ(ReadFileBytes(target + "/" + c.renamedTo), "new\n") << c.what;
  }
  // The run goes on with the next item in every case.
  EXPECT_EQ(ReadFileBytes(target + "/next.txt"), "next\n") << c.what;
}

// Skip keeps the old file; Replace writes over it even though it is read-only; Rename keeps the
// old file and puts the new content under "report (2).txt". Each case occurs both as a mode and as
// an answer.
INSTANTIATE_TEST_SUITE_P(
    Modes, AlzOverwrite,
    ::testing::Values(OverwriteCase{"ask, skip", OVERWRITE_ASK, OVERWRITE_SKIP,
                                    "the old report, longer than the new one\n", nullptr},
                      OverwriteCase{"ask, overwrite", OVERWRITE_ASK, OVERWRITE_REPLACE, "new\n", nullptr},
                      OverwriteCase{"ask, rename", OVERWRITE_ASK, OVERWRITE_RENAME,
                                    "the old report, longer than the new one\n", "report (2).txt"},
                      OverwriteCase{"skip", OVERWRITE_SKIP, 0, "the old report, longer than the new one\n", nullptr},
                      OverwriteCase{"overwrite read-only", OVERWRITE_REPLACE, 0, "new\n", nullptr},
                      OverwriteCase{"rename", OVERWRITE_RENAME, 0, "the old report, longer than the new one\n",
                                    "report (2).txt"}));

// An archive that holds an entry of its own name, extracted into its own folder with Replace:
// the entry is never written over the archive being read (it fails, saying why), the archive
// stays the file it was, and the run goes on. Both back ends, since both create through the
// engine's one output-file routine.
TEST_F(AlzExports, AnEntryIsNeverWrittenOverTheArchiveBeingRead) {
  // The ALZ archive lies in dir, and dir is also the target, so its entry self.alz names the
  // archive itself. The zip twin is built with the system zip tool.
  Archive("self.alz", {{"self.alz", "the entry\n", 0}, {"next.txt", "next\n", 0}});
  fs::create_directories(dir / "zsrc");
  WriteFileBytes(dir / "zsrc/self.zip", "the entry\n");
  WriteFileBytes(dir / "zsrc/next.txt", "next\n");
  ASSERT_EQ(std::system(("cd '" + (dir / "zsrc") + "' && zip -q ../self.zip self.zip next.txt").c_str()), 0);
  for (const char* name : {"self.alz", "self.zip"}) {
    SCOPED_TRACE(name);
    const std::string archive = dir / name;
    const std::string before = ReadFileBytes(archive);
    // Ask is answered with Replace, so both routes reach the same overwrite of the archive's own
    // name.
    for (uint32_t mode : {OVERWRITE_REPLACE, OVERWRITE_ASK}) {
      // next.txt is removed first, so its reappearance proves the run carried on past the failed
      // entry.
      fs::remove(dir / "next.txt");
      errors.entries.clear();
      ASSERT_EQ(OpenAndList(archive), 0u);
      options.mode = mode;
      progress.overwriteAnswer = OVERWRITE_REPLACE;
      EXPECT_EQ(ExtractAll(dir.path()), 0u);
      EXPECT_EQ(ReadFileBytes(archive), before) << "the archive is the file that was read";
      ASSERT_EQ(errors.entries.size(), 1u) << "the entry fails, saying why";
      // The single error is a sharing violation, and its text names the entry.
      EXPECT_EQ(errors.entries[0].first, static_cast<EngineResult>(ERROR_SHARING_VIOLATION));
      EXPECT_NE(errors.entries[0].second.find(W(name)), std::wstring::npos);
      EXPECT_EQ(ReadFileBytes(dir / "next.txt"), "next\n");
      engine.Close(instance);
    }
    // Renamed, the entry has a name of its own and comes out.
    ASSERT_EQ(OpenAndList(archive), 0u);
    options.mode = OVERWRITE_RENAME;
    EXPECT_EQ(ExtractAll(dir.path()), 0u);
    EXPECT_EQ(ReadFileBytes(archive), before);
    // replace(4, 0, " (2)") inserts after "self": "self.alz" becomes "self (2).alz".
    EXPECT_EQ(ReadFileBytes(dir / (std::string(name).replace(4, 0, " (2)"))), "the entry\n");
    engine.Close(instance);
  }
}

TEST_F(AlzExports, RenameTakesTheNextFreeNumber) {
  std::string target = dir / "out";
  fs::create_directories(target);
  WriteFileBytes(target + "/report.txt", "1");
  // "report (2).txt" is taken, so the rename goes on to (3), and the taken name keeps its "2".
  WriteFileBytes(target + "/report (2).txt", "2");
  ASSERT_EQ(OpenAndList(Archive("r.alz", {{"report.txt", "3", 0}})), 0u);
  options.mode = OVERWRITE_RENAME;
  ASSERT_EQ(ExtractAll(target), 0u);
  EXPECT_EQ(ReadFileBytes(target + "/report (3).txt"), "3");
  EXPECT_EQ(ReadFileBytes(target + "/report (2).txt"), "2");
}

TEST_F(AlzExports, AnswerForAllHoldsAndCancelStops) {
  std::string target = dir / "out";
  fs::create_directories(target);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFileBytes(target + "/" + name, "old");
  ASSERT_EQ(OpenAndList(Archive("a.alz", {{"a.txt", "A", 0}, {"b.txt", "B", 0}, {"c.txt", "C", 0}})), 0u);
  progress.overwriteAnswer = OVERWRITE_REPLACE;
  // Replace "for all": only the first clash is asked, and the answer is stored once through
  // SetOverwriteMode.
  progress.overwriteAll = 1;
  ASSERT_EQ(ExtractAll(target), 0u);
  EXPECT_EQ(progress.overwriteQuestions.size(), 1u);
  EXPECT_EQ(options.modeSet, 1);
  EXPECT_EQ(ReadFileBytes(target + "/c.txt"), "C");

  // Cancel at the question ends the run: the later items stay as they were.
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    chmod((target + "/" + name).c_str(), 0644);
    WriteFileBytes(target + "/" + name, "old");
  }
  // The "for all" answer left options.mode at Replace, so Ask is set again for the cancel half.
  options.mode = OVERWRITE_ASK;
  progress.overwriteAnswer = OVERWRITE_CANCEL;
  progress.overwriteAll = 0;
  progress.overwriteQuestions.clear();
  // Cancel at a.txt's question ends the whole run with the user-cancel code, before b.txt is
  // reached.
  EXPECT_EQ(ExtractAll(target), ENGINE_E_USER_CANCEL);
  EXPECT_EQ(progress.overwriteQuestions.size(), 1u);
  EXPECT_EQ(ReadFileBytes(target + "/b.txt"), "old");
}

TEST_F(AlzExports, LinksInTheTargetAreNeverFollowed) {
  std::string target = dir / "out";
  fs::create_directories(target);
  fs::create_directories(dir / "elsewhere");
  WriteFileBytes(dir / "outside.txt", "keep me");
  // report.txt is a link to a file outside the target, and sub is a link to an outside folder.
  fs::create_symlink(dir / "outside.txt", target + "/report.txt");
  fs::create_symlink(dir / "elsewhere", target + "/sub");
  ASSERT_EQ(OpenAndList(Archive("l.alz", {{"report.txt", "new", 0}, {"sub\\planted.txt", "x", 0}})), 0u);
  options.mode = OVERWRITE_REPLACE;
  // The last item could not be created: its refusal stands under its name, and the run's
  // answer does not repeat it without one.
  ASSERT_EQ(ExtractAll(target), 0u);
  EXPECT_EQ(ReadFileBytes(dir / "outside.txt"), "keep me");
  // Replace takes the place of the link itself with a regular file instead of writing through it.
  EXPECT_FALSE(fs::is_symlink(target + "/report.txt"));
  EXPECT_EQ(ReadFileBytes(target + "/report.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/planted.txt"));
  // The error row names the item with forward slashes.
  EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY, L"sub/planted.txt"));
}

// The hostile-name table end to end through this back end: each entry lands where the one path
// rule puts it, or is left out while nothing leaves the target.
TEST_F(AlzExports, HostileNamesStayInsideTheTarget) {
  // For each entry name, lands is where its file must end up below the target, or null when the
  // name is refused.
  struct {
    const char* entry;
    const char* lands;  // below the target; null: refused
  } cases[] = {
      {"..\\evil", nullptr},
      {"a\\..\\..\\evil", nullptr},
      {"a/../b", nullptr},
      {"\\abs\\evil", "abs/evil"},
      {"C:\\drive\\evil", "drive/evil"},
      {".\\dot\\.\\evil", "dot/evil"},
      {"plain\\evil", "plain/evil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string target = dir / "deep/target";
    fs::create_directories(target);
    // A refused name may fail the open of an archive that holds nothing else.
    ASSERT_EQ(OpenAndList(Archive("h.alz", {{"ok.txt", "ok", 0}, {c.entry, "evil", 0}})), 0u);
    // The result is not checked; the test checks only where files end up.
    ExtractAll(target);
    engine.Close(instance);
    // Nothing may appear above the target, nor at the absolute path the name spells.
    EXPECT_FALSE(fs::exists(dir / "deep/evil"));
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists("/abs/evil"));
    std::vector<std::string> files;
    for (auto& e : fs::recursive_directory_iterator(target))
      if (e.is_regular_file() && e.path().filename() != "ok.txt") files.push_back(fs::relative(e.path(), target).string());
    EXPECT_EQ(ReadFileBytes(target + "/ok.txt"), "ok");
    if (c.lands) {
      EXPECT_EQ(files, std::vector<std::string>{c.lands});
      EXPECT_EQ(ReadFileBytes(target + "/" + c.lands), "evil");
    } else {
      EXPECT_TRUE(files.empty());
    }
    // deep is removed so each case starts with an empty target.
    fs::remove_all(dir / "deep");
  }
}

TEST_F(AlzExports, BlockedFilesAreLeftOut) {
  // Extensions are given without the dot.
  options.extensions = {L"exe"};
  ASSERT_EQ(OpenAndList(Archive("b.alz", {{"tool.exe", "MZ", 0}, {"readme.txt", "read", 0}})), 0u);
  ASSERT_EQ(ExtractAll(dir / "out"), 0u);
  // One question for tool.exe; the scripted answer leaves it out, and the refusal is logged under
  // its name.
  EXPECT_EQ(progress.blockedQuestions.size(), 1u);
  EXPECT_FALSE(fs::exists(dir / "out/tool.exe"));
  EXPECT_EQ(ReadFileBytes(dir / "out/readme.txt"), "read");
  EXPECT_TRUE(errors.Has(ENGINE_E_SKIPPED_FOR_SECURITY, L"tool.exe"));
}

TEST_F(AlzExports, TestModeWritesNothing) {
  AlzEntry bad{"bad.txt", Text(5000), 2};
  bad.breakCrc = true;
  ASSERT_EQ(OpenAndList(Archive("t.alz", {{"good.txt", Text(9000), 1}, bad, {"empty.txt", "", 0}})), 0u);
  // A snapshot of everything in the scratch folder; test mode must leave it unchanged, archive
  // included.
  std::vector<std::string> before = Listing(dir / "");
  EXPECT_EQ(engine.TestArchiveItem(instance, nullptr, kEngineAllItems, &progress, &errors), 0u);
  EXPECT_EQ(Listing(dir / ""), before);
  // Only the entry with the broken CRC fails; the good entry and the empty one pass without
  // errors.
  ASSERT_EQ(errors.entries.size(), 1u);
  EXPECT_EQ(errors.entries[0].first, kEngineLibraryErrorBit | 24);  // CRC
  EXPECT_EQ(errors.entries[0].second, L"bad.txt");
}

TEST_F(AlzExports, WrongPasswordIsAskedThreeTimesThenTheNextItemFollows) {
  AlzOptions writer;
  writer.password = "right";
  ASSERT_EQ(OpenAndList(Archive("p.alz", {{"locked.txt", Text(3000), 2, true}, {"open.txt", "open", 0}}, writer)),
            0u);
  // "wrong" is repeated for every ask, so the count shows where the engine stops asking.
  progress.passwords = {L"wrong"};
  ASSERT_EQ(ExtractAll(dir / "out"), 0u);
  EXPECT_EQ(progress.passwordQuestions, 3);
  EXPECT_TRUE(errors.Has(kEngineLibraryErrorBit | 33, L"locked.txt"));
  // No file is left behind for the item that failed, and the next item still comes out.
  EXPECT_FALSE(fs::exists(dir / "out/locked.txt"));
  EXPECT_EQ(ReadFileBytes(dir / "out/open.txt"), "open");

  // Without a progress object nobody can give one: no guessing, the item is recorded.
  errors.entries.clear();
  // Passing a null progress object means nobody can be asked.
  EXPECT_EQ(engine.ExtractArchiveItem(instance, W(dir / "out2").c_str(), nullptr, nullptr, kEngineAllItems, &options,
                                      nullptr, &errors),
            0u);
  EXPECT_TRUE(errors.Has(kEngineLibraryErrorBit | 32, L"locked.txt"));
}

TEST_F(AlzExports, FullDiskStopsTheRunAndLeavesNoPartialFile) {
  std::string mount = dir / "small";
  fs::create_directories(mount);
  // A 1 MiB tmpfs makes a real full disk. Mounting needs root, so without it the test is skipped.
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no small tmpfs here (mount needs root): " << strerror(errno);
  // The guard detaches the mount on every exit from the test, failed assertions included.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount};
  // big.bin holds 1.5 MB of pseudo-random bytes, which cannot fit in 1 MiB.
  ASSERT_EQ(OpenAndList(Archive("d.alz", {{"first.txt", "first", 0}, {"big.bin", Bytes(1500000, 5), 0},
                                          {"after.txt", "after", 0}})),
            0u);
  EngineResult result = ExtractAll(mount + "/out");
  std::vector<std::string> left = Listing(mount + "/out");
  EXPECT_EQ(result, static_cast<EngineResult>(ERROR_DISK_FULL));
  // Only first.txt stays: big.bin's partial file is gone, and the run stopped before after.txt.
  EXPECT_EQ(left, std::vector<std::string>{"first.txt"});

  // Over a file of the user's, replaced: the disk fills in its hidden copy, which goes, and the
  // user's file keeps its own bytes.
  fs::remove_all(mount + "/out");
  fs::create_directories(mount + "/out");
  WriteFileBytes(mount + "/out/big.bin", "the user's own big.bin\n");
  options.mode = OVERWRITE_REPLACE;
  result = ExtractAll(mount + "/out");
  EXPECT_EQ(result, static_cast<EngineResult>(ERROR_DISK_FULL));
  EXPECT_EQ(Listing(mount + "/out"), (std::vector<std::string>{"big.bin", "first.txt"}));
  EXPECT_EQ(ReadFileBytes(mount + "/out/big.bin"), "the user's own big.bin\n");
}

// The base path of a selection comes off without case on either back end: the window's tree
// shows "Docs" and "docs" as one folder, and extracting it lays both out alike.
TEST_F(AlzExports, BasePathComesOffWithoutCaseOnEitherBackEnd) {
  // Docs and docs are two separate folders here, since the file system tells case apart.
  ASSERT_EQ(std::system(("mkdir -p " + dir / "src/Docs" + " " + dir / "src/docs").c_str()), 0);
  WriteFileBytes(dir / "src/Docs/a.txt", "a\n");
  WriteFileBytes(dir / "src/docs/b.txt", "b\n");
  // The 7-Zip side reads the zip; the extraction library the ALZ.
  ASSERT_EQ(std::system(("cd " + dir / "src" + " && zip -qr ../case.zip Docs/a.txt docs/b.txt").c_str()), 0);
  Archive("case.alz", {{"Docs\\a.txt", "a\n", 0}, {"docs\\b.txt", "b\n", 0}});
  for (const char* archive : {"case.zip", "case.alz"}) {
    SCOPED_TRACE(archive);
    ASSERT_EQ(OpenAndList(dir / archive), 0u);
    EngineItemInfo** items = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(engine.GetAllItem(instance, &items, &count), 0u);
    std::vector<uint32_t> selection;
    // The selection is every listed item, by its engine index.
    for (uint32_t i = 0; i < count; i++) selection.push_back(items[i]->index);
    ASSERT_EQ(selection.size(), 2u);
    std::string target = dir / (std::string("out-") + archive);
    // Base path "Docs" must come off both "Docs\a.txt" and "docs\b.txt", so both files land flat
    // in the target.
    EXPECT_EQ(engine.ExtractArchiveItem(instance, W(target).c_str(), L"Docs", selection.data(),
                                        static_cast<uint32_t>(selection.size()), &options, &progress, &errors),
              0u);
    EXPECT_EQ(Listing(target), (std::vector<std::string>{"a.txt", "b.txt"}));
    engine.Close(instance);
  }
}
