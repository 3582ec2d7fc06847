#include "ArchiveObject7z.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <new>
#include <system_error>
#include <thread>

#include "EngineRecords.h"
#include "EngineStreams.h"
#include "FileUtil.h"
#include "GzipCut.h"
#include "IVesk.h"
#include "ItemProperties7z.h"
#include "Outside7zFlaws.h"
#include "PathUtil.h"
#include "SparseMember7z.h"
#include "StreamPipe.h"
#include "TarPaxWatch.h"
#include "XzPipeDecoder.h"
#include "ZipLocalNames.h"
#include "VeskRecords.h"
#include "winplat/programimage.h"

namespace sevenzip {

namespace {

// While the extraction library lists what is left of a run, the run's progress object answers
// whether to go on.
class CProgressCancel final : public IOperationCallback {
 public:
  CProgressCancel(IExtractProgress* progress, uint64_t done) : progress_(progress), done_(done) {}
  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t, uint64_t) override { return progress_ ? progress_->SetCompleted(done_, done_) : 0; }
  EngineResult QueryPassword(const wchar_t*, wchar_t*, uint32_t) override { return ENGINE_E_USER_CANCEL; }
  EngineResult OnOpen(const wchar_t*) override { return 0; }

 private:
  IExtractProgress* progress_;
  uint64_t done_;
};

// The run's progress object on a road that reads an archive in one pass. The handler knows no
// total before the end (a tar read as it comes says 0) and counts what it has unpacked, so the
// caller hears instead how far the archive's file has been read, against that file's size: the
// bar moves, and a relay that scales one archive's share of a run has a total to scale by. Each
// report still reaches the caller, whose answer (go on, cancel, or a wait while it is paused)
// holds the run there.
class COnePassProgress final : public IExtractProgress {
 public:
  COnePassProgress(IExtractProgress* caller, const std::wstring& file, std::function<UINT64()> position)
      : caller_(caller), position_(std::move(position)) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
      size_ = (static_cast<UINT64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  // The progress object to hand on: none when the caller gave none.
  IExtractProgress* Reporter() { return caller_ ? this : nullptr; }
  // Says the total once, before the pass.
  EngineResult Announce() { return caller_ ? caller_->SetTotal(size_) : 0; }

  EngineResult SetTotal(uint64_t) override { return 0; }
  EngineResult SetCompleted(uint64_t, uint64_t) override {
    const UINT64 at = std::min(position_(), size_);
    return caller_->SetCompleted(at, at);
  }
  EngineResult SetCurrentFile(const wchar_t* path) override { return caller_->SetCurrentFile(path); }
  EngineResult SetArchiveName(const wchar_t* path) override { return caller_->SetArchiveName(path); }
  EngineResult AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item, const wchar_t* proposedName,
                            uint32_t* answer, uint32_t* applyToAll) override {
    return caller_->AskOverwrite(existingPath, item, proposedName, answer, applyToAll);
  }
  EngineResult AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) override {
    return caller_->AskPassword(itemName, buffer, size);
  }
  EngineResult SetCancelled(int cancelled) override { return caller_->SetCancelled(cancelled); }
  EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) override {
    return caller_->ConfirmBlockedFile(path, answer, applyToAll);
  }

 private:
  IExtractProgress* caller_;
  std::function<UINT64()> position_;
  UINT64 size_ = 0;
};

// An item path as either back end gives it: either separator, no trailing one.
std::wstring ComparableItemPath(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// The item of the other back end's list with this path: the two readers may count a tar's
// metadata entries apart, so the path decides, and the one nearest the place near when it comes
// more than once. notFound when there is none.
uint32_t FindItemByPath(CArchiveObject* library, const std::wstring& path, uint32_t near, uint32_t notFound) {
  const std::wstring wanted = ComparableItemPath(path);
  uint32_t found = notFound;
  uint64_t nearest = UINT64_MAX;
  for (uint32_t i = 0, count = library->GetItemCount(); i < count; i++) {
    EngineItemInfo item{};
    if (library->GetItemInfo(i, &item) == 0 && item.path && ComparableItemPath(item.path) == wanted) {
      const uint64_t distance = i > near ? i - near : near - i;
      if (distance < nearest) {
        nearest = distance;
        found = i;
      }
    }
    FreeItemTexts(&item);
  }
  return found;
}

// How far into a file the handlers look for an archive that follows other data.
constexpr UINT64 kMaxCheckStartPosition = 0x100000;
// How much of a file the signature search reads.
constexpr UINT32 kSignatureScanBytes = 0x200000;
// Decoded bytes held between the decoding thread and the reader of the archive inside, and how
// many of those it has read stay for the extraction library to go back over (the headers of a
// GNU sparse member where the reader stopped: as far as that library looks). The reader keeps up
// with the decoder; 2 MiB is one large page where the system has them (a fault for the whole
// ring rather than one for each 4 KiB page the data reaches): 1.5 MiB flows, 512 KiB stays behind.
constexpr size_t kInnerPipeBytes = 2 << 20;
constexpr size_t kInnerPipeHistory = kVeskTarResumeLookBack;
// What the outside library's Deflate decoder last handed out stays in the pipe until it ends
// its stream: of a gzip file cut short it gives a few hundred bytes that the file never held
// before it fails, which are then taken back (GzipCutAt) before the tar reader sees them.
constexpr size_t kInnerGzipHeldBack = 256 << 10;

constexpr BYTE kRarMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr size_t kRarHeadTypeOffset = 9;   // 0x73: main archive header
constexpr size_t kRarHeadFlagsOffset = 10; // bit 0: volume
constexpr BYTE kRarMainHeadType = 0x73;

template <typename T>
void ReleaseRef(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Names stored without the UTF-8 flag are read as UTF-8, the encoding of names on this
// system (Info-ZIP writes them so); the library would otherwise take the locale's.
// The library's bzip2 decoder working on several blocks at once drops the last block of a
// stream that has data after its end: bzip2 is decoded on one thread.
void SetReaderProperties(IArchiveReader* reader, const CArchiveFormatInfo* format) {
  IArchiveSetProperties* setter = nullptr;
  if (reader->QueryInterface(IID_IArchiveSetProperties, reinterpret_cast<void**>(&setter)) != S_OK) return;
  // One call each: a handler refuses the whole call for a name it does not know.
  const wchar_t* codePage[] = {L"cp"};
  const wchar_t* threads[] = {L"mt"};
  CEnginePropVariant value;
  value.SetU32(65001);
  HRESULT hr = setter->SetProperties(codePage, &value, 1);
  if (format && EqualNoCase(format->name, L"bzip2")) {
    value.SetU32(1);
    hr = setter->SetProperties(threads, &value, 1);
  }
  (void)hr;
  setter->Release();
}

// Blocks of data (a cabinet's folders) with no item to hold them: the headers that named the
// items are damaged, and an empty list would pass for an empty archive.
bool HoldsDataButNoItems(IArchiveReader* reader) {
  UINT32 items = 0;
  if (reader->GetNumberOfItems(&items) != S_OK || items != 0) return false;
  CEnginePropVariant blocks;
  if (reader->GetArchiveProperty(kProp7zNumBlocks, &blocks) != S_OK) return false;
  UINT64 value = 0;
  if (blocks.vt == VT_UI4) value = blocks.ulVal;
  if (blocks.vt == VT_UI8) value = blocks.uhVal.QuadPart;
  return value != 0;
}

// A WIM whose header counts other images than the handler read. More: an image it could not
// reach (its metadata entry lost from the lookup table, or the table shifted) leaves nothing but
// the XML data listed, which would pass for the whole archive. Fewer, none among them: the
// header that names the images is damaged, as wimverify finds it.
bool WimImageCountDisagrees(IArchiveReader* reader, IInStream* in, uint64_t start) {
  constexpr BYTE kSignature[8] = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
  constexpr size_t kImageCountOffset = 44;
  BYTE header[kImageCountOffset + 4];
  UINT64 got = sizeof(header);
  const bool read = in->Seek(static_cast<INT64>(start), kSeek7zSet, nullptr) == S_OK &&
                    ReadStream(in, header, &got) == S_OK && got == sizeof(header);
  in->Seek(0, kSeek7zSet, nullptr);
  if (!read || memcmp(header, kSignature, sizeof(kSignature)) != 0) return false;
  CEnginePropVariant images;
  if (reader->GetArchiveProperty(kProp7zWimImages, &images) != S_OK || images.vt != VT_UI4) return false;
  return images.ulVal != outside7z::detail::Le(header + kImageCountOffset, 4);
}

// A WIM whose lookup table places a resource of this part where the file has none: past its end,
// or at an offset that reads as negative. The handler lists its entries and then passes over
// them, or fails on them, when their data is asked for.
bool WimResourcePastEnd(IInStream* in, uint64_t start) {
  constexpr size_t kHeaderSize = 208, kPartNumber = 40, kTableSize = 48, kTableOffset = 56;
  constexpr size_t kEntrySize = 50, kEntryOffset = 8, kEntryPart = 24;
  constexpr uint64_t kSizeMask = 0x00FFFFFFFFFFFFFFull;  // the top byte holds flags
  const auto le = [](const BYTE* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; i--) value = (value << 8) | p[i];
    return value;
  };
  BYTE header[kHeaderSize];
  UINT64 got = sizeof(header), size = 0;
  bool past = false;
  if (in->Seek(0, kSeek7zEnd, &size) == S_OK && size >= start &&
      in->Seek(static_cast<INT64>(start), kSeek7zSet, nullptr) == S_OK && ReadStream(in, header, &got) == S_OK &&
      got == sizeof(header)) {
    const uint64_t room = size - start;
    const uint64_t tableSize = le(header + kTableSize, 8) & kSizeMask, tableOffset = le(header + kTableOffset, 8);
    // The handler refuses a table outside the file; this is no place to say more of it.
    if (tableOffset <= room && tableSize <= room - tableOffset) {
      std::vector<BYTE> table(static_cast<size_t>(tableSize / kEntrySize * kEntrySize));
      got = table.size();
      if (in->Seek(static_cast<INT64>(start + tableOffset), kSeek7zSet, nullptr) == S_OK &&
          ReadStream(in, table.data(), &got) == S_OK && got == table.size()) {
        for (size_t at = 0; at < table.size() && !past; at += kEntrySize) {
          const BYTE* entry = &table[at];
          // A resource of another part of a split set lies in that part's file.
          if (le(entry + kEntryPart, 2) != le(header + kPartNumber, 2)) continue;
          const uint64_t resourceSize = le(entry, 8) & kSizeMask, offset = le(entry + kEntryOffset, 8);
          past = offset > room || resourceSize > room - offset;
        }
      }
    }
  }
  in->Seek(0, kSeek7zSet, nullptr);
  return past;
}

uint64_t UnsignedItemProperty(IArchiveReader* reader, UINT32 index, PROPID id, bool* defined) {
  CEnginePropVariant value;
  *defined = reader->GetProperty(index, id, &value) == S_OK && (value.vt == VT_UI4 || value.vt == VT_UI8);
  if (!*defined) return 0;
  return value.vt == VT_UI4 ? value.ulVal : value.uhVal.QuadPart;
}

// What a zip's entries say against themselves. An entry its central directory calls a folder
// while it holds data is damage (7zz gives a headers error, unzip fails), and so is one whose
// local header lies where the file has none. A local header that
// names the entry otherwise than the directory is a flaw read past, as unzip reads it (the
// directory's name stands).
// Reads of a zip's bytes from in, at any offset. The engine's file stream reads each local header
// where it lies: through its read-ahead, every header would cost a refill, and the walk back to
// the directory another.
CZipReadAt ZipReadAtOf(IInStream* in) {
  CEngineInStream* file = CEngineInStream::Of(in);
  return [in, file](uint64_t at, void* buffer, size_t length) {
    if (file) {
      UINT32 got = 0;
      return length <= CEngineFile::kMaxChunk &&
             file->ReadAt(at, buffer, static_cast<UINT32>(length), &got) == S_OK && got == length;
    }
    UINT64 got = length;
    return in->Seek(static_cast<INT64>(at), kSeek7zSet, nullptr) == S_OK && ReadStream(in, buffer, &got) == S_OK &&
           got == length;
  };
}

void CheckZipEntries(IArchiveReader* reader, IInStream* in, bool* damaged, bool* nameDiffers) {
  UINT32 items = 0;
  if (reader->GetNumberOfItems(&items) != S_OK) return;
  const CZipReadAt read = ZipReadAtOf(in);
  for (UINT32 i = 0; i < items && !*damaged; i++) {
    CEnginePropVariant folder;
    bool defined = false;
    const bool isFolder = reader->GetProperty(i, kProp7zIsFolder, &folder) == S_OK && folder.vt == VT_BOOL &&
                          folder.boolVal != 0;
    if (ZipFolderDataFault(isFolder, UnsignedItemProperty(reader, i, kProp7zSize, &defined)) != 0) *damaged = true;
  }
  UINT64 size = 0;
  if (in && !*damaged && in->Seek(0, kSeek7zEnd, &size) == S_OK) {
    *damaged = ZipLocalHeaderPastEnd(read, size);
    if (!*damaged) *nameDiffers = ZipLocalNamesDiffer(read, size);
  }
  if (in) in->Seek(0, kSeek7zSet, nullptr);
}

// The entries of a zip cut short whose data runs past the end of its file (the one the cut fell
// in, or a header the library listed whole before the cut): each is said as cut, not as a
// failed check.
std::set<UINT32> ZipEntriesPastEnd(IArchiveReader* reader, IInStream* in, uint64_t archiveOffset) {
  std::set<UINT32> cut;
  UINT32 items = 0;
  UINT64 size = 0;
  if (!in || reader->GetNumberOfItems(&items) != S_OK || in->Seek(0, kSeek7zEnd, &size) != S_OK) return cut;
  const CZipReadAt read = ZipReadAtOf(in);
  for (UINT32 i = 0; i < items; i++) {
    bool hasOffset = false, hasPacked = false;
    const uint64_t offset = UnsignedItemProperty(reader, i, kProp7zOffset, &hasOffset);
    const uint64_t packed = UnsignedItemProperty(reader, i, kProp7zPackedSize, &hasPacked);
    if (hasOffset && hasPacked && ZipEntryRunsPastEnd(read, size, archiveOffset + offset, packed)) cut.insert(i);
  }
  in->Seek(0, kSeek7zSet, nullptr);
  return cut;
}

// Where the archive the reader opened starts in its file.
uint64_t ArchiveOffsetOf(IArchiveReader* reader) {
  CEnginePropVariant offset;
  if (reader->GetArchiveProperty(kProp7zOffset, &offset) != S_OK) return 0;
  if (offset.vt == VT_UI8) return offset.uhVal.QuadPart;
  return offset.vt == VT_UI4 ? offset.ulVal : 0;
}

// Whether a tar read from in holds a pax record that is not framed as one (see CTarPaxWatch).
// The watch has seen the first `from` bytes already (a pass that read them); only the headers
// and records after them are read. The stream's position is kept.
bool TarPaxRecordMalformed(IInStream* in, CTarPaxWatch watch = CTarPaxWatch(), UINT64 from = 0) {
  UINT64 position = 0, size = 0;
  if (!in || in->Seek(0, kSeek7zCur, &position) != S_OK || in->Seek(0, kSeek7zEnd, &size) != S_OK) return false;
  UINT64 at = from;
  while (at < size && !watch.Ended() && !watch.Malformed()) {
    if (UINT64 skip = watch.ToSkip()) {
      skip = skip < size - at ? skip : size - at;
      watch.Skipped(skip);
      at += skip;
      continue;
    }
    BYTE block[512];
    UINT64 got = sizeof(block);
    if (in->Seek(static_cast<INT64>(at), kSeek7zSet, nullptr) != S_OK || ReadStream(in, block, &got) != S_OK || got == 0)
      break;
    watch.Feed(block, static_cast<size_t>(got));
    at += got;
  }
  in->Seek(static_cast<INT64>(position), kSeek7zSet, nullptr);
  return watch.Malformed();
}

// Whether the stream's first blocks hold the tar magic ("ustar", where a header keeps it or
// shifted by damage): a tar, though perhaps one that cannot be read.
bool HoldsTarMagic(IInStream* in) {
  BYTE head[1024];
  UINT64 got = sizeof(head);
  if (in->Seek(0, kSeek7zSet, nullptr) != S_OK || ReadStream(in, head, &got) != S_OK) got = 0;
  in->Seek(0, kSeek7zSet, nullptr);
  static constexpr BYTE kMagic[] = {'u', 's', 't', 'a', 'r'};
  return std::search(head, head + got, kMagic, kMagic + sizeof(kMagic)) != head + got;
}

// Counts the items a handler reading in one pass hands out (it knows no count before the
// end), passing every call on to the extract callback.
class CCountingExtractCallback final : public IArchiveExtractCallback {
 public:
  explicit CCountingExtractCallback(IArchiveExtractCallback* inner) : inner_(inner) { inner_->AddRef(); }
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IArchiveExtractCallback) return inner_->QueryInterface(iid, object);
    *object = static_cast<IArchiveExtractCallback*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHOD(SetTotal)(UINT64 total) override { return inner_->SetTotal(total); }
  STDMETHOD(SetCompleted)(const UINT64* completed) override { return inner_->SetCompleted(completed); }
  STDMETHOD(GetStream)(UINT32 index, ISequentialOutStream** stream, INT32 askMode) override {
    items_++;
    return inner_->GetStream(index, stream, askMode);
  }
  STDMETHOD(PrepareOperation)(INT32 askMode) override { return inner_->PrepareOperation(askMode); }
  STDMETHOD(SetOperationResult)(INT32 result) override { return inner_->SetOperationResult(result); }
  UINT32 Items() const { return items_; }

 private:
  ~CCountingExtractCallback() { inner_->Release(); }
  std::atomic<ULONG> refs_{0};
  std::atomic<UINT32> items_{0};
  IArchiveExtractCallback* inner_;
};

}  // namespace

