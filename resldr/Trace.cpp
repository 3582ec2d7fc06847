/*
 * Writes tagged log lines for one named trace, either to a shared log file or to standard error.
 * TraceInitialize runs once: values under a registry key may override its arguments, it
 * canonicalizes the log path and it builds the device. TraceWrite filters by level, prefixes
 * optional time, process, thread and error fields, and hands the line to the device either as
 * written or encoded by EncodeTraceLine. When the real-time switch is on, each write first rereads
 * a changed INI file from the user's or the system's configuration directory. Settings sit in one
 * static TraceState beside one mutex that is taken briefly and released around registry, INI and
 * formatting work, so checks such as started are repeated after reacquiring it.
 */
#include "Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Names and paths longer than this are refused (path buffers hold 1024 characters).
constexpr size_t kMaxPath = 1024;
// The longest formatted text in wide characters, and also the limit on an output line in bytes,
// two of which are kept back for CR LF.
constexpr size_t kMaxText = 8192;
// MAXLOG is counted in mebibytes, so 2048 caps the log at 2 GiB.
constexpr uint32_t kMaxLogCap = 2048;
constexpr char kCodeTable[] = "kT4pW/zE9aQm2LxC+vH7bRn0JsF5uYd8GiO1eNc3ZqM6tBhArDwKoIyPfSgUjVlX";
const uint8_t kEncodedLead[4] = {0xFC, 0xFD, 0xFE, 0xFF};

bool IsBlankChar(wchar_t c) { return c == L' ' || c == L'\n' || c == L'\r' || c == L'\t'; }

std::wstring Trim(std::wstring_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlankChar(text[begin])) ++begin;
  while (end > begin && IsBlankChar(text[end - 1])) --end;
  return std::wstring(text.substr(begin, end - begin));
}

// Not null, not empty, shorter than a path buffer, and not only blanks.
bool IsValidName(const wchar_t* text) {
  if (!text || !*text) return false;
  size_t length = wcslen(text);
  // The length is checked on the raw text, before trimming.
  return length < kMaxPath && !Trim(text).empty();
}

class CTraceDevice {
 public:
  virtual ~CTraceDevice() = default;
  virtual void Write(const std::string& line) = 0;
};

// The log file, shared between processes: every open-write-close runs under an exclusive lock
// on the file itself. The lock is the user's own file and dies with a writer that dies, so no
// process can be kept waiting by a crashed one.
class CTraceFileDevice : public CTraceDevice {
 public:
  CTraceFileDevice(std::wstring path, uint16_t maxLog) : path_(std::move(path)), maxLog_(maxLog) {}
  void Write(const std::string& line) override;

 private:
  std::wstring path_;
  uint16_t maxLog_;
};

// There is no debugger output channel here: standard error stands in for it.
class CTraceDebugDevice : public CTraceDevice {
 public:
  void Write(const std::string& line) override { fwrite(line.data(), 1, line.size(), stderr); }
};

std::mutex& Lock();

struct TraceState {
  bool started = false;
  std::string name;  // ANSI (UTF-8 here)
  std::wstring userIniPath;
  std::wstring systemIniPath;
  uint64_t iniTime = 0;
  std::wstring logPath;
  DWORD device = 0, debug = 0, showTime = 0, showProcessId = 0, showThreadId = 0, realTime = 0,
        encode = 0;
  uint16_t maxLog = 0;
  std::unique_ptr<CTraceDevice> current;
};

// Unloading the library destroys the state, and with it the device, before the lock (made
// first, so gone last).
TraceState& State() {
  Lock();
  static TraceState state;
  return state;
}

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

uint16_t CapMaxLog(DWORD value) { return static_cast<uint16_t>(value > kMaxLogCap ? kMaxLogCap : value); }

