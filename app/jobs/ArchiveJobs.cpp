#include "ArchiveJobs.h"

#include <algorithm>

#include <map>
#include <memory>

#include "AddRules.h"
#include "AddScan.h"
#include "ArchiveItemTree.h"
#include "ItemTexts.h"
#include "OperationResult.h"
#include "UiThread.h"

namespace {

JobQuestions& QuestionsOf(const JobContext& context) {
  return context.questions ? *context.questions : DialogQuestions();
}

// The scan's entries as source records of their own (the names may change afterwards).
std::vector<std::unique_ptr<ArchiveEntry>> ScanEntries(const std::vector<std::wstring>& diskPaths,
                                                       const JobContext& context, bool& ok) {
  ArchiveTree tree;
  AddScan scan(tree, QuestionsOf(context), context.parent);
  std::vector<std::unique_ptr<ArchiveEntry>> entries;
  ok = AddPathsWithProgress(scan, diskPaths, context.parent);
  if (!ok) return entries;
  for (ArchiveFolderNode* node : CollectFileItems(tree)) entries.push_back(std::make_unique<ArchiveEntry>(*node));
  return entries;
}

void UseEntries(CompressJob& job, const std::vector<std::unique_ptr<ArchiveEntry>>& entries) {
  job.sources.clear();
  for (const auto& entry : entries) job.sources.push_back(entry.get());
}

}  // namespace

JobOutcome RunArchiveJob(CompressJob& job, const JobContext& context) {
  JobOutcome outcome;
  CArchiveProgressDlg dialog(job, context.parent, QuestionsOf(context));
  if (context.beforeRun) context.beforeRun(dialog);
  dialog.RunAndWait();
  outcome.ran = true;
  if (dialog.WasCancelled() || job.result == ENGINE_E_USER_CANCEL) {
    outcome.cancelled = true;
    return outcome;
  }
  outcome.ok = ShowOperationResult(job.result, job.errors, true, context.parent,
                                   context.display ? *context.display : DialogResultDisplay(),
                                   QString::fromStdWString(job.archivePath)) == 1;
  return outcome;
}

JobOutcome RunCreateJob(CompressJob& job, const std::vector<std::wstring>& diskPaths, const JobContext& context) {
  bool scanned = false;
  const auto entries = ScanEntries(diskPaths, context, scanned);
  if (!scanned || entries.empty()) return {};
  UseEntries(job, entries);
  return RunCreateJob(job, context);
}

JobOutcome RunCreateFilesJob(CArchiveEngine& engine, const std::vector<std::wstring>& sources,
                             const std::vector<std::wstring>& targets, const JobContext& context) {
  const size_t count = std::min(sources.size(), targets.size());
  if (count == 0) return {};
  CompressJob job;
  job.kind = kJobCreateFiles;
  job.engine = &engine;
  job.sourcePaths.assign(sources.begin(), sources.begin() + count);
  job.archivePaths.assign(targets.begin(), targets.begin() + count);
  job.options.UseDefaults(false);
  job.options.volumeSize = 0;
  for (const std::wstring& target : job.archivePaths)
    if (context.archiveWritten) context.archiveWritten(target);
  return RunArchiveJob(job, context);
}

JobOutcome RunCreateJob(CompressJob& job, const JobContext& context) {
  if (job.sources.empty()) return {};
  job.kind = kJobCreate;
  if (context.archiveWritten) context.archiveWritten(job.archivePath);
  const JobOutcome outcome = RunArchiveJob(job, context);
  // A set of volumes is opened by its first one.
  if (outcome.ok && job.options.volumeSize != 0) job.archivePath += L".001";
  return outcome;
}

JobOutcome RunAddJob(CompressJob& job, const ArchiveItemTree& archiveTree, const std::wstring& folderPath,
                     const std::vector<std::wstring>& diskPaths, const JobContext& context) {
  bool scanned = false;
  auto entries = ScanEntries(diskPaths, context, scanned);
  if (!scanned) return {};
  return RunAddJob(job, archiveTree, folderPath, std::move(entries), context);
}

JobOutcome RunAddJob(CompressJob& job, const ArchiveItemTree& archiveTree, const std::wstring& folderPath,
                     std::vector<std::unique_ptr<ArchiveEntry>> entries, const JobContext& context) {
  std::vector<std::wstring> names;
  std::map<std::wstring, ArchiveEntry*> byName;
  for (const auto& entry : entries) {
    const std::wstring name = folderPath.empty() ? std::wstring(entry->archiveName)
                                                 : folderPath + L"\\" + entry->archiveName;
    entry->SetArchiveName(name.c_str());
    names.push_back(name);
    byName[name] = entry.get();
  }
  JobQuestions& questions = QuestionsOf(context);
  const DuplicateQuestion ask = [&](const ArchiveItemNode& existing, const std::wstring& name,
                                    const std::wstring& proposed, bool& forAll) {
    OverwriteQuestion question;
    question.fileName = QString::fromStdWString(existing.GetFileName());
    question.existingSize = ShortByteSizeText(existing.GetSize());
    question.existingTime = QString::fromStdWString(existing.GetTimeText());
    if (const ArchiveEntry* entry = byName[name]) {
      question.entrySize = ShortByteSizeText(entry->size);
      question.entryTime = QString::fromStdWString(FormatLocalFileTime(entry->lastWrite));
    }
    question.newName = QString::fromStdWString(TreeNamePart(proposed));
    return CallOnUiThread([&] { return questions.AskAddDuplicate(context.parent, question, forAll); });
  };
  std::vector<size_t> origin;
  if (!ResolveAddDuplicates(names, archiveTree, ask, &origin)) return {};
  // The answers dropped entries or gave them new names.
  std::vector<std::unique_ptr<ArchiveEntry>> kept;
  for (size_t i = 0; i < names.size(); ++i) {
    entries[origin[i]]->SetArchiveName(names[i].c_str());
    kept.push_back(std::move(entries[origin[i]]));
  }
  if (kept.empty()) return {};
  job.kind = kJobAdd;
  UseEntries(job, kept);
  return RunArchiveJob(job, context);
}
