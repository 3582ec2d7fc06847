// Stream interfaces of the extraction library: archive input, item output, and the caller's
// simple output stream.
#pragma once

#include "VeskRecords.h"

// Transforms bytes in place as they are read (the entry's decryption).
class IVeskStreamFilter {
 public:
  virtual void Filter(BYTE* data, size_t length) = 0;
};

class IVeskInStream : public IUnknown {
 public:
  virtual BOOL Open(const wchar_t* path) = 0;
  virtual BOOL OpenA(const char* path) = 0;
  virtual BOOL ReadExact(void* buffer, int64_t length) = 0;
  virtual BOOL Read(void* buffer, int64_t length, int64_t* done) = 0;
  // origin 0 start, 1 current, 2 end; the new position or -1
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Tell() = 0;
  virtual int64_t GetSize() = 0;
  virtual BOOL Close() = 0;
  virtual BOOL IsEof() = 0;
  virtual const wchar_t* GetPath() = 0;
  virtual void SetStreamFilter(IVeskStreamFilter* filter) = 0;
  virtual void ReleaseBuffer() = 0;
  virtual BOOL IsOpen() = 0;
  virtual BOOL IsWritable() = 0;
  virtual BOOL ReopenForWrite() = 0;
  virtual BOOL Write(const void* buffer, int64_t length, int64_t* done) = 0;
  virtual ~IVeskInStream() = default;
};

// Offered by a volume set: the input stream with its volumes.
class IVeskMultiInStream : public IVeskInStream {
 public:
  virtual BOOL VolumeChanged() = 0;
  virtual const wchar_t* GetCurrentVolumePath() = 0;
  virtual int64_t GetVolumeStartOffset(int n) = 0;
  virtual VeskMultiVolumeType GetType() = 0;
  virtual int GetVolumeCount() = 0;
  virtual IVeskInStream* GetVolume(int n) = 0;
};

class IVeskOutStream : public IUnknown {
 public:
  virtual BOOL Open(const wchar_t* path, int* systemError) = 0;
  virtual BOOL Write(const void* buffer, int length, int* written) = 0;
  virtual BOOL Flush() = 0;
  virtual BOOL Close() = 0;
  virtual BOOL SetSize(int64_t size) = 0;
  virtual BOOL SetFileTime(int64_t unused, const FILETIME* time) = 0;
  virtual BOOL SetAttributes(DWORD attributes) = 0;
  virtual int64_t GetWrittenSize() = 0;
  // The item failed: drop what was written and keep any file that was there before. 1 when
  // the output was discarded, 0 when this stream cannot (the caller's stream decides).
  virtual BOOL Discard() = 0;
  virtual const wchar_t* GetPath() = 0;
  virtual BOOL CreateFolder(const wchar_t* path) = 0;
  virtual int GetLastSystemError() = 0;
  virtual int Reserved() = 0;
  virtual ~IVeskOutStream() = default;
  // length zero bytes (a sparse member's hole): a file leaves them as a hole, a test passes
  // over them; a stream that can do neither writes them.
  virtual BOOL WriteZeros(int64_t length) {
    static const BYTE kZeros[1 << 16] = {};
    for (; length > 0; length -= static_cast<int64_t>(sizeof kZeros))
      if (!Write(kZeros, static_cast<int>(length < static_cast<int64_t>(sizeof kZeros) ? length : sizeof kZeros), nullptr))
        return FALSE;
    return TRUE;
  }
  // Makes the item this stream was opened for a symbolic link to target (as stored, '/'
  // separators) instead of a file. VESK_OK when made, or left as the user answered; VESK_E_NOT_SUPPORTED
  // when the stream makes no links or refuses this one (a target that leads out of the target
  // folder); VESK_E_CANCELLED when the user cancelled; VESK_E_WRITE when it failed (the stream
  // reported why).
  virtual int CreateLink(const wchar_t*) { return VESK_E_NOT_SUPPORTED; }
  // Makes the item this stream was opened for a second name of the file that the item member
  // (its index) went to earlier in this run, as a hard link. VESK_OK when made, or left as the
  // user answered; VESK_E_NOT_SUPPORTED when the item's content is to be written (no such file,
  // or the system refused the link); VESK_E_CANCELLED and VESK_E_WRITE as for CreateLink.
  virtual int CreateHardLink(int) { return VESK_E_NOT_SUPPORTED; }
  // The same for a member that lies where it cannot be read again (a tar read on from a
  // stream), by its name: VESK_E_NOT_SUPPORTED when no file of this run holds it, and the item
  // then has no content to give.
  virtual int CreateHardLinkTo(const wchar_t*) { return VESK_E_NOT_SUPPORTED; }
};

// Implemented by the caller (the engine's extraction output file).
class IVeskSimpleOutStream {
 public:
  virtual BOOL OpenFile(const wchar_t* path) = 0;
  virtual BOOL SetSize(int64_t size) = 0;
  virtual BOOL Write(const void* buffer, int length) = 0;
  virtual BOOL Close() = 0;
  virtual BOOL CreateFolder(const wchar_t* path) = 0;
  virtual ~IVeskSimpleOutStream() = default;
  // As IVeskOutStream::WriteZeros.
  virtual BOOL WriteZeros(int64_t length) {
    static const BYTE kZeros[1 << 16] = {};
    for (; length > 0; length -= static_cast<int64_t>(sizeof kZeros))
      if (!Write(kZeros, static_cast<int>(length < static_cast<int64_t>(sizeof kZeros) ? length : sizeof kZeros)))
        return FALSE;
    return TRUE;
  }
  // A stream that makes symbolic links (CreateLink) gets a link item's target instead of its
  // data; to any other the library refuses link items (error 83), never writing one as a file.
  virtual BOOL MakesLinks() { return FALSE; }
  // As IVeskOutStream::CreateLink, for the item last opened with OpenFile.
  virtual int CreateLink(const wchar_t*) { return VESK_E_NOT_SUPPORTED; }
  // As IVeskOutStream::CreateHardLink, for the item last opened with OpenFile.
  virtual int CreateHardLink(int) { return VESK_E_NOT_SUPPORTED; }
  // As IVeskOutStream::CreateHardLinkTo, for the item last opened with OpenFile.
  virtual int CreateHardLinkTo(const wchar_t*) { return VESK_E_NOT_SUPPORTED; }
};

// Makes the output stream of one item (one reference) or null.
typedef IVeskOutStream* (*VeskOutStreamFactory)(const wchar_t* path, void* data, BOOL isFolder,
                                                 int* systemError);
