// Progress on the program's taskbar or dock entry, through the launcher-entry signal that
// common docks and panels honour. Without a session bus it silently shows nothing. Job workers
// use it one job at a time: create, set, release.
#pragma once

#include <QVariantMap>
#include <memory>

#include "winplat.h"

class QDBusConnection;
class QWidget;

// Progress states of the taskbar button.
inline constexpr int kTaskbarNoProgress = 0;
inline constexpr int kTaskbarIndeterminate = 0x1;
inline constexpr int kTaskbarNormal = 0x2;
inline constexpr int kTaskbarError = 0x4;
inline constexpr int kTaskbarPaused = 0x8;

// The desktop entry the launcher knows the program by.
inline constexpr char kLauncherAppUri[] = "application://Tazlo.desktop";

class TaskbarProgress {
 public:
  TaskbarProgress();
  virtual ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  // E_FAIL when already created or when there is no session bus.
  HRESULT Create();
  HRESULT SetState(QWidget* window, int flags);
  HRESULT SetValue(QWidget* window, ULONGLONG completed, ULONGLONG total);
  void Release();

  // The launcher-entry properties of a state and a value (what the signal carries).
  static QVariantMap StateProperties(int flags);
  static QVariantMap ValueProperties(ULONGLONG completed, ULONGLONG total);

 private:
  HRESULT Send(QWidget* window, const QVariantMap& properties);
  std::unique_ptr<QDBusConnection> bus_;
};

// The program's one holder.
TaskbarProgress& AppTaskbarProgress();
