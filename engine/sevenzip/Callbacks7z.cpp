#include "Callbacks7z.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include "EngineRecords.h"
#include "EngineStreams.h"
#include "FileUtil.h"
#include "ItemProperties7z.h"
#include "OutputFile.h"
#include "PathUtil.h"
#include "VeskRecords.h"
#include "ZipLocalNames.h"
#include "winplat/itempath.h"
#include "winplat/text.h"

namespace sevenzip {

// A symbolic link's target as zip and 7z store it: the item's data, a path's length at most.
class CLinkTargetStream final : public ISequentialOutStream {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialOutStream) return E_NOINTERFACE;
    *object = static_cast<ISequentialOutStream*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHOD(Write)(const void* data, UINT32 size, UINT32* processed) override {
    if (processed) *processed = 0;
    if (size && !data) return E_INVALIDARG;
    // A target longer than any path is no link target (the link is refused when it is made):
    // what it holds past that length is read and dropped, so the archive's other items go on.
    text_.append(static_cast<const char*>(data), std::min<size_t>(size, kMaxKept - text_.size()));
    if (processed) *processed = size;
    return S_OK;
  }
  const std::string& Text() const { return text_; }

 private:
  // Enough to tell a target the system cannot take.
  static constexpr size_t kMaxKept = winplat::kLinkTargetLimit;
  ~CLinkTargetStream() = default;
  std::atomic<ULONG> refs_{0};
  std::string text_;
};

namespace {

// The attributes a file system of ours takes: the library reports Unix extensions
// (0x8000 and the mode in the high 16 bits), which SetFileAttributesW must not see.
constexpr DWORD kUnixExtensionBit = 0x8000;
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

BSTR NewPasswordBstr(const wchar_t* text) { return NewLibraryText(text ? text : L""); }

std::wstring FileNamePart(const std::wstring& path) { return FileNameOf(path); }

}  // namespace

// ---------------------------------------------------------------------------------------
// OpenCallback7z

HRESULT OpenCallback7z::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback)
    *object = static_cast<IArchiveOpenCallback*>(this);
  else if (iid == IID_IArchiveOpenVolumeCallback)
    *object = static_cast<IArchiveOpenVolumeCallback*>(this);
  else if (iid == IID_IArchiveSetSubName)
    *object = static_cast<IArchiveSetSubName*>(this);
  else if (iid == IID_ICryptoGetTextPassword)
    *object = static_cast<ICryptoGetTextPassword*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG OpenCallback7z::AddRef() { return ++refs_; }

ULONG OpenCallback7z::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT OpenCallback7z::SetTotal(const UINT64* files, const UINT64* bytes) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!callback_) return S_OK;
    return static_cast<HRESULT>(callback_->SetTotal(files ? *files : 0, bytes ? *bytes : 0));
  });
}

HRESULT OpenCallback7z::SetCompleted(const UINT64* files, const UINT64* bytes) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!callback_) return S_OK;
    return static_cast<HRESULT>(callback_->QueryCancel(files ? *files : 0, bytes ? *bytes : 0));
  });
}

HRESULT OpenCallback7z::GetProperty(PROPID propId, PROPVARIANT* value) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!value) return E_INVALIDARG;
    CEnginePropVariant v;
    try {
      if (subArchiveMode_) {
        if (propId == 4) v.SetText(subArchiveName_.c_str());
      } else {
        switch (propId) {
          case 4: v.SetText(current_.name.c_str()); break;
          case kProp7zIsFolder: v.SetBool((current_.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0); break;
          case kProp7zSize: v.SetU64(current_.size); break;
          case kProp7zAttributes: v.SetU32(current_.attributes); break;
          case kProp7zCreationTime: v.SetFileTime(current_.creation); break;
          case kProp7zLastAccessTime: v.SetFileTime(current_.lastAccess); break;
          case kProp7zLastWriteTime: v.SetFileTime(current_.lastWrite); break;
          default: break;
        }
      }
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return v.Detach(value);
  });
}

bool OpenCallback7z::LookUp(const std::wstring& path, VolumeEntry& entry) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  entry.size = (static_cast<UINT64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  entry.creation = data.ftCreationTime;
  entry.lastAccess = data.ftLastAccessTime;
  entry.lastWrite = data.ftLastWriteTime;
  entry.name = winplat::DiskNameOf(path);
  entry.path = path;
  entry.attributes = data.dwFileAttributes;
  return true;
}

HRESULT OpenCallback7z::GetStream(const wchar_t* name, IInStream** stream) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    if (subArchiveMode_ || !name) return S_FALSE;
    std::wstring path = JoinPathOf(folder_, FromLibraryText(name));
    VolumeEntry entry;
    if (!LookUp(path, entry)) return S_FALSE;
    current_ = entry;
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) return S_FALSE;
    CEngineInStream* in = new (std::nothrow) CEngineInStream;
    if (!in) return E_OUTOFMEMORY;
    in->AddRef();
    if (!in->file.OpenRead(path.c_str())) {
      DWORD error = GetLastError();
      in->Release();
      return HResultFromWin32(error);
    }
    volumes_.push_back(path);
    *stream = in;
    return S_OK;
  });
}

HRESULT OpenCallback7z::SetSubArchiveName(const wchar_t* name) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!name) return ERROR_INVALID_PARAMETER;
    subArchiveMode_ = true;
    subArchiveName_ = FromLibraryText(name);
    return S_OK;
  });
}

HRESULT OpenCallback7z::CryptoGetTextPassword(BSTR* password) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!password) return E_INVALIDARG;
    // No BSTR unless a password is given: the library must not free a stale pointer.
    *password = nullptr;
    EngineResult answer = 0;
    if (!passwordDefined_ && callback_) {
      wchar_t* room = password_.Room(kPasswordBufferChars);
      answer = callback_->QueryPassword(current_.name.c_str(), room, kPasswordBufferChars);
      password_.Seal();
      if (answer == 0)
        passwordDefined_ = true;
      else
        password_.Clear();
    }
    if (!passwordDefined_) return static_cast<HRESULT>(answer);
    *password = NewPasswordBstr(password_.Wide());
    if (!*password) return E_OUTOFMEMORY;
    return static_cast<HRESULT>(answer);
  });
}

