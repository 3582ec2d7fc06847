#include "ContextMenu.h"

#include "ArchivePreview.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "CtmGlobals.h"
#include "FileAssoc.h"
#include "HandOverDispatch.h"
#include "PathUtil.h"
#include "SysUtil.h"
#include "winplat/unixmode.h"

namespace {

std::mutex g_previewLock;
std::wstring g_previewText;

uint32_t ReadDword(HKEY key, const wchar_t* name, uint32_t fallback) {
  DWORD value = 0, type = 0, bytes = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    return fallback;
  }
  return value;
}

// name + suffix, then "name (2)" + suffix up to 998, until nothing of that name is in the folder.
bool FreeName(const std::wstring& folder, const std::wstring& name, const std::wstring& suffix, std::wstring* out) {
  for (int number = 1; number <= kLastFreeNameNumber; ++number) {
    std::wstring candidate = NumberedName(name, number);
    if (!PathExists(JoinFolder(folder, candidate + suffix))) {
      *out = candidate;
      return true;
    }
  }
  return false;
}

std::wstring FormatText(std::wstring format, const std::wstring& first, const std::wstring& second = {}) {
  for (const std::wstring* value : {&first, &second}) {
    const size_t at = format.find(L"%s");
    if (at == std::wstring::npos) break;
    format.replace(at, 2, *value);
  }
  return format;
}

void SetRecordTarget(MenuCommandRecord* record, const std::wstring& target) {
  std::memset(record->target, 0, sizeof record->target);
  const std::string bytes = winplat::WideToUtf16Le(target);
  const size_t units = std::min<size_t>(bytes.size() / 2, kMenuTargetCharacters - 1);
  for (size_t i = 0; i < units; ++i) {
    record->target[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                              static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  }
}

// The menu under construction: every item goes in at one position, so each stands above the
// ones inserted before it, and its identifier is first + the records made so far.
class CMenuBuilder {
 public:
  CMenuBuilder(HMENU menu, uint32_t position, uint32_t firstId, uint32_t lastId, HBITMAP bitmap)
      : menu_(menu), position_(position), firstId_(firstId), lastId_(lastId), bitmap_(bitmap) {}

  bool Add(const std::wstring& text, uint32_t kind, const std::wstring& target) {
    return Insert(menu_, position_, Marked(text, kind), kind, target, MFT_STRING);
  }
  bool AddTo(HMENU menu, uint32_t position, const std::wstring& text, uint32_t kind, const std::wstring& target) {
    return Insert(menu, position, Marked(text, kind), kind, target, MFT_STRING);
  }
  // Items that stand among the file manager's own carry the product's mark in their text (the
  // file manager shows no item pictures); "Open with" names the product already.
  void MarkItems(const std::wstring& format) { mark_ = format; }
  bool AddOwnerDrawn(uint32_t position, uint32_t kind, const std::wstring& target) {
    return Insert(menu_, position, L"", kind, target, MFT_OWNERDRAW);
  }
  bool AddSeparator(uint32_t position) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    info.fType = MFT_SEPARATOR;
    return InsertMenuItemW(menu_, position, TRUE, &info) != FALSE;
  }
  size_t Count() const { return records_.size(); }
  uint32_t Position() const { return position_; }
  std::vector<MenuCommandRecord>& Records() { return records_; }

 private:
  bool Insert(HMENU menu, uint32_t position, const std::wstring& text, uint32_t kind, const std::wstring& target,
              UINT type) {
    const uint64_t id = static_cast<uint64_t>(firstId_) + records_.size();
    if (id > lastId_) return false;
    MenuCommandRecord record = {};
    record.kind = kind;
    SetRecordTarget(&record, target);
    try {
      records_.push_back(record);
    } catch (const std::bad_alloc&) {
      return false;
    }
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_BITMAP | (type == MFT_STRING ? MIIM_STRING : 0u);
    info.fType = type;
    info.wID = static_cast<UINT>(id);
    info.hbmpItem = type == MFT_STRING ? bitmap_ : nullptr;
    info.dwTypeData = const_cast<wchar_t*>(text.c_str());
    if (!InsertMenuItemW(menu, position, TRUE, &info)) {
      records_.pop_back();
      return false;
    }
    return true;
  }

  std::wstring Marked(const std::wstring& text, uint32_t kind) const {
    return mark_.empty() || kind == 1 ? text : MarkedText(mark_, text);
  }

  HMENU menu_;
  uint32_t position_;
  uint32_t firstId_;
  uint32_t lastId_;
  HBITMAP bitmap_;
  std::wstring mark_;
  std::vector<MenuCommandRecord> records_;
};

