#include "OutputFile.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <new>
#include <set>

#include "FileUtil.h"
#include "PathUtil.h"
#include "VeskRecords.h"
#include "winplat/itempath.h"
#include "winplat/unixmode.h"

namespace {

// Room for the free name that a rename takes.
constexpr uint32_t kNameRoom = 1024;
// Creation attempts of one file: a delete or rename between them may race with others.
constexpr int kCreateAttempts = 8;

COutputFileResult Outcome(EOutputFile outcome, EngineResult code = 0) { return {outcome, code}; }

// The Unix mode that archivers of Unix store beside the attributes.
constexpr uint32_t kUnixModeBit = 0x8000;

bool StoredUnixMode(uint32_t attributes, unsigned* mode) {
  if (!(attributes & kUnixModeBit)) return false;
  *mode = (attributes >> 16) & 07777;
  return true;
}

// The files the extractions of this process read, by device and inode (one entry per guard,
// since two runs may read one archive).
std::mutex g_readMutex;
std::multiset<std::pair<unsigned long long, unsigned long long>> g_readFiles;

// Whether the entry at path itself (a link is not followed: replacing a link leaves its target
// alone) is a file an extraction reads.
bool IsBeingRead(const std::wstring& path) {
  unsigned long long device = 0, inode = 0;
  if (!winplat::GetFileIdentity(path, &device, &inode, false)) return false;
  std::lock_guard<std::mutex> lock(g_readMutex);
  return g_readFiles.count({device, inode}) != 0;
}

}  // namespace

// The runs under way in this process, and what each has made.
struct CExtractionRunFiles {
  static std::mutex mutex;
  static std::vector<CExtractionRun*> runs;  // guarded by mutex

  // Whether path lies below the run's target, as the run's own paths are made from it.
  static bool Below(const CExtractionRun& run, const std::wstring& path) {
    const std::wstring& target = run.target_;
    return !target.empty() && path.size() > target.size() && path.compare(0, target.size(), target) == 0 &&
           (path[target.size()] == L'/' || target.back() == L'/');
  }

  // The file just made at path, open as file: the run it lies below made it.
  static void Note(const std::wstring& path, HANDLE file) {
    unsigned long long device = 0, inode = 0;
    if (!winplat::GetOpenFileIdentity(file, &device, &inode)) return;
    std::lock_guard<std::mutex> hold(mutex);
    for (CExtractionRun* run : runs)
      if (Below(*run, path)) {
        try {
          run->made_.emplace(device, inode);
        } catch (const std::bad_alloc&) {
          // Not noted: a later item of its name asks, as for any file that was there.
        }
      }
  }

  // Whether the entry at path itself (a link is not followed) is a file a run made below it.
  static bool Made(const std::wstring& path) {
    unsigned long long device = 0, inode = 0;
    std::lock_guard<std::mutex> hold(mutex);
    if (runs.empty() || !winplat::GetFileIdentity(path, &device, &inode, false)) return false;
    for (const CExtractionRun* run : runs)
      if (Below(*run, path) && run->made_.count({device, inode}) != 0) return true;
    return false;
  }
};

std::mutex CExtractionRunFiles::mutex;
std::vector<CExtractionRun*> CExtractionRunFiles::runs;

CExtractionRun::CExtractionRun(const std::wstring& target) : target_(target) {
  while (target_.size() > 1 && target_.back() == L'/') target_.pop_back();
  std::lock_guard<std::mutex> hold(CExtractionRunFiles::mutex);
  try {
    CExtractionRunFiles::runs.push_back(this);
  } catch (const std::bad_alloc&) {
    target_.clear();
  }
}

CExtractionRun::~CExtractionRun() {
  std::lock_guard<std::mutex> hold(CExtractionRunFiles::mutex);
  auto& runs = CExtractionRunFiles::runs;
  runs.erase(std::remove(runs.begin(), runs.end(), this), runs.end());
}

