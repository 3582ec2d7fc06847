// The output file routine and an extraction run's hidden copies: a folder at a file's name is
// never replaced, a copy that does not take its name fails its entry, and a folder's copies go
// only when their maker is proven gone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "EngineDoubles.h"
#include "OutputFile.h"
#include "QuietProgress.h"
#include "winplat.h"

namespace {

using enginetest::CFixedExtractOptions;

// The item's output file at name in folder, with every name replaced; the path it was given.
COutputFileResult Replace(const CScratchFolder& dir, const std::wstring& name, std::wstring* path) {
  CFixedExtractOptions options(OVERWRITE_REPLACE);
  *path = dir / name;
  HANDLE file = INVALID_HANDLE_VALUE;
  const COutputFileResult made = CreateOutputFile(*path, nullptr, &options, nullptr, &file);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "the archive's", 13, &written, nullptr);
    CloseHandle(file);
  }
  return made;
}

// A user's folder at a file entry's name stays with all it holds, in a run and outside one.
TEST(OutputFile, AFolderAtAFilesNameIsNeverReplaced) {
  for (const bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "in a run" : "outside a run");
    CScratchFolder dir;
    std::filesystem::create_directory(dir.Native() + "/x.txt");
    WriteTextFile(dir / L"x.txt/inner.txt", "the user's");
    std::optional<CExtractionRun> run;
    if (inRun) run.emplace();
    std::wstring path;
    const COutputFileResult made = Replace(dir, L"x.txt", &path);
    EXPECT_EQ(made.outcome, EOutputFile::kFailed);
    EXPECT_EQ(made.code, static_cast<EngineResult>(ERROR_ACCESS_DENIED));
    if (run) run->Finish(true);
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::wstring>{L"x.txt"});
    EXPECT_EQ(ReadTextFile(dir / L"x.txt/inner.txt"), "the user's");
  }
}

// A copy that is gone when the run ends (something outside the run removed it) or cannot take
// its name (a folder stands there by then) replaces nothing, and its entry fails: the user's
// file stays. In a run that failed, a copy that is gone is one a back end took back.
TEST(ExtractionRun, ACopyThatDoesNotTakeItsNameFailsItsEntry) {
  const struct {
    const char* what;
    bool folderThere;
    bool failedElsewhere;
    EngineResult result;
  } cases[] = {
      {"gone", false, false, ERROR_FILE_NOT_FOUND},
      {"taken back in a failed run", false, true, 0},
      {"a folder at its name", true, false, ERROR_ACCESS_DENIED},
      {"a folder at its name in a failed run", true, true, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CScratchFolder dir;
    WriteTextFile(dir / L"a.txt", "the user's");
    CRecordingErrorList errors;
    EngineResult finished = 0;
    {
      CExtractionRun run;
      std::wstring copy;
      ASSERT_EQ(Replace(dir, L"a.txt", &copy).outcome, EOutputFile::kCreated);
      ASSERT_NE(copy, dir / L"a.txt");
      if (c.folderThere) {
        std::filesystem::remove(dir.Native() + "/a.txt");
        std::filesystem::create_directory(dir.Native() + "/a.txt");
      } else {
        ASSERT_TRUE(DeleteFileW(copy.c_str()));
      }
      finished = run.Finish(c.failedElsewhere, &errors);
    }
    EXPECT_EQ(finished, c.result);
    ASSERT_EQ(errors.entries.size(), c.result != 0 ? 1u : 0u);
    if (c.result != 0) {
      EXPECT_EQ(errors.entries[0].code, c.result);
      EXPECT_EQ(errors.entries[0].text, L"a.txt");
    }
    // Nothing but the name: the user's file, or the folder that took its place.
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::wstring>{L"a.txt"});
    if (!c.folderThere) {
      EXPECT_EQ(ReadTextFile(dir / L"a.txt"), "the user's");
    }
  }
}

// The copies in a folder that a run writes in go when their maker is proven gone: a process of
// this boot and PID namespace that no longer runs. A copy whose maker works in another PID
// namespace (its id may be anyone's here, or no one's) stays, and so does one whose name does
// not say enough to tell.
TEST(ExtractionRun, ACopyGoesOnlyWhenItsMakerIsProvenGone) {
  CScratchFolder dir;
  // This process's own copy names its mark: "<prefix><pid>-<start>-<pid ns>-<time ns>-<boot>-<n>".
  std::wstring ownCopy;
  {
    WriteTextFile(dir / L"probe.txt", "x");
    CExtractionRun run;
    ASSERT_EQ(Replace(dir, L"probe.txt", &ownCopy).outcome, EOutputFile::kCreated);
    run.Finish(true);
  }
  const std::string name = winplat::WideToUtf8(ownCopy.substr(ownCopy.rfind(L'/') + 1));
  const std::string prefix(CExtractionRun::kCopyPrefix);
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  std::vector<std::string> parts;
  for (size_t at = prefix.size(); at <= name.size();) {
    const size_t dash = std::min(name.find('-', at), name.size());
    parts.push_back(name.substr(at, dash - at));
    at = dash + 1;
  }
  ASSERT_EQ(parts.size(), 6u) << name;
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  auto copyOf = [&](const std::string& pid, const std::string& pidSpace, const std::string& number) {
    return prefix + pid + "-" + parts[1] + "-" + pidSpace + "-" + parts[3] + "-" + parts[4] + "-" + number;
  };
  const std::string otherSpace = std::to_string(std::stoull(parts[2]) + 1);
  const struct {
    std::string name;
    bool goes;
  } cases[] = {
      {copyOf(dead, parts[2], "7"), true},
      {copyOf(parts[0], parts[2], "8"), false},    // this process: it runs
      {copyOf(dead, otherSpace, "9"), false},      // an id of another PID namespace
      {copyOf("1", otherSpace, "10"), false},      // the first process of a sandbox
      {prefix + dead + "-" + parts[1] + "-11", false},  // no namespace or boot to tell by
      {prefix + dead + "-12", false},
      {copyOf(dead, parts[2], "x"), false},
  };
  for (const auto& c : cases) WriteTextFile(dir / winplat::Utf8ToWide(c.name), "a copy");
  WriteTextFile(dir / L"a.txt", "the user's");
  {
    CExtractionRun run;
    std::wstring copy;
    ASSERT_EQ(Replace(dir, L"a.txt", &copy).outcome, EOutputFile::kCreated);
    EXPECT_EQ(run.Finish(false), 0u);
  }
  EXPECT_EQ(ReadTextFile(dir / L"a.txt"), "the archive's");
  for (const auto& c : cases) EXPECT_EQ(Exists(dir / winplat::Utf8ToWide(c.name)), !c.goes) << c.name;
}

}  // namespace
