/*
 * Reports progress to the desktop launcher as "Update" signals on the session D-Bus. Create must
 * succeed first; SetState and SetValue turn flags or counts into a property map and send it,
 * failing while no bus is held. Release drops the connection, and AppTaskbarProgress hands out one
 * shared instance.
 */
#include "TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QWidget>

namespace {
constexpr char kLauncherPath[] = "/com/tazlo/LauncherEntry";
constexpr char kLauncherInterface[] = "com.canonical.Unity.LauncherEntry";
}  // namespace

TaskbarProgress::TaskbarProgress() = default;
TaskbarProgress::~TaskbarProgress() { Release(); }

HRESULT TaskbarProgress::Create() {
  // A second Create fails while a connection is held, so the first one is kept.
  if (bus_) return E_FAIL;
  auto bus = std::make_unique<QDBusConnection>(QDBusConnection::sessionBus());
  if (!bus->isConnected()) return E_FAIL;
  bus_ = std::move(bus);
  return S_OK;
}

QVariantMap TaskbarProgress::StateProperties(int flags) {
  QVariantMap properties;
  // Any nonzero flags show the bar; indeterminate also resets the progress to 0.
  properties.insert(QStringLiteral("progress-visible"), flags != kTaskbarNoProgress);
  // An error wants the user's eye; the launcher has no red bar.
  properties.insert(QStringLiteral("urgent"), (flags & kTaskbarError) != 0);
  if (flags & kTaskbarIndeterminate) properties.insert(QStringLiteral("progress"), 0.0);
  return properties;
}

QVariantMap TaskbarProgress::ValueProperties(ULONGLONG completed, ULONGLONG total) {
  // The taskbar takes the two values as they are; the launcher wants a fraction in 0..1.
  double fraction = total == 0 ? 0.0 : static_cast<double>(completed) / static_cast<double>(total);
  if (fraction > 1.0) fraction = 1.0;
  QVariantMap properties;
  properties.insert(QStringLiteral("progress"), fraction);
  properties.insert(QStringLiteral("progress-visible"), true);
  return properties;
}

HRESULT TaskbarProgress::Send(QWidget* window, const QVariantMap& properties) {
  if (!window) return E_INVALIDARG;
  if (!bus_) return E_FAIL;
  QDBusMessage signal = QDBusMessage::createSignal(kLauncherPath, kLauncherInterface, QStringLiteral("Update"));
  // The signal carries the application's URI and the map; `window` is only checked for null.
  signal << QString::fromLatin1(kLauncherAppUri) << properties;
  return bus_->send(signal) ? S_OK : E_FAIL;
}

HRESULT TaskbarProgress::SetState(QWidget* window, int flags) { return Send(window, StateProperties(flags)); }

HRESULT TaskbarProgress::SetValue(QWidget* window, ULONGLONG completed, ULONGLONG total) {
  return Send(window, ValueProperties(completed, total));
}

void TaskbarProgress::Release() { bus_.reset(); }

TaskbarProgress& AppTaskbarProgress() {
  // Built on the first call; its destructor releases the bus at exit.
  static TaskbarProgress progress;
  return progress;
}
