/*
 * The main window of the archiver. It turns a table of commands into actions, menus and a toolbar,
 * and shows the open archive in a folder tree beside a list over one ArchiveModel. Opening,
 * extracting, testing, deleting, renaming, adding and converting all run through the
 * ArchiveSession inside progress dialogs; FrameUi supplies every question and message. Every
 * command goes through RunCommand, which checks QueryCommand against CurrentState, while
 * UpdateCommands refreshes the enabled and checked marks from the same state. currentFolder_ and
 * the model point into the session's tree, which a changing job frees. So the views stop drawing
 * meanwhile, and the archive is reopened at the folder remembered by its path.
 */
#include "MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QThread>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include "AboutBox.h"
#include "CompressDlg.h"
#include "DialogRules.h"
#include "ExtractDlg.h"
#include "ArchiveJobs.h"
#include "JobDialogs.h"
#include "OperationCallback.h"
#include "OperationResult.h"
#include "ExtractRules.h"
#include "FileTypes.h"
#include "PathUtil.h"
#include "WorkerProgressDlg.h"
#include "InstanceChannel.h"
#include "ItemTexts.h"
#include "Localize.h"
#include "MessageBox.h"
#include "FrameTransfer.h"
#include "InfoDialogs.h"
#include "Settings.h"
#include "UiThread.h"
#include "util/AppText.h"
#include "util/AppUtil.h"
#include "winplat/secret.h"
#include "winplat/itempath.h"
#include "winplat/unixmode.h"

namespace {

// Wide strings from the session and settings become Qt strings here.
QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

// One row of a command table, read by BuildActions and BuildToolBar.
struct CommandRow {
  // The command number RunCommand dispatches on and actions_ is keyed by.
  unsigned id;
  // A key into the language table for the item's text.
  const wchar_t* key;
  // Null for no shortcut; several key sequences are separated by ';'.
  const char* shortcut;
  // A theme icon name, or null for no icon.
  const char* icon;
};

// Each row becomes one QAction in BuildActions. The menus pick actions by id, so the order here
// decides nothing about the menus.
const CommandRow kCommands[] = {
    {kCmdNewArchive, L"MENU_MNU011", "Ctrl+N", "document-new"},
    {kCmdOpenArchive, L"MENU_MNU012", "Ctrl+O", "document-open"},
    // The desktop's own key for closing a document comes beside the system's.
    {kCmdCloseArchive, L"MENU_MNU013", "Ctrl+F4;Ctrl+W", "window-close"},
    {kCmdMailArchive, L"MENU_MNU014", nullptr, "mail-send"},
    {kCmdProperties, L"MENU_MNU015", nullptr, "document-properties"},
    {kCmdClearRecent, L"FILE_RCNT_CTR01", nullptr, nullptr},
    {kCmdExit, L"MENU_MNU017", "Ctrl+Q", "application-exit"},
    {kCmdExtract, L"MENU_MNU027", "Ctrl+E", "archive-extract"},
    {kCmdOpenEntry, L"MENU_MNU028", nullptr, nullptr},
    {kCmdPaste, L"MENU_MNU029", "Ctrl+V", "edit-paste"},
    {kCmdCopy, L"MENU_MNU0210", "Ctrl+C", "edit-copy"},
    {kCmdAddFiles, L"MENU_MNU021", "Ctrl+R", "list-add"},
    {kCmdDelete, L"MENU_MNU022", nullptr, "edit-delete"},
    {kCmdRename, L"MENU_MNU023", "F2", nullptr},
    {kCmdSelectAll, L"MENU_MNU024", "Ctrl+A", "edit-select-all"},
    {kCmdInvertSelection, L"MENU_MNU025", "Ctrl+I", nullptr},
    {kCmdConvertSfx, L"MENU_MNU034", "Ctrl+M", nullptr},
    {kCmdTest, L"MENU_MNU036", nullptr, nullptr},
    {kCmdToolBar, L"MENU_MNU041", nullptr, nullptr},
    {kCmdFolderTree, L"MENU_MNU042", nullptr, nullptr},
    {kCmdStatusBar, L"MENU_MNU043", nullptr, nullptr},
    {kCmdLargeIcons, L"MENU_MNU044", nullptr, "view-list-icons"},
    {kCmdListStyle, L"MENU_MNU045", nullptr, "view-list-compact"},
    {kCmdDetails, L"MENU_MNU046", nullptr, "view-list-details"},
    {kCmdSettings, L"MENU_MNU051", "F4", "preferences-system"},
    {kCmdAddFavorite, L"MENU_MNU061", "Ctrl+D", "bookmark-new"},
    {kCmdOrganizeFavorites, L"MENU_MNU062", "Ctrl+B", nullptr},
    {kCmdWebHelp, L"MENU_MNU071", nullptr, "help-browser"},
    {kCmdCheckUpdate, L"MENU_MNU072", nullptr, nullptr},
    {kCmdHomePage, L"MENU_MNU073", nullptr, nullptr},
    {kCmdAbout, L"MENU_MNU074", nullptr, "help-about"},
    {kCmdExtractHere, L"EDIT_MNU02", nullptr, nullptr},
    {kCmdExtractToNamed, L"EDIT_MNU03", nullptr, nullptr},
};

// The toolbar: command, text key, theme icon.
const CommandRow kToolButtons[] = {
    {kCmdNewArchive, L"HOME_MNU01", nullptr, "document-new"},
    {kCmdOpenArchive, L"HOME_MNU02", nullptr, "document-open"},
    {kCmdAddFiles, L"HOME_MNU03", nullptr, "list-add"},
    {kCmdExtract, L"HOME_MNU04", nullptr, "archive-extract"},
    {kCmdNextViewStyle, L"HOME_MNU05", nullptr, "view-list-details"},
};

// Toolbar pictures, with what themes without the first name offer instead.
QIcon ToolIcon(const char* name) {
  // Copied so that the comparisons below are by text and not by pointer.
  const std::string wanted = name;
  // Two names get lists of further theme names after the first; any other name is passed alone.
  if (wanted == "archive-extract") return ThemeIconOf({"archive-extract", "document-save-as", "document-save"});
  if (wanted == "view-list-details") return ThemeIconOf({"view-list-details", "format-justify-fill"});
  return ThemeIconOf({name});
}

// Menu texts carry their accelerator after a tab; the action shows its own.
QString MenuText(const wchar_t* key) { return KeyQText(key).section(QLatin1Char('\t'), 0, 0); }

// The same size text is used by the status bar and the properties dialog.
QString ByteSizeText(uint64_t bytes) { return Q(FormatByteSize(bytes)); }

// The number of characters of room the secret gets when CreateArchiveFrom copies the new archive's
// password out of the options.
constexpr uint32_t kPasswordRoom = 1024;
// The opening loop runs at most this many times; the error of a third wrong password is shown once
// the loop ends, and no new attempt follows.
constexpr int kOpenPasswordAttempts = 3;

// A wrong password counts whether the engine returned it as the job's code or as any one of the
// listed errors; a result with no errors and another code gives false.
bool HasWrongPassword(const JobResult& result) {
  if (result.code == ENGINE_E_WRONG_PASSWORD) return true;
  for (const auto& error : result.errors)
    if (error.first == ENGINE_E_WRONG_PASSWORD) return true;
  return false;
}

// A status part: the selection's count, or the count of the files in view; with their size
// where the archive stores every one (a plain .bz2 or .Z stores none, and an unknown size is no
// "0 B").
QString FillCountAndSize(bool selection, uint64_t count, uint64_t bytes, bool sizesStored) {
  // One file is no "files": the key of the single form where there is one.
  const wchar_t* key = selection    ? (sizesStored ? L"HOME_TXT01" : L"HOME_TXT04")
                       : count == 1 ? (sizesStored ? L"HOME_TXT03" : L"HOME_TXT06")
                                    : (sizesStored ? L"HOME_TXT02" : L"HOME_TXT05");
  // Example: a view (not a selection) of exactly one file with sizes stored picks L"HOME_TXT03";
  // two or more pick L"HOME_TXT02". A selection uses its own key for any count.
  QString text = KeyQText(key);
  // Counts are grouped as the user's locale writes numbers ("20,000" or "20.000").
  text.replace(QStringLiteral("%d"), QLocale().toString(static_cast<qulonglong>(count)));
  // Only where sizes are stored is the byte total put in; the count goes in either way.
  if (sizesStored) text.replace(QStringLiteral("%s"), ByteSizeText(bytes));
  return text;
}

}  // namespace

// ---- Plain dialogs standing in for the dedicated ones ----

int FrameUi::Message(QWidget* owner, const QString& text, unsigned type) {
  // Errors get a critical box titled with the product name and always report OK. Every other type
  // goes through ShowMessageBox, whose answer is passed back.
  if (type == kMessageError) {
    QMessageBox::critical(owner, KeyQText(L"COMMON_PRODUCT_NAME"), text);
    return kAnswerOk;
  }
  return ShowMessageBox(owner, text.toStdWString(), type);
}

// The tree view is looked up by its object name, which only the toolkit's own dialog has. That is
// why the native dialog is turned off first.
void PrepareOpenArchiveDialog(QFileDialog& dialog) {
  // The program's own dialog, as the Add Files one: its sizes and dates as everywhere, and the
  // details of every file whole.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The detail mode shows the tree view whose texts UseOwnFileTexts takes over.
  dialog.setViewMode(QFileDialog::Detail);
  UseOwnFileTexts(dialog.findChild<QTreeView*>(QStringLiteral("treeView")));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The filters come from the shared open-file filter text.
  dialog.setNameFilters(NameFiltersOf(GetOpenFileFilter()));
  // The first filter is preselected; value(0) gives an empty name when there are no filters.
  dialog.selectNameFilter(dialog.nameFilters().value(0));
}

// An empty string means nothing was picked, whether cancelled or accepted with no file; the open
// command then does nothing.
QString FrameUi::PickArchiveToOpen(QWidget* owner) {
  QFileDialog dialog(owner);
  PrepareOpenArchiveDialog(dialog);
  // Only the first selected file counts, as the dialog allows one existing file.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().front();
}

// The dialog starts from the request's target and scope. Anything but OK leaves the request
// untouched and gives false.
bool FrameUi::AskExtract(QWidget* owner, Settings& settings, ExtractRequest& request) {
  CExtractDlg dialog(settings, owner);
  dialog.SetTarget(request.target);
  dialog.SetScope(request.scope);
  // On OK all six answers are copied back, so the caller reads target, scope, overwrite mode and
  // the three switches from the request.
  if (dialog.DoModal() != kIdOk) return false;
  request.target = dialog.Target();
  request.scope = dialog.Scope();
  request.overwriteMode = static_cast<uint32_t>(dialog.OverwriteMode());
  request.makeFolder = dialog.MakeFolder();
  request.openFolder = dialog.OpenFolder();
  request.deleteAfterwards = dialog.DeleteAfterwards();
  return true;
}

// Runs the compress dialog in one of two ways. With a `make` callback, the dialog may call it from
// inside through makeArchive, with itself as owner. Otherwise it runs once the dialog has ended
// with OK. Without a callback an OK just fills the request and gives true.
bool FrameUi::AskNewArchive(QWidget* owner, Settings& settings, const QStringList& sources,
                            NewArchiveRequest& request) {
  // The caller's sources reach the dialog as pending paths, below.
  CCompressDlg dialog(settings, owner);
  // A name the caller offers comes first.
  if (!request.archivePath.isEmpty()) dialog.SetArchivePath(request.archivePath);
  // In add mode only two formats are offered: 7z when the open archive is 7z, else zip.
  if (request.addMode) {
    dialog.SetAddMode(true);
    dialog.SetFormat(request.sevenZip ? kFormat7z : kFormatZip);
  }
  dialog.SetPendingPaths(sources);
  // Copies the dialog's answers into the request: the entries by value, so they outlive the
  // dialog, and fresh options filled anew, so nothing of an earlier take stays.
  const auto take = [&] {
    request.archivePath = dialog.ArchivePath();
    request.entries.clear();
    for (ArchiveFolderNode* node : dialog.Entries()) request.entries.push_back(*node);
    request.options = CompressOptionsImpl();
    dialog.FillOptions(request.options);
  };
  // Set only by the hook; stays false when the hook never ran or its job failed.
  bool made = false;
  if (request.make)
    dialog.makeArchive = [&] {
      take();
      // Assigns and returns in one step, so the dialog learns at once whether the archive was
      // made.
      return made = request.make(&dialog);
    };
  // Cancel returns before any take, so the request keeps what the caller gave.
  if (RunCompressDialog(dialog) != kIdOk) return false;
  // The hook already made the archive: running make again would make it twice.
  if (made) return true;
  // Ended without its own OK: the request is made here.
  take();
  // With no callback the request itself is the result; with one, its success decides.
  return !request.make || request.make(owner);
}