void CTraceFileDevice::Write(const std::string& line) {
  if (path_.empty()) return;
  // The file is opened and closed for every line and created when missing; read and write sharing
  // let other processes open it at the same time.
  HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // A bounded wait: a line is dropped rather than the caller held up for good.
  ULONGLONG deadline = GetTickCount64() + tracing::kLockWaitMs;
  bool locked = false;
  // The lock covers the whole range and fails at once when it is held; it is retried every
  // millisecond until the deadline.
  while (!(locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                               0xFFFFFFFFu, 0xFFFFFFFFu, nullptr)) &&
         GetLastError() == ERROR_LOCK_VIOLATION && GetTickCount64() < deadline)
    Sleep(1);
  if (locked) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size)) {
      // 64-bit arithmetic: a cap of up to 2 GiB plus a file beyond 4 GiB must not wrap.
      uint64_t cap = static_cast<uint64_t>(maxLog_) * 1048576u;
      LARGE_INTEGER at{};
      // A cap of zero means no limit. Otherwise, a line that would push the file past the cap
      // empties the file first. With MAXLOG 1 the cap is 1048576: a 1048570-byte file plus a
      // 10-byte line gives 1048580, so the file is truncated and the line is written at its start.
      if (maxLog_ != 0 && static_cast<uint64_t>(size.QuadPart) + line.size() > cap) {
        SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
      } else {
        // Appending at the end while holding the lock keeps lines from different processes whole.
        SetFilePointerEx(file, at, nullptr, FILE_END);
      }
      DWORD written = 0;
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    UnlockFileEx(file, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr);
  }
  CloseHandle(file);
}

// Canonical form of a log path; false when it is not usable.
bool CanonicalLogPath(const wchar_t* path, std::wstring* out) {
  if (!IsValidName(path)) return false;
  std::wstring trimmed = Trim(path);
  wchar_t full[kMaxPath];
  DWORD length = GetFullPathNameW(trimmed.c_str(), kMaxPath, full, nullptr);
  // When the buffer is too small, GetFullPathNameW returns the size it needs including the NUL, so
  // a length of kMaxPath or more means the path did not fit.
  if (length == 0 || length >= kMaxPath) return false;
  // Linux names keep their case and hold any character: the full path is the canonical one.
  *out = full;
  return true;
}

// Call under the lock.
bool SetLogFile(TraceState& state, const wchar_t* path) {
  std::wstring canonical;
  if (!CanonicalLogPath(path, &canonical)) return false;
  state.logPath = canonical;
  return true;
}

// Call under the lock.
void CreateDevice(TraceState& state) {
  // The old device is dropped first. A device value other than 0 or 1 leaves no device at all, and
  // TraceWrite then writes nothing.
  state.current.reset();
  if (state.device == 0)
    state.current = std::make_unique<CTraceFileDevice>(state.logPath, state.maxLog);
  else if (state.device == 1)
    state.current = std::make_unique<CTraceDebugDevice>();
}

std::wstring ConfigHome() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  // XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise HOME/.config is used, or an
  // empty string when HOME is unset, which leaves no user INI.
  if (xdg && *xdg == '/') return winplat::Utf8ToWide(xdg);
  const char* home = getenv("HOME");
  return home && *home ? winplat::Utf8ToWide(home) + L"/.config" : std::wstring();
}

