// The options dialog: the five pages in the sheet, restoring defaults, Apply and OK.
#pragma once

#include <functional>

#include "OptionPages.h"

class CSettingsDlg : public CEzDlgOption {
  Q_OBJECT
 public:
  // `fileTypes` replaces the file-type page (tests give one that records instead of linking).
  explicit CSettingsDlg(Settings& settings, QWidget* parent = nullptr, CPageFileExt* fileTypes = nullptr);

  // A tree text key; a key the language table does not know opens the first page.
  void SetStartPage(const wchar_t* key) { startPageKey_ = key ? key : L""; }
  // Adds the pages and selects the start page (DoModal does it on its own).
  void Initialise();
  int DoModal();

  CPageView& ViewPage() { return *view_; }
  CPageExplorer& ExplorerPage() { return *explorer_; }
  CPageFileExt& FileExtPage() { return *fileExt_; }
  CPageCompress& CompressPage() { return *compress_; }
  CPageSecurity& SecurityPage() { return *security_; }

  void RestoreAll();
  void RestorePage();
  void Apply();
  void OnOK();

  // After the settings were stored (the main window applies them).
  std::function<void()> onSettingsChanged;

 protected:
  // The question before restoring defaults; Yes (6) or No (7).
  virtual int Ask(const wchar_t* key);

 private:
  void StoreAll(bool apply);

  Settings& settings_;
  std::wstring startPageKey_;
  bool initialised_ = false;
  CPageView* view_;
  CPageExplorer* explorer_;
  CPageFileExt* fileExt_;
  CPageCompress* compress_;
  CPageSecurity* security_;
};

// The options dialog's own table (151).
LayoutTable& SettingsSheetTable();
