// Every interface that the stub knows, with its operations in slot order after the three
// IUnknown slots. Stream, coder, crypto, archive and callback contracts.
#pragma once

#include "MyCom.h"

// Streams
SFX_INTERFACE(ISequentialInStream, 0x03, 0x01) {
  // CInBufferBase::ReadBlock treats a count of 0 as the end of the data, and it treats any result
  // other than S_OK the same way.
  virtual HRESULT Read(void *data, UInt32 size, UInt32 *processed) = 0;
};
SFX_INTERFACE(ISequentialOutStream, 0x03, 0x02) {
  virtual HRESULT Write(const void *data, UInt32 size, UInt32 *processed) = 0;
};

// These are the origins for both Seek methods below. Because offset is signed, it may be negative
// relative to STREAM_SEEK_CUR or STREAM_SEEK_END.
enum { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

inline constexpr GUID IID_IInStream = SFX_IID(0x03, 0x03);
// Deriving from ISequentialInStream lets an IInStream be passed wherever a sequential reader is
// taken.
struct IInStream : public ISequentialInStream {
  virtual HRESULT Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) = 0;
};
inline constexpr GUID IID_ISeekOutStream = SFX_IID(0x03, 0x04);
// Deriving from ISequentialOutStream lets this be passed wherever a writer is taken. SetSize comes
// after Seek.
struct ISeekOutStream : public ISequentialOutStream {
  virtual HRESULT Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) = 0;
  virtual HRESULT SetSize(UInt64 size) = 0;
};
SFX_INTERFACE(IStreamGetSize, 0x03, 0x06) {
  virtual HRESULT GetSize(UInt64 *size) = 0;
};
SFX_INTERFACE(IOutStreamFinish, 0x03, 0x07) {
  virtual HRESULT Finish() = 0;
};

// Progress and coders
SFX_INTERFACE(IRatioProgress, 0x04, 0x04) {
  // CStopProgress returns E_ABORT here once Stop is set. The Implode decoder returns any result
  // other than S_OK at once and stops decoding.
  virtual HRESULT SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) = 0;
};
SFX_INTERFACE(ICoder, 0x04, 0x05) {
  // Both sizes are pointers. The Implode decoder ignores inSize and refuses a null outSize with
  // E_INVALIDARG, and the LZMA2 pieces pass a null inSize.
  virtual HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
                       const UInt64 *outSize, IRatioProgress *progress) = 0;
};
SFX_INTERFACE(ICoderSetProperties, 0x04, 0x20) {
  virtual HRESULT SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *values, UInt32 count) = 0;
};
SFX_INTERFACE(IDecoderSetProperties, 0x04, 0x22) {
  // The Implode decoder reads only data[0] and refuses size 0. Each LZMA2 piece passes its single
  // property byte.
  virtual HRESULT SetDecoderProperties(const Byte *data, UInt32 size) = 0;
};
SFX_INTERFACE(IEncoderWriteProperties, 0x04, 0x23) {
  virtual HRESULT WriteCoderProperties(ISequentialOutStream *outStream) = 0;
};
SFX_INTERFACE(IInputProcessedSize, 0x04, 0x24) {
  // RunPiece reads through this method how many packed bytes each piece's decoder used, and
  // DecodeInParallel adds those counts for its caller.
  virtual HRESULT GetInStreamProcessedSize(UInt64 *value) = 0;
};
SFX_INTERFACE(ICoderSetThreads, 0x04, 0x25) {
  virtual HRESULT SetNumberOfThreads(UInt32 numThreads) = 0;
};
SFX_INTERFACE(ISubStreamSize, 0x04, 0x30) {
  virtual HRESULT GetSubStreamSize(UInt64 subStream, UInt64 *value) = 0;
};
SFX_INTERFACE(ICoderSetInStream, 0x04, 0x31) {
  // This interface comes in a pair with ICoderSetOutStream. CFilterStreamCoder inherits both next
  // to ISequentialInStream and ISequentialOutStream, so it can be read from and written to once
  // the other end is set.
  virtual HRESULT SetInStream(ISequentialInStream *inStream) = 0;
  virtual HRESULT ReleaseInStream() = 0;
};
SFX_INTERFACE(ICoderSetOutStream, 0x04, 0x32) {
  virtual HRESULT SetOutStream(ISequentialOutStream *outStream) = 0;
  virtual HRESULT ReleaseOutStream() = 0;
};
SFX_INTERFACE(ICoderSetOutSize, 0x04, 0x34) {
  virtual HRESULT SetOutStreamSize(const UInt64 *outSize) = 0;
};
SFX_INTERFACE(ICoderSetBufferSize, 0x04, 0x35) {
  virtual HRESULT SetInBufSize(UInt32 streamIndex, UInt32 size) = 0;
  virtual HRESULT SetOutBufSize(UInt32 streamIndex, UInt32 size) = 0;
};

