// Deflate64 encoder (zip method 9): LZ77 over a 64 KiB window with matches up to 65538 bytes,
// in dynamic, fixed or stored blocks, whichever is smallest. zlib has no Deflate64, so the write
// path carries its own; extraction uses the shared inflater.
#pragma once

#include "../Interfaces.h"
#include "../MyCom.h"

namespace NCompress {
namespace NWrite {

class CDeflate64Encoder : public ICoder, public CUnknownImp {
  UInt32 _niceLength;
  UInt32 _maxChain;
  bool _lazy;

 public:
  SFX_UNKNOWN_IMP1(ICoder)
  // Matches this long end the search; the algorithm setting 0 searches briefly and takes the
  // first match it likes, 1 searches longer and looks one byte ahead.
  CDeflate64Encoder(UInt32 numFastBytes, UInt32 algorithm);
  virtual ~CDeflate64Encoder() = default;
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
};

}  // namespace NWrite
}  // namespace NCompress
