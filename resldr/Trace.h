// The tracing facility: a process-wide trace log per library, configured at start from
// arguments and a registry key, re-read from a small INI file while running, written to a log
// file shared between processes (or to standard error), capped in size, and by default encoded.
// Nothing is written unless the level mask lets a message through.
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"

// The INI section and its keys.
inline constexpr wchar_t kTraceSection[] = L"TEVLINTRACER";

// Made on the stack for each trace call; restores the caller's last error when it goes, so
// tracing never changes it.
class CTraceMessage {
 public:
  CTraceMessage(uint32_t level, const char* prefix, int errorFlag = 0, int encodeFlag = 0)
      : level_(level), errorFlag_(errorFlag), encodeFlag_(encodeFlag), savedError_(GetLastError()),
        prefix_(prefix) {}
  ~CTraceMessage() { SetLastError(savedError_); }
  CTraceMessage(const CTraceMessage&) = delete;
  CTraceMessage& operator=(const CTraceMessage&) = delete;

  uint32_t level_;
  int errorFlag_;
  int encodeFlag_;
  DWORD savedError_;
  const char* prefix_;
};

// 1 started, 0 not (already started, bad name or path, or the log path not usable).
int TraceInitialize(const wchar_t* traceName, HKEY root, const wchar_t* registryKey,
                    const wchar_t* logPath, DWORD device, DWORD debug, DWORD showTime,
                    DWORD showProcessId, DWORD showThreadId, DWORD realTime, DWORD encode,
                    DWORD maxLog);
// Formats (C library wide format: "%ls" for wide text) and writes one line.
void TraceWrite(const CTraceMessage& message, const wchar_t* format, ...);
void TraceShutdown();
// Characters written (a multiple of four), 0 on a bad argument or a too small output.
uint32_t EncodeTraceLine(const uint8_t* bytes, uint32_t count, char* output, uint32_t outputSize);

namespace tracing {
// What the facility holds now (tests).
struct Snapshot {
  bool started;
  DWORD device, debug, showTime, showProcessId, showThreadId, realTime, encode;
  uint16_t maxLog;
  std::wstring logPath;
  std::wstring iniPath;
};
Snapshot Current();
// Back to "not started" (tests only: the facility starts once per process otherwise).
void ResetForTests();
// Longest wait for the log file's lock before a line is dropped.
inline constexpr DWORD kLockWaitMs = 5000;
}  // namespace tracing

// The resource loader's messages: level 2, prefix "[INFO <name>]".
#define ZB_TRACE(...)                             \
  do {                                            \
    CTraceMessage zbTraceMessage(2, "[INFO %s]"); \
    TraceWrite(zbTraceMessage, __VA_ARGS__);      \
  } while (0)
