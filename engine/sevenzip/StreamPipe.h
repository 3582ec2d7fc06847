// A bounded pipe between two threads: one decodes a compressed file into its out stream, the
// other reads the archive inside it from its in stream as the bytes come, so that a tar inside
// gzip, bzip2 or xz is extracted in one pass, with no copy of the tar on disk.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include <string>

#include "EngineHeaders.h"
#include "VeskStreams.h"

namespace sevenzip {

class CStreamPipe {
 public:
  // The ring is not cleared: its pages are touched only as the data reaches them, so a small
  // archive costs a few of them, not the whole capacity.
  // history: how many of the bytes already read the ring keeps, so that the reader may go back
  // over them (Rewind); it takes that much of the capacity.
  // A ring of 2 MiB or more is one large page where the system has them. Throws std::bad_alloc.
  explicit CStreamPipe(size_t capacity, size_t history = 0)
      : ring_(NewRing(capacity)), size_(capacity), history_(std::min(history, capacity / 2)) {}

  // Blocks until every byte is in the pipe; E_ABORT once the reader has gone.
  HRESULT Write(const void* data, UINT32 size, UINT32* processed);
  // Blocks until a byte is there; 0 bytes at the end of the data.
  HRESULT Read(void* data, UINT32 size, UINT32* processed);
  // The reader is given no byte of the last `bytes` written until the writer closes, so that
  // a decoder's last output can still be taken back (see CloseWriteAt). At most half of what
  // the ring holds beside its history.
  void HoldBack(size_t bytes);
  // The writer is done: the reader gets what is left, then the end.
  void CloseWrite();
  // The writer is done, and the data ends at `end` bytes from its start: what was written past
  // that is dropped. False, and the end where the writer left it, when the reader already had
  // bytes past `end`.
  bool CloseWriteAt(UINT64 end);
  // The reader is done: the writer's next write fails, so that its decoding stops.
  void CloseRead();
  // Bytes read so far: the offset of the next byte in the whole stream.
  UINT64 ReadPosition();
  // Goes back by n bytes that were read, when the ring still keeps them; false otherwise.
  bool Rewind(UINT64 n);
  // Blocks until a byte is there: false at the end of the data.
  bool MoreToRead();
  // Whether the writer is done and the reader has had every byte.
  bool Drained();

 private:
  // Unread bytes the reader may have now.
  size_t Readable() const { return writeClosed_ ? count_ : count_ > held_ ? count_ - held_ : 0; }

  std::mutex lock_;
  std::condition_variable changed_;
  struct RingRelease {
    void operator()(BYTE* ring) const { VirtualFree(ring, 0, MEM_RELEASE); }
  };
  static BYTE* NewRing(size_t capacity) {
    auto* ring = static_cast<BYTE*>(VirtualAlloc(nullptr, capacity, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!ring) throw std::bad_alloc();
    return ring;
  }
  std::unique_ptr<BYTE, RingRelease> ring_;
  size_t size_;
  size_t head_ = 0;   // first unread byte
  size_t count_ = 0;  // unread bytes
  const size_t history_;
  size_t kept_ = 0;   // bytes read and still kept, just before head_
  UINT64 readPosition_ = 0;
  size_t held_ = 0;
  bool writeClosed_ = false;
  bool readClosed_ = false;
};

// The two ends as the outside library's stream interfaces (reference count 0 when made).
class CPipeOutStream final : public ISequentialOutStream {
 public:
  explicit CPipeOutStream(std::shared_ptr<CStreamPipe> pipe) : pipe_(std::move(pipe)) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(Write)(const void* data, UINT32 size, UINT32* processed) override {
    return pipe_->Write(data, size, processed);
  }

 private:
  ~CPipeOutStream() = default;
  std::atomic<ULONG> refs_{0};
  std::shared_ptr<CStreamPipe> pipe_;
};

class CPipeInStream final : public ISequentialInStream {
 public:
  explicit CPipeInStream(std::shared_ptr<CStreamPipe> pipe) : pipe_(std::move(pipe)) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(Read)(void* data, UINT32 size, UINT32* processed) override {
    HRESULT hr = pipe_->Read(data, size, processed);
    if (watch_ && hr == S_OK && processed) watch_(static_cast<const unsigned char*>(data), *processed);
    return hr;
  }
  // Sees every byte its reader is given, in order.
  void Watch(std::function<void(const unsigned char*, size_t)> watch) { watch_ = std::move(watch); }

 private:
  ~CPipeInStream() = default;
  std::atomic<ULONG> refs_{0};
  std::shared_ptr<CStreamPipe> pipe_;
  std::function<void(const unsigned char*, size_t)> watch_;
};

// The reading end as the extraction library's input, read on where another reader left it:
// positions count from the start of the data, going forward reads on (and drops what it passes),
// going back works over what the pipe still keeps. Reference count 0 when made.
class CPipeVeskInStream final : public IVeskInStream {
 public:
  CPipeVeskInStream(std::shared_ptr<CStreamPipe> pipe, std::wstring path)
      : pipe_(std::move(pipe)), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  BOOL Open(const wchar_t*) override { return FALSE; }
  BOOL OpenA(const char*) override { return FALSE; }
  BOOL ReadExact(void* buffer, int64_t length) override;
  BOOL Read(void* buffer, int64_t length, int64_t* done) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Tell() override { return static_cast<int64_t>(pipe_->ReadPosition()); }
  // Not known before the end: no bound.
  int64_t GetSize() override { return INT64_MAX / 2; }
  BOOL Close() override { return TRUE; }
  BOOL IsEof() override { return !pipe_->MoreToRead(); }
  const wchar_t* GetPath() override { return path_.c_str(); }
  void SetStreamFilter(IVeskStreamFilter*) override {}
  void ReleaseBuffer() override {}
  BOOL IsOpen() override { return TRUE; }
  BOOL IsWritable() override { return FALSE; }
  BOOL ReopenForWrite() override { return FALSE; }
  BOOL Write(const void*, int64_t, int64_t*) override { return FALSE; }

 private:
  ~CPipeVeskInStream() override = default;
  std::atomic<ULONG> refs_{0};
  std::shared_ptr<CStreamPipe> pipe_;
  std::wstring path_;
};

}  // namespace sevenzip
