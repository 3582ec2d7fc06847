// The stub's own small OS layer: the one place where it calls POSIX directly. Files, last
// errors, synchronisation, threads, time, code pages and paths. Paths are UTF-16 inside and
// UTF-8 on disk; a byte that is not UTF-8 travels as U+DC80..U+DCFF and back.
#pragma once

#include <pthread.h>

#include "Containers.h"

// Win32 error numbers that the stub's callers test.
enum : UInt32 {
  SFX_ERROR_SUCCESS = 0,
  SFX_ERROR_FILE_NOT_FOUND = 2,
  SFX_ERROR_PATH_NOT_FOUND = 3,
  SFX_ERROR_TOO_MANY_OPEN_FILES = 4,
  SFX_ERROR_ACCESS_DENIED = 5,
  SFX_ERROR_INVALID_HANDLE = 6,
  SFX_ERROR_NOT_ENOUGH_MEMORY = 8,
  SFX_ERROR_INVALID_DATA = 13,
  SFX_ERROR_OUTOFMEMORY = 14,
  SFX_ERROR_WRITE_FAULT = 29,
  SFX_ERROR_READ_FAULT = 30,
  SFX_ERROR_NOT_SUPPORTED = 50,
  SFX_ERROR_FILE_EXISTS = 80,
  SFX_ERROR_INVALID_PARAMETER = 87,
  SFX_ERROR_DISK_FULL = 112,
  SFX_ERROR_INSUFFICIENT_BUFFER = 122,
  SFX_ERROR_NEGATIVE_SEEK = 131,
  SFX_ERROR_DIR_NOT_EMPTY = 145,
  SFX_ERROR_ALREADY_EXISTS = 183,
  SFX_ERROR_FILENAME_EXCED_RANGE = 206,
  SFX_ERROR_DIRECTORY = 267,
};

// An errno without a Win32 counterpart becomes this base plus the errno.
constexpr UInt32 kSfxErrnoBase = 0xE000;

UInt32 SfxGetLastError();
void SfxSetLastError(UInt32 code);
UInt32 SfxErrorFromErrno(int err);
// The system's text for a Win32 error number, without a trailing line break.
UString SfxSystemErrorText(UInt32 code);

// Paths at the OS boundary.
AString SfxToOsPath(const WChar *path);
UString SfxFromOsPath(const char *path);

// Files. Access, share, disposition and attribute values are the Win32 ones.
enum : UInt32 {
  SFX_GENERIC_READ = 0x80000000,
  SFX_GENERIC_WRITE = 0x40000000,
  SFX_FILE_SHARE_READ = 1,
  SFX_FILE_SHARE_WRITE = 2,
  SFX_CREATE_NEW = 1,
  SFX_CREATE_ALWAYS = 2,
  SFX_OPEN_EXISTING = 3,
  SFX_OPEN_ALWAYS = 4,
  SFX_TRUNCATE_EXISTING = 5,
  SFX_FILE_ATTRIBUTE_READONLY = 0x01,
  SFX_FILE_ATTRIBUTE_DIRECTORY = 0x10,
  SFX_FILE_ATTRIBUTE_NORMAL = 0x80,
  SFX_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

int SfxOsOpenFile(const WChar *path, UInt32 access, UInt32 disposition);
bool SfxOsCloseFile(int fd);
bool SfxOsRead(int fd, void *data, UInt32 size, UInt32 *processed);
bool SfxOsWrite(int fd, const void *data, UInt32 size, UInt32 *processed);
bool SfxOsSeek(int fd, Int64 distance, UInt32 method, UInt64 *newPosition);
bool SfxOsGetLength(int fd, UInt64 *length);
bool SfxOsSetEndOfFile(int fd);
bool SfxOsSetFileTime(int fd, const FILETIME *creation, const FILETIME *access, const FILETIME *write);
bool SfxOsGetFileTime(int fd, FILETIME *creation, FILETIME *access, FILETIME *write);

UInt32 SfxOsGetFileAttributes(const WChar *path);
// With the Unix extension bit (0x8000) the high half is the mode to give the file: its
// permission bits, masked by the user's umask (set-id and sticky bits are never given).
bool SfxOsSetFileAttributes(const WChar *path, UInt32 attributes);
constexpr UInt32 SFX_FILE_ATTRIBUTE_UNIX_EXTENSION = 0x8000;
// A folder (never followed through a link at its name) gets the permissions and time its
// attributes and mtime give, once its entries are written.
bool SfxOsStampFolder(const WChar *path, UInt32 attributes, const FILETIME *mtime);
// Makes path a symbolic link to target (an empty file under the name, the overwrite rules'
// placeholder, is replaced), with mtime on the link itself. 0 or the error.
UInt32 SfxOsCreateLink(const WChar *path, const char *target, const FILETIME *mtime);
bool SfxOsDeleteFile(const WChar *path);
bool SfxOsCreateDirectory(const WChar *path);
// Removes a folder only when it is empty.
bool SfxOsRemoveEmptyDirectory(const WChar *path);
UString SfxOsGetModulePath();

// Bytes from the system's random source; false when it fails.
bool SfxOsRandomBytes(void *data, size_t size);

// Memory for coder buffers: large blocks, reused by their owners.
void *SfxBigAlloc(size_t size);
void SfxBigFree(void *p);

// Time. FILETIME counts 100 ns since 1601 UTC; DOS times are local fields.
bool SfxDosDateTimeToFileTime(UInt16 date, UInt16 time, FILETIME *ft);
bool SfxFileTimeToDosDateTime(const FILETIME *ft, UInt16 *date, UInt16 *time);
bool SfxFileTimeToLocalFileTime(const FILETIME *ft, FILETIME *local);
bool SfxLocalFileTimeToFileTime(const FILETIME *local, FILETIME *ft);
UInt32 SfxGetNumberOfProcessors();

// Code pages through iconv; 0 (ANSI) and 1 (OEM) are the user's pages by the rule the whole
// system follows (TAZLO_CODEPAGE, else the locale's language; UTF-8 for the C locale). Return
// the number of units written, or the number needed when the output is null; 0 on failure.
UInt32 SfxResolveCodePage(UInt32 codePage);
int SfxMultiByteToWideChar(UInt32 codePage, const char *src, int srcLen, WChar *dest, int destLen);
int SfxWideCharToMultiByte(UInt32 codePage, const WChar *src, int srcLen, char *dest, int destLen,
                           const char *defaultChar, bool *usedDefault);
// A name stored without an encoding flag: valid UTF-8 is UTF-8, anything else is read in the
// user's OEM page; a byte that fits no character keeps its lossless escape (U+DC80..U+DCFF).
UString SfxDecodeStoredName(const char *bytes, int length);
// True when a name's bytes are taken as UTF-8 by the rule above.
bool SfxIsUtf8Name(const char *bytes, int length);

// Synchronisation over pthreads.
class CSfxCriticalSection {
  pthread_mutex_t _m;
  friend class CSfxCondition;

