// Where an extracted item is written: its disk path below the target, and its output file
// created under the overwrite rules. Both back ends go through here, and nowhere else.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "StoredTypes.h"
#include "TazloEngine.h"
#include "winplat.h"
#include "winplat/file.h"
#include "winplat/itempath.h"

// The disk path of an item below targetFolder through the one containment rule of the
// platform (drive letters, leading separators, empty and "." components dropped; a ".."
// component or a link on the way refuses the item). basePath, when the item lies under it,
// is taken off the front. 0; kEngineArgError for a missing argument; ENGINE_E_SKIPPED_FOR_SECURITY
// when the item is refused; ERROR_FILENAME_EXCED_RANGE when the path does not fit.
// A folder item whose name reduces to nothing is the target folder itself.
EngineResult MakeOutputPath(const wchar_t* itemPath, const wchar_t* targetFolder, const wchar_t* basePath,
                            bool isFolder, std::wstring& out);
// The same, for the folder and prefix a run holds (as views: an item of every member asks it).
EngineResult MakeOutputPath(const wchar_t* itemPath, std::wstring_view targetFolder, std::wstring_view basePath,
                            bool isFolder, std::wstring& out);

// Makes the folder path and its parents: through the extraction's held folder handles when they
// cover it (a link on the way refuses), else by name. 0 or the Win32 code.
uint32_t MakeFolder(const std::wstring& path);
// A folder item's folder: as MakeFolder, and a file this run made at its name (an earlier member
// of that name) gives it its place, as tar makes it.
uint32_t MakeItemFolder(const std::wstring& path);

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

// Creates the item's output file at path, always as a new file (exclusive create), making
// missing folders on the way. When the name is taken, the options' overwrite mode decides, or
// the progress object's question (an "apply to all" answer becomes the mode): skip; replace
// (a folder is never replaced); rename to the first free "name(n)"; cancel; any other answer
// fails the item with ENGINE_E_UNKNOWN. Bounded: names that keep reappearing between attempts
// end in ERROR_FILE_EXISTS. Within a run (CExtractionRun), a file that was there before is
// replaced by a hidden copy beside it, and path becomes the copy's name: the run puts it in
// place when it ends, and whoever takes the item's file back takes only the copy. Where the
// question would come, a file this run made or replaces at the name is replaced without one.
COutputFileResult CreateOutputFile(std::wstring& path, const EngineItemInfo* record, IExtractOptions* options,
                                   IExtractProgress* progress, HANDLE* file);

// The name an output path shows the user: within a run, a copy's is the name it replaces.
std::wstring ShownOutputName(const std::wstring& path);

// The item's stored Unix permissions (0x8000 in its attributes marks the mode in the high 16
// bits) on its open output file, under the user's file-creation mask; an item without one
// (a Windows host's) keeps the mode the file was made with.
void SetOutputPermissions(HANDLE file, uint32_t attributes);
// The permission bits SetOutputPermissions gives a file of these attributes (false: none).
bool OutputPermissions(uint32_t attributes, unsigned* mode);

// What CreateOutputLink answers, in COutputFileResult::code with kFailed, for a link that
// would lead out of the target: the item is refused as an unsupported one.
inline constexpr EngineResult kOutputLinkRefused = 0xFFFFFFF0u;
// ... and for a link whose target is longer than the system takes (winplat::kLinkTargetLimit):
// such a link cannot be made, and nothing is made at its name.
inline constexpr EngineResult kOutputLinkTooLong = 0xFFFFFFF1u;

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
// The same key into *key, whose room is used again (one key for each member of a tar).
void WrittenMemberKey(std::wstring_view member, std::string* key);
// The member a key of WrittenMemberKey names (LinkedMemberKey's form).
std::wstring MemberOfWrittenKey(std::string_view key);

// The files met so far in one pass over a tar by their member's name (WrittenMemberKey): a later
// hard link names its member so, and takes that file.
using CWrittenMembers = std::unordered_map<std::string, std::wstring>;

// Makes the link item at path (below targetFolder) a symbolic link to linkTarget when that is
// safe: a relative target that stays inside targetFolder (else kFailed with
// kOutputLinkRefused; kOutputLinkTooLong for a target the system cannot hold). The name is
// settled by the same overwrite rules as a file's
// (CreateOutputFile), and the link gets lastWrite when set.
COutputFileResult CreateOutputLink(std::wstring& path, const std::wstring& targetFolder, const std::wstring& linkTarget,
                                   const FILETIME* lastWrite, const EngineItemInfo* record, IExtractOptions* options,
                                   IExtractProgress* progress);

class CExtractionRun;

// The folders an extraction made or entered, with their stored permissions and time: given
// when the run ends, deepest first, since writing their entries changes their time and a
// folder stored without owner write access must take its entries first. Within a run
// (CExtractionRun) they are given when the run ends, after its copies are in place.
class COutputFolderStamps {
 public:
  COutputFolderStamps();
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
  // The run whose end gives them; null: Apply gives them.
  CExtractionRun* run_;
  friend class CExtractionRun;
};

