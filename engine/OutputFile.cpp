#include "OutputFile.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <new>
#include <set>

#include "FileUtil.h"
#include "PathUtil.h"
#include "VeskRecords.h"
#include "winplat/itempath.h"
#include "winplat/process.h"
#include "winplat/text.h"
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

// Whether the entry (a link is not followed: replacing a link leaves its target alone) is a
// file an extraction reads.
bool IsBeingRead(const winplat::CNameEntry& entry) {
  std::lock_guard<std::mutex> lock(g_readMutex);
  return g_readFiles.count({entry.device, entry.inode}) != 0;
}

}  // namespace

namespace {

// The copies' numbers: unique in this process.
std::atomic<unsigned> g_copyCount{0};

// The hidden name of this process's copy numbered number: kCopyPrefix, this process's mark
// (winplat::OwnProcessMark, from which a later run tells whether its maker is gone), a dash and
// the number.
struct CHiddenName {
  char text[160];
  size_t size = 0;
  explicit CHiddenName(unsigned number) {
    const std::string& mark = winplat::OwnProcessMark();
    constexpr std::string_view prefix = CExtractionRun::kCopyPrefix;
    // The mark is five numbers of at most 32 digits and their dashes: it fits with room to spare.
    const size_t head = std::min(prefix.size() + mark.size(), sizeof(text) - 16);
    prefix.copy(text, prefix.size());
    mark.copy(text + prefix.size(), head - prefix.size());
    text[head] = '-';
    size = static_cast<size_t>(std::to_chars(text + head + 1, text + sizeof(text) - 1, number).ptr - text);
    text[size] = '\0';
  }
  std::string_view View() const { return std::string_view(text, size); }
};

// Adds path, followed by a NUL, to blocks that never move: one allocation for many names.
std::wstring_view KeepName(std::vector<std::wstring>& blocks, const std::wstring& path) {
  constexpr size_t kBlock = 1 << 15;
  if (blocks.empty() || blocks.back().capacity() - blocks.back().size() <= path.size()) {
    blocks.emplace_back();
    blocks.back().reserve(std::max(kBlock, path.size() + 1));
  }
  std::wstring& block = blocks.back();
  const size_t at = block.size();
  block.append(path);
  block.push_back(L'\0');
  return std::wstring_view(block.data() + at, path.size());
}

}  // namespace

CExtractionRun::Scope::Scope(CExtractionRun* run, winplat::COutputFolders* folders)
    : scope_(winplat::COutputRun{folders, run ? &run->folders_ : nullptr, run}) {}

CExtractionRun::CExtractionRun() : scope_(this) { stamps_.run_ = nullptr; }

CExtractionRun::~CExtractionRun() {
  std::lock_guard<std::mutex> hold(mutex_);
  DropCopies();
}

CExtractionRun* CExtractionRun::Current() {
  return static_cast<CExtractionRun*>(winplat::CurrentOutputRun().owner);
}

void CExtractionRun::NoteMade(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  try {
    made_.push_back(KeepName(madeBlocks_, path));
  } catch (const std::bad_alloc&) {
    // Not noted: a later item of its name asks, as for any file that was there.
  }
  SweepFolderOf(path);
}

CExtractionRun::EOwner CExtractionRun::OwnerOf(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (copies_.count(path) != 0) return EOwner::kReplacing;
  try {
    // Indexed from the first look-up on: a run that meets no name twice never hashes one.
    for (; indexed_ < made_.size(); indexed_++) madeIndex_.insert(made_[indexed_]);
  } catch (const std::bad_alloc&) {
    return EOwner::kNone;
  }
  return madeIndex_.count(path) != 0 ? EOwner::kMadeHere : EOwner::kNone;
}

std::wstring CExtractionRun::CopyPath(std::wstring_view name, unsigned number) {
  const std::wstring_view folder = winplat::DiskFolderOf(name);
  const CHiddenName hidden(number);
  std::wstring path;
  path.reserve(folder.size() + 1 + hidden.size);
  path.append(folder);
  if (!folder.empty() && folder.back() != L'/') path += L'/';
  // The hidden name is ASCII alone: each byte is its own character.
  path.append(hidden.text, hidden.text + hidden.size);
  return path;
}

