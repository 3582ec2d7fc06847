/*
 * Runs one extract, test or multi-archive extract job on a worker thread behind a modal progress
 * dialog. RunAndWait starts the worker once the dialog's event loop runs; the worker calls the
 * engine with an ExtractProgress as its callback, which keeps the file and archive names under a
 * mutex and posts redraws to the dialog. The engine's questions about overwriting, passwords and
 * blocked files run on the user-interface thread while the clock is suspended. Pause, cancel and
 * priority reach the worker through the shared progress state and the worker's thread id. When the
 * engine returns, the worker posts the dialog's end, and RunAndWait joins it.
 */
#include "ExtractJob.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "ItemTexts.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "MessageBox.h"
#include "util/AppText.h"
#include "UiThread.h"
#include "util/AppUtil.h"
#include "winplat/secret.h"

namespace {

// Interval of the timer that redraws the elapsed and remaining times.
constexpr int kTimerMs = 300;
// Priority rows: their thread priority, and the nice value it means here. Raising a thread
// above the others needs privileges a user does not have, so "above normal" runs as normal.
struct PriorityRow {
  const wchar_t* key;
  int priority;
  int nice;
};
// The rows appear in this order; the combo stores the priority as item data, while SetPriorityRow
// takes the nice value by row index.
constexpr PriorityRow kPriorityRows[] = {
    {L"FILE_ARCH_PROG_CMB01", 1, 0},
    {L"FILE_ARCH_PROG_CMB02", 0, 0},
    {L"FILE_ARCH_PROG_CMB03", -1, 10},
};

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// Both separators count, so a\b/c.txt gives c.txt; a path with neither is returned whole.
std::wstring FileNamePart(const std::wstring& path) {
  const size_t at = path.find_last_of(L"/\\");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

// An empty index list means every item and is passed as a null list with kEngineAllItems; the
// indices are copied so the engine gets a writable array.
EngineResult CallEngine(ExtractJob& job, IExtractProgress& progress) {
  if (!job.engine) return ENGINE_E_NO_INSTANCE;
  std::vector<uint32_t> indices = job.indices;
  uint32_t* list = indices.empty() ? nullptr : indices.data();
  const uint32_t count = indices.empty() ? kEngineAllItems : static_cast<uint32_t>(indices.size());
  switch (job.kind) {
    case kJobExtract:
      return job.engine->ExtractArchiveItem(job.target.c_str(), job.basePath.c_str(), list, count, &job.options,
                                            &progress, &job.errors);
    case kJobTest: return job.engine->TestArchiveItem(list, count, &progress, &job.errors);
    case kJobExtractFiles: {
      // The engine takes arrays of writable pointers; they point into the job's own strings, which
      // must not change until the call returns.
      std::vector<wchar_t*> archives, targets;
      for (std::wstring& path : job.archives) archives.push_back(path.data());
      for (std::wstring& path : job.targets) targets.push_back(path.data());
      return job.engine->ExtractFiles(archives.data(), targets.data(), static_cast<uint32_t>(archives.size()),
                                      &job.options, job.callback, &progress, &job.errors);
    }
  }
  // Reached only for a kind outside the three handled.
  return kEngineArgError;
}

}  // namespace

// ---- The engine's callbacks, on the worker ----

ExtractProgress::ExtractProgress(CExtractProgressDlg& dialog, JobQuestions& questions, TickSource ticks)
    : dialog_(&dialog), questions_(questions), state_(std::move(ticks)) {}

void ExtractProgress::Refresh() {
  // Queued: the worker never waits for drawing, and a dialog that is gone gets nothing.
  QPointer<CExtractProgressDlg> dialog = dialog_;
  if (dialog) QMetaObject::invokeMethod(dialog.data(), [dialog] { if (dialog) dialog->Refresh(); }, Qt::QueuedConnection);
}

EngineResult ExtractProgress::SetTotal(uint64_t total) {
  state_.SetTotal(total);
  return 0;
}

// The first report switches the bar from busy to a range; the call blocks while paused and returns
// the state's stop code if it ends the wait, and redraws only when Advance returns zero or more.
EngineResult ExtractProgress::SetCompleted(uint64_t completed, uint64_t) {
  reported_ = true;
  if (EngineResult stop = state_.WaitWhilePaused()) return stop;
  if (state_.Advance(completed) >= 0) Refresh();
  return 0;
}

// Only the name after the last separator is kept; a null path clears it.
EngineResult ExtractProgress::SetCurrentFile(const wchar_t* path) {
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    currentFile_ = path ? FileNamePart(path) : std::wstring();
  }
  Refresh();
  return 0;
}

