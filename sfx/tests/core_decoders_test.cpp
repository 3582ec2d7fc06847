// The decoders behind the codec table, fed with streams that Debian's tools made: 7z folders
// from 7zz taken apart, zip entries from zip and 7zz, bzip2 from bzip2, LZMA from 7zz and xz.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "SevenZipPieces.h"
#include "SfxTestStreams.h"
#include "TestSupport.h"
#include "core/BZip2Decoder.h"
#include "core/BranchX86.h"
#include "core/CodecRegistry.h"
#include "core/CoderStreamReader.h"
#include "core/DeflateDecoder.h"
#include "core/LzmaDecoder.h"
#include "core/SfxCodecs.h"

using namespace testsupport;

namespace {

// Text with repeats near and far (past the 64 KiB window of Deflate64) and noise.
std::string MixedData(size_t n) {
  static const char *const kWords[] = {"archive ", "folder ", "stream ", "coder ", "window ", "\n", "block "};
  std::string s;
  const std::string noise = PatternBytes(70000, 7);
  std::mt19937 rng(5);
  while (s.size() < n) {
    const unsigned pick = rng() % 10;
    if (pick < 7) s += kWords[pick];
    else if (pick == 7) s += noise.substr(rng() % 60000, rng() % 300);
    else if (s.size() > 70000) s += s.substr(s.size() - 70000 + rng() % 1000, 200);
    else s += std::to_string(rng());
  }
  s.resize(n);
  return s;
}

// Machine code for the branch filters: the start of a real x86-64 program.
std::string ProgramData(size_t n) {
  std::string s = ReadFileBytes("/usr/bin/7zz");
  if (s.size() > n) s.resize(n);
  return s;
}

ComPtr<ICoder> MakeDecoder(CMethodId id, const std::string &props = std::string()) {
  ComPtr<ICoder> coder;
  CreateCoder(id, coder, false);
  if (coder && !props.empty()) {
    ComPtr<IDecoderSetProperties> setProps;
    if (coder.QueryInterface(IID_IDecoderSetProperties, &setProps) == S_OK) {
      EXPECT_EQ(setProps->SetDecoderProperties((const Byte *)props.data(), (UInt32)props.size()), S_OK);
    }
  }
  return coder;
}

UInt32 Le32(const std::string &d, size_t at) {
  return (UInt32)(Byte)d[at] | (UInt32)(Byte)d[at + 1] << 8 | (UInt32)(Byte)d[at + 2] << 16 |
         (UInt32)(Byte)d[at + 3] << 24;
}

// The data of the first entry of a zip archive whose local header holds the sizes.
std::string FirstZipEntryData(const std::string &zip, UInt32 *method) {
  *method = (Byte)zip[8] | (Byte)zip[9] << 8;
  const UInt32 packSize = Le32(zip, 18);
  const size_t nameLen = (Byte)zip[26] | (Byte)zip[27] << 8;
  const size_t extraLen = (Byte)zip[28] | (Byte)zip[29] << 8;
  return zip.substr(30 + nameLen + extraLen, packSize);
}

class DecodersTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string mixed;
  std::string program;

  void SetUp() override {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz not installed";
    RegisterSfxCodecs();
    mixed = MixedData(700000);
    program = ProgramData(600000);
    ASSERT_TRUE(WriteFileBytes(dir / "mixed", mixed));
    ASSERT_TRUE(WriteFileBytes(dir / "program", program));
  }

  sevenzip_pieces::Folder Make7z(const std::string &methods, const std::string &file) {
    const std::string name = "a.7z";
    std::remove((dir / name).c_str());
    EXPECT_EQ(RunIn(dir.path(), "7zz a -t7z -mhc=off -ms=off -mtc=off -mta=off -mtm=off " + methods + " " + name +
                                    " " + file),
              0);
    return sevenzip_pieces::ParseSingleFolder(ReadFileBytes(dir / name));
  }
};

struct SevenZipCase {
  const char *Methods;
  const char *File;
  CMethodId Id;  // one of the folder's coders
};

TEST_F(DecodersTest, FoldersMadeBy7zzDecodeByteIdentical) {
  const SevenZipCase cases[] = {
      {"-m0=LZMA -mx=5", "mixed", 0x030101},
      {"-m0=LZMA:d=64k:lc=4:lp=0 -mx=9", "mixed", 0x030101},
      {"-m0=LZMA2 -mx=5", "mixed", 0x21},
      {"-m0=LZMA2:d=1m:c=64k -mx=5", "mixed", 0x21},
      {"-m0=LZMA2 -mx=0", "program", 0x21},  // stored chunks
      {"-m0=Deflate -mx=9", "mixed", 0x040108},
      {"-m0=Deflate64 -mx=9", "mixed", 0x040109},
      {"-m0=BZip2 -mx=9", "mixed", 0x040202},
      {"-m0=PPMd -mx=5", "mixed", 0x030401},
      {"-m0=PPMd:o=32:mem=16m", "program", 0x030401},
      {"-m0=PPMd:o=2:mem=1m", "mixed", 0x030401},
      {"-m0=PPMd:o=16:mem=1m", "mixed", 0x030401},  // the model fills its memory and restarts
      {"-mf=BCJ -m0=LZMA", "program", 0x03030103},
      {"-mf=BCJ2 -m0=LZMA", "program", 0x0303011B},
      {"-mf=BCJ2 -m0=LZMA2", "program", 0x0303011B},
  };
  for (const SevenZipCase &c : cases) {
    SCOPED_TRACE(c.Methods);
    const sevenzip_pieces::Folder folder = Make7z(c.Methods, c.File);
    bool found = false;
    for (const auto &coder : folder.Coders) found |= coder.Id == c.Id;
    EXPECT_TRUE(found);
    const sevenzip_pieces::DecodeResult result = sevenzip_pieces::DecodeFolder(folder);
    EXPECT_EQ(result.Res, S_OK);
    const std::string &expected = std::string(c.File) == "mixed" ? mixed : program;
    ASSERT_EQ(result.Data.size(), expected.size());
    EXPECT_TRUE(result.Data == expected);
  }
}

