// Archive input: a file, a volume set joined into one stream, or a memory block.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include "VeskRefCount.h"
#include "VeskStreams.h"

class CVeskInFileStreamWin final : public IVeskInStream {
 public:
  static constexpr int64_t kBufferSize = 0x10000;
  CVeskInFileStreamWin() = default;
  ~CVeskInFileStreamWin() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  VESK_REFCOUNT_METHODS(CVeskInFileStreamWin);

  BOOL Open(const wchar_t* path) override;
  BOOL OpenA(const char* path) override;
  BOOL ReadExact(void* buffer, int64_t length) override;
  BOOL Read(void* buffer, int64_t length, int64_t* done) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Tell() override { return position_; }
  int64_t GetSize() override { return size_; }
  BOOL Close() override;
  BOOL IsEof() override { return position_ >= size_; }
  const wchar_t* GetPath() override { return path_.empty() ? nullptr : path_.c_str(); }
  void SetStreamFilter(IVeskStreamFilter* filter) override { filter_ = filter; }
  void ReleaseBuffer() override;
  BOOL IsOpen() override { return file_ != INVALID_HANDLE_VALUE; }
  BOOL IsWritable() override { return writable_; }
  BOOL ReopenForWrite() override;
  BOOL Write(const void* buffer, int64_t length, int64_t* done) override;
  // Reads of at least this many bytes beyond what is buffered go straight into the caller's
  // buffer, and a refill reads no more: a reader that takes most bytes in large reads (a tar's
  // member data) copies little, while small reads (its headers) still cost few system calls.
  void ReadAheadAtMost(int64_t bytes) { readAhead_ = bytes < 512 ? 512 : bytes < kBufferSize ? bytes : kBufferSize; }

 private:
  BOOL OpenHandle(const wchar_t* path);
  bool SetFilePosition(int64_t position);
  bool ReadRaw(BYTE* out, int64_t length, int64_t* got);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<BYTE[]> buffer_;
  int64_t bufferLength_ = 0;  // bytes in the buffer
  int64_t bufferPos_ = 0;     // next unread byte in the buffer
  int64_t readAhead_ = kBufferSize;
  int64_t position_ = 0;      // logical position
  int64_t size_ = 0;
  std::wstring path_;
  IVeskStreamFilter* filter_ = nullptr;
  BOOL writable_ = FALSE;
};

class CVeskMultiInFileStream final : public IVeskMultiInStream {
 public:
  CVeskMultiInFileStream() = default;
  ~CVeskMultiInFileStream() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  VESK_REFCOUNT_METHODS(CVeskMultiInFileStream);

  BOOL Open(const wchar_t* path) override;
  BOOL OpenA(const char* path) override;
  BOOL ReadExact(void* buffer, int64_t length) override;
  BOOL Read(void* buffer, int64_t length, int64_t* done) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Tell() override { return position_; }
  int64_t GetSize() override { return totalSize_; }
  BOOL Close() override;
  BOOL IsEof() override { return position_ == totalSize_; }
  const wchar_t* GetPath() override { return path_.empty() ? nullptr : path_.c_str(); }
  void SetStreamFilter(IVeskStreamFilter* filter) override;
  void ReleaseBuffer() override {}
  BOOL IsOpen() override { return !volumes_.empty(); }
  BOOL IsWritable() override { return writable_; }
  BOOL ReopenForWrite() override;
  BOOL Write(const void* buffer, int64_t length, int64_t* done) override;

  BOOL VolumeChanged() override;
  const wchar_t* GetCurrentVolumePath() override;
  int64_t GetVolumeStartOffset(int n) override;
  VeskMultiVolumeType GetType() override { return type_; }
  int GetVolumeCount() override { return static_cast<int>(volumes_.size()); }
  IVeskInStream* GetVolume(int n) override;

  BOOL OpenSet(IVeskInStream* first, VeskMultiVolumeType type);
  BOOL AppendVolumes(const wchar_t* name, int firstNumber);

 private:
  struct Volume {
    IVeskInStream* stream;
    int64_t size;
    int32_t headSkip;
    int32_t tailSkip;
    int64_t DataLength() const { return size - headSkip - tailSkip; }
  };
  void AddVolume(IVeskInStream* stream);
  template <typename Op>
  BOOL Walk(int64_t length, int64_t* done, Op op);

  std::vector<Volume> volumes_;
  int current_ = -1;
  int64_t position_ = 0;
  int64_t volumePos_ = 0;  // position inside the current volume's data
  int64_t totalSize_ = 0;
  BOOL atEnd_ = FALSE;
  BOOL changed_ = FALSE;
  std::wstring path_;
  BOOL writable_ = FALSE;
  IVeskStreamFilter* filter_ = nullptr;
  VeskMultiVolumeType type_ = VESK_MV_NONE;
};

class CVeskInMemStream final : public IVeskInStream {
 public:
  // owned: the block is the stream's and is freed with free().
  CVeskInMemStream(const void* data, uint32_t size, bool owned);
  ~CVeskInMemStream() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  VESK_REFCOUNT_METHODS(CVeskInMemStream);

  BOOL Open(const wchar_t*) override { return FALSE; }
  BOOL OpenA(const char*) override { return FALSE; }
  BOOL ReadExact(void* buffer, int64_t length) override;
  BOOL Read(void* buffer, int64_t length, int64_t* done) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Tell() override { return position_; }
  int64_t GetSize() override { return size_; }
  BOOL Close() override;
  BOOL IsEof() override { return position_ >= size_; }
  const wchar_t* GetPath() override { return nullptr; }
  void SetStreamFilter(IVeskStreamFilter* filter) override { filter_ = filter; }
  void ReleaseBuffer() override {}
  BOOL IsOpen() override { return data_ != nullptr; }
  BOOL IsWritable() override { return FALSE; }
  BOOL ReopenForWrite() override { return FALSE; }
  BOOL Write(const void*, int64_t, int64_t*) override { return FALSE; }

 private:
  const BYTE* data_;
  uint32_t size_;
  uint32_t position_ = 0;
  bool notOwned_;
  IVeskStreamFilter* filter_ = nullptr;
};

// A file stream, or a volume set when the path is the first volume of one; the caller owns
// the one reference.
IVeskInStream* CreateInputStream(const wchar_t* path, const char* pathA);
VeskMultiVolumeType VolumeSetType(const wchar_t* path, IVeskInStream* stream);
// Text from the last '.' of the file name part, or null.
const wchar_t* PathExtension(const wchar_t* path);
