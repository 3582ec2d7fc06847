// Published test vectors (FIPS-197, FIPS 180, RFC 2202, RFC 6070) and the WinZip AES framing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Crc32.h"
#include "Sha1.h"
#include "ZipCipher.h"

namespace {

// Reads two hex digits at a time; an odd trailing digit is ignored.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The AES tables are built once, whichever thread comes first (this is the first test of the
// program, so the tables do not exist yet).
TEST(ZipAes, ConcurrentFirstUseGivesOneResult) {
  const uint8_t salt[16] = {1, 2, 3};
  auto run = [&](std::vector<uint8_t>* out) {
    ZipAesContext ctx;
    uint8_t v[2];
    ZipAesInit(3, reinterpret_cast<const uint8_t*>("threads"), 7, salt, v, &ctx);
    out->assign(64, 0);
    ZipAesDecrypt(out->data(), out->size(), &ctx);
  };
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back(run, &r);
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_EQ(results[0], r);
}

// The CRC-32 against zlib's: every length up to a few folding lanes at every alignment (the
// byte loop, eight bytes a step and, where the processor has it, carry-less folding), and a
// register carried across pieces.
TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data(70000);
  uint32_t x = 7;
  for (auto& b : data) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t n = 0; n < 400; ++n)
      ASSERT_EQ(uint32_t(crc32(0, data.data() + offset, uInt(n))),
                ~Crc32UpdateRegister(0xFFFFFFFFu, data.data() + offset, n))
          << offset << "+" << n;
  uint32_t reg = 0xFFFFFFFFu;
  size_t at = 0;
  // Piece sizes grow 1, 4, 13, 40, …, so the register is carried across pieces of very different
  // lengths.
  for (size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
    const size_t n = std::min(piece, data.size() - at);
    reg = Crc32UpdateRegister(reg, data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(uint32_t(crc32(0, data.data(), uInt(data.size()))), ~reg);
}

TEST(Aes, Fips197AppendixCVectors) {
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  auto plain = Hex("00112233445566778899aabbccddeeff");
  for (const Case& c : cases) {
    auto key = Hex(c.key);
    ZipAesKeySchedule schedule;
    ASSERT_EQ(0, ZipAesSetKey(key.data(), key.size(), &schedule));
    // The round-key length is 16 × (Nk + 6) bytes, where Nk is the key in 32-bit words. That gives
    // 160, 192 and 224 for 16-, 24- and 32-byte keys.
    EXPECT_EQ(16u * (key.size() / 4 + 6), schedule.length);
    uint8_t out[16];
    ASSERT_EQ(0, ZipAesEncryptBlock(plain.data(), out, &schedule));
    EXPECT_EQ(c.cipher, ToHex(out, 16)) << c.key;
  }
  // A 20-byte key is refused with 1, and a zeroed schedule, whose length is 0, makes block
  // encryption refuse with 1 as well.
  ZipAesKeySchedule bad{};
  uint8_t out[16];
  EXPECT_EQ(1, ZipAesSetKey(plain.data(), 20, &bad));
  EXPECT_EQ(1, ZipAesEncryptBlock(plain.data(), out, &bad));
}

TEST(Sha1, Fips180Vectors) {
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    // Fed in uneven pieces so the buffering between blocks is exercised.
    Sha1Context ctx;
    Sha1Init(&ctx);
    // Step sizes 1, 4, 13, 40, … mostly end in the middle of a 64-byte block.
    size_t pos = 0, step = 1;
    while (pos < c.text.size()) {
      size_t n = std::min(step, c.text.size() - pos);
      Sha1Update(&ctx, c.text.data() + pos, n);
      pos += n;
      step = step * 3 + 1;
    }
    uint8_t d[20];
    Sha1Final(&ctx, d);
    EXPECT_EQ(c.digest, ToHex(d, 20)) << c.text.size();
  }
}

TEST(HmacSha1, Rfc2202Vectors) {
  struct Case {
    std::vector<uint8_t> key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {Bytes("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const Case& c : cases) {
    // The third key is 80 bytes, longer than SHA-1's 64-byte block. Split in two calls, it has to
    // be accumulated before it is hashed down.
    HmacSha1Context h{};
    // Key in two pieces: the context accumulates it.
    size_t half = c.key.size() / 2;
    HmacSha1SetKey(c.key.data(), half, &h);
    HmacSha1SetKey(c.key.data() + half, c.key.size() - half, &h);
    HmacSha1Data(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), &h);
    uint8_t mac[20];
    HmacSha1End(mac, 20, &h);
    EXPECT_EQ(c.mac, ToHex(mac, 20));
  }
}

TEST(Pbkdf2HmacSha1, Rfc6070Vectors) {
  struct Case {
    std::string password, salt;
    uint32_t iterations;
    size_t length;
    const char* key;
  } cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
  };
  // The last case asks for 25 bytes, more than one 20-byte SHA-1 output, so a second PBKDF2 block
  // is needed.
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.length);
    Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size(),
                   reinterpret_cast<const uint8_t*>(c.salt.data()), c.salt.size(), c.iterations,
                   out.data(), out.size());
    EXPECT_EQ(c.key, ToHex(out.data(), out.size()));
  }
}

