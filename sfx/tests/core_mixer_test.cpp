// The coder mixer and the filter coder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "SfxTestStreams.h"
#include "core/CodecRegistry.h"
#include "core/CoderMixer.h"
#include "core/FilterCoder.h"
#include "core/StreamUtils.h"

using namespace NCoderMixer;

namespace {

// Counts calls to CPlusOneCoder::Code across every instance. It is atomic because coders can run
// on mixer threads. The invalid-binding cases reset it to prove that no coder ran.
std::atomic<int> g_codeCalls{0};

// Copies its input and adds one to every byte; can stop after a number of bytes.
class CPlusOneCoder : public ICoder, public ICoderSetBufferSize, public CUnknownImp {
 public:
  // Byte count after which Code stops early and returns StopResult. The all-ones default is never
  // reached by these inputs, so Code runs to the end of input.
  UInt64 StopAfter = ~(UInt64)0;
  HRESULT StopResult = S_OK;
  // Set by Code to the thread that last ran it, so a test can tell the caller's thread from a
  // mixer thread.
  pthread_t Thread{};
  // Hold the sizes passed through ICoderSetBufferSize. The first argument, the stream index, is
  // ignored.
  UInt32 InBufSize = 0, OutBufSize = 0;
  // Result of the latest WriteStream call. A producer's failed write shows here after its reader
  // has stopped.
  HRESULT LastWrite = S_OK;

