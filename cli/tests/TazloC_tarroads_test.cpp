// Every tar is read by the extraction library's reader; a long tar once went to the 7-Zip side's
// reader, and a compressed one still comes through the 7-Zip side's decoder. The same damaged or
// unusual tar, short, padded past 200 headers and inside a gzip file, gets one status, one set of
// codes and one tree from -l, -t and -x, whatever its shape; so do mutants of sound tars of every
// writer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TarTestWriter.h"
#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;
using testsupport::HaveTool;
using testsupport::RunIn;
using testsupport::TreeDifference;

// Members put before a tar to make it a long one (past where the readers once changed): folders,
// so that a run that fails keeps no file in either shape.
constexpr int kPadMembers = 205;
const std::string kEnd(1024, '\0');

std::string Padding() {
  static const std::string padding = [] {
    std::string members;
    for (int i = 0; i < kPadMembers; i++) members += TarMember("pad/" + std::to_string(i) + "/", '5', "", "", "0000755");
    return members;
  }();
  return padding;
}

// What one command said and left.
struct Outcome {
  int status = -1;
  std::set<std::string> codes;
  std::map<std::string, std::string> tree;
};

Outcome RunCommand(const std::string& work, const std::string& archive, const std::string& command) {
  const std::string out = work + "/out";
  fs::remove_all(out);
  const RunResult run = command == "-x" ? RunTazloC({"-x", archive, out}, work) : RunTazloC({command, archive}, work);
  Outcome outcome;
  outcome.status = run.exitCode;
  for (size_t at = 0; (at = run.out.find("(0x", at)) != std::string::npos; at += 3)
    outcome.codes.insert(run.out.substr(at + 1, 18));
  // A leak or a memory error the sanitizer saw, said as a code no road may give.
  if (run.out.find("ERROR: LeakSanitizer") != std::string::npos || run.out.find("ERROR: AddressSanitizer") != std::string::npos)
    outcome.codes.insert("sanitizer");
  if (command == "-x") {
    for (const auto& [name, what] : testsupport::TreeOf(out))
      if (name.compare(0, 4, "/pad") != 0) outcome.tree[name] = what;
  }
  return outcome;
}

std::string Codes(const std::set<std::string>& codes) {
  std::string text;
  for (const std::string& code : codes) text += code + " ";
  return text;
}

// Differences between two outcomes of one command, one line each; empty when alike.
std::string Difference(const Outcome& model, const Outcome& other) {
  std::string text;
  if (model.status != other.status)
    text += "status " + std::to_string(model.status) + " against " + std::to_string(other.status) + "\n";
  if (model.codes != other.codes) text += "codes " + Codes(model.codes) + "against " + Codes(other.codes) + "\n";
  text += TreeDifference(model.tree, other.tree);
  return text;
}

// The outcomes of the commands on a tar on each road: "short" as it is, "long" padded past the
// switch, and "gz" inside a gzip file when asked.
std::map<std::string, std::map<std::string, Outcome>> RunRoads(const std::string& work, const std::string& tar,
                                                               bool withGzip,
                                                               std::vector<std::string> commands = {"-l", "-t", "-x"}) {
  WriteFileBytes(work + "/short.tar", tar);
  WriteFileBytes(work + "/long.tar", Padding() + tar);
  std::vector<std::string> roads = {"short.tar", "long.tar"};
  if (withGzip && RunIn(work, "gzip -n -c short.tar > short.tar.gz") == 0) roads.push_back("short.tar.gz");
  std::map<std::string, std::map<std::string, Outcome>> outcomes;
  for (const std::string& road : roads)
    for (const std::string& command : commands) outcomes[command][road] = RunCommand(work, road, command);
  return outcomes;
}

// What differs from the short tar's outcome on the other roads, per command.
std::string RoadsDisagree(const std::map<std::string, std::map<std::string, Outcome>>& outcomes) {
  std::string text;
  for (const auto& [command, roads] : outcomes)
    for (const auto& [road, outcome] : roads)
      if (std::string d = Difference(roads.at("short.tar"), outcome); !d.empty())
        text += command + " short.tar against " + road + ":\n" + d;
  return text;
}

TarFields Fields(const std::string& name, const std::string& data) {
  TarFields fields;
  fields.name = name;
  fields.data = data;
  return fields;
}

TarFields With(TarFields fields, void (*change)(TarFields&)) {
  change(fields);
  return fields;
}

}  // namespace

