// TazloC from entry to exit: messages, prompts, the engine's callback objects and the four
// command runners.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveEngine.h"
#include "ConsoleCommandLine.h"
#include "ErrorList.h"

// The program's own string table.
enum ConsoleMessageId {
  MSG_BANNER = 1,
  MSG_ERROR = 2,
  MSG_TESTING = 3,
  MSG_EXTRACTING = 4,
  MSG_COMPRESSING = 5,
  MSG_ASK_OVERWRITE_ALL = 6,
  MSG_ENTER_PASSWORD = 7,
  MSG_ASK_OVERWRITE = 8,
  MSG_CANCELED = 9,
  MSG_COMPLETED = 10,
  MSG_INVALID_PARAMETER = 11,
  MSG_CREATE_HEADING = 12,
  MSG_SOURCE = 13,
  MSG_TARGET = 14,
  MSG_LIST_HEADING = 15,
  MSG_LIST_COLUMNS = 16,
  MSG_LIST_TOTAL = 17,
  MSG_EXTRACT_HEADING = 18,
  MSG_TEST_HEADING = 19,
  MSG_PASSWORD_MISMATCH = 20,
  MSG_CANNOT_READ = 21,
  MSG_SKIPPED_SPECIAL = 22,
  MSG_WARNING = 23,
  MSG_SKIPPED_LOOP = 24,
};
const char* ConsoleMessage(int id);

// The program's exit status.
enum ConsoleExitCode : int {
  kExitSuccess = 0,         // the command did all it was asked, with no error reported
  kExitFailed = 1,          // the command failed, or some items failed
  kExitBadCommandLine = 2,  // the usage was wrong: nothing was done
  kExitCanceled = 3,        // the user (or a signal) cancelled
};

// Where a run reads its answers and writes its messages.
struct ConsoleIo {
  FILE* in = stdin;
  FILE* out = stdout;
};

// Cancel state shared with the control handler: a lock-free flag that nothing resets, and the
// cancel message printed once, by the handler or by the first poll that sees the flag.
class ConsoleCancel {
 public:
  static void Request();
  static bool IsRequested() { return requested_.load() != 0; }
  // True when cancelled; prints the cancel message the first time.
  static bool Poll(const ConsoleIo& io);
  static void Announce(FILE* out);
  static void SetHandlerOutput(FILE* out) { handlerOutput_.store(out); }
  static FILE* HandlerOutput() { return handlerOutput_.load(); }
  // A question was cancelled ("C", or the end of input): the run ends as on Ctrl+C.
  // It is the run's verdict.
  static void MarkQuestionCanceled() {
    questionCanceled_.store(1);
    CancelVerdict();
  }
  // "Canceled." is said once in a run, by whichever says it first (a question's end, the handler).
  static bool FirstToAnnounce() { return announced_.exchange(1) == 0; }
  static bool QuestionCanceled() { return questionCanceled_.load() != 0; }
  // Each run starts with no question asked and nothing done; a cancel asked before it decides it.
  static void ForgetQuestions() {
    questionCanceled_.store(0);
    verdict_.store(IsRequested() ? kVerdictCanceled : kVerdictOpen);
    if (!IsRequested()) announced_.store(0);
  }
  // The run's result is taken (a new archive took its name, every item came out, the last line
  // is about to be printed): a cancel heard after it (Ctrl+C, a reader that went away before the
  // last line) cancels nothing and says nothing. False when a cancel came first: it is the
  // run's verdict. The handler's thread and the command's meet here, so the two verdicts are
  // one exchange.
  static bool MarkSettled() {
    int open = kVerdictOpen;
    return verdict_.compare_exchange_strong(open, kVerdictSettled) || open == kVerdictSettled;
  }
  // Whether a cancel decides the run's status: one was asked for before the result was taken.
  static bool CancelsRun() { return verdict_.load() == kVerdictCanceled; }
  static void ResetForTest() {
    requested_.store(0);
    ForgetQuestions();
    announced_.store(0);
    done_.store(0);
    closing_.store(0);
  }
  // A descriptor that becomes readable on a cancel, so that a question waiting for input
  // ends at once (-1 before the first use).
  static int WakeDescriptor();
  // The command has finished and cleaned up; a close event that waits for it may end the process.
  static void MarkDone();
  static void AwaitDone();
  // A closing terminal or a termination request: once the command has cleaned up, the
  // process ends by that signal, not by an exit status.
  static void MarkClosing() { closing_.store(1); }
  static bool Closing() { return closing_.load() != 0; }
  // Waits for the handler's thread to end the process (a bounded wait: it returns if it never does).
  static void AwaitEnd();

