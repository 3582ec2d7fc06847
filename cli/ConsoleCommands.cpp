#include "ConsoleCommands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "PathUtil.h"
#include "SysUtil.h"
#include "winplat.h"
#include "winplat/itempath.h"
#include "winplat/process.h"
#include "winplat/unixmode.h"

namespace {

const char* const kMessages[] = {
    "",
    "TazloC 2.0, the Tazlo console archiver",
    "Error occured",
    "Testing...",
    "Extracting...",
    "Compressing...",
    "Same file already exists... overwrite? (Y: yes, N: no, A: yes to all, C: cancel) ",
    "Enter password : ",
    "Same file already exists... overwrite? (Y: yes, N: no) ",
    "\nCanceled.\n",
    "\nCompleted.\n",
    "Invalid parameter",
    "Create archive\n\n",
    "Source: %s\n",
    "Target: %s\n",
    "View archive\n\n",
    "\ndate       time               original       packed path\n",
    "%38lld %12lld  %d folders %d files\n",
    "Extract archive\n\n",
    "Test archive\n\n",
    "Passwords do not match.\n",
    "Cannot read: %s\n",
    "Skipped (not a regular file): %s\n",
    "Warning",
    "Skipped (link to a folder that holds it): %s\n",
};

const char kSeparatorLine[] =
    "-------------------------------------------------------------------------------\n";
static_assert(sizeof(kSeparatorLine) == 79 + 2);

// Answers are one short word; the open password has a buffer of 1,024 characters.
constexpr size_t kAnswerChars = 100 - 1;
constexpr size_t kOpenPasswordChars = 1024 - 1;
// Longest text of a source split, as the folder and pattern buffers hold.
constexpr size_t kSourceTextChars = 1024 - 1;

bool IsAnswer(const std::wstring& word, wchar_t letter) {
  return word.size() == 1 && (word[0] == letter || word[0] == letter + (L'a' - L'A'));
}

bool IsInputBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void PrintCancelMessage(const ConsoleIo& io) {
  if (ConsoleCancel::FirstToAnnounce()) ConsolePrint(io, "\n%s\n", ConsoleMessage(MSG_CANCELED));
}

}  // namespace

const char* ConsoleMessage(int id) {
  if (id < 1 || id >= static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]))) return "";
  return kMessages[id];
}

void ConsoleCancel::Request() {
  requested_.store(1);
  CancelVerdict();
  int wake = wakeWrite_.load();
  if (wake >= 0) {
    char byte = 1;
    ssize_t ignored = write(wake, &byte, 1);
    (void)ignored;
  }
}

int ConsoleCancel::WakeDescriptor() {
  if (wakeRead_.load() < 0) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    int expected = -1;
    if (!wakeRead_.compare_exchange_strong(expected, ends[0])) {
      close(ends[0]);
      close(ends[1]);
    } else {
      wakeWrite_.store(ends[1]);
    }
  }
  // A cancel that came before the pipe existed still wakes the reader.
  if (IsRequested()) Request();
  return wakeRead_.load();
}

void ConsoleCancel::MarkDone() { done_.store(1); }

