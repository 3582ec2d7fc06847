// What TazloC must never do, seen from a user's side: write outside the target folder, crash,
// hang or allocate what a damaged archive claims, lose a file it was asked to keep, or change
// the bytes of a name. Hostile and damaged archives are made at test time by python3's
// zipfile/tarfile and by zip, 7zz and tar.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TazloCTestUtil.h"
#include "TestSupport.h"

namespace {

using namespace tazloc_test;

// Builds the hostile and damaged archives into the folder given; the escape marker names the
// absolute paths the archives aim at.
const char kMakeArchives[] = R"PY(
import io, os, struct, sys, tarfile, zipfile, zlib
out, escape = sys.argv[1], sys.argv[2]
os.chdir(out)

def alz(entries, name_length=None, width=4, sizes=None, method=0):
    data = b'ALZ\x01' + struct.pack('<HH', 0x0A, 0)
    for name, body in entries:
        n = len(name) if name_length is None else name_length
        packed, size = sizes if sizes else (len(body), len(body))
        data += b'BLZ\x01' + struct.pack('<HBIBB', n, 0x20, 0x5A8C6000, width << 4, 0)
        data += struct.pack('<BBI', method, 0, zlib.crc32(body))
        data += packed.to_bytes(16, 'little')[:width] + size.to_bytes(16, 'little')[:width]
        data += name + body
    return data + b'CLZ\x01' + b'\0' * 8 + b'CLZ\x02'

names = ['../up.txt', escape + '/abs.txt', 'a/../../up2.txt', 'C:\\drive.txt', '..\\back.txt',
         'a\\..\\..\\back2.txt', 'a/./../../up3.txt', '//unc.txt', 'ok.txt']
with zipfile.ZipFile('names.zip', 'w') as z:
    for n in names:
        z.writestr(zipfile.ZipInfo(n), b'evil ' + n.encode())

def tar_add(t, name, data=b'x', kind=tarfile.REGTYPE, link=''):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link
    if kind == tarfile.REGTYPE:
        i.size = len(data); t.addfile(i, io.BytesIO(data))
    else:
        t.addfile(i)
with tarfile.open('links.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    tar_add(t, 'abslink', kind=tarfile.SYMTYPE, link=escape)
    tar_add(t, 'abslink/through.txt', b'through')
    tar_add(t, 'rellink', kind=tarfile.SYMTYPE, link='../../..')
    tar_add(t, 'rellink/through2.txt', b'through')
    tar_add(t, 'hard', kind=tarfile.LNKTYPE, link='/etc/hostname')
    tar_add(t, 'dir', kind=tarfile.DIRTYPE)
    tar_add(t, 'dir/../../up4.txt', b'up')
    tar_add(t, '../up5.txt', b'up')
    tar_add(t, escape + '/abs2.txt', b'abs')
    tar_add(t, 'ok.txt', b'ok')

# A zip symlink entry (Unix mode 0120777) followed by a file through it.
with zipfile.ZipFile('links.zip', 'w') as z:
    i = zipfile.ZipInfo('lnk'); i.create_system = 3; i.external_attr = 0o120777 << 16
    z.writestr(i, escape.encode())
    z.writestr('lnk/through.txt', b'through')
    z.writestr('ok.txt', b'ok')

with open('names.alz', 'wb') as f:
    f.write(alz([(n.encode(), b'evil') for n in [escape + '/alz.txt', 'C:\\x.txt', '..', 'ok.txt']]))
for i, n in enumerate(['../up.alz.txt', 'a/../../up.alz.txt', '..\\up.alz.txt']):
    with open('name%d.alz' % i, 'wb') as f:
        f.write(alz([(n.encode(), b'evil'), (b'ok.txt', b'ok')]))

# Damaged archives, from good ones made by the peers in src/.
def cut(name, data, at): open(name, 'wb').write(data[:at])
def patch(name, data, at, new):
    b = bytearray(data); b[at:at + len(new)] = new; open(name, 'wb').write(bytes(b))

z = open('good.zip', 'rb').read()
eocd = z.rfind(b'PK\x05\x06')
cd = z.find(b'PK\x01\x02')
cut('zip-cut-40.zip', z, 40)
cut('zip-cut-end.zip', z, len(z) - 10)
patch('zip-signature-flip.zip', z, 0, b'\xff\xff\xff\xff')
cut('zip-cut-half.zip', z, len(z) // 2)
patch('zip-data-flip.zip', z, len(z) // 3, b'\xff\xff\xff\xff')
patch('zip-count-ffff.zip', z, eocd + 8, struct.pack('<HH', 0xFFFF, 0xFFFF))
patch('zip-cd-size-huge.zip', z, eocd + 12, struct.pack('<I', 0xFFFFFFF0))
patch('zip-cd-offset-huge.zip', z, eocd + 16, struct.pack('<I', 0xFFFFFFF0))
patch('zip-name-length.zip', z, cd + 28, struct.pack('<H', 0xFFFF))
patch('zip-local-name-length.zip', z, 26, struct.pack('<H', 0xFFFF))
patch('zip-sizes-huge.zip', z, cd + 20, struct.pack('<II', 0xFFFFFFF0, 0xFFFFFFF0))
size, offset = struct.unpack('<II', z[eocd + 12:eocd + 20])
def zip64(name, count, cd_size, cd_offset):
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, cd_size, cd_offset)
    locator = struct.pack('<IIQI', 0x07064b50, 0, eocd, 1)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    open(name, 'wb').write(z[:eocd] + record + locator + end)
zip64('zip64-count-2p32.zip', 1 << 32, size, offset)
zip64('zip64-cd-size-huge.zip', 4, 1 << 62, offset)
zip64('zip64-cd-offset-huge.zip', 4, size, 1 << 62)

s = open('good.7z', 'rb').read()
def seven(name, next_offset=None, next_size=None, next_crc=None, header=None):
    o, n, c = struct.unpack('<QQI', s[12:32])
    body = s
    if header is not None:
        body = s[:32 + o] + header + s[32 + o + n:]
        c = zlib.crc32(header)
    o = o if next_offset is None else next_offset
    n = n if next_size is None else next_size
    c = c if next_crc is None else next_crc
    start = struct.pack('<QQI', o, n, c)
    open(name, 'wb').write(body[:8] + struct.pack('<I', zlib.crc32(start)) + start + body[32:])
seven('7z-next-size-huge.7z', next_size=1 << 62)
seven('7z-next-size-4g.7z', next_size=0xFFFFFFF0)
seven('7z-next-offset-huge.7z', next_offset=1 << 62)
seven('7z-header-crc.7z', next_crc=0x12345678)
o, n, c = struct.unpack('<QQI', s[12:32])
seven('7z-header-garbled.7z', header=s[32 + o:32 + o + 1] + b'\xff' * (n - 1))
cut('7z-cut-third.7z', s, len(s) // 3)
cut('7z-cut-start.7z', s, 20)
cut('7z-cut-end.7z', s, len(s) - 10)
patch('7z-data-flip.7z', s, 40, b'\xff\xff\xff\xff')

t = open('good.tar', 'rb').read()
def tar_size(name, field):
    b = bytearray(t)
    at = 0
    while b[at + 156] not in (ord('0'), 0):
        at += 512 + (int(bytes(b[at + 124:at + 135]) or b'0', 8) + 511) // 512 * 512
    b[at + 124:at + 136] = field
    b[at + 148:at + 156] = b' ' * 8
    b[at + 148:at + 156] = b'%06o\0 ' % sum(b[at:at + 512])
    open(name, 'wb').write(bytes(b))
tar_size('tar-size-octal-max.tar', b'77777777777\0')
tar_size('tar-size-b256-huge.tar', b'\x80\0\0\0' + struct.pack('>Q', 1 << 62))
tar_size('tar-size-negative.tar', b'\xff' * 12)
patch('tar-checksum.tar', t, 148, b'\xff\xff\xff\xff')
cut('tar-cut-data.tar', t, len(t) // 3)
g = open('good.tgz', 'rb').read()
cut('tgz-cut-half.tgz', g, len(g) // 2)

a = alz([(b'src/a.txt', open('src/a.txt', 'rb').read()), (b'src/c.txt', b'small\n')])
open('good.alz', 'wb').write(a)
cut('alz-cut-data.alz', a, len(a) // 2)
open('alz-name-length.alz', 'wb').write(alz([(b'a' * 10, b'x')], name_length=0xFFFF))
open('alz-sizes-huge.alz', 'wb').write(alz([(b'h.txt', b'hello')], width=8, sizes=((1 << 62), (1 << 63))))
open('alz-unpacked-huge.alz', 'wb').write(alz([(b'h.txt', b'hello')], width=8, sizes=(5, 1 << 40)))
open('alz-width-15.alz', 'wb').write(alz([(b'h.txt', b'hello')], width=15))
)PY";

// One run in a batch: its output goes to a file, so that several runs can go at once.
struct Job {
  // The command line given to TazloC. args[0] is the command, which ExpectCleanEnd uses to tell a
  // listing from the rest, and the trace labels take the archive path from it.
  std::vector<std::string> args;
  // Folder the child starts in. Relative archive and target paths resolve against it.
  std::string cwd;
  // Empty until RunBatch reaps the child. It then holds the exit status and the whole log, stdout
  // and stderr together.
  RunResult result;
};

// Runs the jobs a few at a time. A run that does not end within a minute is stopped by its
// own alarm; a single allocation over 512 MB or a resident size over 1 GB stops it under
// AddressSanitizer.
void RunBatch(std::vector<Job>& jobs, const std::string& scratch) {
  LeakSuppressions();
  // Keeps any ASAN_OPTIONS already set and appends the limits after a colon. For example,
  // "detect_leaks=0" becomes "detect_leaks=0:max_allocation_size_mb=512:...".
  const std::string inherited = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  // allocator_may_return_null=0 makes an allocation over the limit abort the run, so the program
  // never gets a null it could carry on with. The abort then shows as a signal in the exit status.
  const std::string asan = inherited + (inherited.empty() ? "" : ":") +
                           "max_allocation_size_mb=512:hard_rss_limit_mb=1024:allocator_may_return_null=0";
  // At most four children run at once.
  const size_t kParallel = 4;
  // Indexed by job position. It holds the pid while the job runs and 0 once it has been reaped, so
  // each result lands on its own job whatever order the children end in.
  std::vector<pid_t> running(jobs.size(), 0);
  size_t next = 0, done = 0;
  while (done < jobs.size()) {
    // next - done is the number of jobs in flight. With ten jobs, next = 4 and done = 0 starts
    // nothing more until one child is reaped.
    while (next < jobs.size() && next - done < kParallel) {
      const std::string log = scratch + "/job" + std::to_string(next) + ".out";
      pid_t pid = fork();
      // Child side. stdin is /dev/null, so a question from TazloC reads end of file instead of
      // waiting. stdout and stderr share the job's log, so their lines keep one order.
      if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A child that cannot open its files ends with 126, and the parent records that as the
        // job's status.
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        setenv("ASAN_OPTIONS", asan.c_str(), 1);
        alarm(60);  // kept across exec: a hang ends as SIGALRM
        ExecTazloC(jobs[next].args, jobs[next].cwd);
      }
      // The pid is stored under the job's index before next moves on.
      running[next++] = pid;
    }
    int status = 0;
    // Blocks until any child ends. A failure, such as having no children left, ends the loop and
    // leaves the remaining results at their defaults.
    pid_t ended = wait(&status);
    if (ended < 0) break;
    // Only started jobs are searched. A pid that matches none of them is passed over.
    for (size_t i = 0; i < next; ++i) {
      if (running[i] != ended) continue;
      running[i] = 0;
      // A death by signal is coded as 128 plus the signal number, as shells do: the 60-second
      // alarm (SIGALRM, 14) gives 142 and an abort gives 134. No check accepts these values, so a
      // crash or hang always fails the test.
      jobs[i].result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The log is read only after its child has ended, so it is complete.
      jobs[i].result.out = ReadFileBytes(scratch + "/job" + std::to_string(i) + ".out");
      ++done;
    }
  }
}

// Every path below root, folders, files and links alike.
std::set<std::string> TreeOf(const std::string& root) {
  std::set<std::string> paths;
  std::error_code ec;
  // The error_code form ends the walk quietly on a folder that cannot be read instead of throwing.
  // With directory_options::none a link to a folder is listed but not entered, so a link pointing
  // outside adds only its own path.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    paths.insert(it->path().string());
  return paths;
}

bool Within(const std::string& path, const std::string& folder) {
  // The trailing slash keeps siblings out: "/r/target2" is not within "/r/target", while
  // "/r/target/a" is.
  return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The exit status tells what the output tells: 0 only with "Completed.", 1 after an error, 3 after
// a cancel; never a crash.
void ExpectHonestStatus(const RunResult& run) {
  const bool completed = run.out.find("Completed.") != std::string::npos;
  const bool canceled = run.out.find("Canceled.") != std::string::npos;
  // "Completed." wins over "Canceled." if both appear; with neither, the status must be 1.
  EXPECT_EQ(run.exitCode, completed ? 0 : canceled ? 3 : 1) << run.out;
}

// TazloC ends its run with one of these: completed, cancelled or an error; never a crash.
void ExpectCleanEnd(const Job& job) {
  // A listing counts as finished when it printed the totals line with " folders ". It may then end
  // 0 or 1 and needs none of the end words below.
  const bool listed = job.args[0] == "-l" && job.result.out.find(" folders ") != std::string::npos;
  if (!listed) ExpectHonestStatus(job.result);
  else EXPECT_TRUE(job.result.exitCode == 0 || job.result.exitCode == 1) << job.result.out;
  // AddressSanitizer and UndefinedBehaviorSanitizer reports contain these words, so any such
  // report fails the run even if the status looks right.
  EXPECT_EQ(job.result.out.find("Sanitizer"), std::string::npos) << job.result.out;
  EXPECT_EQ(job.result.out.find("runtime error"), std::string::npos) << job.result.out;
  // These texts are matched byte for byte against TazloC's own output.
  const bool ended = job.result.out.find("Completed.") != std::string::npos ||
                     job.result.out.find("Error occured") != std::string::npos ||
                     job.result.out.find("Canceled.") != std::string::npos;
  EXPECT_TRUE(ended || listed) << job.result.out;
}

// The fixture builds a source tree, the good archives made by zip, 7zz and tar, and then the
// hostile and damaged ones made by the script. The script reads good.zip, good.7z, good.tar,
// good.tgz and src/, so it must run last.
class TazloCHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HasEngine()) << "the engine Tazlo.so or the installation hive is not built";
    root_ = temp_.path();
    // Runs as another user must reach the folder.
    chmod(root_.c_str(), 0755);
    // The pid in the name keeps two test processes on one machine aimed at different folders.
    // Absolute entry names and links in the archives point here.
    escape_ = "/tmp/tazlo-escaped-" + std::to_string(getpid());
    archives_ = root_ + "/archives";
    WriteFileBytes(archives_ + "/src/a.txt", Words(3000, 1));
    WriteFileBytes(archives_ + "/src/sub/b.bin", RandomBytes(30000, 2));
    WriteFileBytes(archives_ + "/src/c.txt", "small\n");
    WriteFileBytes(root_ + "/make.py", kMakeArchives);
    // Stops the chain at the first tool that fails, so a missing peer tool fails SetUp instead of
    // leaving archives half made.
    ASSERT_EQ(testsupport::Run("cd '" + archives_ + "' && zip -qr good.zip src && 7zz a good.7z src && tar cf good.tar src && "
                    "tar czf good.tgz src && python3 ../make.py . '" + escape_ + "'"),
              0);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form also covers a test that never created the folder.
    fs::remove_all(escape_, ignored);
  }

  testsupport::ScratchDir temp_;
  std::string root_, archives_, escape_;
};

TEST_F(TazloCHostile, NothingLandsOutsideTheTarget) {
  // The peers' own link entries: a folder link out of the tree and a file link.
  const std::string tree = root_ + "/linked/src";
  fs::create_directories(tree);
  fs::create_symlink(escape_, tree + "/outlink");
  fs::create_symlink("/etc/passwd", tree + "/filelink");
  WriteFileBytes(tree + "/plain.txt", "plain\n");
  // zip -y and 7zz -snl store symbolic links as links rather than following them, and tar does so
  // by default. Each archive therefore carries a folder link out of the tree and a link to a file.
  ASSERT_EQ(testsupport::Run("cd '" + root_ + "/linked' && zip -qry '" + archives_ + "/zip-y.zip' src && 7zz a -snl '" +
                  archives_ + "/snl.7z' src && tar cf '" + archives_ + "/links-gnu.tar' src"),
            0);
  // Made before the runs, so any write through an absolute name or a link to it lands in an
  // existing folder that the is_empty check then sees.
  fs::create_directories(escape_);

  const char* const archives[] = {"names.zip", "links.tar", "links.zip", "names.alz", "name0.alz", "name1.alz",
                                  "name2.alz", "zip-y.zip", "snl.7z",    "links-gnu.tar"};
  std::vector<Job> jobs;
  for (const char* archive : archives) {
    // Each run starts one level down in x-<archive>/deep, so a "../" name lands in a folder the
    // tree check covers. rellink's "../../.." from deep/target climbs to root_ itself.
    const std::string work = root_ + "/x-" + archive + "/deep";
    fs::create_directories(work);
    // The archive path is args[2], which the trace below shows.
    jobs.push_back({{"-x", "-do", archives_ + "/" + archive, "target"}, work, {}});
  }
  // Snapshot taken before any run, so only paths made by the runs are judged.
  const std::set<std::string> before = TreeOf(root_);
  RunBatch(jobs, root_);
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.args[2]);
    ExpectCleanEnd(job);
  }
  for (const std::string& path : TreeOf(root_)) {
    // The job*.out logs that RunBatch writes into root_ are not extraction output.
    if (before.count(path) || path.rfind(root_ + "/job", 0) == 0) continue;
    bool inTarget = false;
    // A new path passes only if it lies under some job's target folder.
    for (const Job& job : jobs) inTarget |= Within(path, job.cwd + "/target");
    EXPECT_TRUE(inTarget) << path;
  }
  EXPECT_TRUE(fs::is_empty(escape_));
  // What may be written, is written inside.
  EXPECT_EQ(ReadFileBytes(jobs[0].cwd + "/target/ok.txt"), "evil ok.txt");
  EXPECT_EQ(ReadFileBytes(jobs[1].cwd + "/target/ok.txt"), "ok");
  EXPECT_EQ(ReadFileBytes(jobs[7].cwd + "/target/src/plain.txt"), "plain\n");
}

TEST_F(TazloCHostile, LinksAlreadyInTheTargetAreNotFollowed) {
  enum Link { kFolderLink, kFileLink, kHardLink };
  // Through the outside 7-Zip library (zip) and through the extraction library (ALZ).
  for (const char* archive : {"good.zip", "good.alz"}) {
    for (Link link : {kFolderLink, kFileLink, kHardLink}) {
      SCOPED_TRACE(std::string(archive) + " link " + std::to_string(link));
      // The victim is rebuilt each round, so one round's writes cannot hide in the next.
      fs::remove_all(escape_);
      WriteFileBytes(escape_ + "/c.txt", "victim\n");
      // One target per archive and kind of link, for example t-good.zip0.
      const std::string target = root_ + "/t-" + archive + std::to_string(link);
      fs::create_directories(target);
      // Both archives hold src/c.txt ("small\n"). The plant is either src as a link to the
      // victim's folder, or src/c.txt as a symlink or hard link to the victim file.
      if (link == kFolderLink) {
        fs::create_symlink(escape_, target + "/src");
      } else {
        fs::create_directories(target + "/src");
        if (link == kFileLink) fs::create_symlink(escape_ + "/c.txt", target + "/src/c.txt");
        else fs::create_hard_link(escape_ + "/c.txt", target + "/src/c.txt");
      }
      RunResult run = RunTazloC({"-x", "-do", archives_ + "/" + archive, target}, root_);
      ExpectHonestStatus(run);
      // The victim keeps its text, and nothing else appears beside it.
      EXPECT_EQ(ReadFileBytes(escape_ + "/c.txt"), "victim\n") << run.out;
      EXPECT_EQ(TreeOf(escape_), std::set<std::string>{escape_ + "/c.txt"});
      // A link to a file is replaced by the file itself.
      if (link != kFolderLink) {
        EXPECT_FALSE(fs::is_symlink(target + "/src/c.txt"));
        EXPECT_EQ(ReadFileBytes(target + "/src/c.txt"), "small\n");
      }
    }
  }
}

struct DamageCase {
  const char* archive;
  // When false, only a clean end is required; the run may still complete.
  bool testFails;  // -t and -x must report an error
};

TEST_F(TazloCHostile, DamagedArchivesEndInAnErrorNeverACrash) {
  const DamageCase cases[] = {
      {"zip-cut-40.zip", true},          {"zip-cut-half.zip", true},
      {"zip-cut-end.zip", true},        {"zip-signature-flip.zip", true},
      {"7z-cut-start.7z", true},         {"7z-cut-end.7z", true},
      {"zip-data-flip.zip", true},       {"zip-cd-offset-huge.zip", true},
      {"zip-count-ffff.zip", true},     {"zip-cd-size-huge.zip", true},
      {"zip-name-length.zip", true},    {"zip-local-name-length.zip", true},
      {"zip-sizes-huge.zip", true},     {"zip64-count-2p32.zip", true},
      {"zip64-cd-size-huge.zip", true}, {"zip64-cd-offset-huge.zip", false},
      {"7z-next-size-huge.7z", true},    {"7z-next-size-4g.7z", true},
      {"7z-next-offset-huge.7z", true},  {"7z-header-crc.7z", true},
      {"7z-header-garbled.7z", true},    {"7z-cut-third.7z", true},
      {"7z-data-flip.7z", true},         {"tar-size-octal-max.tar", true},
      {"tar-size-b256-huge.tar", true},  {"tar-checksum.tar", true},
      {"tar-cut-data.tar", true},        {"tgz-cut-half.tgz", true},
      {"alz-cut-data.alz", true},        {"alz-name-length.alz", true},
      {"alz-sizes-huge.alz", true},      {"alz-unpacked-huge.alz", true},
      {"alz-width-15.alz", true},
  };
  std::vector<Job> jobs;
  for (const DamageCase& c : cases) {
    const std::string path = archives_ + "/" + c.archive;
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::string target = root_ + "/out-" + c.archive;
    // Three jobs per case in a fixed order (-l, -t, -x), so case i / 3 finds them again below: job
    // 7 is case 2's -t.
    jobs.push_back({{"-l", path}, root_, {}});
    jobs.push_back({{"-t", path}, root_, {}});
    jobs.push_back({{"-x", "-do", path, target}, root_, {}});
  }
  RunBatch(jobs, root_);
  // Whatever the damage claims, no run grew past a gigabyte.
  rusage usage{};
  // RUSAGE_CHILDREN covers the children this process has waited for, the batch among them. On
  // Linux ru_maxrss is in kilobytes, so 1024 * 1024 kB is 1 GiB.
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 1024 * 1024) << "kB";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const DamageCase& c = cases[i / 3];
    const Job& job = jobs[i];
    SCOPED_TRACE(std::string(c.archive) + " " + job.args[0]);
    ExpectCleanEnd(job);
    // A listing may show what it could read without an error code, so only -t and -x must print
    // one.
    if (c.testFails && job.args[0] != "-l") {
      EXPECT_NE(job.result.out.find("Error occured (0x"), std::string::npos) << job.result.out;
    }
  }
}

