#include <gtest/gtest.h>

#include <stdlib.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sync_child.h"
#include "winplat.h"

namespace {

// Child: opens the named events args[0] (go) and args[1] (done), waits for go, sets done.
int ChildWaitThenAck(const std::vector<std::string>& args) {
  if (args.size() != 2) return 10;
  HANDLE go = OpenEventW(EVENT_ALL_ACCESS, FALSE, winplat::Utf8ToWide(args[0]).c_str());
  HANDLE done = OpenEventW(EVENT_MODIFY_STATE, FALSE, winplat::Utf8ToWide(args[1]).c_str());
  if (!go || !done) return 11;
  if (!SetEvent(done)) return 12;  // "ready"
  if (WaitForSingleObject(go, 20000) != WAIT_OBJECT_0) return 13;
  if (!SetEvent(done)) return 14;
  return 0;
}

// Child: creates the named event args[0] (manual reset, signalled), announces it through args[1],
// then hangs until it is killed.
int ChildHoldEvent(const std::vector<std::string>& args) {
  if (args.size() != 2) return 10;
  HANDLE held = CreateEventW(nullptr, TRUE, TRUE, winplat::Utf8ToWide(args[0]).c_str());
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, winplat::Utf8ToWide(args[1]).c_str());
  if (!held || !ready || !SetEvent(ready)) return 11;
  Sleep(60000);
  return 12;
}

const int kChildRole = synctest::RunChildRole({{"wait-then-ack", ChildWaitThenAck}, {"hold-event", ChildHoldEvent}});

struct EventCase {
  const char* what;
  bool manualReset;
  bool initial;
  int action;  // 0 none, 1 Set, 2 Reset, 3 Set then Reset
  DWORD first;
  DWORD second;
};

TEST(SyncTest, EventStatesAndResets) {
  const EventCase cases[] = {
      {"manual, signalled stays signalled", true, true, 0, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto, signalled releases one wait", false, true, 0, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"auto, not signalled times out", false, false, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual, set", true, false, 1, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto, set", false, false, 1, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual, reset", true, true, 2, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, set then reset", false, false, 3, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const EventCase& c : cases) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (named ? " (named)" : ""));
      std::wstring name = synctest::UniqueName("event");
      HANDLE event = CreateEventW(nullptr, c.manualReset, c.initial, named ? name.c_str() : nullptr);
      ASSERT_NE(event, nullptr);
      if (c.action == 1 || c.action == 3) {
        EXPECT_TRUE(SetEvent(event));
      }
      if (c.action == 2 || c.action == 3) {
        EXPECT_TRUE(ResetEvent(event));
      }
      EXPECT_EQ(WaitForSingleObject(event, 0), c.first);
      EXPECT_EQ(WaitForSingleObject(event, 10), c.second);
      EXPECT_TRUE(CloseHandle(event));
    }
  }
}

struct SemaphoreCase {
  LONG initial;
  LONG maximum;
  LONG release;
  BOOL released;
  DWORD error;
  LONG previous;
  int available;  // waits that succeed afterwards
};

TEST(SyncTest, SemaphoreCountsAndLimits) {
  const SemaphoreCase cases[] = {
      {0, 3, 2, TRUE, 0, 0, 2},
      {1, 4, 3, TRUE, 0, 1, 4},
      {1, 1, 1, FALSE, ERROR_TOO_MANY_POSTS, -1, 1},
      {2, 5, 4, FALSE, ERROR_TOO_MANY_POSTS, -1, 2},
      {2, 5, 0, FALSE, ERROR_INVALID_PARAMETER, -1, 2},
  };
  for (const SemaphoreCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum << " release " << c.release);
    HANDLE semaphore = CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr);
    ASSERT_NE(semaphore, nullptr);
    LONG previous = -1;
    EXPECT_EQ(ReleaseSemaphore(semaphore, c.release, &previous), c.released);
    if (!c.released) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    }
    EXPECT_EQ(previous, c.previous);
    for (int i = 0; i < c.available; ++i) EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 5), WAIT_TIMEOUT);
    CloseHandle(semaphore);
  }
  for (auto [initial, maximum] : {std::pair<LONG, LONG>{2, 1}, {-1, 1}, {0, 0}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, initial, maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(SyncTest, WaitForAnyTakesTheFirstSignalledOnly) {
  HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, TRUE, nullptr),
                      CreateEventW(nullptr, FALSE, TRUE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 10), WAIT_TIMEOUT);
  for (HANDLE h : events) CloseHandle(h);
}

TEST(SyncTest, WaitForAllTakesNothingUntilAllAreSignalled) {
  HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 5, nullptr);
  HANDLE autoEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manualEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE all[3] = {semaphore, autoEvent, manualEvent};
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 10), WAIT_TIMEOUT);
  // Nothing was taken by the failed wait: the semaphore still has its unit.
  HANDLE justSemaphore[1] = {semaphore};
  EXPECT_EQ(WaitForMultipleObjects(1, justSemaphore, TRUE, 0), WAIT_OBJECT_0);
  ReleaseSemaphore(semaphore, 1, nullptr);

  // Another thread completes the set while we wait.
  struct Shared {
    HANDLE event;
  } shared{autoEvent};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Sleep(20);
        return SetEvent(static_cast<Shared*>(p)->event) ? 0 : 1;
      },
      &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  for (HANDLE h : {semaphore, autoEvent, manualEvent, thread}) CloseHandle(h);
}

TEST(SyncTest, WaitRefusesBadArguments) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE twice[2] = {event, event};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // allowed when any will do
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  CloseHandle(event);
}

struct ThreadProbe {
  std::atomic<int> runs{0};
  DWORD seenId = 0;
};

DWORD WINAPI ProbeThread(LPVOID p) {
  auto* probe = static_cast<ThreadProbe*>(p);
  probe->seenId = GetCurrentThreadId();
  probe->runs++;
  return 42;
}

TEST(SyncTest, SuspendedThreadRunsAfterResumeAndReportsItsExitCode) {
  ThreadProbe probe;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 64 * 1024, ProbeThread, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  EXPECT_EQ(probe.runs.load(), 0);
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.seenId, id);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_BELOW_NORMAL);
  CloseHandle(thread);

  unsigned crtId = 0;
  uintptr_t crtThread = _beginthreadex(
      nullptr, 0, [](void*) -> unsigned { return 7; }, nullptr, 0, &crtId);
  ASSERT_NE(crtThread, 0u);
  EXPECT_NE(crtId, 0u);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(crtThread), INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(reinterpret_cast<HANDLE>(crtThread), &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(reinterpret_cast<HANDLE>(crtThread));
}

TEST(SyncTest, ClosingTheHandleOfARunningThreadLetsItFinish) {
  struct Shared {
    HANDLE go;
    HANDLE done;
  } shared{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        WaitForSingleObject(s->go, INFINITE);
        SetEvent(s->done);
        return 0;
      },
      &shared, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(shared.go);
  EXPECT_EQ(WaitForSingleObject(shared.done, INFINITE), WAIT_OBJECT_0);
  CloseHandle(shared.go);
  CloseHandle(shared.done);
}

// Producer and consumer hand items over through a semaphore and an event, the way the
// buffered writer threads do.
TEST(SyncTest, ThreadsHandOverThroughSemaphoreAndEvent) {
  struct Shared {
    HANDLE items;
    HANDLE finished;
    CRITICAL_SECTION lock;
    std::vector<int> taken;
  } shared;
  shared.items = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  shared.finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  InitializeCriticalSection(&shared.lock);
  HANDLE consumers[3];
  for (HANDLE& consumer : consumers) {
    consumer = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* s = static_cast<Shared*>(p);
          HANDLE both[2] = {s->items, s->finished};
          for (;;) {
            DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
            if (r != WAIT_OBJECT_0) return r == WAIT_OBJECT_0 + 1 ? 0 : 1;
            EnterCriticalSection(&s->lock);
            s->taken.push_back(1);
            LeaveCriticalSection(&s->lock);
          }
        },
        &shared, 0, nullptr);
    ASSERT_NE(consumer, nullptr);
  }
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(ReleaseSemaphore(shared.items, 1, nullptr));
  // Wait until every item is taken: the semaphore is empty and stays so.
  for (;;) {
    EnterCriticalSection(&shared.lock);
    size_t n = shared.taken.size();
    LeaveCriticalSection(&shared.lock);
    if (n == 500) break;
    Sleep(1);
  }
  SetEvent(shared.finished);
  EXPECT_EQ(WaitForMultipleObjects(3, consumers, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE consumer : consumers) {
    DWORD code = 9;
    GetExitCodeThread(consumer, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(consumer);
  }
  EXPECT_EQ(WaitForSingleObject(shared.items, 0), WAIT_TIMEOUT);
  DeleteCriticalSection(&shared.lock);
  CloseHandle(shared.items);
  CloseHandle(shared.finished);
}

TEST(SyncTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  struct Shared {
    CRITICAL_SECTION section;
    BOOL entered = TRUE;
  } shared;
  InitializeCriticalSection(&shared.section);
  EnterCriticalSection(&shared.section);
  EXPECT_TRUE(TryEnterCriticalSection(&shared.section));  // same thread: recursion
  auto tryFromOtherThread = [](Shared* s) {
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          auto* s = static_cast<Shared*>(p);
          s->entered = TryEnterCriticalSection(&s->section);
          if (s->entered) LeaveCriticalSection(&s->section);
          return 0;
        },
        s, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
  };
  tryFromOtherThread(&shared);
  EXPECT_FALSE(shared.entered);
  LeaveCriticalSection(&shared.section);
  tryFromOtherThread(&shared);
  EXPECT_FALSE(shared.entered);  // still held once
  LeaveCriticalSection(&shared.section);
  tryFromOtherThread(&shared);
  EXPECT_TRUE(shared.entered);
  DeleteCriticalSection(&shared.section);
}

