// Damaged archives of every reader through TazloC: an archive cut short, a flipped header byte
// or bytes appended never end in a shorter result with a status of 0. Archives come from the
// peers at test time (or the found samples, read in place, or the small writers) and are cut and
// flipped here; the damage cases a fuzzing round found are checked one by one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EggTestWriter.h"
#include "LzhTestWriter.h"
#include "RarTestWriter.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::RunIn;

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
const std::string kFound = testsupport::FoundSamples();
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

// The names of the files under dir, sorted and joined by spaces: what an extraction left.
std::string FileNamesUnder(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), dir).string());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
  return joined;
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

vesktest::EggFile EggEntry(const std::string& name, const std::string& data, int method = 1) {
  vesktest::EggFile file;
  file.name = name;
  file.data = data;
  file.method = method;
  return file;
}

std::string Flip(std::string bytes, size_t at) {
  if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

// One table over every reader: each damage either fails, warns, or leaves at least what the
// whole archive gave.
TEST(TazloCDamage, EveryReaderFailsOrWarnsNeverEndsShortWithSuccess) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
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
      {"x.lzh", "", "", "lzh/test_read_format_lha_filename_cp932.lzh", fromEnd(30)},
      {"w.egg", "", "", "", [](const std::string& b) { return b.find("\x13\x0C\xB5\x02"); }},
      {"w.rar", "", "", "", name("b.txt")},
  };
  // Each row's faults, as text; the rows run three at a time, each in its own folder.
  auto check = [](const Row& row) -> std::string {
    if (*row.tool && !HaveTool(row.tool)) return std::string("skip: ") + row.tool + " missing";
    if (*row.sample && !fs::exists(kFound + row.sample)) return "skip: " + testsupport::MissingSamples(row.sample);
    testsupport::ScratchDir work;
    MakeSource(work.path());
    std::string archive;
    if (*row.make) {
      if (RunIn(work.path() + "/src", row.make) != 0) return std::string("fault: ") + row.make + " failed";
      archive = ReadFileBytes(work / row.name);
    } else if (*row.sample) {
      archive = ReadFileBytes(kFound + row.sample);
    } else if (std::string(row.name) == "w.egg") {
      std::string text = ReadFileBytes(work / "src/a.txt");
      archive = vesktest::EggTestWriter()
                    .Add(EggEntry("a.txt", text))
                    .Add(EggEntry("d/b.txt", text.substr(0, 20000), 0))
                    .Add(EggEntry("c.txt", "a short one\n"))
                    .Finish();
    } else {
      archive = rartest::MakeRar({{"a.txt", "first entry\n"}, {"b.txt", "second entry\n"}, {"c.txt", "third entry\n"}});
    }
    if (archive.empty()) return "fault: no archive";
    WriteFileBytes(work / row.name, archive);
    Outcome whole = Extract(work.path(), row.name, "whole");
    if (whole.status != kSuccess || whole.files == 0) return "fault: the whole archive does not extract\n" + whole.out;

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
    std::string faults;
    for (const Damage& damage : damages) {
      std::string damaged = std::string("damaged.") + fs::path(row.name).extension().string().substr(1);
      WriteFileBytes(work / damaged, damage.bytes);
      Outcome o = Extract(work.path(), damaged, "out");
      RunResult test = RunTazloC({"-t", damaged}, work.path());
      bool shorter = o.files + o.links < whole.files + whole.links || o.bytes < whole.bytes;
      std::string where = damage.what + ": ";
      // Success with less than the whole archive gave is the fault; a warning says what it is.
      if (o.status == kSuccess && !o.warned && shorter)
        faults += where + "-x gave " + std::to_string(o.files) + " files, " + std::to_string(o.bytes) + " bytes of " +
                  std::to_string(whole.files) + ", " + std::to_string(whole.bytes) + " with status 0\n" + o.out;
      if (test.exitCode == kSuccess && shorter && test.out.find(kWarning) == std::string::npos)
        faults += where + "-t passed what -x found short\n" + test.out;
      // The two commands agree on whether the archive is whole.
      if ((test.exitCode == kSuccess) != (o.status == kSuccess))
        faults += where + "-t and -x disagree\n" + test.out + o.out;
    }
    return faults;
  };
  // The rows run three at a time, each in a child process of its own (a child of this
  // single-threaded program, which starts TazloC in turn), its verdict handed back in a file.
  testsupport::ScratchDir verdictDir;
  std::vector<std::string> verdicts(rows.size());
  size_t running = 0;
  for (size_t i = 0; i <= rows.size(); i++) {
    while (running > 0 && (running == 3 || i == rows.size())) {
      int status = 0;
      if (wait(&status) > 0) running--;
      else break;
    }
    if (i == rows.size()) break;
    pid_t child = fork();
    if (child == 0) {
      WriteFileBytes(verdictDir / std::to_string(i), check(rows[i]));
      _exit(0);
    }
    if (child > 0) running++;
    else WriteFileBytes(verdictDir / std::to_string(i), check(rows[i]));
  }
  for (size_t i = 0; i < rows.size(); i++) verdicts[i] = ReadFileBytes(verdictDir / std::to_string(i));
  for (size_t i = 0; i < rows.size(); i++) {
    if (verdicts[i].rfind("skip: ", 0) == 0) {
      printf("[ SKIPPED  ] %s: %s\n", rows[i].name, verdicts[i].c_str() + 6);
      continue;
    }
    EXPECT_EQ(verdicts[i], "") << rows[i].name;
  }
}

}  // namespace