CArchiveReadGuard::CArchiveReadGuard(const std::vector<std::wstring>& paths) {
  try {
    for (const std::wstring& path : paths) {
      unsigned long long device = 0, inode = 0;
      if (winplat::GetFileIdentity(path, &device, &inode)) files_.emplace_back(device, inode);
    }
    std::lock_guard<std::mutex> lock(g_readMutex);
    for (const auto& file : files_) g_readFiles.insert(file);
  } catch (const std::bad_alloc&) {
    files_.clear();
  }
}

CArchiveReadGuard::~CArchiveReadGuard() {
  std::lock_guard<std::mutex> lock(g_readMutex);
  for (const auto& file : files_) {
    auto at = g_readFiles.find(file);
    if (at != g_readFiles.end()) g_readFiles.erase(at);
  }
}

uint32_t MakeFolder(const std::wstring& path) {
  DWORD made = 0;
  if (winplat::MakeHeldFolder(path, &made)) return made;
  return CreateFolderTree(path.c_str());
}

EngineResult MakeOutputPath(const wchar_t* itemPath, const wchar_t* targetFolder, const wchar_t* basePath,
                            bool isFolder, std::wstring& out) {
  out.clear();
  // An empty name is a nameless item: the rule below refuses it (or, for a folder, names the target).
  if (!itemPath || !targetFolder || !basePath) return kEngineArgError;
  try {
    switch (winplat::ItemToDiskPath(targetFolder, itemPath, basePath, isFolder, 0, &out)) {
      case winplat::ItemPathVerdict::kOk:
        return 0;
      case winplat::ItemPathVerdict::kTooLong:
        return ERROR_FILENAME_EXCED_RANGE;
      case winplat::ItemPathVerdict::kRefused:
        break;
    }
    return ENGINE_E_SKIPPED_FOR_SECURITY;
  } catch (const std::bad_alloc&) {
    out.clear();
    return kEngineOutOfMemory;
  }
}

COutputFileResult CreateOutputFile(std::wstring& path, const EngineItemInfo* record, IExtractOptions* options,
                                   IExtractProgress* progress, HANDLE* file) {
  *file = INVALID_HANDLE_VALUE;
  bool madeFolder = false;
  for (int attempt = 0; attempt < kCreateAttempts; attempt++) {
    // Through the extraction's held folder handles when it has them (checked once, never
    // followed through a link), else by name.
    DWORD error = 0;
    HANDLE created = winplat::CreateNewFile(path, &error);
    if (created != INVALID_HANDLE_VALUE) {
      CExtractionRunFiles::Note(path, created);
      *file = created;
      return Outcome(EOutputFile::kCreated);
    }
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) {
      const std::wstring parent(winplat::DiskFolderOf(path));
      if (madeFolder || parent.empty() || FileExists(parent.c_str()))
        return Outcome(EOutputFile::kFailed, IsPathTooLong(path.c_str()) ? ERROR_FILENAME_EXCED_RANGE : error);
      uint32_t made = MakeFolder(parent);
      if (made != 0) return Outcome(EOutputFile::kFailed, made);
      madeFolder = true;
      continue;
    }
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return Outcome(EOutputFile::kFailed, error);

    uint32_t mode = options ? options->GetOverwriteMode() : OVERWRITE_ASK;
    // Nobody is asked about a file this run made: a later item of its name takes its place, as
    // in tar. A mode the caller chose still holds (renaming keeps both copies).
    if (mode == OVERWRITE_ASK && CExtractionRunFiles::Made(path)) mode = OVERWRITE_REPLACE;
    wchar_t freeName[kNameRoom] = {};
    MakeUniqueName(path.c_str(), freeName, kNameRoom);
    if (mode == OVERWRITE_ASK) {
      // Nobody to ask: the existing file stays.
      if (!progress) return Outcome(EOutputFile::kSkipped);
      uint32_t answer = 0, all = 0;
      EngineResult asked = progress->AskOverwrite(path.c_str(), record, freeName, &answer, &all);
      if (asked != 0) return Outcome(EOutputFile::kCancelled, asked);
      mode = answer;
      if (all == 1 && options && answer >= OVERWRITE_SKIP && answer <= OVERWRITE_CANCEL)
        options->SetOverwriteMode(answer);
    }
    switch (mode) {
      case OVERWRITE_SKIP:
        return Outcome(EOutputFile::kSkipped);
      case OVERWRITE_REPLACE: {
        // The archive being read keeps its name: the item would take its place, and a delete
        // of the archive afterwards would take the item.
        if (IsBeingRead(path)) return Outcome(EOutputFile::kFailed, ERROR_SHARING_VIOLATION);
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
          return Outcome(EOutputFile::kFailed, ERROR_ACCESS_DENIED);
        // The old entry goes and a new file takes its name. Its mode is never touched first:
        // removing a name needs no write access to the file, and the file may have other names
        // (a hard link) or be a link's target, whose mode would change with it.
        uint32_t removed = DeleteFileW(path.c_str()) ? 0 : GetLastError();
        if (removed != 0 && removed != ERROR_FILE_NOT_FOUND) return Outcome(EOutputFile::kFailed, removed);
        continue;
      }
      case OVERWRITE_RENAME:
        if (!freeName[0]) return Outcome(EOutputFile::kFailed, ERROR_FILE_EXISTS);
        path = freeName;
        continue;
      case OVERWRITE_CANCEL:
        return Outcome(EOutputFile::kCancelled, ENGINE_E_USER_CANCEL);
      default:
        // An answer that is none of the four: the existing file stays, and the item says why.
        return Outcome(EOutputFile::kFailed, ENGINE_E_UNKNOWN);
    }
  }
  return Outcome(EOutputFile::kFailed, ERROR_FILE_EXISTS);
}

