// The archiver's main window: the folder tree and the file list side by side over one model of
// the open archive, the toolbar, the two-part status bar, the menus with their enable rules,
// and the archive commands through the engine.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

#include "ArchiveModel.h"
#include "ArchiveSession.h"
#include "ArchiveJobs.h"
#include "ArchiveTree.h"
#include "JobDialogs.h"
#include "FrameRules.h"
#include "JobQuestions.h"
#include "OperationResult.h"
#include "winplat/secret.h"

class QAbstractItemView;
class QFileDialog;
class QLabel;
class QListView;
class QMenu;
class QSplitter;
class QStackedWidget;
class QTreeView;
class Settings;
class CCompressDlg;
class InstanceChannel;
class QThread;
class CFrameTransfer;
struct ExtractJob;
struct UpdateCheckResult;
struct JobContext;

// The extract dialog's answer.
struct ExtractRequest {
  QString target;  // one trailing '/'
  int scope = 0;   // 1: the selected entries only
  uint32_t overwriteMode = 0;
  bool makeFolder = false;
  bool openFolder = false;
  bool deleteAfterwards = false;
};

// The File > Open dialog: every file first, then the archive kinds the program opens.
void PrepareOpenArchiveDialog(QFileDialog& dialog);

// Where the archive's entries go: the chosen folder, or a folder named after the archive in it.
QString ExtractTargetOf(const ExtractRequest& request, const QString& archivePath);

// The compress dialog's answer: the new archive, what goes in (copies of the dialog's entries)
// and the options the engine reads.
struct NewArchiveRequest {
  QString archivePath;  // on entry: the name offered
  // On entry: the dialog adds to the open archive of this format.
  bool addMode = false;
  bool sevenZip = false;
  std::vector<ArchiveEntry> entries;
  CompressOptionsImpl options;
  // Set: OK makes the archive with the dialog still open (owner: the dialog), and the dialog
  // stays open, the user's list kept, while this gives false.
  std::function<bool(QWidget* owner)> make;
};

// Makes the requested new archive (its path gets ".001" when split).
JobOutcome RunNewArchiveJob(CArchiveEngine& engine, NewArchiveRequest& request, const JobContext& context);

// What the frame asks the user through dialogs that belong elsewhere (extract, compress,
// conversion, properties); tests answer them without windows. The jobs' questions (overwrite,
// password, blocked file, stop, add, conversion) come with their own dialogs, and every result is
// shown through the one result display.
class FrameUi : public JobQuestions, public ResultDisplay {
 public:
  virtual ~FrameUi() = default;
  // A message box of the given type (64, 36, 292, or 16 for an error); the button id.
  virtual int Message(QWidget* owner, const QString& text, unsigned type);
  virtual QString PickArchiveToOpen(QWidget* owner);
  // The extract dialog; the request holds the start folder and scope on entry. False: cancelled.
  virtual bool AskExtract(QWidget* owner, Settings& settings, ExtractRequest& request);
  // The compress dialog (in add mode when the request says so) with these disk paths added;
  // false when the user gave up (or, with the request's `make`, when no archive was made).
  bool AskNewArchive(QWidget* owner, Settings& settings, const QStringList& sources, NewArchiveRequest& request);
  // Shows the prepared compress dialog; its result.
  virtual int RunCompressDialog(CCompressDlg& dialog);
  virtual void ShowProperties(QWidget* owner, const QString& title, const QStringList& lines);
  // What the properties dialog shows, by value control, set by the frame before ShowProperties:
  // the entry's dialog when `entryProperties`, else the archive's.
  std::map<int, QString> propertyFields;
  bool entryProperties = false;
  // Opens a file with the desktop's opener; never runs it.
  virtual bool OpenWithDesktop(const QString& path);
  // The update offer (dialog 152); true for OK.
  virtual bool AskUpdateOffer(QWidget* owner);
  // A single failure: an error message.
  void ShowError(QWidget* owner, const QString& text) override;
  // The extract result dialog when the settings are known, else the plain form.
  bool ShowExtractResult(QWidget* owner, const QString& target, unsigned handled) override;
  Settings* settings = nullptr;
};

inline constexpr unsigned kMessageError = 16;

