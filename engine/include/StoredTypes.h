// What an item's stored Unix type makes it: one rule for the engine's extraction and for a front
// end that decides before extracting (the window's Open of an entry), so that both call the
// same item a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <string_view>

#include "TazloEngine.h"

// How far a format's stored Unix type is the item's kind. Tar's type flag and an ISO's Rock
// Ridge mode are the format's own word. Zip keeps what Info-ZIP found at its input (a pipe's
// mode when it read stdin, even when it read nothing), so its type never makes a pipe or a
// device. Elsewhere (7z, RAR, ARJ) the mode is the stored attributes: an item that holds
// data is a file whatever it says.
enum class EStoredTypes { kFormatsOwn, kDatalessOnly, kNever };

// By the engine's name of the format (the 7-Zip library's "zip", "tar", "Iso", ..., the
// extraction library's "Zip", "Tar", "Iso", ...; ArchiveProperty::formatName).
inline EStoredTypes StoredTypesOfFormat(std::wstring_view formatName) {
  auto named = [formatName](std::wstring_view name) {
    return formatName.size() == name.size() &&
           std::equal(name.begin(), name.end(), formatName.begin(),
                      [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
  };
  if (named(L"zip")) return EStoredTypes::kNever;
  if (named(L"tar") || named(L"iso")) return EStoredTypes::kFormatsOwn;
  return EStoredTypes::kDatalessOnly;
}

// What an item's stored Unix type (the high 16 bits of its attributes, marked by 0x8000) makes
// it beside files, folders and links: a named pipe is made as one; a device (character or
// block) or a socket is never made by an extraction, and never as an empty file in its place.
enum class ESpecialItem { kNone, kFifo, kNotMade };

inline ESpecialItem SpecialItemOf(const EngineItemInfo* record, EStoredTypes types) {
  if (!record || types == EStoredTypes::kNever) return ESpecialItem::kNone;
  if (types == EStoredTypes::kDatalessOnly && record->size != 0) return ESpecialItem::kNone;
  const uint32_t attributes = record->attributes;
  if (!(attributes & 0x8000)) return ESpecialItem::kNone;
  switch ((attributes >> 16) & 0170000) {
    case 0010000: return ESpecialItem::kFifo;
    case 0020000:  // character device
    case 0060000:  // block device
    case 0140000:  // socket
      return ESpecialItem::kNotMade;
    default: return ESpecialItem::kNone;
  }
}
