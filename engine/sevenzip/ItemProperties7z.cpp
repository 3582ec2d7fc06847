#include "ItemProperties7z.h"

#include <algorithm>
#include <clocale>
#include <locale.h>
#include <cstdlib>
#include <cwchar>

#include "EngineRecords.h"
#include "EngineStreams.h"
#include "Formats7z.h"
#include "SparseMember7z.h"
#include "winplat/itempath.h"
#include "winplat/text.h"

namespace sevenzip {

namespace {
constexpr UINT32 kProp7zUnixExtension = 0x8000;
// The file type bits of a Unix mode, and the type of a symbolic link.
constexpr UINT32 kUnixTypeMask = 0xF000;
constexpr UINT32 kUnixTypeLink = 0xA000;
constexpr char32_t kLibraryEscapeBase = 0xEF00;
}  // namespace

wchar_t FromLibraryEscape(wchar_t c) {
  const char32_t u = static_cast<char32_t>(c);
  if (u >= kLibraryEscapeBase + 0x80 && u <= kLibraryEscapeBase + 0xFF)
    return static_cast<wchar_t>(winplat::kEscapeBase + (u - kLibraryEscapeBase));
  return c;
}

wchar_t ToLibraryEscape(wchar_t c) {
  const char32_t u = static_cast<char32_t>(c);
  if (u >= winplat::kEscapeBase + 0x80 && u <= winplat::kEscapeBase + 0xFF)
    return static_cast<wchar_t>(kLibraryEscapeBase + (u - winplat::kEscapeBase));
  return c;
}

namespace {

bool IsRawEscape(wchar_t c) {
  const char32_t u = static_cast<char32_t>(c);
  return u >= winplat::kEscapeBase + 0x80 && u <= winplat::kEscapeBase + 0xFF;
}

}  // namespace

std::wstring DecodeRawName(std::wstring_view path, bool backslashSeparates, bool* folderTail) {
  if (folderTail) *folderTail = false;
  // The library hands back a name without an encoding flag as UTF-8 with its other bytes
  // escaped; such a name is stored bytes of a legacy code page (the OEM one, as archivers on
  // Windows write them), decoded by the one rule for stored names.
  std::wstring decoded(path);
  const bool raw = std::any_of(path.begin(), path.end(), IsRawEscape);
  if (raw) decoded = winplat::DecodeStoredName(CP_OEMCP, winplat::WideToUtf8(path));
  // The library takes a folder's tail '/' off and decides on folders by the stored bytes and
  // the hosts it knows, but a 0x5C there may be a character's trail byte, and a Windows host
  // may go by another name: only the decoded text tells a separator, and one it ends with
  // makes a folder.
  if (decoded.size() > 1 && ((raw && decoded.back() == L'/') || (backslashSeparates && decoded.back() == L'\\'))) {
    decoded.pop_back();
    if (folderTail) *folderTail = true;
  }
  for (wchar_t& c : decoded) c = winplat::ItemCharOf(c, backslashSeparates);
  return decoded;
}

namespace {
class CLocaleOfThread {
 public:
  CLocaleOfThread() {
    static const locale_t c = newlocale(LC_CTYPE_MASK, "C", nullptr);
    if (c) previous_ = uselocale(c);
  }
  ~CLocaleOfThread() {
    if (previous_) uselocale(previous_);
  }
  CLocaleOfThread(const CLocaleOfThread&) = delete;
  CLocaleOfThread& operator=(const CLocaleOfThread&) = delete;

