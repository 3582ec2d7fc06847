#include "VeskOutStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------
// CByteRing

CByteRing::CByteRing(int initialSize) {
  block_ = static_cast<BYTE*>(malloc(static_cast<size_t>(initialSize)));
  size_ = block_ ? initialSize : 0;
}

void CByteRing::Release() {
  free(block_);
  block_ = nullptr;
  size_ = read_ = write_ = count_ = 0;
}

BOOL CByteRing::Put(const void* data, int n) {
  if (n <= 0) return TRUE;
  if (n >= size_ - count_ && !Grow(count_ + n - size_)) return FALSE;
  const BYTE* in = static_cast<const BYTE*>(data);
  if (read_ > write_) {
    memcpy(block_ + write_, in, static_cast<size_t>(n));
  } else {
    int first = std::min(n, size_ - write_);
    memcpy(block_ + write_, in, static_cast<size_t>(first));
    memcpy(block_, in + first, static_cast<size_t>(n - first));
  }
  write_ = (write_ + n) % size_;
  count_ += n;
  return TRUE;
}

BOOL CByteRing::Get(void* out, int n, BOOL consume) {
  if (count_ < n || n <= 0) return FALSE;
  BYTE* to = static_cast<BYTE*>(out);
  int first = std::min(n, size_ - read_);
  memcpy(to, block_ + read_, static_cast<size_t>(first));
  memcpy(to + first, block_, static_cast<size_t>(n - first));
  if (consume) {
    count_ -= n;
    read_ = (read_ + n) % size_;
  }
  return TRUE;
}