namespace {

// The line that follows the item's own line in the output; empty when the item has none.
std::string LineAfter(const std::string& out, const std::string& itemLine) {
  size_t at = out.find(itemLine + "\n");
  if (at == std::string::npos) return "";
  at += itemLine.size() + 1;
  return out.substr(at, out.find("\n", at) - at);
}

struct DamageCase {
  const char* name;
  std::function<std::string(const std::string& work)> make;  // the archive's bytes; empty: skip
  std::vector<std::pair<std::string, std::string>> comesOut;  // items that come out whole
  std::vector<std::string> staysOut;                          // items that must not be on disk
  std::string failedItem;  // an item whose error stands right under its own line
  bool listingWhole = false;  // the headers are whole: the listing has nothing to report
};

std::string Corrupt(std::string bytes, const std::string& near, int offset = 0) {
  size_t at = bytes.find(near);
  return at == std::string::npos ? std::string() : Flip(bytes, at + static_cast<size_t>(offset));
}

}  // namespace

// The damage a fuzzing round found reported as success: each now fails with an error, what is
// whole still comes out, and an item that fails is named by its own line.
TEST(TazloCDamage, DamagedHeadersAndDataFailByItemAndKeepTheRest) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  auto rar = [](std::vector<rartest::RarEntry> entries) { return rartest::MakeRar(entries); };
  const std::vector<rartest::RarEntry> three = {{"a.txt", "first entry\n"}, {"b.txt", "second entry\n"}, {"c.txt", "third entry\n"}};
  auto sample = [](const char* path) {
    return [path](const std::string&) {
      return testsupport::SamplesFor(path, path) ? ReadFileBytes(kFound + path) : std::string();
    };
  };
  auto peer = [](const char* tool, const char* make, const char* name) {
    return [=](const std::string& work) {
      if (!HaveTool(tool) || RunIn(work + "/src", make) != 0) return std::string();
      return ReadFileBytes(work + "/" + name);
    };
  };
  const std::vector<DamageCase> cases = {
      // A header whose check fails is reported; the items behind it still come out.
      {"second-header.rar", [&](const std::string&) { return Corrupt(rar(three), "b.txt"); },
       {{"a.txt", "first entry\n"}, {"c.txt", "third entry\n"}}, {"b.txt"}, ""},
      {"first-header.rar", [&](const std::string&) { return Corrupt(rar(three), "a.txt"); },
       {{"b.txt", "second entry\n"}, {"c.txt", "third entry\n"}}, {"a.txt"}, ""},
      // A name that leaves the target is listed and fails by its own name; the rest comes out.
      {"climbing-name.rar",
       [&](const std::string&) {
         return rar({{"a.txt", "first entry\n"}, {"x/../../evil.txt", "evil\n"}, {"c.txt", "third entry\n"}});
       },
       {{"a.txt", "first entry\n"}, {"c.txt", "third entry\n"}}, {"x", "../evil.txt", "evil.txt"}, "x/../../evil.txt", true},
      // A Unix link whose stored target fails its check is never made: it fails, named by its
      // own line, never under the item before it.
      {"link.rar",
       [&](const std::string&) {
         return rar({{"a.txt", "hello\n", 3, 0100644}, {"link", "a.txt", 3, 0120777, true, 0x12345678}});
       },
       {{"a.txt", "hello\n"}}, {"link"}, "link", true},
      // Damaged data in a solid run: every item it takes with it is an error of its own.
      {"solid.rar", [&](const std::string&) {
         std::string bytes = sample("rar/Rar.solid.rar")("");
         return bytes.empty() ? bytes : Flip(bytes, bytes.size() / 4);
       },
       {{"тест.txt", ""}}, {"exe/test.exe", "jpg/test.jpg"}, "jpg/test.jpg", true},
      // ARJ: a damaged header is passed over to the next one that checks.
      {"header.arj", [&](const std::string& work) { return Corrupt(peer("arj", "arj a -y ../x.arj a.txt d/b.txt c.txt", "x.arj")(work), "b.txt"); },
       {{"c.txt", "a short one\n"}}, {"d/b.txt", "b.txt"}, ""},
      // EGG: a block whose signature is broken leaves its file without data: no empty file.
      {"block.egg", [&](const std::string&) {
         return Corrupt(vesktest::EggTestWriter().Add(EggEntry("a.txt", "some text to pack\n")).Finish(), "\x13\x0C\xB5\x02");
       },
       {}, {"a.txt"}, ""},
      // A cabinet whose header counts no file while its data is there is damaged, not empty.
      {"nofiles.cab", [&](const std::string& work) {
         std::string bytes = peer("gcab", "gcab -c -z ../x.cab a.txt c.txt", "x.cab")(work);
         if (bytes.size() > 0x1D) bytes[0x1C] = bytes[0x1D] = 0;  // cFiles
         return bytes;
       },
       {}, {"a.txt"}, ""},
      // ALZ: the last item cut inside its header.
      {"cut.alz", [&](const std::string&) {
         std::string bytes = sample("alz/store.alz")("");
         size_t last = bytes.rfind("BLZ\x01");
         return last == std::string::npos ? std::string() : bytes.substr(0, last + 10);
       },
       {{"large.txt", ""}}, {"hello.txt"}, ""},
      // A WIM whose header places a resource past the file's end: the 7-Zip side lists the
      // items, and the archive is damaged all the same.
      {"integrity.wim", [&](const std::string& work) {
         std::string bytes = peer("wimcapture", "wimcapture . ../x.wim --compress=none", "x.wim")(work);
         // The integrity table's resource header: size (7 bytes), flags, offset, original size.
         constexpr size_t kIntegrity = 0x7C;
         if (bytes.size() < kIntegrity + 24) return std::string();
         const uint64_t far = bytes.size() * 2, size = 0x100;
         for (int i = 0; i < 8; i++) {
           bytes[kIntegrity + i] = static_cast<char>(i < 7 ? size >> (8 * i) : 0);
           bytes[kIntegrity + 8 + i] = static_cast<char>(far >> (8 * i));
           bytes[kIntegrity + 16 + i] = static_cast<char>(size >> (8 * i));
         }
         return bytes;
       },
       {{"c.txt", "a short one\n"}}, {}, ""},
      // LZH cut inside its third header: the two before it come out.
      {"cut-header.lzh", [](const std::string&) {
         std::string whole = testsupport::BuildLzh({{"", "a.txt", "first\n"}, {"", "b.txt", "second\n"},
                                                    {"", "c.txt", "third\n"}, {"", "e.txt", "fourth\n"}});
         return whole.substr(0, whole.find("-lh0-", whole.find("c.txt") - 30) + 8);
       },
       {{"a.txt", "first\n"}, {"b.txt", "second\n"}}, {"c.txt", "e.txt"}, ""},
      // A program of this system is not an archive, whatever signatures its code holds.
      {"program", [](const std::string&) { return ReadFileBytes("/usr/bin/gzip"); }, {}, {}, ""},
      {"stub", [](const std::string&) { return ReadFileBytes(TAZLO_BIN_DIR "/TazloSfx"); }, {}, {}, ""},
  };
  for (const DamageCase& c : cases) {
    testsupport::ScratchDir work;
    MakeSource(work.path());
    std::string bytes = c.make(work.path());
    if (bytes.empty()) {
      printf("[ SKIPPED  ] %s: its peer or sample is missing\n", c.name);
      continue;
    }
    WriteFileBytes(work / c.name, bytes);
    RunResult listed = RunTazloC({"-l", c.name}, work.path());
    EXPECT_EQ(listed.exitCode, c.listingWhole ? kSuccess : kFailed) << c.name << "\n" << listed.out;
    if (std::string(c.name) == "climbing-name.rar") {
      EXPECT_NE(listed.out.find("x/../../evil.txt"), std::string::npos) << listed.out;
    }
    for (const char* command : {"-t", "-x"}) {
      RunResult run = std::string(command) == "-t" ? RunTazloC({"-t", c.name}, work.path())
                                                   : RunTazloC({"-x", c.name, "out/in"}, work.path());
      EXPECT_EQ(run.exitCode, kFailed) << c.name << " " << command << "\n" << run.out;
      EXPECT_NE(run.out.find(kError), std::string::npos) << c.name << " " << command << "\n" << run.out;
      // The damage of the archive as a whole is said once, though the open and the run both see it.
      const std::string damaged = "Error occured (0x0000000020001008)";
      EXPECT_EQ(run.out.find(damaged), run.out.rfind(damaged)) << c.name << " " << command << "\n" << run.out;
      if (std::string(c.name) == "climbing-name.rar") {
        // Said once, under the item: no second line without a name follows.
        EXPECT_EQ(run.out.find(kError), run.out.rfind(kError)) << command << "\n" << run.out;
      }
      if (!c.failedItem.empty()) {
        std::string line = std::string(command) == "-t" ? "Testing... " : "Extracting... ";
        EXPECT_EQ(LineAfter(run.out, line + c.failedItem).rfind(kError, 0), 0u)
            << c.name << " " << command << ": the error of " << c.failedItem << " stands elsewhere\n" << run.out;
      }
    }
    for (const auto& [item, content] : c.comesOut) {
      std::string path = work.path() + "/out/in/" + item;
      EXPECT_TRUE(fs::is_regular_file(path)) << c.name << ": " << item;
      // An empty content stands for an item of a sample: it must not be empty.
      if (content.empty()) {
        EXPECT_GT(fs::file_size(path), 0u) << c.name << ": " << item;
      } else {
        EXPECT_EQ(ReadFileBytes(path), content) << c.name << ": " << item;
      }
    }
    for (const std::string& item : c.staysOut) {
      struct stat st;
      EXPECT_NE(lstat((work.path() + "/out/in/" + item).c_str(), &st), 0) << c.name << ": " << item;
    }
  }
}