CArchiveObject7z::~CArchiveObject7z() {
  Close();
  binding_ = nullptr;
  formats_ = nullptr;
}

void CArchiveObject7z::ReplaceReader(IArchiveReader* reader) {
  if (reader) reader->AddRef();
  ReleaseRef(reader_);
  reader_ = reader;
}

EngineResult CArchiveObject7z::Close() {
  delete inner_;
  inner_ = nullptr;
  libraryInner_.reset();
  ReleaseRef(libraryCopy_);
  libraryReadsTar_ = false;
  libraryTarFault_ = 0;
  innerPending_ = false;
  innerDecoded_ = false;
  copyChecked_ = false;
  innerBroken_ = false;
  innerCutAtStart_ = false;
  streamCut_ = false;
  libraryReadsCut_ = false;
  libraryDamaged_ = false;
  damagedCopy_ = false;
  library_.reset();
  innerPath_.clear();
  itemReader_.reset();
  ForgetListedItems();
  if (reader_) reader_->Close();
  ReleaseRef(reader_);
  ReleaseRef(inStream_);
  ReleaseRef(openCallback_);
  format_ = nullptr;
  isInner_ = false;
  solid_ = false;
  damaged_ = false;
  damagedNotCut_ = false;
  cutShort_ = false;
  entriesCut_.clear();
  itemsVouched_ = UINT32_MAX;
  headersWarning_ = false;
  dataAfterEnd_ = false;
  dataAfterEndReported_ = false;
  membersIndexed_ = false;
  members_.clear();
  m_archivePath.clear();
  FreeItems();
  return 0;
}

// ---- Handler search ----

bool CArchiveObject7z::IsRarVolume() {
  BYTE head[1024];
  if (inStream_->Seek(0, kSeek7zSet, nullptr) != S_OK) return false;
  UINT64 got = sizeof(head);
  if (ReadStream(inStream_, head, &got) != S_OK || got < 16) return false;
  if (std::memcmp(head, kRarMarker, sizeof(kRarMarker)) != 0) return false;
  if (head[kRarHeadTypeOffset] != kRarMainHeadType) return false;
  return (head[kRarHeadFlagsOffset] & 1) != 0;
}

std::vector<int> CArchiveObject7z::CandidateOrder(const wchar_t* path) {
  std::vector<int> order;
  if (!formats_) return order;
  const int n = static_cast<int>(formats_->Count());
  std::wstring ext = ExtensionOf(path ? path : L"");
  std::vector<int> matching, others;
  for (int i = 0; i < n; i++) {
    bool has = false;
    for (const std::wstring& e : formats_->GetAt(i)->extensions)
      if (!ext.empty() && EqualNoCase(e, ext)) has = true;
    (has ? matching : others).push_back(i);
  }
  bool isExe = EqualNoCase(ext, L"exe");
  if (!matching.empty() && !isExe) {
    order = matching;
    order.insert(order.end(), others.begin(), others.end());
    if ((ext == L"000" || ext == L"001") && inStream_ && IsRarVolume()) {
      auto rar = std::find_if(order.begin(), order.end(), [&](int i) {
        return EqualNoCase(formats_->GetAt(i)->name, L"rar");
      });
      if (rar != order.end()) {
        int r = *rar;
        order.erase(rar);
        order.insert(order.begin(), r);
      } else {
        order.insert(order.begin(), -1);
      }
    }
  } else {
    // By signature: the handlers in the order their archives start in the file.
    std::vector<BYTE> buffer;
    UINT64 got = 0;
    if (inStream_) {
      try {
        buffer.resize(kSignatureScanBytes);
        got = buffer.size();
        inStream_->Seek(0, kSeek7zSet, nullptr);
        if (ReadStream(inStream_, buffer.data(), &got) != S_OK) got = 0;
      } catch (const std::bad_alloc&) {
        got = 0;
      }
    }
    std::vector<bool> placed(n, false);
    for (UINT64 pos = 0; pos < got; pos++) {
      for (int i = 0; i < n; i++) {
        if (placed[i]) continue;
        const CArchiveFormatInfo* f = formats_->GetAt(i);
        bool hit = false;
        for (const std::vector<BYTE>& sig : f->signatures) {
          UINT64 at = pos + f->signatureOffset;
          if (sig.empty() || at >= got || sig.size() > got - at) continue;
          if (buffer[at] == sig[0] && std::memcmp(&buffer[at], sig.data(), sig.size()) == 0) {
            hit = true;
            break;
          }
        }
        if (hit) {
          order.push_back(i);
          placed[i] = true;
          break;
        }
      }
    }
    for (int i = 0; i < n; i++) {
      bool named = false;
      for (int j : order)
        if (j >= 0 && formats_->GetAt(j)->name == formats_->GetAt(i)->name) named = true;
      if (!named) order.push_back(i);
    }
  }
  // The UDF handler also reads the ISO part of a bridge disc: let it go first.
  auto iso = std::find_if(order.begin(), order.end(),
                          [&](int i) { return i >= 0 && EqualNoCase(formats_->GetAt(i)->name, L"iso"); });
  auto udf = std::find_if(order.begin(), order.end(),
                          [&](int i) { return i >= 0 && EqualNoCase(formats_->GetAt(i)->name, L"udf"); });
  if (iso != order.end() && udf != order.end() && udf > iso) std::iter_swap(iso, udf);
  return order;
}

// ---- Open ----

EngineResult CArchiveObject7z::Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) {
  if (!path) return ERROR_INVALID_PARAMETER;
  CEngineInStream* stream = new (std::nothrow) CEngineInStream;
  if (!stream) return ERROR_OUTOFMEMORY;
  stream->AddRef();
  if (!stream->file.OpenRead(path)) {
    DWORD error = GetLastError();
    stream->Release();
    return error;
  }
  ReleaseRef(inStream_);
  inStream_ = stream;
  EngineResult result = OpenCore(path, callback, errors);
  if (result == 0 && HoldsPaxSparseMembers()) {
    // The library lists GNU's pax sparse members with their packed data only: the extraction
    // library, which the manager turns to next, expands them.
    Close();
    result = ENGINE_E_NOT_SUPPORTED_FORMAT;
  }
  if (result != 0) {
    ReleaseRef(inStream_);
    return result;
  }
  m_archivePath = path;
  archiveOffset_ = ArchiveOffsetOf(reader_);
  if (InsideProgramImage()) {
    // What the library found lies inside a program's code or data, not behind it: no archive.
    Close();
    ReleaseRef(inStream_);
    return ENGINE_E_NOT_SUPPORTED_FORMAT;
  }
  ReportDamage(errors, m_archivePath);
  // Once, with the open: the extraction that follows often shares its list.
  ReportWarnings(errors, m_archivePath);
  if (HasDataAfterEnd()) dataAfterEndReported_ = true;
  return 0;
}

