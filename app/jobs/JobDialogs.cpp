/*
 * Implements the progress dialogs for extract, test and archive-writing jobs on one shared base.
 * RunAndWait shows the dialog modally, and a zero-delay timer starts the worker once the event
 * loop runs; the worker runs the derived dialog's RunJob and then posts done. Engine callbacks
 * reach the dialog on the worker thread through ExtractProgress or CompressProgress. They update
 * the shared JobProgress state, set text fields under a mutex and queue Refresh calls instead of
 * touching widgets. Questions go through the dialog's Ask to the JobQuestions object, while pause,
 * cancel and priority act on the shared state or on the worker's thread id.
 */
#include "JobDialogs.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QPushButton>
#include <QTimer>

#include "EndRequest.h"
#include "ItemTexts.h"
#include "LayoutTables.h"
#include "Localize.h"
#include "MessageBox.h"
#include "PathUtil.h"
#include "WorkFolder.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

namespace {

constexpr int kTimerMs = 300;
// Priority rows: their thread priority, and the nice value it means here. Raising a thread
// above the others needs privileges a user does not have, so "above normal" runs as normal.
struct PriorityRow {
  const wchar_t* key;
  int priority;
  int nice;
};
// The combo's item data holds the priority column, while SetPriorityRow applies the nice column by
// row index, so the order of these rows is the order shown. The first two rows share nice 0.
constexpr PriorityRow kPriorityRows[] = {
    {L"FILE_ARCH_PROG_CMB01", 1, 0},
    {L"FILE_ARCH_PROG_CMB02", 0, 0},
    {L"FILE_ARCH_PROG_CMB03", -1, 10},
};

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// Returns everything after the last '/' or '\\'. A path with neither is returned whole, and one
// that ends in a separator gives an empty name.
std::wstring FileNamePart(const std::wstring& path) {
  const size_t at = path.find_last_of(L"/\\");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

// The choice is made once, when the dialog is built; a monitor that starts later does not change
// the description.
const wchar_t* MonitorAware(const wchar_t* slowed, const wchar_t* plain) {
  return IsRealTimeMonitorRunning() ? slowed : plain;
}

}  // namespace

// ---- The shared dialog ----

CJobProgressDlg::CJobProgressDlg(int dialogId, const wchar_t* descriptionKey, const wchar_t* captionKey,
                                 JobQuestions& questions, TickSource ticks, QWidget* parent)
    : CEzDlg(dialogId, nullptr, ArchiveProgressTable(), parent),
      captionKey_(captionKey),
      questions_(questions),
      state_(std::move(ticks)) {
  if (auto* label = ControlAs<QLabel>(1058)) label->setText(KeyQText(descriptionKey));
  if (auto* combo = ControlAs<QComboBox>(1010)) {
    for (const PriorityRow& row : kPriorityRows) combo->addItem(KeyQText(row.key), row.priority);
    // Row 1 is nice 0, which matches a worker that starts at normal priority. Setting it before
    // the connect below means this triggers no SetPriorityRow call.
    combo->setCurrentIndex(1);
    connect(combo, &QComboBox::currentIndexChanged, this, &CJobProgressDlg::SetPriorityRow);
  }
  if (auto* pause = ControlAs<QPushButton>(1004)) {
    connect(pause, &QPushButton::clicked, this, &CJobProgressDlg::TogglePause);
    pause->setFocus();
  }
  // Until the first report the bar only says that something happens.
  if (auto* bar = ControlAs<QProgressBar>(1009)) bar->setRange(0, 0);
  // The timer only starts in StartWorker, so the times stay blank until the worker runs.
  timer_ = new QTimer(this);
  timer_->setInterval(kTimerMs);
  connect(timer_, &QTimer::timeout, this, &CJobProgressDlg::UpdateTimes);
}

CJobProgressDlg::~CJobProgressDlg() {
  // RunAndWait joins; this is only for a dialog that was torn down another way.
  if (worker_.joinable()) {
    // Cancelling before the join lets a worker that is paused or between reports return, instead
    // of running the whole job out.
    state_.SetCancelled();
    worker_.join();
  }
}

void CJobProgressDlg::WorkerMain() {
  // Stored for SetPriorityRow and WorkerNice, which act on this thread alone; while it is still 0
  // they do nothing.
  workerTid_ = static_cast<int>(syscall(SYS_gettid));
  taskbar_->Begin();
  taskbar_->SetState(taskbarWindow_, kTaskbarNormal);
  RunJob();
  taskbar_->SetState(taskbarWindow_, kTaskbarNoProgress);
  taskbar_->End();
  // The last thing the worker does: the dialog ends on the user-interface thread.
  QPointer<CJobProgressDlg> self(this);
  // Queued through a QPointer, so nothing is called if the dialog is gone by the time the event
  // runs; done ends the DoModal in RunAndWait.
  QMetaObject::invokeMethod(this, [self] { if (self) self->done(kIdOk); }, Qt::QueuedConnection);
}

void CJobProgressDlg::StartWorker() {
  // Only inside RunAndWait, which joins the worker while the job (the derived dialog that
  // RunJob belongs to) is whole: a start that comes late, once the wait has ended because the
  // program is ending, would run RunJob on a dialog that is being destroyed.
  if (!waiting_ || worker_.joinable()) return;
  // The clock and the timer start together with the worker, so the elapsed time counts the job and
  // not the time before the loop ran.
  state_.StartClock();
  timer_->start();
  taskbarWindow_ = TaskbarWindow(this);
  worker_ = std::thread([this] { WorkerMain(); });
}

int CJobProgressDlg::RunAndWait() {
  // Ended from outside, the job stops as at a confirmed Cancel, and the dialog stays until it has.
  const EndRequest::RunningJob running(this, [this] {
    paused_ = false;
    state_.SetCancelled();
  });
  // Draws the initial state before the loop starts, with the bar still in its busy mode.
  Refresh();
  // The worker starts once the dialog's loop runs.
  waiting_ = true;
  // The zero timer fires once DoModal's loop is spinning. If it fires after the wait has ended,
  // StartWorker finds waiting_ false and starts nothing.
  QTimer::singleShot(0, this, [this] { StartWorker(); });
  const int result = DoModal();
  // The dialog ends only when the worker posted its end, so this wait is short: a worker that
  // never returns leaves the dialog up, drawing, with Cancel at hand.
  if (worker_.joinable()) worker_.join();
  waiting_ = false;
  timer_->stop();
  return result;
}

// The first report switches Refresh's bar from busy to per-mille. While paused, the worker blocks
// in WaitWhilePaused, and a nonzero result from it goes back to the engine as a stop. The taskbar
// and the dialog are only updated when Advance gives 0 or more.
EngineResult CJobProgressDlg::ReportCompleted(uint64_t done) {
  reported_ = true;
  if (EngineResult stop = state_.WaitWhilePaused()) return stop;
  if (const int permille = state_.Advance(done); permille >= 0) {
    taskbar_->SetValue(taskbarWindow_, permille);
    // Queued: the worker never waits for drawing, and a dialog that is gone gets nothing.
    QPointer<CJobProgressDlg> self(this);
    QMetaObject::invokeMethod(this, [self] { if (self) self->Refresh(); }, Qt::QueuedConnection);
  }
  return 0;
}

void CJobProgressDlg::ReportFile(const wchar_t* path) {
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    // Only the last part of the name is kept, and a null path clears it.
    currentFile_ = path ? FileNamePart(path) : std::wstring();
  }
  QPointer<CJobProgressDlg> self(this);
  QMetaObject::invokeMethod(this, [self] { if (self) self->Refresh(); }, Qt::QueuedConnection);
}

