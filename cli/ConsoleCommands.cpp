#include "ConsoleCommands.h"

#include <algorithm>
#include <cstdarg>

#include "SysUtil.h"
#include "winplat.h"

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
    "\r\nCanceled.\r\n",
    "\r\nCompleted.\r\n",
    "Invalid parameter",
    "Create archive\r\n\r\n",
    "Source: %s\r\n",
    "Target: %s\r\n",
    "View archive\r\n\r\n",
    "\r\ndate       time               original       packed path\r\n",
    "%38lld %12lld  %d folders %d files\r\n",
    "Extract archive\r\n\r\n",
    "Test archive\r\n\r\n",
};

const char kSeparatorLine[] =
    "-------------------------------------------------------------------------------\r\n";
static_assert(sizeof(kSeparatorLine) == 79 + 3);

// Answers are one short word; the open password has a buffer of 1,024 characters.
constexpr size_t kAnswerChars = 100 - 1;
constexpr size_t kOpenPasswordChars = 1024 - 1;
// Longest text of a source split, as the folder and pattern buffers hold.
constexpr size_t kSourceTextChars = 1024 - 1;

bool IsAnswer(const std::wstring& word, wchar_t letter) {
  return word.size() == 1 && (word[0] == letter || word[0] == letter + (L'a' - L'A'));
}

bool IsInputBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void PrintCancelMessage(const ConsoleIo& io) { ConsolePrint(io, "\r\n%s\r\n", ConsoleMessage(MSG_CANCELED)); }

}  // namespace

const char* ConsoleMessage(int id) {
  if (id < 1 || id >= static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]))) return "";
  return kMessages[id];
}

bool ConsoleCancel::Poll(const ConsoleIo& io) {
  if (!IsRequested()) return false;
  Announce(io.out);
  return true;
}

void ConsoleCancel::Announce(FILE* out) {
  if (announced_.exchange(1) == 0 && out) {
    fprintf(out, "\r\n%s\r\n", ConsoleMessage(MSG_CANCELED));
    fflush(out);
  }
}

BOOL WINAPI ConsoleCtrlHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The platform calls handlers on a thread of their own, so the message can go out now.
      ConsoleCancel::Request();
      ConsoleCancel::Announce(ConsoleCancel::HandlerOutput());
      return TRUE;
    default:
      return FALSE;
  }
}

std::string Narrow(const std::wstring& text) { return winplat::WideToUtf8(text); }

void ConsolePrint(const ConsoleIo& io, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(io.out, format, args);
  va_end(args);
  fflush(io.out);
}

void PrintError(const ConsoleIo& io, uint32_t code) {
  if (code == ENGINE_E_USER_CANCEL) return;
  ConsolePrint(io, "%s (0x%016llX)\r\n", ConsoleMessage(MSG_ERROR), static_cast<unsigned long long>(code));
}

namespace {

// A command's last line: its error, or that it completed.
void PrintOutcome(const ConsoleIo& io, uint32_t result) {
  if (result != 0) PrintError(io, result);
  else ConsolePrint(io, "%s", ConsoleMessage(MSG_COMPLETED));
}

}  // namespace

