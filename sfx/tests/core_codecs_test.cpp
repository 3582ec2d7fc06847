// The codec table and its lookups, with stand-in coders behind the real method ids (the
// decoders themselves register in their own files).
#include <gtest/gtest.h>

#include "SfxTestStreams.h"
#include "core/CodecRegistry.h"
#include "core/FilterCoder.h"

namespace {

// Counts factory calls, so a test can prove that no coder was ever built.
int g_created = 0;

class CStandInCoder : public ICoder, public CUnknownImp {
 public:
  SFX_UNKNOWN_IMP1(ICoder)
  virtual ~CStandInCoder() = default;
  HRESULT Code(ISequentialInStream *, ISequentialOutStream *, const UInt64 *, const UInt64 *,
               IRatioProgress *) override {
    return S_OK;
  }
};
class CStandInMulti : public IMultiStreamCoder, public CUnknownImp {
 public:
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IMultiStreamCoder) SFX_QI_END
  virtual ~CStandInMulti() = default;
  HRESULT Code(ISequentialInStream **, const UInt64 **, UInt32, ISequentialOutStream **, const UInt64 **, UInt32,
               IRatioProgress *) override {
    return S_OK;
  }
};
class CStandInFilter : public IFilter, public CUnknownImp {
 public:
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IFilter) SFX_QI_END
  virtual ~CStandInFilter() = default;
  HRESULT Init() override { return S_OK; }
  // Reports that every byte passed through unchanged.
  UInt32 Filter(Byte *, UInt32 size) override { return size; }
};

// Each factory casts to the interface its record stands for before the conversion to void*, so the
// registry gets the pointer it expects for that kind.
void *NewCoder() {
  g_created++;
  return (ICoder *)new CStandInCoder;
}
void *NewMulti() {
  g_created++;
  return (IMultiStreamCoder *)new CStandInMulti;
}
void *NewFilter() {
  g_created++;
  return (IFilter *)new CStandInFilter;
}

// The second field is null in every record, so none of them offers an encoder.
const CodecRecord kCodecs[] = {
    {NewMulti, nullptr, 0x0303011B, u"BCJ2", 4, 0},   {NewFilter, nullptr, 0x03030103, u"BCJ", 1, 1},
    {NewCoder, nullptr, 0x040202, u"BZip2", 1, 0},    {NewCoder, nullptr, 0x040109, u"Deflate64", 1, 0},
    {NewCoder, nullptr, 0x040108, u"Deflate", 1, 0},  {NewCoder, nullptr, 0x21, u"LZMA2", 1, 0},
    {NewCoder, nullptr, 0x030101, u"LZMA", 1, 0},     {NewCoder, nullptr, 0x030401, u"PPMD", 1, 0},
    {NewFilter, nullptr, 0x06F10701, u"7zAES", 1, 1},
};
// A record with an equal id but no decoder is passed over.
const CodecRecord kNoDecoder = {nullptr, nullptr, 0x040108, u"Deflate-none", 1, 0};

class SfxCodecRegistry : public ::testing::Test {
 protected:
  // Runs once for the whole suite. kNoDecoder goes in first, at index 0, so kCodecs[0] lands at
  // index 1 and the table holds 10 records.
  static void SetUpTestSuite() {
    RegisterCodec(&kNoDecoder);
    for (const CodecRecord &c : kCodecs) RegisterCodec(&c);
  }
};

TEST_F(SfxCodecRegistry, FindMethodName) {
  UString name(u"unchanged");
  // On a hit, FindMethodName overwrites the name.
  EXPECT_TRUE(FindMethodName(0x0303011B, name));
  EXPECT_EQ(name, UString(u"BCJ2"));
  EXPECT_TRUE(FindMethodName(0x21, name));
  EXPECT_EQ(name, UString(u"LZMA2"));
  name = u"unchanged";
  // 0x040105 is not registered; on a miss, the name is left untouched.
  EXPECT_FALSE(FindMethodName(0x040105, name));
  EXPECT_EQ(name, UString(u"unchanged"));
}