std::wstring CJobProgressDlg::ArchiveName() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return archiveName_;
}

void CJobProgressDlg::ReportArchive(const wchar_t* path) {
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    // The full path is kept, because the password question and the caption take their name part
    // from it.
    archiveName_ = path ? path : L"";
  }
  QPointer<CJobProgressDlg> self(this);
  QMetaObject::invokeMethod(this, [self] { if (self) self->Refresh(); }, Qt::QueuedConnection);
}

void CJobProgressDlg::Refresh() {
  // Example: a per-mille of 257 shows "25%", because the division by 10 drops the tenths.
  const int permille = PerMille(state_.Completed(), state_.Total());
  // Until the first report the bar stays busy (range 0 to 0); the range is set only while it is
  // not yet 1000.
  if (auto* bar = ControlAs<QProgressBar>(1009); bar && reported_) {
    if (bar->maximum() != 1000) bar->setRange(0, 1000);
    bar->setValue(permille);
  }
  const QString percent = QStringLiteral("%1%").arg(permille / 10);
  if (auto* label = ControlAs<QLabel>(1020)) label->setText(percent);
  std::wstring archive, file;
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    archive = archiveName_;
    file = currentFile_;
  }
  SetCompactPathText(*this, 1016, Q(archive), 20);
  SetCompactPathText(*this, 1019, Q(file), 80);
  const QString title =
      KeyQText(captionKey_).replace(QStringLiteral("%s"), percent + QLatin1Char(' ') + Q(FileNamePart(archive)));
  setWindowTitle(title + QStringLiteral(" - ") + KeyQText(L"COMMON_PRODUCT_NAME"));
}

