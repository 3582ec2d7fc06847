// The LZMA encoder of the write path: its properties, and data it packs read back by our
// decoder and, inside a zip entry of method 14, by 7zz.
#include <gtest/gtest.h>

#include "SfxTestStreams.h"
#include "TestSupport.h"
#include "ZipTestWriter.h"
#include "core/LzmaDecoder.h"
#include "core/write/LzmaEncoder.h"

using namespace testsupport;
using namespace zip_test_writer;

namespace {

PROPVARIANT UI4(UInt32 v) {
  PROPVARIANT p = {};
  p.vt = VT_UI4;
  p.ulVal = v;
  return p;
}

std::string Encode(ICoder *encoder, const std::string &data) {
  ComPtr<ISequentialInStream> in = new CMemInStream(data);
  CMemOutStream *outSpec = new CMemOutStream;
  ComPtr<ISequentialOutStream> out = outSpec;
  EXPECT_EQ(encoder->Code(in, out, nullptr, nullptr, nullptr), S_OK);
  return outSpec->Data;
}

std::string Props(IEncoderWriteProperties *writer) {
  CMemOutStream *outSpec = new CMemOutStream;
  ComPtr<ISequentialOutStream> out = outSpec;
  EXPECT_EQ(writer->WriteCoderProperties(out), S_OK);
  return outSpec->Data;
}

TEST(LzmaEncoder, PropertiesAndMatchFinderNames) {
  NCompress::NLzma::CEncoder *impl = new NCompress::NLzma::CEncoder;
  ComPtr<ICoder> encoder = impl;
  const PROPID ids[] = {NCompress::NLzma::kPropDictionarySize, NCompress::NLzma::kPropLitContextBits};
  const PROPVARIANT values[] = {UI4(1 << 16), UI4(4)};
  EXPECT_EQ(impl->SetCoderProperties(ids, values, 2), S_OK);
  const std::string props = Props(impl);
  ASSERT_EQ(props.size(), 5u);
  EXPECT_EQ((Byte)props[0], 2 * 45 + 0 * 9 + 4);  // pb 2, lp 0, lc 4
  EXPECT_EQ(props.substr(1), std::string("\0\0\1\0", 4));

  const WChar *const names[] = {u"bt4", u"BT2", u"Hc4", u"HC3", u"BT5", u"bt"};
  const HRESULT expected[] = {S_OK, S_OK, S_OK, E_INVALIDARG, E_INVALIDARG, E_INVALIDARG};
  for (int i = 0; i < 6; i++) {
    PROPVARIANT name = {};
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(names[i]);
    const PROPID id = NCompress::NLzma::kPropMatchFinder;
    EXPECT_EQ(impl->SetCoderProperties(&id, &name, 1), expected[i]) << i;
    VariantClear(&name);
  }
  const PROPID unknown = 99;
  const PROPVARIANT one = UI4(1);
  EXPECT_EQ(impl->SetCoderProperties(&unknown, &one, 1), E_INVALIDARG);
  const PROPID endMarker = NCompress::NLzma::kPropEndMarker;
  EXPECT_EQ(impl->SetCoderProperties(&endMarker, &one, 1), E_INVALIDARG);  // wants a boolean
}

TEST(LzmaEncoder, OutputDecodesAndIsReadBackBy7zz) {
  if (!HaveTool("7zz")) GTEST_SKIP() << "7zz not installed";
  ScratchDir dir;
  std::string data;
  for (int i = 0; data.size() < 300000; i++) data += "line " + std::to_string(i % 977) + " of the test data\n";
  data += PatternBytes(40000, 9);
  for (bool endMarker : {false, true}) {
    SCOPED_TRACE(endMarker);
    NCompress::NLzma::CEncoder *impl = new NCompress::NLzma::CEncoder;
    ComPtr<ICoder> encoder = impl;
    PROPVARIANT values[2] = {UI4(1 << 20), {}};
    values[1].vt = VT_BOOL;
    values[1].boolVal = endMarker ? VARIANT_TRUE : VARIANT_FALSE;
    const PROPID ids[2] = {NCompress::NLzma::kPropDictionarySize, NCompress::NLzma::kPropEndMarker};
    ASSERT_EQ(impl->SetCoderProperties(ids, values, 2), S_OK);
    const std::string props = Props(impl);
    const std::string packed = Encode(encoder, data);

    ComPtr<ICoder> decoder = new NCompress::NLzma::CDecoder;
    ComPtr<IDecoderSetProperties> setProps;
    ASSERT_EQ(decoder.QueryInterface(IID_IDecoderSetProperties, &setProps), S_OK);
    ASSERT_EQ(setProps->SetDecoderProperties((const Byte *)props.data(), 5), S_OK);
    ComPtr<ISequentialInStream> in = new CMemInStream(packed);
    CMemOutStream *outSpec = new CMemOutStream;
    ComPtr<ISequentialOutStream> out = outSpec;
    const UInt64 size = data.size();
    EXPECT_EQ(decoder->Code(in, out, nullptr, endMarker ? nullptr : &size, nullptr), S_OK);
    EXPECT_TRUE(outSpec->Data == data);

    // Zip method 14: SDK version, property size, properties, then the stream; flag bit 1
    // says an end marker follows the data.
    const std::string entry = std::string("\x09\x14\x05\x00", 4) + props + packed;
    ASSERT_TRUE(WriteFileBytes(dir / "lzma.zip", MakeZip("data", 14, entry, data, endMarker ? 2 : 0)));
    EXPECT_EQ(RunIn(dir.path(), "7zz t lzma.zip"), 0);
    EXPECT_TRUE(RunOutput(dir.path(), "7zz x -so lzma.zip 2>/dev/null") == data);
  }
}

}  // namespace
