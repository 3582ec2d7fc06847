// The favourites dialogs: adding one favourite folder (149, also the editor of the organise
// dialog) and organising the list (150) with add, edit and delete.
#pragma once

#include <vector>

#include "EzDlg.h"
#include "Favorites.h"

LayoutTable& AddFavoriteTable();
LayoutTable& OrganizeFavoritesTable();

class CAddFavoriteDlg : public CEzDlg {
  Q_OBJECT
 public:
  enum Mode { kEdit = 0, kAdd = 1 };
  // In add mode the dialog adds the favourite to `store` itself.
  CAddFavoriteDlg(FavoriteFolders* store, QWidget* parent = nullptr);

  int mode = kAdd;
  std::wstring folderPath;
  std::wstring name;
  std::wstring displayPath;
  int hotKey = 0;  // the list's index on input, the hot key (1..10) after OK

  // Fills the controls from the fields (DoModal does it).
  void Initialise();
  int DoModal();
  void accept() override;

 private:
  FavoriteFolders* store_;
  bool initialised_ = false;
};

class COrganizeFavoritesDlg : public CEzDlg {
  Q_OBJECT
 public:
  COrganizeFavoritesDlg(FavoriteFolders& store, const std::wstring& currentFolder, QWidget* parent = nullptr);

  // The dialog's own copy of the list, in list order.
  const std::vector<FavoriteFolder>& Rows() const { return rows_; }
  int SelectedRow() const;
  void SelectRow(int row);

  void Add();
  void Modify();
  void Delete();
  void accept() override;

 protected:
  // The editor on the values given; false when cancelled. `hotKeyIndex` is the list index on
  // input, and `entry.hotKey` is set on OK.
  virtual bool EditEntry(FavoriteFolder& entry, int hotKeyIndex);
  virtual void Warn(const wchar_t* key);

 private:
  // Edits row `row`, or a new favourite for -1, until it is accepted or cancelled.
  void Edit(int row);
  void Refill();
  void UpdateButtons();

  FavoriteFolders& store_;
  std::wstring currentFolder_;
  std::vector<FavoriteFolder> rows_;
};
