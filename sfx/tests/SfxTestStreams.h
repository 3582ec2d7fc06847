// Memory streams for the self-extractor tests.
#pragma once

#include <cstring>
#include <random>
#include <string>

#include "core/Interfaces.h"

// Reads from a byte string, at most Chunk bytes per call; can fail after a number of reads.
class CMemInStream : public IInStream, public CUnknownImp {
 public:
  std::string Data;
  size_t Pos = 0;
  UInt32 Chunk = 0xFFFFFFFF;
  int FailAfterReads = -1;
  HRESULT FailCode = E_FAIL;
  int Reads = 0;

  SFX_UNKNOWN_IMP1(IInStream)
  explicit CMemInStream(std::string data) : Data(std::move(data)) {}
  virtual ~CMemInStream() = default;
  HRESULT Read(void *data, UInt32 size, UInt32 *processed) override {
    if (processed) *processed = 0;
    if (FailAfterReads >= 0 && Reads >= FailAfterReads) return FailCode;
    Reads++;
    // A position past the end (a seek may go there) reads nothing, as a file does.
    size_t n = Pos < Data.size() ? Data.size() - Pos : 0;
    if (n > size) n = size;
    if (n > Chunk) n = Chunk;
    memcpy(data, Data.data() + Pos, n);
    Pos += n;
    if (processed) *processed = (UInt32)n;
    return S_OK;
  }
  HRESULT Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override {
    Int64 base = origin == 0 ? 0 : origin == 1 ? (Int64)Pos : (Int64)Data.size();
    if (origin > 2) return STG_E_INVALIDFUNCTION;
    if (base + offset < 0) return E_INVALIDARG;
    Pos = (size_t)(base + offset);
    if (newPosition) *newPosition = Pos;
    return S_OK;
  }
};

// Collects what is written; accepts at most Chunk bytes per call (0: accepts nothing).
class CMemOutStream : public ISeekOutStream, public CUnknownImp {
 public:
  std::string Data;
  size_t Pos = 0;
  UInt32 Chunk = 0xFFFFFFFF;
  int Writes = 0;

  SFX_UNKNOWN_IMP1(ISeekOutStream)
  virtual ~CMemOutStream() = default;
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override {
    Writes++;
    UInt32 n = size < Chunk ? size : Chunk;
    if (Pos + n > Data.size()) Data.resize(Pos + n);
    memcpy(&Data[Pos], data, n);
    Pos += n;
    if (processed) *processed = n;
    return S_OK;
  }
  HRESULT Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override {
    Int64 base = origin == 0 ? 0 : origin == 1 ? (Int64)Pos : (Int64)Data.size();
    Pos = (size_t)(base + offset);
    if (newPosition) *newPosition = Pos;
    return S_OK;
  }
  HRESULT SetSize(UInt64 size) override {
    Data.resize((size_t)size);
    return S_OK;
  }
};

inline std::string PatternBytes(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  UInt32 x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245 + 12345;
    s[i] = (char)(x >> 16);
  }
  return s;
}

// Text made of a few words with short runs of noise: compressible, with repeats near and far.
inline std::string WordsAndNoise(size_t n, unsigned seed) {
  static const char *const kWords[] = {"archive ", "extractor ", "model ", "context ", "symbol ", "\r\n", "window "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    if (rng() % 10 == 0) s += PatternBytes(1 + rng() % 64, rng());
    else s += kWords[rng() % 7];
  }
  s.resize(n);
  return s;
}

// Runs a coder over a byte string; the output goes to out.
inline HRESULT RunCoder(ICoder *coder, const std::string &input, std::string &out, const UInt64 *outSize) {
  ComPtr<ISequentialInStream> in = new CMemInStream(input);
  CMemOutStream *outSpec = new CMemOutStream;
  ComPtr<ISequentialOutStream> o = outSpec;
  const HRESULT res = coder->Code(in, o, nullptr, outSize, nullptr);
  out = outSpec->Data;
  return res;
}