// Without the make-folder switch the target is used as chosen. Otherwise one folder named after
// the archive goes below it. Example: "/home/u/out" and "docs.zip" give "/home/u/out/" plus the
// folder name made from "docs.zip", with exactly one separator at each join.
QString ExtractTargetOf(const ExtractRequest& request, const QString& archivePath) {
  if (!request.makeFolder) return request.target;
  return Q(WithOneTrailingSeparator(WithOneTrailingSeparator(request.target.toStdWString()) +
                                    ArchiveFolderNameOf(archivePath.toStdWString())));
}

// The job's sources point into request.entries, so the request must live until the job returns.
JobOutcome RunNewArchiveJob(CArchiveEngine& engine, NewArchiveRequest& request, const JobContext& context) {
  CompressJob job;
  job.engine = &engine;
  job.archivePath = request.archivePath.toStdWString();
  // The options are moved, so request.options is spent after this call.
  job.options = std::move(request.options);
  for (ArchiveEntry& entry : request.entries) job.sources.push_back(&entry);
  const JobOutcome outcome = RunCreateJob(job, context);
  // The path as the job left it is written back, and the caller later opens request.archivePath.
  request.archivePath = QString::fromStdWString(job.archivePath);
  return outcome;
}

// Runs the dialog modally; AskNewArchive compares the code with kIdOk.
int FrameUi::RunCompressDialog(CCompressDlg& dialog) { return dialog.DoModal(); }

// The title and lines are not used here: the dialog is filled from entryProperties and
// propertyFields, which CommandProperties sets just before this call.
void FrameUi::ShowProperties(QWidget* owner, const QString&, const QStringList&) {
  CPropertiesDlg dialog(entryProperties, owner);
  // Each pair is a field id of the dialog and its text.
  for (const auto& [id, text] : propertyFields) dialog.SetValue(id, text);
  dialog.Fit();
  dialog.DoModal();
}

// Paths and web addresses alike go to the desktop; false is reported by the callers with a
// message.
bool FrameUi::OpenWithDesktop(const QString& path) { return OpenFolderWindow(path.toStdWString()); }

void FrameUi::ShowError(QWidget* owner, const QString& text) { Message(owner, text, kMessageError); }

// The answer means "open the target folder": CommandExtract opens it on true.
bool FrameUi::ShowExtractResult(QWidget* owner, const QString& target, unsigned handled) {
  // With no settings attached, the base display decides.
  if (!settings) return ResultDisplay::ShowExtractResult(owner, target, handled);
  CExtractResultDlg dialog(handled, target, *settings, owner);
  return dialog.DoModal() == kIdOk;
}

// ---- The frame ----

CMainFrame::CMainFrame(CArchiveEngine& engine, Settings& settings, std::unique_ptr<FrameUi> ui)
    : engine_(engine), settings_(settings), ui_(ui ? std::move(ui) : std::make_unique<FrameUi>()), session_(engine) {
  // Set before anything can ask, so that ShowExtractResult uses the settings-aware dialog.
  ui_->settings = &settings_;
  webHelpUrl_ = GetWebHelpUrl();
  homePageUrl_ = GetHomePageUrl();
  EnsureIconTheme();
  // The clock feeds the selection throttle in OnSelectionChanged with elapsed milliseconds.
  clock_.start();
  setMinimumSize(kMinMainWndRight, kMinMainWndBottom);
  const WindowRect& saved = settings_.mainWnd;
  // The saved rectangle gives only the size, never smaller than the window's minimum.
  resize(std::max(saved.right - saved.left, kMinMainWndRight), std::max(saved.bottom - saved.top, kMinMainWndBottom));
  setWindowIcon(ThemeIconOf({"package-x-generic", "emblem-package"}));

  // Temporary folders the session makes are recorded in the settings.
  session_.recordTempFolder = [this](const std::wstring& folder) { settings_.AddTempFolder(folder); };
  // The password prompt writes into the session's buffer of `size` characters.
  session_.Hooks().askPassword = [this](const std::wstring& name, wchar_t* buffer, uint32_t size) {
    return AskWholePassword(*ui_, this, Q(name), buffer, size);
  };
  // The question is put on the UI thread, since the session may ask from its worker. Only Yes
  // replaces; any other answer, closing the box included, skips the file.
  session_.Hooks().askOverwrite = [this](const std::wstring& existing, const std::wstring&) {
    const QString text = KeyQText(L"COMP_EXTR_DUPL_TTL01") + QStringLiteral("\n\n") + Q(existing);
    const int answer = CallOnUiThread([&] { return ui_->Message(this, text, kMessageYesNo); });
    return answer == kAnswerYes ? uint32_t{OVERWRITE_REPLACE} : uint32_t{OVERWRITE_SKIP};
  };

  // The model comes before BuildActions, which takes the column titles from it.
  model_ = new ArchiveModel(this);
  treeModel_ = new FolderTreeProxy(this);
  // The tree shows the same model through the proxy, sorted on its first column.
  treeModel_->setSourceModel(model_);
  treeModel_->sort(0);
  // The model raises this when an edited name is committed, for both list styles.
  connect(model_, &ArchiveModel::renameRequested, this, &CMainFrame::OnRenameRequested);

  // Order matters: actions before views and menus, views before the transfer, which watches them,
  // and the transfer before anything that asks CurrentState about the clipboard.
  BuildActions();
  BuildViews();
  transfer_ = new CFrameTransfer(*this, settings_);
  // The tree's drags are marked as coming from the tree; both list styles are not.
  transfer_->WatchView(tree_, true);
  transfer_->WatchView(details_, false);
  transfer_->WatchView(icons_, false);
  BuildMenus();
  BuildToolBar();
  // Two parts, each stretched alike: the selection's count and the view's count.
  for (QLabel*& part : statusParts_) {
    part = new QLabel(this);
    part->setMinimumWidth(1);
    statusBar()->addWidget(part, 1);
  }
  // The saved sort column, else the names.
  int sortColumn = 0;
  // When several columns are marked as sorted, the last one wins.
  for (int i = 0; i < settings_.GetColumnCount(); ++i)
    if (settings_.Column(i).sorted) sortColumn = settings_.Column(i).index;
  // The list always starts ascending, whatever order was saved.
  model_->sort(sortColumn, Qt::AscendingOrder);
  details_->header()->setSortIndicator(sortColumn, Qt::AscendingOrder);
  // Columns are applied after the views exist and with no archive open, so the name column
  // stretches.
  ApplySettings();
  SetListStyle(kStyleDetails);
  // The first caption, status and command marks, with nothing open.
  UpdateCaption();
  UpdateStatus();
  UpdateCommands();
}

// The session's records are freed only after the model has let go of them.
CMainFrame::~CMainFrame() {
  // A close request may end the window while the update check still talks to its server: the
  // program's end (the engine unloaded, the toolkit's and the libraries' objects destroyed) comes
  // only once that worker has ended. Its own end, queued to a loop that no longer runs, is done
  // here.
  if (updateThread_) {
    // Blocks until the update check's worker has ended, then deletes it here.
    updateThread_->wait();
    delete updateThread_.data();
  }
  // Cleared before the session closes, since the model holds pointers into the session's tree.
  model_->Clear();
  session_.Close();
}

// Unlike actions_[id], a lookup here never inserts a null action for an unknown id.
QAction* CMainFrame::Action(unsigned id) const {
  auto found = actions_.find(id);
  // Null for an id that has no action.
  return found == actions_.end() ? nullptr : found->second;
}

// Makes one action per command row. Table actions are also added to the window, so their shortcuts
// work even when no menu shows them.
void CMainFrame::BuildActions() {
  for (const CommandRow& row : kCommands) {
    auto* action = new QAction(MenuText(row.key), this);
    // Example: "Ctrl+F4;Ctrl+W" becomes two key sequences, and either one triggers the action.
    if (row.shortcut) {
      QList<QKeySequence> keys;
      // Each part of the row's shortcut text becomes one key sequence.
      for (const QString& key : QString::fromLatin1(row.shortcut).split(QLatin1Char(';'))) keys << QKeySequence(key);
      action->setShortcuts(keys);
    }
    // Menu actions take the plain theme icon; the toolbar picks its own through ToolIcon.
    if (row.icon) action->setIcon(QIcon::fromTheme(QString::fromLatin1(row.icon)));
    const unsigned id = row.id;
    // The id is copied into the lambda, since the row is not kept.
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    actions_[id] = action;
    // Added to the window so its shortcut works even while it is in no open menu.
    addAction(action);
  }
  // These six carry a check mark that UpdateCommands sets.
  for (unsigned id : {kCmdToolBar, kCmdStatusBar, kCmdFolderTree, kCmdLargeIcons, kCmdListStyle, kCmdDetails})
    actions_[id]->setCheckable(true);
  // The toolbar's style cycler is not in the table: it has no shortcut and is not added to the
  // window.
  auto* next = new QAction(KeyQText(L"HOME_MNU05"), this);
  connect(next, &QAction::triggered, this, [this] { RunCommand(kCmdNextViewStyle); });
  // Only the toolbar button uses this action.
  actions_[kCmdNextViewStyle] = next;
  // Sort and column submenus: one action per column of the table, in its order.
  for (int i = 0; i < settings_.GetColumnCount(); ++i) {
    // Two actions per column, one for sorting and one for showing, both titled from the model's
    // header.
    const ColumnInfo& column = settings_.Column(i);
    // The header text of the model's column the row names.
    const QString title = model_->headerData(column.index, Qt::Horizontal).toString();
    // Both ids get checkable actions that RunCommand handles by range.
    for (unsigned id : {column.sortCommand, column.showCommand}) {
      auto* action = new QAction(title, this);
      action->setCheckable(true);
      connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
      actions_[id] = action;
    }
  }
}

