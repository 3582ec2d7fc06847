#include "Vesk7Zip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include "Outside7zFlaws.h"
#include "VeskMan.h"

namespace {

// The volume callback's property for the archive's name.
constexpr PROPID kProp7zVolumeName = 4;

// The outside library in the installation folder (a link to Debian's 7z.so).
constexpr wchar_t kLibraryName[] = L"7z.dll";

// Reads through the handler are cut into pieces of this size.
constexpr UINT32 kMaxReadPiece = 0x1000000;
// The handler looks this far into the file for an archive behind a stub.
constexpr UINT64 kMaxStartOffset = 0x400000;
// A seek below this offset of a further volume means the handler moved to that volume.
constexpr INT64 kVolumeStartArea = 1024;

constexpr BYTE k7zSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

// An LZH header keeps its level in this byte, after the size, method, sizes, time and attribute.
constexpr size_t kLzhLevelOffset = 20;
constexpr BYTE kLzhLevel3 = 3;

// Method codes of the outside library's methods.
constexpr int kMethodLzma2 = 502;
constexpr int kMethodMsZip = 500;
constexpr int kMethodBcj = 503;
constexpr int kMethodLzx = 505;

constexpr char kDebugFormat[] = "err at SetOperationResult() - %d \n";

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return wcsncmp(text, prefix, wcslen(prefix)) == 0;
}

// Sizes come from archives: a sum of damaged ones stays at the largest value.
int64_t AddCapped(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

uint64_t UnsignedValue(const PROPVARIANT& value) {
  if (value.vt == VT_UI8) return value.uhVal.QuadPart;
  if (value.vt == VT_UI4) return value.ulVal;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Archive file streams

CInFileStream::~CInFileStream() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool CInFileStream::Open(const wchar_t* path) {
  file_ = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_REGULAR_ONLY, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file_, &size)) return false;
  size_ = static_cast<uint64_t>(size.QuadPart);
  return true;
}

HRESULT CInFileStream::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IInStream || iid == IID_ISequentialInStream)
    *out = static_cast<IInStream*>(this);
  else if (iid == IID_IStreamGetSize)
    *out = static_cast<IStreamGetSize*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CInFileStream::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CInFileStream::Read(void* data, UINT32 size, UINT32* processed) {
  if (processed) *processed = 0;
  DWORD got = 0;
  if (!ReadFile(file_, data, std::min(size, kMaxReadPiece), &got, nullptr))
    return HRESULT_FROM_WIN32(GetLastError());
  if (processed) *processed = got;
  return S_OK;
}

HRESULT CInFileStream::SeekFile(INT64 offset, UINT32 origin, UINT64* newPosition) {
  if (origin > kSeek7zEnd) return STG_E_INVALIDFUNCTION;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position = {};
  if (!SetFilePointerEx(file_, distance, &position, origin)) return HRESULT_FROM_WIN32(GetLastError());
  if (newPosition) *newPosition = static_cast<UINT64>(position.QuadPart);
  return S_OK;
}

HRESULT CInFileStream::Seek(INT64 offset, UINT32 origin, UINT64* newPosition) {
  return SeekFile(offset, origin, newPosition);
}

HRESULT CInFileStream::GetSize(UINT64* size) {
  if (!size) return E_POINTER;
  *size = size_;
  return S_OK;
}

HRESULT CVesk7zInFileStream::Seek(INT64 offset, UINT32 origin, UINT64* newPosition) {
  if (origin == kSeek7zSet && offset >= 0 && offset < kVolumeStartArea && owner_) owner_->AnnounceVolume(path_.c_str());
  return SeekFile(offset, origin, newPosition);
}

// ---------------------------------------------------------------------------------------------
// Object and library

CVesk7Zip::CVesk7Zip(const GUID& handlerClassId) : classId_(handlerClassId) { Load7zLibrary(); }

CVesk7Zip::~CVesk7Zip() {
  if (multi_) multi_->Release();
  multi_ = nullptr;
  if (input_) input_->Release();
  input_ = nullptr;
  Close();
  Unload7zLibrary();
}