struct QueryNames {
  std::wstring folder;
  std::wstring name;
  std::wstring stamp;
  std::wstring keyItems;  // "SHLL_MNU1_" or, for a folder dragged to, "SHLL_MNU3_"
  std::wstring keyMany;   // "SHLL_MNU2_" or "SHLL_MNU4_"
};

bool AddCompressItems(CMenuBuilder& menu, const QueryNames& names, uint32_t mask, bool several) {
  auto text = [&](const wchar_t* number) { return CtmText(names.keyItems + number); };
  // Each text names the file its command makes: the first free name, "name (2)" when name.zip
  // is there already.
  std::wstring free;
  if (mask & kMaskCompressSfx) {
    if (!FreeName(names.folder, names.name, L".exe", &free)) return false;
    if (!menu.Add(FormatText(text(L"MNU06"), CompactName(free, 32)), 3, JoinFolder(names.folder, free + L".exe"))) {
      return false;
    }
  }
  std::wstring zipName;
  if (!FreeName(names.folder, names.name, L".zip", &zipName)) return false;
  const std::wstring zipTarget = JoinFolder(names.folder, zipName + L".zip");
  if ((mask & kMaskCompressMail) && !menu.Add(FormatText(text(L"MNU05"), CompactName(zipName, 32)), 4, zipTarget)) {
    return false;
  }
  if (mask & kMaskCompressStamped) {
    if (!FreeName(names.folder, names.name + L"_" + names.stamp, L".zip", &free)) return false;
    // The stamp's part of the free name: the stamp, and its number when one was needed.
    if (!menu.Add(FormatText(text(L"MNU04"), CompactName(names.name, 20), free.substr(names.name.size() + 1)), 2,
                  JoinFolder(names.folder, free + L".zip"))) {
      return false;
    }
  }
  if (several && (mask & kMaskCompressZip) &&
      !menu.Add(CtmText(names.keyMany + L"MNU01"), 6, JoinFolder(names.folder, L"**.zip"))) {
    return false;
  }
  if (mask & kMaskCompress7z) {
    if (!FreeName(names.folder, names.name, L".7z", &free)) return false;
    if (!menu.Add(FormatText(text(L"MNU13"), CompactName(free, 32)), 5, JoinFolder(names.folder, free + L".7z"))) {
      return false;
    }
  }
  if ((mask & kMaskCompressZip) && !menu.Add(FormatText(text(L"MNU03"), CompactName(zipName, 32)), 2, zipTarget)) {
    return false;
  }
  // The elevated compress item (MNU02) stays hidden: there is no elevation here.
  if ((mask & kMaskCompressDialog) && !menu.Add(text(L"MNU01"), 7, zipTarget)) return false;
  return true;
}

