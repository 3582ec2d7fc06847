/*
 * Keeps the errors that the engine reports during an operation and turns a result code into text
 * for display. The engine calls the Add variants on CErrorListImpl, and each entry takes a copy of
 * the context set last by SetContext. The front end then reads entries back by index into
 * fixed-size buffers, cut to fit and always terminated. GetMessage hands an entry's code to
 * FormatSystemError. That function either finds the code in kErrorNames and returns the row's
 * string key, or asks the system for its own text, and tells the caller which through isKey.
 */
#include "ErrorList.h"

#include <cwchar>
#include <new>

#include "VeskRecords.h"
#include "winplat.h"

namespace {

struct ErrorNameRow {
  EngineResult code;
  const wchar_t* key;
};

// Searched from the top; the first row with the code gives the key. Rows from 0x49 on are
// extraction-library numbers, reached only through codes that carry kEngineLibraryErrorBit.
const ErrorNameRow kErrorNames[] = {
    {0x20001001, L"ERROR_MSG_NOT_SUPPORT_FORMAT"},
    {0x20001002, L"ERROR_MSG_INITIALIZE"},
    {0x20001003, L"ERROR_MSG_INITIALIZE"},
    {0x20001004, L"ERROR_MSG_INITIALIZE"},
    {0x20001005, L"ERROR_MSG_NO_OPEN_ARCHIVE"},
    {0x20001006, L"ERROR_MSG_CANNOT_OPEN"},
    {0x20001007, L"ERROR_MSG_NOT_SUPPORT_UPDATE"},
    {0x20001008, L"ERROR_MSG_INVALID_DATA"},
    {0x20002001, L"ERROR_MSG_SKIP_BY_SECURITY"},
    {0x20003002, L"ERROR_MSG_INITIALIZE"},
    {0x20004000, L"ERROR_MSG_USER_CANCEL"},
    {0x20004001, L"ERROR_MSG_INVALID_PASSWORD"},
    {0x20004002, L"ERROR_MSG_CRC"},
    {0x20004003, L"ERROR_MSG_INVALID_DATA"},
    {0x20001000, L"ERROR_MSG_UNKNOWN"},
    // The extraction library's own codes.
    {VESK_E_UNKNOWN_FORMAT, L"ERROR_MSG_NOT_SUPPORT_FORMAT"},
    {0x301, L"ERROR_MSG_NOT_SUPPORT_FORMAT"},
    {VESK_E_UNSUPPORTED, L"ERROR_MSG_NOT_SUPPORT_FORMAT"},
    {VESK_E_HEADER, L"ERROR_MSG_NOT_SUPPORT_FORMAT"},
    {VESK_E_WRONG_PASSWORD, L"ERROR_MSG_INVALID_PASSWORD"},
    {VESK_E_NO_PASSWORD, L"ERROR_MSG_INVALID_PASSWORD"},
    // Every other code the library's readers give, so that none shows as an unknown error.
    {VESK_E_OPEN, L"ERROR_MSG_CANNOT_OPEN"},
    {VESK_E_DIRECTORY, L"ERROR_MSG_BROKEN_HEADER"},
    {VESK_E_NAME_REFUSED, L"ERROR_MSG_INVALID_NAME"},
    {VESK_E_NAME_READ, L"ERROR_MSG_INVALID_NAME"},
    {VESK_E_ZIP_EXTRA_MEMORY, L"ERROR_MSG_NO_MEMORY"},
    {VESK_E_ZIP_EXTRA, L"ERROR_MSG_BROKEN_HEADER"},
    {VESK_E_ZIP_CENTRAL, L"ERROR_MSG_BROKEN_HEADER"},
    {VESK_E_ZIP_CENTRAL_MEMORY, L"ERROR_MSG_NO_MEMORY"},
    {VESK_E_ZIP_COMMENT_MEMORY, L"ERROR_MSG_NO_MEMORY"},
    {VESK_E_ZIP_END_RECORD, L"ERROR_MSG_BROKEN_HEADER"},
    {19, L"ERROR_MSG_NO_MEMORY"},  // no memory for a solid block
    {VESK_E_READ, L"ERROR_MSG_READ"},
    {VESK_E_DATA, L"ERROR_MSG_INVALID_DATA"},
    {VESK_E_CANCELLED, L"ERROR_MSG_USER_CANCEL"},
    {VESK_E_CRC, L"ERROR_MSG_CRC"},
    {VESK_E_METHOD, L"ERROR_MSG_NOT_SUPPORT_METHOD"},
    {VESK_E_WRITE, L"ERROR_MSG_WRITE"},
    {VESK_E_CREATE, L"ERROR_MSG_CREATE"},
    {VESK_E_BZIP2_DATA, L"ERROR_MSG_INVALID_DATA"},
    {VESK_E_DATA_OTHER, L"ERROR_MSG_INVALID_DATA"},
    {VESK_E_REOPEN, L"ERROR_MSG_WRITE"},
    {VESK_E_INDEX, L"ERROR_MSG_NO_ITEM"},
    {VESK_E_LZMA_PROPS, L"ERROR_MSG_INVALID_DATA"},
    {VESK_E_LZMA_INIT, L"ERROR_MSG_INVALID_DATA"},
    {VESK_E_SET_SIZE, L"ERROR_MSG_WRITE"},
    {VESK_E_SIZE_MISMATCH, L"ERROR_MSG_INVALID_DATA"},
    {VESK_E_NEXT_VOLUME, L"ERROR_MSG_NEXT_VOLUME"},
    {VESK_E_NOT_OPEN, L"ERROR_MSG_NO_OPEN_ARCHIVE"},
    {VESK_E_ENCRYPTION, L"ERROR_MSG_NOT_SUPPORT_ENCRYPTION"},
    {VESK_E_SEEK, L"ERROR_MSG_READ"},
    {VESK_E_PATH_TOO_LONG, L"ERROR_MSG_PATH_TOO_LONG"},
    {VESK_E_NOT_SUPPORTED, L"ERROR_MSG_NOT_SUPPORT_OPERATION"},
    {VESK_E_DISK_FULL, L"ERROR_MSG_DISK_FULL"},
    {VESK_E_TRUNCATED, L"ERROR_MSG_TRUNCATED"},
    {VESK_E_LINK_OUTSIDE, L"ERROR_MSG_LINK_OUTSIDE"},
    {VESK_E_LINK_NO_MEMBER, L"ERROR_MSG_LINK_NO_MEMBER"},
    {VESK_E_DEVICE, L"ERROR_MSG_DEVICE_NOT_MADE"},
    {VESK_E_7Z_SPLIT_BROKEN, L"ERROR_MSG_CANNOT_OPEN"},
    {VESK_E_ZIP_NO_DIRECTORY, L"ERROR_MSG_BROKEN_HEADER"},  // 256 to 258: structure errors of a reader
    {VESK_E_ZIP_NOT_ZIP, L"ERROR_MSG_BROKEN_HEADER"},
    {VESK_E_ZIP_REWRITE, L"ERROR_MSG_BROKEN_HEADER"},
    {VESK_E_BOND_UNSUPPORTED, L"ERROR_MSG_NOT_SUPPORT_FORMAT"},
    {VESK_E_7Z_BROKEN, L"ERROR_MSG_BROKEN_HEADER"},  // a damaged or cut-short archive opens no item
    {774, L"ERROR_MSG_INITIALIZE"},  // the engine's wrapper holds no library object
    // Warnings of the engine, after the rows that callers count on by position.
    {0x20005001, L"ERROR_MSG_DATA_AFTER_END"},
    {0x20005002, L"ERROR_MSG_HEADERS_WARNING"},
};
// The key of a code that no row names.
const wchar_t kUnknownErrorKey[] = L"ERROR_MSG_UNKNOWN";

// characters must be at least 1, as each caller checks. Longer text is cut to characters - 1 and
// terminated: "ERROR_MSG_CRC" copied into 5 characters gives "ERRO".
void CopyWide(const wchar_t* text, wchar_t* buffer, uint32_t characters) {
  size_t length = wcslen(text);
  if (length >= characters) length = characters - 1;
  wmemcpy(buffer, text, length);
  buffer[length] = L'\0';
}

// Argument faults are traced for the developer; they never reach the console's own output.
void TraceAssert(const char* file, int line) { fprintf(stderr, "Assert at %s %d\n", file, line); }

}  // namespace

