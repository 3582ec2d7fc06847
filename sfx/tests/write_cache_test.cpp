// The zip writer's output cache: the bytes that reach the stream are those written through it,
// in few large writes; a failure of the stream comes back and stays.
#include <gtest/gtest.h>

#include <random>

#include "SfxTestStreams.h"
#include "core/write/CacheOutStream.h"

namespace {

class CFailingStream : public CMemOutStream {
 public:
  int FailAt = -1;
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override {
    if (Writes == FailAt) {
      Writes++;
      if (processed) *processed = 0;
      return (HRESULT)0x80070070;
    }
    return CMemOutStream::Write(data, size, processed);
  }
};

TEST(CacheOutStream, SameBytesAsWritingStraightThrough) {
  for (size_t cacheSize : {(size_t)64, (size_t)4096, (size_t)1 << 16}) {
    SCOPED_TRACE(cacheSize);
    std::mt19937 rng(7);
    CMemOutStream *directSpec = new CMemOutStream;
    ComPtr<ISeekOutStream> direct = directSpec;
    CMemOutStream *realSpec = new CMemOutStream;
    ComPtr<ISeekOutStream> real = realSpec;
    // The archive begins behind bytes already there.
    for (ISeekOutStream *s : {(ISeekOutStream *)direct, (ISeekOutStream *)real}) {
      ASSERT_EQ(s->Write("stub", 4, nullptr), S_OK);
    }
    CCacheOutStream *cacheSpec = new CCacheOutStream(cacheSize);
    ComPtr<ISeekOutStream> cache = cacheSpec;
    ASSERT_EQ(cacheSpec->Init(real), S_OK);
    for (int step = 0; step < 3000; step++) {
      const unsigned what = rng() % 20;
      UInt64 a = 0, b = 0;
      if (what == 0) {
        // Back to a header written before, as a writer patches sizes.
        const Int64 to = (Int64)(rng() % (directSpec->Data.size() + 1));
        ASSERT_EQ(direct->Seek(to, STREAM_SEEK_SET, &a), S_OK);
        ASSERT_EQ(cache->Seek(to, STREAM_SEEK_SET, &b), S_OK);
      } else if (what == 1) {
        ASSERT_EQ(direct->Seek(0, STREAM_SEEK_END, &a), S_OK);
        ASSERT_EQ(cache->Seek(0, STREAM_SEEK_END, &b), S_OK);
      } else {
        const size_t n = what == 2 ? rng() % (3 * cacheSize) : rng() % 100;
        const std::string bytes = PatternBytes(n, step);
        ASSERT_EQ(direct->Write(bytes.data(), (UInt32)n, nullptr), S_OK);
        UInt32 done = 0;
        ASSERT_EQ(cache->Write(bytes.data(), (UInt32)n, &done), S_OK);
        EXPECT_EQ(done, n);
        ASSERT_EQ(direct->Seek(0, STREAM_SEEK_CUR, &a), S_OK);
        ASSERT_EQ(cache->Seek(0, STREAM_SEEK_CUR, &b), S_OK);
      }
      ASSERT_EQ(a, b);
    }
    ASSERT_EQ(cache->SetSize(directSpec->Data.size() - 3), S_OK);
    ASSERT_EQ(direct->SetSize(directSpec->Data.size() - 3), S_OK);
    EXPECT_TRUE(realSpec->Data == directSpec->Data);
  }
}

TEST(CacheOutStream, SmallWritesGoOutTogether) {
  CMemOutStream *realSpec = new CMemOutStream;
  ComPtr<ISeekOutStream> real = realSpec;
  CCacheOutStream *cacheSpec = new CCacheOutStream;
  ComPtr<ISeekOutStream> cache = cacheSpec;
  ASSERT_EQ(cacheSpec->Init(real), S_OK);
  const std::string header = PatternBytes(46, 1);
  for (int i = 0; i < 100000; i++) ASSERT_EQ(cache->Write(header.data(), (UInt32)header.size(), nullptr), S_OK);
  ASSERT_EQ(cacheSpec->Flush(), S_OK);
  EXPECT_EQ(realSpec->Data.size(), 4600000u);
  EXPECT_LE(realSpec->Writes, 2);
}

TEST(CacheOutStream, AFailedWriteIsReturnedAndKept) {
  CFailingStream *realSpec = new CFailingStream;
  realSpec->FailAt = 1;
  ComPtr<ISeekOutStream> real = realSpec;
  CCacheOutStream *cacheSpec = new CCacheOutStream(1024);
  ComPtr<ISeekOutStream> cache = cacheSpec;
  ASSERT_EQ(cacheSpec->Init(real), S_OK);
  const std::string bytes = PatternBytes(700, 2);
  EXPECT_EQ(cache->Write(bytes.data(), 700, nullptr), S_OK);
  EXPECT_EQ(cache->Write(bytes.data(), 700, nullptr), S_OK);  // the first span goes out
  EXPECT_EQ(cache->Write(bytes.data(), 700, nullptr), (HRESULT)0x80070070);
  EXPECT_EQ(cache->Write(bytes.data(), 1, nullptr), (HRESULT)0x80070070);
  EXPECT_EQ(cache->SetSize(10), (HRESULT)0x80070070);
  EXPECT_EQ(realSpec->Data.size(), 700u);
}

}  // namespace
