// Input and output streams: ring buffer, file, memory and volume-set input, buffered files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include "VeskDecodedStream.h"
#include "VeskInStream.h"
#include "VeskOutStream.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {
std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

template <typename T>
struct Ref {
  T* p;
  explicit Ref(T* object) : p(object) { if (p) p->AddRef(); }
  ~Ref() { if (p) p->Release(); }
  T* operator->() { return p; }
};
}  // namespace

TEST(ByteRing, GrowsByDoublingAndNeverFills) {
  struct Case {
    int put;
    int sizeAfter;
  };
  const Case cases[] = {{100000, 65536 * 2}, {200000, 65536 * 4}, {65536, 65536 * 2}, {65535, 65536}};
  for (const Case& c : cases) {
    CByteRing ring;
    std::string data = Pattern(static_cast<size_t>(c.put));
    ASSERT_TRUE(ring.Put(data.data(), c.put));
    EXPECT_EQ(ring.Size(), c.sizeAfter) << c.put;
    std::string back(data.size(), '\0');
    ASSERT_TRUE(ring.Get(back.data(), c.put, TRUE));
    EXPECT_EQ(back, data);
  }
}

TEST(ByteRing, KeepsOrderAcrossTheWrapAndGrowth) {
  CByteRing ring;
  std::string in = Pattern(400000, 7), out;
  size_t put = 0;
  static char buf[500000];
  while (out.size() < in.size()) {
    size_t n = std::min<size_t>(30011, in.size() - put);
    if (n) {
      ASSERT_TRUE(ring.Put(in.data() + put, static_cast<int>(n)));
    }
    put += n;
    int take = std::min(ring.Count(), 20000 + static_cast<int>(put % 7));
    if (put == in.size()) take = ring.Count();
    ASSERT_TRUE(take == 0 || ring.Get(buf, take, TRUE));
    out.append(buf, static_cast<size_t>(take));
  }
  EXPECT_EQ(out, in);
  EXPECT_FALSE(ring.Get(buf, 1, TRUE));
}

TEST(InputStreams, MemoryStream) {
  std::string data = "0123456789";
  Ref<CVeskInMemStream> s(new CVeskInMemStream(data.data(), 10, false));
  char buf[16] = {};
  int64_t n = -1;
  EXPECT_TRUE(s->Read(buf, 4, &n));
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(s->ReadExact(buf, 7));  // only 6 left: nothing read
  EXPECT_EQ(s->Tell(), 4);
  EXPECT_TRUE(s->Read(buf, 16, &n));
  EXPECT_EQ(n, 6);
  EXPECT_TRUE(s->IsEof());
  EXPECT_EQ(s->Seek(3, 2), 7);
  EXPECT_EQ(s->Seek(20, 0), -1);
  EXPECT_EQ(s->Tell(), 10);
  EXPECT_EQ(s->Seek(-20, 1), -1);
  EXPECT_EQ(s->Tell(), 10);
}

TEST(InputStreams, FileStream) {
  ScratchDir dir;
  std::string data = Pattern(200000, 3);
  WriteFileBytes(dir / "f.bin", data);
  Ref<CVeskInFileStreamWin> s(new CVeskInFileStreamWin());
  ASSERT_TRUE(s->Open(Wide(dir / "f.bin").c_str()));
  EXPECT_EQ(s->GetSize(), 200000);
  std::string buf(150000, '\0');
  ASSERT_TRUE(s->ReadExact(buf.data(), 10));
  EXPECT_EQ(buf.substr(0, 10), data.substr(0, 10));
  EXPECT_EQ(s->Seek(0, 1), 10);
  EXPECT_EQ(s->Seek(100, 1), 110);  // inside the buffer
  ASSERT_TRUE(s->ReadExact(buf.data(), 5));
  EXPECT_EQ(buf.substr(0, 5), data.substr(110, 5));
  EXPECT_EQ(s->Seek(-50, 1), 65);
  ASSERT_TRUE(s->ReadExact(buf.data(), 100000));  // the tail of the buffer, then straight from the file
  EXPECT_EQ(buf.substr(0, 100000), data.substr(65, 100000));
  int64_t n = 0;
  EXPECT_EQ(s->Seek(199990, 0), 199990);
  EXPECT_TRUE(s->Read(buf.data(), 100, &n));  // crosses the end: shorter
  EXPECT_EQ(n, 10);
  EXPECT_FALSE(s->Read(buf.data(), 100, &n));  // at the end
  EXPECT_EQ(n, 0);
  EXPECT_EQ(s->Seek(200001, 0), -1);
  EXPECT_FALSE(s->Open(Wide(dir / "missing").c_str()));
}

