// Zip method 98 (PPMd variant I): 7zz's entries decode byte-identical, and what our encoder
// writes, put in a zip file, is read back by 7zz.
#include <gtest/gtest.h>

#include <random>

#include "SfxTestStreams.h"
#include "TestSupport.h"
#include "ZipTestWriter.h"
#include "core/Conversions.h"
#include "core/PpmdZipDecoder.h"
#include "core/write/PpmdZipEncoder.h"

using namespace testsupport;

namespace {

using namespace zip_test_writer;

class PpmdZipTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  void SetUp() override {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz not installed";
  }
};

TEST_F(PpmdZipTest, EntriesMadeBy7zzDecodeByteIdentical) {
  const std::string data = WordsAndNoise(600000, 1);
  ASSERT_TRUE(WriteFileBytes(dir / "data", data));
  // Level 5 takes order 6 and restarts the model when memory runs out; levels 7 and 9 take
  // higher orders and cut the model off. The small memory makes both happen here.
  for (const char *options : {"-mm=PPMd", "-mm=PPMd:mem=1m:o=4", "-mm=PPMd:mem=1m:o=8", "-mx=9 -mm=PPMd:mem=2m"}) {
    SCOPED_TRACE(options);
    std::remove((dir / "a.zip").c_str());
    ASSERT_EQ(RunIn(dir.path(), std::string("7zz a -tzip ") + options + " a.zip data"), 0);
    const std::string zip = ReadFileBytes(dir / "a.zip");
    ASSERT_EQ((Byte)zip[8], 98);
    const size_t nameLen = (Byte)zip[26] | (Byte)zip[27] << 8;
    const size_t extraLen = (Byte)zip[28] | (Byte)zip[29] << 8;
    const std::string packed = zip.substr(30 + nameLen + extraLen, Le32(zip, 18));
    ComPtr<ICoder> coder = new NCompress::NPpmdZip::CDecoder(true);
    std::string out;
    const UInt64 size = data.size();
    EXPECT_EQ(RunCoder(coder, packed, out, &size), S_OK);
    EXPECT_TRUE(out == data);
    EXPECT_EQ(RunCoder(coder, packed, out, nullptr), S_OK);
    EXPECT_TRUE(out == data);
    // Cut short: a data error after what could be decoded.
    EXPECT_EQ(RunCoder(coder, packed.substr(0, packed.size() / 2), out, &size), S_FALSE);
  }
}

TEST_F(PpmdZipTest, EncoderOutputIsReadBackBy7zz) {
  const std::string data = WordsAndNoise(400000, 2) + PatternBytes(50000, 3);
  struct Case {
    UInt32 MemBytes, Order, Restore;
  } cases[] = {{16 << 20, 6, 0}, {1 << 20, 8, 0}, {1 << 20, 16, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Order);
    NCompress::NPpmdZip::CEncoder *encoderSpec = new NCompress::NPpmdZip::CEncoder;
    ComPtr<ICoder> encoder = encoderSpec;
    const PROPID ids[3] = {NCompress::NPpmdZip::kPropMemSize, NCompress::NPpmdZip::kPropOrder,
                           NCompress::NPpmdZip::kPropRestore};
    PROPVARIANT values[3] = {};
    const UInt32 v[3] = {c.MemBytes, c.Order, c.Restore};
    for (int i = 0; i < 3; i++) {
      values[i].vt = VT_UI4;
      values[i].ulVal = v[i];
    }
    ASSERT_EQ(encoderSpec->SetCoderProperties(ids, values, 3), S_OK);
    std::string packed;
    ASSERT_EQ(RunCoder(encoder, data, packed, nullptr), S_OK);
    ASSERT_TRUE(WriteFileBytes(dir / "ours.zip", MakeZip("data", 98, packed, data)));
    EXPECT_EQ(RunIn(dir.path(), "7zz t ours.zip"), 0);
    EXPECT_TRUE(RunOutput(dir.path(), "7zz x -so ours.zip 2>/dev/null") == data);
    // And our own decoder agrees.
    ComPtr<ICoder> decoder = new NCompress::NPpmdZip::CDecoder(true);
    std::string out;
    EXPECT_EQ(RunCoder(decoder, packed, out, nullptr), S_OK);
    EXPECT_TRUE(out == data);
  }
}

