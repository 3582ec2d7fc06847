// The extract dialog (130): the target folder (typed, picked from the history or from the
// folder tree) and the options of the extraction. Resizable; the tree grows with the window.
#pragma once

#include <QString>

#include "EzDlg.h"

class FolderTreeCtrl;
class Settings;

class CExtractDlg : public CEzDlg {
  Q_OBJECT
 public:
  CExtractDlg(Settings& settings, QWidget* parent = nullptr);

  // Presets: 1 when entries are selected; the target folder.
  void SetScope(int scope) { scope_ = scope; }
  void SetTarget(const QString& target) { target_ = target; }
  int DoModal();
  // What DoModal does before the dialog shows (tests call it to look at a dialog unshown).
  void InitDialog();

  // After IDOK.
  QString Target() const { return target_; }
  int Scope() const { return scope_; }
  int OverwriteMode() const { return overwrite_; }
  bool MakeFolder() const { return makeFolder_; }
  bool OpenFolder() const { return openFolder_; }
  bool DeleteAfterwards() const { return deleteAfterwards_; }
  FolderTreeCtrl* Tree() const { return tree_; }

  void accept() override;
  // The rows of the table for a client of W x H.
  static void RewriteTable(LayoutTable& table, int width, int height);

 protected:
  void OnResizeLayout(int width, int height) override;

 private:
  Settings& settings_;
  FolderTreeCtrl* tree_ = nullptr;
  QString target_;
  int scope_ = 0;
  int overwrite_ = 0;
  bool makeFolder_ = true;
  bool openFolder_ = true;
  bool deleteAfterwards_ = false;
  bool deleteChoice_ = false;  // the user's stored choice, kept while the box is greyed
  bool filled_ = false;
  bool followingText_ = false;  // the tree is being moved to the typed folder
  // Moves the tree to the folder; one that does not exist yet leaves no folder marked.
  void ShowInTree(const QString& path);
};