bool AddExtractItems(CMenuBuilder& menu, const QueryNames& names, uint32_t mask, bool severalArchives,
                     bool withOpen) {
  auto text = [&](const wchar_t* number) { return CtmText(names.keyItems + number); };
  const std::wstring folderSlash = JoinFolder(names.folder, L"");
  if (severalArchives && (mask & kMaskExtractToName) &&
      !menu.Add(CtmText(names.keyMany + L"MNU02"), 12, JoinFolder(names.folder, L"**"))) {
    return false;
  }
  if ((mask & kMaskExtractToName) &&
      !menu.Add(FormatText(text(L"MNU10"), CompactName(names.name, 32)), 12, JoinFolder(names.folder, names.name))) {
    return false;
  }
  if ((mask & kMaskExtractHere) && !menu.Add(text(L"MNU09"), 12, folderSlash)) return false;
  if ((mask & kMaskExtractHereSmart) && !menu.Add(text(L"MNU12"), 13, folderSlash)) return false;
  // The elevated extract item (MNU08) stays hidden: there is no elevation here.
  if ((mask & kMaskExtractDialog) && !menu.Add(text(L"MNU07"), 10, folderSlash)) return false;
  if (withOpen && !menu.Add(text(L"MNU11"), 1, L"")) return false;
  return true;
}

bool IsShortcut(const std::wstring& path) {
  return path.size() >= 4 && CompareNoCase(path.c_str() + path.size() - 4, L".lnk") == 0;
}

// Open is offered unless the file's extension is one of ours and linked to Tazlo now.
bool OfferOpen(const std::wstring& path) {
  const int row = FindRowForPath(path);
  return row < 0 || !IsRowLinkedNow(row);
}

// How the menu treats one selected file, from its name and its status only: the file manager's
// thread never reads a file. An archive's name decides at once; another file's format is known
// once the reading off that thread looked at it (documents that are zips inside then get the
// extract items and Open).
struct FileClass {
  bool known = false;    // a format the engine knows
  bool archive = false;  // and one that the archiver opens as an archive
  bool unseen = false;   // its name says nothing and it was not looked at yet
};

FileClass ClassifyFile(const std::wstring& path) {
  FileClass found;
  if (PathIsFolder(path)) return found;
  // A pipe, socket or device is no archive, whatever its name: it is never opened.
  unsigned mode = 0;
  if (winplat::GetUnixMode(path, &mode) && !S_ISREG(mode)) return found;
  const PreviewState state = CachedPreview(path, nullptr);
  if (HasArchiveName(path) && !IsExcludedFileType(path.c_str())) {
    // Read before and found unreadable (a RAR 5, a damaged file): only what can work is offered.
    found.known = found.archive = state != PreviewState::kUnreadable;
    return found;
  }
  found.unseen = state == PreviewState::kUnknown;
  found.known = state == PreviewState::kReady;
  found.archive = found.known && !IsExcludedFileType(path.c_str());
  return found;
}

// The drawn item below the others, which the file manager's extension draws off its thread:
// the archive's first names, or the look at what a file is. Its record names the file.
bool AddDrawnItem(CMenuBuilder& builder, const std::wstring& path, uint32_t cascade) {
  // The names when they were read already; else the item that reads them when drawn.
  std::wstring preview;
  CachedPreview(path, &preview);
  {
    std::lock_guard<std::mutex> lock(g_previewLock);
    g_previewText = preview;
  }
  // Below the items: a separator, the drawn item, and one more separator when flat.
  const uint32_t below = builder.Position() + static_cast<uint32_t>(builder.Count());
  return builder.AddSeparator(below) && builder.AddOwnerDrawn(below + 1, 15, path) &&
         (cascade == 1 || builder.AddSeparator(below + 2));
}

}  // namespace

MenuSettings ReadMenuSettings() {
  MenuSettings settings;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return settings;
  settings.explorerMenu = ReadDword(key, L"ExplorerMenu", settings.explorerMenu);
  settings.newFolder = ReadDword(key, L"NewFolder", settings.newFolder);
  settings.cascade = ReadDword(key, L"Cascade", settings.cascade);
  settings.mask = ReadDword(key, L"ExplorerMenuMask", settings.mask);
  RegCloseKey(key);
  return settings;
}

std::wstring CompactName(const std::wstring& name, size_t characters) {
  if (characters == 0 || name.size() < characters) return name;
  if (characters <= 4) return name.substr(0, characters - 1);
  return name.substr(0, characters - 4) + L"...";
}

