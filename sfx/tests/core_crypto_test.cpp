// Hashes and ciphers against their published vectors (FIPS-180, FIPS-197, RFC 2202, RFC 6070,
// SP 800-38A), and the zip and 7z decryption filters on records built here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Aes.h"
#include "core/CodecRegistry.h"
#include "core/Conversions.h"
#include "core/SevenZipAes.h"
#include "core/SfxCodecs.h"
#include "core/Sha1Hash.h"
#include "core/Sha256.h"
#include "core/ZipCrypto.h"
#include "SfxTestStreams.h"

namespace {

// Lowercase, two digits per byte.
std::string Hex(const Byte *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
std::string Hex(const std::string &s) { return Hex((const Byte *)s.data(), s.size()); }

std::string Unhex(const std::string &hex) {
  std::string s;
  // Takes two hex digits per byte; a trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
  return s;
}
const Byte *B(const std::string &s) { return (const Byte *)s.data(); }

std::string Sha1Of(const std::string &data) {
  CSha1 sha;
  sha.Update(B(data), data.size());
  Byte digest[20];
  sha.Final(digest);
  return Hex(digest, 20);
}

TEST(Sha, Fips180Vectors) {
  struct Case {
    std::string message;
    const char *sha1;
    const char *sha256;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Sha1Of(c.message), c.sha1) << c.message.size();
    // Fed in uneven pieces, so that block boundaries fall inside updates.
    CSha256 sha;
    // The pieces run 1, 4, 13, 40, 24 and so on, always between 1 and 97. The min trims the last
    // piece to what is left.
    for (size_t pos = 0, step = 1; pos < c.message.size(); pos += step, step = step * 3 % 97 + 1)
      sha.Update(B(c.message) + pos, std::min(step, c.message.size() - pos));
    Byte digest[32];
    sha.Final(digest);
    EXPECT_EQ(Hex(digest, 32), c.sha256) << c.message.size();
  }
}

TEST(Sha, HmacSha1Rfc2202) {
  struct Case {
    std::string key, data;
    const char *mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const Case &c : cases) {
    CHmacSha1 mac;
    // The 80-byte key is longer than SHA-1's 64-byte block, which exercises the hash-the-key-first
    // path.
    mac.SetKey(B(c.key), c.key.size());
    mac.Update(B(c.data), c.data.size());
    Byte out[20];
    mac.Final(out, 20);
    EXPECT_EQ(Hex(out, 20), c.mac);
  }
}

TEST(Sha, Pbkdf2Rfc6070) {
  struct Case {
    std::string password, salt;
    UInt32 iterations;
    const char *key;
  } cases[] = {
      {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case &c : cases) {
    // The key length is half the expected hex length: 20, 25 or 16 bytes. A 25-byte key needs a
    // second SHA-1 output block.
    std::vector<Byte> key(strlen(c.key) / 2);
    Pbkdf2HmacSha1(B(c.password), c.password.size(), B(c.salt), c.salt.size(), c.iterations, key.data(),
                   key.size());
    EXPECT_EQ(Hex(key.data(), key.size()), c.key) << c.password << " " << c.iterations;
  }
}

TEST(Aes, Fips197Vectors) {
  struct Case {
    const char *key, *plain, *cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case &c : cases) {
    const std::string key = Unhex(c.key), plain = Unhex(c.plain);
    CAesKey enc, dec;
    ASSERT_TRUE(AesSetEncodeKey(enc, B(key), (unsigned)key.size()));
    ASSERT_TRUE(AesSetDecodeKey(dec, B(key), (unsigned)key.size()));
    Byte out[16], back[16];
    AesEncodeBlock(enc, B(plain), out);
    EXPECT_EQ(Hex(out, 16), c.cipher);
    AesDecodeBlock(dec, out, back);
    EXPECT_EQ(Hex(back, 16), c.plain);
  }
  CAesKey key;
  // Only 16-, 24- and 32-byte keys are accepted; 20 bytes is refused.
  EXPECT_FALSE(AesSetEncodeKey(key, (const Byte *)"0123456789abcdef0123", 20));
}

TEST(Aes, CbcFilterSp800Vectors) {
  const std::string key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::string iv = Unhex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const std::string cipher = Unhex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  CAesKey enc;
  ASSERT_TRUE(AesSetEncodeKey(enc, B(key), 16));
  std::string data = plain;
  Byte chain[16];
  memcpy(chain, iv.data(), 16);
  // Encrypts 2 blocks (32 bytes) in place and advances chain.
  AesCbcEncode(enc, chain, (Byte *)data.data(), 2);
  EXPECT_EQ(Hex(data), Hex(cipher));

  ComPtr<IFilter> filter = (IFilter *)new CAesCbcDecoder;
  ComPtr<ICryptoProperties> props;
  ASSERT_EQ(filter->QueryInterface(IID_ICryptoProperties, (void **)&props), S_OK);
  // A 20-byte key and an 8-byte IV are refused before the valid ones are set.
  EXPECT_EQ(props->SetKey(B(key), 20), E_INVALIDARG);
  EXPECT_EQ(props->SetInitVector(B(iv), 8), E_INVALIDARG);
  ASSERT_EQ(props->SetKey(B(key), 16), S_OK);
  ASSERT_EQ(props->SetInitVector(B(iv), 16), S_OK);
  // The chain carries over between calls; a short call asks for a whole block.
  EXPECT_EQ(filter->Filter((Byte *)data.data(), 0), 0u);
  // Five bytes are less than a block. The filter asks for 16 and leaves data untouched, so it
  // still equals the cipher text.
  EXPECT_EQ(filter->Filter((Byte *)data.data(), 5), 16u);
  EXPECT_EQ(Hex(data), Hex(cipher));
  // From 21 bytes, only one whole block is decrypted.
  EXPECT_EQ(filter->Filter((Byte *)data.data(), 21), 16u);
  // The second block decrypts correctly only if the chain kept the first cipher block from the
  // earlier call.
  EXPECT_EQ(filter->Filter((Byte *)data.data() + 16, 16), 16u);
  EXPECT_EQ(Hex(data), Hex(plain));
}

// 7z: the key is SHA-256 over 2^power rounds of salt, password and a counter.
std::string SevenZipKey(const std::string &salt, const std::string &password, UInt32 power) {
  CSha256 sha;
  // 2^power rounds, each followed by an 8-byte little-endian round counter; power 6 makes 64
  // rounds.
  for (UInt64 i = 0; i < ((UInt64)1 << power); i++) {
    sha.Update(B(salt), salt.size());
    sha.Update(B(password), password.size());
    Byte counter[8];
    for (int k = 0; k < 8; k++) counter[k] = (Byte)(i >> (8 * k));
    sha.Update(counter, 8);
  }
  Byte key[32];
  sha.Final(key);
  return std::string((char *)key, 32);
}

TEST(SevenZipAes, PropertiesLayouts) {
  struct Case {
    std::string props;
    HRESULT result;
  } cases[] = {
      {"", S_OK},
      {"\x13", S_OK},                      // power only, no salt, zero IV
      {"\xd3", E_INVALIDARG},             // salt and IV bits but no second byte
      {"\xd3\x00\x01", E_INVALIDARG},     // one salt byte and one IV byte promised, one given
      {std::string("\x53\x01") + std::string(2, 'i'), S_OK},
      {"\x19", E_NOTIMPL},                // power 25, even without salt
      {"\x3f", E_NOTIMPL},
      {std::string("\x59\x00s", 3), E_NOTIMPL},
  };
  // The low six bits of the first byte are the power: 0x13 (19) is accepted, while 0x19 (25) and
  // 0x3F (63) give E_NOTIMPL.
  for (const Case &c : cases) {
    NCrypto::NSevenZip::CDecoder decoder;
    decoder.AddRef();
    EXPECT_EQ(decoder.SetDecoderProperties(B(c.props), (UInt32)c.props.size()), c.result) << Hex(c.props);
  }
}

TEST(SevenZipAes, DecryptsWithDerivedKeyAndCachesIt) {
  RegisterSfxCodecs();
  // Clearing first makes the cache size checked below start from zero.
  NCrypto::NSevenZip::ClearGlobalKeyCache();
  const std::string salt = "saltsalt", iv = Unhex("0f0e0d0c0b0a09080706050403020100");
  // The password is given as UTF-16LE bytes, two per character.
  const std::string password("p\0w\0", 4);  // UTF-16LE "pw"
  const UInt32 power = 6;
  const std::string key = SevenZipKey(salt, password, power);
  const std::string plain = PatternBytes(64);
  std::string cipher = plain;
  CAesKey enc;
  AesSetEncodeKey(enc, B(key), 32);
  Byte chain[16];
  memcpy(chain, iv.data(), 16);
  // Four blocks make the 64 plain bytes.
  AesCbcEncode(enc, chain, (Byte *)cipher.data(), 4);

  // Properties: power, then salt and IV sizes (8 and 16) in the second byte.
  std::string props;
  // With power 6 this writes 0xC6: 0xC0 marks salt and IV present.
  props += (char)(0xC0 | power);
  // Sizes minus one: (7 << 4) | 15 gives 0x7F.
  props += (char)(((8 - 1) << 4) | (16 - 1));
  props += salt + iv;
  for (int round = 0; round < 2; round++) {
    ComPtr<ICoder> unused;
    ComPtr<IFilter> filter;
    ComPtr<IMultiStreamCoder> unused2;
    // Decoder (fifth argument false), returned as a bare filter, not wrapped.
    ASSERT_EQ(CreateCoder(0x06F10701, filter, unused, unused2, false, false), S_OK);
    ASSERT_TRUE(filter);
    ComPtr<IDecoderSetProperties> setProps;
    ComPtr<IPasswordSink> setPassword;
    ASSERT_EQ(filter->QueryInterface(IID_IDecoderSetProperties, (void **)&setProps), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IPasswordSink, (void **)&setPassword), S_OK);
    ASSERT_EQ(setProps->SetDecoderProperties(B(props), (UInt32)props.size()), S_OK);
    ASSERT_EQ(setPassword->SetPassword(B(password), (UInt32)password.size()), S_OK);
    // Init comes after the properties and the password are set.
    ASSERT_EQ(filter->Init(), S_OK);
    std::string data = cipher;
    // All 64 bytes come back decrypted in one call.
    EXPECT_EQ(filter->Filter((Byte *)data.data(), (UInt32)data.size()), 64u);
    EXPECT_EQ(data, plain);
    // The second decoder finds the key in the process-wide cache.
    EXPECT_EQ(NCrypto::NSevenZip::GetGlobalKeyCacheSize(), 1);
  }
  NCrypto::NSevenZip::ClearGlobalKeyCache();
  EXPECT_EQ(NCrypto::NSevenZip::GetGlobalKeyCacheSize(), 0);
}

TEST(SevenZipAes, CachesStayBounded) {
  NCrypto::NSevenZip::ClearGlobalKeyCache();
  // This cache is limited to 16 records, so 40 adds drop the first 24.
  NCrypto::NSevenZip::CKeyCache cache(16);
  for (int i = 0; i < 40; i++) {
    NCrypto::NSevenZip::CKeyRecord record;
    // The bytes of i serve as a password, making every record distinct.
    record.Password.Set((const Byte *)&i, sizeof(i));
    cache.Add(record);
  }
  EXPECT_EQ(cache.Size(), 16);
  // The oldest ones are gone, the newest found.
  NCrypto::NSevenZip::CKeyRecord first, last;
  int zero = 0, newest = 39;
  first.Password.Set((const Byte *)&zero, sizeof(zero));
  last.Password.Set((const Byte *)&newest, sizeof(newest));
  EXPECT_FALSE(cache.Find(first));
  EXPECT_TRUE(cache.Find(last));
  for (int i = 0; i < 40; i++) {
    NCrypto::NSevenZip::CDecoder decoder;
    decoder.AddRef();
    const Byte props = 0;
    // A properties byte of 0 gives power 0 with no salt, so each derivation is a single round.
    decoder.SetDecoderProperties(&props, 1);
    decoder.SetPassword((const Byte *)&i, sizeof(i));
    ASSERT_EQ(decoder.Init(), S_OK);
  }
  // 40 distinct passwords go through the process-wide cache, which holds at most 32.
  EXPECT_EQ(NCrypto::NSevenZip::GetGlobalKeyCacheSize(), 32);
  NCrypto::NSevenZip::ClearGlobalKeyCache();
}

// PKWARE strong encryption: a decryption header built with the record's own rules.
struct StrongRecord {
  std::string header;  // what precedes the entry data
  std::string data;    // the entry's encrypted bytes
};

// The SHA-1 digest of the text is expanded by DeriveKey into the 32-byte key buffer.
void DeriveKeyFromText(const std::string &text, Byte *key) {
  CSha1 sha;
  sha.Update(B(text), text.size());
  Byte digest[20];
  sha.Final(digest);
  NCrypto::NStrong::DeriveKey(digest, key);
}

// Works on a copy and encrypts only whole 16-byte blocks; a shorter tail is left as it was.
std::string CbcEncrypt(const Byte *key, unsigned keySize, const std::string &iv, std::string data) {
  CAesKey enc;
  AesSetEncodeKey(enc, key, keySize);
  Byte chain[16];
  memcpy(chain, iv.data(), 16);
  AesCbcEncode(enc, chain, (Byte *)data.data(), data.size() / 16);
  return data;
}

void Put16(std::string &s, UInt32 v) {
  s += (char)v;
  s += (char)(v >> 8);
}
void Put32(std::string &s, UInt32 v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Builds the record: format 3, algorithm, key bits, flags, random size, encrypted random data, a
// zero 32-bit field, validation length 16 and encrypted validation. The header puts the IV size,
// the IV and the record length in front.
StrongRecord MakeStrong(const std::string &password, UInt32 alg, unsigned keySize, const std::string &plain,
                        UInt32 randomSize = 32, UInt32 flags = 1, UInt32 ivSize = 16) {
  const std::string iv = PatternBytes(16, 7);
  Byte master[32], fileKey[32];
  DeriveKeyFromText(password, master);
  const std::string random = PatternBytes(randomSize, 9);
  // The file key hashes the IV with the random data minus its last 16 bytes; with 32 random bytes,
  // that is the IV plus the first 16.
  DeriveKeyFromText(iv + random.substr(0, randomSize >= 16 ? randomSize - 16 : 0), fileKey);
  std::string validation = PatternBytes(12, 11);
  // Twelve pattern bytes plus their CRC-32 make one 16-byte validation block.
  Put32(validation, CrcCalc(validation.data(), 12));
  std::string record;
  Put16(record, 3);
  Put16(record, alg);
  // Key size in bits: 128, 192 or 256.
  Put16(record, keySize * 8);
  Put16(record, flags);
  Put16(record, randomSize);
  record += CbcEncrypt(master, keySize, iv, random);
  Put32(record, 0);
  Put16(record, 16);
  record += CbcEncrypt(fileKey, keySize, iv, validation);
  StrongRecord r;
  // The IV itself is always 16 bytes, so an ivSize other than 16 misstates its length.
  Put16(r.header, ivSize);
  r.header += iv;
  Put32(r.header, (UInt32)record.size());
  r.header += record;
  r.data = CbcEncrypt(fileKey, keySize, iv, plain);
  return r;
}

TEST(ZipStrongEncryption, DecryptsAndChecksPassword) {
  const std::string plain = PatternBytes(48, 3);
  for (unsigned keySize : {16u, 24u, 32u}) {
    // Each key size is paired with its own algorithm id.
    const UInt32 alg = keySize == 16 ? 0x660E : keySize == 24 ? 0x660F : 0x6610;
    const StrongRecord r = MakeStrong("secret", alg, keySize, plain);
    for (const char *password : {"secret", "wrong"}) {
      NCrypto::NStrong::CDecoder decoder;
      decoder.AddRef();
      decoder.SetPassword((const Byte *)password, (UInt32)strlen(password));
      ComPtr<CMemInStream> in = new CMemInStream(r.header);
      ASSERT_EQ(decoder.ReadHeader(in, 0, plain.size()), S_OK);
      bool ok = false;
      ASSERT_EQ(decoder.CheckPassword(ok), S_OK);
      EXPECT_EQ(ok, strcmp(password, "secret") == 0) << keySize << password;
      // A wrong password must be caught by CheckPassword, so nothing is decrypted.
      if (!ok) continue;
      std::string data = r.data;
      // The 48 plain bytes are three whole blocks, all decrypted in one call.
      EXPECT_EQ(decoder.Filter((Byte *)data.data(), (UInt32)data.size()), data.size());
      EXPECT_EQ(data, plain);
    }
  }
}

TEST(ZipStrongEncryption, RefusesOtherLayouts) {
  const std::string plain(16, 'x');
  struct Case {
    const char *what;
    StrongRecord record;
    bool failsAtHeader;
  } cases[] = {
      {"IV size 12", MakeStrong("pw", 0x6610, 32, plain, 32, 1, 12), true},
      {"DES", MakeStrong("pw", 0x6601, 32, plain), false},
      {"certificates", MakeStrong("pw", 0x6610, 32, plain, 32, 0x4001), false},
      {"no password flag", MakeStrong("pw", 0x6610, 32, plain, 32, 0), false},
      // No random data: the key derivation would read before its start.
      {"empty random data", MakeStrong("pw", 0x6610, 32, plain, 0), false},
  };
  for (Case &c : cases) {
    NCrypto::NStrong::CDecoder decoder;
    decoder.AddRef();
    decoder.SetPassword((const Byte *)"pw", 2);
    ComPtr<CMemInStream> in = new CMemInStream(c.record.header);
    // Only the IV size case fails while reading the header; the other layouts parse and are
    // refused at CheckPassword.
    const HRESULT headerResult = decoder.ReadHeader(in, 0, 16);
    if (c.failsAtHeader) {
      EXPECT_EQ(headerResult, E_NOTIMPL) << c.what;
      continue;
    }
    ASSERT_EQ(headerResult, S_OK) << c.what;
    // ok starts true, so the check proves that CheckPassword clears it.
    bool ok = true;
    EXPECT_EQ(decoder.CheckPassword(ok), E_NOTIMPL) << c.what;
    EXPECT_FALSE(ok);
  }
  // A header over 262,144 bytes.
  std::string big;
  Put16(big, 16);
  big += std::string(16, 'i');
  // The record length 0x40001 is one more than 262,144, and it is refused without any record bytes
  // following.
  Put32(big, 0x40001);
  NCrypto::NStrong::CDecoder decoder;
  decoder.AddRef();
  ComPtr<CMemInStream> in = new CMemInStream(big);
  EXPECT_EQ(decoder.ReadHeader(in, 0, 0), E_NOTIMPL);
}

TEST(ZipCryptoCipher, HeaderAndBytesRoundTrip) {
  // The cipher is its own inverse given the same password and the same plaintext feed.
  struct Enc : NCrypto::NZipCrypto::CCipher {};
  Enc enc;
  enc.SetPasswordBytes((const Byte *)"pass", 4);
  // The first 12 bytes act as the encryption header; the remaining 200 are entry data.
  std::string data = std::string(12, 'h') + PatternBytes(200);
  const std::string plain = data;
  enc.Encrypt((Byte *)data.data(), (UInt32)data.size());
  EXPECT_NE(data, plain);
  NCrypto::NZipCrypto::CDecoder decoder;
  decoder.AddRef();
  decoder.SetPassword((const Byte *)"pass", 4);
  // The header goes through ReadHeader and the rest through Filter, so the cipher state must carry
  // over from one to the other.
  ComPtr<CMemInStream> in = new CMemInStream(data.substr(0, 12));
  ASSERT_EQ(decoder.ReadHeader(in), S_OK);
  std::string rest = data.substr(12);
  EXPECT_EQ(decoder.Filter((Byte *)rest.data(), (UInt32)rest.size()), rest.size());
  EXPECT_EQ(rest, plain.substr(12));
  // A short header is a read failure, not a crash.
  ComPtr<CMemInStream> shortIn = new CMemInStream("abc");
  // Three bytes are fewer than the 12 the header needs.
  EXPECT_EQ(decoder.ReadHeader(shortIn), S_FALSE);
}

TEST(WinZipAes, KeyModesAndPasswordLimits) {
  NCrypto::NWzAes::CDecoder decoder;
  decoder.AddRef();
  struct Case {
    std::string props;
    HRESULT result;
  } cases[] = {{"\x01", S_OK}, {"\x03", S_OK}, {"\x00", E_INVALIDARG}, {"\x04", E_INVALIDARG}, {"\x01\x01", E_INVALIDARG}};
  for (const Case &c : cases)
    EXPECT_EQ(decoder.SetDecoderProperties(B(c.props), (UInt32)c.props.size()), c.result) << Hex(c.props);
  const std::string longPassword(100, 'p');
  // 100 bytes are refused and 99 accepted.
  EXPECT_EQ(decoder.SetPassword(B(longPassword), 100), E_INVALIDARG);
  EXPECT_EQ(decoder.SetPassword(B(longPassword), 99), S_OK);
  // Mode 1 uses an 8-byte salt and mode 3 a 16-byte salt.
  EXPECT_EQ(NCrypto::NWzAes::SaltSizeOfMode(1), 8u);
  EXPECT_EQ(NCrypto::NWzAes::SaltSizeOfMode(3), 16u);
}

}  // namespace
