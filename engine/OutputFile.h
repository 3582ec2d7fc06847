// Where an extracted item is written: its disk path below the target, and its output file
// created under the overwrite rules. Both back ends go through here, and nowhere else.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "StoredTypes.h"
#include "TazloEngine.h"
#include "winplat.h"

// The disk path of an item below targetFolder through the one containment rule of the
// platform (drive letters, leading separators, empty and "." components dropped; a ".."
// component or a link on the way refuses the item). basePath, when the item lies under it,
// is taken off the front. 0; kEngineArgError for a missing argument; ENGINE_E_SKIPPED_FOR_SECURITY
// when the item is refused; ERROR_FILENAME_EXCED_RANGE when the path does not fit.
// A folder item whose name reduces to nothing is the target folder itself.
EngineResult MakeOutputPath(const wchar_t* itemPath, const wchar_t* targetFolder, const wchar_t* basePath,
                            bool isFolder, std::wstring& out);

// Makes the folder path and its parents: through the extraction's held folder handles when they
// cover it (a link on the way refuses), else by name. 0 or the Win32 code.
uint32_t MakeFolder(const std::wstring& path);

enum class EOutputFile {
  kCreated,    // *file is open for writing at path (which a rename may have changed)
  kSkipped,    // the existing file stays (asked, preset, or nobody to ask)
  kCancelled,  // the user cancelled at the question; code holds the answer to pass on
  kFailed,     // code holds the Win32 error, for the error list
};

struct COutputFileResult {
  EOutputFile outcome;
  EngineResult code;
};

// While one lives, the files it names (an archive and its volumes, as they are when it is made)
// are being read by an extraction of this process: no item is ever written over one of them,
// whatever the overwrite mode (the item fails with ERROR_SHARING_VIOLATION, and the archive
// stays the file that was read).
class CArchiveReadGuard {
 public:
  explicit CArchiveReadGuard(const std::vector<std::wstring>& paths);
  ~CArchiveReadGuard();
  CArchiveReadGuard(const CArchiveReadGuard&) = delete;
  CArchiveReadGuard& operator=(const CArchiveReadGuard&) = delete;

 private:
  std::vector<std::pair<unsigned long long, unsigned long long>> files_;
};

// While one lives, the files that CreateOutputFile makes below target (the run's own files, by
// device and inode) are this extraction's: an item that meets one of them at its name (a member
// that a tar holds twice, or that the decoding of a damaged stream repeats) takes its place as
// a later member does in tar, where the overwrite question would come: only a file that was
// there before the run is asked about. A mode the caller chose applies to both alike.
class CExtractionRun {
 public:
  explicit CExtractionRun(const std::wstring& target);
  ~CExtractionRun();
  CExtractionRun(const CExtractionRun&) = delete;
  CExtractionRun& operator=(const CExtractionRun&) = delete;

 private:
  friend struct CExtractionRunFiles;
  std::wstring target_;
  std::set<std::pair<unsigned long long, unsigned long long>> made_;
};

// Creates the item's output file at path, always as a new file (exclusive create), making
// missing folders on the way. When the name is taken, the options' overwrite mode decides, or
// the progress object's question (an "apply to all" answer becomes the mode): skip; replace
// (the old entry is removed first, so a link under the name is replaced and never written
// through; a folder is never replaced); rename to the first free "name(n)"; cancel; any other
// answer fails the item with ENGINE_E_UNKNOWN. Bounded:
// names that keep reappearing between attempts end in ERROR_FILE_EXISTS. Where the question would
// come, a file this run made at the name (CExtractionRun) is replaced without one.
COutputFileResult CreateOutputFile(std::wstring& path, const EngineItemInfo* record, IExtractOptions* options,
                                   IExtractProgress* progress, HANDLE* file);

// The item's stored Unix permissions (0x8000 in its attributes marks the mode in the high 16
// bits) on its open output file, under the user's file-creation mask; an item without one
// (a Windows host's) keeps the mode the file was made with.
void SetOutputPermissions(HANDLE file, uint32_t attributes);

// What CreateOutputLink answers, in COutputFileResult::code with kFailed, for a link that
// would lead out of the target: the item is refused as an unsupported one.
inline constexpr EngineResult kOutputLinkRefused = 0xFFFFFFF0u;

// Makes the hard-link item at path a second name of existing, a file this run wrote whole (as
// tar makes one file with two names). The name is settled by the same overwrite rules as a
// file's (CreateOutputFile). kCreated with *file INVALID_HANDLE_VALUE: linked. kCreated with an
// open *file: the system refused the link, and the item's content goes into the new file at
// path as a copy.
COutputFileResult CreateOutputHardLink(std::wstring& path, const std::wstring& existing, const EngineItemInfo* record,
                                       IExtractOptions* options, IExtractProgress* progress, HANDLE* file);

// Makes the named-pipe item at path, its name settled by the same overwrite rules as a file's,
// with its stored permissions under the user's file-creation mask and its stored time lastWrite
// (when set).
COutputFileResult CreateOutputFifo(std::wstring& path, const EngineItemInfo* record, IExtractOptions* options,
                                   IExtractProgress* progress, const FILETIME* lastWrite);

// The files an extraction run wrote whole, by the index of their item: a later hard link to one
// of them becomes a second name of its file.
using CWrittenFiles = std::map<uint32_t, std::wstring>;

// The key under which a hard link finds the member it names: GNU tar names the member as it
// stored it, and "./" in front or a separator behind names the same member.
std::wstring LinkedMemberKey(std::wstring path);

// LinkedMemberKey in a narrow form: each character in UTF-8's form, whatever its value, so that
// two names never share a key.
std::string WrittenMemberKey(std::wstring_view member);
// The member a key of WrittenMemberKey names (LinkedMemberKey's form).
std::wstring MemberOfWrittenKey(std::string_view key);

// The files met so far in one pass over a tar by their member's name (WrittenMemberKey): a later
// hard link names its member so, and takes that file.
using CWrittenMembers = std::unordered_map<std::string, std::wstring>;

// Makes the link item at path (below targetFolder) a symbolic link to linkTarget when that is
// safe: a relative target that stays inside targetFolder (else kFailed with
// kOutputLinkRefused). The name is settled by the same overwrite rules as a file's
// (CreateOutputFile), and the link gets lastWrite when set.
COutputFileResult CreateOutputLink(std::wstring& path, const std::wstring& targetFolder, const std::wstring& linkTarget,
                                   const FILETIME* lastWrite, const EngineItemInfo* record, IExtractOptions* options,
                                   IExtractProgress* progress);

// The folders an extraction made or entered, with their stored permissions and time: given
// when the run ends, deepest first, since writing their entries changes their time and a
// folder stored without owner write access must take its entries first.
class COutputFolderStamps {
 public:
  // attributes as the item's record holds them; lastWrite may be null.
  void Add(const std::wstring& path, uint32_t attributes, const FILETIME* lastWrite);
  void Apply();

 private:
  struct Stamp {
    std::wstring path;
    uint32_t attributes;
    bool hasTime;
    FILETIME lastWrite;
  };
  std::vector<Stamp> stamps_;
};