std::wstring MarkedText(const std::wstring& format, const std::wstring& text) {
  // A table without the key gives the key itself, which has no place for the text.
  return format.find(L"%s") == std::wstring::npos ? text : FormatText(format, text);
}

std::wstring LastPreviewText() {
  std::lock_guard<std::mutex> lock(g_previewLock);
  return g_previewText;
}


TAZLO_CTM_EXPORT uint32_t TazloCtm_OnQueryCtxMenu(uint32_t* outCount, MenuCommandRecord** outRecords,
                                                  uint32_t* outBytes, uint32_t fileCount,
                                                  const wchar_t* const* paths, const wchar_t* folder,
                                                  uint32_t bitmapCount, HBITMAP* bitmaps, HMENU menu,
                                                  uint32_t position, uint32_t firstId, uint32_t lastId,
                                                  uint32_t flags, const SYSTEMTIME* time) {
  if (!outCount || !outRecords || !outBytes || !folder || bitmapCount == 0 || !bitmaps || !menu || !time ||
      (fileCount > 0 && !paths)) {
    return 0;
  }
  for (uint32_t i = 0; i < fileCount; ++i) {
    if (!paths[i]) return 0;
  }
  const MenuSettings settings = ReadMenuSettings();
  if (settings.explorerMenu != 1) return 0;
  // Only a single file's row matters to the menu (Open is offered unless it is linked).
  if (fileCount == 1) RefreshLinkedNow(FindRowForPath(paths[0]));

  HMENU popup = settings.cascade == 1 ? CreatePopupMenu() : nullptr;
  if (settings.cascade == 1 && !popup) return 0;
  CMenuBuilder builder(popup ? popup : menu, popup ? 0 : position, firstId, lastId, bitmaps[0]);
  if (!popup) builder.MarkItems(CtmText(kFlatItemMarkKey));
  auto fail = [&]() -> uint32_t {
    if (popup) DestroyMenu(popup);
    return 0;
  };

  QueryNames names;
  const bool dragged = folder[0] != L'\0';
  names.keyItems = dragged ? L"SHLL_MNU3_" : L"SHLL_MNU1_";
  names.keyMany = dragged ? L"SHLL_MNU4_" : L"SHLL_MNU2_";
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%.2d%.2d_%.2d%.2d%.2d", time->wMonth, time->wDay, time->wHour, time->wMinute,
           time->wSecond);
  names.stamp = stamp;
  if (fileCount == 1) {
    if (SplitSourcePath(paths[0], &names.folder, &names.name) != 0) return fail();
  } else if (fileCount > 1) {
    for (uint32_t i = 0; i < fileCount && names.name.empty(); ++i) {
      const std::wstring path = paths[i];
      const size_t slash = path.rfind(L'/');
      if (slash != std::wstring::npos && slash >= 1 && slash + 1 < path.size()) {
        names.folder = path.substr(0, slash);
        names.name = path.substr(slash + 1);
      }
    }
    if (names.name.empty()) return fail();
  }
  if (dragged) names.folder = folder;

  bool ok = true;
  if (fileCount == 0) {
    // The folder background: a new folder, straight into the shell's menu at the top.
    if ((flags >> 16) != 0 && settings.newFolder == 1) {
      const std::wstring base = CtmText(L"SHLL_MNU0_TXT01");
      std::wstring free;
      ok = FreeName(folder, base, L"", &free) &&
           builder.AddTo(menu, 0, CtmText(L"SHLL_MNU0_MNU01"), 14, JoinFolder(folder, free));
    }
  } else if (fileCount == 1) {
    const std::wstring path = paths[0];
    if (IsShortcut(path) && !(flags & kMenuFlagVerbsOnly)) return fail();
    const FileClass file = ClassifyFile(path);
    const bool known = file.known;
    const bool archive = file.archive;
    const bool withOpen = OfferOpen(path);
    if (known && !archive) ok = AddExtractItems(builder, names, settings.mask, false, true);
    if (ok && (!archive || (settings.mask & kMaskCompressForArchive))) {
      ok = AddCompressItems(builder, names, settings.mask, false);
    }
    if (ok && archive) {
      ok = AddExtractItems(builder, names, settings.mask, false, withOpen);
      // A compressed tar is never unpacked for a preview: it has none.
      if (ok && (settings.mask & kMaskPreview) && !IsCompressedTarName(path)) {
        ok = AddDrawnItem(builder, path, settings.cascade);
      }
    }
    // A file whose name says nothing gets a plain file's items; the drawn item looks at it,
    // and the menu is asked for again with what it is.
    if (ok && file.unseen) ok = AddDrawnItem(builder, path, settings.cascade);
  } else {
    bool onlyArchives = true;
    // Several files are classed by their names and what was looked at before: none is read here.
    for (uint32_t i = 0; i < fileCount && onlyArchives; ++i) onlyArchives = ClassifyFile(paths[i]).archive;
    if (onlyArchives) {
      ok = AddExtractItems(builder, names, settings.mask, true, false);
      if (ok && (settings.mask & kMaskCompressForArchive)) ok = AddCompressItems(builder, names, settings.mask, true);
    } else {
      ok = AddCompressItems(builder, names, settings.mask, true);
    }
  }
  if (!ok || builder.Count() == 0) return fail();

  if (popup) {
    if (GetMenuItemCount(popup) > 0) {
      MENUITEMINFOW info = {};
      info.cbSize = sizeof info;
      info.fMask = MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP;
      const std::wstring text = CtmText(L"SHLL_MNU0_MNU02");
      info.dwTypeData = const_cast<wchar_t*>(text.c_str());
      info.hSubMenu = popup;
      info.hbmpItem = bitmaps[0];
      if (!InsertMenuItemW(menu, position, TRUE, &info)) return fail();
    } else {
      DestroyMenu(popup);
    }
  }

  const std::vector<MenuCommandRecord>& records = builder.Records();
  const size_t bytes = records.size() * sizeof(MenuCommandRecord);
  auto* copy = static_cast<MenuCommandRecord*>(malloc(bytes));
  if (!copy) return 0;
  std::memcpy(copy, records.data(), bytes);
  *outCount = static_cast<uint32_t>(records.size());
  *outRecords = copy;
  *outBytes = static_cast<uint32_t>(bytes);
  return 1;
}

