// Property values and parsers, progress relays, SDK adapters and conversions.
#include <gtest/gtest.h>

#include <string>

#include "SfxTestStreams.h"
#include "core/Conversions.h"
#include "core/ExceptionResult.h"
#include "core/InBuffer.h"
#include "core/OutBuffer.h"
#include "core/Progress.h"
#include "core/PropValue.h"
#include "core/SdkWrap.h"

namespace {

// Each assignment replaces the held value and its vt.
TEST(SfxPropValue, TypesAndClearing) {
  CPropValue v(u"text");
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(v.bstrVal), 4u);
  v = (UInt32)7;  // the text is freed first (the sanitizer build sees a leak otherwise)
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 7u);
  v = true;
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  v = (UInt64)1 << 40;
  EXPECT_EQ(v.vt, VT_UI8);
  v = "\xC4\x41";  // each byte widened
  ASSERT_EQ(v.vt, VT_BSTR);
  // Each byte is widened to one UTF-16 unit with no UTF-8 decoding, so 0xC4 becomes 0x00C4. The
  // length is 2, with a terminator at index 2.
  EXPECT_EQ(v.bstrVal[0], 0xC4);
  EXPECT_EQ(v.bstrVal[1], 0x41);
  EXPECT_EQ(v.bstrVal[2], 0);
  EXPECT_EQ(SysStringLen(v.bstrVal), 2u);

  // The copy owns its own string, not the original's pointer.
  CPropValue copy(v);
  EXPECT_NE(copy.bstrVal, v.bstrVal);
  PROPVARIANT out;
  out.vt = VT_EMPTY;
  // Detach moves the value into out and leaves the source VT_EMPTY. The receiver then owns the
  // string and frees it with VariantClear.
  ASSERT_EQ(copy.Detach(&out), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);
  EXPECT_EQ(out.vt, VT_BSTR);
  VariantClear(&out);
  FILETIME ft{1, 2};
  v = ft;
  EXPECT_EQ(v.vt, VT_FILETIME);
  v.Clear();
  EXPECT_EQ(v.vt, VT_EMPTY);
}