  SFX_UNKNOWN_IMP2(ICoder, ICoderSetBufferSize)
  virtual ~CPlusOneCoder() = default;
  HRESULT SetInBufSize(UInt32, UInt32 size) override {
    InBufSize = size;
    return S_OK;
  }
  HRESULT SetOutBufSize(UInt32, UInt32 size) override {
    OutBufSize = size;
    return S_OK;
  }
  // Reads up to 1000 bytes at a time and adds one to each byte, wrapping 255 to 0. It trims the
  // chunk so the total written never passes StopAfter, then writes it. It returns S_OK when a read
  // gives zero bytes, or StopResult once the total reaches StopAfter.
  HRESULT Code(ISequentialInStream *in, ISequentialOutStream *out, const UInt64 *, const UInt64 *,
               IRatioProgress *) override {
    g_codeCalls++;
    Thread = pthread_self();
    Byte buf[1000];
    UInt64 total = 0;
    for (;;) {
      UInt32 n = 0;
      RINOK(in->Read(buf, sizeof(buf), &n));
      if (n == 0) return S_OK;
      for (UInt32 i = 0; i < n; i++) buf[i]++;
      // The increment runs before trimming, which is harmless because only the first n bytes are
      // written. With StopAfter 5000, total 4500 and a 1000-byte read, n becomes 500, so total
      // lands exactly on 5000.
      if (total + n > StopAfter) n = (UInt32)(StopAfter - total);
      LastWrite = WriteStream(out, buf, n);
      RINOK(LastWrite);
      total += n;
      if (total >= StopAfter) return StopResult;
    }
  }
};

// Two coders: 0 consumes what 1 produces; the folder reads the packed stream into coder 1 and
// writes coder 0's output.
CCoderBindInfo ChainOfTwo() {
  // Each Coders entry is {inputs, outputs}. Streams are numbered across coders in order, so coder
  // 0 owns in and out stream 0, and coder 1 owns in and out stream 1.
  CCoderBindInfo bind;
  bind.Coders.Add({1, 1});
  bind.Coders.Add({1, 1});
  bind.BindPairs.Add({0, 1});  // coder 0's input <- coder 1's output
  bind.InStreams.Add(1);
  bind.OutStreams.Add(0);
  return bind;
}

// Every byte passes through both coders, so the output must equal the input plus two. Coder 0
// produces the folder's output and runs on the caller's thread; coder 1 runs on a mixer thread.
// The outer loop builds a new mixer twice, and the inner loop runs two folders on each.
TEST(SfxCoderMixer, ChainRunsCodersOnTheirThreads) {
  const std::string data = PatternBytes(3 << 20);
  for (int round = 0; round < 2; round++) {  // threads are reused for a later folder
    CCoderMixerMt mixer;
    ASSERT_EQ(mixer.SetBindInfo(ChainOfTwo()), S_OK);
    CPlusOneCoder *c0 = new CPlusOneCoder, *c1 = new CPlusOneCoder;
    ComPtr<ICoder> h0 = c0, h1 = c1;
    ASSERT_EQ(mixer.AddCoder(h0), S_OK);
    ASSERT_EQ(mixer.AddCoder(h1), S_OK);
    // The binding was set first, so the mixer knows its coder count and rejects a third coder
    // before Code.
    EXPECT_EQ(mixer.AddCoder(h1), E_INVALIDARG);  // the binding has two coders
    mixer.SetProgressCoderIndex(0);
    for (int folder = 0; folder < 2; folder++) {
      // ReInit comes before each folder so the same mixer and coders can run a second folder.
      mixer.ReInit();
      ComPtr<CMemInStream> in = new CMemInStream(data);
      // 4103-byte reads keep the input's chunk edges out of step with the coders' 1000-byte
      // buffers.
      in->Chunk = 4096 + 7;
      ComPtr<CMemOutStream> out = new CMemOutStream;
      ISequentialInStream *ins[1] = {in};
      ISequentialOutStream *outs[1] = {out};
      ASSERT_EQ(mixer.Code(ins, nullptr, 1, outs, nullptr, 1, nullptr), S_OK);
      ASSERT_EQ(out->Data.size(), data.size());
      // Samples every 4099th byte. The Byte casts make the expected value wrap at 255 the same way
      // the coders' increments do.
      for (size_t i = 0; i < data.size(); i += 4099) ASSERT_EQ((Byte)out->Data[i], (Byte)(data[i] + 2));
      EXPECT_TRUE(pthread_equal(c0->Thread, pthread_self()));
      EXPECT_FALSE(pthread_equal(c1->Thread, pthread_self()));
      EXPECT_EQ(mixer.GetWriteProcessedSize(0), data.size());
    }
    // Both ends of the pipe between the coders are expected to get a 1 << 19 (512 KiB) buffer
    // through ICoderSetBufferSize.
    EXPECT_EQ(c0->InBufSize, 1u << 19);
    EXPECT_EQ(c1->OutBufSize, 1u << 19);
  }
}

// The consumer quits after 5000 bytes while the producer still has about 2 MiB to push. The mixer
// has to end the pipe so that the producer's write returns instead of waiting forever.
TEST(SfxCoderMixer, ConsumerThatStopsEarlyReleasesTheProducer) {
  const std::string data = PatternBytes(2 << 20);
  CCoderMixerMt mixer;
  ASSERT_EQ(mixer.SetBindInfo(ChainOfTwo()), S_OK);
  CPlusOneCoder *consumer = new CPlusOneCoder, *producer = new CPlusOneCoder;
  consumer->StopAfter = 5000;
  consumer->StopResult = S_FALSE;  // a data error after 5000 bytes
  ComPtr<ICoder> h0 = consumer, h1 = producer;
  mixer.AddCoder(h0);
  mixer.AddCoder(h1);
  ComPtr<CMemInStream> in = new CMemInStream(data);
  ComPtr<CMemOutStream> out = new CMemOutStream;
  ISequentialInStream *ins[1] = {in};
  ISequentialOutStream *outs[1] = {out};
  // The consumer's S_FALSE becomes the folder's result, and no further bytes reach the output
  // after the 5000th.
  EXPECT_EQ(mixer.Code(ins, nullptr, 1, outs, nullptr, 1, nullptr), S_FALSE);
  EXPECT_EQ(out->Data.size(), 5000u);
  EXPECT_EQ(producer->LastWrite, S_FALSE);  // its write saw the closed reader instead of blocking
}

// Joins its inputs one after the other, as a multi-stream decoder takes several packed streams.
class CJoinCoder : public IMultiStreamCoder, public CUnknownImp {
 public:
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IMultiStreamCoder) SFX_QI_END
  virtual ~CJoinCoder() = default;
  // Needs exactly one output with a known size, otherwise it returns E_INVALIDARG. It copies each
  // input to its end in order through a 777-byte buffer.
  HRESULT Code(ISequentialInStream **ins, const UInt64 **, UInt32 numIn, ISequentialOutStream **outs,
               const UInt64 **outSizes, UInt32 numOut, IRatioProgress *) override {
    if (numOut != 1 || outSizes[0] == nullptr) return E_INVALIDARG;
    Byte buf[777];
    for (UInt32 k = 0; k < numIn; k++)
      for (;;) {
        UInt32 n = 0;
        RINOK(ins[k]->Read(buf, sizeof(buf), &n));
        if (n == 0) break;
        RINOK(WriteStream(outs[0], buf, n));
      }
    return S_OK;
  }
};