void OpenCallback7z::SetArchivePath(const wchar_t* path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (subArchiveMode_ || !path) return;
  folder_ = winplat::DiskFolderOf(path);
  if (!LookUp(path, current_)) {
    DWORD error = GetLastError();
    if (errors_) errors_->AddError(error, FileNamePart(path).c_str());
  }
}

bool OpenCallback7z::PasswordDefined() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return passwordDefined_;
}

void OpenCallback7z::CopyPassword(winplat::CSecret& out) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (passwordDefined_)
    out.Assign(password_.Wide());
  else
    out.Clear();
}

std::vector<std::wstring> OpenCallback7z::VolumeNames() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return volumes_;
}

// ---------------------------------------------------------------------------------------
// ExtractCallback7z

void CWrittenMemberLog::Append(const std::string& key, char kind, const std::string& file) {
  // Neither a name nor a path holds a NUL: it ends the key and the entry. An entry starts in
  // the first kBlock bytes of its block (a longer one has a block of its own).
  const size_t size = key.size() + file.size() + 3;
  if (blocks_.empty() || (!blocks_.back().empty() && blocks_.back().size() + size > kBlock)) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlock, size));
  }
  std::string& block = blocks_.back();
  entries_.emplace_back((blocks_.size() - 1) * kBlock + block.size(), key.size());
  block += key;
  block += '\0';
  block += kind;
  block += file;
  block += '\0';
}

std::string_view CWrittenMemberLog::KeyAt(size_t place) const {
  const std::string_view block = blocks_[place / kBlock];
  const size_t from = place % kBlock;
  return block.substr(from, block.find('\0', from) - from);
}

size_t CWrittenMemberLog::Slot(std::string_view key, size_t hash) const {
  const size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask)
    if (index_[i] == 0 || (hashes_[i] == hash && KeyAt(index_[i] - 1) == key)) return i;
}

void CWrittenMemberLog::Forget(std::wstring_view member) {
  if (inHandPending_) Append(inHandKey_, 'f');
  inHand_.assign(member);
  WrittenMemberKey(member, &inHandKey_);
  inHandPending_ = true;
}

void CWrittenMemberLog::Note(std::wstring_view member, const std::wstring& file) {
  // The item in hand (nearly always) has its key already: no copy of it is made.
  if (member == inHand_) {
    Append(inHandKey_, 'w', file.empty() ? std::string() : winplat::WideToUtf8(file));
    inHandPending_ = false;
  } else {
    Append(WrittenMemberKey(member), 'w', winplat::WideToUtf8(file));
  }
}

bool CWrittenMemberLog::Find(const std::wstring& member, std::wstring* file) {
  const std::string key = WrittenMemberKey(member);
  if (inHandPending_ && key == inHandKey_) return false;
  // The entries noted since the last look-up go into the index, each over its key's last.
  for (; indexedEntries_ < entries_.size(); indexedEntries_++) {
    if (2 * (indexedKeys_ + 1) > index_.size()) {
      // Each key goes over by its hash: the keys differ, so none is compared.
      std::vector<size_t> old(std::max<size_t>(1024, 2 * index_.size()), 0);
      std::vector<size_t> oldHashes(old.size(), 0);
      old.swap(index_);
      oldHashes.swap(hashes_);
      const size_t mask = index_.size() - 1;
      for (size_t i = 0; i < old.size(); i++) {
        if (!old[i]) continue;
        size_t at = oldHashes[i] & mask;
        while (index_[at]) at = (at + 1) & mask;
        index_[at] = old[i];
        hashes_[at] = oldHashes[i];
      }
    }
    const auto [place, length] = entries_[indexedEntries_];
    const std::string_view entryKey = std::string_view(blocks_[place / kBlock]).substr(place % kBlock, length);
    const size_t hash = std::hash<std::string_view>{}(entryKey);
    const size_t slot = Slot(entryKey, hash);
    if (index_[slot] == 0) indexedKeys_++;
    index_[slot] = place + 1;
    hashes_[slot] = hash;
  }
  if (index_.empty()) return false;
  const size_t place = index_[Slot(key, std::hash<std::string_view>{}(key))];
  if (place == 0) return false;
  const std::string& block = blocks_[(place - 1) / kBlock];
  const size_t kind = block.find('\0', (place - 1) % kBlock) + 1;
  if (block[kind] != 'w') return false;
  *file = winplat::Utf8ToWide(std::string_view(block).substr(kind + 1, block.find('\0', kind + 1) - kind - 1));
  return true;
}

ExtractCallback7z::~ExtractCallback7z() {
  FreeRecord();
  if (spareRecord_) FreeItemInfo(spareRecord_);
  CloseOutput();
  if (linkStream_) linkStream_->Release();
  if (reader_) reader_->Release();
}

HRESULT ExtractCallback7z::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IArchiveExtractCallback)
    *object = static_cast<IArchiveExtractCallback*>(this);
  else if (iid == IID_IArchiveExtractCallbackMessage2)
    *object = static_cast<IArchiveExtractCallbackMessage2*>(this);
  else if (iid == IID_ICryptoGetTextPassword)
    *object = static_cast<ICryptoGetTextPassword*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG ExtractCallback7z::AddRef() { return ++refs_; }

