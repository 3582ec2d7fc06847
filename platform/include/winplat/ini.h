// INI files: "[section]" lines and "key=value" lines, UTF-8 (a BOM is accepted and kept).
// Section and key names match without regard to case; values lose surrounding blanks and one
// pair of matching quotes.
#pragma once

#include "winplat/types.h"

// section null: every section name; key null: every key of the section. Names come one after
// another, each ending in NUL, with one more NUL at the end. Returns the characters copied
// without the final terminator (size - 1, or size - 2 for a list, when truncated).
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                               LPWSTR buffer, DWORD size, LPCWSTR fileName);
// The value's leading decimal (or 0x hex) number with its sign; 0 when the value is not a
// number, the default when the key is missing.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
// value null deletes the key; key null deletes the section. The file is replaced as a whole
// (written beside it, then renamed), so a reader never sees half of it.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
