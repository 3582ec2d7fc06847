// The jobs that run the engine on a worker thread owned by a progress dialog: extract and test
// (dialog 131) and every job that writes an archive (dialog 136). Both dialogs show progress per
// mille, the times without paused spans, and offer pause, priority and a confirmed cancel. The
// worker never touches a widget: it posts updates and hands its questions to the user-interface
// thread.
#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArchiveEngine.h"
#include "ErrorList.h"
#include "EzDlg.h"
#include "ExtractRules.h"
#include "JobProgress.h"
#include "JobQuestions.h"
#include "JobTaskbar.h"
#include "UiThread.h"
#include "winplat/secret.h"

class QTimer;
class Settings;

// What both progress dialogs share.
class CJobProgressDlg : public CEzDlg {
  Q_OBJECT
 public:
  ~CJobProgressDlg() override;

  // Shows the dialog, runs the worker and returns once the worker has ended.
  int RunAndWait();
  JobProgress& State() { return state_; }
  const JobProgress& State() const { return state_; }
  // The job stopped at the user's word (from here or from a question).
  bool WasCancelled() const { return state_.IsCancelled(); }

  // The buttons, callable by tests.
  void TogglePause();
  void RequestCancel();
  void SetPriorityRow(int row);
  // Redraws texts, bar, caption and times from the shared state (user-interface thread).
  void Refresh();
  void UpdateTimes();

  // Worker side, for the engine's callback objects.
  EngineResult ReportCompleted(uint64_t done);
  void ReportFile(const wchar_t* path);
  void ReportArchive(const wchar_t* path);
  std::wstring ArchiveName() const;
  // Runs a question on the user-interface thread with the clock held.
  template <typename F>
  auto Ask(F&& question) {
    struct Hold {
      JobProgress& state;
      explicit Hold(JobProgress& s) : state(s) { state.SuspendClock(); }
      ~Hold() { state.ResumeClock(); }
    } hold(state_);
    return CallOnUiThread(std::forward<F>(question));
  }
  JobQuestions& Questions() { return questions_; }
  // In place of the program's taskbar entry (before RunAndWait).
  void UseTaskbar(JobTaskbar& taskbar) { taskbar_ = &taskbar; }
  // The worker's scheduling priority as `nice` reports it; -1 before the worker runs.
  int WorkerNice() const;

 protected:
  CJobProgressDlg(int dialogId, const wchar_t* descriptionKey, const wchar_t* captionKey, JobQuestions& questions,
                  TickSource ticks, QWidget* parent);
  // The engine call, on the worker.
  virtual void RunJob() = 0;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void StartWorker();
  void WorkerMain();

  const wchar_t* captionKey_;
  JobQuestions& questions_;
  JobProgress state_;
  mutable std::mutex textMutex_;
  std::wstring currentFile_;
  std::wstring archiveName_;
  std::atomic<bool> reported_{false};
  std::thread worker_;
  bool waiting_ = false;  // inside RunAndWait: the only time a worker may start
  std::atomic<int> workerTid_{0};
  JobTaskbar ownTaskbar_;
  JobTaskbar* taskbar_ = &ownTaskbar_;
  QWidget* taskbarWindow_ = nullptr;
  bool paused_ = false;
  int priorityRow_ = 1;
  bool askingCancel_ = false;
  QTimer* timer_ = nullptr;
};

// ---- Extract and test ----

enum ExtractJobKind : uint32_t { kJobExtract = 1, kJobTest = 2, kJobExtractFiles = 3 };

struct ExtractJob {
  uint32_t kind = kJobExtract;
  CArchiveEngine* engine = nullptr;
  // Kinds 1 and 2: the entries (empty: all); kind 1 writes them relative to the base path.
  std::wstring target;
  std::wstring basePath;
  std::vector<uint32_t> indices;
  // Kind 3: archive files and a target each.
  std::vector<std::wstring> archives;
  std::vector<std::wstring> targets;
  IOperationCallback* callback = nullptr;
  ExtractOptionsImpl options;
  // The security filter comes from these settings; null leaves it empty.
  const Settings* settings = nullptr;
  CErrorListImpl errors;
  EngineResult result = ENGINE_E_UNKNOWN;
  // The engine call; unset, the kind's call through `engine`. Tests put a double of the engine
  // here.
  std::function<EngineResult(ExtractJob&, IExtractProgress&)> call;
  // Runs on the worker after the call, while the dialog still shows (its questions too).
  std::function<void(ExtractJob&, IExtractProgress&)> after;
};

// The engine's view of the extract progress dialog. Called on the worker thread.
class ExtractProgress : public IExtractProgress {
 public:
  // options: the job's, told of each item the user's answer skips.
  ExtractProgress(CJobProgressDlg& dialog, ExtractOptionsImpl* options = nullptr)
      : dialog_(dialog), options_(options) {}
  EngineResult SetTotal(uint64_t total) override;
  EngineResult SetCompleted(uint64_t completed, uint64_t completedAgain) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t* path) override;
  EngineResult AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item, const wchar_t* proposedName,
                            uint32_t* answer, uint32_t* applyToAll) override;
  EngineResult AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) override;
  EngineResult SetCancelled(int cancelled) override;
  EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) override;

 private:
  CJobProgressDlg& dialog_;
  ExtractOptionsImpl* options_;
  bool asked_ = false;
  std::wstring lastAsked_;  // the item a password was last asked for ("" for the archive)
};

