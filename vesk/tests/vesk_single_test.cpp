// Single compressed files through the library object: gzip, bzip2 and Unix compress files made
// by Debian's tools (several members and streams included), damaged ones, and the names the
// one item gets.
#include <gtest/gtest.h>

#include <zlib.h>
#include <string>
#include <vector>
#include "VeskInStream.h"
#include "VeskMan.h"
#include "VeskOutStream.h"
#include "VeskUnBzip2.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

// Opens path, expects one item named `name` of the format, extracts it into out/.
void ExpectSingle(const std::string& path, VeskFormat format, const std::wstring& name, const std::string& data,
                  const std::string& out) {
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(path).c_str(), nullptr)) << path << " " << vesk->GetLastError();
  EXPECT_EQ(vesk->GetFormat(), format);
  ASSERT_EQ(vesk->GetFileItemCount(), 1);
  EXPECT_EQ(std::wstring(vesk->GetFileItem(0)->wname), name);
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(out).c_str())) << path << " " << vesk->GetLastError();
  // Compared without printing: the data is large.
  EXPECT_TRUE(ReadFileBytes(out + "/" + winplat::WideToUtf8(name)) == data) << path;
}

// Extraction of path fails with error.
void ExpectFailure(const std::string& path, const std::string& out, VeskError error) {
  Vesk vesk;
  ErrorSink sink;
  vesk->SetEvent(&sink);
  ASSERT_TRUE(vesk->Open(Wide(path).c_str(), nullptr)) << path << " " << vesk->GetLastError();
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(out).c_str())) << path;
  EXPECT_EQ(vesk->GetLastError(), error) << path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// gzip

TEST(GzipReader, NamesAndMembers) {
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip missing";
  ScratchDir dir;
  std::string one = Mixed(300000, 1), two = Mixed(70000, 2);
  WriteFileBytes(dir / "report.txt", one);
  WriteFileBytes(dir / "part2", two);
  ASSERT_EQ(RunIn(dir.path(), "gzip -kn report.txt && gzip -k part2 && cp report.txt.gz site.tgz"), 0);
  // The stored name wins over the file's own.
  ASSERT_EQ(RunIn(dir.path(), "gzip -c part2 > renamed.gz"), 0);
  // Several members in a row are one file to gzip.
  ASSERT_EQ(RunIn(dir.path(), "cat report.txt.gz part2.gz > joined.gz"), 0);
  ASSERT_EQ(RunOutput(dir.path(), "gzip -dc joined.gz"), one + two);
  struct {
    const char* file;
    const wchar_t* name;
    std::string data;
  } cases[] = {
      {"report.txt.gz", L"report.txt", one},
      {"site.tgz", L"site.tar", one},
      {"renamed.gz", L"part2", two},
      {"joined.gz", L"joined", one + two},
  };
  for (auto& c : cases) ExpectSingle(dir / c.file, VESK_FMT_GZIP, c.name, c.data, dir / (std::string("out-") + c.file));
}

// Header fields gzip itself does not write: an extra field, a comment, a header CRC.
TEST(GzipReader, OptionalHeaderFields) {
  ScratchDir dir;
  std::string data = Mixed(5000, 3);
  z_stream z = {};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header = {};
  std::string extra = "XY\x02\x00hi", name = "inside.txt", comment = "a comment";
  header.extra = reinterpret_cast<Bytef*>(extra.data());
  header.extra_len = static_cast<uInt>(extra.size());
  header.name = reinterpret_cast<Bytef*>(name.data());
  header.comment = reinterpret_cast<Bytef*>(comment.data());
  header.hcrc = 1;
  header.time = 1700000000;
  ASSERT_EQ(deflateSetHeader(&z, &header), Z_OK);
  std::string packed(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  WriteFileBytes(dir / "x.gz", packed);
  ExpectSingle(dir / "x.gz", VESK_FMT_GZIP, L"inside.txt", data, dir / "out");
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "x.gz").c_str(), nullptr));
  EXPECT_EQ(vesk->GetFileItem(0)->timeValue, 1700000000);
  EXPECT_EQ(vesk->GetFileItem(0)->unpackedSize, 5000);
}