// A cut NSIS installer: the outside library refuses it, and the extraction library's fallback
// must not drive that refused handler. Each cut ends in an error, never a crash.
TEST_F(TazloCHostile, CutInstallersEndInAnErrorNeverACrash) {
  if (!testsupport::HaveTool("makensis")) GTEST_SKIP() << "makensis is needed";
  std::vector<Job> jobs;
  // Each compressor gives its own installer layout, so both are cut.
  for (const char* compressor : {"zlib", "bzip2"}) {
    const std::string name = std::string("inst-") + compressor;
    const std::string script = std::string("SetCompressor ") + compressor + "\nOutFile \"" + name +
                               ".exe\"\nInstallDir \"$TEMP\\\\x\"\nSection\nSetOutPath \"$INSTDIR\"\n"
                               "File \"src/a.txt\"\nFile \"src/sub/b.bin\"\nFile \"src/c.txt\"\nSectionEnd\n";
    WriteFileBytes(archives_ + "/" + name + ".nsi", script);
    ASSERT_EQ(testsupport::Run("cd '" + archives_ + "' && makensis -V1 " + name + ".nsi > /dev/null"), 0);
    const std::string whole = ReadFileBytes(archives_ + "/" + name + ".exe");
    // part / 20 of the installer: 5, 9, 13 and 17 keep 25, 45, 65 and 85 percent, so a 100000-byte
    // installer gives cuts of 25000 to 85000 bytes.
    for (size_t part : {5, 9, 13, 17}) {
      const std::string cut = archives_ + "/" + name + "-" + std::to_string(part) + ".exe";
      WriteFileBytes(cut, whole.substr(0, whole.size() * part / 20));
      jobs.push_back({{"-t", cut}, root_, {}});
      jobs.push_back({{"-x", "-do", cut, root_ + "/out-" + name + std::to_string(part)}, root_, {}});
    }
  }
  RunBatch(jobs, root_);
  for (const Job& job : jobs) {
    // -do shifts the archive path to args[2] for -x; for -t it is args[1].
    SCOPED_TRACE(job.args[0] + " " + job.args[job.args[0] == "-t" ? 1 : 2]);
    ExpectCleanEnd(job);
    // Stricter than a clean end: every cut must end with exactly status 1.
    EXPECT_EQ(job.result.exitCode, 1) << job.result.out;
  }
}