 private:
  locale_t previous_ = nullptr;
};
}  // namespace

CharPerByteNames NamesArriveCharPerByte(const std::wstring& formatName) {
  if (EqualNoCase(formatName, L"Arj")) return CharPerByteNames::kAlways;
  if (EqualNoCase(formatName, L"Lzh")) return CharPerByteNames::kFromBackslashes;
  if (EqualNoCase(formatName, L"Iso")) return CharPerByteNames::kWhenUtf8;
  return CharPerByteNames::kNo;
}

std::wstring DecodeCharPerByteName(std::wstring_view path, CharPerByteNames kind) {
  bool high = false;
  for (wchar_t c : path) {
    if (static_cast<char32_t>(c) > 0xFF) return std::wstring(path);
    high = high || c >= 0x80;
  }
  if (!high || kind == CharPerByteNames::kNo) return std::wstring(path);
  // Where the handler made a backslash byte '/', it goes back to that byte before the name is
  // decoded: a trail byte 0x5C (Shift-JIS '表' is 0x95 0x5C) is part of its character, and only
  // a backslash left standing alone separates. A name that also holds a backslash is not one
  // the handler made so.
  const bool fromBackslashes =
      kind == CharPerByteNames::kFromBackslashes && path.find(L'\\') == std::wstring_view::npos;
  std::string bytes(path.size(), '\0');
  std::transform(path.begin(), path.end(), bytes.begin(), [fromBackslashes](wchar_t c) {
    return fromBackslashes && c == L'/' ? '\\' : static_cast<char>(c);
  });
  if (fromBackslashes) {
    std::wstring decoded = winplat::DecodeStoredName(CP_OEMCP, bytes);
    // The handler takes a separator off the end of a name, a trail byte 0x5C too: a name that
    // ends in half a character gets its second byte back.
    if (!decoded.empty() && IsRawEscape(decoded.back())) {
      std::wstring whole = winplat::DecodeStoredName(CP_OEMCP, bytes + '\\');
      if (!whole.empty() && whole.back() != L'\\' && !IsRawEscape(whole.back())) decoded = std::move(whole);
    }
    std::replace(decoded.begin(), decoded.end(), L'\\', L'/');
    return decoded;
  }
  if (kind == CharPerByteNames::kWhenUtf8) {
    std::wstring wide;
    // Text that is not UTF-8 as bytes is the library's own reading (a Joliet name): kept.
    const bool utf8 = winplat::CodePageToWide(CP_UTF8, bytes, &wide) && std::none_of(wide.begin(), wide.end(), IsRawEscape);
    return utf8 ? wide : std::wstring(path);
  }
  return winplat::DecodeStoredName(CP_OEMCP, bytes);
}

CItemPropertyReader::CItemPropertyReader(IArchiveReader* reader, const std::wstring& defaultName,
                                         CharPerByteNames charPerByteNames)
    : reader_(reader), defaultName_(defaultName.substr(0, 1023)), charPerByteNames_(charPerByteNames) {
  if (reader_) reader_->AddRef();
}

CItemPropertyReader::~CItemPropertyReader() {
  if (raw_) raw_->Release();
  if (reader_) reader_->Release();
}

// The handler's reading interface goes on past what IArchiveReader declares: it lists the item
// properties it gives for the open archive. (Not in an unnamed namespace: nothing here
// implements it, and the compiler would take a call through it for a call of nothing.)
struct IArchiveReaderPropertyList : IArchiveReader {
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UINT32 index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
};

namespace {
constexpr PROPID kListedLimit = 128;

void MarkProperty(uint64_t* set, PROPID id) { set[id / 64] |= uint64_t{1} << (id % 64); }
}  // namespace

bool ListsEveryItemProperty(const std::wstring& formatName) {
  return EqualNoCase(formatName, L"7z") || EqualNoCase(formatName, L"tar");
}

void CItemPropertyReader::AskOnlyListed() {
  if (!reader_) return;
  auto* list = static_cast<IArchiveReaderPropertyList*>(reader_);
  UINT32 count = 0;
  if (list->GetNumberOfProperties(&count) != S_OK || count == 0) return;
  uint64_t listed[2] = {0, 0};
  for (UINT32 i = 0; i < count; i++) {
    BSTR name = nullptr;
    PROPID id = 0;
    VARTYPE type = VT_EMPTY;
    const HRESULT hr = list->GetPropertyInfo(i, &name, &id, &type);
    SysFreeString(name);
    if (hr != S_OK) return;
    if (id < kListedLimit) MarkProperty(listed, id);
  }
  // A path, and whether an item is a folder, are given whether listed or not.
  for (PROPID id : {kProp7zPath, kProp7zExtension, kProp7zIsFolder}) MarkProperty(listed, id);
  unlisted_[0] = ~listed[0];
  unlisted_[1] = ~listed[1];
}

HRESULT CItemPropertyReader::Fetch(UINT32 index, PROPID id, const void* out, CEnginePropVariant& v) {
  if (!out) return E_INVALIDARG;
  if (!reader_) return E_FAIL;
  if (id < kListedLimit) {
    // Empty, as the handler gives it.
    if (unlisted_[id / 64] >> (id % 64) & 1) return S_OK;
  }
  return reader_->GetProperty(index, id, &v);
}

HRESULT CItemPropertyReader::GetBool(UINT32 index, PROPID id, UINT32* out) {
  CEnginePropVariant v;
  HRESULT hr = Fetch(index, id, out, v);
  if (hr != S_OK) return hr;
  if (v.vt != VT_BOOL) return E_FAIL;
  *out = v.boolVal != 0 ? 1 : 0;
  return S_OK;
}

HRESULT CItemPropertyReader::GetU32(UINT32 index, PROPID id, UINT32* out) {
  CEnginePropVariant v;
  HRESULT hr = Fetch(index, id, out, v);
  if (hr != S_OK) return hr;
  if (v.vt != VT_UI4) return E_FAIL;
  *out = v.ulVal;
  return S_OK;
}

HRESULT CItemPropertyReader::GetU64(UINT32 index, PROPID id, UINT64* out) {
  CEnginePropVariant v;
  HRESULT hr = Fetch(index, id, out, v);
  if (hr != S_OK) return hr;
  if (v.vt == VT_UI8)
    *out = v.uhVal.QuadPart;
  else if (v.vt == VT_UI4)
    *out = v.ulVal;
  else
    return E_FAIL;
  return S_OK;
}

HRESULT CItemPropertyReader::GetFileTime(UINT32 index, PROPID id, FILETIME* out) {
  CEnginePropVariant v;
  HRESULT hr = Fetch(index, id, out, v);
  if (hr != S_OK) return hr;
  if (v.vt != VT_FILETIME) return E_FAIL;
  *out = v.filetime;
  return S_OK;
}

HRESULT CItemPropertyReader::GetText(UINT32 index, PROPID id, wchar_t** out) {
  CEnginePropVariant v;
  HRESULT hr = Fetch(index, id, out, v);
  if (hr != S_OK) return hr;
  if (v.vt == VT_EMPTY) return S_OK;
  if (v.vt != VT_BSTR) return E_FAIL;
  *out = CopyText(v.bstrVal, false, nullptr);
  return *out ? S_OK : E_OUTOFMEMORY;
}

wchar_t* CItemPropertyReader::CopyText(const wchar_t* units, bool path, bool* escaped, bool backslashSeparates) {
  // Straight into the record's text: a listing asks this of every item.
  const std::wstring_view text(units ? units : L"");
  const size_t size = text.size();
  wchar_t* copy = NewText(size);
  if (!copy) return nullptr;
  if (escaped) *escaped = false;
  // Most texts hold no surrogate, escape or stand-in (all at 0xD800 and above): they go over
  // as they are, in one loop the compiler widens, their separators turned for a path.
  unsigned high = 0;
  if (path) {
    const wchar_t separator = L'\\', backslash = backslashSeparates ? L'\\' : winplat::kBackslashStandIn;
    for (size_t i = 0; i < size; i++) {
      const wchar_t c = text[i];
      high |= static_cast<char32_t>(c) >= 0xD800;
      copy[i] = c == L'/' ? separator : c == L'\\' ? backslash : c;
    }
  } else {
    for (size_t i = 0; i < size; i++) high |= static_cast<char32_t>(text[i]) >= 0xD800;
    if (!high) std::wmemcpy(copy, text.data(), size);
  }
  if (!high) return copy;
  const size_t n = winplat::Utf16UnitsToWide(text, copy);
  copy[n] = L'\0';
  if (path) {
    // A name with escapes stays in the library's form: its separators are known once decoded.
    bool raw = false;
    for (size_t i = 0; i < n; i++) {
      copy[i] = FromLibraryEscape(copy[i]);
      raw = raw || IsRawEscape(copy[i]);
    }
    *escaped = raw;
    if (!raw)
      for (size_t i = 0; i < n; i++) copy[i] = winplat::ItemCharOf(copy[i], backslashSeparates);
  }
  return copy;
}

HRESULT CItemPropertyReader::GetPath(UINT32 index, wchar_t** out, bool* folderTail) {
  if (folderTail) *folderTail = false;
  if (!out) return E_INVALIDARG;
  // A name that is there but empty (an entry named "/" reads so) is no name at all: the item
  // stays nameless, and is refused where it would be written. Only a format without names gets
  // the archive's.
  CEnginePropVariant v;
  HRESULT got;
  {
    // The library converts some formats' stored names with the thread's locale: reading them
    // in the C locale makes what comes back the same in every front end (see
    // DecodeCharPerByteName).
    CLocaleOfThread cLocale;
    got = Fetch(index, kProp7zPath, out, v);
  }
  if (got == S_OK && v.vt == VT_BSTR) {
    // Only a name that holds a backslash needs its host asked.
    const bool separates = v.bstrVal && std::wcschr(v.bstrVal, L'\\') && BackslashSeparates(index);
    if (charPerByteNames_ != CharPerByteNames::kNo) {
      wchar_t* path = CopyText(v.bstrVal, false, nullptr);
      if (!path) return E_OUTOFMEMORY;
      std::wstring name = AsItemPath(path, separates, folderTail);
      FreeText(path);
      *out = DuplicateText(name.c_str());
      return *out ? S_OK : E_OUTOFMEMORY;
    }
    bool escaped = false;
    wchar_t* path = CopyText(v.bstrVal, true, &escaped, separates);
    if (path && (escaped || separates)) {
      // Bytes that are not UTF-8: the rule for stored names decides; a Windows name's tail
      // separator makes a folder.
      std::wstring name = DecodeRawName(path, separates, folderTail);
      FreeText(path);
      path = DuplicateText(name.c_str());
    }
    *out = path;
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  v.Clear();
  wchar_t* ext = nullptr;
  HRESULT hr = GetText(index, kProp7zExtension, &ext);
  if (hr != S_OK) return hr;
  std::wstring name = winplat::ItemPartOf(defaultName_);  // a name on disk
  if (ext && *ext) name += L"." + std::wstring(ext);
  FreeText(ext);
  *out = DuplicateText(name.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

std::wstring CItemPropertyReader::AsItemPath(const wchar_t* stored, bool backslashSeparates,
                                             bool* folderTail) const {
  std::wstring name = DecodeCharPerByteName(stored, charPerByteNames_);
  for (wchar_t& c : name) c = FromLibraryEscape(c);
  return DecodeRawName(name, backslashSeparates, folderTail);
}

bool CItemPropertyReader::BackslashSeparates(UINT32 index) {
  wchar_t* host = nullptr;
  const bool separates = GetText(index, kProp7zHostOs, &host) == S_OK && host && HostOsSeparatesWithBackslash(host);
  FreeText(host);
  return separates;
}

std::wstring CItemPropertyReader::GetHardLinkTarget(UINT32 index) {
  wchar_t* target = nullptr;
  HRESULT got;
  {
    CLocaleOfThread cLocale;
    got = GetText(index, kProp7zHardLink, &target);
  }
  std::wstring path;
  if (got == S_OK && target && *target) path = AsItemPath(target, std::wcschr(target, L'\\') && BackslashSeparates(index));
  FreeText(target);
  return path;
}

std::wstring CItemPropertyReader::GetSymbolicLinkTarget(UINT32 index) {
  wchar_t* target = nullptr;
  HRESULT got;
  {
    CLocaleOfThread cLocale;
    got = GetText(index, kProp7zSymLink, &target);
  }
  std::wstring text;
  if (got == S_OK && target) text = target;
  FreeText(target);
  if (text.empty()) ReparseLinkTarget(index, &text);
  return text;
}

namespace {

constexpr UINT32 kReparseTagSymbolicLink = 0xA000000C;
constexpr UINT32 kReparseTagMountPoint = 0xA0000003;
constexpr UINT32 kSymbolicLinkRelative = 1;

UINT32 LittleEndianAt(const BYTE* bytes, size_t at, size_t width) {
  UINT32 value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

}  // namespace

bool CItemPropertyReader::ReparseLinkTarget(UINT32 index, std::wstring* target) {
  // Asked of every item that is not a link by its mode: the interface is looked up once.
  if (!rawAsked_) {
    rawAsked_ = true;
    if (!reader_ || reader_->QueryInterface(IID_IArchiveGetRawProps, reinterpret_cast<void**>(&raw_)) != S_OK)
      raw_ = nullptr;
  }
  if (!raw_) return false;
  const void* data = nullptr;
  UINT32 size = 0, type = 0;
  if (raw_->GetRawProp(index, kProp7zNtReparse, &data, &size, &type) != S_OK || !data) return false;
  // The header: tag, length of what follows, then the names' places, which lie past the fixed
  // part (a symbolic link's flags come before its names; a junction has none).
  const BYTE* bytes = static_cast<const BYTE*>(data);
  if (size < 16) return false;
  const UINT32 tag = LittleEndianAt(bytes, 0, 4);
  if (tag != kReparseTagSymbolicLink && tag != kReparseTagMountPoint) return false;
  const size_t names = tag == kReparseTagSymbolicLink ? 20 : 16;
  if (size < names) return false;
  const bool relative = tag == kReparseTagSymbolicLink && (LittleEndianAt(bytes, 16, 4) & kSymbolicLinkRelative);
  // The name shown to users is the plain path; the substitute one is NT's (\??\C:\...).
  size_t offset = LittleEndianAt(bytes, 12, 2), length = LittleEndianAt(bytes, 14, 2);
  if (length == 0) offset = LittleEndianAt(bytes, 8, 2), length = LittleEndianAt(bytes, 10, 2);
  if (length == 0 || length % 2 || offset > size - names || length > size - names - offset) return false;
  if (!target) return true;
  std::wstring units;
  for (size_t at = names + offset; at < names + offset + length; at += 2)
    units.push_back(static_cast<wchar_t>(LittleEndianAt(bytes, at, 2)));
  std::wstring name = winplat::Utf16UnitsToWide(units.c_str());
  std::replace(name.begin(), name.end(), L'\\', L'/');
  // An absolute target (a drive, a share) is kept absolute: the link rules refuse it.
  *target = relative || name.empty() || name[0] == L'/' ? name : L"/" + name;
  return true;
}

HRESULT FillItemInfo(CItemPropertyReader& reader, UINT32 index, EngineItemInfo* record, bool* hasLastWrite) {
  if (hasLastWrite) *hasLastWrite = false;
  if (!record) return E_INVALIDARG;
  *record = EngineItemInfo{};
  record->index = index;
  UINT32 u = 0;
  UINT64 q = 0;
  FILETIME t{};
  if (reader.GetBool(index, kProp7zEncrypted, &u) == S_OK) record->encrypted = u;
  // The reparse mark is the engine's sign of a link (below): a Windows archiver's mark on a
  // file whose content it stored does not make one.
  if (reader.GetU32(index, kProp7zAttributes, &u) == S_OK) record->attributes = u & ~FILE_ATTRIBUTE_REPARSE_POINT;
  // Tar and other Unix formats give the mode apart; the records carry it the way zip does.
  if (!(record->attributes & kProp7zUnixExtension) && reader.GetU32(index, kProp7zPosixMode, &u) == S_OK) {
    record->attributes |= kProp7zUnixExtension | ((u & 0xFFFF) << 16);
    if (!(u & 0200)) record->attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (reader.GetBool(index, kProp7zIsFolder, &u) == S_OK && u == 1)
    record->attributes |= kEngineAttrFolder;
  wchar_t* text = nullptr;
  if (reader.GetText(index, kProp7zComment, &text) == S_OK) record->comment = text;
  text = nullptr;
  if (reader.GetText(index, kProp7zMethod, &text) == S_OK) record->method = text;
  text = nullptr;
  bool folderTail = false;
  if (reader.GetPath(index, &text, &folderTail) == S_OK) record->path = text;
  if (folderTail) record->attributes |= kEngineAttrFolder;
  if (reader.GetFileTime(index, kProp7zLastWriteTime, &t) == S_OK) {
    record->lastWrite = t;
    if (hasLastWrite) *hasLastWrite = true;
  }
  if (reader.GetU32(index, kProp7zCrc, &u) == S_OK) record->crc = u;
  if (reader.GetU32(index, kProp7zSubFiles, &u) == S_OK) record->subFileCount = u;
  if (reader.GetU32(index, kProp7zSubFolders, &u) == S_OK) record->subFolderCount = u;
  if (reader.GetU64(index, kProp7zSize, &q) == S_OK) record->size = q;
  if (reader.GetU64(index, kProp7zPackedSize, &q) == S_OK) record->packedSize = q;
  CPaxSparseMember sparse;
  if (ReadPaxSparseMember(record->comment, &sparse)) {
    // GNU tar names the member apart (GNUSparseFile.NNN/...) and gives the file's own name
    // and size in the records.
    record->size = sparse.realSize;
    if (!sparse.name.empty()) {
      std::wstring path = reader.ItemPathOf(sparse.name.c_str());
      if (wchar_t* own = DuplicateText(path.c_str())) {
        FreeText(record->path);
        record->path = own;
      }
    }
  }
  if (IsLhaLink(record)) {
    // The library lists it as a folder named "link|target": the name is the part before the '|'.
    wchar_t* bar = wcschr(record->path, L'|');
    *bar = L'\0';
    record->attributes &= ~kEngineAttrFolder;
    record->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    record->size = 0;
  }
  if (IsSymbolicLink(reader, index, record->attributes)) {
    // A link is never written as a file: it lists as a link, with no content of its own.
    record->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    record->size = 0;
  }
  return S_OK;
}

bool IsPaxSparseComment(const wchar_t* comment) { return comment && wcsstr(comment, L"GNU.sparse.") != nullptr; }

bool IsLhaLink(const EngineItemInfo* record) {
  // LHA on Unix stores a link as a "-lhd-" entry without data named "link|target"; no other
  // entry of that method holds a '|', which Windows and DOS names cannot.
  return record->method && wcscmp(record->method, L"-lhd-") == 0 && record->path && wcschr(record->path, L'|');
}

bool IsSymbolicLink(CItemPropertyReader& reader, UINT32 index, UINT32 attributes) {
  // Unix archivers give the mode (zip, 7z, tar, ISO Rock Ridge), and tar and ISO name the
  // target apart. A reparse mark alone is left alone: Windows archivers store the content then.
  if ((attributes & kProp7zUnixExtension) && ((attributes >> 16) & kUnixTypeMask) == kUnixTypeLink) return true;
  wchar_t* target = nullptr;
  bool named = reader.GetText(index, kProp7zSymLink, &target) == S_OK && target && *target;
  FreeText(target);
  // A WIM gives a link's reparse data apart; its content is that data, never the file's.
  return named || reader.HasReparseLink(index);
}

}  // namespace sevenzip