TEST_F(DecodersTest, Lzma2DictionarySmallerThanDataWrapsWithoutOutputSize) {
  const sevenzip_pieces::Folder folder = Make7z("-m0=LZMA2:d=64k", "mixed");
  ComPtr<ICoder> coder = MakeDecoder(0x21, folder.Coders[0].Props);
  std::string out;
  EXPECT_EQ(RunCoder(coder, folder.Packed[0], out, nullptr), S_OK);
  EXPECT_TRUE(out == mixed);
  // The same object decodes a second item.
  EXPECT_EQ(RunCoder(coder, folder.Packed[0], out, &folder.UnpackSizes[0]), S_OK);
  EXPECT_TRUE(out == mixed);
}

// Where each LZMA2 chunk that resets the dictionary, the state and the properties starts: its
// packed offset and the output offset.
std::vector<std::pair<size_t, size_t>> Lzma2BlockStarts(const std::string &packed) {
  std::vector<std::pair<size_t, size_t>> starts;
  size_t pos = 0, out = 0;
  while (pos < packed.size() && packed[pos] != 0) {
    const Byte control = (Byte)packed[pos];
    size_t unpack = ((size_t)(Byte)packed[pos + 1] << 8 | (Byte)packed[pos + 2]) + 1, pack = unpack, header = 3;
    if (control >= 0x80) {
      if (control >= 0xE0) starts.push_back({pos, out});
      unpack += (size_t)(control & 0x1F) << 16;
      pack = ((size_t)(Byte)packed[pos + 3] << 8 | (Byte)packed[pos + 4]) + 1;
      header = control >= 0xC0 ? 6 : 5;
    }
    pos += header + pack;
    out += unpack;
  }
  return starts;
}

// An item of several blocks (7zz cuts them for its threads) decodes block by block on threads:
// byte-identical; a damaged later block fails the item after everything before it was written.
TEST_F(DecodersTest, Lzma2BlocksDecodeOnThreads) {
  std::string big;
  for (int i = 0; big.size() < (12u << 20); i++) big += MixedData(700000) + std::to_string(i);
  ASSERT_TRUE(WriteFileBytes(dir / "big", big));
  const sevenzip_pieces::Folder folder = Make7z("-m0=LZMA2:d=1m:c=1m -mmt=4", "big");
  const auto blocks = Lzma2BlockStarts(folder.Packed[0]);
  ASSERT_GE(blocks.size(), 4u);
  ComPtr<ICoder> coder = MakeDecoder(0x21, folder.Coders[0].Props);
  std::string out;
  EXPECT_EQ(RunCoder(coder, folder.Packed[0], out, &folder.UnpackSizes[0]), S_OK);
  EXPECT_TRUE(out == big);
  // Without the size the stream decodes as it comes, to the same bytes.
  EXPECT_EQ(RunCoder(coder, folder.Packed[0], out, nullptr), S_OK);
  EXPECT_TRUE(out == big);
  // A range coder must start with a zero byte: a later block that does not is damage.
  for (size_t damaged : {size_t(1), blocks.size() - 1}) {
    SCOPED_TRACE(damaged);
    std::string packed = folder.Packed[0];
    packed[blocks[damaged].first + 6] = (char)0xFF;
    EXPECT_EQ(RunCoder(coder, packed, out, &folder.UnpackSizes[0]), S_FALSE);
    EXPECT_GE(out.size(), blocks[damaged].second);
    EXPECT_TRUE(out.size() < big.size() && big.compare(0, out.size(), out) == 0);
  }
  // Cut short, the stream decodes as far as it goes.
  EXPECT_EQ(RunCoder(coder, folder.Packed[0].substr(0, blocks.back().first + 1000), out, &folder.UnpackSizes[0]),
            S_FALSE);
  EXPECT_TRUE(out.size() < big.size() && big.compare(0, out.size(), out) == 0);
}