void SetOutputPermissions(HANDLE file, uint32_t attributes) {
  unsigned mode = 0;
  if (StoredUnixMode(attributes, &mode)) winplat::SetOpenFilePermissions(file, winplat::ExtractedPermissions(mode));
}

COutputFileResult CreateOutputHardLink(std::wstring& path, const std::wstring& existing, const EngineItemInfo* record,
                                       IExtractOptions* options, IExtractProgress* progress, HANDLE* file) {
  COutputFileResult made = CreateOutputFile(path, record, options, progress, file);
  if (made.outcome != EOutputFile::kCreated) return made;
  if (winplat::CreateNewHardLink(path, existing) == 0) {
    CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
  }
  return made;
}

COutputFileResult CreateOutputFifo(std::wstring& path, const EngineItemInfo* record, IExtractOptions* options,
                                   IExtractProgress* progress, const FILETIME* lastWrite) {
  HANDLE placeholder = INVALID_HANDLE_VALUE;
  COutputFileResult made = CreateOutputFile(path, record, options, progress, &placeholder);
  if (made.outcome != EOutputFile::kCreated) return made;
  CloseHandle(placeholder);
  unsigned mode = 0644;
  if (record) StoredUnixMode(record->attributes, &mode);
  DWORD error = winplat::CreateNewFifo(path, winplat::ExtractedPermissions(mode), lastWrite);
  if (error != 0) {
    DeleteFileClearing(path.c_str());
    return Outcome(EOutputFile::kFailed, error);
  }
  return made;
}