// One extraction run's record of what it made, files and folders, and of the files it
// replaces. A file that was there before the run is replaced only by a whole copy that the run
// keeps: the copy is written beside it under a hidden name, and the back ends take back what
// they do not keep (a failed item, every file of a stream that failed its check at its end) by
// that name, so that the copies still there when the run ends are its whole ones, and take
// their names then. After a failure, a cancel or a signal each file of the user's has its own
// bytes or a whole copy the run kept; a kill leaves at most a hidden copy besides. Files made
// where nothing was are written in place.
// The run is the calling thread's while it lives (a callback that the outside library calls
// from a thread of its own takes it there with a Scope, once for all of the run's records).
class CExtractionRun {
 public:
  CExtractionRun();
  // A run that ends without Finish (an early return) keeps none of its copies.
  ~CExtractionRun();
  CExtractionRun(const CExtractionRun&) = delete;
  CExtractionRun& operator=(const CExtractionRun&) = delete;

  // The run of the calling thread, or null.
  static CExtractionRun* Current();
  // While one lives, the calling thread works for run: its files and the folders made on it
  // are run's, and its output goes through folders (a back end's held output folders). A part
  // left null is the enclosing scope's.
  class Scope {
   public:
    explicit Scope(CExtractionRun* run, winplat::COutputFolders* folders = nullptr);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    winplat::COutputRunScope scope_;
  };

  // A file made at path where nothing was.
  void NoteMade(const std::wstring& path);
  // Whose the file at path is: the user's (as far as the run knows), one the run made there
  // where nothing was, or one the run is replacing (a copy of its own waits).
  enum class EOwner { kNone, kMadeHere, kReplacing };
  EOwner OwnerOf(const std::wstring& path);
  // Creates the hidden copy that is to replace the file at path, in its folder: path becomes the
  // copy's name. A copy made for path earlier in the run goes (a later member of the name takes
  // its place). INVALID_HANDLE_VALUE with the Win32 error.
  HANDLE CreateCopy(std::wstring& path, DWORD* error);
  // The hidden name of this process's copies begins so; a killed run's copies begin alike.
  static constexpr std::string_view kCopyPrefix = ".tazlo-new-";
  // Whether the hidden copy of that name is one whose maker is proven gone (killed, or ended
  // without taking it back): winplat::ProcessMarkGone of the mark its name holds. A copy whose
  // maker cannot be told (another PID namespace, another boot, a name of another form) stays.
  static bool CopyMakerGone(std::string_view name);
  // The name that the file at path shows the user: for a copy, the name it replaces.
  std::wstring ShownName(const std::wstring& path);
  // The folders' stamps, given when the run ends.
  void DeferStamps(COutputFolderStamps& stamps);
  // The copies wait for the verdict on a compressed stream their bytes came from, one checked
  // only at its end (gzip, xz, LZW .Z): until a back end has seen that stream end sound, a copy
  // replaces nothing. Set by the back end that writes entries decoded from such a stream;
  // cleared only by the code that met the stream's sound end.
  void AwaitStreamCheck();
  void StreamCheckPassed();

  // The run ends: its copies still there take their names (none while a stream's verdict is
  // awaited: they go), the folders get their stamps, and a run that failed and kept no file
  // takes back the folders it made. A copy that cannot take its name (a folder stands there)
  // fails its entry, and so does one that is gone when the run failed nowhere else: told to
  // errors (when given) and answered, the first one's Win32 code; 0 when none failed so.
  EngineResult Finish(bool failed, CErrorList* errors = nullptr);

 private:
  bool KeptAnyFile();
  // The copy of name numbered number goes (never what a link at its hidden name leads to).
  static void RemoveCopy(std::wstring_view name, unsigned number);
  // Every copy still waiting goes: none takes its name. mutex_ held.
  void DropCopies();
  // The disk path of the copy numbered number that is to take the name.
  static std::wstring CopyPath(std::wstring_view name, unsigned number);
  // The run writes the file at path: its folder, the first time, loses the copies that killed
  // runs left there. A folder the run made has none.
  void SweepFolderOf(const std::wstring& path);

  std::mutex mutex_;
  // Files made in place, in the order made, each name followed by a NUL in blocks that never
  // move (no allocation for each file); indexed only when a name is met again.
  std::vector<std::wstring> madeBlocks_;
  std::vector<std::wstring_view> made_;
  std::unordered_set<std::wstring_view> madeIndex_;
  size_t indexed_ = 0;
  // Replacements under way: the name (in blocks of its own), and the number of the copy that is
  // to take it (its hidden name beside it is kCopyPrefix, this process's mark and the number).
  std::vector<std::wstring> copyBlocks_;
  std::unordered_map<std::wstring_view, unsigned> copies_;
  size_t placed_ = 0;
  // The folders the run wrote in: the last one, and every one.
  std::wstring lastFolder_;
  std::unordered_set<std::wstring> writtenFolders_;
  bool awaitingCheck_ = false;
  COutputFolderStamps stamps_;
  winplat::CMadeFolders folders_;
  Scope scope_;
};
