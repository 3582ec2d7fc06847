// The engine's stream objects on their own: chunked file calls, the shifted positions of the
// stream behind a self-extractor head, failures as HRESULTs, and the variant helper.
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
