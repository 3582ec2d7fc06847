// The entry points of the jobs that write an archive from disk files: create a new archive and
// add to the open one. Both scan the disk behind the add progress dialog, run the engine in the
// compress progress dialog and end with the one result display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JobDialogs.h"

class ArchiveEntry;
class ArchiveItemTree;
class ResultDisplay;

struct JobContext {
  QWidget* parent = nullptr;
  JobQuestions* questions = nullptr;  // null: the dialogs
  ResultDisplay* display = nullptr;   // null: the dialogs
  // Called in the compress progress dialog before it runs (tests hold its clock or taskbar).
  std::function<void(CArchiveProgressDlg&)> beforeRun;
  // A new archive is about to be written at this path: a window that holds it lets go.
  std::function<void(const std::wstring& path)> archiveWritten;
};

struct JobOutcome {
  bool ran = false;        // a job was started
  bool cancelled = false;  // the user stopped it (nothing was shown)
  bool ok = false;         // the result display reported success
};

// Runs a filled job in the compress progress dialog; unless cancelled, the result is shown.
JobOutcome RunArchiveJob(CompressJob& job, const JobContext& context);
// One archive per source, each to its own target, in one job with the compress dialog's untouched
// choices (zip, no volumes).
JobOutcome RunCreateFilesJob(CArchiveEngine& engine, const std::vector<std::wstring>& sources,
                             const std::vector<std::wstring>& targets, const JobContext& context);

// A new archive at job.archivePath of the job's sources (the compress dialog's entries). The job
// comes with its engine (or call) and options. A split archive's path gets ".001" afterwards,
// the name of its first volume.
JobOutcome RunCreateJob(CompressJob& job, const JobContext& context);
// The same of the disk paths (each with everything below it), scanned first.
JobOutcome RunCreateJob(CompressJob& job, const std::vector<std::wstring>& diskPaths, const JobContext& context);

// The disk paths into the folder `folderPath` ('\\'-separated, empty for the top) of the open
// archive, whose entries `archiveTree` holds. A name that is a file of the archive already is
// asked about, from the last to the first; nothing is started when no entry is left.
JobOutcome RunAddJob(CompressJob& job, const ArchiveItemTree& archiveTree, const std::wstring& folderPath,
                     const std::vector<std::wstring>& diskPaths, const JobContext& context);
// The same of entries scanned already (the compress dialog's), named relative to that folder.
JobOutcome RunAddJob(CompressJob& job, const ArchiveItemTree& archiveTree, const std::wstring& folderPath,
                     std::vector<std::unique_ptr<ArchiveEntry>> entries, const JobContext& context);
