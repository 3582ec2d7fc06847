// Takes apart a 7z archive that 7zz wrote with a plain header (-mhc=off) and one folder: its
// packed streams, coders, bindings and unpacked sizes, and decodes the folder through the
// codec table. Enough for tests to feed each decoder the streams a peer made.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "SfxTestStreams.h"
#include "core/CodecRegistry.h"

namespace sevenzip_pieces {

// One coder of the folder; Id is its id bytes read most significant first, so bytes 03 01 01 give
// 0x030101, and NumIn and NumOut stay 1 unless the coder's flags carry explicit counts.
struct Coder {
  UInt64 Id = 0;
  UInt32 NumIn = 1;   // packed side
  UInt32 NumOut = 1;  // unpacked side
  std::string Props;
};

// In and out indexes run across all coders in their order, so coder k's first in index is the sum
// of NumIn over the coders before it. Binds feed an in index from another coder's out index, and
// PackedIn[p] is the in index that Packed[p] feeds.
struct Folder {
  std::vector<std::string> Packed;  // in the order of the packed-stream list
  std::vector<Coder> Coders;
  std::vector<std::pair<UInt32, UInt32>> Binds;  // (in index, out index)
  std::vector<UInt32> PackedIn;                   // in index of each packed stream
  std::vector<UInt64> UnpackSizes;                // per out index
};

// Walks the header from a start position; any read past the end of the bytes throws, so a
// truncated header fails the test instead of yielding zeros.
class Reader {
  const std::string &_d;
  size_t _pos;

