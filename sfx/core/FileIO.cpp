/*
 * Implements the file wrappers on the SfxOs calls, with -1 as the closed handle.
 */
#include "FileIO.h"

namespace NFile {
namespace NIO {

bool CFileBase::Create(const WChar *path, UInt32 desiredAccess, UInt32 shareMode, UInt32 creationDisposition,
                       UInt32 flagsAndAttributes) {
  (void)shareMode;  // POSIX has no share modes
  (void)flagsAndAttributes;
  // Any open handle is closed first; if that fails, nothing new is opened.
  if (!Close()) return false;
  _handle = SfxOsOpenFile(path, desiredAccess, creationDisposition);
  return _handle != -1;
}

bool CFileBase::Close() {
  if (_handle == -1) return true;
  // The handle is marked closed before the platform close, so a failed close is not tried again by
  // the destructor.
  const int h = _handle;
  _handle = -1;
  return SfxOsCloseFile(h);
}

bool CFileBase::GetLength(UInt64 &length) const { return SfxOsGetLength(_handle, &length); }

bool CFileBase::Seek(Int64 distanceToMove, UInt32 moveMethod, UInt64 &newPosition) {
  return SfxOsSeek(_handle, distanceToMove, moveMethod, &newPosition);
}

bool CFileBase::GetFileTimes(FILETIME *creation, FILETIME *access, FILETIME *write) const {
  return SfxOsGetFileTime(_handle, creation, access, write);
}

bool CInFile::Read(void *data, UInt32 size, UInt32 &processedSize) {
  // Requests above kChunkSizeMax are cut down, so callers must loop on processedSize.
  if (size > kChunkSizeMax) size = kChunkSizeMax;
  return SfxOsRead(_handle, data, size, &processedSize);
}

bool COutFile::Write(const void *data, UInt32 size, UInt32 &processedSize) {
  if (size > kChunkSizeMax) size = kChunkSizeMax;
  return SfxOsWrite(_handle, data, size, &processedSize);
}

bool COutFile::SetTime(const FILETIME *creation, const FILETIME *access, const FILETIME *write) {
  return SfxOsSetFileTime(_handle, creation, access, write);
}

bool COutFile::SetEndOfFile() { return SfxOsSetEndOfFile(_handle); }

bool COutFile::SetLength(UInt64 length) {
  // Seeks to the new length and cuts or extends the file there; a seek that lands elsewhere counts
  // as failure. The file pointer is left at length.
  UInt64 newPosition;
  if (!Seek(length, newPosition)) return false;
  if (newPosition != length) return false;
  return SetEndOfFile();
}

}  // namespace NIO
}  // namespace NFile
