/*
 * Looks up strings by key in a sorted table file. The file holds a marker, header words for count,
 * encoding and code page, an index of 32-bit record offsets, and records whose fields are each a
 * 32-bit length followed by that many bytes: the ID first, then the text. CResTableReader does the
 * bounds-checked field reads, the binary search over decoded IDs and the decoding and escape
 * expansion on top of ReadAt. CResTableFileReader supplies ReadAt through a file handle and caches
 * the encoding and code page, while CResTableMemReader reads the whole file once into memory.
 * Failures go through the thread's last error, and LoadString falls back to copying the key into
 * the caller's buffer.
 */
#include "ResTable.h"

#include <cstring>
#include <new>

#include "Trace.h"

namespace restable {

// Case-insensitive order through winplat::ToLower; when one key is a prefix of the other, the
// shorter sorts first, so "ab" < "abc". FindIndex relies on the table being sorted by this same
// order.
int CompareKeys(std::wstring_view a, std::wstring_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = winplat::ToLower(a[i]);
    wchar_t y = winplat::ToLower(b[i]);
    // Comparing as uint32_t orders by unsigned code value whatever the signedness of wchar_t.
    if (x != y) return static_cast<uint32_t>(x) < static_cast<uint32_t>(y) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Rewrites in place: the write position never passes the read position. "a\nb" with a literal
// backslash becomes a, newline, b. An unknown escape such as "\q" and a trailing backslash are
// kept as they are.
void ExpandEscapes(std::wstring* text) {
  std::wstring& s = *text;
  size_t out = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L'\\' && i + 1 < s.size()) {
      wchar_t next = s[i + 1];
      // 0 marks a character that is no known escape.
      wchar_t replaced = next == L'r' ? L'\r' : next == L'n' ? L'\n' : next == L't' ? L'\t' : 0;
      if (replaced) {
        s[out++] = replaced;
        ++i;
        continue;
      }
    }
    s[out++] = c;
  }
  s.resize(out);
}

}  // namespace restable

using namespace restable;

CResTableReader::CResTableReader(const wchar_t* path) : path_(path ? path : L"") {}

