// The dialog logic of the stub, and the forms that show it: the forms only show and ask, the
// logic (pause, cancel, percent, the questions' answers) is one for all of them.
#pragma once

#include <signal.h>

#include <atomic>

#include "SfxErrors.h"
#include "core/Containers.h"
#include "core/SfxOs.h"

// Answers of the overwrite question.
enum : int { kSfxOverwriteSkip = 1, kSfxOverwriteReplace = 2, kSfxOverwriteRename = 3, kSfxOverwriteCancel = 4 };

struct CSfxOverwriteQuestion {
  UString ExistingPath;
  UString ExistingSize;  // as shown; empty when unknown
  UString ExistingTime;
  UString NewName;       // the unique name offered for "extract under another name"
  UString NewSize;
  UString NewTime;
};

// A way of showing the dialogs. Every call comes from the thread that runs the dialog logic;
// a form that needs its own thread hands the call over itself.
class CSfxForm {
 public:
  virtual ~CSfxForm() = default;
  // 1 OK (folder and openAfter filled), 2 cancel.
  virtual int AskFolder(const WChar *title, UString &folder, bool &openAfter) = 0;
  // Relative paths are refused by the logic with this message.
  virtual void ShowMessage(const WChar *title, const WChar *text) = 0;
  virtual void ProgressShow(const WChar *title, const WChar *archivePath) = 0;
  // percent -1: no change of the percent.
  virtual void ProgressUpdate(int percent, const WChar *currentFile, UInt64 elapsedMs, UInt64 estimateMs) = 0;
  virtual void ProgressClose() = 0;
  // false: cancelled.
  virtual bool AskPassword(const WChar *title, const WChar *fileName, UString &password) = 0;
  // One of the answers above.
  virtual int AskOverwrite(const WChar *title, const CSfxOverwriteQuestion &question, bool &applyToAll) = 0;
  virtual void ShowErrorList(const WChar *title, const CSfxErrorList &errors) = 0;
  // Runs until the worker finished: the form's own loop (a window's) or a plain wait.
  // cancel is called when the user cancels; the form returns only after finished became true.
  virtual void RunUntilFinished(class CSfxProgress &progress) = 0;
  // false for a form that asks nothing: its unanswered questions fail rather than cancel.
  virtual bool CanAsk() const { return true; }
  // Shows the target folder in the desktop's file manager.
  virtual void OpenFolder(const WChar *) {}
  // Whether to open the folder at the end: the folder question's answer, which a form whose
  // progress window offers the choice again may change.
  virtual bool OpenFolderWanted(bool chosen) { return chosen; }
  // Set when a question went unanswered because the input ended (a pipe or file read to its end,
  // Ctrl+D): nobody chose to stop, the run could not go on.
  bool InputEnded = false;
};

// The signal (SIGINT, SIGTERM or SIGHUP) that asked the run to stop while its worker ran; 0 when
// none did. The run then stops as on Cancel, removing its partly written file, and the
// questions on the terminal end unanswered.
extern volatile sig_atomic_t g_sfxStopSignal;

// What the worker reports to and asks of the user, with pause and cancel.
class CSfxProgress {
  CSfxForm *_form;
  UString _title;
  CSfxCriticalSection _cs;
  CSfxCondition _cond;
  bool _paused = false;
  std::atomic<bool> _cancel{false};
  std::atomic<bool> _finished{false};
  UInt64 _total = 0;
  UInt64 _completed = 0;
  int _lastPercent = -1;
  int _lastShownPermille = 0;
  UInt64 _startTick = 0;
  UInt64 _pausedTotal = 0;
  UInt64 _pauseStart = 0;
  UString _currentFile;

  void WaitWhilePaused();
  UInt64 ElapsedMs();

 public:
  CSfxProgress(CSfxForm *form, const WChar *title);
  CSfxForm *Form() const { return _form; }
  const WChar *Title() const { return _title; }

  HRESULT SetTotal(UInt64 total);
  // Stops here while paused; SFX_E_USER_CANCEL once cancelled.
  HRESULT SetCompleted(UInt64 completed);
  void SetCurrentFile(const WChar *path);
  HRESULT AskOverwrite(const CSfxOverwriteQuestion &question, int &choice, bool &applyToAll);
  HRESULT AskPassword(const WChar *fileName, UString &password);

  void Pause();
  void Continue();
  void Cancel();
  bool IsCancelled() const { return _cancel; }
  void SetFinished() { _finished = true; }
  // Asked by the loops that wait for the worker: a stop signal caught meanwhile cancels here.
  bool IsFinished() {
    if (g_sfxStopSignal != 0 && !_cancel) Cancel();
    return _finished;
  }
  int GetPermille() const { return _lastShownPermille; }
  // The clock and the estimate, for forms that show them on a timer.
  void GetTimes(UInt64 &elapsedMs, UInt64 &estimateMs);
};

// Forms the program chooses from: silent (asks nothing), the terminal, GTK when it loads.
CSfxForm *CreateSilentForm();
CSfxForm *CreateTerminalForm(bool answersPiped);  // answers in a pipe or a file
CSfxForm *CreateGtkForm();  // null when there is no display or no GTK

// Says on standard error that the run stopped before its end: cancelled, or left without an
// answer when the input ended.
void SfxSayCancelled(const WChar *title, bool noAnswer);

// The folder question with the logic's check: relative paths are refused and asked again.
int SfxAskTargetFolder(CSfxForm *form, const WChar *title, UString &folder, bool &openAfter);
