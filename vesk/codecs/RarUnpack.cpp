/*
 * Decodes compressed streams of methods 20/26 and 29/36 (15 goes to Decode15) into a circular
 * window and passes finished bytes to the io object. Input bytes enter in_ through ReadBuf and are
 * read as bits through GetBits and AddBits. Huffman tables are built by MakeTable and read back by
 * DecodeNumber. Decode29 mixes Huffman and PPM blocks and queues VM filters that WriteBuf29
 * applies to the output. Decode20 handles LZ and audio blocks. Init must run before Run because it
 * allocates the window. A solid entry keeps tables, distance history, window and filters from the
 * one before.
 */
#include "RarUnpack.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The input buffer holds 32 KiB of stream data; ReadBuf compacts it and refills it.
constexpr int kInSize = 0x8000;
constexpr int kInRoom = kInSize + 0x100;  // bits read just past the filled part stay inside

// Alphabet sizes of the 2.9 tables: main symbols, distance slots, low distance bits, repeat
// lengths and the bit-length code. Their sum kTable29 is 299 + 60 + 17 + 28 = 404 lengths.
constexpr int kNC = 299, kDC = 60, kLDC = 17, kRC = 28, kBC = 20;
constexpr int kTable29 = kNC + kDC + kLDC + kRC;
// The 2.0 tables: main, distance, repeat, bit-length, and 257 audio symbols per channel, where 256
// switches tables.
constexpr int kNC20 = 298, kDC20 = 48, kRC20 = 28, kBC20 = 19, kMC20 = 257;

