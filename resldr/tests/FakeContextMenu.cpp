// A stand-in for the context-menu library: its ten entry points, or nine with one left out.
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT uint32_t TazloCtm_Install() { return 0; }
FAKE_EXPORT uint32_t TazloCtm_Uninstall() { return 0; }
FAKE_EXPORT uint32_t TazloCtm_GetFileExtLinkOpt(uint32_t* mask1, uint32_t* mask2) {
  if (!mask1 || !mask2) return 87;
  *mask1 = 0x1 | 0x2;  // .zip and .7z
  *mask2 = 0x800000;
  return 0;
}
FAKE_EXPORT uint32_t TazloCtm_SetFileExtLinkOpt(uint32_t, uint32_t) { return 0; }
FAKE_EXPORT void TazloCtm_FreeMemory(void*) {}
FAKE_EXPORT uint32_t TazloCtm_OnQueryCtxMenu() { return 0; }
FAKE_EXPORT uint32_t TazloCtm_OnGetCmdStringW() { return 0; }
FAKE_EXPORT uint32_t TazloCtm_OnInvokeCmd() { return 0; }
#ifndef FAKE_WITHOUT_ON_DROP
FAKE_EXPORT uint32_t TazloCtm_OnDrop() { return 0; }
#endif
FAKE_EXPORT uint32_t TazloCtm_OnHandleMenuMsg() { return 0; }