ULONG ExtractCallback7z::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void ExtractCallback7z::Setup(IArchiveReader* reader, const std::wstring& defaultName,
                              CharPerByteNames charPerByteNames, const wchar_t* target, const wchar_t* basePath,
                              IExtractOptions* options, IExtractProgress* progress,
                              CErrorList* errors, bool testOnly) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (reader) reader->AddRef();
  if (reader_) reader_->Release();
  reader_ = reader;
  defaultName_ = defaultName;
  archiveName_ = defaultName;
  charPerByteNames_ = charPerByteNames;
  props_ = reader ? std::make_unique<CItemPropertyReader>(reader, defaultName, charPerByteNames) : nullptr;
  storedTypes_ = EStoredTypes::kFormatsOwn;
  foldersHoldNoData_ = false;
  sizeMayBeUnstored_ = false;
  target_ = target ? target : L"";
  basePath_ = basePath ? basePath : L"";
  options_ = options;
  progress_ = progress;
  errors_ = errors;
  testOnly_ = testOnly;
  run_ = CExtractionRun::Current();
}

void ExtractCallback7z::SetOffsetMode(bool on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  offsetMode_ = on;
}

void ExtractCallback7z::SetOnePass(bool on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  onePass_ = on;
}

void ExtractCallback7z::AskOnlyListedProperties() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (props_) props_->AskOnlyListed();
}

void ExtractCallback7z::KeepWrittenFiles(bool keep) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  keepWritten_ = keep;
}

bool ExtractCallback7z::StoppedAt(UINT32* index, std::wstring* path) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (stopped_ && index) *index = stoppedAt_;
  if (stopped_ && path) *path = stoppedPath_;
  return stopped_;
}

CWrittenMembers CWrittenMemberLog::All(
    const std::function<std::wstring(const std::wstring&)>& placeOf) const {
  CWrittenMembers all;
  for (const std::string& block : blocks_) {
    for (size_t at = 0; at < block.size();) {
      const size_t kind = block.find('\0', at) + 1;
      const size_t end = block.find('\0', kind + 1);
      const std::string key = block.substr(at, kind - 1 - at);
      if (block[kind] == 'w')
        all[key] = winplat::Utf8ToWide(std::string_view(block).substr(kind + 1, end - kind - 1));
      else
        all.erase(key);
      at = end + 1;
    }
  }
  if (inHandPending_) all.erase(inHandKey_);
  for (auto it = all.begin(); it != all.end();) {
    if (it->second.empty()) it->second = placeOf(MemberOfWrittenKey(it->first));
    it = it->second.empty() ? all.erase(it) : std::next(it);
  }
  return all;
}

CWrittenMembers ExtractCallback7z::WrittenMembers() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // A test's member found whole stands for itself; a file lies where its name puts it.
  return written_.All([&](const std::wstring& member) {
    std::wstring file;
    if (testOnly_) return member;
    return MakeOutputPath(member.c_str(), target_, basePath_, false, file) == 0 ? file : std::wstring();
  });
}

UINT64 ExtractCallback7z::LastCompleted() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return lastCompleted_;
}

HRESULT ExtractCallback7z::SetTotal(UINT64 total) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!progress_ || offsetMode_) return S_OK;
    return static_cast<HRESULT>(progress_->SetTotal(total));
  });
}

HRESULT ExtractCallback7z::SetTotalInOffsetMode(UINT64 total) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!progress_ || !offsetMode_) return S_OK;
  return static_cast<HRESULT>(progress_->SetTotal(total));
}

HRESULT ExtractCallback7z::SetCompleted(const UINT64* completed) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!progress_ || !completed) return S_OK;
    UINT64 v = offsetMode_ ? completedOffset_ + *completed : *completed;
    lastCompleted_ = v;
    return static_cast<HRESULT>(progress_->SetCompleted(v, v));
  });
}

void ExtractCallback7z::FreeRecord() {
  if (!record_) return;
  // Its room serves the next item.
  FreeItemTexts(record_);
  if (spareRecord_)
    FreeItemInfo(record_);
  else
    spareRecord_ = record_;
  record_ = nullptr;
}

void ExtractCallback7z::CloseOutput() {
  if (sparse_) sparse_->Release();
  sparse_ = nullptr;
  if (!output_) return;
  output_->file.Close();
  output_->Release();
  output_ = nullptr;
}

void ExtractCallback7z::DiscardCurrentOutput() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!output_) return;
  CloseOutput();
  if (!outputPath_.empty()) DeleteFileClearing(outputPath_.c_str());
}

void ExtractCallback7z::FinishFilesApart(bool on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  finishApart_ = on;
}

void ExtractCallback7z::WaitForFiles() { finisher_.Drain(); }

void ExtractCallback7z::RemoveWrittenFiles() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  finisher_.Drain();
  for (const std::wstring& path : writtenWhole_) DeleteFileClearing(path.c_str());
  writtenWhole_.clear();
  // Removed as they are, never through the link: its target may be anything.
  for (const std::wstring& path : madeSpecial_) DeleteFileW(path.c_str());
  madeSpecial_.clear();
}

void ExtractCallback7z::Log(CErrorList* list, EngineResult code, const std::wstring& path,
                            bool slot3) {
  if (!list) return;
  // A row about the item in hand names it with its folder as the archive holds it, whether the
  // caller had its output's path or its own; the archive is named by its file.
  std::wstring name = record_ && record_->path && *record_->path ? DisplayPathOf(record_->path)
                                                                 : FileNamePart(ShownOutputName(path));
  if (slot3)
    list->AddError3(code, name.c_str());
  else
    list->AddError(code, name.c_str());
}

HRESULT ExtractCallback7z::GetItemInfo(UINT32 index, EngineItemInfo* record, bool* hasLastWrite) {
  if (!record) return E_INVALIDARG;
  if (!props_) return E_FAIL;
  const HRESULT filled = FillItemInfo(*props_, index, record, hasLastWrite);
  if (filled == S_OK && sizeMayBeUnstored_ && !(record->attributes & kEngineAttrFolder)) {
    CEnginePropVariant size;
    if (props_->Reader()->GetProperty(index, kProp7zSize, &size) == S_OK && size.vt == VT_EMPTY)
      record->size = kEngineSizeNotStored;
  }
  return filled;
}

