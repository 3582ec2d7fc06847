// The archiver's main window: the folder tree and the file list side by side over one model of
// the open archive, the toolbar, the two-part status bar, the menus with their enable rules,
// and the archive commands through the engine.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>

#include "ArchiveModel.h"
#include "ArchiveSession.h"
#include "FrameRules.h"
#include "JobQuestions.h"

class QAbstractItemView;
class QLabel;
class QListView;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTreeView;
class Settings;
class InstanceChannel;
class CFrameTransfer;
struct ExtractJob;

// What the frame asks the user through dialogs that belong elsewhere (extract, compress,
// conversion, properties). These plain forms stand in until those dialogs arrive; tests answer
// them without windows. The jobs' questions (overwrite, password, blocked file, stop) come with
// their own dialogs.
class FrameUi : public JobQuestions {
 public:
  virtual ~FrameUi() = default;
  // A message box of the given type (64, 36, 292, or 16 for an error); the button id.
  virtual int Message(QWidget* owner, const QString& text, unsigned type);
  virtual QString PickArchiveToOpen(QWidget* owner);
  virtual QString PickExtractFolder(QWidget* owner, const QString& start);
  virtual QStringList PickFilesToAdd(QWidget* owner);
  // Sources and the new archive's path; false when the user gave up.
  virtual bool PickNewArchive(QWidget* owner, QStringList& sources, QString& archivePath);
  virtual QString PickSfxOutput(QWidget* owner, const QString& archivePath);
  virtual void ShowProperties(QWidget* owner, const QString& title, const QStringList& lines);
  // What the properties dialog shows, by value control, set by the frame before ShowProperties:
  // the entry's dialog when `entryProperties`, else the archive's.
  std::map<int, QString> propertyFields;
  bool entryProperties = false;
  // Opens a file with the desktop's opener; never runs it.
  virtual bool OpenWithDesktop(const QString& path);
};

inline constexpr unsigned kMessageError = 16;

enum ListStyle { kStyleIcons = 0, kStyleList = 1, kStyleDetails = 2 };

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  CMainFrame(CArchiveEngine& engine, Settings& settings, std::unique_ptr<FrameUi> ui = nullptr);
  ~CMainFrame() override;

  // Opening and closing.
  void OpenArchive(const QString& path);
  void CloseArchive();
  bool IsArchiveOpen() const { return archiveOpen_; }
  ArchiveSession& Session() { return session_; }
  ArchiveModel& Model() { return *model_; }

  // Browsing.
  void ShowFolder(ArchiveItemNode* node);
  ArchiveItemNode* CurrentFolder() const { return currentFolder_; }
  void SelectFolder(const std::wstring& path);
  void GoUp();
  void OpenEntry(ArchiveItemNode* node);
  // Selection of the list by names (tests and the commands that select).
  void SelectEntries(const QStringList& names);
  std::vector<ArchiveItemNode*> SelectedNodes() const;

  // Commands by id, and their state as the menus show it.
  void RunCommand(unsigned id);
  CommandStatus CommandState(unsigned id) const;
  FrameState CurrentState() const;
  QAction* Action(unsigned id) const;

  // Archive operations.
  bool ExtractTo(const QString& target, bool all, uint32_t overwriteMode);
  // The given items, taken relative to basePath, into target.
  bool ExtractItems(const QString& target, const std::wstring& basePath, const std::vector<uint32_t>& indices,
                    uint32_t overwriteMode);
  // A new archive of the paths, offered with that name first; the archive opens when made.
  void CreateArchiveFrom(const QStringList& sources, const QString& archivePath);
  CFrameTransfer& Transfer() { return *transfer_; }
  // The update check on a worker thread; byCommand: the user asked (the outcome is always said).
  void StartUpdateCheck(bool byCommand);
  void TestArchive();
  void DeleteSelected();
  void RenameEntryTo(ArchiveItemNode* node, const QString& newName);
  void AddFiles(const QStringList& paths);

  // Views.
  void SetListStyle(int style);
  int GetListStyle() const { return listStyle_; }
  void SortByColumn(int column);
  QTreeView* FolderTree() const { return tree_; }
  QTreeView* DetailsView() const { return details_; }
  QListView* IconView() const { return icons_; }
  QString StatusText(int part) const;

  // A compress job is about to write this file.
  void OnArchiveWritten(const QString& path);

  // Running-archiver marker and close requests; false when the marker could not be made.
  bool StartInstanceChannel();
  void OnCloseRequest();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class CFrameTransfer;  // refreshes the commands when the clipboard changes
  void BuildActions();
  void BuildMenus();
  void BuildToolBar();
  void BuildViews();
  void ApplySettings();
  void ApplyColumns();
  void UpdateCaption();
  void UpdateStatus();
  void UpdateCommands();
  void OnSelectionChanged();
  void OnListActivated(const QModelIndex& index);
  void OnTreeSelection();
  void OnRenameRequested(ArchiveItemNode* node, const QString& text);
  void ShowContextMenu(const QPoint& at);
  void ShowColumnMenu(const QPoint& at);
  void RefillRecentMenu();
  void RefillFavoritesMenu();
  void ReopenAt(const std::wstring& folderPath);
  bool ShowResult(const JobResult& result);
  // Runs an engine operation off the user-interface thread and waits for it. The progress
  // dialogs take this place.
  JobResult RunJob(const std::function<JobResult()>& work);
  // Runs an extract or test job in its progress dialog.
  JobResult RunExtractJob(ExtractJob& job);
  // Runs an operation that writes the archive in the compress progress dialog; `work` reports
  // to the progress object it is given.
  JobResult RunCompressJob(uint32_t kind, const std::function<JobResult(ICompressProgress*)>& work);
  void CommandExtract();
  void CommandAdd();
  void CommandConvert();
  void CommandProperties();
  void CommandNewArchive();
  void CommandRename();
  void CommandSettings();
  void CommandAddFavorite();
  void CommandOrganizeFavorites();
  void InvertSelection();
  QAbstractItemView* ActiveList() const;
  QString ArchiveFolder() const;
  QString ArchiveTitle() const;

  CArchiveEngine& engine_;
  Settings& settings_;
  std::unique_ptr<FrameUi> ui_;
  ArchiveSession session_;
  ArchiveModel* model_ = nullptr;
  FolderTreeProxy* treeModel_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QTreeView* tree_ = nullptr;
  QStackedWidget* listStack_ = nullptr;
  QTreeView* details_ = nullptr;
  QListView* icons_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QLabel* statusParts_[2] = {nullptr, nullptr};
  QMenu* recentMenu_ = nullptr;
  QMenu* favoritesMenu_ = nullptr;
  QMenu* columnMenu_ = nullptr;
  QMenu* contextOpen_ = nullptr;
  QMenu* contextNoOpen_ = nullptr;
  std::map<unsigned, QAction*> actions_;
  InstanceChannel* channel_ = nullptr;
  CFrameTransfer* transfer_ = nullptr;
  bool updateCheckRunning_ = false;

  bool archiveOpen_ = false;
  bool updatable_ = false;
  ArchiveItemNode* currentFolder_ = nullptr;
  int listStyle_ = kStyleDetails;
  int selectedCount_ = 0;
  uint64_t selectedBytes_ = 0;
  SelectionThrottle throttle_;
  QElapsedTimer clock_;
  bool renameByCommand_ = false;
};
