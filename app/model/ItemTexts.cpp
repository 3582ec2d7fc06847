#include "ItemTexts.h"

#include <langinfo.h>
#include <locale.h>

#include <ctime>
#include <string>

#include "PathUtil.h"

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
  if (!locale) locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  struct tm fields = {};
  fields.tm_year = time.wYear - 1900;
  fields.tm_mon = time.wMonth - 1;
  fields.tm_mday = time.wDay;
  fields.tm_wday = time.wDayOfWeek;
  fields.tm_hour = time.wHour;
  fields.tm_min = time.wMinute;
  fields.tm_sec = time.wSecond;
  const std::wstring date = Strftime(locale, nl_langinfo_l(D_FMT, locale), fields);
  const std::wstring clock = Strftime(locale, TimeWithoutSeconds(nl_langinfo_l(T_FMT, locale)), fields);
  freelocale(locale);
  return date + L" " + clock;
}

std::wstring FormatLocalFileTime(const FILETIME& time) {
  FILETIME local;
  SYSTEMTIME fields;
  if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &fields)) return {};
  return FormatFileTime(fields);
}

int32_t ComputeRatio(uint64_t size, uint64_t packed) {
  if (size == 0) return 0;
  ScaleProgressPair(&size, &packed);
  return static_cast<int32_t>(100 - packed * 100 / size);
}
