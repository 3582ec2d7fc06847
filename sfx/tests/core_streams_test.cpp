// Files, stream helpers, stream adapters and the coders' byte buffers.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "SfxTestStreams.h"
#include "core/Conversions.h"
#include "core/FileStreams.h"
#include "core/InBuffer.h"
#include "core/OutBuffer.h"
#include "core/StreamUtils.h"

namespace {

class SfxStreams : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch;
  std::string dir = scratch.path();
  UString Path(const char *name) { return SfxFromOsPath((dir + "/" + name).c_str()); }
};

TEST_F(SfxStreams, FileStreamsWriteSeekSizeAndRead) {
  const UString path = Path("f.bin");
  COutFileStream *outSpec = new COutFileStream;
  ComPtr<ISeekOutStream> out = outSpec;
  ASSERT_TRUE(outSpec->Open(path, SFX_CREATE_NEW));
  ASSERT_EQ(WriteStream(out, "0123456789", 10), S_OK);
  EXPECT_EQ(outSpec->ProcessedSize, 10u);
  UInt64 pos = 0;
  ASSERT_EQ(out->Seek(3, STREAM_SEEK_SET, &pos), S_OK);
  ASSERT_EQ(out->SetSize(5), S_OK);  // shortens, then returns to where it was
  ASSERT_EQ(out->Seek(0, STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(out->Seek(0, 3, &pos), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(outSpec->Close(), S_OK);

  // CREATE_NEW refuses an existing file.
  COutFileStream again;
  again.AddRef();
  EXPECT_FALSE(again.Open(path, SFX_CREATE_NEW));
  EXPECT_EQ(SfxGetLastError(), (UInt32)SFX_ERROR_FILE_EXISTS);

  CInFileStream *inSpec = new CInFileStream;
  ComPtr<IInStream> in = inSpec;
  ASSERT_TRUE(inSpec->Open(path));
  UInt64 size = 0;
  ASSERT_EQ(inSpec->GetSize(&size), S_OK);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(in->Seek(2, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(in->Seek(1, 3, &pos), STG_E_INVALIDFUNCTION);
  char buf[16] = {0};
  size_t n = sizeof(buf);
  ASSERT_EQ(ReadStream(in, buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "234");  // the failed seek did not move

  CInFileStream missing;
  missing.AddRef();
  EXPECT_FALSE(missing.Open(Path("none")));
  EXPECT_EQ(SfxGetLastError(), (UInt32)SFX_ERROR_FILE_NOT_FOUND);
}

TEST_F(SfxStreams, ReadAndWriteWholeBlocks) {
  ComPtr<CMemInStream> in = new CMemInStream("abcdef");
  in->Chunk = 2;
  char buf[10];
  size_t n = 10;
  EXPECT_EQ(ReadStream(in, buf, &n), S_OK);
  EXPECT_EQ(n, 6u);
  in->Pos = 0;
  EXPECT_EQ(ReadStreamFalse(in, buf, 10), S_FALSE);
  in->Pos = 0;
  EXPECT_EQ(ReadStreamFail(in, buf, 10), E_FAIL);
  in->Pos = 0;
  EXPECT_EQ(ReadStreamFalse(in, buf, 6), S_OK);
  in->FailAfterReads = in->Reads;
  in->Pos = 0;
  n = 4;
  EXPECT_EQ(ReadStream(in, buf, &n), E_FAIL);

  ComPtr<CMemOutStream> out = new CMemOutStream;
  out->Chunk = 3;
  EXPECT_EQ(WriteStream(out, "abcdefg", 7), S_OK);
  EXPECT_EQ(out->Data, "abcdefg");
  out->Chunk = 0;
  EXPECT_EQ(WriteStream(out, "x", 1), E_FAIL);
}

TEST_F(SfxStreams, LimitedOffsetAndCrcAdapters) {
  ComPtr<CMemInStream> src = new CMemInStream("0123456789");
  CLimitedInStream *limitedSpec = new CLimitedInStream;
  ComPtr<ISequentialInStream> limited = limitedSpec;
  limitedSpec->SetStream(src);
  limitedSpec->Init(4);
  char buf[16];
  size_t n = sizeof(buf);
  ASSERT_EQ(ReadStream(limited, buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "0123");
  EXPECT_FALSE(limitedSpec->WasFinished());
  limitedSpec->Init(100);
  n = sizeof(buf);
  ASSERT_EQ(ReadStream(limited, buf, &n), S_OK);
  EXPECT_EQ(n, 6u);
  EXPECT_TRUE(limitedSpec->WasFinished());

  ComPtr<CMemOutStream> target = new CMemOutStream;
  target->Data = "HEADER";
  COffsetOutStream *offsetSpec = new COffsetOutStream;
  ComPtr<ISeekOutStream> offset = offsetSpec;
  ASSERT_EQ(offsetSpec->Init(target, 6), S_OK);
  ASSERT_EQ(WriteStream(offset, "body", 4), S_OK);
  UInt64 pos = 0;
  ASSERT_EQ(offset->Seek(1, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos, 1u);
  ASSERT_EQ(WriteStream(offset, "O", 1), S_OK);
  ASSERT_EQ(offset->SetSize(2), S_OK);
  EXPECT_EQ(target->Data, "HEADERbO");

  // CRC-32 of "123456789" is CBF43926.
  ComPtr<CMemInStream> digits = new CMemInStream("123456789");
  CInStreamWithCRC *crcInSpec = new CInStreamWithCRC;
  ComPtr<IInStream> crcIn = crcInSpec;
  crcInSpec->SetStream(digits);
  crcInSpec->Init();
  n = sizeof(buf);
  ASSERT_EQ(ReadStream(crcIn, buf, &n), S_OK);
  EXPECT_EQ(crcInSpec->GetCRC(), 0xCBF43926u);
  EXPECT_EQ(crcInSpec->GetSize(), 9u);
  EXPECT_EQ(crcIn->Seek(1, STREAM_SEEK_SET, nullptr), E_FAIL);
  ASSERT_EQ(crcIn->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(crcInSpec->GetSize(), 0u);
  n = 4;
  ASSERT_EQ(ReadStream(crcIn, buf, &n), S_OK);
  EXPECT_EQ(crcInSpec->GetCRC(), CrcCalc("1234", 4));

  CSequentialInStreamWithCRC *seqSpec = new CSequentialInStreamWithCRC;
  ComPtr<ISequentialInStream> seq = seqSpec;
  digits->Pos = 0;
  seqSpec->SetStream(digits);
  seqSpec->Init();
  n = sizeof(buf);
  ASSERT_EQ(ReadStream(seq, buf, &n), S_OK);
  EXPECT_TRUE(seqSpec->WasFinished());
  EXPECT_EQ(seqSpec->GetCRC(), 0xCBF43926u);

  COutStreamWithCRC *crcOutSpec = new COutStreamWithCRC;
  ComPtr<ISequentialOutStream> crcOut = crcOutSpec;
  crcOutSpec->Init();  // no stream: only counts
  ASSERT_EQ(WriteStream(crcOut, "123456789", 9), S_OK);
  EXPECT_EQ(crcOutSpec->GetCRC(), 0xCBF43926u);
  EXPECT_EQ(crcOutSpec->GetSize(), 9u);
}

TEST_F(SfxStreams, LockedStreamServesReadersOnTwoThreads) {
  const std::string data = PatternBytes(1 << 16);
  ComPtr<CMemInStream> src = new CMemInStream(data);
  src->Chunk = 7;
  CLockedInStream locked;
  locked.Init(src);
  std::string got[2];
  auto reader = [&](int k) {
    CLockedSequentialInStream *impl = new CLockedSequentialInStream;
    ComPtr<ISequentialInStream> s = impl;
    impl->Init(&locked, (UInt64)k * 32768);
    std::string out(32768, '\0');
    size_t n = out.size();
    ReadStream(s, &out[0], &n);
    out.resize(n);
    got[k] = out;
  };
  std::thread a(reader, 0), b(reader, 1);
  a.join();
  b.join();
  EXPECT_EQ(got[0] + got[1], data);
}

TEST_F(SfxStreams, InBufferOverEmptyStreamEndsAtOnce) {
  ComPtr<CMemInStream> empty = new CMemInStream("");
  CInBuffer in;
  ASSERT_TRUE(in.Create(0));  // size 0 counts as 1
  in.SetStream(empty);
  in.Init();
  Byte b = 1;
  EXPECT_FALSE(in.ReadByte(b));
  EXPECT_EQ(in.ReadByte(), 0xFF);
  EXPECT_EQ(in.NumExtraBytes, 1u);
  EXPECT_EQ(in.GetProcessedSize(), 0u);
}

TEST_F(SfxStreams, InBufferCountsAndCarriesReadErrors) {
  ComPtr<CMemInStream> src = new CMemInStream("abcdefghij");
  CInBuffer in;
  ASSERT_TRUE(in.Create(4));
  in.SetStream(src);
  in.Init();
  for (int i = 0; i < 6; i++) EXPECT_EQ(in.ReadByte(), (Byte)('a' + i));
  EXPECT_EQ(in.GetProcessedSize(), 6u);
  src->FailAfterReads = src->Reads;
  src->FailCode = (HRESULT)0x80070005;
  EXPECT_EQ(in.ReadByte(), 'g');
  EXPECT_EQ(in.ReadByte(), 'h');
  try {
    in.ReadByte();
    FAIL();
  } catch (const CInBufferException &e) {
    EXPECT_EQ(e.ErrorCode, (HRESULT)0x80070005);
  }

  ComPtr<CMemInStream> src2 = new CMemInStream("xy");
  src2->FailAfterReads = 1;
  CInBufferNoThrow in2;
  ASSERT_TRUE(in2.Create(1));
  in2.SetStream(src2);
  in2.Init();
  EXPECT_EQ(in2.ReadByte(), 'x');
  EXPECT_EQ(in2.ReadByte(), 0);
  EXPECT_EQ(in2.ErrorCode, E_FAIL);
  EXPECT_TRUE(in2.WasFinished());
}

TEST_F(SfxStreams, OutBufferWrapsTailFirst) {
  ComPtr<CMemOutStream> out = new CMemOutStream;
  out->Chunk = 3;  // partial writes leave the stream position behind the position
  COutBuffer buf;
  ASSERT_TRUE(buf.Create(8));
  buf.SetStream(out);
  buf.Init();
  const std::string data = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (char c : data) buf.WriteByte((Byte)c);
  ASSERT_EQ(buf.Flush(), S_OK);
  EXPECT_EQ(out->Data, data);
  EXPECT_EQ(buf.GetProcessedSize(), data.size());
  EXPECT_TRUE(buf.IsOverflowed());

  Byte memTarget[32] = {0};
  COutBuffer mem;
  ASSERT_TRUE(mem.Create(4));
  mem.SetMemStream(memTarget);
  mem.Init();
  for (int i = 0; i < 10; i++) mem.WriteByte((Byte)('0' + i));
  ASSERT_EQ(mem.Flush(), S_OK);
  EXPECT_EQ(std::string((const char *)memTarget), "0123456789");
}

TEST_F(SfxStreams, OutBufferThrowsTheStreamError) {
  ComPtr<CMemOutStream> out = new CMemOutStream;
  out->Chunk = 0;  // a stream that accepts nothing
  COutBuffer buf;
  ASSERT_TRUE(buf.Create(2));
  buf.SetStream(out);
  buf.Init();
  buf.WriteByte(1);
  try {
    buf.WriteByte(2);
    FAIL();
  } catch (const COutBufferException &e) {
    EXPECT_EQ(e.ErrorCode, E_FAIL);
  }
}

}  // namespace

// The coder blocks of one item serve the next item's decoders: each request gets back the
// smallest freed block that holds it, so a small buffer never takes the dictionary's block.
TEST(SfxBigAlloc, FreedBlocksServeTheNextItem) {
  const size_t kDictionary = (8u << 20) + 4099, kPacked = (10u << 20) + 4099, kInput = (1u << 20) + 4099;
  void *input = SfxBigAlloc(kInput);
  void *packed = SfxBigAlloc(kPacked);
  void *dictionary = SfxBigAlloc(kDictionary);
  ASSERT_TRUE(input != nullptr && packed != nullptr && dictionary != nullptr);
  memset(dictionary, 0x5A, kDictionary);
  SfxBigFree(dictionary);
  SfxBigFree(packed);
  SfxBigFree(input);
  // The next item asks in another order.
  void *input2 = SfxBigAlloc(kInput);
  void *dictionary2 = SfxBigAlloc(kDictionary);
  void *packed2 = SfxBigAlloc(kPacked);
  EXPECT_EQ(input2, input);
  EXPECT_EQ(dictionary2, dictionary);
  EXPECT_EQ(packed2, packed);
  memset(packed2, 1, kPacked);  // the whole block is there
  // A block larger than every kept one is new, and nothing is lost on the way.
  void *huge = SfxBigAlloc(kPacked * 2);
  ASSERT_NE(huge, nullptr);
  EXPECT_TRUE(huge != input && huge != dictionary && huge != packed);
  for (void *p : {input2, dictionary2, packed2, huge}) SfxBigFree(p);
  EXPECT_EQ(SfxBigAlloc(0), nullptr);
  SfxBigFree(nullptr);
}
