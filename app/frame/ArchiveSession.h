// The open archive of the main window and every operation on it, through the engine proxy as
// the console drives it. The engine runs here on the caller's thread with plain callbacks; the
// progress dialogs replace `JobHooks` and run the same calls on their workers.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ArchiveEngine.h"
#include "ArchiveItemTree.h"
#include "ErrorList.h"
#include "ExtractRules.h"
#include "OperationCallback.h"
#include "StoredTypes.h"

// Questions an operation may ask on its way. Unset hooks answer "cancel" for a password and
// "skip" for an existing file, so that nothing is asked or overwritten behind the user's back.
struct JobHooks {
  std::function<bool(const std::wstring& name, wchar_t* buffer, uint32_t size)> askPassword;
  std::function<uint32_t(const std::wstring& existing, const std::wstring& proposed)> askOverwrite;
  std::function<void(const std::wstring& path)> currentFile;
};

// The outcome of one operation: its code and what the engine listed on its way.
struct JobResult {
  EngineResult code = 0;
  std::vector<std::pair<EngineResult, std::wstring>> errors;
  // Beside each error: the archive it came from, as the engine named it (may be empty).
  std::vector<std::wstring> contexts;
  uint32_t state = 0;  // the error list's state word
  bool cancelled = false;
  bool ok() const { return code == 0 && errors.empty() && !cancelled; }
};

// Given back by Open when the path is a folder: the caller offers a new archive of it instead.
inline constexpr EngineResult kOpenedFolder = 0xA0000001;
// Given back by Rename when the new path is already taken (nothing was done).
inline constexpr EngineResult kRenameTaken = 0xA0000002;

class ArchiveSession {
 public:
  explicit ArchiveSession(CArchiveEngine& engine) : engine_(engine) {}
  ~ArchiveSession() { Close(); }
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  JobHooks& Hooks() { return hooks_; }
  void RequestCancel() { cancel_ = true; }
  // Folders made for entries opened from the archive, removed at exit (not those that hold an
  // inner archive: it may be open).
  std::function<void(const std::wstring& folder)> recordTempFolder;

  // Opens the path; a gzip, bzip2 or Z file whose one entry is a tar shows the inner tar when
  // tryNested is set. The path as given is kept as UserPath(). The engine's open asks `callback`
  // (cancel and password) when given, else the session's hooks.
  JobResult Open(const std::wstring& path, bool tryNested, OperationCallback* callback = nullptr);
  void Close();
  bool IsOpen() const { return open_; }
  bool IsUpdatable();
  const std::wstring& UserPath() const { return userPath_; }
  // The files of UserPath() as they were when it was opened (its volumes too).
  const std::vector<OpenedFile>& OpenedFiles() const { return openedFiles_; }
  // The file the engine has open (the inner tar of a nested open).
  std::wstring EnginePath();
  uint32_t FormatId() const { return formatId_; }
  // What an entry of the open archive becomes when extracted, by the engine's own rule for the
  // format: a pipe, a device or socket that is never made, or (kNone) a file, folder or link.
  ESpecialItem SpecialItemOfEntry(const ArchiveItemNode& node) const;
  ArchiveItemTree& Tree() { return tree_; }
  CArchiveEngine& Engine() { return engine_; }
  // The records the open listed, folders included.
  uint32_t ItemCount() const { return itemCount_; }
  uint64_t FileCount() const { return fileCount_; }
  uint64_t FileBytes() const { return fileBytes_; }

  // An engine result and its error list as the window reads them.
  static JobResult MakeResult(EngineResult code, CErrorListImpl& errors);

  // Item indices of the nodes and of every entry below them (".." links skipped).
  static std::vector<uint32_t> ExpandSelection(const std::vector<ArchiveItemNode*>& nodes);
  // The files (not folders) among the archive's records below the nodes, as FileCount counts them;
  // their total size into `bytes` when given, and into `sizesStored` whether the archive stores
  // every one of their sizes (a plain .bz2 or .Z stores none: then their total is unknown).
  static uint64_t CountFiles(const std::vector<ArchiveItemNode*>& nodes, uint64_t* bytes = nullptr,
                             bool* sizesStored = nullptr);

  // The compress-side operations report to `progress` when given (a progress dialog), else to
  // the session's own callbacks.
  // Empty indices: every item. basePath: the folder inside the archive that the entries are
  // taken relative to.
  JobResult ExtractTo(const std::wstring& target, const std::wstring& basePath, const std::vector<uint32_t>& indices,
                      uint32_t overwriteMode, IExtractProgress* progress = nullptr,
                      const std::vector<std::wstring>* blockedExtensions = nullptr);
  JobResult Test(const std::vector<uint32_t>& indices);
  // Extracts one file into a fresh private temporary folder, without execute bits; a file of a
  // blocked extension is asked about through the progress object, as any extraction is. The mode
  // the file was written with, before its execute bits were dropped, goes to extractedMode.
  JobResult ExtractItemToTemp(ArchiveItemNode* node, std::wstring& extractedPath, IExtractProgress* progress = nullptr,
                              const std::vector<std::wstring>* blockedExtensions = nullptr,
                              unsigned* extractedMode = nullptr);
  JobResult Delete(const std::vector<uint32_t>& indices, ICompressProgress* progress = nullptr);
  // The entry and everything below it to the new name in the same folder.
  JobResult Rename(ArchiveItemNode* node, const std::wstring& newName, ICompressProgress* progress = nullptr);
  JobResult ConvertSfx(const std::wstring& output, const std::wstring& title, const std::wstring& folder, bool silent,
                       ICompressProgress* progress = nullptr);
  // The archive's own properties; false when the engine has none.
  bool GetProperties(ArchiveProperty& out);

  // The rename list of an entry and everything below it (tests read it).
  static std::vector<std::pair<uint32_t, std::wstring>> BuildRenameList(ArchiveItemNode* node,
                                                                        const std::wstring& newPath);

 private:
  class Callbacks;
  JobResult Finish(EngineResult code, CErrorListImpl& errors);
  JobResult OpenOnce(const std::wstring& path, OperationCallback* callback);
  bool IsTarInside(const std::wstring& path);

  CArchiveEngine& engine_;
  JobHooks hooks_;
  std::atomic<bool> cancel_{false};
  ArchiveItemTree tree_;
  bool open_ = false;
  std::wstring userPath_;
  std::vector<OpenedFile> openedFiles_;
  uint32_t formatId_ = ARCHIVE_FORMAT_UNKNOWN;
  EStoredTypes storedTypes_ = EStoredTypes::kFormatsOwn;
  uint32_t itemCount_ = 0;
  uint64_t fileCount_ = 0;
  uint64_t fileBytes_ = 0;
};

class JobQuestions;
class QWidget;
// Runs one of the session's writing operations in the compress progress window; `work` reports
// to the progress object it is given.
JobResult RunInArchiveProgress(uint32_t kind, QWidget* parent, JobQuestions& questions,
                               const std::function<JobResult(ICompressProgress*)>& work);