// A gzip, bzip2 or xz file read as the bytes it decodes to: several streams in a row read as
// one, a seek forward decodes on, a seek back starts again, and a file that is cut or damaged
// says so, never ending early as if whole.
TEST(InputStreams, DecodedStreamReadsAsItsDecodedBytes) {
  ScratchDir dir;
  const std::string first = Pattern(300000, 5) + std::string(700000, 'z'), second = Mixed(200000, 9);
  WriteFileBytes(dir / "a", first);
  WriteFileBytes(dir / "b", second);
  const struct {
    const char* tool;
    CVeskDecodedInStream::Kind kind;
  } tools[] = {{"gzip", CVeskDecodedInStream::Kind::kGzip},
               {"bzip2", CVeskDecodedInStream::Kind::kBzip2},
               {"xz", CVeskDecodedInStream::Kind::kXz}};
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.tool);
    if (!HaveTool(tool.tool)) continue;
    const std::string t = tool.tool;
    ASSERT_EQ(RunIn(dir.path(), t + " -c a > one && " + t + " -c b > two && cat one two > both"), 0);
    const std::string packed = ReadFileBytes(dir / "both");
    const std::string whole = first + second;
    WriteFileBytes(dir / "cut", packed.substr(0, packed.size() / 2));
    std::string flipped = packed;
    flipped[ReadFileBytes(dir / "one").size() - 6] ^= 0x40;  // inside the first stream's check value
    WriteFileBytes(dir / "flipped", flipped);
    const struct {
      const char* file;
      bool sound;
      bool cut;
    } files[] = {{"both", true, false}, {"cut", false, true}, {"flipped", false, false}};
    for (const auto& f : files) {
      SCOPED_TRACE(f.file);
      Ref<CVeskInFileStreamWin> file(new CVeskInFileStreamWin());
      ASSERT_TRUE(file->Open(Wide(dir / f.file).c_str()));
      BYTE head[8] = {};
      ASSERT_TRUE(file->ReadExact(head, sizeof head));
      if (tool.kind == CVeskDecodedInStream::Kind::kXz && !CVeskDecodedInStream::kDecodesXz) {
        // A build without the xz decoder does not take the file: the outside library reads it.
        EXPECT_EQ(CVeskDecodedInStream::KindOf(head, sizeof head), CVeskDecodedInStream::Kind::kNone);
        continue;
      }
      ASSERT_EQ(CVeskDecodedInStream::KindOf(head, sizeof head), tool.kind);
      Ref<CVeskDecodedInStream> s(new CVeskDecodedInStream(file.p, tool.kind));
      if (!f.sound) {
        EXPECT_FALSE(s->DecodesWhole());
        EXPECT_TRUE(s->Damaged());
        EXPECT_EQ(s->Cut(), f.cut);
        // What came before a cut is read again (bzip2 hands out nothing of a block it did not
        // finish); after a failed check nothing is.
        EXPECT_EQ(s->Seek(0, 0), f.cut ? 0 : -1);
        if (f.cut) {
          std::string start(50, '\0');
          int64_t n = 0;
          s->Read(start.data(), 50, &n);
          EXPECT_EQ(n, tool.kind == CVeskDecodedInStream::Kind::kBzip2 ? 0 : 50);
          EXPECT_EQ(start.substr(0, static_cast<size_t>(n)), whole.substr(0, static_cast<size_t>(n)));
          // Read on to the cut: the size is then where the data ends, so that an item running
          // past it is known to be cut short.
          int64_t total = n, got = 0;
          std::string rest(1 << 16, '\0');
          do {
            s->Read(rest.data(), static_cast<int64_t>(rest.size()), &got);
            total += got;
          } while (got == static_cast<int64_t>(rest.size()));
          EXPECT_TRUE(s->Cut());
          EXPECT_EQ(s->GetSize(), total);
          EXPECT_LT(total, static_cast<int64_t>(whole.size()));
        }
        continue;
      }
      std::string buf(100000, '\0');
      EXPECT_EQ(s->Seek(900000, 0), 900000);  // forward, past several windows
      ASSERT_TRUE(s->ReadExact(buf.data(), static_cast<int64_t>(buf.size())));
      EXPECT_EQ(buf, whole.substr(900000, buf.size()));  // across the two streams
      EXPECT_EQ(s->Seek(10, 0), 10);  // back: decoded again from the start
      ASSERT_TRUE(s->ReadExact(buf.data(), 50));
      EXPECT_EQ(buf.substr(0, 50), whole.substr(10, 50));
      EXPECT_EQ(s->Seek(static_cast<int64_t>(whole.size()) + 1, 0), -1);
      EXPECT_EQ(s->Seek(static_cast<int64_t>(whole.size()) - 5, 0), static_cast<int64_t>(whole.size()) - 5);
      EXPECT_FALSE(s->IsEof());
      int64_t n = 0;
      s->Read(buf.data(), 100, &n);
      EXPECT_EQ(n, 5);
      EXPECT_TRUE(s->IsEof());
      EXPECT_EQ(s->GetSize(), static_cast<int64_t>(whole.size()));
      EXPECT_TRUE(s->DecodesWhole());
      EXPECT_FALSE(s->Damaged());
    }
  }
}