TEST_F(DecodersTest, LzmaWithAndWithoutEndMarker) {
  // A 7z folder has the size and no end marker; xz's .lzma form an unknown size and the marker.
  const sevenzip_pieces::Folder folder = Make7z("-m0=LZMA", "mixed");
  ComPtr<ICoder> coder = MakeDecoder(0x030101, folder.Coders[0].Props);
  std::string out;
  EXPECT_EQ(RunCoder(coder, folder.Packed[0], out, &folder.UnpackSizes[0]), S_OK);
  EXPECT_TRUE(out == mixed);
  // Without the size the end of the input comes before any marker: data error.
  EXPECT_EQ(RunCoder(coder, folder.Packed[0], out, nullptr), S_FALSE);
  EXPECT_TRUE(out == mixed);
  // A part of the data: exactly that many bytes.
  const UInt64 part = 12345;
  EXPECT_EQ(RunCoder(coder, folder.Packed[0], out, &part), S_OK);
  EXPECT_TRUE(out == mixed.substr(0, part));

  ASSERT_EQ(RunIn(dir.path(), "xz --format=lzma -k -c mixed > b.lzma"), 0);
  const std::string file = ReadFileBytes(dir / "b.lzma");
  ASSERT_EQ(file.substr(5, 8), std::string(8, '\xFF'));
  coder = MakeDecoder(0x030101, file.substr(0, 5));
  EXPECT_EQ(RunCoder(coder, file.substr(13), out, nullptr), S_OK);
  EXPECT_TRUE(out == mixed);
  // The marker before the input ends; a cut stream is a data error.
  EXPECT_EQ(RunCoder(coder, file.substr(13, file.size() / 2), out, nullptr), S_FALSE);
}

// LZMA and 7z PPMd decoders read like a stream, in pieces of odd sizes.
TEST_F(DecodersTest, DecodersReadLikeAStream) {
  for (const char *method : {"-m0=LZMA:d=64k", "-m0=PPMd"}) {
    SCOPED_TRACE(method);
    const sevenzip_pieces::Folder folder = Make7z(method, "mixed");
    ComPtr<ICoder> coder = MakeDecoder(folder.Coders[0].Id, folder.Coders[0].Props);
    ComPtr<ICoderSetInStream> setIn;
    ComPtr<ICoderSetOutSize> setSize;
    ComPtr<ISequentialInStream> reader;
    ASSERT_EQ(coder.QueryInterface(IID_ICoderSetInStream, &setIn), S_OK);
    ASSERT_EQ(coder.QueryInterface(IID_ICoderSetOutSize, &setSize), S_OK);
    ASSERT_EQ(coder.QueryInterface(IID_ISequentialInStream, &reader), S_OK);
    // Twice: the object can be read again after a new size.
    for (int pass = 0; pass < 2; pass++) {
      ComPtr<ISequentialInStream> in = new CMemInStream(folder.Packed[0]);
      setIn->SetInStream(in);
      setSize->SetOutStreamSize(&folder.UnpackSizes[0]);
      std::string out;
      std::vector<char> buf(70001);
      for (UInt32 piece = 1;; piece = piece * 3 % 70001 + 1) {
        UInt32 got = 0;
        const HRESULT res = reader->Read(buf.data(), piece, &got);
        out.append(buf.data(), got);
        EXPECT_EQ(res, S_OK);
        if (res != S_OK || got == 0) break;
      }
      setIn->ReleaseInStream();
      EXPECT_TRUE(out == mixed);
    }
  }
}

// Reads a stream-read decoder to its end in pieces of changing odd sizes; the last result.
HRESULT ReadAll(CCoderStreamReader *reader, std::string &out, UInt32 firstPiece, UInt32 step) {
  out.clear();
  std::vector<char> buf(70001);
  for (UInt32 piece = firstPiece;; piece = (piece * step) % 70001 + 1) {
    UInt32 got = 0;
    const HRESULT res = reader->Read(buf.data(), piece, &got);
    out.append(buf.data(), got);
    if (res != S_OK) return res;
    if (got == 0) return S_OK;
  }
}