namespace {

// A tar entry whose type flag (the first word of the library's characteristics) says it holds
// metadata of another entry or of the archive, not a file: Solaris's extended header ('X') and
// volume labels ('V').
wchar_t TarMetadataEntry(const wchar_t* characteristics) {
  if (characteristics && characteristics[0] && (characteristics[1] == L' ' || characteristics[1] == 0) &&
      wcschr(L"VX", characteristics[0]) != nullptr &&
      (wcsstr(characteristics, L" GNU") || wcsstr(characteristics, L" POSIX") ||
       wcsstr(characteristics, L" ASCII") || wcsstr(characteristics, L" UTF")))
    return characteristics[0];
  return 0;
}

}  // namespace

HRESULT ExtractCallback7z::GetStream(UINT32 index, ISequentialOutStream** stream,
                                     INT32 askMode) {
  // One hold for both: the lock is taken again inside, where a second hold costs little.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const HRESULT hr = OpenItemStream(index, stream, askMode);
  if (hr != S_OK) {
    failedItself_ = true;
  } else if (askMode != kAsk7zSkip) {
    inHand_ = index;
    hasInHand_ = true;
    // Dealt with here: the library passes over an item it has no stream for when extracting.
    // One pass asks for no list of items, so nothing is looked up after it.
    if (askMode == kAsk7zExtract && stream && !*stream && !onePass_) resultCame_.insert(index);
  }
  return hr;
}

void ExtractCallback7z::ForgetResults() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  resultCame_.clear();
  hasInHand_ = false;
  failedItself_ = false;
}

bool ExtractCallback7z::ResultCame(UINT32 index) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return resultCame_.count(index) != 0;
}

bool ExtractCallback7z::FailedItself() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return failedItself_;
}