const std::wstring* ExistingIni(const TraceState& state) {
  // The user's INI wins over the system's; the first one that exists is used.
  for (const std::wstring* path : {&state.userIniPath, &state.systemIniPath})
    if (!path->empty() && GetFileAttributesW(path->c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  return nullptr;
}

// The switches that the registry and the INI file set, read by their value names.
struct TraceSwitches {
  DWORD device, debug, showTime, showProcessId, showThreadId, realTime, maxLog;
};

template <typename Read>
void ReadSwitches(TraceSwitches& s, Read read) {
  read(L"DEVICE", &s.device);
  read(L"DEBUG", &s.debug);
  read(L"SHOWTIME", &s.showTime);
  read(L"SHOWPROCESSID", &s.showProcessId);
  read(L"SHOWTHREADID", &s.showThreadId);
  read(L"REALTIME", &s.realTime);
  read(L"MAXLOG", &s.maxLog);
}

void ApplySwitches(TraceState& state, const TraceSwitches& s) {
  state.device = s.device;
  state.debug = s.debug;
  state.showTime = s.showTime;
  state.showProcessId = s.showProcessId;
  state.showThreadId = s.showThreadId;
  state.realTime = s.realTime;
  state.maxLog = CapMaxLog(s.maxLog);
}

void ReReadIni(TraceState& state) {
  const std::wstring* ini = ExistingIni(state);
  if (!ini) return;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(ini->c_str(), GetFileExInfoStandard, &data)) return;
  uint64_t written = winplat::FileTimeToU64(data.ftLastWriteTime);
  {
    std::lock_guard<std::mutex> guard(Lock());
    // Only a write time newer than the last one seen is read. The time is recorded before reading,
    // so an INI rejected below is not retried until it changes again.
    if (written <= state.iniTime) return;
    state.iniTime = written;
  }
  const wchar_t* file = ini->c_str();
  // The current values serve as defaults, so a key missing from the INI keeps its setting.
  TraceSwitches switches{state.device, state.debug,    state.showTime, state.showProcessId,
                         state.showThreadId, state.realTime, state.maxLog};
  ReadSwitches(switches, [&](const wchar_t* key, DWORD* value) {
    *value = static_cast<DWORD>(GetPrivateProfileIntW(kTraceSection, key, static_cast<INT>(*value), file));
  });
  wchar_t fileName[kMaxPath] = L"";
  GetPrivateProfileStringW(kTraceSection, L"FILENAME", L"", fileName, kMaxPath, file);
  if (switches.device > 1) return;  // a file naming no known device is ignored whole

  std::lock_guard<std::mutex> guard(Lock());
  // A blank FILENAME keeps the current log path; an unusable one drops the whole update, switches
  // included.
  if (fileName[0] && !Trim(fileName).empty() && !SetLogFile(state, fileName)) return;
  ApplySwitches(state, switches);
  CreateDevice(state);
}

void AppendCut(std::string* line, const char* text, size_t length) {
  // Keeps the line at most kMaxText - 2 bytes, leaving room for CR LF. With 8185 bytes already in
  // the line, a 10-byte piece is cut to 5 bytes; once the line is full, nothing more is added.
  size_t room = kMaxText - 2 > line->size() ? kMaxText - 2 - line->size() : 0;
  line->append(text, length < room ? length : room);
}

void AppendFormat(std::string* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string* line, const char* format, ...) {
  char piece[1024];
  va_list args;
  va_start(args, format);
  // Output longer than the 1024-byte buffer is cut to 1023 bytes, and strnlen measures what was
  // kept.
  int n = vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (n < 0) return;
  AppendCut(line, piece, strnlen(piece, sizeof piece));
}

}  // namespace

