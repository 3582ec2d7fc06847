// What every test program shares: a scratch folder, whole-file reads and writes, and running
// the peer tools (Debian's archivers) that make and check test archives.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A fresh folder under /tmp for one test, removed with everything in it at the end (read-only
// files and folders that a test made are made writable first, so that everything goes).
class ScratchDir {
 public:
  // base: the folder to make it in (another file system, for tests that need one); by
  // default $TMPDIR, else /tmp.
  explicit ScratchDir(const std::string& base = DefaultBase()) {
    std::string pattern = base + "/tazlo-test-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    if (path_.empty()) return;
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  static std::string DefaultBase() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
  }

 private:
  std::string path_;
};

// The temporary folder (TMPDIR) for one test, given back as it was at the end.
class TempFolderFor {
 public:
  explicit TempFolderFor(const std::string& folder) {
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempFolderFor() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  TempFolderFor(const TempFolderFor&) = delete;
  TempFolderFor& operator=(const TempFolderFor&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// Ends the test program with a message when the scope is still running after limit: a call
// that waits for ever fails its test at once instead of hanging until ctest's limit.
class Deadline {
 public:
  Deadline(std::chrono::seconds limit, std::string what)
      : watcher_([this, limit, what = std::move(what)] {
          std::unique_lock<std::mutex> hold(lock_);
          if (done_.wait_for(hold, limit, [this] { return ended_; })) return;
          std::fprintf(stderr, "%s: still running after %lld s\n", what.c_str(), static_cast<long long>(limit.count()));
          std::fflush(stderr);
          _exit(1);
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ended_ = true;
    }
    done_.notify_one();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable done_;
  bool ended_ = false;
  std::thread watcher_;  // last: started once the rest stands
};

// The whole file as bytes; empty when it cannot be read. A read that fails midway (a thread's
// /proc entry gone as it ends: ESRCH) gives what came before it, never an exception.
inline std::string ReadFileBytes(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  char buffer[65536];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

// Makes the folders on the way.
inline bool WriteFileBytes(const std::string& path, const std::string& data) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// One shell word, for command lines built by the tests.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Runs a command line through the shell, quietly; its exit status (-1 when it did not exit
// normally).
inline int Run(const std::string& command) {
  std::string line = "{ " + command + " ; } >/dev/null 2>&1";
  int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The same in a folder.
inline int RunIn(const std::string& dir, const std::string& command) { return Run("cd " + Quote(dir) + " && " + command); }

// The sources of the damaged compressed tars, made in folder with fixed times: t.tar of
// src/f01.txt..f12.txt (30,000 bytes each, compressing to about half, so that damage at two
// thirds lies well past the first entries) with t.tar.gz, t.tar.bz2 (bzip2 -1: 100 kB blocks,
// the first ones decoding), t.tar.xz and t.tar.Z; two.tar of a large and a small file with its
// .gz, .bz2 and .xz. *names gets src's file names, each after a space.
inline bool MakeDamageTestTars(const std::string& folder, std::string* names) {
  uint32_t x = 5;
  for (int i = 1; i <= 12; i++) {
    std::string text(30000, ' ');
    for (char& c : text) c = "abcdefghij \n"[((x = x * 1103515245u + 12345u) >> 16 & 0x7FFF) % 12];
    const std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt";
    WriteFileBytes(folder + "/src/" + name, text);
    *names += " " + name;
  }
  std::string text;
  for (int i = 0; i < 20000; i++) text += std::to_string(i * 7919 % 100003) + "\n";
  WriteFileBytes(folder + "/two/a.txt", text);
  WriteFileBytes(folder + "/two/b.txt", "beta\n");
  return RunIn(folder, "tar --mtime=@1600000000 -cf t.tar -C src" + *names +
                           " && gzip -k t.tar && bzip2 -1 -k t.tar && xz -k t.tar && compress -c t.tar > t.tar.Z && "
                           "tar --mtime=@1600000000 -cf two.tar -C two a.txt b.txt && gzip -k two.tar && "
                           "bzip2 -k two.tar && xz -k two.tar") == 0;
}


// Archives in folder whose entry top/sub/a.txt (beside top/a.txt and z.txt) is damaged, made by
// the peers and then struck in that entry's data: bad-d.zip and bad-d.7z (stored, a byte of the
// entry flipped: its CRC fails), bad-d.tar and bad-d.tar.gz (cut inside the entry's data).
// Their names in *archives.
inline bool MakeDamagedEntryArchives(const std::string& folder, std::vector<std::string>* archives) {
  // Letters that no compressor shrinks much, so that the entry fills most of each archive.
  std::string payload;
  for (uint32_t i = 0, x = 7; i < 60000; ++i) payload += static_cast<char>('a' + ((x = x * 1103515245u + 12345u) >> 16) % 26);
  WriteFileBytes(folder + "/src/top/sub/a.txt", payload);
  WriteFileBytes(folder + "/src/top/a.txt", "the other a\n");
  WriteFileBytes(folder + "/src/z.txt", "after\n");
  if (RunIn(folder + "/src", "zip -q0 ../d.zip top/a.txt top/sub/a.txt z.txt && 7z a -mx0 ../d.7z top z.txt && "
                             "tar -cf ../d.tar top z.txt && gzip -c ../d.tar > ../d.tar.gz") != 0)
    return false;
  for (const char* name : {"d.zip", "d.7z", "d.tar", "d.tar.gz"}) {
    std::string bytes = ReadFileBytes(folder + "/" + name);
    const size_t entry = bytes.find(payload.substr(0, 64));
    if (std::string(name) == "d.tar.gz") {
      // Half way through the stream lies inside the entry, which is most of the tar. (Bytes
      // struck there decode as other letters: only the check at the stream's end finds them,
      // once the entry came out, and that is a fault of the archive.)
      bytes.resize(bytes.size() / 2);
    } else if (entry == std::string::npos) {
      return false;
    } else if (std::string(name) == "d.tar") {
      bytes.resize(entry + payload.size() / 2);
    } else {
      bytes[entry + payload.size() / 2] ^= 0x5A;
    }
    WriteFileBytes(folder + "/bad-" + name, bytes);
    archives->push_back(std::string("bad-") + name);
  }
  return true;
}

// The same, with what the command printed (standard output and error).
inline std::string RunOutput(const std::string& dir, const std::string& command) {
  std::string line = "cd " + Quote(dir) + " && { " + command + " ; } 2>&1";
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

#ifdef TAZLO_FOUND_SAMPLES
// The folder of the real samples that tests read in place, ending in '/': $TAZLO_FOUND_SAMPLES
// where it is set, else the folder the build was configured with.
inline std::string FoundSamples() {
  const char* set = getenv("TAZLO_FOUND_SAMPLES");
  std::string folder = set && *set ? set : TAZLO_FOUND_SAMPLES;
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Empty when the samples hold `below` (a file or folder in them; the whole folder when empty);
// else the reason a test that needs it does not run, naming where it looked, for its output: a
// clone placed where the samples are not shows which tests were left out.
inline std::string MissingSamples(const std::string& below = "") {
  const std::string path = FoundSamples() + below;
  if (std::filesystem::exists(path)) return "";
  return "samples missing: " + path + " is not there (TAZLO_FOUND_SAMPLES names their folder)";
}

// For one case of a table: whether the samples hold `below`; where they do not, the test's
// output says that this case did not run, and why.
inline bool SamplesFor(const std::string& caseName, const std::string& below) {
  const std::string missing = MissingSamples(below);
  if (!missing.empty()) std::printf("[ SKIPPED  ] %s: %s\n", caseName.c_str(), missing.c_str());
  return missing.empty();
}

// Skips the test that calls it, saying so, when the samples lack `below`.
#define SKIP_WITHOUT_SAMPLES(below)                                                                 \
  do {                                                                                              \
    if (const std::string missing_ = testsupport::MissingSamples(below); !missing_.empty())        \
      GTEST_SKIP() << missing_;                                                                     \
  } while (0)
#endif

inline bool HaveTool(const std::string& name) {
  return std::system(("command -v " + Quote(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A zip of one entry, a.txt, whose central directory is made to disagree with its local header
// in three ways: the attributes of a folder (DOS and Unix halves), a name ending in '/'
// ("a.tx/"), and another first letter of the name. Empty when sound holds no central record.
struct ZipDirectoryMismatches {
  std::string attribute, slash, renamed;
};
inline ZipDirectoryMismatches MismatchZipDirectory(const std::string& sound, char renamedFirst) {
  const size_t central = sound.find("PK\x01\x02");
  if (central == std::string::npos) return {};
  ZipDirectoryMismatches out{sound, sound, sound};
  const uint32_t folder = (040755u << 16) | 0x10;
  for (int i = 0; i < 4; i++) out.attribute[central + 38 + i] = static_cast<char>(folder >> (8 * i));
  out.slash[central + 46 + 4] = '/';
  out.renamed[central + 46] = renamedFirst;
  return out;
}

// The number of size bytes at at, least significant first.
inline uint64_t LittleEndian(const std::string& bytes, size_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

inline void PutLittleEndian(std::string& bytes, size_t at, uint64_t value, int size) {
  for (int i = 0; i < size; i++) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The WIM with the data offset of the resource that holds content set to offset.
inline std::string WimResourceAt(std::string wim, const std::string& content, uint64_t offset) {
  const size_t table = LittleEndian(wim, 56, 8), stored = wim.find(content);
  for (size_t at = table; at + 50 <= wim.size(); at += 50)
    if (wim[at + 7] == 0 && LittleEndian(wim, at + 8, 8) == stored) PutLittleEndian(wim, at + 8, offset, 8);
  return wim;
}

// The zip (Info-ZIP's, with -fz) with the local header offset of its central record number
// entry moved into its zip64 field and set to offset there: the record's extra fields give way
// to the zip64 field (unpacked size, offset) and one unknown field that fills their room.
inline std::string ZipLocalHeaderAt(std::string zip, int entry, uint64_t offset) {
  size_t record = zip.find("PK\x01\x02");
  for (int i = 0; i < entry && record != std::string::npos; i++) record = zip.find("PK\x01\x02", record + 4);
  if (record == std::string::npos) return std::string();
  const size_t nameLength = LittleEndian(zip, record + 28, 2), extraLength = LittleEndian(zip, record + 30, 2);
  const uint64_t packed = LittleEndian(zip, record + 20, 4);
  if (extraLength < 28 || packed == 0xFFFFFFFF) return std::string();
  std::string extra(extraLength, '\0');
  PutLittleEndian(extra, 0, 1, 2);
  PutLittleEndian(extra, 2, 16, 2);
  PutLittleEndian(extra, 4, packed, 8);  // the small files are stored: both sizes agree
  PutLittleEndian(extra, 12, offset, 8);
  PutLittleEndian(extra, 20, 0xCAFE, 2);
  PutLittleEndian(extra, 22, extraLength - 24, 2);
  PutLittleEndian(zip, record + 24, 0xFFFFFFFF, 4);
  PutLittleEndian(zip, record + 42, 0xFFFFFFFF, 4);
  zip.replace(record + 46 + nameLength, extraLength, extra);
  return zip;
}

// What a tree on disk holds, entry by entry, as a user compares two extractions: each
// relative name with its kind, permission bits, modification time (whole seconds), and its
// content or link target. Hard links show as files with equal content.
inline std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream line;
    line << std::oct << (st.st_mode & 07777) << std::dec << " " << st.st_mtim.tv_sec << " ";
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof(target));
      line << "link -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      line << "folder";
    } else {
      line << "file " << ReadFileBytes(path);
    }
    tree[path.substr(root.size())] = line.str();
  }
  return tree;
}

// The entries where two trees differ, one line each, for a failure message; empty when alike.
inline std::string TreeDifference(const std::map<std::string, std::string>& expected,
                                  const std::map<std::string, std::string>& actual) {
  std::string out;
  auto shown = [](const std::string& text) { return text.size() > 80 ? text.substr(0, 80) + "..." : text; };
  for (const auto& [name, what] : expected) {
    auto found = actual.find(name);
    if (found == actual.end())
      out += "missing " + name + "\n";
    else if (found->second != what)
      out += name + ": expected " + shown(what) + ", got " + shown(found->second) + "\n";
  }
  for (const auto& [name, what] : actual)
    if (!expected.count(name)) out += "extra " + name + " (" + shown(what) + ")\n";
  return out;
}

}  // namespace testsupport