HANDLE CExtractionRun::CreateCopy(std::wstring& path, DWORD* error) {
  std::lock_guard<std::mutex> hold(mutex_);
  try {
    // Before this run's copy is there: the folder's copies of killed runs go first.
    SweepFolderOf(path);
    for (int attempt = 0; attempt < 64; attempt++) {
      const unsigned number = g_copyCount++;
      const CHiddenName hidden(number);
      HANDLE file = winplat::CreateNewFileBeside(path, hidden.text, error);
      if (file == INVALID_HANDLE_VALUE) {
        if (*error == ERROR_FILE_EXISTS || *error == ERROR_ALREADY_EXISTS) continue;
        return file;
      }
      // The name is kept first, then looked up once: kept for nothing when met before.
      const size_t blocks = copyBlocks_.size();
      const std::wstring_view kept = KeepName(copyBlocks_, path);
      const auto [slot, added] = copies_.try_emplace(kept, number);
      if (!added) {
        if (copyBlocks_.size() == blocks) copyBlocks_.back().resize(copyBlocks_.back().size() - kept.size() - 1);
        // A later member of the name takes the place of the earlier one's copy.
        RemoveCopy(path, slot->second);
        slot->second = number;
      }
      // The path becomes the copy's: the folder stays, the hidden name takes the last name's place.
      const size_t cut = path.rfind(L'/');
      path.reserve((cut == std::wstring::npos ? 0 : cut + 1) + hidden.size);
      path.resize(cut == std::wstring::npos ? 0 : cut + 1);
      path.append(hidden.text, hidden.text + hidden.size);
      return file;
    }
    *error = ERROR_FILE_EXISTS;
  } catch (const std::bad_alloc&) {
    *error = ERROR_OUTOFMEMORY;
  }
  return INVALID_HANDLE_VALUE;
}

bool CExtractionRun::CopyMakerGone(std::string_view name) {
  return winplat::MarkedNameMakerGone(name, kCopyPrefix);
}

void CExtractionRun::SweepFolderOf(const std::wstring& path) {
  // Items come folder by folder: nearly always the folder of the last one.
  const size_t known = lastFolder_.size();
  if (known != 0 && path.size() > known + 1 && path[known] == L'/' &&
      std::wmemcmp(path.data(), lastFolder_.data(), known) == 0 &&
      !std::wmemchr(path.data() + known + 1, L'/', path.size() - known - 1))
    return;
  const std::wstring_view folder = winplat::DiskFolderOf(path);
  try {
    lastFolder_.assign(folder);
    if (!writtenFolders_.insert(lastFolder_).second) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  winplat::SweepFolderOf(path, kCopyPrefix, &CopyMakerGone);
}

std::wstring CExtractionRun::ShownName(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [name, number] : copies_)
    if (CopyPath(name, number) == path) return std::wstring(name);
  return path;
}

void CExtractionRun::DeferStamps(COutputFolderStamps& stamps) {
  std::lock_guard<std::mutex> hold(mutex_);
  try {
    stamps_.stamps_.insert(stamps_.stamps_.end(), stamps.stamps_.begin(), stamps.stamps_.end());
  } catch (const std::bad_alloc&) {
    // Those folders keep the mode and time they have now.
  }
  stamps.stamps_.clear();
}

bool CExtractionRun::KeptAnyFile() {
  if (placed_ != 0) return true;
  for (std::wstring_view path : made_) {
    // Whatever stands at the name (a file, a link, a pipe) is the run's; its block ends it with a NUL.
    if (GetFileAttributesW(path.data()) != INVALID_FILE_ATTRIBUTES) return true;
  }
  return false;
}

void CExtractionRun::RemoveCopy(std::wstring_view name, unsigned number) {
  try {
    RemoveTempFile(CopyPath(name, number).c_str());
  } catch (const std::bad_alloc&) {
    // It stays for a later run's sweep.
  }
}

void CExtractionRun::DropCopies() {
  for (const auto& [name, number] : copies_) RemoveCopy(name, number);
  copies_.clear();
}

void CExtractionRun::AwaitStreamCheck() {
  std::lock_guard<std::mutex> hold(mutex_);
  awaitingCheck_ = true;
}

void CExtractionRun::StreamCheckPassed() {
  std::lock_guard<std::mutex> hold(mutex_);
  awaitingCheck_ = false;
}