// The output must be the first packed stream followed by the second, each byte plus one, because
// the join coder drains its input 0 before input 1.
TEST(SfxCoderMixer, MultiStreamCoderFedByTwoCoders) {
  // Coder 0 takes two streams (in 0 and 1) fed by coders 1 and 2 (outs 1 and 2), whose inputs
  // (in 2 and 3) are the folder's packed streams.
  CCoderBindInfo bind;
  // Coder 0 owns in streams 0 and 1 and out stream 0. Coders 1 and 2 own in streams 2 and 3 and
  // out streams 1 and 2.
  bind.Coders.Add({2, 1});
  bind.Coders.Add({1, 1});
  bind.Coders.Add({1, 1});
  bind.BindPairs.Add({0, 1});
  bind.BindPairs.Add({1, 2});
  bind.InStreams.Add(2);
  bind.InStreams.Add(3);
  bind.OutStreams.Add(0);
  CCoderMixerMt mixer;
  ASSERT_EQ(mixer.SetBindInfo(bind), S_OK);
  ComPtr<IMultiStreamCoder> join = new CJoinCoder;
  ComPtr<ICoder> a = new CPlusOneCoder, b = new CPlusOneCoder;
  // AddCoder2 takes the multi-stream coder. The order of the add calls gives each coder its index
  // in the binding.
  ASSERT_EQ(mixer.AddCoder2(join), S_OK);
  ASSERT_EQ(mixer.AddCoder(a), S_OK);
  ASSERT_EQ(mixer.AddCoder(b), S_OK);
  const std::string first = PatternBytes(100000, 1), second = PatternBytes(50000, 2);
  const UInt64 outSize = first.size() + second.size();
  const UInt64 *outSizes[1] = {&outSize};
  // Gives coder 0 its output size. Without it CJoinCoder sees a null size and returns
  // E_INVALIDARG.
  mixer.SetCoderInfo(0, nullptr, outSizes);
  ComPtr<CMemInStream> in1 = new CMemInStream(first), in2 = new CMemInStream(second);
  ComPtr<CMemOutStream> out = new CMemOutStream;
  ISequentialInStream *ins[2] = {in1, in2};
  ISequentialOutStream *outs[1] = {out};
  ASSERT_EQ(mixer.Code(ins, nullptr, 2, outs, nullptr, 1, nullptr), S_OK);
  std::string expected = first + second;
  for (char &c : expected) c = (char)(c + 1);
  EXPECT_EQ(out->Data, expected);
}

// Keeps its input stream after Code, as a decoder used as a stream does.
class CKeepingCoder : public CPlusOneCoder {
 public:
  // Holds an extra reference to the input stream the mixer handed to Code, so the stream outlives
  // the mixer.
  ComPtr<ISequentialInStream> Kept;
  HRESULT Code(ISequentialInStream *in, ISequentialOutStream *out, const UInt64 *a, const UInt64 *b,
               IRatioProgress *p) override {
    Kept = in;
    return CPlusOneCoder::Code(in, out, a, b, p);
  }
};

// After the mixer is destroyed, the kept pipe stream must still answer a read, reporting its end
// with zero bytes.
TEST(SfxCoderMixer, StreamKeptPastTheMixerStaysValid) {
  CKeepingCoder *keeper = new CKeepingCoder;
  ComPtr<ICoder> keeperHolder = keeper;
  {
    CCoderMixerMt mixer;
    mixer.SetBindInfo(ChainOfTwo());
    ComPtr<ICoder> producer = new CPlusOneCoder;
    mixer.AddCoder(keeperHolder);
    mixer.AddCoder(producer);
    ComPtr<CMemInStream> in = new CMemInStream("xyz");
    ComPtr<CMemOutStream> out = new CMemOutStream;
    ISequentialInStream *ins[1] = {in};
    ISequentialOutStream *outs[1] = {out};
    ASSERT_EQ(mixer.Code(ins, nullptr, 1, outs, nullptr, 1, nullptr), S_OK);
    // Two increments map 'x' to 'z', 'y' to '{' and 'z' to '|'.
    EXPECT_EQ(out->Data, "z{|");
  }
  Byte b = 0;
  UInt32 n = 1;
  EXPECT_EQ(keeper->Kept->Read(&b, 1, &n), S_OK);  // the pipe is at its end, not freed
  EXPECT_EQ(n, 0u);
  // Dropped here so the kept stream is released before the coder holding it.
  keeper->Kept.Release();
}

