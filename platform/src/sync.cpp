/*
 * Emulates Windows threads, events, semaphores, waits and critical sections on top of pthreads.
 * Local objects keep their state in a WaitCore guarded by the one SyncLock mutex. A waiter
 * registers its condition variable with each core, so any state change can wake it. Named events
 * instead keep a signalled word in shared memory that other processes can also change. Wait takes
 * a lock-based path when every object is local, and a polling path when any object is shared.
 * Threads are detached pthreads; their status lives in a ThreadCore shared by the handle and the
 * running thread.
 */
#include "winplat/sync.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

#include "sync_named.h"
#include "sync_wait.h"
#include "winplat/error.h"

namespace winplat {

std::mutex& SyncLock() {
  // std::mutex is trivially destructible here, so threads outliving static destructors stay safe,
  // and nothing is left on the heap when a library carrying this code is unloaded.
  static constinit std::mutex lock;
  // Local object state, waiter lists and thread cores in this file are read and changed under this
  // lock. That is what lets a wait for all local objects check and consume them in one step.
  return lock;
}

// WaitLocal registers its waiter once per core and removes it here before returning.
void WaitCore::RemoveWaiter(SyncWaiter* waiter) {
  auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
  if (it != waiters_.end()) waiters_.erase(it);
}

void WaitCore::NotifyWaiters() {
  // Each woken waiter rechecks all of its objects itself, so waking one that still cannot proceed
  // only costs a recheck. Callers hold SyncLock.
  for (SyncWaiter* waiter : waiters_) waiter->wake.notify_one();
}

WaitableObject* WaitableFromHandle(HANDLE h) {
  KernelObject* object = FromHandle(h);
  // The IsWaitable check screens out kernel objects that cannot be waited on before the cast.
  // nullptr means the handle is not waitable.
  if (!object || !object->IsWaitable()) return nullptr;
  return dynamic_cast<WaitableObject*>(object);
}

namespace {

// ---- events ----

class EventCore : public WaitCore {
 public:
  EventCore(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
  bool IsSignaled() const override { return signaled_; }
  void Consume() override {
    // For an auto-reset event, a satisfied wait clears the signal, so each SetEvent lets one
    // waiter through.
    if (!manualReset_) signaled_ = false;
  }
  void Set(bool signaled) { signaled_ = signaled; }

 private:
  const bool manualReset_;
  bool signaled_;
};

class LocalEvent : public CoreHandle {
 public:
  LocalEvent(bool manualReset, bool signaled) : CoreHandle(std::make_shared<EventCore>(manualReset, signaled)) {}
  EventCore* Event() { return static_cast<EventCore*>(Core()); }
};

class NamedEvent : public WaitableObject, public SharedWaitable {
 public:
  explicit NamedEvent(std::shared_ptr<NamedObject> object) : object_(std::move(object)) {}
  SharedWaitable* Shared() override { return this; }

  // The word lives in the shared header, so other processes see and change the same value.
  std::atomic<uint32_t>* Word() const { return &object_->header()->signaled; }
  void Set() {
    // The 1 is stored before the wake, so every woken process reads the event as set.
    Word()->store(1);
    SharedWordWakeAll(Word());
  }
  void Reset() { Word()->store(0); }

  bool TryAcquire() override {
    // A manual-reset event stays set. An auto-reset event is taken with a 1-to-0 exchange, so when
    // several processes race, only one of them wins.
    if (object_->header()->manualReset) return Word()->load() == 1;
    uint32_t expected = 1;
    return Word()->compare_exchange_strong(expected, 0);
  }
  bool IsSignaledNow() const override { return Word()->load() == 1; }
  // Sleeps while the word is still 0, for at most the given time.
  void WaitForChange(uint32_t milliseconds) override { SharedWordWait(Word(), 0, milliseconds); }

