// Item output: buffered files written by a writer thread, memory, and the caller's stream.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include "VeskRefCount.h"
#include "VeskStreams.h"

// Growable ring buffer. It never becomes completely full: a put grows it first.
class CByteRing {
 public:
  static constexpr int kUnit = 0x10000;
  explicit CByteRing(int initialSize = kUnit);
  ~CByteRing() { Release(); }
  BOOL Put(const void* data, int n);
  BOOL Get(void* out, int n, BOOL consume);
  BOOL Grow(int shortfall);
  void Release();
  int Size() const { return size_; }
  int Count() const { return count_; }
  // Forgets the held bytes.
  void Clear() { read_ = write_ = count_ = 0; }

 private:
  BYTE* block_ = nullptr;
  int size_ = 0;
  int read_ = 0;
  int write_ = 0;
  int count_ = 0;
};

// The thread that takes an output file's pending bytes to the disk while the decoder goes on.
// It serves one file at a time and file after file: an extraction keeps one for all its items
// (CVeskWriterScope) instead of starting a thread per item.
class CVeskDiskWriter {
 public:
  // Held for the back-pressure limit: above it the producer waits for the disk.
  static constexpr int kPendingLimit = 0x400000;
  // A waiting producer looks every 10 ms; this many looks in a row that find the disk no
  // further fail the write (a stalled disk), and as many fail a drain.
  static constexpr int kPutLooks = 400;
  static constexpr int kDrainLooks = 500;

  CVeskDiskWriter() = default;
  ~CVeskDiskWriter();
  CVeskDiskWriter(const CVeskDiskWriter&) = delete;
  CVeskDiskWriter& operator=(const CVeskDiskWriter&) = delete;

  // Takes the writer for file (false when another file holds it or no thread can start);
  // the counters start anew.
  bool Begin(HANDLE file);
  // Queues bytes for the file; waits while the disk is behind. False once a write failed.
  BOOL Put(const void* data, int n);
  // Waits until every queued byte reached the file. False once a write failed.
  BOOL Drain();
  // Drains and gives the writer back. True: the file stays open for its owner to close. False:
  // a write to it is still under way after the wait gave up, and the writer closes the file
  // itself when that write returns (the writer then serves no further file).
  bool End();
  int64_t Written();
  bool Failed() const { return failed_.load(); }
  int LastError() const { return lastError_.load(); }
  int BufferSize();

 private:
  void Loop();
  // Writes n bytes of block to the file, outside the lock; records a failure.
  void WriteOut(HANDLE file, const BYTE* block, int n);
  // Under the lock: the file fails with the code, and what it still held is dropped.
  void FailLocked(int code);
  // Whether a waiting producer should stop: the run was cancelled. Called without the lock.
  bool CancelAsked();

  std::mutex lock_;
  std::condition_variable work_;  // wakes the thread: a block's worth queued, a drain, the stop
  std::condition_variable room_;  // wakes a producer: bytes left the ring
  std::thread thread_;
  bool started_ = false;
  bool stop_ = false;
  bool draining_ = false;
  bool busy_ = false;   // a block is on its way to the disk
  bool taken_ = false;  // a file holds the writer
  bool closeAfterWrite_ = false;  // the file's owner gave up waiting: the writer closes it
  CByteRing ring_;
  std::unique_ptr<BYTE[]> tail_;  // the caller's block for a short rest
  HANDLE file_ = INVALID_HANDLE_VALUE;
  int64_t written_ = 0;
  std::atomic<bool> failed_{false};
  std::atomic<int> lastError_{0};
};

// While it lives, the buffered file streams that its thread opens share one writer thread.
class CVeskWriterScope {
 public:
  CVeskWriterScope();
  ~CVeskWriterScope();
  CVeskWriterScope(const CVeskWriterScope&) = delete;
  CVeskWriterScope& operator=(const CVeskWriterScope&) = delete;
  // The writer of the innermost scope on this thread, made on first use; null outside one.
  static std::shared_ptr<CVeskDiskWriter> Current();
  // What a producer waiting for the disk asks to learn whether the run was cancelled.
  void SetCancelPoll(std::function<bool()> poll) { poll_ = std::move(poll); }
  static bool CancelAsked();

 private:
  std::shared_ptr<CVeskDiskWriter> writer_;
  std::function<bool()> poll_;
  CVeskWriterScope* outer_;
};

class CVeskBufOutFileStream final : public IVeskOutStream {
 public:
  CVeskBufOutFileStream();
  ~CVeskBufOutFileStream() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  VESK_REFCOUNT_METHODS(CVeskBufOutFileStream);

  BOOL Open(const wchar_t* path, int* systemError) override;
  BOOL Write(const void* buffer, int length, int* written) override;
  BOOL Flush() override;
  BOOL Close() override;
  BOOL SetSize(int64_t) override { return TRUE; }
  BOOL SetFileTime(int64_t unused, const FILETIME* time) override;
  BOOL SetAttributes(DWORD attributes) override;
  int64_t GetWrittenSize() override;
  BOOL Discard() override;
  const wchar_t* GetPath() override { return path_.empty() ? nullptr : path_.c_str(); }
  BOOL CreateFolder(const wchar_t* path) override;
  int GetLastSystemError() override { return lastError_; }
  int Reserved() override { return -1; }
  BOOL WriteZeros(int64_t length) override;

