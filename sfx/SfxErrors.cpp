/*
 * Provides the self-extractor's localized strings, its error texts, a growable list of error
 * records, and small path and file helpers built on the SfxOs layer. Strings sit in packed
 * NUL-separated tables, with each entry a Korean text followed by its English one. SfxPickText
 * chooses between the two using the locale taken from the environment. Codes with bit 0x20000000
 * set map to names in an own table, and names map to string ids 112 to 121; SfxGetErrorText chains
 * SfxFormatSystemError and then LoadErrorMessage. Text outputs go through CopyText, which cuts to
 * the caller's buffer and terminates whenever the size is nonzero.
 */
#include "SfxErrors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Containers.h"
#include "core/Conversions.h"
#include "core/SfxOs.h"

// ---- string table

// Ids of the table, and their texts in the same order: Korean, as the stub's own resources, then
// English for every other language. Kept without pointers, so that they cost the stub no
// relocations.
static const UInt16 kStringIds[] = {
    107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 129,
    130, 131, 132, 133};
// The id at place i owns pieces 2*i (Korean) and 2*i+1 (English), so adding an id means adding
// both texts at the matching place, or every later lookup shifts.
static const char kStringTexts[] =
    "%s 압축풀기 - Corvel Tazlo 2.0\0" "%s Extract - Corvel Tazlo 2.0\0"
    "오류: %u\0" "Errors: %u\0"
    "(전체 파일: %u)\0" "(all files: %u)\0"
    "내용\0" "Message\0"
    "이름\0" "Name\0"
    "지원하지 않는 압축형식입니다.\0" "The archive format is not supported.\0"
    "초기화 에러\0" "Initialization error\0"
    "압축 파일이 열리지 않았습니다.\0" "The archive could not be opened.\0"
    "압축 해제만 가능한 형식입니다.\0" "This format can only be extracted.\0"
    "잘못된 데이터입니다.\0" "The data is damaged.\0"
    "보안 설정으로 압축을 해제할 수 없습니다.\0" "Not extracted: the security settings forbid it.\0"
    "사용자가 작업을 취소하였습니다.\0" "The user cancelled the operation.\0"
    "잘못된 비밀번호입니다.\0" "The password is wrong.\0"
    "CRC 에러\0" "CRC error\0"
    "알 수 없는 에러입니다.\0" "Unknown error.\0"
    "Corvel Tazlo 2.0\0" "Corvel Tazlo 2.0\0"
    "잘못된 경로입니다. 다시 입력하십시오.\0" "The path is not valid. Type it again.\0"
    "압축풀기 - Corvel Tazlo 2.0\0" "Extract - Corvel Tazlo 2.0\0"
    "자동 풀림 EXE - Corvel Tazlo 2.0\0" "Self-extractor - Corvel Tazlo 2.0\0"
    "파일 보호 - Corvel Tazlo 2.0\0" "Password - Corvel Tazlo 2.0\0"
    "중복 파일 확인 - Corvel Tazlo 2.0\0" "File exists - Corvel Tazlo 2.0\0"
    "오류 정보 - Corvel Tazlo 2.0\0" "Errors - Corvel Tazlo 2.0\0"
    ;

// The locale is the first nonempty value of LC_ALL, LC_MESSAGES or LANG. Example: LANG=ko_KR.UTF-8
// with LANGUAGE unset gives true, but LANGUAGE=en:ko gives false even then.
bool SfxKoreanTexts() {
  // The messages' locale as the C library takes it; C and POSIX name no language.
  static const char *const kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  const char *locale = nullptr;
  for (const char *name : kVariables) {
    locale = getenv(name);
    if (locale != nullptr && locale[0] != 0) break;
  }
  // When no variable is set, the loop leaves locale holding LANG's value, so both null and empty
  // are checked here.
  if (locale == nullptr || locale[0] == 0 || strcmp(locale, "POSIX") == 0) return false;
  // Both C and C.UTF-8 count as naming no language.
  if (locale[0] == 'C' && (locale[1] == 0 || locale[1] == '.')) return false;
  // GNU's list of preferred languages: the first that the stub carries decides.
  for (const char *p = getenv("LANGUAGE"); p != nullptr && *p != 0;) {
    if (strncmp(p, "ko", 2) == 0) return true;
    if (strncmp(p, "en", 2) == 0) return false;
    // Entries are colon-separated and only their first two letters are compared, so en_US matches
    // en. When no colon remains, p becomes null and the loop ends.
    p = strchr(p, ':');
    if (p != nullptr) p++;
  }
  // If LANGUAGE has no ko or en entry, the locale's prefix decides: ko_KR gives true and de_DE
  // gives false.
  return strncmp(locale, "ko", 2) == 0;
}