// An LZH has no directory: the 7-Zip side's list ends at a header it cannot read. After an item
// the next byte is the end byte or a header's first: bytes that stand there instead (a header cut
// short, even before its method id is whole, damaged, or text put over the end byte) are damage,
// said by every command (status 1), the items before them whole; so is a level-2 header whose
// CRC fails. Bytes after the end byte hold no entry and are a warning, whatever text they hold;
// padding (zeros, 0x1A), with or without the end byte, is nothing. An LZH of level-3 headers is a
// kind the library does not read.
TEST(TazloCDamage, HeadersTheLibraryStopsAtAreReported) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir work;
  std::vector<testsupport::LzhEntry> entries = {{"", "a.txt", "first\n"}, {"", "b.txt", "second\n"},
                                                {"", "c.txt", "third\n"}, {"", "e.txt", "fourth\n"}};
  const std::string whole = testsupport::BuildLzh(entries);
  for (testsupport::LzhEntry& e : entries) e.headerCrc = true;
  const std::string checked = testsupport::BuildLzh(entries);
  const size_t method = whole.find("-lh0-", whole.find("c.txt") - 30);
  const size_t lastMethod = whole.rfind("-lh0-");
  const size_t lastLevel = lastMethod + 18;
  // The CRC of b.txt's header: after its fixed part and the common header's type.
  const size_t bCrc = checked.find("-lh0-", checked.find("a.txt")) - 2 + 27;
  const std::string noEnd = whole.substr(0, whole.size() - 1);
  const std::string junk = "JUNK appended by a download manager";
  const std::string note = "see the web page\n", phpNote = "see the web page index-php-x.html\n";
  // The last header cut n bytes in, before its method id is whole, or with bytes put inside it.
  auto cutLast = [&](size_t n) { return whole.substr(0, lastMethod - 2 + n); };
  const std::string inserted = std::string(whole).insert(lastMethod + 2, "\x11\x22\x33\x44");
  const struct {
    const char* name;
    std::string bytes;
    const char* code;   // said by every command; empty: nothing
    size_t files;       // what comes out: the first of a.txt, b.txt, c.txt, e.txt, and nothing else
  } cases[] = {
      {"method.lzh", std::string(whole).replace(method, 5, "-zz9-"), "Error occured (0x0000000020001008)", 2},
      {"dash.lzh", std::string(whole).replace(method, 1, "x"), "Error occured (0x0000000020001008)", 2},
      {"junk-no-end.lzh", noEnd + junk, "Error occured (0x0000000020001008)", 4},
      {"byte-no-end.lzh", noEnd + "J", "Error occured (0x0000000020001008)", 4},
      {"junk-after-end.lzh", whole + junk, "Warning (0x0000000020005001)", 4},
      {"padded.lzh", whole + std::string(300, '\0'), "", 4},
      {"padded-no-end.lzh", noEnd + std::string(300, '\x1A'), "", 4},
      {"no-end.lzh", noEnd, "", 4},
      {"last-dash.lzh", std::string(whole).replace(lastMethod, 1, "x"), "Error occured (0x0000000020001008)", 3},
      {"last-method.lzh", std::string(whole).replace(lastMethod, 5, "-zz9-"), "Error occured (0x0000000020001008)", 3},
      {"last-level.lzh", std::string(whole).replace(lastLevel, 1, "\x09"), "Error occured (0x0000000020001008)", 3},
      {"note-no-end.lzh", noEnd + note, "Error occured (0x0000000020001008)", 4},
      {"php-note-no-end.lzh", noEnd + phpNote, "Error occured (0x0000000020001008)", 4},
      {"php-note-after-end.lzh", whole + phpNote, "Warning (0x0000000020005001)", 4},
      {"checked.lzh", checked, "", 4},
      {"cut-1.lzh", cutLast(1), "Error occured (0x0000000020001008)", 3},
      {"cut-2.lzh", cutLast(2), "Error occured (0x0000000020001008)", 3},
      {"cut-4.lzh", cutLast(4), "Error occured (0x0000000020001008)", 3},
      {"cut-6.lzh", cutLast(6), "Error occured (0x0000000020001008)", 3},
      {"inserted.lzh", inserted, "Error occured (0x0000000020001008)", 3},
      {"checked-name.lzh", std::string(checked).replace(checked.find("c.txt"), 1, "d"),
       "Error occured (0x0000000020001008)", 2},
      {"checked-crc.lzh", std::string(checked).replace(bCrc, 1, 1, static_cast<char>(checked[bCrc] ^ 0x55)),
       "Error occured (0x0000000020001008)", 1},
  };
  for (const auto& c : cases) {
    WriteFileBytes(work / c.name, c.bytes);
    const bool fails = std::string(c.code).rfind("Error", 0) == 0;
    for (const char* command : {"-l", "-t", "-x"}) {
      fs::remove_all(work / "out");
      RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", c.name, "out"}, work.path())
                                                   : RunTazloC({command, c.name}, work.path());
      SCOPED_TRACE(std::string(c.name) + " " + command + "\n" + run.out);
      EXPECT_EQ(run.exitCode, fails ? kFailed : kSuccess);
      if (*c.code) {
        EXPECT_NE(run.out.find(c.code), std::string::npos);
      } else {
        EXPECT_EQ(run.out.find("(0x"), std::string::npos);
      }
      if (std::string(command) == "-x") {
        std::string files;
        const char* names[] = {"a.txt", "b.txt", "c.txt", "e.txt"};
        for (size_t i = 0; i < c.files; i++) files += (i ? " " : "") + std::string(names[i]);
        EXPECT_EQ(FileNamesUnder(work / "out"), files);
        EXPECT_EQ(ReadFileBytes(work / "out/a.txt"), "first\n");
        if (c.files > 1) EXPECT_EQ(ReadFileBytes(work / "out/b.txt"), "second\n");
      }
    }
  }

  const std::string level3 = kFound + "lzh/test_read_format_lha_header3.lzh";
  if (!fs::exists(level3)) GTEST_SKIP() << "no found sample at " << level3;
  RunResult unsupported = RunTazloC({"-l", level3}, work.path());
  EXPECT_EQ(unsupported.exitCode, kFailed) << unsupported.out;
  // The library's "format not supported" (72), not a damaged archive.
  EXPECT_NE(unsupported.out.find("Error occured (0x0000000040000048)"), std::string::npos) << unsupported.out;
}