int TraceInitialize(const wchar_t* traceName, HKEY root, const wchar_t* registryKey,
                    const wchar_t* logPath, DWORD device, DWORD debug, DWORD showTime,
                    DWORD showProcessId, DWORD showThreadId, DWORD realTime, DWORD encode,
                    DWORD maxLog) {
  TraceState& state = State();
  {
    std::lock_guard<std::mutex> guard(Lock());
    // A trace that has already started is left as it is, and the call returns 0.
    if (state.started) return 0;
  }
  if (!IsValidName(traceName) || !IsValidName(logPath)) return 0;
  std::wstring name = Trim(traceName);
  // The INI file: the user's own configuration first, then the system's.
  std::wstring configHome = ConfigHome();
  std::wstring userIni = configHome.empty() ? std::wstring() : configHome + L"/tazlo/" + name;
  std::wstring systemIni = L"/etc/tazlo/" + name;
  std::wstring log = Trim(logPath);

  TraceSwitches switches{device, debug, showTime, showProcessId, showThreadId, realTime, maxLog};
  HKEY key = nullptr;
  // Registry values override the arguments; when the key is missing, the arguments stay as passed.
  if (root && registryKey && RegOpenKeyExW(root, registryKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    auto readDword = [&](const wchar_t* valueName, DWORD* value) {
      DWORD data = 0, size = sizeof data, type = 0;
      // Only a value of exactly four bytes is taken; any other value leaves the argument in place.
      if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) ==
              ERROR_SUCCESS &&
          size == sizeof data)
        *value = data;
    };
    ReadSwitches(switches, readDword);
    wchar_t fileName[kMaxPath] = L"";
    // One character is held back so that the string can always be terminated.
    DWORD size = sizeof fileName - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, L"FILENAME", nullptr, &type, reinterpret_cast<LPBYTE>(fileName), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // Terminates at the returned length in characters: a 20-byte result ends the name at index
      // 10.
      fileName[size / sizeof(wchar_t) < kMaxPath ? size / sizeof(wchar_t) : kMaxPath - 1] = L'\0';
      // A blank name in the registry keeps the logPath argument.
      if (!Trim(fileName).empty()) log = Trim(fileName);
    }
    RegCloseKey(key);
  }

  std::lock_guard<std::mutex> guard(Lock());
  // Checked again, because another thread may have finished initializing while the lock was
  // released for the registry reads.
  if (state.started) return 0;
  if (!SetLogFile(state, log.c_str())) return 0;
  state.name = winplat::WideToUtf8(name);
  // The name is cut to fewer than MAX_PATH bytes.
  if (state.name.size() >= MAX_PATH) state.name.resize(MAX_PATH - 1);
  state.userIniPath = userIni;
  state.systemIniPath = systemIni;
  // A zero time makes the first real-time write read any existing INI.
  state.iniTime = 0;
  ApplySwitches(state, switches);
  state.encode = encode;
  CreateDevice(state);
  state.started = true;
  return 1;
}

void TraceWrite(const CTraceMessage& message, const wchar_t* format, ...) {
  TraceState& state = State();
  {
    std::lock_guard<std::mutex> guard(Lock());
    if (!state.started) return;
  }
  if (!format) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  if (state.realTime) ReReadIni(state);
  std::string name;
  bool showTime, showProcessId, showThreadId;
  {
    std::lock_guard<std::mutex> guard(Lock());
    // The message level is a bit mask matched against the DEBUG switch; a message sharing no bit
    // with it is dropped.
    if ((message.level_ & state.debug) == 0) return;
    if (state.device == 0 && state.logPath.empty()) return;
    // The name and switches are copied under the lock, so the text can be formatted without
    // holding it.
    name = state.name;
    showTime = state.showTime;
    showProcessId = state.showProcessId;
    showThreadId = state.showThreadId;
  }

  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[kMaxText]);
  if (!wide) return;
  wide[0] = L'\0';
  va_list args;
  va_start(args, format);
  vswprintf(wide.get(), kMaxText, format, args);  // a longer text is cut
  va_end(args);
  // Forces a terminator, so the buffer ends in a NUL whatever vswprintf left there.
  wide[kMaxText - 1] = L'\0';
  std::string text = winplat::WideToUtf8(wide.get());
  if (text.empty()) return;

  std::string line;
  if (message.prefix_) {
    char prefix[1024];
    // The message prefix is itself a printf format, given the trace name as its one argument.
    snprintf(prefix, sizeof prefix, message.prefix_, name.c_str());
    AppendCut(&line, prefix, strnlen(prefix, sizeof prefix));
  }
  if (showTime) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The time field reads [year:month:day:hour:minute:second].
    AppendFormat(&line, "[%04d:%02d:%02d:%02d:%02d:%02d]", now.wYear, now.wMonth, now.wDay, now.wHour,
                 now.wMinute, now.wSecond);
  }
  if (showProcessId) AppendFormat(&line, "[p%u]", static_cast<unsigned>(GetCurrentProcessId()));
  if (showThreadId) AppendFormat(&line, "[t%u]", static_cast<unsigned>(GetCurrentThreadId()));
  if (message.errorFlag_) AppendFormat(&line, "[e0x%x]", static_cast<unsigned>(message.savedError_));
  AppendCut(&line, " ", 1);
  AppendCut(&line, text.data(), text.size());
  // Room for the line end is kept back by AppendCut's limit.
  line += "\r\n";

  std::lock_guard<std::mutex> guard(Lock());
  if (!state.current) return;
  // A line is encoded when either the trace's encode switch or the message's own flag asks for it.
  if (!state.encode && !message.encodeFlag_) {
    state.current->Write(line);
    return;
  }
  // The marker bytes, then the line without its CR LF.
  std::string input(reinterpret_cast<const char*>(kEncodedLead), sizeof kEncodedLead);
  input.append(line, 0, line.size() - 2);
  // The input is the line minus CR LF plus the 4 lead bytes, which is line.size() + 2 bytes. The
  // encoder needs (line.size() + 2 + 2) / 3 * 4 characters, exactly this value: a 10-byte line
  // gives 12 input bytes and 16 characters.
  uint32_t size = static_cast<uint32_t>((line.size() + 4) / 3 * 4);
  std::string encoded;
  // A failed allocation drops the line instead of letting the exception escape the trace call.
  try {
    encoded.assign(size, '\0');
  } catch (const std::bad_alloc&) {
    return;
  }
  uint32_t n = EncodeTraceLine(reinterpret_cast<const uint8_t*>(input.data()),
                               static_cast<uint32_t>(input.size()), encoded.data(), size);
  encoded.resize(n);
  encoded += "\r\n";
  state.current->Write(encoded);
}

