// The reader base: its decoders (stored, Deflate, bzip2, LZMA) with CRC checks and decryption
// hooks, the extraction loop with its events, and the output-path builder.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <zlib.h>
#include <cstring>
#include <map>
#include "AlzTestWriter.h"
#include "EggTestWriter.h"
#include "LzmaEnc.h"
#include "VeskCrc.h"
#include "VeskExtractor.h"
#include "VeskInStream.h"
#include "VeskOutStream.h"
#include "VeskTestUtil.h"

using namespace vesktest;

namespace {

// Deterministic sample text of exactly n bytes; i * i % 977 varies the lines enough for every
// packer to have real work.
std::string Sample(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; i++) s += "sample line " + std::to_string(i * i % 977) + "\n";
  s.resize(n);
  return s;
}

// The packers the EGG writer has.
std::string Bzip2(const std::string& in) { return EggTestWriter::Bzip2(in); }
// Both wrappers use the EGG writer's packers, so these tests decode the same streams the EGG tests
// do.
std::string Lzma(const std::string& in) { return EggTestWriter::Lzma(in); }

// One packed entry of the memory image. crc is the CRC-32 of plain as computed in Make, and tests
// change it or packed to provoke failures.
struct Entry {
  std::string name;
  int method;       // 0 stored, 8 Deflate, 12 bzip2, 14 LZMA
  std::string packed;
  std::string plain;
  uint32_t crc;
  int encryption = VESK_ENC_NONE;
  bool streamed = false;  // decoded as an item of unknown size: piece by piece, never whole
};

// A reader over a memory image of packed entries laid end to end.
class CTestReader final : public CVeskExtractorImpl {
 public:
  // Entries are laid end to end in order, so each one's data starts at the sum of the packed sizes
  // before it.
  explicit CTestReader(std::vector<Entry> entries) : entries_(std::move(entries)) {
    for (const Entry& e : entries_) image_ += e.packed;
  }
  ~CTestReader() override { Close(); }
  // The local reference is balanced: it is taken after creation and dropped once Open returns.
  BOOL OpenImage() {
    auto* stream = new CVeskInMemStream(image_.data(), static_cast<uint32_t>(image_.size()), false);
    stream->AddRef();
    BOOL ok = Open(stream, 0);
    stream->Release();
    return ok;
  }
  // One item per entry, in order, with dataPos as the running offset: packed sizes 100 and 50 give
  // dataPos 0 and 100.
  BOOL ReadHeaders() override {
    uint64_t at = 0;
    for (const Entry& e : entries_) {
      VeskItemInfo* item = NewItem();
      SetItemName(item, e.name.c_str(), CP_UTF8);
      item->packedSize = e.packed.size();
      item->unpackedSize = static_cast<int64_t>(e.plain.size());
      item->crc = e.crc;
      item->method = e.method;
      item->encryption = e.encryption;
      item->dataPos = at;
      at += e.packed.size();
      items_.Append(item);
    }
    return TRUE;
  }
  // Streamed entries have their size set to -1 for the call, which sends the Deflate decoder down
  // its unknown-size path. The real size is restored afterward, so the item still reports it.
  // Streamed entries always decode as Deflate, whatever their method.
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override {
    input_->Seek(static_cast<int64_t>(item->dataPos), 0);
    if (entries_[static_cast<size_t>(index)].streamed) {
      int64_t size = item->unpackedSize;
      item->unpackedSize = -1;
      BOOL ok = ExtractDeflateItem(item, input_, output);
      item->unpackedSize = size;
      return ok;
    }
    switch (item->method) {
      case VESK_METHOD_STORE: return ExtractStoredItem(item, input_, output);
      case VESK_METHOD_DEFLATE: return ExtractDeflateItem(item, input_, output);
      case VESK_METHOD_BZIP2: return ExtractBzip2Item(item, input_, output);
      case VESK_METHOD_LZMA: return ExtractLzmaItem(item, input_, output);
      default: ReportError(VESK_E_METHOD, item); return FALSE;
    }
  }

 private:
  // Indexed by item index, because ReadHeaders appends items in this same order.
  std::vector<Entry> entries_;
  std::string image_;
};

