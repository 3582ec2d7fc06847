// Extract and test jobs: the engine runs on a worker thread owned by the extract progress
// dialog (131), which shows the progress per mille, the times without paused spans, and offers
// pause, priority and a confirmed cancel. The worker never touches a widget: it posts updates
// and hands its questions to the user-interface thread.
#pragma once

#include <QPointer>
#include <atomic>
#include <functional>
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

class QTimer;
class Settings;
class CExtractProgressDlg;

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
};

// The engine's view of the progress dialog. Called on the worker thread.
class ExtractProgress : public IExtractProgress {
 public:
  ExtractProgress(CExtractProgressDlg& dialog, JobQuestions& questions, TickSource ticks);

  EngineResult SetTotal(uint64_t total) override;
  EngineResult SetCompleted(uint64_t completed, uint64_t completedAgain) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t* path) override;
  EngineResult AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item, const wchar_t* proposedName,
                            uint32_t* answer, uint32_t* applyToAll) override;
  EngineResult AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) override;
  EngineResult SetCancelled(int cancelled) override;
  EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) override;

  JobProgress& State() { return state_; }
  const JobProgress& State() const { return state_; }
  std::wstring CurrentFile() const;
  std::wstring ArchiveName() const;
  bool FirstReportSeen() const { return reported_.load(); }

 private:
  void Refresh();
  QPointer<CExtractProgressDlg> dialog_;
  JobQuestions& questions_;
  JobProgress state_;
  mutable std::mutex textMutex_;
  std::wstring currentFile_;
  std::wstring archiveName_;
  std::atomic<bool> reported_{false};
};

class CExtractProgressDlg : public CEzDlg {
  Q_OBJECT
 public:
  CExtractProgressDlg(ExtractJob& job, QWidget* parent = nullptr, JobQuestions& questions = DialogQuestions(),
                      TickSource ticks = {});
  ~CExtractProgressDlg() override;

  // Shows the dialog, runs the worker and returns once the worker has ended.
  int RunAndWait();
  ExtractJob& Job() { return job_; }
  ExtractProgress& Progress() { return progress_; }
  // The job stopped at the user's word (from here or from a question).
  bool WasCancelled() const { return progress_.State().IsCancelled(); }

  // The buttons, callable by tests.
  void TogglePause();
  void RequestCancel();
  void SetPriorityRow(int row);
  // Redraws texts, bar, caption and times from the shared state (user-interface thread).
  void Refresh();
  void UpdateTimes();
  QString CaptionKey() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void StartWorker();
  void WorkerMain();

  ExtractJob& job_;
  JobQuestions& questions_;
  ExtractProgress progress_;
  std::thread worker_;
  std::atomic<int> workerTid_{0};
  bool paused_ = false;
  bool askingCancel_ = false;
  QTimer* timer_ = nullptr;
};

// What a finished job means for its caller: the user stopped it, or the result and errors.
bool JobWasCancelled(const ExtractJob& job, const CExtractProgressDlg& dialog);