// Fills the menu bar from actions_ by id, then the two context menus. Every id used here must have
// been made by BuildActions, or actions_[id] would put a null action in the menu.
void CMainFrame::BuildMenus() {
  // The language table has no keys for the top-level titles.
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  // A menu holds the same action as the shortcut, so enabling it once covers both.
  for (unsigned id : {kCmdNewArchive, kCmdOpenArchive, kCmdCloseArchive}) file->addAction(actions_[id]);
  file->addSeparator();
  file->addAction(actions_[kCmdMailArchive]);
  file->addAction(actions_[kCmdProperties]);
  file->addSeparator();
  // The recent list is rebuilt each time it opens, from the settings store.
  recentMenu_ = file->addMenu(MenuText(L"MENU_MNU016"));
  connect(recentMenu_, &QMenu::aboutToShow, this, &CMainFrame::RefillRecentMenu);
  file->addSeparator();
  file->addAction(actions_[kCmdExit]);

  // The edit menu holds the entry commands.
  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  for (unsigned id : {kCmdExtract, kCmdOpenEntry}) edit->addAction(actions_[id]);
  edit->addSeparator();
  for (unsigned id : {kCmdCopy, kCmdPaste}) edit->addAction(actions_[id]);
  edit->addSeparator();
  for (unsigned id : {kCmdAddFiles, kCmdDelete, kCmdRename}) edit->addAction(actions_[id]);
  edit->addSeparator();
  for (unsigned id : {kCmdSelectAll, kCmdInvertSelection}) edit->addAction(actions_[id]);
  edit->addSeparator();
  for (unsigned id : {kCmdConvertSfx, kCmdTest}) edit->addAction(actions_[id]);

  // The view menu holds the bars, the three list styles, sorting and columns.
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  for (unsigned id : {kCmdToolBar, kCmdFolderTree, kCmdStatusBar}) view->addAction(actions_[id]);
  view->addSeparator();
  for (unsigned id : {kCmdLargeIcons, kCmdListStyle, kCmdDetails}) view->addAction(actions_[id]);
  view->addSeparator();
  // The sort and column submenus list one action per column, in the settings' order.
  QMenu* sort = view->addMenu(QStringLiteral("&Sort By"));
  // Kept, so that the header's right-click can show the same menu.
  columnMenu_ = view->addMenu(QStringLiteral("&Columns"));
  // One sort action and one show action per column, in the settings' order.
  for (int i = 0; i < settings_.GetColumnCount(); ++i) {
    sort->addAction(actions_[settings_.Column(i).sortCommand]);
    columnMenu_->addAction(actions_[settings_.Column(i).showCommand]);
  }
  view->addSeparator();
  view->addAction(actions_[kCmdSettings]);

  // Favourites carry their paths as tips, so the tips are made visible.
  favoritesMenu_ = menuBar()->addMenu(QStringLiteral("F&avorites"));
  favoritesMenu_->setToolTipsVisible(true);
  // Rebuilt on every opening, so the store's latest list shows.
  connect(favoritesMenu_, &QMenu::aboutToShow, this, &CMainFrame::RefillFavoritesMenu);
  // Filled once now as well, so the favourites' hot keys work before the menu is ever opened.
  RefillFavoritesMenu();

  // The help menu; the two web items are hidden when no address is configured.
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  for (unsigned id : {kCmdWebHelp, kCmdCheckUpdate, kCmdHomePage}) help->addAction(actions_[id]);
  // Nowhere to go: not offered at all.
  actions_[kCmdWebHelp]->setVisible(!webHelpUrl_.empty());
  // The home page item follows the same rule as the help item above.
  actions_[kCmdHomePage]->setVisible(!homePageUrl_.empty());
  help->addSeparator();
  help->addAction(actions_[kCmdAbout]);

  // Only the menus that exist at this point are hooked. The context menus below and the toolbar's
  // style menu are made later and not hooked, which is why ShowContextMenu refreshes the commands
  // itself.
  for (QMenu* menu : findChildren<QMenu*>()) connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);

  // Offered on a right-click while an archive is open.
  contextOpen_ = new QMenu(this);
  for (unsigned id : {kCmdOpenEntry, kCmdExtract, kCmdExtractHere, kCmdExtractToNamed})
    contextOpen_->addAction(actions_[id]);
  contextOpen_->addSeparator();
  for (unsigned id : {kCmdAddFiles, kCmdDelete, kCmdRename}) contextOpen_->addAction(actions_[id]);
  contextOpen_->addSeparator();
  for (unsigned id : {kCmdSelectAll, kCmdInvertSelection, kCmdTest, kCmdProperties})
    contextOpen_->addAction(actions_[id]);
  // Offered on a right-click with no archive open: only new and open.
  contextNoOpen_ = new QMenu(this);
  for (unsigned id : {kCmdNewArchive, kCmdOpenArchive}) contextNoOpen_->addAction(actions_[id]);
}

// Builds the toolbar from kToolButtons. Most buttons use a proxy action of their own with the
// toolbar's text and icon; the style cycler uses the real action and a drop-down of the three
// styles.
void CMainFrame::BuildToolBar() {
  toolBar_ = addToolBar(QStringLiteral("toolbar"));
  toolBar_->setObjectName(QStringLiteral("MainToolBar"));
  toolBar_->setMovable(false);
  toolBar_->setIconSize(QSize(32, 32));
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // Each toolbar row becomes one button, in the table's order.
  for (const CommandRow& row : kToolButtons) {
    QAction* action = actions_[row.id];
    // The style cycler gets a split button: a click moves to the next style, the arrow offers all
    // three.
    if (row.id == kCmdNextViewStyle) {
      auto* button = new QToolButton(toolBar_);
      button->setDefaultAction(action);
      button->setText(KeyQText(row.key));
      button->setIcon(ToolIcon(row.icon));
      button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
      // The arrow part opens the menu, while the main part triggers the default action.
      button->setPopupMode(QToolButton::MenuButtonPopup);
      auto* styles = new QMenu(button);
      for (unsigned id : {kCmdLargeIcons, kCmdListStyle, kCmdDetails}) styles->addAction(actions_[id]);
      button->setMenu(styles);
      toolBar_->addWidget(button);
      continue;
    }
    // A plain button with a proxy action made for it.
    auto* button = new QToolButton(toolBar_);
    // A proxy so the button can show the toolbar's text and picture while the menu action keeps
    // the menu's.
    auto* proxy = new QAction(ToolIcon(row.icon), KeyQText(row.key), button);
    const unsigned id = row.id;
    connect(proxy, &QAction::triggered, this, [this, id] { RunCommand(id); });
    // The proxy follows the menu action's enabled state whenever UpdateCommands changes it. Its
    // triggering still goes through RunCommand, which checks again.
    connect(action, &QAction::changed, proxy, [proxy, action] { proxy->setEnabled(action->isEnabled()); });
    button->setDefaultAction(proxy);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->addWidget(button);
  }
  // Hiding or showing the bar in any way moves its check mark.
  connect(toolBar_, &QToolBar::visibilityChanged, this, [this](bool) { UpdateCommands(); });
}

// Builds the tree on the left and a stack of two list views on the right, both over the same model
// and one shared selection.
void CMainFrame::BuildViews() {
  splitter_ = new QSplitter(Qt::Horizontal, this);
  tree_ = new QTreeView(splitter_);
  tree_->setModel(treeModel_);
  tree_->setHeaderHidden(true);
  // Only one folder can be current, which OnTreeSelection shows in the list.
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Moving in the tree, by mouse or keys, changes the folder shown.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, &CMainFrame::OnTreeSelection);

  // The stack holds the details view and the icon view; SetListStyle picks which one shows.
  listStack_ = new QStackedWidget(splitter_);
  details_ = new QTreeView(listStack_);
  // The details view shows the source model itself, not the tree's proxy.
  details_->setModel(model_);
  details_->setRootIsDecorated(false);
  details_->setItemsExpandable(false);
  details_->setUniformRowHeights(true);
  details_->setAllColumnsShowFocus(true);
  // Several rows can be picked; the status and commands follow the count.
  details_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  details_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A click on the selected entry's name starts its rename, as in a file manager (only where the
  // archive can be changed: the model makes names editable then).
  details_->setEditTriggers(QAbstractItemView::SelectedClicked);
  // A click on a header sorts by it through SortByColumn; a right-click opens the column menu.
  details_->header()->setSectionsClickable(true);
  details_->header()->setSortIndicatorShown(true);
  details_->header()->setStretchLastSection(false);
  // The header's right-click opens the column menu.
  details_->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  // A click on a header sorts by that column, or flips its order.
  connect(details_->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortByColumn(column); });
  // The menu opens at the header's own position.
  connect(details_->header(), &QHeaderView::customContextMenuRequested, this, &CMainFrame::ShowColumnMenu);
  // The name column takes the room the window gives beyond the other columns; a width the user
  // drags it to is its new least.
  connect(details_->header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    // Widths set by StretchNameColumn itself are not recorded: only a user's drag or ApplyColumns
    // raises the least width.
    if (column == 0 && !stretchingNames_) nameColumnWidth_ = width;
  });
  // The viewport's resizes restretch the name column.
  details_->viewport()->installEventFilter(this);

  // The icon view serves both the large-icon style and the list style.
  icons_ = new QListView(listStack_);
  icons_->setModel(model_);
  // One selection for every style of the list.
  icons_->setSelectionModel(details_->selectionModel());
  // The shared selection model means SelectedNodes, which reads the details view's selection,
  // covers both styles.
  icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  icons_->setEditTriggers(QAbstractItemView::SelectedClicked);
  icons_->setResizeMode(QListView::Adjust);
  icons_->setUniformItemSizes(false);
  icons_->setTextElideMode(Qt::ElideMiddle);

  // Both list views get the same context menu, activation and key handling.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &CMainFrame::ShowContextMenu);
    connect(view, &QAbstractItemView::activated, this, &CMainFrame::OnListActivated);
    // Delete and Backspace are caught by eventFilter for both list views.
    view->installEventFilter(this);
    listStack_->addWidget(view);
  }
  // One connection serves both views, as they share the selection model.
  connect(details_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CMainFrame::OnSelectionChanged);
  // The tree keeps its width when the window grows; the list takes the extra room.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  // The starting split, before the user moves it.
  splitter_->setSizes({200, 600});
  setCentralWidget(splitter_);
}

// Applies the toolbar, status bar and column settings to the window.
void CMainFrame::ApplySettings() {
  toolBar_->setVisible(settings_.toolBar != 0);
  statusBar()->setVisible(settings_.statusBar != 0);
  ApplyColumns();
}

// Hides and shows the columns as the settings say.
void CMainFrame::ApplyColumns() {
  // A column shown already keeps the width its texts (or the user) gave it; only one shown
  // anew starts from its saved width, and the texts shown widen it.
  for (int i = 0; i < settings_.GetColumnCount(); ++i) {
    // Each column of the settings, in their order.
    const ColumnInfo& column = settings_.Column(i);
    // On the first call nothing counts as shown already, so every visible column takes its saved
    // width.
    const bool shownAlready = columnsApplied_ && !details_->isColumnHidden(column.index);
    // Hidden and shown as the settings say, on every call.
    details_->setColumnHidden(column.index, !column.visible);
    // Hidden columns keep their width, and columns shown already are left alone.
    if (!column.visible || shownAlready) continue;
    // Only a column shown anew starts from its saved width.
    details_->setColumnWidth(column.index, column.width);
    // The name column's saved width becomes the least that stretching gives it.
    if (column.index == 0) nameColumnWidth_ = column.width;
  }
  // From now on, a column that is visible keeps its width across calls.
  columnsApplied_ = true;
  // With an archive open the texts decide the widths; without one only the name column stretches.
  if (archiveOpen_) FitColumnsToContents();
  else StretchNameColumn();
}

// Gives the name column the room left after the other visible columns, but never less than
// nameColumnWidth_. Example: a viewport of 800 with 500 for the others and a least of 250 gives
// 300; a viewport of 600 gives max(250, 100) = 250, and the list scrolls sideways.
void CMainFrame::StretchNameColumn() {
  // The total width of the visible columns other than the name.
  int others = 0;
  // Column 0 is the name and is left out of the sum.
  for (int column = 1; column < model_->columnCount(); ++column)
    if (!details_->isColumnHidden(column)) others += details_->columnWidth(column);
  // The guard keeps the sectionResized handler from taking this width as the user's.
  stretchingNames_ = true;
  // The larger of the least width and the room left over.
  details_->setColumnWidth(0, std::max(nameColumnWidth_, details_->viewport()->width() - others));
  stretchingNames_ = false;
}

// Widens the other columns to their texts, then stretches the name column.
void CMainFrame::FitColumnsToContents() {
  // The texts of the rows shown decide, never narrower than the saved width: a size is never cut.
  for (int i = 0; i < settings_.GetColumnCount(); ++i) {
    // Each column of the settings, in their order.
    const ColumnInfo& column = settings_.Column(i);
    // The name column is sized by StretchNameColumn instead.
    if (!column.visible || column.index == 0) continue;
    // The width before fitting, kept to compare.
    const int width = details_->columnWidth(column.index);
    // Fits the column to the rows currently in view.
    details_->resizeColumnToContents(column.index);
    // Example: a width of 80 fitted to texts needing 60 goes back to 80; texts needing 120 keep
    // 120.
    if (details_->columnWidth(column.index) < width) details_->setColumnWidth(column.index, width);
  }
  // The name column then takes what is left.
  StretchNameColumn();
}