// A level-1 header may carry, and a level-2 header does, a CRC-16 of the whole header in its
// common extended header; the 7-Zip side checks neither, and frames a level-2 header by its
// extended headers whatever its size field says. A header that fails its CRC (a byte its sum does
// not cover, a level-2 size field off by a few bytes or running past the file's end), or whose
// level-2 size field says another end than its extended headers (a CRC counted over that field
// then passes), is damage on
// every command (status 1), as a level-2 header without a CRC is, or one whose size field says 0,
// or a header that names its file twice: only the items before it are
// listed, tested and written. A level-1 header without a CRC stands on its sum. lhasa ends its list at
// such a header, with a status of 0 (a CRC error, status 1, where it takes the data from the
// wrong size), and reads the sound ones whole.
TEST(TazloCDamage, LzhHeadersThatFailTheirCrcOrSizeAreReported) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir work;
  // a.txt's header always carries the CRC; b.txt's and c.txt's as told.
  auto build = [](int level, bool headerCrc) {
    std::vector<testsupport::LzhEntry> entries = {{"", "a.txt", "first\n"}, {"", "b.txt", "second\n"},
                                                  {"", "c.txt", "third\n"}};
    for (testsupport::LzhEntry& e : entries) e.unixMode = 0100644, e.level = level, e.headerCrc = headerCrc;
    entries[0].headerCrc = true;
    return testsupport::BuildLzh(entries);
  };
  const std::string level1 = build(1, true), level1Plain = build(1, false), level2 = build(2, true),
                    level2Plain = build(2, false);
  // Flips bits of the byte at at in b.txt's header (which starts after a.txt's data).
  auto flip = [](std::string bytes, size_t at) {
    bytes[bytes.find("first\n") + 6 + at] ^= 0x02;
    return bytes;
  };
  // Adds to the size field of the level-2 header of b.txt.
  auto resize = [](std::string bytes, int by) {
    const size_t at = bytes.find("first\n") + 6;
    const int size = static_cast<unsigned char>(bytes[at]) + 256 * static_cast<unsigned char>(bytes[at + 1]) + by;
    bytes[at] = static_cast<char>(size & 0xFF);
    bytes[at + 1] = static_cast<char>((size >> 8) & 0xFF);
    return bytes;
  };
  // Adds to that size field and counts the CRC again over the header as its extended headers
  // frame it (what the handler reads), or as far as the new size says (what lhasa and bsdtar
  // read), so that the CRC agrees with the changed field.
  auto resizeCounted = [](const std::string& bytes, int by, bool toNewSize) {
    return testsupport::ResizeLzhHeader(bytes, bytes.find("first\n") + 6, by, toNewSize);
  };
  // Sets the byte at at in b.txt's header.
  auto set = [](std::string bytes, size_t at, char value) {
    bytes[bytes.find("first\n") + 6 + at] = value;
    return bytes;
  };
  // A level-2 size field whose low byte is 0, as the end byte is.
  auto zeroSize = [](std::string bytes) {
    bytes[bytes.find("first\n") + 6] = '\0';
    return bytes;
  };
  // In b.txt's level-1 header: the basic part of 27 bytes and the name, then the common header's
  // size, type and CRC, then the Unix mode header's size, type and mode.
  const size_t crc1 = 27 + 5 + 1, mode1 = crc1 + 2 + 2 + 1 + 1;
  // In b.txt's level-2 header: the fixed part of 26 bytes, the common header's type and CRC.
  const size_t crc2 = 26 + 1, time2 = 15;
  const struct {
    const char* name;
    std::string bytes;
    bool damaged;      // status 1 and the library's error, on every command; only a.txt, before
                       // the damaged header, is listed, tested and written
    size_t peerTested; // the items `lha t` passes
  } cases[] = {
      {"level1-crc.lzh", level1, false, 3},
      {"level1-crc-mode.lzh", flip(level1, mode1), true, 1},
      {"level1-crc-field.lzh", flip(level1, crc1), true, 1},
      {"level1-plain-mode.lzh", flip(level1Plain, mode1 - 5), false, 3},
      {"level2-size-plus2.lzh", resize(level2, 2), true, 1},
      {"level2-size-minus3.lzh", resize(level2, -3), true, 1},
      {"level2-size-past-end.lzh", resize(level2, 0xF000), true, 1},
      {"level2-size-zero.lzh", zeroSize(level2), true, 1},
      {"level2-time.lzh", flip(level2, time2), true, 1},
      {"level2-crc-field.lzh", flip(level2, crc2), true, 1},
      {"level2-plain-size-plus2.lzh", resize(level2Plain, 2), true, 1},
      // A size field that says another end than the extended headers, its CRC counted over the
      // changed field: the handler reads every entry right, lhasa and bsdtar fail the header.
      {"level2-counted-minus3.lzh", resizeCounted(level2, -3, false), true, 1},
      {"level2-counted-minus1.lzh", resizeCounted(level2, -1, false), true, 1},
      {"level2-counted-plus1.lzh", resizeCounted(level2, 1, false), true, 1},
      {"level2-counted-plus3.lzh", resizeCounted(level2, 3, false), true, 1},
      {"level2-counted-past-end.lzh", resizeCounted(level2, 5000, false), true, 1},
      // Counted as far as the new size goes: lhasa then takes b.txt's data from the wrong place.
      {"level2-counted-to-minus3.lzh", resizeCounted(level2, -3, true), true, 1},
      {"level2-counted-to-plus1.lzh", resizeCounted(level2, 1, true), true, 1},
      {"level2-counted-to-plus3.lzh", resizeCounted(level2, 3, true), true, 1},
      // The common header's type turned into a name header's: the CRC's two bytes would name the
      // file (a second time, beside a level-1 basic part's name), and a level-2 header is left
      // without its CRC. lhasa takes one of the names, bsdtar fails the level-2 header.
      {"level1-crc-type.lzh", set(level1, crc1 - 1, '\x01'), true, 3},
      {"level2-crc-type.lzh", set(level2, crc2 - 1, '\x01'), true, 3},
      {"level2-no-crc.lzh", level2Plain, true, 3},
  };
  for (const auto& c : cases) {
    WriteFileBytes(work / c.name, c.bytes);
    for (const char* command : {"-l", "-t", "-x"}) {
      fs::remove_all(work / "out");
      RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", c.name, "out"}, work.path())
                                                   : RunTazloC({command, c.name}, work.path());
      SCOPED_TRACE(std::string(c.name) + " " + command + "\n" + run.out);
      EXPECT_EQ(run.exitCode, c.damaged ? kFailed : kSuccess);
      if (c.damaged) {
        EXPECT_NE(run.out.find("Error occured (0x0000000020001008)"), std::string::npos);
      } else {
        EXPECT_EQ(run.out.find("(0x"), std::string::npos);
      }
      if (std::string(command) != "-x") {
        EXPECT_NE(run.out.find("a.txt"), std::string::npos);
        EXPECT_EQ(run.out.find("b.txt") == std::string::npos, c.damaged);
        EXPECT_EQ(run.out.find("c.txt") == std::string::npos, c.damaged);
      } else {
        EXPECT_EQ(FileNamesUnder(work / "out"), c.damaged ? "a.txt" : "a.txt b.txt c.txt");
        EXPECT_EQ(ReadFileBytes(work / "out/a.txt"), "first\n");
        if (!c.damaged) {
          EXPECT_EQ(ReadFileBytes(work / "out/b.txt"), "second\n");
          EXPECT_EQ(ReadFileBytes(work / "out/c.txt"), "third\n");
        }
      }
    }
    if (HaveTool("lha")) {
      const std::string peer = testsupport::RunOutput(work.path(), std::string("lha t ") + c.name);
      size_t tested = 0;
      for (size_t at = peer.find("- Tested"); at != std::string::npos; at = peer.find("- Tested", at + 1)) tested++;
      EXPECT_EQ(tested, c.peerTested) << c.name << "\n" << peer;
    }
  }
}

