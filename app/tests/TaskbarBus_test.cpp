// Taskbar progress reaches a real session bus: a private bus daemon, and a second connection
// that listens for the launcher-entry signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QVariantMap>
#include <QWidget>

#include "TaskbarProgress.h"
#include "TestSupport.h"

// Records the arguments of the latest Update signal and counts deliveries; the test polls count to
// know the signal arrived.
class LauncherListener : public QObject {
  Q_OBJECT
 public:
  QString appUri;
  QVariantMap properties;
  int count = 0;
 public slots:
  // The parameter types must match SLOT(Update(QString, QVariantMap)) in the connect call, or
  // QtDBus refuses to connect.
  void Update(const QString& uri, const QVariantMap& map) {
    appUri = uri;
    properties = map;
    ++count;
  }
};

namespace {

TEST(TaskbarProgress, SignalsTheLauncherEntry) {
  if (!testsupport::HaveTool("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  testsupport::ScratchDir scratch;
  // The socket sits in the scratch directory, so each run has its own bus address.
  const std::string address = "unix:path=" + (scratch / "bus");
  const std::string pidText = testsupport::RunOutput(
      scratch.path(), "dbus-daemon --session --fork --print-pid=1 --address=" + testsupport::Quote(address));
  // --print-pid=1 makes the forked daemon print its pid on stdout; atoi gives 0 for unparsable
  // text, which the next assertion rejects while showing the output.
  const int pid = atoi(pidText.c_str());
  ASSERT_GT(pid, 0) << pidText;
  // The daemon goes with the test, whichever way it ends.
  struct StopDaemon {
    int pid;
    ~StopDaemon() { kill(pid, SIGTERM); }
  } stop{pid};
  // Set before TaskbarProgress exists so that its session connection reaches this daemon, not a
  // user's bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address));
  {
    // A separately named connection is its own peer on the bus, so it receives the signal that the
    // wrapper emits.
    QDBusConnection watcher = QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("watcher"));
    ASSERT_TRUE(watcher.isConnected());
    LauncherListener listener;
    // Empty service and path match the signal from any sender and object.
    ASSERT_TRUE(watcher.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap))));
    QWidget window;
    TaskbarProgress progress;
    ASSERT_EQ(progress.Create(), S_OK);
    EXPECT_EQ(progress.Create(), E_FAIL);  // one interface at a time
    EXPECT_EQ(progress.SetValue(&window, 3, 4), S_OK);
    QElapsedTimer waited;
    waited.start();
    while (listener.count == 0 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(listener.count, 1);
    EXPECT_EQ(listener.appUri, QString::fromLatin1(kLauncherAppUri));
    // 3 of 4 gives 0.75.
    EXPECT_DOUBLE_EQ(listener.properties.value(QStringLiteral("progress")).toDouble(), 0.75);
    progress.Release();
    EXPECT_EQ(progress.SetValue(&window, 4, 4), E_FAIL);
  }
  // The block has ended, so the local handle and listener are gone before the named connection is
  // dropped.
  QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen lets QApplication start without a display; a platform already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}

#include "TaskbarBus_test.moc"
