// The engine's stream objects on their own: chunked file calls, the shifted positions of the
// stream behind a self-extractor head, failures as HRESULTs, the variant helper, and a sparse
// member's stretches put at their places, the pipe's held-back end.
#include "Support7z.h"

using namespace test7z;
using namespace sevenzip;

TEST(Streams7z, LargeRequestsAreServedInChunksAndTheLoopsFinish) {
  ScratchDir dir;
  std::string data(10 << 20, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 31 >> 3);
  WriteFileBytes(dir / "big", data);
  auto* in = new CEngineInStream;
  in->AddRef();
  ASSERT_TRUE(in->file.OpenRead(W(dir / "big").c_str()));
  std::string buffer(data.size(), '\0');
  UINT32 got = 0;
  ASSERT_EQ(in->Read(buffer.data(), static_cast<UINT32>(buffer.size()), &got), S_OK);
  EXPECT_EQ(got, CEngineFile::kMaxChunk);
  ASSERT_EQ(in->Seek(0, kSeek7zSet, nullptr), S_OK);
  UINT64 size = buffer.size();
  ASSERT_EQ(ReadStream(in, buffer.data(), &size), S_OK);
  EXPECT_EQ(size, data.size());
  EXPECT_EQ(buffer, data);
  UINT64 length = 0;
  IStreamGetSize* sizer = nullptr;
  ASSERT_EQ(in->QueryInterface(IID_IStreamGetSize, reinterpret_cast<void**>(&sizer)), S_OK);
  EXPECT_EQ(sizer->GetSize(&length), S_OK);
  EXPECT_EQ(length, data.size());
  sizer->Release();
  EXPECT_EQ(in->Seek(0, 3, nullptr), STG_E_INVALIDFUNCTION);
  void* other = nullptr;
  EXPECT_EQ(in->QueryInterface(IID_ISeekOutStream, &other), E_NOINTERFACE);
  in->Release();

  auto* out = new CEngineOffsetOutStream;
  out->AddRef();
  ASSERT_TRUE(out->file.Create(W(dir / "copy").c_str(), false));
  ASSERT_EQ(WriteStream(out, data.data(), data.size()), S_OK);
  out->Release();
  EXPECT_EQ(ReadFileBytes(dir / "copy"), data);
}

// Small reads come from the read-ahead, large ones straight from the file; seeks of every
// origin move the stream's own position, across the read-ahead's edges and past the end.
TEST(Streams7z, SmallReadsAndSeeksKeepTheirPlace) {
  ScratchDir dir;
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 131 >> 5);
  WriteFileBytes(dir / "f", data);
  auto* in = new CEngineInStream;
  in->AddRef();
  ASSERT_TRUE(in->file.OpenRead(W(dir / "f").c_str()));
  struct Step {
    INT64 offset;
    UINT32 origin;
    UINT64 at;     // where the seek lands
    UINT32 size;   // then read this much (looping)
  } steps[] = {
      {0, kSeek7zSet, 0, 512},         {17920, 1, 18432, 512},      {65000, kSeek7zSet, 65000, 1000},
      {-600, 1, 65400, 100},           {-512, 2, 199488, 512},      {100, kSeek7zSet, 100, 150000},
      {-10, 2, 199990, 512},           {5, 2, 200005, 512},         {0, kSeek7zSet, 0, 70000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    UINT64 at = 0;
    ASSERT_EQ(in->Seek(s.offset, s.origin, &at), S_OK);
    EXPECT_EQ(at, s.at);
    std::string buffer(s.size, '\0');
    UINT64 size = s.size;
    ASSERT_EQ(ReadStream(in, buffer.data(), &size), S_OK);
    size_t expected = s.at >= data.size() ? 0 : std::min<size_t>(s.size, data.size() - s.at);
    ASSERT_EQ(size, expected);
    EXPECT_EQ(buffer.substr(0, expected), data.substr(std::min<size_t>(s.at, data.size()), expected));
  }
  EXPECT_NE(in->Seek(-1, kSeek7zSet, nullptr), S_OK);
  in->Release();
}