void TraceShutdown() {
  std::lock_guard<std::mutex> guard(Lock());
  // Only the device is removed; the trace stays started, so TraceInitialize still returns 0, and
  // writes find no device unless a real-time INI reread builds one.
  State().current.reset();
}

uint32_t EncodeTraceLine(const uint8_t* bytes, uint32_t count, char* output, uint32_t outputSize) {
  // Returns the number of characters written, or 0 for empty input or an output buffer shorter
  // than (count + 2) / 3 * 4.
  if (!bytes || count == 0 || !output || outputSize == 0) return 0;
  if (outputSize < (static_cast<uint64_t>(count) + 2) / 3 * 4) return 0;
  const char* T = kCodeTable;
  uint32_t out = 0, i = 0;
  // Each group of 3 bytes becomes 4 characters of 6 bits each, looked up in kCodeTable.
  for (; i + 3 <= count; i += 3) {
    uint8_t b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
    output[out++] = T[b0 >> 2];
    output[out++] = T[((b0 & 3) << 4) | (b1 >> 4)];
    output[out++] = T[((b1 & 15) << 2) | (b2 >> 6)];
    output[out++] = T[b2 & 63];
  }
  uint32_t left = count - i;
  if (left == 1) {
    uint8_t b0 = bytes[i];
    output[out++] = T[b0 >> 2];
    output[out++] = T[(b0 & 3) << 4];
    output[out++] = '?';
    output[out++] = '?';
  } else if (left == 2) {
    uint8_t b0 = bytes[i], b1 = bytes[i + 1];
    output[out++] = T[b0 >> 2];
    output[out++] = T[((b0 & 3) << 4) | (b1 >> 4)];
    output[out++] = T[(b1 & 15) << 2];
    output[out++] = '?';
  }
  return out;
}

namespace tracing {

Snapshot Current() {
  TraceState& state = State();
  std::lock_guard<std::mutex> guard(Lock());
  const std::wstring* ini = ExistingIni(state);
  // The INI path reported is the one in use when one exists; otherwise it is the user's path.
  return Snapshot{state.started, state.device, state.debug, state.showTime, state.showProcessId,
                  state.showThreadId, state.realTime, state.encode, state.maxLog, state.logPath,
                  ini ? *ini : state.userIniPath};
}

void ResetForTests() {
  std::lock_guard<std::mutex> guard(Lock());
  // A fresh state destroys the device and clears started, so TraceInitialize can run again.
  State() = TraceState();
}

}  // namespace tracing
