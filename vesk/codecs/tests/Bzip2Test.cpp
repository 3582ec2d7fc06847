// Our own bzip2 block decoder checked against libbzip2 on standard streams, and the ALZ-form
// reader on streams from a test encoder.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstring>

#include "AlzBzip2.h"
#include "Bzip2TestEncoder.h"
#include "CodecTestSupport.h"
#include "VeskCrypto.h"

using namespace codecs_test;
using namespace testsupport;

namespace {

// Compresses with libbzip2 at the given block-size level and trims the result to the length it
// reports. If the generous buffer were ever too small, the call would return something other than
// BZ_OK and the expectation would report it.
std::vector<uint8_t> LibCompress(const std::vector<uint8_t>& data, int level) {
  std::vector<char> out(data.size() + data.size() / 100 + 700);
  unsigned int outLen = unsigned(out.size());
  char none = 0;
  // An empty vector's data() may be null, so a dummy byte gives libbzip2 a real pointer when the
  // length is zero.
  char* source = data.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(data.data()));
  EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(out.data(), &outLen, source,
                                             unsigned(data.size()), level, 0, 0));
  return std::vector<uint8_t>(out.begin(), out.begin() + outLen);
}

// Single-stream reference decode by libbzip2.
bool LibDecompress(const std::vector<uint8_t>& packed, size_t expected, std::vector<uint8_t>* out) {
  // One byte beyond the expected size means longer output does not fit silently. It shows up
  // either as a size mismatch in the later comparison or as a failed call.
  out->assign(expected + 1, 0);
  unsigned int outLen = unsigned(out->size());
  int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out->data()), &outLen,
                                      const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                      unsigned(packed.size()), 0, 0);
  // On failure outLen can still describe partial output, so the vector is cut to it either way.
  out->resize(outLen);
  return rc == BZ_OK;
}

// Read position over a borrowed vector; the vector must outlive the decoder that pulls from it.
struct ByteSource {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
};

// Byte callback for the block decoder: the next byte, or -1 once the vector is exhausted.
int SourceByte(void* ctx) {
  auto* s = static_cast<ByteSource*>(ctx);
  return s->pos < s->data->size() ? (*s->data)[s->pos++] : -1;
}

// Our block decoder over a whole buffer; the final status.
int OurDecode(const std::vector<uint8_t>& packed, Bzip2Framing framing, std::vector<uint8_t>* out,
              size_t piece = 8192) {
  // Runs the decoder until a status other than BZIP2_OK (stream end or a negative error). Bytes
  // from the final call are appended before the loop stops, so nothing produced at the end is
  // lost.
  ByteSource src{&packed};
  Bzip2BlockDecoder* d = Bzip2BlockDecoderCreate(framing, SourceByte, &src);
  out->clear();
  std::vector<uint8_t> buf(piece);
  int rc;
  for (;;) {
    size_t n = 0;
    rc = Bzip2BlockDecoderRun(d, buf.data(), buf.size(), &n);
    out->insert(out->end(), buf.begin(), buf.begin() + long(n));
    if (rc != BZIP2_OK) break;
  }
  Bzip2BlockDecoderDestroy(d);
  return rc;
}

// counts records the byte count of every read call, so tests can check where output blocks end,
// not just the total.
struct ReadResult {
  int status = 0;
  std::vector<uint8_t> data;
  std::vector<int> counts;
};