HRESULT ExtractCallback7z::OpenItemStream(UINT32 index, ISequentialOutStream** stream, INT32 askMode) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    if (askMode == kAsk7zSkip) return S_OK;
    // The library's characteristics of the item (tar's type flag and kind), read once for both
    // questions asked of them below.
    wchar_t* characteristics = nullptr;
    if (props_ && props_->GetText(index, kProp7zCharacteristics, &characteristics) != S_OK)
      characteristics = nullptr;
    const std::unique_ptr<wchar_t, void (*)(wchar_t*)> heldCharacteristics(characteristics, FreeText);
    if (onePass_ && props_) {
      CItemPropertyReader& props = *props_;
      if (characteristics && wcsstr(characteristics, L"SPARSE")) {
        stopped_ = true;
        stoppedAt_ = index;
        wchar_t* path = nullptr;
        if (props.GetPath(index, &path) == S_OK && path) stoppedPath_ = path;
        FreeText(path);
        return E_ABORT;
      }
    }
    // The path check and the output go through the run's held folder handles: each folder
    // is checked for links once, and the file lands in the folder that was checked.
    const CExtractionRun::Scope inRun(run_, &folders_);

    FreeRecord();
    record_ = spareRecord_ ? std::exchange(spareRecord_, nullptr) : NewItemInfo();
    if (!record_) return E_OUTOFMEMORY;
    *record_ = EngineItemInfo{};
    itemIndex_ = index;
    const bool redirected = redirecting_ && index == redirectData_;
    bool hasLastWrite = false;
    HRESULT hr = GetItemInfo(redirected ? redirectLink_ : index, record_, &hasLastWrite);
    if (hr != S_OK) {
      FreeRecord();
      return hr;
    }
    const wchar_t* itemPath = record_->path ? record_->path : L"";
    outputPath_.clear();
    if (linkStream_) linkStream_->Release();
    linkStream_ = nullptr;
    linkPath_.clear();
    std::wstring linkedContent;
    if (!redirected) {
      // A sparse member the library cannot expand would come out as its packed stretches.
      CPaxSparseMember sparse;
      const bool refused = IsPaxSparseComment(record_->comment) && !ReadPaxSparseMember(record_->comment, &sparse);
      CItemPropertyReader& props = *props_;
      UINT32 altStream = 0;
      if (props.GetBool(index, kProp7zIsAltStream, &altStream) == S_OK && altStream) {
        // A further stream of a file (a WIM keeps a link's empty data so): a file system here
        // has no place for it, and its name ("link:") is never made a file.
        FreeRecord();
        return S_OK;
      }
      std::wstring target = refused ? std::wstring() : props.GetHardLinkTarget(index);
      // In one pass, whatever this name held before is no longer there to link to.
      if (onePass_) written_.Forget(itemPath);
      // A hard link to a member that is missing, outside the archive, or not written whole has
      // no content to give: an error for this item, never an empty file.
      bool unlinked = false;
      if (!target.empty() && onePass_) {
        // The member came earlier in the stream, and went out then: its file gives the content.
        unlinked = !written_.Find(target, &linkedContent) ||
                   (linkedContent.empty() &&
                    MakeOutputPath(target.c_str(), target_, basePath_, false, linkedContent) != 0);
      }
      if (refused || unlinked) {
        if (progress_) {
          EngineResult answer = progress_->SetCurrentFile(itemPath);
          if (answer != 0) return static_cast<HRESULT>(answer);
        }
        if (errors_)
          // A hard link names a member, never a place on disk: one the archive does not hold
          // before it (outside its tree, absolute, missing) has no content to give.
          errors_->AddLibraryError(refused ? VESK_E_NOT_SUPPORTED : VESK_E_LINK_NO_MEMBER, DisplayPathOf(itemPath).c_str());
        FreeRecord();
        return S_OK;
      }
      if (const wchar_t kind = TarMetadataEntry(characteristics)) {
        // Not a file (an ACL, a volume label, Solaris's extended attributes): never written as
        // one; the item is passed over with a warning. A volume label only names the archive:
        // no flaw, and GNU tar says nothing of it.
        if (progress_) {
          EngineResult answer = progress_->SetCurrentFile(itemPath);
          if (answer != 0) return static_cast<HRESULT>(answer);
        }
        if (kind != L'V') Log(errors_, ENGINE_W_HEADERS, itemPath, true);
        FreeRecord();
        return S_OK;
      }
      const EngineResult fault =
          foldersHoldNoData_ ? ZipFolderDataFault((record_->attributes & kEngineAttrFolder) != 0, record_->size) : 0;
      if (fault != 0) {
        if (progress_) {
          EngineResult answer = progress_->SetCurrentFile(itemPath);
          if (answer != 0) return static_cast<HRESULT>(answer);
        }
        Log(errors_, fault, itemPath, true);
        FreeRecord();
        return S_OK;
      }
      if (!target.empty() && !onePass_) {
        // Read again when this pass is over, under this item's name.
        hardLinks_.push_back(HardLink{index, std::move(target)});
        FreeRecord();
        return S_OK;
      }
    }
    const bool isLink = (record_->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    ReadItemTimes(redirected ? redirectLink_ : index, hasLastWrite ? &record_->lastWrite : nullptr);

    if (askMode == kAsk7zTest) {
      // Testing writes nothing and has no target folder: the item's own path is reported.
      outputPath_.clear();
      if (!target_.empty())
        MakeOutputPath(itemPath, target_, basePath_, (record_->attributes & kEngineAttrFolder) != 0,
                       outputPath_);
      if (progress_) {
        EngineResult answer =
            progress_->SetCurrentFile(outputPath_.empty() ? itemPath : outputPath_.c_str());
        if (answer != 0) return static_cast<HRESULT>(answer);
      }
      // A sparse member's map is checked against its data as extraction checks it, so that
      // a test and an extraction agree on the item. A link has nothing to check: it is made,
      // or refused, on extraction only.
      CPaxSparseMember sparse;
      if (!redirected && ReadPaxSparseMember(record_->comment, &sparse)) {
        sparse_ = new (std::nothrow) CSparseExpandStream(nullptr, std::move(sparse), record_->packedSize);
        if (!sparse_) return E_OUTOFMEMORY;
        sparse_->AddRef();
        sparse_->AddRef();
        *stream = sparse_;
      }
      return S_OK;
    }

    std::wstring path;
    EngineResult made = MakeOutputPath(itemPath, target_, basePath_,
                                       (record_->attributes & kEngineAttrFolder) != 0, path);
    namedPath_ = path;
    if (progress_) {
      EngineResult answer = progress_->SetCurrentFile(itemPath);
      if (answer != 0) return static_cast<HRESULT>(answer);
    }
    // A name that would leave the target, or a link on the way (planted in the target, or made
    // by an earlier item): the item is refused, the others go on.
    if (made == ENGINE_E_SKIPPED_FOR_SECURITY) {
      Log(errors_, ENGINE_E_SKIPPED_FOR_SECURITY, itemPath, true);
      return S_OK;
    }
    if (made != 0) return static_cast<HRESULT>(made);

    if (filter_.Check(path.c_str(), record_->attributes, options_, progress_)) {
      Log(errors_, ENGINE_E_SKIPPED_FOR_SECURITY, path, true);
      return S_OK;
    }

    if (record_->attributes & kEngineAttrFolder) {
      // Made, or found, through the held folders; a failure counts only when no folder stands
      // at the name (a file there fails the item, it is never taken for the folder).
      EngineResult created = MakeItemFolder(path);
      // Made or found through the held folders, it stands open as a folder.
      bool folderThere = created == 0 && winplat::HeldFoldersFor(path);
      if (!folderThere) {
        const DWORD there = GetFileAttributesW(path.c_str());
        folderThere = there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY);
      }
      if (!folderThere && created == 0) created = ERROR_ALREADY_EXISTS;
      if (!folderThere) {
        if (errors_) {
          Log(errors_, created, path, false);
          return S_OK;
        }
        return created == ERROR_DISK_FULL ? static_cast<HRESULT>(created) : S_OK;
      }
      outputPath_ = path;
      // The target folder itself keeps what it has.
      if (!testOnly_ && !winplat::IsSameFolderPath(path, target_))
        folderStamps_.Add(path, record_->attributes, &record_->lastWrite);
      return S_OK;
    }

    switch (SpecialItemOf(record_, storedTypes_)) {
      case ESpecialItem::kNotMade:
        // A device is never made from an archive, nor an empty file in its place.
        if (errors_) errors_->AddLibraryError(VESK_E_DEVICE, DisplayPathOf(itemPath).c_str());
        return S_OK;
      case ESpecialItem::kFifo: {
        COutputFileResult made =
            CreateOutputFifo(path, record_, options_, progress_, times_.hasWrite ? &times_.write : nullptr);
        if (made.outcome == EOutputFile::kCancelled) {
          if (made.code == ENGINE_E_USER_CANCEL) Log(errors_, ENGINE_E_USER_CANCEL, path, true);
          return static_cast<HRESULT>(made.code);
        }
        if (made.outcome == EOutputFile::kFailed) {
          Log(errors_, made.code, path, false);
          return made.code == ERROR_DISK_FULL ? static_cast<HRESULT>(made.code) : S_OK;
        }
        NoteMadeSpecial(made, path);
        return S_OK;
      }
      case ESpecialItem::kNone:
        break;
    }

    if (isLink) {
      // Its target comes as the item's data (zip, 7z) or apart (tar); the link is made once
      // the item is whole.
      linkStream_ = new (std::nothrow) CLinkTargetStream;
      if (!linkStream_) return E_OUTOFMEMORY;
      linkStream_->AddRef();
      linkPath_ = path;
      linkTarget_ = LinkTargetOf(index);
      linkStream_->AddRef();
      *stream = linkStream_;
      return S_OK;
    }

    CEngineOutStream* out = new (std::nothrow) CEngineOutStream;
    if (!out) return E_OUTOFMEMORY;
    out->AddRef();
    CloseOutput();
    output_ = out;
    // A hard link whose member this run wrote: a second name of that file, as tar makes it.
    std::wstring linkedFile = linkedContent;
    if (redirected) {
      auto written = writtenFiles_.find(redirectData_);
      if (written != writtenFiles_.end()) linkedFile = written->second;
    }
    bool skip = false, linked = false;
    hr = OpenOutputFile(path, &skip, linkedFile, &linked);
    if (hr != S_OK || skip) {
      CloseOutput();
      return hr;
    }
    outputPath_ = path;
    if (linked) {
      // Nothing to write: the name shares the member's file, its mode and its time.
      CloseOutput();
      linkedName_ = true;
      return S_OK;
    }
    if (!output_->file.IsOpen()) {
      // The failure was logged; nothing is written for this item.
      CloseOutput();
      return S_OK;
    }
    if (!linkedContent.empty()) {
      hr = CopyLinkedContent(linkedContent);
      if (hr != S_OK) {
        DiscardCurrentOutput();
        return hr;
      }
    }
    CPaxSparseMember sparse;
    if (!redirected && ReadPaxSparseMember(record_->comment, &sparse)) {
      // The library hands over the stored stretches; they go to their places in the file.
      sparse_ = new (std::nothrow) CSparseExpandStream(output_, std::move(sparse), record_->packedSize);
      if (!sparse_) {
        CloseOutput();
        return E_OUTOFMEMORY;
      }
      sparse_->AddRef();
      sparse_->AddRef();
      *stream = sparse_;
      return S_OK;
    }
    output_->AddRef();
    *stream = output_;
    return S_OK;
  });
}