// A B, K or M suffix (either case) scales the number, and a bare number is a power of two: "20"
// gives 1 << 20. The result must fit 32 bits, so 4095M passes while 4096M and 4194304K, both 1 <<
// 32, fail. "32" also fails as 1 << 32. Two-letter suffixes, G, a bare suffix and empty text are
// refused.
TEST(SfxPropValue, ParseSizeText) {
  struct Case {
    const WChar *text;
    HRESULT res;
    UInt32 value;
  } cases[] = {
      {u"64M", S_OK, 67108864}, {u"64m", S_OK, 67108864}, {u"4096M", E_INVALIDARG, 0},
      {u"4095M", S_OK, 4095u << 20}, {u"20", S_OK, 1048576}, {u"32", E_INVALIDARG, 0},
      {u"10KB", E_INVALIDARG, 0}, {u"100B", S_OK, 100}, {u"4194303K", S_OK, 4194303u << 10},
      {u"4194304K", E_INVALIDARG, 0}, {u"K", E_INVALIDARG, 0}, {u"", E_INVALIDARG, 0},
      {u"99999999999B", E_INVALIDARG, 0}, {u"1G", E_INVALIDARG, 0},
  };
  for (const Case &c : cases) {
    UInt32 v = 0;
    EXPECT_EQ(ParseSizeText(UString(c.text), v), c.res) << (int)c.text[0];
    if (c.res == S_OK) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(SfxPropValue, BoolThreadsAndNumbers) {
  struct Case {
    const WChar *text;
    bool ok, value;
  } cases[] = {{u"", true, true}, {u"on", true, true}, {u"ON", true, true}, {u"+", true, true},
               {u"off", true, false}, {u"-", true, false}, {u"yes", false, false}, {u"1", false, false}};
  for (const Case &c : cases) {
    // Starts v at the opposite of the expected value, so a pass proves the parser wrote it.
    bool v = !c.value;
    EXPECT_EQ(StringToBool(UString(c.text), v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }

  CPropValue empty;
  UInt32 n = 0;
  // Text, when present, decides the count. Otherwise a UInt32 property is used, false gives 1, and
  // an empty property gives the default passed in, here 8.
  EXPECT_EQ(ParseThreadsProperty(UString(u"4"), empty, 8, n), S_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(ParseThreadsProperty(UString(u"4x"), empty, 8, n), E_INVALIDARG);
  EXPECT_EQ(ParseThreadsProperty(UString(), CPropValue((UInt32)3), 8, n), S_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(ParseThreadsProperty(UString(), CPropValue(false), 8, n), S_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(ParseThreadsProperty(UString(), empty, 8, n), S_OK);
  EXPECT_EQ(n, 8u);

  EXPECT_EQ(ParsePropertyValue(UString(u"12"), empty, n), S_OK);
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(ParsePropertyValue(UString(u"1a"), empty, n), E_INVALIDARG);
  EXPECT_EQ(ParsePropertyValue(UString(), CPropValue((UInt32)5), n), S_OK);
  EXPECT_EQ(n, 5u);
  // A bool is refused where a number is required.
  EXPECT_EQ(ParsePropertyValue(UString(), CPropValue(true), n), E_INVALIDARG);

  // A number is taken as a power of two, 24 giving 1 << 24. Text goes through the size parser.
  EXPECT_EQ(ParseDictionaryProperty(UString(), CPropValue((UInt32)24), n), S_OK);
  EXPECT_EQ(n, 1u << 24);
  EXPECT_EQ(ParseDictionaryProperty(UString(), CPropValue(u"1M"), n), S_OK);
  EXPECT_EQ(n, 1u << 20);

  // Returns how many characters it used, stopping at the first non-digit. A value past 32 bits
  // returns 0 and leaves n at 0.
  EXPECT_EQ(ParseStringToUInt32(UString(u"4294967295x"), n), 10);
  EXPECT_EQ(n, 0xFFFFFFFFu);
  EXPECT_EQ(ParseStringToUInt32(UString(u"4294967296"), n), 0);
  EXPECT_EQ(n, 0u);
}

TEST(SfxConversions, Utf8WithSurrogates) {
  UString u;
  // A four-byte sequence becomes the surrogate pair D83D DE00, and converting back restores the
  // same bytes.
  ASSERT_TRUE(ConvertUTF8ToUnicode(AString("\xF0\x9F\x98\x80"), u));
  ASSERT_EQ(u.Length(), 2);
  EXPECT_EQ(u[0], 0xD83D);
  EXPECT_EQ(u[1], 0xDE00);
  AString back;
  ASSERT_TRUE(ConvertUnicodeToUTF8(u, back));
  EXPECT_EQ(back, AString("\xF0\x9F\x98\x80"));

  // Two- and three-byte sequences each map to a single unit.
  ASSERT_TRUE(ConvertUTF8ToUnicode(AString("a\xC3\xA9\xED\x95\x9C"), u));
  EXPECT_EQ(u, UString(u"a\u00E9\uD55C"));

  EXPECT_FALSE(ConvertUTF8ToUnicode(AString("ab\x80"), u));  // a lead byte 0x80..0xBF fails
  EXPECT_EQ(u, UString(u"ab"));                              // with the text so far
  // The F7 lead byte decodes above U+10FFFF, so it is refused.
  EXPECT_FALSE(ConvertUTF8ToUnicode(AString("\xF7\xBF\xBF\xBF"), u));  // past U+10FFFF

  // A high surrogate followed by something other than a low surrogate fails, and so does a low
  // surrogate with no high one before it.
  const WChar lone[] = {'x', 0xD800, 'y', 0};
  EXPECT_FALSE(ConvertUnicodeToUTF8(UString(lone), back));
  const WChar lowFirst[] = {0xDC00, 0};
  EXPECT_FALSE(ConvertUnicodeToUTF8(UString(lowFirst), back));
}

TEST(SfxConversions, CodePagesThroughIconv) {
  // "한글" in code page 949.
  const UString u = MultiByteToUnicodeString(AString("\xC7\xD1\xB1\xDB"), 949);
  EXPECT_EQ(u, UString(u"\uD55C\uAE00"));
  EXPECT_EQ(UnicodeToMultiByteDefault(u, 949), AString("\xC7\xD1\xB1\xDB"));
  // Code page 437 maps the byte 0x81 to U+00FC.
  EXPECT_EQ(MultiByteToUnicodeString(AString("\x81"), 437), UString(u"\u00FC"));
  bool usedDefault = false;
  // A character the code page lacks is replaced by the default '_', and usedDefault reports it.
  EXPECT_EQ(UnicodeToMultiByte(UString(u"a\uD55C"), 437, '_', usedDefault), AString("a_"));
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(MultiByteToUnicodeString(AString(""), 949), UString(u""));
  // An unknown code page throws an int. The exceptions case below shows this value falling through
  // to the default result.
  try {
    MultiByteToUnicodeString(AString("x"), 12345);
    FAIL();
  } catch (int e) {
    EXPECT_EQ(e, 0x44E74);
  }
}

// Digits are lowercase and any base up to 36 is allowed. Base 37 gives an empty string.
TEST(SfxConversions, Numbers) {
  char s[80];
  ConvertUInt64ToString(255, s, 16);
  EXPECT_STREQ(s, "ff");
  ConvertUInt64ToString(5, s, 2);
  EXPECT_STREQ(s, "101");
  ConvertUInt64ToString(35, s, 36);
  EXPECT_STREQ(s, "z");
  ConvertUInt64ToString(5, s, 37);
  EXPECT_STREQ(s, "");
  WChar w[32];
  // The largest UInt64 prints all 20 digits.
  ConvertUInt64ToStringW(18446744073709551615ull, w);
  EXPECT_EQ(UString(w), UString(u"18446744073709551615"));
  // The hex form is uppercase and padded to an even digit count, so 0xABC gives "0ABC" and 0 gives
  // "00".
  EXPECT_EQ(ConvertUInt64ToHexW(0xABC), UString(u"0ABC"));
  EXPECT_EQ(ConvertUInt64ToHexW(0), UString(u"00"));
}

TEST(SfxConversions, DosAndFileTimes) {
  // 2021-06-15 13:45:30 as a DOS time.
  const UInt32 dos = ((41u << 9 | 6u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u);
  const FILETIME ft = DosTimeToFileTime(dos);
  const UInt64 v = ((UInt64)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
  // FILETIME counts 100 ns units. Dividing by 10^7 gives seconds, and subtracting the gap between
  // the FILETIME and Unix epochs gives Unix seconds. The equality shows that no time-zone offset
  // is applied.
  EXPECT_EQ(v / 10000000 - 11644473600ull, 1623764730ull);  // the same fields as a Unix time
  UInt32 back = 0;
  EXPECT_TRUE(FileTimeToDosTime(ft, back));
  EXPECT_EQ(back, dos);

  const FILETIME before1980 = UnixTimeToFileTime(100);
  EXPECT_FALSE(FileTimeToDosTime(before1980, back));
  // A time before the DOS range fails and yields the lowest DOS value: date 0x0021 is month 1, day
  // 1, year 0, and the time is 0.
  EXPECT_EQ(back, 0x00210000u);
  const FILETIME far{0, 0x03000000};
  EXPECT_FALSE(FileTimeToDosTime(far, back));
  // A time past the range fails and yields the highest value: 0xFF9F is year 127, month 12, day
  // 31, and 0xBF7D is 23:59 with 29 two-second units.
  EXPECT_EQ(back, 0xFF9FBF7Du);

  const FILETIME unix0 = UnixTimeToFileTime(0);
  // Unix time 0 equals the epoch gap of 11644473600 seconds times 10^7.
  EXPECT_EQ(((UInt64)unix0.dwHighDateTime << 32) | unix0.dwLowDateTime, 116444736000000000ull);
  EXPECT_GE(GetNumberOfProcessors(), 1u);
}

TEST(SfxConversions, Crc32) {
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(CrcCalc("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CrcCalc("", 0), 0u);
  const std::string data = PatternBytes(1000, 3);
  UInt32 crc = CRC_INIT_VAL;
  crc = CrcUpdate(crc, data.data(), 333);
  crc = CrcUpdate(crc, data.data() + 333, 667);
  // Updating over two pieces from CRC_INIT_VAL and taking the digest must match a one-shot
  // CrcCalc.
  EXPECT_EQ(CRC_GET_DIGEST(crc), CrcCalc(data.data(), data.size()));
}

// Records the last values it receives. WithRatio decides whether QueryInterface offers
// IRatioProgress. Result is what SetCompleted returns, so a caller can be made to see an abort.
class CRecordingProgress : public IProgress, public IRatioProgress, public CUnknownImp {
 public:
  UInt64 Completed = 0;
  UInt64 RatioIn = 0, RatioOut = 0;
  bool WithRatio = true;
  HRESULT Result = S_OK;
  virtual ~CRecordingProgress() = default;
  HRESULT QueryInterface(REFIID iid, void **out) override {
    if (iid == IID_IUnknown) *out = (IProgress *)this;
    else if (iid == IID_IRatioProgress && WithRatio) *out = (IRatioProgress *)this;
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++_refCount; }
  ULONG Release() override {
    const ULONG n = --_refCount;
    if (n == 0) delete this;
    return n;
  }
  HRESULT SetTotal(UInt64) override { return S_OK; }
  HRESULT SetCompleted(const UInt64 *v) override {
    if (v) Completed = *v;
    return Result;
  }
  HRESULT SetRatioInfo(const UInt64 *in, const UInt64 *out) override {
    if (in) RatioIn = *in;
    if (out) RatioOut = *out;
    return S_OK;
  }
};

// The relay adds the start values to each size. Completed is the main size plus ProgressOffset:
// with false the out size is main, 1000 + 20 + 5 = 1025, and with true the in size is main, 100 +
// 10 + 5 = 115. SetCur passes on the target's SetCompleted result.
TEST(SfxProgress, RelayAddsStartsAndOffset) {
  ComPtr<CRecordingProgress> target = new CRecordingProgress;
  CProgressRelay *relaySpec = new CProgressRelay;
  ComPtr<IRatioProgress> relay = relaySpec;
  relaySpec->Init((IProgress *)target, false);
  relaySpec->InStartValue = 100;
  relaySpec->OutStartValue = 1000;
  relaySpec->ProgressOffset = 5;
  const UInt64 in = 10, out = 20;
  ASSERT_EQ(relay->SetRatioInfo(&in, &out), S_OK);
  EXPECT_EQ(target->RatioIn, 110u);
  EXPECT_EQ(target->RatioOut, 1020u);
  EXPECT_EQ(target->Completed, 1025u);  // out is the main size
  relaySpec->Init((IProgress *)target, true);
  ASSERT_EQ(relay->SetRatioInfo(&in, &out), S_OK);
  EXPECT_EQ(target->Completed, 115u);
  target->Result = E_ABORT;
  EXPECT_EQ(relaySpec->SetCur(), E_ABORT);
}

// The mixer sums each item's latest value: in sizes 10 + 30 = 40, while the out total holds only
// a's 10 because b sent none.
TEST(SfxProgress, MixerKeepsTotals) {
  ComPtr<CRecordingProgress> target = new CRecordingProgress;
  CMtProgressMixer mixer;
  mixer.Init(2, (IRatioProgress *)target);
  ComPtr<IRatioProgress> a = new CMtProgressItem(&mixer, 0);
  ComPtr<IRatioProgress> b = new CMtProgressItem(&mixer, 1);
  UInt64 v1 = 10, v2 = 30, v3 = 15;
  a->SetRatioInfo(&v1, &v1);
  b->SetRatioInfo(&v2, nullptr);
  EXPECT_EQ(target->RatioIn, 40u);
  EXPECT_EQ(target->RatioOut, 10u);
  // A new value replaces the item's old share, so the total moves by 15 - 10 to 45.
  a->SetRatioInfo(&v3, nullptr);
  EXPECT_EQ(target->RatioIn, 45u);
  mixer.ResetItem(1);
  a->SetRatioInfo(&v3, nullptr);
  EXPECT_EQ(target->RatioIn, 45u);  // the reset item's share is forgotten, not subtracted
}

TEST(SfxSdkWrap, ResultMappingAndStreams) {
  struct Case {
    HRESULT hres;
    SRes sres;
  } cases[] = {{S_OK, 0}, {S_FALSE, 1}, {E_ABORT, 10}, {E_OUTOFMEMORY, 2}, {E_INVALIDARG, 5}, {E_FAIL, 8}};
  // The second argument is the SRes used for results without a mapping of their own, so E_FAIL
  // gives 8. An SRes without a mapping, such as 3, goes back as E_FAIL.
  for (const Case &c : cases) EXPECT_EQ(HRESULT_To_SRes(c.hres, 8), c.sres);
  EXPECT_EQ(SResToHRESULT(0), S_OK);
  EXPECT_EQ(SResToHRESULT(1), S_FALSE);
  EXPECT_EQ(SResToHRESULT(2), E_OUTOFMEMORY);
  EXPECT_EQ(SResToHRESULT(5), E_INVALIDARG);
  EXPECT_EQ(SResToHRESULT(10), E_ABORT);
  EXPECT_EQ(SResToHRESULT(3), E_FAIL);

  ComPtr<CMemInStream> src = new CMemInStream("hello");
  CSeqInStreamWrap inWrap(src);
  char buf[8];
  size_t size = sizeof(buf);
  EXPECT_EQ(inWrap.p.Read(&inWrap, buf, &size), SZ_OK);
  EXPECT_EQ(size, 5u);
  src->FailAfterReads = 0;
  // A failed read is reported as SZ_ERROR_READ, and the stream's HRESULT is kept in Res.
  EXPECT_EQ(inWrap.p.Read(&inWrap, buf, &size), SZ_ERROR_READ);
  EXPECT_EQ(inWrap.Res, E_FAIL);

  ComPtr<CMemOutStream> dst = new CMemOutStream;
  CSeqOutStreamWrap outWrap(dst);
  EXPECT_EQ(outWrap.p.Write(&outWrap, "abc", 3), 3u);
  EXPECT_EQ(outWrap.Processed, 3u);
  dst->Chunk = 0;
  // Write returns the count actually written. With Chunk 0 that is 0, and Res keeps E_FAIL.
  EXPECT_EQ(outWrap.p.Write(&outWrap, "d", 1), 0u);
  EXPECT_EQ(outWrap.Res, E_FAIL);

  ComPtr<CMemInStream> bytes = new CMemInStream("xyz");
  CByteInBufWrap byteIn;
  ASSERT_TRUE(byteIn.Alloc(2));
  byteIn.Stream = bytes;
  byteIn.Init();
  EXPECT_EQ(byteIn.p.Read(&byteIn), 'x');
  EXPECT_EQ(byteIn.p.Read(&byteIn), 'y');
  EXPECT_EQ(byteIn.p.Read(&byteIn), 'z');
  // With a two-byte buffer, refills serve all three bytes. Reading past the end returns 0 and sets
  // Extra, and the processed count includes only real bytes.
  EXPECT_EQ(byteIn.p.Read(&byteIn), 0);
  EXPECT_TRUE(byteIn.Extra);
  EXPECT_EQ(byteIn.GetProcessed(), 3u);

  ComPtr<CMemOutStream> sink = new CMemOutStream;
  CByteOutBufWrap byteOut;
  ASSERT_TRUE(byteOut.Alloc(4));
  byteOut.Stream = sink;
  byteOut.Init();
  for (char c : std::string("0123456789")) byteOut.p.Write(&byteOut, (Byte)c);
  // A four-byte buffer writes out when full. Flush writes the last two bytes, and the total counts
  // all ten.
  EXPECT_EQ(byteOut.Flush(), S_OK);
  EXPECT_EQ(sink->Data, "0123456789");
  EXPECT_EQ(byteOut.GetProcessed(), 10u);
}

// Buffer exceptions carry their own HRESULT. std::bad_alloc, the int 0x100EC3 and the
// kPropValueOutOfMemory string map to E_OUTOFMEMORY. Any other thrown int falls back to the
// default passed in.
TEST(SfxExceptions, ThrownThingsBecomeResults) {
  auto resultOf = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return SfxResultOfException(S_FALSE);
    }
    return S_OK;
  };
  EXPECT_EQ(resultOf([] { throw CInBufferException((HRESULT)0x80070005); }), (HRESULT)0x80070005);
  EXPECT_EQ(resultOf([] { throw COutBufferException(E_ABORT); }), E_ABORT);
  EXPECT_EQ(resultOf([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(resultOf([] { throw 0x100EC3; }), E_OUTOFMEMORY);
  EXPECT_EQ(resultOf([] { throw (const char *)kPropValueOutOfMemory; }), E_OUTOFMEMORY);
  EXPECT_EQ(resultOf([] { throw 0x44E74; }), S_FALSE);
}

}  // namespace