// With a single coder there is nothing to pipe. The mixer runs the coder on the caller's thread
// and never creates its worker thread.
TEST(SfxCoderMixer, SingleCoderRunsOnCallersThread) {
  CCoderBindInfo bind;
  bind.Coders.Add({1, 1});
  bind.InStreams.Add(0);
  bind.OutStreams.Add(0);
  CCoderMixerMt mixer;
  mixer.SetBindInfo(bind);
  CPlusOneCoder *c = new CPlusOneCoder;
  ComPtr<ICoder> h = c;
  mixer.AddCoder(h);
  ComPtr<CMemInStream> in = new CMemInStream("abc");
  ComPtr<CMemOutStream> out = new CMemOutStream;
  ISequentialInStream *ins[1] = {in};
  ISequentialOutStream *outs[1] = {out};
  ASSERT_EQ(mixer.Code(ins, nullptr, 1, outs, nullptr, 1, nullptr), S_OK);
  EXPECT_EQ(out->Data, "bcd");
  EXPECT_TRUE(pthread_equal(c->Thread, pthread_self()));
  EXPECT_FALSE(mixer.Coders[0].Thread.IsCreated());
}

// Each malformed binding or stream count must give E_INVALIDARG from Code before any coder's Code
// runs and before coder 1's thread exists.
TEST(SfxCoderMixer, InvalidBindingIsRefusedBeforeAnyThreadStarts) {
  struct Case {
    const char *what;
    CCoderBindInfo bind;
    UInt32 numIn, numOut;
  };
  Case cases[5];
  // The binding has one folder input, so passing two streams mismatches.
  cases[0] = {"stream counts", ChainOfTwo(), 2, 1};
  cases[1] = {"bind pair past the streams", ChainOfTwo(), 1, 1};
  // Only out streams 0 and 1 exist, so a bind pair naming out stream 7 is out of range.
  cases[1].bind.BindPairs[0].OutIndex = 7;
  cases[2] = {"folder stream past the coders", ChainOfTwo(), 1, 1};
  // The two coders own only in streams 0 and 1.
  cases[2].bind.InStreams[0] = 9;
  cases[3] = {"a stream bound twice", ChainOfTwo(), 1, 1};
  // In stream 0 is already fed by the bind pair, so naming it as a folder input binds it twice.
  cases[3].bind.InStreams[0] = 0;
  cases[4] = {"out count", ChainOfTwo(), 1, 0};
  for (Case &c : cases) {
    g_codeCalls = 0;
    CCoderMixerMt mixer;
    mixer.SetBindInfo(c.bind);
    ComPtr<ICoder> h0 = new CPlusOneCoder, h1 = new CPlusOneCoder;
    mixer.AddCoder(h0);
    mixer.AddCoder(h1);
    ComPtr<CMemInStream> in = new CMemInStream("abc");
    ComPtr<CMemOutStream> out = new CMemOutStream;
    // Two entries let the stream-count case pass numIn 2 without reading past the array.
    ISequentialInStream *ins[2] = {in, in};
    ISequentialOutStream *outs[1] = {out};
    EXPECT_EQ(mixer.Code(ins, nullptr, c.numIn, outs, nullptr, c.numOut, nullptr), E_INVALIDARG) << c.what;
    EXPECT_EQ(g_codeCalls.load(), 0) << c.what;
    EXPECT_FALSE(mixer.Coders[1].Thread.IsCreated()) << c.what;
  }
}