void CJobProgressDlg::UpdateTimes() {
  // While paused, the labels keep their last values; a zero elapsed time leaves them untouched,
  // and so does a false RemainingSeconds for the remaining label.
  if (paused_) return;
  const uint64_t elapsed = state_.ElapsedMs();
  if (elapsed == 0) return;
  if (auto* label = ControlAs<QLabel>(1017)) label->setText(Q(FormatClock(elapsed / 1000)));
  uint64_t seconds = 0;
  if (state_.RemainingSeconds(seconds))
    if (auto* label = ControlAs<QLabel>(1018)) label->setText(Q(FormatClock(seconds)));
}

void CJobProgressDlg::TogglePause() {
  // paused_ mirrors the shared state for this thread, and the button reads Start while the job is
  // paused.
  paused_ = !paused_;
  state_.SetPaused(paused_);
  if (auto* pause = ControlAs<QPushButton>(1004))
    pause->setText(KeyQText(paused_ ? L"COMMON_BTN_START" : L"COMMON_BTN_PAUSE"));
}

void CJobProgressDlg::RequestCancel() {
  // askingCancel_ keeps a second close or Escape from opening another question while one is open,
  // and a job that has already stopped is not asked about again.
  if (askingCancel_ || state_.IsCancelled()) return;
  askingCancel_ = true;
  const bool wasPaused = paused_;
  // The worker is held while the question is shown. A job the user had paused stays paused if they
  // decline.
  if (!wasPaused) state_.SetPaused(true);
  if (questions_.ConfirmCancel(this)) {
    state_.SetCancelled();
    // A confirmed cancel unpauses the job, so the blocked worker wakes up, sees the cancel and
    // returns.
    paused_ = false;
    state_.SetPaused(false);
  } else if (!wasPaused) {
    state_.SetPaused(false);
  }
  askingCancel_ = false;
}

void CJobProgressDlg::SetPriorityRow(int row) {
  // Ignored before the worker has a thread id, and for rows out of range.
  if (row < 0 || row >= static_cast<int>(std::size(kPriorityRows)) || workerTid_ == 0) return;
  // With PRIO_PROCESS and a thread id, setpriority on Linux changes only that thread.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(workerTid_.load()), kPriorityRows[row].nice) == 0) {
    // Remembered only on success, as the row to fall back to.
    priorityRow_ = row;
    return;
  }
  // Raising a lowered worker back needs privileges: the list shows the priority still in force.
  if (auto* combo = ControlAs<QComboBox>(1010)) {
    // The blocker keeps this reset from calling SetPriorityRow again.
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(priorityRow_);
  }
}