const char *SfxPickText(const char *pairs, int index) {
  // Skips 2*index pieces, plus one more for English; index 3 in English skips 7 strings. index
  // must name a pair present in pairs, because the walk does not stop at the table's end.
  int skip = 2 * index + (SfxKoreanTexts() ? 0 : 1);
  const char *text = pairs;
  for (; skip > 0; skip--) text += strlen(text) + 1;
  return text;
}

// Copies with the terminator, cut to the buffer.
static void CopyText(WChar *dest, UInt32 size, const WChar *src, int len = -1) {
  // A zero size writes nothing, not even a terminator.
  if (size == 0) return;
  if (len < 0) len = MyStringLen(src);
  UInt32 n = (UInt32)len;
  // n is capped so that the terminator always fits: size 4 with abcdef gives abc.
  if (n > size - 1) n = size - 1;
  memmove(dest, src, n * sizeof(WChar));
  dest[n] = 0;
}

static void AppendText(WChar *dest, UInt32 size, const WChar *src) {
  const UInt32 len = (UInt32)MyStringLen(dest);
  // The room size-len includes the terminator's slot. If dest already reaches size, it is left as
  // it is.
  if (len < size) CopyText(dest + len, size - len, src);
}

// An ASCII or UTF-8 text into the caller's UTF-16 buffer, cut to it.
static void CopyUtf8(WChar *dest, UInt32 size, const char *src) {
  UString text;
  ConvertUTF8ToUnicode(AString(src), text);
  CopyText(dest, size, text, text.Length());
}

// A linear search of kStringIds, where place i selects the i-th text pair. An unknown id such as
// 124 leaves an empty string and returns false.
bool SfxLoadString(UInt32 id, WChar *buffer, UInt32 size) {
  if (buffer == nullptr || size == 0) return false;
  for (unsigned i = 0; i < sizeof(kStringIds) / sizeof(kStringIds[0]); i++)
    if (kStringIds[i] == id) {
      CopyUtf8(buffer, size, SfxPickText(kStringTexts, (int)i));
      return true;
    }
  buffer[0] = 0;
  return false;
}

// ---- error texts

// The error names, one after the other; the first ten have the strings 112 to 121, in order.
static const char kErrorNames[] =
    "ERROR_MSG_NOT_SUPPORT_FORMAT\0" "ERROR_MSG_INITIALIZE\0" "ERROR_MSG_NO_OPEN_ARCHIVE\0"
    "ERROR_MSG_NOT_SUPPORT_UPDATE\0" "ERROR_MSG_INVALID_DATA\0" "ERROR_MSG_SKIP_BY_SECURITY\0"
    "ERROR_MSG_USER_CANCEL\0" "ERROR_MSG_INVALID_PASSWORD\0" "ERROR_MSG_CRC\0" "ERROR_MSG_UNKNOWN\0"
    "ERROR_MSG_CANNOT_OPEN\0";
// Only the first ten names have strings. ERROR_MSG_CANNOT_OPEN, the eleventh, finds no match in
// LoadErrorMessage and so gets the unknown-error text.
enum { kErrorNamesWithText = 10, kFirstErrorString = 112 };

// The own codes and their names (by place in the list above), searched in this order.
static const struct {
  UInt32 Code;
  Byte Name;
} kCodeNames[] = {
    {0x20001001, 0}, {0x20001002, 1}, {0x20001003, 1}, {0x20001004, 1}, {0x20001005, 2},
    {0x20001006, 10}, {0x20001007, 3}, {0x20001008, 4}, {0x20002001, 5}, {0x20003002, 1},
    {0x20004000, 6}, {0x20004001, 7}, {0x20004002, 8}, {0x20004003, 4}, {0x20001000, 9},
};

