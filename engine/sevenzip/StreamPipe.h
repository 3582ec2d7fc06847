// A bounded pipe between two threads: one decodes a compressed file into its out stream, the
// other reads the archive inside it from its in stream as the bytes come, so that a tar inside
// gzip, bzip2 or xz is extracted in one pass, with no copy of the tar on disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "EngineHeaders.h"

namespace sevenzip {

class CStreamPipe {
 public:
  // The ring is not cleared: its pages are touched only as the data reaches them, so a small
  // archive costs a few of them, not the whole capacity.
  explicit CStreamPipe(size_t capacity) : ring_(new BYTE[capacity]), size_(capacity) {}

  // Blocks until every byte is in the pipe; E_ABORT once the reader has gone.
  HRESULT Write(const void* data, UINT32 size, UINT32* processed);
  // Blocks until a byte is there; 0 bytes at the end of the data.
  HRESULT Read(void* data, UINT32 size, UINT32* processed);
  // The writer is done: the reader gets what is left, then the end.
  void CloseWrite();
  // The reader is done: the writer's next write fails, so that its decoding stops.
  void CloseRead();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::unique_ptr<BYTE[]> ring_;
  size_t size_;
  size_t head_ = 0;   // first unread byte
  size_t count_ = 0;  // unread bytes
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
  STDMETHOD(Read)(void* data, UINT32 size, UINT32* processed) override { return pipe_->Read(data, size, processed); }

 private:
  ~CPipeInStream() = default;
  std::atomic<ULONG> refs_{0};
  std::shared_ptr<CStreamPipe> pipe_;
};

}  // namespace sevenzip
