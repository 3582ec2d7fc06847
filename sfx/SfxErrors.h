// The stub's error list, the texts of result codes, its string table and the small path, file
// and text functions that its dialogs and callbacks share. Paths are UTF-16; on disk '/'
// separates folders, so it plays the part that the backslash plays in a Windows path.
#pragma once

#include "core/Containers.h"
#include "core/SfxTypes.h"

// Answers of the helpers that fill a caller's buffer.
enum : UInt32 {
  SFX_OK = 0,
  SFX_BAD_ARGUMENT = 87,
  SFX_NO_DATA = 13,
  SFX_NO_MEMORY = 14,
  SFX_BUFFER_TOO_SMALL = 122,
};

constexpr int kSfxPathMax = 1024;

struct CSfxErrorRecord {
  Int32 Code;
  WChar *Name;  // heap text or none
};

class CSfxErrorList {
  CSfxErrorRecord **_items = nullptr;
  UInt32 _count = 0;
  UInt32 _capacity = 0;
  Int32 _secondNumber = 0;  // stored for the error dialog's label, never interpreted here

 public:
  CSfxErrorList() = default;
  CSfxErrorList(const CSfxErrorList &) = delete;
  CSfxErrorList &operator=(const CSfxErrorList &) = delete;

  // The three entry points through which the callbacks report; each forwards to Add.
  virtual HRESULT AddError1(Int32 code, const WChar *name) { return Add(code, name); }
  virtual HRESULT AddError2(Int32 code, const WChar *name) { return Add(code, name); }
  virtual HRESULT AddError3(Int32 code, const WChar *name) { return Add(code, name); }
  virtual void SetSecondNumber(Int32 value) { _secondNumber = value; }
  virtual UInt32 GetSecondNumber(Int32 *value) const;
  virtual UInt32 Reserved() { return 0; }
  virtual ~CSfxErrorList() { Clear(); }
  // E_OUTOFMEMORY when the record or its name cannot be allocated (the record is then not added).
  virtual HRESULT Add(Int32 code, const WChar *name);

  UInt32 GetCount() const { return _count; }
  UInt32 GetCode(UInt32 index, Int32 *code) const;
  UInt32 GetName(UInt32 index, WChar *buffer, UInt32 size) const;
  UInt32 GetMessage(UInt32 index, WChar *buffer, UInt32 size, Int32 *own) const;
  void Clear();
};

// Own codes (bit 0x20000000) give their error name and own = 1; other codes the system's text
// and own = 0. Trailing line breaks are removed.
UInt32 SfxFormatSystemError(UInt32 code, WChar *buffer, UInt32 size, Int32 *own);
// The user text of an error name; unknown names give text 121 followed by "(0x%08X)".
UInt32 LoadErrorMessage(UInt32 code, const WChar *errorName, WChar *buffer, UInt32 size);
// A code as the user reads it: both steps above.
UInt32 SfxGetErrorText(UInt32 code, WChar *buffer, UInt32 size);

// The stub's own string table, in the user's language; empty text and false for an unknown id.
bool SfxLoadString(UInt32 id, WChar *buffer, UInt32 size);
// Whether the user's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) is Korean; the texts are
// English for every other one.
bool SfxKoreanTexts();
// Of texts kept as pairs ("Korean\0" "English\0", one pair after the other), the one of pair
// index in the user's language.
const char *SfxPickText(const char *pairs, int index);

void SfxTrimLineEnd(WChar *text, UInt32 size);
void SfxGetFolderPart(const WChar *path, WChar *out, UInt32 size);
void SfxGetFileNamePart(const WChar *path, WChar *out, UInt32 size);
void SfxJoinPath(WChar *out, UInt32 size, const WChar *folder, const WChar *name);
void SfxGetModuleFolder(WChar *out, UInt32 size);
bool SfxPathExists(const WChar *path);
// made, when given, gets each folder that this call created, parents first.
UInt32 SfxCreateFolder(const WChar *path, UStringVector *made = nullptr);
UInt32 SfxDeleteFile(const WChar *path);
UInt32 SfxClearAttributes(const WChar *path, UInt32 bits);
UInt32 SfxGetFileTimes(const WChar *path, FILETIME *write, FILETIME *creation, FILETIME *access);
UInt32 SfxGetFileSize(const WChar *path, UInt64 *size);
void SfxFormatFileTime(const FILETIME *time, WChar *out, UInt32 size);
bool SfxIsLongPath(const WChar *path);
UInt32 SfxMakeUniqueFileName(const WChar *path, WChar *out, UInt32 size);
// Shortens a path to at most maxChars characters with "..." in its middle.
void SfxCompactPath(const WChar *path, WChar *out, UInt32 size, UInt32 maxChars);