static const char *ErrorName(int index) {
  const char *name = kErrorNames;
  // Works like SfxPickText without the language step: index 10 skips ten names and lands on
  // ERROR_MSG_CANNOT_OPEN.
  for (; index > 0; index--) name += strlen(name) + 1;
  return name;
}

UInt32 SfxFormatSystemError(UInt32 code, WChar *buffer, UInt32 size, Int32 *own) {
  if (buffer == nullptr || size == 0 || own == nullptr) return SFX_BAD_ARGUMENT;
  // Own codes get their name from kCodeNames and set *own to 1. An own code missing from the table
  // leaves the buffer untouched, which is why SfxGetErrorText zero-fills its buffer first.
  if (code & 0x20000000) {
    for (const auto &e : kCodeNames)
      if (e.Code == code) {
        CopyUtf8(buffer, size, ErrorName(e.Name));
        break;
      }
    *own = 1;
  } else {
    const UString text = SfxSystemErrorText(code);
    CopyText(buffer, size, text, text.Length());
    *own = 0;
  }
  // System texts may end with a line break; trimming it gives a single-line message.
  SfxTrimLineEnd(buffer, size);
  return SFX_OK;
}

UInt32 LoadErrorMessage(UInt32 code, const WChar *errorName, WChar *buffer, UInt32 size) {
  if (buffer == nullptr || size == 0) return SFX_BAD_ARGUMENT;
  // 121 is the unknown-error text. A case-insensitive match at place i gives 112+i, so
  // ERROR_MSG_INVALID_DATA at place 4 gives 116.
  UInt32 id = 121;
  if (errorName != nullptr)
    for (int i = 0; i < kErrorNamesWithText; i++) {
      // 32 units hold the longest of the ten names, which is 28 characters, together with its
      // terminator.
      WChar name[32];
      CopyUtf8(name, 32, ErrorName(i));
      if (StringCompareNoCaseW(errorName, name) == 0) {
        id = kFirstErrorString + (UInt32)i;
        break;
      }
    }
  SfxLoadString(id, buffer, size);
  if (id == 121) {
    // Always 8 upper-case digits, whatever the width of a pointer.
    char hex[16];
    // Code 0x20001006 maps to CANNOT_OPEN, finds no match, and ends up as the unknown text
    // followed by (0x20001006): 12 characters plus the terminator.
    snprintf(hex, sizeof(hex), "(0x%08X)", (unsigned)code);
    WChar whex[16];
    int i = 0;
    // The hex text is ASCII, so widening each byte converts it directly to UTF-16.
    for (; hex[i] != 0; i++) whex[i] = (WChar)hex[i];
    whex[i] = 0;
    AppendText(buffer, size, whex);
  }
  return SFX_OK;
}

UInt32 SfxGetErrorText(UInt32 code, WChar *buffer, UInt32 size) {
  Int32 own = 0;
  WChar name[256] = {0};
  // The code is first formatted into a local 256-unit name. An own code then turns that name into
  // a localized message, while a system text is copied as it is.
  const UInt32 res = SfxFormatSystemError(code, name, 256, &own);
  if (res != SFX_OK) return res;
  if (own) return LoadErrorMessage(code, name, buffer, size);
  if (buffer == nullptr || size == 0) return SFX_BAD_ARGUMENT;
  CopyText(buffer, size, name);
  return SFX_OK;
}

// ---- error list