bool CVesk7Zip::HandlerFor(VeskFormat format, GUID* classId) {
  switch (format) {
    case VESK_FMT_LZH: *classId = CLSID_Handler7zLzh; return true;
    case VESK_FMT_7Z:
    case VESK_FMT_7Z_BROKEN: *classId = CLSID_Handler7z7z; return true;
    case VESK_FMT_7Z_SPLIT:
    case VESK_FMT_SPLIT: *classId = CLSID_Handler7zSplit; return true;
    case VESK_FMT_CAB: *classId = CLSID_Handler7zCab; return true;
    case VESK_FMT_UDF:
    case VESK_FMT_UDF_BROKEN: *classId = CLSID_Handler7zUdf; return true;
    case VESK_FMT_NSIS: *classId = CLSID_Handler7zNsis; return true;
    case VESK_FMT_XZ: *classId = CLSID_Handler7zXz; return true;
    default: return false;
  }
}

void CVesk7Zip::Load7zLibrary() {
  Unload7zLibrary();
  module_ = LoadLibraryW(kLibraryName);
  if (module_) createObject_ = reinterpret_cast<Func7zCreateObject>(GetProcAddress(module_, "CreateObject"));
  bool ok = createObject_ &&
            createObject_(&classId_, &IID_IArchiveReader, reinterpret_cast<void**>(&formatHandler_)) == S_OK &&
            formatHandler_ &&
            createObject_(&CLSID_Handler7z7z, &IID_IArchiveReader, reinterpret_cast<void**>(&handler7z_)) == S_OK &&
            handler7z_;
  if (!ok) Unload7zLibrary();
}

void CVesk7Zip::Unload7zLibrary() {
  current_ = nullptr;
  if (formatHandler_) formatHandler_->Release();
  formatHandler_ = nullptr;
  if (handler7z_) handler7z_->Release();
  handler7z_ = nullptr;
  createObject_ = nullptr;
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
}

HRESULT CVesk7Zip::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_ICryptoGetTextPassword)
    *out = static_cast<ICryptoGetTextPassword*>(this);
  else if (iid == IID_IArchiveOpenVolumeCallback)
    *out = static_cast<IArchiveOpenVolumeCallback*>(this);
  else if (iid == IID_IArchiveExtractCallbackMessage2)
    *out = static_cast<IArchiveExtractCallbackMessage2*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CVesk7Zip::AddRef() { return ++refs_; }

ULONG CVesk7Zip::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void CVesk7Zip::CloseArchive() {
  ReleaseOutput();
  if (formatHandler_) formatHandler_->Close();
  if (handler7z_) handler7z_->Close();
  if (archiveStream_) archiveStream_->Release();
  archiveStream_ = nullptr;
  current_ = nullptr;
  selection_.clear();
}

void CVesk7Zip::ResetReader() {
  abort_ = false;
  passwordAsked_ = false;
  currentItem_ = nullptr;
  archivePath_.clear();
  archiveSize_ = volumeSize_ = 0;
  furtherVolumes_ = false;
  openTotal_ = 0;
  atLastItem_ = false;
  highestSelected_ = -1;
}

void CVesk7Zip::ReleaseOutput() {
  if (output_) output_->Release();
  output_ = nullptr;
}

void CVesk7Zip::DropEmptyOutput() {
  if (output_ && output_->GetPath() && output_->GetWrittenSize() == 0) {
    output_->Discard();
    output_->Close();
    ReleaseOutput();
  }
}

void CVesk7Zip::AnnounceVolume(const wchar_t* path) {
  if (sink_) sink_->OnMultiVolumeChange(path);
}

// ---------------------------------------------------------------------------------------------
// Open and list