// Output into memory, one stream per path.
struct Outputs {
  std::map<std::wstring, CVeskOutMemStream*> streams;
  ~Outputs() {
    for (auto& s : streams) s.second->Release();
  }
  // Every path, folders included, gets a memory stream with two references: the map's, released by
  // ~Outputs, and the returned one. A repeated path drops the older stream's map reference before
  // replacing it.
  static IVeskOutStream* Factory(const wchar_t* path, void* data, BOOL isFolder, int*) {
    auto* self = static_cast<Outputs*>(data);
    auto* stream = new CVeskOutMemStream(16, true);
    stream->AddRef();
    stream->AddRef();
    if (self->streams.count(path)) self->streams[path]->Release();
    self->streams[path] = stream;
    return stream;
  }
  std::string Data(const std::wstring& path) {
    auto it = streams.find(path);
    if (it == streams.end()) return "<none>";
    return std::string(reinterpret_cast<const char*>(it->second->Data()), static_cast<size_t>(it->second->Length()));
  }
};

// Records start names and completion codes, skips the item named skipName, and cancels on the Nth
// progress call. The count is 1-based because it is raised before the compare, and 0 disables
// cancelling.
class RecordingSink : public IVeskEvent {
 public:
  void OnOpening(VeskItemInfo*, float, int*) override {}
  void OnStartFile(VeskItemInfo* item, int* skip, int*) override {
    started.push_back(item->name);
    if (skipName == item->name) *skip = 1;
  }
  void OnProgress(VeskProgressInfo* p, int*, int* cancel) override {
    lastItemPercent = p->itemPercent;
    lastJobPercent = p->jobPercent;
    progressCalls++;
    if (cancelAtProgress && progressCalls == cancelAtProgress) *cancel = 1;
  }
  void OnCompleteFile(VeskProgressInfo*, VeskError error) override { completed.push_back(error); }
  void OnError(VeskError error, VeskItemInfo*, int*) override { errors.push_back(error); }
  void OnMultiVolumeChange(const wchar_t*) override {}
  std::vector<std::string> started;
  std::vector<VeskError> completed, errors;
  std::string skipName;
  int cancelAtProgress = 0;
  int progressCalls = 0;
  float lastItemPercent = -1, lastJobPercent = -1;
};

// The methods are numeric: 0 stored, 8 raw Deflate at level 6, 12 bzip2, and anything else LZMA.
// The CRC always covers the plain text.
Entry Make(const std::string& name, int method, const std::string& plain) {
  std::string packed = method == 0    ? plain
                       : method == 8  ? AlzTestWriter::RawDeflate(plain, 6)
                       : method == 12 ? Bzip2(plain)
                                      : Lzma(plain);
  return Entry{name, method, packed, plain, Crc32Continue(0, plain.data(), plain.size())};
}

}  // namespace