HRESULT CSfxErrorList::Add(Int32 code, const WChar *name) {
  if (_count == _capacity) {
    // Capacity doubles starting from 1. The limit keeps the pointer array's byte count within 31
    // bits, and the comparison with the old capacity catches a doubling that wraps.
    const UInt32 newCapacity = _capacity == 0 ? 1 : _capacity * 2;
    if (newCapacity < _capacity || newCapacity > 0x7FFFFFFFu / sizeof(void *)) return E_OUTOFMEMORY;
    void *p = realloc(_items, newCapacity * sizeof(CSfxErrorRecord *));
    if (p == nullptr) return E_OUTOFMEMORY;
    _items = (CSfxErrorRecord **)p;
    _capacity = newCapacity;
  }
  // Each record and its name are separate heap blocks that Clear frees. An empty name is stored as
  // null, which GetName reports as an empty string.
  CSfxErrorRecord *record = (CSfxErrorRecord *)malloc(sizeof(CSfxErrorRecord));
  if (record == nullptr) return E_OUTOFMEMORY;
  record->Code = code;
  record->Name = nullptr;
  if (name != nullptr && name[0] != 0) {
    const size_t len = (size_t)MyStringLen(name);
    record->Name = (WChar *)malloc((len + 1) * sizeof(WChar));
    if (record->Name == nullptr) {
      // If the name copy fails, the record is freed and _count stays unchanged, so no half-built
      // record is counted.
      free(record);
      return E_OUTOFMEMORY;
    }
    memcpy(record->Name, name, (len + 1) * sizeof(WChar));
  }
  _items[_count++] = record;
  return S_OK;
}

UInt32 CSfxErrorList::GetSecondNumber(Int32 *value) const {
  if (value == nullptr) return SFX_BAD_ARGUMENT;
  *value = _secondNumber;
  return SFX_OK;
}

UInt32 CSfxErrorList::GetCode(UInt32 index, Int32 *code) const {
  if (code == nullptr || index >= _count) return SFX_BAD_ARGUMENT;
  // A null slot yields SFX_NO_DATA instead of a code.
  if (_items[index] == nullptr) return SFX_NO_DATA;
  *code = _items[index]->Code;
  return SFX_OK;
}

UInt32 CSfxErrorList::GetName(UInt32 index, WChar *buffer, UInt32 size) const {
  if (buffer == nullptr || size == 0 || index >= _count) return SFX_BAD_ARGUMENT;
  if (_items[index] == nullptr) return SFX_NO_DATA;
  CopyText(buffer, size, _items[index]->Name ? _items[index]->Name : u"");
  return SFX_OK;
}

UInt32 CSfxErrorList::GetMessage(UInt32 index, WChar *buffer, UInt32 size, Int32 *own) const {
  if (buffer == nullptr || size == 0 || own == nullptr || index >= _count) return SFX_BAD_ARGUMENT;
  if (_items[index] == nullptr) return SFX_NO_DATA;
  // Own codes yield their bare name here, not the localized message that SfxGetErrorText builds.
  return SfxFormatSystemError((UInt32)_items[index]->Code, buffer, size, own);
}

void CSfxErrorList::Clear() {
  // Each name is freed before its record, and then the array. Resetting the counts lets the next
  // Add start again from capacity 1.
  for (UInt32 i = 0; i < _count; i++) {
    if (_items[i] != nullptr) free(_items[i]->Name);
    free(_items[i]);
  }
  free(_items);
  _items = nullptr;
  _count = _capacity = 0;
}

// ---- paths, files and texts

void SfxTrimLineEnd(WChar *text, UInt32 size) {
  if (text == nullptr || size == 0) return;
  // The length scan stops at size, so a buffer without a terminator is read no further than its
  // end. Example: Access denied. followed by CR LF becomes Access denied.
  UInt32 len = 0;
  while (len < size && text[len] != 0) len++;
  while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) text[--len] = 0;
}

void SfxGetFolderPart(const WChar *path, WChar *out, UInt32 size) {
  if (path == nullptr || out == nullptr || size == 0) return;
  int last = -1;
  for (int i = 0; path[i] != 0; i++)
    if (path[i] == '/' || path[i] == '\\') last = i;
  // With no separator, or with one only at place 0, out is left untouched: /a writes nothing,
  // while /a/b gives /a.
  if (last <= 0) return;
  CopyText(out, size, path, last);
}

void SfxGetFileNamePart(const WChar *path, WChar *out, UInt32 size) {
  if (path == nullptr || out == nullptr || size == 0) return;
  int last = -1;
  // Only / counts here, so a\b is copied whole. With no slash, last stays -1 and the whole path is
  // copied.
  for (int i = 0; path[i] != 0; i++)
    if (path[i] == '/') last = i;
  CopyText(out, size, path + last + 1);
}