 private:
  std::shared_ptr<NamedObject> object_;
};

// ---- semaphores ----

class SemaphoreCore : public WaitCore {
 public:
  SemaphoreCore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool IsSignaled() const override { return count_ > 0; }
  // Each satisfied wait takes one unit of the count.
  void Consume() override { --count_; }
  bool Release(LONG n, LONG* previous) {
    // Comparing with maximum_ - count_ avoids overflowing count_ + n. Example: count 3, maximum 5,
    // n 3 gives 3 > 2, which is refused.
    if (n <= 0 || n > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    return true;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

// ---- threads ----

class ThreadCore : public WaitCore {
 public:
  bool IsSignaled() const override { return finished; }

  // All fields are accessed under SyncLock.
  bool finished = false;
  bool started = false;  // the thread has published its id
  DWORD exitCode = STILL_ACTIVE;
  DWORD threadId = 0;
  // A nonzero value holds the new thread before its routine runs. CREATE_SUSPENDED sets it, and
  // ResumeThread lowers it.
  DWORD suspendCount = 0;
  int priority = THREAD_PRIORITY_NORMAL;
  std::condition_variable changed;  // creator and suspended thread wait on it
};

class ThreadHandle : public CoreHandle {
 public:
  explicit ThreadHandle(std::shared_ptr<ThreadCore> core) : CoreHandle(std::move(core)) {}
  ThreadCore* Thread() { return static_cast<ThreadCore*>(Core()); }
};

// Heap block handed to the new thread, which deletes it once its routine returns.
struct ThreadStart {
  std::shared_ptr<ThreadCore> core;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

// The kernel thread id, which GetCurrentThreadId also returns.
DWORD CurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

void* ThreadMain(void* argument) {
  ThreadStart* start = static_cast<ThreadStart*>(argument);
  // This copy of the shared_ptr keeps the core alive after the start block is deleted, even if
  // every handle has been closed.
  std::shared_ptr<ThreadCore> core = start->core;
  {
    std::unique_lock<std::mutex> lock(SyncLock());
    core->threadId = CurrentThreadId();
    core->started = true;
    // Publishing the id releases CreateThread, which waits for started.
    core->changed.notify_all();
    // A thread created suspended blocks here before running any of its routine.
    core->changed.wait(lock, [&] { return core->suspendCount == 0; });
  }
  DWORD code = start->routine(start->parameter);
  delete start;
  std::lock_guard<std::mutex> lock(SyncLock());
  core->exitCode = code;
  // finished is set under the lock and then waiters are woken, so a wait on the thread handle
  // returns.
  core->finished = true;
  core->NotifyWaiters();
  return nullptr;
}

ThreadHandle* ThreadFromHandle(HANDLE h) { return dynamic_cast<ThreadHandle*>(FromHandle(h)); }

// ---- waits ----

struct WaitItem {
  // keep holds a reference, so the core outlives a handle closed during the wait. shared is
  // non-null only for objects signalled from another process.
  std::shared_ptr<WaitCore> keep;
  WaitCore* core = nullptr;
  SharedWaitable* shared = nullptr;
};

// Every object lives in this process: one lock, atomic over all objects.
DWORD WaitLocal(std::vector<WaitItem>& items, bool waitAll, DWORD milliseconds) {
  // The deadline is only used for finite timeouts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  SyncWaiter waiter;
  bool registered = false;
  DWORD result = WAIT_TIMEOUT;
  std::unique_lock<std::mutex> lock(SyncLock());
  for (bool lastTry = false;; ) {
    if (waitAll) {
      if (std::all_of(items.begin(), items.end(), [](const WaitItem& i) { return i.core->IsSignaled(); })) {
        // Every object is consumed together under the lock, so no other waiter can take part of
        // the set.
        for (WaitItem& item : items) item.core->Consume();
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      // The first signalled object in handle order wins. If the second handle is signalled, the
      // result is WAIT_OBJECT_0 + 1.
      auto it = std::find_if(items.begin(), items.end(), [](const WaitItem& i) { return i.core->IsSignaled(); });
      if (it != items.end()) {
        it->core->Consume();
        result = WAIT_OBJECT_0 + static_cast<DWORD>(it - items.begin());
        break;
      }
    }
    // A zero timeout checks once and never registers the waiter.
    if (milliseconds == 0 || lastTry) break;
    if (!registered) {
      // The waiter registers only after the first check fails.
      for (WaitItem& item : items) item.core->AddWaiter(&waiter);
      registered = true;
    }
    if (milliseconds == INFINITE) {
      // Any wake-up just loops back to the check.
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      // After the deadline there is one more check, so a signal that arrives right at the deadline
      // still counts.
      lastTry = true;
    }
  }
  if (registered) {
    // The waiter lives on this stack, so it must leave every core's list before returning.
    for (WaitItem& item : items) item.core->RemoveWaiter(&waiter);
  }
  return result;
}

// Some object is signalled from another process: check everything, then sleep on a shared
// object for a short while. Waiting for all is not atomic across processes.
DWORD WaitPolling(std::vector<WaitItem>& items, bool waitAll, DWORD milliseconds) {
  const auto start = std::chrono::steady_clock::now();
  // Wait only calls this when some item is shared, so sleeper is never null.
  SharedWaitable* sleeper = nullptr;
  for (WaitItem& item : items) {
    if (item.shared) {
      sleeper = item.shared;
      break;
    }
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(SyncLock());
      if (waitAll) {
        bool all = std::all_of(items.begin(), items.end(), [](const WaitItem& i) {
          // Local items are checked through their core, and shared items through their word.
          return i.core ? i.core->IsSignaled() : i.shared->IsSignaledNow();
        });
        if (all) {
          bool taken = true;
          for (WaitItem& item : items) {
            // Shared items are taken with TryAcquire, because another process can change them
            // after the check above.
            if (item.core) item.core->Consume();
            else taken = item.shared->TryAcquire() && taken;
          }
          if (taken) return WAIT_OBJECT_0;
        }
      } else {
        for (size_t i = 0; i < items.size(); ++i) {
          bool got = false;
          if (items[i].core) {
            if ((got = items[i].core->IsSignaled())) items[i].core->Consume();
          } else {
            got = items[i].shared->TryAcquire();
          }
          if (got) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
      }
    }
    // Several objects are polled every 5 ms. With a finite timeout, the slice shrinks to the time
    // left: a 12 ms wait with 10 ms spent sleeps 2 ms.
    uint32_t slice = 5;
    if (items.size() == 1) slice = INFINITE;  // one shared object: its wake-up is all we need
    if (milliseconds != INFINITE) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // The timeout is only reported after a full checking pass.
      if (spent.count() >= milliseconds) return WAIT_TIMEOUT;
      uint32_t left = milliseconds - static_cast<uint32_t>(spent.count());
      slice = std::min(slice, left);
    }
    // Sleeps on the first shared object. Changes to the other objects are noticed within one
    // slice.
    sleeper->WaitForChange(slice);
  }
}

DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  // Zero handles, more than MAXIMUM_WAIT_OBJECTS, or a null array fail before any handle is looked
  // at.
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<WaitItem> items(count);
  bool anyShared = false;
  for (DWORD i = 0; i < count; ++i) {
    WaitableObject* object = WaitableFromHandle(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    items[i].keep = object->CoreRef();
    items[i].core = items[i].keep.get();
    items[i].shared = object->Shared();
    anyShared = anyShared || items[i].shared;
  }
  if (waitAll) {
    // Windows refuses the same object twice in a wait for all.
    for (DWORD i = 0; i < count; ++i) {
      for (DWORD j = i + 1; j < count; ++j) {
        // A local core or a shared object listed twice is refused.
        if ((items[i].core && items[i].core == items[j].core) ||
            (items[i].shared && items[i].shared == items[j].shared)) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }
  return anyShared ? WaitPolling(items, waitAll, milliseconds) : WaitLocal(items, waitAll, milliseconds);
}

}  // namespace
}  // namespace winplat

using namespace winplat;

// ---- threads ----

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  // The returned handle and the detached thread share one ThreadCore, so the exit code and
  // finished state remain after the thread ends.
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto core = std::make_shared<ThreadCore>();
  core->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  ThreadHandle* handle = new (std::nothrow) ThreadHandle(core);
  ThreadStart* startBlock = new (std::nothrow) ThreadStart{core, start, parameter};
  // Both blocks exist before the thread starts. If either allocation fails, both are freed.
  if (!handle || !startBlock) {
    delete handle;
    delete startBlock;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Windows rounds small stacks up; so do we, with room for instrumented builds.
  if (stackSize) pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stackSize, 1u << 20));
  pthread_t thread;
  int err = pthread_create(&thread, &attributes, ThreadMain, startBlock);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    delete handle;
    delete startBlock;
    // EAGAIN maps to out-of-memory. Every other error goes through Win32FromErrno.
    SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : Win32FromErrno(err));
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(SyncLock());
  // Waits until the new thread publishes its id, so threadId is valid even for a suspended thread.
  core->changed.wait(lock, [&] { return core->started; });
  if (threadId) *threadId = core->threadId;
  return ToHandle(handle);
}

uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*), void* arg,
                         unsigned initFlag, unsigned* threadId) {
  DWORD id = 0;
  HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize,
                          reinterpret_cast<LPTHREAD_START_ROUTINE>(start), arg, initFlag, &id);
  // threadId is written only on success. Failure returns 0 from the null handle.
  if (h && threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(h);
}

DWORD ResumeThread(HANDLE thread) {
  ThreadHandle* handle = ThreadFromHandle(thread);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> lock(SyncLock());
  ThreadCore* core = handle->Thread();
  DWORD previous = core->suspendCount;
  // Returns the previous count. The thread is released when the count reaches zero, and a count
  // already at zero stays there.
  if (previous > 0 && --core->suspendCount == 0) core->changed.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  ThreadHandle* handle = ThreadFromHandle(thread);
  if (!handle || !exitCode) {
    // A bad handle and a missing out-pointer report different errors.
    SetLastError(handle ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The exit code reads STILL_ACTIVE until the thread's routine has returned.
  std::lock_guard<std::mutex> lock(SyncLock());
  *exitCode = handle->Thread()->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() { return CurrentThreadId(); }

BOOL SetThreadPriority(HANDLE thread, int priority) {
  ThreadHandle* handle = ThreadFromHandle(thread);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(SyncLock());
  // The value is recorded on the core, which is where GetThreadPriority reads it.
  handle->Thread()->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  ThreadHandle* handle = ThreadFromHandle(thread);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard<std::mutex> lock(SyncLock());
  return handle->Thread()->priority;
}

void Sleep(DWORD milliseconds) {
  // Zero only yields the processor.
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // An INFINITE sleep never returns.
    for (;;) pause();
  }
  struct timespec rest;
  rest.tv_sec = milliseconds / 1000;
  // Example: 2500 ms becomes 2 s and 500000000 ns.
  rest.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the time still left back into rest, so a signal interruption resumes with
  // only the remainder.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// ---- events ----

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  // A non-empty name makes a shared named object. An empty string is treated like no name.
  if (name && *name) {
    bool existed = false;
    std::shared_ptr<NamedObject> object =
        NamedObject::Create(NamedObject::kEvent, name, 0, manualReset != 0, initialState != 0, &existed);
    if (!object) return nullptr;
    NamedEvent* event = new (std::nothrow) NamedEvent(std::move(object));
    if (!event) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // Tells the caller whether it opened an event that already existed.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return ToHandle(event);
  }
  LocalEvent* event = new (std::nothrow) LocalEvent(manualReset != 0, initialState != 0);
  if (!event) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ToHandle(event);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  // An event can only be opened by name.
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<NamedObject> object = NamedObject::Open(NamedObject::kEvent, name);
  if (!object) return nullptr;
  NamedEvent* event = new (std::nothrow) NamedEvent(std::move(object));
  if (!event) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return ToHandle(event);
}

static BOOL SetEventState(HANDLE h, bool signaled) {
  KernelObject* object = FromHandle(h);
  // A local event changes under SyncLock and wakes waiters only when it is set.
  if (auto* local = dynamic_cast<LocalEvent*>(object)) {
    std::lock_guard<std::mutex> lock(SyncLock());
    local->Event()->Set(signaled);
    if (signaled) local->Event()->NotifyWaiters();
    return TRUE;
  }
  if (auto* named = dynamic_cast<NamedEvent*>(object)) {
    // A named event needs no SyncLock, because its state is an atomic word in shared memory.
    if (signaled) named->Set();
    else named->Reset();
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

// ---- semaphores ----

namespace {
class SemaphoreHandle : public CoreHandle {
 public:
  SemaphoreHandle(LONG count, LONG maximum) : CoreHandle(std::make_shared<SemaphoreCore>(count, maximum)) {}
  SemaphoreCore* Semaphore() { return static_cast<SemaphoreCore*>(Core()); }
};
}  // namespace

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  // The count must satisfy 0 ≤ initial ≤ maximum, and the maximum must be positive.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name && *name) {
    // Named semaphores are refused.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  SemaphoreHandle* semaphore = new (std::nothrow) SemaphoreHandle(initialCount, maximumCount);
  if (!semaphore) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return ToHandle(semaphore);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto* handle = dynamic_cast<SemaphoreHandle*>(FromHandle(semaphore));
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(SyncLock());
  if (!handle->Semaphore()->Release(releaseCount, previousCount)) {
    // A non-positive count is an invalid parameter. Otherwise the failure means the count would
    // pass the maximum.
    SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  // Waiters are woken only after the count has actually grown.
  handle->Semaphore()->NotifyWaiters();
  return TRUE;
}

// ---- waits ----

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return Wait(1, &handle, false, milliseconds); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return Wait(count, handles, waitAll != 0, milliseconds);
}

// ---- critical sections ----

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  // The mutex is recursive, so the owning thread may enter again and must leave once for each
  // enter.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// The spin count is ignored.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }
// Returns TRUE when the section is acquired, including re-entry by the thread that already owns
// it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return pthread_mutex_trylock(&section->mutex) == 0; }
void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }
void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }
