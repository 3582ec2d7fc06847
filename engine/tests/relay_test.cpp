// Progress relays over several archives, and the guards around the caller's objects.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CallerLock.h"
#include "EngineDoubles.h"
#include "ProgressRelay.h"

namespace {

TEST(ExtractProgressRelay, ScalesTheArchiveShareIntoTheRun) {
  CRecordingExtractProgress caller;
  ExtractProgressRelay relay(&caller);
  relay.SetOverallTotal(10 << 20);
  EXPECT_EQ(caller.totals, (std::vector<uint64_t>{10u << 20}));
  // Before the back end announced its total the bar stays, and the caller is still asked.
  EXPECT_EQ(relay.SetCompleted(5, 5), 0u);
  EXPECT_EQ(caller.completions, (std::vector<uint64_t>{0}));
  caller.completions.clear();
  // Share 1 MiB, inner total 4 MiB: both halved twice, so 2 MiB done reports base + 524288.
  relay.SetArchiveShare(1 << 20);
  relay.AddCompletedBase(1000);
  EXPECT_EQ(relay.SetTotal(4 << 20), 0u);
  EXPECT_EQ(caller.totals.size(), 1u);  // the caller's total is not touched
  relay.SetCompleted(2 << 20, 2 << 20);
  ASSERT_EQ(caller.completions.size(), 1u);
  EXPECT_EQ(caller.completions[0], 1000u + 524288u);
  // A halving that brings the inner total to 0 keeps the bar at the base instead of dividing by it.
  relay.SetArchiveShare(1ull << 40);
  relay.SetTotal(3);
  EXPECT_EQ(relay.SetCompleted(1, 1), 0u);
  ASSERT_EQ(caller.completions.size(), 2u);
  EXPECT_EQ(caller.completions[1], 1000u);
}

// Products past 64 bits, reckoned the same way in the 32-bit build (no 128-bit type there).
TEST(ExtractProgressRelay, LargeSizesScaleWithoutOverflow) {
  struct Case {
    uint64_t share, total, completed, base, expected;
  } cases[] = {
      {1 << 18, 1ull << 62, 1ull << 61, 0, 1 << 17},                  // half of a huge total
      {1 << 18, 1ull << 50, 3ull << 50, 7, 7 + (3ull << 18)},         // past the total: no wrap
      {1 << 18, 3, (3ull << 40) + 2, 0, (1ull << 58) + 174762},       // whole and remainder
      {1 << 18, 1, UINT64_MAX, 0, UINT64_MAX},                        // saturates
      {1 << 18, 1 << 20, 1 << 20, UINT64_MAX - 5, UINT64_MAX},        // base saturates
  };
  for (const Case& c : cases) {
    CRecordingExtractProgress caller;
    ExtractProgressRelay relay(&caller);
    relay.SetArchiveShare(c.share);
    relay.AddCompletedBase(c.base);
    relay.SetTotal(c.total);
    relay.SetCompleted(c.completed, c.completed);
    ASSERT_EQ(caller.completions.size(), 1u) << c.total;
    EXPECT_EQ(caller.completions[0], c.expected) << c.total << " " << c.completed;
  }
}

TEST(ExtractProgressRelay, PassesTheCallersAnswerOn) {
  CRecordingExtractProgress caller;
  caller.cancelAt = 1;
  ExtractProgressRelay relay(&caller);
  relay.SetArchiveShare(10);
  relay.SetTotal(10);
  EXPECT_EQ(relay.SetCompleted(10, 10), ENGINE_E_USER_CANCEL);
  // A back end that never says its total (a tar read as it comes) still hears the cancel.
  CRecordingExtractProgress stopping;
  stopping.cancelAt = 1;
  ExtractProgressRelay unsized(&stopping);
  unsized.SetArchiveShare(10);
  unsized.SetTotal(0);
  EXPECT_EQ(unsized.SetCompleted(4, 4), ENGINE_E_USER_CANCEL);
  ExtractProgressRelay alone(nullptr);
  alone.SetTotal(10);
  EXPECT_EQ(alone.SetCompleted(1, 1), 0u);
  EXPECT_EQ(alone.SetArchiveName(L"x"), 0u);
}

TEST(CompressProgressRelay, AddsTheFinishedArchives) {
  CRecordingCompressProgress caller;
  CompressProgressRelay relay(&caller);
  relay.SetOverallTotal(300);
  relay.SetTotal(77);  // the back end's own total is ignored
  relay.SetCompleted(40);
  relay.AddCompletedBase(100);
  relay.SetCompleted(40);
  EXPECT_EQ(caller.totals, (std::vector<uint64_t>{300}));
  EXPECT_EQ(caller.completions, (std::vector<uint64_t>{40, 140}));
}

// A progress object that notices two calls at once, and throws on request.
class CConcurrencyProbe final : public ICompressProgress {
 public:
  EngineResult SetTotal(uint64_t) override { throw std::runtime_error("caller bug"); }
  EngineResult SetCompleted(uint64_t) override {
    if (m_inside.fetch_add(1) != 0) m_overlaps++;
    std::this_thread::yield();
    m_calls++;
    m_inside.fetch_sub(1);
    return 0;
  }
  EngineResult SetCurrentFile(const wchar_t*) override { return 0; }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult Confirm(const wchar_t*, uint32_t*) override { return 0; }
  std::atomic<int> m_inside{0};
  int m_overlaps = 0;  // written only inside the probe, under the guard's lock
  int m_calls = 0;
};

TEST(CallerGuards, SerialiseCallsFromSeveralThreads) {
  CConcurrencyProbe probe;
  CCallerObjects caller(nullptr, nullptr, &probe, nullptr, nullptr, nullptr);
  ICompressProgress* guarded = caller.CompressProgress();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([guarded] {
      for (int i = 0; i < 500; i++) guarded->SetCompleted(i);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(probe.m_overlaps, 0);
  EXPECT_EQ(probe.m_calls, 2000);
}

TEST(CallerGuards, KeepExceptionsAndAbsentObjectsOut) {
  CConcurrencyProbe probe;
  CCallerObjects caller(nullptr, nullptr, &probe, nullptr, nullptr, nullptr);
  EXPECT_EQ(caller.CompressProgress()->SetTotal(1), kEngineFail);
  EXPECT_EQ(caller.Callback(), nullptr);
  EXPECT_EQ(caller.Errors(), nullptr);
  EXPECT_EQ(caller.ExtractProgress(), nullptr);
  CRecordingErrorList errors;
  CCallerObjects withList(nullptr, nullptr, nullptr, nullptr, nullptr, &errors);
  withList.Errors()->AddLibraryError(33, L"a.txt");
  ASSERT_EQ(errors.entries.size(), 1u);
  EXPECT_EQ(errors.entries[0].code, 0x40000021u);
}

}  // namespace
