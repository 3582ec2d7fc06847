#include "EndRequest.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <vector>

namespace EndRequest {

namespace {

const int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The handler notes the first signal and writes its number into the pipe: the request is taken
// by the user-interface thread's loop, which may be any loop (a modal dialog's too). Noted in the
// handler itself, a signal that comes once the loop has ended still ends the program by it.
int g_wake[2] = {-1, -1};
std::atomic<int> g_signal{0};
// The signals whose handler is ours.
sigset_t g_caught;
static_assert(std::atomic<int>::is_always_lock_free, "set inside a signal handler");

void OnEndSignal(int signal) {
  const int saved = errno;
  int none = 0;
  g_signal.compare_exchange_strong(none, signal);
  const unsigned char number = static_cast<unsigned char>(signal);
  ssize_t ignored = write(g_wake[1], &number, 1);
  (void)ignored;
  errno = saved;
}

struct Job {
  RunningJob* key;
  QPointer<QWidget> dialog;
  std::function<void()> stop;
};
// Touched on the user-interface thread only.
std::vector<Job> g_jobs;
// Whether the loop has taken the request: every job stopped and every question closed.
bool g_taken = false;

void LeaveWhenIdle() {
  if (g_taken && g_jobs.empty()) QCoreApplication::exit(128 + g_signal.load());
}

bool IsJobDialog(QWidget* widget) {
  return std::any_of(g_jobs.begin(), g_jobs.end(), [widget](const Job& job) { return job.dialog == widget; });
}

void TakeRequest() {
  // The handler has noted the signal; the bytes only woke the loop.
  unsigned char number = 0;
  while (read(g_wake[0], &number, 1) == 1) continue;
  if (g_signal.load() == 0) return;
  g_taken = true;
  for (const Job& job : std::vector<Job>(g_jobs))
    if (job.stop) job.stop();
  // A question open now (a job's, or the user's own) is answered as its Cancel or Esc would.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && !IsJobDialog(dialog))
      dialog->reject();
  LeaveWhenIdle();
}

}  // namespace

void Catch() {
  if (g_wake[0] >= 0 || pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_wake[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { TakeRequest(); });
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigemptyset(&g_caught);
  for (int signal : kEndSignals) {
    // One ignored when the program started (under nohup, say) stays ignored, never caught even
    // for a moment.
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    if (sigaction(signal, &action, nullptr) == 0) sigaddset(&g_caught, signal);
  }
}

int Signal() { return g_signal.load(); }

RunningJob::RunningJob(QWidget* dialog, std::function<void()> stop) {
  g_jobs.push_back({this, dialog, stop});
  if (g_signal.load() != 0 && stop) stop();
}

RunningJob::~RunningJob() {
  g_jobs.erase(std::remove_if(g_jobs.begin(), g_jobs.end(), [this](const Job& job) { return job.key == this; }),
               g_jobs.end());
  LeaveWhenIdle();
}

void EndAsAsked() {
  if (g_wake[0] < 0) return;
  // Cleaned up: from here a request needs nothing more than the signal's own default action.
  // The handlers go first, so a signal either was noted before or ends the program itself.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int signal : kEndSignals)
    if (sigismember(&g_caught, signal) == 1) sigaction(signal, &plain, nullptr);
  const int signal = g_signal.load();
  if (signal != 0) raise(signal);
}

}  // namespace EndRequest
