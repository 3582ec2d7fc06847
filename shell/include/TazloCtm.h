// The context-menu library TazloCtm: its exports and the menu command record that crosses to
// the file manager's extension. Texts are wide characters; the record keeps its target in
// UTF-16, as its 2056-byte layout fixes.
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"
#include "winplat/menu.h"

#if defined(TAZLO_CTM_BUILD)
#define TAZLO_CTM_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TAZLO_CTM_EXPORT extern "C"
#endif

inline constexpr uint32_t kMenuTargetCharacters = 1024;

// One command of the menu; command i of an array has the menu identifier first + i.
struct MenuCommandRecord {
  uint32_t kind;                             // 1 to 15, the hand-over kinds
  char16_t target[kMenuTargetCharacters];  // NUL-ended UTF-16
  uint8_t unused[4];
};
static_assert(sizeof(MenuCommandRecord) == 2056, "the record crosses libraries at this size");

// The record's target as wide text.
inline std::wstring RecordTarget(const MenuCommandRecord& record) {
  size_t units = 0;
  while (units < kMenuTargetCharacters && record.target[units] != 0) ++units;
  std::string bytes;
  for (size_t i = 0; i < units; ++i) {
    bytes += static_cast<char>(record.target[i] & 0xFF);
    bytes += static_cast<char>(record.target[i] >> 8);
  }
  return winplat::Utf16LeToWide(bytes.data(), units);
}

// The shell's menu flag that asks for verbs only (shortcuts then get items too).
inline constexpr uint32_t kMenuFlagVerbsOnly = 0x2;

TAZLO_CTM_EXPORT uint32_t TazloCtm_Install();
TAZLO_CTM_EXPORT uint32_t TazloCtm_Uninstall();
TAZLO_CTM_EXPORT uint32_t TazloCtm_GetFileExtLinkOpt(uint32_t* mask1, uint32_t* mask2);
TAZLO_CTM_EXPORT uint32_t TazloCtm_SetFileExtLinkOpt(uint32_t mask1, uint32_t mask2);
TAZLO_CTM_EXPORT uint32_t TazloCtm_OnQueryCtxMenu(uint32_t* outCount, MenuCommandRecord** outRecords,
                                                  uint32_t* outBytes, uint32_t fileCount,
                                                  const wchar_t* const* paths, const wchar_t* folder,
                                                  uint32_t bitmapCount, HBITMAP* bitmaps, HMENU menu,
                                                  uint32_t position, uint32_t firstId, uint32_t lastId,
                                                  uint32_t flags, const SYSTEMTIME* time);
TAZLO_CTM_EXPORT void TazloCtm_FreeMemory(void* block);
TAZLO_CTM_EXPORT uint32_t TazloCtm_OnGetCmdStringW();
TAZLO_CTM_EXPORT uint32_t TazloCtm_OnInvokeCmd(uint32_t recordCount, const MenuCommandRecord* records,
                                               uint32_t bytes, uint32_t fileCount, const wchar_t* const* paths,
                                               uint32_t index, HWND window, void* view);
TAZLO_CTM_EXPORT uint32_t TazloCtm_OnDrop(const wchar_t* target, uint32_t count, const wchar_t* const* paths);
// Owner-draw of the preview item: message WM_MEASUREITEM or WM_DRAWITEM, item the message's
// MEASUREITEMSTRUCT or DRAWITEMSTRUCT (winplat/draw.h); text: the preview's names joined by '|'
// (null: those of the last query).
TAZLO_CTM_EXPORT uint32_t TazloCtm_OnHandleMenuMsg(uint32_t message, void* item, HBITMAP bitmap, intptr_t* result,
                                                   const wchar_t* text);