// Each damaged or unusual tar: one verdict and one tree in every shape, and the verdict the 7-Zip
// side's reader, GNU tar and bsdtar give. An entry of an empty name, or one that climbs out of
// the target, is refused where it would be written (-x) and the rest comes out; a test (-t)
// checks that the archive is whole, as tar -t does, and passes it. A number field that holds no
// number, or a pax size that is no size, is damage. A folder has no data whatever its size field
// says; an old tar's file entry whose name ends in '/' is a folder.
TEST(TazloCTarRoads, EachDamagedOrUnusualTarGetsOneVerdictOnEveryRoad) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip is needed";
  const std::string a = TarMember("a.txt", '0', "alpha\n"), b = TarMember("b.txt", '0', "beta\n");
  const std::string c = TarMember("c.txt", '0', "gamma\n");
  constexpr int kOk = 0, kFail = 1;
  const std::string badData = "0x0000000020001008", refused = "0x0000000020002001";
  const struct {
    const char* name;
    std::string body;
    int list, test, extract;  // statuses of -l, -t, -x
    std::string code;         // said by -x
    std::vector<std::string> out, notOut;
  } cases[] = {
      {"empty name", a + TarMember("", '0', "zz") + b, kOk, kOk, kFail, refused, {"/a.txt", "/b.txt"}, {}},
      {"climbs out", a + TarMember("../x", '0', "x") + b, kOk, kOk, kFail, refused, {"/a.txt", "/b.txt"}, {"/x"}},
      {"size of letters", a + TarEntry(With(Fields("c.txt", ""), [](TarFields& f) { f.size = "TTTTTTTTTTTT"; })) + b,
       kFail, kFail, kFail, badData, {"/a.txt"}, {"/b.txt", "/c.txt"}},
      {"size digit 8", a + TarEntry(With(Fields("c.txt", ""), [](TarFields& f) { f.size = "00000000008"; })) + b,
       kFail, kFail, kFail, badData, {"/a.txt"}, {"/b.txt"}},
      {"mode of letters", a + TarEntry(With(Fields("c.txt", "cc"), [](TarFields& f) { f.mode = "ZZZZZZZ"; })) + b,
       kFail, kFail, kFail, badData, {"/a.txt"}, {"/b.txt", "/c.txt"}},
      {"time of letters", a + TarEntry(With(Fields("c.txt", "cc"), [](TarFields& f) { f.mtime = "abcdefghijk"; })) + b,
       kFail, kFail, kFail, badData, {"/a.txt"}, {"/b.txt", "/c.txt"}},
      {"folder with a size", a + TarEntry(With(Fields("d/", ""), [](TarFields& f) { f.type = '5', f.size = "00000001000"; })) +
                                 TarMember("h", '1', "", "a.txt") + b,
       kOk, kOk, kOk, "", {"/a.txt", "/d", "/h", "/b.txt"}, {}},
      {"old tar's folder", TarEntry(With(Fields("d/", ""), [](TarFields& f) { f.magic = ""; })) +
                               TarEntry(With(Fields("d/x.txt", "x"), [](TarFields& f) { f.magic = ""; })) + b,
       kOk, kOk, kOk, "", {"/d", "/d/x.txt", "/b.txt"}, {}},
      {"old tar's folder of type NUL", TarEntry(With(Fields("d/", ""), [](TarFields& f) { f.magic = "", f.type = '\0'; })) +
                                           TarEntry(With(Fields("d/x.txt", "x"), [](TarFields& f) { f.magic = "", f.type = '\0'; })),
       kOk, kOk, kOk, "", {"/d", "/d/x.txt"}, {}},
      {"pax size -1", a + TarMember("PaxHeaders/c", 'x', PaxRecord("size", "-1")) + c + b, kFail, kFail, kFail, badData,
       {"/a.txt"}, {}},
      {"pax size of 20 digits", a + TarMember("PaxHeaders/c", 'x', PaxRecord("size", std::string(20, '9'))) + c + b,
       kFail, kFail, kFail, badData, {"/a.txt"}, {}},
      {"hard link with data", a + TarMember("h", '1', "zz", "a.txt") + b, kFail, kFail, kFail, badData, {"/a.txt"}, {}},
      {"bad checksum", a + [&] { std::string m = c; m[0] = 'C'; return m; }() + b, kFail, kFail, kFail, badData,
       {"/a.txt"}, {"/b.txt"}},
      // A link whose records carry a sparse map is a link; the map is a flaw of its header.
      {"sparse records on a link",
       GnuSparseMember("s.bin", {{0, 4}}, 4, "data") +
           TarMember("PaxHeaders/l", 'x', PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                                              PaxRecord("GNU.sparse.realsize", "0")) +
           TarMember("l", '2', "", "s.bin") + b,
       kFail, kFail, kFail, badData, {"/s.bin", "/l", "/b.txt"}, {}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    testsupport::ScratchDir work;
    const auto outcomes = RunRoads(work.path(), t.body + kEnd, true);
    EXPECT_EQ(RoadsDisagree(outcomes), "");
    const Outcome& list = outcomes.at("-l").at("short.tar");
    const Outcome& test = outcomes.at("-t").at("short.tar");
    const Outcome& extract = outcomes.at("-x").at("short.tar");
    EXPECT_EQ(list.status, t.list);
    EXPECT_EQ(test.status, t.test);
    EXPECT_EQ(extract.status, t.extract);
    if (!t.code.empty()) EXPECT_TRUE(extract.codes.count(t.code)) << Codes(extract.codes);
    for (const auto& [command, roads] : outcomes)
      for (const auto& [road, outcome] : roads) EXPECT_FALSE(outcome.codes.count("sanitizer")) << command << " " << road;
    for (const std::string& name : t.out) EXPECT_TRUE(extract.tree.count(name)) << name;
    // Every "d" of the table is a folder, an old tar's too.
    if (extract.tree.count("/d")) EXPECT_NE(extract.tree.at("/d").find("folder"), std::string::npos);
    for (const std::string& name : t.notOut) EXPECT_FALSE(extract.tree.count(name)) << name;
  }
}

namespace {

// A sound tar of one writer: folders, files, a symbolic and a hard link, a long name where the
// format holds one.
std::string SoundTar(const std::string& work, const std::string& writer) {
  const std::string src = work + "/src";
  fs::create_directories(src + "/d/e");
  WriteFileBytes(src + "/d/a.txt", "alpha\n");
  WriteFileBytes(src + "/d/e/c.txt", std::string(700, 'c'));
  WriteFileBytes(src + "/d/" + std::string(writer == "v7" || writer == "ustar" ? 60 : 120, 'n'), "long\n");
  const std::string tar = writer == "bsdtar" ? "bsdtar -cf ../sound.tar d"
                                             : "tar --mtime=@1600000000 --format=" + writer + " -cf ../sound.tar d";
  if (RunIn(src, "chmod 750 d/e && ln -s a.txt d/link && ln d/a.txt d/hard && " + tar) != 0) return "";
  return ReadFileBytes(work + "/sound.tar");
}

// Where each header of a sound tar stands.
std::vector<size_t> HeaderPlaces(const std::string& tar) {
  std::vector<size_t> places;
  for (size_t at = 0; at + 512 <= tar.size() && tar[at] != 0;) {
    places.push_back(at);
    const uint64_t size = std::stoull(tar.substr(at + 124, 11), nullptr, 8);
    const char type = tar[at + 156];
    at += 512 + (type == '5' ? 0 : (size + 511) / 512 * 512);
  }
  return places;
}

void PutChecksum(std::string& tar, size_t header) {
  tar.replace(header + 148, 8, "        ");
  unsigned sum = 0;
  for (size_t i = 0; i < 512; i++) sum += static_cast<unsigned char>(tar[header + i]);
  char number[16];
  snprintf(number, sizeof number, "%06o", sum);
  tar.replace(header + 148, 8, std::string(number) + std::string(1, '\0') + " ");
}

// One mutant: a few bytes of one header's field, or of a record's data, written over with bytes
// a number, a name or a type could hold; mostly with the checksum made sound again; or the tar
// cut anywhere. The first member and its records are left whole: whether the file opens as a
// tar at all is decided there, which the padding before it would answer for it.
std::string Mutant(const std::string& sound, std::mt19937& random) {
  static const std::string kBytes("0123456789 /.-TZ\0\x80\xff" "abc5xgLK", 27);
  static const struct {
    size_t at, size;
  } kFields[] = {{0, 100}, {100, 8}, {108, 8}, {116, 8}, {124, 12}, {136, 12}, {156, 1},
                 {157, 100}, {257, 8}, {329, 8}, {337, 8}, {345, 155}};
  std::string tar = sound;
  const std::vector<size_t> headers = HeaderPlaces(sound);
  size_t first = 0;
  while (first + 1 < headers.size() && strchr("xgLK", tar[headers[first] + 156])) first++;
  const size_t header = headers[first + 1 + random() % (headers.size() - first - 1)];
  const unsigned kind = random() % 16;
  if (kind == 0) return tar.substr(0, header + random() % (tar.size() - header));
  size_t at, size;
  const char type = tar[header + 156];
  if (kind < 4 && (type == 'x' || type == 'g' || type == 'L' || type == 'K')) {
    at = header + 512, size = std::stoull(tar.substr(header + 124, 11), nullptr, 8);
  } else {
    const auto& field = kFields[random() % (sizeof kFields / sizeof kFields[0])];
    at = header + field.at, size = field.size;
  }
  if (size == 0) return tar;
  const size_t from = random() % size, count = 1 + random() % 4;
  for (size_t i = from; i < size && i < from + count; i++) tar[at + i] = kBytes[random() % kBytes.size()];
  if (random() % 8 != 0) PutChecksum(tar, header);
  return tar;
}

// Mutants of one writer's sound tar, each read by both roads with -t and -x: any difference in
// status, codes or tree fails. The seed and the count are fixed, so every run reads the same.
void MutantsAgree(const std::string& writer, unsigned seed) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("bsdtar")) GTEST_SKIP() << "GNU tar and bsdtar are needed";
  constexpr int kMutants = 8;
  testsupport::ScratchDir work;
  const std::string sound = SoundTar(work.path(), writer);
  ASSERT_FALSE(sound.empty());
  std::mt19937 random(seed);
  int disagreements = 0;
  std::string report;
  for (int i = 0; i < kMutants; i++) {
    const std::string mutant = Mutant(sound, random);
    const std::string differs = RoadsDisagree(RunRoads(work.path(), mutant, false, {"-t", "-x"}));
    if (differs.empty()) continue;
    disagreements++;
    report += "mutant " + std::to_string(i) + ":\n" + differs;
  }
  EXPECT_EQ(disagreements, 0) << report;
}

}  // namespace

