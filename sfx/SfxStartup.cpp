#include "SfxStartup.h"

#include <signal.h>
#include <sys/stat.h>

#include "SfxExtract.h"
#include "SfxFormats.h"
#include "core/FileStreams.h"
#include "core/SfxCodecs.h"
#include "core/StreamUtils.h"

namespace {

const char kMarker[] = "DEB214C5-E8E5-47F7-9BD7-070EAD2B0718_TAZLOSFX";
constexpr UInt32 kMarkerBytes = 92;

HRESULT CheckSfxMarker(IInStream *stream) {
  RINOK(stream->Seek((Int64)kSfxTrailerOffset, STREAM_SEEK_SET, nullptr));
  Byte buf[kMarkerBytes];
  RINOK(ReadStreamFalse(stream, buf, kMarkerBytes));
  for (UInt32 i = 0; i < kMarkerBytes / 2; i++) {
    const Byte expected = (Byte)kMarker[i];  // the terminator included
    if (buf[i * 2] != expected || buf[i * 2 + 1] != 0) return E_FAIL;
  }
  return S_OK;
}

HRESULT ReadUInt32(IInStream *stream, UInt32 &value) {
  Byte b[4];
  RINOK(ReadStreamFalse(stream, b, 4));
  value = b[0] | ((UInt32)b[1] << 8) | ((UInt32)b[2] << 16) | ((UInt32)b[3] << 24);
  return S_OK;
}

// A counted UTF-16LE text; terminated here whatever the count says.
HRESULT ReadText(IInStream *stream, UInt32 maxBytes, UString &text) {
  UInt32 count;
  RINOK(ReadUInt32(stream, count));
  if (count > maxBytes) return E_FAIL;
  Byte buf[kSfxFolderBytesMax];
  RINOK(ReadStreamFalse(stream, buf, count));
  text.Empty();
  for (UInt32 i = 0; i + 1 < count; i += 2) {
    const WChar c = (WChar)(buf[i] | (buf[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return S_OK;
}

struct CWorkerArgs {
  const WChar *ArchivePath;
  const WChar *TargetFolder;
  CSfxProgress *Progress;
  UInt32 Format;
  bool Failed = false;
  bool Cancelled = false;
};

void *WorkerThread(void *param) {
  CWorkerArgs &args = *(CWorkerArgs *)param;
  {
    CSfxExtractor extractor(args.Format);
    const HRESULT result = extractor.Run(args.ArchivePath, args.TargetFolder, args.Progress);
    args.Cancelled = args.Progress->IsCancelled();
    args.Failed = extractor.OpenFailed || extractor.Errors.GetCount() > 0 || (result != S_OK && !args.Cancelled);
  }
  args.Progress->SetFinished();
  return nullptr;
}

void OnStopSignal(int signal) { g_sfxStopSignal = signal; }

// From the first question on, these signals cancel rather than end the program in the middle of
// a question or a file; one ignored when the program started (nohup) stays ignored.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void CatchStopSignals(struct sigaction *previous) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; i++) {
    sigaction(kStopSignals[i], &action, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN) sigaction(kStopSignals[i], &previous[i], nullptr);
  }
}

void RestoreStopSignals(struct sigaction *previous) {
  for (int i = 0; i < 3; i++) sigaction(kStopSignals[i], &previous[i], nullptr);
}

// Every end of a run that made its form: the form goes, the signals are as they were.
int EndWith(struct sigaction *previous, CSfxForm *form, int code) {
  delete form;
  RestoreStopSignals(previous);
  return code;
}

// Cleaned up, and said: SIGTERM and SIGHUP end the program as they asked to, Ctrl+C as a
// cancel. A question left unanswered because the input ended was no one's choice: the run
// failed.
int EndCancelled(struct sigaction *previous, CSfxForm *form, const WChar *title) {
  const int stop = g_sfxStopSignal;
  const bool noAnswer = stop == 0 && form->InputEnded;
  SfxSayCancelled(title, noAnswer);
  const int code = EndWith(previous, form, noAnswer ? kSfxExitFailed : kSfxExitCancelled);
  if (stop == SIGTERM || stop == SIGHUP) raise(stop);
  return code;
}

// Answers in a pipe or a file are meant for the questions, even where a desktop could show them.
bool AnswersPiped() {
  struct stat st;
  return fstat(0, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

UString FolderOf(const WChar *path) {
  const UString s(path);
  const int slash = s.ReverseFind(u'/');
  return s.Left(slash > 0 ? slash : (slash == 0 ? 1 : 0));
}

}  // namespace

HRESULT ReadSfxHeader(const WChar *path, CSfxHeader &header) {
  CInFileStream *file = new (std::nothrow) CInFileStream;
  if (file == nullptr) return E_OUTOFMEMORY;
  ComPtr<IInStream> stream = file;
  if (!file->Open(path)) return HRESULT_FROM_ERROR(SfxGetLastError());
  RINOK(CheckSfxMarker(stream));
  RINOK(ReadText(stream, kSfxTitleBytesMax, header.Title));
  RINOK(ReadText(stream, kSfxFolderBytesMax, header.Folder));
  UInt32 silent = 0;
  if (ReadUInt32(stream, silent) == S_OK) header.Silent = silent == 1;
  UInt32 format = 12;
  header.Format = ReadUInt32(stream, format) == S_OK ? format : 12;
  return S_OK;
}

int SfxRunProgram() {
  // A path that cannot be read opens nothing: the run fails.
  const UString selfPathText = SfxOsGetModulePath();
  const WChar *selfPath = selfPathText;
  CSfxHeader header;
  if (ReadSfxHeader(selfPath, header) != S_OK) return kSfxExitFailed;
  RegisterSfxCodecs();
  RegisterSfxFormats();
  // A file size limit makes a write fail (EFBIG) as a full disk does: the item is listed and
  // its partial file removed, rather than the program killed in the middle of it.
  signal(SIGXFSZ, SIG_IGN);

  struct sigaction previous[3];
  CatchStopSignals(previous);
  CSfxForm *form = nullptr;
  const bool piped = AnswersPiped();
  if (header.Silent) form = CreateSilentForm();
  else if (!piped) form = CreateGtkForm();
  if (form == nullptr) form = CreateTerminalForm(piped);

  // Bounded by the trailer's reader; cutting here could split a surrogate pair.
  UString title = header.Silent ? UString() : header.Title;
  UString folder = header.Folder;
  bool openAfter = false;
  if (!header.Silent) {
    if (folder.IsEmpty()) folder = FolderOf(selfPath);
    // Cancelled as any later question is: nothing was made.
    if (SfxAskTargetFolder(form, title, folder, openAfter) != 1) return EndCancelled(previous, form, title);
  }
  if (folder.IsEmpty()) folder = FolderOf(selfPath);

  CSfxProgress progress(form, title);
  form->ProgressShow(title, selfPath);
  CWorkerArgs args;
  args.ArchivePath = selfPath;
  args.TargetFolder = folder;
  args.Progress = &progress;
  args.Format = header.Format;
  CSfxThread worker;
  if (worker.Create(WorkerThread, &args) != S_OK) return EndWith(previous, form, kSfxExitFailed);
  // The form returns once the worker finished; a cancel there only sets the flag, and the
  // worker then stops at its next report and removes its partly written file.
  form->RunUntilFinished(progress);
  worker.Wait();
  form->ProgressClose();
  if (!args.Cancelled && g_sfxStopSignal == 0 && form->OpenFolderWanted(openAfter)) form->OpenFolder(folder);
  if (args.Cancelled || g_sfxStopSignal != 0) return EndCancelled(previous, form, title);
  return EndWith(previous, form, args.Failed ? kSfxExitFailed : kSfxExitDone);
}