// A level-2 header of 256 bytes has a size field whose low byte is 0, as the end byte is. Without
// a byte more it is sound: every entry is listed, tested and written whole, as 7z and lhasa read
// it. LHa pads such a header with one byte, counted in its size: the 7-Zip side reads that byte as
// the entry's data, so the entry fails its CRC and the list ends after it, as 7z gives it.
TEST(TazloCDamage, AnLzhLevel2HeaderOf256BytesIsReadByItsExtendedHeaders) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir work;
  // The second header is 34 bytes and its name.
  const std::string longName = std::string(218, 'b') + ".txt";
  const std::string bare =
      testsupport::BuildLzh({{"", "a.txt", "first\n"}, {"", longName, "second\n"}, {"", "c.txt", "third\n"}});
  const size_t at = bare.find("first\n") + 6;
  ASSERT_EQ(bare.substr(at, 2), std::string("\x00\x01", 2));
  const std::string padded = testsupport::ResizeLzhHeader(std::string(bare).insert(at + 256, 1, '\0'), at, 1, true);
  const struct {
    const char* name;
    std::string bytes;
    bool sound;  // else status 1: 0x20001008 on every command, 0x20004002 for the long name's
                 // data, and only a.txt written
  } cases[] = {{"bare-256.lzh", bare, true}, {"padded-256.lzh", padded, false}};
  for (const auto& c : cases) {
    WriteFileBytes(work / c.name, c.bytes);
    for (const char* command : {"-l", "-t", "-x"}) {
      fs::remove_all(work / "out");
      const bool extract = std::string(command) == "-x";
      RunResult run = extract ? RunTazloC({"-x", c.name, "out"}, work.path()) : RunTazloC({command, c.name}, work.path());
      SCOPED_TRACE(std::string(c.name) + " " + command + "\n" + run.out);
      EXPECT_EQ(run.exitCode, c.sound ? kSuccess : kFailed);
      if (c.sound) {
        EXPECT_EQ(run.out.find("(0x"), std::string::npos);
      } else {
        EXPECT_NE(run.out.find("Error occured (0x0000000020001008)"), std::string::npos);
        if (std::string(command) != "-l")
          EXPECT_NE(run.out.find("Error occured (0x0000000020004002)"), std::string::npos);
      }
      if (!extract) {
        EXPECT_EQ(run.out.find("c.txt") != std::string::npos, c.sound);
      } else {
        EXPECT_EQ(FileNamesUnder(work / "out"), c.sound ? "a.txt " + longName + " c.txt" : "a.txt");
        EXPECT_EQ(ReadFileBytes(work / "out/a.txt"), "first\n");
        if (c.sound) {
          EXPECT_EQ(ReadFileBytes(work / ("out/" + longName)), "second\n");
          EXPECT_EQ(ReadFileBytes(work / "out/c.txt"), "third\n");
        }
      }
    }
    if (HaveTool("7z")) {
      const std::string peer = testsupport::RunOutput(work.path(), std::string("7z t ") + c.name);
      EXPECT_EQ(peer.find("Everything is Ok") != std::string::npos, c.sound) << c.name << "\n" << peer;
    }
  }
}