TEST(InputStreams, NumberedVolumeSet) {
  ScratchDir dir;
  std::string data = Pattern(300000, 9);
  WriteFileBytes(dir / "x.001", data.substr(0, 100000));
  WriteFileBytes(dir / "x.002", data.substr(100000, 150000));
  WriteFileBytes(dir / "x.003", data.substr(250000));
  IVeskInStream* s = CreateInputStream(Wide(dir / "x.001").c_str(), nullptr);
  ASSERT_NE(s, nullptr);
  IVeskMultiInStream* set = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IVeskMultiInStream, reinterpret_cast<void**>(&set)), S_OK);
  EXPECT_EQ(set->GetType(), VESK_MV_NUMBERED);
  EXPECT_EQ(set->GetVolumeCount(), 3);
  EXPECT_EQ(s->GetSize(), 300000);
  EXPECT_EQ(set->GetVolumeStartOffset(2), 250000);
  std::string all(300000, '\0');
  ASSERT_TRUE(s->ReadExact(all.data(), 90000));
  EXPECT_FALSE(set->VolumeChanged());
  ASSERT_TRUE(s->ReadExact(all.data() + 90000, 20000));  // into the second volume
  EXPECT_TRUE(set->VolumeChanged());
  EXPECT_FALSE(set->VolumeChanged());  // asking clears the mark
  ASSERT_TRUE(s->ReadExact(all.data() + 110000, 190000));
  EXPECT_EQ(all, data);
  EXPECT_TRUE(s->IsEof());
  EXPECT_EQ(s->Seek(10, 2), 0);  // from the end is not supported
  EXPECT_EQ(s->Seek(260000, 0), 260000);
  char c;
  ASSERT_TRUE(s->ReadExact(&c, 1));
  EXPECT_EQ(c, data[260000]);
  set->Release();
  s->Release();
}

