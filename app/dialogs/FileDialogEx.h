// The open dialog that picks files and folders together: a folder's list over the file-system
// model, several rows selectable, OK taking the selected rows (files and folders alike), or what
// a name, path or pattern typed into the name box names.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QFileSystemModel;
class QLineEdit;
class QTreeView;

class CFileDialogEx : public QDialog {
  Q_OBJECT
 public:
  explicit CFileDialogEx(QWidget* parent = nullptr, const QString& folder = QString());

  // The filter row's text ("All Files (*)"); every file is listed.
  void SetFilter(const QString& text);
  void SetDirectory(const QString& folder);
  QString Directory() const;
  // Selects the rows of these names in the shown folder (tests, and a caller's preset).
  void SelectNames(const QStringList& names);
  // Full paths of the selection, rebuilt on each change and on OK.
  const QStringList& SelectedPaths() const { return selected_; }
  // The selection's full paths; the number of paths.
  int CollectSelection();
  QString FileNameText() const;
  void SetFileNameText(const QString& text);
  // Waits until the folder's rows are listed (the model reads on a thread of its own).
  bool WaitForListing(int milliseconds = 5000);

  void accept() override;

 private:
  // The folder the name box names (absolute, "~/…" or relative to the shown one), else empty.
  QString TypedFolder() const;
  void OnSelectionChanged();
  void OnActivated(const QModelIndex& index);
  void GoUp();

  QFileSystemModel* model_ = nullptr;
  QTreeView* view_ = nullptr;
  QComboBox* folderBox_ = nullptr;
  QLineEdit* nameBox_ = nullptr;
  QComboBox* filterBox_ = nullptr;
  QStringList selected_;
  QString selectionText_;  // the name box's text as the last selection wrote it
};

// The names of a name box's text: each "quoted" one, else the whole text as one name.
QStringList TypedNames(const QString& text);
// Full paths of typed names, each absolute, "~/…" or relative to `folder`; a pattern (*, ?, [)
// gives every entry of its folder that matches. Names that name nothing go to `missing`.
QStringList ResolveTypedNames(const QStringList& names, const QString& folder, QStringList& missing);
