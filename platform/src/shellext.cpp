/*
 * Emulates a few Windows shell and clipboard calls: GUID text, global memory blocks built on
 * calloc, drop-file lists, and item ID lists that only hold a path. GlobalAlloc hides a size
 * header in front of the pointer it returns. GlobalSize, GlobalFree and DragQueryFileW step back
 * to that header, so they need pointers that came from GlobalAlloc. CreateDropFileList writes a
 * DROPFILES header followed by NUL-separated wide paths, and DragQueryFileW walks that same
 * layout.
 */
#include "winplat/shellext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "winplat/error.h"

std::wstring GuidToString(REFGUID guid) {
  wchar_t text[40];
  // The braced form is 38 characters, so it fits the 40-slot buffer with its NUL.
  swprintf(text, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
           guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
           guid.Data4[6], guid.Data4[7]);
  return text;
}

namespace {

// A global block: its size, then the caller's bytes (aligned for any use).
struct alignas(16) GlobalHeader {
  // alignas(16) makes the header 16 bytes long, so the caller's bytes start at a 16-byte offset
  // from the calloc result.
  SIZE_T bytes;
};

GlobalHeader* HeaderOf(HGLOBAL block) { return static_cast<GlobalHeader*>(block) - 1; }

}  // namespace

HGLOBAL GlobalAlloc(UINT /*flags*/, SIZE_T bytes) {
  // Rejects sizes whose sum with the header would wrap around SIZE_T.
  if (bytes > SIZE_MAX - sizeof(GlobalHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The flags are ignored, and calloc always zero-fills the block.
  auto* header = static_cast<GlobalHeader*>(calloc(1, sizeof(GlobalHeader) + bytes));
  if (!header) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  header->bytes = bytes;
  return header + 1;
}

// Blocks never move, so locking just hands back the same pointer, and unlocking only checks for
// null.
LPVOID GlobalLock(HGLOBAL block) { return block; }
BOOL GlobalUnlock(HGLOBAL block) { return block != nullptr; }
SIZE_T GlobalSize(HGLOBAL block) { return block ? HeaderOf(block)->bytes : 0; }

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block) free(HeaderOf(block));
  return nullptr;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  // If there is an owner object, the medium is released through it. Otherwise only HGLOBAL media
  // are freed here.
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL) {
    GlobalFree(medium->hGlobal);
  }
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}

HDROP CreateDropFileList(const std::vector<std::wstring>& paths) {
  // The count starts at 1 for the final empty string. For example, "a" and "bc" need 1+2+3 = 6
  // characters: a, NUL, b, c, NUL, NUL.
  size_t characters = 1;
  for (const std::wstring& path : paths) characters += path.size() + 1;
  HGLOBAL block = GlobalAlloc(0, sizeof(DROPFILES) + characters * sizeof(wchar_t));
  if (!block) return nullptr;
  auto* header = static_cast<DROPFILES*>(GlobalLock(block));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* text = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES));
  for (const std::wstring& path : paths) {
    wmemcpy(text, path.c_str(), path.size() + 1);
    text += path.size() + 1;
  }
  *text = L'\0';
  GlobalUnlock(block);
  return block;
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT characters) {
  if (!drop) return 0;
  const SIZE_T bytes = GlobalSize(drop);
  const auto* header = static_cast<const DROPFILES*>(GlobalLock(drop));
  // The list must start inside the block, on a character boundary, and be wide text.
  if (bytes < sizeof(DROPFILES) || !header->fWide || header->pFiles < sizeof(DROPFILES) ||
      header->pFiles >= bytes || header->pFiles % sizeof(wchar_t) != 0) {
    return 0;
  }
  const auto* text = reinterpret_cast<const wchar_t*>(reinterpret_cast<const BYTE*>(header) + header->pFiles);
  const size_t total = (bytes - header->pFiles) / sizeof(wchar_t);
  size_t at = 0;
  UINT current = 0;
  // Walks the list until the empty string that ends it, without reading past the end of the block.
  while (at < total && text[at] != L'\0') {
    const size_t length = wcsnlen(text + at, total - at);
    // This catches a path with no NUL before the end of the block.
    if (length == total - at) return 0;  // a path without its NUL: damaged
    // An index of 0xFFFFFFFF asks for the number of paths instead of one path.
    if (index != 0xFFFFFFFFu && current == index) {
      if (buffer && characters > 0) {
        const size_t copied = length < characters ? length : characters - 1;
        wmemcpy(buffer, text + at, copied);
        buffer[copied] = L'\0';
      }
      // Returns the full length even when the copy was cut short, so a caller can compare it with
      // its buffer size.
      return static_cast<UINT>(length);
    }
    at += length + 1;
    ++current;
  }
  // An index past the last path returns 0.
  return index == 0xFFFFFFFFu ? current : 0;
}

struct ITEMIDLIST {
  std::wstring path;
};

LPITEMIDLIST ILCreateFromPathW(LPCWSTR path) {
  if (!path) return nullptr;
  // The list just owns a copy of the path, and ILFree deletes it.
  return new ITEMIDLIST{path};
}

void ILFree(LPITEMIDLIST list) { delete list; }

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR buffer) {
  // The buffer is assumed to hold 1024 characters. A longer path fails and leaves the buffer
  // empty.
  constexpr size_t kCharacters = 1024;
  if (!buffer) return FALSE;
  buffer[0] = L'\0';
  if (!list || list->path.size() >= kCharacters) return FALSE;
  wmemcpy(buffer, list->path.c_str(), list->path.size() + 1);
  return TRUE;
}