// Deflate, Deflate64 and LZMA2 read like a stream give what Code gives, and the input they
// used: a tail behind the data stays unread.
TEST_F(DecodersTest, DeflateAndLzma2ReadLikeAStream) {
  ASSERT_EQ(RunIn(dir.path(), "zip -q -X -9 a.zip mixed && 7zz a -tzip -mm=Deflate64 b.zip mixed"), 0);
  UInt32 method = 0;
  const sevenzip_pieces::Folder folder = Make7z("-m0=LZMA2:d=256k", "mixed");
  const struct {
    const char *Name;
    UInt64 Id;
    std::string Packed, Props;
  } cases[] = {
      {"Deflate from zip", 0x040108, FirstZipEntryData(ReadFileBytes(dir / "a.zip"), &method), ""},
      {"Deflate64 from 7zz", 0x040109, FirstZipEntryData(ReadFileBytes(dir / "b.zip"), &method), ""},
      {"LZMA2 from 7zz", 0x21, folder.Packed[0], folder.Coders[0].Props},
  };
  const std::string tail = "tail bytes that are not the decoder's";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    ComPtr<CCoderStreamReader> reader = CreateStreamReadDecoder(c.Id);
    ASSERT_TRUE(reader != nullptr);
    if (!c.Props.empty()) ASSERT_EQ(reader->SetDecoderProperties((const Byte *)c.Props.data(), (UInt32)c.Props.size()), S_OK);
    std::string coded;
    ASSERT_EQ(RunCoder(reader, c.Packed, coded, nullptr), S_OK);
    ASSERT_TRUE(coded == mixed);
    const struct {
      UInt32 First, Step, InChunk;
    } pieces[] = {{1, 3, 0xFFFFFFFF}, {7, 5, 333}, {65537, 1, 1 << 20}, {1 << 16, 2, 4096}};
    for (const auto &p : pieces) {
      SCOPED_TRACE(p.First);
      CMemInStream *inSpec = new CMemInStream(c.Packed + tail);
      inSpec->Chunk = p.InChunk;
      ComPtr<ISequentialInStream> in = inSpec;
      reader->SetInStream(in);
      reader->SetOutStreamSize(nullptr);
      std::string out;
      EXPECT_EQ(ReadAll(reader, out, p.First, p.Step), S_OK);
      EXPECT_TRUE(out == coded);
      // Another Read at the end gives nothing again.
      char byte;
      UInt32 got = 1;
      EXPECT_EQ(reader->Read(&byte, 1, &got), S_OK);
      EXPECT_EQ(got, 0u);
      UInt64 used = 0;
      EXPECT_EQ(reader->GetInStreamProcessedSize(&used), S_OK);
      EXPECT_EQ(used, c.Packed.size());
      reader->ReleaseInStream();
    }
    // An output size: exactly that many bytes, then the end; then the whole again.
    for (UInt64 part : {0ull, 1ull, 70000ull, 300001ull}) {
      ComPtr<ISequentialInStream> in = new CMemInStream(c.Packed);
      reader->SetInStream(in);
      reader->SetOutStreamSize(&part);
      std::string out;
      EXPECT_EQ(ReadAll(reader, out, 4093, 7), S_OK);
      EXPECT_TRUE(out == mixed.substr(0, part)) << part;
    }
    // Left in the middle: the next stream starts afresh.
    ComPtr<ISequentialInStream> in = new CMemInStream(c.Packed);
    reader->SetInStream(in);
    std::string out;
    std::vector<char> buf(100000);
    UInt32 got = 0;
    EXPECT_EQ(reader->Read(buf.data(), (UInt32)buf.size(), &got), S_OK);
    EXPECT_GT(got, 0u);
    in = new CMemInStream(c.Packed);
    reader->SetInStream(in);
    reader->SetOutStreamSize(nullptr);
    EXPECT_EQ(ReadAll(reader, out, 1000, 3), S_OK);
    EXPECT_TRUE(out == mixed);
    // Data cut in the middle: the bytes Code writes, then its data error.
    const std::string cut = c.Packed.substr(0, c.Packed.size() / 2);
    std::string codedCut;
    EXPECT_EQ(RunCoder(reader, cut, codedCut, nullptr), S_FALSE);
    in = new CMemInStream(cut);
    reader->SetInStream(in);
    EXPECT_EQ(ReadAll(reader, out, 999, 3), S_FALSE);
    EXPECT_TRUE(out == codedCut);
    // Released with a decoder waiting in the middle of its data.
    in = new CMemInStream(c.Packed);
    reader->SetInStream(in);
    EXPECT_EQ(reader->Read(buf.data(), 10, &got), S_OK);
  }
  EXPECT_TRUE(CreateStreamReadDecoder(0x040202) == nullptr);
}

TEST_F(DecodersTest, LzmaDictionaryOfFourGigabytesIsCutToTheItem) {
  const sevenzip_pieces::Folder folder = Make7z("-m0=LZMA", "mixed");
  std::string props = folder.Coders[0].Props;
  props.replace(1, 4, "\xFF\xFF\xFF\xFF");
  ComPtr<ICoder> coder = MakeDecoder(0x030101, props);
  std::string out;
  EXPECT_EQ(RunCoder(coder, folder.Packed[0], out, &folder.UnpackSizes[0]), S_OK);
  EXPECT_TRUE(out == mixed);
}

TEST_F(DecodersTest, ZipDeflateFromZipAndDeflate64From7zz) {
  ASSERT_EQ(RunIn(dir.path(), "zip -q -X -9 a.zip mixed && 7zz a -tzip -mm=Deflate64 b.zip mixed"), 0);
  const struct {
    const char *Name;
    UInt32 Method;
    CMethodId Id;
  } cases[] = {{"a.zip", 8, 0x040108}, {"b.zip", 9, 0x040109}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    UInt32 method = 0;
    const std::string data = FirstZipEntryData(ReadFileBytes(dir / c.Name), &method);
    ASSERT_EQ(method, c.Method);
    ComPtr<ICoder> coder = MakeDecoder(c.Id);
    std::string out;
    EXPECT_EQ(RunCoder(coder, data, out, nullptr), S_OK);
    EXPECT_TRUE(out == mixed);
    // The stated size bounds the output.
    const UInt64 part = 100000;
    EXPECT_EQ(RunCoder(coder, data, out, &part), S_OK);
    EXPECT_TRUE(out == mixed.substr(0, part));
    // Input that ends inside a block: data error after the decoded bytes were written.
    EXPECT_EQ(RunCoder(coder, data.substr(0, data.size() / 2), out, nullptr), S_FALSE);
    // A few symbols decoded from the missing bits may follow the good part.
    ASSERT_GT(out.size(), 70000u);
    EXPECT_TRUE(out.substr(0, out.size() - 66000) == mixed.substr(0, out.size() - 66000));
  }
}