// An e-book container whose document claims 2 GiB (a size with the top bit set) over 110 stored
// bytes: a damaged item with its error and status 1, never an empty file and "Completed.".
TEST_F(TazloCHostile, HugeEbookDocumentIsADamagedItem) {
  // chunk() writes a code, three 32-bit lengths (properties, children, data) and then each part.
  // Because every field has a fixed width, the first book() call only measures, the second puts
  // the document's real offset in POS4, and the third stores the whole length in FSIZ.
  const char kBook[] = R"PY(
import struct, sys, zlib
def chunk(code, props, kids=b'', data=b''):
    p = b''.join(c + struct.pack('<I', len(v)) + v for c, v in props)
    return code + struct.pack('<III', len(p), len(kids), len(data)) + p + kids + data
content = b'hello book\n' * 10
def book(pos, size):
    info = chunk(b'FINF', [(b'POS4', struct.pack('<I', pos)), (b'NAME', 'a.txt'.encode('utf-16le') + b'\0\0'),
                          (b'SIZE', struct.pack('<I', 0x80000000)), (b'CRC3', struct.pack('<I', zlib.crc32(content)))])
    head = chunk(b'HEAD', [], chunk(b'LIST', [], info))
    doc = chunk(b'FILE', [], b'', content)
    return chunk(b'HV30', [(b'VERS', struct.pack('<I', 0x20090113)), (b'FSIZ', struct.pack('<I', size))], head + doc), doc
first, doc = book(0, 0)
whole, doc = book(len(first) - len(doc), 0)
whole, doc = book(len(whole) - len(doc), len(whole))
open(sys.argv[1], 'wb').write(whole)
)PY";
  WriteFileBytes(root_ + "/book.py", kBook);
  ASSERT_EQ(testsupport::Run("python3 '" + root_ + "/book.py' '" + archives_ + "/huge.bnd'"), 0);
  const std::string book = archives_ + "/huge.bnd";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-t", book},
                                               std::vector<std::string>{"-x", "-do", book, root_ + "/book-out"}}) {
    SCOPED_TRACE(args[0]);
    RunResult run = RunTazloC(args, root_);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    // The exact code printed for this damage. Any other code fails the check.
    EXPECT_NE(run.out.find("Error occured (0x0000000040000016)"), std::string::npos) << run.out;
  }
}

