#include "BatchExtract.h"

#include <QString>
#include <algorithm>
#include <cwchar>

#include "ArchiveItemTree.h"
#include "CompressedHead.h"
#include "ExtractRules.h"
#include "JobDialogs.h"
#include "OperationCallback.h"
#include "OperationResult.h"
#include "PathUtil.h"
#include "Settings.h"
#include "WorkFolder.h"
#include "util/AppUtil.h"

namespace {

// Looks without asking anything: a password question gets the empty password. The engine asks
// the callback again in the listing that follows, and reports damage it finds then to the error
// list, so both live as long as the open archive.
bool OpenQuietly(CArchiveEngine& engine, const std::wstring& path, OperationCallback& quiet, CErrorListImpl& errors) {
  return engine.Open(path.c_str(), &quiet, &errors) == 0;
}

// The open archive's records as a tree; false when they cannot be read.
bool BuildTree(CArchiveEngine& engine, ArchiveItemTree& tree) {
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  if (engine.LoadAllItemInfo() != 0 || engine.GetAllItem(&items, &count) != 0) return false;
  tree.Build(items, count);
  return tree.Root() != nullptr;
}

// Everything lies in one folder at the top. Read from the records themselves: the engine's
// own answer counts items that are loaded only later.
bool IsOneTopFolder(CArchiveEngine& engine, const std::wstring& archive) {
  OperationCallback quiet;
  CErrorListImpl errors;
  if (!OpenQuietly(engine, archive, quiet, errors)) return false;
  ArchiveItemTree tree;
  const bool one = BuildTree(engine, tree) && tree.Root()->Files().GetCount() == 0 &&
                   tree.Root()->Folders().GetCount() == 1;
  tree.Reset();
  engine.Close();
  return one;
}

}  // namespace

InnerTarStep ExtractInnerTar(CArchiveEngine& engine, const std::wstring& archive, const Settings& settings,
                             QWidget* parent, JobQuestions& questions, ResultDisplay& display, std::wstring& tar) {
  tar.clear();
  // Looking at a compressed tar would decode it whole, here, before any window: to tell its
  // format the engine opens the tar inside, from a decoded copy under $TMPDIR.
  if (IsCompressedTarName(archive)) return InnerTarStep::kNone;
  OperationCallback quiet;
  CErrorListImpl errors;
  if (!OpenQuietly(engine, archive, quiet, errors)) return InnerTarStep::kNone;
  ArchiveProperty* property = nullptr;
  std::wstring innerName;
  const uint32_t formatId =
      engine.GetArchiveProperty(&property) == 0 && property ? property->formatId : ARCHIVE_FORMAT_UNKNOWN;
  const bool compressed =
      formatId == ARCHIVE_FORMAT_GZIP || formatId == ARCHIVE_FORMAT_BZIP2 || formatId == ARCHIVE_FORMAT_Z;
  ArchiveItemTree tree;
  // A plain compressed file is taken out only once, by the extraction itself.
  if (compressed && BuildTree(engine, tree) && tree.Root()->Folders().IsEmpty() &&
      tree.Root()->Files().GetCount() == 1 && CompressedHeadIsTar(archive, formatId))
    innerName = tree.Root()->Files()[0]->GetFileName();
  tree.Reset();
  InnerTarStep step = InnerTarStep::kNone;
  const std::wstring folder = innerName.empty() ? std::wstring() : CreateTempFolder();
  if (!folder.empty()) {
    ExtractJob job;
    job.kind = kJobExtract;
    job.engine = &engine;
    job.target = folder;
    job.options.SetOverwriteMode(OVERWRITE_REPLACE);
    job.settings = &settings;
    CExtractProgressDlg dialog(job, parent, questions);
    dialog.RunAndWait();
    const std::wstring extracted = folder + L"/" + innerName;
    if (JobWasCancelled(job, dialog)) {
      step = InnerTarStep::kCancelled;
    } else if (ShowOperationResult(job.result, job.errors, false) != 1) {
      // Said now, under the archive's own name; decoding it again would only meet the same.
      ShowOperationResult(job.result, job.errors, true, parent, display, QString::fromStdWString(archive));
      step = InnerTarStep::kFailed;
    } else {
      engine.Close();
      uint32_t format = ARCHIVE_FORMAT_UNKNOWN;
      if (engine.GetArchiveFormat(extracted.c_str(), &format) == 0 && format == ARCHIVE_FORMAT_TAR) {
        tar = extracted;
        step = InnerTarStep::kTaken;
      }
    }
    // What came out is of no further use unless it is the tar to extract.
    if (step != InnerTarStep::kTaken) DeleteFolderTree(folder);
  }
  engine.Close();
  return step;
}

