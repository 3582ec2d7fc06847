// The 24 archive kinds that Tazlo opens, in the order of the file association table (row n has
// the link bit 1 << n): each kind's extension and the type the desktop knows its files by. The
// desktop keeps one default application per type, so kinds of one type are linked together.
#pragma once

#include <cstdint>
#include <string_view>

struct ArchiveKind {
  const wchar_t* extension;
  const char* mimeType;
};

// The desktop entry that opens them with Tazlo.
inline constexpr char kDesktopFileName[] = "Tazlo.desktop";

inline constexpr int kArchiveKindCount = 24;
inline constexpr ArchiveKind kArchiveKinds[kArchiveKindCount] = {
    {L".zip", "application/zip"},
    {L".7z", "application/x-7z-compressed"},
    {L".001", "application/x-tazlo-volume"},
    {L".alz", "application/x-alz"},
    {L".arj", "application/x-arj"},
    {L".bh", "application/x-tazlo-bh"},
    {L".bz2", "application/x-bzip"},
    {L".bzip2", "application/x-bzip"},
    {L".cab", "application/vnd.ms-cab-compressed"},
    {L".gz", "application/gzip"},
    {L".gzip", "application/gzip"},
    {L".img", "application/x-raw-disk-image"},
    {L".iso", "application/x-cd-image"},
    {L".jar", "application/x-java-archive"},
    {L".lha", "application/x-lha"},
    {L".lzh", "application/x-lha"},
    {L".rar", "application/vnd.rar"},
    {L".tar", "application/x-tar"},
    {L".tbz", "application/x-bzip-compressed-tar"},
    {L".tbz2", "application/x-bzip-compressed-tar"},
    {L".tgz", "application/x-compressed-tar"},
    {L".war", "application/x-java-archive"},
    {L".z", "application/x-compress"},
    {L".zipx", "application/zip"},
};

// The link bits of every kind whose type is the type of a kind in mask.
constexpr uint32_t KindsSharingTypes(uint32_t mask) {
  uint32_t shared = 0;
  for (int row = 0; row < kArchiveKindCount; ++row) {
    if (!(mask & (1u << row))) continue;
    for (int other = 0; other < kArchiveKindCount; ++other)
      if (std::string_view(kArchiveKinds[other].mimeType) == kArchiveKinds[row].mimeType) shared |= 1u << other;
  }
  return shared;
}
static_assert(KindsSharingTypes(1u << 0) == ((1u << 0) | (1u << 23)), ".zip and .zipx are one type");
