// Damaged archives of every reader through TazloC: an archive cut short, a flipped header byte
// or bytes appended never end in a shorter result with a status of 0. Archives come from the
// peers at test time (or the found samples, read in place, or the small writers) and are cut and
// flipped here; the damage cases a fuzzing round found are checked one by one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EggTestWriter.h"
#include "RarTestWriter.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::RunIn;

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
// The found samples stand beside the repository (or beside the folder of its worktrees).
const std::string kFound = [] {
  std::string beside = TAZLO_SOURCE_ROOT "/../shared/fixtures/found/";
  std::string above = TAZLO_SOURCE_ROOT "/../../shared/fixtures/found/";
  return fs::exists(beside) || !fs::exists(above) ? beside : above;
}();
const char kWarning[] = "Warning (0x";
const char kError[] = "Error occured (0x";

// What an extraction left: regular files, links and the bytes of the files.
struct Outcome {
  int status = -1;
  size_t files = 0;
  size_t links = 0;
  uint64_t bytes = 0;
  bool warned = false;
  std::string out;
};

Outcome Extract(const std::string& work, const std::string& archive, const std::string& target) {
  Outcome o;
  fs::remove_all(work + "/" + target);
  RunResult run = RunTazloC({"-x", "-do", archive, target}, work);
  o.status = run.exitCode;
  o.out = run.out;
  o.warned = run.out.find(kWarning) != std::string::npos;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(work + "/" + target, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) {
      o.links++;
    } else if (it->is_regular_file()) {
      o.files++;
      o.bytes += it->file_size();
    }
  }
  return o;
}

// The sources the peers pack: a text of a few blocks, one in a folder, a short one.
void MakeSource(const std::string& work) {
  std::string text;
  // Above 100 kB, so that bzip2 -1 makes two blocks of it.
  for (int i = 0; i < 8000; i++) text += std::to_string(i * 7919 % 100003) + " line of text\n";
  WriteFileBytes(work + "/src/a.txt", text);
  WriteFileBytes(work + "/src/d/b.txt", text.substr(0, 20000));
  WriteFileBytes(work + "/src/c.txt", "a short one\n");
}

// Where a byte of a header stands: the second item's stored name, or for formats whose names
// are not stored plainly, a place the row names.
size_t NameAt(const std::string& bytes, const std::string& name) { return bytes.find(name); }

struct Row {
  const char* name;       // the archive's file name in the work folder
  const char* tool;       // the peer that makes it; empty: a sample or a writer
  const char* make;       // run in src/, writes ../<name>
  const char* sample;     // a found sample, read in place, when make is empty
  // The byte whose change damages a header; npos: the row has none to damage apart from its data.
  std::function<size_t(const std::string&)> header;
  // Unix compress keeps neither its length nor an end code: a stream cut short is a shorter
  // stream to every reader (uncompress and gzip -d end it with success too), so for it only the
  // other damage counts.
  bool cutLooksWhole = false;
};