// Length slot bases and their extra bit counts. In Decode29, slot 9 has base 10 and one extra bit,
// giving 13 or 14 after the + 3.
constexpr uint8_t kLDecode[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Short distance bases and bits for the length-2 matches: slot 3 gives 17 plus four bits, which is
// 17 to 32.
constexpr uint8_t kSDDecode[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kSDBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistTables {
  uint32_t decode[kDC];
  uint8_t bits[kDC];
  DistTables() {
    // Slots per bit count: 4 of 0 bits, 2 each of 1 to 15, 14 of 16, none of 17, 12 of 18.
    static constexpr int kCounts[] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    // decode[slot] is the sum of the widths of all earlier slots. Slots 0 to 3 give 0 to 3, slots
    // 4 and 5 (1 bit) give 4 and 6, and slot 6 (2 bits) gives 8. The total comes to the 60 slots
    // of kDC.
    uint32_t dist = 0;
    int slot = 0;
    for (int b = 0; b < static_cast<int>(sizeof(kCounts) / sizeof(kCounts[0])); b++)
      for (int j = 0; j < kCounts[b]; j++, slot++, dist += 1u << b) {
        decode[slot] = dist;
        bits[slot] = static_cast<uint8_t>(b);
      }
  }
};
const DistTables kDist;

// The low-distance symbol 16 reuses the previous low bits for this match and the next 15.
constexpr uint32_t kLowDistRepeat = 16;

}  // namespace

// All tables start as copies of one zeroed table. With count 0, DecodeNumber on a table never
// built yields symbol 0 instead of reading past the symbols.
Unpack::Unpack(IComprDataIO* io) : io_(io), in_(new uint8_t[kInRoom]) {
  memset(in_.get(), 0, kInRoom);
  memset(&ld_, 0, sizeof(ld_));
  dd_ = ldd_ = rd_ = bd_ = ld_;
  for (RarHuffman& m : md_) m = ld_;
}

Unpack::~Unpack() = default;

void Unpack::Init() {
  // The window is allocated afresh and zeroed on every Init. The non-solid reset of InitData and
  // the 2.0 audio state then follow.
  window_.reset(new uint8_t[kWindowSize]);
  memset(window_.get(), 0, kWindowSize);
  InitData(false);
  audioBlock_ = false;
  channels_ = 1;
  curChannel_ = channelDelta_ = 0;
  memset(audio_, 0, sizeof(audio_));
  memset(oldTable20_, 0, sizeof(oldTable20_));
  InitHuff15();
}

int Unpack::Run(int method, bool solid) {
  // filterFailed_ covers only this run; ExecuteFilter sets it when a filter program fails.
  filterFailed_ = false;
  try {
    switch (method) {
      case 15: Decode15(solid); break;
      case 20:
      case 26: Decode20(solid); break;
      case 29:
      case 36: Decode29(solid); break;
      // An unknown method decodes nothing and still reports 1.
      default: break;
    }
  } catch (const RarUnpackStop&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

bool Unpack::ReadBuf() {
  int dataSize = readTop_ - inAddr_;
  // A negative size means the reader already ran past the filled part, and nothing is read.
  if (dataSize < 0) return false;
  // Data is moved to the front only once more than half the buffer has been consumed, so most
  // refills just append.
  if (inAddr_ > kInSize / 2) {
    if (dataSize > 0) memmove(in_.get(), in_.get() + inAddr_, static_cast<size_t>(dataSize));
    inAddr_ = 0;
    readTop_ = dataSize;
  }
  // The request is rounded down to a multiple of 16 bytes. A read of 0 bytes marks the end of
  // input, and -1 makes ReadBuf return false.
  int request = (kInSize - readTop_) & ~0xF;
  int got = request > 0 ? io_->UnpRead(in_.get() + readTop_, request) : 0;
  if (got > 0) readTop_ += std::min(got, request);
  else if (got == 0 && request > 0) inputEnded_ = true;
  // What lies past the filled part reads as zeros.
  memset(in_.get() + readTop_, 0, static_cast<size_t>(kInRoom - readTop_));
  // Decoders refill when they pass this border, 30 bytes short of the filled end, so that one
  // symbol's bits never run out mid-read.
  readBorder_ = readTop_ - 30;
  return got != -1;
}

// Feeds the PPM range decoder byte by byte. Past the data it returns zeros and counts overrun_,
// which Decode29 stops on beyond 1024.
int Unpack::GetChar() {
  if (inAddr_ > kInSize - 30) ReadBuf();
  if (inAddr_ >= readTop_) {
    inputEnded_ = true;
    overrun_++;
    return 0;
  }
  return in_[inAddr_++];
}

// Builds a canonical Huffman decoder. limit[i] is the 16-bit left-aligned bound below which a code
// has at most i bits. pos[i] is where codes of length i start in symbols, which is sorted by
// length and then by symbol. Codes of up to 10 bits also get a direct 1024-entry lookup. For
// lengths 1, 2, 2 the result is limit[1] 0x8000 and limit[2] 0xFFFF (clamped from 0x10000), with
// pos[2] at 1. Prefixes 0xxx, 10xx and 11xx then give symbols 0, 1 and 2.
void Unpack::MakeTable(const uint8_t* lengths, RarHuffman* t, int count) {
  uint32_t lenCount[16] = {};
  for (int i = 0; i < count; i++) lenCount[lengths[i] & 15]++;
  // Length 0 means the symbol is absent, and lengths are taken modulo 16.
  lenCount[0] = 0;
  memset(t->symbols, 0, sizeof(t->symbols));
  t->limit[0] = 0;
  t->pos[0] = 0;
  uint32_t n = 0, tmpPos[16] = {};
  for (int i = 1; i < 16; i++) {
    n = 2 * (n + lenCount[i]);
    uint32_t m = n << (15 - i);
    t->limit[i] = std::min<uint32_t>(m, 0xFFFF);
    t->pos[i] = tmpPos[i] = t->pos[i - 1] + lenCount[i - 1];
  }
  for (int i = 0; i < count; i++) {
    int len = lengths[i] & 15;
    // Entries at or past position 404, the largest table size, are dropped.
    if (len && tmpPos[len] < 404) t->symbols[tmpPos[len]++] = static_cast<uint16_t>(i);
  }
  t->count = count;
  for (uint32_t q = 0; q < (1u << 10); q++) {
    uint32_t field = q << 6;
    int bits = 1;
    while (bits < 15 && field >= t->limit[bits]) bits++;
    // Prefixes whose code is longer than 10 bits get quickBits 0, which sends DecodeNumber to the
    // slow search.
    if (bits > 10) {
      t->quickBits[q] = 0;
      continue;
    }
    uint32_t k = t->pos[bits] + ((field - t->limit[bits - 1]) >> (16 - bits));
    // A code position beyond the table's symbol count falls back to symbols[0].
    t->quick[q] = k < static_cast<uint32_t>(count) ? t->symbols[k] : t->symbols[0];
    t->quickBits[q] = static_cast<uint8_t>(bits);
  }
}

int Unpack::DecodeNumber(const RarHuffman* t) {
  // Clearing the low bit keeps the field at most 0xFFFE, below the 0xFFFF clamp of a complete
  // code's last limit, so the search stops at the right length.
  uint32_t field = GetBits() & 0xFFFE;
  uint32_t q = field >> 6;
  if (t->quickBits[q]) {
    AddBits(t->quickBits[q]);
    return t->quick[q];
  }
  // The quick table already covers codes of 10 bits or fewer, so the search starts at 11.
  int bits = 11;
  while (bits < 15 && field >= t->limit[bits]) bits++;
  AddBits(bits);
  uint32_t k = t->pos[bits] + ((field - t->limit[bits - 1]) >> (16 - bits));
  if (k >= static_cast<uint32_t>(t->count)) k = 0;
  return t->symbols[k];
}

// Non-solid entries reset tables, distance history, window positions, the PPM escape and filters.
// Solid entries keep those and reset only the input position and the output count.
void Unpack::InitData(bool solid) {
  if (!solid) {
    tablesRead_ = false;
    memset(oldDist_, 0, sizeof(oldDist_));
    oldDistPtr_ = 0;
    lastDist_ = lastLength_ = 0;
    memset(oldTable_, 0, sizeof(oldTable_));
    unpPtr_ = wrPtr_ = 0;
    ppmEscape_ = 2;
    ppmBlock_ = false;
    lowDistRepCount_ = prevLowDist_ = 0;
    InitFilters();
  }
  inAddr_ = inBit_ = 0;
  readTop_ = readBorder_ = 0;
  inputEnded_ = false;
  overrun_ = 0;
  writtenSize_ = 0;
}

// Copies forward byte by byte even on the fast path, so a distance shorter than the length repeats
// bytes: distance 1, length 4 writes the last byte four times. When distance exceeds unpPtr_, src
// wraps to a huge value and fails the src < kWindowSize test, so the masked loop wraps through the
// window end.
void Unpack::CopyString(uint32_t length, uint32_t distance) {
  uint8_t* w = window_.get();
  uint32_t src = unpPtr_ - distance;
  if (src + length <= kWindowSize && unpPtr_ + length <= kWindowSize && src < kWindowSize) {
    uint8_t* d = w + unpPtr_;
    const uint8_t* s = w + src;
    for (uint32_t i = 0; i < length; i++) d[i] = s[i];
    unpPtr_ = (unpPtr_ + length) & kWindowMask;
  } else {
    for (uint32_t i = 0; i < length; i++) {
      w[unpPtr_] = w[src++ & kWindowMask];
      unpPtr_ = (unpPtr_ + 1) & kWindowMask;
    }
  }
}

void Unpack::WriteData(const uint8_t* data, uint32_t size) {
  // Output past destSize_ is dropped, yet writtenSize_ still grows by the full size, which lets
  // Decode29 notice it has passed destSize_ and stop.
  if (writtenSize_ >= destSize_) return;
  int64_t left = destSize_ - writtenSize_;
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, left));
  if (n) io_->UnpWrite(data, static_cast<int>(n));
  writtenSize_ += size;
}

void Unpack::WriteArea(uint32_t start, uint32_t end) {
  // A stretch that wraps is written in two parts: from start to the window's end, then from 0 to
  // end.
  if (end < start) {
    WriteData(window_.get() + start, (0u - start) & kWindowMask);
    WriteData(window_.get(), end);
  } else {
    WriteData(window_.get() + start, end - start);
  }
}

// Four most recent match distances, newest at index 0.
void Unpack::InsertOldDist(uint32_t distance) {
  oldDist_[3] = oldDist_[2];
  oldDist_[2] = oldDist_[1];
  oldDist_[1] = oldDist_[0];
  oldDist_[0] = distance;
}

// ---------------------------------------------------------------------------------------------
// RAR 2.9

void Unpack::Decode29(bool solid) {
  InitData(solid);
  if (!ReadBuf()) return;
  // Tables must be read unless this is a solid entry and the previous one left valid tables.
  if ((!solid || !tablesRead_) && !ReadTables29()) return;
  for (;;) {
    // Literal stores advance unpPtr_ without masking, so it is wrapped once per symbol here.
    unpPtr_ &= kWindowMask;
    if (inAddr_ > readBorder_ && !ReadBuf()) break;
    if (Overrun() || overrun_ > 1024) break;
    // Flushes once unpPtr_ comes within 260 bytes of wrPtr_ around the window, before new matches
    // overwrite unwritten bytes.
    if (((wrPtr_ - unpPtr_) & kWindowMask) < 260 && wrPtr_ != unpPtr_) {
      WriteBuf29();
      if (writtenSize_ > destSize_) return;
    }
    // After the escape byte comes a code. 0 means new tables, 2 ends the entry, 3 means VM code, 4
    // is a match with three distance bytes and one length byte, and 5 is a run with one length
    // byte. Any other code puts the escape byte itself.
    if (ppmBlock_) {
      int ch = ppm_.DecodeChar();
      if (ch == -1) {
        ppm_.CleanUp();
        ppmBlock_ = false;
        break;
      }
      if (ch == ppmEscape_) {
        int next = SafePpmChar();
        if (next == 0) {
          if (!ReadTables29()) break;
          continue;
        }
        if (next == 2 || next == -1) break;
        if (next == 3) {
          if (!ReadVmCodePpm()) break;
          continue;
        }
        if (next == 4) {
          uint32_t distance = 0, length = 0;
          bool failed = false;
          for (int i = 0; i < 4 && !failed; i++) {
            int c = SafePpmChar();
            if (c == -1) failed = true;
            else if (i == 3) length = static_cast<uint8_t>(c);
            else distance = (distance << 8) + static_cast<uint8_t>(c);
          }
          if (failed) break;
          // Bytes 00 01 00 10 give distance 0x100 + 2 = 258 and length 0x10 + 32 = 48.
          CopyString(length + 32, distance + 2);
          continue;
        }
        if (next == 5) {
          int length = SafePpmChar();
          if (length == -1) break;
          // Distance 1 repeats the last byte: a length byte of 6 writes it 10 times.
          CopyString(static_cast<uint32_t>(length) + 4, 1);
          continue;
        }
      }
      window_[unpPtr_++] = static_cast<uint8_t>(ch);
      continue;
    }

    // Main symbols: 0 to 255 are literals, 256 ends the block, 257 is VM code, 258 repeats the
    // last match, 259 to 262 reuse an old distance, 263 to 270 are length-2 matches, and 271 and
    // up are length slots followed by a distance.
    int number = DecodeNumber(&ld_);
    if (number < 256) {
      window_[unpPtr_++] = static_cast<uint8_t>(number);
      continue;
    }
    if (number >= 271) {
      number -= 271;
      uint32_t length = kLDecode[number] + 3u;
      if (int bits = kLBits[number]) {
        length += GetBits() >> (16 - bits);
        AddBits(bits);
      }
      int distNumber = DecodeNumber(&dd_);
      if (distNumber >= kDC) distNumber = 0;
      uint32_t distance = kDist.decode[distNumber] + 1;
      if (int bits = kDist.bits[distNumber]) {
        // Slots 10 and up carry four or more extra bits. The bits above the low four are read raw
        // and the low four come from the ldd_ table; slot 10 has exactly four bits, all from ldd_.
        if (distNumber > 9) {
          if (bits > 4) {
            distance += (GetBits() >> (20 - bits)) << 4;
            AddBits(bits - 4);
          }
          if (lowDistRepCount_ > 0) {
            lowDistRepCount_--;
            distance += prevLowDist_;
          } else {
            uint32_t lowDist = static_cast<uint32_t>(DecodeNumber(&ldd_));
            if (lowDist == 16) {
              lowDistRepCount_ = kLowDistRepeat - 1;
              distance += prevLowDist_;
            } else {
              distance += lowDist;
              prevLowDist_ = lowDist;
            }
          }
        } else {
          distance += GetBits() >> (16 - bits);
          AddBits(bits);
        }
      }
      // Long distances add to the length: one extra at 0x2000 and above, two at 0x40000 and above.
      if (distance >= 0x2000) {
        length++;
        if (distance >= 0x40000) length++;
      }
      InsertOldDist(distance);
      lastLength_ = length;
      lastDist_ = distance;
      CopyString(length, distance);
      continue;
    }
    if (number == 256) {
      if (!ReadEndOfBlock()) break;
      continue;
    }
    if (number == 257) {
      if (!ReadVmCode()) break;
      continue;
    }
    if (number == 258) {
      // Before any match this does nothing, since lastLength_ starts at 0.
      if (lastLength_ != 0) CopyString(lastLength_, lastDist_);
      continue;
    }
    // Symbols 259 to 262 pick oldDist_[0..3] and move that distance to the front, shifting the
    // newer ones back by one.
    if (number < 263) {
      int distNum = number - 259;
      uint32_t distance = oldDist_[distNum];
      for (int i = distNum; i > 0; i--) oldDist_[i] = oldDist_[i - 1];
      oldDist_[0] = distance;
      int lengthNumber = DecodeNumber(&rd_);
      if (lengthNumber >= 28) lengthNumber = 0;
      uint32_t length = kLDecode[lengthNumber] + 2u;
      if (int bits = kLBits[lengthNumber]) {
        length += GetBits() >> (16 - bits);
        AddBits(bits);
      }
      lastLength_ = length;
      lastDist_ = distance;
      CopyString(length, distance);
      continue;
    }
    // Symbols 271 and up were taken above, so this covers 263 to 270 as short distance slots 0 to
    // 7, always with length 2.
    if (number < 272) {
      number -= 263;
      uint32_t distance = kSDDecode[number] + 1u;
      if (int bits = kSDBits[number]) {
        distance += GetBits() >> (16 - bits);
        AddBits(bits);
      }
      InsertOldDist(distance);
      lastLength_ = 2;
      lastDist_ = distance;
      CopyString(2, distance);
      continue;
    }
  }
  // Every exit from the loop except the destSize_ overrun flushes what is left, through the
  // filters.
  WriteBuf29();
}

// On damage, the model is replaced with a small fresh one and decoding leaves PPM mode, so callers
// only need to check for -1.
int Unpack::SafePpmChar() {
  int ch = ppm_.DecodeChar();
  if (ch == -1) {
    ppm_.CleanUp();
    ppmBlock_ = false;
  }
  return ch;
}

// A set top bit means new tables follow within the same file. Otherwise the entry ends, and the
// next bit says whether tables must be read before the next solid entry. Returning false is what
// ends the Decode29 loop.
bool Unpack::ReadEndOfBlock() {
  uint32_t field = GetBits();
  bool newTable, newFile = false;
  if (field & 0x8000) {
    newTable = true;
    AddBits(1);
  } else {
    newFile = true;
    newTable = (field & 0x4000) != 0;
    AddBits(2);
  }
  tablesRead_ = !newTable;
  if (newFile) return false;
  return ReadTables29();
}

bool Unpack::ReadTables29() {
  uint8_t bitLength[kBC];
  uint8_t table[kTable29];
  // Table data starts on a byte boundary.
  if (inAddr_ > readTop_ - 25 && !ReadBuf()) return false;
  AddBits((8 - inBit_) & 7);
  uint32_t field = GetBits();
  // A set top bit starts a PPM block, whose parameters follow in the byte stream.
  if (field & 0x8000) {
    ppmBlock_ = true;
    return ppm_.DecodeInit(this, &ppmEscape_);
  }
  ppmBlock_ = false;
  prevLowDist_ = 0;
  lowDistRepCount_ = 0;
  // Without bit 0x4000, the new lengths are deltas from zero instead of from the previous tables.
  if (!(field & 0x4000)) memset(oldTable_, 0, sizeof(oldTable_));
  AddBits(2);
  for (int i = 0; i < kBC; i++) {
    uint32_t length = GetBits() >> 12;
    AddBits(4);
    // The value 15 is an escape followed by a 4-bit count: 0 means a real length of 15, and n
    // means n + 2 zero lengths. So 15 followed by 3 gives five zeros.
    if (length == 15) {
      uint32_t zeros = GetBits() >> 12;
      AddBits(4);
      if (zeros == 0) {
        bitLength[i] = 15;
      } else {
        zeros += 2;
        while (zeros-- > 0 && i < kBC) bitLength[i++] = 0;
        // The zero loop leaves i one past its last write, and the for loop's increment would skip
        // a slot without this step back.
        i--;
      }
    } else {
      bitLength[i] = static_cast<uint8_t>(length);
    }
  }
  MakeTable(bitLength, &bd_, kBC);
  for (int i = 0; i < kTable29;) {
    if (inAddr_ > readTop_ - 5 && !ReadBuf()) return false;
    int number = DecodeNumber(&bd_);
    // 0 to 15 add to the old length modulo 16, 16 and 17 repeat the previous length 3 to 10 or 11
    // to 138 times, and 18 and 19 write that many zeros.
    if (number < 16) {
      table[i] = static_cast<uint8_t>((number + oldTable_[i]) & 0xF);
      i++;
    } else if (number < 18) {
      uint32_t n;
      if (number == 16) {
        n = (GetBits() >> 13) + 3;
        AddBits(3);
      } else {
        n = (GetBits() >> 9) + 11;
        AddBits(7);
      }
      // A repeat at position 0 has no previous length to copy.
      if (i == 0) return false;
      while (n-- > 0 && i < kTable29) {
        table[i] = table[i - 1];
        i++;
      }
    } else {
      uint32_t n;
      if (number == 18) {
        n = (GetBits() >> 13) + 3;
        AddBits(3);
      } else {
        n = (GetBits() >> 9) + 11;
        AddBits(7);
      }
      while (n-- > 0 && i < kTable29) table[i++] = 0;
    }
  }
  tablesRead_ = true;
  // A table that ran past the input is not built, though tablesRead_ is already set.
  if (inAddr_ > readTop_) return false;
  MakeTable(table, &ld_, kNC);
  MakeTable(table + kNC, &dd_, kDC);
  MakeTable(table + kNC + kDC, &ldd_, kLDC);
  MakeTable(table + kNC + kDC + kLDC, &rd_, kRC);
  // The saved lengths are the base for the next table's deltas.
  memcpy(oldTable_, table, sizeof(oldTable_));
  return true;
}

void Unpack::InitFilters() {
  oldFilterLengths_.clear();
  lastFilter_ = 0;
  filters_.clear();
  stack_.clear();
}

// The first byte's low three bits give the length minus one. 7 means a further byte plus 7, and 8
// means a 16-bit length. For example, 0x83 gives 4 bytes.
bool Unpack::ReadVmCode() {
  unsigned firstByte = GetBits() >> 8;
  AddBits(8);
  unsigned length = (firstByte & 7) + 1;
  if (length == 7) {
    length = (GetBits() >> 8) + 7;
    AddBits(8);
  } else if (length == 8) {
    length = GetBits();
    AddBits(16);
  }
  if (length == 0) return false;
  std::vector<uint8_t> code(length);
  for (unsigned i = 0; i < length; i++) {
    // A failed refill is tolerated only for the last byte, which may then come from the zero
    // padding.
    if (inAddr_ >= readTop_ - 1 && !ReadBuf() && i < length - 1) return false;
    if (inAddr_ > readTop_ + 16) return false;
    code[i] = static_cast<uint8_t>(GetBits() >> 8);
    AddBits(8);
  }
  return AddVmCode(firstByte, code.data(), static_cast<int>(length));
}

bool Unpack::ReadVmCodePpm() {
  int firstByte = SafePpmChar();
  if (firstByte == -1) return false;
  int length = (firstByte & 7) + 1;
  if (length == 7) {
    int b = SafePpmChar();
    if (b == -1) return false;
    length = b + 7;
  } else if (length == 8) {
    int b1 = SafePpmChar();
    if (b1 == -1) return false;
    int b2 = SafePpmChar();
    if (b2 == -1) return false;
    // The 16-bit length arrives high byte first.
    length = b1 * 256 + b2;
  }
  if (length == 0) return false;
  std::vector<uint8_t> code(static_cast<size_t>(length));
  for (int i = 0; i < length; i++) {
    int c = SafePpmChar();
    if (c == -1) return false;
    code[static_cast<size_t>(i)] = static_cast<uint8_t>(c);
  }
  return AddVmCode(static_cast<unsigned>(firstByte), code.data(), length);
}

// The first byte's flags select the fields. 0x80 gives a filter number, where 0 resets all filters
// and n selects n - 1; otherwise the last filter is used. 0x40 adds 258 to the block start, 0x20
// gives a new block length, 0x10 gives a register mask, and 0x08 gives extra global data.
bool Unpack::AddVmCode(unsigned firstByte, const uint8_t* code, int length) {
  RarBits in;
  in.data = code;
  in.size = static_cast<size_t>(std::min(length, 0x8000));
  if (!vm_.Init()) return false;
  uint32_t filtPos;
  if (firstByte & 0x80) {
    filtPos = RarVm::ReadData(&in);
    if (filtPos == 0) InitFilters();
    else filtPos--;
  } else {
    filtPos = lastFilter_;
  }
  // A number one past the known filters creates a new one; anything higher is rejected.
  if (filtPos > filters_.size() || filtPos > oldFilterLengths_.size()) return false;
  lastFilter_ = filtPos;
  bool isNew = filtPos == filters_.size();
  auto entry = std::make_unique<RarFilter>();
  RarFilter* program;
  if (isNew) {
    if (filtPos > 1024) return false;
    filters_.push_back(std::make_unique<RarFilter>());
    program = filters_.back().get();
    entry->parent = static_cast<uint32_t>(filters_.size() - 1);
    oldFilterLengths_.push_back(0);
    program->execCount = 0;
  } else {
    program = filters_[filtPos].get();
    entry->parent = filtPos;
    program->execCount++;
  }
  // Reuse the places of filters already run.
  stack_.erase(std::remove(stack_.begin(), stack_.end(), nullptr), stack_.end());
  if (stack_.size() > 8192) return false;
  entry->execCount = program->execCount;

  uint32_t blockStart = RarVm::ReadData(&in);
  if (firstByte & 0x40) blockStart += 258;
  // The block start is stored as an absolute window position, relative to where decoding has
  // reached.
  entry->blockStart = (blockStart + unpPtr_) & kWindowMask;
  if (firstByte & 0x20) {
    entry->blockLength = RarVm::ReadData(&in);
    oldFilterLengths_[filtPos] = entry->blockLength;
  } else {
    entry->blockLength = filtPos < oldFilterLengths_.size() ? oldFilterLengths_[filtPos] : 0;
  }
  // A block starting at or past wrPtr_ around the window is skipped once by WriteBuf29, which
  // clears the flag on that pass.
  entry->nextWindow = wrPtr_ != unpPtr_ && ((wrPtr_ - unpPtr_) & kWindowMask) <= blockStart;
  memset(entry->initR, 0, sizeof(entry->initR));
  // Registers 3, 4 and 5 start as the global area address, the block length and the run count;
  // ExecuteFilter sets register 6 to the output position.
  entry->initR[3] = RarVm::kGlobalAddr;
  entry->initR[4] = entry->blockLength;
  entry->initR[5] = entry->execCount;
  if (firstByte & 0x10) {
    // The top seven bits say which of registers 0 to 6 get a value read from the code.
    uint32_t mask = in.Get16() >> 9;
    in.Add(7);
    for (int i = 0; i < 7; i++)
      if (mask & (1u << i)) entry->initR[i] = RarVm::ReadData(&in);
  }
  if (isNew) {
    uint32_t codeSize = RarVm::ReadData(&in);
    // Only a new filter carries its program, of 1 to 0xFFFF bytes; a reused filter runs the
    // program held in filters_.
    if (codeSize >= 0x10000 || codeSize == 0) return false;
    std::vector<uint8_t> vmCode(codeSize);
    for (uint32_t i = 0; i < codeSize; i++) {
      if (in.Overflow(3)) return false;
      vmCode[i] = static_cast<uint8_t>(in.Get16() >> 8);
      in.Add(8);
    }
    vm_.Prepare(vmCode.data(), codeSize, program);
  }
  entry->standard = program->standard;
  entry->code = program->code;
  size_t staticSize = program->staticData.size();
  if (staticSize > 0 && staticSize < RarVm::kGlobalSize) entry->staticData = program->staticData;
  // Fixed global layout: registers 0 to 6 at 0x00 to 0x18, block length at 0x1C, zero at 0x20,
  // output position at 0x24 and 0x28 (filled at run time), and the run count at 0x2C.
  entry->globalData.assign(RarVm::kFixedGlobalSize, 0);
  uint8_t* g = entry->globalData.data();
  auto put = [](uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (int i = 0; i < 7; i++) put(g + 4 * i, entry->initR[i]);
  put(g + 0x1C, entry->blockLength);
  put(g + 0x20, 0);
  put(g + 0x2C, entry->execCount);
  if (firstByte & 0x08) {
    if (in.Overflow(3)) return false;
    uint32_t dataSize = RarVm::ReadData(&in);
    // Extra data must fit in the global area after its fixed part.
    if (dataSize > RarVm::kGlobalSize - RarVm::kFixedGlobalSize) return false;
    entry->globalData.resize(RarVm::kFixedGlobalSize + dataSize);
    for (uint32_t i = 0; i < dataSize; i++) {
      if (in.Overflow(3)) return false;
      entry->globalData[RarVm::kFixedGlobalSize + i] = static_cast<uint8_t>(in.Get16() >> 8);
      in.Add(8);
    }
  }
  stack_.push_back(std::move(entry));
  return true;
}

void Unpack::ExecuteFilter(RarFilter* f) {
  // An entry without global data is not run.
  if (f->globalData.empty()) return;
  // The output position goes in as 64 bits, low word at 0x24 and high word at 0x28.
  f->initR[6] = static_cast<uint32_t>(writtenSize_);
  uint64_t written = static_cast<uint64_t>(writtenSize_);
  for (int i = 0; i < 4; i++) {
    f->globalData[0x24 + i] = static_cast<uint8_t>(written >> (8 * i));
    f->globalData[0x28 + i] = static_cast<uint8_t>(written >> (32 + 8 * i));
  }
  // A program that never ends leaves its block unfiltered: the entry is damaged.
  if (!vm_.Execute(f)) filterFailed_ = true;
}

// Walks the queued filters in order. Plain bytes are written up to a filter's block start, the
// block is copied into VM memory and the filter runs. Filters that follow on the same start, whose
// length equals the previous output, run on that output in a chain, and the last result is
// written.
void Unpack::WriteBuf29() {
  uint32_t writtenBorder = wrPtr_;
  uint32_t writeSize = (unpPtr_ - writtenBorder) & kWindowMask;
  uint8_t* mem = vm_.Memory();
  for (size_t i = 0; i < stack_.size(); i++) {
    RarFilter* flt = stack_[i].get();
    if (!flt) continue;
    if (flt->nextWindow) {
      flt->nextWindow = false;
      continue;
    }
    uint32_t blockStart = flt->blockStart, blockLength = flt->blockLength;
    // Filters whose block does not start in the stretch being written wait for a later pass.
    if (((blockStart - writtenBorder) & kWindowMask) >= writeSize) continue;
    if (writtenBorder != blockStart) {
      WriteArea(writtenBorder, blockStart);
      writtenBorder = blockStart;
      writeSize = (unpPtr_ - writtenBorder) & kWindowMask;
    }
    // If the block is not fully decoded yet, writing stops at its start: wrPtr_ stays there and
    // the filter runs on a later call.
    if (blockLength > writeSize) {
      for (size_t j = i; j < stack_.size(); j++)
        if (stack_[j]) stack_[j]->nextWindow = false;
      wrPtr_ = writtenBorder;
      return;
    }
    uint32_t blockEnd = (blockStart + blockLength) & kWindowMask;
    // Without VM memory or with a bad parent index, the filter is dropped and its block goes out
    // unfiltered with the plain bytes.
    if (!mem || flt->parent >= filters_.size()) {
      stack_[i].reset();
      continue;
    }
    auto setMemory = [mem](uint32_t pos, const uint8_t* data, uint32_t size) {
      if (pos < RarVm::kMemSize) memmove(mem + pos, data, std::min(size, RarVm::kMemSize - pos));
    };
    // blockEnd 0 means the block ends exactly at the window's end, so one copy suffices.
    if (blockStart < blockEnd || blockEnd == 0) {
      setMemory(0, window_.get() + blockStart, blockLength);
    } else {
      uint32_t first = kWindowSize - blockStart;
      setMemory(0, window_.get() + blockStart, first);
      setMemory(first, window_.get(), blockEnd);
    }
    // Extra global data beyond the fixed part lives in the parent program between runs. It is
    // copied into the entry before running and copied back after; if the run leaves none, the
    // parent's copy is cleared.
    auto runWithParent = [this](RarFilter* f) {
      RarFilter* parent = filters_[f->parent].get();
      if (parent->globalData.size() > RarVm::kFixedGlobalSize) {
        f->globalData.resize(parent->globalData.size());
        memcpy(f->globalData.data() + RarVm::kFixedGlobalSize, parent->globalData.data() + RarVm::kFixedGlobalSize,
               parent->globalData.size() - RarVm::kFixedGlobalSize);
      }
      ExecuteFilter(f);
      if (f->globalData.size() > RarVm::kFixedGlobalSize) {
        if (parent->globalData.size() < f->globalData.size()) parent->globalData.resize(f->globalData.size());
        memcpy(parent->globalData.data() + RarVm::kFixedGlobalSize, f->globalData.data() + RarVm::kFixedGlobalSize,
               f->globalData.size() - RarVm::kFixedGlobalSize);
      } else {
        parent->globalData.clear();
      }
    };
    runWithParent(flt);
    uint8_t* filtered = flt->filteredData;
    uint32_t filteredSize = flt->filteredSize;
    stack_[i].reset();
    while (i + 1 < stack_.size()) {
      RarFilter* next = stack_[i + 1].get();
      if (!next || next->blockStart != blockStart || next->blockLength != filteredSize || next->nextWindow ||
          next->parent >= filters_.size())
        break;
      setMemory(0, filtered, filteredSize);
      runWithParent(next);
      filtered = next->filteredData;
      filteredSize = next->filteredSize;
      i++;
      stack_[i].reset();
    }
    // Filtered output goes straight to io_ and is counted in writtenSize_.
    if (filteredSize) io_->UnpWrite(filtered, static_cast<int>(filteredSize));
    writtenSize_ += filteredSize;
    writtenBorder = blockEnd;
    writeSize = (unpPtr_ - writtenBorder) & kWindowMask;
  }
  WriteArea(writtenBorder, unpPtr_);
  wrPtr_ = unpPtr_;
}

// ---------------------------------------------------------------------------------------------
// RAR 2.0

void Unpack::CopyString20(uint32_t length, uint32_t distance) {
  // Distances go into a four-entry ring indexed by oldDistPtr_, and destSize_ counts down the
  // bytes still to produce.
  lastDist_ = oldDist_[oldDistPtr_++ & 3] = distance;
  lastLength_ = length;
  destSize_ -= length;
  CopyString(length, distance);
}

void Unpack::Decode20(bool solid) {
  InitData(solid);
  if (!solid) {
    audioBlock_ = false;
    channelDelta_ = curChannel_ = 0;
    channels_ = 1;
    memset(audio_, 0, sizeof(audio_));
    memset(oldTable20_, 0, sizeof(oldTable20_));
  }
  if (!ReadBuf()) return;
  if (!solid && !ReadTables20()) return;
  // destSize_ counts down, starting one lower so that the loop runs while bytes remain.
  --destSize_;
  while (destSize_ >= 0) {
    unpPtr_ &= kWindowMask;
    if (inAddr_ > readBorder_ && !ReadBuf()) break;
    if (Overrun()) break;
    // Flushes once unpPtr_ comes within 270 bytes of wrPtr_ around the window.
    if (((wrPtr_ - unpPtr_) & kWindowMask) < 270 && wrPtr_ != unpPtr_) WriteBuf20();
    if (audioBlock_) {
      int audioNumber = DecodeNumber(&md_[curChannel_]);
      if (audioNumber == 256) {
        if (!ReadTables20()) break;
        continue;
      }
      window_[unpPtr_++] = DecodeAudio(audioNumber);
      if (++curChannel_ == channels_) curChannel_ = 0;
      --destSize_;
      continue;
    }
    int number = DecodeNumber(&ld_);
    if (number < 256) {
      window_[unpPtr_++] = static_cast<uint8_t>(number);
      --destSize_;
      continue;
    }
    // Symbols 270 and up are length slots, and their distance slots stop at 48.
    if (number > 269) {
      number -= 270;
      if (number >= 28) number = 0;
      uint32_t length = kLDecode[number] + 3u;
      if (int bits = kLBits[number]) {
        length += GetBits() >> (16 - bits);
        AddBits(bits);
      }
      int distNumber = DecodeNumber(&dd_);
      if (distNumber >= kDC20) distNumber = 0;
      uint32_t distance = kDist.decode[distNumber] + 1;
      if (int bits = kDist.bits[distNumber]) {
        distance += GetBits() >> (16 - bits);
        AddBits(bits);
      }
      if (distance >= 0x2000) {
        length++;
        if (distance >= 0x40000) length++;
      }
      CopyString20(length, distance);
      continue;
    }
    if (number == 269) {
      if (!ReadTables20()) break;
      continue;
    }
    if (number == 256) {
      CopyString20(lastLength_, lastDist_);
      continue;
    }
    // Symbols 257 to 260 reach back one to four entries in the ring: 257 gives the most recent
    // distance.
    if (number < 261) {
      uint32_t distance = oldDist_[(oldDistPtr_ - static_cast<uint32_t>(number - 256)) & 3];
      int lengthNumber = DecodeNumber(&rd_);
      if (lengthNumber >= 28) lengthNumber = 0;
      uint32_t length = kLDecode[lengthNumber] + 2u;
      if (int bits = kLBits[lengthNumber]) {
        length += GetBits() >> (16 - bits);
        AddBits(bits);
      }
      // Old-distance matches add one more to the length at 0x101, 0x2000 and 0x40000 and above: a
      // distance of 0x3000 adds two.
      if (distance >= 0x101) {
        length++;
        if (distance >= 0x2000) {
          length++;
          if (distance >= 0x40000) length++;
        }
      }
      CopyString20(length, distance);
      continue;
    }
    // Symbol 269 was handled above, so this covers 261 to 268 as short slots 0 to 7.
    if (number < 270) {
      number -= 261;
      uint32_t distance = kSDDecode[number] + 1u;
      if (int bits = kSDBits[number]) {
        distance += GetBits() >> (16 - bits);
        AddBits(bits);
      }
      CopyString20(2, distance);
      continue;
    }
  }
  // With at least five input bytes left, the next symbol is peeked. If it switches tables, they
  // are read now, so a following solid entry starts with them.
  if (readTop_ >= inAddr_ + 5) {
    if (audioBlock_) {
      if (DecodeNumber(&md_[curChannel_]) == 256) ReadTables20();
    } else if (DecodeNumber(&ld_) == 269) {
      ReadTables20();
    }
  }
  WriteBuf20();
}

void Unpack::WriteBuf20() {
  uint8_t* w = window_.get();
  // A wrapped stretch is written as two pieces, from wrPtr_ to the window end and then from 0 to
  // unpPtr_.
  if (unpPtr_ < wrPtr_) {
    io_->UnpWrite(w + wrPtr_, static_cast<int>((0u - wrPtr_) & kWindowMask));
    if (unpPtr_) io_->UnpWrite(w, static_cast<int>(unpPtr_));
  } else if (unpPtr_ > wrPtr_) {
    io_->UnpWrite(w + wrPtr_, static_cast<int>(unpPtr_ - wrPtr_));
  }
  wrPtr_ = unpPtr_;
}

bool Unpack::ReadTables20() {
  uint8_t bitLength[kBC20];
  uint8_t table[kMC20 * 4];
  if (inAddr_ > readTop_ - 25 && !ReadBuf()) return false;
  uint32_t field = GetBits();
  // The top bit selects audio. In an audio block, the next two bits give 1 to 4 channels, each
  // with its own 257-symbol table. Otherwise the main, distance and repeat tables total 374
  // lengths.
  audioBlock_ = (field & 0x8000) != 0;
  if (!(field & 0x4000)) memset(oldTable20_, 0, sizeof(oldTable20_));
  AddBits(2);
  int tableSize;
  if (audioBlock_) {
    channels_ = static_cast<int>((field >> 12) & 3) + 1;
    if (curChannel_ >= channels_) curChannel_ = 0;
    AddBits(2);
    tableSize = kMC20 * channels_;
  } else {
    tableSize = kNC20 + kDC20 + kRC20;
  }
  for (int i = 0; i < kBC20; i++) {
    bitLength[i] = static_cast<uint8_t>(GetBits() >> 12);
    AddBits(4);
  }
  MakeTable(bitLength, &bd_, kBC20);
  for (int i = 0; i < tableSize;) {
    if (inAddr_ > readTop_ - 5 && !ReadBuf()) return false;
    int number = DecodeNumber(&bd_);
    // 0 to 15 add to the old length modulo 16, 16 repeats the previous length 3 to 6 times, and 17
    // and 18 write 3 to 10 or 11 to 138 zeros.
    if (number < 16) {
      table[i] = static_cast<uint8_t>((number + oldTable20_[i]) & 0xF);
      i++;
    } else if (number == 16) {
      uint32_t n = (GetBits() >> 14) + 3;
      AddBits(2);
      if (i == 0) return false;
      while (n-- > 0 && i < tableSize) {
        table[i] = table[i - 1];
        i++;
      }
    } else {
      uint32_t n;
      if (number == 17) {
        n = (GetBits() >> 13) + 3;
        AddBits(3);
      } else {
        n = (GetBits() >> 9) + 11;
        AddBits(7);
      }
      while (n-- > 0 && i < tableSize) table[i++] = 0;
    }
  }
  // After an overrun, this returns true with the previous tables kept.
  if (inAddr_ > readTop_) return true;
  if (audioBlock_) {
    for (int i = 0; i < channels_; i++) MakeTable(table + i * kMC20, &md_[i], kMC20);
  } else {
    MakeTable(table, &ld_, kNC20);
    MakeTable(table + kNC20, &dd_, kDC20);
    MakeTable(table + kNC20 + kDC20, &rd_, kRC20);
  }
  memcpy(oldTable20_, table, static_cast<size_t>(tableSize));
  return true;
}

// Predicts the byte from the channel's last byte and four weighted past deltas plus the other
// channel's delta, then subtracts the coded delta. For each weight, two sums collect the error the
// weight one step lower or higher would have caused. Every 32 bytes, the smallest sum picks a
// weight to nudge within -16 to 16. For example, numMin 3 lowers k2, numMin 4 raises it, and
// numMin 0 changes nothing.
uint8_t Unpack::DecodeAudio(int delta) {
  AudioVars* v = &audio_[curChannel_];
  v->byteCount++;
  v->d4 = v->d3;
  v->d3 = v->d2;
  v->d2 = v->lastDelta - v->d1;
  v->d1 = v->lastDelta;
  int pch = 8 * v->lastChar + v->k1 * v->d1 + v->k2 * v->d2 + v->k3 * v->d3 + v->k4 * v->d4 + v->k5 * channelDelta_;
  pch = (pch >> 3) & 0xFF;
  unsigned ch = static_cast<unsigned>(pch - delta);
  int d = static_cast<signed char>(delta) * 8;
  v->dif[0] += static_cast<uint32_t>(abs(d));
  v->dif[1] += static_cast<uint32_t>(abs(d - v->d1));
  v->dif[2] += static_cast<uint32_t>(abs(d + v->d1));
  v->dif[3] += static_cast<uint32_t>(abs(d - v->d2));
  v->dif[4] += static_cast<uint32_t>(abs(d + v->d2));
  v->dif[5] += static_cast<uint32_t>(abs(d - v->d3));
  v->dif[6] += static_cast<uint32_t>(abs(d + v->d3));
  v->dif[7] += static_cast<uint32_t>(abs(d - v->d4));
  v->dif[8] += static_cast<uint32_t>(abs(d + v->d4));
  v->dif[9] += static_cast<uint32_t>(abs(d - channelDelta_));
  v->dif[10] += static_cast<uint32_t>(abs(d + channelDelta_));
  channelDelta_ = v->lastDelta = static_cast<signed char>(ch - static_cast<unsigned>(v->lastChar));
  v->lastChar = static_cast<int>(ch & 0xFF);
  if ((v->byteCount & 0x1F) == 0) {
    uint32_t minDif = v->dif[0], numMin = 0;
    v->dif[0] = 0;
    for (uint32_t i = 1; i < 11; i++) {
      if (v->dif[i] < minDif) {
        minDif = v->dif[i];
        numMin = i;
      }
      v->dif[i] = 0;
    }
    int* k[5] = {&v->k1, &v->k2, &v->k3, &v->k4, &v->k5};
    if (numMin > 0) {
      int* target = k[(numMin - 1) / 2];
      if (numMin & 1) {
        if (*target >= -16) (*target)--;
      } else if (*target < 16) {
        (*target)++;
      }
    }
  }
  return static_cast<uint8_t>(ch);
}
