/*
 * Keeps a fixed table of codec records, appended at start-up by RegisterCodec, and looks coders up
 * by 64-bit method id. CreateCoder takes the first record with that id that can make the wanted
 * direction and stores the new object in the filter, one-stream or multi-stream slot that the
 * record names; it can also wrap a filter in a stream coder. CCopyCoder and CopyStream move bytes
 * unchanged in 128 KiB steps.
 */
#include "CodecRegistry.h"

#include "FilterCoder.h"
#include "SfxOs.h"
#include "StreamUtils.h"

// Filled by start-up code before the stub's main work, then only read: no lock.
static const CodecRecord *g_Codecs[kNumCodecsMax];
static int g_NumCodecs = 0;

int RegisterCodec(const CodecRecord *codec) {
  // Records beyond the limit are dropped without notice, and the count stays at the limit.
  if (g_NumCodecs < kNumCodecsMax) g_Codecs[g_NumCodecs++] = codec;
  return g_NumCodecs;
}

int GetNumberOfCodecs() { return g_NumCodecs; }
const CodecRecord *GetCodec(int index) { return (index >= 0 && index < g_NumCodecs) ? g_Codecs[index] : nullptr; }

bool FindMethodName(CMethodId methodId, UString &name) {
  for (int i = 0; i < g_NumCodecs; i++) {
    const CodecRecord &codec = *g_Codecs[i];
    // The first registered record with the id gives the name.
    if (methodId == codec.Id) {
      name = codec.Name;
      return true;
    }
  }
  return false;
}

HRESULT CreateCoder(CMethodId methodId, ComPtr<IFilter> &filter, ComPtr<ICoder> &coder,
                    ComPtr<IMultiStreamCoder> &coder2, bool encode, bool wrapFilter) {
  for (int i = 0; i < g_NumCodecs; i++) {
    const CodecRecord &codec = *g_Codecs[i];
    if (codec.Id != methodId) continue;
    const CreateCodecFunc create = encode ? codec.CreateEncoder : codec.CreateDecoder;
    if (create == nullptr) continue;  // an equal id without this direction: keep looking
    void *p = create();
    // A factory that returns null ends the search and leaves every output empty.
    if (p == nullptr) break;
    if (codec.IsFilter) filter = (IFilter *)p;
    else if (codec.NumInStreams == 1) coder = (ICoder *)p;
    else coder2 = (IMultiStreamCoder *)p;
    break;
  }
  // The filter slot stays set beside the wrapper; if the wrapper cannot be allocated, coder stays
  // empty and S_OK is still returned.
  if (wrapFilter && filter) {
    CFilterStreamCoder *filterCoder = SfxNew<CFilterStreamCoder>();
    if (filterCoder != nullptr) {
      coder = filterCoder;
      filterCoder->Filter = filter;
    }
  }
  return S_OK;
}

HRESULT CreateCoder(CMethodId methodId, ComPtr<ICoder> &coder, ComPtr<IMultiStreamCoder> &coder2, bool encode) {
  ComPtr<IFilter> filter;
  return CreateCoder(methodId, filter, coder, coder2, encode, true);
}

HRESULT CreateCoder(CMethodId methodId, ComPtr<ICoder> &coder, bool encode) {
  ComPtr<IMultiStreamCoder> coder2;
  return CreateCoder(methodId, coder, coder2, encode);
}

CCopyCoder::~CCopyCoder() { SfxBigFree(_buffer); }

HRESULT CCopyCoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 * /* inSize */,
                         const UInt64 *outSize, IRatioProgress *progress) {
  if (_buffer == nullptr) {
    _buffer = (Byte *)SfxBigAlloc(kBufferSize);
    if (_buffer == nullptr) return E_OUTOFMEMORY;
  }
  TotalSize = 0;
  for (;;) {
    UInt32 size = kBufferSize;
    // The stated size caps each read: with 300000 stated and 262144 done, only 37856 are asked
    // for.
    if (outSize != nullptr && size > *outSize - TotalSize) size = (UInt32)(*outSize - TotalSize);
    if (size == 0) return S_OK;
    UInt32 realProcessedSize = 0;
    RINOK(inStream->Read(_buffer, size, &realProcessedSize));
    // A read of zero bytes is the end of input, which is not an error.
    if (realProcessedSize == 0) return S_OK;
    // Without an output stream, bytes are read and counted but dropped.
    if (outStream) RINOK(WriteStream(outStream, _buffer, realProcessedSize));
    TotalSize += realProcessedSize;
    if (progress != nullptr) RINOK(progress->SetRatioInfo(&TotalSize, &TotalSize));
  }
}

HRESULT CCopyCoder::GetInStreamProcessedSize(UInt64 *value) {
  *value = TotalSize;
  return S_OK;
}

HRESULT CopyStream(ISequentialInStream *inStream, ISequentialOutStream *outStream, IRatioProgress *progress) {
  CCopyCoder *copyCoderSpec = SfxNew<CCopyCoder>();
  if (copyCoderSpec == nullptr) return E_OUTOFMEMORY;
  ComPtr<ICoder> copyCoder = copyCoderSpec;
  // No size is given, so the copy runs to the end of the input.
  return copyCoder->Code(inStream, outStream, nullptr, nullptr, progress);
}