// Shows the list in one of three styles; the details view shows only in the details style, the
// icon view in the other two.
void CMainFrame::SetListStyle(int style) {
  listStyle_ = style;
  // Details is one view; icons and list are two setups of the other.
  if (style == kStyleDetails) {
    listStack_->setCurrentWidget(details_);
  } else {
    // The icon style lays items out left to right in a grid; the list style top to bottom.
    icons_->setViewMode(style == kStyleIcons ? QListView::IconMode : QListView::ListMode);
    // The icon style flows in rows, the list style in columns.
    icons_->setFlow(style == kStyleIcons ? QListView::LeftToRight : QListView::TopToBottom);
    icons_->setWrapping(true);
    // Large pictures for icons, small ones for the list.
    icons_->setIconSize(style == kStyleIcons ? QSize(48, 48) : QSize(16, 16));
    // An empty size removes the grid, so list rows take their own size.
    icons_->setGridSize(style == kStyleIcons ? QSize(96, 80) : QSize());
    icons_->setWordWrap(style == kStyleIcons);
    // Uniform sizes would give every name the width of the first row's, "..": names are cut
    // short. The icon grid has its own cells; the list's columns take their widest name.
    icons_->setUniformItemSizes(false);
    // Items cannot be dragged to other places in the view.
    icons_->setMovement(QListView::Static);
    listStack_->setCurrentWidget(icons_);
  }
  // Moves the style check marks.
  UpdateCommands();
}

// The view that is shown, where focus and selection commands go.
QAbstractItemView* CMainFrame::ActiveList() const {
  return listStyle_ == kStyleDetails ? static_cast<QAbstractItemView*>(details_)
                                     : static_cast<QAbstractItemView*>(icons_);
}

// Sorts the list by a column; the header's indicator and the settings follow.
void CMainFrame::SortByColumn(int column) {
  Qt::SortOrder order = Qt::AscendingOrder;
  // A second click on the sorted column flips its order; another column starts ascending.
  if (column == model_->SortColumn()) order = model_->Ascending() ? Qt::DescendingOrder : Qt::AscendingOrder;
  model_->sort(column, order);
  details_->header()->setSortIndicator(column, order);
  // The new sort column goes to the settings.
  settings_.SetSortColumn(column, false);
  UpdateCommands();
}

// ---- Caption, status, commands ----

QString CMainFrame::ArchiveTitle() const { return QFileInfo(Q(session_.UserPath())).fileName(); }
// Both the caption and the extract targets use the path the user opened, not the engine's path.
QString CMainFrame::ArchiveFolder() const { return QFileInfo(Q(session_.UserPath())).absolutePath(); }

// Updates the window's caption and the extract-to-named item's text.
void CMainFrame::UpdateCaption() {
  const QString product = KeyQText(L"COMMON_PRODUCT_NAME");
  // With an archive open the caption is "name - product"; with none it is the product alone.
  setWindowTitle(archiveOpen_ ? ArchiveTitle() + QStringLiteral(" - ") + product : product);
  // The item names the folder it makes beside the archive.
  const std::wstring folder = archiveOpen_ ? ArchiveFolderNameOf(ArchiveTitle().toStdWString()) : std::wstring();
  // The menu text carries a %s that takes the folder name.
  QString named = MenuText(L"EDIT_MNU03");
  // The folder name is shortened to 48 characters before it goes into the text.
  named.replace(QStringLiteral("%s"), Q(NameInMenuText(CompactPathText(folder, 48))));
  actions_[kCmdExtractToNamed]->setText(named);
}

// Part 0 is the selection's text, part 1 the view's.
QString CMainFrame::StatusText(int part) const { return statusParts_[part]->text(); }

// Recounts the selection for part 0 and the files of the shown folder for part 1.
void CMainFrame::UpdateStatus() {
  // Kept in members as well as shown, for the status texts.
  selectedCount_ = 0;
  selectedBytes_ = 0;
  bool selectedSizesStored = true;
  // SelectedNodes gives the direct children of the shown folder in row order.
  for (ArchiveItemNode* node : SelectedNodes()) {
    // The ".." row is never counted.
    if (node->GetKind() == kParentLinkNode) continue;
    ++selectedCount_;
    // A folder counts as one item but adds no bytes and does not change whether the sizes are
    // known.
    if (node->IsFolder()) continue;
    selectedBytes_ += node->GetSize();
    // One file without a stored size makes the whole selection's size unknown.
    if (!node->SizeStored()) selectedSizesStored = false;
  }
  // Part 0: the selection's count and size.
  statusParts_[0]->setText(FillCountAndSize(true, selectedCount_, selectedBytes_, selectedSizesStored));
  // The files of the folder in view, those below it included: the whole archive at its root.
  uint64_t shownBytes = 0;
  // The view's sizes count as stored until CountFiles finds one that is not.
  bool shownSizesStored = true;
  // With no folder shown the count is 0, the bytes 0, and the sizes count as stored.
  const uint64_t shownCount = currentFolder_
                                  ? ArchiveSession::CountFiles({currentFolder_}, &shownBytes, &shownSizesStored)
                                  : uint64_t{0};
  // Part 1: the count and size of the folder in view.
  statusParts_[1]->setText(FillCountAndSize(false, shownCount, shownBytes, shownSizesStored));
}

// Gathers the facts QueryCommand decides every command from.
FrameState CMainFrame::CurrentState() const {
  FrameState state;
  state.archiveOpen = archiveOpen_;
  state.updatable = updatable_;
  // Counted once; selected includes a ".." row, selectedEntries does not.
  const std::vector<ArchiveItemNode*> nodes = SelectedNodes();
  state.selected = static_cast<int>(nodes.size());
  for (ArchiveItemNode* node : nodes)
    if (node->GetKind() != kParentLinkNode) ++state.selectedEntries;
  // Example: only ".." selected gives one selected item, no entries and nothing to expand.
  state.selectionYieldsEntries = !ArchiveSession::ExpandSelection(nodes).empty();
  state.favoriteCount = static_cast<int>(settings_.favorites.Entries().size());
  // The transfer object does not exist early in the constructor, so it is checked first.
  state.clipboardHasForeignFiles = transfer_ && transfer_->ClipboardHasForeignFiles();
  state.webHelpConfigured = !webHelpUrl_.empty();
  state.homePageConfigured = !homePageUrl_.empty();
  return state;
}

// One command's enabled and checked state, from the current facts.
CommandStatus CMainFrame::CommandState(unsigned id) const { return QueryCommand(id, CurrentState()); }

// Every action's enabled and checked marks, from one gathering of the facts.
void CMainFrame::UpdateCommands() {
  const FrameState state = CurrentState();
  for (auto& [id, action] : actions_) {
    // Each command is asked against the same state.
    const CommandStatus status = QueryCommand(id, state);
    action->setEnabled(status.enabled);
    // A negative checked value leaves the mark as it is.
    if (status.checked >= 0) action->setChecked(status.checked != 0);
  }
  // isHidden rather than isVisible: before the window is first shown, isVisible is false for every
  // bar.
  actions_[kCmdToolBar]->setChecked(toolBar_ && !toolBar_->isHidden());
  actions_[kCmdStatusBar]->setChecked(!statusBar()->isHidden());
  actions_[kCmdLargeIcons]->setChecked(listStyle_ == kStyleIcons);
  actions_[kCmdListStyle]->setChecked(listStyle_ == kStyleList);
  actions_[kCmdDetails]->setChecked(listStyle_ == kStyleDetails);
  for (int i = 0; i < settings_.GetColumnCount(); ++i) {
    const ColumnInfo& column = settings_.Column(i);
    actions_[column.sortCommand]->setChecked(column.index == model_->SortColumn());
    actions_[column.showCommand]->setChecked(column.visible != 0);
  }
}

// Selection changes are throttled: a change is handled at once, posted as one queued update, or
// dropped when an update is already queued.
void CMainFrame::OnSelectionChanged() {
  int count = 0;
  // One index per column of a row: only column 0 is counted, so this is the number of rows.
  for (const QModelIndex& index : details_->selectionModel()->selectedIndexes())
    if (index.column() == 0) ++count;
  // The throttle decides from the time and the row count whether to update now, post, or wait.
  switch (throttle_.OnItemChanged(static_cast<uint64_t>(clock_.elapsed()), count, true, true)) {
    case SelectionThrottle::kSendNow:
      UpdateStatus();
      UpdateCommands();
      break;
    // One queued update; the throttle knows about it until NoticeDelivered.
    case SelectionThrottle::kPost:
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Told first, so that a change during the update below can post again.
            throttle_.NoticeDelivered();
            UpdateStatus();
            UpdateCommands();
          },
          Qt::QueuedConnection);
      break;
    // An update already queued will show this change too.
    case SelectionThrottle::kNone:
      break;
  }
}

// The selected entries of the shown folder; empty when none is shown.
std::vector<ArchiveItemNode*> CMainFrame::SelectedNodes() const {
  std::vector<ArchiveItemNode*> nodes;
  // Without a shown folder nothing counts as selected.
  if (!currentFolder_) return nodes;
  const QModelIndex root = model_->IndexOf(currentFolder_);
  // The selection is shared by both list views.
  QModelIndexList rows = details_->selectionModel()->selectedIndexes();
  // Sorted by row, so front() is the topmost selected entry, which rename and open take.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  // Only column-0 indices directly below the shown folder; a stale index from another folder is
  // skipped.
  for (const QModelIndex& index : rows)
    if (index.column() == 0 && index.parent() == root) nodes.push_back(ArchiveModel::NodeAt(index));
  return nodes;
}

// Selects the named entries of the shown folder, with ".." standing for the parent row.
void CMainFrame::SelectEntries(const QStringList& names) {
  QItemSelection selection;
  // The shown folder's index in the model.
  const QModelIndex root = model_->IndexOf(currentFolder_);
  for (int row = 0; row < model_->rowCount(root); ++row) {
    const QModelIndex index = model_->index(row, 0, root);
    ArchiveItemNode* node = ArchiveModel::NodeAt(index);
    // The parent row has no file name of its own, so it is matched as "..".
    const QString name = node->GetKind() == kParentLinkNode ? QStringLiteral("..") : Q(node->GetFileName());
    // The whole row, first to last column, so both views mark it.
    if (names.contains(name)) selection.select(index, model_->index(row, kListColumnCount - 1, root));
  }
  // Whatever was selected before is replaced.
  details_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  // The first selected row becomes current without changing the selection again.
  if (!selection.isEmpty())
    details_->selectionModel()->setCurrentIndex(selection.indexes().front(), QItemSelectionModel::NoUpdate);
}

// Flips every row of the shown folder, selected or not.
void CMainFrame::InvertSelection() {
  const QModelIndex root = model_->IndexOf(currentFolder_);
  const int rows = model_->rowCount(root);
  // An empty folder has no rows to make a range from.
  if (rows == 0) return;
  // One rectangle over all rows and columns.
  QItemSelection all(model_->index(0, 0, root), model_->index(rows - 1, kListColumnCount - 1, root));
  // Toggle turns each selected cell off and each unselected one on.
  details_->selectionModel()->select(all, QItemSelectionModel::Toggle);
}

// ---- Browsing ----

void CMainFrame::OpenArchive(const QString& givenPath) {
  // A path as typed ("work.zip" from a shell in its folder) would stop meaning the archive once
  // the program's own folder differs; every later job and the recent list need the whole path.
  const QString path = givenPath.isEmpty() ? givenPath : QFileInfo(givenPath).absoluteFilePath();
  // Making an archive of a folder belongs to the compress dialog; the open archive stays.
  if (!path.isEmpty() && QFileInfo(path).isDir()) {
    // The folder goes to the compress dialog as its only source.
    CommandNewArchive({path});
    return;
  }
  // Kept to return to when the new archive does not open.
  const QString previous = archiveOpen_ ? Q(session_.UserPath()) : QString();
  // By its path as last shown: a job may have freed the records the tree was built from.
  const std::wstring previousFolder = archiveOpen_ ? shownFolder_ : std::wstring();
  // Done when the new archive opened, when nothing was open before, or when the failed one was the
  // one open before: retrying it would only fail again.
  if (OpenArchiveInPlace(path) || previous.isEmpty() || previous == path) return;
  // The one asked for did not open (cancelled or failed): the one before comes back as it was.
  if (OpenArchiveInPlace(previous)) SelectFolder(previousFolder);
}

