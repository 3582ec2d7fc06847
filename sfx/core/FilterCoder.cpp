/*
 * Runs a buffer filter over a stream in three ways. Code pulls from an input and pushes to an
 * output; Write and Finish make it an output stream for encoding; Read makes it an input stream
 * for decoding. All three share one kBufferSize work buffer. Filter->Filter converts a prefix in
 * place and returns how many bytes are done: 0 means none, and a value past the end means it needs
 * that many bytes, which is met at the end of data by zero padding. Init must run before any mode,
 * and the Set*Stream calls run it.
 */
#include "FilterCoder.h"

#include <cstring>

#include "ExceptionResult.h"
#include "SfxOs.h"
#include "StreamUtils.h"

CFilterStreamCoder::~CFilterStreamCoder() { SfxBigFree(_buffer); }

HRESULT CFilterStreamCoder::QueryInterface(REFIID iid, void **out) {
  // Each interface is handed out with one AddRef; unknown ids return E_NOINTERFACE and leave *out
  // untouched.
  if (iid == IID_IUnknown || iid == IID_ICoder) *out = (void *)(ICoder *)this;
  else if (iid == IID_ICoderSetInStream) *out = (void *)(ICoderSetInStream *)this;
  else if (iid == IID_ISequentialInStream) *out = (void *)(ISequentialInStream *)this;
  else if (iid == IID_ICoderSetOutStream) *out = (void *)(ICoderSetOutStream *)this;
  else if (iid == IID_ISequentialOutStream) *out = (void *)(ISequentialOutStream *)this;
  else if (iid == IID_IOutStreamFinish) *out = (void *)(IOutStreamFinish *)this;
  // Offered only when the filter itself has them.
  else if (iid == IID_IPasswordSink && PasswordSink() != nullptr) *out = (void *)(IPasswordSink *)this;
  else if (iid == IID_IDecoderSetProperties && DecoderSetProperties() != nullptr)
    *out = (void *)(IDecoderSetProperties *)this;
  else return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

IPasswordSink *CFilterStreamCoder::PasswordSink() {
  // The filter is asked only once. The flag stops repeated queries even when the answer was no,
  // and the pointer found is kept for SetPassword.
  if (!_setPasswordAsked && Filter) {
    _setPasswordAsked = true;
    Filter->QueryInterface(IID_IPasswordSink, (void **)&_setPassword);
  }
  return _setPassword;
}

IDecoderSetProperties *CFilterStreamCoder::DecoderSetProperties() {
  if (!_setDecoderPropertiesAsked && Filter) {
    _setDecoderPropertiesAsked = true;
    Filter->QueryInterface(IID_IDecoderSetProperties, (void **)&_setDecoderProperties);
  }
  return _setDecoderProperties;
}

HRESULT CFilterStreamCoder::Init() {
  // The work buffer is made on first use; failing that is an out-of-memory result.
  if (_buffer == nullptr) {
    _buffer = (Byte *)SfxBigAlloc(kBufferSize);
    if (_buffer == nullptr) return E_OUTOFMEMORY;
  }
  // Resetting the positions drops any bytes left from a previous run.
  _bufferPos = 0;
  _convertedPosBegin = _convertedPosEnd = 0;
  _nowPos64 = 0;
  _outSizeIsDefined = false;
  return Filter->Init();
}

HRESULT CFilterStreamCoder::WriteWithLimit(ISequentialOutStream *outStream, UInt32 size) {
  if (_outSizeIsDefined) {
    // Clamps the write to what is left of the stated size: with _outSize 10, 8 bytes already
    // written and 5 offered, only 2 go out.
    const UInt64 remSize = _outSize - _nowPos64;
    if (size > remSize) size = (UInt32)remSize;
  }
  RINOK(WriteStream(outStream, _buffer, size));
  _nowPos64 += size;
  return S_OK;
}

HRESULT CFilterStreamCoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream,
                                 const UInt64 * /* inSize */, const UInt64 *outSize, IRatioProgress *progress) {
  try {
    RINOK(Init());
    // bufferPos counts the unconverted bytes kept at the front from the previous pass.
    UInt32 bufferPos = 0;
    _outSizeIsDefined = (outSize != nullptr);
    if (_outSizeIsDefined) _outSize = *outSize;

    // Without an output size, the loop ends only through the returns below.
    while (!_outSizeIsDefined || _nowPos64 < _outSize) {
      size_t processedSize = kBufferSize - bufferPos;
      RINOK(ReadStream(inStream, _buffer + bufferPos, &processedSize));
      const UInt32 realEnd = bufferPos + (UInt32)processedSize;
      UInt32 endPos = realEnd;

      bufferPos = Filter->Filter(_buffer, endPos);
      if (bufferPos > endPos) {
        // The end of the data, shorter than the filter's unit: pad with zeros, convert, and
        // write only the real bytes.
        if (bufferPos > kBufferSize) return S_FALSE;
        for (; endPos < bufferPos; endPos++) _buffer[endPos] = 0;
        bufferPos = Filter->Filter(_buffer, endPos);
        // Example: with 3 real bytes and a filter asking for 4, one zero is added and all 4 are
        // converted, but only 3 count.
        if (bufferPos > realEnd) bufferPos = realEnd;
        endPos = realEnd;
      }

      // Nothing converted: the leftover bytes are written raw, or, with nothing left, coding is
      // done.
      if (bufferPos == 0) {
        if (endPos == 0) return S_OK;
        return WriteWithLimit(outStream, endPos);
      }
      RINOK(WriteWithLimit(outStream, bufferPos));
      // The same count is reported for input and output.
      if (progress != nullptr) RINOK(progress->SetRatioInfo(&_nowPos64, &_nowPos64));
      UInt32 i = 0;
      while (bufferPos < endPos) _buffer[i++] = _buffer[bufferPos++];
      bufferPos = i;
    }
    return S_OK;
  } catch (...) {
    return SfxResultOfException(S_FALSE);
  }
}

