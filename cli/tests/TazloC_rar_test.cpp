// RAR archives through TazloC: the engine hands them to the extraction library, which tests
// and extracts them as the library itself does. Real samples are read in place.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;

const std::string kFound = testsupport::FoundSamples() + "rar";

uint32_t FileCrc(const std::string& path) {
  std::string bytes = ReadFileBytes(path);
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

struct RarCase {
  const char* archive;
  const char* password;  // "" for none
  const char* headerPassword;  // typed at the open question, "" for none
  std::vector<std::pair<std::string, uint32_t>> files;
  // A Unix symbolic link it holds (its path and target), made as a link as unar makes it.
  const char* link = nullptr;
  const char* linkTarget = nullptr;
};

TEST(TazloCRar, TestAndExtractSamples) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  SKIP_WITHOUT_SAMPLES("rar");
  const std::vector<std::pair<std::string, uint32_t>> three = {
      {"exe/test.exe", 0xcfb109c8}, {"jpg/test.jpg", 0x088814e3}, {"\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", 0x9bd160fa}};
  const RarCase cases[] = {
      {"Rar.rar", "", "", three},
      {"Rar.solid.rar", "", "", three},
      {"Rar2.rar", "", "", three},
      {"Rar.multi.part01.rar", "", "", three},
      {"Rar2.multi.rar", "", "", three},
      {"Rar.encrypted_filesOnly.rar", "test", "", three},
      {"Rar.encrypted_filesAndHeader.rar", "test", "test", three},
      {"test_read_format_rar_filter.rar", "", "", {{"bsdcat.exe", 0x4db10349}}},
      {"test_read_format_rar_compress_best.rar", "", "", {{"testdir/LibarchiveAddingTest.html", 0x5e05a663}},
       "testlink", "LibarchiveAddingTest.html"},
      {"test_read_format_rar.rar", "", "", {{"test.txt", 0xbec8a242}}, "testlink", "test.txt"},
      {"test_read_format_rar_unicode.rar", "", "",
       {{"\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88/\xE6\xBC\xA2\xE5\xAD\x97\xE9\x95\xB7\xE3\x81\x84"
         "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE5\x90\x8Dlong-filename-in-\xE6\xBC\xA2"
         "\xE5\xAD\x97.txt", 0x426f9ddc}},
       "\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB",
       "\xE6\xBC\xA2\xE5\xAD\x97\xE9\x95\xB7\xE3\x81\x84\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83"
       "\xAB\xE5\x90\x8Dlong-filename-in-\xE6\xBC\xA2\xE5\xAD\x97.txt"},
      {"Rar15.rar", "", "", {{"EXE/TEST.EXE", 0xcfb109c8}, {"TECT.TXT", 0x9bd160fa}}},
      {"unicode.rar", "", "", {{"\xF0\x9D\x90\x80\xF0\x9D\x90\x81\xF0\x9D\x90\x81\xF0\x9D\x90\x82.txt", 0x6751fc53}}},
  };
  for (const RarCase& c : cases) {
    testsupport::ScratchDir work;
    std::string archive = kFound + "/" + c.archive;
    std::string answer = c.headerPassword[0] ? std::string(c.headerPassword) + "\n" : "";
    std::string passwordOption = std::string("-p=") + c.password;
    RunResult tested = RunTazloC({"-t", passwordOption, archive}, work.path(), answer);
    RunResult extracted = RunTazloC({"-x", passwordOption, archive, "out/"}, work.path(), answer);
    for (const RunResult* run : {&tested, &extracted}) {
      EXPECT_NE(run->out.find("\nCompleted.\n"), std::string::npos) << c.archive << "\n" << run->out;
      EXPECT_EQ(run->out.find("Error occured"), std::string::npos) << c.archive << "\n" << run->out;
    }
    if (c.link) {
      const std::string link = work.path() + "/out/" + c.link;
      ASSERT_TRUE(fs::is_symlink(link)) << c.archive << "\n" << extracted.out;
      EXPECT_EQ(fs::read_symlink(link).string(), c.linkTarget) << c.archive;
      // The same link, target and all, as unar makes it.
      if (testsupport::HaveTool("unar")) {
        ASSERT_EQ(testsupport::RunIn(work.path(), "unar -q -D -o peer " + testsupport::Quote(archive) + " >/dev/null"), 0);
        EXPECT_EQ(fs::read_symlink(link), fs::read_symlink(work.path() + "/peer/" + c.link)) << c.archive;
      }
    }
    for (const auto& [name, crc] : c.files) {
      std::string path = work.path() + "/out/" + name;
      ASSERT_TRUE(fs::exists(path)) << c.archive << " " << name << "\n" << extracted.out;
      EXPECT_EQ(FileCrc(path), crc) << c.archive << " " << name;
    }
  }
}

