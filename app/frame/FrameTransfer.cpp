#include "FrameTransfer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>
#include <algorithm>

#include "InfoDialogs.h"
#include "Localize.h"
#include "MainFrame.h"
#include "PathUtil.h"
#include "Settings.h"
#include "SysUtil.h"
#include "XdndFiles.h"
#include "util/AppText.h"
#include "util/AppUtil.h"
#include "winplat/itempath.h"

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
// What GNOME's and other file managers read when they paste files.
const QString kGnomeCopied = QStringLiteral("x-special/gnome-copied-files");

QByteArray UriListOf(const QStringList& files) {
  QByteArray list;
  for (const QString& file : files) list += QUrl::fromLocalFile(file).toEncoded() + "\r\n";
  return list;
}

// Over the window dropped on: a drop from another program leaves that program's window active.
bool DefaultAskDrop(QWidget* owner, const DropPlan& plan, int& choice, QString& password, int& encryption) {
  CDropActionDlg dialog(plan.sevenZip, plan.cannotAdd, plan.notAnArchive, plan.preselect, owner);
  if (dialog.DoModal() != kIdOk) return false;
  choice = dialog.Choice();
  password = dialog.Password();
  encryption = dialog.Encryption();
  return true;
}

}  // namespace

bool CFrameTransfer::ownDrag_ = false;

// ---- The data that leaves ----

CTransferMime::CTransferMime(const QStringList& files, std::function<bool()> extract)
    : files_(files), extract_(std::move(extract)) {}

QStringList CTransferMime::formats() const { return {kUriList, kGnomeCopied, QString::fromLatin1(kFileNameMapFormat)}; }

bool CTransferMime::hasFormat(const QString& type) const { return formats().contains(type); }

bool CTransferMime::EnsureExtracted() const {
  if (state_ == 0 && !busy_) {
    // A receiver may ask again while the progress window runs: it gets nothing until then.
    busy_ = true;
    ++extractions_;
    state_ = extract_ && extract_() ? 1 : -1;
    busy_ = false;
  }
  return state_ == 1;
}

QVariant CTransferMime::retrieveData(const QString& type, QMetaType) const {
  if (!hasFormat(type)) return {};
  if (!EnsureExtracted()) return {};
  if (type == kUriList) return UriListOf(files_);
  if (type == kGnomeCopied) return QByteArray("copy\n") + UriListOf(files_).replace("\r\n", "\n").trimmed();
  // The map itself carries nothing: asking for it is what makes the files exist.
  return QByteArray();
}

QStringList LocalPathsOf(const QMimeData* mime) {
  QStringList paths;
  if (!mime) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  return paths;
}

// ---- The frame's side ----

CFrameTransfer::CFrameTransfer(CMainFrame& frame, Settings& settings)
    : QObject(&frame), frame_(frame), settings_(settings) {
  askDrop = [this](const DropPlan& plan, int& choice, QString& password, int& encryption) {
    return DefaultAskDrop(&frame_, plan, choice, password, encryption);
  };
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { frame_.UpdateCommands(); });
}

bool CFrameTransfer::ClipboardHasForeignFiles() const {
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  // Only the list of formats is read here: another archiver extracts nothing for it.
  return mime && !(clipboardMime_ && mime == clipboardMime_.data()) && mime->hasFormat(kUriList);
}

void CFrameTransfer::Clear() {
  indices_.clear();
  basePath_.clear();
  tempFolder_.clear();
  names_.clear();
}

bool CFrameTransfer::PrepareTransfer(bool fromTree) {
  Clear();
  if (!frame_.IsArchiveOpen()) return false;
  std::vector<ArchiveItemNode*> nodes;
  if (fromTree) {
    ArchiveItemNode* folder = frame_.CurrentFolder();
    if (!folder || folder == frame_.Session().Tree().Root()) return false;
    nodes.push_back(folder);
    basePath_ = folder->GetFolderPath();
  } else {
    for (ArchiveItemNode* node : frame_.SelectedNodes())
      if (node->GetKind() != kParentLinkNode) nodes.push_back(node);
    basePath_ = frame_.CurrentFolder() ? frame_.CurrentFolder()->GetPath() : std::wstring();
  }
  indices_ = ArchiveSession::ExpandSelection(nodes);
  if (indices_.empty() || nodes.empty()) {
    Clear();
    return false;
  }
  tempFolder_ = CreateTempFolder();
  if (tempFolder_.empty()) {
    Clear();
    return false;
  }
  settings_.AddTempFolder(tempFolder_);
  for (ArchiveItemNode* node : nodes) {
    // The one path rule: a name that would land outside the folder is not announced.
    std::wstring path;
    if (winplat::ItemToDiskPath(tempFolder_, node->GetPath(), basePath_, node->IsFolder(), 0, &path) ==
            winplat::ItemPathVerdict::kOk &&
        path != tempFolder_)
      names_ << ToQString(path);
  }
  if (names_.isEmpty()) {
    Clear();
    return false;
  }
  return true;
}

bool CFrameTransfer::ExtractPrepared() {
  if (closing_ || tempFolder_.empty()) return false;
  return frame_.ExtractItems(ToQString(tempFolder_), basePath_, indices_, OVERWRITE_REPLACE);
}