// A tar's size field may name nearly 2^63 bytes: a seek past the 64-bit edge fails and leaves
// the position where it was, as does one before the start.
TEST(Streams7z, SeeksPastTheEdgesFailAndKeepThePlace) {
  ScratchDir dir;
  WriteFileBytes(dir / "f", std::string(1024, 'x'));
  auto* in = new CEngineInStream;
  in->AddRef();
  ASSERT_TRUE(in->file.OpenRead(W(dir / "f").c_str()));
  struct Case {
    INT64 from;  // a set seek first
    INT64 offset;
    UINT32 origin;
  } cases[] = {
      {1024, INT64_MAX - 511, 1},      {1024, INT64_MAX, 1},         {512, INT64_MAX - 511, 1},
      {0, INT64_MAX - 511, 2},         {0, INT64_MAX, 2},            {INT64_MAX, 1, 1},
      {INT64_MAX - 511, 512, 1},       {100, -101, 1},               {0, INT64_MIN, 1},
      {INT64_MAX, INT64_MIN, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.offset << " " << c.origin);
    UINT64 at = 0;
    ASSERT_EQ(in->Seek(c.from, kSeek7zSet, &at), S_OK);
    EXPECT_NE(in->Seek(c.offset, c.origin, &at), S_OK);
    ASSERT_EQ(in->Seek(0, 1, &at), S_OK);
    EXPECT_EQ(at, static_cast<UINT64>(c.from));
  }
  UINT64 at = 0;
  EXPECT_EQ(in->Seek(INT64_MAX - 1024, 2, &at), S_OK);
  EXPECT_EQ(at, static_cast<UINT64>(INT64_MAX));
  in->Release();
}

TEST(Streams7z, OffsetStreamAddressesTheArchiveBehindTheHead) {
  ScratchDir dir;
  auto* out = new CEngineOffsetOutStream;
  out->AddRef();
  ASSERT_TRUE(out->file.Create(W(dir / "f").c_str(), false));
  UINT32 done = 0;
  ASSERT_EQ(out->Write("HEAD", 4, &done), S_OK);
  out->SetBaseOffset(4);
  UINT64 pos = 99;
  ASSERT_EQ(out->Seek(0, kSeek7zSet, &pos), S_OK);
  EXPECT_EQ(pos, 0u);
  ASSERT_EQ(out->Write("archive", 7, &done), S_OK);
  ASSERT_EQ(out->SetSize(3), S_OK);
  out->Release();
  EXPECT_EQ(ReadFileBytes(dir / "f"), "HEADarc");
}

TEST(Streams7z, FailuresComeBackAsHresults) {
  auto* out = new CEngineOutStream;
  out->AddRef();
  UINT32 done = 7;
  HRESULT hr = out->Write("x", 1, &done);
  EXPECT_EQ(hr, HResultFromWin32(ERROR_INVALID_HANDLE));
  EXPECT_EQ(done, 0u);
  out->Release();
  EXPECT_EQ(HResultFromWin32(0), E_FAIL);
  EXPECT_EQ(HResultFromWin32(ERROR_DISK_FULL), static_cast<HRESULT>(0x80070070));
  auto* in = new CEngineInStream;
  in->AddRef();
  SetLastError(0);
  EXPECT_FALSE(in->file.OpenRead(L"/nonexistent/tazlo/file"));
  EXPECT_NE(GetLastError(), 0u);
  in->Release();
}

TEST(Streams7z, CopyCoderCopiesAndReportsProgress) {
  ScratchDir dir;
  std::string data(300000, 'c');
  WriteFileBytes(dir / "src", data);
  auto* in = new CEngineInStream;
  in->AddRef();
  ASSERT_TRUE(in->file.OpenRead(W(dir / "src").c_str()));
  auto* out = new CEngineOutStream;
  out->AddRef();
  ASSERT_TRUE(out->file.Create(W(dir / "dst").c_str(), false));
  EXPECT_EQ(CopyStream(in, out, nullptr), S_OK);
  in->Release();
  out->Release();
  EXPECT_EQ(ReadFileBytes(dir / "dst"), data);
}

