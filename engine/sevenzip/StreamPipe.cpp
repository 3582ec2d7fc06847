#include "StreamPipe.h"

#include <algorithm>
#include <cstring>

namespace sevenzip {

HRESULT CStreamPipe::Write(const void* data, UINT32 size, UINT32* processed) {
  if (processed) *processed = 0;
  const BYTE* from = static_cast<const BYTE*>(data);
  std::unique_lock<std::mutex> hold(lock_);
  UINT32 done = 0;
  while (done < size) {
    changed_.wait(hold, [&] { return readClosed_ || count_ + kept_ < size_; });
    if (readClosed_) return E_ABORT;
    size_t tail = (head_ + count_) % size_;
    size_t room = std::min(size_ - count_ - kept_, size_ - tail);
    size_t n = std::min<size_t>(room, size - done);
    std::memcpy(ring_.get() + tail, from + done, n);
    count_ += n;
    done += static_cast<UINT32>(n);
    if (processed) *processed = done;
    changed_.notify_all();
  }
  return S_OK;
}

HRESULT CStreamPipe::Read(void* data, UINT32 size, UINT32* processed) {
  if (processed) *processed = 0;
  if (size == 0) return S_OK;
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return writeClosed_ || Readable() > 0; });
  size_t n = std::min<size_t>({Readable(), size, size_ - head_});
  if (n == 0) return S_OK;
  std::memcpy(data, ring_.get() + head_, n);
  head_ = (head_ + n) % size_;
  count_ -= n;
  kept_ = std::min(kept_ + n, history_);
  readPosition_ += n;
  if (processed) *processed = static_cast<UINT32>(n);
  changed_.notify_all();
  return S_OK;
}

void CStreamPipe::HoldBack(size_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  held_ = std::min(bytes, (size_ - history_) / 2);
}

bool CStreamPipe::CloseWriteAt(UINT64 end) {
  std::lock_guard<std::mutex> hold(lock_);
  writeClosed_ = true;
  changed_.notify_all();
  if (end < readPosition_ || end > readPosition_ + count_) return false;
  count_ = static_cast<size_t>(end - readPosition_);
  return true;
}

void CStreamPipe::CloseWrite() {
  std::lock_guard<std::mutex> hold(lock_);
  writeClosed_ = true;
  changed_.notify_all();
}

void CStreamPipe::CloseRead() {
  std::lock_guard<std::mutex> hold(lock_);
  readClosed_ = true;
  changed_.notify_all();
}

UINT64 CStreamPipe::ReadPosition() {
  std::lock_guard<std::mutex> hold(lock_);
  return readPosition_;
}

bool CStreamPipe::Rewind(UINT64 n) {
  std::lock_guard<std::mutex> hold(lock_);
  if (n > kept_) return false;
  head_ = (head_ + size_ - static_cast<size_t>(n)) % size_;
  count_ += static_cast<size_t>(n);
  kept_ -= static_cast<size_t>(n);
  readPosition_ -= n;
  return true;
}

bool CStreamPipe::MoreToRead() {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [&] { return writeClosed_ || Readable() > 0; });
  return count_ > 0;
}

bool CStreamPipe::Drained() {
  std::lock_guard<std::mutex> hold(lock_);
  return writeClosed_ && count_ == 0;
}

HRESULT CPipeOutStream::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_ISequentialOutStream) return E_NOINTERFACE;
  *object = static_cast<ISequentialOutStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CPipeOutStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CPipeInStream::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_ISequentialInStream) return E_NOINTERFACE;
  *object = static_cast<ISequentialInStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CPipeInStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CPipeVeskInStream::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IVeskInStream) return E_NOINTERFACE;
  *object = static_cast<IVeskInStream*>(this);
  AddRef();
  return S_OK;
}

ULONG CPipeVeskInStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

BOOL CPipeVeskInStream::Read(void* buffer, int64_t length, int64_t* done) {
  if (done) *done = 0;
  if (length < 0 || (length > 0 && !buffer)) return FALSE;
  BYTE* out = static_cast<BYTE*>(buffer);
  int64_t copied = 0;
  while (copied < length) {
    UINT32 got = 0;
    const UINT32 want = static_cast<UINT32>(std::min<int64_t>(length - copied, 1 << 30));
    if (pipe_->Read(out + copied, want, &got) != S_OK || got == 0) break;
    copied += got;
  }
  if (done) *done = copied;
  return TRUE;
}

BOOL CPipeVeskInStream::ReadExact(void* buffer, int64_t length) {
  int64_t got = 0;
  return Read(buffer, length, &got) && got == length;
}

int64_t CPipeVeskInStream::Seek(int64_t offset, int origin) {
  const int64_t at = Tell();
  const int64_t target = origin == 0 ? offset : origin == 1 ? at + offset : -1;
  if (target < 0) return -1;
  if (target < at) return pipe_->Rewind(static_cast<UINT64>(at - target)) ? target : -1;
  BYTE dropped[1 << 16];
  for (int64_t left = target - at; left > 0;) {
    int64_t got = 0;
    Read(dropped, std::min<int64_t>(left, sizeof dropped), &got);
    if (got <= 0) return -1;
    left -= got;
  }
  return target;
}

}  // namespace sevenzip
