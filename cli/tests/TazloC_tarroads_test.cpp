// Every tar is read by the extraction library's reader; a long tar once went to the 7-Zip side's
// reader, and a compressed one still comes through the 7-Zip side's decoder. The same damaged or
// unusual tar, short, padded past 200 headers and inside a gzip file, gets one status, one set of
// codes and one tree from -l, -t and -x, whatever its shape; so do mutants of sound tars of every
// writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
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
      // The first header fails as a later one does, plain and inside gzip.
      {"bad checksum first", [&] { std::string m = c; m[0] = 'C'; return m; }() + b, kFail, kFail, kFail, badData, {},
       {"/b.txt", "/c.txt"}},
      {"time of letters first", TarEntry(With(Fields("c.txt", "cc"), [](TarFields& f) { f.mtime = "abcdefghijk"; })) + b,
       kFail, kFail, kFail, badData, {}, {"/b.txt", "/c.txt"}},
      // A link whose records carry a sparse map is a link; the map is a flaw of its header.
      {"sparse records on a link",
       GnuSparseMember("s.bin", {{0, 4}}, 4, "data") +
           TarMember("PaxHeaders/l", 'x', PaxRecord("GNU.sparse.major", "1") + PaxRecord("GNU.sparse.minor", "0") +
                                              PaxRecord("GNU.sparse.realsize", "0")) +
           TarMember("l", '2', "", "s.bin") + b,
       kFail, kFail, kFail, badData, {"/s.bin", "/l", "/b.txt"}, {}},
      // Sparse records with no map in the data describe nothing before an entry that is no file,
      // as GNU tar and bsdtar read them.
      {"sparse size before a link", a + TarMember("PaxHeaders/l", 'x', PaxRecord("GNU.sparse.realsize", "10")) +
                                        TarMember("l", '2', "", "a.txt") + b,
       kOk, kOk, kOk, "", {"/a.txt", "/l", "/b.txt"}, {}},
      {"sparse size before a folder", a + TarMember("PaxHeaders/d", 'x', PaxRecord("GNU.sparse.realsize", "10")) +
                                          TarMember("d/", '5', "", "", "0000755") + b,
       kOk, kOk, kOk, "", {"/a.txt", "/d", "/b.txt"}, {}},
      {"sparse size before a hard link", a + TarMember("PaxHeaders/h", 'x', PaxRecord("GNU.sparse.realsize", "10")) +
                                             TarMember("h", '1', "", "a.txt") + b,
       kOk, kOk, kOk, "", {"/a.txt", "/h", "/b.txt"}, {}},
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
  const std::string tar = writer == "bsdtar"        ? "bsdtar -cf ../sound.tar d"
                          : writer == "incremental" ? "touch -d @1600000000 d/* && tar -g ../snap -cf ../sound.tar d"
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
  const unsigned kind = random() % 20;
  if (kind == 0) return tar.substr(0, header + random() % (tar.size() - header));
  if (kind >= 16) {
    // A name with a space, a slash or a NUL at its end or inside it, or a prefix where one may
    // or may not be read; the checksum made sound again.
    const size_t length = strnlen(tar.data() + header, 100);
    if (kind < 19) {
      const size_t at = kind == 16 ? std::min<size_t>(length, 99) : length > 0 ? random() % length : 0;
      tar[header + at] = std::string(" /\0", 3)[random() % 3];
    } else {
      static const char* const kPrefixes[] = {"p", "p/", "pre fix ", "15310404053", "./"};
      tar.replace(header + 345, 155, std::string(kPrefixes[random() % 5]).append(155, '\0').substr(0, 155));
    }
    PutChecksum(tar, header);
    return tar;
  }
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

}  // namespace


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