// ---- encoding through the output stream

HRESULT CFilterStreamCoder::SetOutStream(ISequentialOutStream *outStream) {
  _bufferPos = 0;
  _outStream = outStream;
  return Init();
}

HRESULT CFilterStreamCoder::ReleaseOutStream() {
  _outStream.Release();
  return S_OK;
}

HRESULT CFilterStreamCoder::Write(const void *data, UInt32 size, UInt32 *processedSize) {
  if (processedSize != nullptr) *processedSize = 0;
  while (size > 0) {
    // Copies as much as fits in the free part of the buffer.
    const UInt32 sizeTemp = size < kBufferSize - _bufferPos ? size : kBufferSize - _bufferPos;
    memcpy(_buffer + _bufferPos, data, sizeTemp);
    size -= sizeTemp;
    if (processedSize != nullptr) *processedSize += sizeTemp;
    data = (const Byte *)data + sizeTemp;
    const UInt32 endPos = _bufferPos + sizeTemp;
    _bufferPos = Filter->Filter(_buffer, endPos);
    if (_bufferPos == 0) {
      // Nothing converted yet: keep everything.
      _bufferPos = endPos;
      break;
    }
    if (_bufferPos > endPos) {
      // The filter wants more than there is; the bytes stay for Finish.
      _bufferPos = endPos;
      // Input can remain here only when the buffer is full, so a unit bigger than the buffer fails
      // the call.
      if (size != 0) return E_FAIL;
      break;
    }
    // Converted bytes go out at once, clamped by WriteWithLimit.
    RINOK(WriteWithLimit(_outStream, _bufferPos));
    UInt32 i = 0;
    while (_bufferPos < endPos) _buffer[i++] = _buffer[_bufferPos++];
    _bufferPos = i;
  }
  return S_OK;
}

