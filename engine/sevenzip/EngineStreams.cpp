/*
 * Implements the engine's file, stream and coder objects that the outside 7-Zip library calls
 * through COM-style interfaces. CEngineFile wraps a platform file handle, and each stream class
 * owns one CEngineFile. CEngineInStream keeps its own position and reads with pread, serving small
 * requests from a read-ahead buffer. CEngineOutStream shifts absolute seeks past a head, and
 * CMultiVolumeOutStream maps one logical position onto numbered volume files it creates on demand.
 * Objects count their references and delete themselves at zero. The loop helpers repeat partial
 * reads and writes until done, and CEnginePropVariant frees any owned value before storing a new
 * one.
 */
#include "EngineStreams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "winplat/error.h"
#include "winplat/file.h"
#include "winplat/text.h"

#include "EngineHeaders.h"

namespace sevenzip {

HRESULT HResultFromWin32(DWORD error) {
  // A zero error code would produce a success-looking value, so it maps to E_FAIL instead.
  // Otherwise only the low 16 bits are kept: error 2 gives 0x80070002.
  if (error == 0) return E_FAIL;
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

HRESULT HResultFromLastError() { return HResultFromWin32(GetLastError()); }

// ---- CEngineFile ----

bool CEngineFile::Open(const wchar_t* name, DWORD access, DWORD share, DWORD disposition,
                       DWORD flags) {
  // The old handle is closed first. If that close fails, the open is refused and the old handle
  // stays held.
  if (!Close()) return false;
  handle_ = CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
  // On failure handle_ is INVALID_HANDLE_VALUE, so IsOpen is false and the reason is in
  // GetLastError.
  return handle_ != INVALID_HANDLE_VALUE;
}

bool CEngineFile::OpenRead(const wchar_t* name) {
  return Open(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_REGULAR_ONLY);
}

bool CEngineFile::OpenSource(const wchar_t* name, UINT64* size) {
  if (!Close()) return false;
  // Without waiting, in case a pipe took the file's place since it was looked at.
  int fd;
  // The open is retried when a signal interrupts it. A null name becomes an empty path, which
  // fails and falls to OpenRead.
  do fd = open(winplat::WideToUtf8(name ? name : L"").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  // A path too long for one call, or any failure: the general open, which reaches every path
  // and says why it failed.
  if (fd < 0) return OpenRead(name) && GetLength(size);
  struct stat st;
  // The check runs on the opened descriptor, not the path, so it covers exactly what was opened.
  // Anything other than a regular file is closed and reported as ERROR_BAD_FILE_TYPE.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_BAD_FILE_TYPE);
    return false;
  }
  // O_NONBLOCK stays: it changes nothing for a regular file.
  handle_ = winplat::HandleFromFd(fd, true);
  *size = static_cast<UINT64>(st.st_size);
  return true;
}

bool CEngineFile::OpenWrite(const wchar_t* name, DWORD disposition) {
  return Open(name, GENERIC_WRITE, FILE_SHARE_READ, disposition, FILE_ATTRIBUTE_NORMAL);
}

bool CEngineFile::Create(const wchar_t* name, bool createAlways) {
  return OpenWrite(name, createAlways ? CREATE_ALWAYS : CREATE_NEW);
}

bool CEngineFile::CreateUnnamed(const wchar_t* name, bool ownerOnly) {
  return Open(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_UNNAMED_UNTIL_CLOSE | (ownerOnly ? FILE_FLAG_OWNER_ONLY : 0));
}

bool CEngineFile::Close() {
  // Closing a file that is not open succeeds, so Close may be called repeatedly and from the
  // destructor.
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  // A failed close keeps handle_, so the caller can still see and retry it.
  if (!CloseHandle(handle_)) return false;
  handle_ = INVALID_HANDLE_VALUE;
  return true;
}

bool CEngineFile::GetLength(UINT64* length) {
  DWORD high = 0;
  // GetFileSize returns 0xFFFFFFFF both on error and as a valid low half, for example for a file
  // of 4 GiB minus 1. Clearing the last error first tells the two cases apart.
  SetLastError(0);
  DWORD low = GetFileSize(handle_, &high);
  if (low == 0xFFFFFFFF && GetLastError() != 0) return false;
  *length = (static_cast<UINT64>(high) << 32) | low;
  return true;
}

bool CEngineFile::Seek(INT64 offset, DWORD origin, UINT64* newPosition) {
  // The signed offset is split into halves. 0x100000010 gives high 1 and low 0x10, while -1 gives
  // high -1 and low 0xFFFFFFFF.
  LONG high = static_cast<LONG>(static_cast<UINT64>(offset) >> 32);
  SetLastError(0);
  DWORD low = SetFilePointer(handle_, static_cast<LONG>(offset & 0xFFFFFFFF), &high, origin);
  // This has the same 0xFFFFFFFF ambiguity as GetLength, resolved through the cleared last error.
  if (low == 0xFFFFFFFF && GetLastError() != 0) return false;
  if (newPosition)
    *newPosition = (static_cast<UINT64>(static_cast<DWORD>(high)) << 32) | low;
  return true;
}

bool CEngineFile::Read(void* buffer, UINT32 size, UINT32* done) {
  DWORD got = 0;
  // The request is capped at kMaxChunk (4 MiB), so *done may be less than size even on success.
  BOOL ok = ReadFile(handle_, buffer, std::min(size, kMaxChunk), &got, nullptr);
  if (done) *done = got;
  return ok != FALSE;
}

bool CEngineFile::Write(const void* buffer, UINT32 size, UINT32* done) {
  DWORD put = 0;
  BOOL ok = WriteFile(handle_, buffer, std::min(size, kMaxChunk), &put, nullptr);
  if (done) *done = put;
  return ok != FALSE;
}

bool CEngineFile::SetTime(const FILETIME* creation, const FILETIME* access,
                          const FILETIME* write) {
  return SetFileTime(handle_, creation, access, write) != FALSE;
}

bool CEngineFile::SetLength(UINT64 length) {
  UINT64 at = 0;
  // This moves the file pointer to length and ends the file there, leaving the pointer at length.
  // A pointer that lands elsewhere counts as failure.
  if (!Seek(static_cast<INT64>(length), FILE_BEGIN, &at) || at != length) return false;
  return SetEndOfFile(handle_) != FALSE;
}

// ---- CEngineInStream ----

namespace {

// Asked of a stream to learn whether it is the engine's own file stream; no other answers it.
constexpr GUID kIidEngineInStream = {0x6E1F3A52, 0x9C07, 0x4B8D, {0xA4, 0x31, 0x5D, 0xE2, 0x08, 0x7B, 0x96, 0xC3}};

// Reads at an absolute offset without moving the descriptor's own position, retrying on EINTR.
// *got may be short, and it is 0 at end of file.
HRESULT ReadFileAt(int fd, void* to, UINT32 n, UINT64 at, UINT32* got) {
  ssize_t r;
  do r = pread(fd, to, n, static_cast<off_t>(at));
  while (r < 0 && errno == EINTR);
  if (r < 0) return HResultFromWin32(winplat::Win32FromErrno(errno));
  *got = static_cast<UINT32>(r);
  return S_OK;
}

}  // namespace

HRESULT CEngineInStream::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The private id yields the object itself as a CEngineInStream pointer, which Of relies on.
  // Every successful query adds a reference.
  if (iid == IID_IUnknown || iid == IID_IInStream || iid == IID_ISequentialInStream)
    *object = static_cast<IInStream*>(this);
  else if (iid == IID_IStreamGetSize)
    *object = static_cast<IStreamGetSize*>(this);
  else if (iid == kIidEngineInStream)
    *object = this;
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CEngineInStream::AddRef() { return ++refs_; }

// The destructor is private, so dropping the last reference here is the only way the object is
// destroyed.
ULONG CEngineInStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// If the position lies inside the read-ahead window, bytes are copied from it. A request smaller
// than aheadLimit_ refills the window at the position first, and larger requests go straight into
// the caller's buffer. Example: window at 0 holding 65536 bytes, position 65530, size 100: only 6
// bytes are returned, and the next call refills the window at 65536.
HRESULT CEngineInStream::Read(void* data, UINT32 size, UINT32* processed) {
  if (processed) *processed = 0;
  if (size == 0) return S_OK;
  int fd = winplat::FdFromHandle(file.Handle());
  if (fd < 0) return E_FAIL;
  bool inAhead = position_ >= aheadAt_ && position_ < aheadAt_ + aheadSize_;
  if (!inAhead && size < aheadLimit_) {
    // The buffer is allocated on first use. If allocation fails, the request falls through to a
    // direct read.
    if (!ahead_) ahead_.reset(new (std::nothrow) BYTE[kAhead]);
    if (ahead_) {
      // The size is zeroed before refilling, so a failed refill leaves an empty window rather than
      // stale bytes.
      aheadSize_ = 0;
      HRESULT hr = ReadFileAt(fd, ahead_.get(), aheadLimit_, position_, &aheadSize_);
      if (hr != S_OK) return hr;
      aheadAt_ = position_;
      // At end of file nothing is read into the window, so the direct read runs and returns 0
      // bytes, which signals the end.
      inAhead = aheadSize_ > 0;
    }
  }
  UINT32 done = 0;
  if (inAhead) {
    done = static_cast<UINT32>(std::min<UINT64>(size, aheadAt_ + aheadSize_ - position_));
    memcpy(data, ahead_.get() + (position_ - aheadAt_), done);
  } else {
    HRESULT hr = ReadFileAt(fd, data, std::min(size, CEngineFile::kMaxChunk), position_, &done);
    if (hr != S_OK) return hr;
  }
  position_ += done;
  if (processed) *processed = done;
  return S_OK;
}

HRESULT CEngineInStream::ReadAt(UINT64 offset, void* data, UINT32 size, UINT32* processed) {
  *processed = 0;
  const int fd = winplat::FdFromHandle(file.Handle());
  if (fd < 0) return E_FAIL;
  // An offset beyond INT64_MAX cannot be passed as off_t, so it reads as end of file: 0 bytes and
  // S_OK. *processed is written without a null check, so callers must pass it.
  if (offset > static_cast<UINT64>(INT64_MAX)) return S_OK;
  return ReadFileAt(fd, data, std::min(size, CEngineFile::kMaxChunk), offset, processed);
}

CEngineInStream* CEngineInStream::Of(IInStream* stream) {
  void* object = nullptr;
  // The query added a reference, and it is released at once so the caller's count is unchanged.
  // The pointer stays valid only while the caller holds its own reference.
  if (!stream || stream->QueryInterface(kIidEngineInStream, &object) != S_OK) return nullptr;
  auto* self = static_cast<CEngineInStream*>(object);
  self->Release();
  return self;
}

HRESULT CEngineInStream::Seek(INT64 offset, UINT32 origin, UINT64* newPosition) {
  // Origins 0, 1 and 2 mean start, current and end. The end origin asks the file for its length
  // now, not the size given to KnowSize. A position past the end is allowed, and reads there
  // return 0 bytes.
  if (origin >= 3) return STG_E_INVALIDFUNCTION;
  INT64 base = 0;
  if (origin == 1) {
    base = static_cast<INT64>(position_);
  } else if (origin == 2) {
    UINT64 length = 0;
    if (!file.GetLength(&length)) return HResultFromLastError();
    base = static_cast<INT64>(length);
  }
  // Checked before adding: a size read from an archive may bring either near the 64-bit edge.
  if (offset < 0 && offset < -base) return HResultFromWin32(ERROR_NEGATIVE_SEEK);
  // Example: base INT64_MAX-5 with offset 6 is refused, and base 10 with offset -11 is a negative
  // seek.
  if (offset > 0 && base > INT64_MAX - offset) return STG_E_INVALIDFUNCTION;
  position_ = static_cast<UINT64>(base + offset);
  if (newPosition) *newPosition = position_;
  return S_OK;
}

HRESULT CEngineInStream::GetSize(UINT64* size) {
  if (!size) return E_INVALIDARG;
  // A size given through KnowSize saves a system call on every query.
  if (sizeKnown_) {
    *size = knownSize_;
    return S_OK;
  }
  return file.GetLength(size) ? S_OK : HResultFromLastError();
}

// ---- CEngineOutStream / CEngineOffsetOutStream ----

namespace {

}  // namespace

HRESULT QuerySeekOutStream(ISeekOutStream* self, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Both output stream classes answer the same three ids with the same pointer, and each success
  // adds a reference.
  if (iid != IID_IUnknown && iid != IID_ISeekOutStream && iid != IID_ISequentialOutStream) return E_NOINTERFACE;
  *object = self;
  self->AddRef();
  return S_OK;
}

HRESULT CEngineOutStream::QueryInterface(REFIID iid, void** object) {
  return QuerySeekOutStream(this, iid, object);
}

ULONG CEngineOutStream::AddRef() { return ++refs_; }

ULONG CEngineOutStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CEngineOutStream::Write(const void* data, UINT32 size, UINT32* processed) {
  UINT32 done = 0;
  bool ok = file.Write(data, size, &done);
  if (processed) *processed = done;
  return ok ? S_OK : HResultFromLastError();
}

HRESULT CEngineOutStream::Seek(INT64 offset, UINT32 origin, UINT64* newPosition) {
  if (origin >= 3) return STG_E_INVALIDFUNCTION;
  // Only absolute seeks are shifted past the head. With base 512, Seek(100, set) moves the file to
  // 612 and reports 100.
  if (origin == kSeek7zSet) offset += static_cast<INT64>(baseOffset_);
  UINT64 at = 0;
  if (!file.Seek(offset, origin, &at)) return HResultFromLastError();
  // A seek before the head would let the writer overwrite the stub.
  if (at < baseOffset_) return HResultFromWin32(ERROR_NEGATIVE_SEEK);
  if (newPosition) *newPosition = at - baseOffset_;
  return S_OK;
}

HRESULT CEngineOutStream::SetSize(UINT64 newSize) {
  UINT64 at = 0;
  // SetLength moves the file pointer, so the current pointer is saved and restored around it. With
  // base 512 and newSize 1000, the file becomes 1512 bytes long.
  if (!file.Seek(0, FILE_CURRENT, &at)) return E_FAIL;
  if (!file.SetLength(newSize + baseOffset_)) return E_FAIL;
  if (!file.Seek(static_cast<INT64>(at), FILE_BEGIN, nullptr)) return E_FAIL;
  return S_OK;
}

// ---- CMultiVolumeOutStream ----

CMultiVolumeOutStream::CMultiVolumeOutStream(std::wstring namePrefix, std::wstring checkPrefix,
                                             UINT64 volumeSize, ICompressProgress* progress)
    : volumeSize_(volumeSize),
      progress_(progress),
      namePrefix_(std::move(namePrefix)),
      checkPrefix_(std::move(checkPrefix)) {}

CMultiVolumeOutStream::~CMultiVolumeOutStream() {
  // Each volume holds the one reference taken in StartVolume. The file is closed explicitly before
  // that reference is dropped.
  for (Volume& v : volumes_) {
    v.stream->file.Close();
    v.stream->Release();
  }
}

HRESULT CMultiVolumeOutStream::QueryInterface(REFIID iid, void** object) {
  return QuerySeekOutStream(this, iid, object);
}

ULONG CMultiVolumeOutStream::AddRef() { return ++refs_; }

ULONG CMultiVolumeOutStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

std::wstring CMultiVolumeOutStream::VolumeSuffix(UINT32 number) {
  std::wstring digits = std::to_wstring(number);
  // Numbers are padded to three digits but never cut: 7 gives ".007", and 1234 gives ".1234".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), L'0');
  return L"." + digits;
}

std::vector<std::wstring> CMultiVolumeOutStream::VolumeNames() const {
  std::vector<std::wstring> names;
  for (const Volume& v : volumes_) names.push_back(v.name);
  return names;
}

HRESULT CMultiVolumeOutStream::StartVolume() {
  // The number is one past the current index, matching the volume about to be appended. Existing
  // files under either prefix are offered to progress_->Confirm, and a nonzero answer marks the
  // whole stream failed, so every later Write returns the same failure.
  std::wstring suffix = VolumeSuffix(static_cast<UINT32>(current_) + 1);
  bool overwrite = false;
  for (const std::wstring* prefix : {&checkPrefix_, &namePrefix_}) {
    std::wstring name = *prefix + suffix;
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES || !progress_) continue;
    UINT32 answer = 0;
    progress_->Confirm(name.c_str(), &answer);
    if (answer != 0) {
      failed_ = true;
      failure_ = ERROR_ALREADY_EXISTS;
      return failure_;
    }
    // Only an existing file under the real name prefix is overwritten with CREATE_ALWAYS.
    // Otherwise a new file is created that stays unnamed until it is closed.
    if (prefix == &namePrefix_) overwrite = true;
  }
  Volume v{new (std::nothrow) CEngineOutStream, namePrefix_ + suffix, 0, 0};
  if (!v.stream) return E_OUTOFMEMORY;
  // This is the volume's own reference, dropped in the destructor or on the failure below.
  v.stream->AddRef();
  if (!(overwrite ? v.stream->file.Create(v.name.c_str(), true) : v.stream->file.CreateUnnamed(v.name.c_str(), false))) {
    DWORD error = GetLastError();
    v.stream->Release();
    return static_cast<HRESULT>(error);
  }
  volumes_.push_back(std::move(v));
  return S_OK;
}

HRESULT CMultiVolumeOutStream::Write(const void* data, UINT32 size, UINT32* processed) {
  return NoThrow([&]() -> HRESULT {
    if (processed) *processed = 0;
    if (failed_) return failure_;
    if (size == 0) return S_OK;
    if (volumeSize_ == 0) return E_INVALIDARG;
    for (;;) {
      // The logical offset is walked forward across full volumes. With a volume size of 100 after
      // Seek(250), this reaches index 2 (".003") at offset 50, creating any missing volumes on the
      // way.
      while (static_cast<size_t>(current_) < volumes_.size()) {
        if (offsetInVolume_ < volumeSize_) break;
        offsetInVolume_ -= volumeSize_;
        current_++;
      }
      if (static_cast<size_t>(current_) < volumes_.size()) break;
      HRESULT hr = StartVolume();
      if (hr != S_OK) return hr;
    }
    Volume& v = volumes_[current_];
    // The volume file is seeked only when its own position differs, which happens after a logical
    // Seek.
    if (v.position != offsetInVolume_) {
      if (!v.stream->file.Seek(static_cast<INT64>(offsetInVolume_), FILE_BEGIN, nullptr))
        return HResultFromLastError();
      v.position = offsetInVolume_;
    }
    // One call writes only up to the end of the current volume, and WriteStream loops for the
    // rest. Example: volume size 100, position 70, size 50 gives 30 bytes.
    UINT32 cur = static_cast<UINT32>(std::min<UINT64>(size, volumeSize_ - v.position));
    UINT32 done = 0;
    HRESULT hr = v.stream->Write(data, cur, &done);
    v.position += done;
    offsetInVolume_ += done;
    position_ += done;
    length_ = std::max(length_, position_);
    // realSize records the furthest byte written in this volume, and SetSize walks these values.
    v.realSize = std::max(v.realSize, offsetInVolume_);
    if (processed) *processed += done;
    if (hr != S_OK) return hr;
    // A full volume moves on, so the next write starts at offset 0 of the next file.
    if (v.position == volumeSize_) {
      current_++;
      offsetInVolume_ = 0;
    }
    // A write that moves nothing is reported as failure, so callers do not loop forever.
    if (done == 0 && cur != 0) return E_FAIL;
    return S_OK;
  });
}

HRESULT CMultiVolumeOutStream::Seek(INT64 offset, UINT32 origin, UINT64* newPosition) {
  // No file is touched here. Resetting to volume 0 with the whole position as offset makes the
  // next Write recompute which volume it lands in, and the end origin is counted from length_, the
  // furthest byte written.
  switch (origin) {
    case kSeek7zSet: position_ = static_cast<UINT64>(offset); break;
    case kSeek7zCur: position_ += static_cast<UINT64>(offset); break;
    case kSeek7zEnd: position_ = length_ + static_cast<UINT64>(offset); break;
    default: return STG_E_INVALIDFUNCTION;
  }
  offsetInVolume_ = position_;
  current_ = 0;
  if (newPosition) *newPosition = position_;
  return S_OK;
}

HRESULT CMultiVolumeOutStream::SetSize(UINT64 newSize) {
  // Each volume's realSize is subtracted until one holds more than the remainder, and that volume
  // is truncated. Example: sizes 100, 100, 40 with newSize 150 cut the second volume to 50.
  for (Volume& v : volumes_) {
    if (v.realSize > newSize) {
      v.stream->SetSize(newSize);
      v.realSize = newSize;
      break;
    }
    newSize -= v.realSize;
  }
  current_ = 0;
  offsetInVolume_ = position_;
  length_ = newSize;
  return S_OK;
}

// ---- CCopyCoder ----

CCopyCoder::~CCopyCoder() { std::free(buffer_); }

HRESULT CCopyCoder::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Besides copying, the coder reports how much input it consumed through IInputProcessedSize.
  if (iid == IID_IUnknown || iid == IID_ICompressCoder)
    *object = static_cast<ICompressCoder*>(this);
  else if (iid == IID_IInputProcessedSize)
    *object = static_cast<IInputProcessedSize*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CCopyCoder::AddRef() { return ++refs_; }

ULONG CCopyCoder::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CCopyCoder::Code(ISequentialInStream* in, ISequentialOutStream* out, const UINT64*,
                         const UINT64* outSize, IRatioProgress* progress) {
  // The input size is ignored; copying stops after *outSize bytes, if given, or at end of input.
  // The buffer is kept across calls, and a null out reads and counts without storing. Example:
  // with outSize 300000, the requests are 131072, 131072 and 37856, then ask reaches 0.
  if (!in) return E_INVALIDARG;
  if (!buffer_) {
    buffer_ = static_cast<BYTE*>(std::malloc(kBufferSize));
    if (!buffer_) return E_OUTOFMEMORY;
  }
  processed_ = 0;
  for (;;) {
    UINT32 ask = kBufferSize;
    if (outSize && *outSize - processed_ < ask) ask = static_cast<UINT32>(*outSize - processed_);
    if (ask == 0) return S_OK;
    UINT32 got = 0;
    HRESULT hr = in->Read(buffer_, ask, &got);
    if (hr != S_OK) return hr;
    if (got == 0) return S_OK;
    if (out) {
      hr = WriteStream(out, buffer_, got);
      if (hr != S_OK) return hr;
    }
    processed_ += got;
    if (progress) {
      // Input and output counts are equal for a plain copy, so the same value serves as both.
      hr = progress->SetRatioInfo(&processed_, &processed_);
      if (hr != S_OK) return hr;
    }
  }
}

HRESULT CCopyCoder::GetInStreamProcessedSize(UINT64* size) {
  if (!size) return E_INVALIDARG;
  *size = processed_;
  return S_OK;
}

HRESULT CopyStream(ISequentialInStream* in, ISequentialOutStream* out, IRatioProgress* progress) {
  // A temporary coder copies until the input ends, with no size limit. Its reference keeps it
  // alive until Release deletes it.
  CCopyCoder* coder = new (std::nothrow) CCopyCoder;
  if (!coder) return E_OUTOFMEMORY;
  coder->AddRef();
  HRESULT hr = coder->Code(in, out, nullptr, nullptr, progress);
  coder->Release();
  return hr;
}

HRESULT ReadStream(ISequentialInStream* stream, void* buffer, UINT64* size) {
  UINT64 want = *size;
  UINT64 got = 0;
  *size = 0;
  while (got < want) {
    // Each request is capped at 2 GiB so it fits UINT32. *size is updated after each read, so it
    // stays accurate even when an error is returned.
    UINT32 ask = static_cast<UINT32>(std::min<UINT64>(want - got, 0x80000000u));
    UINT32 done = 0;
    HRESULT hr = stream->Read(static_cast<BYTE*>(buffer) + got, ask, &done);
    got += done;
    *size = got;
    if (hr != S_OK) return hr;
    if (done == 0) break;
  }
  return S_OK;
}

HRESULT WriteStream(ISequentialOutStream* stream, const void* data, UINT64 size) {
  const BYTE* at = static_cast<const BYTE*>(data);
  while (size > 0) {
    UINT32 ask = static_cast<UINT32>(std::min<UINT64>(size, 0x80000000u));
    UINT32 done = 0;
    HRESULT hr = stream->Write(at, ask, &done);
    if (hr != S_OK) return hr;
    if (done == 0) return E_FAIL;
    at += done;
    size -= done;
  }
  return S_OK;
}

// ---- CEnginePropVariant ----

HRESULT CEnginePropVariant::Clear() {
  // Scalar types own nothing and are emptied in place. Every other type goes to PropVariantClear,
  // which frees owned data such as a BSTR.
  switch (vt) {
    case VT_EMPTY: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_ERROR: case VT_BOOL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_UI8: case VT_INT: case VT_UINT: case VT_FILETIME:
      vt = VT_EMPTY;
      wReserved1 = 0;
      return S_OK;
    default:
      return PropVariantClear(this);
  }
}

HRESULT CEnginePropVariant::Detach(PROPVARIANT* destination) {
  // The destination is cleared first, then the value is copied into it bitwise. Marking this empty
  // hands ownership over, so the destructor does not free what was moved.
  HRESULT hr = PropVariantClear(destination);
  if (hr != S_OK) return hr;
  *destination = *static_cast<PROPVARIANT*>(this);
  vt = VT_EMPTY;
  return S_OK;
}

bool CEnginePropVariant::PrepareFor(VARTYPE type) {
  // Setters of the same scalar type simply overwrite the value. A failed clear leaves VT_ERROR
  // with the failing code.
  if (vt == type) return true;
  HRESULT hr = Clear();
  if (hr != S_OK) {
    vt = VT_ERROR;
    scode = hr;
    return false;
  }
  return true;
}

void CEnginePropVariant::SetText(const wchar_t* text) {
  // Any previous value is freed before it is replaced. A null text becomes an empty string, and on
  // allocation failure vt is reset to VT_EMPTY before throwing, so the destructor frees nothing.
  Clear();
  vt = VT_BSTR;
  wReserved1 = 0;
  bstrVal = NewLibraryText(text ? text : L"");
  if (!bstrVal) {
    vt = VT_EMPTY;
    throw std::bad_alloc();
  }
}

void CEnginePropVariant::SetBool(bool value) {
  // Any owned value is freed only when the type changes, and vt is then set explicitly.
  PrepareFor(VT_BOOL);
  vt = VT_BOOL;
  boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void CEnginePropVariant::SetShort(SHORT value) {
  PrepareFor(VT_I2);
  vt = VT_I2;
  iVal = value;
}

void CEnginePropVariant::SetU32(UINT32 value) {
  PrepareFor(VT_UI4);
  vt = VT_UI4;
  ulVal = value;
}

void CEnginePropVariant::SetU64(UINT64 value) {
  PrepareFor(VT_UI8);
  vt = VT_UI8;
  uhVal.QuadPart = value;
}

void CEnginePropVariant::SetFileTime(const FILETIME& value) {
  PrepareFor(VT_FILETIME);
  vt = VT_FILETIME;
  filetime = value;
}

}  // namespace sevenzip