TEST(Decoders, EachMethodAndItsFailures) {
  std::string plain = Sample(150000);
  struct Case {
    const char* what;
    Entry entry;
    VeskError error;  // 0: the data must come out whole
  };
  Entry badCrc = Make("crc", VESK_METHOD_DEFLATE, plain);
  // Flipping the low bit gives a listed CRC that can never match the decoded data.
  badCrc.crc ^= 1;
  Entry truncated = Make("short", VESK_METHOD_DEFLATE, plain);
  // Half the Deflate stream is kept, so input runs out before the data ends.
  truncated.packed.resize(truncated.packed.size() / 2);
  Entry garbled = Make("garbled", VESK_METHOD_DEFLATE, plain);
  // The first 64 bytes are overwritten with 0xFF, so decoding fails with a data error rather than
  // a read error.
  for (size_t i = 0; i < 64; i++) garbled.packed[i] = static_cast<char>(0xFF);
  Entry badBzip = Make("badbz", VESK_METHOD_BZIP2, plain);
  badBzip.packed[20] ^= 0x5A;
  Entry badProps = Make("props", VESK_METHOD_LZMA, plain);
  badProps.packed[2] = 4;
  Entry encrypted = Make("enc", VESK_METHOD_STORE, plain);
  encrypted.encryption = VESK_ENC_ZIPCRYPTO;
  // The streaming decoder, over several input and output pieces.
  std::string large = Sample(3 << 20);
  auto streamed = [&](const char* name) {
    Entry e = Make(name, VESK_METHOD_DEFLATE, large);
    e.streamed = true;
    return e;
  };
  Entry streamedBadCrc = streamed("scrc");
  streamedBadCrc.crc ^= 1;
  Entry streamedShort = streamed("sshort");
  streamedShort.packed.resize(streamedShort.packed.size() * 2 / 3);
  Entry streamedGarbled = streamed("sgarbled");
  streamedGarbled.packed[0] = static_cast<char>(0xFF);  // a block of the reserved type
  Entry streamedTail = streamed("stail");
  // Trailing bytes after the Deflate end are expected to be ignored, not reported.
  streamedTail.packed += "bytes after the end of the stream";
  const Case cases[] = {
      {"stored", Make("s", VESK_METHOD_STORE, plain), VESK_OK},
      {"deflate", Make("d", VESK_METHOD_DEFLATE, plain), VESK_OK},
      {"bzip2", Make("b", VESK_METHOD_BZIP2, plain), VESK_OK},
      {"lzma", Make("l", VESK_METHOD_LZMA, plain), VESK_OK},
      {"crc mismatch", badCrc, VESK_E_CRC},
      {"deflate data cut short", truncated, VESK_E_READ},
      {"deflate garbage", garbled, VESK_E_DATA},
      {"bzip2 garbage", badBzip, VESK_E_BZIP2_DATA},
      {"lzma properties size", badProps, VESK_E_LZMA_PROPS},
      {"encrypted without password", encrypted, VESK_E_NO_PASSWORD},
      {"deflate streamed", streamed("s"), VESK_OK},
      {"deflate streamed, bytes after its end", streamedTail, VESK_OK},
      {"deflate streamed, crc mismatch", streamedBadCrc, VESK_E_CRC},
      {"deflate streamed, cut short", streamedShort, VESK_E_READ},
      {"deflate streamed, garbage", streamedGarbled, VESK_E_DATA},
  };
  // Each case gets a fresh reader and output set. Success must match an expected VESK_OK, the last
  // error must equal the expected code, and output is compared only on success under
  // "/out/<name>".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTestReader reader({c.entry});
    Outputs outputs;
    reader.SetOutStreamFactory(Outputs::Factory, &outputs);
    ASSERT_TRUE(reader.OpenImage());
    BOOL ok = reader.ExtractAll(L"/out");
    EXPECT_EQ(ok != 0, c.error == VESK_OK);
    EXPECT_EQ(reader.GetLastError(), c.error);
    if (c.error == VESK_OK) {
      EXPECT_TRUE(outputs.Data(L"/out/" + Wide(c.entry.name)) == c.entry.plain);
    }
  }
}

// Unlike the ZipCrypto case without a password, here a password is given but this reader has no
// AES decryptor, which gives VESK_E_ENCRYPTION.
TEST(Decoders, EncryptedItemWithoutADecryptor) {
  Entry e = Make("enc", VESK_METHOD_DEFLATE, "secret");
  e.encryption = VESK_ENC_AES128;
  CTestReader reader({e});
  Outputs outputs;
  reader.SetOutStreamFactory(Outputs::Factory, &outputs);
  reader.SetPassword("pw");
  ASSERT_TRUE(reader.OpenImage());
  EXPECT_FALSE(reader.ExtractAll(L"/out"));
  EXPECT_EQ(reader.GetLastError(), VESK_E_ENCRYPTION);
}