// Little endian: bytes 01 02 00 00 give 513. b[3] is widened before the shift by 24 so the shift
// is done in unsigned 32 bits.
bool CResTableReader::ReadU32(uint64_t offset, uint32_t* out) {
  uint8_t b[4];
  if (!ReadAt(offset, b, 4)) return false;
  *out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// 0 both when not ready and when the read fails, so FindIndex then searches an empty table.
uint32_t CResTableReader::GetCount() {
  if (!IsReady()) {
    SetLastError(kErrorNotReady);
    return 0;
  }
  uint32_t count = 0;
  return ReadU32(kCountOffset, &count) ? count : 0;
}

// All bits set is the failure value here, for GetCodePage below as well.
uint32_t CResTableReader::GetEncoding() {
  if (!IsReady()) {
    SetLastError(kErrorNotReady);
    return 0xFFFFFFFFu;
  }
  uint32_t value = 0;
  return ReadU32(kEncodingOffset, &value) ? value : 0xFFFFFFFFu;
}

uint32_t CResTableReader::GetCodePage() {
  if (!IsReady()) {
    SetLastError(kErrorNotReady);
    return 0xFFFFFFFFu;
  }
  uint32_t value = 0;
  return ReadU32(kCodePageOffset, &value) ? value : 0xFFFFFFFFu;
}

// 0 means failure, and callers treat any offset 0 as such.
uint32_t CResTableReader::ReadIndex(int64_t index) {
  if (!IsReady()) {
    SetLastError(kErrorNotReady);
    return 0;
  }
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An entry past the end of the file is damage, not a record.
  uint64_t at = GetIndexOffset() + 4 * static_cast<uint64_t>(index);
  uint32_t offset = 0;
  // Index 3 is read from GetIndexOffset() + 12 and must end inside the file.
  if (at + 4 > FileSize() || !ReadU32(at, &offset)) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  return offset;
}

// Walks the record's length-prefixed fields, skipping 4 + length bytes per earlier field. A record
// at 100 with a 5-byte ID has the ID at 104..108, the text length at 109 and the text from 113.
bool CResTableReader::ReadField(int64_t index, int field, std::string* out) {
  if (!IsReady()) {
    SetLastError(kErrorNotReady);
    return false;
  }
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  uint32_t offset = ReadIndex(index);
  if (offset == 0) {
    // Keeps the last error nonzero so callers reading it always find a cause.
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_DATA);
    ZB_TRACE(L"[ERROR] ReadIndex() return 0 .. error code(%d)", static_cast<int>(GetLastError()));
    return false;
  }
  const uint64_t size = FileSize();
  uint64_t at = offset;
  for (int part = 0; part <= field; ++part) {
    uint32_t length = 0;
    // Each length and the bytes it counts must lie inside the file; a damaged table must not
    // make us allocate or read past its end.
    if (at + 4 > size || !ReadU32(at, &length) || length > size - at - 4) {
      SetLastError(ERROR_INVALID_DATA);
      ZB_TRACE(L"[ERROR] record %lld of the table is damaged", static_cast<long long>(index));
      return false;
    }
    // Skips the length word itself.
    at += 4;
    if (part == field) {
      try {
        out->assign(length, '\0');
      } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        ZB_TRACE(L"[Error] memory allocation error");
        return false;
      }
      // A zero-length field needs no read and yields an empty string.
      if (length && !ReadAt(at, out->data(), length)) {
        if (GetLastError() == 0) SetLastError(ERROR_INVALID_DATA);
        ZB_TRACE(L"[ERROR] read record - ReadFile() error(%d)", static_cast<int>(GetLastError()));
        // Cleared so a failed read does not leave a zero-filled string behind.
        out->clear();
        return false;
      }
      return true;
    }
    at += length;
  }
  // Reached only when field is negative, since the loop then never runs.
  return false;
}

bool CResTableReader::ReadID(int64_t index, std::string* out) { return ReadField(index, 0, out); }

bool CResTableReader::ReadText(int64_t index, std::string* out) { return ReadField(index, 1, out); }

// Two passes of MultiByteToWideChar with the table's code page: the first, with no buffer, returns
// the character count; the second fills a string of exactly that size. Empty input succeeds with
// an empty result.
DWORD CResTableReader::ConvertAnsiToUnicode(const std::string& bytes, std::wstring* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  UINT codePage = GetCodePage();
  if (bytes.empty()) {
    out->clear();
    return 0;
  }
  // MultiByteToWideChar takes an int length.
  if (bytes.size() > 0x7FFFFFFF) return ERROR_INVALID_DATA;
  int count = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // Substitutes ERROR_INVALID_DATA when no last error is set, so a failure never returns 0, the
  // success value.
  if (count <= 0) return GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_INVALID_DATA);
  try {
    out->assign(static_cast<size_t>(count), L'\0');
  } catch (const std::bad_alloc&) {
    ZB_TRACE(L"[Error] memory allocation error");
    return ERROR_OUTOFMEMORY;
  }
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out->data(), count);
  return 0;
}

// Only kEncodingCodePage goes through the code page; every other encoding value is read as
// UTF-16LE, so 5 bytes give 2 characters.
DWORD CResTableReader::DecodeStored(const std::string& bytes, std::wstring* out) {
  if (GetEncoding() == kEncodingCodePage) return ConvertAnsiToUnicode(bytes, out);
  // UTF-16LE: an odd last byte is not part of any character.
  *out = winplat::Utf16LeToWide(bytes.data(), bytes.size() / 2);
  return 0;
}