void ConsoleCancel::AwaitEnd() {
  // A request the handlers' thread has taken but not yet noted (it may not run again before this
  // thread ends) ends the process all the same: the verdict waits until that thread is settled.
  if (!Closing() && !winplat::SettleEndRequest()) return;
  for (int waited = 0; waited < 3000; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ConsoleCancel::AwaitDone() {
  // A closing terminal or a termination request ends the process once the handler returns:
  // the command gets the time a careful shutdown allows to remove what it was writing.
  for (int waited = 0; waited < 2000 && done_.load() == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool ConsoleCancel::Poll(const ConsoleIo& io) {
  // Polled all through the work: lines printed before a long item go out meanwhile.
  ConsoleFlushIfDue(io);
  if (!IsRequested()) return false;
  Announce(io.out);
  return true;
}

void ConsoleCancel::Announce(FILE* out) {
  // A cancel heard once the result was taken changes nothing: the result's own line stands alone.
  if (!CancelsRun()) return;
  if (FirstToAnnounce() && out) {
    fprintf(out, "\n%s\n", ConsoleMessage(MSG_CANCELED));
    fflush(out);
  }
}

BOOL WINAPI ConsoleCtrlHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The platform calls handlers on a thread of their own, so the message can go out now.
      ConsoleCancel::Request();
      ConsoleCancel::Announce(ConsoleCancel::HandlerOutput());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: cancel as Ctrl+C does, and let the command clean up.
      // Closing is marked first, so that the command never ends with a status of its own.
      ConsoleCancel::MarkClosing();
      ConsoleCancel::Request();
      ConsoleCancel::Announce(ConsoleCancel::HandlerOutput());
      ConsoleCancel::AwaitDone();
      return TRUE;
    default:
      return FALSE;
  }
}

std::string Narrow(const std::wstring& text) { return winplat::WideToUtf8(text); }

namespace {

// Output is buffered, yet goes out at least this often while a command prints, so that lines
// appear as work goes on and a reader that went away is noticed soon.
constexpr auto kFlushInterval = std::chrono::milliseconds(50);
std::atomic<int64_t> g_lastFlush{0};
std::atomic<bool> g_pending{false};

bool FlushDue() {
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  return now - g_lastFlush.load() >=
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFlushInterval).count();
}

void NoteWriteFailure(FILE* out) {
  // A reader that went away (a closed pipe) is a cancel: nobody sees the rest.
  if (ferror(out) && errno == EPIPE) ConsoleCancel::Request();
}

}  // namespace

void ConsoleFlush(const ConsoleIo& io) {
  g_lastFlush.store(std::chrono::steady_clock::now().time_since_epoch().count());
  g_pending.store(false);
  if (fflush(io.out) != 0) NoteWriteFailure(io.out);
}

void ConsoleFlushIfDue(const ConsoleIo& io) {
  if (g_pending.load() && FlushDue()) ConsoleFlush(io);
}

namespace {

void AfterWrite(const ConsoleIo& io, bool written, bool timed = true) {
  if (!written) {
    NoteWriteFailure(io.out);
    return;
  }
  if (!g_pending.load(std::memory_order_relaxed)) g_pending.store(true);
  if (timed && FlushDue()) ConsoleFlush(io);
}

}  // namespace

void ConsolePrint(const ConsoleIo& io, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = vfprintf(io.out, format, args);
  va_end(args);
  AfterWrite(io, written >= 0);
}

void ConsoleWrite(const ConsoleIo& io, const char* text, size_t size) {
  AfterWrite(io, fwrite(text, 1, size, io.out) == size);
}

void ConsoleWriteRun(const ConsoleIo& io, const char* text, size_t size) {
  AfterWrite(io, fwrite(text, 1, size, io.out) == size, false);
}

void ConsolePrompt(const ConsoleIo& io, const char* text) {
  ConsolePrint(io, "%s", text);
  ConsoleFlush(io);
}

std::string PrintableName(const std::wstring& name) {
  // A name of printable ASCII alone (most of them; one is printed for every item) is its own form.
  bool plain = true;
  for (wchar_t c : name) plain &= c >= 0x20 && c < 0x7F;
  if (plain) return std::string(name.begin(), name.end());
  std::wstring shown;
  shown.reserve(name.size());
  for (wchar_t c : name) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      wchar_t code[8];
      swprintf(code, 8, L"\\x%02X", static_cast<unsigned>(c));
      shown += code;
    } else {
      shown += c;
    }
  }
  return Narrow(shown);
}

void PrintError(const ConsoleIo& io, uint32_t code) {
  if (code == ENGINE_E_USER_CANCEL) return;
  ConsolePrint(io, "%s (0x%016llX)\n", ConsoleMessage(MSG_ERROR), static_cast<unsigned long long>(code));
}

