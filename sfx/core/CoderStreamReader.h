// A decoder read like a stream: Read decodes into the caller's buffer. The inflater and the
// LZMA2 chunk loop push their output (from the window, from the dictionary), so the decoder's
// own Code runs on a thread of its own and each of its writes waits until Read has taken the
// bytes and asks for more: one side runs at a time, and between two Reads the decoder rests
// inside a write, where its processed input size can be asked for.
#pragma once

#include "Interfaces.h"
#include "SfxOs.h"

class CCoderStreamReader : public ICoder,
                           public IDecoderSetProperties,
                           public ICoderSetInStream,
                           public ICoderSetOutSize,
                           public ISequentialInStream,
                           public IInputProcessedSize,
                           public CUnknownImp {
  class CPipe;
  ComPtr<ICoder> _coder;
  ComPtr<ISequentialInStream> _inStream;
  ComPtr<ISequentialOutStream> _pipe;
  bool _outSizeDefined = false;
  UInt64 _outSize = 0;
  CSfxThread _thread;

  // Guarded by _cs.
  CSfxCriticalSection _cs;
  CSfxCondition _cond;
  bool _started = false;
  bool _finished = false;  // Code returned
  bool _cancel = false;
  bool _wanted = false;  // a Read waits for bytes
  HRESULT _result = S_OK;
  const Byte *_chunk = nullptr;
  UInt32 _chunkLeft = 0;

  static void *ThreadMain(void *param);
  HRESULT Offer(const void *data, UInt32 size, UInt32 *processed);
  void Stop();

 public:
  SFX_UNKNOWN_IMP6(ICoder, IDecoderSetProperties, ICoderSetInStream, ICoderSetOutSize, ISequentialInStream,
                   IInputProcessedSize)
  explicit CCoderStreamReader(ICoder *coder);
  virtual ~CCoderStreamReader();
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetDecoderProperties(const Byte *data, UInt32 size) override;
  HRESULT SetInStream(ISequentialInStream *inStream) override;
  HRESULT ReleaseInStream() override;
  // Size or none; a new decoding starts at the next Read, from where the input stands.
  HRESULT SetOutStreamSize(const UInt64 *outSize) override;
  // Up to size bytes; 0 bytes at the end of the data, the decoder's error after its last bytes.
  HRESULT Read(void *data, UInt32 size, UInt32 *processed) override;
  HRESULT GetInStreamProcessedSize(UInt64 *value) override;
};

// The Deflate (0x040108), Deflate64 (0x040109) or LZMA2 (0x21) decoder of the codec table
// wrapped so; null for another method or without memory.
CCoderStreamReader *CreateStreamReadDecoder(UInt64 methodId);
