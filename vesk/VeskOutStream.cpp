#include "VeskOutStream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "winplat/itempath.h"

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
  // Doubling: a ring that is reused item after item settles at its working size in a few steps.
  int64_t newSize = size_ > 0 ? size_ : kUnit;
  while (newSize <= static_cast<int64_t>(size_) + shortfall) newSize *= 2;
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

BOOL CreateFolders(const wchar_t* filePath, int* systemError) {
  if (!filePath) return FALSE;
  // The caller's folder and the item's names stand as given: names were made safe when the
  // item's part was joined to the folder, and every character but '/' is legal here.
  const std::wstring folder(winplat::DiskFolderOf(filePath));
  if (folder.empty()) return TRUE;  // the current folder
  // Below an extraction's held folders: made through their handles, never through a link.
  DWORD held = 0;
  if (winplat::MakeHeldFolder(folder, &held)) {
    if (held != 0 && systemError) *systemError = static_cast<int>(held);
    return held == 0;
  }
  DWORD code = winplat::CreateDirectoryChain(folder);
  if (code != 0 && code != ERROR_ALREADY_EXISTS && systemError) *systemError = static_cast<int>(code);
  DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL CreateFolderPath(const wchar_t* folderPath) {
  if (!folderPath) return FALSE;
  std::wstring path = folderPath;
  if (path.empty() || path.back() != L'/') path += L'/';
  return CreateFolders(path.c_str(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Disk writer

namespace {
// Bytes the thread takes to the disk at once; fewer bytes wait for more, a drain or the stop.
constexpr int kWriteBlock = 0x10000;
thread_local CVeskWriterScope* t_writerScope = nullptr;
}  // namespace

CVeskDiskWriter::~CVeskDiskWriter() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  work_.notify_one();
  thread_.join();
}

bool CVeskDiskWriter::Begin(HANDLE file) {
  std::lock_guard<std::mutex> hold(lock_);
  if (taken_) return false;
  if (!started_) {
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (...) {
      return false;
    }
    started_ = true;
  }
  taken_ = true;
  file_ = file;
  written_ = 0;
  failed_ = false;
  lastError_ = 0;
  return true;
}

void CVeskDiskWriter::WriteOut(HANDLE file, const BYTE* block, int n) {
  // After a failure the bytes are dropped, so the producer never waits for a dead disk.
  DWORD wrote = 0;
  BOOL ok = failed_ ? FALSE : WriteFile(file, block, static_cast<DWORD>(n), &wrote, nullptr);
  DWORD err = ok ? 0 : ::GetLastError();
  if (ok && wrote == static_cast<DWORD>(n)) {
    std::lock_guard<std::mutex> hold(lock_);
    written_ += n;
  } else if (!failed_) {
    lastError_ = static_cast<int>(err ? err : ERROR_DISK_FULL);
    failed_ = true;
  }
}

void CVeskDiskWriter::FailLocked(int code) {
  if (!failed_) {
    lastError_ = code;
    failed_ = true;
  }
  ring_.Clear();
  room_.notify_all();
}

bool CVeskDiskWriter::CancelAsked() { return CVeskWriterScope::CancelAsked(); }

void CVeskDiskWriter::Loop() {
  std::unique_ptr<BYTE[]> transfer(new (std::nothrow) BYTE[kWriteBlock]);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    work_.wait(hold, [this] { return stop_ || ring_.Count() >= kWriteBlock || (draining_ && ring_.Count() > 0); });
    if (ring_.Count() == 0 && stop_) return;
    int n = std::min(ring_.Count(), kWriteBlock);
    if (!transfer) {
      // Nothing can reach the disk: the file fails, its bytes are dropped.
      FailLocked(ERROR_NOT_ENOUGH_MEMORY);
      continue;
    }
    ring_.Get(transfer.get(), n, TRUE);
    busy_ = true;
    HANDLE file = file_;
    hold.unlock();
    WriteOut(file, transfer.get(), n);
    hold.lock();
    busy_ = false;
    if (closeAfterWrite_) {
      // Its owner gave up waiting for this write: the file is the writer's to close.
      CloseHandle(file);
      closeAfterWrite_ = false;
    }
    room_.notify_all();
  }
}

BOOL CVeskDiskWriter::Put(const void* data, int n) {
  const BYTE* at = static_cast<const BYTE*>(data);
  // A large block goes in pieces, and a piece waits for room: the ring never holds the limit,
  // so doubling never takes it past the limit, whatever the decoder hands over. A wait that
  // sees the disk take nothing for its count of looks fails the file; a cancel ends it too.
  while (n > 0) {
    int piece = std::min(n, kPendingLimit / 2);
    std::unique_lock<std::mutex> hold(lock_);
    int looks = kPutLooks;
    int seen = ring_.Count();
    while (!failed_ && ring_.Count() + piece >= kPendingLimit) {
      room_.wait_for(hold, std::chrono::milliseconds(10));
      if (failed_ || ring_.Count() + piece < kPendingLimit) break;
      if (ring_.Count() != seen) {
        seen = ring_.Count();
        looks = kPutLooks;
      } else if (--looks == 0) {
        FailLocked(ERROR_TIMEOUT);
        break;
      }
      hold.unlock();
      bool cancelled = CancelAsked();
      hold.lock();
      if (cancelled) FailLocked(ERROR_CANCELLED);
    }
    if (failed_) return FALSE;
    bool wasShort = ring_.Count() < kWriteBlock;
    if (!ring_.Put(at, piece)) return FALSE;
    bool wake = wasShort && ring_.Count() >= kWriteBlock;
    hold.unlock();
    if (wake) work_.notify_one();
    at += piece;
    n -= piece;
  }
  return TRUE;
}

BOOL CVeskDiskWriter::Drain() {
  std::unique_lock<std::mutex> hold(lock_);
  if (failed_) {
    // Nothing more reaches this file: no wait for the bytes it still held.
    ring_.Clear();
    return FALSE;
  }
  if (!busy_ && ring_.Count() > 0 && ring_.Count() < kWriteBlock) {
    // The thread is idle and the rest is short (a small file, the tail of a large one): the
    // caller writes it at once instead of handing it over and waiting for the hand-over.
    if (!tail_) tail_.reset(new (std::nothrow) BYTE[kWriteBlock]);
    int n = tail_ ? ring_.Count() : 0;
    if (n > 0) ring_.Get(tail_.get(), n, TRUE);
    busy_ = true;
    HANDLE file = file_;
    hold.unlock();
    if (n > 0) WriteOut(file, tail_.get(), n);
    hold.lock();
    busy_ = false;
    room_.notify_all();
  }
  if (ring_.Count() == 0 && !busy_) return failed_ ? FALSE : TRUE;
  draining_ = true;
  if (ring_.Count() > 0) work_.notify_one();
  int looks = kDrainLooks;
  int seen = ring_.Count();
  while (ring_.Count() > 0 || busy_) {
    room_.wait_for(hold, std::chrono::milliseconds(10));
    if (ring_.Count() == 0 && !busy_) break;
    if (ring_.Count() != seen) {
      seen = ring_.Count();
      looks = kDrainLooks;
    } else if (--looks == 0) {
      FailLocked(ERROR_TIMEOUT);
      break;
    }
    hold.unlock();
    bool cancelled = CancelAsked();
    hold.lock();
    if (cancelled) {
      FailLocked(ERROR_CANCELLED);
      break;
    }
  }
  draining_ = false;
  return failed_ ? FALSE : TRUE;
}

bool CVeskDiskWriter::End() {
  Drain();
  std::lock_guard<std::mutex> hold(lock_);
  file_ = INVALID_HANDLE_VALUE;
  if (busy_) {
    // The wait gave up on a write still under way: the file stays with the writer, which
    // serves no further file.
    closeAfterWrite_ = true;
    return false;
  }
  taken_ = false;
  return true;
}

int64_t CVeskDiskWriter::Written() {
  std::lock_guard<std::mutex> hold(lock_);
  return written_;
}

int CVeskDiskWriter::BufferSize() {
  std::lock_guard<std::mutex> hold(lock_);
  return ring_.Size();
}

CVeskWriterScope::CVeskWriterScope() : outer_(t_writerScope) { t_writerScope = this; }

CVeskWriterScope::~CVeskWriterScope() { t_writerScope = outer_; }

bool CVeskWriterScope::CancelAsked() {
  CVeskWriterScope* scope = t_writerScope;
  return scope && scope->poll_ && scope->poll_();
}

std::shared_ptr<CVeskDiskWriter> CVeskWriterScope::Current() {
  CVeskWriterScope* scope = t_writerScope;
  if (!scope) return nullptr;
  if (!scope->writer_) scope->writer_ = std::make_shared<CVeskDiskWriter>();
  return scope->writer_;
}

// ---------------------------------------------------------------------------------------------
// Buffered file stream

CVeskBufOutFileStream::CVeskBufOutFileStream() = default;

CVeskBufOutFileStream::~CVeskBufOutFileStream() { Close(); }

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
    std::wstring tempName = L"." + stem + tail;
    DWORD err = 0;
    if (folder_ >= 0) {
      // Below the extraction's held folders: created in the folder that was checked.
      std::string osName = winplat::WideToUtf8(tempName);
      int fd = openat(folder_, osName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file_ = winplat::HandleFromFd(fd, true);
        tempName_ = osName;
      } else {
        err = errno == EEXIST ? ERROR_FILE_EXISTS : winplat::Win32FromErrno(errno);
      }
    } else {
      file_ = CreateFileW((folder + tempName).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file_ == INVALID_HANDLE_VALUE) err = ::GetLastError();
    }
    if (file_ != INVALID_HANDLE_VALUE) {
      tempPath_ = folder + tempName;
      return true;
    }
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      if (systemError) *systemError = static_cast<int>(err);
      return false;
    }
  }
  if (systemError) *systemError = ERROR_FILE_EXISTS;
  return false;
}

