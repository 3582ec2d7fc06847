#include "VeskExtractor.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>
#if TAZLO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <cwchar>
#include "LzmaDec.h"
#include "Outside7z.h"
#include "Sha1.h"
#include "VeskCrc.h"
#include "VeskCrypto.h"
#include "VeskInStream.h"
#include "VeskOutStream.h"
#include "Utf8Compose.h"
#include "winplat/itempath.h"

// ---------------------------------------------------------------------------------------------
// Items

VeskItemInfo* NewItem() { return static_cast<VeskItemInfo*>(calloc(1, sizeof(VeskItemInfo))); }

void FreeItem(VeskItemInfo* item) {
  if (!item) return;
  free(item->name);
  free(item->wname);
  free(item->comment);
  delete item->extra;
  free(item->extraBuffer);
  free(item);
}

bool CVeskItemList::Append(VeskItemInfo* item) {
  try {
    if (items_.capacity() == 0) items_.reserve(1024);
    items_.push_back(item);
  } catch (const std::bad_alloc&) {
    FreeItem(item);
    return false;
  }
  if (item->attributes & FILE_ATTRIBUTE_DIRECTORY) folders_++;
  else files_++;
  return true;
}

void CVeskItemList::Drop(int index) {
  if (index < 0 || index >= Count()) return;
  FreeItem(items_[static_cast<size_t>(index)]);
  items_[static_cast<size_t>(index)] = nullptr;
}

void CVeskItemList::Clear() {
  for (VeskItemInfo* item : items_) FreeItem(item);
  items_.clear();
  files_ = folders_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Text and time routines

bool IsKnownCodePage(int codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_MACCP:
    case CP_THREAD_ACP:
    case static_cast<int>(kCodePageUtf8Composed):
      return true;
    default:
      return codePage > 0 && IsValidCodePage(static_cast<UINT>(codePage));
  }
}

wchar_t* MultiByteToWide(const char* text, int codePage) {
  if (!text) return nullptr;
  if (codePage == static_cast<int>(kCodePageUtf8Composed) || codePage == CP_ACP || codePage == CP_OEMCP ||
      codePage == CP_MACCP || codePage == CP_THREAD_ACP) {
    // A name of ASCII (most are) reads the same in UTF-8 and composed: each byte is its
    // character, without the decoders below.
    size_t length = 0;
    while (text[length] && static_cast<unsigned char>(text[length]) < 0x80) length++;
    if (!text[length]) {
      auto* out = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
      if (!out) return nullptr;
      for (size_t i = 0; i <= length; i++) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
      return out;
    }
  }
  if (codePage == static_cast<int>(kCodePageUtf8Composed)) {
    // The library's own code page: UTF-8 whose decomposed characters are composed.
    size_t length = strlen(text);
    auto* out = static_cast<wchar_t*>(calloc(length + 1, sizeof(wchar_t)));
    if (!out) return nullptr;
    size_t produced = 0;
    if (DecodeUtf8Composed(text, length, out, &produced, length) == UTF8_COMPOSE_OK) {
      out[produced] = 0;
      return out;
    }
    free(out);
    // Bytes that are not UTF-8 keep a name of their own through the plain conversion.
    codePage = CP_UTF8;
  }
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_MACCP || codePage == CP_THREAD_ACP) {
    // Text stored without an encoding flag under the system's code pages: UTF-8 when it is
    // valid UTF-8 (archives made on Linux and macOS), else the user's legacy code page. A code
    // page the caller names is taken as it is.
    std::wstring wide = winplat::DecodeStoredName(static_cast<UINT>(codePage), text);
    auto* out = static_cast<wchar_t*>(calloc(wide.size() + 1, sizeof(wchar_t)));
    if (out) wmemcpy(out, wide.data(), wide.size());
    return out;
  }
  int n = MultiByteToWideChar(static_cast<UINT>(codePage), 0, text, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  auto* out = static_cast<wchar_t*>(calloc(static_cast<size_t>(n) + 1, sizeof(wchar_t)));
  if (!out) return nullptr;
  if (MultiByteToWideChar(static_cast<UINT>(codePage), 0, text, -1, out, n) <= 0) {
    free(out);
    return nullptr;
  }
  return out;
}