TEST(InputStreams, ZipWithLocalHeaderIsNotASplitSet) {
  ScratchDir dir;
  WriteFileBytes(dir / "x.zip", "PK\3\4" + std::string(100, 'z') + "PK\5\6" + std::string(18, '\0'));
  WriteFileBytes(dir / "x.z01", "PK\7\x08" + std::string(100, 'z'));
  IVeskInStream* s = CreateInputStream(Wide(dir / "x.zip").c_str(), nullptr);
  ASSERT_NE(s, nullptr);
  IVeskMultiInStream* set = nullptr;
  EXPECT_EQ(s->QueryInterface(IID_IVeskMultiInStream, reinterpret_cast<void**>(&set)), E_NOINTERFACE);
  s->Release();
}

TEST(BufferedFile, WritesReplacesAndDiscards) {
  ScratchDir dir;
  int err = 0;
  // Ten bytes and a close make a ten-byte file.
  IVeskOutStream* out = CreateBufferedFileStream(Wide(dir / "new/folders/ten.txt").c_str(), FALSE, &err);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->Write("0123456789", 10, nullptr));
  EXPECT_TRUE(out->Close());
  EXPECT_EQ(out->GetWrittenSize(), 10);
  out->Release();
  EXPECT_EQ(ReadFileBytes(dir / "new/folders/ten.txt"), "0123456789");

  // A discarded item leaves the earlier file as it was.
  WriteFileBytes(dir / "keep.txt", "earlier");
  out = CreateBufferedFileStream(Wide(dir / "keep.txt").c_str(), FALSE, &err);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->Write("partial", 7, nullptr));
  EXPECT_TRUE(out->Discard());
  out->Close();
  out->Release();
  EXPECT_EQ(ReadFileBytes(dir / "keep.txt"), "earlier");

  // A read-only file is replaced; the attribute goes to the new file.
  chmod((dir / "keep.txt").c_str(), 0444);
  out = CreateBufferedFileStream(Wide(dir / "keep.txt").c_str(), FALSE, &err);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->Write("replaced", 8, nullptr));
  EXPECT_TRUE(out->SetAttributes(FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(out->Close());
  out->Release();
  EXPECT_EQ(ReadFileBytes(dir / "keep.txt"), "replaced");
  struct stat st;
  ASSERT_EQ(stat((dir / "keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // A name near the system's limit on bytes still gets its temporary companion.
  std::string cjk;
  for (int i = 0; i < 84; i++) cjk += "\xE6\x97\xA5";  // 252 bytes
  out = CreateBufferedFileStream(Wide(dir / ("new/" + cjk)).c_str(), FALSE, &err);
  ASSERT_NE(out, nullptr) << err;
  EXPECT_TRUE(out->Write("x", 1, nullptr));
  EXPECT_TRUE(out->Close());
  out->Release();
  EXPECT_EQ(ReadFileBytes(dir / ("new/" + cjk)), "x");

  // A folder item creates the folder and gives an unopened stream.
  out = CreateBufferedFileStream(Wide(dir / "a/b/c").c_str(), TRUE, &err);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetPath(), nullptr);
  out->Release();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += !e.path().filename().string().empty();
  EXPECT_EQ(entries, 3u);  // new, keep.txt, a: nothing half-written
}

TEST(BufferedFile, LargeItemStreamsThroughABoundedBuffer) {
  ScratchDir dir;
  int err = 0;
  auto* out = new CVeskBufOutFileStream();
  out->AddRef();
  ASSERT_TRUE(out->Open(Wide(dir / "big.bin").c_str(), &err));
  std::string chunk = Pattern(1 << 20, 5);
  uint64_t expectedSize = 0;
  for (int i = 0; i < 40; i++) {
    chunk[0] = static_cast<char>(i);
    ASSERT_TRUE(out->Write(chunk.data(), static_cast<int>(chunk.size()), nullptr));
    expectedSize += chunk.size();
    EXPECT_LE(out->BufferSize(), CVeskBufOutFileStream::kPendingLimit + (2 << 20));
  }
  EXPECT_TRUE(out->Close());
  EXPECT_EQ(out->GetWrittenSize(), static_cast<int64_t>(expectedSize));
  out->Release();
  std::string back = ReadFileBytes(dir / "big.bin");
  ASSERT_EQ(back.size(), expectedSize);
  EXPECT_EQ(back[static_cast<size_t>(39) << 20], 39);
  EXPECT_EQ(back.substr((39u << 20) + 1), chunk.substr(1));
}

// Within an extraction one writer thread serves file after file; a file opened while another
// holds the writer gets a writer of its own. Every file gets its bytes either way.
TEST(BufferedFile, OneWriterThreadServesAWholeRun) {
  ScratchDir dir;
  auto threads = [] {
    size_t n = 0;
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += !task.path().empty();
    return n;
  };
  CVeskWriterScope run;
  std::vector<std::string> bodies;
  size_t threadsAfterFirst = 0;
  for (int i = 0; i < 8; i++) {
    // Sizes below, at and above the writer's block, and one past the pending limit.
    static const size_t kSizes[] = {0, 1, 65535, 65536, 300000, 5u << 20};
    bodies.push_back(Pattern(kSizes[i % 6], i));
    int err = 0;
    IVeskOutStream* out = CreateBufferedFileStream(Wide(dir / ("f" + std::to_string(i))).c_str(), FALSE, &err);
    ASSERT_NE(out, nullptr);
    if (i == 0) threadsAfterFirst = threads();
    ASSERT_TRUE(out->Write(bodies.back().data(), static_cast<int>(bodies.back().size()), nullptr));
    if (i % 4 == 3) {
      // A second file while this one is open.
      int err2 = 0;
      IVeskOutStream* other = CreateBufferedFileStream(Wide(dir / ("g" + std::to_string(i))).c_str(), FALSE, &err2);
      ASSERT_NE(other, nullptr);
      ASSERT_TRUE(other->Write("other", 5, nullptr));
      EXPECT_TRUE(other->Close());
      other->Release();
    }
    EXPECT_TRUE(out->Close());
    EXPECT_EQ(out->GetWrittenSize(), static_cast<int64_t>(bodies.back().size()));
    out->Release();
    // A joined thread can stay listed for a moment after its join (long under an emulator).
    for (int wait = 0; wait < 200 && threads() > threadsAfterFirst; wait++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(threads(), threadsAfterFirst) << i;
  }
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(ReadFileBytes(dir / ("f" + std::to_string(i))), bodies[static_cast<size_t>(i)]) << i;
    if (i % 4 == 3) {
      EXPECT_EQ(ReadFileBytes(dir / ("g" + std::to_string(i))), "other");
    }
  }
}

TEST(MemoryOutput, GrowsOrRefuses) {
  Ref<CVeskOutMemStream> fixed(new CVeskOutMemStream(8, false));
  EXPECT_TRUE(fixed->Write("12345678", 8, nullptr));
  EXPECT_FALSE(fixed->Write("9", 1, nullptr));
  Ref<CVeskOutMemStream> growing(new CVeskOutMemStream(4, true));
  std::string data = Pattern(10000);
  EXPECT_TRUE(growing->Write(data.data(), 10000, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(growing->Data()), 10000), data);
}

TEST(InputStreams, RealVolumeSets) {
  SKIP_WITHOUT_SAMPLES("");
  std::string root = testsupport::FoundSamples();
  auto size = [](const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); };
  struct Case {
    const char* first;
    VeskMultiVolumeType type;
    std::vector<const char*> volumes;
    int64_t headSkip, tailSkip;  // of the middle volumes; the first has no head, the last no tail skip
  };
  const Case cases[] = {
      {"alz/split.alz", VESK_MV_ALZ,
       {"alz/split.alz", "alz/split.a00", "alz/split.a01", "alz/split.a02", "alz/split.a03", "alz/split.a04",
        "alz/split.a05", "alz/split.a06"},
       8, 16},
      {"rar/Rar2.multi.rar", VESK_MV_RAR_OLD,
       {"rar/Rar2.multi.rar", "rar/Rar2.multi.r00", "rar/Rar2.multi.r01", "rar/Rar2.multi.r02",
        "rar/Rar2.multi.r03", "rar/Rar2.multi.r04", "rar/Rar2.multi.r05"},
       0, 0},
      {"rar/Rar.multi.part01.rar", VESK_MV_RAR_NEW,
       {"rar/Rar.multi.part01.rar", "rar/Rar.multi.part02.rar", "rar/Rar.multi.part03.rar",
        "rar/Rar.multi.part04.rar", "rar/Rar.multi.part05.rar", "rar/Rar.multi.part06.rar"},
       0, 0},
      {"arj/Arj.store.split.arj", VESK_MV_ARJ,
       {"arj/Arj.store.split.arj", "arj/Arj.store.split.a01", "arj/Arj.store.split.a02", "arj/Arj.store.split.a03",
        "arj/Arj.store.split.a04", "arj/Arj.store.split.a05"},
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    if (!Exists(root + c.first)) continue;
    IVeskInStream* s = CreateInputStream(Wide(root + c.first).c_str(), nullptr);
    ASSERT_NE(s, nullptr);
    IVeskMultiInStream* set = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IVeskMultiInStream, reinterpret_cast<void**>(&set)), S_OK);
    if (!set) {
      s->Release();
      continue;
    }
    EXPECT_EQ(set->GetType(), c.type);
    EXPECT_EQ(set->GetVolumeCount(), static_cast<int>(c.volumes.size()));
    int64_t expected = 0;
    for (size_t i = 0; i < c.volumes.size(); i++) {
      int64_t n = size(root + c.volumes[i]);
      if (i > 0) n -= c.headSkip;
      if (i + 1 < c.volumes.size()) n -= c.tailSkip;
      expected += n;
    }
    EXPECT_EQ(s->GetSize(), expected);
    // The whole set reads through, each new volume marked once.
    std::string all(static_cast<size_t>(expected), '\0');
    int changes = 0;
    for (int64_t at = 0; at < expected;) {
      int64_t n = std::min<int64_t>(4096, expected - at);
      if (!s->ReadExact(all.data() + at, n)) {
        ADD_FAILURE() << "read failed at " << at;
        break;
      }
      at += n;
      changes += set->VolumeChanged();
    }
    EXPECT_EQ(changes, static_cast<int>(c.volumes.size()) - 1);
    set->Release();
    s->Release();
  }
}

// A disk that takes nothing more (here a pipe nobody reads): a producer waiting for room gives
// up after its count of unchanged looks instead of hanging, and a cancel ends its wait at once.
// The file stays with the writer until the stalled write returns.
TEST(DiskWriter, StalledDiskTimesOutAndCancelEndsTheWait) {
  signal(SIGPIPE, SIG_IGN);
  const std::string block(CVeskDiskWriter::kPendingLimit, 'x');
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    HANDLE file = winplat::HandleFromFd(ends[1], true);
    int polls = 0;
    CVeskWriterScope scope;
    scope.SetCancelPoll([&] { return cancel && ++polls >= 3; });
    auto writer = CVeskWriterScope::Current();
    ASSERT_TRUE(writer->Begin(file));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer->Put(block.data(), static_cast<int>(block.size())) &&
                 writer->Put(block.data(), static_cast<int>(block.size())));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(writer->LastError(), cancel ? ERROR_CANCELLED : ERROR_TIMEOUT);
    if (cancel) EXPECT_LT(seconds, 1.0);
    else EXPECT_GT(seconds, 3.5);
    // The wait is over; the write under way still holds the file, so the writer keeps it.
    EXPECT_FALSE(writer->End());
    close(ends[0]);  // the stalled write returns, and the writer closes its file
    writer.reset();
  }
}
