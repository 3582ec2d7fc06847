// The compress dialog (134): what the new archive will hold, as a folder tree and a file list
// over an ArchiveTree, and the choices of path, format, volumes, method, level, threads, solid
// mode, password and self-extractor. It does not compress: on OK it checks and normalises the
// choices, stores the reusable ones and hands them to the job. In add mode it adds to the open
// archive (path and format fixed). Two layouts, compact and expanded; resizable.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ArchiveTree.h"
#include "EzDlg.h"
#include "JobQuestions.h"
#include "winplat/secret.h"

class CompressOptionsImpl;
class QTreeWidget;
class QTreeWidgetItem;
class Settings;
class FileListCtrl;
class FileTypeCache;
class CFileDialogEx;

class CCompressDlg : public CEzDlg {
  Q_OBJECT
 public:
  CCompressDlg(Settings& settings, QWidget* parent = nullptr);
  ~CCompressDlg() override;

  // ---- Presets, before the dialog is shown ----
  void SetArchivePath(const QString& path) { archivePath_ = path; }
  void SetFormat(int format) { format_ = format; }
  void SetSfx(bool sfx) { sfx_ = sfx; }
  void SetAddMode(bool addMode) { addMode_ = addMode; }
  void SetPassword(const QString& password, int encryption);
  // 7z only: the names are encrypted too.
  void SetEncryptHeaders(bool on) { encryptHeaders_ = on; }
  // Disk paths added once the dialog shows.
  void SetPendingPaths(const QStringList& paths) { pendingPaths_ = paths; }
  const QStringList& PendingPaths() const { return pendingPaths_; }

  // Shows the dialog; IDOK or IDCANCEL.
  int DoModal();
  // What DoModal does before the dialog shows (tests call it to look at a dialog unshown).
  void InitDialog();

  // ---- The request, after IDOK ----
  QString ArchivePath() const { return archivePath_; }
  // Where the add-files dialog opens: the folder files were last taken from, else the archive's.
  QString AddFilesStartFolder() const;
  // Tests: called with the add-files dialog before it runs.
  std::function<void(CFileDialogEx&)> addFilesShown_;
  const std::vector<ArchiveFolderNode*>& Entries() const { return entries_; }
  uint64_t TotalSize() const { return totalSize_; }
  uint64_t VolumeSize() const { return volumeSize_; }
  int Format() const { return format_; }
  int Method() const { return method_; }
  int Level() const { return level_; }
  int Threads() const { return threads_; }
  bool Solid() const { return solid_; }
  bool Sfx() const { return sfx_; }
  bool HasPassword() const { return !password_.Empty(); }
  int Encryption() const { return encryption_; }
  bool EncryptHeaders() const { return encryptHeaders_; }
  // The job's options from the request (the password as a secret).
  void FillOptions(CompressOptionsImpl& options) const;

  // ---- Contents ----
  ArchiveTree& Tree() { return contents_; }
  ArchiveFolderNode* CurrentFolder() const { return current_; }
  // Adds disk paths below the current folder (the add-scan, with its questions). False when
  // the user stopped.
  bool AddPaths(const QStringList& paths);
  // The same in the add progress dialog; false when cancelled.
  bool AddPathsWithProgress(const QStringList& paths);
  bool CollectFileItems();
  void RefreshView();
  void ShowTotalSize();
  void SetCurrentFolder(ArchiveFolderNode* folder);
  // The list's rows other than "..", selected ones only when asked.
  std::vector<ArchiveFolderNode*> ListNodes(bool selectedOnly) const;
  void RemoveEntries(const std::vector<ArchiveFolderNode*>& nodes);
  // A new empty folder in the current one; its node (null on failure).
  ArchiveFolderNode* NewFolder(bool startEditing = true);
  // The rename of an entry by the list's label edit; false when refused.
  bool RenameEntry(ArchiveFolderNode* node, const QString& text);

  // Questions of the add-scan, asked on the user-interface thread. Tests replace them.
  // The duplicate question: 0 cancel, 1 keep, 2 replace, 3 keep both.
  std::function<int(const OverwriteQuestion& question, bool& forAll)> askDuplicate;
  // An unreadable file: 6 skip, 33 skip all, 7 stop.
  std::function<int(const QString& path)> askUnreadable;
  // The remove question (ALRT_WIND_DES01); true removes.
  std::function<bool()> confirmRemove;

  // ---- Options ----
  bool IsExpanded() const { return expanded_; }
  void ToggleLayout();
  void UpdateEnabledState();
  // Normalises the path in the edit; false when it cannot be.
  bool NormalizePath();
  void RefreshRootName();
  // OK's checks, in order; null when they pass, else the message key that stops it.
  const wchar_t* Validate();
  void accept() override;
  // Run on OK once the request is filled, with the dialog still open: the archive is made here,
  // and false (the job failed and said why) keeps the dialog open.
  std::function<bool()> makeArchive;

  // The rows of the active table for a client of W x H (the resize step).
  static void RewriteTable(LayoutTable& table, bool expanded, int width, int height);

 protected:
  void OnResizeLayout(int width, int height) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FillLists();
  void ReadControls();
  void OnChooseArchivePath();
  void OnEncrypt();
  void OnSfxOptions();
  void OnAddFiles();
  void InvertListSelection();
  void OnRemove();
  void OnFormatChanged();
  void OnVolumeChanged(int source);
  void OnListActivated();
  void OnFolderUp();
  void OnListContextMenu(const QPoint& at);
  void OnTreeSelection();
  void UpdateRemoveButton();
  void AddPendingPaths();
  QTreeWidgetItem* TreeItemOf(ArchiveFolderNode* node) const;
  void FillTreeChildren(QTreeWidgetItem* item, ArchiveFolderNode* folder);
  bool Is7z() const;
  // Sets the format list to the format the typed name's extension names; the message key when
  // the extension names a kind that is never made.
  const wchar_t* FollowTypedExtension();

  Settings& settings_;
  std::unique_ptr<FileTypeCache> types_;
  QTreeWidget* folderTree_ = nullptr;
  FileListCtrl* list_ = nullptr;

  // Request.
  std::vector<ArchiveFolderNode*> entries_;
  uint64_t totalSize_ = 0;
  uint64_t volumeSize_ = 0;
  uint32_t unitMultiplier_ = 1;
  winplat::CSecret password_;
  int encryption_ = 0;
  bool encryptHeaders_ = false;

  // Choices.
  QString archivePath_;
  int format_ = 0;
  int method_ = 0;
  int level_ = 5;
  int threads_ = 1;
  bool solid_ = false;
  bool sfx_ = false;
  QString sfxTitle_;
  bool sfxSilent_ = false;
  QString sfxFolder_;
  bool addMode_ = false;
  bool expanded_ = false;

  // Contents.
  ArchiveTree contents_;
  ArchiveFolderNode* current_ = nullptr;
  std::map<ArchiveFolderNode*, QTreeWidgetItem*> treeItems_;
  QStringList pendingPaths_;
  bool editingName_ = false;
};