HRESULT ExtractCallback7z::CopyLinkedContent(const std::wstring& source) {
  CEngineFile in;
  if (!in.OpenRead(source.c_str())) return HResultFromLastError();
  std::vector<BYTE> buffer(1 << 16);
  for (;;) {
    UINT32 got = 0;
    if (!in.Read(buffer.data(), static_cast<UINT32>(buffer.size()), &got)) return HResultFromLastError();
    if (got == 0) return S_OK;
    UINT32 done = 0;
    for (UINT32 at = 0; at < got; at += done)
      if (!output_->file.Write(buffer.data() + at, got - at, &done) || done == 0) {
        DWORD error = GetLastError();
        return HResultFromWin32(error ? error : ERROR_DISK_FULL);
      }
  }
}

void ExtractCallback7z::ReadItemTimes(UINT32 index, const FILETIME* lastWrite) {
  times_ = ItemTimes{};
  if (!props_) return;
  CItemPropertyReader& props = *props_;
  times_.hasCreation = props.GetFileTime(index, kProp7zCreationTime, &times_.creation) == S_OK;
  times_.hasAccess = props.GetFileTime(index, kProp7zLastAccessTime, &times_.access) == S_OK;
  // The record's fill asked the write time already.
  times_.hasWrite = lastWrite != nullptr;
  if (lastWrite) times_.write = *lastWrite;
}

std::wstring ExtractCallback7z::LinkTargetOf(UINT32 index) {
  if (!props_) return std::wstring();
  CItemPropertyReader& props = *props_;
  std::wstring target = props.GetSymbolicLinkTarget(index);
  if (target.empty() && record_->method && wcscmp(record_->method, L"-lhd-") == 0) {
    // LHA names it in the entry's own name, "link|target".
    wchar_t* stored = nullptr;
    if (props.GetPath(index, &stored) == S_OK && stored && wcschr(stored, L'|')) {
      target = wcschr(stored, L'|') + 1;
      std::replace(target.begin(), target.end(), L'\\', L'/');
    }
    FreeText(stored);
  }
  return target;
}

HRESULT ExtractCallback7z::FinishLink() {
  // zip and 7z store the target as the item's data.
  std::wstring target = linkTarget_.empty() ? winplat::Utf8ToWide(linkStream_->Text()) : linkTarget_;
  const std::wstring itemPath = record_->path ? record_->path : L"";
  if (target.empty() || target.find(L'\0') != std::wstring::npos) {
    if (errors_) errors_->AddLibraryError(VESK_E_NOT_SUPPORTED, DisplayPathOf(itemPath).c_str());
    return S_OK;
  }
  const FILETIME* lastWrite = times_.hasWrite ? &times_.write : nullptr;
  std::wstring path = linkPath_;
  COutputFileResult made =
      CreateOutputLink(path, target_, target, lastWrite, record_, options_, progress_);
  NoteMadeSpecial(made, path);
  switch (made.outcome) {
    case EOutputFile::kCreated:
    case EOutputFile::kSkipped:
      return S_OK;
    case EOutputFile::kCancelled:
      if (made.code == ENGINE_E_USER_CANCEL) Log(errors_, ENGINE_E_USER_CANCEL, path, true);
      return static_cast<HRESULT>(made.code);
    case EOutputFile::kFailed:
      // A target that would lead out of the target folder: refused, and the item says why.
      if (made.code == kOutputLinkRefused) {
        if (errors_) errors_->AddLibraryError(VESK_E_LINK_OUTSIDE, DisplayPathOf(itemPath).c_str());
        return S_OK;
      }
      if (made.code == kOutputLinkTooLong) {
        if (errors_) errors_->AddLibraryError(VESK_E_NOT_SUPPORTED, DisplayPathOf(itemPath).c_str());
        return S_OK;
      }
      Log(errors_, made.code, path, false);
      return made.code == ERROR_DISK_FULL ? static_cast<HRESULT>(made.code) : S_OK;
  }
  return S_OK;
}

void ExtractCallback7z::NoteMadeSpecial(const COutputFileResult& made, const std::wstring& path) {
  // A stream that fails its check keeps nothing it gave: its links and pipes go with its files.
  if (made.outcome == EOutputFile::kCreated && onePass_ && keepWritten_) madeSpecial_.push_back(path);
}