std::wstring LinkedMemberKey(std::wstring path) {
  while (path.size() > 2 && path.compare(0, 2, L".\\") == 0) path.erase(0, 2);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::string WrittenMemberKey(std::wstring_view name) {
  // LinkedMemberKey's trims, on a view: one key is made for every member of a tar.
  while (name.size() > 2 && name.substr(0, 2) == L".\\") name.remove_prefix(2);
  while (!name.empty() && name.back() == L'\\') name.remove_suffix(1);
  // A name of ASCII alone (most of them) is its own key: two loops the compiler widens.
  uint32_t high = 0;
  for (wchar_t c : name) high |= static_cast<uint32_t>(c) >> 7;
  std::string key(name.size(), '\0');
  if (high == 0) {
    for (size_t i = 0; i < name.size(); i++) key[i] = static_cast<char>(name[i]);
    return key;
  }
  key.clear();
  for (wchar_t c : name) {
    const uint64_t value = static_cast<uint32_t>(c);
    if (value < 0x80) {
      key += static_cast<char>(value);
      continue;
    }
    int tail = 1;
    while (tail < 6 && value >> (5 * tail + 6) != 0) tail++;
    key += static_cast<char>(((0xFF << (7 - tail)) & 0xFF) | (value >> (6 * tail)));
    while (tail-- > 0) key += static_cast<char>(0x80 | ((value >> (6 * tail)) & 0x3F));
  }
  return key;
}

std::wstring MemberOfWrittenKey(std::string_view key) {
  std::wstring member;
  for (size_t i = 0; i < key.size();) {
    const auto lead = static_cast<unsigned char>(key[i++]);
    int tail = 0;
    while (tail < 7 && (lead << tail) & 0x80) tail++;
    uint32_t value = tail == 0 ? lead : lead & (0xFF >> (tail + 1));
    for (int n = 1; n < tail && i < key.size(); n++) value = (value << 6) | (static_cast<unsigned char>(key[i++]) & 0x3F);
    member += static_cast<wchar_t>(value);
  }
  return member;
}

COutputFileResult CreateOutputLink(std::wstring& path, const std::wstring& targetFolder, const std::wstring& linkTarget,
                                   const FILETIME* lastWrite, const EngineItemInfo* record, IExtractOptions* options,
                                   IExtractProgress* progress) {
  if (!winplat::LinkTargetStaysInside(targetFolder, path, linkTarget))
    return Outcome(EOutputFile::kFailed, kOutputLinkRefused);
  // The name is settled as a file's is: an empty file takes it, and the link replaces that.
  HANDLE placeholder = INVALID_HANDLE_VALUE;
  COutputFileResult made = CreateOutputFile(path, record, options, progress, &placeholder);
  if (made.outcome != EOutputFile::kCreated) return made;
  CloseHandle(placeholder);
  // A rename may have moved it: the link must still stay inside from where it now is.
  if (!winplat::LinkTargetStaysInside(targetFolder, path, linkTarget)) {
    DeleteFileClearing(path.c_str());
    return Outcome(EOutputFile::kFailed, kOutputLinkRefused);
  }
  DWORD error = winplat::CreateNewLink(path, linkTarget, lastWrite, true);
  if (error != 0) {
    DeleteFileClearing(path.c_str());
    return Outcome(EOutputFile::kFailed, error);
  }
  return Outcome(EOutputFile::kCreated);
}

void COutputFolderStamps::Add(const std::wstring& path, uint32_t attributes, const FILETIME* lastWrite) {
  try {
    stamps_.push_back(Stamp{path, attributes, lastWrite != nullptr, lastWrite ? *lastWrite : FILETIME{}});
  } catch (const std::bad_alloc&) {
    // The folder keeps the mode and time it has now.
  }
}

void COutputFolderStamps::Apply() {
  // A folder's entries are longer paths than the folder: the longest first.
  std::stable_sort(stamps_.begin(), stamps_.end(),
                   [](const Stamp& a, const Stamp& b) { return a.path.size() > b.path.size(); });
  for (const Stamp& stamp : stamps_) {
    unsigned mode = 0;
    // A Windows host's folder keeps the default mode of a made folder.
    if (!StoredUnixMode(stamp.attributes, &mode)) mode = 0777;
    const bool hasTime = stamp.hasTime && (stamp.lastWrite.dwLowDateTime || stamp.lastWrite.dwHighDateTime);
    winplat::SetFolderPermissionsAndTime(stamp.path, winplat::ExtractedPermissions(mode),
                                         hasTime ? &stamp.lastWrite : nullptr);
  }
  stamps_.clear();
}