// Both coders stop after one byte with the given results, and the mixer merges them, whichever
// coder reports which. E_ABORT beats S_FALSE. E_OUTOFMEMORY beats 0x80070005. 0x80070005 beats
// S_FALSE, S_FALSE beats E_FAIL, and E_FAIL beats S_OK.
TEST(SfxCoderMixer, ResultPriority) {
  struct Case {
    HRESULT r0, r1, expected;
  } cases[] = {
      {S_OK, S_OK, S_OK},         {S_FALSE, E_ABORT, E_ABORT},   {E_OUTOFMEMORY, (HRESULT)0x80070005, E_OUTOFMEMORY},
      {E_FAIL, S_FALSE, S_FALSE}, {E_FAIL, S_OK, E_FAIL},        {S_FALSE, (HRESULT)0x80070005, (HRESULT)0x80070005},
  };
  for (const Case &c : cases) {
    CCoderMixerMt mixer;
    mixer.SetBindInfo(ChainOfTwo());
    CPlusOneCoder *c0 = new CPlusOneCoder, *c1 = new CPlusOneCoder;
    c0->StopAfter = 1;
    c0->StopResult = c.r0;
    c1->StopAfter = 1;
    c1->StopResult = c.r1;
    ComPtr<ICoder> h0 = c0, h1 = c1;
    mixer.AddCoder(h0);
    mixer.AddCoder(h1);
    ComPtr<CMemInStream> in = new CMemInStream("abc");
    ComPtr<CMemOutStream> out = new CMemOutStream;
    ISequentialInStream *ins[1] = {in};
    ISequentialOutStream *outs[1] = {out};
    EXPECT_EQ(mixer.Code(ins, nullptr, 1, outs, nullptr, 1, nullptr), c.expected) << c.r0 << " " << c.r1;
  }
}

// Converts whole 4-byte units (xor 0x20) and needs a full unit to convert the last part.
class CUnitFilter : public IFilter, public CUnknownImp {
 public:
  // Counts Init calls. Each Code run is expected to call Init exactly once.
  int Inits = 0;
  SFX_QI_BEGIN SFX_QI_UNKNOWN(IFilter) SFX_QI_END
  virtual ~CUnitFilter() = default;
  HRESULT Init() override {
    Inits++;
    return S_OK;
  }
  // Returns how many bytes it converted. An empty buffer gives 0. One to three bytes give 4,
  // asking for a full unit before anything converts. Otherwise it converts the largest multiple of
  // 4: for 7 bytes it converts 4 and leaves 3.
  UInt32 Filter(Byte *data, UInt32 size) override {
    if (size == 0) return 0;
    if (size < 4) return 4;
    const UInt32 whole = size & ~3u;
    for (UInt32 i = 0; i < whole; i++) data[i] ^= 0x20;
    return whole;
  }
};

// The filter coder must pad a tail shorter than a unit, convert it, and write only the real bytes.
// The xor with 0x20 turns lowercase ASCII letters into uppercase.
TEST(SfxFilterCoder, CodePadsTheLastUnitAndWritesOnlyRealBytes) {
  struct Case {
    std::string in;
    const UInt64 *outSize;
    std::string expected;
  };
  // With an output size of 3, only three converted bytes may be written although eight are read.
  const UInt64 limit = 3;
  // 300001 bytes is 75000 units plus one byte, so the buffer refills leave a one-byte tail.
  const std::string big = PatternBytes(300001, 9);
  std::string bigExpected = big;
  for (char &c : bigExpected) c ^= 0x20;
  const Case cases[] = {
      {"abcdefg", nullptr, "ABCDEFG"},  // 7 bytes: the last 3 are padded to a unit
      {"abcd", nullptr, "ABCD"},
      {"", nullptr, ""},
      {"abcdefgh", &limit, "ABC"},
      {big, nullptr, bigExpected},  // crosses the 128 KiB buffer with a tail
  };
  for (const Case &c : cases) {
    CFilterStreamCoder *impl = new CFilterStreamCoder;
    ComPtr<ICoder> coder = impl;
    CUnitFilter *filter = new CUnitFilter;
    impl->Filter = filter;
    ComPtr<CMemInStream> in = new CMemInStream(c.in);
    // 1000-byte reads make Code gather several reads into its buffer before filtering.
    in->Chunk = 1000;
    ComPtr<CMemOutStream> out = new CMemOutStream;
    ASSERT_EQ(coder->Code(in, out, nullptr, c.outSize, nullptr), S_OK);
    EXPECT_EQ(out->Data, c.expected) << c.in.size();
    EXPECT_EQ(filter->Inits, 1);
  }
}