BOOL CByteRing::Grow(int shortfall) {
  int64_t step = shortfall < kUnit ? kUnit : static_cast<int64_t>(kUnit) * (shortfall / kUnit + 1);
  int64_t newSize = size_ + step;
  if (newSize > 0x7FFF0000) return FALSE;
  auto* bigger = static_cast<BYTE*>(malloc(static_cast<size_t>(newSize)));
  if (!bigger) return FALSE;
  if (count_ > 0) Get(bigger, count_, FALSE);
  free(block_);
  block_ = bigger;
  read_ = 0;
  write_ = count_;
  size_ = static_cast<int>(newSize);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Paths

std::wstring SanitizeOutputPath(const wchar_t* path) {
  std::wstring s = path;
  for (size_t i = 0; i < s.size(); i++) {
    wchar_t c = s[i];
    if ((c == L':' && i >= 3) || c == L'*' || c == L'<' || c == L'>' || c == L'?' || c == L'|')
      s[i] = L'_';
  }
  auto isSeparator = [](wchar_t c) { return c == L'/' || c == L'\\'; };
  auto isBlank = [](wchar_t c) { return c == L'\t' || c == L'\n' || c == L'\r' || c == L' '; };
  // Blanks that end a component or directly follow a separator cannot stand in a name.
  for (size_t i = s.size(); i-- > 1;) {
    if (!isBlank(s[i])) continue;
    bool endsComponent = i + 1 == s.size() || isSeparator(s[i + 1]);
    if (endsComponent || isSeparator(s[i - 1])) s[i] = L'_';
  }
  return s;
}

BOOL CreateFolders(const wchar_t* filePath, int* systemError) {
  if (!filePath) return FALSE;
  std::wstring path = SanitizeOutputPath(filePath);
  size_t cut = path.find_last_of(L"/\\");
  if (cut == std::wstring::npos) return TRUE;  // the current folder
  std::wstring folder = path.substr(0, cut);
  if (folder.empty()) return TRUE;
  std::replace(folder.begin(), folder.end(), L'\\', L'/');
  DWORD code = winplat::CreateDirectoryChain(folder);
  if (code != 0 && code != ERROR_ALREADY_EXISTS && systemError) *systemError = static_cast<int>(code);
  DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL CreateFolderPath(const wchar_t* folderPath) {
  if (!folderPath) return FALSE;
  std::wstring path = folderPath;
  if (path.empty() || (path.back() != L'/' && path.back() != L'\\')) path += L'/';
  return CreateFolders(path.c_str(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Buffered file stream

CVeskBufOutFileStream::CVeskBufOutFileStream() {
  InitializeCriticalSection(&section_);
  dataReady_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  drained_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CVeskBufOutFileStream::~CVeskBufOutFileStream() {
  Close();
  if (dataReady_) CloseHandle(dataReady_);
  if (drained_) CloseHandle(drained_);
  DeleteCriticalSection(&section_);
}

HRESULT CVeskBufOutFileStream::QueryInterface(REFIID iid, void** out) {
  return QueryOneInterface<IVeskOutStream>(this, IID_IVeskOutStream, iid, out);
}

bool CVeskBufOutFileStream::CreateTempBeside(const std::wstring& path, int* systemError) {
  size_t cut = path.find_last_of(L'/');
  std::wstring folder = cut == std::wstring::npos ? L"" : path.substr(0, cut + 1);
  std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  // Exclusive create beside the target; the target is replaced only when the item is whole.
  // The temporary name keeps a prefix of the file name that leaves room for its tail within
  // the system's limit on a name's bytes.
  std::wstring stem;
  size_t bytes = 0;
  for (wchar_t c : name) {
    bytes += winplat::WideToUtf8(std::wstring_view(&c, 1)).size();
    if (bytes > 200) break;
    stem += c;
  }
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; attempt++) {
    wchar_t tail[40];
    swprintf(tail, 40, L".%x%x.tzpart", static_cast<unsigned>(GetCurrentThreadId()) & 0xFFFF,
             serial.fetch_add(1));
    std::wstring temp = folder + L"." + stem + tail;
    file_ = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ != INVALID_HANDLE_VALUE) {
      tempPath_ = temp;
      return true;
    }
    DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      if (systemError) *systemError = static_cast<int>(err);
      return false;
    }
  }
  if (systemError) *systemError = ERROR_FILE_EXISTS;
  return false;
}

BOOL CVeskBufOutFileStream::Open(const wchar_t* path, int* systemError) {
  if (!path || !dataReady_ || !drained_) return FALSE;
  std::wstring target = SanitizeOutputPath(path);
  Close();
  if (!CreateTempBeside(target, systemError)) {
    if (systemError) *systemError = 0;
    if (!CreateFolders(target.c_str(), systemError)) return FALSE;
    if (!CreateTempBeside(target, systemError)) return FALSE;
  }
  written_ = 0;
  path_ = target;
  stop_ = flush_ = failed_ = discard_ = false;
  lastError_ = 0;
  if (!thread_) {
    thread_ = CreateThread(nullptr, 0, WriterThread, this, 0, nullptr);
    if (!thread_) {
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
      DeleteFileW(tempPath_.c_str());
      return FALSE;
    }
  }
  return TRUE;
}

DWORD WINAPI CVeskBufOutFileStream::WriterThread(LPVOID self) {
  static_cast<CVeskBufOutFileStream*>(self)->WriterLoop();
  return 0;
}

void CVeskBufOutFileStream::WriterLoop() {
  constexpr int kBlock = 0x10000;
  std::unique_ptr<BYTE[]> transfer(new (std::nothrow) BYTE[kBlock]);
  if (!transfer) {
    // Nothing can reach the disk: the stream fails and the writer waits for the stop.
    EnterCriticalSection(&section_);
    failed_ = true;
    lastError_ = ERROR_NOT_ENOUGH_MEMORY;
    LeaveCriticalSection(&section_);
  }
  for (;;) {
    int n = 0;
    EnterCriticalSection(&section_);
    if (transfer) {
      if (!stop_ && !flush_) n = ring_.Count() >= kBlock ? kBlock : 0;
      else n = std::min(ring_.Count(), kBlock);
      if (n > 0) ring_.Get(transfer.get(), n, TRUE);
    }
    bool last = n == 0 && stop_;
    LeaveCriticalSection(&section_);
    if (last) break;
    if (n == 0) {
      WaitForSingleObject(dataReady_, 10);
      continue;
    }
    // After a failure the writer goes on draining so the producer never waits for it.
    DWORD wrote = 0;
    BOOL ok = failed_ ? FALSE : WriteFile(file_, transfer.get(), static_cast<DWORD>(n), &wrote, nullptr);
    DWORD err = ok ? 0 : ::GetLastError();
    EnterCriticalSection(&section_);
    if (ok && wrote == static_cast<DWORD>(n)) {
      written_ += n;
    } else if (!failed_) {
      failed_ = true;
      lastError_ = static_cast<int>(err ? err : ERROR_DISK_FULL);
    }
    LeaveCriticalSection(&section_);
    SetEvent(drained_);
  }
  SetEvent(drained_);
}

BOOL CVeskBufOutFileStream::Write(const void* buffer, int length, int* written) {
  if (failed_ || file_ == INVALID_HANDLE_VALUE) return FALSE;
  if (length <= 0) return TRUE;
  EnterCriticalSection(&section_);
  BOOL put = ring_.Put(buffer, length);
  LeaveCriticalSection(&section_);
  if (!put) return FALSE;
  SetEvent(dataReady_);
  EnterCriticalSection(&section_);
  flush_ = false;
  LeaveCriticalSection(&section_);
  // Back pressure: a slow disk makes the producer wait, it does not fail the item. Only a
  // failed write ends the wait.
  for (;;) {
    EnterCriticalSection(&section_);
    int held = ring_.Count();
    bool failed = failed_;
    LeaveCriticalSection(&section_);
    if (failed) return FALSE;
    if (held <= kPendingLimit) break;
    SetEvent(dataReady_);
    WaitForSingleObject(drained_, 10);
  }
  if (written) *written = length;
  return TRUE;
}

BOOL CVeskBufOutFileStream::Flush() {
  if (failed_) return FALSE;
  if (file_ == INVALID_HANDLE_VALUE) return TRUE;
  EnterCriticalSection(&section_);
  flush_ = true;
  LeaveCriticalSection(&section_);
  SetEvent(dataReady_);
  for (;;) {
    EnterCriticalSection(&section_);
    int held = ring_.Count();
    bool failed = failed_;
    LeaveCriticalSection(&section_);
    if (failed) return FALSE;
    if (held == 0) return TRUE;
    WaitForSingleObject(drained_, 10);
  }
}

BOOL CVeskBufOutFileStream::Close() {
  if (!failed_) lastError_ = 0;
  if (file_ == INVALID_HANDLE_VALUE) return TRUE;
  if (thread_) {
    EnterCriticalSection(&section_);
    stop_ = true;
    LeaveCriticalSection(&section_);
    SetEvent(dataReady_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  bool failed = failed_;
  failed_ = false;
  if (!failed && !discard_ && (time_.dwHighDateTime != 0))
    ::SetFileTime(file_, nullptr, nullptr, &time_);
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (failed || discard_) {
    DeleteFileW(tempPath_.c_str());
  } else if (!MoveFileExW(tempPath_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    lastError_ = static_cast<int>(::GetLastError());
    DeleteFileW(tempPath_.c_str());
    failed = true;
  }
  bool discarded = discard_;
  discard_ = false;
  tempPath_.clear();
  time_ = FILETIME{0, 0};
  if (failed || discarded) path_.clear();
  return !failed;
}

BOOL CVeskBufOutFileStream::Discard() {
  discard_ = true;
  return TRUE;
}

BOOL CVeskBufOutFileStream::SetFileTime(int64_t, const FILETIME* time) {
  if (time) time_ = *time;
  return TRUE;
}

BOOL CVeskBufOutFileStream::SetAttributes(DWORD attributes) {
  const std::wstring& at = file_ != INVALID_HANDLE_VALUE ? tempPath_ : path_;
  return !at.empty() && SetFileAttributesW(at.c_str(), attributes);
}

int64_t CVeskBufOutFileStream::GetWrittenSize() {
  EnterCriticalSection(&section_);
  int64_t n = written_;
  LeaveCriticalSection(&section_);
  return n;
}

int CVeskBufOutFileStream::BufferSize() {
  EnterCriticalSection(&section_);
  int n = ring_.Size();
  LeaveCriticalSection(&section_);
  return n;
}

BOOL CVeskBufOutFileStream::CreateFolder(const wchar_t* path) { return CreateFolderPath(path); }

namespace {

// Opens a new stream on path (or makes the folder); the stream itself, or null once released.
IVeskOutStream* OpenOrRelease(IVeskOutStream* stream, const wchar_t* path, BOOL isFolder, int* systemError) {
  stream->AddRef();
  BOOL ok = isFolder ? stream->CreateFolder(path) : stream->Open(path, systemError);
  if (!ok) {
    stream->Release();
    return nullptr;
  }
  return stream;
}

}  // namespace

IVeskOutStream* CreateBufferedFileStream(const wchar_t* path, BOOL isFolder, int* systemError) {
  if (!path) return nullptr;
  auto* stream = new (std::nothrow) CVeskBufOutFileStream();
  if (!stream) return nullptr;
  return OpenOrRelease(stream, path, isFolder, systemError);
}

IVeskOutStream* DefaultOutStreamFactory(const wchar_t* path, void*, BOOL isFolder, int* systemError) {
  return CreateBufferedFileStream(path, isFolder, systemError);
}

// ---------------------------------------------------------------------------------------------
// Memory stream

CVeskOutMemStream::CVeskOutMemStream(int capacity, bool growable) : growable_(growable) {
  if (capacity > 0) {
    block_ = static_cast<BYTE*>(malloc(static_cast<size_t>(capacity)));
    capacity_ = block_ ? capacity : 0;
  }
}

HRESULT CVeskOutMemStream::QueryInterface(REFIID iid, void** out) {
  return QueryOneInterface<IVeskOutStream>(this, IID_IVeskOutStream, iid, out);
}

BOOL CVeskOutMemStream::SetSize(int64_t size) {
  if (size < 0 || size > 0x7FFFFFFF) return FALSE;
  if (capacity_ >= size) return TRUE;
  // A growing stream takes memory as data arrives: a size announced by the archive is only a
  // claim, and a damaged one must not decide the allocation.
  if (growable_) return TRUE;
  free(block_);
  length_ = 0;
  block_ = static_cast<BYTE*>(malloc(static_cast<size_t>(size)));
  capacity_ = block_ ? static_cast<int>(size) : 0;
  return block_ != nullptr;
}

BOOL CVeskOutMemStream::Write(const void* buffer, int length, int* written) {
  if (length < 0) return FALSE;
  int64_t need = static_cast<int64_t>(length_) + length;
  if (need > capacity_) {
    if (!growable_ || need > 0x7FFFFFFF) return FALSE;
    int64_t capacity = capacity_ > 0 ? capacity_ : 4096;
    while (capacity < need) capacity *= 2;
    capacity = std::min<int64_t>(capacity, 0x7FFFFFFF);
    auto* bigger = static_cast<BYTE*>(realloc(block_, static_cast<size_t>(capacity)));
    if (!bigger) return FALSE;
    block_ = bigger;
    capacity_ = static_cast<int>(capacity);
  }
  if (length > 0) memcpy(block_ + length_, buffer, static_cast<size_t>(length));
  length_ += length;
  if (written) *written = length;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Caller's simple stream

HRESULT CVeskOutStream2SimpleStream::QueryInterface(REFIID iid, void** out) {
  return QueryOneInterface<IVeskOutStream>(this, IID_IVeskOutStream, iid, out);
}

BOOL CVeskOutStream2SimpleStream::Open(const wchar_t* path, int*) {
  written_ = 0;
  return target_->OpenFile(path);
}

BOOL CVeskOutStream2SimpleStream::Write(const void* buffer, int length, int* written) {
  if (!target_->Write(buffer, length)) return FALSE;
  if (written) *written = length;
  written_ += length;
  return TRUE;
}

IVeskOutStream* SimpleStreamFactory(const wchar_t* path, void* data, BOOL isFolder, int* systemError) {
  if (!data) return nullptr;
  auto* stream = new (std::nothrow) CVeskOutStream2SimpleStream(static_cast<IVeskSimpleOutStream*>(data));
  if (!stream) return nullptr;
  return OpenOrRelease(stream, path, isFolder, systemError);
}
