// The main window's commands that open the options, the favourites dialogs and the update check.
#include <QApplication>
#include <QPointer>
#include <QThread>

#include "FavoritesDlg.h"
#include "InfoDialogs.h"
#include "InstanceChannel.h"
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
  // The favourite is the archive itself: choosing it opens the archive again.
  const std::wstring archive = session_.UserPath();
  if (!archiveOpen_ || archive.empty()) return;
  CAddFavoriteDlg dialog(&settings_.favorites, this);
  dialog.folderPath = archive;
  dialog.hotKey = settings_.favorites.NextFreeHotKey() - 1;
  if (dialog.DoModal() == kIdOk) RefillFavoritesMenu();
}

void CMainFrame::CommandOrganizeFavorites() {
  COrganizeFavoritesDlg dialog(settings_.favorites, archiveOpen_ ? session_.UserPath() : std::wstring(), this);
  if (dialog.DoModal() == kIdOk) RefillFavoritesMenu();
}

bool FrameUi::AskUpdateOffer(QWidget* owner) {
  CUpdateOfferDlg offer(owner);
  return offer.DoModal() == kIdOk;
}

void CMainFrame::OnUpdateCheckDone(const UpdateCheckResult& result, bool byCommand) {
  updateCheckRunning_ = false;
  if (!result.checked) {
    // The check failed, whether asked for or automatic.
    ui_->Message(this, KeyQText(L"HELP_DES04"), kMessageError);
    return;
  }
  settings_.SaveLastUpdateTime();
  if (!result.newer) {
    if (byCommand) ui_->Message(this, KeyQText(L"HELP_DES01"), kMessageInformation);
    return;
  }
  // Only a page is offered: nothing that the server sends is run here. The user installs from
  // it, so the running archivers (this one too) are asked to close.
  if (!ui_->AskUpdateOffer(this)) return;
  const QString page = QString::fromStdWString(result.pageUrl);
  if (!ui_->OpenWithDesktop(page)) {
    SayFailed(L"ALRT_WIND_OPEN_DES03", page);
    return;
  }
  InstanceChannel sender;
  sender.BroadcastClose();
  OnCloseRequest();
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
          if (frame) frame->OnUpdateCheckDone(result, byCommand);
        },
        Qt::QueuedConnection);
  });
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  updateThread_ = thread;
  thread->start();
}