// A zip or a tar, plain or compressed, whose file ends inside an entry's data (a download that
// stopped) says so alike on every command: the archive is cut short (0x40000055), and the entry the
// cut fell in is cut short too, never a failed check; the run fails, and the entries before the cut
// come out.
TEST(TazloCDamage, AnArchiveCutInsideAnEntrysDataIsCutShortOnEveryCommand) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  for (const char* tool : {"zip", "tar", "gzip", "xz", "bzip2"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::ScratchDir work;
  // Data that does not compress: a cut at a share of any of these files falls at about the same
  // place of the tar, inside m2.bin (bzip2 -1 decodes its blocks of 100 KB whole, up to the cut).
  ASSERT_EQ(RunIn(work.path(), "mkdir src && for n in 1 2 3; do head -c 150000 /dev/urandom > src/m$n.bin; done && "
                               "cd src && zip -q -0 ../whole.zip m1.bin m2.bin m3.bin && "
                               "tar cf ../whole.tar m1.bin m2.bin m3.bin && cd .. && gzip -k whole.tar && "
                               "xz -k whole.tar && bzip2 -1 -k whole.tar"),
            0);
  for (const char* kind : {"zip", "tar", "tar.gz", "tar.xz", "tar.bz2"}) {
    const std::string archive = std::string("cut.") + kind;
    WriteFileBytes(work / archive, ReadFileBytes(work / ("whole." + std::string(kind))).substr(0, 260000));
    const std::string cutShort = "Error occured (0x0000000040000055)";
    for (const char* command : {"-l", "-t", "-x"}) {
      fs::remove_all(work / "out");
      RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", archive, "out"}, work.path())
                                                   : RunTazloC({command, archive}, work.path());
      SCOPED_TRACE(archive + " " + command + "\n" + run.out);
      EXPECT_EQ(run.exitCode, kFailed);
      const size_t opened = run.out.find(cutShort);
      ASSERT_NE(opened, std::string::npos);
      EXPECT_EQ(run.out.find("(0x0000000020004002)"), std::string::npos) << "no failed check";
      EXPECT_EQ(run.out.find("(0x0000000020001008)"), std::string::npos);
      if (std::string(command) == "-l") continue;
      // The entry the cut fell in says it too, after its line.
      const size_t entry = run.out.find("m2.bin\n");
      ASSERT_NE(entry, std::string::npos);
      EXPECT_NE(run.out.find(cutShort, entry), std::string::npos);
      if (std::string(command) == "-x") {
        EXPECT_EQ(ReadFileBytes(work / "out/m1.bin"), ReadFileBytes(work / "src/m1.bin"));
        EXPECT_FALSE(fs::exists(work / "out/m2.bin"));
      }
    }
  }
}

// A RAR entry whose data the archive does not hold (cut off, its header claiming more) is damage,
// status 1, whatever its flags say: no password is asked for it, so the run never ends as a
// cancellation. An encrypted entry whose data is there still asks.
TEST(TazloCDamage, ARarEntryCutOffAsksNoPassword) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  testsupport::ScratchDir work;
  rartest::RarEntry plain{"a.txt", "plain text\n"}, cut{"b.txt", "flagged\n"};
  cut.encryptedFlag = true;
  cut.packedExtra = 4096;
  for (bool solid : {false, true}) {
    WriteFileBytes(work / "cut.rar", rartest::MakeRar({plain, cut}, solid));
    for (const char* command : {"-t", "-x"}) {
      fs::remove_all(work / "out");
      RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", "cut.rar", "out"}, work.path())
                                                   : RunTazloC({command, "cut.rar"}, work.path());
      SCOPED_TRACE(std::string(solid ? "solid " : "") + command + "\n" + run.out);
      EXPECT_EQ(run.exitCode, kFailed);
      EXPECT_EQ(run.out.find("Enter password"), std::string::npos);
      EXPECT_EQ(run.out.find("Canceled."), std::string::npos);
      EXPECT_NE(run.out.find("Error occured (0x0000000040000055)"), std::string::npos);
      if (std::string(command) == "-x") {
        EXPECT_EQ(ReadFileBytes(work / "out/a.txt"), "plain text\n");
        EXPECT_FALSE(fs::exists(work / "out/b.txt"));
      }
    }
  }
  cut.packedExtra = 0;
  WriteFileBytes(work / "locked.rar", rartest::MakeRar({plain, cut}));
  RunResult locked = RunTazloC({"-t", "locked.rar"}, work.path());
  EXPECT_NE(locked.out.find("Enter password"), std::string::npos) << locked.out;
}

