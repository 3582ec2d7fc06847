// The byte-callback inflater against zlib's deflate and 7zz's Deflate64.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>

#include "Inflate.h"
#include "CodecTestSupport.h"

using namespace codecs_test;
using namespace testsupport;

namespace {

struct Source {
  const std::vector<uint8_t>* data = nullptr;
  size_t pos = 0;
  std::vector<uint8_t> out;
  int flushes = 0;
  int stopAfter = -1;  // flush result 77 from this flush on
  int pastEnd = 0;     // requests after the last byte
};

int ReadByte(void* ctx) {
  auto* s = static_cast<Source*>(ctx);
  if (s->pos < s->data->size()) return (*s->data)[s->pos++];
  s->pastEnd++;
  return -1;
}

int FlushTo(void* ctx, const uint8_t* data, uint32_t n) {
  auto* s = static_cast<Source*>(ctx);
  if (s->stopAfter >= 0 && s->flushes >= s->stopAfter) return 77;
  s->flushes++;
  s->out.insert(s->out.end(), data, data + n);
  return 0;
}

struct Decoded {
  int rc = 0;
  bool overran = false;
  std::vector<uint8_t> out;
  int flushes = 0;
  int pastEnd = 0;
  size_t taken = 0;  // bytes the source handed over
};

// A block source that hands the data over in pieces of a fixed size.
struct Pieces {
  Source* source = nullptr;
  size_t piece = 0;
  uint32_t taken = 0;
};

uint32_t ReadBlock(void* ctx, const uint8_t** data) {
  auto* p = static_cast<Pieces*>(ctx);
  Source* s = p->source;
  if (s->pos >= s->data->size()) {
    s->pastEnd++;
    return 0;
  }
  const size_t n = std::min(p->piece, s->data->size() - s->pos);
  *data = s->data->data() + s->pos;
  s->pos += n;
  p->taken = uint32_t(n);
  return uint32_t(n);
}

int FlushPieces(void* ctx, const uint8_t* data, uint32_t n) {
  return FlushTo(static_cast<Pieces*>(ctx)->source, data, n);
}

// piece 0: the byte source; else a block source in pieces of that size.
Decoded DecodeWith(const std::vector<uint8_t>& packed, bool deflate64, int stopAfter, size_t piece,
                   uint32_t* unused = nullptr) {
  Source src;
  src.data = &packed;
  src.stopAfter = stopAfter;
  Pieces pieces{&src, piece};
  auto window = std::make_unique<uint8_t[]>(kInflateWindowAlloc);
  memset(window.get(), 0, kInflateWindowAlloc);
  InflateState st;
  if (piece)
    InflateInitBlocks(&st, &pieces, ReadBlock, FlushPieces, window.get(), deflate64);
  else
    InflateInit(&st, &src, ReadByte, FlushTo, window.get(), deflate64);
  Decoded d;
  bool final = false;
  while (!final && d.rc == 0) d.rc = InflateBlock(&st, &final);
  if (d.rc == 0) d.rc = InflateFlushWindow(&st);
  d.overran = InflateOverran(&st);
  if (unused) *unused = InflateUnusedInput(&st);
  InflateRelease(&st);
  d.out = std::move(src.out);
  d.flushes = src.flushes;
  d.pastEnd = src.pastEnd;
  d.taken = src.pos;
  return d;
}

// The byte source decodes symbol by symbol; a block source in pieces of 16 bytes or more runs
// the fast loop over most of the stream. Both must give the same result on every stream,
// damaged ones included.
Decoded Decode(const std::vector<uint8_t>& packed, bool deflate64, int stopAfter = -1) {
  Decoded d = DecodeWith(packed, deflate64, stopAfter, 0);
  for (size_t piece : {size_t(5), size_t(17), size_t(1000), size_t(1) << 20}) {
    Decoded b = DecodeWith(packed, deflate64, stopAfter, piece);
    EXPECT_EQ(d.rc, b.rc) << "pieces of " << piece;
    EXPECT_EQ(d.overran, b.overran) << "pieces of " << piece;
    EXPECT_EQ(d.flushes, b.flushes) << "pieces of " << piece;
    EXPECT_TRUE(d.out == b.out) << "pieces of " << piece;
  }
  return d;
}

std::vector<uint8_t> ZlibDeflate(const std::vector<uint8_t>& in, int level, int strategy) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + 16);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return v;
}