char* WideToMultiByte(const wchar_t* text, int codePage) {
  if (!text) return nullptr;
  if (codePage == static_cast<int>(kCodePageUtf8Composed)) codePage = CP_UTF8;
  int n = WideCharToMultiByte(static_cast<UINT>(codePage), 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return nullptr;
  auto* out = static_cast<char*>(calloc(static_cast<size_t>(n) + 1, 1));
  if (!out) return nullptr;
  if (WideCharToMultiByte(static_cast<UINT>(codePage), 0, text, -1, out, n, nullptr, nullptr) <= 0) {
    free(out);
    return nullptr;
  }
  return out;
}

namespace {

template <typename Char>
void NormaliseName(Char* name, bool keepEnd = false) {
  size_t n = 0;
  for (; name[n]; n++)
    if (name[n] == '/') name[n] = '\\';
  while (!keepEnd && n > 0 && (name[n - 1] == '\r' || name[n - 1] == '\n' || name[n - 1] == ' ')) name[--n] = 0;
}

wchar_t* DupWide(const wchar_t* s) {
  size_t n = wcslen(s);
  auto* out = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
  if (out) memcpy(out, s, (n + 1) * sizeof(wchar_t));
  return out;
}

}  // namespace

namespace {

BOOL SetDecodedItemName(VeskItemInfo* item, const char* name, int codePage,
                        wchar_t* (*decode)(const char*, int), bool unixName, bool keepEnd = false) {
  if (!item || !name || !*name) return FALSE;
  // Decoded before its separators are looked at: a code page's trail byte may be 0x5C, and a
  // backslash in a Unix name is a character of it. A refused name leaves the item as it was.
  wchar_t* wide = decode(name, codePage);
  if (wide) unixName ? winplat::UnixNameToItemPath(wide) : winplat::WindowsNameToItemPath(wide);
  if (wide && winplat::ItemPathHasParentStep(wide, false)) {
    free(wide);
    return FALSE;
  }
  char* bytes = strdup(name);
  if (!bytes) {
    free(wide);
    return FALSE;
  }
  free(item->name);
  free(item->wname);
  item->name = bytes;
  item->wname = wide;
  NormaliseName(item->name, keepEnd);
  if (item->wname) NormaliseName(item->wname, keepEnd);
  if (!item->wname) item->wname = DupWide(L"?");
  return item->wname != nullptr;
}

bool IsSystemCodePage(int codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_MACCP || codePage == CP_THREAD_ACP;
}

}  // namespace

BOOL SetItemName(VeskItemInfo* item, const char* name, int codePage) {
  return SetDecodedItemName(item, name, codePage, MultiByteToWide, false);
}

BOOL SetUnixItemName(VeskItemInfo* item, const char* name, int codePage) {
  return SetDecodedItemName(item, name, codePage, MultiByteToWide, true);
}

namespace {

// A tar's name of ASCII without a backslash (most of them) under a code page that reads ASCII
// as itself: both forms of the name in one pass, its "/" turned to "\\", and the same refusal
// of a ".." before a separator as the long way. False when the name is not such a name, or
// memory runs out (the long way then says which).
bool SetPlainTarItemName(VeskItemInfo* item, const char* name, int codePage) {
  if (codePage != CP_UTF8 && codePage != static_cast<int>(kCodePageUtf8Composed) && !IsSystemCodePage(codePage))
    return false;
  size_t length = 0;
  unsigned odd = 0;
  for (; name[length]; length++) {
    const unsigned char c = static_cast<unsigned char>(name[length]);
    odd |= (c >= 0x80) | (c == '\\');
  }
  if (odd || length == 0) return false;
  auto* bytes = static_cast<char*>(malloc(length + 1));
  auto* wide = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
  if (!bytes || !wide) {
    free(bytes);
    free(wide);
    return false;
  }
  size_t part = 0;
  for (size_t i = 0; i < length; i++) {
    const char c = name[i];
    if (c == '/') {
      if (i - part == 2 && name[part] == '.' && name[part + 1] == '.') {
        free(bytes);
        free(wide);
        return false;
      }
      part = i + 1;
    }
    bytes[i] = c == '/' ? '\\' : c;
    wide[i] = c == '/' ? L'\\' : static_cast<wchar_t>(c);
  }
  bytes[length] = 0;
  wide[length] = 0;
  free(item->name);
  free(item->wname);
  item->name = bytes;
  item->wname = wide;
  return true;
}

}  // namespace

BOOL SetTarItemName(VeskItemInfo* item, const char* name, int codePage) {
  if (item && name && SetPlainTarItemName(item, name, codePage)) return TRUE;
  return SetDecodedItemName(item, name, codePage, MultiByteToWide, true, true);
}

wchar_t* StoredTextToWide(const char* text, int codePage) {
  // The system's pages already take UTF-8 first; the library's own page is UTF-8.
  if (!text || IsSystemCodePage(codePage) || codePage == static_cast<int>(kCodePageUtf8Composed))
    return MultiByteToWide(text, codePage);
  const std::wstring wide = winplat::DecodeStoredName(static_cast<UINT>(codePage), text);
  auto* out = static_cast<wchar_t*>(calloc(wide.size() + 1, sizeof(wchar_t)));
  if (out) wmemcpy(out, wide.data(), wide.size());
  return out;
}

BOOL SetStoredItemName(VeskItemInfo* item, const char* name, int codePage) {
  return SetDecodedItemName(item, name, codePage, StoredTextToWide, false);
}

int CVeskExtractorImpl::FormatNamePage(int formatPage) const {
  if (!IsSystemCodePage(codePage_)) return codePage_;
  return static_cast<int>(winplat::FormatCodePage(static_cast<UINT>(formatPage)));
}

BOOL SetItemNameW(VeskItemInfo* item, const wchar_t* name, int codePage) {
  if (!name) return FALSE;
  std::wstring path(name);
  winplat::WindowsNameToItemPath(path.data());
  return SetItemPathW(item, path.c_str(), codePage);
}

BOOL SetUnixItemNameW(VeskItemInfo* item, const wchar_t* name, int codePage) {
  if (!name) return FALSE;
  return SetItemPathW(item, winplat::UnixNameToItemPath(name).c_str(), codePage);
}

BOOL SetItemPathW(VeskItemInfo* item, const wchar_t* path, int codePage) {
  if (!path || winplat::ItemPathHasParentStep(path, false)) return FALSE;
  return SetRefusedItemNameW(item, path, codePage);
}

BOOL SetRefusedItemNameW(VeskItemInfo* item, const wchar_t* name, int codePage) {
  if (!item || !name || !*name) return FALSE;
  free(item->name);
  free(item->wname);
  item->name = nullptr;
  item->wname = DupWide(name);
  if (!item->wname) return FALSE;
  NormaliseName(item->wname);
  item->name = WideToMultiByte(item->wname, codePage);
  return item->name != nullptr;
}

int64_t DosTimeToTimeValue(uint32_t t) {
  struct tm tm = {};
  tm.tm_sec = static_cast<int>((t & 0x1F) * 2);
  tm.tm_min = std::min<int>((t >> 5) & 0x3F, 59);
  tm.tm_hour = static_cast<int>((t >> 11) & 0x1F);
  tm.tm_mday = static_cast<int>((t >> 16) & 0x1F);
  tm.tm_mon = static_cast<int>((t >> 21) & 0x0F) - 1;
  tm.tm_year = static_cast<int>(t >> 25) + 80;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

int64_t FileTimeToTimeValue(const FILETIME* fileTime) {
  return fileTime ? winplat::FileTimeToTimeT(*fileTime) : 0;
}

FILETIME TimeValueToFileTime(int64_t timeValue) {
  // Beyond what a FILETIME holds: the latest representable second.
  constexpr int64_t kMaxSeconds = (INT64_MAX - static_cast<int64_t>(winplat::kUnixEpochAsFileTime)) / 10000000;
  return winplat::TimeTToFileTime(std::min(timeValue, kMaxSeconds));
}

bool PropertyToText(const PROPVARIANT& value, std::wstring* text) {
  text->clear();
  switch (value.vt) {
    case VT_EMPTY: return true;
    case VT_BSTR:
      *text = FromLibraryText(value.bstrVal);
      return true;
    case VT_BOOL: *text = value.boolVal ? L"1" : L"0"; return true;
    case VT_I2: *text = std::to_wstring(value.iVal); return true;
    case VT_I4: *text = std::to_wstring(value.lVal); return true;
    case VT_I8: *text = std::to_wstring(static_cast<long long>(value.hVal.QuadPart)); return true;
    case VT_UI1: *text = std::to_wstring(value.bVal); return true;
    case VT_UI2: *text = std::to_wstring(value.uiVal); return true;
    case VT_UI4: *text = std::to_wstring(value.ulVal); return true;
    case VT_UI8: *text = std::to_wstring(static_cast<unsigned long long>(value.uhVal.QuadPart)); return true;
    case VT_FILETIME: {
      SYSTEMTIME st{};
      if (!FileTimeToSystemTime(&value.filetime, &st)) return false;
      wchar_t buffer[32];
      swprintf(buffer, 32, L"%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
               st.wSecond);
      *text = buffer;
      return true;
    }
    default: return false;
  }
}

BOOL SplitFileName(const wchar_t* path, std::wstring* name, std::wstring* extension) {
  if (!path || !name || !extension) return FALSE;
  name->clear();
  extension->clear();
  if (!*path) return TRUE;
  // A disk path: only '/' separates, a backslash is part of the file's name.
  const wchar_t* file = path;
  for (const wchar_t* p = path; *p; p++)
    if (*p == L'/') file = p + 1;
  const wchar_t* dot = wcsrchr(path, L'.');
  if (dot == path) dot = nullptr;
  if (dot && dot >= file) {
    name->assign(file, static_cast<size_t>(dot - file));
    extension->assign(dot);
  } else {
    name->assign(file);
  }
  if (name->size() > 259) name->resize(259);
  if (extension->size() > 259) extension->resize(259);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Reader base: open and close

CVeskExtractorImpl::CVeskExtractorImpl() { Reset(); }

CVeskExtractorImpl::~CVeskExtractorImpl() {
  if (inflater_) libdeflate_free_decompressor(inflater_);
  if (multi_) multi_->Release();
  if (input_) input_->Release();
  items_.Clear();
}

void CVeskExtractorImpl::Reset() {
  skip_ = cancel_ = 0;
  error_ = VESK_OK;
  endOfInput_ = encrypted_ = solid_ = solidFailed_ = FALSE;
  input_ = nullptr;
  multi_ = nullptr;
  startOffset_ = 0;
  comment_.clear();
  progress_ = VeskProgressInfo{};
  // Calls a derived hook only when called after construction (the derived part is ready).
}

void CVeskExtractorImpl::SetPassword(const char* password) {
  AssignPassword(&password_, password);
}

BOOL CVeskExtractorImpl::Open(IVeskInStream* stream, int64_t startOffset) {
  Close();
  if (!stream) return FALSE;
  IVeskInStream* in = nullptr;
  if (stream->QueryInterface(IID_IVeskInStream, reinterpret_cast<void**>(&in)) != S_OK || !in) return FALSE;
  input_ = in;
  IVeskMultiInStream* multi = nullptr;
  if (stream->QueryInterface(IID_IVeskMultiInStream, reinterpret_cast<void**>(&multi)) == S_OK) multi_ = multi;
  startOffset_ = startOffset;
  // Names are converted with the code page: one that cannot convert would rename every item.
  if (!IsKnownCodePage(codePage_)) {
    error_ = VESK_E_NOT_SUPPORTED;
    return FALSE;
  }
  input_->Seek(startOffset, 0);
  BOOL ok = ReadHeaders();
  if (!ok && error_ == VESK_OK) error_ = VESK_E_HEADER;
  return ok;
}

BOOL CVeskExtractorImpl::OpenPath(const wchar_t* path) {
  IVeskInStream* stream = CreateInputStream(path, nullptr);
  if (!stream) {
    error_ = VESK_E_OPEN;
    return FALSE;
  }
  BOOL ok = Open(stream, 0);
  stream->Release();
  return ok;
}

BOOL CVeskExtractorImpl::OpenPathA(const char* path) {
  if (!path) {
    error_ = VESK_E_OPEN;
    return FALSE;
  }
  wchar_t* wide = MultiByteToWide(path, CP_UTF8);  // disk paths are UTF-8 here
  IVeskInStream* stream = wide ? CreateInputStream(wide, path) : nullptr;
  free(wide);
  if (!stream) {
    error_ = VESK_E_OPEN;
    return FALSE;
  }
  BOOL ok = Open(stream, 0);
  stream->Release();
  return ok;
}

void CVeskExtractorImpl::Close() {
  if (multi_) multi_->Release();
  multi_ = nullptr;
  if (input_) {
    input_->Close();
    input_->Release();
  }
  input_ = nullptr;
  items_.Clear();
  CloseArchive();
  Reset();
  ResetReader();
}

VeskMultiVolumeType CVeskExtractorImpl::GetMultiVolumeInfo(int* volumeCount) {
  if (volumeCount) *volumeCount = 1;
  if (!multi_) return VESK_MV_NONE;
  if (volumeCount) *volumeCount = multi_->GetVolumeCount();
  return multi_->GetType();
}

// ---------------------------------------------------------------------------------------------
// Events

namespace {
// Sizes come from archives: a sum of damaged ones stays at the largest value instead of wrapping.
int64_t AddCapped(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}
}  // namespace

BOOL CVeskExtractorImpl::ReportOpening(VeskItemInfo* item) {
  if (!item || !sink_) return TRUE;
  int64_t size = input_ ? input_->GetSize() : 0;
  float percent = size > 0 ? static_cast<float>(input_->Tell()) * 100.0f / static_cast<float>(size) : 0.0f;
  int cancel = 0;
  sink_->OnOpening(item, percent, &cancel);
  if (cancel) {
    error_ = VESK_E_CANCELLED;
    return FALSE;
  }
  return TRUE;
}

BOOL CVeskExtractorImpl::BeginItem(VeskItemInfo* item) {
  skip_ = 0;
  error_ = VESK_OK;
  progress_.itemPacked = static_cast<int64_t>(item->packedSize);
  progress_.itemUnpacked = item->unpackedSize;
  progress_.itemPackedDone = 0;
  progress_.itemUnpackedDone = 0;
  if (sink_) sink_->OnStartFile(item, &skip_, &cancel_);
  if (skip_ || cancel_) {
    error_ = VESK_E_CANCELLED;
    return FALSE;
  }
  return TRUE;
}

void CVeskExtractorImpl::ComputePercents() {
  VeskProgressInfo& p = progress_;
  float current = 0.0f;
  if (p.itemUnpacked != -1) {
    if (p.itemUnpacked != 0) current = static_cast<float>(p.itemUnpackedDone) * 100.0f / static_cast<float>(p.itemUnpacked);
  } else if (p.itemPacked != 0) {
    current = static_cast<float>(p.itemPackedDone) * 100.0f / static_cast<float>(p.itemPacked);
  }
  float job = 0.0f;
  if (p.totalUnpacked != -1) {
    if (p.totalUnpacked != 0)
      job = static_cast<float>(AddCapped(p.finishedUnpacked, p.itemUnpackedDone)) * 100.0f / static_cast<float>(p.totalUnpacked);
  } else if (p.totalPacked != 0) {
    job = static_cast<float>(AddCapped(p.finishedPacked, p.itemPackedDone)) * 100.0f / static_cast<float>(p.totalPacked);
  }
  p.itemPercent = current;
  p.jobPercent = job;
}

void CVeskExtractorImpl::ReportProgress(int64_t packedDelta, int64_t unpackedDelta) {
  if (packedDelta == -1) progress_.itemPackedDone = -1;
  else progress_.itemPackedDone += packedDelta;
  progress_.itemUnpackedDone += unpackedDelta;
  if (sink_) {
    ComputePercents();
    sink_->OnProgress(&progress_, &skip_, &cancel_);
    if (skip_ || cancel_) error_ = VESK_E_CANCELLED;
    if (multi_ && multi_->VolumeChanged()) {
      const wchar_t* path = multi_->GetCurrentVolumePath();
      sink_->OnMultiVolumeChange(path ? path : L"");
    }
  }
}

void CVeskExtractorImpl::EndItem() {
  if (!sink_) return;
  ComputePercents();
  progress_.finishedPacked = AddCapped(progress_.finishedPacked, progress_.itemPacked);
  progress_.finishedUnpacked = AddCapped(progress_.finishedUnpacked, progress_.itemUnpacked);
  progress_.itemPacked = progress_.itemUnpacked = 0;
  progress_.itemPackedDone = progress_.itemUnpackedDone = 0;
  sink_->OnCompleteFile(&progress_, error_);
}

void CVeskExtractorImpl::ReportError(VeskError code, VeskItemInfo* item) {
  // An item whose data the file ends inside failed because the file is cut short: that is what
  // is said, not a read, data or check failure that the cut only caused.
  if ((code == VESK_E_READ || code == VESK_E_DATA || code == VESK_E_CRC) && item && input_) {
    const int64_t size = input_->GetSize();
    if (size >= 0 && (item->dataPos > static_cast<uint64_t>(size) ||
                      item->packedSize > static_cast<uint64_t>(size) - item->dataPos))
      code = VESK_E_TRUNCATED;
    // A stream of unknown length (a decoder feeding it, its size INT64_MAX / 2) that has nothing
    // more to give: the read came short because the stream ended there. A file's own size says
    // that above.
    else if (code == VESK_E_READ && size >= INT64_MAX / 2 && input_->IsEof())
      code = VESK_E_TRUNCATED;
  }
  error_ = code;
  if (sink_ && item) sink_->OnError(code, item, &cancel_);
  if (solid_ && (!sink_ || item)) solidFailed_ = TRUE;
}

void CVeskExtractorImpl::SetComment(const char* text, int codePage) {
  comment_.clear();
  if (!text || !*text) return;
  wchar_t* wide = StoredTextToWide(text, codePage);
  if (wide) comment_ = wide;
  free(wide);
}

void CVeskExtractorImpl::SetCommentW(const BYTE* utf16le, size_t byteCount) {
  comment_.clear();
  if (!utf16le) return;
  // Stored as UTF-16LE: surrogate pairs become one character here.
  for (size_t i = 0; i + 1 < byteCount; i += 2) {
    uint32_t unit = utf16le[i] | (utf16le[i + 1] << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < byteCount) {
      uint32_t low = utf16le[i + 2] | (utf16le[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (unit == 0) break;
    comment_ += static_cast<wchar_t>(unit);
  }
}

std::wstring CVeskExtractorImpl::SingleItemName(const wchar_t* noPath,
                                                std::initializer_list<const wchar_t*> tarExtensions) {
  const wchar_t* path = input_ ? input_->GetPath() : nullptr;
  std::wstring name, extension;
  SplitFileName(path && *path ? path : noPath, &name, &extension);
  if (name.empty()) return name;
  for (const wchar_t* tar : tarExtensions)
    if (wcscasecmp(extension.c_str(), tar) == 0) name += L".tar";
  return name;
}

BOOL CVeskExtractorImpl::ListSingleItem(VeskItemInfo* item, const std::wstring& name) {
  if (!SetItemNameW(item, name.c_str(), codePage_)) {
    FreeItem(item);
    error_ = VESK_E_NAME_REFUSED;
    return FALSE;
  }
  if (!items_.Append(item)) {
    error_ = VESK_E_HEADER;
    return FALSE;
  }
  return ReportOpening(item);
}

BOOL CVeskExtractorImpl::ListStreamItem(const std::wstring& name, int method) {
  VeskItemInfo* item = NewItem();
  if (!item) return FALSE;
  item->method = method;
  item->dataPos = 0;
  item->packedSize = static_cast<uint64_t>(std::max<int64_t>(input_->GetSize(), 0));
  item->unpackedSize = -1;
  return ListSingleItem(item, name);
}

// ---------------------------------------------------------------------------------------------
// Output paths

VeskError CVeskExtractorImpl::BuildOutputPath(const std::wstring& folder, const wchar_t* name,
                                              const wchar_t* stripPrefix, BOOL isFolder,
                                              std::wstring* out) {
  out->clear();
  if (!name) return VESK_E_NAME_REFUSED;
  // The path and its terminator stay below kMaxPath units.
  switch (winplat::ItemToDiskPath(folder, name, stripPrefix ? stripPrefix : L"", isFolder != 0, kMaxPath - 2, out)) {
    case winplat::ItemPathVerdict::kOk: return VESK_OK;
    case winplat::ItemPathVerdict::kTooLong: return VESK_E_PATH_TOO_LONG;
    case winplat::ItemPathVerdict::kRefused: break;
  }
  return VESK_E_NAME_REFUSED;
}

// ---------------------------------------------------------------------------------------------
// Extraction loop

BOOL CVeskExtractorImpl::ExtractAll(const wchar_t* folder) {
  int count = items_.Count();
  if (count == 0) return TRUE;
  std::vector<int> all(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) all[static_cast<size_t>(i)] = i;
  return ExtractItems(all.data(), count, folder, nullptr);
}

BOOL CVeskExtractorImpl::ExtractItems(const int* indices, int count, const wchar_t* folder,
                                      const wchar_t* stripPrefix) {
  if (!indices) {
    error_ = VESK_E_INDEX;
    return FALSE;
  }
  error_ = VESK_OK;
  // One writer thread and one set of checked folder handles serve every item of the run. Without
  // a folder the caller's stream places the items, through the folders its own run holds.
  CVeskWriterScope writer;
  // A decoder waiting for a slow disk still hears a cancel.
  writer.SetCancelPoll([this] {
    if (sink_ && !cancel_) sink_->OnProgress(&progress_, &skip_, &cancel_);
    return cancel_ != 0;
  });
  winplat::COutputFolders folders;
  std::optional<winplat::COutputRunScope> heldFolders;
  if (folder) heldFolders.emplace(winplat::COutputRun{&folders});
  std::wstring prefix = folder ? folder : L"";
  if (prefix.size() + 2 > static_cast<size_t>(kMaxPath)) {
    ReportError(VESK_E_PATH_TOO_LONG, nullptr);
    return FALSE;
  }

  progress_ = VeskProgressInfo{};
  auto addTotals = [this](const VeskItemInfo* item) {
    progress_.totalPacked = AddCapped(progress_.totalPacked, static_cast<int64_t>(std::min<uint64_t>(item->packedSize, INT64_MAX)));
    if (item->unpackedSize == -1 || progress_.totalUnpacked == -1) progress_.totalUnpacked = -1;
    else progress_.totalUnpacked = AddCapped(progress_.totalUnpacked, item->unpackedSize);
  };
  if (solid_) {
    int last = count > 0 ? indices[count - 1] : -1;
    for (int i = 0; i <= last && i < items_.Count(); i++) addTotals(items_.At(i));
    solidFailed_ = FALSE;
    PrepareSolid();
    BOOL r = ExtractSolid(indices, count, folder);
    return r && !solidFailed_;
  }
  for (int i = 0; i < count; i++)
    if (VeskItemInfo* item = items_.At(indices[i])) addTotals(item);

  BOOL result = TRUE;
  VeskError lastItemError = VESK_OK;
  for (int i = 0; i < count; i++) {
    if (cancel_ || error_ == VESK_E_DISK_FULL) return FALSE;
    int index = indices[i];
    VeskItemInfo* item = items_.At(index);
    if (!item) {
      error_ = VESK_E_INDEX;
      return FALSE;
    }
    std::wstring path;
    BOOL isFolder = (item->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    VeskError pathError = BuildOutputPath(prefix, item->wname, stripPrefix, isFolder, &path);
    if (pathError == VESK_OK) pathError = ItemRefusal(item);
    if (pathError == VESK_E_PATH_TOO_LONG) {
      ReportError(pathError, item);
      return FALSE;
    }
    if (pathError != VESK_OK) {
      // A name that would leave the folder, or an item its reader cannot give content (a link
      // member): this item is refused before anything is written, the others go on.
      ReportError(pathError, item);
      result = FALSE;
      lastItemError = pathError;
      continue;
    }
    if (!BeginItem(item)) {
      EndItem();
      continue;
    }
    if (isFolder && path.empty()) {
      // A folder entry that names the target itself ("./") without a target folder (memory
      // and caller's streams): nothing to make.
      EndItem();
      continue;
    }
    int systemError = 0;
    IVeskOutStream* output = factory_ ? factory_(path.c_str(), factoryData_, isFolder, &systemError) : nullptr;
    if (!output) {
      ReportError(systemError == ERROR_FILENAME_EXCED_RANGE ? VESK_E_PATH_TOO_LONG
                  : systemError == ERROR_DISK_FULL          ? VESK_E_DISK_FULL
                                                            : VESK_E_CREATE,
                  item);
      result = FALSE;
    } else {
      if (!isFolder && !(IsLinkItem(item) ? WriteLink(index, item, output) : WriteItemOrName(index, item, output)))
        result = FALSE;
      output->Release();
    }
    if (error_ != VESK_OK && error_ != VESK_E_CANCELLED) lastItemError = error_;
    EndItem();
  }
  // The next item clears the error; a failed job still tells why.
  if (!result && error_ == VESK_OK) error_ = lastItemError;
  return result;
}

void CVeskExtractorImpl::EndFailedOutput(IVeskOutStream* output) {
  if (!output) return;
  // What a damaged item still held stays once bytes reached the file, so that it can be
  // salvaged; an item that wrote nothing, or one the caller skipped or cancelled, leaves none.
  output->Flush();
  if (skip_ || cancel_ || output->GetWrittenSize() == 0) output->Discard();
  output->Close();
}

BOOL CVeskExtractorImpl::WriteItem(int index, VeskItemInfo* item, IVeskOutStream* output) {
  if (item->unpackedSize == 0) return output->Close();  // the empty file stays
  if (skip_ || cancel_) {
    output->Discard();
    output->Close();
    return FALSE;
  }
  // Readers that feed the entry input themselves (ARJ parts across volumes) count from here.
  delivered_ = 0;
  if (!output->SetSize(item->unpackedSize)) {
    ReportError(VESK_E_SET_SIZE, item);
    output->Discard();
    output->Close();
    return FALSE;
  }
  if (!ExtractItem(index, item, output)) {
    EndFailedOutput(output);
    return FALSE;
  }
  if (item->timeValue != 0) output->SetFileTime(0, &item->fileTime);
  if (item->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN))
    output->SetAttributes(item->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  int64_t writtenBeforeClose = output->GetWrittenSize();
  if (output->Close()) {
    if (format_ == VESK_FMT_GZIP || format_ == VESK_FMT_BZIP2) return TRUE;
    int64_t written = std::max(writtenBeforeClose, output->GetWrittenSize());
    if (item->unpackedSize == -1 || item->unpackedSize == written) return TRUE;
    ReportError(VESK_E_SIZE_MISMATCH, item);
    return FALSE;
  }
  if (error_ != VESK_OK) return FALSE;
  ReportError(output->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE, item);
  return FALSE;
}

BOOL CVeskExtractorImpl::WriteItemOrName(int index, VeskItemInfo* item, IVeskOutStream* output) {
  if (const wchar_t* name = HardLinkName(index, item)) {
    // Its content is only in the member's file: a link, or no item.
    if (skip_ || cancel_) {
      output->Discard();
      output->Close();
      return FALSE;
    }
    int made = output->CreateHardLinkTo(name);
    output->Close();
    if (made == VESK_OK) return TRUE;
    if (made == VESK_E_CANCELLED) cancel_ = 1;
    ReportError(made == VESK_E_NOT_SUPPORTED ? VESK_E_LINK_NO_MEMBER : made, item);
    return FALSE;
  }
  const int member = HardLinkMember(index);
  if (member < 0 || skip_ || cancel_) return WriteItem(index, item, output);
  int made = output->CreateHardLink(member);
  if (made == VESK_E_NOT_SUPPORTED) return WriteItem(index, item, output);
  output->Close();
  if (made == VESK_OK) return TRUE;
  if (made == VESK_E_CANCELLED) cancel_ = 1;
  ReportError(made, item);
  return FALSE;
}

bool CVeskExtractorImpl::LinkTargetText(const BYTE* data, size_t length, std::wstring* target) {
  if (!data || length == 0 || length >= static_cast<size_t>(kLongestLinkTarget) || memchr(data, 0, length)) return false;
  std::string stored(reinterpret_cast<const char*>(data), length);
  wchar_t* wide = StoredTextToWide(stored.c_str(), codePage_);
  if (!wide) return false;
  *target = wide;
  free(wide);
  return !target->empty();
}

bool CVeskExtractorImpl::LinkTarget(int index, VeskItemInfo* item, std::wstring* target) {
  if (item->unpackedSize <= 0 || item->unpackedSize >= kLongestLinkTarget) {
    ReportError(VESK_E_NOT_SUPPORTED, item);
    return false;
  }
  auto* data = new (std::nothrow) CVeskOutMemStream(static_cast<int>(item->unpackedSize), false);
  if (!data) {
    ReportError(VESK_E_CREATE, item);
    return false;
  }
  data->AddRef();
  delivered_ = 0;
  // Decoded as any item is, its CRC-32 checked: a damaged target is never made a link.
  bool ok = ExtractItem(index, item, data) != FALSE;
  if (ok && !LinkTargetText(data->Data(), static_cast<size_t>(data->Length()), target)) {
    ReportError(VESK_E_NOT_SUPPORTED, item);
    ok = false;
  }
  data->Release();
  return ok;
}

BOOL CVeskExtractorImpl::WriteLink(int index, VeskItemInfo* item, IVeskOutStream* output) {
  std::wstring target;
  if (skip_ || cancel_ || !LinkTarget(index, item, &target)) {
    output->Discard();
    output->Close();
    return FALSE;
  }
  int made = output->CreateLink(target.c_str());
  output->Close();
  if (made == VESK_OK) return TRUE;
  if (made == VESK_E_CANCELLED) cancel_ = 1;
  ReportError(made, item);
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Entry input

void CVeskEntryInput::Begin(IVeskInStream* input, IVeskEntryCrypto* crypto, int64_t remaining) {
  input_ = input;
  crypto_ = crypto;
  remaining_ = total_ = std::max<int64_t>(remaining, 0);
  counted_ = 0;
}

void CVeskEntryInput::End() {
  input_ = nullptr;
  crypto_ = nullptr;
  remaining_ = total_ = counted_ = 0;
}

bool CVeskEntryInput::ReadSome(BYTE* buffer, int64_t length, int64_t* got) {
  *got = 0;
  int64_t n = std::min(std::max<int64_t>(length, 0), remaining_);
  if (n == 0) return true;
  if (!input_ || !input_->ReadExact(buffer, n)) return false;
  if (crypto_) crypto_->Decrypt(buffer, static_cast<size_t>(n));
  remaining_ -= n;
  counted_ += n;
  *got = n;
  return true;
}

int64_t CVeskEntryInput::TakeCounted() {
  int64_t n = counted_;
  counted_ = 0;
  return n;
}

bool CVeskEntryInput::Drain() {
  BYTE buffer[8192];
  int64_t got = 0;
  while (remaining_ > 0)
    if (!ReadSome(buffer, sizeof(buffer), &got)) return false;
  return true;
}

HRESULT CVeskEntryInput::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, IID_IVeskInStream) || IsEqualGUID(iid, IID_IUnknown)) {
    *out = static_cast<IVeskInStream*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

BOOL CVeskEntryInput::ReadExact(void* buffer, int64_t length) {
  int64_t got = 0;
  return length >= 0 && length <= remaining_ && ReadSome(static_cast<BYTE*>(buffer), length, &got);
}

BOOL CVeskEntryInput::Read(void* buffer, int64_t length, int64_t* done) {
  int64_t got = 0;
  bool ok = ReadSome(static_cast<BYTE*>(buffer), length, &got);
  if (done) *done = got;
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Decoders

bool CVeskExtractorImpl::BeginEntry(VeskItemInfo* item, IVeskInStream* input) {
  error_ = VESK_OK;
  entry_.End();
  delivered_ = 0;  // a reader may decode an item as several entries (EGG blocks), each bounded
  int64_t remaining = static_cast<int64_t>(std::min<uint64_t>(item->packedSize, INT64_MAX));
  if (item->encryption == VESK_ENC_NONE) {
    entry_.Begin(input, nullptr, remaining);
    return true;
  }
  VeskError failure = VESK_OK;
  if (password_.Empty()) failure = VESK_E_NO_PASSWORD;
  else if (!crypto_ || !crypto_->Supports(item->encryption)) failure = VESK_E_ENCRYPTION;
  else if (!crypto_->Init(item, input, &remaining, password_.Narrow())) failure = crypto_->GetError();
  if (failure == VESK_OK) {
    entry_.Begin(input, crypto_.get(), remaining);
    return true;
  }
  ReportError(failure, item);
  return false;
}

bool CVeskExtractorImpl::EndCheck(VeskItemInfo* item, uint32_t crc) {
  bool encrypted = item->encryption != VESK_ENC_NONE;
  bool drained = error_ != VESK_OK || !encrypted || entry_.Drain();
  entry_.End();
  if (error_ != VESK_OK) return false;
  if (!drained) {
    ReportError(VESK_E_READ, item);
    return false;
  }
  if (encrypted && crypto_ && !crypto_->Finish()) {
    ReportError(crypto_->GetError(), item);
    return false;
  }
  if (item->crc != 0 && item->crc != crc) {
    ReportError(VESK_E_CRC, item);
    return false;
  }
  return true;
}

bool CVeskExtractorImpl::WriteChunk(VeskItemInfo* item, IVeskOutStream* output, const BYTE* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    int piece = static_cast<int>(std::min<size_t>(n - done, 0x40000000));
    if (!output->Write(data + done, piece, nullptr)) {
      // A cancel heard while waiting for the disk is a cancel, not a failed write.
      if (cancel_) error_ = VESK_E_CANCELLED;
      else ReportError(output->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE, item);
      return false;
    }
    done += static_cast<size_t>(piece);
  }
  return true;
}

bool CVeskExtractorImpl::DeliverZeros(VeskItemInfo* item, IVeskOutStream* output, int64_t n) {
  delivered_ += n;
  if (!solid_ && item->unpackedSize >= 0 && delivered_ > item->unpackedSize) {
    ReportError(VESK_E_DATA, item);
    return false;
  }
  if (n > 0 && !output->WriteZeros(n)) {
    if (cancel_) error_ = VESK_E_CANCELLED;
    else ReportError(output->GetLastSystemError() == ERROR_DISK_FULL ? VESK_E_DISK_FULL : VESK_E_WRITE, item);
    return false;
  }
  if (!solid_) ReportProgress(entry_.TakeCounted(), n);
  return true;
}

bool CVeskExtractorImpl::Deliver(VeskItemInfo* item, IVeskOutStream* output, const BYTE* data, size_t n,
                                 uint32_t* crc) {
  // No decoder writes past the size the item declares: a lying entry is a data error, not a
  // disk filled from a small archive. (gzip and bzip2 keep no trustworthy size.)
  delivered_ += static_cast<int64_t>(n);
  if (!solid_ && item->unpackedSize >= 0 && delivered_ > item->unpackedSize && format_ != VESK_FMT_GZIP &&
      format_ != VESK_FMT_BZIP2) {
    ReportError(VESK_E_DATA, item);
    return false;
  }
  if (crc) *crc = Crc32Continue(*crc, data, n);
  if (n && !WriteChunk(item, output, data, n)) return false;
  int64_t packed = entry_.TakeCounted();
  if (!solid_) ReportProgress(packed, static_cast<int64_t>(n));
  return true;
}

BOOL CVeskExtractorImpl::SeekToItemData(VeskItemInfo* item, IVeskInStream* input) {
  int64_t at = static_cast<int64_t>(item->dataPos);
  if (input->Seek(at, 0) == at) return TRUE;
  ReportError(VESK_E_READ, item);
  return FALSE;
}

BOOL CVeskExtractorImpl::ExtractStoredItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output,
                                           Sha1Context* digest) {
  if (!BeginEntry(item, input)) return FALSE;
  BYTE small[8192];
  if (!copyBuffer_) copyBuffer_.reset(new (std::nothrow) BYTE[kCopyBufferSize]);
  BYTE* buffer = copyBuffer_ ? copyBuffer_.get() : small;
  size_t room = copyBuffer_ ? kCopyBufferSize : sizeof(small);
  uint32_t crc = 0;
  // An item without a CRC-32 (tar) has nothing to check it against.
  uint32_t* check = item->crc != 0 ? &crc : nullptr;
  while (entry_.Remaining() > 0 && !Stopped()) {
    int64_t n = 0;
    if (!entry_.ReadSome(buffer, static_cast<int64_t>(room), &n)) {
      ReportError(VESK_E_READ, item);
      break;
    }
    if (digest) Sha1Update(digest, buffer, static_cast<size_t>(n));
    if (!Deliver(item, output, buffer, static_cast<size_t>(n), check)) break;
  }
  return EndCheck(item, crc);
}

bool CVeskExtractorImpl::CWholeBuffers::Reserve(size_t packed, size_t unpacked) {
  // At least one byte each, so that an empty item still has a buffer to point at.
  packed = std::max<size_t>(packed, 1);
  unpacked = std::max<size_t>(unpacked, 1);
  if (inSize < packed) {
    in.reset(new (std::nothrow) BYTE[packed]);
    inSize = in ? packed : 0;
  }
  if (outSize < unpacked) {
    out.reset(new (std::nothrow) BYTE[unpacked]);
    outSize = out ? unpacked : 0;
  }
  return in && out;
}

void CVeskExtractorImpl::CWholeBuffers::Trim() {
  constexpr size_t kKept = 4 << 20;
  if (inSize > kKept) {
    in.reset();
    inSize = 0;
  }
  if (outSize > kKept) {
    out.reset();
    outSize = 0;
  }
}

libdeflate_decompressor* CVeskExtractorImpl::WholeInflater() {
  if (!inflater_) inflater_ = libdeflate_alloc_decompressor();
  return inflater_;
}

namespace {

// A streaming decoder of raw Deflate data: Intel's ISA-L where the build has it (about twice
// zlib's speed on large items), zlib otherwise. Bytes after the end of the stream are left alone.
class CRawInflater {
 public:
  enum Step { kGoOn, kEnd, kBadData };
  CRawInflater() = default;
  CRawInflater(const CRawInflater&) = delete;
  CRawInflater& operator=(const CRawInflater&) = delete;
#if TAZLO_HAVE_ISAL
  bool Init() {
    state_.reset(new (std::nothrow) inflate_state);
    if (!state_) return false;
    isal_inflate_init(state_.get());  // raw Deflate, 32 KiB window
    return true;
  }
  void SetInput(const BYTE* in, size_t n) {
    state_->next_in = const_cast<BYTE*>(in);
    state_->avail_in = static_cast<uint32_t>(n);
  }
  size_t InputLeft() const { return state_->avail_in; }
  Step Decode(BYTE* out, size_t room, size_t* produced) {
    state_->next_out = out;
    state_->avail_out = static_cast<uint32_t>(room);
    int r = isal_inflate(state_.get());
    *produced = room - state_->avail_out;
    if (r < 0) return kBadData;
    return state_->block_state == ISAL_BLOCK_FINISH ? kEnd : kGoOn;
  }

 private:
  std::unique_ptr<inflate_state> state_;
#else
  ~CRawInflater() {
    if (live_) inflateEnd(&z_);
  }
  bool Init() { return live_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  void SetInput(const BYTE* in, size_t n) {
    z_.next_in = const_cast<BYTE*>(in);
    z_.avail_in = static_cast<uInt>(n);
  }
  size_t InputLeft() const { return z_.avail_in; }
  Step Decode(BYTE* out, size_t room, size_t* produced) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(room);
    int r = inflate(&z_, Z_SYNC_FLUSH);
    *produced = room - z_.avail_out;
    // Z_BUF_ERROR: no progress for want of input; the caller tells a truncated stream.
    if (r == Z_STREAM_END) return kEnd;
    return r == Z_OK || r == Z_BUF_ERROR ? kGoOn : kBadData;
  }

 private:
  z_stream z_ = {};
  bool live_ = false;
#endif
};

// The error zlib finds in raw Deflate data that the one-call decoder refused: input that ends
// before the stream does reads as a truncated archive, anything else as bad data.
VeskError DeflateFault(const BYTE* data, size_t size) {
  z_stream z = {};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return VESK_E_DATA;
  BYTE sink[0x4000];
  z.next_in = const_cast<BYTE*>(data);
  z.avail_in = static_cast<uInt>(size);
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = sink;
    z.avail_out = sizeof(sink);
    r = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return r == Z_BUF_ERROR ? VESK_E_READ : VESK_E_DATA;
}

}  // namespace

BOOL CVeskExtractorImpl::ExtractDeflateItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output) {
  if (!BeginEntry(item, input)) return FALSE;
  int64_t packed = entry_.Remaining();
  libdeflate_decompressor* inflater = nullptr;
  if (!solid_ && item->unpackedSize >= 0 && item->unpackedSize <= kWholeDeflateLimit && packed <= kWholeDeflateLimit &&
      (inflater = WholeInflater()) != nullptr &&
      whole_.Reserve(static_cast<size_t>(packed), static_cast<size_t>(item->unpackedSize))) {
    // The whole item in one call: the packed bytes, then the declared size of output. Data
    // that would run past the declared size fails here as it fails in the streaming decoder.
    uint32_t crc = 0;
    int64_t got = 0;
    if (!entry_.ReadSome(whole_.in.get(), packed, &got) || got != packed) {
      ReportError(VESK_E_READ, item);
    } else {
      size_t used = 0, produced = 0;  // bytes after the stream's end are ignored, as zlib does
      libdeflate_result r = libdeflate_deflate_decompress_ex(inflater, whole_.in.get(), static_cast<size_t>(packed),
                                                             whole_.out.get(), static_cast<size_t>(item->unpackedSize),
                                                             &used, &produced);
      if (r == LIBDEFLATE_SUCCESS) Deliver(item, output, whole_.out.get(), produced, &crc);
      else ReportError(r == LIBDEFLATE_INSUFFICIENT_SPACE ? VESK_E_DATA : DeflateFault(whole_.in.get(), static_cast<size_t>(packed)), item);
    }
    whole_.Trim();
    return EndCheck(item, crc);
  }
  CRawInflater stream;
  // Output in large pieces (fewer hand-overs to the writer thread): zlib copies up to its 32 KiB
  // window out of every call's output, a cost that small pieces would double.
  constexpr size_t kChunk = 0x10000, kOutChunk = 0x100000;
  std::unique_ptr<BYTE[]> inBuffer(new (std::nothrow) BYTE[kChunk]), outBuffer(new (std::nothrow) BYTE[kOutChunk]);
  if (!stream.Init() || !inBuffer || !outBuffer) {
    ReportError(VESK_E_DATA, item);
    return EndCheck(item, 0);
  }
  BYTE* in = inBuffer.get();
  BYTE* out = outBuffer.get();
  uint32_t crc = 0;
  bool done = false;
  while (!done && !Stopped()) {
    if (stream.InputLeft() == 0 && entry_.Remaining() > 0) {
      int64_t n = 0;
      if (!entry_.ReadSome(in, kChunk, &n)) {
        ReportError(VESK_E_READ, item);
        break;
      }
      stream.SetInput(in, static_cast<size_t>(n));
    }
    size_t before = stream.InputLeft(), produced = 0;
    CRawInflater::Step step = stream.Decode(out, kOutChunk, &produced);
    if (step == CRawInflater::kBadData) {
      ReportError(VESK_E_DATA, item);
      break;
    }
    if (step == CRawInflater::kGoOn && produced == 0 && stream.InputLeft() == before) {
      // No progress: input that ran out before the end of the stream reads as a truncated
      // archive.
      ReportError(before == 0 && entry_.Remaining() == 0 ? VESK_E_READ : VESK_E_DATA, item);
      break;
    }
    if (!Deliver(item, output, out, produced, &crc)) break;
    if (step == CRawInflater::kEnd) done = true;
  }
  return EndCheck(item, crc);
}

BOOL CVeskExtractorImpl::ExtractBzip2Item(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output) {
  if (!BeginEntry(item, input)) return FALSE;
  bz_stream bz = {};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
    ReportError(VESK_E_BZIP2_DATA, item);
    return EndCheck(item, 0);
  }
  constexpr unsigned kChunk = 8192;
  std::unique_ptr<BYTE[]> in(new (std::nothrow) BYTE[kChunk]), out(new (std::nothrow) BYTE[kChunk]);
  if (!in || !out) {
    BZ2_bzDecompressEnd(&bz);
    ReportError(VESK_E_BZIP2_DATA, item);
    return EndCheck(item, 0);
  }
  uint32_t crc = 0;
  while (!Stopped()) {
    int64_t readNow = 0;
    if (bz.avail_in == 0 && entry_.Remaining() > 0) {
      if (!entry_.ReadSome(in.get(), kChunk, &readNow)) {
        ReportError(VESK_E_READ, item);
        break;
      }
      bz.next_in = reinterpret_cast<char*>(in.get());
      bz.avail_in = static_cast<unsigned>(readNow);
    }
    bz.next_out = reinterpret_cast<char*>(out.get());
    bz.avail_out = kChunk;
    int r = BZ2_bzDecompress(&bz);
    size_t produced = kChunk - bz.avail_out;
    if (r != BZ_OK && r != BZ_STREAM_END) {
      ReportError(VESK_E_BZIP2_DATA, item);
      break;
    }
    if (!Deliver(item, output, out.get(), produced, &crc)) break;
    if (r == BZ_STREAM_END) {
      // Parallel compressors write several streams in a row: go on while another one follows.
      if (bz.avail_in < 3 && entry_.Remaining() > 0) {
        memmove(in.get(), bz.next_in, bz.avail_in);
        int64_t n = 0;
        if (!entry_.ReadSome(in.get() + bz.avail_in, kChunk - bz.avail_in, &n)) {
          ReportError(VESK_E_READ, item);
          break;
        }
        bz.next_in = reinterpret_cast<char*>(in.get());
        bz.avail_in += static_cast<unsigned>(n);
      }
      if (bz.avail_in < 3 || memcmp(bz.next_in, "BZh", 3) != 0) {
        // The start of another stream cut short is a truncated file, not a tail to ignore.
        if (bz.avail_in > 0 && bz.avail_in < 3 && memcmp(bz.next_in, "BZh", bz.avail_in) == 0)
          ReportError(VESK_E_READ, item);
        break;
      }
      char* next = bz.next_in;
      unsigned avail = bz.avail_in;
      BZ2_bzDecompressEnd(&bz);
      bz = bz_stream{};
      if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
        ReportError(VESK_E_BZIP2_DATA, item);
        return EndCheck(item, crc);
      }
      bz.next_in = next;
      bz.avail_in = avail;
      continue;
    }
    if (produced == 0 && readNow == 0 && bz.avail_in == 0 && entry_.Remaining() == 0) {
      ReportError(VESK_E_READ, item);  // the data ended inside the stream
      break;
    }
  }
  BZ2_bzDecompressEnd(&bz);
  return EndCheck(item, crc);
}

namespace {
void* LzmaAlloc(void*, size_t size) { return malloc(size); }
void LzmaFree(void*, void* address) { free(address); }
ISzAlloc kLzmaAlloc = {LzmaAlloc, LzmaFree};

// The header in front of LZMA data in archives: version (2), properties size (2), properties.
constexpr int kLzmaHeaderSize = 4 + LZMA_PROPS_SIZE;
constexpr int kLzmaPropsSizeOffset = 2;
constexpr int kLzmaPropsOffset = 4;
}  // namespace

BOOL CVeskExtractorImpl::ExtractLzmaItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output) {
  if (!BeginEntry(item, input)) return FALSE;
  BYTE header[kLzmaHeaderSize];
  // The header is part of the entry's (encrypted) data.
  bool headerRead = entry_.ReadExact(header, kLzmaHeaderSize);
  if (!headerRead || (header[kLzmaPropsSizeOffset] | (header[kLzmaPropsSizeOffset + 1] << 8)) != LZMA_PROPS_SIZE) {
    ReportError(VESK_E_LZMA_PROPS, item);
    return EndCheck(item, 0);
  }
  BYTE* props = header + kLzmaPropsOffset;
  // The dictionary never needs to be larger than the item: a damaged or hostile size field
  // does not decide the allocation.
  uint32_t dictionary = props[1] | (props[2] << 8) | (props[3] << 16) | (static_cast<uint32_t>(props[4]) << 24);
  if (item->unpackedSize >= 0 && static_cast<uint64_t>(item->unpackedSize) < dictionary) {
    uint32_t bounded = static_cast<uint32_t>(std::max<int64_t>(item->unpackedSize, 4096));
    props[1] = static_cast<BYTE>(bounded);
    props[2] = static_cast<BYTE>(bounded >> 8);
    props[3] = static_cast<BYTE>(bounded >> 16);
    props[4] = static_cast<BYTE>(bounded >> 24);
  }
  CLzmaDec state;
  LzmaDec_Construct(&state);
  if (LzmaDec_Allocate(&state, props, LZMA_PROPS_SIZE, &kLzmaAlloc) != SZ_OK) {
    ReportError(VESK_E_LZMA_INIT, item);
    return EndCheck(item, 0);
  }
  LzmaDec_Init(&state);
  constexpr size_t kBuffer = 0x10000;
  std::unique_ptr<BYTE[]> in(new (std::nothrow) BYTE[kBuffer]), out(new (std::nothrow) BYTE[kBuffer]);
  if (!in || !out) {
    LzmaDec_Free(&state, &kLzmaAlloc);
    ReportError(VESK_E_LZMA_INIT, item);
    return EndCheck(item, 0);
  }
  int64_t leftUnpacked = item->unpackedSize;
  size_t inPos = 0, inSize = 0;
  uint32_t crc = 0;
  while (!Stopped() && leftUnpacked != 0) {
    if (inPos == inSize && entry_.Remaining() > 0) {
      int64_t n = 0;
      if (!entry_.ReadSome(in.get(), kBuffer, &n)) {
        ReportError(VESK_E_READ, item);
        break;
      }
      inPos = 0;
      inSize = static_cast<size_t>(n);
    }
    SizeT outLen = kBuffer;
    ELzmaFinishMode mode = LZMA_FINISH_ANY;
    if (leftUnpacked >= 0 && static_cast<uint64_t>(leftUnpacked) <= kBuffer) {
      outLen = static_cast<SizeT>(leftUnpacked);
      mode = LZMA_FINISH_END;
    }
    SizeT inLen = inSize - inPos;
    ELzmaStatus status;
    SRes r = LzmaDec_DecodeToBuf(&state, out.get(), &outLen, in.get() + inPos, &inLen, mode, &status);
    inPos += inLen;
    if (r != SZ_OK) {
      ReportError(VESK_E_DATA, item);
      break;
    }
    if (!Deliver(item, output, out.get(), outLen, &crc)) break;
    if (leftUnpacked > 0) leftUnpacked -= static_cast<int64_t>(outLen);
    if (status == LZMA_STATUS_FINISHED_WITH_MARK) break;
    if (inLen == 0 && outLen == 0) {
      if (leftUnpacked > 0) ReportError(VESK_E_READ, item);
      break;
    }
  }
  LzmaDec_Free(&state, &kLzmaAlloc);
  return EndCheck(item, crc) ? TRUE : FALSE;
}