// Damaged streams end with a result, never a crash or a hang.
TEST(PpmdZipCoders, DamagedStreamsEndWithAResult) {
  const std::string data = WordsAndNoise(60000, 4);
  NCompress::NPpmdZip::CEncoder *encoderSpec = new NCompress::NPpmdZip::CEncoder;
  ComPtr<ICoder> encoder = encoderSpec;
  const PROPID ids[2] = {NCompress::NPpmdZip::kPropMemSize, NCompress::NPpmdZip::kPropOrder};
  PROPVARIANT values[2] = {};
  values[0].vt = values[1].vt = VT_UI4;
  values[0].ulVal = 1 << 20;
  values[1].ulVal = 8;
  ASSERT_EQ(encoderSpec->SetCoderProperties(ids, values, 2), S_OK);
  std::string packed;
  ASSERT_EQ(RunCoder(encoder, data, packed, nullptr), S_OK);
  ComPtr<ICoder> decoder = new NCompress::NPpmdZip::CDecoder(true);
  std::mt19937 rng(5);
  for (int round = 0; round < 60; round++) {
    std::string bad = packed;
    for (int i = 0; i < 3; i++) bad[2 + rng() % (bad.size() - 2)] ^= (char)(1 + rng() % 255);
    if (round % 4 == 0) bad.resize(rng() % bad.size());
    std::string out;
    const UInt64 size = data.size();
    const HRESULT res = RunCoder(decoder, bad, out, round % 2 ? &size : nullptr);
    EXPECT_TRUE(res == S_OK || res == S_FALSE);
    if (round % 2) {
      EXPECT_LE(out.size(), data.size());
    }
  }
}

TEST(PpmdZipCoders, HeaderAndProperties) {
  // Order 6, 16 MiB, restart: F5 00.
  EXPECT_EQ((NCompress::NPpmdZip::CZipHeader{6, 16, 0}.ToValue()), 0x00F5u);
  ComPtr<ICoder> decoder = new NCompress::NPpmdZip::CDecoder(true);
  std::string out;
  // Restore method 2 is not supported; an order nibble of 0 (order 1) is invalid.
  EXPECT_EQ(RunCoder(decoder, std::string("\xF5\x20\0\0\0\0", 6), out, nullptr), E_NOTIMPL);
  EXPECT_EQ(RunCoder(decoder, std::string("\xF0\x00\0\0\0\0", 6), out, nullptr), S_FALSE);
  EXPECT_EQ(RunCoder(decoder, std::string("\xF5", 1), out, nullptr), S_FALSE);

  NCompress::NPpmdZip::CEncoder encoder;
  PROPVARIANT value = {};
  value.vt = VT_UI4;
  value.ulVal = 0xFFFFF;
  PROPID id = NCompress::NPpmdZip::kPropMemSize;
  EXPECT_EQ(encoder.SetCoderProperties(&id, &value, 1), E_INVALIDARG);
  value.ulVal = 1 << 20;
  EXPECT_EQ(encoder.SetCoderProperties(&id, &value, 1), S_OK);
  id = NCompress::NPpmdZip::kPropOrder;
  value.ulVal = 17;
  EXPECT_EQ(encoder.SetCoderProperties(&id, &value, 1), E_INVALIDARG);
  id = 99;
  value.ulVal = 1;
  EXPECT_EQ(encoder.SetCoderProperties(&id, &value, 1), E_INVALIDARG);
  value.vt = VT_UI8;
  id = NCompress::NPpmdZip::kPropOrder;
  EXPECT_EQ(encoder.SetCoderProperties(&id, &value, 1), E_INVALIDARG);
}

}  // namespace