 private:
  static inline std::atomic<int> requested_{0};
  static inline std::atomic<int> done_{0};
  static inline std::atomic<int> closing_{0};
  static inline std::atomic<int> questionCanceled_{0};
  enum { kVerdictOpen, kVerdictCanceled, kVerdictSettled };
  static inline std::atomic<int> verdict_{kVerdictOpen};
  // Before the run's result is taken, a cancel is the verdict; after it, nothing.
  static void CancelVerdict() {
    int open = kVerdictOpen;
    verdict_.compare_exchange_strong(open, kVerdictCanceled);
  }
  static inline std::atomic<int> wakeRead_{-1};
  static inline std::atomic<int> wakeWrite_{-1};
  static inline std::atomic<int> announced_{0};
  static inline std::atomic<FILE*> handlerOutput_{nullptr};
  static_assert(std::atomic<int>::is_always_lock_free);
};

BOOL WINAPI ConsoleCtrlHandler(DWORD event);

// Output in UTF-8: a narrow format with already converted arguments.
// Output is buffered and goes out every few tens of milliseconds; a failed write to a closed
// pipe cancels the command.
void ConsolePrint(const ConsoleIo& io, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ConsoleWrite(const ConsoleIo& io, const char* text, size_t size);
// One of many writes in a row: the clock is not read; the caller polls (ConsoleCancel::Poll or
// ConsoleFlushIfDue) every few writes.
void ConsoleWriteRun(const ConsoleIo& io, const char* text, size_t size);
// A question's text, sent out at once since an answer is awaited.
void ConsolePrompt(const ConsoleIo& io, const char* text);
void ConsoleFlush(const ConsoleIo& io);
// Sends out what waits when the interval has passed: called while the work goes on.
void ConsoleFlushIfDue(const ConsoleIo& io);
std::string Narrow(const std::wstring& text);
// "Error occured (0x0000000020004002)"; the user-cancel code prints nothing.
void PrintError(const ConsoleIo& io, uint32_t code);
// A name as it may reach a terminal: control characters (C0, DEL and C1) as "\xHH", so that
// no name can move the cursor, retitle the window or forge a line of its own.
std::string PrintableName(const std::wstring& name);

// One blank-delimited word of input, at most maxChars characters kept (the rest of a longer
// word is read and dropped). False at the end of input before any word, and on a cancel
// (ConsoleCancel::IsRequested() tells which).
bool ReadWord(FILE* in, size_t maxChars, std::wstring& word);
// The same without echo when the input is a terminal.
bool ReadSecretWord(FILE* in, size_t maxChars, winplat::CSecret& word);

class ConsoleErrorList : public CErrorListImpl {
 public:
  explicit ConsoleErrorList(const ConsoleIo& io) : io_(io) {}
  EngineResult Add(EngineResult code, const wchar_t* text) override;
  EngineResult SetContext(const wchar_t* text) override;
  // Errors reported so far (a cancel is not counted: it has its own status).
  uint32_t Reported() const { return reported_; }
  bool Canceled() const { return canceled_; }

 private:
  ConsoleIo io_;
  uint32_t reported_ = 0;
  bool canceled_ = false;
  // The archive's own name, and what was said of the archive as a whole: the engine says it at
  // the open and again when the extraction that follows shares this list.
  std::wstring archive_;
  std::vector<EngineResult> saidOfArchive_;
};

class ConsoleOperationCallback : public IOperationCallback {
 public:
  // options: the password given on the command line, tried first when the archive asks.
  explicit ConsoleOperationCallback(const ConsoleIo& io, const ConsoleExtractOptions* options = nullptr)
      : io_(io), options_(options) {}
  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t, uint64_t) override;
  EngineResult QueryPassword(const wchar_t* name, wchar_t* buffer, uint32_t size) override;
  EngineResult OnOpen(const wchar_t*) override { return 0; }

 private:
  ConsoleIo io_;
  const ConsoleExtractOptions* options_;
  int firstPassword_ = 1;
};