TEST(Streams7z, PropVariantSettersAndDetach) {
  CEnginePropVariant v;
  v.SetText(L"text");
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(v.bstrVal), L"text");
  v.SetBool(true);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  v.SetU64(1ull << 40);
  PROPVARIANT out{};
  ASSERT_EQ(v.Detach(&out), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(out.vt, VT_UI8);
  EXPECT_EQ(out.uhVal.QuadPart, 1ull << 40);
}

#include "SparseMember7z.h"
#include "StreamPipe.h"

// GNU's pax sparse records as the library leaves them in an item's comment: the forms GNU tar
// writes are read, any other form or a map that does not fit the file is not.
TEST(Streams7z, PaxSparseRecordsAreReadOnlyWhenTheyFit) {
  const struct {
    const wchar_t* comment;
    bool read;
    bool mapInData;
    size_t stretches;
  } cases[] = {
      {L"./PaxHeaders/f\nGNU.sparse.size=100\nGNU.sparse.numblocks=2\nGNU.sparse.offset=0\nGNU.sparse.numbytes=10\n"
       L"GNU.sparse.offset=90\nGNU.sparse.numbytes=10\n",
       true, false, 2},
      {L"GNU.sparse.size=100\nGNU.sparse.numblocks=2\nGNU.sparse.name=d/f\nGNU.sparse.map=0,10,90,10\n", true, false, 2},
      {L"GNU.sparse.major=1\nGNU.sparse.minor=0\nGNU.sparse.name=f\nGNU.sparse.realsize=100\n", true, true, 0},
      {L"GNU.sparse.major=2\nGNU.sparse.minor=0\nGNU.sparse.name=f\nGNU.sparse.realsize=100\n", false, false, 0},
      {L"GNU.sparse.size=100\nGNU.sparse.numblocks=3\nGNU.sparse.map=0,10,90,10\n", false, false, 0},
      {L"GNU.sparse.size=100\nGNU.sparse.map=0,10,90\n", false, false, 0},
      {L"GNU.sparse.size=100\nGNU.sparse.map=50,10,0,10\n", false, false, 0},
      {L"GNU.sparse.size=100\nGNU.sparse.map=0,10,95,10\n", false, false, 0},
      {L"GNU.sparse.size=100\nGNU.sparse.offset=0\n", false, false, 0},
      {L"GNU.sparse.map=0,10\n", false, false, 0},
      {L"GNU.sparse.size=1x0\nGNU.sparse.map=0,10\n", false, false, 0},
      {L"mtime=1\n", false, false, 0},
  };
  for (const auto& c : cases) {
    CPaxSparseMember member;
    EXPECT_EQ(ReadPaxSparseMember(c.comment, &member), c.read) << U(c.comment);
    if (!c.read) continue;
    EXPECT_EQ(member.realSize, 100u);
    EXPECT_EQ(member.mapInData, c.mapInData);
    EXPECT_EQ(member.map.size(), c.stretches);
  }
}

