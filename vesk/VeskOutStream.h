// Item output: buffered files with a writer thread each, memory, and the caller's stream.
#pragma once

#include <atomic>
#include <memory>
#include <string>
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

 private:
  BYTE* block_ = nullptr;
  int size_ = 0;
  int read_ = 0;
  int write_ = 0;
  int count_ = 0;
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
  int GetLastSystemError() override { return lastError_.load(); }
  int Reserved() override { return -1; }

  // Held for the back-pressure limit: above it the producer waits for the disk.
  static constexpr int kPendingLimit = 0x400000;
  // Size of the ring now (memory the stream holds for pending data).
  int BufferSize();

 private:
  static DWORD WINAPI WriterThread(LPVOID self);
  void WriterLoop();
  bool CreateTempBeside(const std::wstring& path, int* systemError);

  HANDLE thread_ = nullptr;
  bool stop_ = false;
  bool flush_ = false;
  CByteRing ring_;
  int64_t written_ = 0;
  CRITICAL_SECTION section_;
  HANDLE dataReady_ = nullptr;   // wakes the writer
  HANDLE drained_ = nullptr;     // wakes a producer waiting for room
  std::atomic<bool> failed_{false};
  bool discard_ = false;
  std::atomic<int> lastError_{0};
  HANDLE file_ = INVALID_HANDLE_VALUE;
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
  BOOL Close() override { return held_->Flush(); }
  BOOL CreateFolder(const wchar_t*) override { return FALSE; }

 private:
  IVeskOutStream* held_;
};

IVeskOutStream* DefaultOutStreamFactory(const wchar_t* path, void* data, BOOL isFolder, int* systemError);
IVeskOutStream* SimpleStreamFactory(const wchar_t* path, void* data, BOOL isFolder, int* systemError);
// Stream with one reference, or null.
IVeskOutStream* CreateBufferedFileStream(const wchar_t* path, BOOL isFolder, int* systemError);

std::wstring SanitizeOutputPath(const wchar_t* path);
BOOL CreateFolders(const wchar_t* filePath, int* systemError);
BOOL CreateFolderPath(const wchar_t* folderPath);
