/*
 * Turns the shell extension's hand-over block into one job and runs it without the main window.
 * TakeShellJob reads the block into parallel source and target lists, and RunShellMode drops
 * blocks of kinds with no job before anything is built. RunShellJob then picks the ShellJobs
 * method for the kind, and each method gives 1 for success. Every job gets its questions and its
 * result display from the one FrameUi that ShellJobs owns.
 */
#include "ShellMode.h"

#include "ArchiveJobs.h"
#include "ArchiveSession.h"
#include "BatchExtract.h"
#include "JobDialogs.h"
#include "JobQuestions.h"
#include "Localize.h"
#include "MainFrame.h"
#include "OperationCallback.h"
#include "OperationResult.h"
#include "WorkerProgressDlg.h"
#include "PathUtil.h"
#include "Settings.h"
#include "ShellHandOver.h"
#include "util/AppUtil.h"

bool TakeShellJob(CShellHandOver& handOver, ShellJob& job) {
  // Cleared first, so a false return never leaves a previous job's lists or kind behind.
  job = ShellJob{};
  if (!handOver.Receive()) return false;
  const uint32_t count = handOver.GetCount();
  if (count == 0) return false;
  job.kind = handOver.GetKind();
  for (uint32_t i = 0; i < count; ++i) {
    const wchar_t* name = handOver.GetName(i);
    const wchar_t* value = handOver.GetValue(i);
    // A null name or value becomes "", which keeps sources and targets the same length;
    // RunShellJob relies on this when it reads targets.front().
    job.sources.push_back(name ? name : L"");
    job.targets.push_back(value ? value : L"");
    // The kind is tested here before it is rewritten below. Each target gets its '*' while the
    // kind still reads 13, so the rewrite must stay after the loop.
    if (job.kind == kShellExtractToNamed) job.targets.back().insert(0, 1, L'*');
  }
  if (job.kind == kShellExtractToNamed) job.kind = kShellExtractTo;
  return true;
}

ShellJobs::ShellJobs(CArchiveEngine& engine, Settings& settings)
    : engine_(engine), settings_(settings), ui_(std::make_unique<FrameUi>()) {
  // With the settings set, ShowExtractResult shows the full extract result dialog rather than the
  // plain form.
  ui_->settings = &settings_;
}

ShellJobs::~ShellJobs() = default;

JobContext ShellJobs::Context() {
  JobContext context;
  // One object answers the jobs' questions and also shows their results. The parent stays at its
  // default unless a caller sets it, as CompressWithDialog does.
  context.questions = ui_.get();
  context.display = ui_.get();
  return context;
}

namespace {

bool IsSevenZipPath(const std::wstring& path) {
  // Case-insensitive suffix test: "pack.7Z" gives true, while "pack.zip" and "pack.7z.001" give
  // false.
  return QString::fromStdWString(path).endsWith(QStringLiteral(".7z"), Qt::CaseInsensitive);
}

}  // namespace

int ShellJobs::Compress(const std::vector<std::wstring>& sources, const std::wstring& archivePath) {
  CompressJob job;
  job.engine = &engine_;
  job.archivePath = archivePath;
  // Kinds 2 and 5 both arrive here, so the archive's format defaults come only from the path's
  // suffix.
  job.options.UseDefaults(IsSevenZipPath(archivePath));
  return RunCreateJob(job, sources, Context()).ok ? 1 : 0;
}

int ShellJobs::CompressSfx(const std::vector<std::wstring>& sources, const std::wstring& archivePath) {
  CompressJob job;
  job.engine = &engine_;
  job.archivePath = archivePath;
  // The compress dialog's choices untouched: a zip archive behind the extracting program.
  job.options.UseDefaults(false);
  // The defaults are always the non-7z ones, whatever suffix the path has.
  job.options.sfx = 1;
  return RunCreateJob(job, sources, Context()).ok ? 1 : 0;
}

int ShellJobs::CompressEach(const std::vector<std::wstring>& sources, const std::vector<std::wstring>& targets) {
  return RunCreateFilesJob(engine_, sources, targets, Context()).ok ? 1 : 0;
}

int ShellJobs::CompressAndMail(const std::vector<std::wstring>& sources, const std::wstring& target) {
  const std::wstring folder = CreateTempFolder();
  // With no temporary folder there is nothing to write into, and the job fails without a message.
  if (folder.empty()) return 0;
  settings_.AddTempFolder(folder);
  // Only the target's file name is kept. For example, a target of "x/docs.zip" becomes "<temp
  // folder>/docs.zip".
  const std::wstring archive = folder + L"/" + FileNameOf(target);
  const int made = Compress(sources, archive);
  // A compress failure returns its 0 as is, and the mail helper is never tried.
  if (made != 1) return made;
  if (SendArchiveByMail({archive})) return 1;
  // The message's "%s" takes the archive's full temporary path, so the user can find the file that
  // was made.
  ui_->Message(nullptr, KeyQText(L"ALRT_WIND_MAIL_DES01").replace(QStringLiteral("%s"), QString::fromStdWString(archive)),
               kMessageError);
  return 0;
}

