/*
 * Adapts the file wrappers to the stream interfaces, turning each false into an HRESULT built from
 * the platform's last error.
 */
#include "FileStreams.h"

static inline HRESULT ConvertBoolToHRESULT(bool result) {
  return result ? S_OK : HRESULT_FROM_ERROR(SfxGetLastError());
}

HRESULT CInFileStream::Read(void *data, UInt32 size, UInt32 *processedSize) {
  UInt32 realProcessedSize;
  const bool result = File.Read(data, size, realProcessedSize);
  // processedSize is optional; the count is passed on even when the read failed.
  if (processedSize) *processedSize = realProcessedSize;
  return ConvertBoolToHRESULT(result);
}

HRESULT CInFileStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
  // Origins 0..2 are passed through; anything else is refused before the file is touched.
  if (seekOrigin >= 3) return STG_E_INVALIDFUNCTION;
  UInt64 realNewPosition;
  const bool result = File.Seek(offset, seekOrigin, realNewPosition);
  if (newPosition) *newPosition = realNewPosition;
  return ConvertBoolToHRESULT(result);
}

HRESULT CInFileStream::GetSize(UInt64 *size) { return ConvertBoolToHRESULT(File.GetLength(*size)); }

HRESULT COutFileStream::Write(const void *data, UInt32 size, UInt32 *processedSize) {
  UInt32 realProcessedSize;
  const bool result = File.Write(data, size, realProcessedSize);
  // The running total grows by what each call actually moved.
  ProcessedSize += realProcessedSize;
  if (processedSize) *processedSize = realProcessedSize;
  return ConvertBoolToHRESULT(result);
}

HRESULT COutFileStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition) {
  if (seekOrigin >= 3) return STG_E_INVALIDFUNCTION;
  UInt64 realNewPosition;
  const bool result = File.Seek(offset, seekOrigin, realNewPosition);
  if (newPosition) *newPosition = realNewPosition;
  return ConvertBoolToHRESULT(result);
}

HRESULT COutFileStream::SetSize(UInt64 newSize) {
  // SetLength moves the file pointer, so the current position is saved first and restored
  // afterwards. Failing to save or restore it returns E_FAIL even if the length changed.
  UInt64 currentPos;
  if (!File.Seek(0, STREAM_SEEK_CUR, currentPos)) return E_FAIL;
  const bool result = File.SetLength(newSize);
  UInt64 currentPos2;
  if (!File.Seek((Int64)currentPos, STREAM_SEEK_SET, currentPos2)) return E_FAIL;
  return result ? S_OK : E_FAIL;
}

HRESULT COutFileStream::Close() { return ConvertBoolToHRESULT(File.Close()); }