// Binary search over the sorted IDs, reading and decoding one record per probe. Signed bounds let
// a count of 0 give hi = -1, which skips the loop and ends in ERROR_NOT_FOUND.
int64_t CResTableReader::FindIndex(const wchar_t* key) {
  if (!key) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!IsReady()) {
    SetLastError(kErrorNotReady);
    return -1;
  }
  std::wstring_view wanted(key);
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(GetCount()) - 1;
  std::string stored;
  std::wstring storedKey;
  while (hi >= lo) {
    // Same midpoint as (lo + hi) / 2, without adding the two bounds.
    int64_t mid = lo + (hi - lo) / 2;
    if (!ReadID(mid, &stored)) {
      ZB_TRACE(L"[ERROR] ReadID() returned error(%d)", static_cast<int>(GetLastError()));
      return -1;
    }
    DWORD error = DecodeStored(stored, &storedKey);
    if (error != 0) {
      ZB_TRACE(L"[ERROR] ConvertAnsiToUnicode() returned error(%d)", static_cast<int>(error));
      SetLastError(error);
      return -1;
    }
    int order = CompareKeys(wanted, storedKey);
    if (order < 0)
      hi = mid - 1;
    else if (order > 0)
      lo = mid + 1;
    else
      return mid;
  }
  // Not in the table: say so, rather than leaving a last error that may be 0.
  SetLastError(ERROR_NOT_FOUND);
  return -1;
}

namespace {

// Copies at most characters - 1 and always terminates, so characters must be at least 1: "hello"
// into 4 gives "hel".
void CopyCut(const std::wstring_view text, wchar_t* buffer, uint32_t characters) {
  size_t n = text.size() < characters - 1 ? text.size() : characters - 1;
  if (n) std::memcpy(buffer, text.data(), n * sizeof(wchar_t));
  buffer[n] = L'\0';
}

}  // namespace

// Returns 0 with the expanded text in buffer. On any failure it returns an error code and leaves
// the key, cut to fit, in buffer.
DWORD CResTableReader::LoadString(const wchar_t* key, wchar_t* buffer, uint32_t characters) {
  if (!key || !buffer || characters == 0) return ERROR_INVALID_PARAMETER;
  int64_t index = FindIndex(key);
  if (index < 0) {
    DWORD error = GetLastError();
    CopyCut(key, buffer, characters);
    return error ? error : static_cast<DWORD>(ERROR_NOT_FOUND);
  }
  std::string stored;
  if (!ReadText(index, &stored)) {
    CopyCut(key, buffer, characters);
    // Any failure to read the text is reported as ERROR_NOT_FOUND.
    return ERROR_NOT_FOUND;
  }
  std::wstring text;
  DWORD error = DecodeStored(stored, &text);
  if (error != 0) {
    ZB_TRACE(L"[ERROR] ConvertAnsiToUnicode() returned error(%d)", static_cast<int>(error));
    CopyCut(key, buffer, characters);
    return error;
  }
  // Escapes are expanded after decoding, so they apply to the decoded characters.
  ExpandEscapes(&text);
  CopyCut(text, buffer, characters);
  return 0;
}

// ---- The file reader ----

HANDLE CResTableFileReader::InitializeFile() {
  // Closing first drops any earlier handle and the cached encoding and code page before a new
  // open.
  Close();
  HANDLE file = CreateFileW(Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    ZB_TRACE(L"[ERROR] CreateFile() returned error(%d)", static_cast<int>(error));
    // Restores the code captured before tracing, so it is what callers see.
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  LARGE_INTEGER size{};
  char marker[kMarkerSize];
  DWORD read = 0;
  // A file shorter than the marker fails the read count and is rejected the same way as a wrong
  // marker.
  if (!GetFileSizeEx(file, &size) ||
      !ReadFile(file, marker, kMarkerSize, &read, nullptr) || read != kMarkerSize ||
      std::memcmp(marker, kMarker, kMarkerSize) != 0) {
    ZB_TRACE(L"[ERROR] Invalid file version...");
    CloseHandle(file);
    SetLastError(kErrorBadVersion);
    return INVALID_HANDLE_VALUE;
  }
  file_ = file;
  // size_ bounds every later ReadAt.
  size_ = static_cast<uint64_t>(size.QuadPart);
  return file_;
}

// -1 in encoding_ and codePage_ means not yet read.
void CResTableFileReader::Close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  size_ = 0;
  encoding_ = codePage_ = -1;
}