TEST_F(TazloCHostile, DamagedTarHeaderIsReported) {
  // A base-256 size of -1 in the first file's header: GNU tar and 7z both report the damage.
  // The listing shows what could be read; every command names the damage as invalid data.
  const std::string archive = archives_ + "/tar-size-negative.tar";
  // The extraction target "out" is relative and resolves against root_, the folder the run starts
  // in.
  const std::vector<std::string> commands[] = {{"-l", archive}, {"-t", archive}, {"-x", "-do", archive, "out"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    RunResult run = RunTazloC(args, root_);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("Error occured (0x0000000020001008)"), std::string::npos) << run.out;
  }
  // The extraction kept no file: the folders it made (the target, the archive's src/) went.
  EXPECT_FALSE(fs::exists(root_ + "/out"));
}

TEST_F(TazloCHostile, TargetThatIsAFileOrCannotBeWritten) {
  WriteFileBytes(root_ + "/file", "a file\n");
  // The target names an existing regular file, not a folder.
  RunResult run = RunTazloC({"-x", archives_ + "/good.zip", "file"}, root_);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("Error occured (0x"), std::string::npos) << run.out;
  // The failed run left that file's bytes untouched.
  EXPECT_EQ(ReadFileBytes(root_ + "/file"), "a file\n");

  if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "permission checks need root and setpriv";
  // As the unprivileged user nobody: a folder it may not write to, and its own read-only file.
  fs::create_directories(root_ + "/locked");
  // Read and execute only. Root ignores these bits, hence the runs as nobody below.
  chmod((root_ + "/locked").c_str(), 0555);
  // RunTazloC now starts setpriv, which is handed the TazloC path as an argument. It is set back
  // at the end of the test.
  g_program = "/usr/bin/setpriv";
  // Drops to uid and gid 65534 with no supplementary groups before running TazloC.
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups", kTazloC};
  auto runAsNobody = [&](std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), asNobody.begin(), asNobody.end());
    // input is given to the run as its stdin, answering any question TazloC asks.
    return RunTazloC(args, root_, input);
  };
  run = runAsNobody({"-x", archives_ + "/good.zip", "locked"}, "");
  // The exact code expected when the target folder cannot be written.
  EXPECT_NE(run.out.find("Error occured (0x0000000000000005)"), std::string::npos) << run.out;
  // Nothing was written into the locked folder.
  EXPECT_TRUE(fs::is_empty(root_ + "/locked"));

  const struct {
    std::vector<std::string> options;
    std::string input;
    bool replaced;
  } cases[] = {
      {{"-do"}, "", true},
      {{}, "n\n", false},
      {{}, "y\n", true},
  };
  // Owned by nobody but read-only, so replacing it needs more than opening it for writing.
  const std::string kept = root_ + "/own/src/c.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.options.empty() ? "" : c.options[0]));
    // Only the read-only file is there before the run: one question.
    fs::remove_all(root_ + "/own/src");
    WriteFileBytes(kept, "mine\n");
    chmod(kept.c_str(), 0444);
    // nobody owns own/ and may create and remove in it, so only the file's own mode stands in the
    // way.
    testsupport::Run("chown -R 65534:65534 '" + root_ + "/own'");
    std::vector<std::string> args = {"-x"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(archives_ + "/good.zip");
    args.push_back("own");
    run = runAsNobody(args, c.input);
    ExpectHonestStatus(run);
    EXPECT_EQ(ReadFileBytes(kept), c.replaced ? "small\n" : "mine\n") << run.out;
    // The other files extract whatever the answer about c.txt.
    EXPECT_EQ(ReadFileBytes(root_ + "/own/src/a.txt"), ReadFileBytes(archives_ + "/src/a.txt"));
  }
  g_program = kTazloC;
}

