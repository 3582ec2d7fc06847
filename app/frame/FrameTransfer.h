// Entries leaving the main window by copy or drag, and files coming in by paste or drop.
// Outgoing entries are announced as names in a fresh temporary folder and extracted only when a
// receiver asks for the data (the clipboard and the drag answer on request); incoming files are
// opened, added or made into a new archive by the drop rules.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "DropRules.h"

class CMainFrame;
class Settings;
class QAbstractItemView;

// The private format another archiver recognises a copy of ours by.
inline constexpr char kFileNameMapFormat[] = "application/x-tazlo-filenamemap";

class CTransferMime : public QMimeData {
  Q_OBJECT
 public:
  // `extract` makes the announced files exist; it runs at most once.
  CTransferMime(const QStringList& files, std::function<bool()> extract);
  QStringList formats() const override;
  bool hasFormat(const QString& type) const override;
  int Extractions() const { return extractions_; }
  const QStringList& Files() const { return files_; }

 protected:
  // A failed extraction gives no data at all, so the receiver never gets names that do not exist.
  QVariant retrieveData(const QString& type, QMetaType metaType) const override;

 private:
  bool EnsureExtracted() const;

  QStringList files_;
  std::function<bool()> extract_;
  mutable int state_ = 0;  // 0 not asked yet, 1 extracted, -1 failed
  mutable int extractions_ = 0;
  mutable bool busy_ = false;
};

// The local files a drop or the clipboard names.
QStringList LocalPathsOf(const QMimeData* mime);

class CFrameTransfer : public QObject {
  Q_OBJECT
 public:
  CFrameTransfer(CMainFrame& frame, Settings& settings);

  // Clears, then takes the tree's folder or the list's selection; false when there is nothing.
  bool PrepareTransfer(bool fromTree);
  bool ExtractPrepared();
  const QStringList& Names() const { return names_; }
  const std::wstring& TempFolder() const { return tempFolder_; }
  void Clear();
  void SetClosing(bool closing) { closing_ = closing; }

  void Copy();
  void Paste();
  void StartDrag(bool fromTree);
  // Files that came in: acted upon once the current event is done.
  void TakeDroppedPaths(const QStringList& paths);
  void ActOnDroppedPaths();
  const QStringList& DroppedPaths() const { return dropped_; }
  CTransferMime* ClipboardSource() const { return clipboardMime_; }
  // Files on the clipboard that this window did not put there.
  bool ClipboardHasForeignFiles() const;

  // The views whose drags start here and whose drops come here.
  void WatchView(QAbstractItemView* view, bool isTree);
  static bool IsOwnDragRunning() { return ownDrag_; }

  // The drop dialog: false on Cancel; `choice`, password and encryption on OK.
  std::function<bool(const DropPlan& plan, int& choice, QString& password, int& encryption)> askDrop;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DropFacts GatherFacts() const;

  CMainFrame& frame_;
  Settings& settings_;
  std::vector<uint32_t> indices_;
  std::wstring basePath_;
  std::wstring tempFolder_;
  QStringList names_;
  QStringList dropped_;
  QPointer<CTransferMime> clipboardMime_;
  bool closing_ = false;
  bool dragFromTree_ = false;
  QPoint pressAt_;
  QObject* pressedIn_ = nullptr;
  std::vector<std::pair<QObject*, bool>> views_;
  static bool ownDrag_;
};
