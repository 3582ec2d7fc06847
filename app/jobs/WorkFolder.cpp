#include "WorkFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "PathUtil.h"
#include "util/AppUtil.h"
#include "winplat.h"
#include "winplat/error.h"
#include "winplat/process.h"
#include "winplat/text.h"
#include "winplat/time.h"

namespace {

using winplat::Utf8ToWide;
using winplat::WideToUtf8;

std::atomic<unsigned> g_workCount{0};

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names in a folder, without "." and "..".
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (!listing) return names;
  while (const struct dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

enum class Kind { kNone, kFolder, kOther };
// What stands at the name, a link looked at as itself.
Kind KindAt(const std::string& path, struct stat* st = nullptr) {
  struct stat own;
  if (!st) st = &own;
  if (lstat(path.c_str(), st) != 0) return Kind::kNone;
  return S_ISDIR(st->st_mode) ? Kind::kFolder : Kind::kOther;
}

// The name from takes to's place only where nothing stands.
int MoveToFreeName(const std::string& from, const std::string& to) {
  return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

void RemoveWorkFolders(const std::string& folder) {
  if (!folder.empty()) winplat::SweepMarkedFolders(folder, kWorkFolderPrefix);
}

// The extraction's free name for a kept-both copy ("name (2).ext"), as the engine makes it.
std::string FreeNameFor(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  const std::wstring name = FileNameOf(wide);
  const size_t dot = name.rfind(L'.');
  const std::wstring title = dot == std::wstring::npos ? name : name.substr(0, dot);
  const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
  const std::wstring free = MakeUniqueFileName(ParentFolderOf(wide), title, extension);
  return free == wide ? std::string() : WideToUtf8(free);
}

bool IsArchiveRead(const struct stat& st, const std::vector<OpenedFile>& archives) {
  for (const OpenedFile& file : archives)
    if (file.device == st.st_dev && file.inode == st.st_ino) return true;
  return false;
}

// One merge of a working folder's tree into a folder that is there already: every name asked
// about first, then the moves, so that a cancel at any question moves nothing.
class CMerge {
 public:
  CMerge(const std::vector<OpenedFile>& archives, bool checked, IExtractOptions* options, IExtractProgress* progress,
         CErrorList* errors)
      : archives_(archives), checked_(checked), options_(options), progress_(progress), errors_(errors) {}

  // The tree below from into to (both folders); false when the user cancelled.
  bool Plan(const std::string& from, const std::string& to, const std::wstring& item) {
    for (const std::string& name : NamesIn(from)) {
      const std::string source = Join(from, name);
      const std::string target = Join(to, name);
      const std::wstring entry = item.empty() ? Utf8ToWide(name) : item + L"/" + Utf8ToWide(name);
      struct stat was, comes;
      const Kind there = KindAt(target, &was);
      const Kind kind = KindAt(source, &comes);
      if (there == Kind::kNone) {
        moves_.push_back({source, target, false, entry});
      } else if (kind == Kind::kFolder) {
        // Into a folder that is there; a link or a file on the way refuses what lies below.
        if (there == Kind::kFolder) {
          if (!Plan(source, target, entry)) return false;
        } else {
          Fail(S_ISLNK(was.st_mode) ? ENGINE_E_SKIPPED_FOR_SECURITY : ERROR_ALREADY_EXISTS, entry);
        }
      } else if (!Settle(source, target, entry, was, comes)) {
        return false;
      }
    }
    return true;
  }

  void Apply() {
    for (const Move& move : moves_) {
      if (move.replace) {
        // A folder at the name fails the move: it is never replaced.
        if (rename(move.from.c_str(), move.to.c_str()) != 0) Fail(winplat::Win32FromErrno(errno), move.item);
        continue;
      }
      int error = MoveToFreeName(move.from, move.to);
      // A kept-both copy whose free name was taken since goes to the next free one.
      if (error == EEXIST && move.renamed) {
        const std::string free = FreeNameFor(move.to);
        error = free.empty() ? EEXIST : MoveToFreeName(move.from, free);
      }
      if (error != 0) Fail(winplat::Win32FromErrno(error), move.item);
    }
  }

  EngineResult First() const { return first_; }

 private:
  struct Move {
    std::string from, to;
    bool replace;
    std::wstring item;
    bool renamed = false;
  };

  void Fail(EngineResult code, const std::wstring& item) {
    if (errors_) errors_->AddError(code, item.c_str());
    if (first_ == 0) first_ = code;
  }

  // A file of the archive whose name is taken: the mode, or the question, decides.
  bool Settle(const std::string& source, const std::string& target, const std::wstring& entry, const struct stat& was,
              const struct stat& comes) {
    uint32_t mode = options_ ? options_->GetOverwriteMode() : OVERWRITE_ASK;
    // No check passed over the run's bytes: the user's file stays, and nothing is asked. Only a
    // "keep both" chosen before goes beside it, as any new file of the run does.
    if (!checked_ && mode != OVERWRITE_RENAME) return true;
    std::string free;
    if (mode == OVERWRITE_ASK) {
      // Nobody to ask: the existing file stays.
      if (!progress_) return true;
      free = FreeNameFor(target);
      const std::wstring path = Utf8ToWide(target), item = entry, proposed = Utf8ToWide(free);
      EngineItemInfo record{};
      record.path = const_cast<wchar_t*>(item.c_str());
      record.size = static_cast<uint64_t>(comes.st_size);
      record.lastWrite = winplat::TimespecToFileTime(comes.st_mtim);
      uint32_t answer = 0, all = 0;
      if (progress_->AskOverwrite(path.c_str(), &record, proposed.c_str(), &answer, &all) != 0) return false;
      mode = answer;
      if (all == 1 && options_ && answer >= OVERWRITE_SKIP && answer <= OVERWRITE_CANCEL)
        options_->SetOverwriteMode(answer);
    }
    switch (mode) {
      case OVERWRITE_SKIP: return true;
      case OVERWRITE_REPLACE:
        // The archive being read keeps its name, and a folder is never replaced.
        if (IsArchiveRead(was, archives_)) Fail(ERROR_SHARING_VIOLATION, entry);
        else if (S_ISDIR(was.st_mode)) Fail(ERROR_ACCESS_DENIED, entry);
        else moves_.push_back({source, target, true, entry});
        return true;
      case OVERWRITE_RENAME:
        if (free.empty()) free = FreeNameFor(target);
        if (free.empty()) {
          Fail(ERROR_FILE_EXISTS, entry);
        } else {
          moves_.push_back({source, free, false, entry, true});
        }
        return true;
      case OVERWRITE_CANCEL: return false;
      default: Fail(ENGINE_E_UNKNOWN, entry); return true;
    }
  }

  const std::vector<OpenedFile>& archives_;
  const bool checked_;
  IExtractOptions* options_;
  IExtractProgress* progress_;
  CErrorList* errors_;
  std::vector<Move> moves_;
  EngineResult first_ = 0;
};

}  // namespace

bool WorkFolderMakerGone(const std::string& name) {
  return winplat::MarkedNameMakerGone(name, kWorkFolderPrefix);
}

void SweepWorkFolders(const std::wstring& folder) { RemoveWorkFolders(WideToUtf8(folder)); }

bool MakeWorkFolder(const std::wstring& archive, const std::wstring& folder, WorkFolder* out) {
  *out = WorkFolder{};
  out->archive = archive;
  out->folder = folder;
  while (out->folder.size() > 1 && (out->folder.back() == L'/' || out->folder.back() == L'\\')) out->folder.pop_back();
  const std::string place = WideToUtf8(out->folder);
  if (place.empty()) return false;
  // The folder and its missing parents, outermost first; the first one made is noted.
  std::vector<std::string> missing;
  for (std::string at = place; !at.empty() && KindAt(at) == Kind::kNone;) {
    missing.push_back(at);
    const size_t cut = at.find_last_of('/');
    at = cut == std::string::npos || cut == 0 ? std::string() : at.substr(0, cut);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
      if (!out->madeFrom.empty()) DropWorkFolder(*out);
      return false;
    }
    if (out->madeFrom.empty()) out->madeFrom = Utf8ToWide(*it);
  }
  RemoveWorkFolders(place);
  const std::string stem = Join(place, kWorkFolderPrefix) + winplat::OwnProcessMark() + "-";
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string work = stem + std::to_string(g_workCount++);
    if (mkdir(work.c_str(), 0777) == 0) {
      out->work = Utf8ToWide(work);
      return true;
    }
    if (errno != EEXIST) break;
  }
  DropWorkFolder(*out);
  return false;
}

