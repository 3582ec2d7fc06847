// Real archives from other producers (read in place from the shared samples folder): WinZip
// AES, traditional encryption (with data descriptors) and Deflate64 entries decode to their stored CRC-32 and size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <memory>

#include "Inflate.h"
#include "CodecTestSupport.h"
#include "VeskCrypto.h"

using namespace codecs_test;
using namespace testsupport;

namespace {

const std::string kSamples = FoundSamples();

int SinkAppend(void* ctx, const uint8_t* data, uint32_t n) {
  static_cast<std::vector<uint8_t>*>(ctx)->insert(static_cast<std::vector<uint8_t>*>(ctx)->end(), data, data + n);
  return 0;
}

struct Feed {
  const std::vector<uint8_t>* data;
  size_t pos;
  std::vector<uint8_t>* out;
};

int FeedByte(void* ctx) {
  auto* f = static_cast<Feed*>(ctx);
  return f->pos < f->data->size() ? (*f->data)[f->pos++] : -1;
}

int FeedFlush(void* ctx, const uint8_t* data, uint32_t n) {
  return SinkAppend(static_cast<Feed*>(ctx)->out, data, n);
}

bool Unpack(uint16_t method, const std::vector<uint8_t>& packed, std::vector<uint8_t>* out) {
  out->clear();
  if (method == 0) {
    *out = packed;
    return true;
  }
  if (method == 8) return ZlibInflateRaw(packed, out);
  if (method == 9) {
    Feed feed{&packed, 0, out};
    auto window = std::make_unique<uint8_t[]>(kInflateWindowAlloc);
    InflateState st;
    InflateInit(&st, &feed, FeedByte, FeedFlush, window.get(), true);
    bool final = false;
    int rc = 0;
    while (!final && rc == 0) rc = InflateBlock(&st, &final);
    if (rc == 0) rc = InflateFlushWindow(&st);
    bool overran = InflateOverran(&st);
    InflateRelease(&st);
    return rc == 0 && !overran;
  }
  return false;
}

TEST(Samples, EncryptedAndDeflate64EntriesFromOtherProducers) {
  SKIP_WITHOUT_SAMPLES("");
  struct Case {
    const char* file;
    const char* password;
  } cases[] = {
      {"zip-aes/test_read_format_zip_winzip_aes128.zip", "password"},
      {"zip-aes/test_read_format_zip_winzip_aes256.zip", "password"},
      {"zip-aes/test_read_format_zip_winzip_aes256_stored.zip", "password"},
      {"zip-aes/Zip.deflate.WinzipAES.zip", "test"},
      {"zip-aes/test_read_format_zip_traditional_encryption_data.zip", "12345678"},
      {"zip-deflate64/COMPRESS-380.zip", nullptr},
      {"zip-deflate64/lorem-ipsum-deflate64.zip", nullptr},
      {"zip-deflate64/Zip.deflate64.zip", nullptr},
  };
  for (const Case& c : cases) {
    std::string path = kSamples + c.file;
    if (!std::filesystem::exists(path)) {
      ADD_FAILURE() << "missing sample " << path;
      continue;
    }
    MemInStream in(Bytes(ReadFileBytes(path)));
    auto entries = ListZip(in.Data());
    int decoded = 0;
    for (const ZipEntry& e : entries) {
      if (e.unpackedSize == 0) continue;  // folders
      int code = !(e.flags & 1) ? 0 : e.aesStrength ? e.aesStrength + 1 : VESK_ENC_ZIPCRYPTO;
      VeskItemInfo item{};
      item.encryption = code;
      item.crc = e.crc;
      item.checkByte = (e.flags & 8) ? BYTE(e.dosDateTime >> 8) : BYTE(e.crc >> 24);
      in.Seek(int64_t(e.dataOffset), 0);
      int64_t remaining = int64_t(e.packedSize);
      CVeskCrypto crypto;
      if (c.password) crypto.SetPassword(c.password);
      crypto.Prepare(code, &in);
      if (code) {
        ASSERT_TRUE(crypto.Init(&item, &in, &remaining)) << c.file << " " << e.name << " " << crypto.GetError();
      }
      std::vector<uint8_t> packed(static_cast<size_t>(remaining));
      ASSERT_TRUE(in.ReadExact(packed.data(), remaining));
      crypto.Decrypt(packed.data(), packed.size());
      EXPECT_TRUE(crypto.Finish()) << c.file << " " << e.name;
      std::vector<uint8_t> out;
      EXPECT_TRUE(Unpack(e.method, packed, &out)) << c.file << " " << e.name << " method " << e.method;
      EXPECT_EQ(e.unpackedSize, out.size()) << c.file << " " << e.name;
      if (e.crc) {
        EXPECT_EQ(e.crc, uint32_t(crc32(0, out.data(), uInt(out.size())))) << c.file << " " << e.name;
      }
      ++decoded;
    }
    EXPECT_GT(decoded, 0) << c.file;
  }
}

}  // namespace