EngineResult CErrorListImpl::SetState(uint32_t value) {
  // Only stored; nothing in this list reads state_ except GetState.
  state_ = value;
  return 0;
}

EngineResult CErrorListImpl::GetState(uint32_t* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  *out = state_;
  return 0;
}

EngineResult CErrorListImpl::SetContext(const wchar_t* text) {
  if (!text) return ERROR_INVALID_PARAMETER;
  // The old context is dropped before the copy, so when memory runs out the list is left with no
  // context rather than a stale one, and later entries carry none.
  context_.reset();
  try {
    context_ = std::wstring(text);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  return 0;
}

EngineResult CErrorListImpl::Add(EngineResult code, const wchar_t* text) {
  if (!text) {
    TraceAssert(__FILE__, __LINE__);
    // A null text adds no entry.
    return kEngineOutOfMemory;
  }
  try {
    // context_ is copied into the entry, so a later SetContext changes only entries added after
    // it.
    entries_.push_back(Entry{code, std::wstring(text), context_});
  } catch (const std::bad_alloc&) {
    return kEngineOutOfMemory;
  }
  return 0;
}

void CErrorListImpl::Clear() {
  // shrink_to_fit asks the vector to release its memory; the context and the state stay as they
  // were.
  entries_.clear();
  entries_.shrink_to_fit();
}

const CErrorListImpl::Entry* CErrorListImpl::At(uint32_t index) const {
  // An index at or past the count is traced and gives null; every getter turns that into
  // ERROR_INVALID_PARAMETER.
  if (index >= entries_.size()) {
    TraceAssert(__FILE__, __LINE__);
    return nullptr;
  }
  return &entries_[index];
}

uint32_t CErrorListImpl::CopyCut(const std::optional<std::wstring>& text, wchar_t* buffer,
                                 uint32_t characters) {
  // An entry without a text or context yields an empty string, not an error.
  CopyWide(text ? text->c_str() : L"", buffer, characters);
  return 0;
}

uint32_t CErrorListImpl::GetCode(uint32_t index, EngineResult* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  const Entry* entry = At(index);
  if (!entry) return ERROR_INVALID_PARAMETER;
  *out = entry->code;
  return 0;
}

uint32_t CErrorListImpl::GetText(uint32_t index, wchar_t* buffer, uint32_t characters) const {
  if (!buffer || characters == 0) return ERROR_INVALID_PARAMETER;
  const Entry* entry = At(index);
  if (!entry) return ERROR_INVALID_PARAMETER;
  return CopyCut(entry->text, buffer, characters);
}

uint32_t CErrorListImpl::GetContext(uint32_t index, wchar_t* buffer, uint32_t characters) const {
  if (!buffer || characters == 0) return ERROR_INVALID_PARAMETER;
  const Entry* entry = At(index);
  if (!entry) return ERROR_INVALID_PARAMETER;
  return CopyCut(entry->context, buffer, characters);
}

uint32_t CErrorListImpl::GetMessage(uint32_t index, wchar_t* buffer, uint32_t characters,
                                    int* isKey) const {
  if (!buffer || characters == 0 || !isKey) return ERROR_INVALID_PARAMETER;
  const Entry* entry = At(index);
  if (!entry) return ERROR_INVALID_PARAMETER;
  // The arguments were checked above with the same tests FormatSystemError makes, so its result is
  // always 0 here and is not kept.
  FormatSystemError(entry->code, buffer, characters, isKey);
  return 0;
}

int FindErrorName(EngineResult code) {
  // A linear search that stops at the first match, so for a code listed twice the upper row wins.
  for (size_t row = 0; row < sizeof(kErrorNames) / sizeof(kErrorNames[0]); ++row)
    if (kErrorNames[row].code == code) return static_cast<int>(row);
  return -1;
}

uint32_t FormatSystemError(EngineResult code, wchar_t* buffer, uint32_t characters, int* isKey) {
  if (!buffer || characters == 0 || !isKey) return ERROR_INVALID_PARAMETER;
  // Three routes: a library code has its marker bit removed and is then looked up; a code without
  // bit 0x20000000 goes to the system for text; any other code is looked up as it stands.
  if (code & kEngineLibraryErrorBit) {
    // After the bit is removed, the code stored through AddLibraryError is matched against the
    // library rows of the table.
    code &= ~kEngineLibraryErrorBit;
  } else if (!(code & 0x20000000)) {
    // FormatMessageW writes at most characters wide characters into buffer; isKey 0 tells the
    // caller the buffer is text to show as it is.
    DWORD written = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   code, 0, buffer, characters, nullptr);
    // A code that the system has no text for still shows as something.
    if (written == 0) swprintf(buffer, characters, L"Error 0x%08X", code);
    *isKey = 0;
    // System message text ends in a line break, which would otherwise show inside a one-line
    // message.
    TrimTrailingNewlines(buffer, characters);
    return 0;
  }
  int row = FindErrorName(code);
  // A code without a row gets the key of the unknown error rather than whatever the buffer held.
  CopyWide(row >= 0 ? kErrorNames[row].key : kUnknownErrorKey, buffer, characters);
  *isKey = 1;
  TrimTrailingNewlines(buffer, characters);
  return 0;
}

void TrimTrailingNewlines(wchar_t* buffer, uint32_t characters) {
  if (!buffer || characters == 0) return;
  // wcsnlen stops at characters, so a buffer without a terminator is never read past its end.
  size_t length = wcsnlen(buffer, characters);
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) buffer[--length] = L'\0';
}

wchar_t* DuplicateString(const wchar_t* text) {
  if (!text) return nullptr;
  size_t length = wcslen(text);
  // Returns null rather than throwing when memory runs out; copying length + 1 characters takes
  // the terminator too.
  wchar_t* copy = new (std::nothrow) wchar_t[length + 1];
  if (copy) wmemcpy(copy, text, length + 1);
  return copy;
}