int CJobProgressDlg::WorkerNice() const {
  if (workerTid_ == 0) return -1;
  // errno is cleared first because getpriority may lawfully return -1; only a set errno marks
  // failure, and -1 is returned then as well.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(workerTid_.load()));
  return errno ? -1 : nice;
}

void CJobProgressDlg::keyPressEvent(QKeyEvent* event) {
  // Enter never ends the job.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  CEzDlg::keyPressEvent(event);
}

void CJobProgressDlg::closeEvent(QCloseEvent* event) {
  // The window never closes by itself. Closing is treated as a cancel request, and the dialog ends
  // only when the worker posts done.
  event->ignore();
  RequestCancel();
}

// Escape also goes through the cancel question instead of closing the dialog.
void CJobProgressDlg::reject() { RequestCancel(); }

// ---- Extract and test ----

EngineResult ExtractProgress::SetTotal(uint64_t total) {
  dialog_.State().SetTotal(total);
  return 0;
}

// The second count is ignored; only the first drives the progress.
EngineResult ExtractProgress::SetCompleted(uint64_t completed, uint64_t) { return dialog_.ReportCompleted(completed); }

EngineResult ExtractProgress::SetCurrentFile(const wchar_t* path) {
  dialog_.ReportFile(path);
  return 0;
}

EngineResult ExtractProgress::SetArchiveName(const wchar_t* path) {
  dialog_.ReportArchive(path);
  return 0;
}

EngineResult ExtractProgress::AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item,
                                           const wchar_t* proposedName, uint32_t* answer, uint32_t* applyToAll) {
  // answer is required. applyToAll is optional and is reset, so a refusal never carries over.
  if (!answer) return kEngineArgError;
  if (applyToAll) *applyToAll = 0;
  // Once the job has stopped, no question is asked.
  if (dialog_.State().IsCancelled()) return ENGINE_E_USER_CANCEL;
  OverwriteQuestion question;
  const QFileInfo info(Q(existingPath ? existingPath : L""));
  // Named with its folder as the archive holds it, so that one of many files of one name is told
  // apart; the disk's name where no entry is given.
  question.fileName = item && item->path && *item->path ? Q(DisplayPathOf(item->path)) : info.fileName();
  question.existingSize = ShortByteSizeText(static_cast<uint64_t>(info.size()));
  {
    // Both times in the one format of the item texts.
    constexpr uint64_t kUnixEpochIn100ns = 116444736000000000ULL;
    // Milliseconds times 10000 give 100 ns ticks, and the offset moves the origin from the Unix
    // epoch to FILETIME's, so both times can go through FormatLocalFileTime.
    const uint64_t ticks = kUnixEpochIn100ns + static_cast<uint64_t>(info.lastModified().toMSecsSinceEpoch()) * 10000;
    const FILETIME existing{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    question.existingTime = Q(FormatLocalFileTime(existing));
  }
  if (item) {
    // A size the archive does not store is said as none.
    if (item->size != kEngineSizeNotStored) question.entrySize = ShortByteSizeText(item->size);
    question.entryTime = Q(FormatLocalFileTime(item->lastWrite));
  }
  question.newName = QFileInfo(Q(proposedName ? proposedName : L"")).fileName();
  bool forAll = false;
  const int choice =
      dialog_.Ask([&] { return dialog_.Questions().AskOverwrite(&dialog_, question, forAll); });
  // A choice of 0 stops the whole job, and the engine gets OVERWRITE_CANCEL.
  if (choice == 0) {
    dialog_.State().SetCancelled();
    *answer = OVERWRITE_CANCEL;
    return ENGINE_E_USER_CANCEL;
  }
  *answer = static_cast<uint32_t>(choice);
  if (applyToAll) *applyToAll = forAll ? 1 : 0;
  // A skip chosen here is recorded, so ExtractionTookEveryEntry reports that not every entry was
  // taken; options_ may be null.
  if (choice == kOverwriteAnswerSkip && options_) options_->NoteSkipped();
  return 0;
}

EngineResult ExtractProgress::AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) {
  if (!buffer || size == 0) return kEngineArgError;
  // The buffer starts empty, so a cancel leaves no old text in it.
  buffer[0] = 0;
  if (dialog_.State().IsCancelled()) return ENGINE_E_USER_CANCEL;
  const std::wstring item = itemName ? itemName : L"";
  // A question for the whole archive (7z) names no item: the archive's name stands for it.
  const QString name = Q(item.empty() ? FileNamePart(dialog_.ArchiveName()) : DisplayPathOf(item));
  // Asked again for the same item: the password given did not open it. Say so first.
  const bool again = asked_ && lastAsked_ == item;
  asked_ = true;
  lastAsked_ = item;
  if (dialog_.Ask([&] {
        if (again) dialog_.Questions().PasswordWrong(&dialog_, name);
        return AskWholePassword(dialog_.Questions(), &dialog_, name, buffer, size);
      }))
    return 0;
  // A declined prompt stops the whole job, not only this item.
  dialog_.State().SetCancelled();
  return ENGINE_E_USER_CANCEL;
}