namespace {

bool IsCancelCode(uint32_t result) { return result == ENGINE_E_USER_CANCEL || result == kEngineAbort; }

// A command's last line: its error, or that it completed; and the exit status that goes with it.
// "Completed." only when nothing at all went wrong.
int PrintOutcome(const ConsoleIo& io, uint32_t result, const ConsoleErrorList& errors, size_t otherErrors = 0) {
  if (ConsoleCancel::CancelsRun() || ConsoleCancel::QuestionCanceled() || errors.Canceled() || IsCancelCode(result))
    return kExitCanceled;
  // The result is taken now, unless a cancel came first (the handler's thread may be saying so).
  if (!ConsoleCancel::MarkSettled()) return kExitCanceled;
  // From the verdict on, a Ctrl+C is dropped where the signal is taken: no handler runs for it,
  // and nothing it could reach (the cancel's state, the end of the process) moves the status.
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (result != 0) {
    PrintError(io, result);
    return kExitFailed;
  }
  if (errors.Reported() != 0 || otherErrors != 0) return kExitFailed;
  ConsolePrint(io, "%s", ConsoleMessage(MSG_COMPLETED));
  return kExitSuccess;
}

// Waits until the input has something to read; false when a cancel came first. The console's
// standard input is unbuffered, so what the descriptor holds is all there is.
bool AwaitInput(FILE* in) {
  for (;;) {
    if (ConsoleCancel::IsRequested()) return false;
    int wake = ConsoleCancel::WakeDescriptor();
    if (wake < 0 || !in) return true;
    struct pollfd fds[2] = {{fileno(in), POLLIN, 0}, {wake, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (ConsoleCancel::IsRequested()) return false;
    if (n < 0 || fds[0].revents != 0) return true;
  }
}

}  // namespace

namespace {

// The bytes of one blank-delimited word, at most maxBytes kept (the rest of a longer word is read
// and dropped). False at the end of input before any word.
bool ReadWordBytes(FILE* in, size_t maxBytes, std::string& bytes) {
  bytes.clear();
  auto next = [in]() { return AwaitInput(in) ? fgetc(in) : EOF; };
  int c;
  do {
    c = next();
  } while (c != EOF && IsInputBlank(c));
  if (c == EOF) return false;
  for (; c != EOF && !IsInputBlank(c); c = next())
    if (bytes.size() < maxBytes) bytes.push_back(static_cast<char>(c));
  return !ConsoleCancel::IsRequested();
}

}  // namespace

// Every character takes at most four bytes.
bool ReadWord(FILE* in, size_t maxChars, std::wstring& word) {
  std::string bytes;
  word.clear();
  if (!ReadWordBytes(in, maxChars * 4, bytes)) return false;
  word = winplat::Utf8ToWide(bytes);
  if (word.size() > maxChars) word.resize(maxChars);
  return true;
}

bool ReadSecretWord(FILE* in, size_t maxChars, winplat::CSecret& word) {
  word.Clear();
  if (in != stdin) {
    std::string bytes;
    bytes.reserve(maxChars * 4);  // no growth, so no copy is left behind in freed memory
    if (!ReadWordBytes(in, maxChars * 4, bytes)) return false;
    word.TakeNarrow(bytes.data(), bytes.size());
    if (word.WideLength() > maxChars) {
      winplat::CSecret cut(std::wstring_view(word.Wide(), maxChars));
      word = std::move(cut);
    }
    return true;
  }
  // From the real standard input the platform reads a line without echo; its first word is
  // the answer, and blank lines are passed over as a word read would pass them.
  winplat::CSecret line;
  const size_t room = maxChars + 1024;
  wchar_t* text = line.Room(room);
  while (winplat::ReadPasswordLine(text, room, ConsoleCancel::WakeDescriptor())) {
    std::wstring_view read(text);
    size_t begin = read.find_first_not_of(L" \t\r\v\f");
    if (begin == std::wstring_view::npos) continue;
    size_t end = read.find_first_of(L" \t\r\v\f", begin);
    word.Assign(read.substr(begin, std::min(end - begin, maxChars)));
    return true;
  }
  return false;
}

EngineResult ConsoleErrorList::SetContext(const wchar_t* text) {
  if (text) archive_ = text;
  return CErrorListImpl::SetContext(text);
}

EngineResult ConsoleErrorList::Add(EngineResult code, const wchar_t* text) {
  if (text && !archive_.empty() && archive_ == text) {
    // Once for the archive: a second report of the same fault adds nothing.
    if (std::find(saidOfArchive_.begin(), saidOfArchive_.end(), code) != saidOfArchive_.end()) return 0;
    saidOfArchive_.push_back(code);
  }
  if (IsEngineWarning(code)) {
    // Shown, and no failure: what it concerns came out whole.
    ConsolePrint(io_, "%s (0x%016llX)\n", ConsoleMessage(MSG_WARNING), static_cast<unsigned long long>(code));
    return 0;
  }
  if (code == ENGINE_E_USER_CANCEL) canceled_ = true;
  else ++reported_;
  PrintError(io_, code);
  return 0;
}

EngineResult ConsoleOperationCallback::QueryCancel(uint64_t, uint64_t) {
  return ConsoleCancel::Poll(io_) ? kEngineAbort : 0;
}

namespace {

// The password of the command line first (it opens an archive with encrypted names too), then,
// once it proved wrong, the question. At the end of input there is no password to give: the
// question is cancelled, as every question is there, and says so.
EngineResult AnswerPassword(const ConsoleIo& io, const ConsoleExtractOptions* options, int& firstPassword,
                            wchar_t* buffer, uint32_t size, size_t maxChars) {
  if (!buffer || size == 0) return kEngineArgError;
  if (firstPassword && options && options->hasPassword) {
    firstPassword = 0;
    options->password.CopyTo(buffer, size);
    return 0;
  }
  firstPassword = 0;
  ConsolePrompt(io, ConsoleMessage(MSG_ENTER_PASSWORD));
  winplat::CSecret password;
  if (!ReadSecretWord(io.in, maxChars, password)) {
    if (!ConsoleCancel::IsRequested()) PrintCancelMessage(io);
    ConsoleCancel::MarkQuestionCanceled();
    return ENGINE_E_USER_CANCEL;
  }
  password.CopyTo(buffer, size);
  return 0;
}

}  // namespace

EngineResult ConsoleOperationCallback::QueryPassword(const wchar_t*, wchar_t* buffer, uint32_t size) {
  return AnswerPassword(io_, options_, firstPassword_, buffer, size, kOpenPasswordChars);
}

EngineResult ConsoleCompressProgress::SetCompleted(uint64_t) {
  return ConsoleCancel::Poll(io_) ? kEngineAbort : 0;
}

EngineResult ConsoleCompressProgress::SetCurrentFile(const wchar_t* path) {
  ConsolePrint(io_, "%s %s\n", ConsoleMessage(MSG_COMPRESSING), PrintableName(path ? path : L"").c_str());
  return 0;
}

EngineResult ConsoleCompressProgress::Confirm(const wchar_t*, uint32_t* answer) {
  std::wstring word;
  for (;;) {
    ConsolePrompt(io_, ConsoleMessage(MSG_ASK_OVERWRITE));
    // The end of input keeps the existing file.
    bool read = ReadWord(io_.in, kAnswerChars, word);
    if (ConsoleCancel::IsRequested()) return ENGINE_E_USER_CANCEL;
    if (!read || IsAnswer(word, L'N')) {
      if (answer) *answer = 1;
      return 0;
    }
    if (IsAnswer(word, L'Y')) {
      if (answer) *answer = 0;
      return 0;
    }
  }
}

EngineResult ConsoleExtractProgress::SetCompleted(uint64_t completed, uint64_t) {
  completed_ = completed;
  return ConsoleCancel::Poll(io_) ? kEngineAbort : 0;
}

EngineResult ConsoleExtractProgress::SetCurrentFile(const wchar_t* path) {
  // A line for every item: put together, not formatted. A name of printable ASCII (most of
  // them) is shown as it is, its separators turned, in one pass.
  const std::wstring_view name(path ? path : L"");
  line_ = ConsoleMessage(testing_ ? MSG_TESTING : MSG_EXTRACTING);
  line_ += ' ';
  const size_t from = line_.size();
  line_.resize(from + name.size());
  // One loop without a branch, which the compiler widens.
  unsigned plain = 1;
  char* out = line_.data() + from;
  for (size_t i = 0; i < name.size(); i++) {
    const wchar_t c = name[i];
    plain &= (c >= 0x20) & (c < 0x7F);
    out[i] = c == L'\\' ? '/' : static_cast<char>(c);
  }
  if (!plain) {
    line_.resize(from);
    line_ += PrintableName(DisplayPathOf(std::wstring(name)));
  }
  line_ += '\n';
  ConsoleWrite(io_, line_.data(), line_.size());
  return 0;
}

EngineResult ConsoleExtractProgress::AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*,
                                                  uint32_t* answer, uint32_t* applyToAll) {
  uint32_t choice = OVERWRITE_CANCEL;
  std::wstring word;
  for (;;) {
    ConsolePrompt(io_, ConsoleMessage(MSG_ASK_OVERWRITE_ALL));
    if (!ReadWord(io_.in, kAnswerChars, word)) {
      // The end of input cancels: there is nobody left to ask. Ctrl+C has said so already.
      if (!ConsoleCancel::IsRequested()) PrintCancelMessage(io_);
      ConsoleCancel::MarkQuestionCanceled();
      break;
    }
    if (IsAnswer(word, L'Y')) {
      choice = OVERWRITE_REPLACE;
      break;
    }
    if (IsAnswer(word, L'N')) {
      choice = OVERWRITE_SKIP;
      break;
    }
    if (IsAnswer(word, L'A')) {
      choice = OVERWRITE_REPLACE;
      if (applyToAll) *applyToAll = 1;
      break;
    }
    if (IsAnswer(word, L'C')) {
      PrintCancelMessage(io_);
      ConsoleCancel::MarkQuestionCanceled();
      break;
    }
  }
  if (answer) *answer = choice;
  return 0;
}

EngineResult ConsoleExtractProgress::AskPassword(const wchar_t*, wchar_t* buffer, uint32_t size) {
  return AnswerPassword(io_, options_, firstPassword_, buffer, size, size > 0 ? size - 1 : 0);
}

EngineResult ConsoleExtractProgress::ConfirmBlockedFile(const wchar_t*, uint32_t* answer, uint32_t* applyToAll) {
  if (answer) *answer = 0;
  if (applyToAll) *applyToAll = 1;
  return 0;
}

SourceFileList::~SourceFileList() {
  for (SourceFileInfo* info : items_) {
    delete[] info->diskPath;
    delete[] info->archiveName;
    delete info;
  }
}

bool SourceFileList::Add(const std::wstring& diskPath, const std::wstring& archiveName,
                         const WIN32_FIND_DATAW& found) {
  SourceFileInfo* info = new SourceFileInfo{};
  info->diskPath = DuplicateString(diskPath.c_str());
  info->archiveName = DuplicateString(archiveName.c_str());
  info->attributes = found.dwFileAttributes;
  info->size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  info->lastWrite = found.ftLastWriteTime;
  info->lastAccess = found.ftLastAccessTime;
  info->creation = found.ftCreationTime;
  items_.push_back(info);
  return info->diskPath && info->archiveName;
}

void SplitCreateSource(const std::wstring& source, std::wstring& folder, std::wstring& pattern) {
  std::wstring text = source.substr(0, kSourceTextChars);
  // "docs/" names the folder docs, as "docs" does.
  while (text.size() > 1 && text.back() == L'/') text.pop_back();
  // Split at the last '/' (index 1 or later): on disk a backslash is a character of a name.
  const size_t slash = text.rfind(L'/');
  const size_t at = slash != std::wstring::npos && slash >= 1 ? slash : std::wstring::npos;
  if (at == std::wstring::npos) {
    // "/name" lies in the root folder.
    if (text.size() > 1 && text[0] == L'/') {
      folder = L"/";
      pattern = text.substr(1);
    } else {
      folder.clear();
      pattern = text;
    }
  } else {
    folder = text.substr(0, at);
    pattern = text.substr(at + 1);
  }
  // "." and ".." are never matched by a search: they stand for the folder itself, whole.
  if (pattern == L"." || pattern == L"..") {
    folder = folder.empty() ? pattern : folder + L"/" + pattern;
    pattern = L"*";
  }
}

namespace {

std::wstring JoinDisk(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

}  // namespace

namespace {

// A pipe, socket or device: opening one for reading may wait for ever, and its bytes are no file.
bool IsSpecialFile(const std::wstring& diskPath) {
  unsigned mode = 0;
  if (!winplat::GetUnixMode(diskPath, &mode)) return false;
  return !S_ISREG(mode) && !S_ISDIR(mode);
}

// The names a folder holds: a search leaves out the entries it cannot look at, which then count as lost.
size_t CountFolderEntries(const std::wstring& folder) {
  size_t count = 0;
  return winplat::CountFolderEntries(folder, &count) ? count : 0;
}

}  // namespace

namespace {

// A folder by what it is, not by its name: a link to one of the folders being walked is a loop.
struct FolderIdentity {
  unsigned long long device = 0, inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

struct SourceWalk {
  SourceFileList& list;
  std::vector<std::wstring>* unreadable;
  std::vector<std::wstring>* special;
  std::vector<std::wstring>* loops;
  std::vector<FolderIdentity> ancestors;
};

void CollectIn(SourceWalk& walk, const std::wstring& folder, const std::wstring& pattern, const std::wstring& prefix) {
  std::wstring search = JoinDisk(folder, pattern);
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(search.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    // Below a source folder, a folder that cannot be listed loses its contents: say which.
    DWORD error = GetLastError();
    if (!prefix.empty() && walk.unreadable && error != ERROR_FILE_NOT_FOUND) walk.unreadable->push_back(folder);
    return;
  }
  // A source named by itself is taken as asked, even a link to a folder above it.
  const bool named = prefix.empty() && pattern.find_first_of(L"*?") == std::wstring::npos;
  size_t seen = 0;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    ++seen;
    std::wstring diskPath = JoinDisk(folder, name);
    const bool linked = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    unsigned mode = 0;
    // A link is stored as what it names; one that names nothing is skipped, as special files are.
    if (linked && !winplat::GetUnixMode(diskPath, &mode)) {
      if (walk.special) walk.special->push_back(diskPath);
      continue;
    }
    // The listing marks a regular file (the archive bit): only what is neither is looked at again.
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE)) && IsSpecialFile(diskPath)) {
      if (walk.special) walk.special->push_back(diskPath);
      continue;
    }
    const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    FolderIdentity identity;
    if (isFolder && winplat::GetFileIdentity(diskPath, &identity.device, &identity.inode) && !named &&
        std::find(walk.ancestors.begin(), walk.ancestors.end(), identity) != walk.ancestors.end()) {
      if (walk.loops) walk.loops->push_back(diskPath);
      continue;
    }
    if (linked) found.dwFileAttributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
    // Names inside the archive are '\'-separated; a backslash in a name on disk stays in it.
    const std::wstring part = winplat::ItemPartOf(name);
    std::wstring archiveName = prefix.empty() ? part : prefix + L"\\" + part;
    walk.list.Add(diskPath, archiveName, found);
    if (isFolder) {
      walk.ancestors.push_back(identity);
      CollectIn(walk, diskPath, L"*", archiveName);
      walk.ancestors.pop_back();
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  if (!prefix.empty() && walk.unreadable && CountFolderEntries(folder) > seen) walk.unreadable->push_back(folder);
}

}  // namespace

void CollectSourceFiles(const std::wstring& folder, const std::wstring& pattern, SourceFileList& list,
                        const std::wstring& prefix, std::vector<std::wstring>* unreadable,
                        std::vector<std::wstring>* special, std::vector<std::wstring>* loops) {
  SourceWalk walk{list, unreadable, special, loops, {}};
  // The folder searched and those above it hold what is found: a link back to one is a loop.
  FolderIdentity identity;
  for (std::wstring above = folder.empty() ? L"." : folder;;) {
    if (winplat::GetFileIdentity(above, &identity.device, &identity.inode)) walk.ancestors.push_back(identity);
    if (above == L"/" || walk.ancestors.size() > 4096) break;
    above = JoinDisk(above, L"..");
    FolderIdentity next;
    if (!winplat::GetFileIdentity(above, &next.device, &next.inode) || next == walk.ancestors.back()) break;
  }
  CollectIn(walk, folder, pattern, prefix);
}

namespace {

bool TargetExists(const std::wstring& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return PathFileExistsW(target.c_str()) != FALSE;
}

bool EndsWithExe(const std::wstring& path) {
  return path.size() >= 4 && EqualsNoCase(path.substr(path.size() - 4), L".exe");
}

void PrintHeading(const ConsoleIo& io, int heading, const std::wstring& source, const std::wstring* target) {
  ConsolePrint(io, "%s", ConsoleMessage(heading));
  ConsolePrint(io, ConsoleMessage(MSG_SOURCE), PrintableName(source).c_str());
  if (target) ConsolePrint(io, ConsoleMessage(MSG_TARGET), PrintableName(*target).c_str());
  ConsolePrint(io, "\n");
}

// "-p" without a value: the password without echo; for a new archive twice, as a typing
// mistake there locks the archive for good. 0, or the exit status to end with.
int AskPassword(const ConsoleIo& io, bool twice, winplat::CSecret& password) {
  winplat::CSecret again;
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    ConsolePrompt(io, ConsoleMessage(MSG_ENTER_PASSWORD));
    if (!ReadSecretWord(io.in, kOpenPasswordChars, round == 0 ? password : again)) {
      if (!ConsoleCancel::IsRequested()) PrintCancelMessage(io);
      return kExitCanceled;
    }
  }
  if (twice && std::wstring_view(password.Wide(), password.WideLength()) !=
                   std::wstring_view(again.Wide(), again.WideLength())) {
    ConsolePrompt(io, ConsoleMessage(MSG_PASSWORD_MISMATCH));
    return kExitBadCommandLine;
  }
  return 0;
}

}  // namespace