HRESULT CFilterStreamCoder::Finish() {
  if (_bufferPos != 0) {
    // Converts the last partial unit, zero padding it when the filter asks for more; the padded
    // length is what gets written.
    const UInt32 endPos = Filter->Filter(_buffer, _bufferPos);
    if (endPos > _bufferPos) {
      if (endPos > kBufferSize) return E_FAIL;
      for (; _bufferPos < endPos; _bufferPos++) _buffer[_bufferPos] = 0;
      // After padding, the filter must convert all of it.
      if (Filter->Filter(_buffer, endPos) != endPos) return E_FAIL;
    }
    RINOK(WriteStream(_outStream, _buffer, _bufferPos));
    _bufferPos = 0;
  }
  ComPtr<IOutStreamFinish> finish;
  // Finish is passed on when the output stream offers it.
  if (_outStream->QueryInterface(IID_IOutStreamFinish, (void **)&finish) == S_OK) return finish->Finish();
  return S_OK;
}

// ---- decoding through the input stream

HRESULT CFilterStreamCoder::SetInStream(ISequentialInStream *inStream) {
  _convertedPosBegin = _convertedPosEnd = _bufferPos = 0;
  _inStream = inStream;
  return Init();
}

HRESULT CFilterStreamCoder::ReleaseInStream() {
  _inStream.Release();
  return S_OK;
}

// Serves converted bytes first and returns after one copy, so a call may give fewer than size
// bytes. A return of zero bytes with S_OK means the end of the data.
HRESULT CFilterStreamCoder::Read(void *data, UInt32 size, UInt32 *processedSize) {
  if (processedSize != nullptr) *processedSize = 0;
  while (size > 0) {
    if (_convertedPosBegin != _convertedPosEnd) {
      UInt32 sizeTemp = _convertedPosEnd - _convertedPosBegin;
      if (sizeTemp > size) sizeTemp = size;
      memcpy(data, _buffer + _convertedPosBegin, sizeTemp);
      _convertedPosBegin += sizeTemp;
      data = (Byte *)data + sizeTemp;
      size -= sizeTemp;
      if (processedSize != nullptr) *processedSize += sizeTemp;
      break;
    }
    UInt32 i;
    // The unconverted bytes after _convertedPosEnd move to the front before the refill.
    for (i = 0; _convertedPosEnd + i < _bufferPos; i++) _buffer[i] = _buffer[_convertedPosEnd + i];
    _bufferPos = i;
    _convertedPosBegin = _convertedPosEnd = 0;
    size_t processedSizeTemp = kBufferSize - _bufferPos;
    RINOK(ReadStream(_inStream, _buffer + _bufferPos, &processedSizeTemp));
    _bufferPos += (UInt32)processedSizeTemp;
    _convertedPosEnd = Filter->Filter(_buffer, _bufferPos);
    if (_convertedPosEnd == 0) {
      // An empty buffer after the read means the input has ended.
      if (_bufferPos == 0) break;
      // Nothing more can be converted: hand out the rest as it is.
      _convertedPosEnd = _bufferPos;
      continue;
    }
    if (_convertedPosEnd > _bufferPos) {
      // The end of the data: pad for the filter, hand out only the real bytes.
      if (_convertedPosEnd > kBufferSize) return S_FALSE;
      const UInt32 realEnd = _bufferPos;
      for (; _bufferPos < _convertedPosEnd; _bufferPos++) _buffer[_bufferPos] = 0;
      _convertedPosEnd = Filter->Filter(_buffer, _bufferPos);
      // If the padded conversion still converts nothing or runs past the real data, only bytes up
      // to realEnd are handed out.
      if (_convertedPosEnd == 0 || _convertedPosEnd > realEnd) _convertedPosEnd = realEnd;
      _bufferPos = realEnd;
    }
  }
  return S_OK;
}

HRESULT CFilterStreamCoder::SetPassword(const Byte *data, UInt32 size) {
  IPasswordSink *sink = PasswordSink();
  // If the filter lacks the interface, the call returns E_NOTIMPL.
  return sink ? sink->SetPassword(data, size) : E_NOTIMPL;
}

HRESULT CFilterStreamCoder::SetDecoderProperties(const Byte *data, UInt32 size) {
  IDecoderSetProperties *sink = DecoderSetProperties();
  return sink ? sink->SetDecoderProperties(data, size) : E_NOTIMPL;
}