// Repeats of a random block: long matches at long distances.
std::vector<uint8_t> Repeated(size_t block, int times, uint32_t seed) {
  std::vector<uint8_t> unit = RandomBytes(block, seed), out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

TEST(Inflate, MatchesZlibDeflate) {
  struct Case {
    size_t size;
    int level, strategy;
  } cases[] = {
      {0, 6, Z_DEFAULT_STRATEGY},      {1, 6, Z_DEFAULT_STRATEGY},  {70000, 0, Z_DEFAULT_STRATEGY},
      {300000, 1, Z_DEFAULT_STRATEGY}, {300000, 9, Z_DEFAULT_STRATEGY}, {200000, 6, Z_FIXED},
      {200000, 6, Z_HUFFMAN_ONLY},     {200000, 6, Z_RLE},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plain = SampleData(c.size, uint32_t(c.size + c.level));
    Decoded d = Decode(ZlibDeflate(plain, c.level, c.strategy), false);
    EXPECT_EQ(0, d.rc) << c.size << "/" << c.level << "/" << c.strategy;
    EXPECT_FALSE(d.overran);
    EXPECT_TRUE(d.out == plain) << c.size << "/" << c.level << "/" << c.strategy;
    // Whole 64 KiB flushes, then the rest once.
    EXPECT_EQ(int(c.size / kInflateWindowSize) + (c.size % kInflateWindowSize ? 1 : 0), d.flushes);
  }
  // Overlapping copies and distances near 32 KiB.
  std::vector<uint8_t> runs = Repeated(32000, 5, 3);
  runs.insert(runs.end(), 5000, 'x');
  EXPECT_TRUE(Decode(ZlibDeflate(runs, 9, Z_DEFAULT_STRATEGY), false).out == runs);
}

TEST(Inflate, Deflate64From7zz) {
  if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is needed";
  ScratchDir dir;
  std::map<std::string, std::vector<uint8_t>> files = {
      {"text.txt", SampleData(400000, 11)},
      // Distances of 40,000 and 60,000 use codes 30 and 31; long repeats use code 285.
      {"far.bin", Repeated(40000, 4, 5)},
      {"farther.bin", Repeated(60000, 3, 6)},
      {"zeros.bin", std::vector<uint8_t>(300000, 0)},
  };
  for (auto& [name, data] : files) WriteFileBytes(dir / name, Text(data));
  ASSERT_EQ(0, RunIn(dir.path(), "7zz a -tzip -mm=Deflate64 -mx9 t.zip text.txt far.bin farther.bin zeros.bin"));
  std::vector<uint8_t> zip = Bytes(ReadFileBytes(dir / "t.zip"));
  auto entries = ListZip(zip);
  ASSERT_EQ(4u, entries.size());
  int differsAsDeflate = 0;
  for (const ZipEntry& e : entries) {
    ASSERT_EQ(9, e.method) << e.name;
    std::vector<uint8_t> packed(zip.begin() + long(e.dataOffset), zip.begin() + long(e.dataOffset + e.packedSize));
    Decoded d = Decode(packed, true);
    EXPECT_EQ(0, d.rc) << e.name;
    EXPECT_FALSE(d.overran) << e.name;
    EXPECT_TRUE(d.out == files[e.name]) << e.name;
    EXPECT_EQ(e.crc, uint32_t(crc32(0, d.out.data(), uInt(d.out.size())))) << e.name;
    // Read as plain Deflate, the Deflate64-only codes do not give the same output.
    if (Decode(packed, false).out != files[e.name]) ++differsAsDeflate;
  }
  EXPECT_GT(differsAsDeflate, 0);
}

// zlib's deflate in turns at the given levels, one part each: a level of 0 makes stored blocks
// between compressed ones, at whatever bit position the previous block ended.
std::vector<uint8_t> ZlibDeflateParts(const std::vector<std::pair<int, std::vector<uint8_t>>>& parts, int strategy) {
  z_stream z{};
  deflateInit2(&z, parts[0].first, Z_DEFLATED, -15, 8, strategy);
  size_t total = 0;
  for (const auto& part : parts) total += part.second.size();
  std::vector<uint8_t> out(deflateBound(&z, uLong(total)) + 1024 * parts.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) {
      EXPECT_EQ(Z_OK, deflateParams(&z, parts[i].first, strategy));
    }
    z.next_in = const_cast<uint8_t*>(parts[i].second.data());
    z.avail_in = uInt(parts[i].second.size());
    const int flush = i + 1 == parts.size() ? Z_FINISH : Z_NO_FLUSH;
    EXPECT_EQ(flush == Z_FINISH ? Z_STREAM_END : Z_OK, deflate(&z, flush));
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::vector<uint8_t> Periodic(size_t size, size_t period) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = uint8_t('a' + i % period);
  return v;
}

// Streams that take the copy paths one by one: every short period (distance 1 is a run),
// long matches crossing the end of the 64 KiB window, stored blocks between compressed ones.
TEST(Inflate, EdgeStreamsMatchTheirSource) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::vector<uint8_t>>> parts;
    int strategy;
  };
  std::vector<Case> cases;
  for (size_t period = 1; period <= 9; ++period)
    cases.push_back({"period", {{9, Periodic(150000 + period, period)}}, Z_DEFAULT_STRATEGY});
  cases.push_back({"runs", {{6, Periodic(70001, 1)}, {6, RandomBytes(3, 1)}, {6, Periodic(70000, 1)}}, Z_RLE});
  cases.push_back({"long matches over the window end", {{9, Repeated(1000, 300, 7)}}, Z_DEFAULT_STRATEGY});
  cases.push_back({"far matches over the window end", {{9, Repeated(31000, 9, 8)}}, Z_DEFAULT_STRATEGY});
  cases.push_back({"stored between compressed",
                   {{6, SampleData(90000, 1)}, {0, RandomBytes(150000, 2)}, {6, SampleData(90000, 3)},
                    {0, SampleData(7, 4)}, {1, Repeated(500, 100, 5)}},
                   Z_DEFAULT_STRATEGY});
  for (const Case& c : cases) {
    std::vector<uint8_t> plain;
    for (const auto& part : c.parts) plain.insert(plain.end(), part.second.begin(), part.second.end());
    const Decoded d = Decode(ZlibDeflateParts(c.parts, c.strategy), false);
    EXPECT_EQ(0, d.rc) << c.name << " " << plain.size();
    EXPECT_FALSE(d.overran) << c.name;
    EXPECT_TRUE(d.out == plain) << c.name << " " << plain.size();
  }
}