// 129 bytes exceeds kZipAesMaxPassword and 128 is accepted. Modes 0 and 4 fall outside 1..3.
TEST(ZipAes, PasswordLengthAndModeLimits) {
  uint8_t salt[16] = {1, 2, 3}, verifier[2];
  std::string pw(129, 'x');
  ZipAesContext ctx;
  EXPECT_EQ(-100, ZipAesInit(3, reinterpret_cast<const uint8_t*>(pw.data()), 129, salt, verifier, &ctx));
  EXPECT_EQ(0, ZipAesInit(3, reinterpret_cast<const uint8_t*>(pw.data()), 128, salt, verifier, &ctx));
  EXPECT_EQ(-101, ZipAesInit(0, reinterpret_cast<const uint8_t*>(pw.data()), 8, salt, verifier, &ctx));
  EXPECT_EQ(-101, ZipAesInit(4, reinterpret_cast<const uint8_t*>(pw.data()), 8, salt, verifier, &ctx));
}

// Key-stream blocks are AES(counter) with the counter little-endian from 1; pieces of any size
// give the same result as one piece, for every key length.
TEST(ZipAes, CounterModeInPiecesMatchesWholeAndTheBlockCipher) {
  const uint8_t salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  const std::string pw = "secret";
  std::vector<uint8_t> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7 + 3);
  for (uint32_t mode = 1; mode <= 3; ++mode) {
    ZipAesContext whole;
    uint8_t v1[2], v2[2];
    ASSERT_EQ(0, ZipAesInit(mode, reinterpret_cast<const uint8_t*>(pw.data()), pw.size(), salt, v1, &whole));
    std::vector<uint8_t> a = plain;
    ZipAesDecrypt(a.data(), a.size(), &whole);

    // Independent check of the first two blocks against the derived key.
    size_t k = ZipAesKeyLength(mode);
    // PBKDF2 output of 2k + 2 bytes. The first k bytes are the AES key, and the last two must
    // equal the verifier. For mode 1, k = 16, so the verifier is derived[32..33].
    std::vector<uint8_t> derived(2 * k + 2);
    Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(pw.data()), pw.size(), salt, ZipAesSaltLength(mode),
                   1000, derived.data(), derived.size());
    EXPECT_EQ(derived[2 * k], v1[0]);
    EXPECT_EQ(derived[2 * k + 1], v1[1]);
    ZipAesKeySchedule s;
    ZipAesSetKey(derived.data(), k, &s);
    for (uint8_t blockNo = 1; blockNo <= 2; ++blockNo) {
      // The counter's first byte is the block number with the rest zero: counter values 1 and 2,
      // little-endian.
      uint8_t ctr[16] = {blockNo}, ks[16];
      ZipAesEncryptBlock(ctr, ks, &s);
      for (int i = 0; i < 16; ++i) EXPECT_EQ(uint8_t(plain[(blockNo - 1) * 16 + i] ^ ks[i]), a[(blockNo - 1) * 16 + i]);
    }

    // Piece sizes of 1, 15, 16 and 17 bytes end inside, at and just past key-stream block
    // boundaries.
    for (size_t piece : {1, 15, 16, 17}) {
      ZipAesContext ctx;
      ASSERT_EQ(0, ZipAesInit(mode, reinterpret_cast<const uint8_t*>(pw.data()), pw.size(), salt, v2, &ctx));
      std::vector<uint8_t> b = plain;
      for (size_t pos = 0; pos < b.size(); pos += piece)
        ZipAesDecrypt(b.data() + pos, std::min(piece, b.size() - pos), &ctx);
      EXPECT_EQ(a, b) << "mode " << mode << " piece " << piece;
    }
  }
}

TEST(ZipAes, CounterCarriesAcrossBytes) {
  // After 255 blocks the counter's first byte wraps and carries into the second.
  const uint8_t salt[8] = {};
  uint8_t v[2];
  ZipAesContext ctx;
  ASSERT_EQ(0, ZipAesInit(1, reinterpret_cast<const uint8_t*>("p"), 1, salt, v, &ctx));
  // 256 blocks of zeros; the output is the key stream itself.
  std::vector<uint8_t> data(256 * 16, 0);
  ZipAesDecrypt(data.data(), data.size(), &ctx);
  // Block 256 (offset 255 × 16) uses counter 256, which little-endian is 0x00 then 0x01.
  uint8_t ctr[16] = {0x00, 0x01}, ks[16];
  ZipAesEncryptBlock(ctr, ks, &ctx.schedule);
  EXPECT_EQ(0, memcmp(ks, data.data() + 255 * 16, 16));
}

}  // namespace
