/*
 * Window-free rules for the compress dialog, as independent functions with no shared state.
 * NormalizeArchivePath trims the typed path, resolves an absolute or "~" path typed behind the
 * folder, and sets the extension from ArchiveExtension. Outside add mode it then strips a " (n)"
 * with TitleWithoutNumber and asks MakeUniqueFileName for a free name. ComputeVolumeSize turns
 * either a preset code or custom digits times a unit into bytes, checked against the allowed
 * range. FirstFreeName numbers new folder names against the taken ones.
 */
#include "DialogRules.h"

#include <cwctype>

#include "PathUtil.h"
#include "util/AppUtil.h"

namespace {

// Compares only the last tail.size() characters without case; an empty tail always matches.
bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::towlower(text[text.size() - tail.size() + i]) != std::towlower(tail[i])) return false;
  return true;
}

// Equal sizes make the tail the whole string, so this is a case-blind equality.
bool SameNoCase(const std::wstring& a, const std::wstring& b) { return a.size() == b.size() && EndsWithNoCase(a, b); }

std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

bool AllDigits(const std::wstring& text) {
  for (wchar_t c : text)
    if (c < L'0' || c > L'9') return false;
  return true;
}

}  // namespace

// A program here has no extension: a self-extractor is named as its archive without one.
std::wstring ArchiveExtension(bool sevenZip, bool sfx) { return sfx ? L"" : sevenZip ? L".7z" : L".zip"; }

// "Backup (3)" gives "Backup": the text between the last "(" and the final ")" must be non-empty
// digits, so "Backup ()" and "A(x)" come back unchanged.
std::wstring TitleWithoutNumber(const std::wstring& title) {
  if (title.empty() || title.back() != L')') return title;
  const size_t open = title.find_last_of(L'(');
  if (open == std::wstring::npos) return title;
  const std::wstring digits = title.substr(open + 1, title.size() - open - 2);
  if (digits.empty() || !AllDigits(digits)) return title;
  std::wstring cut = title.substr(0, open);
  while (!cut.empty() && std::iswspace(cut.back())) cut.pop_back();
  return cut;
}

bool NormalizeArchivePath(std::wstring& path, bool sevenZip, bool sfx, bool addMode) {
  std::wstring text = Trimmed(path);
  if (text.empty()) return false;
  // An absolute path typed over the name (the edit selects only the name) follows the folder
  // as "folder//typed": the typed path stands for itself.
  const size_t typed = text.rfind(L"//");
  // "/home/u//tmp/a.zip" keeps "/tmp/a.zip", starting from the second slash.
  if (typed != std::wstring::npos) text = text.substr(typed + 1);
  // So does "~" typed over the name ("folder/~/name"), unless the folder holds one of that name.
  const size_t home = text.rfind(L"/~/");
  // The part up to "/~" is looked up on disk; only when it does not exist does the text become
  // "~/name", which ExpandHomeFolder then resolves.
  if (home != std::wstring::npos && GetFileAttributesW(text.substr(0, home + 2).c_str()) == INVALID_FILE_ATTRIBUTES)
    text = text.substr(home + 1);
  text = ExpandHomeFolder(text);
  const std::wstring wanted = ArchiveExtension(sevenZip, sfx);
  std::wstring append;
  // With sfx "a.zip" becomes "a", while "a.exe" and "a.tar" stay as typed.
  if (sfx) {
    // An archive's extension goes; any other name (one the user gave ".exe" too) stays.
    for (const wchar_t* known : {L".zip", L".7z"}) {
      if (!EndsWithNoCase(text, known)) continue;
      text.resize(text.size() - std::wcslen(known));
      break;
    }
  } else if (!EndsWithNoCase(text, wanted)) {
    for (const wchar_t* known : {L".zip", L".7z", L".exe"}) {
      if (!EndsWithNoCase(text, known)) continue;
      text.resize(text.size() - std::wcslen(known));
      break;
    }
    append = wanted;
  }
  // Stripping can leave nothing, as with ".zip" for 7z, or a folder such as "dir/".
  if (text.empty() || text.back() == L'/') return false;
  text += append;

  const size_t slash = text.find_last_of(L'/');
  const std::wstring name = text.substr(slash == std::wstring::npos ? 0 : slash + 1);
  // find_first_not_of gives npos for an all-blank name; min keeps substr in range.
  const std::wstring leftTrimmed = name.substr(std::min(name.size(), name.find_first_not_of(L" \t")));
  const size_t lastDot = leftTrimmed.find_last_of(L'.');
  // With 7z chosen, ".7z" survives the stripping and is refused here.
  if (lastDot == 0) return false;  // only an extension

  if (!addMode) {
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : text.substr(0, slash);
    const size_t dot = name.find_last_of(L'.');
    const std::wstring title = TitleWithoutNumber(name.substr(0, dot));
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    // A bare name with no folder is left as is; otherwise "a (2).zip" is renamed from the title
    // "a", so the number is chosen afresh.
    if (!folder.empty() || slash == 0) text = MakeUniqueFileName(folder.empty() ? L"/" : folder, title, extension);
  }
  path = text;
  return true;
}