bool CArchiveObject7z::InsideProgramImage() {
  if (!inStream_) return false;
  IInStream* stream = inStream_;
  // The library may read on from where it left the stream (a volume set does): it finds it there.
  UINT64 position = 0;
  if (stream->Seek(0, kSeek7zCur, &position) != S_OK) return false;
  int64_t end = winplat::ElfImageEnd([stream](int64_t at, void* buffer, int size) {
    UINT32 got = 0;
    return stream->Seek(at, 0, nullptr) == S_OK && stream->Read(buffer, static_cast<UINT32>(size), &got) == S_OK &&
           got == static_cast<UINT32>(size);
  });
  // Only an ELF program has an image end here; its own code is not read as an archive, whatever
  // handler the signatures in it picked (signatures in a program are constants of its code).
  bool inside = end != -1 && archiveOffset_ < static_cast<uint64_t>(end);
  stream->Seek(static_cast<INT64>(position), kSeek7zSet, nullptr);
  return inside;
}

bool CArchiveObject7z::HoldsRefusedSparseMap() {
  CItemPropertyReader props(reader_, defaultName_, NameBytes());
  for (UINT32 i = 0, n = GetItemCount(); i < n; i++) {
    wchar_t* comment = nullptr;
    CPaxSparseMember member;
    const bool refused = props.GetText(i, kProp7zComment, &comment) == S_OK && IsPaxSparseComment(comment) &&
                         !ReadPaxSparseMember(comment, &member);
    FreeText(comment);
    if (refused) return true;
  }
  return false;
}

bool CArchiveObject7z::HoldsPaxSparseMembers() {
  if (!format_ || !EqualNoCase(format_->name, L"tar")) return false;
  CItemPropertyReader props(reader_, defaultName_, NameBytes());
  for (UINT32 i = 0, n = GetItemCount(); i < n; i++) {
    wchar_t* comment = nullptr;
    bool sparse = props.GetText(i, kProp7zComment, &comment) == S_OK && IsPaxSparseComment(comment);
    FreeText(comment);
    // GNU's own sparse members too: the library writes their holes out as zeros and refuses
    // the maps older GNU tars wrote.
    wchar_t* characteristics = nullptr;
    sparse = sparse || (props.GetText(i, kProp7zCharacteristics, &characteristics) == S_OK && characteristics &&
                        wcsstr(characteristics, L"SPARSE"));
    FreeText(characteristics);
    if (sparse) return true;
  }
  return false;
}

void CArchiveObject7z::ReportDamage(CErrorList* errors, const std::wstring& path) const {
  if (errors && !isInner_ && HeadersDamaged())
    errors->AddError(OnlyCut() ? kEngineCutShort : ENGINE_E_INVALID_DATA, FileNameOf(path).substr(0, 1024).c_str());
}

bool CArchiveObject7z::OnlyCut() const {
  if (cutShort_ || innerCutAtStart_) return true;
  if (damaged_ || innerBroken_ || damagedCopy_ || libraryDamaged_ || libraryTarFault_ == ENGINE_E_INVALID_DATA)
    return false;
  // A compressed file cut short, whose archive inside ends where the decoding stopped (or that
  // the extraction library read, finding it cut), or a whole one whose archive inside is cut.
  const bool innerCut = (inner_ && inner_->damaged_ && inner_->cutShort_) || libraryTarFault_ == kEngineCutShort;
  return (!inner_ || !inner_->damaged_ || innerCut) && (streamCut_ || (libraryReadsCut_ && library_) || innerCut);
}

void CArchiveObject7z::ReportWarnings(CErrorList* errors, const std::wstring& path) const {
  if (errors && !isInner_ && HasDataAfterEnd())
    errors->AddError(ENGINE_W_DATA_AFTER_END, FileNameOf(path).substr(0, 1024).c_str());
  if (errors && !isInner_ && HasHeadersWarning())
    errors->AddError(ENGINE_W_HEADERS, FileNameOf(path).substr(0, 1024).c_str());
}

void CArchiveObject7z::ReportLateWarnings(CErrorList* errors, bool forListing) {
  if (!errors || isInner_ || !dataAfterEnd_ || dataAfterEndReported_) return;
  // A listing's list is not the run's that may follow: that run says it again in its own.
  if (!forListing) dataAfterEndReported_ = true;
  errors->AddError(ENGINE_W_DATA_AFTER_END, FileNameOf(m_archivePath).substr(0, 1024).c_str());
}

void CArchiveObject7z::AddToState(CErrorList* errors, uint32_t count) {
  if (!errors) return;
  uint32_t state = 0;
  errors->GetState(&state);
  errors->SetState(state + count);
}

EngineResult CArchiveObject7z::OpenCore(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) {
  if (!path) return ERROR_INVALID_PARAMETER;
  if (!binding_ || !formats_) return ENGINE_E_7Z_NOT_INITIALIZED;
  if (!inStream_) return ENGINE_E_NO_OPEN_ARCHIVE;
  std::vector<int> order = CandidateOrder(path);

  OpenCallback7z* openCallback = new (std::nothrow) OpenCallback7z(callback, errors);
  if (!openCallback) return ERROR_OUTOFMEMORY;
  openCallback->AddRef();
  if (!isInner_) openCallback->SetArchivePath(path);
  // An archive inside another is known by its item's name, and has no volumes beside it: the
  // tar handler takes a tar that holds no member (a pax global header alone) only when it is
  // named as a tar, as a file on disk is.
  else openCallback->SetSubArchiveName(path);
  openCallback->SetCompleted(nullptr, nullptr);
  ReleaseRef(openCallback_);
  openCallback_ = openCallback;
  if (order.empty()) return ENGINE_E_NOT_INITIALIZED;

  HRESULT result = S_FALSE;
  bool remembered = false;
  const CArchiveFormatInfo* opened = nullptr;
  for (int i : order) {
    if (i < 0) continue;
    const CArchiveFormatInfo* candidate = formats_->GetAt(static_cast<UINT32>(i));
    inStream_->Seek(0, kSeek7zSet, nullptr);
    IArchiveReader* reader = nullptr;
    HRESULT hr = binding_->CreateObject(&candidate->classId, &IID_IArchiveReader,
                                        reinterpret_cast<void**>(&reader));
    if (hr != S_OK || !reader) {
      result = hr != S_OK ? hr : E_FAIL;
      remembered = true;
      continue;
    }
    itemReader_.reset();
    ForgetListedItems();
    ReleaseRef(reader_);
    reader_ = reader;
    SetReaderProperties(reader_, candidate);
    hr = reader_->Open(inStream_, &kMaxCheckStartPosition, openCallback_);
    if (hr == S_OK) {
      opened = candidate;
      result = S_OK;
      break;
    }
    if (hr == S_FALSE) {
      ReleaseRef(reader_);
      if (openCallback_->PasswordDefined()) return ENGINE_E_WRONG_PASSWORD;
      if (!remembered) result = S_FALSE;
      continue;
    }
    Close();
    return static_cast<EngineResult>(hr);
  }
  if (!opened) {
    if (result == S_FALSE) {
      Close();
      return ENGINE_E_NOT_SUPPORTED_FORMAT;
    }
    return static_cast<EngineResult>(result);
  }

  if (EqualNoCase(opened->name, L"wim") && WimImageCountDisagrees(reader_, inStream_, ArchiveOffsetOf(reader_))) {
    // Refused as the handler refuses an image it cannot read: the extraction library is asked
    // next, and what neither reads is damage.
    Close();
    return ENGINE_E_NOT_SUPPORTED_FORMAT;
  }
  format_ = opened;
  // An archive over several volumes is larger than the first one, which is all the stream holds.
  const outside7z::ArchiveFlaws flaws =
      outside7z::ReadArchiveFlaws(reader_, inStream_, openCallback_->VolumeNames().empty());
  const bool tar = EqualNoCase(opened->name, L"tar");
  const bool paxMalformed = tar && TarPaxRecordMalformed(inStream_);
  const bool damagedOtherwise =
      paxMalformed || (tar && HoldsRefusedSparseMap()) || HoldsDataButNoItems(reader_) ||
      (EqualNoCase(opened->name, L"wim") && WimResourcePastEnd(inStream_, ArchiveOffsetOf(reader_)));
  damaged_ = flaws.damaged || damagedOtherwise;
  // As a pass over the stream judges it: damage the library met, but a cut, or a malformed pax
  // record (a refused sparse map is its member's alone).
  damagedNotCut_ = (flaws.damaged && !flaws.endsEarly) || paxMalformed;
  headersWarning_ = !damaged_ && flaws.headersWarning && !tar;
  if (EqualNoCase(format_->name, L"zip")) {
    // A zip over several volumes keeps its local headers in other files than this stream.
    bool nameDiffers = false;
    CheckZipEntries(reader_, openCallback_->VolumeNames().empty() ? inStream_ : nullptr, &damaged_, &nameDiffers);
    headersWarning_ = !damaged_ && (headersWarning_ || nameDiffers);
    // A zip that only ends early is said as cut short, and so is each entry the cut fell in.
    cutShort_ = flaws.endsEarly && openCallback_->VolumeNames().empty();
    if (cutShort_) entriesCut_ = ZipEntriesPastEnd(reader_, inStream_, ArchiveOffsetOf(reader_));
  }
  if (tar && flaws.endsEarly && !damagedOtherwise) {
    // Members follow one another: a cut can only fall in the last one listed (or in a header
    // after it, which lists nothing more).
    cutShort_ = true;
    if (GetItemCount() > 0) entriesCut_ = {GetItemCount() - 1};
  }
  if (flaws.dataAfterEnd) dataAfterEnd_ = true;
  // LZH keeps no directory: its list ends at the first header the handler cannot read, and only
  // what stands behind its last item tells lost entries from bytes appended after them.
  if (EqualNoCase(opened->name, L"lzh")) {
    const outside7z::LzhTail tail =
        outside7z::ReadLzhTail(inStream_, ArchiveOffsetOf(reader_), GetItemCount(), &itemsVouched_);
    if (tail != outside7z::LzhTail::kUnknown) {
      damaged_ = tail == outside7z::LzhTail::kDamaged || HoldsDataButNoItems(reader_);
      damagedNotCut_ = damaged_;
      dataAfterEnd_ = tail == outside7z::LzhTail::kDataAfterEnd;
      headersWarning_ = false;
    } else if (flaws.leftOver) {
      dataAfterEnd_ = true;
    }
  }
  SetDefaultItemName(std::wstring(winplat::DiskNameOf(path)).substr(0, 1024));
  solid_ = false;
  CEnginePropVariant solid;
  if (reader_->GetArchiveProperty(kProp7zSolid, &solid) == S_OK && solid.vt == VT_BOOL)
    solid_ = solid.boolVal != 0;
  OpenInnerArchive(callback, errors);
  return 0;
}

bool CArchiveObject7z::NamesArchiveFormat(const wchar_t* path) {
  std::wstring ext = ExtensionOf(path ? path : L"");
  if (ext.empty()) return false;
  for (UINT32 i = 0; i < formats_->Count(); i++)
    for (const std::wstring& e : formats_->GetAt(i)->extensions)
      if (EqualNoCase(e, ext)) return true;
  return false;
}

