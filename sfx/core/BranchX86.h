// x86 branch conversion of 7z archives: BCJ turns the targets of relative CALL and JMP into
// absolute ones before compression (they repeat more often) and back after; BCJ2 keeps the
// converted targets in streams of their own.
#pragma once

#include "Interfaces.h"
#include "InBuffer.h"
#include "OutBuffer.h"

// Converts in place; ip is the position of data[0] in the whole stream. Returns the number of
// bytes that are final (the last four can need bytes that have not come yet).
UInt32 BranchConvX86(Byte *data, UInt32 size, UInt32 ip, UInt32 *state, bool encoding);

namespace NCompress {
namespace NBranch {

class CBcjFilter : public IFilter, public CUnknownImp {
  UInt32 _pos = 0;
  UInt32 _state = 0;
  bool _encoding;

 public:
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IFilter) SFX_QI_END
  explicit CBcjFilter(bool encoding = false) : _encoding(encoding) {}
  virtual ~CBcjFilter() = default;
  HRESULT Init() override {
    _pos = 0;
    _state = 0;
    return S_OK;
  }
  UInt32 Filter(Byte *data, UInt32 size) override {
    const UInt32 n = BranchConvX86(data, size, _pos, &_state, _encoding);
    _pos += n;
    return n;
  }
};

}  // namespace NBranch

namespace NBcj2 {

class CDecoder : public IMultiStreamCoder, public ICoderSetBufferSize, public CUnknownImp {
  static const unsigned kNumInStreams = 4;
  static const unsigned kNumProbs = 258;
  CInBuffer _in[kNumInStreams];
  COutBuffer _out;
  UInt32 _inBufSizes[kNumInStreams];
  UInt32 _outBufSize = 1 << 16;
  UInt16 _probs[kNumProbs];
  UInt32 _range = 0;
  UInt32 _code = 0;

  HRESULT CodeReal(ISequentialInStream **inStreams, ISequentialOutStream *outStream, IRatioProgress *progress);
  bool DecodeBit(UInt16 &prob);

 public:
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IMultiStreamCoder) SFX_QI_ENTRY(ICoderSetBufferSize) SFX_QI_END
  CDecoder();
  virtual ~CDecoder() = default;
  HRESULT Code(ISequentialInStream **inStreams, const UInt64 **inSizes, UInt32 numInStreams,
               ISequentialOutStream **outStreams, const UInt64 **outSizes, UInt32 numOutStreams,
               IRatioProgress *progress) override;
  HRESULT SetInBufSize(UInt32 streamIndex, UInt32 size) override;
  HRESULT SetOutBufSize(UInt32 streamIndex, UInt32 size) override;
};

}  // namespace NBcj2
}  // namespace NCompress