TEST(GzipReader, DamageIsReported) {
  if (!HaveTool("gzip")) GTEST_SKIP() << "gzip missing";
  ScratchDir dir;
  WriteFileBytes(dir / "a", Mixed(100000, 4));
  ASSERT_EQ(RunIn(dir.path(), "gzip -k a && cat a.gz a.gz > two.gz"), 0);
  std::string good = ReadFileBytes(dir / "a.gz"), two = ReadFileBytes(dir / "two.gz");
  std::string badCrc = good;
  badCrc[badCrc.size() - 6] ^= 0x55;
  // The first member's trailer is wrong; the last one's (which the listing shows) is right.
  std::string badFirst = two;
  badFirst[good.size() - 6] ^= 0x55;
  std::string truncated = good.substr(0, good.size() / 2) + good.substr(good.size() - 8);
  WriteFileBytes(dir / "crc.gz", badCrc);
  WriteFileBytes(dir / "first.gz", badFirst);
  WriteFileBytes(dir / "short.gz", truncated);
  ExpectFailure(dir / "crc.gz", dir / "o1", VESK_E_CRC);
  ExpectFailure(dir / "first.gz", dir / "o2", VESK_E_CRC);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "short.gz").c_str(), nullptr));
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "o3").c_str()));
  // What the cut stream decoded stays for salvage.
  EXPECT_FALSE(ReadFileBytes(dir / "o3/a").empty());
}

// ---------------------------------------------------------------------------------------------
// bzip2

TEST(Bzip2Reader, SingleAndSeveralStreams) {
  if (!HaveTool("bzip2")) GTEST_SKIP() << "bzip2 missing";
  ScratchDir dir;
  std::string one = Mixed(1200000, 5), two = Mixed(50000, 6);
  WriteFileBytes(dir / "big.bin", one);
  WriteFileBytes(dir / "small", two);
  ASSERT_EQ(RunIn(dir.path(), "bzip2 -k big.bin small && cat big.bin.bz2 small.bz2 > joined.tbz2"), 0);
  ExpectSingle(dir / "big.bin.bz2", VESK_FMT_BZIP2, L"big.bin", one, dir / "o1");
  ExpectSingle(dir / "joined.tbz2", VESK_FMT_BZIP2, L"joined.tar", one + two, dir / "o2");
  if (HaveTool("pbzip2")) {
    ASSERT_EQ(RunIn(dir.path(), "pbzip2 -c -b1 big.bin > par.bz2"), 0);
    ExpectSingle(dir / "par.bz2", VESK_FMT_BZIP2, L"par", one, dir / "o3");
  } else {
    std::cout << "pbzip2 not installed: the concatenated streams stand for its output\n";
  }
}

TEST(Bzip2Reader, PartialResultsFail) {
  if (!HaveTool("bzip2")) GTEST_SKIP() << "bzip2 missing";
  ScratchDir dir;
  WriteFileBytes(dir / "a", Mixed(200000, 7));
  ASSERT_EQ(RunIn(dir.path(), "bzip2 -k a"), 0);
  std::string stream = ReadFileBytes(dir / "a.bz2");
  // A second stream cut short anywhere, even within its signature: the first one's data alone
  // is no success. Cut within the first stream, the data ends early as well.
  for (size_t keep : {size_t(1), size_t(2), size_t(20), stream.size() / 2, stream.size() - 1}) {
    WriteFileBytes(dir / "cut.bz2", stream + stream.substr(0, keep));
    ExpectFailure(dir / "cut.bz2", dir / ("o1-" + std::to_string(keep)), VESK_E_READ);
  }
  WriteFileBytes(dir / "short.bz2", stream.substr(0, stream.size() / 2));
  ExpectFailure(dir / "short.bz2", dir / "o1-short", VESK_E_READ);
  std::string damaged = stream;
  damaged[damaged.size() / 2] ^= 0x10;
  WriteFileBytes(dir / "bad.bz2", stream + damaged);
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "bad.bz2").c_str(), nullptr));
  EXPECT_FALSE(vesk->ExtractAllTo(Wide(dir / "o2").c_str()));
  // An empty file (no signature to detect it by) lists its one item and fails when extracted.
  WriteFileBytes(dir / "x.bz2", "");
  IVeskInStream* input = CreateInputStream(Wide(dir / "x.bz2").c_str(), nullptr);
  ASSERT_NE(input, nullptr);
  CVeskUnBzip2 reader;
  reader.SetFormat(VESK_FMT_BZIP2);
  reader.SetOutStreamFactory(DefaultOutStreamFactory, nullptr);
  ASSERT_TRUE(reader.Open(input, 0)) << reader.GetLastError();
  input->Release();
  ASSERT_EQ(reader.GetItemList()->Count(), 1);
  EXPECT_STREQ(reader.GetItemList()->At(0)->wname, L"x");
  EXPECT_FALSE(reader.ExtractAll(Wide(dir / "o3").c_str()));
}