std::string Flip(std::string bytes, size_t at) {
  if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

// One table over every reader: each damage either fails, warns, or leaves at least what the
// whole archive gave.
TEST(TazloCDamage, EveryReaderFailsOrWarnsNeverEndsShortWithSuccess) {
  if (!HasEngine()) GTEST_SKIP() << "the engine Tazlo.so or the installation hive is not built";
  auto name = [](const char* n) { return [n](const std::string& b) { return NameAt(b, n); }; };
  auto fromEnd = [](size_t back) { return [back](const std::string& b) { return b.size() > back ? b.size() - back : 0; }; };
  const std::vector<Row> rows = {
      {"x.zip", "zip", "zip -qr ../x.zip a.txt d c.txt", "", name("d/b.txt")},
      {"x.7z", "7z", "7z a -bd ../x.7z a.txt d c.txt", "", fromEnd(20)},
      {"x.arj", "arj", "arj a -y ../x.arj a.txt d/b.txt c.txt", "", name("b.txt")},
      {"x.cab", "gcab", "gcab -c -z ../x.cab a.txt d/b.txt c.txt", "", [](const std::string&) { return 0x1C; }},
      {"x.iso", "genisoimage", "genisoimage -quiet -R -J -o ../x.iso .", "", [](const std::string&) { return 0x8000 + 156 + 2; }},
      {"x.wim", "wimlib-imagex", "wimlib-imagex capture . ../x.wim >/dev/null", "", fromEnd(100)},
      {"x.tar", "tar", "tar cf ../x.tar a.txt d c.txt", "", name("d/b.txt")},
      {"x.gz", "gzip", "gzip -c a.txt > ../x.gz", "", [](const std::string&) { return 3; }},
      {"x.bz2", "bzip2", "bzip2 -1 -c a.txt > ../x.bz2", "", [](const std::string&) { return 2; }},
      {"x.xz", "xz", "xz -c a.txt > ../x.xz", "", [](const std::string&) { return 7; }},
      {"x.Z", "compress", "compress -c a.txt > ../x.Z", "", [](const std::string&) { return 2; }, true},
      {"x.rar", "", "", "rar/Rar.rar", name("jpg")},
      {"solid.rar", "", "", "rar/Rar.solid.rar", name("jpg")},
      {"x.alz", "", "", "alz/normal.alz", name("repeated.txt")},
      {"x.lzh", "", "", "lzh/test_read_format_lha_header3.lzh", name("file2")},
      {"w.egg", "", "", "", [](const std::string& b) { return b.find("\x13\x0C\xB5\x02"); }},
      {"w.rar", "", "", "", name("b.txt")},
  };
  for (const Row& row : rows) {
    if (*row.tool && !HaveTool(row.tool)) {
      printf("[ SKIPPED  ] %s: %s missing\n", row.name, row.tool);
      continue;
    }
    if (*row.sample && !fs::exists(kFound + row.sample)) {
      printf("[ SKIPPED  ] %s: no sample at %s\n", row.name, (kFound + row.sample).c_str());
      continue;
    }
    testsupport::ScratchDir work;
    MakeSource(work.path());
    std::string archive;
    if (*row.make) {
      ASSERT_EQ(RunIn(work.path() + "/src", row.make), 0) << row.make;
      archive = ReadFileBytes(work / row.name);
    } else if (*row.sample) {
      archive = ReadFileBytes(kFound + row.sample);
    } else if (std::string(row.name) == "w.egg") {
      std::string text = ReadFileBytes(work / "src/a.txt");
      archive = vesktest::EggTestWriter()
                    .Add({"a.txt", text})
                    .Add({"d/b.txt", text.substr(0, 20000), 0})
                    .Add({"c.txt", "a short one\n"})
                    .Finish();
    } else {
      archive = rartest::MakeRar({{"a.txt", "first entry\n"}, {"b.txt", "second entry\n"}, {"c.txt", "third entry\n"}});
    }
    ASSERT_FALSE(archive.empty()) << row.name;
    WriteFileBytes(work / row.name, archive);
    Outcome whole = Extract(work.path(), row.name, "whole");
    ASSERT_EQ(whole.status, kSuccess) << row.name << "\n" << whole.out;
    ASSERT_GT(whole.files, 0u) << row.name;

    struct Damage {
      std::string what;
      std::string bytes;
    };
    std::vector<Damage> damages = {{"bytes appended", archive + std::string(100, 'Z')}};
    if (!row.cutLooksWhole) {
      damages.push_back({"cut at half", archive.substr(0, archive.size() / 2)});
      damages.push_back({"last byte cut", archive.substr(0, archive.size() - 1)});
    }
    size_t header = row.header(archive);
    if (header != std::string::npos) damages.push_back({"header byte flipped", Flip(archive, header)});
    for (const Damage& damage : damages) {
      std::string damaged = std::string("damaged.") + fs::path(row.name).extension().string().substr(1);
      WriteFileBytes(work / damaged, damage.bytes);
      Outcome o = Extract(work.path(), damaged, "out");
      RunResult test = RunTazloC({"-t", damaged}, work.path());
      bool shorter = o.files + o.links < whole.files + whole.links || o.bytes < whole.bytes;
      // Success with less than the whole archive gave is the fault; a warning says what it is.
      EXPECT_FALSE(o.status == kSuccess && !o.warned && shorter)
          << row.name << ", " << damage.what << ": -x gave " << o.files << " files, " << o.bytes << " bytes of "
          << whole.files << ", " << whole.bytes << " with status 0\n"
          << o.out;
      EXPECT_FALSE(test.exitCode == kSuccess && shorter && test.out.find(kWarning) == std::string::npos)
          << row.name << ", " << damage.what << ": -t passed what -x found short\n"
          << test.out;
      // The two commands agree on whether the archive is whole.
      EXPECT_EQ(test.exitCode == kSuccess, o.status == kSuccess) << row.name << ", " << damage.what << "\n"
                                                                 << test.out << "\n" << o.out;
    }
  }
}

}  // namespace
