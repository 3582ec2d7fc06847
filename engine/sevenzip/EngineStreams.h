// The engine's own stream objects handed to the outside 7-Zip library: file input, file
// output (plain and with a head before the archive), numbered volumes and the copy coder,
// with the variant helper and the whole-buffer read and write loops.
#pragma once

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Outside7z.h"

class ICompressProgress;

namespace sevenzip {

// Runs the body of a call made by the outside library: no C++ exception may unwind into it.
template <typename F>
HRESULT NoThrow(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The interfaces of a seekable output stream, which every output stream serves alike.
HRESULT QuerySeekOutStream(ISeekOutStream* self, REFIID iid, void** object);

// Win32 failure -> HRESULT: e > 0 gives 0x80070000 | e, no recorded error gives E_FAIL.
HRESULT HResultFromWin32(DWORD error);
HRESULT HResultFromLastError();

// Thin wrapper over a Win32 file handle.
class CEngineFile {
 public:
  CEngineFile() = default;
  ~CEngineFile() { Close(); }
  CEngineFile(const CEngineFile&) = delete;
  CEngineFile& operator=(const CEngineFile&) = delete;

  bool Open(const wchar_t* name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
  // A regular file only (through links), never a pipe, socket or device: an archive, a volume or
  // a source to store may be any path a user names, and opening or reading those may never end.
  bool OpenRead(const wchar_t* name);
  // A source to store, already seen to be a regular file by its caller's look at it: opened
  // with one look, at the open file, to confirm it (and its size, into *size).
  bool OpenSource(const wchar_t* name, UINT64* size);
  bool OpenWrite(const wchar_t* name, DWORD disposition);
  bool Create(const wchar_t* name, bool createAlways);
  // A new file without a name until it is closed whole (where the file system allows), so that a
  // killed process leaves no partial file; ownerOnly: mode 0600.
  bool CreateUnnamed(const wchar_t* name, bool ownerOnly);
  bool Close();
  // Takes a handle opened elsewhere (closing the one held).
  void Attach(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Gives the handle up: the caller closes it.
  HANDLE Detach() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  bool GetLength(UINT64* length);
  bool Seek(INT64 offset, DWORD origin, UINT64* newPosition);
  // One system call of at most kMaxChunk bytes; callers loop.
  bool Read(void* buffer, UINT32 size, UINT32* done);
  bool Write(const void* buffer, UINT32 size, UINT32* done);
  bool SetTime(const FILETIME* creation, const FILETIME* access, const FILETIME* write);
  bool SetLength(UINT64 length);
  HANDLE Handle() const { return handle_; }

  static constexpr UINT32 kMaxChunk = 0x400000;

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Input file stream: IInStream and IStreamGetSize.
class CEngineInStream final : public IInStream, public IStreamGetSize {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(Read)(void* data, UINT32 size, UINT32* processed) override;
  STDMETHOD(Seek)(INT64 offset, UINT32 origin, UINT64* newPosition) override;
  STDMETHOD(GetSize)(UINT64* size) override;

  CEngineFile file;
  // Reads ahead at most bytes (at most kAhead) from now on: a reader that takes each stretch of
  // data in one request gets it straight into its buffer when the read-ahead does not hold it.
  void ReadAheadAtMost(UINT32 bytes) { aheadLimit_ = bytes < kAhead ? bytes : kAhead; }
  // What the file holds of size bytes at offset, in one system call, leaving the position and
  // the read-ahead alone: for a few bytes at each of many scattered places (a zip's local
  // headers), each of which would otherwise refill the read-ahead.
  HRESULT ReadAt(UINT64 offset, void* data, UINT32 size, UINT32* processed);
  // The engine's file stream that stream is, or null for another's (the library's stream of an
  // archive inside another). The caller's reference is the only one.
  static CEngineInStream* Of(IInStream* stream);
  // The size seen when the file was opened, given instead of asking the file again.
  void KnowSize(UINT64 size) {
    knownSize_ = size;
    sizeKnown_ = true;
  }

 private:
  ~CEngineInStream() = default;
  UINT64 knownSize_ = 0;
  bool sizeKnown_ = false;
  std::atomic<ULONG> refs_{0};
  // The stream keeps its own position and reads at it (pread), so a seek costs no system
  // call; reads smaller than the read-ahead (the headers of small items) come from it.
  static constexpr UINT32 kAhead = 0x10000;
  UINT32 aheadLimit_ = kAhead;
  UINT64 position_ = 0;
  std::unique_ptr<BYTE[]> ahead_;
  UINT64 aheadAt_ = 0;
  UINT32 aheadSize_ = 0;
};

// Output file stream (ISeekOutStream). The base offset is the length of a head written in
// front of the archive (the self-extractor); 0 makes it a plain file stream.
class CEngineOutStream : public ISeekOutStream {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(Write)(const void* data, UINT32 size, UINT32* processed) override;
  STDMETHOD(Seek)(INT64 offset, UINT32 origin, UINT64* newPosition) override;
  STDMETHOD(SetSize)(UINT64 newSize) override;

  CEngineFile file;

 protected:
  virtual ~CEngineOutStream() = default;
  UINT64 baseOffset_ = 0;

 private:
  std::atomic<ULONG> refs_{0};
};

// The archive behind a head: the writer addresses offsets from 0, the file holds them from
// the base offset on.
class CEngineOffsetOutStream final : public CEngineOutStream {
 public:
  void SetBaseOffset(UINT64 offset) { baseOffset_ = offset; }
  UINT64 BaseOffset() const { return baseOffset_; }

 private:
  ~CEngineOffsetOutStream() override = default;
};

// Numbered volumes name.001, name.002, ... of a set size.
class CMultiVolumeOutStream final : public ISeekOutStream {
 public:
  CMultiVolumeOutStream(std::wstring namePrefix, std::wstring checkPrefix, UINT64 volumeSize,
                        ICompressProgress* progress);
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(Write)(const void* data, UINT32 size, UINT32* processed) override;
  STDMETHOD(Seek)(INT64 offset, UINT32 origin, UINT64* newPosition) override;
  STDMETHOD(SetSize)(UINT64 newSize) override;

  // The file names of the volumes made so far, in order.
  std::vector<std::wstring> VolumeNames() const;
  static std::wstring VolumeSuffix(UINT32 number);

 private:
  struct Volume {
    CEngineOutStream* stream;
    std::wstring name;
    UINT64 position;
    UINT64 realSize;
  };
  ~CMultiVolumeOutStream();
  HRESULT StartVolume();

  std::atomic<ULONG> refs_{0};
  INT32 current_ = 0;
  UINT64 offsetInVolume_ = 0;
  UINT64 position_ = 0;
  UINT64 length_ = 0;
  UINT64 volumeSize_;
  ICompressProgress* progress_;
  std::vector<Volume> volumes_;
  std::wstring namePrefix_;
  std::wstring checkPrefix_;
  bool failed_ = false;
  HRESULT failure_ = 0;
};

// Copies one stream into another through a 128 KiB buffer.
class CCopyCoder final : public ICompressCoder, public IInputProcessedSize {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(Code)(ISequentialInStream* in, ISequentialOutStream* out, const UINT64* inSize,
                  const UINT64* outSize, IRatioProgress* progress) override;
  STDMETHOD(GetInStreamProcessedSize)(UINT64* size) override;

  static constexpr UINT32 kBufferSize = 0x20000;

 private:
  ~CCopyCoder();
  std::atomic<ULONG> refs_{0};
  BYTE* buffer_ = nullptr;
  UINT64 processed_ = 0;
};

HRESULT CopyStream(ISequentialInStream* in, ISequentialOutStream* out, IRatioProgress* progress);
// Reads until *size bytes came or the stream ends; *size becomes the count read.
HRESULT ReadStream(ISequentialInStream* stream, void* buffer, UINT64* size);
// Writes the whole buffer; a write that makes no progress is E_FAIL.
HRESULT WriteStream(ISequentialOutStream* stream, const void* data, UINT64 size);

// A PROPVARIANT with typed setters; clears itself when it goes.
class CEnginePropVariant : public PROPVARIANT {
 public:
  CEnginePropVariant() {
    vt = VT_EMPTY;
    wReserved1 = wReserved2 = wReserved3 = 0;
    uhVal.QuadPart = 0;
  }
  ~CEnginePropVariant() { Clear(); }
  CEnginePropVariant(const CEnginePropVariant&) = delete;
  CEnginePropVariant& operator=(const CEnginePropVariant&) = delete;

  HRESULT Clear();
  HRESULT Detach(PROPVARIANT* destination);
  // Throws std::bad_alloc when the text cannot be copied.
  void SetText(const wchar_t* text);
  void SetBool(bool value);
  void SetShort(SHORT value);
  void SetU32(UINT32 value);
  void SetU64(UINT64 value);
  void SetFileTime(const FILETIME& value);

 private:
  bool PrepareFor(VARTYPE type);
};

}  // namespace sevenzip
