// Shared pieces of the 7-Zip back end's tests: a scratch folder, the peers run at test time,
// the library bound from the build's installation folder, and recording caller objects.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveObject7z.h"
#include "EngineStreams.h"
#include "EngineRecords.h"
#include "winplat.h"

namespace fs = std::filesystem;

namespace test7z {

inline std::wstring W(const std::string& s) { return winplat::Utf8ToWide(s); }
inline std::string U(const std::wstring& s) { return winplat::WideToUtf8(s); }

// A fresh folder under /tmp, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/tazlo7z-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (made) path_ = made;
  }
  ~ScratchDir() {
    std::error_code ec;
    // Read-only files and folders are made writable so that everything goes.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs a peer tool in a folder; its exit code (output goes to a log beside the test).
inline int RunIn(const std::string& dir, const std::string& command) {
  std::string line = "cd " + Quote(dir) + " && ( " + command + " ) >/dev/null 2>&1";
  int rc = std::system(line.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string RunOutput(const std::string& dir, const std::string& command) {
  std::string line = "cd " + Quote(dir) + " && ( " + command + " ) 2>&1";
  std::string out;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool HaveTool(const char* tool) {
  return RunIn("/", std::string("command -v ") + tool) == 0;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tree of sample files: text, a few hundred KiB of mixed data, an empty file, a nested
// folder and a read-only file with a fixed time.
inline void MakeSampleTree(const std::string& root) {
  WriteFile(root + "/a.txt", "alpha\n");
  std::string big;
  for (int i = 0; i < 40000; i++) big += std::to_string(i * 7919 % 10007) + (i % 13 ? " " : "\n");
  WriteFile(root + "/docs/big.txt", big);
  std::string bin;
  for (int i = 0; i < 70000; i++) bin += static_cast<char>((i * 131 + (i >> 7)) & 0xFF);
  WriteFile(root + "/docs/deep/bin.dat", bin);
  WriteFile(root + "/empty.txt", "");
  WriteFile(root + "/ro.txt", "read only\n");
  RunIn(root, "touch -d '2021-03-04 05:06:07' ro.txt a.txt && chmod 444 ro.txt");
}

// The outside library bound from the build's installation folder, with its format lists.
class Library {
 public:
  Library() {
    side = std::make_unique<sevenzip::CSevenZipSideImpl>();
    bindResult = side->Bind(W(std::string(TAZLO_BIN_DIR) + "/7z.dll").c_str());
    if (bindResult == 0) {
      side->ResolveFormatList(EFormatList::All);
      side->ResolveFormatList(EFormatList::ZipOnly);
      side->ResolveFormatList(EFormatList::Probe);
    }
  }
  std::unique_ptr<sevenzip::CArchiveObject7z> NewObject(EFormatList which = EFormatList::All) {
    return std::unique_ptr<sevenzip::CArchiveObject7z>(
        static_cast<sevenzip::CArchiveObject7z*>(side->NewArchiveObject(which)));
  }

  EngineResult bindResult = 0;
  std::unique_ptr<sevenzip::CSevenZipSideImpl> side;
};

// Records what the engine reports to the caller.
class RecordingErrors : public CErrorList {
 public:
  struct Entry {
    EngineResult code;
    std::wstring text;
  };
  EngineResult AddError(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddError2(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddLibraryError(EngineResult code, const wchar_t* text) override {
    return Add(code | 0x40000000, text);
  }
  EngineResult AddError3(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult SetState(uint32_t value) override {
    state = value;
    return 0;
  }
  EngineResult GetState(uint32_t* out) override {
    *out = state;
    return 0;
  }
  EngineResult SetContext(const wchar_t*) override { return 0; }
  EngineResult Add(EngineResult code, const wchar_t* text) override {
    std::lock_guard<std::mutex> hold(lock);
    entries.push_back({code, text ? text : L""});
    return 0;
  }
  bool Has(EngineResult code) const {
    for (const Entry& e : entries)
      if (e.code == code) return true;
    return false;
  }
  std::vector<Entry> entries;
  uint32_t state = 0;
  std::mutex lock;
};

class FixedOptions : public IExtractOptions {
 public:
  explicit FixedOptions(uint32_t mode = OVERWRITE_REPLACE) : mode(mode) {}
  uint32_t GetOverwriteMode() override { return mode; }
  EngineResult SetOverwriteMode(uint32_t m) override {
    mode = m;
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
  uint32_t mode;
};

// Progress that answers passwords from a list and can cancel after some calls. It checks
// that no two calls overlap (the engine serialises them).
class RecordingProgress : public IExtractProgress {
 public:
  EngineResult SetTotal(uint64_t t) override {
    Enter e(this);
    total = t;
    return 0;
  }
  EngineResult SetCompleted(uint64_t c, uint64_t) override {
    Enter e(this);
    completed = c;
    completedCalls++;
    if (cancelAfter >= 0 && completedCalls > cancelAfter) return ENGINE_E_USER_CANCEL;
    return 0;
  }
  EngineResult SetCurrentFile(const wchar_t* path) override {
    Enter e(this);
    files.push_back(path ? path : L"");
    return 0;
  }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*, uint32_t* answer,
                            uint32_t* all) override {
    Enter e(this);
    *answer = overwriteAnswer;
    *all = 0;
    return 0;
  }
  EngineResult AskPassword(const wchar_t*, wchar_t* buffer, uint32_t size) override {
    Enter e(this);
    passwordAsks++;
    if (passwords.empty()) return ENGINE_E_USER_CANCEL;
    std::wstring p = passwords.front();
    if (passwords.size() > 1) passwords.erase(passwords.begin());
    wcsncpy(buffer, p.c_str(), size - 1);
    buffer[size - 1] = 0;
    return 0;
  }
  EngineResult SetCancelled(int) override { return 0; }
  EngineResult ConfirmBlockedFile(const wchar_t*, uint32_t*, uint32_t*) override { return 0; }

  struct Enter {
    explicit Enter(RecordingProgress* p) : p(p) {
      if (p->inside.exchange(true)) p->overlapped = true;
      std::lock_guard<std::mutex> hold(p->threadLock);
      p->threads.insert(std::this_thread::get_id());
    }
    ~Enter() { p->inside = false; }
    RecordingProgress* p;
  };
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  std::mutex threadLock;
  std::set<std::thread::id> threads;  // the threads the calls came from
  uint64_t total = 0, completed = 0;
  int completedCalls = 0;
  int cancelAfter = -1;
  int passwordAsks = 0;
  uint32_t overwriteAnswer = OVERWRITE_REPLACE;
  std::vector<std::wstring> passwords;
  std::vector<std::wstring> files;
};

class PasswordCallback : public IOperationCallback {
 public:
  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryPassword(const wchar_t*, wchar_t* buffer, uint32_t size) override {
    asks++;
    if (password.empty()) return ENGINE_E_USER_CANCEL;
    wcsncpy(buffer, password.c_str(), size - 1);
    buffer[size - 1] = 0;
    return 0;
  }
  EngineResult OnOpen(const wchar_t*) override { return 0; }
  std::wstring password;
  int asks = 0;
};

// Paths of the loaded items, '\'-separated as the records hold them.
inline std::vector<std::wstring> ItemPaths(CArchiveObject& object) {
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  std::vector<std::wstring> paths;
  if (object.GetAllItem(&items, &count) != 0) return paths;
  for (uint32_t i = 0; i < count; i++) paths.push_back(items[i]->path ? items[i]->path : L"");
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Compress settings as fields.
struct CompressOptions : ICompressOptions {
  uint32_t level = 5, method = 0, format = 0, threads = 1, encryption = 0;
  uint64_t volume = 0;
  std::wstring password, title = L"Title", folder = L"C:\\Out";
  bool sfx = false, silent = false, keep = false, solid = false, hideHeaders = false;
  uint32_t GetLevel() override { return level; }
  uint32_t GetMethod() override { return method; }
  uint32_t GetFormat() override { return format; }
  uint32_t GetThreadCount() override { return threads; }
  uint64_t GetVolumeSize() override { return volume; }
  uint8_t HasPassword() override { return password.empty() ? 0 : 1; }
  EngineResult GetPassword(wchar_t* b, uint32_t n) override { return Copy(password, b, n); }
  uint32_t GetEncryption() override { return encryption; }
  uint8_t IsSfx() override { return sfx; }
  EngineResult GetSfxTitle(wchar_t* b, uint32_t n) override { return Copy(title, b, n); }
  EngineResult GetSfxFolder(wchar_t* b, uint32_t n) override { return Copy(folder, b, n); }
  uint8_t IsSfxSilent() override { return silent; }
  uint32_t KeepExisting() override { return keep; }
  uint8_t IsSolid() override { return solid; }
  uint8_t EncryptHeaders() override { return hideHeaders; }
  static EngineResult Copy(const std::wstring& s, wchar_t* b, uint32_t n) {
    wcsncpy(b, s.c_str(), n - 1);
    b[n - 1] = 0;
    return 0;
  }
};

// Counts completions (cancelling after cancelAfter of them) and records the files named.
struct CompressProgress : ICompressProgress {
  EngineResult SetTotal(uint64_t) override { return 0; }
  EngineResult SetCompleted(uint64_t v) override {
    calls++;
    return cancelAfter >= 0 && calls > cancelAfter ? ENGINE_E_USER_CANCEL : 0;
  }
  EngineResult SetCurrentFile(const wchar_t* p) override {
    files.push_back(p ? p : L"");
    return 0;
  }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult Confirm(const wchar_t*, uint32_t* answer) override {
    *answer = 1;
    return 0;
  }
  int calls = 0, cancelAfter = -1;
  std::vector<std::wstring> files;
};

// The records of a folder's files, as the engine's callers build them.
struct Sources {
  std::vector<std::unique_ptr<SourceFileInfo>> records;
  std::deque<std::wstring> texts;  // stable addresses
  std::vector<SourceFileInfo*> pointers;

  void Add(const std::string& root, const std::string& rel) {
    std::wstring disk = W(root + "/" + rel), name = W(rel);
    std::replace(name.begin(), name.end(), L'/', L'\\');
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(disk.c_str(), GetFileExInfoStandard, &data);
    auto r = std::make_unique<SourceFileInfo>();
    texts.push_back(disk);
    r->diskPath = texts.back().data();
    texts.push_back(name);
    r->archiveName = texts.back().data();
    r->attributes = data.dwFileAttributes;
    r->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    r->lastWrite = data.ftLastWriteTime;
    r->lastAccess = data.ftLastAccessTime;
    r->creation = data.ftCreationTime;
    pointers.push_back(r.get());
    records.push_back(std::move(r));
  }
  void AddTree(const std::string& root) {
    std::vector<std::string> rels;
    for (auto& e : fs::recursive_directory_iterator(root)) rels.push_back(fs::relative(e.path(), root).string());
    std::sort(rels.begin(), rels.end());
    for (auto& r : rels) Add(root, r);
  }
  SourceFileInfo** Data() { return pointers.data(); }
  uint32_t Count() const { return static_cast<uint32_t>(pointers.size()); }
};

}  // namespace test7z
