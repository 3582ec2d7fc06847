/*
 * Builds the options dialog from the sheet table, puts its five pages in the tree and wires the
 * Default, Apply and OK buttons. Initialise must run before the dialog shows; DoModal calls it,
 * and it adds, loads and selects pages only once. Restoring defaults changes only the pages'
 * controls. StoreAll then writes every page into the shared Settings, saves them and calls
 * onSettingsChanged. Apply and OK differ only in whether Apply is switched off or the dialog ends,
 * and both hold back when the file-type page reports a failed association.
 */
#include "SettingsDlg.h"

#include <QPushButton>

#include "Settings.h"
#include "util/AppText.h"

LayoutTable& SettingsSheetTable() {
  using K = ControlKind;
  // Static so the table outlives every dialog built from it. The first row (222) gives the
  // dialog's own size, 597 by 406.
  static LayoutTable table = {
      {222, K::Static, nullptr, 0, 0, 597, 406, 0},
      {kIdPageTree, K::Tree, nullptr, 12, 12, 137, 339, 0},
      {1179, K::Separator, nullptr, 12, 362, 573, 1, 0},
      {kIdDefaultAll, K::Button, L"COMMON_BTN_DEFAULT_ALL", 12, 372, 150, 24, 0},
      {kIdDefaultPage, K::Button, L"COMMON_BTN_DEFAULT", 166, 372, 130, 24, 0},
      {kIdOk, K::DefaultButton, L"COMMON_BTN_OK", 313, 372, 88, 24, 0},
      {kIdCancel, K::Button, L"COMMON_BTN_CANCEL", 405, 372, 88, 24, 0},
      {kIdApply, K::Button, L"COMMON_BTN_APPLY", 497, 372, 88, 24, 0},
  };
  return table;
}

CSettingsDlg::CSettingsDlg(Settings& settings, QWidget* parent, CPageFileExt* fileTypes)
    : CEzDlgOption(151, L"SETT_VIEW_TTL01", SettingsSheetTable(), parent),
      settings_(settings),
      view_(new CPageView(settings, this)),
      explorer_(new CPageExplorer(settings, this)),
      fileExt_(fileTypes ? fileTypes : new CPageFileExt(settings, this)),
      compress_(new CPageCompress(settings, this)),
      security_(new CPageSecurity(settings, this)) {
  // OK ends the dialog only when the pages were stored.
  if (auto* ok = ControlAs<QPushButton>(kIdOk)) {
    // Drops whatever the base class connected from OK to this dialog, so a click runs only
    // CSettingsDlg::OnOK and cannot close the dialog before the pages are stored.
    disconnect(ok, nullptr, this, nullptr);
    connect(ok, &QPushButton::clicked, this, &CSettingsDlg::OnOK);
  }
  connect(ControlAs<QPushButton>(kIdApply), &QPushButton::clicked, this, &CSettingsDlg::Apply);
  connect(ControlAs<QPushButton>(kIdDefaultAll), &QPushButton::clicked, this, &CSettingsDlg::RestoreAll);
  connect(ControlAs<QPushButton>(kIdDefaultPage), &QPushButton::clicked, this, &CSettingsDlg::RestorePage);
}

void CSettingsDlg::Initialise() {
  // A second call, such as a later DoModal, must not add the pages to the tree again.
  if (initialised_) return;
  initialised_ = true;
  AddPage(view_, L"SETT_VIEW_MNU01");
  AddPage(explorer_, L"SETT_VIEW_MNU02");
  AddPage(fileExt_, L"SETT_VIEW_MNU03");
  AddPage(compress_, L"SETT_VIEW_MNU05");
  AddPage(security_, L"SETT_VIEW_MNU04");
  // Loading comes after all pages are added, and selection comes after loading.
  for (CEzDlgPage* page : {static_cast<CEzDlgPage*>(view_), static_cast<CEzDlgPage*>(explorer_),
                           static_cast<CEzDlgPage*>(fileExt_), static_cast<CEzDlgPage*>(compress_),
                           static_cast<CEzDlgPage*>(security_)})
    page->LoadPage();
  std::wstring title;
  // GetKeyText returning 1 means the key was found. Otherwise an empty title matches no item, so
  // SelectPage falls back to the first one.
  if (!startPageKey_.empty() && AppStringTable().GetKeyText(startPageKey_.c_str(), title) == 1)
    SelectPage(QString::fromStdWString(title));
  else
    SelectPage(QString());
  // Last, so neither loading nor selecting leaves Apply enabled.
  EnableApply(false);
}

int CSettingsDlg::DoModal() {
  Initialise();
  return CEzDlgOption::DoModal();
}

int CSettingsDlg::Ask(const wchar_t* key) { return ShowMessage(key, kMessageYesNo); }

void CSettingsDlg::RestoreAll() {
  // Any answer but Yes leaves every page untouched. Defaults reach only the controls, so Apply is
  // enabled to let the user store them.
  if (Ask(L"SETT_ALRT_DES02") != kAnswerYes) return;
  view_->SetDefaults();
  explorer_->SetDefaults();
  fileExt_->SetDefaults();
  compress_->SetDefaults();
  security_->SetDefaults();
  EnableApply(true);
}

void CSettingsDlg::RestorePage() {
  if (Ask(L"SETT_ALRT_DES01") != kAnswerYes) return;
  // Tolerates a sheet with no current page, but Apply is still enabled.
  if (CurrentPage()) CurrentPage()->SetDefaults();
  EnableApply(true);
}

void CSettingsDlg::StoreAll(bool apply) {
  for (CEzDlgPage* page : {static_cast<CEzDlgPage*>(view_), static_cast<CEzDlgPage*>(explorer_),
                           static_cast<CEzDlgPage*>(fileExt_), static_cast<CEzDlgPage*>(compress_),
                           static_cast<CEzDlgPage*>(security_)}) {
    // OnApply stores the page like OnOK and also clears its modified mark.
    if (apply)
      page->OnApply();
    else
      page->OnOK();
  }
  // Saved once, after every page has written its values.
  settings_.SaveSettings();
  if (onSettingsChanged) onSettingsChanged();
}

void CSettingsDlg::Apply() {
  StoreAll(true);
  // A failed association run keeps Apply on, so the user can try again.
  if (!fileExt_->AssociationFailed()) EnableApply(false);
}

void CSettingsDlg::OnOK() {
  StoreAll(false);
  // The settings are already saved when the association fails; the dialog just stays open.
  if (!fileExt_->AssociationFailed()) EndDialog(kIdOk);
}
