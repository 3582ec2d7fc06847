/*
 * Drives the archive engine for the main window. It opens archives (stepping into a tar inside a
 * gzip, bzip2 or Z file when asked), lists their records into an item tree, and extracts, tests,
 * deletes, renames and converts to a self-extractor. Each operation builds its own error list and
 * Callbacks object; the Callbacks polls the shared cancel flag and passes password, overwrite and
 * current-file questions to the hooks. Finish turns the engine's code and error list into a
 * JobResult and clears the cancel flag. Open calls Close before each attempt, and Close resets the
 * tree before closing the engine, so at most one archive is open at a time.
 */
#include "ArchiveSession.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "ArchiveTree.h"
#include "CompressedHead.h"
#include "JobDialogs.h"
#include "SysUtil.h"
#include "util/AppUtil.h"
#include "winplat/itempath.h"

namespace {

// The extract options handed to the engine: the overwrite mode, which the engine may change during
// a run, an empty folder list, and an extension list passed as raw pointers into strings this
// object owns.
class SessionExtractOptions : public IExtractOptions {
 public:
  explicit SessionExtractOptions(uint32_t mode) : mode_(mode) {}
  uint32_t GetOverwriteMode() override { return mode_; }
  EngineResult SetOverwriteMode(uint32_t mode) override {
    mode_ = mode;
    return 0;
  }
  EngineResult GetFolderList(wchar_t*** list, uint32_t* count) override { return Empty(list, count); }
  EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) override {
    if (extensions_.empty()) return Empty(list, count);
    // A non-empty list with nowhere to write it is an argument error, while the empty case accepts
    // null outputs.
    if (!list || !count) return kEngineArgError;
    *list = pointers_.data();
    *count = static_cast<uint32_t>(pointers_.size());
    return 0;
  }
  // Copies the strings first and then takes pointers into the copies. pointers_ is rebuilt from
  // scratch on each call, so it never keeps a pointer into strings that were replaced.
  void SetExtensions(const std::vector<std::wstring>& extensions) {
    extensions_ = extensions;
    pointers_.clear();
    for (std::wstring& extension : extensions_) pointers_.push_back(extension.data());
  }

 private:
  std::vector<std::wstring> extensions_;
  std::vector<wchar_t*> pointers_;
  static EngineResult Empty(wchar_t*** list, uint32_t* count) {
    if (list) *list = nullptr;
    if (count) *count = 0;
    return 0;
  }
  uint32_t mode_;
};

// Temporaries of opened entries are data to look at, never programs to run.
void DropExecuteBits(const std::wstring& folder) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(winplat::WideToUtf8(folder), error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat st;
    const std::string path = it->path().string();
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) chmod(path.c_str(), st.st_mode & ~0111 & 07777);
  }
}

}  // namespace

// One object serves all three engine callback interfaces for one operation. Progress calls poll
// the shared cancel flag and return kEngineAbort once it is set, while questions go to the hooks.
// cancelled records any cancel seen here, so the caller can mark its JobResult even when the
// engine's code does not show it. The object holds references to the session's hooks and flag.
class ArchiveSession::Callbacks : public IOperationCallback, public ICompressProgress, public IExtractProgress {
 public:
  Callbacks(const JobHooks& hooks, std::atomic<bool>& cancel) : hooks_(hooks), cancel_(cancel) {}
  bool cancelled = false;