TypedFormat FormatOfTypedName(const std::wstring& path) {
  const std::wstring text = Trimmed(path);
  switch (MadeFormatOfName(text)) {
    case MadeArchiveFormat::kZip: return TypedFormat::kZip;
    case MadeArchiveFormat::k7z: return TypedFormat::k7z;
    case MadeArchiveFormat::kNone: break;
  }
  const std::wstring extension = DiskExtensionOf(text);
  // A known archive extension that is opened but not made gives kNotMade; anything else counts as
  // no format.
  return !extension.empty() && IsOpenedArchiveExtension(extension) ? TypedFormat::kNotMade : TypedFormat::kNone;
}

// Unknown codes give 0, the single-file size.
uint64_t VolumeCodeBytes(int code) {
  switch (code) {
    case 1: return 1474560ull;
    case 2: return 681574400ull;
    case 3: return 734003200ull;
    case 4: return 4679892992ull;
    case 5: return 8543666176ull;
    default: return 0;
  }
}

uint32_t UnitMultiplier(int unitCode) {
  switch (unitCode) {
    case 1: return 1024u;
    case 2: return 1048576u;
    case 3: return 1073741824u;
    default: return 1u;
  }
}

bool ComputeVolumeSize(int volumeCode, const std::wstring& customText, int unitCode, uint64_t& size) {
  size = 0;
  if (volumeCode == kVolumeCustom) {
    if (customText.empty() || !AllDigits(customText)) return false;
    // More digits than any size in range could need: refused before it could overflow.
    const size_t first = customText.find_first_not_of(L'0');
    // Leading zeros do not count toward the 12-digit limit.
    if (first != std::wstring::npos && customText.size() - first > 12) return false;
    // All zeros give 0, one file; "64" with unit code 1 gives 65536, exactly kSmallestVolume.
    const uint64_t number = first == std::wstring::npos ? 0 : std::stoull(customText.substr(first));
    size = number * UnitMultiplier(unitCode);
  } else {
    size = VolumeCodeBytes(volumeCode);
  }
  return size == 0 || (size >= kSmallestVolume && size <= kLargestVolume);
}

CompressEnableState ComputeCompressEnableState(bool sevenZip, bool sfx, bool customVolume, bool addMode) {
  CompressEnableState state{};
  state.solid = sevenZip;
  state.volumes = !sfx && !addMode;
  state.unit = customVolume && !addMode;
  state.showCustom = customVolume;
  state.show7zMethod = sevenZip;
  state.path = !addMode;
  state.format = !addMode;
  state.sfxButton = !addMode;
  // Encryption is refused only when adding to a 7z archive.
  state.encryptButton = !(addMode && sevenZip);
  return state;
}

std::wstring FirstFreeName(const std::wstring& base, const std::vector<std::wstring>& taken) {
  auto isTaken = [&](const std::wstring& name) {
    for (const std::wstring& other : taken)
      if (SameNoCase(other, name)) return true;
    return false;
  };
  // With "New folder" and "new folder (2)" taken, the result is "New folder (3)".
  if (!isTaken(base)) return base;
  for (int i = 2; i <= 998; ++i) {
    const std::wstring candidate = base + L" (" + std::to_wstring(i) + L")";
    if (!isTaken(candidate)) return candidate;
  }
  // When every number is taken, the base comes back even though it is in use.
  return base;
}
