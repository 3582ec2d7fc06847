// The options dialog's frame: a tree of page titles on the left and one page at a time in the
// area on its right. Pages are child dialogs built from their own layout tables, whose rows are
// written in the sheet's coordinates (the page area starts at 159, 12).
#pragma once

#include <QString>

#include "EzDlg.h"

class QTreeWidget;
class QTreeWidgetItem;
class CEzDlgOption;

inline constexpr int kPageOriginX = 159;
inline constexpr int kPageOriginY = 12;
inline constexpr int kPageWidth = 426;
inline constexpr int kPageHeight = 339;

inline constexpr int kIdPageTree = 1108;
inline constexpr int kIdDefaultAll = 1106;
inline constexpr int kIdDefaultPage = 1107;
inline constexpr int kIdApply = 12321;

// A table written in sheet coordinates, moved into the page's own (row 222 becomes the page's
// size). The result lives as long as the program, as CEzDlg needs.
LayoutTable& MakePageTable(const LayoutTable& sheetRows);

class CEzDlgPage : public CEzDlg {
  Q_OBJECT
 public:
  // `pageKey` names the page's help page.
  CEzDlgPage(int templateId, const wchar_t* pageKey, LayoutTable& table, QWidget* parent = nullptr);

  // Settings into the controls.
  virtual void OnInitDialog() {}
  // The controls into the settings.
  virtual void OnOK() {}
  virtual void OnCancel() {}
  virtual bool OnApply() {
    OnOK();
    SetModified(false);
    return true;
  }
  // The default values into the controls; the settings change only when stored.
  virtual void SetDefaults() {}
  virtual void OnActivate() {}
  virtual void OnDeactivate() {}

  // OnInitDialog on the complete object (the sheet calls it once the page is built); the
  // controls that change meanwhile do not mark the page.
  void LoadPage();
  void SetModified(bool modified);
  bool IsModified() const { return modified_; }
  const QString& Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  void SetSheet(CEzDlgOption* sheet) { sheet_ = sheet; }

 protected:
  // Marks the page modified whenever one of the page's check boxes, edits or check lists
  // changes (connected after loading, so loading itself changes nothing).
  void WatchControls();

 private:
  CEzDlgOption* sheet_ = nullptr;
  bool modified_ = false;
  bool loading_ = false;
  QString title_;
};

class CEzDlgOption : public CEzDlg {
  Q_OBJECT
 public:
  CEzDlgOption(int dialogId, const wchar_t* captionKey, LayoutTable& table, QWidget* parent = nullptr);

  // Makes `page` a child in the page area and lists it in the tree under its title.
  void AddPage(CEzDlgPage* page, const wchar_t* treeTextKey);
  // Selects the item with that title (case ignored, whole tree); the first item when none has it.
  void SelectPage(const QString& title);
  virtual void OnPageSelected(const QString& title, CEzDlgPage* page);
  CEzDlgPage* CurrentPage() const { return current_; }

  // Tree operations.
  QTreeWidgetItem* FindItem(const QString& text) const;
  QTreeWidgetItem* InsertItem(const QString& text, CEzDlgPage* page, const QString& group = QString());
  // Removes the item; its page, or null when no item has the text.
  CEzDlgPage* RemoveItem(const QString& text);
  QTreeWidget* PageTree() const { return tree_; }

  void EnableApply(bool enable);

 private:
  void OnTreeSelection(QTreeWidgetItem* now, QTreeWidgetItem* before);

  QTreeWidget* tree_ = nullptr;
  CEzDlgPage* current_ = nullptr;
};