// A WIM header that places its lookup table or XML data past the file's end (the 7-Zip library
// refuses it, asking for an impossible allocation) is damage, never a kind that is not read.
TEST(TazloCDamage, WimHeaderPastTheFileIsDamageNotAKind) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex is not installed";
  testsupport::ScratchDir work;
  ASSERT_EQ(RunIn(work.path(), "mkdir -p src/sub && echo hello > src/sub/c.txt && echo top > src/a.txt && "
                               "wimlib-imagex capture src x.wim >/dev/null"),
            0);
  const std::string wim = ReadFileBytes(work.path() + "/x.wim");
  // The top bytes of the lookup table's size, of the XML data's offset and of its size.
  for (size_t at : {size_t{54}, size_t{86}, size_t{78}}) {
    std::string damaged = wim;
    damaged[at] = 0x7F;
    WriteFileBytes(work.path() + "/d.wim", damaged);
    for (const char* command : {"-l", "-t"}) {
      RunResult run = RunTazloC({command, "d.wim"}, work.path());
      EXPECT_EQ(run.exitCode, kFailed) << at << " " << command << "\n" << run.out;
      EXPECT_NE(run.out.find("Error occured (0x0000000040000003)"), std::string::npos) << at << " " << command << "\n" << run.out;
    }
  }
}

// A WIM whose image metadata cannot be read is damaged on every command, whichever kind it is.
TEST(TazloCDamage, WimWithDamagedMetadataIsDamaged) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex is not installed";
  testsupport::ScratchDir work;
  // The metadata resource lies right after the two files' data (6 bytes each, from byte 208).
  ASSERT_EQ(RunIn(work.path(), "mkdir -p src/sub && echo hello > src/sub/c.txt && echo world > src/a.txt && "
                               "wimlib-imagex capture src lzx.wim >/dev/null && "
                               "wimlib-imagex capture src xpress.wim --compress=xpress >/dev/null && "
                               "wimlib-imagex capture src none.wim --compress=none >/dev/null"),
            0);
  // The uncompressed one is the extraction library's, whose only check of what the entries
  // hold beyond their framing is the metadata's hash: there the root entry's creation time is
  // changed (the metadata starts at 220, the root entry 8 bytes in, its creation time 40 bytes
  // into that), which no other guard reads.
  for (const char* name : {"lzx.wim", "xpress.wim", "none.wim"}) {
    std::string wim = ReadFileBytes(work.path() + "/" + name);
    ASSERT_GT(wim.size(), 300u);
    if (std::string(name) == "none.wim") {
      wim[220 + 8 + 40] = static_cast<char>(wim[220 + 8 + 40] ^ 0x01);
    } else {
      for (size_t at = 230; at < 238; ++at) wim[at] = static_cast<char>(wim[at] ^ 0xFF);
    }
    WriteFileBytes(work.path() + "/d.wim", wim);
    for (const char* command : {"-l", "-t", "-x"}) {
      std::vector<std::string> args = {command, "d.wim"};
      if (std::string(command) == "-x") args.push_back("out");
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, kFailed) << name << " " << command << "\n" << run.out;
      EXPECT_NE(run.out.find("Error occured (0x0000000040000003)"), std::string::npos) << name << " " << command << "\n" << run.out;
    }
  }
}