// Closes what is open, then opens `path` in a progress dialog. True when it opened, or when it
// proved a folder and went to the compress dialog.
bool CMainFrame::OpenArchiveInPlace(const QString& path) {
  // Closed first, so the model and views hold nothing of the old archive while the session
  // rebuilds.
  CloseArchive();
  // While no archive is open, ShowResult and the known-password callback go by this path.
  openingPath_ = path.toStdWString();
  // Clears openingPath_ on every return, so a later ShowResult does not name an archive that is
  // gone.
  struct Forget {
    std::wstring& path;
    ~Forget() { path.clear(); }
  } forget{openingPath_};
  // Kept from the last attempt for the checks after the loop.
  JobResult result;
  // Each pass is one attempt; the loop's own checks end it.
  for (int attempt = 1;; ++attempt) {
    // The session frees and rebuilds the records the views draw from: no drawing meanwhile.
    splitter_->setUpdatesEnabled(false);
    // A new progress dialog and callback for each attempt.
    COpenProgressDlg progress(this);
    // The callback asks questions through the window's UI.
    OperationCallback callback(*ui_, this);
    // Once: the password of the archive just made.
    callback.knownPassword = [this](wchar_t* buffer, uint32_t size) {
      // Only for the path it was stored for: any other archive never gets it.
      if (knownPassword_.Empty() || openingPath_ != knownPasswordPath_) return false;
      const bool copied = knownPassword_.CopyTo(buffer, size);
      // Cleared after one use, so a second attempt, after a wrong password, asks the user.
      knownPassword_.Clear();
      return copied;
    };
    // The first callable opens, the second runs when the user cancels.
    progress.RunAndWait(
        [&] { result = session_.Open(path.toStdWString(), settings_.compressedTarball != 0, &callback); },
        [&] {
          callback.SetCancelled();
          session_.RequestCancel();
        });
    // Drawing comes back even when the attempt failed.
    splitter_->setUpdatesEnabled(true);
    // A wrong password for encrypted names: say so, and ask again.
    if (result.cancelled || callback.PasswordsAsked() == 0 || !HasWrongPassword(result) ||
        attempt >= kOpenPasswordAttempts)
      break;
    // The wrong-password error is shown before the next attempt asks again.
    ShowResult(result);
    // Closed so the next attempt starts clean.
    session_.Close();
  }
  // The session found a folder at the path instead of an archive.
  if (result.code == kOpenedFolder) {
    // A folder by now: making an archive of it belongs to the compress dialog.
    CommandNewArchive({path});
    return true;
  }
  // A cancel closes quietly: no error, and the recent list keeps the archive.
  if (result.cancelled) {
    session_.Close();
    return false;
  }
  // Any other failure is shown, and the archive leaves the recent list.
  if (result.code != 0) {
    ShowResult(result);
    // A path that fails to open is taken off the recent list.
    settings_.recents.Remove(path.toStdWString());
    settings_.recents.Save();
    CloseArchive();
    return false;
  }
  // From here the archive counts as open.
  archiveOpen_ = true;
  updatable_ = session_.IsUpdatable();
  settings_.recents.Add(path.toStdWString());
  settings_.recents.Save();
  model_->SetEditable(updatable_);
  // Tar archives give no packed sizes, so the model leaves that column's cells as unknown.
  model_->SetPackedSizesKnown(session_.FormatId() != ARCHIVE_FORMAT_TAR);
  // The model's root takes the engine path's file name.
  model_->Reset(session_.Tree().Root(), QFileInfo(Q(session_.EnginePath())).fileName());
  // The tree starts with the root's children shown.
  const QModelIndex rootItem = treeModel_->mapFromSource(model_->IndexOf(session_.Tree().Root()));
  tree_->expand(rootItem);
  ShowFolder(session_.Tree().Root());
  UpdateCaption();
  UpdateStatus();
  UpdateCommands();
  // An archive that opened with errors still shows them.
  if (!result.errors.empty()) ShowResult(result);
  return true;
}

// Waits for the window to be on screen before opening, so the opening's dialogs have a visible
// window behind them. Each try waits 20 ms, so n tries wait at most about n times 20 ms before
// opening anyway.
void CMainFrame::OpenArchiveOnceShown(const QString& path, int triesLeft) {
  QWindow* window = windowHandle();
  // Tries are counted down; at zero the archive opens whether or not the window is exposed.
  if (triesLeft > 0 && (!window || !window->isExposed())) {
    QTimer::singleShot(20, this, [this, path, triesLeft] { OpenArchiveOnceShown(path, triesLeft - 1); });
    return;
  }
  // Draws the window now, before the modal dialogs of the opening.
  repaint();
  OpenArchive(path);
  // The opening's questions and progress were the active windows; once they are gone some window
  // managers give the focus to no window at all, and the keys would go nowhere until a click.
  TakeBackFocus();
  // Again once the event loop has run, after the last dialog is gone.
  QTimer::singleShot(0, this, [this] { TakeBackFocus(); });
}

// Raises and activates the window and focuses the shown list.
void CMainFrame::TakeBackFocus() {
  // Nothing is done while the window is hidden or a modal dialog is up, so the focus is not taken
  // from it.
  if (!isVisible() || QApplication::activeModalWidget()) return;
  raise();
  activateWindow();
  if (QWidget* list = ActiveList()) list->setFocus(Qt::ActiveWindowFocusReason);
}

// Closes the archive and resets every view and mark to the empty state.
void CMainFrame::CloseArchive() {
  // The transfer's prepared entries belong to this archive, so they go first.
  if (transfer_) transfer_->Clear();
  // The model lets go of its pointers before the session frees the records.
  model_->Clear();
  session_.Close();
  archiveOpen_ = updatable_ = false;
  currentFolder_ = nullptr;
  shownFolder_.clear();
  details_->setRootIndex(QModelIndex());
  icons_->setRootIndex(QModelIndex());
  UpdateCaption();
  UpdateStatus();
  UpdateCommands();
}

// Shows a folder's entries in the list and marks it in the tree.
void CMainFrame::ShowFolder(ArchiveItemNode* node) {
  // Null, files and the ".." row are rejected, and the shown folder stays.
  if (!node || !node->IsFolder() || node->GetKind() == kParentLinkNode) return;
  const QModelIndex index = model_->IndexOf(node);
  // A node the model does not know is rejected too.
  if (!index.isValid()) return;
  currentFolder_ = node;
  // The path outlives the node: after a job frees the records, the folder is found again by it.
  shownFolder_ = node->GetPath();
  // Cleared before the root changes, so no selection of the old folder lingers.
  details_->selectionModel()->clearSelection();
  details_->setRootIndex(index);
  icons_->setRootIndex(index);
  const QModelIndex treeItem = treeModel_->mapFromSource(index);
  // currentFolder_ is already set, so the currentChanged this raises reaches OnTreeSelection,
  // which finds the same node and does nothing.
  if (tree_->currentIndex() != treeItem) tree_->setCurrentIndex(treeItem);
  // Each folder's texts decide the widths (a type name is never cut).
  FitColumnsToContents();
  UpdateStatus();
  UpdateCommands();
}

// Shows the folder the tree's current item stands for.
void CMainFrame::OnTreeSelection() {
  ArchiveItemNode* node = ArchiveModel::NodeAt(treeModel_->mapToSource(tree_->currentIndex()));
  // The node equals currentFolder_ when the change came from ShowFolder itself, and nothing is
  // redone.
  if (node && node != currentFolder_) ShowFolder(node);
}

// The root has no parent, so at the root nothing happens.
void CMainFrame::GoUp() {
  if (currentFolder_ && currentFolder_->GetParent()) ShowFolder(currentFolder_->GetParent());
}

// Shows a folder by its path; an empty path is the root.
void CMainFrame::SelectFolder(const std::wstring& path) {
  // An empty path means the root.
  ArchiveItemNode* node = path.empty() ? session_.Tree().Root() : session_.Tree().FindNode(path);
  // A path the new records lack leaves the folder shown as it was.
  if (!node) return;
  ShowFolder(node);
  // The current tree item goes to the top of the tree.
  tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtTop);
}

// Activation may come from any column of the details view; the node lives in column 0.
void CMainFrame::OnListActivated(const QModelIndex& index) {
  OpenEntry(ArchiveModel::NodeAt(index.siblingAtColumn(0)));
}

// Opens an entry: ".." goes up, a folder is shown, and a file is extracted to a temporary copy
// that is then opened with the desktop.
void CMainFrame::OpenEntry(ArchiveItemNode* node) {
  if (!node) return;
  // The ".." row goes up instead.
  if (node->GetKind() == kParentLinkNode) {
    GoUp();
    return;
  }
  // A folder is shown in the list instead.
  if (node->IsFolder()) {
    ShowFolder(node);
    return;
  }
  // A pipe's copy would be a pipe, which the desktop's opener fails on without a word: said
  // here, as for an entry whose extraction fails.
  const auto sayNotRegular = [&] {
    ui_->Message(this, ResultCodeText(ERROR_BAD_FILE_TYPE) + QStringLiteral("\n\n") + Q(DisplayPathOf(node->GetPath())),
                 kMessageError);
  };
  // A special item is refused before anything is extracted.
  if (session_.SpecialItemOfEntry(*node) != ESpecialItem::kNone) {
    sayNotRegular();
    return;
  }
  // Receives the path of the extracted copy.
  std::wstring extracted;
  ExtractJob job;
  job.kind = kJobExtract;
  JobResult result;
  // The security filter holds for an entry opened as for one extracted, and asks once, before
  // the opening, naming the entry: the copy in the program's own temporary folder runs nothing.
  std::vector<std::wstring> blocked;
  // The list of blocked extensions from the settings.
  settings_.GetBlockedExtensions(blocked);
  unsigned extractedMode = 0;
  // The job's work is one extraction of this node into the temporary folder.
  job.call = [&](ExtractJob&, IExtractProgress& progress) {
    result = session_.ExtractItemToTemp(node, extracted, &progress, nullptr, &extractedMode);
    return result.code;
  };
  {
    // The dialog runs the job and is gone before the result is read.
    CExtractProgressDlg dialog(job, this, *ui_);
    dialog.RunAndWait();
    // A cancel noted by the job or the dialog marks the result cancelled.
    if (JobWasCancelled(job, dialog)) result.cancelled = true;
  }
  // A cancel or a shown failure ends here, and no copy is opened.
  if (result.cancelled || !ShowResult(result)) return;
  const QString path = Q(extracted);
  unsigned madeMode = 0;
  // 0170000 masks the file type and 0100000 is a regular file. When the mode cannot be read, the
  // check is skipped.
  if (winplat::GetUnixMode(extracted, &madeMode) && (madeMode & 0170000) != 0100000) {
    // What came out is no regular file (a pipe the listing did not call one): said the same way.
    DeleteFileW(extracted.c_str());
    sayNotRegular();
    return;
  }
  // The stored attributes and the mode the extraction gave are combined, so an execute bit from
  // either counts.
  const unsigned mode = UnixModeOf(node->GetAttributes()) | extractedMode;
  // One question, naming the entry as the archive holds it: the filter's, for a blocked
  // extension or a program by its execute bit; else the warning before anything runnable.
  bool forAll = false;
  bool open = true;
  // The filter's question comes first; the runnable warning only when the filter has nothing
  // against the file.
  if (HasBlockedExtension(node->GetFileName(), blocked) || NeedsExecutableWarning(node->GetFileName(), mode, blocked))
    open = ui_->ConfirmBlockedFile(this, Q(DisplayPathOf(node->GetPath())), forAll);
  else if (IsRunnableFile(path, mode))
    open = ui_->Message(this, KeyQText(L"ALRT_WIND_RUN_DES01").replace(QStringLiteral("%s"), Q(node->GetFileName())),
                        kMessageYesNoDefaultNo) == kAnswerYes;
  // A refusal from either question ends here.
  if (!open) {
    // Refused: the copy does not stay about.
    DeleteFileW(extracted.c_str());
    return;
  }
  // An opened copy stays in the temporary folder, as the desktop's program reads it from there.
  if (!ui_->OpenWithDesktop(path)) SayFailed(L"ALRT_WIND_OPEN_DES02", Q(DisplayPathOf(node->GetPath())));
}

