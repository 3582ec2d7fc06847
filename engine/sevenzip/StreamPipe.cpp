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
    changed_.wait(hold, [&] { return readClosed_ || count_ < size_; });
    if (readClosed_) return E_ABORT;
    size_t tail = (head_ + count_) % size_;
    size_t room = std::min(size_ - count_, size_ - tail);
    size_t n = std::min<size_t>(room, size - done);
    std::memcpy(&ring_[tail], from + done, n);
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
  changed_.wait(hold, [&] { return writeClosed_ || count_ > 0; });
  size_t n = std::min<size_t>({count_, size, size_ - head_});
  if (n == 0) return S_OK;
  std::memcpy(data, &ring_[head_], n);
  head_ = (head_ + n) % size_;
  count_ -= n;
  if (processed) *processed = static_cast<UINT32>(n);
  changed_.notify_all();
  return S_OK;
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

}  // namespace sevenzip