IInStream* CArchiveObject7z::CopyItemToTempStream(UINT32 index, IOperationCallback* callback, HRESULT* result,
                                                  const std::function<void(const std::wstring&)>& named,
                                                  bool keepDamaged) {
  *result = E_FAIL;
  copyNotMade_ = true;
  wchar_t folder[1024] = {};
  DWORD n = GetTempPathW(1024, folder);
  if (n == 0 || n >= 1024) return nullptr;
  CEngineOutStream* out = new (std::nothrow) CEngineOutStream;
  if (!out) return nullptr;
  out->AddRef();
  // A copy without a name: nothing planted is followed, and no end of the run, a kill included,
  // can leave it behind.
  out->file.Attach(winplat::CreateNamelessFile(folder));
  if (!out->file.IsOpen()) {
    out->Release();
    return nullptr;
  }
  copyNotMade_ = false;
  CopyOutCallback7z* copy = new (std::nothrow) CopyOutCallback7z(out, callback);
  HRESULT hr = E_OUTOFMEMORY;
  if (copy) {
    copy->AddRef();
    hr = reader_->Extract(&index, 1, 0, copy);
    // Decoded whole, its check passed: what the copy holds is vouched for.
    copyChecked_ = hr == S_OK && (copy->Result() == kOpResult7zOk || copy->Result() == kOpResult7zDataAfterEnd);
    // Data after the compressed stream's end (a padded download or tape): the content decoded
    // and checked whole, so the archive inside opens; the rest is reported as a warning.
    if (hr == S_OK && copy->Result() == kOpResult7zDataAfterEnd) dataAfterEnd_ = true;
    // A file cut short: what was decoded before the cut is what the file holds, unchecked only
    // in that its end is missing; the archive in it opens as far as it goes, as damaged.
    else if (hr == S_OK && CutCopyIsTrue(copy->Result())) streamCut_ = true;
    else if (hr == S_OK && keepDamaged &&
             (copy->Result() == kOpResult7zDataError || copy->Result() == kOpResult7zCrcError))
      damagedCopy_ = true;
    // A copy that may end in bytes decoded past the cut: the extraction library reads the file.
    else if (hr == S_OK && OnlyCutShort(copy->Result(), callback)) libraryReadsCut_ = true, hr = E_FAIL;
    else if (hr == S_OK && copy->Result() != kOpResult7zOk) hr = E_FAIL;
    copy->Release();
  }
  // The copy is read back through its handle, the only way to it.
  CEngineInStream* in = hr == S_OK ? new (std::nothrow) CEngineInStream : nullptr;
  if (in) {
    in->AddRef();
    in->file.Attach(out->file.Detach());
  }
  out->Release();
  if (in && named) named(winplat::ReopenableName(in->file.Handle()));
  *result = hr == S_OK && !in ? E_FAIL : hr;
  return in;
}

void CArchiveObject7z::ReleaseWhenCopyChecked() const {
  CExtractionRun* run = CExtractionRun::Current();
  if (!run || !copyChecked_ || !(inner_ || libraryInner_)) return;
  // A stream with no check value decodes "whole" wherever it was cut: the tar in the copy must
  // be sound to its end besides.
  if (DecodesUnchecked() && !(inner_ && !inner_->damaged_) && !(libraryReadsTar_ && libraryTarFault_ == 0)) return;
  run->StreamCheckPassed();
}

bool CArchiveObject7z::CutCopyIsTrue(INT32 outcome) const {
  // The library's Deflate decoder reads on past the end of a cut gzip file as if zeros followed,
  // and hands out what it makes of them before it notices; its bzip2 and xz decoders stop at
  // the cut.
  return outcome == kOpResult7zUnexpectedEnd && !(format_ && EqualNoCase(format_->name, L"gzip"));
}

bool CArchiveObject7z::DecodesUnchecked() const {
  return format_ && (EqualNoCase(format_->name, L"Z") || EqualNoCase(format_->name, L"lzma"));
}

bool CArchiveObject7z::EndsAtCut(EGzipEnd gzipEnd, INT32 outcome) {
  // zlib's word, where it was asked, spares the extraction library's decoding of the file.
  return gzipEnd == EGzipEnd::kUnknown ? OnlyCutShort(outcome, nullptr) : gzipEnd != EGzipEnd::kDamaged;
}

bool CArchiveObject7z::OnlyCutShort(INT32 outcome, IOperationCallback* callback) {
  if (outcome == kOpResult7zUnexpectedEnd) return true;
  // Of a gzip file cut short the library says bad data, as of one damaged: the extraction
  // library decodes it to tell the two apart.
  if (outcome != kOpResult7zDataError && outcome != kOpResult7zCrcError) return false;
  return vesk_ && !m_archivePath.empty() && vesk_->CompressedTarIsCut(m_archivePath.c_str(), callback);
}

void CArchiveObject7z::OpenInnerArchive(IOperationCallback* callback, CErrorList* errors) {
  CEnginePropVariant main;
  UINT32 index = 0;
  // The single-stream compressors (gzip, bzip2, xz, Z) hold one item and name what it is.
  const bool compressor = GetItemCount() == 1 && !format_->addExtensions.empty();
  if (reader_->GetArchiveProperty(kProp7zMainSubfile, &main) == S_OK && main.vt == VT_UI4) {
    index = main.ulVal;
    if (index >= GetItemCount()) return;
  } else if (!compressor) {
    return;
  }
  EngineItemInfo sub{};
  if (GetItemInfo(index, &sub) != 0) {
    FreeItemTexts(&sub);
    return;
  }
  if (compressor) {
    // An item that names an archive (name.tar inside name.tar.gz) is read in one pass when
    // the whole of it is extracted or tested, else from a decoded temporary copy made when
    // first needed. A compressor's own seekable stream is not asked for: the xz handler's
    // decodes the whole block into memory when it is made, for any item, archive or not.
    if (NamesArchiveFormat(sub.path)) {
      innerPending_ = true;
      innerDecoded_ = true;
      innerIndex_ = index;
      innerPath_ = sub.path;
    }
    FreeItemTexts(&sub);
    return;
  }
  IInArchiveGetStream* getStream = nullptr;
  ISequentialInStream* seq = nullptr;
  IInStream* in = nullptr;
  if (reader_->QueryInterface(IID_IInArchiveGetStream, reinterpret_cast<void**>(&getStream)) == S_OK &&
      getStream->GetStream(index, &seq) == S_OK && seq)
    seq->QueryInterface(IID_IInStream, reinterpret_cast<void**>(&in));
  ReleaseRef(seq);
  ReleaseRef(getStream);
  if (in) OpenInnerFrom(in, sub.path ? sub.path : L"", callback, errors);
  FreeItemTexts(&sub);
}

void CArchiveObject7z::OpenInnerFrom(IInStream* in, const std::wstring& path, IOperationCallback* callback,
                                     CErrorList* errors) {
  std::unique_ptr<CArchiveObject7z> inner(new (std::nothrow) CArchiveObject7z);
  if (!inner) {
    in->Release();
    return;
  }
  inner->SetBinding(binding_, formats_);
  inner->isInner_ = true;
  inner->inStream_ = in;
  if (inner->OpenCore(path.c_str(), callback, errors) == 0) inner_ = inner.release();
}

void CArchiveObject7z::OpenPendingInner() { FinishOpen(nullptr, nullptr); }

EngineResult CArchiveObject7z::ReadTarCopy(IInStream* in, const std::wstring& name, IOperationCallback* callback) {
  if (!vesk_ || name.empty()) return 0;
  EngineResult opened = 0, fault = 0;
  std::unique_ptr<CArchiveObject> reader(vesk_->OpenTarCopy(name.c_str(), callback, &opened, &fault));
  if (reader) {
    libraryInner_ = std::move(reader);
    libraryCopy_ = in;
    libraryReadsTar_ = true;
    libraryTarFault_ = fault;
    return 0;
  }
  if (opened == (kEngineLibraryErrorBit | VESK_E_CANCELLED)) {
    in->Release();
    return ENGINE_E_USER_CANCEL;
  }
  // The tar ends before its first member: nothing of it can be listed, and the compressor's
  // own item never stands in for it. Only a cut stream makes that a cut.
  if (opened == kEngineCutShort) {
    in->Release();
    innerBroken_ = true;
    innerCutAtStart_ = streamCut_;
  }
  // Any other refusal of the first header (or no tar at all) is read as before, as the one pass
  // reads it.
  return 0;
}

EngineResult CArchiveObject7z::FinishOpen(IOperationCallback* callback, CErrorList* errors) {
  // A plain compressed file is listed from its headers and trailer: only decoding finds what
  // follows its end, which testing and extracting say.
  if (!innerPending_) return 0;
  innerPending_ = false;
  HRESULT hr = S_OK;
  std::unique_ptr<CArchiveObject> library;
  std::wstring copyName;
  auto readByLibrary = [&](const std::wstring& copy) {
    copyName = copy;
    if (!vesk_ || !IsRockRidgeImage(copy.c_str())) return;
    library.reset(vesk_->NewArchiveObject());
    // The library opens the copy itself, by the name it is shown.
    if (library && library->Open(copy.c_str(), nullptr, errors) != 0) library.reset();
  };
  if (IInStream* in = libraryReadsCut_ ? nullptr : CopyItemToTempStream(innerIndex_, callback, &hr, readByLibrary)) {
    if (library) {
      libraryInner_ = std::move(library);
      libraryCopy_ = in;
      return 0;
    }
    // A file cut before its first decoded byte holds nothing to look at: the name it gives its
    // content (name.tar) is all there is to go by.
    UINT64 decoded = 0;
    const bool nothing = streamCut_ && in->Seek(0, kSeek7zEnd, &decoded) == S_OK && decoded == 0;
    const bool tar = nothing || HoldsTarMagic(in);
    if (!nothing) {
      const EngineResult read = ReadTarCopy(in, copyName, callback);
      if (read != 0) return read;
      if (libraryInner_ || innerBroken_) {
        ReportDamage(errors, m_archivePath);
        ReportLateWarnings(errors, true);
        return 0;
      }
    }
    OpenInnerFrom(in, innerPath_, nullptr, nullptr);
    innerBroken_ = !inner_ && tar;
    innerCutAtStart_ = innerBroken_ && nothing;
    // The listing that follows shows the items before the damage; the open's list hears of it
    // as it hears of a plain tar's, and of data after the compressed stream's end, which the
    // copy met.
    ReportDamage(errors, m_archivePath);
    ReportLateWarnings(errors, true);
    return 0;
  }
  const EngineResult code = static_cast<EngineResult>(hr);
  if (!libraryReadsCut_ && (code == ENGINE_E_USER_CANCEL || code == kEngineAbort)) return code;
  if (!libraryReadsCut_ && copyNotMade_ && vesk_) {
    // No room for a copy (no temporary folder): the extraction library decodes the file itself
    // and lists it, saying what it finds, at the cost of the progress the copy gives.
    EngineResult opened = 0;
    bool broken = false;
    library_.reset(vesk_->OpenCompressedTar(m_archivePath.c_str(), callback, errors, &opened, &broken));
    if (library_) {
      libraryDamaged_ = broken;
      return 0;
    }
    if (opened == (kEngineLibraryErrorBit | VESK_E_CANCELLED)) return ENGINE_E_USER_CANCEL;
  }
  // The tar could not be decoded whole: the extraction library lists it up to the damage, which
  // is an error. The compressed file's own item never stands in for what it holds.
  libraryReadsCut_ = true;
  EngineResult opened = 0;
  bool broken = false;
  if (vesk_) library_.reset(vesk_->OpenCompressedTar(m_archivePath.c_str(), callback, nullptr, &opened, &broken));
  libraryDamaged_ = library_ && broken;
  if (!library_ && opened == (kEngineLibraryErrorBit | VESK_E_CANCELLED)) return ENGINE_E_USER_CANCEL;
  // No decoder for it there (Unix compress; xz in a build without liblzma): the entries whose
  // headers the 7-Zip library decoded before the damage are listed from its copy.
  if (!library_ && (!vesk_ || opened == (kEngineLibraryErrorBit | VESK_E_UNSUPPORTED))) {
    auto named = [&copyName](const std::wstring& copy) { copyName = copy; };
    if (IInStream* in = CopyItemToTempStream(innerIndex_, callback, &hr, named, true)) {
      if (!damagedCopy_) {
        in->Release();
      } else {
        const EngineResult read = ReadTarCopy(in, copyName, callback);
        if (read != 0) return read;
        if (!libraryInner_ && !innerBroken_) OpenInnerFrom(in, innerPath_, nullptr, nullptr);
        else if (!libraryInner_) in->Release();
      }
    }
  }
  innerBroken_ = !library_ && !(damagedCopy_ && (inner_ || libraryInner_));
  ReportDamage(errors, m_archivePath);
  return 0;
}