TEST_F(DecodersTest, Deflate64DistanceCodesAreRefusedInDeflateMode) {
  // 7zz's Deflate64 reaches back further than 32 KiB on this data.
  ASSERT_EQ(RunIn(dir.path(), "7zz a -tzip -mm=Deflate64 -mx=9 b.zip mixed"), 0);
  UInt32 method = 0;
  const std::string data = FirstZipEntryData(ReadFileBytes(dir / "b.zip"), &method);
  std::string out;
  EXPECT_NE(RunCoder(MakeDecoder(0x040108), data, out, nullptr), S_OK);
}

TEST_F(DecodersTest, Bzip2FromTheToolSameBytesWithOneTwoAndFourThreads) {
  std::string big = mixed + program + mixed;  // three 900k blocks
  ASSERT_TRUE(WriteFileBytes(dir / "big", big));
  ASSERT_EQ(RunIn(dir.path(), "bzip2 -k -9 big"), 0);
  const std::string data = ReadFileBytes(dir / "big.bz2");
  for (UInt32 threads : {0u, 1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    ComPtr<ICoder> coder = MakeDecoder(0x040202);
    ComPtr<ICoderSetThreads> setThreads;
    ASSERT_EQ(coder.QueryInterface(IID_ICoderSetThreads, &setThreads), S_OK);
    EXPECT_EQ(setThreads->SetNumberOfThreads(threads), S_OK);
    std::string out;
    EXPECT_EQ(RunCoder(coder, data, out, nullptr), S_OK);
    EXPECT_TRUE(out == big);
  }
  ComPtr<ICoder> coder = MakeDecoder(0x040202);
  std::string out;
  const UInt64 part = 1000;
  EXPECT_EQ(RunCoder(coder, data, out, &part), S_OK);
  EXPECT_TRUE(out == big.substr(0, part));
  std::string bad = data;
  bad[3] = '0';  // block size digit 0
  EXPECT_EQ(RunCoder(coder, bad, out, nullptr), S_FALSE);
  EXPECT_TRUE(out.empty());
  bad = data;
  bad[2] = 'x';
  EXPECT_EQ(RunCoder(coder, bad, out, nullptr), S_FALSE);
}

// Bit offsets of the block signatures in a bzip2 stream.
std::vector<size_t> Bzip2BlockStarts(const std::string &data) {
  std::vector<size_t> starts;
  UInt64 window = 0;
  for (size_t bit = 0; bit < data.size() * 8; bit++) {
    window = ((window << 1) | (((Byte)data[bit / 8] >> (7 - bit % 8)) & 1)) & 0xFFFFFFFFFFFFull;
    if (bit >= 47 && window == 0x314159265359ull) starts.push_back(bit - 47);
  }
  return starts;
}

// Takes the first writes, then fails with a code.
class CFailingOutStream : public CMemOutStream {
 public:
  int FailAt = -1;
  HRESULT FailCode = E_FAIL;
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override {
    if (Writes == FailAt) {
      if (processed) *processed = 0;
      return FailCode;
    }
    return CMemOutStream::Write(data, size, processed);
  }
};

class CProgressRecorder : public IRatioProgress, public CUnknownImp {
 public:
  std::vector<UInt64> In, Out;
  SFX_UNKNOWN_IMP1(IRatioProgress)
  virtual ~CProgressRecorder() = default;
  HRESULT SetRatioInfo(const UInt64 *inSize, const UInt64 *outSize) override {
    In.push_back(inSize ? *inSize : 0);
    Out.push_back(outSize ? *outSize : 0);
    return S_OK;
  }
};

struct Bzip2Run {
  HRESULT Result;
  std::string Out;
};

Bzip2Run DecodeBzip2(NCompress::NBZip2::CDecoder *decoder, const std::string &input, UInt32 threads,
                     CMemInStream *in = nullptr, CFailingOutStream *out = nullptr, IRatioProgress *progress = nullptr,
                     const UInt64 *outSize = nullptr) {
  ComPtr<ISequentialInStream> inRef = in != nullptr ? in : new CMemInStream(input);
  CFailingOutStream *outSpec = out != nullptr ? out : new CFailingOutStream;
  ComPtr<ISequentialOutStream> outRef = outSpec;
  decoder->SetNumberOfThreads(threads);
  const HRESULT res = decoder->Code(inRef, outRef, nullptr, outSize, progress);
  return {res, outSpec->Data};
}

// Several 100k blocks from `bzip2 -1`, decoded on one to four threads.
class Bzip2ThreadsTest : public DecodersTest {
 protected:
  std::string packed;
  std::vector<size_t> starts;

  void SetUp() override {
    DecodersTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(RunIn(dir.path(), "bzip2 -k -1 mixed"), 0);
    packed = ReadFileBytes(dir / "mixed.bz2");
    starts = Bzip2BlockStarts(packed);
    ASSERT_GE(starts.size(), 6u);
  }
  // A byte in the middle of block 3 changed.
  std::string Damaged() const {
    std::string bad = packed;
    bad[(starts[3] + starts[4]) / 16] ^= 0x55;
    return bad;
  }
};

TEST_F(Bzip2ThreadsTest, SameBytesOnEveryThreadCountAndAgainOnTheSameDecoder) {
  ComPtr<NCompress::NBZip2::CDecoder> decoder = new NCompress::NBZip2::CDecoder;
  for (UInt32 threads : {1u, 2u, 4u, 3u, 4u, 2u, 1u, 4u}) {
    SCOPED_TRACE(threads);
    const Bzip2Run run = DecodeBzip2(decoder, packed, threads);
    EXPECT_EQ(run.Result, S_OK);
    EXPECT_TRUE(run.Out == mixed);
  }
  const struct {
    UInt32 Asked, Used;
  } counts[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {5, 4}, {8, 4}};
  for (const auto &c : counts) {
    EXPECT_EQ(decoder->SetNumberOfThreads(c.Asked), S_OK);
    EXPECT_EQ(decoder->GetNumberOfThreads(), c.Used) << c.Asked;
  }
  // Input read in odd small pieces, progress reported in order, the output size honoured.
  CMemInStream *in = new CMemInStream(packed);
  in->Chunk = 777;
  CProgressRecorder *progressSpec = new CProgressRecorder;
  ComPtr<IRatioProgress> progress = progressSpec;
  const Bzip2Run run = DecodeBzip2(decoder, packed, 4, in, nullptr, progress);
  EXPECT_EQ(run.Result, S_OK);
  EXPECT_TRUE(run.Out == mixed);
  ASSERT_EQ(progressSpec->Out.size(), starts.size());
  EXPECT_EQ(progressSpec->Out.back(), mixed.size());
  EXPECT_TRUE(std::is_sorted(progressSpec->Out.begin(), progressSpec->Out.end()));
  EXPECT_TRUE(std::is_sorted(progressSpec->In.begin(), progressSpec->In.end()));
  for (UInt64 part : {0ull, 1000ull, 250000ull}) {
    const Bzip2Run cut = DecodeBzip2(decoder, packed, 4, nullptr, nullptr, nullptr, &part);
    EXPECT_EQ(cut.Result, S_OK);
    EXPECT_TRUE(cut.Out == mixed.substr(0, part)) << part;
  }
}

TEST_F(Bzip2ThreadsTest, OneBlockOnFourThreads) {
  const std::string small = mixed.substr(0, 50000);
  ASSERT_TRUE(WriteFileBytes(dir / "small", small));
  ASSERT_EQ(RunIn(dir.path(), "bzip2 -k -1 small"), 0);
  const std::string one = ReadFileBytes(dir / "small.bz2");
  ASSERT_EQ(Bzip2BlockStarts(one).size(), 1u);
  ComPtr<NCompress::NBZip2::CDecoder> decoder = new NCompress::NBZip2::CDecoder;
  for (int round = 0; round < 3; round++) {
    const Bzip2Run run = DecodeBzip2(decoder, one, 4);
    EXPECT_EQ(run.Result, S_OK);
    EXPECT_TRUE(run.Out == small);
  }
}

// Runs make blocks that unpack to megabytes, more than a thread makes before its turn.
TEST_F(Bzip2ThreadsTest, BlocksOfManyMegabytes) {
  const std::string runs = std::string(6000000, '\0') + mixed.substr(0, 200000) + std::string(3000000, 'x');
  ASSERT_TRUE(WriteFileBytes(dir / "runs", runs));
  ASSERT_EQ(RunIn(dir.path(), "bzip2 -k -1 runs"), 0);
  const std::string data = ReadFileBytes(dir / "runs.bz2");
  ComPtr<NCompress::NBZip2::CDecoder> decoder = new NCompress::NBZip2::CDecoder;
  for (UInt32 threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const Bzip2Run run = DecodeBzip2(decoder, data, threads);
    EXPECT_EQ(run.Result, S_OK);
    EXPECT_TRUE(run.Out == runs);
    for (UInt64 part : {3000000ull, 5200000ull, 6100000ull}) {
      const Bzip2Run cut = DecodeBzip2(decoder, data, threads, nullptr, nullptr, nullptr, &part);
      EXPECT_EQ(cut.Result, S_OK);
      EXPECT_TRUE(cut.Out == runs.substr(0, part)) << part;
    }
  }
}

TEST_F(Bzip2ThreadsTest, DamagedMiddleBlockFailsAfterTheBlocksBefore) {
  const std::string bad = Damaged();
  // Three 100k blocks of `bzip2 -1` hold at least this much.
  const size_t before = 3 * 90000;
  std::string single;
  for (UInt32 threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    ComPtr<NCompress::NBZip2::CDecoder> decoder = new NCompress::NBZip2::CDecoder;
    const Bzip2Run run = DecodeBzip2(decoder, bad, threads);
    EXPECT_EQ(run.Result, S_FALSE);
    ASSERT_GE(run.Out.size(), before);
    EXPECT_TRUE(run.Out.substr(0, before) == mixed.substr(0, before));
    if (threads == 1) single = run.Out;
    EXPECT_TRUE(run.Out == single);
    // The same decoder goes on to decode a sound stream.
    const Bzip2Run good = DecodeBzip2(decoder, packed, threads);
    EXPECT_EQ(good.Result, S_OK);
    EXPECT_TRUE(good.Out == mixed);
  }
}

TEST_F(Bzip2ThreadsTest, WriteErrorWinsOverReadError) {
  const HRESULT kDiskFull = (HRESULT)0x80070070;
  const HRESULT kAccessDenied = (HRESULT)0x80070005;
  const struct {
    const char *Name;
    bool DamageBlock3;
    int FailReadAfter;  // reads of 128 KiB; -1 never
    int FailWriteAt;    // writes of up to 128 KiB; -1 never
    HRESULT Expected;
  } cases[] = {
      {"write fails before the damaged block", true, -1, 1, kDiskFull},
      {"write fails before the input does", false, 1, 0, kDiskFull},
      {"input fails alone", false, 1, -1, kAccessDenied},
      {"damage alone", true, -1, -1, S_FALSE},
  };
  for (const auto &c : cases) {
    for (UInt32 threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.Name) + " on " + std::to_string(threads));
      const std::string input = c.DamageBlock3 ? Damaged() : packed;
      CMemInStream *in = new CMemInStream(input);
      in->Chunk = 1 << 17;
      in->FailAfterReads = c.FailReadAfter;
      in->FailCode = kAccessDenied;
      CFailingOutStream *out = new CFailingOutStream;
      out->FailAt = c.FailWriteAt;
      out->FailCode = kDiskFull;
      ComPtr<NCompress::NBZip2::CDecoder> decoder = new NCompress::NBZip2::CDecoder;
      const Bzip2Run run = DecodeBzip2(decoder, input, threads, in, out);
      EXPECT_EQ(run.Result, c.Expected);
      EXPECT_TRUE(run.Out == mixed.substr(0, run.Out.size()) || c.DamageBlock3);
    }
  }
}