int RunCreate(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io) {
  std::wstring target = line.Target();
  ConsoleCompressOptions& options = line.CompressOptions();
  // A self-extractor's name ends in ".exe" (the name as typed chose the format): the heading
  // names the file that is made.
  if (options.isSfx && !EndsWithExe(target)) target += L".exe";
  PrintHeading(io, MSG_CREATE_HEADING, line.Source(), &target);

  std::wstring folder, pattern;
  SplitCreateSource(line.Source(), folder, pattern);
  SourceFileList list;
  std::vector<std::wstring> unreadable, special, loops;
  CollectSourceFiles(folder, pattern, list, std::wstring(), &unreadable, &special, &loops);
  for (const std::wstring& path : special)
    ConsolePrint(io, ConsoleMessage(MSG_SKIPPED_SPECIAL), PrintableName(path).c_str());
  for (const std::wstring& path : loops)
    ConsolePrint(io, ConsoleMessage(MSG_SKIPPED_LOOP), PrintableName(path).c_str());
  for (const std::wstring& path : unreadable)
    ConsolePrint(io, ConsoleMessage(MSG_CANNOT_READ), PrintableName(path).c_str());
  if (list.Count() == 0) {
    PrintError(io, ERROR_FILE_NOT_FOUND);
    return kExitFailed;
  }

  // A self-extractor is never split.
  if (options.isSfx) options.volumeSize = 0;

  if (TargetExists(target)) {
    std::wstring word;
    for (;;) {
      ConsolePrompt(io, ConsoleMessage(MSG_ASK_OVERWRITE));
      // "No", or the end of input, keeps the existing file: nothing was made, the run is
      // cancelled and says so.
      bool read = ReadWord(io.in, kAnswerChars, word);
      if (ConsoleCancel::IsRequested()) return kExitCanceled;
      if (!read || IsAnswer(word, L'N')) {
        PrintCancelMessage(io);
        return kExitCanceled;
      }
      if (IsAnswer(word, L'Y')) break;
    }
  }
  if (line.AskPassword()) {
    if (int ended = AskPassword(io, true, options.password)) return ended;
  }

  ConsoleCompressProgress progress(io);
  ConsoleErrorList errors(io);
  EngineResult result = engine.CreateArchive(target.c_str(), list.Array(), list.Count(), &options, &progress, &errors);
  // The new archive has its name: a cancel heard from now on cannot take it back.
  if (result == 0 && !errors.Canceled()) ConsoleCancel::MarkSettled();
  // Folders that could not be read left their contents out: the archive is not whole.
  return PrintOutcome(io, result, errors, unreadable.size());
}