BOOL CVeskBufOutFileStream::Open(const wchar_t* path, int* systemError) {
  if (!path) return FALSE;
  std::wstring target = path;
  Close();
  // Below an extraction's held folders the file's folder is walked (and made) once, through
  // handles that never follow a link; elsewhere the file goes by name.
  std::string name;
  DWORD refused = 0;
  folder_ = winplat::OpenHeldParent(target, true, &name, &refused);
  if (folder_ < 0 && refused != 0) {
    if (systemError) *systemError = static_cast<int>(refused);
    return FALSE;
  }
  bool created = CreateTempBeside(target, systemError);
  if (!created && folder_ < 0) {
    if (systemError) *systemError = 0;
    created = CreateFolders(target.c_str(), systemError) && CreateTempBeside(target, systemError);
  }
  if (!created) {
    DropTemp();
    return FALSE;
  }
  if (!writer_ || !writer_->Begin(file_)) {
    // Outside an extraction, or its writer busy with another file: this file has its own.
    writer_ = CVeskWriterScope::Current();
    if (!writer_ || !writer_->Begin(file_)) {
      writer_ = std::make_shared<CVeskDiskWriter>();
      if (!writer_->Begin(file_)) {
        writer_.reset();
        DropTemp();
        return FALSE;
      }
    }
  }
  written_ = holes_ = 0;
  path_ = target;
  failed_ = discard_ = false;
  lastError_ = 0;
  return TRUE;
}