// Shows an error whose text key takes the subject in place of %s.
void CMainFrame::SayFailed(const wchar_t* key, const QString& subject) {
  ui_->Message(this, KeyQText(key).replace(QStringLiteral("%s"), subject), kMessageError);
}

namespace {

// A helper process that the window watches: the handle is closed with it.
class HelperWatch : public QObject {
 public:
  // Takes over the handle; the parent (the window) deletes the watch at the latest when it ends.
  HelperWatch(HANDLE helper, QObject* parent) : QObject(parent), helper_(helper) {}
  // The handle is closed with the watch.
  ~HelperWatch() override { CloseHandle(helper_); }
  HANDLE Helper() const { return helper_; }

 private:
  // The helper's process handle.
  HANDLE helper_;
};

// How often a helper is checked for having ended.
constexpr int kHelperPollMillis = 50;

}  // namespace

// Starts a helper process to mail the open archive and reports a failure when the helper ends.
void CMainFrame::MailArchive() {
  const QString archive = Q(session_.UserPath());
  HANDLE helper = StartMailHelper(session_.UserPath());
  // A helper that did not start is reported at once.
  if (!helper) {
    SayFailed(L"ALRT_WIND_MAIL_DES01", archive);
    return;
  }
  // The helper may look for a mail program for seconds before it fails, and a program it
  // found may keep it running: the window goes on meanwhile, each try watched on its own.
  auto* watch = new HelperWatch(helper, this);
  // The timer is the watch's child, so it goes with the watch.
  auto* poll = new QTimer(watch);
  // Runs every poll until the helper has ended.
  connect(poll, &QTimer::timeout, watch, [this, watch, poll, archive] {
    // A zero wait only asks whether the helper has ended, and never blocks.
    if (WaitForSingleObject(watch->Helper(), 0) != WAIT_OBJECT_0) return;
    poll->stop();  // the message below may wait for the user, with events running
    // The exit is read before the handle goes with the watch.
    const bool sent = MailHelperSucceeded(watch->Helper());
    // Deleted later, as this runs inside the watch's own timer.
    watch->deleteLater();
    if (!sent) SayFailed(L"ALRT_WIND_MAIL_DES01", archive);
  });
  // Each mail attempt has its own watch and timer.
  poll->start(kHelperPollMillis);
}

// ---- Operations ----

bool CMainFrame::ShowResult(const JobResult& result) {
  // A cancel shows nothing and counts as no success.
  if (result.cancelled) return false;
  // The rows as the problems dialog lays them out: the archive, then the entry in it. An error
  // about the archive itself has no entry.
  CErrorListImpl errors;
  // The state is passed on to the problems list.
  errors.SetState(result.state);
  // While opening, no archive is open yet, so the path being opened names the rows.
  const std::wstring archive = archiveOpen_ ? session_.UserPath() : openingPath_;
  for (size_t i = 0; i < result.errors.size(); ++i) {
    const auto& [code, name] = result.errors[i];
    // Contexts are matched to errors by position and may be fewer; a missing or empty one is the
    // archive.
    std::wstring context = i < result.contexts.size() ? result.contexts[i] : std::wstring();
    // An empty context means the archive itself.
    if (context.empty()) context = archive;
    // An entry's own failure names the entry, though it is called as the archive is.
    const bool aboutArchive =
        !archive.empty() && (name == archive || name == FileNameOf(archive)) && !IsEntryFailure(code);
    // Each row's context is the file name of its archive.
    errors.SetContext(FileNameOf(context).c_str());
    // Example: with "/a/b.zip" open, an error named "b.zip" whose code is no entry failure is
    // listed with no entry.
    errors.Add(code, aboutArchive ? L"" : name.c_str());
  }
  // True only when the result display reports 1; callers take that as success.
  return ShowOperationResult(result.code, errors, true, this, *ui_, Q(archive)) == 1;
}

// Extracts everything, or the selection expanded to its entries.
bool CMainFrame::ExtractTo(const QString& target, bool all, uint32_t overwriteMode, bool* everyEntry) {
  std::vector<uint32_t> indices;
  // A selection that expands to nothing gives the same empty list, and empty base, as extracting
  // everything.
  if (!all) indices = ArchiveSession::ExpandSelection(SelectedNodes());
  // The shown folder's path goes with the selection as its base.
  const std::wstring base = indices.empty() || !currentFolder_ ? std::wstring() : currentFolder_->GetPath();
  return ExtractItems(target, base, indices, overwriteMode, everyEntry);
}

// Runs one extraction job and shows its result.
bool CMainFrame::ExtractItems(const QString& target, const std::wstring& basePath, const std::vector<uint32_t>& indices,
                              uint32_t overwriteMode, bool* everyEntry) {
  ExtractJob job;
  job.kind = kJobExtract;
  job.engine = &engine_;
  job.target = target.toStdWString();
  job.basePath = basePath;
  job.indices = indices;
  // The overwrite mode from the caller, such as OVERWRITE_ASK from the context menu.
  job.options.SetOverwriteMode(overwriteMode);
  job.settings = &settings_;
  const bool succeeded = ShowResult(RunExtractJob(job));
  // Optional: only CommandExtract asks whether every entry came out.
  if (everyEntry) *everyEntry = ExtractionTookEveryEntry(job, succeeded);
  return succeeded;
}

// Runs a job that changes the archive inside the archive progress dialog.
JobResult CMainFrame::RunCompressJob(uint32_t kind, const std::function<JobResult(ICompressProgress*)>& work) {
  // A changing job may free the engine's records that the views draw from: no drawing of the
  // views meanwhile; the progress dialog draws and takes the user's input.
  splitter_->setUpdatesEnabled(false);
  // The view drawing comes back after the job, whatever its result.
  const JobResult result = RunInArchiveProgress(kind, this, *ui_, work);
  splitter_->setUpdatesEnabled(true);
  return result;
}

// Runs an extraction or test job and collects its result.
JobResult CMainFrame::RunExtractJob(ExtractJob& job) {
  // Extracting and testing leave the engine's records alone: the window keeps drawing.
  CExtractProgressDlg dialog(job, this, *ui_);
  dialog.RunAndWait();
  // The dialog has ended, so the job's result and errors are final here.
  JobResult result = ArchiveSession::MakeResult(job.result, job.errors);
  // A cancel by the dialog overrides whatever the job returned.
  if (JobWasCancelled(job, dialog)) result.cancelled = true;
  return result;
}

// Tests the selected entries; with nothing selected the index list is empty.
void CMainFrame::TestArchive() {
  // The selection expanded to its entries.
  const std::vector<uint32_t> indices = ArchiveSession::ExpandSelection(SelectedNodes());
  ExtractJob job;
  job.kind = kJobTest;
  job.engine = &engine_;
  job.indices = indices;
  const JobResult result = RunExtractJob(job);
  // A passed test is told with a message of its own; a failure is shown by ShowResult.
  if (ShowResult(result)) ui_->Message(this, KeyQText(L"COMP_ERRO_RSLT_OKAY_DES01"), kMessageInformation);
}

// Reopens the archive and shows the folder at `folderPath`.
void CMainFrame::ReopenAt(const std::wstring& folderPath) {
  // The engine's path is preferred; the user's path is used when the engine has none.
  const std::wstring path = session_.EnginePath().empty() ? session_.UserPath() : session_.EnginePath();
  OpenArchive(Q(path));
  // If that folder is gone, the root that the opening showed stays.
  SelectFolder(folderPath);
}

// Deletes the selected entries after a question, then reopens the archive at the same folder.
void CMainFrame::DeleteSelected() {
  const std::vector<ArchiveItemNode*> nodes = SelectedNodes();
  const int rows = model_->rowCount(model_->IndexOf(currentFolder_));
  // Everything is selected only at the root, when every row of the root is selected.
  const bool everything =
      currentFolder_ && currentFolder_->IsRoot() && rows > 0 && static_cast<int>(nodes.size()) == rows;
  const std::vector<uint32_t> indices = ArchiveSession::ExpandSelection(nodes);
  // A selection with no entries (".." alone) asks nothing.
  if (indices.empty()) return;
  // Nothing is deleted without a Yes.
  if (ui_->Message(this, KeyQText(L"ALRT_WIND_DES01"), kMessageYesNo) != kAnswerYes) return;
  // Taken before the job, which frees the node currentFolder_ points to.
  const std::wstring folder = currentFolder_ ? currentFolder_->GetPath() : std::wstring();
  // Taken before the job, for the trash below.
  const std::wstring archive = session_.EnginePath();
  const JobResult result = RunCompressJob(kJobDelete, [&](ICompressProgress* p) { return session_.Delete(indices, p); });
  if (result.cancelled) return;
  // Only a deletion that succeeded and took everything sends the archive to the trash.
  if (ShowResult(result) && everything) {
    // The archive would be left empty: it goes to the trash, where it can still be found.
    CloseArchive();
    // The archive is closed first, so it goes to the trash while nothing holds it open.
    DeleteToRecycleBin(nullptr, archive, true);
    return;
  }
  // Otherwise the archive is reopened at the folder it was showing.
  ReopenAt(folder);
}

// Starts the in-place editor on the first selected entry's name.
void CMainFrame::CommandRename() {
  const std::vector<ArchiveItemNode*> nodes = SelectedNodes();
  // Nothing to rename: no selection, ".." on top, or an archive that cannot be changed.
  if (nodes.empty() || nodes.front()->GetKind() == kParentLinkNode || !updatable_) return;
  QAbstractItemView* view = ActiveList();
  const QModelIndex index = model_->IndexOf(nodes.front());
  // Set before the editor opens; OnRenameRequested clears it when a name comes back.
  renameByCommand_ = true;
  view->setCurrentIndex(index);
  // The model raises renameRequested when the edit is committed.
  view->edit(index);
}

// Takes a committed name from the editor and renames the entry once the editor has closed.
void CMainFrame::OnRenameRequested(ArchiveItemNode* node, const QString& text) {
  renameByCommand_ = false;
  // Spaces around the typed name are dropped.
  const QString name = text.trimmed();
  // An unchanged name does nothing.
  if (name == Q(node->GetFileName())) return;
  // An invalid name is refused without any job.
  if (!IsValidFileName(name.toStdWString())) {
    // Said once the editor has closed; the entry keeps its name.
    QMetaObject::invokeMethod(
        this, [this, text] { SayFailed(L"EDIT_RENM_DES01", text); }, Qt::QueuedConnection);
    return;
  }
  // After the editor has closed: the rename reopens the archive and replaces the model, so the
  // entry is looked up again by its path.
  const std::wstring path = node->GetPath();
  // Queued, so the rename runs after the editor has let go of the model.
  QMetaObject::invokeMethod(
      this,
      [this, path, name] {
        // An entry no longer found by its path is not renamed.
        if (ArchiveItemNode* entry = session_.Tree().FindNode(path)) RenameEntryTo(entry, name);
      },
      Qt::QueuedConnection);
}

// Renames an entry in the archive, then reopens at the same folder.
void CMainFrame::RenameEntryTo(ArchiveItemNode* node, const QString& newName) {
  // Taken before the job frees the folder's node.
  const std::wstring folder = currentFolder_ ? currentFolder_->GetPath() : std::wstring();
  const JobResult result = RunCompressJob(kJobRename, [&](ICompressProgress* p) { return session_.Rename(node, newName.toStdWString(), p); });
  // A name already taken in the folder is told and nothing is reopened.
  if (result.code == kRenameTaken) {
    // Example: folder "docs" and the name "a.txt" name "docs\a.txt" before DisplayPathOf turns it
    // into the shown path.
    const std::wstring taken = (folder.empty() ? std::wstring() : folder + L"\\") + winplat::ItemPartOf(newName.toStdWString());
    ui_->Message(this, KeyQText(L"EDIT_ADDD_DUPL_DES01") + QStringLiteral("\n\n") + Q(DisplayPathOf(taken)),
                 kMessageError);
    return;
  }
  if (result.cancelled) return;
  ShowResult(result);
  // Reopened whether or not the rename succeeded, since a job that ran may have changed the
  // archive.
  OpenArchive(Q(session_.UserPath()));
  SelectFolder(folder);
}