int CVesk7Zip::ParseMethodText(const wchar_t* text) {
  if (!text) return VESK_METHOD_UNKNOWN;
  if (StartsWith(text, L"LZMA2")) return kMethodLzma2;
  if (StartsWith(text, L"LZMA")) return VESK_METHOD_LZMA;
  if (StartsWith(text, L"PPMD")) return VESK_METHOD_PPMD;
  if (StartsWith(text, L"m3") || StartsWith(text, L"m0") || StartsWith(text, L"m5")) return VESK_METHOD_UNKNOWN;
  struct Exact {
    const wchar_t* text;
    int code;
  };
  static const Exact exact[] = {{L"MSZip", kMethodMsZip}, {L"-lh0-", 600}, {L"-lh5-", 605}, {L"-lh6-", 606},
                                {L"-lh7-", 607},          {L"-lhd-", 611}, {L"BZip2", VESK_METHOD_BZIP2}};
  for (const Exact& e : exact)
    if (wcscmp(text, e.text) == 0) return e.code;
  if (StartsWith(text, L"BCJ")) return kMethodBcj;
  if (wcscmp(text, L"Copy") == 0 || wcscmp(text, L"None") == 0) return VESK_METHOD_STORE;
  if (StartsWith(text, L"LZX:")) return kMethodLzx;
  return VESK_METHOD_UNKNOWN;
}

BOOL CVesk7Zip::ReadHeaders() {
  if (!formatHandler_ || !handler7z_) {
    error_ = VESK_E_7Z_LIBRARY;
    return FALSE;
  }
  const wchar_t* path = input_ ? input_->GetPath() : nullptr;
  if (!path) return FALSE;
  if (!referenced_) {
    // The handlers' releases never bring the count to 0: the library object deletes the reader.
    AddRef();
    referenced_ = true;
  }
  auto* stream = new (std::nothrow) CInFileStream();
  if (!stream) return FALSE;
  stream->AddRef();
  if (!stream->Open(path)) {
    stream->Release();
    error_ = VESK_E_OPEN;
    return FALSE;
  }
  archiveStream_ = stream;
  archivePath_ = path;
  archiveSize_ = volumeSize_ = stream->Size();

  UINT64 maxStart = kMaxStartOffset;
  HRESULT opened = formatHandler_->Open(archiveStream_, &maxStart, static_cast<IArchiveOpenCallback*>(this));
  if (opened != S_OK) {
    if (passwordAsked_) {
      encrypted_ = TRUE;
      return TRUE;
    }
    if (error_ == VESK_E_CANCELLED) return FALSE;
    // A handler whose open failed is never listed or driven: its state after the failure is
    // undefined, and extracting through it has crashed on cut installers.
    formatHandler_->Close();
    // A kind of archive the library does not read is no damaged one.
    error_ = IsLzhLevel3() ? VeskError{VESK_E_UNSUPPORTED} : VeskError{VESK_E_7Z_BROKEN};
    return FALSE;
  }
  current_ = formatHandler_;

  IInArchiveGetStream* getStream = nullptr;
  if (formatHandler_->QueryInterface(IID_IInArchiveGetStream, reinterpret_cast<void**>(&getStream)) == S_OK &&
      getStream) {
    ISequentialInStream* sub = nullptr;
    IInStream* subIn = nullptr;
    if (getStream->GetStream(0, &sub) == S_OK && sub &&
        sub->QueryInterface(IID_IInStream, reinterpret_cast<void**>(&subIn)) == S_OK && subIn) {
      if (handler7z_->Open(subIn, nullptr, static_cast<IArchiveOpenCallback*>(this)) == S_OK) {
        current_ = handler7z_;
      } else if (passwordAsked_) {
        encrypted_ = TRUE;
        subIn->Release();
        sub->Release();
        getStream->Release();
        return TRUE;
      } else if (classId_ == CLSID_Handler7zSplit) {
        BYTE head[6] = {};
        UINT32 got = 0;
        bool is7z = subIn->Seek(0, kSeek7zSet, nullptr) == S_OK && subIn->Read(head, sizeof head, &got) == S_OK &&
                    got == sizeof head && memcmp(head, k7zSignature, sizeof head) == 0;
        if (is7z) {
          subIn->Release();
          sub->Release();
          getStream->Release();
          error_ = VESK_E_7Z_SPLIT_BROKEN;
          return FALSE;
        }
      }
    }
    if (subIn) subIn->Release();
    if (sub) sub->Release();
    getStream->Release();
  }

  PROPVARIANT value;
  PropVariantInit(&value);
  if (current_->GetArchiveProperty(kProp7zSolid, &value) == S_OK && value.vt == VT_BOOL && value.boolVal) solid_ = TRUE;
  PropVariantClear(&value);
  if (current_->GetArchiveProperty(kProp7zEncrypted, &value) == S_OK && value.vt == VT_BOOL && value.boolVal)
    encrypted_ = TRUE;
  PropVariantClear(&value);

  // The handler lists what it read before damage stopped it: the items stay, and the open
  // fails, so that the archive counts as broken. Only the format's own handler reads the file
  // itself; an archive inside a split set fills more than the first volume.
  const bool wholeFile = current_ == formatHandler_ && !furtherVolumes_;
  bool damaged = outside7z::ReadArchiveFlaws(current_, archiveStream_, wholeFile).damaged;
  UINT32 listed = UINT32_MAX;
  // LZH keeps no directory: what stands behind its last listed item tells lost entries from
  // bytes appended after them.
  if (classId_ == CLSID_Handler7zLzh) {
    UINT32 items = 0;
    if (current_->GetNumberOfItems(&items) != S_OK) items = 0;
    PropVariantInit(&value);
    uint64_t start = 0;
    if (current_->GetArchiveProperty(kProp7zOffset, &value) == S_OK)
      start = value.vt == VT_UI8 ? value.uhVal.QuadPart : value.vt == VT_UI4 ? value.ulVal : 0;
    PropVariantClear(&value);
    const outside7z::LzhTail tail = outside7z::ReadLzhTail(archiveStream_, start, items, &listed);
    if (tail != outside7z::LzhTail::kUnknown) damaged = tail == outside7z::LzhTail::kDamaged;
  }
  if (!ListItems(current_, listed)) return FALSE;
  if (damaged) {
    error_ = VESK_E_7Z_BROKEN;
    return FALSE;
  }
  return TRUE;
}