 public:
  Reader(const std::string &d, size_t pos) : _d(d), _pos(pos) {}
  Byte ReadByte() {
    if (_pos >= _d.size()) throw std::runtime_error("7z header ends early");
    return (Byte)_d[_pos++];
  }
  // The count of leading one bits in the first byte is the number of little-endian bytes that
  // follow, and the first byte's remaining low bits become the top bits. For example, 0x81 0x2C:
  // bit 0x80 is set, so 0x2C is read; bit 0x40 is clear, so (0x81 & 0x3F) << 8 is added, giving
  // 0x12C = 300. A first byte of 0xFF takes eight full bytes.
  UInt64 ReadNumber() {
    const Byte first = ReadByte();
    Byte mask = 0x80;
    UInt64 value = 0;
    for (int i = 0; i < 8; i++) {
      if ((first & mask) == 0) return value | ((UInt64)(first & (mask - 1)) << (8 * i));
      value |= (UInt64)ReadByte() << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  std::string ReadBytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (char)ReadByte();
    return s;
  }
  void Expect(Byte id) {
    if (ReadByte() != id) throw std::runtime_error("unexpected 7z header property");
  }
  // Skips a digest list (all-defined byte, optional bit field, CRCs).
  void SkipDigests(UInt64 n) {
    // An all-defined byte of 0 is followed by one bit per stream, for example 3 streams need 1
    // byte.
    if (ReadByte() == 0) ReadBytes((n + 7) / 8);
    ReadBytes(4 * n);
  }
};

inline UInt64 Le64(const std::string &d, size_t at) {
  UInt64 v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | (Byte)d[at + i];
  return v;
}

inline Folder ParseSingleFolder(const std::string &archive) {
  if (archive.size() < 32 || archive.compare(0, 2, "7z") != 0) throw std::runtime_error("not 7z");
  // The next-header offset at byte 12 counts from the end of the 32-byte start header.
  Reader r(archive, 32 + (size_t)Le64(archive, 12));
  Folder f;
  r.Expect(0x01);  // header
  r.Expect(0x04);  // main streams
  r.Expect(0x06);  // pack info
  // Packed streams are laid out back to back from the pack position, which also counts from byte
  // 32.
  UInt64 packPos = 32 + r.ReadNumber();
  const UInt64 numPack = r.ReadNumber();
  r.Expect(0x09);
  for (UInt64 i = 0; i < numPack; i++) {
    const UInt64 size = r.ReadNumber();
    f.Packed.push_back(archive.substr((size_t)packPos, (size_t)size));
    packPos += size;
  }
  // The rest of pack info is read up to its 0 end marker; only a digest list (0x0A) has its
  // payload skipped.
  for (Byte id = r.ReadByte(); id != 0; id = r.ReadByte()) {
    if (id == 0x0A) r.SkipDigests(numPack);
  }
  r.Expect(0x07);  // unpack info
  r.Expect(0x0B);
  if (r.ReadNumber() != 1) throw std::runtime_error("one folder expected");
  r.Expect(0);  // not external
  const UInt64 numCoders = r.ReadNumber();
  UInt32 totalIn = 0, totalOut = 0;
  for (UInt64 i = 0; i < numCoders; i++) {
    const Byte flags = r.ReadByte();
    Coder c;
    // The low nibble of the flags is the id's byte count, 0x10 means explicit in and out counts
    // follow, and 0x20 means a property blob follows.
    const std::string id = r.ReadBytes(flags & 0x0F);
    for (char ch : id) c.Id = (c.Id << 8) | (Byte)ch;
    if (flags & 0x10) {
      c.NumIn = (UInt32)r.ReadNumber();
      c.NumOut = (UInt32)r.ReadNumber();
    }
    if (flags & 0x20) c.Props = r.ReadBytes((size_t)r.ReadNumber());
    totalIn += c.NumIn;
    totalOut += c.NumOut;
    f.Coders.push_back(c);
  }
  // A folder with N out streams stores N-1 bindings, each as in index and then out index.
  for (UInt32 i = 0; i + 1 < totalOut; i++) {
    const UInt32 in = (UInt32)r.ReadNumber();
    f.Binds.push_back({in, (UInt32)r.ReadNumber()});
  }
  // Inputs left unbound are fed by packed streams. A single one is implied as the one unbound in
  // index; several are listed explicitly.
  const UInt32 numPackedIn = totalIn - (UInt32)f.Binds.size();
  if (numPackedIn == 1) {
    for (UInt32 i = 0; i < totalIn; i++) {
      bool bound = false;
      for (auto &b : f.Binds) bound |= b.first == i;
      if (!bound) f.PackedIn.push_back(i);
    }
  } else {
    for (UInt32 i = 0; i < numPackedIn; i++) f.PackedIn.push_back((UInt32)r.ReadNumber());
  }
  r.Expect(0x0C);
  for (UInt32 i = 0; i < totalOut; i++) f.UnpackSizes.push_back(r.ReadNumber());
  return f;
}

struct DecodeResult {
  HRESULT Res = S_OK;
  std::string Data;
};

// Decodes the out stream outIndex of the folder, its inputs first (depth first).
inline DecodeResult DecodeOut(const Folder &f, UInt32 outIndex) {
  UInt32 coderIndex = 0, firstIn = 0, firstOut = 0;
  // Finds the coder whose out range covers outIndex. For example, with two one-output coders and
  // outIndex 1, this stops at coder 1 with firstIn equal to coder 0's NumIn.
  while (firstOut + f.Coders[coderIndex].NumOut <= outIndex) {
    firstIn += f.Coders[coderIndex].NumIn;
    firstOut += f.Coders[coderIndex].NumOut;
    coderIndex++;
  }
  const Coder &c = f.Coders[coderIndex];
  std::vector<std::string> inputs;
  for (UInt32 i = 0; i < c.NumIn; i++) {
    const UInt32 in = firstIn + i;
    bool done = false;
    for (auto &b : f.Binds) {
      if (b.first != in) continue;
      // A bound input is produced first by decoding the out stream it is bound to, and any failure
      // there ends the whole decode.
      DecodeResult sub = DecodeOut(f, b.second);
      if (sub.Res != S_OK) return sub;
      inputs.push_back(sub.Data);
      done = true;
    }
    for (size_t p = 0; !done && p < f.PackedIn.size(); p++) {
      if (f.PackedIn[p] == in) {
        inputs.push_back(f.Packed[p]);
        done = true;
      }
    }
    if (!done) throw std::runtime_error("unbound coder input");
  }
  DecodeResult result;
  ComPtr<ICoder> coder;
  ComPtr<IMultiStreamCoder> coder2;
  CreateCoder(c.Id, coder, coder2, false);
  CMemOutStream *outSpec = new CMemOutStream;
  ComPtr<ISequentialOutStream> out = outSpec;
  const UInt64 outSize = f.UnpackSizes[outIndex];
  // Whichever interface CreateCoder fills in picks the path: one input through ICoder, or all
  // inputs in in-index order through IMultiStreamCoder.
  if (coder) {
    ComPtr<IDecoderSetProperties> setProps;
    // Properties are set only when the coder accepts them, and a refusal returns before any
    // decoding.
    if (coder.QueryInterface(IID_IDecoderSetProperties, &setProps) == S_OK) {
      result.Res = setProps->SetDecoderProperties((const Byte *)c.Props.data(), (UInt32)c.Props.size());
      if (result.Res != S_OK) return result;
    }
    ComPtr<ISequentialInStream> in = new CMemInStream(inputs[0]);
    result.Res = coder->Code(in, out, nullptr, &outSize, nullptr);
  } else if (coder2) {
    std::vector<ComPtr<ISequentialInStream>> holders;
    std::vector<ISequentialInStream *> ins;
    for (auto &s : inputs) {
      holders.push_back(new CMemInStream(s));
      ins.push_back(holders.back());
    }
    ISequentialOutStream *outs[1] = {out};
    result.Res = coder2->Code(ins.data(), nullptr, (UInt32)ins.size(), outs, nullptr, 1, nullptr);
  } else {
    result.Res = E_NOTIMPL;
  }
  // The output is returned even on failure, so a test can look at what was decoded before the
  // error.
  result.Data = outSpec->Data;
  return result;
}

// The folder's final output: the out stream that no binding consumes.
inline DecodeResult DecodeFolder(const Folder &f) {
  // The main stream is the lowest out index that no binding consumes.
  UInt32 totalOut = 0;
  for (auto &c : f.Coders) totalOut += c.NumOut;
  for (UInt32 o = 0; o < totalOut; o++) {
    bool bound = false;
    for (auto &b : f.Binds) bound |= b.second == o;
    if (!bound) return DecodeOut(f, o);
  }
  throw std::runtime_error("no main stream");
}

}  // namespace sevenzip_pieces