TEST_F(TazloCHostile, LongNamesKeepTheirBytes) {
  // 251 bytes plus ".txt" is 255, the file-name limit on Linux. The folder name below is 255 bytes
  // as well.
  const std::string longest(251, 'L');
  WriteFileBytes(root_ + "/long/src/" + longest + ".txt", "255 bytes\n");
  WriteFileBytes(root_ + "/long/src/" + std::string(255, 'D') + "/" + longest + ".bin", RandomBytes(3000, 4));
  for (const char* format : {"zip", "7z"}) {
    SCOPED_TRACE(format);
    const std::string archive = std::string("long.") + format;
    // Builds the archive with TazloC itself from long/src in the format named.
    RunResult made = RunTazloC({"-a", std::string("-f=") + format, "long/src", archive}, root_);
    ASSERT_NE(made.out.find("Completed."), std::string::npos) << made.out;
    const std::string out = std::string("out-") + format;
    RunResult extracted = RunTazloC({"-x", archive, out}, root_);
    EXPECT_NE(extracted.out.find("Completed."), std::string::npos) << extracted.out;
    // diff -r checks names and bytes over the whole tree.
    EXPECT_EQ(testsupport::Run("diff -r '" + root_ + "/long/src' '" + root_ + "/" + out + "/src'"), 0);
  }
  // A name longer than the file system takes fails alone; the others still extract.
  ASSERT_EQ(testsupport::Run("cd '" + root_ + "' && python3 -c \"import zipfile; z = zipfile.ZipFile('over.zip', 'w'); "
                  "z.writestr('a' * 300, b'x'); z.writestr('ok.txt', b'ok'); z.close()\""),
            0);
  RunResult over = RunTazloC({"-x", "over.zip", "over"}, root_);
  EXPECT_EQ(over.exitCode, 1) << over.out;
  EXPECT_NE(over.out.find("Error occured (0x"), std::string::npos) << over.out;
  // ok.txt, after the failing name, still comes out.
  EXPECT_EQ(ReadFileBytes(root_ + "/over/ok.txt"), "ok");
}

