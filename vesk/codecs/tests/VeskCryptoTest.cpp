// Entry decryption over real archives made at test time by zip and 7zz.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>

#include "CodecTestSupport.h"
#include "VeskCrypto.h"

using namespace codecs_test;
using namespace testsupport;

namespace {

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(ZlibInflateRaw(packed, &out));
  return out;
}

int EncryptionCode(const ZipEntry& e) {
  if (!(e.flags & 1)) return VESK_ENC_NONE;
  switch (e.aesStrength) {
    case 1: return VESK_ENC_AES128;
    case 2: return VESK_ENC_AES192;
    case 3: return VESK_ENC_AES256;
    default: return VESK_ENC_ZIPCRYPTO;
  }
}

VeskItemInfo ItemOf(const ZipEntry& e) {
  VeskItemInfo item{};
  item.encryption = EncryptionCode(e);
  item.crc = e.crc;
  item.checkByte = (e.flags & 8) ? BYTE(e.dosDateTime >> 8) : BYTE(e.crc >> 24);
  item.packedSize = e.packedSize;
  return item;
}

struct Extracted {
  BOOL init = 0, finish = 0;
  VeskError error = 0;
  std::vector<uint8_t> data;
};

// Decrypts one entry as the reader base does: Init, Decrypt over the packed bytes in pieces,
// Finish; then decodes stored or Deflate data.
Extracted Extract(MemInStream& in, const ZipEntry& e, CVeskCrypto& crypto, size_t piece,
                  bool viaFilter = false) {
  Extracted r;
  VeskItemInfo item = ItemOf(e);
  in.Seek(int64_t(e.dataOffset), 0);
  crypto.Prepare(item.encryption, &in);
  int64_t remaining = int64_t(e.packedSize);
  r.init = crypto.Init(&item, &in, &remaining);
  r.error = crypto.GetError();
  if (!r.init) return r;
  std::vector<uint8_t> packed;
  if (viaFilter) in.SetStreamFilter(&crypto);
  while (remaining > 0) {
    size_t n = size_t(std::min<int64_t>(remaining, int64_t(piece)));
    std::vector<uint8_t> chunk(n);
    EXPECT_TRUE(in.ReadExact(chunk.data(), int64_t(n)));
    if (!viaFilter) crypto.Decrypt(chunk.data(), n);
    packed.insert(packed.end(), chunk.begin(), chunk.end());
    remaining -= int64_t(n);
  }
  in.SetStreamFilter(nullptr);
  r.finish = crypto.Finish();
  r.error = crypto.GetError();
  r.data = e.method == 8 ? Inflate(packed) : packed;
  return r;
}

class VeskCryptoArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("zip") || !HaveTool("7zz")) GTEST_SKIP() << "zip and 7zz are needed";
    files_["big.txt"] = SampleData(150000, 1);
    files_["small.bin"] = SampleData(37, 2);
    files_["one.bin"] = {0x42};
    for (auto& [name, data] : files_) WriteFileBytes(dir_ / name, Text(data));
  }

  std::vector<uint8_t> Make(const std::string& command) {
    std::filesystem::remove(dir_ / "t.zip");
    EXPECT_EQ(0, RunIn(dir_.path(), command)) << command;
    return Bytes(ReadFileBytes(dir_ / "t.zip"));
  }

  ScratchDir dir_;
  std::map<std::string, std::vector<uint8_t>> files_;
};