class ConsoleCompressProgress : public ICompressProgress {
 public:
  explicit ConsoleCompressProgress(const ConsoleIo& io) : io_(io) {}
  EngineResult SetTotal(uint64_t) override { return 0; }
  EngineResult SetCompleted(uint64_t) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult Confirm(const wchar_t* text, uint32_t* answer) override;

 private:
  ConsoleIo io_;
};

class ConsoleExtractProgress : public IExtractProgress {
 public:
  ConsoleExtractProgress(const ConsoleIo& io, int testing, ConsoleExtractOptions* options)
      : io_(io), testing_(testing), options_(options) {}
  EngineResult SetTotal(uint64_t total) override {
    total_ = total;
    return 0;
  }
  EngineResult SetCompleted(uint64_t completed, uint64_t) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item, const wchar_t* proposedName,
                            uint32_t* answer, uint32_t* applyToAll) override;
  EngineResult AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) override;
  EngineResult SetCancelled(int) override { return 0; }
  EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) override;

 private:
  ConsoleIo io_;
  int testing_;
  ConsoleExtractOptions* options_;
  uint64_t total_ = 0;
  uint64_t completed_ = 0;
  int firstPassword_ = 1;
  std::string line_;  // the item line, its room kept from one item to the next
};

// Files and folders to add, with their texts; owned until after the engine call.
class SourceFileList {
 public:
  SourceFileList() = default;
  SourceFileList(const SourceFileList&) = delete;
  SourceFileList& operator=(const SourceFileList&) = delete;
  ~SourceFileList();
  bool Add(const std::wstring& diskPath, const std::wstring& archiveName, const WIN32_FIND_DATAW& found);
  uint32_t Count() const { return static_cast<uint32_t>(items_.size()); }
  SourceFileInfo** Array() { return items_.data(); }
  const SourceFileInfo* At(uint32_t index) const { return items_[index]; }

 private:
  std::vector<SourceFileInfo*> items_;
};

// Splits a create source into its folder and name pattern.
void SplitCreateSource(const std::wstring& source, std::wstring& folder, std::wstring& pattern);
// Adds the matches of pattern in folder; every folder taken is added whole, before its contents.
// A folder that cannot be read (too deep for a path, no permission) is reported through
// unreadable; special files (pipes, sockets, devices) are left out, as reading one may block.
// A link is followed and what it names is stored under the link's name; a dangling link goes
// to special, and a link to a folder that holds it (which would never end) to loops.
void CollectSourceFiles(const std::wstring& folder, const std::wstring& pattern, SourceFileList& list,
                        const std::wstring& prefix, std::vector<std::wstring>* unreadable = nullptr,
                        std::vector<std::wstring>* special = nullptr, std::vector<std::wstring>* loops = nullptr);

// Each returns the command's exit status.
int RunCreate(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io);
int RunList(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io);
int RunExtract(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io);
int RunTest(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io);

// The whole program. engineFolder empty: the folder that InstallPath names.
int ConsoleMain(int argc, const wchar_t* const* argv, const ConsoleIo& io,
                const std::wstring& engineFolder = std::wstring());