TEST(PpmdDecoder, PropertiesOutsideTheLimits) {
  RegisterSfxCodecs();
  ComPtr<ICoder> coder;
  CreateCoder(0x030401, coder, false);
  ASSERT_TRUE(coder != nullptr);
  ComPtr<IDecoderSetProperties> setProps;
  ASSERT_EQ(coder.QueryInterface(IID_IDecoderSetProperties, &setProps), S_OK);
  const struct {
    Byte Props[5];
    UInt32 Size;
    HRESULT Expected;
  } cases[] = {
      {{6, 0, 0, 0x10, 0}, 5, S_OK},         {{1, 0, 0, 0x10, 0}, 5, E_NOTIMPL},
      {{65, 0, 0, 0x10, 0}, 5, E_NOTIMPL},   {{6, 0xFF, 0x07, 0, 0}, 5, E_NOTIMPL},  // 2047 bytes
      {{6, 0, 0, 0x10, 0}, 4, E_INVALIDARG},
  };
  for (const auto &c : cases) EXPECT_EQ(setProps->SetDecoderProperties(c.Props, c.Size), c.Expected);
  // A stream whose first byte is not 0: data error, nothing written.
  std::string out;
  const UInt64 size = 10;
  EXPECT_EQ(setProps->SetDecoderProperties(cases[0].Props, 5), S_OK);
  EXPECT_EQ(RunCoder(coder, std::string("\x01\0\0\0\0\0", 6), out, &size), S_FALSE);
  EXPECT_TRUE(out.empty());
}