void CFrameTransfer::Copy() {
  if (!PrepareTransfer(false)) return;
  // The clipboard may outlive the window.
  auto* mime = new CTransferMime(names_, [self = QPointer<CFrameTransfer>(this)] { return self && self->ExtractPrepared(); });
  clipboardMime_ = mime;
  QApplication::clipboard()->setMimeData(mime);
}

void CFrameTransfer::Paste() {
  QClipboard* clipboard = QApplication::clipboard();
  const QMimeData* mime = clipboard->mimeData();
  // Our own copy: nothing to do.
  if (!mime || (clipboardMime_ && mime == clipboardMime_.data())) return;
  // Asking another archiver for its files makes it extract them first.
  const QStringList paths = LocalPathsOf(mime);
  if (!paths.isEmpty()) TakeDroppedPaths(paths);
}

void CFrameTransfer::StartDrag(bool fromTree) {
  if (!PrepareTransfer(fromTree)) return;
  dragFromTree_ = fromTree;
  // A file manager asks for the files while the pointer moves over it, and again at the drop,
  // from inside the drag: an extraction with its progress window there never answers in time.
  // The files are made before the drag begins, and the drag only names them.
  if (!ExtractPrepared()) return;
  CXdndFiles::Offer(names_);
  auto* mime = new CTransferMime(names_, [] { return true; });
  auto* drag = new QDrag(&frame_);
  drag->setMimeData(mime);
  ownDrag_ = true;
  drag->exec(Qt::CopyAction, Qt::CopyAction);
  ownDrag_ = false;
}

void CFrameTransfer::TakeDroppedPaths(const QStringList& paths) {
  dropped_ = paths;
  QMetaObject::invokeMethod(this, &CFrameTransfer::ActOnDroppedPaths, Qt::QueuedConnection);
}

DropFacts CFrameTransfer::GatherFacts() const {
  DropFacts facts;
  facts.archiveOpen = frame_.IsArchiveOpen();
  if (facts.archiveOpen) {
    ArchiveSession& session = frame_.Session();
    facts.openIs7z = session.FormatId() == ARCHIVE_FORMAT_7Z;
    facts.updatable = session.IsUpdatable();
    facts.openPathExcluded = IsExcludedFileType(session.UserPath().c_str());
  }
  facts.count = static_cast<size_t>(dropped_.size());
  if (facts.count == 1) {
    const std::wstring path = dropped_.front().toStdWString();
    uint32_t format = 0;
    facts.singleKnownFormat =
        !QFileInfo(dropped_.front()).isDir() && GetArchiveFormatOfPath(frame_.Session().Engine(), path.c_str(), &format);
    facts.singleExcluded = IsExcludedFileType(path.c_str());
  }
  return facts;
}

void CFrameTransfer::ActOnDroppedPaths() {
  // Paths that went away meanwhile void the whole drop.
  if (std::any_of(dropped_.begin(), dropped_.end(),
                  [](const QString& path) { return !QFileInfo(path).exists() && !QFileInfo(path).isSymLink(); }))
    dropped_.clear();
  if (dropped_.isEmpty()) return;
  const QStringList paths = dropped_;
  const DropPlan plan = PlanDrop(GatherFacts());
  int choice = -1;
  QString password;
  int encryption = 0;
  switch (plan.action) {
    case DropAction::kNothing: return;
    case DropAction::kOpen: choice = kDropOpen; break;
    case DropAction::kNewArchive: choice = kDropNewArchive; break;
    case DropAction::kAskDialog:
      if (!askDrop || !askDrop(plan, choice, password, encryption)) return;
      break;
  }
  if (choice == kDropOpen) {
    frame_.OpenArchive(paths.front());
  } else if (choice == kDropAddToOpen) {
    frame_.AddFiles(paths, password, encryption);
  } else if (choice == kDropNewArchive) {
    std::vector<std::wstring> list;
    for (const QString& path : paths) list.push_back(path.toStdWString());
    const std::wstring archive =
        NewArchivePathForDrop(list, QFileInfo(paths.front()).isDir(), KeyText(L"FILE_ARCH_TXT03"));
    frame_.CreateArchiveFrom(paths, ToQString(archive));
  }
  password.fill(QLatin1Char(' '));
}

void CFrameTransfer::WatchView(QAbstractItemView* view, bool isTree) {
  view->setAcceptDrops(true);
  view->viewport()->setAcceptDrops(true);
  view->viewport()->installEventFilter(this);
  views_.push_back({view->viewport(), isTree});
}

bool CFrameTransfer::eventFilter(QObject* watched, QEvent* event) {
  bool isTree = false;
  bool known = false;
  for (const auto& [viewport, tree] : views_)
    if (viewport == watched) {
      known = true;
      isTree = tree;
    }
  if (!known) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) {
        pressAt_ = mouse->position().toPoint();
        pressedIn_ = watched;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (pressedIn_ == watched && (mouse->buttons() & Qt::LeftButton) &&
          (mouse->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        pressedIn_ = nullptr;
        StartDrag(isTree);
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease: pressedIn_ = nullptr; break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Never onto ourselves, and only files.
      if (ownDrag_ || !drag->mimeData()->hasUrls()) {
        drag->ignore();
      } else {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (ownDrag_) {
        drop->ignore();
        return true;
      }
      const QStringList paths = LocalPathsOf(drop->mimeData());
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      if (!paths.isEmpty()) TakeDroppedPaths(paths);
      return true;
    }
    default: break;
  }
  return QObject::eventFilter(watched, event);
}