TEST(ExtractionLoop, EventsSkipAndCancel) {
  std::vector<Entry> entries;
  // Five Deflate entries of 20000 to 20004 bytes, near enough in size for the progress calls to
  // split evenly among them.
  for (int i = 0; i < 5; i++) entries.push_back(Make("f" + std::to_string(i), 8, Sample(20000 + i)));
  {
    CTestReader reader(entries);
    Outputs outputs;
    RecordingSink sink;
    sink.skipName = "f1";
    reader.SetEvent(&sink);
    reader.SetOutStreamFactory(Outputs::Factory, &outputs);
    ASSERT_TRUE(reader.OpenImage());
    // A skipped item keeps the result and still completes.
    EXPECT_TRUE(reader.ExtractAll(L"/out"));
    // The skipped f1 still starts and completes, with VESK_E_CANCELLED, gets no output stream, and
    // leaves the overall result true.
    EXPECT_EQ(sink.started.size(), 5u);
    ASSERT_EQ(sink.completed.size(), 5u);
    EXPECT_EQ(sink.completed[1], VESK_E_CANCELLED);
    EXPECT_EQ(outputs.Data(L"/out/f1"), "<none>");
    EXPECT_FLOAT_EQ(sink.lastItemPercent, 100.0f);
    EXPECT_FLOAT_EQ(sink.lastJobPercent, 100.0f);
  }
  {
    CTestReader reader(entries);
    Outputs outputs;
    RecordingSink sink;
    reader.SetEvent(&sink);
    reader.SetOutStreamFactory(Outputs::Factory, &outputs);
    ASSERT_TRUE(reader.OpenImage());
    reader.ExtractAll(L"/out");
    // Dividing the first run's progress calls by five gives the calls per item, so perItem + 1
    // falls in the second item.
    int perItem = sink.progressCalls / 5;
    // The sink is reassigned in place, so the pointer the reader holds stays valid for the second
    // run.
    sink = RecordingSink();
    sink.cancelAtProgress = perItem + 1;  // inside the second item
    // Close and reopen before the second run, so extraction starts again from the first item.
    reader.Close();
    ASSERT_TRUE(reader.OpenImage());
    EXPECT_FALSE(reader.ExtractAll(L"/out"));
    // The cancelled second item still completes, and the third never starts.
    EXPECT_EQ(sink.started.size(), 2u);
    EXPECT_EQ(sink.completed.size(), 2u);
  }
}

TEST(ExtractionLoop, IndexErrorsAndPrefix) {
  CTestReader reader({Make("Dir\\f.txt", VESK_METHOD_STORE, "f"), Make("dir\\g.txt", VESK_METHOD_STORE, "g"), Make("h", VESK_METHOD_STORE, "h")});
  Outputs outputs;
  reader.SetOutStreamFactory(Outputs::Factory, &outputs);
  ASSERT_TRUE(reader.OpenImage());
  int five[] = {5};
  // Index 5 is past the three items, and a null index array with count 1 also gives VESK_E_INDEX.
  EXPECT_FALSE(reader.ExtractItems(five, 1, L"/out", nullptr));
  EXPECT_EQ(reader.GetLastError(), VESK_E_INDEX);
  EXPECT_FALSE(reader.ExtractItems(nullptr, 1, L"/out", nullptr));
  EXPECT_EQ(reader.GetLastError(), VESK_E_INDEX);
  int both[] = {0, 1};
  // The prefix "Dir\\" comes off both "Dir\\f.txt" and "dir\\g.txt", since matching ignores case.
  EXPECT_TRUE(reader.ExtractItems(both, 2, L"/out", L"Dir\\"));
  EXPECT_EQ(outputs.Data(L"/out/f.txt"), "f");
  EXPECT_EQ(outputs.Data(L"/out/g.txt"), "g");
}

// The name cases are the platform containment function's; here its verdicts become the
// library's codes, and the prefix comes off as whole components, without case.
TEST(OutputPaths, VerdictsBecomeLibraryCodes) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    const wchar_t* strip;
    BOOL isFolder;
    VeskError error;
    const wchar_t* path;
  };
  // 509 characters of folder, plus "/" and the 10-character name, makes 520, over the limit.
  std::wstring longFolder = L"/" + std::wstring(508, L'f');
  // With "/x" 518 characters, the most a path may have; one more is too long.
  std::wstring fits = L"/" + std::wstring(515, L'f'), over = L"/" + std::wstring(516, L'f');
  std::wstring fitsPath = fits + L"/x";
  // "Dirx\\f.txt" with strip "Dir" keeps its prefix, because the strip must match a whole
  // component. A folder item ".\\" under an empty folder gives an empty path.
  const Case cases[] = {
      {fits.c_str(), L"x", nullptr, FALSE, VESK_OK, fitsPath.c_str()},
      {over.c_str(), L"x", nullptr, FALSE, VESK_E_PATH_TOO_LONG, L""},
      {L"/t", L"a\\b.txt", nullptr, FALSE, VESK_OK, L"/t/a/b.txt"},
      {L"/t", L"a\\..\\..\\x", nullptr, FALSE, VESK_E_NAME_REFUSED, L""},
      {L"/t", nullptr, nullptr, FALSE, VESK_E_NAME_REFUSED, L""},
      {longFolder.c_str(), L"0123456789", nullptr, FALSE, VESK_E_PATH_TOO_LONG, L""},
      {L"", L".\\", nullptr, TRUE, VESK_OK, L""},
      {L"/t", L"Dir\\f.txt", L"Dir\\", FALSE, VESK_OK, L"/t/f.txt"},
      {L"/t", L"Dirx\\f.txt", L"Dir", FALSE, VESK_OK, L"/t/Dirx/f.txt"},
      {L"/t", L"dir\\f.txt", L"Dir\\", FALSE, VESK_OK, L"/t/f.txt"},
  };
  for (const Case& c : cases) {
    std::wstring path;
    EXPECT_EQ(CVeskExtractorImpl::BuildOutputPath(c.folder, c.name, c.strip, c.isFolder, &path), c.error)
        << winplat::WideToUtf8(c.name ? c.name : L"(null)");
    // On every refused case the output path stays empty.
    EXPECT_EQ(path, c.path);
  }
}