EngineResult CExtractionRun::Finish(bool failed, CErrorList* errors) {
  EngineResult unplaced = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // No check has passed over the copies' bytes: each file they were to replace stays as it is.
    if (awaitingCheck_) DropCopies();
    for (const auto& [name, number] : copies_) {
      const DWORD placed = winplat::PutInPlace(CHiddenName(number).View(), name);
      if (placed == 0) {
        placed_++;
        continue;
      }
      // A copy that is gone replaces nothing: a back end took it back for an entry that failed
      // (and said so), or something outside the run removed it. Either way the file there stays,
      // and in a run that nothing else failed, its entry fails here.
      const bool gone = placed == ERROR_FILE_NOT_FOUND || placed == ERROR_PATH_NOT_FOUND;
      if (gone && failed) continue;
      // One that cannot take the name (a folder stands there now) goes, and its entry fails.
      if (!gone) RemoveCopy(name, number);
      if (unplaced == 0) unplaced = placed;
      if (errors) {
        try {
          errors->AddError(placed, FileNameOf(std::wstring(name)).c_str());
        } catch (const std::bad_alloc&) {
          // The run's result still says it.
        }
      }
    }
    copies_.clear();
  }
  stamps_.Apply();
  // A run that failed and keeps no file leaves none of the folders it made (its target too
  // when it made it); once it keeps one, its folders stay, the archive's own empty ones too.
  if ((failed || unplaced != 0) && !KeptAnyFile()) folders_.RemoveEmpty();
  return unplaced;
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

uint32_t MakeItemFolder(const std::wstring& path) {
  const uint32_t made = MakeFolder(path);
  if (made == 0) return 0;
  CExtractionRun* run = CExtractionRun::Current();
  winplat::CNameEntry there;
  if (!run || !winplat::LookAtName(path, &there) || there.folder || IsBeingRead(there) ||
      run->OwnerOf(path) != CExtractionRun::EOwner::kMadeHere)
    return made;
  if (!DeleteFileW(path.c_str())) return made;
  return MakeFolder(path);
}

EngineResult MakeOutputPath(const wchar_t* itemPath, const wchar_t* targetFolder, const wchar_t* basePath,
                            bool isFolder, std::wstring& out) {
  out.clear();
  if (!targetFolder || !basePath) return kEngineArgError;
  return MakeOutputPath(itemPath, std::wstring_view(targetFolder), std::wstring_view(basePath), isFolder, out);
}