TEST(SyncTest, InterlockedResultsFollowWin32) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  LONG edge = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&edge), static_cast<LONG>(0x80000000u));  // wraps like Windows

  LONGLONG w = 0x100000000LL;
  EXPECT_EQ(InterlockedIncrement64(&w), 0x100000001LL);
  EXPECT_EQ(InterlockedDecrement64(&w), 0x100000000LL);
  EXPECT_EQ(InterlockedExchangeAdd64(&w, 0x100000000LL), 0x100000000LL);
  EXPECT_EQ(InterlockedExchange64(&w, 3), 0x200000000LL);
  EXPECT_EQ(InterlockedCompareExchange64(&w, 4, 3), 3);
  EXPECT_EQ(w, 4);

  // Four threads counting at once lose nothing.
  static LONG counter;
  static LONGLONG counter64;
  counter = 0;
  counter64 = 0;
  HANDLE threads[4];
  for (HANDLE& t : threads) {
    t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          for (int i = 0; i < 20000; ++i) {
            InterlockedIncrement(&counter);
            InterlockedExchangeAdd64(&counter64, 2);
          }
          return 0;
        },
        nullptr, 0, nullptr);
  }
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(counter64, 160000);
}

TEST(SyncTest, NamedEventIsOneObjectUnderEveryPrefix) {
  const std::wstring name = synctest::UniqueName("prefix");
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  for (const std::wstring& alias : {name, L"Global\\" + name, L"Local\\" + name}) {
    SCOPED_TRACE(winplat::WideToUtf8(alias));
    // Create on an existing name succeeds, gives the existing object and says so.
    HANDLE again = CreateEventW(nullptr, FALSE, TRUE, alias.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);  // the first one's state, not TRUE
    CloseHandle(again);
  }
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, (L"Global\\" + name).c_str());
  ASSERT_NE(opened, nullptr);
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  CloseHandle(opened);
  CloseHandle(first);
  // Gone with the last handle.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(SyncTest, NamedEventNamesAreKeptApart) {
  // Path-like names (as the tracer makes them), escapes and names too long for the file system.
  const std::wstring stem = synctest::UniqueName("names");
  const std::wstring names[] = {stem + L"/var/log/x.log", stem + L"%2Fvar%2Flog%2Fx.log", stem + L"_var_log_x.log",
                                stem + std::wstring(300, L'a'), stem + std::wstring(299, L'a') + L"b",
                                stem + L"\u00e9\u4e2d"};
  std::vector<HANDLE> events;
  for (const std::wstring& name : names) {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(h, nullptr) << winplat::WideToUtf8(name);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << winplat::WideToUtf8(name);
    events.push_back(h);
  }
  SetEvent(events[0]);
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(WaitForSingleObject(events[i], 0), WAIT_TIMEOUT);
  for (HANDLE h : events) CloseHandle(h);
}

TEST(SyncTest, NamedEventSetInOneProcessWakesAWaiterInAnother) {
  const std::wstring go = synctest::UniqueName("go");
  const std::wstring done = synctest::UniqueName("done");
  HANDLE goEvent = CreateEventW(nullptr, FALSE, FALSE, go.c_str());
  HANDLE doneEvent = CreateEventW(nullptr, FALSE, FALSE, done.c_str());
  ASSERT_TRUE(goEvent && doneEvent);
  HANDLE child = synctest::StartChild("wait-then-ack", {winplat::WideToUtf8(go), winplat::WideToUtf8(done)});
  ASSERT_NE(child, nullptr);
  // The child says it is ready, then sleeps in its wait until we set "go".
  EXPECT_EQ(WaitForSingleObject(doneEvent, 20000), WAIT_OBJECT_0);
  Sleep(50);
  EXPECT_TRUE(SetEvent(goEvent));
  HANDLE both[2] = {doneEvent, child};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(synctest::FinishChild(child), 0u);
  CloseHandle(goEvent);
  CloseHandle(doneEvent);
}