TEST(TazloCTarRoads, GnuTarMutantsAgreeOnBothRoads) { MutantsAgree("gnu", 11); }
TEST(TazloCTarRoads, PaxTarMutantsAgreeOnBothRoads) { MutantsAgree("pax", 12); }
TEST(TazloCTarRoads, UstarMutantsAgreeOnBothRoads) { MutantsAgree("ustar", 13); }
TEST(TazloCTarRoads, V7TarMutantsAgreeOnBothRoads) { MutantsAgree("v7", 14); }
TEST(TazloCTarRoads, BsdtarMutantsAgreeOnBothRoads) { MutantsAgree("bsdtar", 15); }

// A small tar whose first member the extraction library's pass cannot read (a size no file has,
// written as a number; a header cut off) is handed to the 7-Zip side's full read, which says
// what is wrong: never a pass that ends with nothing out and nothing said.
TEST(TazloCTarRoads, AFirstMemberTheOnePassCannotReadIsReadInFull) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  TarFields huge = Fields("big.bin", "");
  huge.size = std::string("\x80\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xf0", 12);
  const struct {
    const char* name;
    std::string tar;
  } cases[] = {
      {"impossible size", TarEntry(huge) + TarMember("b.txt", '0', "beta\n") + kEnd},
      {"first header cut", TarMember("a.txt", '0', "alpha\n").substr(0, 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchDir work;
    WriteFileBytes(work.path() + "/t.tar", c.tar);
    for (const char* command : {"-t", "-x"}) {
      const Outcome outcome = RunCommand(work.path(), "t.tar", command);
      SCOPED_TRACE(command);
      EXPECT_EQ(outcome.status, 1);
      EXPECT_FALSE(outcome.codes.empty());
      EXPECT_TRUE(outcome.tree.empty());
    }
  }
}

// Every tar is read by one reader whatever its length: tars of a few members and of 199, 200 and
// 201 (where a reader once changed) come out as GNU tar gives them, a member of mode 0 as mode
// 0, with status 0 on -t and -x.
TEST(TazloCTarRoads, EveryLengthGivesGnuTarsTreeAndAModeZeroStaysZero) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar")) GTEST_SKIP() << "GNU tar is needed";
  for (int members : {2, 199, 200, 201}) {
    SCOPED_TRACE(members);
    testsupport::ScratchDir scratch;
    const std::string work = scratch.path();
    std::string tar = TarMember("f/", '5', "", "", "0000755");
    for (int i = 0; i + 2 < members; i++)
      tar += TarMember("f/" + std::to_string(i) + ".txt", '0', "member " + std::to_string(i) + "\n");
    tar += TarMember("f/locked", '0', "nobody reads me\n", "", "0000000");
    WriteFileBytes(work + "/t.tar", tar + kEnd);
    fs::create_directories(work + "/gnu");
    ASSERT_EQ(RunIn(work, "tar -xpf t.tar -C gnu"), 0);
    const RunResult test = RunTazloC({"-t", "t.tar"}, work);
    EXPECT_EQ(test.exitCode, 0) << test.out;
    const RunResult run = RunTazloC({"-x", "t.tar", work + "/out"}, work);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(TreeDifference(testsupport::TreeOf(work + "/gnu"), testsupport::TreeOf(work + "/out")), "");
  }
}