namespace {

// One line of the listing, as "%19s %5s %12lld %12lld %s" would print it, built without the
// formatter: a listing of a million items is mostly this line.
class CListLine {
 public:
  void Write(const ConsoleIo& io, const EngineItemInfo& item) {
    const wchar_t* path = item.path ? item.path : L"";
    // The columns before the name take at most this much (a time text of up to 63 characters,
    // the marks, two numbers of up to 20); then the name, one byte a character when it is plain.
    constexpr size_t kColumns = 128;
    const size_t length = std::wcslen(path);
    Reserve(kColumns + length + 2);
    char* p = line_.get();
    p = AppendTime(p, item.lastWrite);
    *p++ = ' ';
    const uint32_t a = item.attributes;
    // A link lists as one ('L'), never as a file: it is not written as a file either.
    *p++ = (a & 0x10) ? 'D' : (a & FILE_ATTRIBUTE_REPARSE_POINT) ? 'L' : '_';
    *p++ = (a & 0x01) ? 'R' : '_';
    *p++ = (a & 0x02) ? 'H' : '_';
    *p++ = (a & 0x04) ? 'S' : '_';
    *p++ = (a & 0x20) ? 'A' : '_';
    *p++ = ' ';
    // A size the archive does not store (a plain .bz2 or .Z) is left out, as 7z l leaves it.
    if (item.size == kEngineSizeNotStored) {
      std::memset(p, ' ', 12);
      p += 12;
    } else {
      p = AppendNumber(p, static_cast<long long>(item.size), 12);
    }
    *p++ = ' ';
    p = AppendNumber(p, static_cast<long long>(item.packedSize), 12);
    *p++ = ' ';
    p = AppendName(p, path, length);
    *p++ = '\n';
    ConsoleWriteRun(io, line_.get(), static_cast<size_t>(p - line_.get()));
  }

