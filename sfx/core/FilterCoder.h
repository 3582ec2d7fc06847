// Turns a filter (an object that converts a buffer in place) into a coder and into input and
// output streams.
#pragma once

#include "Interfaces.h"

// One object can serve as a coder, a reading stream and a writing stream, because it inherits each
// of those interfaces; it also accepts a password and decoder properties.
class CFilterStreamCoder : public ICoder,
                           public ICoderSetInStream,
                           public ISequentialInStream,
                           public ICoderSetOutStream,
                           public ISequentialOutStream,
                           public IOutStreamFinish,
                           public IPasswordSink,
                           public IDecoderSetProperties,
                           public CUnknownImp {
  Byte *_buffer = nullptr;
  UInt32 _bufferPos = 0;
  UInt32 _convertedPosBegin = 0;
  UInt32 _convertedPosEnd = 0;
  bool _outSizeIsDefined = false;
  UInt64 _outSize = 0;
  UInt64 _nowPos64 = 0;

  ComPtr<ISequentialInStream> _inStream;
  ComPtr<ISequentialOutStream> _outStream;
  ComPtr<IPasswordSink> _setPassword;
  ComPtr<IDecoderSetProperties> _setDecoderProperties;
  bool _setPasswordAsked = false;
  bool _setDecoderPropertiesAsked = false;

  HRESULT Init();
  HRESULT WriteWithLimit(ISequentialOutStream *outStream, UInt32 size);
  IPasswordSink *PasswordSink();
  IDecoderSetProperties *DecoderSetProperties();

 public:
  // 1 << 17 is 131072 bytes.
  static const UInt32 kBufferSize = 1 << 17;

  // This field is public, so the owner of the object can assign the filter directly.
  ComPtr<IFilter> Filter;

  CFilterStreamCoder() = default;
  // The destructor is virtual, so the delete this in Release also runs the destructor of any
  // derived class.
  virtual ~CFilterStreamCoder();

  HRESULT QueryInterface(REFIID iid, void **out) override;
  ULONG AddRef() override { return ++_refCount; }
  // The object is deleted once the count reaches zero, so an instance must come from new and must
  // not be touched after its last Release.
  ULONG Release() override {
    const ULONG n = --_refCount;
    if (n != 0) return n;
    delete this;
    return 0;
  }

  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *inSize,
               const UInt64 *outSize, IRatioProgress *progress) override;
  HRESULT SetInStream(ISequentialInStream *inStream) override;
  HRESULT ReleaseInStream() override;
  HRESULT Read(void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT SetOutStream(ISequentialOutStream *outStream) override;
  HRESULT ReleaseOutStream() override;
  HRESULT Write(const void *data, UInt32 size, UInt32 *processedSize) override;
  HRESULT Finish() override;
  HRESULT SetPassword(const Byte *data, UInt32 size) override;
  HRESULT SetDecoderProperties(const Byte *data, UInt32 size) override;
};