EngineResult MakeOutputPath(const wchar_t* itemPath, std::wstring_view targetFolder, std::wstring_view basePath,
                            bool isFolder, std::wstring& out) {
  out.clear();
  // An empty name is a nameless item: the rule below refuses it (or, for a folder, names the target).
  if (!itemPath) return kEngineArgError;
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
  CExtractionRun* run = CExtractionRun::Current();
  bool madeFolder = false;
  for (int attempt = 0; attempt < kCreateAttempts; attempt++) {
    // Through the extraction's held folder handles when it has them (checked once, never
    // followed through a link), else by name.
    DWORD error = 0;
    HANDLE created = winplat::CreateNewFile(path, &error);
    if (created != INVALID_HANDLE_VALUE) {
      if (run) run->NoteMade(path);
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
    // Nobody is asked about a file this run made or replaces: a later item of its name takes its
    // place, as in tar. A mode the caller chose still holds (renaming keeps both copies).
    CExtractionRun::EOwner owner = run ? run->OwnerOf(path) : CExtractionRun::EOwner::kNone;
    // So is a folder this run made: a file of its name takes its place when it is empty, as tar
    // makes it (a folder that holds anything fails the item, as tar fails it).
    winplat::CNameEntry there;
    const bool looked = winplat::LookAtName(path, &there);
    const bool ownFolder = run && owner == CExtractionRun::EOwner::kNone && looked && there.folder &&
                           winplat::CMadeFolders::Made(path);
    if (ownFolder) owner = CExtractionRun::EOwner::kMadeHere;
    if (mode == OVERWRITE_ASK && owner != CExtractionRun::EOwner::kNone) mode = OVERWRITE_REPLACE;
    // The free name, for the question and a rename only: it looks at names until one is free.
    wchar_t freeName[kNameRoom];
    freeName[0] = L'\0';
    if (mode == OVERWRITE_ASK) {
      // Nobody to ask: the existing file stays.
      if (!progress) return Outcome(EOutputFile::kSkipped);
      MakeUniqueName(path.c_str(), freeName, kNameRoom);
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
        // What stands at the name is looked at once, through the folder the create just walked.
        if (looked) {
          if (IsBeingRead(there)) return Outcome(EOutputFile::kFailed, ERROR_SHARING_VIOLATION);
          if (ownFolder) {
            if (!RemoveDirectoryW(path.c_str())) return Outcome(EOutputFile::kFailed, GetLastError());
            continue;
          }
          // A folder (not a link to one) of the user's is never replaced.
          if (there.folder) return Outcome(EOutputFile::kFailed, ERROR_ACCESS_DENIED);
        }
        if (run && owner != CExtractionRun::EOwner::kMadeHere) {
          // The file that was there stays until a whole copy takes its name, when the run ends.
          // The copy is a new file: the old one's mode is never touched, nor its other names
          // (a hard link) or a link's target; a link at the name is replaced, never followed.
          DWORD error = 0;
          HANDLE copy = run->CreateCopy(path, &error);
          if (copy == INVALID_HANDLE_VALUE) return Outcome(EOutputFile::kFailed, error);
          *file = copy;
          return Outcome(EOutputFile::kCreated);
        }
        // A file this run made where nothing was (or, outside a run, the old entry) goes, and a
        // new file takes its name.
        uint32_t removed = DeleteFileW(path.c_str()) ? 0 : GetLastError();
        if (removed != 0 && removed != ERROR_FILE_NOT_FOUND) return Outcome(EOutputFile::kFailed, removed);
        continue;
      }
      case OVERWRITE_RENAME:
        if (!freeName[0]) MakeUniqueName(path.c_str(), freeName, kNameRoom);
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

std::wstring ShownOutputName(const std::wstring& path) {
  CExtractionRun* run = CExtractionRun::Current();
  return run ? run->ShownName(path) : path;
}

bool OutputPermissions(uint32_t attributes, unsigned* mode) {
  if (!StoredUnixMode(attributes, mode)) return false;
  *mode = winplat::ExtractedPermissions(*mode);
  return true;
}

void SetOutputPermissions(HANDLE file, uint32_t attributes) {
  unsigned mode = 0;
  if (OutputPermissions(attributes, &mode)) winplat::SetOpenFilePermissions(file, mode);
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

namespace {

// The member a name stands for: "./" in front or a separator behind names the same member.
std::wstring_view MemberOf(std::wstring_view name) {
  while (name.size() > 2 && name[0] == L'.' && name[1] == L'\\') name.remove_prefix(2);
  while (!name.empty() && name.back() == L'\\') name.remove_suffix(1);
  return name;
}

}  // namespace

std::wstring LinkedMemberKey(std::wstring path) { return std::wstring(MemberOf(path)); }

std::string WrittenMemberKey(std::wstring_view name) {
  std::string key;
  WrittenMemberKey(name, &key);
  return key;
}

void WrittenMemberKey(std::wstring_view name, std::string* key) {
  // On a view: one key is made for every member of a tar.
  name = MemberOf(name);
  // A name of ASCII alone (most of them) is its own key: one loop the compiler widens narrows
  // it and tells whether it was.
  key->resize(name.size());
  char* const out = key->data();
  uint32_t high = 0;
  for (size_t i = 0; i < name.size(); i++) {
    high |= static_cast<uint32_t>(name[i]);
    out[i] = static_cast<char>(name[i]);
  }
  if (high < 0x80) return;
  key->clear();
  for (wchar_t c : name) {
    const uint64_t value = static_cast<uint32_t>(c);
    if (value < 0x80) {
      *key += static_cast<char>(value);
      continue;
    }
    int tail = 1;
    while (tail < 6 && value >> (5 * tail + 6) != 0) tail++;
    *key += static_cast<char>(((0xFF << (7 - tail)) & 0xFF) | (value >> (6 * tail)));
    while (tail-- > 0) *key += static_cast<char>(0x80 | ((value >> (6 * tail)) & 0x3F));
  }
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
  // A link that cannot be made asks nothing of the name it would take.
  if (winplat::WideToUtf8(linkTarget).size() >= winplat::kLinkTargetLimit)
    return Outcome(EOutputFile::kFailed, kOutputLinkTooLong);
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
    // Its name was made (the placeholder): the file system's own limit is the target's.
    return Outcome(EOutputFile::kFailed, error == ERROR_FILENAME_EXCED_RANGE ? kOutputLinkTooLong : error);
  }
  return Outcome(EOutputFile::kCreated);
}

COutputFolderStamps::COutputFolderStamps() : run_(CExtractionRun::Current()) {}

void COutputFolderStamps::Add(const std::wstring& path, uint32_t attributes, const FILETIME* lastWrite) {
  try {
    stamps_.push_back(Stamp{path, attributes, lastWrite != nullptr, lastWrite ? *lastWrite : FILETIME{}});
  } catch (const std::bad_alloc&) {
    // The folder keeps the mode and time it has now.
  }
}

void COutputFolderStamps::Apply() {
  if (run_) {
    run_->DeferStamps(*this);
    return;
  }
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