// Adds files into the shown folder of the open archive, with an optional password.
void CMainFrame::AddFiles(const QStringList& paths, const QString& password, int encryption) {
  if (paths.isEmpty()) return;
  std::vector<std::wstring> list;
  for (const QString& path : paths) list.push_back(path.toStdWString());
  CompressJob job;
  job.engine = &engine_;
  // The defaults depend on whether the open archive is 7z.
  job.options.UseDefaults(session_.FormatId() == ARCHIVE_FORMAT_7Z);
  // Without a password the job keeps its default encryption.
  if (!password.isEmpty()) {
    std::wstring text = password.toStdWString();
    job.options.SetPassword(text);
    // The local copy of the password is wiped once it has been handed over.
    winplat::WipeMemory(text.data(), text.size() * sizeof(wchar_t));
    // The encryption method is set only with a password.
    job.options.encryption = static_cast<uint32_t>(encryption);
  }
  // The files go into the shown folder of the open archive.
  RunAdd([&] { return RunAddJob(job, session_.Tree(), ShownFolderPath(), list, JobContextHere()); });
}

// The root's path, or empty with no folder shown.
std::wstring CMainFrame::ShownFolderPath() const {
  return currentFolder_ ? currentFolder_->GetPath() : std::wstring();
}

// Runs an adding job and reopens the archive at the folder that was shown.
void CMainFrame::RunAdd(const std::function<JobOutcome()>& job) {
  // Taken before the job frees the records.
  const std::wstring folder = ShownFolderPath();
  // The job frees the engine's records that the views draw from: no drawing of the views
  // meanwhile; the progress dialogs draw and take the user's input.
  splitter_->setUpdatesEnabled(false);
  const JobOutcome outcome = job();
  splitter_->setUpdatesEnabled(true);
  // A job that ran (even one cut short) may have changed the archive.
  if (outcome.ran) ReopenAt(folder);
}

// Adds files through the compress dialog in add mode, into the open archive.
void CMainFrame::CommandAdd() {
  NewArchiveRequest request;
  // The dialog starts from the open archive's own path.
  request.archivePath = Q(session_.UserPath());
  request.addMode = true;
  request.sevenZip = session_.FormatId() == ARCHIVE_FORMAT_7Z;
  // Nothing is given as sources: the files are chosen in the dialog.
  if (!ui_->AskNewArchive(this, settings_, {}, request)) return;
  // The entries are copied into pointers the job owns, so they outlive the request.
  std::vector<std::unique_ptr<ArchiveEntry>> entries;
  for (ArchiveEntry& entry : request.entries) entries.push_back(std::make_unique<ArchiveEntry>(entry));
  CompressJob job;
  job.engine = &engine_;
  job.options = std::move(request.options);
  // The entries are moved into the job's call.
  RunAdd([&] { return RunAddJob(job, session_.Tree(), ShownFolderPath(), std::move(entries), JobContextHere()); });
}

// Asks where to extract and what, extracts, then may open the target and trash the archive.
void CMainFrame::CommandExtract() {
  QString start = ArchiveFolder();
  if (IsOwnTempName(QFileInfo(start).fileName().toStdWString()))
    start = settings_.myFolder.empty() ? Q(GetDocumentsFolder()) : Q(settings_.myFolder);
  // The start folder goes into the request as its target.
  ExtractRequest request;
  request.target = start;
  // Scope 1 (the selection) is preset when something is selected, else 0 (everything).
  request.scope = SelectedNodes().empty() ? 0 : 1;
  // A cancel or an empty target does nothing, and the history is not touched.
  if (!ui_->AskExtract(this, settings_, request) || request.target.isEmpty()) return;
  settings_.SaveExtractHistory(request.target.toStdWString());
  const QString target = ExtractTargetOf(request, ArchiveTitle());
  // Taken while the archive is open; CloseArchive below would lose the list.
  const std::vector<OpenedFile> archiveFiles = session_.OpenedFiles();
  const bool all = request.scope == 0;
  // The count the result dialog names, taken before extracting.
  const uint64_t handled = all ? session_.FileCount() : ArchiveSession::CountFiles(SelectedNodes());
  bool everyEntry = false;
  // A failed extraction opens nothing and deletes nothing.
  if (!ExtractTo(target, all, request.overwriteMode, &everyEntry)) return;
  // With the result dialog enabled, its OK opens the folder; without it, the request's switch
  // decides.
  const bool open = settings_.showResult ? ui_->ShowExtractResult(this, target, static_cast<unsigned>(handled))
                                         : request.openFolder;
  if (open && !ui_->OpenWithDesktop(target)) SayFailed(L"ALRT_WIND_OPEN_DES01", target);
  // Only when asked for and every entry came out.
  if (request.deleteAfterwards && everyEntry) {
    // The archive, every volume of it, goes to the trash, where it can still be found: the
    // files that were opened, never another that took a name since. Only after every entry
    // came out: a part, a failure or a skipped item leaves entries only the archive holds.
    CloseArchive();
    DeleteArchiveFiles(archiveFiles);
  }
}

// Converts the open archive into a self-extracting one, as the dialog asks.
void CMainFrame::CommandConvert() {
  ConvertSfxChoice choice;
  // A cancel or an empty output name does nothing.
  if (!ui_->AskConvertSfx(this, Q(session_.UserPath()), choice) || choice.output.isEmpty()) return;
  // The folder goes with the conversion only in the silent mode.
  const JobResult result = RunCompressJob(kJobConvertSfx, [&](ICompressProgress* p) {
    return session_.ConvertSfx(choice.output.toStdWString(), choice.title.toStdWString(),
                               choice.silent ? choice.folder.toStdWString() : std::wstring(), choice.silent, p);
  });
  ShowResult(result);
}

// One selected file gets the entry dialog; anything else, including no selection, a folder or
// several entries, gets the archive's properties.
void CMainFrame::CommandProperties() {
  const std::vector<ArchiveItemNode*> nodes = SelectedNodes();
  // Only a single selected file that is not ".." counts as an entry.
  if (nodes.size() == 1 && nodes.front()->GetKind() != kParentLinkNode && !nodes.front()->IsFolder()) {
    ArchiveItemNode* node = nodes.front();
    QStringList lines;
    // Columns 1 on, as the list shows them; column 0 is the name, which goes into the heading.
    for (int column = 1; column < kListColumnCount; ++column) {
      const QString cell = model_->CellText(*node, column);
      // A CRC the archive does not keep is no line at all, never "00000000".
      if (column == kColumnCrc && cell.isEmpty()) continue;
      // Each line is "title: text".
      lines << model_->headerData(column, Qt::Horizontal).toString() + QStringLiteral(": ") + cell;
    }
    // The list's columns 1 to 11 in the entry dialog's value controls.
    static const int kEntryFields[kListColumnCount] = {0,    kPropSize, kPropPacked, kPropRatio, kPropType, kPropModified,
                                                       kPropLocation, kPropComment, kPropAttributes, kPropCrc,
                                                       kPropMethod, kPropEncrypted};
    // Set before ShowProperties reads it.
    ui_->entryProperties = true;
    ui_->propertyFields = {{kPropHeading, Q(DisplayPathOf(node->GetPath()))}};
    // Each list column goes to its field through kEntryFields; index 0 is not used.
    for (int column = 1; column < kListColumnCount; ++column)
      ui_->propertyFields[kEntryFields[column]] = model_->CellText(*node, column);
    // The dialog says every field, where the list may leave a cell empty; sizes as everywhere.
    if (node->SizeStored()) ui_->propertyFields[kPropSize] = ByteSizeText(node->GetSize());
    // An empty packed cell (as in tar archives) stays empty; otherwise it is the packed size in
    // the common size format.
    if (!ui_->propertyFields[kPropPacked].isEmpty()) ui_->propertyFields[kPropPacked] = ByteSizeText(node->GetPackedSize());
    // Encryption is always said, as yes or no text.
    ui_->propertyFields[kPropEncrypted] = KeyQText(node->IsEncrypted() ? L"VIEW_LIST_TXT01" : L"VIEW_LIST_TXT02");
    // Attributes that the list leaves empty are shown as "-".
    if (ui_->propertyFields[kPropAttributes].isEmpty())
      ui_->propertyFields[kPropAttributes] = QStringLiteral("-");
    ui_->ShowProperties(this, Q(node->GetFileName()), lines);
    return;
  }
  // The archive's properties are read into this record.
  ArchiveProperty property{};
  // Without the archive's properties no dialog shows.
  if (!session_.GetProperties(property)) return;
  // Null values from the property record become empty texts.
  auto text = [](const wchar_t* value) { return value ? Q(value) : QString(); };
  // Where the archive does not store every file's size (a plain .bz2 or .Z), their total is
  // unknown: no size and no ratio, as the entry's own size is left blank.
  bool sizesStored = true;
  // Only whether every size is stored is asked for here, not the count or the bytes.
  ArchiveSession::CountFiles({session_.Tree().Root()}, nullptr, &sizesStored);
  // An unknown total shows an empty size.
  const QString size = sizesStored ? ByteSizeText(property.totalSize) : QString();
  // The ratio is ComputeRatio's number with a percent sign, left empty when sizes are unknown.
  const QString ratio = sizesStored ? QString::number(ComputeRatio(property.totalSize, property.totalPackedSize)) +
                                          QLatin1Char('%')
                                    : QString();
  // The lines follow a fixed order; FrameUi's dialog reads the fields instead.
  const QStringList lines{ArchiveTitle(),
                          text(property.formatName),
                          text(property.folder),
                          Q(FormatLocalFileTime(property.creation)),
                          Q(FormatLocalFileTime(property.lastWrite)),
                          Q(FormatLocalFileTime(property.lastAccess)),
                          size,
                          ByteSizeText(property.totalPackedSize),
                          ratio,
                          text(property.comment)};
  // The archive's fields, not an entry's.
  ui_->entryProperties = false;
  ui_->propertyFields = {{kPropHeading, Q(session_.UserPath())},
                         {kPropType, model_->Types().TypeName(ArchiveTitle(), false)},
                         {kPropLocation, ArchiveFolder()},
                         {kPropFormat, text(property.formatName)},
                         {kPropModified, Q(FormatLocalFileTime(property.lastWrite))},
                         {kPropFiles, QString::number(session_.FileCount())},
                         {kPropSize, size},
                         {kPropPacked, ByteSizeText(property.totalPackedSize)},
                         {kPropRatio, ratio},
                         {kPropComment, text(property.comment)}};
  // The dialog is titled with the archive's name.
  ui_->ShowProperties(this, ArchiveTitle(), lines);
}

// A new archive with no path offered: the dialog names it.
void CMainFrame::CommandNewArchive(const QStringList& sources) { CreateArchiveFrom(sources, {}); }

// Makes a new archive from the compress dialog, then opens it, using the password just typed.
void CMainFrame::CreateArchiveFrom(const QStringList& sources, const QString& archivePath) {
  NewArchiveRequest request;
  request.archivePath = archivePath;
  // Holds the password of the last job that ran, out of the request's options.
  winplat::CSecret password;
  // Runs from inside the dialog or after it.
  request.make = [&](QWidget* owner) {
    // The open archive stays open unless the job writes over it (OnArchiveWritten).
    password.Clear();
    // The password is copied into the sealed room, at most kPasswordRoom characters.
    if (request.options.HasPassword()) {
      wchar_t* room = password.Room(kPasswordRoom);
      request.options.GetPassword(room, kPasswordRoom);
      password.Seal();
    }
    // The context's parent becomes the dialog, or the window when run after it.
    JobContext context = JobContextHere();
    // The job's questions come above whoever asked.
    context.parent = owner;
    return RunNewArchiveJob(engine_, request, context).ok;
  };
  // A cancel ends here, and the password is dropped with the local secret.
  if (!ui_->AskNewArchive(this, settings_, sources, request)) return;
  // The password just typed opens what it locked (encrypted names) without being asked again.
  knownPassword_ = std::move(password);
  // Absolute, to match openingPath_, which OpenArchive makes absolute too.
  knownPasswordPath_ = QFileInfo(request.archivePath).absoluteFilePath().toStdWString();
  // The archive is opened by the path the job left in the request.
  OpenArchive(request.archivePath);
  // Cleared whether or not the callback used it.
  knownPassword_.Clear();
  knownPasswordPath_.clear();
}