TEST_F(VeskCryptoArchives, RealEntriesDecryptByteIdentical) {
  struct Case {
    const char* command;
    int code;
  } cases[] = {
      {"zip -q -e -P 'Pa$$w0rd' t.zip big.txt small.bin one.bin", VESK_ENC_ZIPCRYPTO},
      {"zip -q -0 -e -P 'Pa$$w0rd' t.zip big.txt small.bin one.bin", VESK_ENC_ZIPCRYPTO},
      {"7zz a -tzip -mem=ZipCrypto -p'Pa$$w0rd' t.zip big.txt small.bin one.bin", VESK_ENC_ZIPCRYPTO},
      {"7zz a -tzip -mem=AES128 -p'Pa$$w0rd' t.zip big.txt small.bin one.bin", VESK_ENC_AES128},
      {"7zz a -tzip -mem=AES192 -p'Pa$$w0rd' t.zip big.txt small.bin one.bin", VESK_ENC_AES192},
      {"7zz a -tzip -mem=AES256 -p'Pa$$w0rd' t.zip big.txt small.bin one.bin", VESK_ENC_AES256},
      {"7zz a -tzip -mx0 -mem=AES256 -p'Pa$$w0rd' t.zip big.txt small.bin one.bin", VESK_ENC_AES256},
  };
  for (const Case& c : cases) {
    MemInStream in(Make(c.command));
    auto entries = ListZip(in.Data());
    ASSERT_EQ(3u, entries.size()) << c.command;
    CVeskCrypto crypto;
    crypto.SetPassword("Pa$$w0rd");
    for (const ZipEntry& e : entries) {
      ASSERT_EQ(c.code, EncryptionCode(e)) << c.command << " " << e.name;
      for (size_t piece : {size_t(1), size_t(17), size_t(4096)}) {
        if (piece == 1 && e.packedSize > 5000) continue;
        Extracted r = Extract(in, e, crypto, piece, piece == 17);
        ASSERT_TRUE(r.init) << c.command << " " << e.name << " error " << r.error;
        EXPECT_TRUE(r.finish) << c.command << " " << e.name << " error " << r.error;
        EXPECT_TRUE(r.data == files_[e.name]) << c.command << " " << e.name << " piece " << piece;
        if (e.crc) {
          EXPECT_EQ(e.crc, uint32_t(crc32(0, r.data.data(), uInt(r.data.size()))));
        }
      }
    }
  }
}

TEST_F(VeskCryptoArchives, MissingOrWrongPasswordIsRefused) {
  for (const char* command : {"zip -q -e -P right t.zip big.txt",
                              "7zz a -tzip -mem=AES192 -pright t.zip big.txt",
                              "7zz a -tzip -mem=AES256 -pright t.zip big.txt"}) {
    MemInStream in(Make(command));
    auto entries = ListZip(in.Data());
    ASSERT_EQ(1u, entries.size());
    CVeskCrypto crypto;
    Extracted none = Extract(in, entries[0], crypto, 4096);
    EXPECT_FALSE(none.init);
    EXPECT_EQ(VESK_E_NO_PASSWORD, none.error) << command;
    // A wrong password passes ZipCrypto's one-byte check by chance in 1 case in 256 (zip makes a
    // new random header every run), AES's two-byte verifier in 1 in 65,536: of a few wrong ones,
    // nearly all are refused, and each refused one as a wrong password.
    int refused = 0;
    for (const char* guess : {"wrong", "wrong2", "wrong3", "wrong4"}) {
      crypto.SetPassword(guess);
      VeskItemInfo item = ItemOf(entries[0]);
      in.Seek(int64_t(entries[0].dataOffset), 0);
      crypto.Prepare(item.encryption, &in);
      int64_t remaining = int64_t(entries[0].packedSize);
      if (crypto.Init(&item, &in, &remaining)) continue;
      EXPECT_EQ(VESK_E_WRONG_PASSWORD, crypto.GetError()) << command << " " << guess;
      refused++;
    }
    EXPECT_GE(refused, 3) << command;
    crypto.SetPassword("right");
    EXPECT_TRUE(Extract(in, entries[0], crypto, 4096).finish) << command;
  }
}

TEST_F(VeskCryptoArchives, AlteredAesDataFailsAuthentication) {
  MemInStream in(Make("7zz a -tzip -mx0 -mem=AES256 -pright t.zip big.txt"));
  auto entries = ListZip(in.Data());
  ASSERT_EQ(1u, entries.size());
  in.Data()[entries[0].dataOffset + 18 + 1000] ^= 0x01;  // past salt and verifier
  CVeskCrypto crypto;
  crypto.SetPassword("right");
  Extracted r = Extract(in, entries[0], crypto, 4096);
  EXPECT_TRUE(r.init);
  EXPECT_FALSE(r.finish);
  EXPECT_EQ(VESK_E_READ, r.error);
}