bool CResTableFileReader::ReadAt(uint64_t offset, void* out, uint32_t size) {
  // offset is checked first, so size_ - offset cannot wrap: with size_ 100, offset 98 and size 4,
  // 4 > 2 refuses the read.
  if (offset > size_ || size > size_ - offset) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return false;
  if (!ReadFile(file_, out, size, &read, nullptr)) {
    ZB_TRACE(L"[Error] ReadFile error(%d)", static_cast<int>(GetLastError()));
    return false;
  }
  // A short read counts as end of file.
  if (read != size) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

// The value is cached only while ready, so a failure value read when not ready is never
// remembered.
uint32_t CResTableFileReader::GetEncoding() {
  if (encoding_ < 0) {
    uint32_t value = CResTableReader::GetEncoding();
    if (IsReady()) encoding_ = value;
    return value;
  }
  return static_cast<uint32_t>(encoding_);
}

uint32_t CResTableFileReader::GetCodePage() {
  if (codePage_ < 0) {
    uint32_t value = CResTableReader::GetCodePage();
    if (IsReady()) codePage_ = value;
    return value;
  }
  return static_cast<uint32_t>(codePage_);
}

// ---- The memory reader ----

DWORD CResTableMemReader::Load() {
  // A null constructor path becomes empty and leaves the reader not ready.
  if (Path().empty()) return kErrorNotReady;
  // Loads once; a second call leaves the first image in place.
  if (loaded_) return ERROR_ALREADY_EXISTS;
  HANDLE file = CreateFileW(Path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    ZB_TRACE(L"[ERROR] CreateFile() error...(%d)", static_cast<int>(error));
    return error;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    DWORD error = GetLastError();
    CloseHandle(file);
    return error;
  }
  // One read of the whole file; a table is small, and one larger than a read can take is
  // not one of ours.
  if (size.QuadPart > 0x7FFFFFFF) {
    // The check keeps the size within what the single DWORD-sized read below can take.
    CloseHandle(file);
    ZB_TRACE(L"[ERROR] Invalid file version...");
    return kErrorBadVersion;
  }
  std::string image;
  try {
    image.assign(static_cast<size_t>(size.QuadPart), '\0');
  } catch (const std::bad_alloc&) {
    CloseHandle(file);
    ZB_TRACE(L"[ERROR] memory alloc error...");
    return ERROR_OUTOFMEMORY;
  }
  DWORD read = 0;
  BOOL ok = ReadFile(file, image.data(), static_cast<DWORD>(image.size()), &read, nullptr);
  DWORD error = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (!ok || read != image.size()) {
    // A read that succeeds but comes up short is reported as end of file.
    if (error == 0) error = ERROR_HANDLE_EOF;
    ZB_TRACE(L"[Error] ReadFile() error(%d)", static_cast<int>(error));
    return error;
  }
  // The marker check is left to LoadImage, so both ways in validate alike.
  return LoadImage(std::move(image));
}

// Also takes a caller-supplied image directly; it is kept only when it begins with the marker.
DWORD CResTableMemReader::LoadImage(std::string image) {
  if (loaded_) return ERROR_ALREADY_EXISTS;
  if (image.size() < kMarkerSize || std::memcmp(image.data(), kMarker, kMarkerSize) != 0) {
    ZB_TRACE(L"[ERROR] Invalid file version...");
    return kErrorBadVersion;
  }
  // loaded_ is set only after the marker check passes, so a rejected image can be followed by
  // another attempt.
  image_ = std::move(image);
  loaded_ = true;
  return 0;
}

bool CResTableMemReader::ReadAt(uint64_t offset, void* out, uint32_t size) {
  // The same wrap-free bounds check as the file reader, against the image size.
  if (offset > image_.size() || size > image_.size() - offset) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  std::memcpy(out, image_.data() + offset, size);
  return true;
}