// A 1.0 member's map leads its data in whole blocks (comment lines in it passed over, where
// some writers name the map's form); the stretches land at their offsets however the writes are
// cut, and the file gets its full size.
TEST(Streams7z, SparseStretchesLandAtTheirOffsets) {
  ScratchDir dir;
  std::string map = "2\n0\n3\n5000\n4\n";
  map.resize(512, '\0');
  std::string commented = "#!gnu-sparse-format\n2\n0\n3\n#between\n5000\n4\n";
  commented.resize(512, '\0');
  // A map that runs into its second block, a comment line at the block's edge.
  std::string longer = "#" + std::string(505, '-') + "\n2\n0\n3\n5000\n4\n";
  longer.resize(1024, '\0');
  for (const std::string& head : {map, commented, longer}) {
    for (UINT32 piece : {1u, 7u, 512u, 4096u}) {
      const std::string stored = head + "abc" + "wxyz";
      CPaxSparseMember member;
      ASSERT_TRUE(ReadPaxSparseMember(L"GNU.sparse.major=1\nGNU.sparse.minor=0\nGNU.sparse.realsize=9000\n", &member));
      auto* out = new CEngineOutStream;
      out->AddRef();
      ASSERT_TRUE(out->file.Create(W(dir / "f").c_str(), true));
      auto* sparse = new CSparseExpandStream(out, member, stored.size());
      sparse->AddRef();
      for (size_t at = 0; at < stored.size(); at += piece) {
        UINT32 n = static_cast<UINT32>(std::min<size_t>(piece, stored.size() - at)), done = 0;
        ASSERT_EQ(sparse->Write(stored.data() + at, n, &done), S_OK);
        EXPECT_EQ(done, n);
      }
      EXPECT_TRUE(sparse->Finish()) << piece << " " << head.substr(0, 20);
      sparse->Release();
      out->file.Close();
      out->Release();
      std::string expected(9000, '\0');
      expected.replace(0, 3, "abc");
      expected.replace(5000, 4, "wxyz");
      EXPECT_TRUE(ReadFileBytes(dir / "f") == expected) << piece << " " << head.substr(0, 20);
    }
  }
  // Data the map has no room for, a map the data does not fill and an empty line fail at the end.
  std::string emptyLine = "\n2\n0\n3\n5000\n4\n";
  emptyLine.resize(512, '\0');
  for (const std::string& data : {map + "abc" + "wxyz!", map + "abc" + "wx", emptyLine + "abc" + "wxyz"}) {
    CPaxSparseMember member;
    ASSERT_TRUE(ReadPaxSparseMember(L"GNU.sparse.major=1\nGNU.sparse.minor=0\nGNU.sparse.realsize=9000\n", &member));
    auto* out = new CEngineOutStream;
    out->AddRef();
    ASSERT_TRUE(out->file.Create(W(dir / "g").c_str(), true));
    auto* sparse = new CSparseExpandStream(out, member, data.size());
    sparse->AddRef();
    UINT32 done = 0;
    ASSERT_EQ(sparse->Write(data.data(), static_cast<UINT32>(data.size()), &done), S_OK);
    EXPECT_FALSE(sparse->Finish()) << data.size();
    sparse->Release();
    out->Release();
  }
}

// The bytes a pipe holds back reach the reader only once the writer closes, and a close at an
// earlier end drops what was written past it, unless the reader had some of it already.
TEST(Streams7z, APipeHoldsItsLastBytesBackUntilItsEndIsKnown) {
  using sevenzip::CStreamPipe;
  const std::string data(5000, 'x');
  const struct {
    UINT64 end;  // where the writer ends the data; past it, a plain close
    bool taken;
    size_t read;
  } cases[] = {{5000 + 1, true, 5000}, {4500, true, 4500}, {3900, true, 3900}, {2500, false, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    CStreamPipe pipe(1 << 16);
    pipe.HoldBack(2000);
    UINT32 done = 0;
    ASSERT_EQ(pipe.Write(data.data(), static_cast<UINT32>(data.size()), &done), S_OK);
    char buffer[8000];
    UINT32 got = 0;
    ASSERT_EQ(pipe.Read(buffer, sizeof buffer, &got), S_OK);
    EXPECT_EQ(got, 3000u);  // the last 2000 stay
    if (c.end > data.size()) {
      pipe.CloseWrite();
    } else {
      EXPECT_EQ(pipe.CloseWriteAt(c.end), c.taken);
    }
    size_t total = got;
    while (pipe.Read(buffer, sizeof buffer, &got) == S_OK && got != 0) total += got;
    EXPECT_EQ(total, c.read);
    EXPECT_TRUE(pipe.Drained());
  }
}