TEST_F(VeskCryptoArchives, TruncatedEntryIsAReadError) {
  MemInStream in(Make("7zz a -tzip -mem=AES128 -pright t.zip one.bin"));
  auto entries = ListZip(in.Data());
  ASSERT_EQ(1u, entries.size());
  ZipEntry e = entries[0];
  e.packedSize = 11;  // less than salt + verifier + code
  CVeskCrypto crypto;
  crypto.SetPassword("right");
  Extracted r = Extract(in, e, crypto, 4096);
  EXPECT_FALSE(r.init);
  EXPECT_EQ(VESK_E_READ, r.error);
}

TEST(VeskCrypto, LongPasswordsFailAesButNotZipCrypto) {
  std::string longPw(129, 'p');
  CVeskCrypto crypto;
  crypto.SetPassword(longPw.c_str());
  const uint8_t salt[16] = {}, verifier[2] = {};
  EXPECT_FALSE(crypto.CheckAesHeader(salt, 16, verifier));
  EXPECT_FALSE(crypto.CheckAesHeader(salt, 10, verifier));

  // A ZipCrypto header encrypted here, with the key schedule run over the plain bytes,
  // passes the check byte.
  uint8_t plain[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xAB}, header[12];
  {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    const uint32_t* t = reinterpret_cast<const uint32_t*>(get_crc_table());
    for (char ch : longPw) {
      k0 = (k0 >> 8) ^ t[(k0 ^ uint8_t(ch)) & 0xFF];
      k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
      k2 = (k2 >> 8) ^ t[(k2 ^ (k1 >> 24)) & 0xFF];
    }
    for (int i = 0; i < 12; ++i) {
      uint32_t x = (k2 & 0xFFFF) | 2;
      header[i] = uint8_t(plain[i] ^ ((x * (x ^ 1)) >> 8));
      k0 = (k0 >> 8) ^ t[(k0 ^ plain[i]) & 0xFF];
      k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
      k2 = (k2 >> 8) ^ t[(k2 ^ (k1 >> 24)) & 0xFF];
    }
  }
  MemInStream in(std::vector<uint8_t>(header, header + 12));
  VeskItemInfo item{};
  item.encryption = VESK_ENC_ZIPCRYPTO;
  item.checkByte = 0xAB;
  crypto.Prepare(VESK_ENC_ZIPCRYPTO, &in);
  int64_t remaining = 12;
  EXPECT_TRUE(crypto.Init(&item, &in, &remaining));
  EXPECT_EQ(0, remaining);
}

TEST(VeskCrypto, UnsupportedCodesAndPasswordHandling) {
  CVeskCrypto crypto;
  EXPECT_FALSE(crypto.HasPassword());
  crypto.SetPassword("x");
  MemInStream in({});
  int64_t remaining = 100;
  for (int code : {8, 9, 153}) {
    crypto.Prepare(code, &in);
    EXPECT_FALSE(crypto.Init(nullptr, &in, &remaining));
    EXPECT_EQ(VESK_E_ENCRYPTION, crypto.GetError()) << code;
  }
  std::string huge(600, 'q');
  crypto.SetPassword(huge.c_str());
  EXPECT_EQ(511u, strlen(crypto.GetPassword()));
  crypto.SetPassword("");
  EXPECT_FALSE(crypto.HasPassword());
  crypto.SetPassword("abc");
  crypto.ClearPassword();
  EXPECT_FALSE(crypto.HasPassword());
}