void SfxJoinPath(WChar *out, UInt32 size, const WChar *folder, const WChar *name) {
  if (out == nullptr || size == 0) return;
  UString s(folder ? folder : u"");
  if (name != nullptr && name[0] != 0) {
    // One / goes between a nonempty folder and the name unless the folder already ends with one,
    // so x/ plus y gives x/y. A null or empty name copies the folder alone.
    if (!s.IsEmpty() && s.Back() != '/') s += u'/';
    s += name;
  }
  CopyText(out, size, s, s.Length());
}

void SfxGetModuleFolder(WChar *out, UInt32 size) {
  const UString path = SfxOsGetModulePath();
  SfxGetFolderPart(path, out, size);
}

bool SfxPathExists(const WChar *path) {
  if (path == nullptr) return false;
  // Readable attributes mean the path exists. Failures other than not-found fall through to
  // opening the file.
  if (SfxOsGetFileAttributes(path) != SFX_INVALID_FILE_ATTRIBUTES) return true;
  const UInt32 err = SfxGetLastError();
  if (err == SFX_ERROR_FILE_NOT_FOUND || err == SFX_ERROR_PATH_NOT_FOUND) return false;
  // Not visible (for example no permission on a parent): ask about the name itself.
  FILETIME dummy;
  return SfxGetFileTimes(path, &dummy, nullptr, nullptr) == SFX_OK;
}

UInt32 SfxCreateFolder(const WChar *path, UStringVector *made) {
  if (path == nullptr || path[0] == 0) return SFX_BAD_ARGUMENT;
  UString s(path);
  // Every parent first, then the folder itself.
  for (int i = 1; i <= s.Length(); i++) {
    if (i < s.Length() && s[i] != '/') continue;
    const UString part = s.Left(i);
    if (SfxOsCreateDirectory(part)) {
      // Only folders created by this call are recorded, so existing parents stay out of made.
      if (made != nullptr) made->Add(part);
    } else {
      const UInt32 err = SfxGetLastError();
      if (err != SFX_ERROR_ALREADY_EXISTS && err != SFX_ERROR_FILE_EXISTS) return err;
      // A final folder that already exists counts as success.
      if (i == s.Length()) return SFX_OK;
    }
  }
  return SFX_OK;
}

UInt32 SfxDeleteFile(const WChar *path) {
  if (path == nullptr) return SFX_BAD_ARGUMENT;
  // Attributes are reset first so that a read-only file can be removed. The result of that reset
  // is ignored, and only the delete's error is returned.
  SfxOsSetFileAttributes(path, SFX_FILE_ATTRIBUTE_NORMAL);
  if (!SfxOsDeleteFile(path)) return SfxGetLastError();
  return SFX_OK;
}

UInt32 SfxClearAttributes(const WChar *path, UInt32 bits) {
  if (path == nullptr) return SFX_BAD_ARGUMENT;
  const UInt32 attributes = SfxOsGetFileAttributes(path);
  if (attributes == SFX_INVALID_FILE_ATTRIBUTES) return SfxGetLastError();
  // Only the given bits are removed; the other attribute bits are kept.
  if (!SfxOsSetFileAttributes(path, attributes & ~bits)) return SfxGetLastError();
  return SFX_OK;
}

UInt32 SfxGetFileTimes(const WChar *path, FILETIME *write, FILETIME *creation, FILETIME *access) {
  if (path == nullptr) return SFX_BAD_ARGUMENT;
  const int fd = SfxOsOpenFile(path, SFX_GENERIC_READ, SFX_OPEN_EXISTING);
  if (fd < 0) return SfxGetLastError();
  // The OS call takes creation, access and write in that order, unlike this function's parameters.
  const bool ok = SfxOsGetFileTime(fd, creation, access, write);
  // The error is taken before closing, so the close cannot overwrite it.
  const UInt32 err = ok ? SFX_OK : SfxGetLastError();
  SfxOsCloseFile(fd);
  return err;
}

UInt32 SfxGetFileSize(const WChar *path, UInt64 *size) {
  if (path == nullptr || size == nullptr) return SFX_BAD_ARGUMENT;
  const int fd = SfxOsOpenFile(path, SFX_GENERIC_READ, SFX_OPEN_EXISTING);
  if (fd < 0) return SfxGetLastError();
  const bool ok = SfxOsGetLength(fd, size);
  const UInt32 err = ok ? SFX_OK : SfxGetLastError();
  SfxOsCloseFile(fd);
  return err;
}