bool CArchiveObject7z::StreamInnerArchive(const wchar_t* target, const wchar_t* basePath, IExtractOptions* options,
                                          IExtractProgress* progress, CErrorList* errors, uint8_t test,
                                          EngineResult* result) {
  // A handler named by the inner file's extension that reads a stream in one pass (tar).
  std::wstring ext = ExtensionOf(innerPath_);
  IArchiveReader* reader = nullptr;
  IArchiveOpenSeq* openSeq = nullptr;
  const CArchiveFormatInfo* format = nullptr;
  for (UINT32 i = 0; i < formats_->Count() && !openSeq && !ext.empty(); i++) {
    const CArchiveFormatInfo* candidate = formats_->GetAt(i);
    bool named = false;
    for (const std::wstring& e : candidate->extensions)
      if (EqualNoCase(e, ext)) named = true;
    if (!named) continue;
    if (binding_->CreateObject(&candidate->classId, &IID_IArchiveReader, reinterpret_cast<void**>(&reader)) != S_OK) {
      reader = nullptr;
      continue;
    }
    if (reader && reader->QueryInterface(IID_IArchiveOpenSeq, reinterpret_cast<void**>(&openSeq)) == S_OK && openSeq) {
      format = candidate;
    } else {
      openSeq = nullptr;
      ReleaseRef(reader);
    }
  }
  if (!openSeq) return false;
  SetReaderProperties(reader, format);

  std::shared_ptr<CStreamPipe> pipe;
  try {
    pipe = std::make_shared<CStreamPipe>(kInnerPipeBytes, kInnerPipeHistory);
  } catch (const std::bad_alloc&) {
    ReleaseRef(openSeq);
    ReleaseRef(reader);
    return false;
  }
  CPipeOutStream* out = new (std::nothrow) CPipeOutStream(pipe);
  if (out) out->AddRef();
  CPipeInStream* in = new (std::nothrow) CPipeInStream(pipe);
  if (in) in->AddRef();
  CopyOutCallback7z* copy = out ? new (std::nothrow) CopyOutCallback7z(out, nullptr) : nullptr;
  if (copy) copy->AddRef();
  ExtractCallback7z* callback = new (std::nothrow) ExtractCallback7z;
  if (callback) callback->AddRef();
  auto releaseAll = [&] {
    ReleaseRef(callback);
    ReleaseRef(copy);
    ReleaseRef(in);
    ReleaseRef(out);
    ReleaseRef(openSeq);
    ReleaseRef(reader);
  };
  if (!in || !copy || !callback) {
    releaseAll();
    return false;
  }

  // One thread decodes the outer item into the pipe; this one reads the archive from it.
  HRESULT decoded = E_FAIL;
  // The decoder's outcome, as the library gives an item's.
  INT32 decodedAs = -1;
  // Set before the pipe's end reaches the reader: the decoding failed (damage or a cut).
  std::atomic<bool> decodingFailed{false};
  // An xz file is decoded by liblzma where the build has it: the bulk of a package's time.
  const bool ownXz = EqualNoCase(format_->name, L"xz") && DecodesXzFile(m_archivePath);
  const bool gzip = !ownXz && EqualNoCase(format_->name, L"gzip");
  if (gzip) pipe->HoldBack(kInnerGzipHeldBack);
  // What zlib found of the gzip file's end, where the outside library's decoder failed.
  std::atomic<EGzipEnd> gzipEnd{EGzipEnd::kUnknown};
  // How far the decoder has read the compressed file: the measure of the pass's progress.
  std::atomic<UINT64> xzRead{0};
  COnePassProgress onePass(progress, m_archivePath,
                           [&xzRead, copy, ownXz] { return ownXz ? xzRead.load() : copy->PackedDone(); });
  std::thread decoder;
  try {
    decoder = std::thread([&] {
      if (ownXz) {
        decoded = DecodeXzFile(m_archivePath, *pipe, &decodedAs, &xzRead);
      } else {
        decoded = reader_->Extract(&innerIndex_, 1, 0, copy);
        decodedAs = copy->Result();
      }
      decodingFailed = decoded != S_OK || (decodedAs != kOpResult7zOk && decodedAs != kOpResult7zDataAfterEnd);
      UINT64 cutAt = 0;
      if (gzip && decoded == S_OK && decodingFailed) {
        if (!GzipCutAt(m_archivePath, &cutAt)) {
          gzipEnd = EGzipEnd::kDamaged;
        } else {
          // Known before the pipe ends there: the reader that meets that end asks it at once.
          gzipEnd = EGzipEnd::kEndedAtCut;
          if (!pipe->CloseWriteAt(cutAt)) gzipEnd = EGzipEnd::kCut;
        }
      }
      pipe->CloseWrite();
    });
  } catch (const std::system_error&) {
    releaseAll();
    return false;
  }
  // A tar is read by the extraction library's tar reader, as a plain tar is: from the pipe, as
  // this side's decoder fills it, so that the file is decoded once and every road reads a
  // member alike. Without that library (or when its reader finds no tar at the start) this
  // side's reader takes it.
  if (vesk_ && EqualNoCase(format->name, L"tar")) {
    CStreamedTarRun streamed;
    EngineResult streamedResult = 0;
    streamed.sourceFailed = [&decodingFailed, &pipe] { return decodingFailed.load() && pipe->Drained(); };
    if (CPipeVeskInStream* whole = new (std::nothrow) CPipeVeskInStream(pipe, m_archivePath)) {
      whole->AddRef();
      onePass.Announce();
      streamedResult = vesk_->ExtractTarStream(whole, std::wstring(), target, basePath, options, onePass.Reporter(),
                                               errors, test != 0, &streamed);
      whole->Release();
    }
    const bool stoppedEarly = streamedResult == ENGINE_E_USER_CANCEL || streamedResult == kEngineAbort ||
                              streamedResult == ERROR_DISK_FULL || streamedResult == kEngineDiskFull;
    if (!streamed.started && streamedResult == 0) {
      // No member and no fault: an empty tar.
      streamed.started = true;
    }
    if (!streamed.started) {
      // The reader refused the tar's first header, or the decoder failed before it: the file is
      // read again by the library, whose open says which (or, where it has no decoder for it,
      // from this side's copy).
      pipe->CloseRead();
      decoder.join();
      releaseAll();
      if (streamedResult == ENGINE_E_USER_CANCEL || streamedResult == (kEngineLibraryErrorBit | VESK_E_CANCELLED)) {
        *result = ENGINE_E_USER_CANCEL;
        return true;
      }
      CProgressCancel cancel(progress, 0);
      EngineResult opened = 0;
      bool broken = false;
      std::unique_ptr<CArchiveObject> library(
          vesk_->OpenCompressedTar(m_archivePath.c_str(), &cancel, errors, &opened, &broken));
      if (!library) {
        // No decoder for it there, or no tar in it: this side reads the file again as before (a
        // compressed file that holds no tar comes out whole).
        if (opened == (kEngineLibraryErrorBit | VESK_E_UNSUPPORTED) || opened == (kEngineLibraryErrorBit | VESK_E_HEADER))
          return false;
        // A sound stream whose tar ends before its first member holds no archive at all: said
        // as damaged data, as its listing says it.
        const bool decodedWhole =
            decoded == S_OK && (decodedAs == kOpResult7zOk || decodedAs == kOpResult7zDataAfterEnd);
        if (opened == kEngineCutShort && decodedWhole) {
          *result = ENGINE_E_INVALID_DATA;
          return true;
        }
        *result = opened == (kEngineLibraryErrorBit | VESK_E_CANCELLED) ? ENGINE_E_USER_CANCEL : opened;
        return true;
      }
      AddToState(errors, library->GetListedItemCount());
      *result = library->ExtractArchiveItem(target, basePath, nullptr, kEngineAllItems, options, progress, errors, test);
      return true;
    }
    // What follows the tar is decoded too: the file's check covers it.
    auto drain = [&pipe] {
      BYTE rest[1 << 16];
      UINT32 got = 0;
      while (pipe->Read(rest, sizeof(rest), &got) == S_OK && got != 0) {
      }
    };
    if (!stoppedEarly) drain();
    pipe->CloseRead();
    decoder.join();
    const bool decodedSound = decoded == S_OK && (decodedAs == kOpResult7zOk || decodedAs == kOpResult7zDataAfterEnd);
    if (CExtractionRun* run = CExtractionRun::Current();
        run && decodedSound && ((streamedResult == 0 && streamed.damage == 0) || !DecodesUnchecked()))
      run->StreamCheckPassed();
    callback->AddRef();
    ExtractCallback7z* firstPart = callback;
    const INT32 outcome = decodedAs;
    releaseAll();
    *result = streamedResult;
    const bool done = FinishStreamedRest(firstPart, streamed, decoded, outcome, gzipEnd, 0, errors, result);
    firstPart->Release();
    // A hard link whose member's file the run did not write: the file is decoded again for it,
    // when it was sound; else the link names no member that came out.
    if (done && !test && !streamed.rereads.empty() && !stoppedEarly) {
      if (*result == 0 && decodedSound && streamed.damage == 0)
        *result = vesk_->ExtractTarLinksAgain(m_archivePath.c_str(), streamed, target, basePath, options, progress, errors);
      else if (errors)
        for (const auto& [index, name] : streamed.rereads)
          errors->AddLibraryError(VESK_E_LINK_NO_MEMBER, DisplayPathOf(name).c_str());
    }
    return done;
  }
  // The tar's pax records, as the reader reads them: see CTarPaxWatch.
  CTarPaxWatch paxWatch;
  const bool tar = EqualNoCase(format->name, L"tar");
  if (tar) in->Watch([&paxWatch](const unsigned char* data, size_t size) { paxWatch.Feed(data, size); });
  HRESULT hr = openSeq->OpenSeq(in);
  UINT32 seen = 0;
  if (hr == S_OK) {
    onePass.Announce();
    callback->Setup(reader, innerPath_, NamesArriveCharPerByte(format->name), target, basePath, options,
                    onePass.Reporter(), errors, test != 0);
    callback->SetStoredTypes(StoredTypesOfFormat(format->name));
    callback->SetOffsetMode(false);
    callback->SetOnePass(true);
    // A member that fails once the decoder stopped at the file's end, with every byte it gave
    // read, was cut there.
    callback->SetCutWhenStreamEnded([this, &decodingFailed, &decoded, &decodedAs, &gzipEnd, &pipe] {
      if (!pipe->Drained() || decoded != S_OK) return false;
      // A stream with no check value (LZW) decodes "whole" to wherever the file ends: a member
      // that fails once every byte of it was read ran into that end.
      if (!decodingFailed.load()) return DecodesUnchecked();
      return gzipEnd.load() == EGzipEnd::kEndedAtCut || CutCopyIsTrue(decodedAs);
    });
    CCountingExtractCallback* counting = new (std::nothrow) CCountingExtractCallback(callback);
    if (!counting) {
      hr = E_OUTOFMEMORY;
    } else {
      counting->AddRef();
      hr = reader->Extract(nullptr, kEngineAllItems, test, counting);
      seen = counting->Items();
      counting->Release();
    }
    if (hr != S_OK) callback->DiscardCurrentOutput();
  }
  // What follows the archive (a tar's padding) is read to the end, so that the decoder
  // checks the whole compressed file; after a failure the decoder is stopped.
  auto readToEnd = [&pipe] {
    BYTE rest[1 << 16];
    UINT32 got = 0;
    while (pipe->Read(rest, sizeof(rest), &got) == S_OK && got != 0) {
    }
  };
  if (hr == S_OK) readToEnd();

  UINT32 stoppedAt = 0;
  std::wstring stoppedPath;
  const bool stopped = callback->StoppedAt(&stoppedAt, &stoppedPath);
  pipe->CloseRead();
  decoder.join();
  // The decoder met the stream's end and its check passed: every entry it gave is vouched for.
  // A stream with no check value ends "whole" wherever it was cut: there the tar inside must
  // have reached its own end, sound, besides.
  const bool decodedSound = decoded == S_OK && (decodedAs == kOpResult7zOk || decodedAs == kOpResult7zDataAfterEnd);
  auto releaseCopies = [this, decodedSound](bool tarSound) {
    CExtractionRun* run = CExtractionRun::Current();
    if (run && decodedSound && (tarSound || !DecodesUnchecked())) run->StreamCheckPassed();
  };

  if (stopped) {
    // The items before it came out. It and the rest go to the extraction library, or else are
    // read from a decoded copy, where the handler can reach its map. The folders made so far
    // get their stamps once the rest is in them.
    callback->AddRef();
    ExtractCallback7z* firstPart = callback;
    const UINT64 done = callback->LastCompleted();
    releaseAll();
    AddToState(errors, stoppedAt);
    bool damaged = false;
    if (HandOverRest(stoppedAt, stoppedPath, done, target, basePath, options, progress, errors, test, result,
                     &damaged)) {
      if (damaged) firstPart->RemoveWrittenFiles();
      ReportLateWarnings(errors);
      firstPart->ApplyFolderStamps();
      firstPart->Release();
      return true;
    }
    OpenPendingInner();
    ReleaseWhenCopyChecked();
    if (!inner_ || InnerDamagedUnchecked()) {
      if (inner_) {
        firstPart->RemoveWrittenFiles();
        ReportDamage(errors, m_archivePath);
      }
      firstPart->ApplyFolderStamps();
      firstPart->Release();
      *result = ENGINE_E_INVALID_DATA;
      return true;
    }
    std::vector<uint32_t> rest;
    for (uint32_t i = stoppedAt, n = inner_->GetItemCount(); i < n; i++) rest.push_back(i);
    AddToState(errors, static_cast<uint32_t>(rest.size()));
    ReportLateWarnings(errors);
    *result = rest.empty() ? 0
                           : inner_->ExtractArchiveItem(target, basePath, rest.data(), static_cast<uint32_t>(rest.size()),
                                                        options, progress, errors, test);
    firstPart->ApplyFolderStamps();
    firstPart->Release();
    return true;
  }

  callback->ApplyFolderStamps();
  const bool cancelled = static_cast<EngineResult>(hr) == ENGINE_E_USER_CANCEL || hr == E_ABORT;
  // Read in one pass: the archive's extent in the decoded stream is not known here.
  const outside7z::ArchiveFlaws flaws = outside7z::ReadArchiveFlaws(reader, nullptr, false);
  const bool damagedStream = flaws.damaged || (tar && paxWatch.Malformed());
  releaseCopies(hr == S_OK && !damagedStream);
  if (seen == 0 && !cancelled && (hr != S_OK || damagedStream)) {
    // No archive came out of it: read it as before, from a copy, which nothing has touched.
    releaseAll();
    return false;
  }
  // Data after the compressed stream's end: what was decoded is whole, so a warning only.
  const bool afterEnd = decoded == S_OK && decodedAs == kOpResult7zDataAfterEnd;
  if (afterEnd) dataAfterEnd_ = true;
  const bool streamFailed = decoded != S_OK || (decodedAs != kOpResult7zOk && !afterEnd);
  // A file cut short gave whole the items before the cut; the one it cut failed on its own. A
  // check value or bad data anywhere means any of them may be wrong.
  const bool streamCut = decoded == S_OK && streamFailed && !cancelled && EndsAtCut(gzipEnd, decodedAs);
  if (streamCut && gzipEnd != EGzipEnd::kEndedAtCut && !CutCopyIsTrue(decodedAs)) {
    // Decoded past the cut: the last file may hold bytes the file never had. The extraction
    // library, which stops at the cut, reads it all again.
    callback->RemoveWrittenFiles();
    releaseAll();
    libraryReadsCut_ = true;
    return false;
  }
  if (streamFailed && !cancelled && !streamCut) callback->RemoveWrittenFiles();
  // A stream with no check value decoded "whole" whatever it held: damage that the tar met (any
  // but its end coming early, a cut) may be the decoder's, and the files before it may already
  // hold wrong bytes.
  const bool uncheckedDamage =
      damagedStream && DecodesUnchecked() && !(flaws.endsEarly && !paxWatch.Malformed());
  if (uncheckedDamage && !cancelled) callback->RemoveWrittenFiles();
  // A tar that ends early in a stream that failed is that failure, said once below.
  if (errors && damagedStream && !(hr == S_OK && streamFailed))
    errors->AddError(flaws.endsEarly && !paxWatch.Malformed() ? kEngineCutShort : ENGINE_E_INVALID_DATA,
                     FileNameOf(m_archivePath).substr(0, 1024).c_str());
  if (hr == S_OK && streamFailed && errors) {
    // The compressed file itself is damaged: what came out of it may be too. A file cut short
    // failed no check: its data is missing.
    INT32 outcome = decodedAs;
    EngineResult code = streamCut && !uncheckedDamage ? kEngineCutShort
                        : !streamCut && (outcome == kOpResult7zCrcError || outcome == kOpResult7zDataError)
                            ? ENGINE_E_CRC
                            : ENGINE_E_INVALID_DATA;
    errors->AddError(code, FileNameOf(m_archivePath).substr(0, 1024).c_str());
  }
  ReportLateWarnings(errors);
  AddToState(errors, seen);
  *result = static_cast<EngineResult>(hr);
  releaseAll();
  return true;
}