TEST(TazloCRar, WrongPasswordIsAnErrorAndLeavesNoFile) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  SKIP_WITHOUT_SAMPLES("rar");
  testsupport::ScratchDir work;
  RunResult run = RunTazloC({"-x", "-p=wrong", kFound + "/Rar.encrypted_filesOnly.rar", "out/"}, work.path());
  EXPECT_EQ(run.out.find("\nCompleted.\n"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(work.path() + "/out/jpg/test.jpg")) << run.out;
}

// An archive that ends inside a header, before its first header or with a damaged end block is
// damaged: every command fails, as 7z gives it ("Unexpected end of archive", "Headers Error").
TEST(TazloCRar, CutOrDamagedHeadersFailEveryCommand) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  SKIP_WITHOUT_SAMPLES("rar");
  struct Cut {
    const char* archive;
    size_t keep;        // bytes kept; 0: the whole file
    size_t flip = 0;    // a byte of the end block flipped, when not 0
  };
  // Where the samples' second and third headers begin: Rar15 55 and 18771, Rar2 55 and 90,
  // Rar 2787 and 20875; each ends with (Rar2 without) a 7-byte end block.
  const Cut cuts[] = {
      {"Rar15.rar", 7},     {"Rar15.rar", 13},    {"Rar15.rar", 21},    {"Rar15.rar", 58},
      {"Rar15.rar", 75},    {"Rar15.rar", 18774}, {"Rar15.rar", 18790}, {"Rar2.rar", 7},
      {"Rar2.rar", 60},     {"Rar2.rar", 93},     {"Rar2.rar", 110},    {"Rar.rar", 10},
      {"Rar.rar", 2790},    {"Rar.rar", 20880},   {"Rar.rar", 60025},   {"Rar15.rar", 0, 60466},
      {"Rar.rar", 0, 60022},
  };
  testsupport::ScratchDir work;
  for (const Cut& c : cuts) {
    std::string bytes = ReadFileBytes(kFound + "/" + c.archive);
    if (c.keep) bytes.resize(c.keep);
    if (c.flip) bytes[c.flip] = static_cast<char>(bytes[c.flip] ^ 0x21);
    WriteFileBytes(work.path() + "/cut.rar", bytes);
    const std::string what = std::string(c.archive) + " " + std::to_string(c.keep) + "/" + std::to_string(c.flip);
    for (const char* command : {"-l", "-t", "-x"}) {
      std::vector<std::string> args = {command, "cut.rar"};
      if (std::string(command) == "-x") args = {command, "-do", "cut.rar", "out/"};
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, 1) << what << " " << command << "\n" << run.out;
      EXPECT_EQ(run.out.find("Completed."), std::string::npos) << what << " " << command << "\n" << run.out;
    }
  }
  // Bytes ending at a header's end are no damage: a 2.0 archive has no end block.
  WriteFileBytes(work.path() + "/whole.rar", ReadFileBytes(kFound + "/Rar2.rar"));
  EXPECT_EQ(RunTazloC({"-t", "whole.rar"}, work.path()).exitCode, 0);
}

}  // namespace

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Names locked by a password that proves wrong, given and then asked for again three times: one
// report of it, no empty listing, status 1; the extraction library's side (RAR) as the 7-Zip side
// (7z) answers.
TEST(TazloCRar, WrongPasswordForLockedNamesIsReportedOnce) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  SKIP_WITHOUT_SAMPLES("rar");
  testsupport::ScratchDir work;
  WriteFileBytes(work.path() + "/src/a.txt", "alpha\n");
  ASSERT_EQ(RunTazloC({"-a", "-f=7z", "-crypt=AES256", "-p=right", "-he", "src", "h.7z"}, work.path()).exitCode, 0);
  for (const std::string archive : {kFound + "/Rar.encrypted_filesAndHeader.rar", work.path() + "/h.7z"}) {
    for (const char* command : {"-l", "-t", "-x"}) {
      SCOPED_TRACE(archive + " " + command);
      std::vector<std::string> args = {command, "-p=wrong", archive};
      if (std::string(command) == "-x") args.push_back("out/");
      RunResult run = RunTazloC(args, work.path(), "wrong\nwrong\nwrong\n");
      EXPECT_EQ(run.exitCode, 1) << run.out;
      EXPECT_EQ(CountOf(run.out, "Enter password"), 3u) << run.out;
      EXPECT_EQ(CountOf(run.out, "Error occured"), 1u) << run.out;
      EXPECT_EQ(run.out.find("0x000000000000000E"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("date       time"), std::string::npos) << run.out;
      EXPECT_FALSE(fs::exists(work.path() + "/out")) << run.out;
    }
  }
}