TEST(Bcj2Decoder, EdgeCases) {
  RegisterSfxCodecs();
  ComPtr<ICoder> coder;
  ComPtr<IMultiStreamCoder> coder2;
  CreateCoder(0x0303011B, coder, coder2, false);
  ASSERT_TRUE(coder2 != nullptr);
  EXPECT_TRUE(coder == nullptr);
  const std::string rc("\0\0\0\0\0", 5);
  auto run = [&](const std::string &main, const std::string &call, UInt32 count, std::string &out) {
    ComPtr<ISequentialInStream> s0 = new CMemInStream(main), s1 = new CMemInStream(call),
                                s2 = new CMemInStream(""), s3 = new CMemInStream(rc);
    ISequentialInStream *ins[4] = {s0, s1, s2, s3};
    CMemOutStream *outSpec = new CMemOutStream;
    ComPtr<ISequentialOutStream> o = outSpec;
    ISequentialOutStream *outs[1] = {o};
    const HRESULT res = coder2->Code(ins, nullptr, count, outs, nullptr, 1, nullptr);
    out = outSpec->Data;
    return res;
  };
  std::string out;
  EXPECT_EQ(run("", "", 4, out), S_OK);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(run("abc", "", 3, out), E_INVALIDARG);
  // Without E8, E9 or 0F 8x the bytes pass unchanged; with an all-zero flag stream every
  // candidate decodes as not converted.
  const std::string plain = "plain bytes \xE8\x01\x02 \x0F\x85 end";
  EXPECT_EQ(run(plain, "", 4, out), S_OK);
  EXPECT_TRUE(out == plain);
}