bool CArchiveObject7z::FinishStreamedRest(ExtractCallback7z* firstPart, const CStreamedTarRun& streamed,
                                          HRESULT decoded, INT32 outcome, EGzipEnd gzipEnd, UINT32 before,
                                          CErrorList* errors, EngineResult* result) {
  // A run that ended early (a cancel, a full disk) stopped the decoder: it has no word on the file.
  const bool cancelled = *result == ENGINE_E_USER_CANCEL || *result == kEngineAbort ||
                         *result == ERROR_DISK_FULL || *result == kEngineDiskFull;
  const bool afterEnd = decoded == S_OK && outcome == kOpResult7zDataAfterEnd;
  if (afterEnd) dataAfterEnd_ = true;
  const bool streamFailed = decoded != S_OK || (outcome != kOpResult7zOk && !afterEnd);
  auto removeAll = [&] {
    firstPart->RemoveWrittenFiles();
    for (const std::wstring& path : streamed.writtenWhole) DeleteFileClearing(path.c_str());
    // Removed as they are, never through the link: its target may be anything.
    for (const std::wstring& path : streamed.madeSpecial) DeleteFileW(path.c_str());
  };
  if (streamFailed && !cancelled) {
    // A file cut short gave whole the items before the cut; the one it cut failed on its own.
    // A check value or bad data anywhere means any of them may be wrong.
    const bool cut = decoded == S_OK && EndsAtCut(gzipEnd, outcome);
    if (cut && gzipEnd != EGzipEnd::kEndedAtCut && !CutCopyIsTrue(outcome)) {
      // Decoded past the cut: the last files may hold bytes the file never had. The extraction
      // library, which stops at the cut, reads it all again.
      removeAll();
      libraryReadsCut_ = true;
      return false;
    }
    if (!cut) removeAll();
    if (errors) {
      // Said once, under the item being read when the decoding failed, or under the archive
      // when it failed between two items or at the end (the compressor's own item, the tar,
      // is no entry the user sees).
      const EngineResult code = cut ? kEngineCutShort
                                : outcome == kOpResult7zCrcError || outcome == kOpResult7zDataError ? ENGINE_E_CRC
                                                                                                    : ENGINE_E_INVALID_DATA;
      const std::wstring name =
          streamed.failedItem.empty() ? FileNameOf(m_archivePath) : DisplayPathOf(streamed.failedItem);
      errors->AddError(code, name.substr(0, 1024).c_str());
    }
  } else if (streamed.damage != 0) {
    // A stream with no check of its own (Unix compress) vouches for none of its bytes: a header
    // that fails in it shows damage that may have struck the members before it too, so they go
    // as for a failed check. Headers that only end early keep the whole members before them.
    if (streamed.damage != VESK_E_TRUNCATED && DecodesUnchecked()) removeAll();
    // Said as the pass over a plain tar says it: headers that end early, or that fail.
    if (errors)
      errors->AddError(streamed.damage == VESK_E_TRUNCATED ? kEngineCutShort : ENGINE_E_INVALID_DATA,
                       FileNameOf(m_archivePath).substr(0, 1024).c_str());
  }
  ReportLateWarnings(errors);
  AddToState(errors, before + streamed.items);
  return true;
}

bool CArchiveObject7z::HandOverRest(UINT32 from, const std::wstring& memberPath, UINT64 done, const wchar_t* target,
                                    const wchar_t* basePath, IExtractOptions* options, IExtractProgress* progress,
                                    CErrorList* errors, uint8_t test, EngineResult* result, bool* damaged) {
  *damaged = false;
  if (!vesk_ || memberPath.empty()) return false;
  CProgressCancel cancel(progress, done);
  EngineResult opened = 0;
  bool broken = false;
  std::unique_ptr<CArchiveObject> library(
      vesk_->OpenCompressedTar(m_archivePath.c_str(), &cancel, errors, &opened, &broken));
  if (!library) {
    if (opened == (kEngineLibraryErrorBit | VESK_E_CANCELLED)) {
      *result = ENGINE_E_USER_CANCEL;
      return true;
    }
    // No decoder for this compressor there: the copy road reads it.
    if (opened == (kEngineLibraryErrorBit | VESK_E_UNSUPPORTED) || opened == ENGINE_E_VESK_NOT_INITIALIZED ||
        (opened & kEngineLibraryErrorBit) == 0)
      return false;
    broken = true;
    if (errors) errors->AddError(opened, FileNameOf(m_archivePath).substr(0, 1024).c_str());
  }
  // The library decodes the whole file when it lists it: a fault anywhere in it means what
  // came out before the member may be wrong too, as on the one-pass road.
  if (broken) {
    *damaged = true;
    *result = ENGINE_E_INVALID_DATA;
    return true;
  }
  const uint32_t first = FindItemByPath(library.get(), memberPath, from, kNoMember);
  const uint32_t count = library->GetItemCount();
  if (first == kNoMember) return false;
  std::vector<uint32_t> rest;
  for (uint32_t i = first; i < count; i++) rest.push_back(i);
  AddToState(errors, static_cast<uint32_t>(rest.size()));
  *result = library->ExtractArchiveItem(target, basePath, rest.data(), static_cast<uint32_t>(rest.size()), options,
                                        progress, errors, test);
  return true;
}

EngineResult CArchiveObject7z::ExtractInnerItems(const wchar_t* target, const wchar_t* basePath, uint32_t* indices,
                                                 uint32_t count, IExtractOptions* options, IExtractProgress* progress,
                                                 CErrorList* errors, uint8_t test) {
  auto fromCopy = [&] {
    return inner_->ExtractArchiveItem(target, basePath, indices, count, options, progress, errors, test);
  };
  if (!vesk_ || !inner_->format_ || !EqualNoCase(inner_->format_->name, L"tar")) return fromCopy();
  const uint32_t items = inner_->GetItemCount();
  std::vector<uint32_t> sparse, rest;
  CItemPropertyReader& props = inner_->ItemReader();
  for (uint32_t n = 0, total = count == kEngineAllItems ? items : count; n < total; n++) {
    const uint32_t index = count == kEngineAllItems ? n : (indices ? indices[n] : items);
    if (index >= items) return fromCopy();  // refused there, with nothing written
    wchar_t* characteristics = nullptr;
    const bool gnuSparse = props.GetText(index, kProp7zCharacteristics, &characteristics) == S_OK &&
                           characteristics && wcsstr(characteristics, L"SPARSE");
    FreeText(characteristics);
    (gnuSparse ? sparse : rest).push_back(index);
  }
  if (sparse.empty()) return fromCopy();
  // Its GNU sparse members go to the extraction library, which keeps their holes where this
  // library's handler writes them out as zeros, and whose test of a hole costs nothing. The
  // copy's own items come second, so that their folders get their stamps last.
  CProgressCancel cancel(progress, 0);
  EngineResult opened = 0;
  bool broken = false;
  std::unique_ptr<CArchiveObject> library(
      vesk_->OpenCompressedTar(m_archivePath.c_str(), &cancel, nullptr, &opened, &broken));
  if (opened == (kEngineLibraryErrorBit | VESK_E_CANCELLED)) return ENGINE_E_USER_CANCEL;
  if (!library || broken) return fromCopy();
  std::vector<uint32_t> mapped;
  for (uint32_t index : sparse) {
    EngineItemInfo item{};
    const uint32_t found = inner_->GetItemInfo(index, &item) == 0 && item.path
                               ? FindItemByPath(library.get(), item.path, index, kNoMember)
                               : kNoMember;
    FreeItemTexts(&item);
    if (found == kNoMember) return fromCopy();
    mapped.push_back(found);
  }
  EngineResult result = library->ExtractArchiveItem(target, basePath, mapped.data(),
                                                    static_cast<uint32_t>(mapped.size()), options, progress, errors,
                                                    test);
  library.reset();
  if (result == ENGINE_E_USER_CANCEL || result == kEngineAbort || result == ERROR_DISK_FULL ||
      result == kEngineDiskFull || rest.empty())
    return result;
  EngineResult copied = inner_->ExtractArchiveItem(target, basePath, rest.data(), static_cast<uint32_t>(rest.size()),
                                                   options, progress, errors, test);
  return copied != 0 ? copied : result;
}