 private:
  void Reserve(size_t size) {
    if (size <= capacity_) return;
    capacity_ = std::max(size, 2 * capacity_);
    line_ = std::make_unique<char[]>(capacity_);
  }

  char* AppendTime(char* p, const FILETIME& written) {
    // Neighbours in an archive mostly share their time: the local-time conversion runs once.
    const uint64_t stamp = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    if (!haveTime_ || stamp != timeStamp_) {
      FILETIME local{};
      SYSTEMTIME t{};
      char shown[64] = "";
      if (!winplat::IsUnsetFileTime(written)) {
        FileTimeToLocalFileTime(&written, &local);
        FileTimeToSystemTime(&local, &t);
        snprintf(shown, sizeof(shown), "%02d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                 t.wMinute, t.wSecond);
      }
      snprintf(timeText_, sizeof(timeText_), "%19s", shown);
      timeLength_ = strlen(timeText_);
      timeStamp_ = stamp;
      haveTime_ = true;
    }
    std::memcpy(p, timeText_, timeLength_);
    return p + timeLength_;
  }

  static char* AppendNumber(char* p, long long value, size_t width) {
    char digits[24];
    const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof(digits), value).ptr - digits);
    if (n < width) {
      std::memset(p, ' ', width - n);
      p += width - n;
    }
    std::memcpy(p, digits, n);
    return p + n;
  }