// Drives a reader the way the extraction loops do: 8,192-byte blocks until status 4 or 0 bytes.
ReadResult ReadAll(MemInStream& in, int64_t packed, CVeskCrypto* crypto = nullptr) {
  ReadResult r;
  int status = 0;
  // The reader is given the packed size as its input limit; status reports creation errors.
  AlzBzip2Reader* reader = Bzip2DecoderCreate(&status, &in, crypto, packed);
  EXPECT_NE(nullptr, reader);
  EXPECT_EQ(0, status);
  if (!reader) return r;
  std::vector<uint8_t> block(kBzip2OutputBlock);
  // The guard turns a reader that never reports an end into a test failure instead of a hang.
  for (int guard = 0; guard < 100000; ++guard) {
    int n = AlzBzip2Read(&status, reader, block.data());
    r.counts.push_back(n);
    r.data.insert(r.data.end(), block.begin(), block.begin() + n);
    if (status != 0 || n == 0) break;
  }
  r.status = status;
  // The reader keeps its last status itself, and it must agree with what the last call returned.
  EXPECT_EQ(status, reader->lastStatus);
  Bzip2DecoderDestroy(reader);
  delete reader;
  return r;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The test encoder's standard form must be valid to libbzip2 before it is used as a reference.
// 120000 bytes in 30000-byte blocks gives four blocks, which exercises the combined stream CRC.
TEST(Bzip2TestEncoderCheck, LibbzipDecodesItsStandardStreams) {
  for (size_t size : {size_t(1), size_t(5000), size_t(120000)}) {
    std::vector<uint8_t> plain = SampleData(size, uint32_t(size));
    std::vector<uint8_t> packed = Bzip2TestEncoder::Encode(plain, TestBzip2Framing::Standard, 30000);
    std::vector<uint8_t> back;
    ASSERT_TRUE(LibDecompress(packed, plain.size(), &back)) << size;
    EXPECT_TRUE(back == plain) << size;
  }
}

// Standard streams from libbzip2 and from the bzip2 tool: our decoder gives libbzip2's output.
TEST(Bzip2BlockDecoder, SameOutputAsLibbzip2OnStandardStreams) {
  std::vector<uint8_t> runs(300000);
  // Every third stretch of 1000 bytes is a single repeated 'r' (i/1000 % 3 == 0), and the rest
  // follow a slow arithmetic pattern. This gives long runs for the first run-length stage.
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t((i / 1000) % 3 == 0 ? 'r' : i * 31 / 7);
  struct Case {
    std::vector<uint8_t> plain;
    int level;
  } cases[] = {
      {SampleData(0, 1), 9},    {SampleData(1, 1), 9},   {SampleData(250000, 2), 1},
      {SampleData(1200000, 3), 9}, {runs, 2},            {std::vector<uint8_t>(500000, 'z'), 5},
  };
  // The cases cover an empty input, one byte, different levels, and 1.2 MB at level 9, which needs
  // more than one 900k block.
  for (const Case& c : cases) {
    std::vector<uint8_t> packed = LibCompress(c.plain, c.level), lib, ours;
    ASSERT_TRUE(LibDecompress(packed, c.plain.size(), &lib));
    EXPECT_EQ(BZIP2_STREAM_END, OurDecode(packed, Bzip2Framing::Standard, &ours)) << c.plain.size();
    EXPECT_TRUE(ours == lib) << c.plain.size();
    EXPECT_TRUE(ours == c.plain) << c.plain.size();
  }
}

// Several streams in a row (what parallel compressors write), made by the bzip2 tool.
TEST(Bzip2Streams, MultiStreamFilesDecodeWhole) {
  // Multi-stream files come from the external tool, so the test is skipped where it is absent.
  if (!HaveTool("bzip2")) GTEST_SKIP() << "bzip2 is needed";
  ScratchDir dir;
  std::vector<uint8_t> a = SampleData(150000, 21), b = SampleData(70000, 22), c = SampleData(3, 23);
  WriteFileBytes(dir / "a", Text(a));
  WriteFileBytes(dir / "b", Text(b));
  WriteFileBytes(dir / "c", Text(c));
  // Three separately compressed files appended into one, at levels 1, 9 and the default. The
  // tool's own decode of the result is checked first, so a failure further on belongs to our
  // decoder.
  ASSERT_EQ(0, RunIn(dir.path(), "bzip2 -1 -c a > m.bz2 && bzip2 -9 -c b >> m.bz2 && bzip2 -c c >> m.bz2 && bzip2 -dc m.bz2 > m.out"));
  std::vector<uint8_t> packed = Bytes(ReadFileBytes(dir / "m.bz2")), whole = Concat({a, b, c});
  ASSERT_TRUE(Bytes(ReadFileBytes(dir / "m.out")) == whole);  // the tool's own reading

  std::vector<uint8_t> ours;
  EXPECT_EQ(BZIP2_STREAM_END, OurDecode(packed, Bzip2Framing::Standard, &ours));
  EXPECT_TRUE(ours == whole);
}

// Cut points: inside the first stream's start, its middle, 2 and 20 bytes into the second stream,
// and one byte short of the end. At firstEnd + 2 the first stream is complete, yet the partial
// second header must still give a negative status rather than success.
TEST(Bzip2Streams, PartialDataNeverEndsWithSuccess) {
  std::vector<uint8_t> a = SampleData(100000, 31), b = SampleData(50000, 32);
  std::vector<uint8_t> two = Concat({LibCompress(a, 9), LibCompress(b, 9)});
  // Compression is deterministic, so this length is exactly where the second stream starts inside
  // two.
  size_t firstEnd = LibCompress(a, 9).size();
  for (size_t keep : {size_t(10), firstEnd / 2, firstEnd + 2, firstEnd + 20, two.size() - 1}) {
    std::vector<uint8_t> cut(two.begin(), two.begin() + long(keep));
    std::vector<uint8_t> ours;
    EXPECT_LT(OurDecode(cut, Bzip2Framing::Standard, &ours), 0) << keep;
  }
  // Bytes after a stream that are not another stream are an error, not an ignored tail.
  std::vector<uint8_t> tail = Concat({LibCompress(a, 9), {'j', 'u', 'n', 'k'}});
  std::vector<uint8_t> ours;
  EXPECT_EQ(BZIP2_E_MAGIC, OurDecode(tail, Bzip2Framing::Standard, &ours));
  // A damaged block fails its CRC in our decoder as in libbzip2.
  std::vector<uint8_t> bad = LibCompress(a, 9), lib;
  // One bit flipped mid-stream, checked first with libbzip2 so the damage is known to be
  // detectable.
  bad[bad.size() / 2] ^= 0x10;
  EXPECT_FALSE(LibDecompress(bad, a.size(), &lib));
  EXPECT_LT(OurDecode(bad, Bzip2Framing::Standard, &ours), 0);
}

// Each case is decoded in the ALZ form through the reader, and in the standard form by both
// decoders. The cases are: one byte; exactly one 8192-byte output block; 100000 bytes in four
// 25000-byte blocks; runs; and 20000 zeros.
TEST(AlzBzip2, VariantStreamsDecode) {
  std::vector<uint8_t> runs;
  // Runs of 1 to 300 bytes (i % 300 + 1) cross both the 4-byte threshold and the 255-byte cap of
  // the first run-length stage.
  for (int i = 0; i < 400; ++i) runs.insert(runs.end(), size_t(i % 300 + 1), uint8_t(i));
  struct Case {
    std::vector<uint8_t> plain;
    size_t block;
  } cases[] = {
      {SampleData(1, 1), 40000},     {SampleData(8192, 2), 40000}, {SampleData(100000, 3), 25000},
      {runs, 10000},                 {std::vector<uint8_t>(20000, 0), 40000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> packed = Bzip2TestEncoder::Encode(c.plain, TestBzip2Framing::Alz, c.block);
    MemInStream in(packed);
    ReadResult r = ReadAll(in, int64_t(packed.size()));
    EXPECT_EQ(BZIP2_STREAM_END, r.status) << c.plain.size();
    EXPECT_TRUE(r.data == c.plain) << c.plain.size();
    // The standard form of the same data, through libbzip2 and through our decoder.
    std::vector<uint8_t> standard = Bzip2TestEncoder::Encode(c.plain, TestBzip2Framing::Standard, c.block);
    std::vector<uint8_t> lib, ours;
    ASSERT_TRUE(LibDecompress(standard, c.plain.size(), &lib));
    // A 1000-byte output buffer makes each block span many Run calls.
    EXPECT_EQ(BZIP2_STREAM_END, OurDecode(standard, Bzip2Framing::Standard, &ours, 1000));
    EXPECT_TRUE(lib == ours && ours == c.plain) << c.plain.size();
  }
  // Exactly one output block: 8,192 bytes with status 0, then 0 bytes with status 4.
  std::vector<uint8_t> packed = Bzip2TestEncoder::Encode(SampleData(8192, 2), TestBzip2Framing::Alz);
  MemInStream in(packed);
  ReadResult r = ReadAll(in, int64_t(packed.size()));
  EXPECT_EQ((std::vector<int>{8192, 0}), r.counts);
}

// Framing errors in the ALZ form, each fed through ReadAll with a chosen packed size, and each
// expected to end with its own status.
TEST(AlzBzip2, VariantFraming) {
  std::vector<uint8_t> plain = SampleData(30000, 51);
  uint32_t x = 5;
  // 9000 pseudo-random bytes from the top byte of a linear congruential step barely compress. This
  // keeps the packed form above 5000 bytes, so the cut at 5000 falls inside block data, as the
  // assertion below confirms.
  for (int i = 0; i < 9000; ++i) plain.push_back(uint8_t((x = x * 69069u + 1) >> 24));
  std::vector<uint8_t> packed = Bzip2TestEncoder::Encode(plain, TestBzip2Framing::Alz);
  ASSERT_GT(packed.size(), 5000u);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    int64_t packedSize;  // -1: the data's size
    int status;
  } cases[] = {
      {"end marker only", {0x44, 0x4C, 0x5A, 0x02}, -1, BZIP2_STREAM_END},
      {"standard header", LibCompress(plain, 9), -1, BZIP2_E_MAGIC},
      {"other marker", {0x44, 0x4C, 0x5A, 0x03, 0, 0, 0, 0}, -1, BZIP2_E_MAGIC},
      {"packed size short", packed, int64_t(packed.size()) - 10, BZIP2_E_NO_INPUT},
      // The stream ends right where a piece of 5,000 bytes ends.
      {"input ends", std::vector<uint8_t>(packed.begin(), packed.begin() + 5000), int64_t(packed.size()), BZIP2_E_UNEXPECTED_EOF},
      // Origin pointer 0xFFFFFF is beyond any 900k block.
      {"origin pointer", {0x44, 0x4C, 0x5A, 0x01, 0xFF, 0xFF, 0xFF, 0x80, 0, 0x80, 0}, -1, BZIP2_E_DATA},
  };
  // A negative packedSize stands for the data's own length, so only the two size cases give the
  // reader a limit that differs from the bytes present.
  for (const Case& c : cases) {
    MemInStream in(c.data);
    ReadResult r = ReadAll(in, c.packedSize < 0 ? int64_t(c.data.size()) : c.packedSize);
    EXPECT_EQ(c.status, r.status) << c.what;
    // An error must not still deliver the whole plain text.
    if (c.status != BZIP2_STREAM_END) {
      EXPECT_TRUE(r.data.size() < plain.size()) << c.what;
    }
  }
  // A finished reader answers -1.
  std::vector<uint8_t> endOnly = {0x44, 0x4C, 0x5A, 0x02};
  MemInStream in(endOnly);
  int status;
  AlzBzip2Reader* reader = Bzip2DecoderCreate(&status, &in, nullptr, 4);
  BYTE block[kBzip2OutputBlock];
  EXPECT_EQ(0, AlzBzip2Read(&status, reader, block));
  EXPECT_EQ(BZIP2_STREAM_END, status);
  // Reading again after the end is its own status, distinct from the stream end.
  EXPECT_EQ(0, AlzBzip2Read(&status, reader, block));
  EXPECT_EQ(BZIP2_E_FINISHED, status);
  EXPECT_EQ(0, AlzBzip2Read(&status, reader, nullptr));
  EXPECT_EQ(BZIP2_E_PARAM, status);
  // No Bzip2DecoderDestroy here, unlike ReadAll, so deleting alone must release the decoders.
  delete reader;  // the destructor ends the decoders
  // Creation without an input stream fails with BZIP2_E_PARAM and returns no reader.
  EXPECT_EQ(nullptr, Bzip2DecoderCreate(&status, nullptr, nullptr, 0));
  EXPECT_EQ(BZIP2_E_PARAM, status);
}

// The entry's decryption runs on every piece before it is decoded (here AES with the record
// kept by the reader, as EGG archives hold it).
TEST(AlzBzip2, EncryptedVariantEntry) {
  // Builds the record as salt (8 bytes for mode 1), then verifier, then code. It encrypts with
  // ZipAesDecrypt and feeds the MAC by hand, because the MAC must cover the encrypted bytes.
  std::vector<uint8_t> plain = SampleData(50000, 61);
  std::vector<uint8_t> cipher = Bzip2TestEncoder::Encode(plain, TestBzip2Framing::Alz);
  const char* pw = "alz";
  std::vector<uint8_t> record(8 + 2 + 10);
  for (size_t i = 0; i < 8; ++i) record[i] = uint8_t(0xA0 + i);
  ZipAesContext enc;
  // ZipAesInit writes the password verifier straight into record[8..9].
  ASSERT_EQ(0, ZipAesInit(1, reinterpret_cast<const uint8_t*>(pw), 3, record.data(), &record[8], &enc));
  ZipAesDecrypt(cipher.data(), cipher.size(), &enc);  // counter mode runs both ways
  // The MAC is fed the encrypted bytes and its first 10 bytes become the stored code at
  // record[10..19].
  HmacSha1Data(cipher.data(), cipher.size(), &enc.hmac);
  HmacSha1End(&record[10], 10, &enc.hmac);

  CVeskCrypto crypto;
  crypto.SetPassword(pw);
  MemInStream in(cipher);
  crypto.Prepare(VESK_ENC_AES128_KEPT, &in);
  crypto.SetEncryptionRecord(record.data(), record.size());
  int64_t remaining = int64_t(cipher.size());
  // Init takes the remaining packed size by pointer, and the value left afterwards is the limit
  // handed to the reader.
  ASSERT_TRUE(crypto.Init(nullptr, &in, &remaining));
  ReadResult r = ReadAll(in, remaining, &crypto);
  EXPECT_EQ(BZIP2_STREAM_END, r.status);
  EXPECT_TRUE(r.data == plain);
  // Finish must succeed only after the whole entry has been read.
  EXPECT_TRUE(crypto.Finish());
}

// Flips 1 to 4 bits per round in 60 rounds of both forms, and only requires the decoder to return.
// A standard-form result that claims success must equal the plain text. The ALZ form has no CRCs,
// so its output is not checked.
TEST(Bzip2BlockDecoder, DamagedInputNeverCrashes) {
  std::vector<uint8_t> plain = SampleData(60000, 71);
  std::vector<uint8_t> std9 = LibCompress(plain, 9);
  std::vector<uint8_t> alz = Bzip2TestEncoder::Encode(plain, TestBzip2Framing::Alz);
  uint32_t x = 12345;
  for (int i = 0; i < 60; ++i) {
    for (auto* base : {&std9, &alz}) {
      std::vector<uint8_t> d = *base;
      for (int k = 0; k < 1 + i % 4; ++k) {
        x = x * 1103515245u + 12345u;
        // Damage lands at offset 4 or later, so the leading bytes survive and decoding reaches the
        // blocks.
        d[4 + (x >> 8) % (d.size() - 4)] ^= uint8_t(1u << ((x >> 4) % 8));
      }
      std::vector<uint8_t> out;
      int rc = OurDecode(d, base == &std9 ? Bzip2Framing::Standard : Bzip2Framing::Alz, &out);
      if (base == &std9 && rc == BZIP2_STREAM_END) {
        EXPECT_TRUE(out == plain);
      }
    }
  }
}

}  // namespace
