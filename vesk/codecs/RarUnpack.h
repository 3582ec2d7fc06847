// Decoder of RAR 1.5, 2.0 and 2.9 packed data through one 4 MiB window. Packed bytes come from
// and decoded bytes go to the reader's IComprDataIO.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>
#include "RarPpmd.h"
#include "RarVm.h"

class IComprDataIO {
 public:
  virtual ~IComprDataIO() = default;
  // Bytes delivered, 0 at the end, -1 after a read failure.
  virtual int UnpRead(uint8_t* buffer, int size) = 0;
  // Throws RarUnpackStop to end the decoder (a write failure, a cancel or a skip).
  virtual void UnpWrite(const uint8_t* data, int size) = 0;
};

struct RarUnpackStop {};

class IUnpack {
 public:
  virtual ~IUnpack() = default;
  virtual int GetChar() = 0;
};

struct RarHuffman {
  uint32_t limit[16];
  uint32_t pos[16];
  uint16_t quick[1 << 10];      // symbol of a short code
  uint8_t quickBits[1 << 10];   // its length; 0 = longer than the quick table
  uint16_t symbols[404];
  int count;
};

class Unpack final : public IUnpack {
 public:
  explicit Unpack(IComprDataIO* io);
  ~Unpack() override;
  Unpack(const Unpack&) = delete;
  Unpack& operator=(const Unpack&) = delete;

  void Init();
  void SetDestSize(int64_t size) { destSize_ = size; }
  // 1 normally, 0 when the reader stopped the decoder.
  int Run(int method, bool solid);
  // Whether a filter program of the last run ran out of its command budget.
  bool FilterFailed() const { return filterFailed_; }
  int GetChar() override;

  static constexpr uint32_t kWindowSize = 0x400000;
  static constexpr uint32_t kWindowMask = kWindowSize - 1;

 private:
  // Bit input.
  uint32_t GetBits() const {
    uint32_t v = (uint32_t(in_[inAddr_]) << 16) | (uint32_t(in_[inAddr_ + 1]) << 8) | in_[inAddr_ + 2];
    return (v >> (8 - inBit_)) & 0xFFFF;
  }
  void AddBits(int n) {
    n += inBit_;
    inAddr_ += n >> 3;
    inBit_ = n & 7;
  }
  bool ReadBuf();
  bool Overrun() const { return inputEnded_ && inAddr_ > readTop_ + 64; }

  void MakeTable(const uint8_t* lengths, RarHuffman* table, int count);
  int DecodeNumber(const RarHuffman* table);
  void InitData(bool solid);
  void CopyString(uint32_t length, uint32_t distance);
  void WriteArea(uint32_t start, uint32_t end);
  void WriteData(const uint8_t* data, uint32_t size);

  // RAR 2.9.
  void Decode29(bool solid);
  bool ReadTables29();
  bool ReadEndOfBlock();
  bool ReadVmCode();
  bool ReadVmCodePpm();
  bool AddVmCode(unsigned firstByte, const uint8_t* code, int length);
  void InitFilters();
  void WriteBuf29();
  void ExecuteFilter(RarFilter* filter);
  int SafePpmChar();
  void InsertOldDist(uint32_t distance);

  // RAR 2.0.
  void Decode20(bool solid);
  bool ReadTables20();
  void CopyString20(uint32_t length, uint32_t distance);
  uint8_t DecodeAudio(int delta);
  void WriteBuf20();

  // RAR 1.5.
  void Decode15(bool solid);
  void InitHuff15();
  void GetFlagsBuf15();
  void ShortLz15();
  void LongLz15();
  void HuffDecode15();
  uint32_t DecodeNum15(uint32_t num, uint32_t startPos, const uint32_t* decTab, const uint32_t* posTab);
  void CorrHuff15(uint16_t* charSet, uint8_t* numToPlace);
  void CopyString15(uint32_t distance, uint32_t length);

  IComprDataIO* io_;
  std::unique_ptr<uint8_t[]> in_;
  int inAddr_ = 0, inBit_ = 0;
  int readTop_ = 0, readBorder_ = 0;
  bool inputEnded_ = false;
  int overrun_ = 0;  // bytes asked for past the end of the input
  std::unique_ptr<uint8_t[]> window_;
  uint32_t unpPtr_ = 0, wrPtr_ = 0;
  int64_t destSize_ = 0, writtenSize_ = 0;

  uint32_t oldDist_[4] = {};
  uint32_t oldDistPtr_ = 0;
  uint32_t lastDist_ = 0, lastLength_ = 0;
  uint32_t lowDistRepCount_ = 0, prevLowDist_ = 0;
  bool tablesRead_ = false;
  bool ppmBlock_ = false;
  int ppmEscape_ = 2;

  RarHuffman ld_, dd_, ldd_, rd_, bd_;
  RarHuffman md_[4];
  uint8_t oldTable_[404] = {};
  uint8_t oldTable20_[257 * 4] = {};

  // RAR 2.0 audio.
  struct AudioVars {
    int k1, k2, k3, k4, k5;
    int d1, d2, d3, d4;
    int lastDelta;
    uint32_t dif[11];
    uint32_t byteCount;
    int lastChar;
  };
  bool audioBlock_ = false;
  int channels_ = 1, curChannel_ = 0, channelDelta_ = 0;
  AudioVars audio_[4] = {};

  // RAR 1.5.
  uint16_t chSet_[256], chSetA_[256], chSetB_[256], chSetC_[256];
  uint8_t nToPl_[256], nToPlB_[256], nToPlC_[256];
  uint32_t flagBuf_ = 0, avrPlc_ = 0, avrPlcB_ = 0, avrLn1_ = 0, avrLn2_ = 0, avrLn3_ = 0;
  int buf60_ = 0, numHuf_ = 0, stMode_ = 0, lCount_ = 0, flagsCnt_ = 0;
  uint32_t nHfb_ = 0, nLzb_ = 0, maxDist3_ = 0;

  RarPpmModel ppm_;
  RarVm vm_;
  bool filterFailed_ = false;
  std::vector<std::unique_ptr<RarFilter>> filters_;  // programs, by number
  std::vector<std::unique_ptr<RarFilter>> stack_;    // blocks waiting to be filtered
  std::vector<uint32_t> oldFilterLengths_;
  uint32_t lastFilter_ = 0;
};