void ExtractCallback7z::ApplyFolderStamps() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  folderStamps_.Apply();
}

std::vector<ExtractCallback7z::HardLink> ExtractCallback7z::TakeHardLinks() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::vector<HardLink> links;
  links.swap(hardLinks_);
  return links;
}

void ExtractCallback7z::Redirect(UINT32 dataIndex, UINT32 linkIndex) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  redirecting_ = true;
  redirectData_ = dataIndex;
  redirectLink_ = linkIndex;
}

void ExtractCallback7z::EndRedirect() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  redirecting_ = false;
}

HRESULT ExtractCallback7z::OpenOutputFile(std::wstring& path, bool* skip, const std::wstring& linkTo, bool* linked) {
  if (!skip || path.empty()) return E_INVALIDARG;
  if (!options_) return testOnly_ ? S_OK : E_FAIL;
  if (!output_) return E_FAIL;
  HANDLE file = INVALID_HANDLE_VALUE;
  COutputFileResult made = linkTo.empty() || !linked
                               ? CreateOutputFile(path, record_, options_, progress_, &file)
                               : CreateOutputHardLink(path, linkTo, record_, options_, progress_, &file);
  switch (made.outcome) {
    case EOutputFile::kCreated:
      if (file == INVALID_HANDLE_VALUE && linked) {
        *linked = true;
        return S_OK;
      }
      output_->file.Attach(file);
      return S_OK;
    case EOutputFile::kSkipped:
      *skip = true;
      return S_OK;
    case EOutputFile::kCancelled:
      if (made.code == ENGINE_E_USER_CANCEL) Log(errors_, ENGINE_E_USER_CANCEL, path, true);
      return static_cast<HRESULT>(made.code);
    case EOutputFile::kFailed:
      Log(errors_, made.code, path, false);
      // A full disk ends the run; any other failure ends this item only.
      return made.code == ERROR_DISK_FULL ? static_cast<HRESULT>(made.code) : S_OK;
  }
  return S_OK;
}

std::wstring ExtractCallback7z::WrittenAt() const {
  // Where the member's own name put it, as a look-up finds it again from the name.
  return basePath_.empty() && outputPath_ == namedPath_ ? std::wstring() : outputPath_;
}

HRESULT ExtractCallback7z::PrepareOperation(INT32 askMode) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    writeTimes_ = askMode == kAsk7zExtract && !testOnly_;
    return S_OK;
  });
}

HRESULT ExtractCallback7z::SetOperationResult(INT32 result) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const CExtractionRun::Scope inRun(run_, &folders_);
    if (hasInHand_ && !onePass_) resultCame_.insert(inHand_);
    hasInHand_ = false;
    HRESULT answer = S_OK;
    // A sparse member whose data does not fill its map exactly is damaged.
    if (sparse_ && !sparse_->Finish() && result == kOpResult7zOk) result = kOpResult7zHeadersError;
    // Data after the end of a stream (a gzip file padded by a tape or a download): the item
    // decoded and checked whole; the rest is a warning.
    const bool whole = result == kOpResult7zOk || result == kOpResult7zDataAfterEnd;
    const bool failed = result == kOpResult7zDataError || result == kOpResult7zCrcError ||
                        result == kOpResult7zUnexpectedEnd || result == kOpResult7zWrongPassword;
    if (record_ && result != kOpResult7zOk) {
      // Its name, for what is said of it.
      const std::wstring itemPath = record_->path ? record_->path : L"";
      if (failed && (itemsCut_.count(itemIndex_) || (streamEnded_ && streamEnded_()))) {
        // Its data ends with the file: nothing to check it against, and no password to ask.
        Log(errors_, kEngineCutShort, itemPath, true);
      } else {
        switch (result) {
          case kOpResult7zOk:
            break;
          case kOpResult7zDataAfterEnd:
            Log(errors_, ENGINE_W_DATA_AFTER_END, itemPath, true);
            break;
          case kOpResult7zUnexpectedEnd:
            // The data ends with the file: a cut, not a failed check.
            Log(errors_, kEngineCutShort, itemPath, true);
            break;
          case kOpResult7zUnsupportedMethod:
            Log(errors_, ENGINE_E_NOT_SUPPORTED_FORMAT, itemPath, true);
            break;
          case kOpResult7zDataError:
          case kOpResult7zCrcError:
          case kOpResult7zWrongPassword:
            if (record_->encrypted == 1 || result == kOpResult7zWrongPassword) {
              // Item by item, a wrong password is asked again by the back end.
              if (offsetMode_)
                answer = static_cast<HRESULT>(ENGINE_E_WRONG_PASSWORD);
              else
                Log(errors_, ENGINE_E_WRONG_PASSWORD, itemPath, true);
            } else {
              Log(errors_, ENGINE_E_CRC, itemPath, true);
            }
            break;
          default:
            // Unavailable data, truncated or trailing data, headers error: a damaged item.
            Log(errors_, ENGINE_E_INVALID_DATA, itemPath, true);
            break;
        }
      }
    }
    if (linkStream_) {
      if (record_ && whole && !testOnly_ && !linkPath_.empty()) answer = FinishLink();
      linkStream_->Release();
      linkStream_ = nullptr;
      linkPath_.clear();
    }
    if (linkedName_) {
      linkedName_ = false;
      if (record_ && whole && !outputPath_.empty()) {
        if (!onePass_) writtenFiles_[record_->index] = outputPath_;
        if (onePass_) writtenWhole_.push_back(outputPath_);
        if (onePass_ && record_->path) written_.Note(record_->path, WrittenAt());
      }
    }
    if (output_) {
      if (record_ && whole && !onePass_ && !outputPath_.empty()) writtenFiles_[record_->index] = outputPath_;
      // A file written whole gets its stored mode and times, here or on the finisher's thread.
      COutputFinisher::Work work;
      if (record_ && whole) work.setMode = OutputPermissions(record_->attributes, &work.mode);
      if (record_ && whole && writeTimes_) {
        work.hasCreation = times_.hasCreation, work.hasAccess = times_.hasAccess, work.hasWrite = times_.hasWrite;
        work.creation = times_.creation, work.access = times_.access, work.write = times_.write;
      }
      if (finishApart_ && record_ && whole && !sparse_ && (record_->attributes & kUnixExtensionBit) &&
          winplat::ClosesOnlyItsFile(output_->file.Handle())) {
        work.file = output_->file.Detach();
        finisher_.Hand(work);
      } else {
        work.file = output_->file.Handle();
        COutputFinisher::Stamp(work);
      }
      CloseOutput();
      // Archives made on Unix gave the file its permissions above; a Windows host's read-only
      // mark takes the write bits away.
      if (record_ && whole && !(record_->attributes & kUnixExtensionBit)) {
        DWORD attributes = record_->attributes & kSettableAttributes;
        if (attributes) SetFileAttributesW(outputPath_.c_str(), attributes);
      }
      if (!whole && !outputPath_.empty()) DeleteFileClearing(outputPath_.c_str());
      if (whole && onePass_ && keepWritten_ && !outputPath_.empty()) writtenWhole_.push_back(outputPath_);
      // In one pass, a later hard link takes its content from this file.
      if (whole && onePass_ && record_ && record_->path && !outputPath_.empty())
        written_.Note(record_->path, WrittenAt());
    }
    // A test writes nothing, but a later hard link to a member tested whole is as sound as
    // the member: it has no data of its own to test.
    if (testOnly_ && whole && onePass_ && record_ && record_->path &&
        !(record_->attributes & kEngineAttrFolder))
      written_.Note(record_->path, std::wstring());
    // A test's map check, which has no file to close.
    if (sparse_) sparse_->Release();
    sparse_ = nullptr;
    if (record_ && whole && record_->size != kEngineSizeNotStored) completedOffset_ += record_->size;
    FreeRecord();
    if (answer != S_OK) failedItself_ = true;
    return answer;
  });
}

