// A request from outside to end the program: SIGTERM (a desktop logging out), SIGHUP (its
// terminal closed) or SIGINT. The program cleans up as a user's Cancel would (each running job
// is stopped, which removes the file it was writing; an open question is closed), leaves its
// loops once no job runs, removes its temporary folders on the way out as at any end, and then
// ends by the signal that asked.
#pragma once

#include <functional>

class QWidget;

namespace EndRequest {

// Catches the signals (one ignored when the program started stays ignored); the request is
// taken on the user-interface thread. Call once the application object exists.
void Catch();

// The signal that asked the program to end; 0 while none did.
int Signal();

// While it lives, a job running on a worker that the request stops, without a question: `stop`
// runs on the user-interface thread. `dialog`: the job's own dialog, which stays up until the
// worker has ended (every other dialog is closed). A job that starts once the request came is
// stopped at once.
class RunningJob {
 public:
  RunningJob(QWidget* dialog, std::function<void()> stop);
  ~RunningJob();
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;
};

// After the program has cleaned up: ends it by the signal that asked (the default action, so
// that its parent sees that signal), also one that came once the loops had ended; when none
// did, a signal from here on has its default action.
void EndAsAsked();

}  // namespace EndRequest