EngineResult ExtractProgress::SetCancelled(int cancelled) {
  if (cancelled) dialog_.State().SetCancelled();
  return 0;
}

EngineResult ExtractProgress::ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) {
  if (!answer) return kEngineArgError;
  *answer = 1;
  if (applyToAll) *applyToAll = 0;
  // A stopped job asks nothing more: the file is skipped, and the next report ends the run.
  if (dialog_.State().IsCancelled()) return 0;
  const QString shown = Q(path ? path : L"");
  bool forAll = false;
  const bool extract =
      dialog_.Ask([&] { return dialog_.Questions().ConfirmBlockedFile(&dialog_, shown, forAll); });
  *answer = extract ? 0 : 1;
  if (applyToAll) *applyToAll = forAll ? 1 : 0;
  return 0;
}

CExtractProgressDlg::CExtractProgressDlg(ExtractJob& job, QWidget* parent, JobQuestions& questions, TickSource ticks)
    : CJobProgressDlg(131,
                      job.kind == kJobTest ? L"COMP_ERRO_PROG_DES01"
                                           : MonitorAware(L"COMP_EXTR_PROG_DES01", L"COMP_EXTR_PROG_DES02"),
                      job.kind == kJobTest ? L"COMP_ERRO_PROG_TTL01" : L"COMP_EXTR_PROG_TTL01", questions,
                      std::move(ticks), parent),
      job_(job),
      progress_(*this, &job.options) {
  // A job over several archives shows the first archive's name before the engine reports any.
  if (job_.kind == kJobExtractFiles && !job_.archives.empty()) ReportArchive(job_.archives.front().c_str());
}

void CExtractProgressDlg::RunJob() {
  ExtractJob& job = job_;
  // The filter is rebuilt from the settings on the worker thread before the engine call reads it.
  // Without settings, the options keep the lists they already have.
  if (job.settings) FillSecurityFilter(*job.settings, job.options);
  job.result = ENGINE_E_UNKNOWN;
  // A set call replaces the engine entirely, so the engine field is not checked then.
  if (job.call) job.result = job.call(job, progress_);
  else if (!job.engine) job.result = ENGINE_E_NO_INSTANCE;
  else RunEngineCall();
  // after runs on the worker thread whichever path was taken, with the result already set.
  if (job.after) job.after(job, progress_);
}