void CArchiveObject7z::SetDefaultItemName(const std::wstring& fileName) {
  itemReader_.reset();
  defaultName_ = fileName;
  if (!format_ || format_->extensions.empty()) return;
  std::wstring ext = ExtensionOf(fileName);
  if (ext.empty()) return;
  size_t index = 0;
  for (size_t i = 0; i < format_->extensions.size(); i++)
    if (EqualNoCase(format_->extensions[i], ext)) {
      index = i;
      break;
    }
  // The archive's name without its extension, and what the format adds back (".tgz" gives
  // ".tar"): a nameless item of p7.7z is p7, as 7z names it, never the archive's own name,
  // which it would collide with when extracted beside it.
  std::wstring suffix = index < format_->addExtensions.size() ? format_->addExtensions[index] : std::wstring();
  if (suffix == L"*") suffix.clear();
  defaultName_ = fileName.substr(0, fileName.rfind(L'.')) + suffix;
}

// ---- Listing ----

uint32_t CArchiveObject7z::GetItemCount() {
  if (!reader_) return 0;
  UINT32 n = 0;
  return reader_->GetNumberOfItems(&n) == S_OK ? std::min<uint32_t>(n, itemsVouched_) : 0;
}

uint32_t CArchiveObject7z::IsUpdatable() {
  if (!format_ || archiveOffset_ != 0) return 0;
  // The library refuses to rewrite an archive whose headers it found damaged ("not
  // implemented"): it is not offered for an update at all.
  if (HeadersDamaged()) return 0;
  if (!EqualNoCase(format_->name, L"zip") && !EqualNoCase(format_->name, L"7z")) return 0;
  return format_->updateSupported == 1 ? 1 : 0;
}

uint32_t CArchiveObject7z::GetListedItemCount() {
  OpenPendingInner();
  if (innerBroken_) return 0;
  return Inside() ? Inside()->GetListedItemCount() : ListedCount();
}

EngineResult CArchiveObject7z::GetListedItemInfo(uint32_t position, EngineItemInfo* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  OpenPendingInner();
  if (CArchiveObject* inside = Inside()) return inside->GetListedItemInfo(position, out);
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  if (position >= ListedCount()) return ERROR_INVALID_PARAMETER;
  return GetItemInfo(LibraryIndexOf(position), out);
}

void CArchiveObject7z::ListedItems() {
  if (listedKnown_ || !reader_) return;
  listedKnown_ = true;
  const uint32_t n = GetItemCount();
  // A further stream of a file (a WIM's or an NTFS image's "name:") has no place in a file
  // system here: it is neither listed nor extracted, and extraction takes the library's own
  // indices. Most archives hold none, and then no table is kept.
  bool streams = false;
  for (uint32_t i = 0; i < n; i++) {
    UINT32 altStream = 0;
    const bool stream = ItemReader().GetBool(i, kProp7zIsAltStream, &altStream) == S_OK && altStream;
    if (stream && !streams) {
      streams = true;
      listed_.reserve(n);
      for (uint32_t before = 0; before < i; before++) listed_.push_back(before);
    }
    if (streams && !stream) listed_.push_back(i);
  }
  // Streams alone: nothing is listed (an empty table would read as every item).
  noneListed_ = streams && listed_.empty();
}

uint32_t CArchiveObject7z::ListedCount() {
  ListedItems();
  if (noneListed_) return 0;
  return listed_.empty() ? GetItemCount() : static_cast<uint32_t>(listed_.size());
}

void CArchiveObject7z::ForgetListedItems() {
  listed_.clear();
  listed_.shrink_to_fit();
  listedKnown_ = false;
  noneListed_ = false;
}

EngineResult CArchiveObject7z::GetItemInfo(uint32_t index, EngineItemInfo* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  OpenPendingInner();
  if (CArchiveObject* inside = Inside()) return inside->GetItemInfo(index, out);
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  const HRESULT filled = FillItemInfo(ItemReader(), index, out);
  // A compressor that stores no size (bzip2, Unix compress) gives none until its data is decoded:
  // the item's size is not stored, not 0; what it packs is the stream.
  if (filled == S_OK && SizeMayBeUnstored() && !(out->attributes & kEngineAttrFolder)) {
    CEnginePropVariant size, packed;
    if (reader_->GetProperty(index, kProp7zSize, &size) == S_OK && size.vt == VT_EMPTY) out->size = kEngineSizeNotStored;
    UINT64 position = 0, end = 0;
    if (reader_->GetProperty(index, kProp7zPackedSize, &packed) == S_OK && packed.vt == VT_EMPTY && inStream_ &&
        inStream_->Seek(0, kSeek7zCur, &position) == S_OK && inStream_->Seek(0, kSeek7zEnd, &end) == S_OK) {
      out->packedSize = end;
      inStream_->Seek(static_cast<INT64>(position), kSeek7zSet, nullptr);
    }
  }
  return static_cast<EngineResult>(filled);
}

CItemPropertyReader& CArchiveObject7z::ItemReader() {
  if (!itemReader_ || itemReader_->Reader() != reader_) {
    itemReader_ = std::make_unique<CItemPropertyReader>(reader_, defaultName_, NameBytes());
    if (format_ && ListsEveryItemProperty(format_->name)) itemReader_->AskOnlyListed();
  }
  return *itemReader_;
}

EngineResult CArchiveObject7z::LoadItemInfo(uint32_t maxItems) {
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  OpenPendingInner();
  if (CArchiveObject* inside = Inside()) {
    inside->SetListingCallback(m_listingCallback);
    EngineResult result = inside->LoadItemInfo(maxItems);
    inside->SetListingCallback(nullptr);
    return result;
  }
  FreeItems();
  m_totalSize = m_totalPackedSize = 0;
  if (innerBroken_) return 0;
  uint32_t n = ListedCount();
  if (maxItems != 0 && maxItems < n) n = maxItems;
  EngineResult result = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (EngineResult stop = QueryListingCancel(i)) return stop;
    EngineItemInfo* item = NewItemInfo();
    if (!item) return ERROR_OUTOFMEMORY;
    result = GetItemInfo(LibraryIndexOf(i), item);
    if (result != 0) {
      FreeItemInfo(item);
      continue;
    }
    if (item->size != kEngineSizeNotStored) m_totalSize += item->size;
    m_totalPackedSize += item->packedSize;
    if (!AppendItem(item)) {
      FreeItemInfo(item);
      return ERROR_OUTOFMEMORY;
    }
  }
  return result;
}

EngineResult CArchiveObject7z::GetAllItem(EngineItemInfo*** items, uint32_t* count) {
  OpenPendingInner();
  if (CArchiveObject* inside = Inside()) return inside->GetAllItem(items, count);
  return CArchiveObject::GetAllItem(items, count);
}

EngineResult CArchiveObject7z::GetFormatName(std::wstring& out) {
  OpenPendingInner();
  if (CArchiveObject* inside = Inside()) return inside->GetFormatName(out);
  if (!format_) return ENGINE_E_NOT_INITIALIZED;
  out = format_->name;
  return 0;
}

EngineResult CArchiveObject7z::GetComment(std::wstring& out) {
  OpenPendingInner();
  if (CArchiveObject* inside = Inside()) return inside->GetComment(out);
  if (!reader_) return ENGINE_E_NO_OPEN_ARCHIVE;
  CEnginePropVariant v;
  HRESULT hr = reader_->GetArchiveProperty(kProp7zComment, &v);
  if (hr == S_OK && v.vt == VT_BSTR && v.bstrVal) out = FromLibraryText(v.bstrVal);
  return static_cast<EngineResult>(hr);
}

uint64_t CArchiveObject7z::SumProperty(PROPID id) {
  uint64_t sum = 0;
  if (!reader_) return 0;
  CItemPropertyReader props(reader_, defaultName_, NameBytes());
  uint32_t n = GetItemCount();
  for (uint32_t i = 0; i < n; i++) {
    UINT64 v = 0;
    if (props.GetU64(i, id, &v) == S_OK) sum += v;
  }
  return sum;
}

uint64_t CArchiveObject7z::GetTotalSize() {
  OpenPendingInner();
  if (CArchiveObject* inside = Inside()) return inside->GetTotalSize();
  if (innerBroken_) return 0;
  if (m_totalSize == 0) m_totalSize = SumProperty(kProp7zSize);
  return m_totalSize;
}

uint64_t CArchiveObject7z::GetTotalPackedSize() {
  OpenPendingInner();
  if (CArchiveObject* inside = Inside()) return inside->GetTotalPackedSize();
  if (innerBroken_) return 0;
  if (m_totalPackedSize == 0) m_totalPackedSize = SumProperty(kProp7zPackedSize);
  return m_totalPackedSize;
}

void CArchiveObject7z::GetVolumeNames(std::vector<std::wstring>& out) {
  if (!openCallback_) return;
  std::vector<std::wstring> names = openCallback_->VolumeNames();
  out.insert(out.end(), names.begin(), names.end());
}

void CArchiveObject7z::SumItems(const uint32_t* indices, uint32_t count, PROPID id,
                                uint64_t EngineItemInfo::*field, uint64_t* out) {
  if (!out) return;
  *out = 0;
  if (!indices || count == 0) return;
  CItemPropertyReader props(reader_, defaultName_, NameBytes());
  for (uint32_t i = 0; i < count; i++) {
    // The loaded records stand at the library's indices unless further streams were left out.
    if (!m_items.empty() && listed_.empty()) {
      if (indices[i] >= m_items.size()) return;
      const uint64_t value = m_items[indices[i]]->*field;
      if (value != kEngineSizeNotStored) *out += value;
    } else {
      UINT64 v = 0;
      if (props.GetU64(indices[i], id, &v) == S_OK) *out += v;
    }
  }
}

void CArchiveObject7z::GetPackedSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) {
  if (CArchiveObject* inside = Inside()) return inside->GetPackedSizeOf(indices, count, out);
  SumItems(indices, count, kProp7zPackedSize, &EngineItemInfo::packedSize, out);
}

void CArchiveObject7z::GetSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) {
  if (CArchiveObject* inside = Inside()) return inside->GetSizeOf(indices, count, out);
  SumItems(indices, count, kProp7zSize, &EngineItemInfo::size, out);
}

// ---- Extract and test ----