  char* AppendName(char* p, const wchar_t* path, size_t length) {
    // Printable ASCII goes as it is ('\\' shown as '/'); any other name takes the one rule.
    // Two plain loops over the known length, which the compiler widens.
    unsigned other = 0;
    for (size_t i = 0; i < length; i++) other |= static_cast<uint32_t>(path[i]) - 0x20 >= 0x5F;
    if (!other) {
      for (size_t i = 0; i < length; i++) p[i] = path[i] == L'\\' ? '/' : static_cast<char>(path[i]);
      return p + length;
    }
    const std::string shown = PrintableName(DisplayPathOf(path));
    const size_t offset = static_cast<size_t>(p - line_.get());
    if (offset + shown.size() + 2 > capacity_) {
      std::unique_ptr<char[]> grown = std::make_unique<char[]>(offset + shown.size() + 2);
      std::memcpy(grown.get(), line_.get(), offset);
      line_ = std::move(grown);
      capacity_ = offset + shown.size() + 2;
    }
    std::memcpy(line_.get() + offset, shown.data(), shown.size());
    return line_.get() + offset + shown.size();
  }

  std::unique_ptr<char[]> line_;
  size_t capacity_ = 0;
  char timeText_[64] = {};
  size_t timeLength_ = 0;
  uint64_t timeStamp_ = 0;
  bool haveTime_ = false;
};

}  // namespace

namespace {

// An archive whose names are encrypted opens only with its password: a wrong one is asked for
// again, as an entry's is, three times in all after the one of the command line. The question at
// the end of input cancels, which ends the asking.
EngineResult OpenAskingAgain(CArchiveEngine& engine, ConsoleCommandLine& line, ConsoleOperationCallback& callback,
                             ConsoleErrorList& errors) {
  constexpr int kPasswordAsks = 3;
  const int opens = kPasswordAsks + (line.ExtractOptions().hasPassword ? 1 : 0);
  EngineResult result = engine.Open(line.Source().c_str(), &callback, &errors);
  for (int open = 1; open < opens && result == ENGINE_E_WRONG_PASSWORD; open++)
    result = engine.Open(line.Source().c_str(), &callback, &errors);
  return result;
}

}  // namespace

int RunList(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io) {
  PrintHeading(io, MSG_LIST_HEADING, line.Source(), nullptr);
  if (line.AskPassword()) {
    if (int ended = AskPassword(io, false, line.ExtractOptions().password)) return ended;
    line.ExtractOptions().hasPassword = line.ExtractOptions().password.Empty() ? 0 : 1;
  }
  ConsoleOperationCallback callback(io, &line.ExtractOptions());
  ConsoleErrorList errors(io);
  uint32_t count = 0;
  // Item by item: an archive that declares millions of items is listed without a record of
  // every one of them held at once.
  EngineResult result = OpenAskingAgain(engine, line, callback, errors);
  if (result == 0) result = engine.GetArchiveItemCount(&count);
  if (result != 0) return PrintOutcome(io, result, errors);
  ConsolePrint(io, "%s", ConsoleMessage(MSG_LIST_COLUMNS));
  ConsolePrint(io, "%s", kSeparatorLine);
  uint64_t totalSize = 0, totalPacked = 0;
  bool sizeNotStored = false;
  int folders = 0, files = 0;
  size_t unreadable = 0;
  CListLine listLine;
  for (uint32_t i = 0; i < count; ++i) {
    // Every so often, not at each line (a clock read costs as much as a line): the lines that
    // wait go out, and a cancel (Ctrl+C, a reader that went away) ends the listing there.
    if (i % 64 == 0 && ConsoleCancel::Poll(io)) return kExitCanceled;
    const EngineItemInfo* item = nullptr;
    EngineResult read = engine.GetItemInfo(i, &item);
    if (read != 0 || !item) {
      // A record that cannot be read is an item the listing leaves out: say so where it stands.
      PrintError(io, read != 0 ? read : ENGINE_E_INVALID_DATA);
      ++unreadable;
      continue;
    }
    listLine.Write(io, *item);
    if (item->size != kEngineSizeNotStored) totalSize += item->size;
    else sizeNotStored = true;
    totalPacked += item->packedSize;
    if (item->attributes & 0x10) ++folders;
    else ++files;
  }
  ConsolePrint(io, "%s", kSeparatorLine);
  // Sizes not stored leave no total of them either.
  if (sizeNotStored)
    ConsolePrint(io, "%38s %12lld  %d folders %d files\n", "", static_cast<long long>(totalPacked), folders, files);
  else
    ConsolePrint(io, ConsoleMessage(MSG_LIST_TOTAL), static_cast<long long>(totalSize),
                 static_cast<long long>(totalPacked), folders, files);
  if (ConsoleCancel::QuestionCanceled()) return kExitCanceled;
  return errors.Reported() != 0 || unreadable != 0 ? kExitFailed : kExitSuccess;
}