// The archive path is kept whole; the dialog shortens it when drawing.
EngineResult ExtractProgress::SetArchiveName(const wchar_t* path) {
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    archiveName_ = path ? path : L"";
  }
  Refresh();
  return 0;
}

// Read on the user-interface thread while the worker writes, hence the lock and the returned copy.
std::wstring ExtractProgress::CurrentFile() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return currentFile_;
}

std::wstring ExtractProgress::ArchiveName() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return archiveName_;
}

// Runs on the worker: the existing file's size and time come from disk, the entry's from the
// engine, then it blocks on the question. A choice of 0 cancels the whole job, not only this file;
// any other choice goes to the engine as its answer.
EngineResult ExtractProgress::AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item,
                                           const wchar_t* proposedName, uint32_t* answer, uint32_t* applyToAll) {
  if (!answer) return kEngineArgError;
  if (applyToAll) *applyToAll = 0;
  if (state_.IsCancelled()) return ENGINE_E_USER_CANCEL;
  OverwriteQuestion question;
  const QString existing = Q(existingPath ? existingPath : L"");
  const QFileInfo info(existing);
  question.fileName = info.fileName();
  question.existingSize = ShortByteSizeText(static_cast<uint64_t>(info.size()));
  question.existingTime = QLocale().toString(info.lastModified(), QLocale::ShortFormat);
  if (item) {
    question.entrySize = ShortByteSizeText(item->size);
    question.entryTime = Q(FormatLocalFileTime(item->lastWrite));
  }
  question.newName = QFileInfo(Q(proposedName ? proposedName : L"")).fileName();
  // The clock is held so the time spent answering is not counted as elapsed.
  state_.SuspendClock();
  bool forAll = false;
  const int choice = CallOnUiThread([&] { return questions_.AskOverwrite(dialog_.data(), question, forAll); });
  state_.ResumeClock();
  if (choice == 0) {
    state_.SetCancelled();
    *answer = OVERWRITE_CANCEL;
    return ENGINE_E_USER_CANCEL;
  }
  *answer = static_cast<uint32_t>(choice);
  if (applyToAll) *applyToAll = forAll ? 1 : 0;
  return 0;
}

// Asks until the password fits the buffer or the user gives up; one of size characters or more is
// refused, naming the limit size - 1, and asked again. With size 128, up to 127 characters fit
// beside the terminator.
EngineResult ExtractProgress::AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) {
  if (!buffer || size == 0) return kEngineArgError;
  buffer[0] = 0;
  if (state_.IsCancelled()) return ENGINE_E_USER_CANCEL;
  const QString name = Q(itemName ? itemName : L"");
  state_.SuspendClock();
  EngineResult result = ENGINE_E_USER_CANCEL;
  for (;;) {
    QString password;
    const bool ok = CallOnUiThread([&] { return questions_.AskPassword(dialog_.data(), name, password); });
    if (!ok) break;
    // The copies made here are overwritten with spaces or wiped once the buffer has been filled or
    // refused.
    std::wstring wide = password.toStdWString();
    password.fill(QLatin1Char(' '));
    // A password the engine cannot take whole is never cut behind the user's back.
    const bool fits = wide.size() < size;
    if (fits) {
      wide.copy(buffer, wide.size());
      buffer[wide.size()] = 0;
    }
    winplat::WipeMemory(wide.data(), wide.size() * sizeof(wchar_t));
    if (fits) {
      result = 0;
      break;
    }
    CallOnUiThread([&] { questions_.PasswordRefused(dialog_.data(), size - 1); });
  }
  state_.ResumeClock();
  // Any way out but a fitting password cancels the job.
  if (result != 0) state_.SetCancelled();
  return result;
}

EngineResult ExtractProgress::SetCancelled(int cancelled) {
  if (cancelled) state_.SetCancelled();
  return 0;
}

