// The zip method decoders that no Debian tool feeds: Shrink and Implode, checked against the
// test-only encoders and hand-made streams.
#include <gtest/gtest.h>

#include <random>

#include "SfxTestStreams.h"
#include "ZipMethodTestEncoders.h"
#include "core/ImplodeDecoder.h"
#include "core/ShrinkDecoder.h"

using namespace zip_test_encoders;

namespace {

// Codes of 9 bits written by hand.
std::string Codes9(std::initializer_list<unsigned> codes) {
  BitWriter w;
  for (unsigned c : codes) w.Write(c, 9);
  return w.Finish();
}

TEST(ShrinkDecoder, DecodesWhatTheEncoderWrote) {
  ComPtr<ICoder> coder = new NCompress::NShrink::CDecoder;
  // Up to the full 13-bit table and past it (codes stop being added at 8192).
  for (size_t n : {size_t(0), size_t(1), size_t(1000), size_t(300000)}) {
    SCOPED_TRACE(n);
    const std::string data = WordsAndNoise(n, 3);
    std::string out;
    EXPECT_EQ(RunCoder(coder, Shrink(data), out, nullptr), S_OK);
    EXPECT_TRUE(out == data);
  }
  // The string that refers to itself: "aaaa" is 97, 257.
  std::string out;
  EXPECT_EQ(RunCoder(coder, Codes9({97, 257}), out, nullptr), S_OK);
  EXPECT_EQ(out, "aaa");
}

TEST(ShrinkDecoder, ControlCodes) {
  ComPtr<ICoder> coder = new NCompress::NShrink::CDecoder;
  std::string out;
  // A first code above 256 is free: invalid.
  EXPECT_EQ(RunCoder(coder, Codes9({300}), out, nullptr), S_FALSE);
  // An unknown sub-code.
  EXPECT_EQ(RunCoder(coder, Codes9({97, 256, 3}), out, nullptr), S_FALSE);
  EXPECT_EQ(out, "a");
  // Partial clear: 257 "ab" is the parent of 259 "aba" and stays; 258 "ba" and 259 (whose
  // only child was the pending code) are freed.
  EXPECT_EQ(RunCoder(coder, Codes9({97, 98, 257, 259, 256, 2, 257}), out, nullptr), S_OK);
  EXPECT_EQ(out, "abababaab");
  EXPECT_EQ(RunCoder(coder, Codes9({97, 98, 257, 259, 256, 2, 259}), out, nullptr), S_FALSE);

  // Widening up to 13 bits and asking once more keeps 13.
  BitWriter w;
  unsigned width = 9;
  for (int i = 0; i < 5; i++) {
    w.Write(256, width);
    w.Write(1, width);
    if (width < 13) width++;
  }
  w.Write('z', 13);
  EXPECT_EQ(RunCoder(coder, w.Finish(), out, nullptr), S_OK);
  EXPECT_EQ(out, "z");
}

TEST(ImplodeDecoder, DecodesWhatTheEncoderWroteForEveryFlagSet) {
  const std::string data = WordsAndNoise(100000, 3);
  for (Byte flags : {0, 2, 4, 6}) {
    SCOPED_TRACE(flags);
    ComPtr<ICoder> coder = new NCompress::NImplode::NDecoder::CCoder;
    ComPtr<IDecoderSetProperties> setProps;
    ASSERT_EQ(coder.QueryInterface(IID_IDecoderSetProperties, &setProps), S_OK);
    EXPECT_EQ(setProps->SetDecoderProperties(&flags, 1), S_OK);
    const std::string packed = Implode(data, flags);
    std::string out;
    const UInt64 size = data.size();
    EXPECT_EQ(RunCoder(coder, packed, out, &size), S_OK);
    EXPECT_TRUE(out == data);
    const UInt64 zero = 0;
    EXPECT_EQ(RunCoder(coder, packed, out, &zero), S_OK);
    EXPECT_TRUE(out.empty());
  }
}

TEST(ImplodeDecoder, RefusedTreesSizesAndEarlyMatches) {
  ComPtr<ICoder> coder = new NCompress::NImplode::NDecoder::CCoder;
  ComPtr<IDecoderSetProperties> setProps;
  ASSERT_EQ(coder.QueryInterface(IID_IDecoderSetProperties, &setProps), S_OK);
  EXPECT_EQ(setProps->SetDecoderProperties(nullptr, 0), E_INVALIDARG);
  std::string out;
  EXPECT_EQ(RunCoder(coder, "", out, nullptr), E_INVALIDARG);

  const Byte withLiterals = 6;
  EXPECT_EQ(setProps->SetDecoderProperties(&withLiterals, 1), S_OK);
  const UInt64 size = 10;
  {
    // 255 literal symbols instead of 256.
    BitWriter w;
    std::vector<unsigned> l(255, 8);
    Tree(l).WriteForm(w);
    EXPECT_EQ(RunCoder(coder, w.Finish(), out, &size), S_FALSE);
  }
  {
    // Complete count, incomplete code space: 256 symbols of 9 bits fill half.
    BitWriter w;
    Tree(Uniform(256, 9)).WriteForm(w);
    EXPECT_EQ(RunCoder(coder, w.Finish(), out, &size), S_FALSE);
  }
  {
    // A match at the very start copies zeros; length symbol 63 with FF extra gives 321.
    const Byte flags = 0;
    EXPECT_EQ(setProps->SetDecoderProperties(&flags, 1), S_OK);
    Tree lengths(Mixed64()), distances(Uniform(64, 6));
    BitWriter w;
    lengths.WriteForm(w);
    distances.WriteForm(w);
    w.Write(1, 1);
    w.Write('x', 8);
    w.Write(0, 1);
    w.Write(5, 6);  // six bytes back: five before the first
    distances.Put(w, 0);
    lengths.Put(w, 63);
    w.Write(0xFF, 8);
    const std::string packed = w.Finish();
    const UInt64 total = 1 + 63 + 255 + 2;
    EXPECT_EQ(RunCoder(coder, packed, out, &total), S_OK);
    ASSERT_EQ(out.size(), total);
    EXPECT_EQ(out.substr(0, 7), std::string("x\0\0\0\0\0x", 7));
    // A match that runs past the size: the bytes up to the size, then a data error.
    const UInt64 shorter = 100;
    EXPECT_EQ(RunCoder(coder, packed, out, &shorter), S_FALSE);
    EXPECT_EQ(out.size(), shorter);
  }
}

// Damaged streams end with a result, never a crash or a hang.
TEST(ZipMethodDecoders, DamagedStreamsEndWithAResult) {
  const std::string data = WordsAndNoise(20000, 3);
  const std::string shrunk = Shrink(data), imploded = Implode(data, 6);
  std::mt19937 rng(99);
  ComPtr<ICoder> shrink = new NCompress::NShrink::CDecoder;
  ComPtr<ICoder> implode = new NCompress::NImplode::NDecoder::CCoder;
  ComPtr<IDecoderSetProperties> setProps;
  ASSERT_EQ(implode.QueryInterface(IID_IDecoderSetProperties, &setProps), S_OK);
  const Byte flags = 6;
  setProps->SetDecoderProperties(&flags, 1);
  for (int round = 0; round < 150; round++) {
    std::string a = shrunk, b = imploded;
    for (int i = 0; i < 3; i++) {
      a[rng() % a.size()] ^= (char)(1 + rng() % 255);
      b[rng() % b.size()] ^= (char)(1 + rng() % 255);
    }
    if (round % 4 == 0) {
      a.resize(rng() % a.size());
      b.resize(rng() % b.size());
    }
    std::string out;
    HRESULT res = RunCoder(shrink, a, out, nullptr);
    EXPECT_TRUE(res == S_OK || res == S_FALSE);
    const UInt64 size = data.size();
    res = RunCoder(implode, b, out, &size);
    EXPECT_TRUE(res == S_OK || res == S_FALSE);
    EXPECT_LE(out.size(), data.size());
  }
}

}  // namespace
