// The main window's commands that open the options, the favourites dialogs and the update check.
#include <QApplication>
#include <QPointer>
#include <QThread>

#include "FavoritesDlg.h"
#include "InfoDialogs.h"
#include "Localize.h"
#include "MainFrame.h"
#include "Settings.h"
#include "SettingsDlg.h"
#include "UpdateCheck.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

void CMainFrame::CommandSettings() {
  CSettingsDlg dialog(settings_, this);
  dialog.onSettingsChanged = [this] { ApplySettings(); };
  dialog.DoModal();
}

void CMainFrame::CommandAddFavorite() {
  const QString folder = ArchiveFolder();
  if (folder.isEmpty()) return;
  CAddFavoriteDlg dialog(&settings_.favorites, this);
  dialog.folderPath = folder.toStdWString();
  dialog.hotKey = settings_.favorites.NextFreeHotKey() - 1;
  if (dialog.DoModal() == kIdOk) RefillFavoritesMenu();
}

void CMainFrame::CommandOrganizeFavorites() {
  COrganizeFavoritesDlg dialog(settings_.favorites, ArchiveFolder().toStdWString(), this);
  if (dialog.DoModal() == kIdOk) RefillFavoritesMenu();
}

void CMainFrame::StartUpdateCheck(bool byCommand) {
  if (updateCheckRunning_) return;
  // No address, nothing sent.
  if (settings_.updateServer.empty()) {
    if (byCommand) ui_->Message(this, KeyQText(L"HELP_DES05"), kMessageInformation);
    return;
  }
  if (!settings_.autoUpdate) {
    if (byCommand) ui_->Message(this, KeyQText(L"HELP_DES06"), kMessageInformation);
    return;
  }
  updateCheckRunning_ = true;
  const std::wstring server = settings_.updateServer;
  const int installed = GetInstalledBuild();
  QPointer<CMainFrame> frame(this);
  QThread* thread = QThread::create([frame, server, installed, byCommand] {
    const UpdateCheckResult result = RunUpdateCheck(server, installed);
    QMetaObject::invokeMethod(
        qApp,
        [frame, result, byCommand] {
          if (!frame) return;
          frame->updateCheckRunning_ = false;
          if (result.checked) frame->settings_.SaveLastUpdateTime();
          if (result.newer) {
            // Only a page is offered: nothing that the server sends is run here.
            CUpdateOfferDlg offer(frame);
            if (offer.DoModal() == kIdOk) OpenUrl(result.pageUrl);
          } else if (byCommand) {
            frame->ui_->Message(frame, KeyQText(result.checked ? L"HELP_DES01" : L"HELP_DES04"), kMessageInformation);
          }
        },
        Qt::QueuedConnection);
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}
