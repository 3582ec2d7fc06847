// Texts of the file list's numbers and dates.
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"

// Decimal with thousands grouped by ",": 1234567 gives "1,234,567".
std::wstring FormatSizeText(uint64_t value);
// Short date and time without seconds in the user's locale (LC_TIME), "%s %s".
std::wstring FormatFileTime(const SYSTEMTIME& time);
// The same for a UTC file time, shown in local time.
std::wstring FormatLocalFileTime(const FILETIME& time);
// 100 - packed * 100 / size, both halved together while size exceeds 0x40000; 0 for size 0;
// negative when packed exceeds size.
int32_t ComputeRatio(uint64_t size, uint64_t packed);