  // Open.
  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t, uint64_t) override { return Poll(); }
  EngineResult QueryPassword(const wchar_t* name, wchar_t* buffer, uint32_t size) override {
    return Password(name, buffer, size);
  }
  EngineResult OnOpen(const wchar_t*) override { return 0; }
  // Compress and extract.
  EngineResult SetTotal(uint64_t) override { return 0; }
  EngineResult SetCompleted(uint64_t) override { return Poll(); }
  EngineResult SetCompleted(uint64_t, uint64_t) override { return Poll(); }
  EngineResult SetCurrentFile(const wchar_t* path) override {
    if (hooks_.currentFile) hooks_.currentFile(path ? path : L"");
    return Poll();
  }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult Confirm(const wchar_t*, uint32_t* answer) override {
    // A question without a dialog to put it: no.
    if (answer) *answer = 0;
    return 0;
  }
  // Never applies an answer to all, so each existing file is asked about on its own. With no hook
  // the file is skipped. A cancel answer is recorded, passed back as the answer, and the call
  // still returns success.
  EngineResult AskOverwrite(const wchar_t* existing, const EngineItemInfo*, const wchar_t* proposed, uint32_t* answer,
                            uint32_t* applyToAll) override {
    if (applyToAll) *applyToAll = 0;
    uint32_t choice = hooks_.askOverwrite ? hooks_.askOverwrite(existing ? existing : L"", proposed ? proposed : L"")
                                          : OVERWRITE_SKIP;
    if (answer) *answer = choice;
    if (choice == OVERWRITE_CANCEL) cancelled = true;
    return 0;
  }
  EngineResult AskPassword(const wchar_t* name, wchar_t* buffer, uint32_t size) override {
    return Password(name, buffer, size);
  }
  EngineResult SetCancelled(int value) override {
    if (value) cancelled = true;
    return 0;
  }
  EngineResult ConfirmBlockedFile(const wchar_t*, uint32_t*, uint32_t*) override { return 0; }

 private:
  EngineResult Poll() {
    if (cancel_.load()) {
      cancelled = true;
      return kEngineAbort;
    }
    return 0;
  }
  // A null or zero-size buffer is an argument error before any hook runs. A missing hook, or a
  // hook that returns false, counts as the user cancelling.
  EngineResult Password(const wchar_t* name, wchar_t* buffer, uint32_t size) {
    if (!buffer || size == 0) return kEngineArgError;
    if (hooks_.askPassword && hooks_.askPassword(name ? name : L"", buffer, size)) return 0;
    cancelled = true;
    return ENGINE_E_USER_CANCEL;
  }
  const JobHooks& hooks_;
  std::atomic<bool>& cancel_;
};

namespace {
// Picks the dialog's progress object when one is given, else the session's own Callbacks.
ICompressProgress* Reporter(ICompressProgress* given, ICompressProgress& own) { return given ? given : &own; }
}  // namespace

// The cancel flag is cleared after the result is built, so a cancel requested during one operation
// does not abort the next.
JobResult ArchiveSession::Finish(EngineResult code, CErrorListImpl& errors) {
  JobResult result = MakeResult(code, errors);
  cancel_ = false;
  return result;
}

// Copies each entry's code, text and context through 1024-character buffers, so errors and
// contexts grow together, index for index. A user-cancel entry is not kept as an error but marks
// the result cancelled. A top-level user-cancel or abort code does the same.
JobResult ArchiveSession::MakeResult(EngineResult code, CErrorListImpl& errors) {
  JobResult result;
  result.code = code;
  for (uint32_t i = 0; i < errors.GetCount(); ++i) {
    EngineResult entryCode = 0;
    errors.GetCode(i, &entryCode);
    wchar_t text[1024] = {}, context[1024] = {};
    errors.GetText(i, text, 1024);
    errors.GetContext(i, context, 1024);
    if (entryCode == ENGINE_E_USER_CANCEL) {
      result.cancelled = true;
      continue;
    }
    result.errors.emplace_back(entryCode, text);
    result.contexts.emplace_back(context);
  }
  errors.GetState(&result.state);
  if (code == ENGINE_E_USER_CANCEL || code == kEngineAbort) result.cancelled = true;
  return result;
}

bool ArchiveSession::IsUpdatable() { return open_ && engine_.IsUpdatable() == 1; }

// Empty when nothing is open or the engine cannot give the path.
std::wstring ArchiveSession::EnginePath() {
  wchar_t buffer[4096] = {};
  if (!open_ || engine_.GetArchivePath(buffer, 4096) != 0) return {};
  return buffer;
}

// Resets every per-archive field, so format, stored types and counts never carry over to the next
// archive. The engine is closed only when open_ says it is open.
void ArchiveSession::Close() {
  // The tree points into the engine's records: it goes first.
  tree_.Reset();
  if (open_) engine_.Close();
  open_ = false;
  formatId_ = ARCHIVE_FORMAT_UNKNOWN;
  storedTypes_ = EStoredTypes::kFormatsOwn;
  itemCount_ = 0;
  fileCount_ = fileBytes_ = 0;
}

