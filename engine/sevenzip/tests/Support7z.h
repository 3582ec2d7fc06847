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
#include "CompressOptions.h"
#include "TestSupport.h"
#include "EngineStreams.h"
#include "EngineRecords.h"
#include "winplat.h"

namespace fs = std::filesystem;

namespace test7z {

// Short names for the UTF-8 and wide conversions the tests use everywhere.
inline std::wstring W(const std::string& s) { return winplat::Utf8ToWide(s); }
inline std::string U(const std::wstring& s) { return winplat::WideToUtf8(s); }

using testsupport::HaveTool;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::RunIn;
using testsupport::RunOutput;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

// A tree of sample files: text, a few hundred KiB of mixed data, an empty file, a nested
// folder and a read-only file with a fixed time.
inline void MakeSampleTree(const std::string& root) {
  WriteFileBytes(root + "/a.txt", "alpha\n");
  std::string big;
  // 40000 numbers from i * 7919 % 10007, with a newline after every 13th and spaces otherwise: a
  // few hundred KiB of text that packs.
  for (int i = 0; i < 40000; i++) big += std::to_string(i * 7919 % 10007) + (i % 13 ? " " : "\n");
  WriteFileBytes(root + "/docs/big.txt", big);
  std::string bin;
  // 70000 bytes from a formula in i and i >> 7, masked to one byte, so the data is less regular
  // than the text.
  for (int i = 0; i < 70000; i++) bin += static_cast<char>((i * 131 + (i >> 7)) & 0xFF);
  WriteFileBytes(root + "/docs/deep/bin.dat", bin);
  WriteFileBytes(root + "/empty.txt", "");
  WriteFileBytes(root + "/ro.txt", "read only\n");
  // Fixes the modification time of ro.txt and a.txt so that tests can compare against a known
  // value. chmod 444 comes last, after every write to ro.txt.
  RunIn(root, "touch -d '2021-03-04 05:06:07' ro.txt a.txt && chmod 444 ro.txt");
}

// The outside library bound from the build's installation folder, with its format lists.
class Library {
 public:
  // Binds once per instance. The three format lists are resolved only when binding returned 0, so
  // NewObject can then serve All, ZipOnly or Probe. Tests check bindResult before relying on
  // `side`.
  Library() {
    side = std::make_unique<sevenzip::CSevenZipSideImpl>();
    bindResult = side->Bind(W(std::string(TAZLO_BIN_DIR) + "/7z.dll").c_str());
    if (bindResult == 0) {
      side->ResolveFormatList(EFormatList::All);
      side->ResolveFormatList(EFormatList::ZipOnly);
      side->ResolveFormatList(EFormatList::Probe);
    }
  }
  // Downcasts what `side` returns, so tests reach the back end's own calls such as WroteVolumes,
  // GetWrittenFiles and SetSfxStubPath. The caller owns the object.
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
  // All kinds of error end in Add with their code unchanged, except library errors.
  EngineResult AddError(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddError2(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  // Library errors are stored with the bit 0x40000000 set, so Has must be asked for that combined
  // value to find one.
  EngineResult AddLibraryError(EngineResult code, const wchar_t* text) override {
    return Add(code | 0x40000000, text);
  }
  EngineResult AddError3(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  // SetState and GetState just store and return one value, with no further meaning here.
  EngineResult SetState(uint32_t value) override {
    state = value;
    return 0;
  }
  EngineResult GetState(uint32_t* out) override {
    *out = state;
    return 0;
  }
  EngineResult SetContext(const wchar_t*) override { return 0; }
  // Appends under the mutex, so calls from several threads do not race on `entries`; a null text
  // is stored as an empty string.
  EngineResult Add(EngineResult code, const wchar_t* text) override {
    std::lock_guard<std::mutex> hold(lock);
    entries.push_back({code, text ? text : L""});
    return 0;
  }
  // Compares codes exactly; the first match answers true.
  bool Has(EngineResult code) const {
    for (const Entry& e : entries)
      if (e.code == code) return true;
    return false;
  }
  std::vector<Entry> entries;
  uint32_t state = 0;
  std::mutex lock;
};

// Answers the overwrite mode from a stored value (replace unless given). It reports no folder or
// extension lists: a null pointer with a count of zero.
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
    // With cancelAfter = N, the first N calls go through and call N + 1 returns user-cancel; -1
    // never cancels. E.g. cancelAfter 0 cancels at the first call.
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
    // With no passwords it cancels. Earlier passwords are used once each, and the last one stays
    // to answer every later ask: {"a", "b"} gives a, b, b, b...
    if (passwords.empty()) return ENGINE_E_USER_CANCEL;
    std::wstring p = passwords.front();
    if (passwords.size() > 1) passwords.erase(passwords.begin());
    // Copies at most size - 1 characters and always puts the terminator at size - 1, so a longer
    // password is cut short; size must be at least 1.
    wcsncpy(buffer, p.c_str(), size - 1);
    buffer[size - 1] = 0;
    return 0;
  }
  EngineResult SetCancelled(int) override { return 0; }
  EngineResult ConfirmBlockedFile(const wchar_t*, uint32_t*, uint32_t*) override { return 0; }

  // Guard taken by each call. `exchange` returns the old value of `inside`, so entering while
  // another call is still inside sets `overlapped`. It records the calling thread under
  // `threadLock`, and the destructor clears `inside` on leaving.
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
  // Counts SetCompleted calls; compared with cancelAfter.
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
  // Counts every ask. An empty password cancels; otherwise it copies with the same truncation as
  // AskPassword.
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
  // An empty list when GetAllItem fails. Null paths become empty strings. The result is sorted, so
  // comparisons do not depend on the archive's order.
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  std::vector<std::wstring> paths;
  if (object.GetAllItem(&items, &count) != 0) return paths;
  for (uint32_t i = 0; i < count; i++) paths.push_back(items[i]->path ? items[i]->path : L"");
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Counts completions (cancelling after cancelAfter of them) and records the files named.
struct CompressProgress : ICompressProgress {
  EngineResult SetTotal(uint64_t) override { return 0; }
  // Same cancel rule as RecordingProgress, without the overlap check; Confirm always answers 1.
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
  // `records` owns the infos, and `pointers` is the array handed to the engine in the same order.
  std::vector<std::unique_ptr<SourceFileInfo>> records;
  std::deque<std::wstring> texts;  // stable addresses
  std::vector<SourceFileInfo*> pointers;

  void Add(const std::string& root, const std::string& rel) {
    std::wstring disk = W(root + "/" + rel), name = W(rel);
    // Archive names use '\' as the engine's records do; the disk path keeps '/'.
    std::replace(name.begin(), name.end(), L'/', L'\\');
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The result is not checked; a path that cannot be read leaves zero attributes, size and
    // times.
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
    // Sorting the relative paths fixes the order whatever the directory iteration yields, e.g.
    // "a.txt", "docs", "docs/big.txt", "docs/deep".
    for (auto& e : fs::recursive_directory_iterator(root)) rels.push_back(fs::relative(e.path(), root).string());
    std::sort(rels.begin(), rels.end());
    for (auto& r : rels) Add(root, r);
  }
  SourceFileInfo** Data() { return pointers.data(); }
  uint32_t Count() const { return static_cast<uint32_t>(pointers.size()); }
};

}  // namespace test7z