bool RunBatch(CArchiveEngine& engine, const Settings& settings, std::vector<std::wstring>& archives,
              std::vector<std::wstring>& targets, const BatchChoices& choices, QWidget* parent,
              JobQuestions& questions, ResultDisplay& display) {
  // The user's own archives as they are before the run: only these go to the trash afterwards.
  const std::vector<OpenedFile> originals = OpenedArchiveFiles(archives);
  // The temporary folders of the tars taken out below go with the run, however it ends.
  struct TempTars {
    std::vector<std::wstring> folders;
    ~TempTars() {
      for (const std::wstring& folder : folders) DeleteFolderTree(folder);
    }
  } tempTars;
  bool firstStepFailed = false;
  if (settings.compressedTarball)
    for (size_t i = 0; i < archives.size();) {
      std::wstring tar;
      const InnerTarStep step = ExtractInnerTar(engine, archives[i], settings, parent, questions, display, tar);
      if (step == InnerTarStep::kCancelled) return false;
      if (step == InnerTarStep::kFailed) {
        // Said already; the others still go.
        firstStepFailed = true;
        archives.erase(archives.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < targets.size()) targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (step == InnerTarStep::kTaken) {
        archives[i] = tar;
        tempTars.folders.push_back(tar.substr(0, tar.find_last_of(L'/')));
      }
      ++i;
    }
  if (archives.empty()) return false;
  // A compressed tar would be decoded whole to look at its top: it goes into a working folder in
  // the target folder instead, and its content takes its place when the one pass is over. The
  // working folders go as soon as the run is over (before any dialog that waits for the user),
  // and with the run however it ends.
  struct WorkFolders {
    std::vector<WorkFolder> folders;
    std::vector<size_t> indices;
    bool dropped = false;
    void Drop() {
      if (dropped) return;
      dropped = true;
      for (const WorkFolder& work : folders) DropWorkFolder(work);
    }
    ~WorkFolders() { Drop(); }
  } works;
  for (size_t i = 0; i < targets.size() && i < archives.size(); ++i) {
    if (targets[i].empty() || targets[i][0] != L'*') continue;
    WorkFolder work;
    if (IsCompressedTarName(archives[i])) {
      if (MakeWorkFolder(archives[i], targets[i].substr(1), &work)) {
        targets[i] = work.work;
        works.folders.push_back(std::move(work));
        works.indices.push_back(i);
      } else {
        // The folder cannot take a working folder; the extraction there says why.
        targets[i] = ExpandStarTarget(targets[i], archives[i], false);
      }
      continue;
    }
    targets[i] = ExpandStarTarget(targets[i], archives[i], IsOneTopFolder(engine, archives[i]));
  }

  ExtractJob job;
  job.kind = kJobExtractFiles;
  job.engine = &engine;
  job.archives = archives;
  job.targets = targets;
  job.options.SetOverwriteMode(choices.overwriteMode);
  job.settings = &settings;
  CExtractProgressDlg dialog(job, parent, questions);
  // The batch's own opens: the dialog's cancel, passwords through its questions.
  OperationCallback callback(questions, &dialog, &dialog.State());
  job.callback = &callback;
  if (!works.folders.empty())
    job.after = [&](ExtractJob& ran, IExtractProgress& progress) {
      if (JobWasCancelled(ran, dialog)) return;
      // The stream of a compressed tar is checked only at its end: a run that failed (cut,
      // damaged, a write that failed) has no check behind its bytes, and replaces nothing.
      bool checked = ran.result == 0 || IsEngineWarning(ran.result);
      for (uint32_t i = 0; checked && i < ran.errors.GetCount(); ++i) {
        EngineResult code = 0;
        ran.errors.GetCode(i, &code);
        checked = IsEngineWarning(code) || code == ENGINE_E_SKIPPED_FOR_SECURITY;
      }
      for (WorkFolder& work : works.folders) {
        const EngineResult placed = PlaceWorkFolder(work, originals, checked, &ran.options, &progress, &ran.errors);
        if (placed == ENGINE_E_USER_CANCEL) {
          ran.result = placed;
          return;
        }
        if (placed != 0 && (ran.result == 0 || IsEngineWarning(ran.result))) ran.result = placed;
      }
    };
  dialog.RunAndWait();
  works.Drop();
  if (JobWasCancelled(job, dialog)) return false;
  // The targets as the user sees them: where each working folder's content went.
  for (size_t k = 0; k < works.folders.size(); ++k)
    targets[works.indices[k]] = works.folders[k].placed.empty() ? works.folders[k].folder : works.folders[k].placed;
  const QString subject = archives.size() == 1 ? QString::fromStdWString(archives.front()) : QString();
  const bool ok = ShowOperationResult(job.result, job.errors, true, parent, display, subject) == 1 && !firstStepFailed;
  if (ok && !targets.empty() &&
      std::all_of(targets.begin(), targets.end(),
                  [&](const std::wstring& t) { return wcscasecmp(t.c_str(), targets.front().c_str()) == 0; })) {
    const QString target = QString::fromStdWString(targets.front());
    // The entries the run handled, as it counted them: opening the archives again would decode a
    // compressed tar once more.
    uint32_t handled = 0;
    job.errors.GetState(&handled);
    const bool open = settings.showResult ? display.ShowExtractResult(parent, target, handled) : choices.openFolder;
    if (open) display.OpenFolder(target);
  }
  // The user's own archives go to the trash, never the temporary tars made above.
  if (choices.deleteArchives && ExtractionTookEveryEntry(job, ok)) DeleteArchiveFiles(originals);
  return ok;
}
