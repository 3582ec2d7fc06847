// Reading one item's properties from an open 7-Zip reader into the engine's records.
#pragma once

#include <cstdint>
#include <string>

#include "EngineHeaders.h"

namespace sevenzip {

class CEnginePropVariant;

// How a format's handler gives names whose bytes it does not know the encoding of.
// kFromBackslashes: as kAlways, and every stored backslash byte arrives as '/', a separator
// only where it stands between characters of the name's code page.
enum class CharPerByteNames { kNo, kAlways, kWhenUtf8, kFromBackslashes };

// Each getter accepts one variant type and gives E_FAIL for any other; a failing
// GetProperty is passed on; no reader E_FAIL; a null out E_INVALIDARG.
class CItemPropertyReader {
 public:
  // charPerByteNames: whether the format's handler turns each stored byte of a name into the
  // character of the same number (see NamesArriveCharPerByte).
  CItemPropertyReader(IArchiveReader* reader, const std::wstring& defaultName,
                      CharPerByteNames charPerByteNames = CharPerByteNames::kNo);
  ~CItemPropertyReader();
  CItemPropertyReader(const CItemPropertyReader&) = delete;
  CItemPropertyReader& operator=(const CItemPropertyReader&) = delete;

  // From now on an item property the handler does not list for this archive reads as empty
  // without asking it (see ListsEveryItemProperty); a reader kept for many items calls this once.
  void AskOnlyListed();
  IArchiveReader* Reader() const { return reader_; }

  HRESULT GetBool(UINT32 index, PROPID id, UINT32* out);
  HRESULT GetU32(UINT32 index, PROPID id, UINT32* out);
  HRESULT GetU64(UINT32 index, PROPID id, UINT64* out);
  HRESULT GetFileTime(UINT32 index, PROPID id, FILETIME* out);
  // A new heap text (FreeText) for VT_BSTR; VT_EMPTY succeeds and leaves out untouched.
  HRESULT GetText(UINT32 index, PROPID id, wchar_t** out);
  // The item's path, '\'-separated as the engine's records hold it; folderTail (when given) tells
  // whether a decoded stored name ended with a separator, which makes the item a folder.
  HRESULT GetPath(UINT32 index, wchar_t** out, bool* folderTail = nullptr);
  // The member a hard link names, as an item path like GetPath's; empty for any other item.
  std::wstring GetHardLinkTarget(UINT32 index);
  // The target a symbolic link names apart from its data (tar, ISO), as stored, or its reparse
  // data names (a WIM's), '/'-separated; empty else.
  std::wstring GetSymbolicLinkTarget(UINT32 index);
  // Whether the handler gives the item a link's reparse data (a WIM's symbolic link or junction).
  bool HasReparseLink(UINT32 index) { return ReparseLinkTarget(index, nullptr); }
  // A name the library gave in another property (a tar member's own name, written on Unix), as
  // GetPath gives an item's.
  std::wstring ItemPathOf(const wchar_t* stored) const { return AsItemPath(stored, false); }

 private:
  // A stored name as the library gives it, as the engine's records hold it.
  std::wstring AsItemPath(const wchar_t* name, bool backslashSeparates, bool* folderTail = nullptr) const;
  // Whether the item's reparse data is a symbolic link's or a junction's; target (when given)
  // gets the name it links to: relative as stored, else made absolute, so that it is refused.
  bool ReparseLinkTarget(UINT32 index, std::wstring* target);
  // Whether the item's name was written where '\' separates folders (its host system).
  bool BackslashSeparates(UINT32 index);
  // The checks every getter makes, then the property itself into v.
  HRESULT Fetch(UINT32 index, PROPID id, const void* out, CEnginePropVariant& v);
  // A text property's value as a new heap text in the records' form (surrogate pairs joined);
  // for a path also '\' for the library's separators and the platform's escapes, and whether
  // any escape is there (the name then needs the rule for stored names).
  static wchar_t* CopyText(const wchar_t* units, bool path, bool* escaped, bool backslashSeparates = false);

  IArchiveReader* reader_;
  // The reader's raw properties (a link's reparse data), asked for once: null when it has none.
  IArchiveGetRawProps* raw_ = nullptr;
  bool rawAsked_ = false;
  std::wstring defaultName_;
  CharPerByteNames charPerByteNames_;
  // Bit n set: the handler does not list property n for this archive (AskOnlyListed).
  uint64_t unlisted_[2] = {0, 0};
};

// Whether the format's handler lists, for each archive, every item property it gives: the 7z
// handler lists what the archive's header holds, the tar handler a fixed set (measured on the
// library: no other property of an item comes back). Others give properties they do not list
// (a compressed file's packed size), so every property is asked of them.
bool ListsEveryItemProperty(const std::wstring& formatName);

// Fills the zeroed record from the item's properties; 0 whenever record and reader exist.
// hasLastWrite (when given) tells whether the handler gave the item's write time.
HRESULT FillItemInfo(CItemPropertyReader& reader, UINT32 index, EngineItemInfo* record, bool* hasLastWrite = nullptr);
// The library keeps the pax records it does not use in an item's comment: GNU's sparse records
// there mean that its data is only the file's non-zero stretches, without their map applied.
bool IsPaxSparseComment(const wchar_t* comment);
// Whether a filled record is an LHA link (path and method as FillItemInfo read them).
bool IsLhaLink(const EngineItemInfo* record);
// Whether an item is a symbolic link (attributes as FillItemInfo read them, before its marks).
bool IsSymbolicLink(CItemPropertyReader& reader, UINT32 index, UINT32 attributes);


// A name byte that is not UTF-8 is U+EF00 + byte inside the 7-Zip library (measured: a raw
// 0xFF lists as U+EFFF, and U+EFFF is written as 0xFF) and kEscapeBase + byte in the
// platform's text; names cross between the two forms.
wchar_t FromLibraryEscape(wchar_t c);
// A path in the library's form ('/' separators, the platform's escapes) in the records' form:
// bytes that are not all UTF-8 decode as a stored name, and a separator the decoded text ends
// with is taken off (folderTail tells so). A backslash separates only where backslashSeparates
// (a name written on Windows); elsewhere it is a character, held as the platform's stand-in.
std::wstring DecodeRawName(std::wstring_view path, bool backslashSeparates, bool* folderTail = nullptr);

// Formats without an encoding flag whose handler converts a stored name with the thread's
// locale; names are read in the C locale, so every byte arrives as the character of the same
// number. An ISO image's Rock Ridge names come so, its Joliet names as the text they are: there
// only bytes that make UTF-8 (as Linux writes names) are taken back.
CharPerByteNames NamesArriveCharPerByte(const std::wstring& formatName);

// Such a name (before DecodeRawName), back to its stored bytes and decoded by the one rule for
// stored names (with kWhenUtf8, only when they are UTF-8); any other name is returned as it is.
std::wstring DecodeCharPerByteName(std::wstring_view path, CharPerByteNames kind = CharPerByteNames::kAlways);
wchar_t ToLibraryEscape(wchar_t c);

}  // namespace sevenzip