bool CVesk7Zip::IsLzhLevel3() const {
  if (classId_ != CLSID_Handler7zLzh || !archiveStream_) return false;
  BYTE head[kLzhLevelOffset + 1] = {};
  UINT32 got = 0;
  return archiveStream_->Seek(0, kSeek7zSet, nullptr) == S_OK &&
         archiveStream_->Read(head, sizeof head, &got) == S_OK && got == sizeof head &&
         head[kLzhLevelOffset] == kLzhLevel3;
}

bool CVesk7Zip::ListItems(IArchiveReader* handler, UINT32 limit) {
  UINT32 count = 0;
  if (handler->GetNumberOfItems(&count) != S_OK) return true;
  count = std::min(count, limit);
  for (UINT32 i = 0; i < count; i++) {
    VeskItemInfo* item = NewItem();
    if (!item) return false;
    FillItem(handler, i, item);
    if (!items_.Append(item)) return false;
  }
  return true;
}

void CVesk7Zip::FillItem(IArchiveReader* handler, UINT32 index, VeskItemInfo* item) {
  PROPVARIANT value;
  PropVariantInit(&value);
  auto get = [&](PROPID id) {
    PropVariantClear(&value);
    if (handler->GetProperty(index, id, &value) != S_OK) PropVariantClear(&value);
    return value.vt;
  };

  VARTYPE type = get(kProp7zPath);
  std::wstring text;
  const bool named = type == VT_BSTR && value.bstrVal && PropertyToText(value, &text);
  // LHA on Unix stores a link as a "-lhd-" entry without data named "link|target", which the
  // handler lists as a folder of that name; no other entry of that method holds a '|', which
  // Windows and DOS names cannot.
  const size_t bar = text.find(L'|');
  const bool lhaLink = named && bar != std::wstring::npos && get(kProp7zMethod) == VT_BSTR && value.bstrVal &&
                       std::wstring(value.bstrVal) == L"-lhd-";
  if (lhaLink) text.resize(bar);
  if (named) {
    const wchar_t* name = text.c_str();
    if (current_ == formatHandler_ && classId_ == CLSID_Handler7zSplit) {
      const wchar_t* slash = nullptr;
      for (const wchar_t* p = name; *p; p++)
        if (*p == L'/' || *p == L'\\') slash = p;
      if (slash && slash[1]) name = slash + 1;
    }
    // A name the setter refuses (a step out of the folder) leaves the item without one. The
    // library gives '/' between folders; a backslash is one only in a name written on Windows.
    const bool windowsName = std::wcschr(name, L'\\') && get(kProp7zHostOs) == VT_BSTR && value.bstrVal &&
                             HostOsSeparatesWithBackslash(value.bstrVal);
    windowsName ? SetItemNameW(item, name, codePage_) : SetUnixItemNameW(item, name, codePage_);
  } else if (type == VT_EMPTY) {
    std::wstring base, extension;
    SplitFileName(archivePath_.c_str(), &base, &extension);
    if (!base.empty()) SetUnixItemNameW(item, base.c_str(), codePage_);  // a name on disk
  }
  if (get(kProp7zIsFolder) == VT_BOOL && value.boolVal && !lhaLink) item->attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (lhaLink) item->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (get(kProp7zSize) == VT_UI8 || value.vt == VT_UI4) item->unpackedSize = static_cast<int64_t>(UnsignedValue(value));
  if (get(kProp7zPackedSize) == VT_UI8 || value.vt == VT_UI4) item->packedSize = UnsignedValue(value);
  if (get(kProp7zCrc) == VT_UI4) item->crc = value.ulVal;
  if (get(kProp7zLastWriteTime) == VT_FILETIME) {
    item->fileTime = value.filetime;
    item->timeValue = FileTimeToTimeValue(&item->fileTime);
  }
  if (get(kProp7zAttributes) == VT_UI4) {
    item->attributes |= value.ulVal & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    if (IsUnixLinkAttributes(value.ulVal)) item->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  // Tar, ISO (Rock Ridge) and others give the mode and the link's target apart.
  if (get(kProp7zPosixMode) == VT_UI4 && (value.ulVal & kUnixTypeMask) == kUnixTypeLink)
    item->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (get(kProp7zSymLink) == VT_BSTR && value.bstrVal && *value.bstrVal) item->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (get(kProp7zEncrypted) == VT_BOOL && value.boolVal) {
    item->encryption = VESK_ENC_7Z;
    encrypted_ = TRUE;
  }
  if (get(kProp7zMethod) == VT_BSTR && value.bstrVal && PropertyToText(value, &text))
    item->method = ParseMethodText(text.c_str());
  PropVariantClear(&value);
}

HRESULT CVesk7Zip::SetTotal(const UINT64*, const UINT64* bytes) {
  openTotal_ = bytes ? *bytes : 0;
  return S_OK;
}

HRESULT CVesk7Zip::SetCompleted(const UINT64*, const UINT64* bytes) {
  if (!sink_) return S_OK;
  double percent = 0;
  if (bytes && openTotal_ != 0) percent = static_cast<double>(*bytes) * 100.0 / static_cast<double>(openTotal_);
  int cancel = 0;
  sink_->OnOpening(nullptr, static_cast<float>(percent), &cancel);
  if (cancel) {
    error_ = VESK_E_CANCELLED;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CVesk7Zip::GetProperty(PROPID propId, PROPVARIANT* value) {
  if (!value) return E_POINTER;
  PropVariantInit(value);
  if (propId == kProp7zVolumeName) {
    value->bstrVal = NewLibraryText(archivePath_);
    if (!value->bstrVal) return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
  } else if (propId == kProp7zSize) {
    value->vt = VT_UI8;
    value->uhVal.QuadPart = volumeSize_;
  }
  return S_OK;
}

HRESULT CVesk7Zip::GetStream(const wchar_t* name, IInStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!name) return S_FALSE;
  const std::wstring path = FromLibraryText(name);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return S_FALSE;
  auto* volume = new (std::nothrow) CVesk7zInFileStream(this, path.c_str());
  if (!volume) return E_OUTOFMEMORY;
  volume->AddRef();
  if (!volume->Open(path.c_str())) {
    volume->Release();
    return E_FAIL;
  }
  volumeSize_ = volume->Size();
  furtherVolumes_ = true;
  *stream = volume;
  return S_OK;
}

HRESULT CVesk7Zip::CryptoGetTextPassword(BSTR* password) {
  if (!password) return E_POINTER;
  *password = nullptr;
  passwordAsked_ = true;
  if (!password_.Empty()) {
    // The library owns and frees the copy; ours stays in the secret holder.
    *password = NewLibraryText(std::wstring_view(password_.Wide(), password_.WideLength()));
    return *password ? S_OK : E_OUTOFMEMORY;
  }
  error_ = VESK_E_NO_PASSWORD;
  if (!currentItem_) return E_FAIL;
  if (sink_) sink_->OnError(VESK_E_NO_PASSWORD, currentItem_, &cancel_);
  if (solid_) solidFailed_ = TRUE;
  return E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Extraction

BOOL CVesk7Zip::ExtractItems(const int* indices, int count, const wchar_t* folder, const wchar_t* stripPrefix) {
  if (!indices || count <= 0 || items_.Count() == 0) {
    error_ = VESK_E_INDEX;
    return FALSE;
  }
  if (!current_) {
    error_ = VESK_E_NOT_OPEN;
    return FALSE;
  }
  error_ = VESK_OK;
  abort_ = false;
  solidFailed_ = FALSE;
  itemRefused_ = false;
  cancel_ = 0;

  selection_.clear();
  progress_ = VeskProgressInfo{};
  for (int i = 0; i < count; i++) {
    VeskItemInfo* item = items_.At(indices[i]);
    if (!item) {
      error_ = VESK_E_INDEX;
      return FALSE;
    }
    auto index = static_cast<UINT32>(indices[i]);
    auto at = std::lower_bound(selection_.begin(), selection_.end(), index);
    if (at != selection_.end() && *at == index) continue;
    selection_.insert(at, index);
    progress_.totalPacked = AddCapped(progress_.totalPacked, static_cast<int64_t>(std::min<uint64_t>(item->packedSize, INT64_MAX)));
    if (item->unpackedSize < 0 || progress_.totalUnpacked < 0) progress_.totalUnpacked = -1;
    else progress_.totalUnpacked = AddCapped(progress_.totalUnpacked, item->unpackedSize);
  }

  folder_ = folder ? folder : L"";
  hasStripPrefix_ = stripPrefix != nullptr;
  stripPrefix_ = stripPrefix ? stripPrefix : L"";
  highestSelected_ = selection_.back();
  atLastItem_ = false;
  lastResult_ = 0;

  HRESULT extracted = current_->Extract(selection_.data(), static_cast<UINT32>(selection_.size()), 0,
                                        static_cast<IArchiveExtractCallback*>(this));
  if (extracted != S_OK) DropEmptyOutput();
  if (extracted == E_NOTIMPL) error_ = VESK_E_NOT_SUPPORTED;
  ReleaseOutput();
  currentItem_ = nullptr;
  selection_.clear();
  return lastResult_ == 0 && extracted == S_OK && error_ == VESK_OK && !solidFailed_ && !itemRefused_;
}

HRESULT CVesk7Zip::GetStream(UINT32 index, ISequentialOutStream** stream, INT32) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (abort_) return E_FAIL;
  bool selected = std::binary_search(selection_.begin(), selection_.end(), index);
  VeskItemInfo* item = items_.At(static_cast<int>(index));
  if (!item) return E_FAIL;
  currentItem_ = item;
  atLastItem_ = static_cast<int64_t>(index) == highestSelected_;
  itemSkipped_ = false;

  if (!BeginItem(item)) {
    ReleaseOutput();
    if (cancel_) return E_FAIL;
    // Skipped by the caller: the handler passes over the data.
    itemSkipped_ = true;
    error_ = VESK_OK;
    return S_OK;
  }
  ReleaseOutput();
  if (selected) {
    BOOL isFolder = (item->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::wstring path;
    VeskError pathError =
        BuildOutputPath(folder_, item->wname, hasStripPrefix_ ? stripPrefix_.c_str() : nullptr, isFolder, &path);
    if (pathError == VESK_OK) pathError = ItemRefusal(item);
    if (pathError == VESK_E_PATH_TOO_LONG) {
      ReportError(pathError, item);
      return E_FAIL;
    }
    if (pathError != VESK_OK) {
      // A name that would leave the folder, or a link: this item is refused, the run goes on
      // without it.
      ReportError(pathError, item);
      itemRefused_ = true;
      *stream = static_cast<ISequentialOutStream*>(this);
      AddRef();
      return S_OK;
    }
    if (isFolder && path.empty()) {
      *stream = static_cast<ISequentialOutStream*>(this);
      AddRef();
      return S_OK;
    }
    int systemError = 0;
    output_ = factory_ ? factory_(path.c_str(), factoryData_, isFolder, &systemError) : nullptr;
    if (!output_) {
      ReportError(systemError == ERROR_FILENAME_EXCED_RANGE ? VESK_E_PATH_TOO_LONG : VESK_E_CREATE, item);
      if (!solid_) return E_FAIL;
    } else if (isFolder) {
      ReleaseOutput();
    } else if (item->unpackedSize > 0) {
      output_->SetSize(item->unpackedSize);
    }
  }
  *stream = static_cast<ISequentialOutStream*>(this);
  AddRef();
  return S_OK;
}

HRESULT CVesk7Zip::Write(const void* data, UINT32 size, UINT32* processed) {
  if (processed) *processed = 0;
  if (output_) {
    const BYTE* bytes = static_cast<const BYTE*>(data);
    UINT32 done = 0;
    while (done < size) {
      int piece = static_cast<int>(std::min<UINT32>(size - done, 0x40000000));
      if (!output_->Write(bytes + done, piece, nullptr)) {
        VeskError code = output_->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE;
        if (!currentItem_) return E_FAIL;
        error_ = code;
        if (sink_) sink_->OnError(code, currentItem_, &cancel_);
        if (solid_) solidFailed_ = TRUE;
        return E_FAIL;
      }
      done += static_cast<UINT32>(piece);
    }
  }
  ReportProgress(-1, size);
  if (cancel_) return E_FAIL;
  if (skip_) {
    if (!solid_) {
      if (processed) *processed = size;
      return S_FALSE;
    }
    // The item is not wanted after all: what reached its file goes.
    if (output_) {
      output_->Discard();
      output_->Close();
    }
    ReleaseOutput();
    if (atLastItem_) return E_FAIL;
    if (processed) *processed = size;
    return S_OK;
  }
  if (processed) *processed = size;
  return S_OK;
}

HRESULT CVesk7Zip::ReportExtractResult(UINT32 indexType, UINT32, INT32 result) {
  if (indexType != kEventIndex7zBlockIndex || result == kOpResult7zOk || result == kOpResult7zDataAfterEnd)
    return S_OK;
  ReportError(VESK_E_DATA_OTHER, nullptr);
  lastResult_ = result;
  return S_OK;
}

HRESULT CVesk7Zip::SetOperationResult(INT32 result) {
  if (result != kOpResult7zOk && !itemSkipped_) {
    if (result == kOpResult7zUnsupportedMethod) {
      ReportError(VESK_E_METHOD, currentItem_);
    } else {
      // Data and CRC errors, and what newer builds of the library name more closely (a wrong
      // password, a cut archive): the item is not what was stored.
      if (CVeskMan::DebugOutput()) printf(kDebugFormat, static_cast<int>(result));
      VeskError code = !encrypted_ ? VESK_E_DATA_OTHER : password_.Empty() ? VESK_E_NO_PASSWORD : VESK_E_WRONG_PASSWORD;
      ReportError(code, currentItem_);
      DropEmptyOutput();
      abort_ = true;
    }
  }
  lastResult_ = result;
  EndItem();
  if (currentItem_ && output_) {
    if (currentItem_->timeValue != 0) output_->SetFileTime(0, &currentItem_->fileTime);
    DWORD kept = currentItem_->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    if (kept && output_->GetPath()) output_->SetAttributes(kept);
    if (!output_->Close()) {
      ReportError(output_->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE, currentItem_);
    }
  }
  ReleaseOutput();
  currentItem_ = nullptr;
  return error_ == VESK_E_DISK_FULL ? E_FAIL : S_OK;
}