// Opens the path, loads every record and builds the tree. On any failure or cancel it closes the
// session again. open_ is set as soon as the engine's open succeeds, so that Close also closes the
// engine when loading the records fails. A caller's callback, when given, replaces the session's
// Callbacks during the open.
JobResult ArchiveSession::OpenOnce(const std::wstring& path, OperationCallback* callback) {
  CErrorListImpl errors;
  Callbacks callbacks(hooks_, cancel_);
  EngineResult code = engine_.Open(path.c_str(), callback ? static_cast<IOperationCallback*>(callback) : &callbacks,
                                   &errors);
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  if (code == 0) {
    open_ = true;
    code = engine_.LoadAllItemInfo();
  }
  if (code == 0) code = engine_.GetAllItem(&items, &count);
  JobResult result = Finish(code, errors);
  if (callbacks.cancelled || (callback && callback->IsCancelled())) result.cancelled = true;
  // Cancelled after the records came: the tree of them is not built for nothing.
  if (code != 0 || result.cancelled) {
    Close();
    return result;
  }
  tree_.Build(items, count);
  itemCount_ = count;
  // The open's problems are counted against what it listed (the engine counts only the items
  // an extract or test handles).
  if (result.state == 0) result.state = count;
  // Null records and records with the folder attribute are skipped. Example: three records, a
  // folder and two files of 10 and 20 bytes, give a file count of 2 and 30 bytes.
  for (uint32_t i = 0; i < count; ++i) {
    if (!items[i] || (items[i]->attributes & kFolderAttribute)) continue;
    ++fileCount_;
    fileBytes_ += items[i]->size;
  }
  ArchiveProperty* property = nullptr;
  // Without a property the format stays unknown and the stored types keep the default set by
  // Close.
  if (engine_.GetArchiveProperty(&property) == 0 && property) {
    formatId_ = property->formatId;
    storedTypes_ = StoredTypesOfFormat(property->formatName ? property->formatName : L"");
  }
  return result;
}

ESpecialItem ArchiveSession::SpecialItemOfEntry(const ArchiveItemNode& node) const {
  return SpecialItemOf(node.GetRecord(), storedTypes_);
}

// Opens the file in the engine only to read its format, then closes it again. Open calls this
// right after Close, so the engine is free at that point.
bool ArchiveSession::IsTarInside(const std::wstring& path) {
  CErrorListImpl errors;
  Callbacks callbacks(hooks_, cancel_);
  bool tar = false;
  if (engine_.Open(path.c_str(), &callbacks, &errors) == 0) {
    ArchiveProperty* property = nullptr;
    tar = engine_.GetArchiveProperty(&property) == 0 && property && property->formatId == ARCHIVE_FORMAT_TAR;
    engine_.Close();
  }
  return tar;
}

// Each pass of the loop closes the session and then opens current; a folder returns kOpenedFolder
// instead. A compressed single file whose head is a tar is extracted to a temporary file, and the
// next pass opens that file. If the extracted file turns out not to be a tar, tryNested is cleared
// and the original path is opened again. That makes at most three passes: compressed, inner,
// compressed.
JobResult ArchiveSession::Open(const std::wstring& path, bool tryNested, OperationCallback* callback) {
  userPath_ = path;
  // Records the user's path even when the archive shown is the inner tar.
  openedFiles_ = OpenedArchiveFiles({path});
  std::wstring current = path;
  bool nested = false;
  for (;;) {
    Close();
    DWORD attributes = GetFileAttributesW(current.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      JobResult folder;
      folder.code = kOpenedFolder;
      return folder;
    }
    if (nested && !IsTarInside(current)) {
      nested = tryNested = false;
      current = path;
      continue;
    }
    JobResult result = OpenOnce(current, callback);
    if (result.code != 0 || result.cancelled) return result;
    ArchiveItemNode* root = tree_.Root();
    const bool compressedSingle =
        formatId_ == ARCHIVE_FORMAT_GZIP || formatId_ == ARCHIVE_FORMAT_BZIP2 || formatId_ == ARCHIVE_FORMAT_Z;
    // The first block the file decodes to tells whether a tar is inside: a plain compressed file
    // is read no further than its listing reads it.
    if (tryNested && !nested && compressedSingle && itemCount_ == 1 && root && root->Folders().IsEmpty() &&
        root->Files().GetCount() == 1 && CompressedHeadIsTar(current, formatId_)) {
      std::wstring inner;
      const JobResult taken = ExtractItemToTemp(root->Files()[0], inner);
      if (taken.ok()) {
        current = inner;
        nested = true;
        continue;
      }
      // Stopped while the tar was being taken out: the open is cancelled, not turned into an
      // open of the compressed file.
      if (taken.cancelled || (callback && callback->IsCancelled())) {
        Close();
        result.cancelled = true;
        return result;
      }
    }
    return result;
  }
}

