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

// The handler only writes the signal's number into the pipe: the request is taken by the
// user-interface thread's loop, which may be any loop (a modal dialog's too).
int g_wake[2] = {-1, -1};
std::atomic<int> g_signal{0};

void OnEndSignal(int signal) {
  const int saved = errno;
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

void LeaveWhenIdle() {
  if (g_signal.load() != 0 && g_jobs.empty()) QCoreApplication::exit(128 + g_signal.load());
}

bool IsJobDialog(QWidget* widget) {
  return std::any_of(g_jobs.begin(), g_jobs.end(), [widget](const Job& job) { return job.dialog == widget; });
}

void TakeRequest() {
  unsigned char number = 0;
  while (read(g_wake[0], &number, 1) == 1)
    if (g_signal.load() == 0) g_signal = number;
  if (g_signal.load() == 0) return;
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
  for (int signal : kEndSignals) {
    struct sigaction previous {};
    sigaction(signal, &action, &previous);
    if (previous.sa_handler == SIG_IGN) sigaction(signal, &previous, nullptr);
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
  const int signal = g_signal.load();
  if (signal == 0) return;
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  raise(signal);
}

}  // namespace EndRequest