namespace {

// The shapes a tar reaches the reader in: as it is, padded past the switch, gzip'd, bzip2'd, and
// after a GNU sparse member. Each shape's extra members are left out of the trees compared.
const char* const kShapes[] = {"short.tar", "long.tar", "t.tar.gz", "t.tar.bz2", "sparse.tar"};

bool MakeShapes(const std::string& work, const std::string& tar) {
  WriteFileBytes(work + "/short.tar", tar);
  WriteFileBytes(work + "/t.tar", tar);
  WriteFileBytes(work + "/long.tar", Padding() + tar);
  WriteFileBytes(work + "/sparse.tar", GnuSparseMember("pad-sparse.bin", {{0, 4}}, 9000, "head") + tar);
  return RunIn(work, "gzip -n -c t.tar > t.tar.gz && bzip2 -c t.tar > t.tar.bz2") == 0;
}

bool ShapeExtra(const std::string& name) {
  return name.compare(0, 4, "/pad") == 0;
}

// A tree without the shape's extra members and without folders' times: a folder no member names
// is made at the time of the run.
std::map<std::string, std::string> Compared(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (auto [name, what] : testsupport::TreeOf(root)) {
    if (ShapeExtra(name)) continue;
    if (what.size() > 7 && what.compare(what.size() - 7, 7, " folder") == 0) what = what.substr(0, what.find(' ')) + " folder";
    tree[name] = what;
  }
  return tree;
}

// The paths a listing (-l) names, each as a tree's name.
std::set<std::string> Listed(const std::string& out) {
  std::set<std::string> names;
  const size_t header = out.find(" path\n");
  if (header == std::string::npos) return names;
  const size_t column = header + 1 - out.rfind('\n', header) - 1;
  size_t at = out.find("\n---", header);
  if (at == std::string::npos) return names;
  at = out.find('\n', at + 1) + 1;
  while (at < out.size() && out.compare(at, 3, "---") != 0) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    if (line.size() > column) {
      std::string name = "/" + line.substr(column);
      while (name.size() > 1 && name.back() == '/') name.pop_back();
      // A folder entry "." is listed: it names the folder read into, which every tree has.
      if (!ShapeExtra(name) && name != "/.") names.insert(name);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

// What a peer (GNU tar, or bsdtar where a case says), as root keeping modes, makes of a tar; its
// status.
int GnuTarTree(const std::string& work, const std::string& tar, std::map<std::string, std::string>* tree,
               const std::string& peer) {
  fs::remove_all(work + "/gnu");
  fs::create_directories(work + "/gnu");
  const int status = RunIn(work, peer + " -xpf " + tar + " -C gnu 2>/dev/null");
  *tree = Compared(work + "/gnu");
  return status;
}

// Every shape of the tar read with -l, -t and -x against GNU tar's extraction of it: where tar
// makes it whole (status 0) the same tree, the listing naming what comes out, status 0 on all
// three; where tar fails, the extraction fails on every shape. Empty when all agree.
// shapes: the shapes read besides the tar as it is (all of them when none is given); they are
// listed and extracted, the tar as it is tested too.
std::string AgainstGnuTar(const std::string& work, const std::string& tar, const std::string& peer = "tar",
                          std::vector<std::string> shapes = {}) {
  if (shapes.empty()) shapes.assign(std::begin(kShapes) + 1, std::end(kShapes));
  shapes.insert(shapes.begin(), kShapes[0]);
  if (!MakeShapes(work, tar)) return "shapes not made\n";
  std::map<std::string, std::string> gnu;
  const bool whole = GnuTarTree(work, "short.tar", &gnu, peer) == 0;
  std::set<std::string> gnuNames;
  for (const auto& [name, what] : gnu) gnuNames.insert(name);
  std::string text;
  for (const std::string& shape : shapes) {
    for (const char* command : {"-l", "-t", "-x"}) {
      if (shape != kShapes[0] && std::string(command) == "-t") continue;
      const std::string out = work + "/out";
      fs::remove_all(out);
      const RunResult run = std::string(command) == "-x" ? RunTazloC({"-x", shape, out}, work) : RunTazloC({command, shape}, work);
      const std::string where = shape + " " + command + ": ";
      if (run.out.find("ERROR: LeakSanitizer") != std::string::npos || run.out.find("ERROR: AddressSanitizer") != std::string::npos)
        text += where + "sanitizer\n";
      // Where tar fails, a listing and a test may pass a tar whose member is refused where it
      // would be written; the tables of damage hold their verdicts.
      if ((run.exitCode == 0) != whole && (whole || std::string(command) == "-x"))
        text += where + "status " + std::to_string(run.exitCode) + ", GNU tar " + (whole ? "whole" : "fails") + "\n";
      if (!whole) continue;
      // The listing names what comes out, and the folders that hold it are made.
      std::set<std::string> listed = Listed(run.out);
      for (std::string name : std::set<std::string>(listed))
        for (size_t slash; (slash = name.rfind('/')) != std::string::npos && slash > 0;) listed.insert(name = name.substr(0, slash));
      if (std::string(command) == "-l" && listed != gnuNames) {
        text += where + "listed";
        for (const std::string& name : Listed(run.out)) text += " '" + name + "'";
        text += " against";
        for (const std::string& name : gnuNames) text += " '" + name + "'";
        text += "\n";
      }
      if (std::string(command) == "-x") {
        if (std::string d = TreeDifference(gnu, Compared(out)); !d.empty()) text += where + "tree against GNU tar's:\n" + d;
      }
    }
  }
  return text;
}

// A member with bytes written over at a place of its header, its checksum made sound again.
std::string Patched(std::string member, size_t at, const std::string& bytes, bool checksum = true) {
  member.replace(at, bytes.size(), bytes);
  if (checksum) PutChecksum(member, 0);
  return member;
}

struct Case {
  const char* name;
  std::string body;
  // The peer whose tree is the model: GNU tar makes "." of an empty pax path, where the header's
  // name applies.
  const char* peer = "tar";
};

// Each case as it is and in one other shape, in turn, so that every shape reads a share of them.
template <size_t N>
void RunAgainstGnuTar(const Case (&cases)[N]) {
  constexpr size_t kOthers = sizeof kShapes / sizeof kShapes[0] - 1;
  for (size_t i = 0; i < N; i++) {
    SCOPED_TRACE(cases[i].name);
    testsupport::ScratchDir work;
    EXPECT_EQ(AgainstGnuTar(work.path(), cases[i].body + kEnd, cases[i].peer, {kShapes[1 + i % kOthers]}), "");
  }
}

TarFields GnuFields(const std::string& name, char type, const std::string& data) {
  TarFields fields = Fields(name, data);
  fields.type = type;
  fields.magic = std::string("ustar  \0", 8);
  return fields;
}

std::string Entry(TarFields fields, void (*change)(TarFields&)) {
  change(fields);
  return TarEntry(fields);
}

}  // namespace

// How a member is made from its header and the records before it, each case as GNU tar makes it:
// its name (spaces kept, a prefix only in a POSIX header, a long name, a pax path, an empty path
// record leaving the header's name), whether it is a folder (judged on that whole name), its
// size, link target, mode and time; labels and records that describe nothing are no items.
TEST(TazloCTarRoads, EachMemberComesOutAsGnuTarMakesIt) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2")) GTEST_SKIP() << "GNU tar, gzip and bzip2 are needed";
  const std::string a = TarMember("a.txt", '0', "alpha\n"), b = TarMember("b.txt", '0', "beta\n");
  const std::string cut99 = std::string(98, 'f') + "/" + std::string(20, 'g');  // the name field ends in '/'
  const Case cases[] = {
      {"a name and the same with a space", TarMember("notes", '0', "one\n") + TarMember("notes ", '0', "two\n")},
      {"a name of one space", a + TarMember(" ", '0', "space\n")},
      {"a name ending in spaces in a folder", TarMember("d/x  ", '0', "x\n")},
      {"GNU long name cut after a slash", TarEntry(GnuFields("././@LongLink", 'L', cut99 + std::string(1, '\0'))) +
                                              TarEntry(GnuFields(cut99.substr(0, 100), '0', "long\n")) + b},
      {"pax path cut after a slash", TarMember("PaxHeaders/l", 'x', PaxRecord("path", cut99)) +
                                         TarMember(cut99.substr(0, 100), '0', "long\n") + b},
      {"pax path of a folder on a file", TarMember("PaxHeaders/d2", 'x', PaxRecord("path", "d2/")) +
                                             TarMember("d2", '0', "12345") + b},
      {"long name of a folder on a file", TarEntry(GnuFields("././@LongLink", 'L', "d3/" + std::string(1, '\0'))) +
                                              TarEntry(GnuFields("d3", '0', "")) + b},
      {"prefix of a folder", Entry(Fields("q/", ""), [](TarFields& f) { f.prefix = "p"; }) + b},
      {"symbolic link named with a slash", a + TarMember("x/", '2', "", "a.txt")},
      {"GNU header with times where a prefix would be",
       Entry(GnuFields("g.txt", '0', "gnu\n"), [](TarFields& f) { f.prefix = "15310404053"; }) + b},
      {"GNU dumpdir", Entry(GnuFields("dd", 'D', std::string("Ya.txt\0\0", 8)), [](TarFields& f) { f.mode = "0000755"; }) +
                          TarMember("dd/a.txt", '0', "in\n")},
      {"pax size with leading zeros",
       TarMember("PaxHeaders/foo", 'x', PaxRecord("size", std::string(21, '0') + "004")) + TarMember("foo", '0', "four") + b},
      {"two pax records in a row", TarMember("PaxHeaders/1", 'x', PaxRecord("path", "a2.txt")) +
                                       TarMember("PaxHeaders/2", 'x', PaxRecord("mtime", "1500000000")) +
                                       TarMember("b.txt", '0', "beta\n")},
      {"two pax paths in a row", TarMember("PaxHeaders/1", 'x', PaxRecord("path", "a2.txt")) +
                                     TarMember("PaxHeaders/2", 'x', PaxRecord("path", "b2.txt")) + TarMember("c.txt", '0', "c\n")},
      {"an empty pax path", TarMember("PaxHeaders/e", 'x', PaxRecord("path", "")) + TarMember("e.txt", '0', "e\n"), "bsdtar"},
      {"a symbolic link named ./", a + TarMember("./", '2', "", "a.txt") + b},
      {"a member named .", Entry(Fields(".", ""), [](TarFields& f) { f.type = '5', f.mode = "0000755"; }) + a},
      {"a sparse member of mode 0",
       [] {
         std::string m = GnuSparseMember("s0.bin", {{0, 4}, {4000, 0}}, 4000, "data");
         m.replace(100, 7, "0000000");
         unsigned sum = 0;
         m.replace(148, 8, "        ");
         for (int i = 0; i < 512; i++) sum += static_cast<unsigned char>(m[i]);
         char number[16];
         snprintf(number, sizeof number, "%06o", sum);
         m.replace(148, 8, std::string(number) + std::string(1, '\0') + " ");
         return m;
       }()},
      {"a volume label", TarEntry(GnuFields("Label 1", 'V', "")) + a},
      {"records with no member after them", a + TarMember("PaxHeaders/z", 'x', PaxRecord("path", "z.txt"))},
      {"a long name with no member after it", a + TarEntry(GnuFields("././@LongLink", 'L', std::string("z.txt\0", 6)))},
  };
  RunAgainstGnuTar(cases);
}

// Numbers in every form a writer uses, and forms none does: where tar reads one, the member comes
// out as tar makes it; where tar refuses it (a base-256 size or time beyond 64 bits), the run fails.
TEST(TazloCTarRoads, EachNumberIsReadAsGnuTarReadsIt) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2")) GTEST_SKIP() << "GNU tar, gzip and bzip2 are needed";
  const std::string a = TarMember("a.txt", '0', "alpha\n"), b = TarMember("b.txt", '0', "beta\n");
  const Case cases[] = {
      {"a time of blanks", a + Entry(Fields("c.txt", "c\n"), [](TarFields& f) { f.mtime = std::string(11, ' '); }) + b},
      {"a device number of blanks", a + Patched(TarMember("c.txt", '0', "c\n"), 329, std::string(8, ' ')) + b},
      {"a mode in base 256", a + Entry(Fields("c.txt", "c\n"), [](TarFields& f) { f.mode = std::string("\x80\0\0\0\0\0\x01\xa4", 8); }) + b},
      {"a time in base 256", a + Entry(Fields("c.txt", "c\n"), [](TarFields& f) { f.mtime = std::string("\x80\0\0\0\0\0\0\0\x60\0\0\0", 12); }) + b},
      {"a negative time in base 256", a + Entry(Fields("c.txt", "c\n"), [](TarFields& f) { f.mtime = std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12); }) + b},
      {"a time in base 256 wider than 64 bits", a + Entry(Fields("c.txt", "c\n"), [](TarFields& f) { f.mtime = std::string("\x80\0\0\x01\0\0\0\0\0\0\0\0", 12); }) + b},
      {"a size in base 256", a + Entry(Fields("c.txt", "c\n"), [](TarFields& f) { f.size = std::string("\x80\0\0\0\0\0\0\0\0\0\0\x02", 12); }) + b},
      {"a size in base 256 with a top byte set", a + Entry(Fields("c.txt", "c\n"), [](TarFields& f) { f.size = std::string("\x80\0\x01\0\0\0\0\0\0\0\0\x02", 12); }) + b},
      {"a negative size in base 256", a + Entry(Fields("c.txt", "c\n"), [](TarFields& f) { f.size = std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12); }) + b},
      {"a device in base 256", a + Patched(TarMember("c.txt", '0', "c\n"), 337, std::string("\x80\0\0\0\0\0\0\x01", 8)) + b},
      {"a checksum ending in a bell", a + Patched(TarMember("c.txt", '0', "c\n"), 155, "\x07", false) + b},
  };
  RunAgainstGnuTar(cases);
}