// A WIM whose header counts an image that cannot be reached (a byte inserted ahead of its
// metadata, which shifts everything the header points to; a lookup-table entry that no longer
// marks the metadata, or places it in another part of a split set) is damaged on every
// command, whichever kind it is: never the XML data alone, or the image's files as deleted
// ones, with "Completed.". So is one whose header counts no image while it holds one, which
// wimverify fails.
TEST(TazloCDamage, WimWithUnreachableImageIsDamaged) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex is not installed";
  testsupport::ScratchDir work;
  ASSERT_EQ(RunIn(work.path(), "mkdir -p src/sub && echo hello > src/sub/c.txt && echo world > src/a.txt && "
                               "wimlib-imagex capture src lzx.wim >/dev/null && "
                               "wimlib-imagex capture src none.wim --compress=none >/dev/null"),
            0);
  auto le64 = [](const std::string& s, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return v;
  };
  for (const char* name : {"lzx.wim", "none.wim"}) {
    const std::string wim = ReadFileBytes(work.path() + "/" + name);
    // The lookup table (its offset at 56) holds 50-byte entries: flags at 7, part number at 24.
    const size_t table = le64(wim, 56);
    size_t metadata = std::string::npos;
    for (size_t at = table; at + 50 <= wim.size() && metadata == std::string::npos; at += 50)
      if (wim[at + 7] & 2) metadata = at;
    ASSERT_NE(metadata, std::string::npos) << name;
    std::string unmarked = wim;
    unmarked[metadata + 7] = static_cast<char>(unmarked[metadata + 7] & ~2);
    std::string otherPart = wim;
    otherPart[metadata + 24] = 2;
    std::string noImage = wim;
    noImage[44] = 0;  // the image count
    const struct {
      const char* what;
      std::string bytes;
    } cases[] = {{"a byte inserted", wim.substr(0, 210) + "X" + wim.substr(210)},
                 {"metadata unmarked", unmarked},
                 {"metadata in part 2", otherPart},
                 {"no image counted", noImage}};
    for (const auto& c : cases) {
      WriteFileBytes(work.path() + "/d.wim", c.bytes);
      for (const char* command : {"-l", "-t", "-x"}) {
        SCOPED_TRACE(std::string(name) + ", " + c.what + ": " + command);
        std::vector<std::string> args = {command, "d.wim"};
        if (std::string(command) == "-x") args.push_back("out");
        RunResult run = RunTazloC(args, work.path());
        EXPECT_EQ(run.exitCode, kFailed) << run.out;
        EXPECT_NE(run.out.find("Error occured (0x0000000040000003)"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Completed."), std::string::npos) << run.out;
      }
      EXPECT_FALSE(fs::exists(work.path() + "/out/[1].xml"));
      fs::remove_all(work.path() + "/out");
    }
  }
}


// An entry whose data offset lies where the file has none (one that reads as negative, with
// bit 63 set, or all ones, or past the end) is damage on every command, and the archive's
// symbolic link changes nothing: listing, testing and extracting fail, the other entries come
// out, and nothing of it is written. A WIM (LZX and uncompressed) has its lookup entry's
// offset changed, a zip64 its second entry's local header offset.
TEST(TazloCDamage, AnEntryWhoseDataLiesOutsideTheFileFailsEveryCommand) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("wimlib-imagex") || !HaveTool("zip")) GTEST_SKIP() << "wimlib-imagex and zip are needed";
  testsupport::ScratchDir work;
  ASSERT_EQ(RunIn(work.path(), "mkdir src && echo hello > src/a.txt && echo world > src/b.txt && "
                               "ln -s a.txt src/link && wimlib-imagex capture src lzx.wim >/dev/null && "
                               "wimlib-imagex capture src none.wim --compress=none >/dev/null && "
                               "cd src && zip -q -y -fz ../z.zip a.txt b.txt link"),
            0);
  const std::string lzx = ReadFileBytes(work.path() + "/lzx.wim"), none = ReadFileBytes(work.path() + "/none.wim"),
                    zip = ReadFileBytes(work.path() + "/z.zip");
  constexpr uint64_t kBit63 = 1ull << 63, kAllOnes = ~0ull, kFar = 1ull << 40;
  const uint64_t hello = lzx.find("hello\n"), noneHello = none.find("hello\n");
  const uint64_t world = testsupport::LittleEndian(zip, zip.find("PK\x01\x02", zip.find("PK\x01\x02") + 4) + 42, 4);
  const struct {
    const char* name;
    std::string bytes;
    const char* lost;  // the entry whose data is not there
    std::vector<std::string> out;
  } cases[] = {
      {"neg.wim", testsupport::WimResourceAt(lzx, "hello\n", hello | kBit63), "a.txt", {"b.txt", "link"}},
      {"ones.wim", testsupport::WimResourceAt(lzx, "hello\n", kAllOnes), "a.txt", {"b.txt", "link"}},
      {"far.wim", testsupport::WimResourceAt(lzx, "hello\n", kFar), "a.txt", {"b.txt", "link"}},
      {"neg-none.wim", testsupport::WimResourceAt(none, "hello\n", noneHello | kBit63), "a.txt", {"b.txt", "link"}},
      {"ones-none.wim", testsupport::WimResourceAt(none, "hello\n", kAllOnes), "a.txt", {"b.txt", "link"}},
      {"neg.zip", testsupport::ZipLocalHeaderAt(zip, 1, world | kBit63), "b.txt", {"a.txt", "link"}},
      {"ones.zip", testsupport::ZipLocalHeaderAt(zip, 1, kAllOnes), "b.txt", {"a.txt", "link"}},
      {"far.zip", testsupport::ZipLocalHeaderAt(zip, 1, kFar), "b.txt", {"a.txt", "link"}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    WriteFileBytes(work.path() + "/" + c.name, c.bytes);
    for (const char* command : {"-l", "-t", "-x"}) {
      SCOPED_TRACE(std::string(c.name) + " " + command);
      fs::remove_all(work.path() + "/out");
      std::vector<std::string> args = {command, c.name};
      if (std::string(command) == "-x") args.push_back("out");
      RunResult run = RunTazloC(args, work.path());
      EXPECT_EQ(run.exitCode, kFailed) << run.out;
      EXPECT_NE(run.out.find(kError), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("Completed."), std::string::npos) << run.out;
      if (std::string(command) != "-x") continue;
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(work.path() + "/out")) names.push_back(entry.path().filename());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.out) << c.lost << " came out\n" << run.out;
    }
  }
}