// Collects the record index of every node below each selected node that has a record it does not
// own. Nodes without a record, and nodes that own theirs, add nothing.
std::vector<uint32_t> ArchiveSession::ExpandSelection(const std::vector<ArchiveItemNode*>& nodes) {
  std::vector<uint32_t> indices;
  for (ArchiveItemNode* node : nodes) {
    if (!node || node->GetKind() == kParentLinkNode) continue;
    WalkItemTree(
        node,
        [](ArchiveItemNode* n, void* user) {
          if (n->GetRecord() && !n->OwnsRecord())
            static_cast<std::vector<uint32_t>*>(user)->push_back(n->GetRecord()->index);
          return 1;
        },
        &indices);
  }
  return indices;
}

// The same walk as ExpandSelection, but it counts only the files. sizesStored turns false at the
// first file whose size is not stored and stays false. Example: files of 100 and 50 bytes, one of
// them without a stored size, give 2, with 150 bytes and sizesStored false.
uint64_t ArchiveSession::CountFiles(const std::vector<ArchiveItemNode*>& nodes, uint64_t* bytes, bool* sizesStored) {
  struct Tally {
    uint64_t files = 0;
    uint64_t bytes = 0;
    bool sizesStored = true;
  } tally;
  for (ArchiveItemNode* node : nodes) {
    if (!node || node->GetKind() == kParentLinkNode) continue;
    WalkItemTree(
        node,
        [](ArchiveItemNode* n, void* user) {
          if (n->GetRecord() && !n->OwnsRecord() && !n->IsFolder()) {
            auto* tally = static_cast<Tally*>(user);
            ++tally->files;
            tally->bytes += n->GetSize();
            if (!n->SizeStored()) tally->sizesStored = false;
          }
          return 1;
        },
        &tally);
  }
  if (bytes) *bytes = tally.bytes;
  if (sizesStored) *sizesStored = tally.sizesStored;
  return tally.files;
}

// An empty index list goes to the engine as a null array with the kEngineAllItems count, which
// means every item. When a progress object is given it replaces Callbacks, and a cancel then
// reaches the result only through the engine's code and error list.
JobResult ArchiveSession::ExtractTo(const std::wstring& target, const std::wstring& basePath,
                                    const std::vector<uint32_t>& indices, uint32_t overwriteMode,
                                    IExtractProgress* progress, const std::vector<std::wstring>* blockedExtensions) {
  CErrorListImpl errors;
  Callbacks callbacks(hooks_, cancel_);
  SessionExtractOptions options(overwriteMode);
  if (blockedExtensions) options.SetExtensions(*blockedExtensions);
  std::vector<uint32_t> list = indices;
  EngineResult code = engine_.ExtractArchiveItem(target.c_str(), basePath.c_str(), list.empty() ? nullptr : list.data(),
                                                 list.empty() ? kEngineAllItems : static_cast<uint32_t>(list.size()),
                                                 &options, progress ? progress : &callbacks, &errors);
  JobResult result = Finish(code, errors);
  if (callbacks.cancelled) result.cancelled = true;
  return result;
}

