// Taskbar progress as the launcher-entry signal; nothing without a session bus.
#include <gtest/gtest.h>

#include <QWidget>

#include "TaskbarProgress.h"

namespace {

// Traced cases: 50/200 gives 0.25; a total of 0 gives 0.0 instead of dividing by zero; completed
// above total clamps to 1.0; 2^40 of 2^41 keeps its 0.5 ratio with large 64-bit counts. Every
// value also shows the bar.
TEST(TaskbarProgress, PropertiesOfStatesAndValues) {
  struct Case {
    ULONGLONG completed, total;
    double progress;
  } cases[] = {{50, 200, 0.25}, {0, 0, 0.0}, {300, 200, 1.0}, {200, 200, 1.0}, {1ull << 40, 1ull << 41, 0.5}};
  for (const Case& c : cases) {
    const QVariantMap value = TaskbarProgress::ValueProperties(c.completed, c.total);
    EXPECT_DOUBLE_EQ(value.value(QStringLiteral("progress")).toDouble(), c.progress) << c.completed;
    EXPECT_TRUE(value.value(QStringLiteral("progress-visible")).toBool());
  }
  // No-progress hides the bar and paused is not urgent, while error sets urgent.
  EXPECT_FALSE(TaskbarProgress::StateProperties(kTaskbarNoProgress).value(QStringLiteral("progress-visible")).toBool());
  EXPECT_TRUE(TaskbarProgress::StateProperties(kTaskbarNormal).value(QStringLiteral("progress-visible")).toBool());
  EXPECT_TRUE(TaskbarProgress::StateProperties(kTaskbarError).value(QStringLiteral("urgent")).toBool());
  EXPECT_FALSE(TaskbarProgress::StateProperties(kTaskbarPaused).value(QStringLiteral("urgent")).toBool());
}

TEST(TaskbarProgress, WithoutABusNothingHappens) {
  // No session bus at this address: the wrapper stays empty and every call fails quietly.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tazlo-test-bus");
  QWidget window;
  TaskbarProgress progress;
  EXPECT_EQ(progress.SetValue(&window, 1, 2), E_FAIL);
  EXPECT_EQ(progress.Create(), E_FAIL);
  EXPECT_EQ(progress.SetState(&window, kTaskbarNormal), E_FAIL);
  // A null window gives E_INVALIDARG, kept apart from the E_FAIL of the missing bus.
  EXPECT_EQ(progress.SetState(nullptr, kTaskbarNormal), E_INVALIDARG);
  progress.Release();
}

}  // namespace