// Names and types as GNU tar and bsdtar write them: ':' is a character of a name; types tar does
// not know come out as files, Solaris's extended header is a pax record; a later member takes the
// place of an earlier one of its name whatever their kinds (an empty folder, a file), as tar makes
// it, and a folder that holds something fails the member that would take its place.
TEST(TazloCTarRoads, EachKindAndNameComesOutAsGnuTarMakesIt) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2")) GTEST_SKIP() << "GNU tar, gzip and bzip2 are needed";
  const std::string a = TarMember("a.txt", '0', "alpha\n"), b = TarMember("b.txt", '0', "beta\n");
  const std::string folder = "0000755";
  const Case cases[] = {
      {"names with a colon", TarMember("a:b", '0', "colon\n") + TarMember("C:x", '0', "drive\n") +
                                 TarMember("d/e:f", '0', "in\n") + TarMember("l", '2', "", "a:b")},
      {"types tar does not know", a + TarMember("tA", 'A', "acl\n") + TarMember("tE", 'E', "attr\n") +
                                      TarMember("tI", 'I', "inode\n") + TarMember("tN", 'N', "names\n") + b},
      {"a Solaris extended header", TarMember("xh", 'X', PaxRecord("path", "renamed.txt")) + TarMember("orig", '0', "o\n") + b},
      {"an empty folder, then a file of its name",
       TarMember("dd/", '5', "", "", folder.c_str()) + TarMember("dd", '0', "data\n") + b},
      {"a file, then a folder of its name",
       TarMember("ee", '0', "data\n") + TarMember("ee/", '5', "", "", folder.c_str()) + TarMember("ee/in", '0', "in\n")},
      {"a folder that holds a file, then a file of its name",
       TarMember("ff/", '5', "", "", folder.c_str()) + TarMember("ff/in", '0', "in\n") + TarMember("ff", '0', "data\n") + b},
  };
  RunAgainstGnuTar(cases);
}