EngineResult PlaceWorkFolder(WorkFolder& work, const std::vector<OpenedFile>& archives, bool checked,
                             IExtractOptions* options, IExtractProgress* progress, CErrorList* errors) {
  const std::string hidden = WideToUtf8(work.work), place = WideToUtf8(work.folder);
  const std::vector<std::string> top = NamesIn(hidden);
  // Nothing came out: nothing takes a place.
  if (top.empty()) return 0;
  std::string from = hidden, to;
  std::wstring placed;
  if (top.size() == 1 && KindAt(Join(hidden, top[0])) == Kind::kFolder) {
    from = Join(hidden, top[0]);
    to = Join(place, top[0]);
    placed = work.folder;
  } else {
    to = Join(place, WideToUtf8(ArchiveFolderNameOf(work.archive)));
    placed = Utf8ToWide(to);
  }
  // The archive by its file name, as the engine's own rows of the run name it.
  if (errors) errors->SetContext(FileNameOf(work.archive).c_str());
  const int moved = MoveToFreeName(from, to);
  if (moved == 0) {
    work.placed = placed;
    return 0;
  }
  const std::wstring item = Utf8ToWide(to.substr(place.size() + 1));
  struct stat there;
  const Kind kind = moved == EEXIST ? KindAt(to, &there) : Kind::kNone;
  if (kind != Kind::kFolder) {
    // A file or a link of the user's at the folder's name: the folder fails, never dropped.
    const EngineResult code = moved != EEXIST                ? winplat::Win32FromErrno(moved)
                              : S_ISLNK(there.st_mode)       ? ENGINE_E_SKIPPED_FOR_SECURITY
                                                             : ERROR_ALREADY_EXISTS;
    if (errors) errors->AddError(code, item.c_str());
    return code;
  }
  CMerge merge(archives, checked, options, progress, errors);
  if (!merge.Plan(from, to, item)) return ENGINE_E_USER_CANCEL;
  merge.Apply();
  work.placed = placed;
  return merge.First();
}

void DropWorkFolder(const WorkFolder& work) {
  if (!work.work.empty()) DeleteFolderTree(work.work);
  if (!work.placed.empty() || work.madeFrom.empty()) return;
  // Innermost first, up to the first one made; a folder that holds anything stays.
  for (std::wstring at = work.folder; at.size() >= work.madeFrom.size(); at = ParentFolderOf(at)) {
    if (!RemoveDirectoryW(at.c_str())) break;
    if (at == work.madeFrom) break;
  }
}