void CExtractProgressDlg::RunEngineCall() {
  ExtractJob& job = job_;
  // A copy, so the engine gets a mutable array without touching job.indices. An empty list means
  // every item and is passed as null with kEngineAllItems.
  std::vector<uint32_t> indices = job.indices;
  uint32_t* list = indices.empty() ? nullptr : indices.data();
  const uint32_t count = indices.empty() ? kEngineAllItems : static_cast<uint32_t>(indices.size());
  // A working folder that a killed run left in the target goes with this run, whatever its road.
  if (job.kind == kJobExtract) SweepWorkFolders(job.target);
  if (job.kind == kJobExtractFiles)
    for (const std::wstring& target : job.targets) SweepWorkFolders(target);
  switch (job.kind) {
    case kJobExtract:
      job.result = job.engine->ExtractArchiveItem(job.target.c_str(), job.basePath.c_str(), list, count, &job.options,
                                                  &progress_, &job.errors);
      break;
    case kJobTest: job.result = job.engine->TestArchiveItem(list, count, &progress_, &job.errors); break;
    case kJobExtractFiles: {
      std::vector<wchar_t*> archives, targets;
      for (std::wstring& path : job.archives) archives.push_back(path.data());
      // Only the archive count is passed; the targets go along as a parallel array of pointers
      // into the job's own strings.
      for (std::wstring& path : job.targets) targets.push_back(path.data());
      job.result = job.engine->ExtractFiles(archives.data(), targets.data(), static_cast<uint32_t>(archives.size()),
                                            &job.options, job.callback, &progress_, &job.errors);
      break;
    }
    // An unknown kind reaches no engine call and gives kEngineArgError.
    default: job.result = kEngineArgError;
  }
}

bool JobWasCancelled(const ExtractJob& job, const CJobProgressDlg& dialog) {
  // The job counts as stopped when either the dialog saw a cancel or the engine returned a user
  // cancel.
  return dialog.WasCancelled() || job.result == ENGINE_E_USER_CANCEL;
}

bool ExtractionTookEveryEntry(const ExtractJob& job, bool succeeded) {
  // True only for a successful extract of all entries with nothing skipped, whether by mode or by
  // answer; tests and partial selections never qualify.
  return succeeded && job.kind != kJobTest && job.indices.empty() && !job.options.SkippedAny();
}

// ---- Jobs that write an archive ----

EngineResult CompressOptionsImpl::CopyText(const std::wstring& text, wchar_t* buffer, uint32_t size) {
  if (!buffer) return kEngineArgError;
  // The text plus its terminating zero must fit: with a size of 5, a 4-character text fits and a
  // 5-character one fails.
  if (text.size() >= size) return 0x7A;  // ERROR_INSUFFICIENT_BUFFER
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return 0;
}

EngineResult CompressOptionsImpl::GetPassword(wchar_t* buffer, uint32_t size) {
  if (!buffer) return kEngineArgError;
  // Uses the same length rule as CopyText, and a CopyTo failure gives the same error.
  if (password_.WideLength() >= size) return 0x7A;
  return password_.CopyTo(buffer, size) ? 0 : 0x7A;
}

void CompressOptionsImpl::UseDefaults(bool sevenZip) {
  format = sevenZip ? 1 : 0;
  level = 5;
  method = sevenZip ? 5 : 0;
  // At least one thread, even if the processor count comes back as 0 or less.
  threads = static_cast<uint32_t>(std::max(1, GetProcessorCount()));
  encryption = 1;
  solid = sevenZip ? 1 : 0;
}

void CompressOptionsImpl::SetPassword(std::wstring_view password) {
  password_.Assign(password);
  // passwordGiven_ stays set once a nonempty password has been given; a later empty one does not
  // clear it.
  if (!password.empty()) passwordGiven_ = true;
}

