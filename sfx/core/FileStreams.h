// File handles exposed as stream interfaces.
#pragma once

#include "FileIO.h"
#include "Interfaces.h"

class CInFileStream : public IInStream, public IStreamGetSize, public CUnknownImp {
 public:
  // Public, so callers can use the file wrapper directly besides the stream calls.
  NFile::NIO::CInFile File;

  SFX_UNKNOWN_IMP2(IInStream, IStreamGetSize)
  virtual ~CInFileStream() = default;
  bool Open(const WChar *path) { return File.Open(path); }
  bool OpenShared(const WChar *path, bool shareForWrite) { return File.OpenShared(path, shareForWrite); }

  HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override;
  HRESULT GetSize(UInt64 *size) override;
};

class COutFileStream : public ISeekOutStream, public CUnknownImp {
 public:
  NFile::NIO::COutFile File;
  // Bytes written since the last Open, added up by Write; Seek does not change it.
  UInt64 ProcessedSize = 0;

  SFX_UNKNOWN_IMP1(ISeekOutStream)
  virtual ~COutFileStream() { File.Close(); }
  bool Open(const WChar *path, UInt32 creationDisposition) {
    // Reset before opening, so the count restarts even if the open fails.
    ProcessedSize = 0;
    return File.Open(path, creationDisposition);
  }
  HRESULT Close();
  bool SetTime(const FILETIME *creation, const FILETIME *access, const FILETIME *write) {
    return File.SetTime(creation, access, write);
  }

  HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) override;
  HRESULT SetSize(UInt64 newSize) override;
};