// Records kept by the reader (codes 5, 6, 7): built here from the same primitives.
TEST(VeskCrypto, KeptRecordsCheckPasswordAndAuthentication) {
  const char* pw = "kept";
  for (int code : {VESK_ENC_AES128_KEPT, VESK_ENC_AES256_KEPT}) {
    uint32_t mode = code == VESK_ENC_AES128_KEPT ? 1 : 3;
    size_t saltLength = ZipAesSaltLength(mode);
    std::vector<uint8_t> record(saltLength + 12);
    for (size_t i = 0; i < saltLength; ++i) record[i] = uint8_t(i * 13);
    ZipAesContext enc;
    ASSERT_EQ(0, ZipAesInit(mode, reinterpret_cast<const uint8_t*>(pw), 4, record.data(), &record[saltLength], &enc));
    std::vector<uint8_t> plain = SampleData(3000, 7), cipher = plain;
    ZipAesDecrypt(cipher.data(), cipher.size(), &enc);  // counter mode: same both ways
    HmacSha1Data(cipher.data(), cipher.size(), &enc.hmac);
    HmacSha1End(&record[saltLength + 2], 10, &enc.hmac);

    for (bool tamper : {false, true}) {
      CVeskCrypto crypto;
      crypto.SetPassword(pw);
      crypto.Prepare(code, nullptr);
      crypto.SetEncryptionRecord(record.data(), record.size());
      int64_t remaining = int64_t(cipher.size());
      ASSERT_TRUE(crypto.Init(nullptr, nullptr, &remaining));
      EXPECT_EQ(int64_t(cipher.size()), remaining);
      std::vector<uint8_t> data = cipher;
      if (tamper) data[100] ^= 4;
      crypto.Filter(data.data(), data.size());
      EXPECT_EQ(!tamper, bool(crypto.Finish())) << code;
      if (!tamper) {
        EXPECT_EQ(plain, data);
      }
    }
    CVeskCrypto wrong;
    wrong.SetPassword("nope");
    wrong.Prepare(code, nullptr);
    wrong.SetEncryptionRecord(record.data(), record.size());
    int64_t remaining = 0;
    EXPECT_FALSE(wrong.Init(nullptr, nullptr, &remaining));
    EXPECT_EQ(VESK_E_WRONG_PASSWORD, wrong.GetError());
    CVeskCrypto shortRecord;
    shortRecord.SetPassword(pw);
    shortRecord.Prepare(code, nullptr);
    shortRecord.SetEncryptionRecord(record.data(), 10);
    EXPECT_FALSE(shortRecord.Init(nullptr, nullptr, &remaining));
    EXPECT_EQ(VESK_E_READ, shortRecord.GetError());
  }
}

}  // namespace

#include "VeskEntryCrypto.h"

namespace {

// The reader base's view: Init with the base's password, decrypt, Finish.
TEST_F(VeskCryptoArchives, EntryCryptoForTheReaderBase) {
  MemInStream in(Make("7zz a -tzip -mem=AES256 -pbase t.zip small.bin"));
  auto entries = ListZip(in.Data());
  ASSERT_EQ(1u, entries.size());
  std::unique_ptr<IVeskEntryCrypto> crypto = CreateZipEntryCrypto();
  for (int code = 0; code <= 9; ++code) EXPECT_EQ(code >= 1 && code <= 7, bool(crypto->Supports(code)));
  VeskItemInfo item = ItemOf(entries[0]);
  for (const char* pw : {"nope", "base"}) {
    in.Seek(int64_t(entries[0].dataOffset), 0);
    int64_t remaining = int64_t(entries[0].packedSize);
    BOOL ok = crypto->Init(&item, &in, &remaining, pw);
    if (std::string(pw) == "nope") {
      EXPECT_FALSE(ok);
      EXPECT_EQ(VESK_E_WRONG_PASSWORD, crypto->GetError());
      continue;
    }
    ASSERT_TRUE(ok);
    std::vector<uint8_t> data(static_cast<size_t>(remaining));
    ASSERT_TRUE(in.ReadExact(data.data(), remaining));
    crypto->Decrypt(data.data(), data.size());
    EXPECT_TRUE(crypto->Finish());
    EXPECT_TRUE((entries[0].method == 8 ? Inflate(data) : data) == files_["small.bin"]);
  }
}

}  // namespace
