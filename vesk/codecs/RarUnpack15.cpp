// RAR 1.5 packed data: a flag stream chooses literals, short and long matches, coded with
// adaptive tables that follow the data.
#include <cstring>
#include "RarUnpack.h"

namespace {

// Each kStart, kDec and kPos triple is one code set for DecodeNum15. kStart is the shortest code
// length. kDec holds ascending 16-bit limits, one per code length from kStart up. kPos gives the
// symbol index added for each code length.
constexpr uint32_t kStartL1 = 2;
constexpr uint32_t kDecL1[] = {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf200, 0xffff};
constexpr uint32_t kPosL1[] = {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32};
constexpr uint32_t kStartL2 = 3;
constexpr uint32_t kDecL2[] = {0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240, 0xffff};
constexpr uint32_t kPosL2[] = {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36};
constexpr uint32_t kStartHf0 = 4;
constexpr uint32_t kDecHf0[] = {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff};
constexpr uint32_t kPosHf0[] = {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33};
constexpr uint32_t kStartHf1 = 5;
constexpr uint32_t kDecHf1[] = {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff};
constexpr uint32_t kPosHf1[] = {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127};
constexpr uint32_t kStartHf2 = 5;
constexpr uint32_t kDecHf2[] = {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf2[] = {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0};
constexpr uint32_t kStartHf3 = 6;
constexpr uint32_t kDecHf3[] = {0x800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf3[] = {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0};
constexpr uint32_t kStartHf4 = 8;
constexpr uint32_t kDecHf4[] = {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf4[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};

// ShortLz15 picks the first entry n whose kShortXor byte matches the top bits of the field over
// kShortLen[n] bits. It then consumes those bits. A length of 0 in entry 15 matches anything,
// which caps the search. Entry 1 of set 1 and entry 3 of set 2 take their length from buf60_ + 3
// instead.
constexpr uint32_t kShortLen1[16] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
constexpr uint32_t kShortXor1[16] = {0, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe, 0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};
constexpr uint32_t kShortLen2[16] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
constexpr uint32_t kShortXor2[16] = {0, 0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};

}  // namespace

// chSet_ and chSetB_ start with symbol i in the high byte and a zero count in the low byte.
// chSetA_ holds plain i. chSetC_ holds -i mod 256 in the high byte, so i = 1 gives 0xff00. chSetB_
// alone is then regrouped by CorrHuff15.
void Unpack::InitHuff15() {
  for (uint32_t i = 0; i < 256; i++) {
    chSet_[i] = chSetB_[i] = static_cast<uint16_t>(i << 8);
    chSetA_[i] = static_cast<uint16_t>(i);
    chSetC_[i] = static_cast<uint16_t>(((~i + 1) & 0xff) << 8);
  }
  memset(nToPl_, 0, sizeof(nToPl_));
  memset(nToPlB_, 0, sizeof(nToPlB_));
  memset(nToPlC_, 0, sizeof(nToPlC_));
  CorrHuff15(chSetB_, nToPlB_);
}

// Rewrites only the low count bytes, in groups of 32: entries 0..31 get 7 and entries 224..255 get
// 0. numToPlace[c] becomes the first slot of the group with count c, e.g. numToPlace[6] = 32 and
// numToPlace[0] = 224. numToPlace[7] stays 0 from the memset.
void Unpack::CorrHuff15(uint16_t* charSet, uint8_t* numToPlace) {
  for (int i = 7; i >= 0; i--)
    for (int j = 0; j < 32; j++, charSet++) *charSet = static_cast<uint16_t>((*charSet & ~0xff) | i);
  memset(numToPlace, 0, 256);
  for (int i = 6; i >= 0; i--) numToPlace[i] = static_cast<uint8_t>((7 - i) * 32);
}

// Copies one byte at a time, so a distance shorter than the length repeats earlier output. For
// example, distance 1 and length 4 writes the previous byte four times. destSize_ is charged for
// the whole length before copying, and both pointers wrap through kWindowMask.
void Unpack::CopyString15(uint32_t distance, uint32_t length) {
  destSize_ -= length;
  uint8_t* w = window_.get();
  while (length--) {
    w[unpPtr_] = w[(unpPtr_ - distance) & kWindowMask];
    unpPtr_ = (unpPtr_ + 1) & kWindowMask;
  }
}

// The low 4 bits of num are dropped, then startPos grows once per limit passed to give the code
// length that AddBits consumes. For example, with the Hf4 set and num 0xff50, one limit is passed,
// so 9 bits are consumed. (0x50 >> 7) + kPosHf4[9] gives 255.
uint32_t Unpack::DecodeNum15(uint32_t num, uint32_t startPos, const uint32_t* decTab, const uint32_t* posTab) {
  int i = 0;
  for (num &= 0xfff0; decTab[i] <= num; i++) startPos++;
  AddBits(static_cast<int>(startPos));
  return ((num - (i ? decTab[i - 1] : 0)) >> (16 - startPos)) + posTab[startPos];
}

// A place of 256 or more leaves flagBuf_ unchanged. The entry's high byte becomes the next 8 flag
// bits and its count is bumped. The entry then swaps with the first slot of its old count group,
// and all counts are regrouped whenever a count wraps to 0.
void Unpack::GetFlagsBuf15() {
  uint32_t place = DecodeNum15(GetBits(), kStartHf2, kDecHf2, kPosHf2);
  if (place >= 256) return;
  uint32_t flags, newPlace;
  for (;;) {
    flags = chSetC_[place];
    flagBuf_ = flags >> 8;
    newPlace = nToPlC_[flags++ & 0xff]++;
    if ((flags & 0xff) != 0) break;
    CorrHuff15(chSetC_, nToPlC_);
  }
  chSetC_[place] = chSetC_[newPlace];
  chSetC_[newPlace] = static_cast<uint16_t>(flags);
}

void Unpack::ShortLz15() {
  numHuf_ = 0;
  uint32_t field = GetBits();
  // After two repeat codes in a row, one extra bit is read. If it is set, the last match repeats
  // again; otherwise decoding continues with the field shifted past that bit.
  if (lCount_ == 2) {
    AddBits(1);
    if (field >= 0x8000) {
      CopyString15(lastDist_, lastLength_);
      return;
    }
    field <<= 1;
    lCount_ = 0;
  }
  field = (field >> 8) & 0xff;
  uint32_t length;
  auto len1 = [this](uint32_t pos) { return pos == 1 ? static_cast<uint32_t>(buf60_) + 3 : kShortLen1[pos]; };
  auto len2 = [this](uint32_t pos) { return pos == 3 ? static_cast<uint32_t>(buf60_) + 3 : kShortLen2[pos]; };
  // avrLn1_ selects which of the two short code sets applies.
  if (avrLn1_ < 37) {
    for (length = 0; length < 15; length++)
      if (((field ^ kShortXor1[length]) & (~(0xffu >> len1(length)) & 0xff)) == 0) break;
    AddBits(static_cast<int>(len1(length)));
  } else {
    for (length = 0; length < 15; length++)
      if (((field ^ kShortXor2[length]) & (~(0xffu >> len2(length)) & 0xff)) == 0) break;
    AddBits(static_cast<int>(len2(length)));
  }
  // Code 9 repeats the last match. Code 14 reads a long length and a 15-bit distance with bit 15
  // forced on. Codes 10 to 13 reuse oldDist_ entries 0 to 3 back from oldDistPtr_.
  if (length >= 9) {
    if (length == 9) {
      lCount_++;
      CopyString15(lastDist_, lastLength_);
      return;
    }
    if (length == 14) {
      lCount_ = 0;
      length = DecodeNum15(GetBits(), kStartL2, kDecL2, kPosL2) + 5;
      uint32_t distance = (GetBits() >> 1) | 0x8000;
      AddBits(15);
      lastLength_ = length;
      lastDist_ = distance;
      CopyString15(distance, length);
      return;
    }
    lCount_ = 0;
    uint32_t saveLength = length;
    uint32_t distance = oldDist_[(oldDistPtr_ - (length - 9)) & 3];
    length = DecodeNum15(GetBits(), kStartL1, kDecL1, kPosL1) + 2;
    // Code 10 with decoded length 0x101 copies nothing and only toggles buf60_, which changes the
    // length used by the buf60_ entries.
    if (length == 0x101 && saveLength == 10) {
      buf60_ ^= 1;
      return;
    }
    // Distances above 256 and at or beyond maxDist3_ each add one to the length.
    if (distance > 256) length++;
    if (distance >= maxDist3_) length++;
    oldDist_[oldDistPtr_++] = distance;
    oldDistPtr_ &= 3;
    lastLength_ = length;
    lastDist_ = distance;
    CopyString15(distance, length);
    return;
  }
  // Plain short codes take their distance from chSetA_, a list in which each used entry swaps one
  // step toward the front. The distance stored and copied is that entry plus 1.
  lCount_ = 0;
  avrLn1_ += length;
  avrLn1_ -= avrLn1_ >> 4;
  int place = static_cast<int>(DecodeNum15(GetBits(), kStartHf2, kDecHf2, kPosHf2) & 0xff);
  uint32_t distance = chSetA_[place];
  if (--place != -1) {
    chSetA_[place + 1] = chSetA_[place];
    chSetA_[place] = static_cast<uint16_t>(distance);
  }
  length += 2;
  oldDist_[oldDistPtr_++] = ++distance;
  oldDistPtr_ &= 3;
  lastLength_ = length;
  lastDist_ = distance;
  CopyString15(distance, length);
}

// nLzb_ and nHfb_ rise by 16 on each long match or literal respectively. Passing 0xff resets the
// own counter to 0x90 and halves the other. Decode15 compares them to decide what a flag pattern
// means.
void Unpack::LongLz15() {
  numHuf_ = 0;
  nLzb_ += 16;
  if (nLzb_ > 0xff) {
    nLzb_ = 0x90;
    nHfb_ >>= 1;
  }
  uint32_t oldAvr2 = avrLn2_;
  uint32_t field = GetBits();
  uint32_t length;
  // Below an average of 64, a field under 0x100 is a raw 16-bit length. Otherwise the length
  // counts leading zero bits, so field 0x2000 gives length 2 and consumes 3 bits.
  if (avrLn2_ >= 122) {
    length = DecodeNum15(field, kStartL2, kDecL2, kPosL2);
  } else if (avrLn2_ >= 64) {
    length = DecodeNum15(field, kStartL1, kDecL1, kPosL1);
  } else if (field < 0x100) {
    length = field;
    AddBits(16);
  } else {
    for (length = 0; ((field << length) & 0x8000) == 0; length++) {
    }
    AddBits(static_cast<int>(length) + 1);
  }
  avrLn2_ += length;
  avrLn2_ -= avrLn2_ >> 5;
  field = GetBits();
  uint32_t place;
  if (avrPlcB_ > 0x28ff) place = DecodeNum15(field, kStartHf2, kDecHf2, kPosHf2);
  else if (avrPlcB_ > 0x6ff) place = DecodeNum15(field, kStartHf1, kDecHf1, kPosHf1);
  else place = DecodeNum15(field, kStartHf0, kDecHf0, kPosHf0);
  avrPlcB_ += place;
  avrPlcB_ -= avrPlcB_ >> 8;
  uint32_t distance, newPlace;
  // Same counted swap as in GetFlagsBuf15, but over chSetB_, whose high byte supplies the
  // distance's upper bits.
  for (;;) {
    distance = chSetB_[place & 0xff];
    newPlace = nToPlB_[distance++ & 0xff]++;
    if (!(distance & 0xff)) CorrHuff15(chSetB_, nToPlB_);
    else break;
  }
  chSetB_[place & 0xff] = chSetB_[newPlace];
  chSetB_[newPlace] = static_cast<uint16_t>(distance);
  // The next 8 bits join the high byte and the result is shifted right by 1, so only 7 input bits
  // are used and consumed.
  distance = ((distance & 0xff00) | (GetBits() >> 8)) >> 1;
  AddBits(7);
  uint32_t oldAvr3 = avrLn3_;
  if (length != 1 && length != 4) {
    if (length == 0 && distance <= maxDist3_) {
      avrLn3_++;
      avrLn3_ -= avrLn3_ >> 8;
    } else if (avrLn3_ > 0) {
      avrLn3_--;
    }
  }
  length += 3;
  if (distance >= maxDist3_) length++;
  if (distance <= 256) length += 8;
  // maxDist3_ is chosen from the averages as they were before this match updated them.
  if (oldAvr3 > 0xb0 || (avrPlc_ >= 0x2a00 && oldAvr2 < 0x40)) maxDist3_ = 0x7f00;
  else maxDist3_ = 0x2001;
  oldDist_[oldDistPtr_++] = distance;
  oldDistPtr_ &= 3;
  lastLength_ = length;
  lastDist_ = distance;
  CopyString15(distance, length);
}

void Unpack::HuffDecode15() {
  uint32_t field = GetBits();
  int place;
  if (avrPlc_ > 0x75ff) place = static_cast<int>(DecodeNum15(field, kStartHf4, kDecHf4, kPosHf4));
  else if (avrPlc_ > 0x5dff) place = static_cast<int>(DecodeNum15(field, kStartHf3, kDecHf3, kPosHf3));
  else if (avrPlc_ > 0x35ff) place = static_cast<int>(DecodeNum15(field, kStartHf2, kDecHf2, kPosHf2));
  else if (avrPlc_ > 0x0dff) place = static_cast<int>(DecodeNum15(field, kStartHf1, kDecHf1, kPosHf1));
  else place = static_cast<int>(DecodeNum15(field, kStartHf0, kDecHf0, kPosHf0));
  place &= 0xff;
  // Only place 0 with a field of 0xfff or less escapes. Its next bit either leaves stMode_ or
  // starts a match of length 3 or 4 with a distance of (table value << 5) plus 5 more bits.
  if (stMode_) {
    if (place == 0 && field > 0xfff) place = 0x100;
    if (--place == -1) {
      field = GetBits();
      AddBits(1);
      if (field & 0x8000) {
        numHuf_ = stMode_ = 0;
        return;
      }
      uint32_t length = (field & 0x4000) ? 4 : 3;
      AddBits(1);
      uint32_t distance = DecodeNum15(GetBits(), kStartHf2, kDecHf2, kPosHf2);
      distance = (distance << 5) | (GetBits() >> 11);
      AddBits(5);
      CopyString15(distance, length);
      return;
    }
  } else if (numHuf_++ >= 16 && flagsCnt_ == 0) {
    stMode_ = 1;
  }
  avrPlc_ += static_cast<uint32_t>(place);
  avrPlc_ -= avrPlc_ >> 8;
  nHfb_ += 16;
  if (nHfb_ > 0xff) {
    nHfb_ = 0x90;
    nLzb_ >>= 1;
  }
  // unpPtr_ is incremented unmasked here and is wrapped at the top of the Decode15 loop.
  window_[unpPtr_++] = static_cast<uint8_t>(chSet_[place] >> 8);
  --destSize_;
  uint32_t cur, newPlace;
  for (;;) {
    cur = chSet_[place];
    newPlace = nToPl_[cur++ & 0xff]++;
    // Regrouping happens once a literal's count passes 0xa1.
    if ((cur & 0xff) > 0xa1) CorrHuff15(chSet_, nToPl_);
    else break;
  }
  chSet_[place] = chSet_[newPlace];
  chSet_[newPlace] = static_cast<uint16_t>(cur);
}

// A solid call keeps the averages, tables and window and resumes at wrPtr_. A non-solid call
// resets them and starts the window at 0.
void Unpack::Decode15(bool solid) {
  InitData(solid);
  if (!solid) {
    avrPlcB_ = avrLn1_ = avrLn2_ = avrLn3_ = 0;
    numHuf_ = buf60_ = 0;
    avrPlc_ = 0x3500;
    maxDist3_ = 0x2001;
    nHfb_ = nLzb_ = 0x80;
  }
  flagsCnt_ = 0;
  flagBuf_ = 0;
  stMode_ = 0;
  lCount_ = 0;
  ReadBuf();
  if (!solid) {
    InitHuff15();
    unpPtr_ = 0;
  } else {
    unpPtr_ = wrPtr_;
  }
  // destSize_ is pre-decremented, so the loop ends once literals and matches have charged more
  // than the remaining size.
  --destSize_;
  if (destSize_ >= 0) {
    GetFlagsBuf15();
    flagsCnt_ = 8;
  }
  while (destSize_ >= 0) {
    unpPtr_ &= kWindowMask;
    // Refills when fewer than 30 buffered bytes remain. Stops on a failed read or when reading has
    // run past the end of the input.
    if (inAddr_ > readTop_ - 30 && !ReadBuf()) break;
    if (Overrun()) break;
    // Flushes once unpPtr_ is within 270 bytes behind wrPtr_ around the ring.
    if (((wrPtr_ - unpPtr_) & kWindowMask) < 270 && wrPtr_ != unpPtr_) WriteBuf20();
    if (stMode_) {
      HuffDecode15();
      continue;
    }
    if (--flagsCnt_ < 0) {
      GetFlagsBuf15();
      flagsCnt_ = 7;
    }
    // Flag bit 1 means a long match or a literal, decided by nLzb_ > nHfb_. Bits 01 mean the other
    // one. Bits 00 mean a short match.
    if (flagBuf_ & 0x80) {
      flagBuf_ <<= 1;
      if (nLzb_ > nHfb_) LongLz15();
      else HuffDecode15();
    } else {
      flagBuf_ <<= 1;
      if (--flagsCnt_ < 0) {
        GetFlagsBuf15();
        flagsCnt_ = 7;
      }
      if (flagBuf_ & 0x80) {
        flagBuf_ <<= 1;
        if (nLzb_ > nHfb_) HuffDecode15();
        else LongLz15();
      } else {
        flagBuf_ <<= 1;
        ShortLz15();
      }
    }
  }
  // Writes out whatever the loop left unflushed.
  WriteBuf20();
}
