// Texts of the file list's numbers and dates.
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"

// Decimal with thousands grouped by ",": 1234567 gives "1,234,567".
std::wstring FormatSizeText(uint64_t value);
// The one way a size is written for the user: bytes below 1 KB ("18 B"), else three
// significant digits in units of 1024 ("23.3 KB", "124 KB", "58.4 MB"); the unit symbols come
// from the language table.
std::wstring FormatByteSize(uint64_t bytes);
// Date and time without seconds in the user's locale (LC_TIME), "%s %s", the year always
// whole; without an installed locale of the user's own, "2024-03-05 14:07".
std::wstring FormatFileTime(const SYSTEMTIME& time);
// The same for a UTC file time, shown in local time.
std::wstring FormatLocalFileTime(const FILETIME& time);
// 100 - packed * 100 / size, both halved together while size exceeds 0x40000; 0 for size 0
// and when packed is not smaller than size (nothing saved): the list, the sort and both
// property dialogs show this one figure.
int32_t ComputeRatio(uint64_t size, uint64_t packed);