int ShellJobs::AddToArchive(const std::vector<std::wstring>& sources, const std::wstring& archivePath) {
  ArchiveSession session(engine_);
  JobResult opened;
  {
    // As the window opens an archive: in the open-progress dialog, which can cancel it.
    COpenProgressDlg progress(nullptr);
    OperationCallback callback(*ui_, nullptr);
    progress.RunAndWait([&] { opened = session.Open(archivePath, settings_.compressedTarball != 0, &callback); },
                        [&] {
                          // The stop request goes to both the callback and the session, so the
                          // open stops wherever it is waiting.
                          callback.SetCancelled();
                          session.RequestCancel();
                        });
  }
  // A failed open ends quietly here.
  if (opened.cancelled || opened.code != 0) return 0;
  CompressJob job;
  job.engine = &engine_;
  // The add keeps the open archive's own format family, 7z or not.
  job.options.UseDefaults(session.FormatId() == ARCHIVE_FORMAT_7Z);
  // The empty path adds the sources at the top of the archive's tree.
  return RunAddJob(job, session.Tree(), L"", sources, Context()).ok ? 1 : 0;
}

int ShellJobs::RunBatchExtract(std::vector<std::wstring> sources, std::vector<std::wstring> targets,
                                const BatchChoices& choices) {
  const JobContext context = Context();
  return RunBatch(engine_, settings_, sources, targets, choices, nullptr, *context.questions, *context.display) ? 1 : 0;
}

int ShellJobs::CompressWithDialog(const std::vector<std::wstring>& sources, const std::wstring& archivePath) {
  QStringList chosen;
  for (const std::wstring& source : sources) chosen << QString::fromStdWString(source);
  NewArchiveRequest request;
  request.archivePath = QString::fromStdWString(archivePath);
  // The lambda holds references to `request` and to this object, so it is valid only while
  // AskNewArchive runs. The archive is made with the dialog as its parent.
  request.make = [&](QWidget* owner) {
    JobContext context = Context();
    context.parent = owner;
    return RunNewArchiveJob(engine_, request, context).ok;
  };
  return ui_->AskNewArchive(nullptr, settings_, chosen, request) ? 1 : 0;
}

int ShellJobs::RunBatchExtractWithDialog(const std::vector<std::wstring>& sources, const std::wstring& target) {
  ExtractRequest request;
  request.target = QString::fromStdWString(target);
  // A cancel or an empty target ends the job with 0 before the history is touched.
  if (!ui_->AskExtract(nullptr, settings_, request) || request.target.isEmpty()) return 0;
  settings_.SaveExtractHistory(request.target.toStdWString());
  std::vector<std::wstring> targets;
  for (const std::wstring& source : sources)
    targets.push_back(ExtractTargetOf(request, QString::fromStdWString(source)).toStdWString());
  BatchChoices choices;
  choices.overwriteMode = request.overwriteMode;
  choices.deleteArchives = request.deleteAfterwards;
  choices.openFolder = request.openFolder;
  return RunBatchExtract(sources, targets, choices);
}

int RunShellJob(const ShellJob& job, ShellJobs& jobs) {
  // With nothing to act on the job counts as a failure. The check also keeps targets.front() from
  // reading an empty list.
  if (job.sources.empty()) return 0;
  const std::wstring& first = job.targets.front();
  switch (job.kind) {
    case kShellCompressZip:
    case kShellCompress7z:
      return jobs.Compress(job.sources, first);
    case kShellCompressSfx:
      return jobs.CompressSfx(job.sources, first);
    case kShellCompressMail:
      return jobs.CompressAndMail(job.sources, first);
    case kShellCompressEach:
      return jobs.CompressEach(job.sources, job.targets);
    case kShellAddDropped:
      return jobs.AddToArchive(job.sources, first);
    case kShellExtractTo:
      return jobs.RunBatchExtract(job.sources, job.targets, BatchChoices{});
    case kShellCompressDialog:
    case kShellCompressDialogDrop:
      return jobs.CompressWithDialog(job.sources, first);
    case kShellExtractDialog:
    case kShellExtractDialogDrop:
      return jobs.RunBatchExtractWithDialog(job.sources, first);
    default:
      return 0;
  }
}

bool IsShellKindWithJob(int kind) {
  // The same kinds that RunShellJob dispatches. Kind 13 is absent because TakeShellJob has already
  // turned it into 12.
  switch (kind) {
    case kShellCompressZip:
    case kShellCompress7z:
    case kShellCompressSfx:
    case kShellCompressMail:
    case kShellCompressEach:
    case kShellAddDropped:
    case kShellExtractTo:
    case kShellCompressDialog:
    case kShellCompressDialogDrop:
    case kShellExtractDialog:
    case kShellExtractDialogDrop:
      return true;
    default:
      return false;
  }
}

int RunShellMode(CArchiveEngine& engine, Settings& settings) {
  CShellHandOver handOver;
  ShellJob job;
  if (!TakeShellJob(handOver, job) || !IsShellKindWithJob(job.kind)) return 0;
  ShellJobs jobs(engine, settings);
  // The result is turned into an exit code: a successful job gives 0, and a job that ran and
  // failed gives 1.
  return RunShellJob(job, jobs) == 1 ? 0 : 1;
}
