// What a progress dialog and its worker share: the pause gate, the cancel flag, the clock that
// leaves paused time out, and the per-mille that decides when the bar moves. Plain C++: the
// worker and the user-interface thread both call it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "TazloEngine.h"

// Milliseconds of a steady clock; tests hand in their own.
using TickSource = std::function<uint64_t()>;
uint64_t SteadyTicks();

class JobProgress {
 public:
  explicit JobProgress(TickSource ticks = SteadyTicks);

  void StartClock();
  // The Pause button: the worker stops at its next report until resumed.
  void SetPaused(bool paused);
  bool IsPaused() const;
  // A question on screen: the clock stands still, the worker is the one asking.
  void SuspendClock();
  void ResumeClock();

  // Set once and never cleared; it also wakes a paused worker, which then ends.
  void SetCancelled();
  bool IsCancelled() const { return cancelled_.load(); }
  // Worker side: blocks while paused; ENGINE_E_USER_CANCEL once cancelled, else 0.
  EngineResult WaitWhilePaused();
  // Whether the worker stands at the pause now.
  bool IsWorkerHeld() const;

  void SetTotal(uint64_t total);
  // The per-mille of `done` when it differs from the one shown last, else -1.
  int Advance(uint64_t done);
  uint64_t Total() const { return total_.load(); }
  uint64_t Completed() const { return completed_.load(); }

  // Time since StartClock without the paused spans.
  uint64_t ElapsedMs() const;
  // The estimated time the job still needs, in whole seconds rounded up, at the rate so far;
  // false while there is no rate yet.
  bool RemainingSeconds(uint64_t& seconds) const;

 private:
  uint64_t PausedSoFar(uint64_t now) const;

  TickSource ticks_;
  mutable std::mutex mutex_;
  std::condition_variable resumed_;
  bool paused_ = false;
  bool held_ = false;
  int clockHolds_ = 0;  // pause button and questions
  uint64_t start_ = 0;
  uint64_t pausedTotal_ = 0;
  uint64_t holdStart_ = 0;
  std::atomic<bool> cancelled_{false};
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> completed_{0};
  std::atomic<int> shown_{-1};
};

// "hh:mm:ss".
std::wstring FormatClock(uint64_t seconds);
// Per-mille of done over total (0 for a total of 0, at most 1000).
int PerMille(uint64_t done, uint64_t total);