// The answer is preset to 1, not extracting, in case the question returns early; extracting
// answers 0.
EngineResult ExtractProgress::ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) {
  if (!answer) return kEngineArgError;
  *answer = 1;
  if (applyToAll) *applyToAll = 0;
  const QString shown = Q(path ? path : L"");
  state_.SuspendClock();
  bool forAll = false;
  const bool extract = CallOnUiThread([&] { return questions_.ConfirmBlockedFile(dialog_.data(), shown, forAll); });
  state_.ResumeClock();
  *answer = extract ? 0 : 1;
  if (applyToAll) *applyToAll = forAll ? 1 : 0;
  return 0;
}

// ---- The dialog ----

CExtractProgressDlg::CExtractProgressDlg(ExtractJob& job, QWidget* parent, JobQuestions& questions, TickSource ticks)
    : CEzDlg(131, nullptr, ArchiveProgressTable(), parent),
      job_(job),
      questions_(questions),
      progress_(*this, questions, std::move(ticks)) {
  // A test job gets its own text; an extraction's text depends on whether a real-time monitor is
  // running.
  if (auto* label = ControlAs<QLabel>(1058)) {
    const wchar_t* key = job_.kind == kJobTest        ? L"COMP_ERRO_PROG_DES01"
                         : IsRealTimeMonitorRunning() ? L"COMP_EXTR_PROG_DES01"
                                                      : L"COMP_EXTR_PROG_DES02";
    label->setText(KeyQText(key));
  }
  // Row 1 is normal; the signal is connected after the index is set, so setup never calls
  // SetPriorityRow.
  if (auto* combo = ControlAs<QComboBox>(1010)) {
    for (const PriorityRow& row : kPriorityRows) combo->addItem(KeyQText(row.key), row.priority);
    combo->setCurrentIndex(1);
    connect(combo, &QComboBox::currentIndexChanged, this, &CExtractProgressDlg::SetPriorityRow);
  }
  if (auto* pause = ControlAs<QPushButton>(1004)) {
    connect(pause, &QPushButton::clicked, this, &CExtractProgressDlg::TogglePause);
    pause->setFocus();
  }
  // Until the first report the bar only says that something happens.
  if (auto* bar = ControlAs<QProgressBar>(1009)) bar->setRange(0, 0);
  // A multi-archive job shows its first archive before the engine names one.
  if (job_.kind == kJobExtractFiles && !job_.archives.empty()) progress_.SetArchiveName(job_.archives.front().c_str());
  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMs);
  connect(timer_, &QTimer::timeout, this, &CExtractProgressDlg::UpdateTimes);
  Refresh();
}

CExtractProgressDlg::~CExtractProgressDlg() {
  // Never left running: RunAndWait joins; a dialog destroyed without running it has no worker.
  if (worker_.joinable()) {
    // The cancel is set before joining so the worker is told to stop rather than waited on
    // blindly.
    progress_.State().SetCancelled();
    worker_.join();
  }
}

QString CExtractProgressDlg::CaptionKey() const {
  return QString::fromWCharArray(job_.kind == kJobTest ? L"COMP_ERRO_PROG_TTL01" : L"COMP_EXTR_PROG_TTL01");
}

// The kernel thread id lets the priority combo renice this thread alone.
void CExtractProgressDlg::WorkerMain() {
  workerTid_ = static_cast<int>(syscall(SYS_gettid));
  if (job_.settings) FillSecurityFilter(*job_.settings, job_.options);
  job_.result = ENGINE_E_UNKNOWN;
  // A job's own call replaces the default dispatch; until either returns, the result reads as
  // unknown.
  job_.result = job_.call ? job_.call(job_, progress_) : CallEngine(job_, progress_);
  // The last thing the worker does: the dialog ends on the user-interface thread.
  QPointer<CExtractProgressDlg> self(this);
  QMetaObject::invokeMethod(this, [self] { if (self) self->done(kIdOk); }, Qt::QueuedConnection);
}

void CExtractProgressDlg::StartWorker() {
  // A second start is ignored while a worker exists; the clock and timer start just before the
  // thread.
  if (worker_.joinable()) return;
  progress_.State().StartClock();
  timer_->start();
  worker_ = std::thread([this] { WorkerMain(); });
}

int CExtractProgressDlg::RunAndWait() {
  // The worker starts once the dialog's loop runs.
  QTimer::singleShot(0, this, [this] { StartWorker(); });
  const int result = DoModal();
  // The dialog only ends when the worker posted its end, so this wait is short.
  if (worker_.joinable()) worker_.join();
  timer_->stop();
  return result;
}

