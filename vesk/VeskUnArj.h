// ARJ reader: single archives and volume sets (.arj, .a01, ...), methods 0 (stored), 1 to 3
// (LZ77 with Huffman codes) and 4 (the fastest coder), decoded here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include "VeskExtractor.h"

// One part of a file: a file split over volumes has one per volume it touches.
struct SArjVolumeInfo {
  uint32_t position;  // of the packed data in its volume
  uint32_t packedSize;
  uint32_t unpackedSize;
  uint32_t method;
  uint32_t crc;
  uint32_t volume;    // which volume holds the part
};

class CArjMultivolInfoList final : public VeskExtraData {
 public:
  std::vector<SArjVolumeInfo> parts;
  // The last part read says the file goes on in a volume that was not there.
  bool continues = false;
};

class CVeskUnArj final : public CVeskExtractorImpl {
 public:
  CVeskUnArj() { ResetReader(); }
  ~CVeskUnArj() override { Close(); }

  BOOL ReadHeaders() override;
  void ResetReader() override {
    volume_ = -1;
    damaged_ = false;
    headersDamaged_ = false;
    lastHeaderDamaged_ = false;
  }
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

 private:
  // Window of the LZ77 methods, and the Huffman tables of methods 1 to 3.
  static constexpr int kWindow = 26624;
  static constexpr int kNC = 510;  // literals and match lengths
  static constexpr int kNP = 17;   // position codes
  static constexpr int kNT = 19;   // code-length codes
  static constexpr int kCTableBits = 12;
  static constexpr int kPTableBits = 8;
  struct Decoder {
    BYTE window[kWindow];
    BYTE cLen[kNC];
    BYTE ptLen[kNT];
    uint16_t cTable[1 << kCTableBits];
    uint16_t ptTable[1 << kPTableBits];
    uint16_t left[2 * kNC - 1];
    uint16_t right[2 * kNC - 1];
  };

  BOOL ReadVolume(IVeskInStream* stream, int volume, int64_t start);
  // One header: false with the error set when damaged; *size 0 for the end marker.
  bool ReadHeader(IVeskInStream* stream, std::vector<BYTE>* basic);
  // After a damaged header that started at from: moves the stream to the next header whose check
  // holds; false when none follows.
  bool FindNextHeader(IVeskInStream* stream, int64_t from);
  BOOL ExtractPart(VeskItemInfo* item, const SArjVolumeInfo& part, IVeskOutStream* output);

  // Bit reader over the part's packed bytes (zeros once they are used up).
  void FillBits(int n);
  uint32_t GetBits(int n);
  bool ReadPtLen(int count, int countBits, int special);
  bool ReadCLen();
  bool MakeTable(int count, const BYTE* lengths, int tableBits, uint16_t* table, int tableSize);
  int DecodeC();
  int DecodeP();
  bool DecodeHuffman(uint32_t size);
  bool DecodeFastest(uint32_t size);
  // Output through the window: a byte, or a match of length bytes distance + 1 back; the
  // window is written out whole each time it fills. False when the output failed, the packed
  // data could not be read or the job stopped.
  bool PutByte(BYTE c);
  bool PutMatch(uint32_t length, uint32_t distance);
  bool Flush();

  // The part being decoded: its item, output and running CRC-32.
  VeskItemInfo* sinkItem_ = nullptr;
  IVeskOutStream* output_ = nullptr;
  uint32_t* crc_ = nullptr;
  size_t windowPos_ = 0;
  int volume_ = -1;  // volume of the last part extracted, for the volume-change event
  std::unique_ptr<Decoder> decoder_;
  uint16_t bitBuffer_ = 0;
  BYTE subBuffer_ = 0;
  int bitCount_ = 0;
  bool readFailed_ = false;
  bool damaged_ = false;
  // Some file header failed its check: what it described is missing from the list.
  bool headersDamaged_ = false;
  bool lastHeaderDamaged_ = false;  // the header just read failed its check (not cut short)
  uint32_t blockSize_ = 0;
  BYTE inBuffer_[4096];
  size_t inPos_ = 0, inFill_ = 0;
};
