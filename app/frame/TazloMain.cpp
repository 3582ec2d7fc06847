// Tazlo, the windowed archiver: binds the engine, reads the command line, runs the main window
// and cleans up after it.
#include <stdio.h>
#include <time.h>

#include <QApplication>
#include <QTimer>
#include <QMessageBox>

#include "ArchiveEngine.h"
#include "EndRequest.h"
#include "InstanceChannel.h"
#include "Localize.h"
#include "MainFrame.h"
#include "MessageBox.h"
#include "Settings.h"
#include "SettingsDlg.h"
#include "ShellMode.h"
#include "Startup.h"
#include "UpdateCheck.h"
#include "SysUtil.h"
#include "winplat/descriptors.h"

namespace {

QString SystemErrorText(DWORD code) {
  wchar_t buffer[512] = {};
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, 512,
                     nullptr) == 0)
    return QStringLiteral("error %1").arg(code);
  return QString::fromWCharArray(buffer).trimmed();
}

int RunProgram(QApplication& app) {
  CArchiveEngine engine;
  CRunningMarker marker;
  marker.Set(1);
  Settings settings;

  const DWORD bound = engine.BindArchiveEngine();
  if (bound != 0) {
    // Without the engine nothing can be opened: say so rather than vanish.
    const QString text = KeyQText(L"ERROR_MSG_INITIALIZE") + QStringLiteral("\n\n") + SystemErrorText(bound);
    fprintf(stderr, "Tazlo: %s\n", qPrintable(QString(text).replace(QStringLiteral("\n\n"), QStringLiteral(" "))));
    fflush(stderr);
    QMessageBox::critical(nullptr, KeyQText(L"COMMON_PRODUCT_NAME"), text);
    return 1;
  }
  engine.CreateInstance();

  std::vector<std::wstring> args;
  for (const QString& arg : QApplication::arguments()) args.push_back(arg.toStdWString());
  const StartRequest request = ParseStartArguments(args);
  int code = 0;
  switch (request.mode) {
    case StartMode::kShell:
      // The job reports its own failures; the exit code tells a script whether it succeeded.
      code = RunShellMode(engine, settings);
      break;
    case StartMode::kConfigFileTypesSilent:
      settings.RunFileAssociation(0xFFFFFF, 0);
      break;
    case StartMode::kConfigFileTypes:
    case StartMode::kConfig: {
      CSettingsDlg dialog(settings);
      if (request.mode == StartMode::kConfigFileTypes) dialog.SetStartPage(L"SETT_VIEW_MNU03");
      dialog.DoModal();
      break;
    }
    case StartMode::kWindow: {
      CMainFrame frame(engine, settings);
      frame.StartInstanceChannel();
      if (settings.mainWndMaximized)
        frame.showMaximized();
      else
        frame.show();
      // Opened once the window is on the screen, so that the dialogs of the opening (progress,
      // password, problems) appear over it.
      if (!request.archivePath.empty()) frame.OpenArchiveOnceShown(QString::fromStdWString(request.archivePath));
      // The daily check asks nothing and sends nothing without an address.
      if (settings.IsUpdateCheckDue()) frame.StartUpdateCheck(false);
      code = app.exec();
      break;
    }
  }

  if (settings.IsUsagePingDue()) {
    SweepLeftoverTempFolders(static_cast<int64_t>(time(nullptr)));
    SendUsagePing(settings);
  }
  engine.DestroyInstance();
  engine.Unload();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the toolkit opens its connections: none of them may take 0, 1 or 2.
  winplat::OpenStandardDescriptors();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tazlo"));
  QApplication::setDesktopFileName(QStringLiteral("Tazlo"));
  InstallUiMessageHandler();
  EndRequest::Catch();
  // What a run that was killed, or lost its machine, left behind.
  SweepOrphanedTempFolders();
  InstanceChannel::SweepLeftovers();
  const int code = RunProgram(app);
  // Everything is cleaned up by now (the settings' temporary folders too): a signal that asked
  // the program to end ends it.
  EndRequest::EndAsAsked();
  return code;
}
