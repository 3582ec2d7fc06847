#include "ItemTexts.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <string>

#include "PathUtil.h"
#include "util/AppText.h"

std::wstring FormatSizeText(uint64_t value) {
  const std::wstring digits = std::to_wstring(value);
  std::wstring text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += L',';
    text += digits[i];
  }
  return text;
}

namespace {

// A unit's symbol from the language table; the symbol itself where the table has none.
std::wstring UnitText(const wchar_t* key, const wchar_t* symbol) {
  const std::wstring text = KeyText(key);
  return text.empty() || text == key ? std::wstring(symbol) : text;
}

}  // namespace

std::wstring FormatByteSize(uint64_t bytes) {
  static const struct {
    const wchar_t* key;
    const wchar_t* symbol;
  } kUnits[] = {{L"COMMON_UNIT_B", L"B"},   {L"COMMON_UNIT_KB", L"KB"}, {L"COMMON_UNIT_MB", L"MB"},
                {L"COMMON_UNIT_GB", L"GB"}, {L"COMMON_UNIT_TB", L"TB"}, {L"COMMON_UNIT_PB", L"PB"},
                {L"COMMON_UNIT_EB", L"EB"}};
  if (bytes < 1024) return std::to_wstring(bytes) + L" " + UnitText(kUnits[0].key, kUnits[0].symbol);
  // Three significant digits, rounded, in units of 1024: 23.3 KB, 124 KB, 58.4 MB.
  size_t unit = 0;
  long double value = static_cast<long double>(bytes);
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  wchar_t text[32];
  const int decimals = value < 9.995L ? 2 : value < 99.95L ? 1 : 0;
  swprintf(text, std::size(text), L"%.*Lf", decimals, value);
  // Rounding may reach the next unit's 1024: say it as that unit.
  if (decimals == 0 && std::wcstold(text, nullptr) >= 1024 && unit + 1 < std::size(kUnits)) {
    ++unit;
    swprintf(text, std::size(text), L"%.2Lf", value / 1024);
  }
  return std::wstring(text) + L" " + UnitText(kUnits[unit].key, kUnits[unit].symbol);
}

namespace {

// The locale's time format without its seconds field.
std::string TimeWithoutSeconds(std::string format) {
  for (size_t at; (at = format.find("%r")) != std::string::npos;) format.replace(at, 2, "%I:%M:%S %p");
  for (size_t at; (at = format.find("%T")) != std::string::npos;) format.replace(at, 2, "%H:%M:%S");
  const size_t seconds = format.find("%S");
  if (seconds != std::string::npos) {
    size_t from = seconds;
    if (from > 0 && (format[from - 1] == ':' || format[from - 1] == '.')) --from;
    format.erase(from, seconds + 2 - from);
  }
  return format;
}

std::wstring Strftime(locale_t locale, const std::string& format, const struct tm& fields) {
  char buffer[256];
  const size_t length = strftime_l(buffer, sizeof buffer, format.c_str(), &fields, locale);
  return winplat::Utf8ToWide(std::string(buffer, length));
}

}  // namespace

std::wstring FormatFileTime(const SYSTEMTIME& time) {
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  // The C locale's date is the US one with a two-digit year; a user whose own locale is not
  // installed, or who has none, reads the year-first form without doubt instead.
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    name = std::getenv(variable);
    if (name && *name) break;
  }
  const bool plain = !locale || !name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
                     std::strncmp(name, "C.", 2) == 0;
  if (!locale) locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  struct tm fields = {};
  fields.tm_year = time.wYear - 1900;
  fields.tm_mon = time.wMonth - 1;
  fields.tm_mday = time.wDay;
  fields.tm_wday = time.wDayOfWeek;
  fields.tm_hour = time.wHour;
  fields.tm_min = time.wMinute;
  fields.tm_sec = time.wSecond;
  std::string dateFormat = plain ? std::string("%Y-%m-%d") : std::string(nl_langinfo_l(D_FMT, locale));
  // The locale's order and separators, always with the whole year.
  for (size_t at; (at = dateFormat.find("%y")) != std::string::npos;) dateFormat.replace(at, 2, "%Y");
  const std::string clockFormat = plain ? std::string("%H:%M") : TimeWithoutSeconds(nl_langinfo_l(T_FMT, locale));
  const std::wstring date = Strftime(locale, dateFormat, fields);
  const std::wstring clock = Strftime(locale, clockFormat, fields);
  freelocale(locale);
  return date + L" " + clock;
}

std::wstring FormatLocalFileTime(const FILETIME& time) {
  FILETIME local;
  SYSTEMTIME fields;
  if (winplat::IsUnsetFileTime(time) || !FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &fields)) return {};
  return FormatFileTime(fields);
}

int32_t ComputeRatio(uint64_t size, uint64_t packed) {
  // An entry that grew (stored, or a small file under encryption) saved nothing: 0%, never less.
  if (size == 0 || packed >= size) return 0;
  ScaleProgressPair(&size, &packed);
  return static_cast<int32_t>(100 - packed * 100 / size);
}