TEST(ItemNames, SettersRefuseParentSteps) {
  struct Case {
    const char* name;
    BOOL ok;
    const char* stored;
  };
  // Forward slashes are stored as backslashes, a drive prefix is kept, and trailing space and
  // CR/LF are trimmed. Parent steps and the empty name are refused.
  const Case cases[] = {{"a/b.txt", TRUE, "a\\b.txt"}, {"a/../b", FALSE, nullptr}, {"..\\x", FALSE, nullptr},
                        {"C:\\x", TRUE, "C:\\x"},      {"trail \r\n", TRUE, "trail"}, {"", FALSE, nullptr}};
  for (const Case& c : cases) {
    VeskItemInfo* item = NewItem();
    EXPECT_EQ(SetItemName(item, c.name, CP_UTF8), c.ok) << c.name;
    if (c.stored) {
      EXPECT_STREQ(item->name, c.stored);
    }
    FreeItem(item);
    item = NewItem();
    std::wstring wide = Wide(c.name);
    // The wide setter must give the same verdict as the narrow one for each name.
    EXPECT_EQ(SetItemNameW(item, wide.c_str(), CP_UTF8), c.ok) << c.name;
    FreeItem(item);
  }
}

// The caller's folder stays as given, and names legal here keep their characters: only the
// item's part goes through the one rule for item paths. Every folder and file variant.
TEST(OutputPaths, CallersFolderAndLegalNamesStay) {
  ScratchDir dir;
  // The names hold characters that are legal in file names here; they must come out unchanged.
  WriteFileBytes(dir / "odd.tar",
                 TarBuilder().Add("a?b|c.txt", "one").Add("sub */x<y>:z.txt", "two").Finish());
  const std::string folder = dir / "out:1 ?";
  Vesk vesk;
  ASSERT_TRUE(vesk->Open(Wide(dir / "odd.tar").c_str(), nullptr)) << vesk->GetLastError();
  ASSERT_TRUE(vesk->ExtractAllTo(Wide(folder).c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(folder + "/a?b|c.txt"), "one");
  EXPECT_EQ(ReadFileBytes(folder + "/sub */x<y>:z.txt"), "two");
  // "out_1 _" would be the caller's folder with its characters replaced; its absence shows the
  // folder is used as given.
  EXPECT_FALSE(Exists(dir / "out_1 _"));
  ASSERT_TRUE(vesk->ExtractOneTo(0, Wide(dir / "one:|").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "one:|/a?b|c.txt"), "one");
  // Each entry point is covered in turn: one item, the narrow all-items call, a selection, and one
  // item written to an exact file path.
  ASSERT_TRUE(vesk->ExtractAllToA((dir / "narrow*").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "narrow*/a?b|c.txt"), "one");
  vesk->AddToSelection(1);
  ASSERT_TRUE(vesk->ExtractSelectionTo(Wide(dir / "sel<>").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "sel<>/sub */x<y>:z.txt"), "two");
  ASSERT_TRUE(vesk->ExtractOneToFile(1, Wide(dir / "file:?.txt").c_str())) << vesk->GetLastError();
  EXPECT_EQ(ReadFileBytes(dir / "file:?.txt"), "two");
}
