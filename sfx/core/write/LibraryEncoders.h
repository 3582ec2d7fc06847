// Deflate and BZip2 encoders of the zip write path, over zlib and libbz2: the write path is a
// library for tests and tools, never linked into the stub, so it may use the system's coders.
#pragma once

#include "../Interfaces.h"
#include "../MyCom.h"

namespace NCompress {
namespace NWrite {

// Raw Deflate (no zlib header) at a zip level 1..9.
class CDeflateEncoder : public ICoder, public CUnknownImp {
  int _level;

 public:
  SFX_UNKNOWN_IMP1(ICoder)
  explicit CDeflateEncoder(UInt32 level);
  virtual ~CDeflateEncoder() = default;
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
};

// A bzip2 stream with blocks of blockSize100k x 100,000 bytes (1..9). With more than one
// thread (at most 32) the blocks are compressed side by side and joined into one stream.
class CBZip2Encoder : public ICoder, public CUnknownImp {
  int _blockSize100k;
  UInt32 _numThreads;

  HRESULT CodeOnThreads(ISequentialInStream *inStream, ISequentialOutStream *outStream, IRatioProgress *progress);

 public:
  SFX_UNKNOWN_IMP1(ICoder)
  explicit CBZip2Encoder(UInt32 blockSize100k, UInt32 numThreads = 1);
  UInt32 NumThreads() const { return _numThreads; }
  virtual ~CBZip2Encoder() = default;
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
};

}  // namespace NWrite
}  // namespace NCompress