TEST_F(SfxCodecRegistry, CreateCoderFillsTheOutputThatTheRecordNames) {
  {
    ComPtr<IFilter> filter;
    ComPtr<ICoder> coder;
    ComPtr<IMultiStreamCoder> coder2;
    // The fifth argument false asks for a decoder. The last argument true wraps the filter in a
    // coder as well.
    EXPECT_EQ(CreateCoder(0x03030103, filter, coder, coder2, false, true), S_OK);
    ASSERT_TRUE(filter);
    ASSERT_TRUE(coder);  // the filter coder around the filter
    EXPECT_FALSE(coder2);
    // The wrapper must hold the very filter that was returned beside it.
    EXPECT_EQ(((CFilterStreamCoder *)(ICoder *)coder)->Filter, (IFilter *)filter);
  }
  {
    ComPtr<IFilter> filter;
    ComPtr<ICoder> coder;
    ComPtr<IMultiStreamCoder> coder2;
    // Without wrapping, only the bare filter comes back.
    CreateCoder(0x03030103, filter, coder, coder2, false, false);
    EXPECT_TRUE(filter);
    EXPECT_FALSE(coder);
  }
  {
    ComPtr<ICoder> coder;
    ComPtr<IMultiStreamCoder> coder2;
    CreateCoder(0x0303011B, coder, coder2, false);
    EXPECT_FALSE(coder);
    EXPECT_TRUE(coder2);
  }
  {
    ComPtr<ICoder> coder;
    ComPtr<IMultiStreamCoder> coder2;
    // Deflate is found through its working record, not through kNoDecoder, even though kNoDecoder
    // was registered earlier with the same id.
    CreateCoder(0x040108, coder, coder2, false);
    EXPECT_TRUE(coder);
    EXPECT_FALSE(coder2);
  }
  {
    ComPtr<ICoder> coder;
    CreateCoder(0x06F10701, coder, false);
    EXPECT_TRUE(coder);  // 7zAES comes wrapped for the 7z folder decoder
  }
}

TEST_F(SfxCodecRegistry, EncoderAndUnknownIdsCreateNothing) {
  g_created = 0;
  for (const CodecRecord &c : kCodecs) {
    ComPtr<IFilter> filter;
    ComPtr<ICoder> coder;
    ComPtr<IMultiStreamCoder> coder2;
    // An encoder request still returns S_OK, yet yields nothing, since no record has an encoder
    // factory.
    EXPECT_EQ(CreateCoder(c.Id, filter, coder, coder2, true, true), S_OK);
    EXPECT_FALSE(filter || coder || coder2);
  }
  ComPtr<ICoder> coder;
  // An unknown id also returns S_OK with a null coder, so callers must check the pointer rather
  // than the HRESULT.
  EXPECT_EQ(CreateCoder(0x040105, coder, false), S_OK);
  EXPECT_FALSE(coder);
  // Zero proves that no factory ran on any of these paths.
  EXPECT_EQ(g_created, 0);
}

TEST_F(SfxCodecRegistry, TableHoldsAtMost64Records) {
  const int before = GetNumberOfCodecs();
  EXPECT_EQ(before, 10);
  EXPECT_EQ(GetCodec(1), &kCodecs[0]);
  static CodecRecord filler = {nullptr, nullptr, 0x7777, u"filler", 1, 0};
  int count = before;
  while (count < kNumCodecsMax) count = RegisterCodec(&filler);
  // On a full table the record is dropped and the count stays at kNumCodecsMax.
  EXPECT_EQ(RegisterCodec(&kCodecs[0]), kNumCodecsMax);
  EXPECT_EQ(GetNumberOfCodecs(), kNumCodecsMax);
  // Valid indices end at kNumCodecsMax - 1.
  EXPECT_EQ(GetCodec(kNumCodecsMax), nullptr);
}

}  // namespace
