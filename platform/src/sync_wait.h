// Waitable objects of this process. One lock guards the state of every in-process waitable
// object, which keeps WaitForMultipleObjects(all) atomic. A waiter registers its own condition
// variable with each object it waits on; a state change notifies the registered waiters.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include "winplat/handle.h"

namespace winplat {

std::mutex& SyncLock();

struct SyncWaiter {
  std::condition_variable wake;
};

// The state behind a waitable handle; shared with whoever signals it (a thread, a process reaper).
class WaitCore {
 public:
  virtual ~WaitCore() = default;
  // Both are called under SyncLock(). Consume runs only when IsSignaled gave true.
  virtual bool IsSignaled() const = 0;
  virtual void Consume() {}

  void AddWaiter(SyncWaiter* waiter) { waiters_.push_back(waiter); }
  void RemoveWaiter(SyncWaiter* waiter);
  // Under SyncLock(), after the state changed.
  void NotifyWaiters();

 private:
  std::vector<SyncWaiter*> waiters_;
};

// An object signalled from another process (a named event). It cannot take part in the
// in-process lock, so it is polled when mixed with other objects.
class SharedWaitable {
 public:
  virtual ~SharedWaitable() = default;
  virtual bool TryAcquire() = 0;
  virtual bool IsSignaledNow() const = 0;
  // Sleeps until the state may have changed or the time (ms, INFINITE allowed) is over.
  virtual void WaitForChange(uint32_t milliseconds) = 0;
};

class WaitableObject : public KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  // Exactly one of the two is non-null.
  virtual WaitCore* Core() { return nullptr; }
  // The core with a reference, so that a wait keeps it even when its handle is closed meanwhile.
  virtual std::shared_ptr<WaitCore> CoreRef() { return nullptr; }
  virtual SharedWaitable* Shared() { return nullptr; }
};

// Wraps a core in a handle object.
class CoreHandle : public WaitableObject {
 public:
  explicit CoreHandle(std::shared_ptr<WaitCore> core) : core_(std::move(core)) {}
  WaitCore* Core() override { return core_.get(); }
  std::shared_ptr<WaitCore> CoreRef() override { return core_; }

 private:
  std::shared_ptr<WaitCore> core_;
};

// The waitable object behind a handle, or null.
WaitableObject* WaitableFromHandle(HANDLE h);

}  // namespace winplat