TEST(SyncTest, NamedEventOfAKilledCreatorDoesNotExistAnyMore) {
  const std::wstring held = synctest::UniqueName("held");
  const std::wstring ready = synctest::UniqueName("ready");
  HANDLE readyEvent = CreateEventW(nullptr, FALSE, FALSE, ready.c_str());
  HANDLE child = synctest::StartChild("hold-event", {winplat::WideToUtf8(held), winplat::WideToUtf8(ready)});
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(WaitForSingleObject(readyEvent, 20000), WAIT_OBJECT_0);
  HANDLE probe = OpenEventW(SYNCHRONIZE, FALSE, held.c_str());
  ASSERT_NE(probe, nullptr);  // exists while the child holds it
  EXPECT_EQ(WaitForSingleObject(probe, 0), WAIT_OBJECT_0);
  CloseHandle(probe);
  EXPECT_TRUE(TerminateProcess(child, 9));  // SIGKILL: no clean-up in the child
  EXPECT_EQ(synctest::FinishChild(child), 9u);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, held.c_str()), nullptr);
  HANDLE fresh = CreateEventW(nullptr, FALSE, FALSE, held.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);  // our initial state, not the dead one's
  CloseHandle(fresh);
  CloseHandle(readyEvent);
}

// A test run's namespace keeps its named objects apart from a real program's (no namespace)
// and from another run's; the same name meets itself only inside one namespace.
TEST(SyncTest, NamedObjectsOfATestNamespaceMeetNoOthers) {
  const char* own = getenv("TAZLO_OBJECT_NAMESPACE");
  const std::string restore = own ? own : "";
  const std::wstring name = synctest::UniqueName("space");
  struct Space {
    const char* value;  // null: outside any namespace, as a user's program runs
  };
  // The other runs' namespaces start with this run's, so that what they leave goes with it.
  const std::string runA = restore + "-a", runB = restore + "-b", runSlashA = restore + "/a";
  const Space spaces[] = {{nullptr}, {runA.c_str()}, {runB.c_str()}, {runSlashA.c_str()}};
  auto enter = [](const char* value) {
    if (value) setenv("TAZLO_OBJECT_NAMESPACE", value, 1);
    else unsetenv("TAZLO_OBJECT_NAMESPACE");
  };
  std::vector<HANDLE> events;
  for (const Space& space : spaces) {
    enter(space.value);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    // ".../a" is taken as "...a": a fourth namespace, new like the others.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << (space.value ? space.value : "(none)");
    events.push_back(event);
  }
  enter(runA.c_str());
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str());
  ASSERT_NE(mapping, nullptr);
  enter(runB.c_str());
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  enter(runA.c_str());
  HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  EXPECT_NE(again, nullptr);
  if (again) CloseHandle(again);
  CloseHandle(mapping);
  SetEvent(events[1]);
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(WaitForSingleObject(events[i], 0), i == 1 ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << i;
  for (HANDLE event : events) CloseHandle(event);
  enter(own ? restore.c_str() : nullptr);
}

// What a namespace's named objects leave in shared memory once every holder is done: nothing,
// the lock that orders their making included, also after threads and another process made,
// joined and closed them at once.
TEST(SyncTest, NamedObjectsLeaveNothingOnceAllAreClosed) {
  const char* own = getenv("TAZLO_OBJECT_NAMESPACE");
  const std::string restore = own ? own : "";
  const std::string space = restore + "-gone";
  setenv("TAZLO_OBJECT_NAMESPACE", space.c_str(), 1);
  const std::string prefix = "tazlo." + std::to_string(geteuid()) + "~";
  std::string kept;  // the namespace as the names carry it
  for (char c : space)
    if ((isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') && kept.size() < 48) kept += c;
  auto left = [&] {
    std::string names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/dev/shm", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      // This namespace's objects: its name after the user id, then '.' (a kind, or the lock).
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix + kept + ".", 0) == 0) names += name + " ";
    }
    return names;
  };
  const std::wstring go = synctest::UniqueName("gone-go"), done = synctest::UniqueName("gone-done");
  HANDLE goEvent = CreateEventW(nullptr, FALSE, FALSE, go.c_str());
  HANDLE doneEvent = CreateEventW(nullptr, FALSE, FALSE, done.c_str());
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, go.c_str());
  ASSERT_TRUE(goEvent && doneEvent && mapping);
  HANDLE child = synctest::StartChild("wait-then-ack", {winplat::WideToUtf8(go), winplat::WideToUtf8(done)});
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(WaitForSingleObject(doneEvent, 20000), WAIT_OBJECT_0);
  const std::wstring shared = synctest::UniqueName("gone-shared");
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, shared.c_str());
        if (!event) ++failed;
        else CloseHandle(event);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(SetEvent(goEvent));
  EXPECT_EQ(WaitForSingleObject(doneEvent, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(synctest::FinishChild(child), 0u);
  for (HANDLE handle : {goEvent, doneEvent, mapping}) CloseHandle(handle);
  EXPECT_EQ(left(), "");
  if (own) setenv("TAZLO_OBJECT_NAMESPACE", restore.c_str(), 1);
  else unsetenv("TAZLO_OBJECT_NAMESPACE");
}

}  // namespace