void CVeskBufOutFileStream::DropTemp() {
  if (file_ != INVALID_HANDLE_VALUE) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  if (folder_ >= 0) {
    if (!tempName_.empty()) unlinkat(folder_, tempName_.c_str(), 0);
    close(folder_);
    folder_ = -1;
  } else if (!tempPath_.empty()) {
    DeleteFileW(tempPath_.c_str());
  }
  tempName_.clear();
  tempPath_.clear();
}

bool CVeskBufOutFileStream::PlaceTemp() {
  if (folder_ < 0) {
    if (MoveFileExW(tempPath_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    lastError_ = static_cast<int>(::GetLastError());
    return false;
  }
  // The name is replaced within the checked folder; a folder under the name is never replaced.
  size_t cut = path_.find_last_of(L'/');
  std::string name = winplat::WideToUtf8(cut == std::wstring::npos ? path_ : path_.substr(cut + 1));
  if (renameat(folder_, tempName_.c_str(), folder_, name.c_str()) == 0) return true;
  lastError_ = static_cast<int>(errno == EISDIR ? ERROR_ACCESS_DENIED : winplat::Win32FromErrno(errno));
  return false;
}

BOOL CVeskBufOutFileStream::Write(const void* buffer, int length, int* written) {
  if (failed_ || file_ == INVALID_HANDLE_VALUE || !writer_) return FALSE;
  if (length <= 0) return TRUE;
  if (!writer_->Put(buffer, length)) {
    failed_ = true;
    lastError_ = writer_->LastError();
    return FALSE;
  }
  if (written) *written = length;
  return TRUE;
}

BOOL CVeskBufOutFileStream::WriteZeros(int64_t length) {
  if (failed_ || file_ == INVALID_HANDLE_VALUE || !writer_) return FALSE;
  if (length <= 0) return TRUE;
  // The bytes before the hole reach the file first; the file then ends after the hole, and
  // the next write lands behind it.
  if (!Flush()) return FALSE;
  LARGE_INTEGER distance;
  distance.QuadPart = length;
  if (!SetFilePointerEx(file_, distance, nullptr, FILE_CURRENT) || !SetEndOfFile(file_)) {
    failed_ = true;
    lastError_ = static_cast<int>(GetLastError());
    return FALSE;
  }
  holes_ += length;
  return TRUE;
}

BOOL CVeskBufOutFileStream::Flush() {
  if (failed_) return FALSE;
  if (file_ == INVALID_HANDLE_VALUE || !writer_) return TRUE;
  if (writer_->Drain()) return TRUE;
  failed_ = true;
  lastError_ = writer_->LastError();
  return FALSE;
}

BOOL CVeskBufOutFileStream::Close() {
  if (!failed_) lastError_ = 0;
  if (file_ == INVALID_HANDLE_VALUE) return TRUE;
  bool ownsFile = true;
  if (writer_) {
    ownsFile = writer_->End();
    if (writer_->Failed() && !failed_) {
      failed_ = true;
      lastError_ = writer_->LastError();
    }
    written_ = writer_->Written() + holes_;
    // A writer still holding the file (a stalled disk) is not handed another one.
    if (!ownsFile) writer_.reset();
  }
  bool failed = failed_;
  failed_ = false;
  if (!failed && !discard_ && (time_.dwHighDateTime != 0))
    ::SetFileTime(file_, nullptr, nullptr, &time_);
  if (ownsFile) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (!failed && !discard_ && !PlaceTemp()) failed = true;
  if (failed || discard_) {
    DropTemp();
  } else {
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
    tempName_.clear();
    tempPath_.clear();
  }
  bool discarded = discard_;
  discard_ = false;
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
  return file_ != INVALID_HANDLE_VALUE && writer_ ? writer_->Written() + holes_ : written_;
}

int CVeskBufOutFileStream::BufferSize() { return writer_ ? writer_->BufferSize() : 0; }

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