class CExtractProgressDlg : public CJobProgressDlg {
  Q_OBJECT
 public:
  CExtractProgressDlg(ExtractJob& job, QWidget* parent = nullptr, JobQuestions& questions = DialogQuestions(),
                      TickSource ticks = {});
  ExtractJob& Job() { return job_; }
  ExtractProgress& Progress() { return progress_; }

 protected:
  void RunJob() override;

 private:
  // The engine call of the job's kind.
  void RunEngineCall();
  ExtractJob& job_;
  ExtractProgress progress_;
};

// What a finished job means for its caller: the user stopped it, or the result and errors.
bool JobWasCancelled(const ExtractJob& job, const CJobProgressDlg& dialog);
// Whether a finished extraction lets its archive go to the trash: the job asked for every entry,
// its result was shown as a success (succeeded: warnings alone) and no item kept an existing
// file in its place. Anything less leaves entries that only the archive still holds.
bool ExtractionTookEveryEntry(const ExtractJob& job, bool succeeded);

// ---- Jobs that write an archive ----

enum CompressJobKind : uint32_t {
  kJobCreate = 1,
  kJobAdd = 2,
  kJobDelete = 3,
  kJobRename = 4,
  kJobConvertSfx = 5,
  kJobCreateFiles = 6,
};

// The options the engine reads while it writes. The password is held as a secret.
class CompressOptionsImpl : public ICompressOptions {
 public:
  uint32_t GetLevel() override { return level; }
  uint32_t GetMethod() override { return method; }
  uint32_t GetFormat() override { return format; }
  uint32_t GetThreadCount() override { return threads; }
  uint64_t GetVolumeSize() override { return volumeSize; }
  uint8_t HasPassword() override { return password_.Empty() ? 0 : 1; }
  EngineResult GetPassword(wchar_t* buffer, uint32_t size) override;
  uint32_t GetEncryption() override { return encryption; }
  uint8_t IsSfx() override { return sfx; }
  EngineResult GetSfxTitle(wchar_t* buffer, uint32_t size) override { return CopyText(sfxTitle, buffer, size); }
  EngineResult GetSfxFolder(wchar_t* buffer, uint32_t size) override { return CopyText(sfxFolder, buffer, size); }
  uint8_t IsSfxSilent() override { return sfxSilent; }
  uint32_t KeepExisting() override { return keepExisting; }
  uint8_t IsSolid() override { return solid; }
  uint8_t EncryptHeaders() override { return encryptHeaders; }

  void SetPassword(std::wstring_view password);
  bool PasswordGiven() const { return passwordGiven_; }
  // What the compress dialog chooses untouched: level 5, Deflate for zip and solid LZMA2 for
  // 7z, a thread per processor.
  void UseDefaults(bool sevenZip);
  // 87 for no buffer, 122 when the text does not fit, else 0.
  static EngineResult CopyText(const std::wstring& text, wchar_t* buffer, uint32_t size);

  uint32_t level = 5;
  uint32_t method = 0;
  uint32_t format = 0;
  uint32_t threads = 1;
  uint64_t volumeSize = 0;
  uint32_t encryption = 0;
  uint8_t sfx = 0;
  std::wstring sfxTitle;
  std::wstring sfxFolder;
  uint8_t sfxSilent = 0;
  uint32_t keepExisting = 0;
  uint8_t solid = 0;
  uint8_t encryptHeaders = 0;

 private:
  winplat::CSecret password_;
  bool passwordGiven_ = false;
};

struct CompressJob {
  uint32_t kind = kJobAdd;
  CArchiveEngine* engine = nullptr;
  std::wstring archivePath;                // create, convert
  std::vector<SourceFileInfo*> sources;    // create, add
  std::vector<uint32_t> indices;           // delete
  std::vector<RenameEntry*> renames;       // rename
  std::vector<std::wstring> sourcePaths;   // one archive per source
  std::vector<std::wstring> archivePaths;  // one archive per source
  CompressOptionsImpl options;
  CErrorListImpl errors;
  EngineResult result = ENGINE_E_UNKNOWN;
  // The engine call; unset, the kind's call through `engine`.
  std::function<EngineResult(CompressJob&, ICompressProgress&)> call;
};

class CompressProgress : public ICompressProgress {
 public:
  explicit CompressProgress(CJobProgressDlg& dialog) : dialog_(dialog) {}
  EngineResult SetTotal(uint64_t total) override;
  EngineResult SetCompleted(uint64_t completed) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t* path) override;
  // An existing target file: OK replaces it (0), Cancel ends the job (1).
  EngineResult Confirm(const wchar_t* path, uint32_t* answer) override;

 private:
  CJobProgressDlg& dialog_;
};

class CArchiveProgressDlg : public CJobProgressDlg {
  Q_OBJECT
 public:
  CArchiveProgressDlg(CompressJob& job, QWidget* parent = nullptr, JobQuestions& questions = DialogQuestions(),
                      TickSource ticks = {});
  CompressJob& Job() { return job_; }
  CompressProgress& Progress() { return progress_; }

 protected:
  void RunJob() override;

 private:
  CompressJob& job_;
  CompressProgress progress_;
};