// Runs on the user-interface thread. The bar stays busy until the first SetCompleted report, then
// shows per mille; the label divides by 10, so 255 per mille shows as 25%.
void CExtractProgressDlg::Refresh() {
  const int permille = PerMille(progress_.State().Completed(), progress_.State().Total());
  if (auto* bar = ControlAs<QProgressBar>(1009); bar && progress_.FirstReportSeen()) {
    if (bar->maximum() != 1000) bar->setRange(0, 1000);
    bar->setValue(permille);
  }
  const QString percent = QStringLiteral("%1%").arg(permille / 10);
  if (auto* label = ControlAs<QLabel>(1020)) label->setText(percent);
  const std::wstring archive = progress_.ArchiveName();
  SetCompactPathText(*this, 1016, Q(archive), 20);
  SetCompactPathText(*this, 1019, Q(progress_.CurrentFile()), 80);
  // The caption's %s becomes the percentage followed by the archive's file name.
  const QString title = KeyQText(CaptionKey().toStdWString().c_str())
                            .replace(QStringLiteral("%s"), percent + QLatin1Char(' ') + Q(FileNamePart(archive)));
  setWindowTitle(title + QStringLiteral(" - ") + KeyQText(L"COMMON_PRODUCT_NAME"));
}

// The times freeze while paused, show nothing before the clock has run, and the remaining time
// appears only when the state can estimate it.
void CExtractProgressDlg::UpdateTimes() {
  if (paused_) return;
  const uint64_t elapsed = progress_.State().ElapsedMs();
  if (elapsed == 0) return;
  if (auto* label = ControlAs<QLabel>(1017)) label->setText(Q(FormatClock(elapsed / 1000)));
  uint64_t seconds = 0;
  if (progress_.State().EstimateSeconds(seconds))
    if (auto* label = ControlAs<QLabel>(1018)) label->setText(Q(FormatClock(seconds)));
}

void CExtractProgressDlg::TogglePause() {
  paused_ = !paused_;
  progress_.State().SetPaused(paused_);
  if (auto* pause = ControlAs<QPushButton>(1004))
    pause->setText(KeyQText(paused_ ? L"COMMON_BTN_START" : L"COMMON_BTN_PAUSE"));
}

void CExtractProgressDlg::RequestCancel() {
  // Guarded against re-entry while the question is open and against asking again after a cancel.
  if (askingCancel_ || progress_.State().IsCancelled()) return;
  askingCancel_ = true;
  const bool wasPaused = paused_;
  if (!wasPaused) progress_.State().SetPaused(true);
  const bool stop = questions_.ConfirmCancel(this);
  // On stop the job is cancelled and also unpaused so the worker leaves its wait; on no it resumes
  // only if the user had not paused it before.
  if (stop) {
    progress_.State().SetCancelled();
    paused_ = false;
    progress_.State().SetPaused(false);
  } else if (!wasPaused) {
    progress_.State().SetPaused(false);
  }
  askingCancel_ = false;
}

void CExtractProgressDlg::SetPriorityRow(int row) {
  // Ignored until the worker has recorded its thread id, and for a row outside the table.
  if (row < 0 || row >= static_cast<int>(std::size(kPriorityRows)) || workerTid_ == 0) return;
  // A failure (raising back needs privileges) leaves the priority as it was.
  setpriority(PRIO_PROCESS, static_cast<id_t>(workerTid_.load()), kPriorityRows[row].nice);
}

void CExtractProgressDlg::keyPressEvent(QKeyEvent* event) {
  // Enter never ends the job.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  CEzDlg::keyPressEvent(event);
}

void CExtractProgressDlg::closeEvent(QCloseEvent* event) {
  // Closing the window only asks to cancel; the dialog ends when the worker posts its end.
  event->ignore();
  RequestCancel();
}

// Escape and Cancel take the same path as closing the window.
void CExtractProgressDlg::reject() { RequestCancel(); }

bool JobWasCancelled(const ExtractJob& job, const CExtractProgressDlg& dialog) {
  // Cancelled when the dialog's state says so or the engine returned the user-cancel code.
  return dialog.WasCancelled() || job.result == ENGINE_E_USER_CANCEL;
}
