// Thin wrappers of a platform file handle. All operations answer true or false; the stub's
// last error tells why.
#pragma once

#include "SfxOs.h"

namespace NFile {
namespace NIO {

class CFileBase {
 protected:
  // -1 means no file is open; IsOpen and Close test for it.
  int _handle = -1;
  bool Create(const WChar *path, UInt32 desiredAccess, UInt32 shareMode, UInt32 creationDisposition,
              UInt32 flagsAndAttributes);

 public:
  // Each platform read or write moves at most this much.
  static const UInt32 kChunkSizeMax = 1 << 22;

  CFileBase() = default;
  // Copying is deleted so that only one object owns and closes a handle.
  CFileBase(const CFileBase &) = delete;
  CFileBase &operator=(const CFileBase &) = delete;
  // Closes on destruction; a failing close is ignored here.
  ~CFileBase() { Close(); }
  bool IsOpen() const { return _handle != -1; }
  bool Close();
  bool GetLength(UInt64 &length) const;
  // moveMethod is passed through as given; the helpers below use 0 for the start and 2 for the
  // end.
  bool Seek(Int64 distanceToMove, UInt32 moveMethod, UInt64 &newPosition);
  bool Seek(UInt64 position, UInt64 &newPosition) { return Seek((Int64)position, 0, newPosition); }
  bool SeekToBegin() {
    UInt64 pos;
    return Seek(0, pos);
  }
  bool SeekToEnd(UInt64 &newPosition) { return Seek(0, 2, newPosition); }
  bool GetFileTimes(FILETIME *creation, FILETIME *access, FILETIME *write) const;
};

class CInFile : public CFileBase {
 public:
  // Opens an existing file only, for reading; Create drops the share mode and attributes.
  bool Open(const WChar *path) { return Create(path, SFX_GENERIC_READ, SFX_FILE_SHARE_READ, SFX_OPEN_EXISTING, SFX_FILE_ATTRIBUTE_NORMAL); }
  bool OpenShared(const WChar *path, bool shareForWrite) {
    return Create(path, SFX_GENERIC_READ, SFX_FILE_SHARE_READ | (shareForWrite ? (UInt32)SFX_FILE_SHARE_WRITE : 0u),
                  SFX_OPEN_EXISTING, SFX_FILE_ATTRIBUTE_NORMAL);
  }
  bool Read(void *data, UInt32 size, UInt32 &processedSize);
};

class COutFile : public CFileBase {
 public:
  bool Open(const WChar *path, UInt32 creationDisposition) {
    // The caller picks the creation disposition; access is write only.
    return Create(path, SFX_GENERIC_WRITE, SFX_FILE_SHARE_READ, creationDisposition, SFX_FILE_ATTRIBUTE_NORMAL);
  }
  bool SetTime(const FILETIME *creation, const FILETIME *access, const FILETIME *write);
  // Passes null for the creation and access times and gives only the write time.
  bool SetMTime(const FILETIME *write) { return SetTime(nullptr, nullptr, write); }
  bool Write(const void *data, UInt32 size, UInt32 &processedSize);
  bool SetEndOfFile();
  bool SetLength(UInt64 length);
};

}  // namespace NIO
}  // namespace NFile