// Uses the same empty-list convention as ExtractTo: no indices means every item.
JobResult ArchiveSession::Test(const std::vector<uint32_t>& indices) {
  CErrorListImpl errors;
  Callbacks callbacks(hooks_, cancel_);
  std::vector<uint32_t> list = indices;
  EngineResult code =
      engine_.TestArchiveItem(list.empty() ? nullptr : list.data(),
                              list.empty() ? kEngineAllItems : static_cast<uint32_t>(list.size()), &callbacks, &errors);
  JobResult result = Finish(code, errors);
  if (callbacks.cancelled) result.cancelled = true;
  return result;
}

// Returns kEngineArgError for null, for folders, and for nodes that have no record or own their
// record. Each call makes a new temporary folder. The parent's path is the base, so the entry
// lands directly at folder/name, always replacing. The folder is recorded for removal unless
// IsArchiveFile accepts the target.
JobResult ArchiveSession::ExtractItemToTemp(ArchiveItemNode* node, std::wstring& extractedPath,
                                            IExtractProgress* progress,
                                            const std::vector<std::wstring>* blockedExtensions,
                                            unsigned* extractedMode) {
  JobResult result;
  if (!node || !node->GetRecord() || node->IsFolder() || node->OwnsRecord()) {
    result.code = kEngineArgError;
    return result;
  }
  const std::wstring folder = CreateTempFolder();
  if (folder.empty()) {
    result.code = kEngineFail;
    return result;
  }
  const std::wstring target = folder + L"/" + node->GetFileName();
  if (!IsArchiveFile(engine_, target.c_str()) && recordTempFolder) recordTempFolder(folder);
  ArchiveItemNode* parent = node->GetParent();
  result = ExtractTo(folder, parent ? parent->GetPath() : L"", {node->GetRecord()->index}, OVERWRITE_REPLACE, progress,
                     blockedExtensions);
  if (result.cancelled) {
    // What was taken out so far is of no use to anyone.
    DeleteFolderTree(folder);
    return result;
  }
  struct stat st;
  // The mode is read before the execute bits are dropped; it is 0 when the file cannot be stat'ed.
  if (extractedMode) *extractedMode = stat(winplat::WideToUtf8(target).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  DropExecuteBits(folder);
  // A run that reports success but leaves no file at the target becomes kEngineFail.
  if (result.ok() && GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) result.code = kEngineFail;
  if (result.ok()) extractedPath = target;
  return result;
}

JobResult ArchiveSession::Delete(const std::vector<uint32_t>& indices, ICompressProgress* progress) {
  CErrorListImpl errors;
  Callbacks callbacks(hooks_, cancel_);
  std::vector<uint32_t> list = indices;
  // Unlike ExtractTo and Test, the indices are passed as given, even when the list is empty.
  EngineResult code = engine_.DeleteArchiveItem(list.data(), static_cast<uint32_t>(list.size()), Reporter(progress, callbacks), &errors);
  JobResult result = Finish(code, errors);
  if (callbacks.cancelled) result.cancelled = true;
  return result;
}

// Pairs each record index under node with its new path. The node itself gets newPath. A descendant
// whose path starts with oldPath followed by a separator gets newPath, a backslash and the rest of
// its path. Example: with oldPath "a\b" and newPath "a\c", "a\b\x.txt" becomes "a\c\x.txt", while
// "a\bc" is left out because no separator follows the prefix.
std::vector<std::pair<uint32_t, std::wstring>> ArchiveSession::BuildRenameList(ArchiveItemNode* node,
                                                                               const std::wstring& newPath) {
  std::vector<std::pair<uint32_t, std::wstring>> list;
  if (!node) return list;
  const std::wstring oldPath = node->GetPath();
  struct Walk {
    std::vector<std::pair<uint32_t, std::wstring>>* list;
    const std::wstring* oldPath;
    const std::wstring* newPath;
  } walk{&list, &oldPath, &newPath};
  WalkItemTree(
      node,
      [](ArchiveItemNode* n, void* user) {
        Walk& w = *static_cast<Walk*>(user);
        // Folders the engine has no record of need no renaming of their own.
        if (!n->GetRecord() || n->OwnsRecord()) return 1;
        const std::wstring path = n->GetPath();
        if (SameTreePath(path, *w.oldPath))
          w.list->emplace_back(n->GetRecord()->index, *w.newPath);
        else if (path.size() > w.oldPath->size() && IsTreeSeparator(path[w.oldPath->size()]) &&
                 SameTreePath(path.substr(0, w.oldPath->size()), *w.oldPath))
          w.list->emplace_back(n->GetRecord()->index, *w.newPath + L"\\" + path.substr(w.oldPath->size() + 1));
        return 1;
      },
      &walk);
  return list;
}

// The new path keeps the node's folder and replaces only the last part. If a different node
// already has that path, it returns kRenameTaken without calling the engine. Renaming a node to
// its own path goes ahead.
JobResult ArchiveSession::Rename(ArchiveItemNode* node, const std::wstring& newName, ICompressProgress* progress) {
  JobResult result;
  if (!node || node->GetKind() == kParentLinkNode) {
    result.code = kEngineArgError;
    return result;
  }
  const std::wstring folder = TreeFolderPart(node->GetPath());
  // A typed backslash is part of the name, not a folder.
  const std::wstring part = winplat::ItemPartOf(newName);
  const std::wstring newPath = folder.empty() ? part : folder + L"\\" + part;
  ArchiveItemNode* taken = tree_.FindNode(newPath);
  if (taken && taken != node) {
    result.code = kRenameTaken;
    return result;
  }
  auto list = BuildRenameList(node, newPath);
  // Each RenameEntry points into the strings of list, which must stay alive until the engine call
  // returns.
  std::vector<RenameEntry> entries(list.size());
  std::vector<RenameEntry*> pointers;
  for (size_t i = 0; i < list.size(); ++i) {
    entries[i].index = list[i].first;
    entries[i].newPath = list[i].second.data();
    pointers.push_back(&entries[i]);
  }
  CErrorListImpl errors;
  Callbacks callbacks(hooks_, cancel_);
  EngineResult code =
      engine_.RenameArchiveItem(pointers.data(), static_cast<uint32_t>(pointers.size()), Reporter(progress, callbacks), &errors);
  result = Finish(code, errors);
  if (callbacks.cancelled) result.cancelled = true;
  return result;
}

JobResult ArchiveSession::ConvertSfx(const std::wstring& output, const std::wstring& title, const std::wstring& folder,
                                     bool silent, ICompressProgress* progress) {
  CompressOptionsImpl options;
  // The engine's default compress options are chosen by whether the open archive is 7z; the
  // self-extractor fields are then set on top of them.
  options.UseDefaults(formatId_ == ARCHIVE_FORMAT_7Z);
  options.sfx = 1;
  options.sfxTitle = title;
  options.sfxFolder = folder;
  options.sfxSilent = silent ? 1 : 0;
  CErrorListImpl errors;
  Callbacks callbacks(hooks_, cancel_);
  EngineResult code = engine_.ConvertSfx(output.c_str(), &options, Reporter(progress, callbacks), &errors);
  JobResult result = Finish(code, errors);
  if (callbacks.cancelled) result.cancelled = true;
  return result;
}

// Copies the engine's property struct. Returns false when nothing is open or the engine has no
// properties.
bool ArchiveSession::GetProperties(ArchiveProperty& out) {
  ArchiveProperty* property = nullptr;
  if (!open_ || engine_.GetArchiveProperty(&property) != 0 || !property) return false;
  out = *property;
  return true;
}

// The job's call runs work with the dialog's progress object and stores its JobResult in result,
// which the lambda captures by reference. What is returned is whatever work stored by the time
// RunAndWait returns. A cancel in the dialog marks the result cancelled even if work reported
// none.
JobResult RunInArchiveProgress(uint32_t kind, QWidget* parent, JobQuestions& questions,
                               const std::function<JobResult(ICompressProgress*)>& work) {
  CompressJob job;
  job.kind = kind;
  JobResult result;
  job.call = [&](CompressJob&, ICompressProgress& progress) {
    result = work(&progress);
    return result.code;
  };
  CArchiveProgressDlg dialog(job, parent, questions);
  dialog.RunAndWait();
  if (dialog.WasCancelled()) result.cancelled = true;
  return result;
}
