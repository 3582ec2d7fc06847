// The rules of the compress and extract dialogs that need no window: the archive path as the
// chosen format wants it, volume sizes, what is enabled when, and the names of new folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Format item data and the extensions they give.
inline constexpr int kFormatZip = 0;
inline constexpr int kFormat7z = 1;
// Volume code of the custom row.
inline constexpr int kVolumeCustom = 12;
// Volume sizes a split may have (bytes); 0 is one file.
inline constexpr uint64_t kSmallestVolume = 65536;
inline constexpr uint64_t kLargestVolume = 536870912000ull;

// Nothing for a self-extractor (a program here has no extension), else ".7z" or ".zip".
std::wstring ArchiveExtension(bool sevenZip, bool sfx);

// The archive path made usable: trimmed, an absolute path typed behind the folder ("a//b") taken
// for itself, "~" for the home folder (also typed behind the folder), with the extension of the choice in place of ".zip", ".7z" or ".exe" (a
// self-extractor drops an archive's and keeps any other), and (outside add mode) a trailing
// " (n)" replaced by the first free number.
// False when it cannot be (empty, a folder, a name that is only an extension).
bool NormalizeArchivePath(std::wstring& path, bool sevenZip, bool sfx, bool addMode);

// What the extension of a typed archive name asks for: nothing (no archive kind: the choice's
// extension is added), the format it names, or a kind that is opened but never made.
enum class TypedFormat { kNone, kZip, k7z, kNotMade };
TypedFormat FormatOfTypedName(const std::wstring& path);

// Bytes of a volume code (0..5 and 12) and of a unit code (0..3).
uint64_t VolumeCodeBytes(int code);
uint32_t UnitMultiplier(int unitCode);
// The volume size of the choice; false when the custom text is not all digits or the size lies
// outside 0 and kSmallestVolume..kLargestVolume.
bool ComputeVolumeSize(int volumeCode, const std::wstring& customText, int unitCode, uint64_t& size);

// Which option controls are usable and shown.
struct CompressEnableState {
  bool solid;           // 1241, unchecked when not
  bool volumes;         // 1037 and 1184
  bool unit;            // 1038
  bool showCustom;      // 1184 in place of 1037 (expanded layout)
  bool show7zMethod;    // 1054 in place of 1053 (expanded layout)
  bool path;            // 1030, 1031
  bool format;          // 1239
  bool sfxButton;       // 1238
  bool encryptButton;   // 1029
};
CompressEnableState ComputeCompressEnableState(bool sevenZip, bool sfx, bool customVolume, bool addMode);

// The first of `base`, "base (2)" .. "base (998)" that `taken` (compared without case) does not
// hold; `base` when all are taken.
std::wstring FirstFreeName(const std::wstring& base, const std::vector<std::wstring>& taken);

// A path with "(" digits ")" at the end of its title: the title without it, right-trimmed.
std::wstring TitleWithoutNumber(const std::wstring& title);