enum ListStyle { kStyleIcons = 0, kStyleList = 1, kStyleDetails = 2 };

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  CMainFrame(CArchiveEngine& engine, Settings& settings, std::unique_ptr<FrameUi> ui = nullptr);
  ~CMainFrame() override;

  // Opening and closing. The archive open before stays (comes back) when the new one does not
  // open.
  void OpenArchive(const QString& path);
  // Opens once the window manager has placed the window and it has drawn itself, so that the
  // opening's dialogs are centred over it and over its contents (a start with an archive).
  void OpenArchiveOnceShown(const QString& path, int triesLeft = 100);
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
  // Both tell whether the run succeeded; *everyEntry, when given, whether every entry of the
  // archive came out (ExtractionTookEveryEntry).
  bool ExtractTo(const QString& target, bool all, uint32_t overwriteMode, bool* everyEntry = nullptr);
  // The given items, taken relative to basePath, into target.
  bool ExtractItems(const QString& target, const std::wstring& basePath, const std::vector<uint32_t>& indices,
                    uint32_t overwriteMode, bool* everyEntry = nullptr);
  // A new archive of the paths, offered with that name first; the archive opens when made.
  void CreateArchiveFrom(const QStringList& sources, const QString& archivePath);
  CFrameTransfer& Transfer() { return *transfer_; }
  // The update check on a worker thread; byCommand: the user asked (the outcome is always said).
  void StartUpdateCheck(bool byCommand);
  // The check's outcome: a failure is said, a newer build offered; taking the offer asks every
  // running archiver, this one too, to close.
  void OnUpdateCheckDone(const UpdateCheckResult& result, bool byCommand);
  void TestArchive();
  void DeleteSelected();
  void RenameEntryTo(ArchiveItemNode* node, const QString& newName);
  // A password (with the encryption, 1 for AES-256) locks the added entries.
  void AddFiles(const QStringList& paths, const QString& password = QString(), int encryption = 0);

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
  // Closes what is open and opens the path; false when it did not open (said, unless cancelled).
  bool OpenArchiveInPlace(const QString& path);
  // The main window active again, its list focused (no dialog of ours is up).
  void TakeBackFocus();
  friend class CFrameTransfer;  // refreshes the commands when the clipboard changes
  void BuildActions();
  void BuildMenus();
  void BuildToolBar();
  void BuildViews();
  void ApplySettings();
  void ApplyColumns();
  void FitColumnsToContents();
  void StretchNameColumn();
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
  // The result through the one result display; true for a success.
  bool ShowResult(const JobResult& result);
  JobContext JobContextHere();
  // Runs an extract or test job in its progress dialog.
  JobResult RunExtractJob(ExtractJob& job);
  // Runs an operation that writes the archive in the compress progress dialog; `work` reports
  // to the progress object it is given.
  JobResult RunCompressJob(uint32_t kind, const std::function<JobResult(ICompressProgress*)>& work);
  void CommandExtract();
  void CommandAdd();
  // The path of the folder shown ('\\'-separated, empty at the top).
  std::wstring ShownFolderPath() const;
  // Runs an add job with the views held still; the archive is read again afterwards.
  void RunAdd(const std::function<JobOutcome()>& job);
  void CommandConvert();
  void CommandProperties();
  void CommandNewArchive(const QStringList& sources = {});
  void CommandRename();
  void CommandSettings();
  void CommandAddFavorite();
  void CommandOrganizeFavorites();
  void InvertSelection();
  QAbstractItemView* ActiveList() const;
  QString ArchiveFolder() const;
  QString ArchiveTitle() const;
  // A message of `key` with its "%s" filled by `subject`.
  void SayFailed(const wchar_t* key, const QString& subject);
  // Hands the open archive to the desktop's mail helper and says when it fails, however late.
  void MailArchive();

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
  // The update check's worker: the frame's end waits for it (it ends within its time limit), so
  // that it never runs on into a program that is being taken down.
  QPointer<QThread> updateThread_;
  // The configured help and home-page addresses (empty: the command has nowhere to go).
  std::wstring webHelpUrl_;
  std::wstring homePageUrl_;

  bool archiveOpen_ = false;
  bool updatable_ = false;
  ArchiveItemNode* currentFolder_ = nullptr;
  int listStyle_ = kStyleDetails;
  bool columnsApplied_ = false;  // the saved widths were given once: later the shown widths stay
  int nameColumnWidth_ = 0;  // the name column's least width; room beyond the columns adds to it
  bool stretchingNames_ = false;
  // The path of the folder in view, kept apart from the records it came from.
  std::wstring shownFolder_;
  int selectedCount_ = 0;
  uint64_t selectedBytes_ = 0;
  SelectionThrottle throttle_;
  QElapsedTimer clock_;
  bool renameByCommand_ = false;
  std::wstring openingPath_;  // the archive being opened, for the rows of its problems
  // The password of the archive just made, for opening it; wiped once used.
  winplat::CSecret knownPassword_;
  std::wstring knownPasswordPath_;
};