// ---------------------------------------------------------------------------------------------
// Unix compress

TEST(CompressReader, EveryCodeWidthRoundTrips) {
  if (!HaveTool("compress")) GTEST_SKIP() << "compress (ncompress) missing";
  ScratchDir dir;
  // Enough codes to fill a 16-bit table, and noise after the text so the ratio drops and
  // compress clears its table. With -b9 ncompress cannot read back its own output once the
  // table is full, so that width gets a file that never fills it.
  std::string data = Mixed(900000, 8), small = Mixed(200, 9);
  WriteFileBytes(dir / "data", data);
  WriteFileBytes(dir / "small", small);
  for (int bits = 9; bits <= 16; bits++) {
    std::string name = "w" + std::to_string(bits), source = bits == 9 ? "small" : "data";
    ASSERT_EQ(RunIn(dir.path(), "compress -c -b" + std::to_string(bits) + " " + source + " > " + name + ".Z"), 0);
    ASSERT_EQ(RunIn(dir.path(), "compress -dc " + name + ".Z | cmp -s - " + source), 0) << bits;
    ExpectSingle(dir / (name + ".Z"), VESK_FMT_Z, Wide(name), bits == 9 ? small : data, dir / ("o" + name));
    EXPECT_EQ(RunIn(dir.path(), "cmp " + source + " " + Quote("o" + name + "/" + name)), 0) << bits;
  }
  ASSERT_EQ(RunIn(dir.path(), "cp w12.Z logs.tz"), 0);
  ExpectSingle(dir / "logs.tz", VESK_FMT_Z, L"logs.tar", data, dir / "otz");
  // Widths above 16 are no compress data.
  std::string wide = ReadFileBytes(dir / "w16.Z");
  wide[2] = static_cast<char>((wide[2] & 0x80) | 17);
  WriteFileBytes(dir / "w17.Z", wide);
  ExpectFailure(dir / "w17.Z", dir / "o17", VESK_E_DATA_OTHER);
}

namespace {
// Packs codes of 9 bits, least significant bit first, behind a compress header.
std::string Codes(int flags, const std::vector<int>& codes) {
  std::string out = {'\x1F', '\x9D', static_cast<char>(flags)};
  uint32_t buffer = 0;
  int count = 0;
  for (int code : codes) {
    buffer |= static_cast<uint32_t>(code) << count;
    count += 9;
    while (count >= 8) {
      out += static_cast<char>(buffer & 0xFF);
      buffer >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out += static_cast<char>(buffer & 0xFF);
  return out;
}
}  // namespace

TEST(CompressReader, HandMadeCodes) {
  struct {
    int flags;
    std::vector<int> codes;
    const char* data;  // null: error 53
  } cases[] = {
      // Without block mode 256 is the first string made, never a clear.
      {16, {'a', 'b', 256}, "abab"},
      // The code about to be made: the previous string plus its own first byte.
      {16, {'a', 256}, "aaa"},
      {0x80 | 16, {'a', 'b', 257, 258}, "ababba"},
      {0x80 | 16, {'a', 259}, nullptr},  // ahead of the next free code
      {16, {300}, nullptr},             // a first code must be a byte
  };
  ScratchDir dir;
  for (auto& c : cases) {
    WriteFileBytes(dir / "h.Z", Codes(c.flags, c.codes));
    RunIn(".", "rm -rf " + Quote(dir / "out"));
    if (c.data) {
      ExpectSingle(dir / "h.Z", VESK_FMT_Z, L"h", c.data, dir / "out");
    } else {
      ExpectFailure(dir / "h.Z", dir / "out", VESK_E_DATA_OTHER);
    }
  }
}