TAZLO_CTM_EXPORT void TazloCtm_FreeMemory(void* block) { free(block); }

TAZLO_CTM_EXPORT uint32_t TazloCtm_OnGetCmdStringW() { return 0; }

TAZLO_CTM_EXPORT uint32_t TazloCtm_OnInvokeCmd(uint32_t recordCount, const MenuCommandRecord* records,
                                               uint32_t bytes, uint32_t fileCount, const wchar_t* const* paths,
                                               uint32_t index, HWND window, void* view) {
  if ((fileCount > 0 && !paths) || !records || bytes == 0 || bytes % sizeof(MenuCommandRecord) != 0 ||
      index >= recordCount || static_cast<uint64_t>(index) * sizeof(MenuCommandRecord) >= bytes) {
    return 0;
  }
  const MenuCommandRecord& record = records[index];
  const std::wstring target = RecordTarget(record);
  DWORD result = 0;
  switch (record.kind) {
    case 1:
    case 15:
      result = fileCount > 0 && paths[0] ? StartTazlo(paths[0], false) : ERROR_INVALID_PARAMETER;
      break;
    case 14: {
      // No file-manager view to select it in: the folder is made, with any missing parents.
      const int made = SHCreateDirectoryExW(window, target.c_str(), nullptr);
      result = made == 0 ? 0 : static_cast<DWORD>(made);
      break;
    }
    default:
      result = Dispatch(static_cast<int>(record.kind), target.c_str(), fileCount, paths);
  }
  return result == 0 ? 1 : 0;
}

TAZLO_CTM_EXPORT uint32_t TazloCtm_OnDrop(const wchar_t* target, uint32_t count, const wchar_t* const* paths) {
  Dispatch(9, target, count, paths);
  return 1;
}