// A hard link is a second name of its member: it lists with no data of its own, and the totals
// count the member's bytes once, in every shape (the listing of a sparse tar too).
TEST(TazloCTarRoads, AHardLinkListsWithNoDataOfItsOwn) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2")) GTEST_SKIP() << "GNU tar, gzip and bzip2 are needed";
  testsupport::ScratchDir work;
  WriteFileBytes(work.path() + "/t.tar", TarMember("t", '0', "twelve bytes") + TarMember("hl", '1', "", "t") + kEnd);
  WriteFileBytes(work.path() + "/sparse.tar",
                 GnuSparseMember("s.bin", {{0, 4}}, 9000, "head") + TarMember("t", '0', "twelve bytes") +
                     TarMember("hl", '1', "", "t") + kEnd);
  ASSERT_EQ(RunIn(work.path(), "gzip -n -c t.tar > t.tar.gz && bzip2 -c t.tar > t.tar.bz2"), 0);
  for (const char* shape : {"t.tar", "t.tar.gz", "t.tar.bz2", "sparse.tar"}) {
    SCOPED_TRACE(shape);
    const RunResult run = RunTazloC({"-l", shape}, work.path());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // "date time attributes original packed path": the link's sizes are the two numbers before it.
    const size_t line = run.out.find(" hl\n");
    ASSERT_NE(line, std::string::npos) << run.out;
    const std::string row = run.out.substr(run.out.rfind('\n', line) + 1, line - run.out.rfind('\n', line) - 1);
    std::istringstream fields(row);
    std::string date, time, attributes, original, packed;
    fields >> date >> time >> attributes >> original >> packed;
    EXPECT_EQ(original, "0") << row;
    EXPECT_EQ(packed, "0") << row;
    // The totals line: the member's 12 bytes once (and the sparse file's 9000).
    const size_t totals = run.out.rfind("\n---");
    ASSERT_NE(totals, std::string::npos);
    std::istringstream sums(run.out.substr(run.out.find('\n', totals + 1) + 1));
    uint64_t total = 0;
    sums >> total;
    EXPECT_EQ(total, std::string(shape) == "sparse.tar" ? 9012u : 12u) << run.out;
  }
}