namespace {

// The bytes of one blank-delimited word, at most maxBytes kept (the rest of a longer word is read
// and dropped). False at the end of input before any word.
bool ReadWordBytes(FILE* in, size_t maxBytes, std::string& bytes) {
  bytes.clear();
  int c;
  do {
    c = fgetc(in);
  } while (c != EOF && IsInputBlank(c));
  if (c == EOF) return false;
  for (; c != EOF && !IsInputBlank(c); c = fgetc(in))
    if (bytes.size() < maxBytes) bytes.push_back(static_cast<char>(c));
  return true;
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
  while (winplat::ReadPasswordLine(text, room)) {
    std::wstring_view read(text);
    size_t begin = read.find_first_not_of(L" \t\r\v\f");
    if (begin == std::wstring_view::npos) continue;
    size_t end = read.find_first_of(L" \t\r\v\f", begin);
    word.Assign(read.substr(begin, std::min(end - begin, maxChars)));
    return true;
  }
  return false;
}

EngineResult ConsoleErrorList::Add(EngineResult code, const wchar_t*) {
  PrintError(io_, code);
  return 0;
}

EngineResult ConsoleOperationCallback::QueryCancel(uint64_t, uint64_t) {
  return ConsoleCancel::Poll(io_) ? kEngineAbort : 0;
}

EngineResult ConsoleOperationCallback::QueryPassword(const wchar_t*, wchar_t* buffer, uint32_t size) {
  ConsolePrint(io_, "%s", ConsoleMessage(MSG_ENTER_PASSWORD));
  winplat::CSecret password;
  // At the end of input there is no password to give: the open is cancelled, and says so.
  if (!ReadSecretWord(io_.in, kOpenPasswordChars, password)) {
    PrintCancelMessage(io_);
    return ENGINE_E_USER_CANCEL;
  }
  password.CopyTo(buffer, size);
  return 0;
}

EngineResult ConsoleCompressProgress::SetCompleted(uint64_t) {
  return ConsoleCancel::Poll(io_) ? kEngineAbort : 0;
}

EngineResult ConsoleCompressProgress::SetCurrentFile(const wchar_t* path) {
  ConsolePrint(io_, "%s %s\r\n", ConsoleMessage(MSG_COMPRESSING), Narrow(path ? path : L"").c_str());
  return 0;
}

EngineResult ConsoleCompressProgress::Confirm(const wchar_t*, uint32_t* answer) {
  std::wstring word;
  for (;;) {
    ConsolePrint(io_, "%s", ConsoleMessage(MSG_ASK_OVERWRITE));
    // The end of input keeps the existing file.
    if (!ReadWord(io_.in, kAnswerChars, word) || IsAnswer(word, L'N')) {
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
  ConsolePrint(io_, "%s %s\r\n", ConsoleMessage(testing_ ? MSG_TESTING : MSG_EXTRACTING),
               Narrow(path ? path : L"").c_str());
  return 0;
}

EngineResult ConsoleExtractProgress::AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*,
                                                  uint32_t* answer, uint32_t* applyToAll) {
  uint32_t choice = OVERWRITE_CANCEL;
  std::wstring word;
  for (;;) {
    ConsolePrint(io_, "%s", ConsoleMessage(MSG_ASK_OVERWRITE_ALL));
    if (!ReadWord(io_.in, kAnswerChars, word)) {
      // The end of input cancels: there is nobody left to ask.
      PrintCancelMessage(io_);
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
      break;
    }
  }
  if (answer) *answer = choice;
  return 0;
}

EngineResult ConsoleExtractProgress::AskPassword(const wchar_t*, wchar_t* buffer, uint32_t size) {
  if (!buffer || size == 0) return kEngineArgError;
  if (firstPassword_ && options_ && options_->hasPassword) {
    firstPassword_ = 0;
    options_->password.CopyTo(buffer, size);
    return 0;
  }
  firstPassword_ = 0;
  ConsolePrint(io_, "%s", ConsoleMessage(MSG_ENTER_PASSWORD));
  winplat::CSecret password;
  if (!ReadSecretWord(io_.in, size - 1, password)) {
    PrintCancelMessage(io_);
    return ENGINE_E_USER_CANCEL;
  }
  password.CopyTo(buffer, size);
  return 0;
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
  // Disk paths here are '/'-separated: split at the last '/' or '\' (index 1 or later).
  size_t at = std::wstring::npos;
  for (size_t i = text.size(); i > 1; --i) {
    if (text[i - 1] == L'/' || text[i - 1] == L'\\') {
      at = i - 1;
      break;
    }
  }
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

void CollectSourceFiles(const std::wstring& folder, const std::wstring& pattern, SourceFileList& list,
                        const std::wstring& prefix) {
  std::wstring search = JoinDisk(folder, pattern);
  const bool named = prefix.empty() && pattern.find_first_of(L"*?") == std::wstring::npos;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(search.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring diskPath = JoinDisk(folder, name);
    // Names inside the archive are '\'-separated.
    std::wstring archiveName = prefix.empty() ? name : prefix + L"\\" + name;
    list.Add(diskPath, archiveName, found);
    // Below the named sources a linked folder is stored but not entered: links may form cycles.
    // A link named on the command line by itself is entered, as the user asked for it.
    const bool linked = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (!linked || named))
      CollectSourceFiles(diskPath, L"*", list, archiveName);
  } while (FindNextFileW(find, &found));
  FindClose(find);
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
  ConsolePrint(io, ConsoleMessage(MSG_SOURCE), Narrow(source).c_str());
  if (target) ConsolePrint(io, ConsoleMessage(MSG_TARGET), Narrow(*target).c_str());
  ConsolePrint(io, "\r\n");
}

}  // namespace

void RunCreate(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io) {
  std::wstring target = line.Target();
  PrintHeading(io, MSG_CREATE_HEADING, line.Source(), &target);

  std::wstring folder, pattern;
  SplitCreateSource(line.Source(), folder, pattern);
  SourceFileList list;
  CollectSourceFiles(folder, pattern, list, std::wstring());
  if (list.Count() == 0) {
    PrintError(io, ERROR_FILE_NOT_FOUND);
    return;
  }

  ConsoleCompressOptions& options = line.CompressOptions();
  if (options.isSfx) {
    if (!EndsWithExe(target)) target += L".exe";
    // A self-extractor is never split.
    options.volumeSize = 0;
  }

  if (TargetExists(target)) {
    std::wstring word;
    for (;;) {
      ConsolePrint(io, "%s", ConsoleMessage(MSG_ASK_OVERWRITE));
      // The end of input keeps the existing file.
      if (!ReadWord(io.in, kAnswerChars, word) || IsAnswer(word, L'N')) return;
      if (IsAnswer(word, L'Y')) break;
    }
  }

  ConsoleCompressProgress progress(io);
  ConsoleErrorList errors(io);
  EngineResult result = engine.CreateArchive(target.c_str(), list.Array(), list.Count(), &options, &progress, &errors);
  PrintOutcome(io, result);
}

void RunList(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io) {
  PrintHeading(io, MSG_LIST_HEADING, line.Source(), nullptr);
  ConsoleOperationCallback callback(io);
  ConsoleErrorList errors(io);
  EngineItemInfo** items = nullptr;
  uint32_t count = 0;
  EngineResult result = engine.Open(line.Source().c_str(), &callback, &errors);
  if (result == 0) result = engine.LoadAllItemInfo();
  if (result == 0) result = engine.GetAllItem(&items, &count);
  if (result != 0) {
    PrintError(io, result);
    return;
  }
  ConsolePrint(io, "%s", ConsoleMessage(MSG_LIST_COLUMNS));
  ConsolePrint(io, "%s", kSeparatorLine);
  uint64_t totalSize = 0, totalPacked = 0;
  int folders = 0, files = 0;
  for (uint32_t i = 0; items && i < count; ++i) {
    const EngineItemInfo* item = items[i];
    if (!item) continue;
    FILETIME local{};
    SYSTEMTIME t{};
    FileTimeToLocalFileTime(&item->lastWrite, &local);
    FileTimeToSystemTime(&local, &t);
    char timeText[64];
    snprintf(timeText, sizeof(timeText), "%02d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
    const uint32_t a = item->attributes;
    char attributeText[6] = {(a & 0x10) ? 'D' : '_', (a & 0x01) ? 'R' : '_', (a & 0x02) ? 'H' : '_',
                             (a & 0x04) ? 'S' : '_', (a & 0x20) ? 'A' : '_', '\0'};
    ConsolePrint(io, "%19s %5s %12lld %12lld %s\r\n", timeText, attributeText, static_cast<long long>(item->size),
                 static_cast<long long>(item->packedSize), Narrow(item->path ? item->path : L"").c_str());
    totalSize += item->size;
    totalPacked += item->packedSize;
    if (a & 0x10) ++folders;
    else ++files;
  }
  ConsolePrint(io, "%s", kSeparatorLine);
  ConsolePrint(io, ConsoleMessage(MSG_LIST_TOTAL), static_cast<long long>(totalSize),
               static_cast<long long>(totalPacked), folders, files);
}

namespace {

// Extracts every item to the target or, for a test, only checks them.
void RunOverAllItems(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io, bool test) {
  PrintHeading(io, test ? MSG_TEST_HEADING : MSG_EXTRACT_HEADING, line.Source(), test ? nullptr : &line.Target());
  ConsoleOperationCallback callback(io);
  ConsoleErrorList errors(io);
  EngineResult result = engine.Open(line.Source().c_str(), &callback, &errors);
  if (result != 0) {
    PrintError(io, result);
    return;
  }
  ConsoleExtractProgress progress(io, test ? 1 : 0, &line.ExtractOptions());
  result = test ? engine.TestArchiveItem(nullptr, kEngineAllItems, &progress, &errors)
                : engine.ExtractArchiveItem(line.Target().c_str(), L"", nullptr, kEngineAllItems,
                                            &line.ExtractOptions(), &progress, &errors);
  PrintOutcome(io, result);
}

}  // namespace

void RunExtract(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io) {
  RunOverAllItems(engine, line, io, false);
}

void RunTest(CArchiveEngine& engine, ConsoleCommandLine& line, const ConsoleIo& io) {
  RunOverAllItems(engine, line, io, true);
}

int ConsoleMain(int argc, const wchar_t* const* argv, const ConsoleIo& io, const std::wstring& engineFolder) {
  ConsoleCancel::SetHandlerOutput(io.out);
  SetConsoleCtrlHandler(ConsoleCtrlHandler, TRUE);
  ConsolePrint(io, "%s\r\n\r\n", ConsoleMessage(MSG_BANNER));
  if (argc < 2) {
    std::string usage = UsageText();
    fwrite(usage.data(), 1, usage.size(), io.out);
    fflush(io.out);
    SetConsoleCtrlHandler(ConsoleCtrlHandler, FALSE);
    return 0;
  }
  ConsoleCommandLine line;
  if (!line.Parse(argc, argv)) {
    ConsolePrint(io, "%s\r\n", ConsoleMessage(MSG_INVALID_PARAMETER));
    SetConsoleCtrlHandler(ConsoleCtrlHandler, FALSE);
    return 0;
  }
  CArchiveEngine engine;
  DWORD bound = engineFolder.empty() ? engine.BindArchiveEngine() : engine.BindFromFolder(engineFolder);
  if (bound != 0) {
    SetConsoleCtrlHandler(ConsoleCtrlHandler, FALSE);
    return 0;
  }
  engine.CreateInstance();
  switch (line.Command()) {
    case kCommandCreate: RunCreate(engine, line, io); break;
    case kCommandList: RunList(engine, line, io); break;
    case kCommandExtract: RunExtract(engine, line, io); break;
    case kCommandTest: RunTest(engine, line, io); break;
  }
  engine.DestroyInstance();
  engine.Unload();
  SetConsoleCtrlHandler(ConsoleCtrlHandler, FALSE);
  return 0;
}