void SfxFormatFileTime(const FILETIME *time, WChar *out, UInt32 size) {
  if (time == nullptr || out == nullptr || size == 0) return;
  FILETIME local;
  SfxFileTimeToLocalFileTime(time, &local);
  UInt16 dosDate, dosTime;
  char text[64];
  // The local date as year-month-day and the time without seconds.
  const UInt64 v = ((UInt64)local.dwHighDateTime << 32) | local.dwLowDateTime;
  // v counts 100-nanosecond ticks, so dividing by 10,000,000 gives seconds. The hour and minute
  // come from these seconds taken modulo a day and an hour.
  const UInt64 secs = v / 10000000;
  if (SfxFileTimeToDosDateTime(&local, &dosDate, &dosTime)) {
    // The date comes from the DOS fields: year 1980 plus bits 9 to 15, month from bits 5 to 8, day
    // from bits 0 to 4.
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u", 1980u + (dosDate >> 9), (dosDate >> 5) & 0xFu,
             dosDate & 0x1Fu, (unsigned)((secs / 3600) % 24), (unsigned)((secs / 60) % 60));
  } else {
    // When the DOS conversion fails, the raw second count is printed instead.
    snprintf(text, sizeof(text), "%llu", (unsigned long long)secs);
  }
  WChar wtext[64];
  int i = 0;
  for (; text[i] != 0; i++) wtext[i] = (WChar)text[i];
  wtext[i] = 0;
  CopyText(out, size, wtext);
}

// Paths of 260 units or more count as long.
bool SfxIsLongPath(const WChar *path) { return path != nullptr && MyStringLen(path) >= 260; }

UInt32 SfxMakeUniqueFileName(const WChar *path, WChar *out, UInt32 size) {
  if (path == nullptr || path[0] == 0 || out == nullptr || size == 0) return SFX_BAD_ARGUMENT;
  const UString s(path);
  const int slash = s.ReverseFind(u'/');
  const UString folder = s.Left(slash + 1);
  UString name = s.Mid(slash + 1);
  UString ext;
  const int dot = name.ReverseFind(u'.');
  // A dot at place 0 stays part of the name, so .cfg gets no extension. The number goes before the
  // extension: d/a.txt is tried as d/a(2).txt, then d/a(3).txt, and so on.
  if (dot > 0) {
    ext = name.Mid(dot);
    name = name.Left(dot);
  }
  // The loop ends when counter wraps to 0, and the function then gives up with SFX_BAD_ARGUMENT.
  for (UInt32 counter = 2; counter != 0; counter++) {
    WChar number[16];
    char digits[16];
    snprintf(digits, sizeof(digits), "(%u)", (unsigned)counter);
    int i = 0;
    for (; digits[i] != 0; i++) number[i] = (WChar)digits[i];
    number[i] = 0;
    UString candidate = folder + name;
    candidate += number;
    candidate += ext;
    if (!SfxPathExists(candidate)) {
      // A free candidate that is too long for out is reported rather than cut, since a cut name
      // could name a different file.
      if ((UInt32)candidate.Length() >= size) return SFX_BUFFER_TOO_SMALL;
      CopyText(out, size, candidate, candidate.Length());
      return SFX_OK;
    }
  }
  return SFX_BAD_ARGUMENT;
}

void SfxCompactPath(const WChar *path, WChar *out, UInt32 size, UInt32 maxChars) {
  if (path == nullptr || out == nullptr || size == 0) return;
  const UInt32 len = (UInt32)MyStringLen(path);
  // Paths within maxChars, or any path when maxChars is below 5, are copied whole.
  if (len <= maxChars || maxChars < 5) {
    CopyText(out, size, path);
    return;
  }
  // Keep the start and the file name end, joined by "...".
  const UInt32 tail = (maxChars - 3) / 2 + (maxChars - 3) % 2;
  const UInt32 head = maxChars - 3 - tail;
  UString s(path, (int)head);
  s += u"...";
  s += path + (len - tail);
  CopyText(out, size, s, s.Length());
}