// Read mode gives all 10 bytes: two units convert at once, and the last two bytes are padded to a
// unit when the input ends. Write mode writes whole units at once and holds a short tail until
// Finish.
TEST(SfxFilterCoder, ReadAsStreamAndWriteAsStream) {
  CFilterStreamCoder *impl = new CFilterStreamCoder;
  ComPtr<ICoder> holder = impl;
  impl->Filter = new CUnitFilter;
  ComPtr<CMemInStream> in = new CMemInStream("abcdefghij");
  ASSERT_EQ(impl->SetInStream(in), S_OK);
  char buf[32];
  size_t n = sizeof(buf);
  ASSERT_EQ(ReadStream((ISequentialInStream *)impl, buf, &n), S_OK);
  EXPECT_EQ(std::string(buf, n), "ABCDEFGHIJ");
  // The input is released before the same object is switched to write mode.
  impl->ReleaseInStream();

  ComPtr<CMemOutStream> out = new CMemOutStream;
  ASSERT_EQ(impl->SetOutStream(out), S_OK);
  ASSERT_EQ(WriteStream((ISequentialOutStream *)impl, "abcde", 5), S_OK);
  // Of "abcde", one unit is written now and "e" is held back as less than a unit.
  EXPECT_EQ(out->Data, "ABCD");
  ASSERT_EQ(WriteStream((ISequentialOutStream *)impl, "f", 1), S_OK);
  // Finish pads the held "ef" to a unit, converts it and writes all four bytes. The two padding
  // bytes come out as 0x20 after the xor.
  ASSERT_EQ(impl->Finish(), S_OK);
  // The encoder's end is written with its padding, as the filter's unit asks.
  EXPECT_EQ(out->Data, std::string("ABCDEF\x20\x20", 8));
  impl->ReleaseOutStream();
}

// CUnitFilter implements only IFilter, so the coder refuses the password and properties interfaces
// but still offers the stream interface. A direct SetPassword call answers E_NOTIMPL.
TEST(SfxFilterCoder, OffersPasswordAndPropertiesOnlyWhenTheFilterHasThem) {
  CFilterStreamCoder *impl = new CFilterStreamCoder;
  ComPtr<ICoder> holder = impl;
  impl->Filter = new CUnitFilter;
  void *p = nullptr;
  EXPECT_EQ(holder->QueryInterface(IID_IPasswordSink, &p), E_NOINTERFACE);
  EXPECT_EQ(holder->QueryInterface(IID_IDecoderSetProperties, &p), E_NOINTERFACE);
  ASSERT_EQ(holder->QueryInterface(IID_ISequentialInStream, &p), S_OK);
  ((IUnknown *)p)->Release();
  EXPECT_EQ(impl->SetPassword((const Byte *)"x", 1), E_NOTIMPL);
}

TEST(SfxCopyCoder, CopiesAndCounts) {
  ComPtr<CMemInStream> in = new CMemInStream(PatternBytes(300000));
  ComPtr<CMemOutStream> out = new CMemOutStream;
  ASSERT_EQ(CopyStream(in, out, nullptr), S_OK);
  EXPECT_EQ(out->Data, in->Data);

  CCopyCoder *impl = new CCopyCoder;
  ComPtr<ICoder> coder = impl;
  in->Pos = 0;
  const UInt64 zero = 0;
  ASSERT_EQ(coder->Code(in, out, nullptr, &zero, nullptr), S_OK);
  // With an output size of 0 the coder finishes without reading, so the position stays at 0.
  EXPECT_EQ(in->Pos, 0u);  // output size 0 reads nothing
  const UInt64 some = 200000;
  // A null output with a size still reads and counts 200000 bytes without writing them.
  ASSERT_EQ(coder->Code(in, nullptr, nullptr, &some, nullptr), S_OK);
  UInt64 processed = 0;
  impl->GetInStreamProcessedSize(&processed);
  EXPECT_EQ(processed, 200000u);
  // Setting the fail count to the reads done so far makes the next read fail, and Code passes on
  // its E_FAIL.
  in->FailAfterReads = in->Reads;
  EXPECT_EQ(coder->Code(in, out, nullptr, nullptr, nullptr), E_FAIL);
}

}  // namespace
