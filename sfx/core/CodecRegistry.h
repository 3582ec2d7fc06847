// The static codec table: coders by 64-bit method id, and the copy coder.
#pragma once

#include "Containers.h"
#include "Interfaces.h"

typedef UInt64 CMethodId;

// Returns the new object's coding interface (ICoder, IMultiStreamCoder or IFilter, as the
// record says), with no reference taken yet; null when memory runs out.
typedef void *(*CreateCodecFunc)();

struct CodecRecord {
  CreateCodecFunc CreateDecoder;
  CreateCodecFunc CreateEncoder;
  CMethodId Id;
  const WChar *Name;
  UInt32 NumInStreams;
  UInt32 IsFilter;
};

constexpr int kNumCodecsMax = 64;

// Appends a record while fewer than 64 are registered; returns the count.
int RegisterCodec(const CodecRecord *codec);
int GetNumberOfCodecs();
const CodecRecord *GetCodec(int index);

bool FindMethodName(CMethodId methodId, UString &name);

// Always S_OK: an unknown id leaves every output empty, so callers test the outputs.
HRESULT CreateCoder(CMethodId methodId, ComPtr<IFilter> &filter, ComPtr<ICoder> &coder,
                    ComPtr<IMultiStreamCoder> &coder2, bool encode, bool wrapFilter);
HRESULT CreateCoder(CMethodId methodId, ComPtr<ICoder> &coder, ComPtr<IMultiStreamCoder> &coder2, bool encode);
HRESULT CreateCoder(CMethodId methodId, ComPtr<ICoder> &coder, bool encode);

// Moves bytes unchanged.
class CCopyCoder : public ICoder, public IInputProcessedSize, public CUnknownImp {
  Byte *_buffer = nullptr;

 public:
  static const UInt32 kBufferSize = 1 << 17;
  UInt64 TotalSize = 0;

  SFX_UNKNOWN_IMP2(ICoder, IInputProcessedSize)
  CCopyCoder() = default;
  virtual ~CCopyCoder();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT GetInStreamProcessedSize(UInt64 *value) override;
};

HRESULT CopyStream(ISequentialInStream *inStream, ISequentialOutStream *outStream, IRatioProgress *progress);