// The context every job from this window runs with.
JobContext CMainFrame::JobContextHere() {
  JobContext context;
  context.parent = this;
  context.questions = ui_.get();
  context.display = ui_.get();
  // The job calls this before it writes over an archive.
  context.archiveWritten = [this](const std::wstring& path) { OnArchiveWritten(Q(path)); };
  return context;
}

// Closes the open archive when a job is about to write over it.
void CMainFrame::OnArchiveWritten(const QString& path) {
  // The job is about to replace the open archive: let go of it first.
  if (!archiveOpen_) return;
  // Made absolute to compare with the open paths.
  const QString written = QFileInfo(path).absoluteFilePath();
  // Both the engine's path and the user's path are compared.
  for (const std::wstring& open : {session_.EnginePath(), session_.UserPath()})
    if (written == QFileInfo(Q(open)).absoluteFilePath() ||
        written + QStringLiteral(".001") == QFileInfo(Q(open)).absoluteFilePath()) {
      // Example: writing "x.zip" while "x.zip.001" is open closes it, as does writing the open
      // path itself.
      CloseArchive();
      return;
    }
}

// Rebuilds the recent list each time it opens.
void CMainFrame::RefillRecentMenu() {
  recentMenu_->clear();
  // The store lays the items out: each archive's file name; its whole path shows as the tip.
  MenuItems items;
  // The store fills the items.
  settings_.recents.FillMenu(items);
  for (const MenuItem& item : items) {
    QAction* action = recentMenu_->addAction(Q(item.text));
    // Items the store marks grey or disabled show as disabled with no path.
    if (item.flags & (kMenuGrayed | kMenuDisabled)) {
      action->setEnabled(false);
      continue;
    }
    // The path is fixed when the menu is filled.
    const QString path = Q(settings_.recents.GetPathByCommand(item.id));
    action->setToolTip(path);
    action->setStatusTip(path);
    // Each item opens the path it was filled with.
    connect(action, &QAction::triggered, this, [this, path] { OpenArchive(path); });
  }
  // The paths show as tips on hover.
  recentMenu_->setToolTipsVisible(true);
  recentMenu_->addSeparator();
  // The clearing item always comes last, after a separator.
  recentMenu_->addAction(actions_[kCmdClearRecent]);
}

// Rebuilds the favourites menu: the two fixed actions, then one action per favourite.
void CMainFrame::RefillFavoritesMenu() {
  favoritesMenu_->clear();
  favoritesMenu_->addAction(actions_[kCmdAddFavorite]);
  favoritesMenu_->addAction(actions_[kCmdOrganizeFavorites]);
  // The store lays the items out: "&position folder\tAlt+hot key", each answering to its own
  // hot key, so a favourite keeps its key when the list is reordered.
  MenuItems items(2);
  // The store fills from the third place on.
  settings_.favorites.FillMenu(items);
  // Only the items from the third on become menu entries; the first two places are left for the
  // fixed actions above.
  for (size_t i = 2; i < items.size(); ++i) {
    if (items[i].flags & kMenuSeparator) {
      favoritesMenu_->addSeparator();
      continue;
    }
    const std::wstring& text = items[i].text;
    // The text before the tab is the item's label, the part after it its shortcut.
    const size_t tab = text.find(L'\t');
    QAction* action = favoritesMenu_->addAction(Q(text.substr(0, tab)));
    // Without a tab the favourite has no shortcut.
    if (tab != std::wstring::npos) action->setShortcut(QKeySequence(Q(text.substr(tab + 1))));
    // The command number, looked up again when the item is triggered.
    const UINT command = items[i].id;
    const QString path = Q(settings_.favorites.GetPathByCommand(command));
    action->setToolTip(path);
    action->setStatusTip(path);
    // The command, not the path, is kept for later.
    connect(action, &QAction::triggered, this, [this, command] {
      // Looked up again when triggered: a favourite gone meanwhile gives an empty path and nothing
      // opens.
      const std::wstring path = settings_.favorites.GetPathByCommand(command);
      if (!path.empty()) OpenArchive(Q(path));
    });
  }
}

// Shows the context menu for the open or closed state, at the click.
void CMainFrame::ShowContextMenu(const QPoint& at) {
  // These menus were made after the aboutToShow hookup, so the commands are refreshed here.
  UpdateCommands();
  // With no sending widget (a direct call), the menu opens at the cursor.
  QWidget* view = qobject_cast<QWidget*>(sender());
  (archiveOpen_ ? contextOpen_ : contextNoOpen_)->popup(view ? view->mapToGlobal(at) : QCursor::pos());
}

// Shows the column menu at the header's click.
void CMainFrame::ShowColumnMenu(const QPoint& at) {
  UpdateCommands();
  columnMenu_->popup(details_->header()->mapToGlobal(at));
}

// Runs a command only when QueryCommand enables it.
void CMainFrame::RunCommand(unsigned id) {
  // The same gate as the marks, so a shortcut or proxy button of a disabled command does nothing.
  if (!QueryCommand(id, CurrentState()).enabled) return;
  switch (id) {
    case kCmdNewArchive:
      CommandNewArchive();
      return;
    case kCmdOpenArchive: {
      const QString path = ui_->PickArchiveToOpen(this);
      if (!path.isEmpty()) OpenArchive(path);
      return;
    }
    case kCmdCloseArchive:
      CloseArchive();
      return;
    case kCmdMailArchive:
      MailArchive();
      return;
    case kCmdProperties:
      CommandProperties();
      return;
    case kCmdClearRecent:
      settings_.recents.Clear();
      settings_.recents.Save();
      return;
    case kCmdExit:
      close();
      return;
    case kCmdExtract:
      CommandExtract();
      return;
    case kCmdOpenEntry: {
      const auto nodes = SelectedNodes();
      if (!nodes.empty()) OpenEntry(nodes.front());
      return;
    }
    case kCmdAddFiles:
      CommandAdd();
      return;
    case kCmdDelete:
      DeleteSelected();
      return;
    case kCmdRename:
      CommandRename();
      return;
    case kCmdCopy:
      transfer_->Copy();
      return;
    case kCmdPaste:
      transfer_->Paste();
      return;
    case kCmdSettings:
      CommandSettings();
      return;
    case kCmdAddFavorite:
      CommandAddFavorite();
      return;
    case kCmdOrganizeFavorites:
      CommandOrganizeFavorites();
      return;
    case kCmdCheckUpdate:
      StartUpdateCheck(true);
      return;
    case kCmdSelectAll:
      ActiveList()->selectAll();
      return;
    case kCmdInvertSelection:
      InvertSelection();
      return;
    case kCmdConvertSfx:
      CommandConvert();
      return;
    case kCmdTest:
      TestArchive();
      return;
    case kCmdToolBar:
      // The bar is shown when hidden and hidden when shown, and the setting saved.
      toolBar_->setVisible(toolBar_->isHidden());
      settings_.toolBar = toolBar_->isHidden() ? 0 : 1;
      settings_.NoteChanges();
      // Bar toggles break rather than return, so the common UpdateCommands at the end moves their
      // checks.
      break;
    case kCmdStatusBar:
      statusBar()->setVisible(statusBar()->isHidden());
      settings_.statusBar = statusBar()->isHidden() ? 0 : 1;
      settings_.NoteChanges();
      break;
    case kCmdLargeIcons:
      SetListStyle(kStyleIcons);
      return;
    case kCmdListStyle:
      SetListStyle(kStyleList);
      return;
    case kCmdDetails:
      SetListStyle(kStyleDetails);
      return;
    case kCmdNextViewStyle:
      // Cycles through the three styles, which takes the three style values to be 0, 1 and 2.
      SetListStyle((listStyle_ + 1) % 3);
      return;
    case kCmdWebHelp:
      if (!ui_->OpenWithDesktop(Q(webHelpUrl_))) SayFailed(L"ALRT_WIND_OPEN_DES03", Q(webHelpUrl_));
      return;
    case kCmdHomePage:
      if (!ui_->OpenWithDesktop(Q(homePageUrl_))) SayFailed(L"ALRT_WIND_OPEN_DES03", Q(homePageUrl_));
      return;
    case kCmdAbout: {
      CAboutBox box(this);
      box.exec();
      return;
    }
    case kCmdExtractHere:
      // Extracts into the archive's own folder: everything when nothing is selected.
      ExtractTo(ArchiveFolder(), SelectedNodes().empty(), OVERWRITE_ASK);
      return;
    case kCmdExtractToNamed:
      // Into a folder named after the archive beside it, the overwrite question asked per file.
      ExtractTo(ArchiveFolder() + QLatin1Char('/') + Q(ArchiveFolderNameOf(ArchiveTitle().toStdWString())),
                SelectedNodes().empty(), OVERWRITE_ASK);
      return;
    default:
      break;
  }
  // The sort range includes its last id.
  if (id >= kCmdSortFirst && id <= kCmdSortLast) {
    const int column = settings_.GetColumnByCommand(id);
    if (column >= 0) SortByColumn(column);
  } else if (id >= kCmdColumnFirst && id < kCmdColumnLast) {
    // The column range stops before its last id.
    const int column = settings_.GetColumnByCommand(id);
    // The column's visibility is flipped by its command id.
    if (column >= 0) settings_.SetColumnVisible(id, !settings_.IsColumnVisible(id, true), true);
    ApplyColumns();
  }
  // Reached by the bar toggles, the column commands and unknown ids.
  UpdateCommands();
}

// ---- Window ----

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // Any resize of the details viewport restretches the name column.
  if (event->type() == QEvent::Resize && watched == details_->viewport()) StretchNameColumn();
  // Only keys in the two list views are caught.
  if (event->type() == QEvent::KeyPress && (watched == details_ || watched == icons_)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Queued, so the key event is done before the question and the job; returning true keeps the
    // view from acting on the key too.
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      QMetaObject::invokeMethod(
          this, [this] { RunCommand(kCmdDelete); }, Qt::QueuedConnection);
      // The view does not see the key.
      return true;
    }
    // Backspace goes up one folder, also queued.
    if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
      QMetaObject::invokeMethod(
          this, [this] { GoUp(); }, Qt::QueuedConnection);
      return true;
    }
  }
  // Everything else goes on to the window.
  return QMainWindow::eventFilter(watched, event);
}

// Saves the window's size and state before it closes.
void CMainFrame::closeEvent(QCloseEvent* event) {
  // The transfer learns first that the window is closing.
  transfer_->SetClosing(true);
  // A minimized window's geometry is not saved.
  if (!isMinimized()) {
    settings_.mainWndMaximized = isMaximized() ? 1 : 0;
    // A maximized window saves only its flag, so the last normal size stays.
    if (!isMaximized()) settings_.mainWnd = WindowRect{0, 0, width(), height()};
    settings_.NoteChanges();
  }
  QMainWindow::closeEvent(event);
}

// Creates the channel once and starts it listening; true when it listens.
bool CMainFrame::StartInstanceChannel() {
  // Made only once; later calls only listen.
  if (!channel_) {
    channel_ = new InstanceChannel(this);
    connect(channel_, &InstanceChannel::closeRequested, this, &CMainFrame::OnCloseRequest);
  }
  // Listen gives true when it already listens.
  return channel_->Listen();
}

// Closes the window on another archiver's request, unless a dialog is open.
void CMainFrame::OnCloseRequest() {
  // A dialog is open: the user is in the middle of something.
  if (QApplication::activeModalWidget()) return;
  // A visible dialog, modal or not, also means the user is busy, and the window stays.
  for (QDialog* dialog : findChildren<QDialog*>())
    if (dialog->isVisible()) return;
  // With no dialog open, the window closes as if by its own Exit.
  close();
}