  static constexpr int kPendingLimit = CVeskDiskWriter::kPendingLimit;
  // Size of the writer's ring now (memory held for pending data).
  int BufferSize();

 private:
  bool CreateTempBeside(const std::wstring& path, int* systemError);
  void DropTemp();
  bool PlaceTemp();

  std::shared_ptr<CVeskDiskWriter> writer_;
  int64_t written_ = 0;
  int64_t holes_ = 0;  // bytes left as holes, counted as written
  bool failed_ = false;
  bool discard_ = false;
  int lastError_ = 0;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  int folder_ = -1;         // the target's folder, checked link-free, while the file is open
  std::string tempName_;    // the temporary's name in folder_
  std::wstring path_;       // where the file belongs
  std::wstring tempPath_;   // where it is written until Close
  FILETIME time_{0, 0};
};

class CVeskOutMemStream final : public IVeskOutStream {
 public:
  CVeskOutMemStream(int capacity, bool growable);
  ~CVeskOutMemStream() override { free(block_); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  VESK_REFCOUNT_METHODS(CVeskOutMemStream);

  BOOL Open(const wchar_t*, int*) override { length_ = 0; return TRUE; }
  BOOL Write(const void* buffer, int length, int* written) override;
  BOOL Flush() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  BOOL SetSize(int64_t size) override;
  BOOL SetFileTime(int64_t, const FILETIME*) override { return TRUE; }
  BOOL SetAttributes(DWORD) override { return TRUE; }
  int64_t GetWrittenSize() override { return length_; }
  BOOL Discard() override { length_ = 0; return TRUE; }
  const wchar_t* GetPath() override { return nullptr; }
  BOOL CreateFolder(const wchar_t*) override { return TRUE; }
  int GetLastSystemError() override { return 0; }
  int Reserved() override { return -1; }

  const BYTE* Data() const { return block_; }
  int Length() const { return length_; }

 private:
  BYTE* block_ = nullptr;
  int capacity_ = 0;
  int length_ = 0;
  bool growable_;
};

// Forwards to the caller's simple stream.
class CVeskOutStream2SimpleStream final : public IVeskOutStream {
 public:
  explicit CVeskOutStream2SimpleStream(IVeskSimpleOutStream* target) : target_(target) {}
  ~CVeskOutStream2SimpleStream() override { target_->Close(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  VESK_REFCOUNT_METHODS(CVeskOutStream2SimpleStream);

  BOOL Open(const wchar_t* path, int*) override;
  BOOL Write(const void* buffer, int length, int* written) override;
  BOOL Flush() override { return TRUE; }
  BOOL Close() override { return target_->Close(); }
  BOOL SetSize(int64_t size) override { return target_->SetSize(size); }
  BOOL SetFileTime(int64_t, const FILETIME*) override { return TRUE; }
  BOOL SetAttributes(DWORD) override { return TRUE; }
  int64_t GetWrittenSize() override { return written_; }
  BOOL Discard() override { return FALSE; }
  const wchar_t* GetPath() override { return nullptr; }
  BOOL CreateFolder(const wchar_t* path) override { return target_->CreateFolder(path); }
  int GetLastSystemError() override { return 0; }
  int Reserved() override { return -1; }
  BOOL WriteZeros(int64_t length) override {
    if (!target_->WriteZeros(length)) return FALSE;
    written_ += length;
    return TRUE;
  }
  int CreateLink(const wchar_t* target) override { return target_->CreateLink(target); }
  int CreateHardLink(int member) override { return target_->CreateHardLink(member); }
  int CreateHardLinkTo(const wchar_t* member) override { return target_->CreateHardLinkTo(member); }

 private:
  IVeskSimpleOutStream* target_;
  int64_t written_ = 0;
};

// Lets one item go into an already opened output stream. The owner of that stream closes or
// discards it once the item's result is known, so a failed item never replaces the file.
class CVeskExtractOneStream final : public IVeskSimpleOutStream {
 public:
  explicit CVeskExtractOneStream(IVeskOutStream* held) : held_(held) { held_->AddRef(); }
  ~CVeskExtractOneStream() override { held_->Release(); }
  BOOL OpenFile(const wchar_t*) override { return TRUE; }
  BOOL SetSize(int64_t) override { return TRUE; }
  BOOL Write(const void* buffer, int length) override { return held_->Write(buffer, length, nullptr); }
  BOOL WriteZeros(int64_t length) override { return held_->WriteZeros(length); }
  BOOL Close() override { return held_->Flush(); }
  BOOL CreateFolder(const wchar_t*) override { return FALSE; }

 private:
  IVeskOutStream* held_;
};

IVeskOutStream* DefaultOutStreamFactory(const wchar_t* path, void* data, BOOL isFolder, int* systemError);
IVeskOutStream* SimpleStreamFactory(const wchar_t* path, void* data, BOOL isFolder, int* systemError);
// Stream with one reference, or null.
IVeskOutStream* CreateBufferedFileStream(const wchar_t* path, BOOL isFolder, int* systemError);

BOOL CreateFolders(const wchar_t* filePath, int* systemError);
BOOL CreateFolderPath(const wchar_t* folderPath);
