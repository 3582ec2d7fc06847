/*
 * Stamps and closes output files on one worker thread. Hand queues work under lock_, starting the
 * thread on first use or doing the work inline when it cannot start. Run swaps out the whole queue
 * once kBatch files wait, a drain is asked or stop is set, and finishes it outside the lock. room_
 * wakes callers held at kMaxWaiting and Drain.
 */
#include "OutputFinisher.h"

#include <system_error>

#include "winplat/unixmode.h"

COutputFinisher::~COutputFinisher() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Whatever the thread did not take (it never started) is closed here.
  for (const Work& work : waiting_) Finish(work);
}

void COutputFinisher::Stamp(const Work& work) {
  if (work.setMode) winplat::SetOpenFilePermissions(work.file, work.mode);
  // SetFileTime gets null for each time not set, which leaves that time as it is.
  if (work.hasCreation || work.hasAccess || work.hasWrite)
    SetFileTime(work.file, work.hasCreation ? &work.creation : nullptr, work.hasAccess ? &work.access : nullptr,
                work.hasWrite ? &work.write : nullptr);
}

void COutputFinisher::Finish(const Work& work) {
  Stamp(work);
  CloseHandle(work.file);
}

void COutputFinisher::Hand(const Work& work) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!thread_.joinable() && !noThread_) {
    try {
      thread_ = std::thread(&COutputFinisher::Run, this);
    } catch (const std::system_error&) {
      noThread_ = true;
    }
  }
  if (noThread_) {
    hold.unlock();
    Finish(work);
    return;
  }
  // With kMaxWaiting (128) files queued, the caller blocks until the thread swaps the queue out.
  room_.wait(hold, [this] { return waiting_.size() < kMaxWaiting; });
  waiting_.push_back(work);
  // The thread is woken for a batch: a wake for every file costs more than its work.
  const bool wake = waiting_.size() == kBatch;
  hold.unlock();
  if (wake) work_.notify_one();
}

void COutputFinisher::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  // With nothing queued or in hand, it returns without waking the thread.
  if (waiting_.empty() && inHand_ == 0) return;
  draining_ = true;
  work_.notify_one();
  room_.wait(hold, [this] { return waiting_.empty() && inHand_ == 0; });
  draining_ = false;
}

void COutputFinisher::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  std::vector<Work> batch;
  for (;;) {
    work_.wait(hold, [this] { return stop_ || (!waiting_.empty() && (draining_ || waiting_.size() >= kBatch)); });
    // The queue is empty here only on stop; work queued before stop is finished on the next pass
    // first.
    if (waiting_.empty()) return;  // stopped
    batch.swap(waiting_);
    // inHand_ keeps Drain waiting after the swap empties waiting_, until these handles are closed.
    inHand_ = batch.size();
    room_.notify_all();
    hold.unlock();
    for (const Work& work : batch) Finish(work);
    batch.clear();
    hold.lock();
    inHand_ = 0;
    room_.notify_all();
  }
}