EngineResult CArchiveObject7z::ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath,
                                                  uint32_t* indices, uint32_t count, IExtractOptions* options,
                                                  IExtractProgress* progress, CErrorList* errors, uint8_t test) {
  if (!format_) return ENGINE_E_NO_OPEN_ARCHIVE;
  if (count == 0) return ERROR_INVALID_PARAMETER;
  // Entries decoded from a compressed stream replace no file of the user's until the road that
  // reads it meets the stream's sound, checked end: a cut, damage, a cancel or a failure before
  // it leaves the user's files as they are.
  if (CExtractionRun* run = CExtractionRun::Current(); run && innerDecoded_ && !isInner_) run->AwaitStreamCheck();
  // Every item of a tar inside a compressor's file: one pass, nothing copied.
  // The manager left the count of every item to this back end then (IsListedItemCountKnown).
  const bool countHere = innerPending_ && count == kEngineAllItems;
  if (innerPending_ && !indices && count == kEngineAllItems) {
    EngineResult streamed = 0;
    if (StreamInnerArchive(target, basePath, options, progress, errors, test, &streamed)) {
      ReportDamage(errors, m_archivePath);
      return streamed;
    }
  }
  OpenPendingInner();
  ReleaseWhenCopyChecked();
  if (countHere) AddToState(errors, GetListedItemCount());
  if (innerCutAtStart_) return kEngineCutShort;
  if (innerBroken_ || damagedCopy_) return ENGINE_E_INVALID_DATA;
  if (InnerDamagedUnchecked() || libraryDamaged_) {
    ReportDamage(errors, m_archivePath);
    return ENGINE_E_INVALID_DATA;
  }
  // The readable items still go out; the damage is reported first, as the open did.
  ReportDamage(errors, m_archivePath);
  ReportLateWarnings(errors);
  if (libraryInner_)
    return libraryInner_->ExtractArchiveItem(target, basePath, indices, count, options, progress, errors, test);
  if (inner_) return ExtractInnerItems(target, basePath, indices, count, options, progress, errors, test);
  if (library_) return library_->ExtractArchiveItem(target, basePath, indices, count, options, progress, errors, test);
  // The "every item" count never reads the caller's array; any other count names at most every
  // item once, so a larger one is refused before anything is copied.
  const bool all = count == kEngineAllItems;
  if (!all) {
    const uint32_t items = GetItemCount();
    if (!indices || count > items) return ERROR_INVALID_PARAMETER;
    // Nothing is extracted for a list that names an item the archive does not have.
    for (uint32_t i = 0; i < count; i++)
      if (indices[i] >= items) return ERROR_INVALID_PARAMETER;
  }

  ExtractCallback7z* callback = new (std::nothrow) ExtractCallback7z;
  if (!callback) return ERROR_OUTOFMEMORY;
  callback->AddRef();
  callback->Setup(reader_, defaultName_, NameBytes(), target, basePath, options, progress, errors, test != 0);
  callback->SetArchiveName(std::wstring(winplat::DiskNameOf(GetArchivePath())));
  if (format_) callback->SetStoredTypes(StoredTypesOfFormat(format_->name));
  if (format_) callback->SetFoldersHoldNoData(EqualNoCase(format_->name, L"zip"));
  callback->SetSizeMayBeUnstored(SizeMayBeUnstored());
  callback->SetItemsCut(entriesCut_);
  if (EqualNoCase(format_->name, L"gzip") && !m_archivePath.empty()) {
    // The library's Deflate decoder reads on past the end of a cut gzip file and fails its
    // check on what it made up there: zlib, which stops at the file's end, tells a cut (the
    // data ends with the file, no fault before) from damage.
    const std::wstring file = m_archivePath;
    callback->SetCutWhenStreamEnded([file] {
      UINT64 decoded = 0;
      return GzipCutAt(file, &decoded);
    });
  }
  if (openCallback_ && openCallback_->PasswordDefined()) {
    winplat::CSecret password;
    openCallback_->CopyPassword(password);
    callback->SetPassword(password.Wide());
  }

  EngineResult result = 0;
  if (solid_ || EqualNoCase(format_->name, L"cab")) {
    // One pass over the whole archive: a solid block is decoded once.
    callback->SetOffsetMode(false);
    std::vector<UINT32> sorted;
    if (!all) {
      sorted.assign(indices, indices + count);
      std::sort(sorted.begin(), sorted.end());
    }
    callback->AddRef();
    callback->ForgetResults();
    HRESULT hr = all ? reader_->Extract(nullptr, kEngineAllItems, test, callback)
                     : reader_->Extract(sorted.data(), static_cast<UINT32>(sorted.size()), test, callback);
    // An output still open is an item whose result never came: whatever it holds is not the
    // item, as after a failed one (and a copy of it must never take the user's file's name).
    callback->DiscardCurrentOutput();
    callback->Release();
    result = static_cast<EngineResult>(hr);
    if (result == 0) {
      const uint32_t asked = all ? GetItemCount() : static_cast<uint32_t>(sorted.size());
      for (uint32_t i = 0; i < asked; i++) {
        const uint32_t index = all ? i : sorted[i];
        if (callback->ResultCame(index)) continue;
        const EngineResult lost = NoResultFor(index, S_OK, errors);
        if (result == 0) result = lost;
      }
    }
    if (result == 0) result = ExtractHardLinks(callback, test, errors);
  } else {
    std::vector<uint32_t> list;
    if (all) {
      uint32_t n = GetItemCount();
      for (uint32_t i = 0; i < n; i++) list.push_back(i);
    } else {
      list.assign(indices, indices + count);
    }
    if (list.empty()) {
      callback->Release();
      // An archive without items has nothing to extract: that is success, not a failure.
      return 0;
    }
    callback->SetOffsetMode(true);
    uint64_t total = 0;
    GetSizeOf(list.data(), static_cast<uint32_t>(list.size()), &total);
    callback->SetTotalInOffsetMode(total);
    for (uint32_t index : list) {
      EngineResult one = ExtractOneItem(index, callback, test, errors);
      if (one == 0) one = ExtractHardLinks(callback, test, errors);
      if (one == kEngineAbort) one = ENGINE_E_USER_CANCEL;
      // A later item that comes out never makes an earlier failure a success.
      if (result == 0 || one == ENGINE_E_USER_CANCEL || one == kEngineDiskFull) result = one;
      if (one == ENGINE_E_USER_CANCEL || one == kEngineDiskFull) break;
    }
  }
  callback->ApplyFolderStamps();
  callback->Release();
  return result;
}

EngineResult CArchiveObject7z::ExtractOneItem(uint32_t index, ExtractCallback7z* callback, uint8_t test,
                                              CErrorList* errors) {
  int tries = callback->PasswordDefined() ? 4 : 3;
  HRESULT hr = S_OK;
  for (int i = 0; i < tries; i++) {
    callback->ForgetResults();
    hr = reader_->Extract(&index, 1, test, callback);
    if (static_cast<EngineResult>(hr) != ENGINE_E_WRONG_PASSWORD) break;
    callback->DiscardCurrentOutput();
    callback->SetPassword(nullptr);
  }
  if (hr == S_OK && callback->ResultCame(index)) return 0;
  uint64_t packed = 0;
  GetPackedSizeOf(&index, 1, &packed);
  callback->AddCompletedOffset(packed);
  EngineResult result = static_cast<EngineResult>(hr);
  if (result == ENGINE_E_WRONG_PASSWORD && errors)
    errors->AddError(ENGINE_E_WRONG_PASSWORD, ItemFileName(index).c_str());
  // A cancel or a full disk ends the run as it is; any other failure is this item's.
  else if (!callback->ResultCame(index) && !callback->FailedItself() && result != ENGINE_E_USER_CANCEL &&
           result != kEngineAbort && result != kEngineDiskFull && result != ERROR_DISK_FULL)
    result = NoResultFor(index, hr, errors);
  callback->DiscardCurrentOutput();
  return result;
}

std::wstring CArchiveObject7z::ItemFileName(uint32_t index) {
  std::wstring path;
  if (index < m_items.size() && listed_.empty() && m_items[index]->path) {
    path = m_items[index]->path;
  } else {
    CItemPropertyReader props(reader_, L"", NameBytes());
    wchar_t* p = nullptr;
    if (props.GetPath(index, &p) == S_OK && p) path = p;
    FreeText(p);
  }
  return DisplayPathOf(path).substr(0, 1024);
}

EngineResult CArchiveObject7z::NoResultFor(uint32_t index, HRESULT hr, CErrorList* errors) {
  // Passed over in silence, or a seek the item's data offset made negative: where the entry
  // says its data is, there is none. Any other failure keeps its own code.
  const EngineResult code = hr == S_OK || hr == HResultFromWin32(ERROR_NEGATIVE_SEEK)
                                ? ENGINE_E_INVALID_DATA
                                : static_cast<EngineResult>(hr);
  if (!errors) return code;
  // Said under the item's name, the run's list fails the run; the answer does not say it again.
  errors->AddError(code, ItemFileName(index).c_str());
  return 0;
}

EngineResult CArchiveObject7z::ExtractHardLinks(ExtractCallback7z* callback, uint8_t test, CErrorList* errors) {
  EngineResult result = 0;
  for (const ExtractCallback7z::HardLink& link : callback->TakeHardLinks()) {
    uint32_t member = FindLinkedMember(link.index, link.target);
    if (member == kNoMember) {
      // A link to a name the archive does not hold before it (outside it, or missing) has no
      // content to give: an error for this item, never an empty file.
      if (errors) {
        CItemPropertyReader props(reader_, defaultName_, NameBytes());
        wchar_t* path = nullptr;
        props.GetPath(link.index, &path);
        errors->AddLibraryError(VESK_E_LINK_NO_MEMBER, DisplayPathOf(path ? path : L"").substr(0, 1024).c_str());
        FreeText(path);
      }
      continue;
    }
    callback->Redirect(member, link.index);
    result = ExtractOneItem(member, callback, test, errors);
    callback->EndRedirect();
    if (result == ENGINE_E_USER_CANCEL || result == kEngineDiskFull || result == kEngineAbort) break;
  }
  return result;
}

uint32_t CArchiveObject7z::FindLinkedMember(uint32_t linkIndex, const std::wstring& target) {
  std::wstring wanted = LinkedMemberKey(target);
  if (wanted.empty()) return kNoMember;
  if (!membersIndexed_) {
    // Once per archive: every member by its path, in archive order, with whether it holds
    // content of its own (a file, not a folder or a link).
    membersIndexed_ = true;
    CItemPropertyReader props(reader_, defaultName_, NameBytes());
    for (uint32_t i = 0, n = GetItemCount(); i < n; i++) {
      EngineItemInfo record{};
      if (FillItemInfo(props, i, &record) != S_OK) continue;
      const bool holdsContent = !(record.attributes & (kEngineAttrFolder | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                                props.GetHardLinkTarget(i).empty();
      members_[LinkedMemberKey(record.path ? record.path : L"")].push_back(holdsContent ? i : i | kNoContentBit);
      FreeItemTexts(&record);
    }
  }
  auto found = members_.find(wanted);
  if (found == members_.end()) return kNoMember;
  // The latest member of that name before the link: a later one of the same name is not it.
  uint32_t member = kNoMember;
  for (uint32_t entry : found->second)
    if ((entry & ~kNoContentBit) < linkIndex) member = entry;
  return member == kNoMember || (member & kNoContentBit) ? kNoMember : member;
}

// ---- The manager's side ----

CArchiveFormatList& CSevenZipSideImpl::List(EFormatList which) {
  switch (which) {
    case EFormatList::ZipOnly: return zip_;
    case EFormatList::Probe: return probe_;
    default: return all_;
  }
}

EngineResult CSevenZipSideImpl::ResolveFormatList(EFormatList which) {
  CArchiveFormatList& list = List(which);
  switch (which) {
    case EFormatList::ZipOnly:
      list.SetAllowedNames(kZipOnlyFormatNames, std::size(kZipOnlyFormatNames));
      break;
    case EFormatList::Probe:
      list.SetAllowedNames(kProbeFormatNames, std::size(kProbeFormatNames));
      break;
    default:
      list.SetAllowedNames(kAllFormatNames, std::size(kAllFormatNames));
      break;
  }
  return static_cast<EngineResult>(list.Load(&binding_));
}

CArchiveObject* CSevenZipSideImpl::NewArchiveObject(EFormatList which) {
  CArchiveObject7z* object = new (std::nothrow) CArchiveObject7z;
  if (object) object->SetBinding(&binding_, &List(which));
  return object;
}

}  // namespace sevenzip

std::unique_ptr<CSevenZipSide> NewSevenZipSide() {
  return std::unique_ptr<CSevenZipSide>(new (std::nothrow) sevenzip::CSevenZipSideImpl);
}