EngineResult CompressProgress::SetTotal(uint64_t total) {
  dialog_.State().SetTotal(total);
  return 0;
}

EngineResult CompressProgress::SetCompleted(uint64_t completed) { return dialog_.ReportCompleted(completed); }

EngineResult CompressProgress::SetCurrentFile(const wchar_t* path) {
  dialog_.ReportFile(path);
  return 0;
}

EngineResult CompressProgress::SetArchiveName(const wchar_t* path) {
  dialog_.ReportArchive(path);
  return 0;
}

EngineResult CompressProgress::Confirm(const wchar_t* path, uint32_t* answer) {
  const QString shown = Q(path ? path : L"");
  const bool replace = dialog_.Ask([&] { return dialog_.Questions().ConfirmReplace(&dialog_, shown); });
  if (answer) *answer = replace ? 0 : 1;
  // Declining to replace both answers 1 and stops the whole job.
  if (!replace) dialog_.State().SetCancelled();
  return 0;
}

namespace {
const wchar_t* CompressDescription(uint32_t kind) {
  switch (kind) {
    case kJobAdd: return L"FILE_ARCH_PROG_DES05";
    case kJobDelete: return L"FILE_ARCH_PROG_DES03";
    case kJobRename: return L"FILE_ARCH_PROG_DES04";
    case kJobConvertSfx: return L"COMP_EXEM_PROG_DES01";
    default: return MonitorAware(L"FILE_ARCH_PROG_DES01", L"FILE_ARCH_PROG_DES02");
  }
}
}  // namespace

CArchiveProgressDlg::CArchiveProgressDlg(CompressJob& job, QWidget* parent, JobQuestions& questions, TickSource ticks)
    : CJobProgressDlg(136, CompressDescription(job.kind),
                      job.kind == kJobConvertSfx ? L"COMP_EXEM_PROG_TTL01" : L"FILE_ARCH_PROG_TTL01", questions,
                      std::move(ticks), parent),
      job_(job),
      progress_(*this) {}

void CArchiveProgressDlg::RunJob() {
  CompressJob& job = job_;
  job.result = ENGINE_E_UNKNOWN;
  // As in the extract dialog, a set call bypasses the engine switch.
  if (job.call) {
    job.result = job.call(job, progress_);
    return;
  }
  if (!job.engine) {
    job.result = ENGINE_E_NO_INSTANCE;
    return;
  }
  // Sizes are narrowed to the engine's 32-bit count type.
  const auto count = [](const auto& list) { return static_cast<uint32_t>(list.size()); };
  switch (job.kind) {
    case kJobCreate:
      job.result = job.engine->CreateArchive(job.archivePath.c_str(), job.sources.data(), count(job.sources),
                                             &job.options, &progress_, &job.errors);
      break;
    case kJobAdd:
      job.result =
          job.engine->AddArchiveItem(job.sources.data(), count(job.sources), &job.options, &progress_, &job.errors);
      break;
    case kJobDelete:
      job.result = job.engine->DeleteArchiveItem(job.indices.data(), count(job.indices), &progress_, &job.errors);
      break;
    case kJobRename:
      job.result = job.engine->RenameArchiveItem(job.renames.data(), count(job.renames), &progress_, &job.errors);
      break;
    case kJobConvertSfx:
      job.result = job.engine->ConvertSfx(job.archivePath.c_str(), &job.options, &progress_, &job.errors);
      break;
    case kJobCreateFiles: {
      std::vector<wchar_t*> sources, archives;
      for (std::wstring& path : job.sourcePaths) sources.push_back(path.data());
      for (std::wstring& path : job.archivePaths) archives.push_back(path.data());
      job.result = job.engine->CreateFiles(sources.data(), archives.data(), count(sources), &job.options, &progress_,
                                           &job.errors);
      break;
    }
    // An unknown kind reaches no engine call and gives kEngineArgError.
    default: job.result = kEngineArgError;
  }
}