HRESULT ExtractCallback7z::CryptoGetTextPassword(BSTR* password) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!password) return E_INVALIDARG;
    *password = nullptr;
    EngineResult answer = 0;
    if (!passwordDefined_ && progress_) {
      // The entry with its folder, as the archive holds it: one a.txt of many is told apart.
      std::wstring name = record_ && record_->path ? DisplayPathOf(record_->path) : std::wstring();
      wchar_t* room = password_.Room(kPasswordBufferChars);
      answer = progress_->AskPassword(name.c_str(), room, kPasswordBufferChars);
      password_.Seal();
      if (answer == 0)
        passwordDefined_ = true;
      else
        password_.Clear();
      if (answer == ENGINE_E_USER_CANCEL && output_) {
        CloseOutput();
        if (!outputPath_.empty()) DeleteFileClearing(outputPath_.c_str());
      }
    }
    // A refusal gives no password at all, so the library has nothing to free.
    if (answer != 0) return static_cast<HRESULT>(answer);
    *password = NewPasswordBstr(passwordDefined_ ? password_.Wide() : L"");
    return *password ? S_OK : E_OUTOFMEMORY;
  });
}

void ExtractCallback7z::SetPassword(const wchar_t* password) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  passwordDefined_ = password != nullptr;
  if (password)
    password_.Assign(password);
  else
    password_.Clear();
}

bool ExtractCallback7z::PasswordDefined() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return passwordDefined_;
}

void ExtractCallback7z::AddCompletedOffset(UINT64 value) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  completedOffset_ += value;
}

// ---------------------------------------------------------------------------------------
// CopyOutCallback7z

HRESULT CopyOutCallback7z::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IArchiveExtractCallback) return E_NOINTERFACE;
  *object = static_cast<IArchiveExtractCallback*>(this);
  AddRef();
  return S_OK;
}

ULONG CopyOutCallback7z::AddRef() { return ++refs_; }

ULONG CopyOutCallback7z::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CopyOutCallback7z::SetTotal(UINT64) { return S_OK; }

HRESULT CopyOutCallback7z::SetCompleted(const UINT64* completed) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::mutex> hold(lock_);
    if (completed) packedDone_ = *completed;
    if (!callback_) return S_OK;
    return static_cast<HRESULT>(callback_->QueryCancel(0, completed ? *completed : 0));
  });
}

HRESULT CopyOutCallback7z::GetStream(UINT32, ISequentialOutStream** stream, INT32 askMode) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::mutex> hold(lock_);
    if (!stream) return E_INVALIDARG;
    *stream = nullptr;
    if (askMode != kAsk7zExtract || !out_) return S_OK;
    out_->AddRef();
    *stream = out_;
    return S_OK;
  });
}

HRESULT CopyOutCallback7z::PrepareOperation(INT32) { return S_OK; }

HRESULT ExtractCallback7z::ReportExtractResult(UINT32 indexType, UINT32, INT32 result) {
  return NoThrow([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A solid block that fails to decode after its last file (its end, or its check): every
    // file came out whole, but the archive is damaged, as 7z says it.
    if (indexType != kEventIndex7zBlockIndex || result == kOpResult7zOk) return S_OK;
    if (result == kOpResult7zDataAfterEnd) {
      if (errors_) errors_->AddError3(ENGINE_W_DATA_AFTER_END, FileNamePart(archiveName_).c_str());
      return S_OK;
    }
    const bool checkFailed = result == kOpResult7zDataError || result == kOpResult7zCrcError;
    if (errors_) errors_->AddError3(checkFailed ? ENGINE_E_CRC : ENGINE_E_INVALID_DATA, FileNamePart(archiveName_).c_str());
    return S_OK;
  });
}

HRESULT CopyOutCallback7z::SetOperationResult(INT32 result) {
  std::lock_guard<std::mutex> hold(lock_);
  result_ = result;
  return S_OK;
}

}  // namespace sevenzip