TEST_F(TazloCHostile, NamesThatAreNotUtf8KeepTheirBytes) {
  // Byte 0xFF, 0xFE and a Latin-1 é: no valid UTF-8 holds them.
  const std::string src = root_ + "/raw/src";
  WriteFileBytes(src + "/bad\xFF\xFE.txt", "bad bytes\n");
  WriteFileBytes(src + "/lat\xE9/in.txt", "latin-1\n");
  WriteFileBytes(src + "/plain.txt", "plain\n");
  // True when the extracted src/ matches the original, names and bytes alike.
  auto same = [&](const std::string& out) { return testsupport::Run("diff -r '" + src + "' '" + out + "/src'") == 0; };
  const std::string raw = root_ + "/raw";
  // Archives of the peers, extracted by TazloC.
  ASSERT_EQ(testsupport::Run("cd '" + raw + "' && zip -qr peer.zip src && tar cf peer.tar src && 7zz a peer.7z src"), 0);
  for (const char* peer : {"peer.zip", "peer.tar", "peer.7z"}) {
    SCOPED_TRACE(peer);
    const std::string out = raw + "/x-" + peer;
    RunResult run = RunTazloC({"-x", peer, out}, raw);
    EXPECT_NE(run.out.find("Completed."), std::string::npos) << run.out;
    EXPECT_TRUE(same(out));
  }
  // Archives of TazloC, extracted by TazloC and by the peers.
  for (const char* format : {"zip", "7z"}) {
    SCOPED_TRACE(format);
    const std::string archive = std::string("own.") + format;
    RunResult made = RunTazloC({"-a", std::string("-f=") + format, "src", archive}, raw);
    ASSERT_NE(made.out.find("Completed."), std::string::npos) << made.out;
    RunResult run = RunTazloC({"-x", archive, "t-" + archive}, raw);
    EXPECT_NE(run.out.find("Completed."), std::string::npos) << run.out;
    EXPECT_TRUE(same(raw + "/t-" + archive));
    // 7zz takes its output folder joined to -o: "-op-own.zip" writes into p-own.zip.
    ASSERT_EQ(testsupport::Run("cd '" + raw + "' && 7zz x -op-" + archive + " " + archive), 0);
    EXPECT_TRUE(same(raw + "/p-" + archive));
  }
}

}  // namespace