// GNU tar's incremental dumps (-g, GNU's format): dumpdirs, times where a prefix would be, a hard
// link; a full dump and the next one, each as tar itself extracts it.
TEST(TazloCTarRoads, IncrementalDumpsComeOutAsGnuTarMakesThem) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("gzip") || !HaveTool("bzip2")) GTEST_SKIP() << "GNU tar, gzip and bzip2 are needed";
  testsupport::ScratchDir work;
  const std::string src = work.path() + "/src";
  fs::create_directories(src + "/d/e");
  for (int i = 0; i < 12; i++) WriteFileBytes(src + "/d/e/f" + std::to_string(i) + ".txt", std::string(100 + i * 90, 'a' + i));
  WriteFileBytes(src + "/d/" + std::string(110, 'n'), "long\n");
  ASSERT_EQ(RunIn(src, "ln d/e/f1.txt d/hard && ln -s e/f2.txt d/link && touch -d @1600000000 d/e/* d/hard d/link && "
                       "tar -g ../snap -cf ../full.tar d && echo more > d/e/new.txt && touch -d @1600000100 d/e/new.txt && "
                       "tar -g ../snap -cf ../next.tar d"),
            0);
  for (const char* dump : {"full.tar", "next.tar"}) {
    SCOPED_TRACE(dump);
    EXPECT_EQ(AgainstGnuTar(work.path(), ReadFileBytes(work.path() + "/" + dump)), "");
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

namespace {

// Mutants of one writer's sound tar, each read as it is (-t, -x) and in one other shape in turn
// (-x), against GNU tar and bsdtar: where both extract a mutant whole, tar's tree and status 0;
// where both fail it, a failure; where only one extracts it, that one's tree or a failure. The seed
// and the count are fixed, so every run reads the same mutants.
void MutantsAgree(const std::string& writer, unsigned seed) {
  ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
  if (!HaveTool("tar") || !HaveTool("bsdtar") || !HaveTool("gzip") || !HaveTool("bzip2"))
    GTEST_SKIP() << "GNU tar, bsdtar, gzip and bzip2 are needed";
  // TAZLO_TAR_MUTANTS asks for a wider run by hand; the suite reads the first 8 of each writer.
  const char* asked = std::getenv("TAZLO_TAR_MUTANTS");
  const int kMutants = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 8;
  testsupport::ScratchDir scratch;
  const std::string work = scratch.path();
  const std::string sound = SoundTar(work, writer);
  ASSERT_FALSE(sound.empty());
  std::mt19937 random(seed);
  int disagreements = 0;
  std::string report;
  constexpr size_t kOthers = sizeof kShapes / sizeof kShapes[0] - 1;
  for (int i = 0; i < kMutants; i++) {
    const std::string mutant = Mutant(sound, random);
    if (!MakeShapes(work, mutant)) continue;
    std::map<std::string, std::string> gnu, bsd;
    const bool gnuWhole = GnuTarTree(work, "short.tar", &gnu, "tar") == 0;
    const bool bsdWhole = GnuTarTree(work, "short.tar", &bsd, "bsdtar") == 0;
    std::string differs;
    for (const std::string shape : {std::string(kShapes[0]), std::string(kShapes[1 + (seed + i) % kOthers])}) {
      for (const char* command : {"-t", "-x"}) {
        if (shape != kShapes[0] && std::string(command) == "-t") continue;
        const std::string out = work + "/out";
        fs::remove_all(out);
        const bool extract = std::string(command) == "-x";
        const RunResult run = extract ? RunTazloC({"-x", shape, out}, work) : RunTazloC({command, shape}, work);
        const std::string where = shape + " " + command + ": ";
        if (run.out.find("ERROR: LeakSanitizer") != std::string::npos || run.out.find("ERROR: AddressSanitizer") != std::string::npos)
          differs += where + "sanitizer\n";
        // A tar cut at a member's boundary fails (0x40000055) where tar passes it, every whole
        // member out. A mutant only one peer reads whole may come out as that peer gives it, or fail.
        const bool cutAtBoundary = run.out.find("0x0000000040000055") != std::string::npos;
        const bool failed = run.exitCode != 0;
        if (gnuWhole && bsdWhole && failed && !cutAtBoundary)
          differs += where + "status " + std::to_string(run.exitCode) + ", GNU tar and bsdtar whole\n";
        // A test writes nothing: it passes a whole tar whose member cannot be written (a file
        // where a folder of its name came first), which the peers fail as they write it.
        if (!gnuWhole && !bsdWhole && !failed && extract) differs += where + "status 0, GNU tar and bsdtar fail\n";
        if (!extract) continue;
        const auto tree = Compared(out);
        if (gnuWhole && (!failed || cutAtBoundary)) {
          if (std::string d = TreeDifference(gnu, tree); !d.empty()) differs += where + "tree against GNU tar's:\n" + d;
        } else if (bsdWhole && !failed) {
          if (std::string d = TreeDifference(bsd, tree); !d.empty()) differs += where + "tree against bsdtar's:\n" + d;
        }
      }
    }
    if (differs.empty()) continue;
    disagreements++;
    report += "mutant " + std::to_string(i) + ":\n" + differs;
  }
  std::printf("mutants of %s: %d, disagreeing %d\n", writer.c_str(), kMutants, disagreements);
  EXPECT_EQ(disagreements, 0) << report;
}

}  // namespace

TEST(TazloCTarRoads, GnuTarMutantsComeOutAsGnuTarGivesThem) { MutantsAgree("gnu", 11); }
TEST(TazloCTarRoads, PaxTarMutantsComeOutAsGnuTarGivesThem) { MutantsAgree("pax", 12); }
TEST(TazloCTarRoads, UstarMutantsComeOutAsGnuTarGivesThem) { MutantsAgree("ustar", 13); }
TEST(TazloCTarRoads, V7TarMutantsComeOutAsGnuTarGivesThem) { MutantsAgree("v7", 14); }
TEST(TazloCTarRoads, BsdtarMutantsComeOutAsGnuTarGivesThem) { MutantsAgree("bsdtar", 15); }
TEST(TazloCTarRoads, IncrementalDumpMutantsComeOutAsGnuTarGivesThem) { MutantsAgree("incremental", 16); }