namespace {

// Extracts every item to the target or, for a test, only checks them.
int RunOverAllItems(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io, bool test) {
  PrintHeading(io, test ? MSG_TEST_HEADING : MSG_EXTRACT_HEADING, line.Source(), test ? nullptr : &line.Target());
  if (line.AskPassword()) {
    if (int ended = AskPassword(io, false, line.ExtractOptions().password)) return ended;
    line.ExtractOptions().hasPassword = line.ExtractOptions().password.Empty() ? 0 : 1;
  }
  ConsoleOperationCallback callback(io, &line.ExtractOptions());
  ConsoleErrorList errors(io);
  EngineResult result = OpenAskingAgain(engine, line, callback, errors);
  if (result != 0) return PrintOutcome(io, result, errors);
  ConsoleExtractProgress progress(io, test ? 1 : 0, &line.ExtractOptions());
  // A working folder that a killed run of the window or the file manager left in the target goes
  // with this run, as it goes with theirs.
  if (!test) winplat::SweepMarkedFolders(Narrow(line.Target()), winplat::kWorkFolderPrefix);
  result = test ? engine.TestArchiveItem(nullptr, kEngineAllItems, &progress, &errors)
                : engine.ExtractArchiveItem(line.Target().c_str(), L"", nullptr, kEngineAllItems,
                                            &line.ExtractOptions(), &progress, &errors);
  // Every item came out (or failed for its own reason): a cancel heard from now on undoes nothing.
  if (!test && result == 0 && !errors.Canceled()) ConsoleCancel::MarkSettled();
  return PrintOutcome(io, result, errors);
}

}  // namespace

int RunExtract(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io) {
  return RunOverAllItems(engine, line, io, false);
}

int RunTest(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io) {
  return RunOverAllItems(engine, line, io, true);
}

namespace {

int RunCommandLine(int argc, const wchar_t* const* argv, const ConsoleIo& io, const std::wstring& engineFolder) {
  ConsolePrint(io, "%s\n\n", ConsoleMessage(MSG_BANNER));
  if (argc < 2) {
    std::string usage = UsageText();
    fwrite(usage.data(), 1, usage.size(), io.out);
    fflush(io.out);
    return kExitSuccess;
  }
  ConsoleCommandLine line;
  if (!line.Parse(argc, argv)) {
    ConsolePrint(io, "%s\n", ConsoleMessage(MSG_INVALID_PARAMETER));
    return kExitBadCommandLine;
  }
  CArchiveEngine engine;
  DWORD bound = engineFolder.empty() ? engine.BindArchiveEngine() : engine.BindFromFolder(engineFolder);
  if (bound != 0) {
    PrintError(io, bound);
    return kExitFailed;
  }
  engine.CreateInstance();
  int code = kExitFailed;
  switch (line.Command()) {
    case kCommandCreate: code = RunCreate(engine, line, io); break;
    case kCommandList: code = RunList(engine, line, io); break;
    case kCommandExtract: code = RunExtract(engine, line, io); break;
    case kCommandTest: code = RunTest(engine, line, io); break;
  }
  engine.DestroyInstance();
  engine.Unload();
  return ConsoleCancel::CancelsRun() ? kExitCanceled : code;
}

}  // namespace

int ConsoleMain(int argc, const wchar_t* const* argv, const ConsoleIo& io, const std::wstring& engineFolder) {
  ConsoleCancel::SetHandlerOutput(io.out);
  ConsoleCancel::ForgetQuestions();
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
  int code = RunCommandLine(argc, argv, io, engineFolder);
  // The last lines are the result: a reader that went away before them is a cancel as well.
  ConsoleFlush(io);
  if (ConsoleCancel::CancelsRun()) code = kExitCanceled;
  // The verdict is out: a Ctrl+C from now on changes nothing, and never ends the process as one
  // that nothing handles would. SIGTERM and SIGHUP still end it by their signal.
  SetConsoleCtrlHandler(nullptr, TRUE);
  SetConsoleCtrlHandler(ConsoleCtrlHandler, FALSE);
  ConsoleCancel::MarkDone();
  return code;
}