// The four streams of a BCJ2 folder, damaged one at a time.
TEST_F(DecodersTest, DamagedBcj2StreamsEndWithAResult) {
  ASSERT_TRUE(WriteFileBytes(dir / "code", program.substr(0, 150000)));
  const sevenzip_pieces::Folder folder = Make7z("-mf=BCJ2 -m0=LZMA", "code");
  // The inputs of the BCJ2 coder, decoded as the folder binds them.
  UInt32 firstIn = 0;
  size_t coderIndex = 0;
  while (coderIndex < folder.Coders.size() && folder.Coders[coderIndex].Id != 0x0303011B)
    firstIn += folder.Coders[coderIndex++].NumIn;
  ASSERT_LT(coderIndex, folder.Coders.size());
  std::vector<std::string> inputs;
  for (UInt32 in = firstIn; in < firstIn + 4; in++) {
    bool done = false;
    for (auto &b : folder.Binds)
      if (b.first == in) {
        inputs.push_back(sevenzip_pieces::DecodeOut(folder, b.second).Data);
        done = true;
      }
    for (size_t p = 0; !done && p < folder.PackedIn.size(); p++)
      if (folder.PackedIn[p] == in) {
        inputs.push_back(folder.Packed[p]);
        done = true;
      }
    ASSERT_TRUE(done);
  }
  ComPtr<ICoder> coder;
  ComPtr<IMultiStreamCoder> coder2;
  CreateCoder(0x0303011B, coder, coder2, false);
  std::mt19937 rng(77);
  for (int round = -1; round < 80; round++) {
    std::vector<std::string> bad = inputs;
    std::string &victim = bad[(round + 4) % 4];
    if (round >= 0 && !victim.empty()) {
      if (round % 3 == 0) victim.resize(rng() % victim.size());
      else victim[rng() % victim.size()] ^= (char)(1 + rng() % 255);
    }
    std::vector<ComPtr<ISequentialInStream>> holders;
    ISequentialInStream *ins[4];
    for (int i = 0; i < 4; i++) {
      holders.push_back(new CMemInStream(bad[i]));
      ins[i] = holders.back();
    }
    CMemOutStream *outSpec = new CMemOutStream;
    ComPtr<ISequentialOutStream> out = outSpec;
    ISequentialOutStream *outs[1] = {out};
    const HRESULT res = coder2->Code(ins, nullptr, 4, outs, nullptr, 1, nullptr);
    EXPECT_TRUE(res == S_OK || res == S_FALSE);
    EXPECT_LE(outSpec->Data.size(), 150000u + 8);
    if (round < 0) {
      EXPECT_EQ(res, S_OK);
      EXPECT_TRUE(outSpec->Data == program.substr(0, 150000));
    }
  }
}

TEST(BcjFilter, EncodeThenDecodeRestoresTheBytes) {
  std::string data = ReadFileBytes("/usr/bin/7zz").substr(0, 200000);
  std::string work = data;
  UInt32 state = 0;
  const UInt32 done = BranchConvX86((Byte *)&work[0], (UInt32)work.size(), 0, &state, true);
  EXPECT_GT(done, work.size() - 5);
  EXPECT_FALSE(work == data);
  NCompress::NBranch::CBcjFilter filter;
  filter.Init();
  // In two pieces: the bytes not finished by the first call are offered again.
  const UInt32 first = filter.Filter((Byte *)&work[0], 100003);
  filter.Filter((Byte *)&work[first], (UInt32)work.size() - first);
  EXPECT_TRUE(work.substr(0, done) == data.substr(0, done));
}

// Damaged streams: every decoder ends with a result, never a crash or a hang. A bounded
// mutation run per decoder, with a fixed seed so that a failure repeats.
TEST_F(DecodersTest, DamagedStreamsEndWithAResult) {
  const std::string sample = mixed.substr(0, 60000) + program.substr(0, 60000);
  ASSERT_TRUE(WriteFileBytes(dir / "sample", sample));
  ASSERT_EQ(RunIn(dir.path(), "bzip2 -k sample"), 0);
  struct Stream {
    CMethodId Id;
    std::string Props;
    std::string Data;
  };
  std::vector<Stream> streams;
  for (const char *m : {"-m0=LZMA", "-m0=LZMA2", "-m0=Deflate", "-m0=Deflate64", "-m0=PPMd:mem=1m"}) {
    const sevenzip_pieces::Folder f = Make7z(m, "sample");
    streams.push_back({f.Coders[0].Id, f.Coders[0].Props, f.Packed[0]});
  }
  streams.push_back({0x040202, "", ReadFileBytes(dir / "sample.bz2")});
  std::mt19937 rng(1234);
  for (const Stream &s : streams) {
    SCOPED_TRACE(s.Id);
    ComPtr<ICoder> coder = MakeDecoder(s.Id, s.Props);
    for (int round = 0; round < 60; round++) {
      std::string bad = s.Data;
      const int flips = 1 + (int)(rng() % 4);
      for (int i = 0; i < flips; i++) bad[rng() % bad.size()] ^= (char)(1 + rng() % 255);
      if (round % 5 == 0) bad.resize(rng() % bad.size());
      std::string out;
      const UInt64 size = sample.size();
      const HRESULT res = RunCoder(coder, bad, out, round % 2 ? &size : nullptr);
      EXPECT_TRUE(res == S_OK || res == S_FALSE) << std::hex << res;
      EXPECT_LE(out.size(), round % 2 ? sample.size() : 64u << 20);
    }
  }
}

}  // namespace