// What the decoder took from a block source but did not use comes back as a count: the bytes
// after the stream.
TEST(Inflate, UnusedInputAfterTheStream) {
  std::vector<uint8_t> plain = SampleData(100000, 12);
  std::vector<uint8_t> packed = ZlibDeflate(plain, 6, Z_DEFAULT_STRATEGY);
  const size_t size = packed.size();
  for (const char* tail : {"", "1", "1234567", "after the stream's end"}) {
    packed.resize(size);
    packed.insert(packed.end(), tail, tail + strlen(tail));
    for (size_t piece : {size_t(3), size_t(64), size_t(1) << 20}) {
      uint32_t unused = 0;
      const Decoded d = DecodeWith(packed, false, -1, piece, &unused);
      EXPECT_EQ(0, d.rc);
      EXPECT_TRUE(d.out == plain);
      EXPECT_EQ(d.taken - size, unused) << tail << " in pieces of " << piece;
      if (piece > packed.size()) {
        EXPECT_EQ(strlen(tail), unused) << tail;
      }
    }
  }
}

// A hand-made bit writer for blocks zlib never writes.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int n = 0;
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      acc |= ((value >> i) & 1u) << n;
      if (++n == 8) {
        bytes.push_back(uint8_t(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  // Huffman codes go most significant bit first.
  void PutCode(uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) Put((code >> i) & 1u, 1);
  }
  std::vector<uint8_t> Done() {
    if (n) bytes.push_back(uint8_t(acc));
    return bytes;
  }
};

// A dynamic block with literal 'A' and end-of-block (1-bit codes each), no distance codes.
std::vector<uint8_t> LiteralOnlyBlock(unsigned hlit, int count) {
  BitWriter w;
  w.Put(1, 1);  // final
  w.Put(2, 2);  // dynamic
  w.Put(hlit - 257, 5);
  w.Put(0, 5);   // one distance code, length 0
  w.Put(14, 4);  // 18 code-length lengths in the fixed order
  // Code-length code: 18 -> length 1 (code 0), 0 -> 2 (10), 1 -> 2 (11).
  const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (int i = 0; i < 18; ++i) {
    unsigned sym = order[i];
    w.Put(sym == 18 ? 1 : (sym == 0 || sym == 1) ? 2 : 0, 3);
  }
  auto zeros = [&](unsigned run) {
    while (run >= 11) {
      unsigned take = run > 138 ? 138 : run;
      if (run - take > 0 && run - take < 11) take = run - 11;
      w.PutCode(0, 1);
      w.Put(take - 11, 7);
      run -= take;
    }
    while (run--) w.PutCode(2, 2);
  };
  zeros(65);        // 0..64
  w.PutCode(3, 2);  // 'A' length 1
  zeros(190);       // 66..255
  w.PutCode(3, 2);  // 256 length 1
  zeros(hlit - 257);
  w.PutCode(2, 2);  // the one distance length: 0
  for (int i = 0; i < count; ++i) w.PutCode(0, 1);  // 'A' is code 0, end of block code 1
  w.PutCode(1, 1);
  return w.Done();
}

TEST(Inflate, LiteralOnlyDynamicBlock) {
  Decoded ok = Decode(LiteralOnlyBlock(257, 1000), false);
  EXPECT_EQ(0, ok.rc);
  EXPECT_EQ(std::vector<uint8_t>(1000, 'A'), ok.out);
  EXPECT_EQ(INFLATE_E_DATA, Decode(LiteralOnlyBlock(260, 10), false).rc);
}

TEST(Inflate, DamagedStreamsAreRefused) {
  std::vector<uint8_t> plain = SampleData(50000, 9);
  std::vector<uint8_t> good = ZlibDeflate(plain, 9, Z_DEFAULT_STRATEGY);
  // Cut streams never decode to success with the whole output.
  for (size_t keep : {size_t(0), size_t(1), good.size() / 2, good.size() - 3}) {
    Decoded d = Decode(std::vector<uint8_t>(good.begin(), good.begin() + long(keep)), false);
    EXPECT_TRUE(d.rc != 0 || d.overran || d.out != plain) << keep;
  }
  // Block type 3, and a stored block whose length complement disagrees.
  EXPECT_EQ(INFLATE_E_LENGTHS, Decode({0x07}, false).rc);
  EXPECT_EQ(INFLATE_E_STORED, Decode({0x01, 0x05, 0x00, 0xFA, 0xF0, 'a', 'b', 'c', 'd', 'e'}, false).rc);
  EXPECT_EQ(0, Decode({0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b', 'c', 'd', 'e'}, false).rc);
  // Random bytes: any result, no crash (the sanitizer build watches).
  for (uint32_t seed = 1; seed < 200; ++seed) Decode(RandomBytes(64 + seed * 7, seed), seed & 1);
}

// A fixed-code block of one literal and one match: a distance that reaches before the first
// byte of the stream is a data error, in both variants.
TEST(Inflate, DistanceBeforeTheFirstByteIsDamage) {
  struct BitWriter {
    std::vector<uint8_t> bytes;
    int used = 8;
    void Bits(uint32_t value, int count) {  // the stream's own order, low bit first
      for (int i = 0; i < count; ++i) {
        if (used == 8) bytes.push_back(0), used = 0;
        bytes.back() |= uint8_t(((value >> i) & 1) << used++);
      }
    }
    void Code(uint32_t code, int count) {  // Huffman codes go high bit first
      for (int i = count - 1; i >= 0; --i) Bits((code >> i) & 1, 1);
    }
  };
  const struct {
    uint32_t DistanceCode;
    int Expected;
  } cases[] = {{0, INFLATE_OK}, {1, INFLATE_E_DATA}, {29, INFLATE_E_DATA}};
  for (bool deflate64 : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.DistanceCode);
      BitWriter w;
      w.Bits(1, 1);  // final
      w.Bits(1, 2);  // fixed codes
      w.Code(0x30 + 'a', 8);
      w.Code(1, 7);  // length 3
      w.Code(c.DistanceCode, 5);
      if (c.DistanceCode == 29) w.Bits(0, deflate64 ? 14 : 13);
      w.Code(0, 7);  // end of block
      const Decoded d = Decode(w.bytes, deflate64);
      EXPECT_EQ(d.rc, c.Expected);
      if (c.Expected == INFLATE_OK) EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "aaaa");
    }
  }
}

// The final end-of-block code ends in the missing last byte: zeros stand in for it and the
// block completes, while InflateOverran tells the caller that bits were made up.
TEST(Inflate, MissingTrailingZeroBitsComplete) {
  std::vector<uint8_t> a = ZlibDeflate({'a'}, 6, Z_FIXED);
  ASSERT_EQ((std::vector<uint8_t>{0x4B, 0x04, 0x00}), a);
  Decoded whole = Decode(a, false);
  EXPECT_EQ(0, whole.rc);
  EXPECT_FALSE(whole.overran);
  EXPECT_EQ(0, whole.pastEnd);
  Decoded cut = Decode({0x4B, 0x04}, false);
  EXPECT_EQ(0, cut.rc);
  EXPECT_EQ(std::vector<uint8_t>{'a'}, cut.out);
  EXPECT_TRUE(cut.overran);
  EXPECT_GT(cut.pastEnd, 0);
}

TEST(Inflate, FlushResultStopsDecoding) {
  std::vector<uint8_t> plain = SampleData(300000, 4);
  Decoded d = Decode(ZlibDeflate(plain, 6, Z_DEFAULT_STRATEGY), false, 2);
  EXPECT_EQ(77, d.rc);
  EXPECT_EQ(2u * kInflateWindowSize, d.out.size());
}

TEST(Inflate, TableBuilderResults) {
  InflateTableEntry* t = nullptr;
  int bits = 9;
  unsigned over[3] = {1, 1, 1};
  EXPECT_EQ(INFLATE_E_LENGTHS, InflateBuildTable(over, 3, 3, nullptr, nullptr, &t, &bits));
  unsigned none[4] = {};
  bits = 9;
  EXPECT_EQ(0, InflateBuildTable(none, 4, 4, nullptr, nullptr, &t, &bits));
  EXPECT_EQ(0, bits);
  EXPECT_EQ(nullptr, t);
  unsigned single[2] = {1, 0};  // one code of length 1: accepted
  bits = 7;
  EXPECT_EQ(0, InflateBuildTable(single, 2, 2, nullptr, nullptr, &t, &bits));
  EXPECT_EQ(1, bits);
  InflateFreeTable(t);
  unsigned incomplete[3] = {2, 2, 0};
  bits = 7;
  EXPECT_EQ(INFLATE_E_DATA, InflateBuildTable(incomplete, 3, 3, nullptr, nullptr, &t, &bits));
  InflateFreeTable(t);
  // Codes up to 15 bits with a 9-bit root: sub-tables.
  unsigned deep[288];
  for (unsigned i = 0; i < 288; ++i) deep[i] = i < 15 ? i + 1 : 15;
  deep[14] = 15;
  bits = 9;
  int rc = InflateBuildTable(deep, 16, 16, nullptr, nullptr, &t, &bits);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(9, bits);
  InflateFreeTable(t);
}

}  // namespace
