/*
 * The state a progress dialog and its worker share: a mutex-guarded clock that leaves out paused
 * time through nested holds, a pause gate the worker blocks on through a condition variable, a
 * cancel flag that also opens that gate, and a per-mille counter that only reports changes. The
 * user-interface thread calls SetPaused, SetCancelled and the clock readers, while the worker
 * calls WaitWhilePaused and Advance. StartClock must run before ElapsedMs means anything, since
 * start_ begins at zero.
 */
#include "JobProgress.h"

#include <chrono>
#include <cwchar>

uint64_t SteadyTicks() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// An empty TickSource falls back to the steady clock.
JobProgress::JobProgress(TickSource ticks) : ticks_(ticks ? std::move(ticks) : TickSource(SteadyTicks)) {}

void JobProgress::StartClock() {
  std::lock_guard<std::mutex> lock(mutex_);
  start_ = ticks_();
  pausedTotal_ = 0;
  // A hold that is already open has its span restarted at the new start, so held time from before
  // the reset is not subtracted.
  if (clockHolds_ > 0) holdStart_ = start_;
}

void JobProgress::SuspendClock() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Holds nest and only the first records its start, so Pause pressed while a question is up still
  // makes one span.
  if (clockHolds_++ == 0) holdStart_ = ticks_();
}

void JobProgress::ResumeClock() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (clockHolds_ == 0) return;
  // An unmatched resume is ignored. The span is added only when the last hold ends: holds at 1000
  // and 1500 with resumes at 2000 and 3000 add 2000.
  if (--clockHolds_ == 0) pausedTotal_ += ticks_() - holdStart_;
}

void JobProgress::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeating the same state returns early, so each pause takes exactly one hold and each resume
    // releases exactly one.
    if (paused == paused_) return;
    paused_ = paused;
  }
  if (paused) {
    SuspendClock();
  } else {
    ResumeClock();
    resumed_.notify_all();
  }
}

bool JobProgress::IsPaused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

void JobProgress::SetCancelled() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  // Wakes a worker blocked in WaitWhilePaused so it sees the cancel and returns.
  resumed_.notify_all();
}

EngineResult JobProgress::WaitWhilePaused() {
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = true;
  // The wait ends on resume or on cancel, and a cancel wins the return even if the job was resumed
  // too.
  resumed_.wait(lock, [this] { return !paused_ || cancelled_.load(); });
  held_ = false;
  return cancelled_.load() ? ENGINE_E_USER_CANCEL : 0;
}

bool JobProgress::IsWorkerHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_ && paused_;
}

void JobProgress::SetTotal(uint64_t total) {
  total_ = total;
  // Resetting shown_ makes the next Advance report even a per-mille equal to the last one shown.
  shown_ = -1;
}

int PerMille(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  // The 128-bit product cannot overflow; done 1500 of total 1000 gives 1500, clamped to 1000.
  const unsigned __int128 wide = static_cast<unsigned __int128>(done) * 1000 / total;
  return wide > 1000 ? 1000 : static_cast<int>(wide);
}

int JobProgress::Advance(uint64_t done) {
  completed_ = done;
  const int permille = PerMille(done, total_.load());
  // exchange stores and compares in one step, so of two calls with the same per-mille only the
  // first returns it.
  if (shown_.exchange(permille) == permille) return -1;
  return permille;
}

uint64_t JobProgress::PausedSoFar(uint64_t now) const {
  // Callers hold mutex_; an open hold counts up to now.
  return pausedTotal_ + (clockHolds_ > 0 ? now - holdStart_ : 0);
}

uint64_t JobProgress::ElapsedMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t now = ticks_();
  const uint64_t spent = now - start_;
  const uint64_t paused = PausedSoFar(now);
  return spent > paused ? spent - paused : 0;
}

bool JobProgress::RemainingSeconds(uint64_t& seconds) const {
  const uint64_t elapsed = ElapsedMs();
  const uint64_t done = completed_.load();
  if (elapsed == 0 || done == 0) return false;
  const uint64_t total = total_.load();
  const uint64_t left = total > done ? total - done : 0;
  // With 250 of 1000 done after 3000 ms, 750 * 3000 / 250 = 9000 ms gives 9 s; 9001 ms would round
  // up to 10.
  const unsigned __int128 ms = static_cast<unsigned __int128>(left) * elapsed / done;
  seconds = static_cast<uint64_t>((ms + 999) / 1000);
  return true;
}

std::wstring FormatClock(uint64_t seconds) {
  wchar_t text[32];
  // Hours do not wrap: 90000 seconds gives "25:00:00".
  swprintf(text, 32, L"%02llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
           static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return text;
}