// Coder contracts without an id, reached only through the object that a create function returns.
struct IMultiStreamCoder : public IUnknown {
  // Takes arrays of numInStreams readers with their sizes and numOutStreams writers with their
  // sizes, with one progress shared by the whole call.
  virtual HRESULT Code(ISequentialInStream **inStreams, const UInt64 **inSizes, UInt32 numInStreams,
                       ISequentialOutStream **outStreams, const UInt64 **outSizes, UInt32 numOutStreams,
                       IRatioProgress *progress) = 0;
};
struct IFilter : public IUnknown {
  // CFilterStreamCoder holds one of these in its public Filter field.
  virtual HRESULT Init() = 0;
  // The number of bytes that are final; above size: that many bytes are needed to convert the
  // last part; 0: nothing could be converted.
  virtual UInt32 Filter(Byte *data, UInt32 size) = 0;
};

// Crypto
SFX_INTERFACE(ICryptoProperties, 0x04, 0x80) {
  virtual HRESULT SetKey(const Byte *data, UInt32 size) = 0;
  virtual HRESULT SetInitVector(const Byte *data, UInt32 size) = 0;
};
SFX_INTERFACE(IPasswordSink, 0x04, 0x90) {
  // CFilterStreamCoder implements this interface and also keeps a pointer of this type in
  // _setPassword.
  virtual HRESULT SetPassword(const Byte *data, UInt32 size) = 0;
};
SFX_INTERFACE(ICryptoGetTextPassword, 0x05, 0x10) {
  virtual HRESULT CryptoGetTextPassword(BSTR *password) = 0;
};
SFX_INTERFACE(ICryptoGetUpdatePassword, 0x05, 0x11) {
  virtual HRESULT CryptoGetUpdatePassword(Int32 *passwordIsDefined, BSTR *password) = 0;
};

// Archives
namespace NExtract {
namespace NAskMode {
// These ask modes are passed to GetStream and PrepareOperation as askExtractMode.
enum { kExtract = 0, kTest = 1, kSkip = 2 };
}
namespace NOperationResult {
// These values are passed to SetOperationResult.
enum { kOK = 0, kUnSupportedMethod = 1, kDataError = 2, kCRCError = 3 };
}
}  // namespace NExtract

SFX_INTERFACE(IArchiveSetProperties, 0x06, 0x03) {
  virtual HRESULT SetProperties(const WChar *const *names, const PROPVARIANT *values, UInt32 count) = 0;
};
SFX_INTERFACE(IArchiveOpenCallback, 0x06, 0x10) {
  virtual HRESULT SetTotal(const UInt64 *files, const UInt64 *bytes) = 0;
  virtual HRESULT SetCompleted(const UInt64 *files, const UInt64 *bytes) = 0;
};
// The archive progress that coder progress is relayed to: SetCompleted in the slot after
// SetTotal, as in the extract callback.
struct IProgress : public IUnknown {
  virtual HRESULT SetTotal(UInt64 total) = 0;
  virtual HRESULT SetCompleted(const UInt64 *completeValue) = 0;
};

inline constexpr GUID IID_IArchiveExtractCallback = SFX_IID(0x06, 0x20);
// Deriving from IProgress puts SetTotal and SetCompleted before GetStream, PrepareOperation and
// SetOperationResult.
struct IArchiveExtractCallback : public IProgress {
  virtual HRESULT GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askExtractMode) = 0;
  virtual HRESULT PrepareOperation(Int32 askExtractMode) = 0;
  virtual HRESULT SetOperationResult(Int32 resultEOperationResult) = 0;
};
SFX_INTERFACE(IArchiveOpenVolumeCallback, 0x06, 0x30) {
  virtual HRESULT GetProperty(PROPID propID, PROPVARIANT *value) = 0;
  // Returns the volume stream as an IInStream, so the caller can seek in it.
  virtual HRESULT GetStream(const WChar *name, IInStream **inStream) = 0;
};
SFX_INTERFACE(IArchiveSetSubName, 0x06, 0x50) {
  virtual HRESULT SetSubArchiveName(const WChar *name) = 0;
};
SFX_INTERFACE(IArchiveReader, 0x06, 0x60) {
  virtual HRESULT Open(IInStream *stream, const UInt64 *maxCheckStartPosition, IArchiveOpenCallback *openCallback) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetNumberOfItems(UInt32 *numItems) = 0;
  virtual HRESULT GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) = 0;
  // numItems 0xFFFFFFFF: all items in index order; indices is then not read.
  virtual HRESULT Extract(const UInt32 *indices, UInt32 numItems, Int32 testMode,
                          IArchiveExtractCallback *extractCallback) = 0;
  virtual HRESULT GetArchiveProperty(PROPID propID, PROPVARIANT *value) = 0;
  virtual HRESULT GetNumberOfProperties(UInt32 *numProperties) = 0;
  virtual HRESULT GetPropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) = 0;
  virtual HRESULT GetNumberOfArchiveProperties(UInt32 *numProperties) = 0;
  virtual HRESULT GetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) = 0;
};
// The type is only declared here. UpdateItems takes it by pointer, which an incomplete type
// allows.
struct IArchiveUpdateCallback;
SFX_INTERFACE(IArchiveWriter, 0x06, 0xA0) {
  virtual HRESULT UpdateItems(ISequentialOutStream *outStream, UInt32 numItems,
                              IArchiveUpdateCallback *updateCallback) = 0;
  virtual HRESULT GetFileTimeType(UInt32 *type) = 0;
};