 public:
  CSfxCriticalSection() { pthread_mutex_init(&_m, nullptr); }
  ~CSfxCriticalSection() { pthread_mutex_destroy(&_m); }
  CSfxCriticalSection(const CSfxCriticalSection &) = delete;
  CSfxCriticalSection &operator=(const CSfxCriticalSection &) = delete;
  void Enter() { pthread_mutex_lock(&_m); }
  void Leave() { pthread_mutex_unlock(&_m); }
};

class CSfxLock {
  CSfxCriticalSection &_cs;

 public:
  explicit CSfxLock(CSfxCriticalSection &cs) : _cs(cs) { _cs.Enter(); }
  ~CSfxLock() { _cs.Leave(); }
};

class CSfxCondition {
  pthread_cond_t _cond;

 public:
  CSfxCondition() { pthread_cond_init(&_cond, nullptr); }
  ~CSfxCondition() { pthread_cond_destroy(&_cond); }
  CSfxCondition(const CSfxCondition &) = delete;
  CSfxCondition &operator=(const CSfxCondition &) = delete;
  // The section must be held; it is held again on return.
  void Wait(CSfxCriticalSection &cs) { pthread_cond_wait(&_cond, &cs._m); }
  void Broadcast() { pthread_cond_broadcast(&_cond); }
};

class CSfxEvent {
  CSfxCriticalSection _cs;
  CSfxCondition _cond;
  bool _manualReset = false;
  bool _signaled = false;

 public:
  CSfxEvent(bool manualReset = false, bool initiallySet = false)
      : _manualReset(manualReset), _signaled(initiallySet) {}
  CSfxEvent(const CSfxEvent &) = delete;
  CSfxEvent &operator=(const CSfxEvent &) = delete;
  void Set();
  void Reset();
  void Lock();
};

class CSfxSemaphore {
  CSfxCriticalSection _cs;
  CSfxCondition _cond;
  UInt32 _count = 0;
  UInt32 _maxCount = 0;
  bool _created = false;

 public:
  CSfxSemaphore() = default;
  CSfxSemaphore(const CSfxSemaphore &) = delete;
  CSfxSemaphore &operator=(const CSfxSemaphore &) = delete;
  bool IsCreated() const { return _created; }
  HRESULT Create(UInt32 initialCount, UInt32 maxCount);
  void Close();
  bool Release(UInt32 count = 1);
  void Lock();
};

class CSfxThread {
  pthread_t _thread{};
  bool _created = false;

 public:
  ~CSfxThread();
  bool IsCreated() const { return _created; }
  HRESULT Create(void *(*func)(void *), void *param);
  void Wait();
};
