// The zip writer's BZip2 encoder on several threads: blocks compressed side by side and joined
// into one stream that bzip2 itself and the stub's decoder read back.
#include <gtest/gtest.h>

#include "SfxTestStreams.h"
#include "TestSupport.h"
#include "core/BZip2Decoder.h"
#include "core/write/LibraryEncoders.h"

using namespace testsupport;

namespace {

std::string Encode(UInt32 blockSize100k, UInt32 threads, const std::string &data, HRESULT *res) {
  ComPtr<ICoder> coder = new NCompress::NWrite::CBZip2Encoder(blockSize100k, threads);
  return [&] {
    std::string out;
    *res = RunCoder(coder, data, out, nullptr);
    return out;
  }();
}

// Runs of every length around the ones bzip2 shortens (4 to 255 equal bytes), runs of exactly
// four (which grow by a quarter before the block sort), text and noise.
std::string AwkwardData(size_t n) {
  std::string s;
  unsigned k = 0;
  while (s.size() < n) {
    switch (k++ % 5) {
      case 0: s += std::string(1 + k % 300, (char)k); break;
      case 1: for (int i = 0; i < 500; i++) s += std::string(4, (char)('a' + i % 2)); break;
      case 2: s += WordsAndNoise(3000, k); break;
      case 3: s += PatternBytes(2000, k); break;
      default: s += std::string(70000, '\0'); break;
    }
  }
  s.resize(n);
  return s;
}

TEST(BZip2Encoder, BlocksOnThreadsMakeOneStreamThatBzip2Reads) {
  if (!HaveTool("bzip2")) GTEST_SKIP() << "bzip2 not installed";
  ScratchDir dir;
  const std::string data = AwkwardData(1300000);
  std::string fours;  // every byte in a run of four: 100,000 of them fill more than a 100k block
  for (int i = 0; fours.size() < 300000; i++) fours += std::string(4, (char)(i * 7));
  const struct {
    UInt32 Level, Threads;
    std::string Data;
  } cases[] = {{1, 1, data},          {1, 2, data},       {1, 4, data},   {1, 32, data}, {9, 3, data},
               {5, 2, data.substr(0, 1)}, {1, 4, std::string()}, {1, 3, std::string(250000, 'z')},
               {1, 2, fours}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.Level) + "/" + std::to_string(c.Threads) + "/" + std::to_string(c.Data.size()));
    HRESULT res = E_FAIL;
    const std::string packed = Encode(c.Level, c.Threads, c.Data, &res);
    ASSERT_EQ(res, S_OK);
    ASSERT_TRUE(WriteFileBytes(dir / "a.bz2", packed));
    ASSERT_EQ(RunIn(dir.path(), "bzip2 -tq a.bz2 && bzip2 -dc a.bz2 > a.out"), 0);
    EXPECT_TRUE(ReadFileBytes(dir / "a.out") == c.Data);
    // One stream with one end signature; the stub's decoder gives every byte.
    size_t ends = 0;
    UInt64 window = 0;
    for (size_t bit = 0; bit < packed.size() * 8; bit++) {
      window = ((window << 1) | (((Byte)packed[bit / 8] >> (7 - bit % 8)) & 1)) & 0xFFFFFFFFFFFFull;
      ends += bit >= 47 && window == 0x177245385090ull;
    }
    EXPECT_EQ(ends, 1u);
    for (UInt32 decodeThreads : {1u, 4u}) {
      ComPtr<NCompress::NBZip2::CDecoder> decoder = new NCompress::NBZip2::CDecoder;
      decoder->SetNumberOfThreads(decodeThreads);
      std::string out;
      EXPECT_EQ(RunCoder(decoder, packed, out, nullptr), S_OK);
      EXPECT_TRUE(out == c.Data);
    }
    EXPECT_EQ(packed.substr(0, 4), "BZh" + std::to_string(c.Level));
  }
}

}  // namespace
