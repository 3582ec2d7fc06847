#include "EngineRecords.h"

#include <cstring>
#include <cwchar>

#include "PathUtil.h"

wchar_t* NewText(size_t length) {
  auto* text = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (text) text[length] = L'\0';
  return text;
}

wchar_t* DuplicateText(const wchar_t* text) {
  if (!text) return nullptr;
  size_t length = std::wcslen(text);
  wchar_t* copy = NewText(length);
  if (!copy) return nullptr;
  std::memcpy(copy, text, length * sizeof(wchar_t));
  return copy;
}

void FreeText(wchar_t* text) { std::free(text); }

EngineItemInfo* NewItemInfo() { return static_cast<EngineItemInfo*>(std::calloc(1, sizeof(EngineItemInfo))); }

void FreeItemTexts(EngineItemInfo* item) {
  if (!item) return;
  FreeText(item->comment);
  FreeText(item->method);
  FreeText(item->path);
  item->comment = item->method = item->path = nullptr;
}

void FreeItemInfo(EngineItemInfo* item) {
  FreeItemTexts(item);
  std::free(item);
}

void FreeArchiveProperty(ArchiveProperty* property) {
  if (!property) return;
  FreeText(property->formatName);
  FreeText(property->folder);
  FreeText(property->comment);
  std::free(property);
}

uint32_t FindArchiveFormatId(const wchar_t* name) {
  static const struct {
    const wchar_t* name;
    uint32_t id;
  } kFormats[] = {
      {L"7z", ARCHIVE_FORMAT_7Z},     {L"alz", ARCHIVE_FORMAT_ALZ},     {L"arj", ARCHIVE_FORMAT_ARJ},
      {L"bh", ARCHIVE_FORMAT_BH},     {L"bzip2", ARCHIVE_FORMAT_BZIP2}, {L"cab", ARCHIVE_FORMAT_CAB},
      {L"gzip", ARCHIVE_FORMAT_GZIP}, {L"iso", ARCHIVE_FORMAT_ISO},     {L"lzh", ARCHIVE_FORMAT_LZH},
      {L"rar", ARCHIVE_FORMAT_RAR},   {L"tar", ARCHIVE_FORMAT_TAR},     {L"z", ARCHIVE_FORMAT_Z},
      {L"zip", ARCHIVE_FORMAT_ZIP},
  };
  if (!name) return ARCHIVE_FORMAT_UNKNOWN;
  for (const auto& format : kFormats)
    if (CompareNoCase(name, format.name) == 0) return format.id;
  return ARCHIVE_FORMAT_UNKNOWN;
}
