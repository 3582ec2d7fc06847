// A TazloCtm that lacks one of its ten exports (the owner-draw entry); the others answer as if
// all went well, so only the missing entry can make the shell extension refuse it.
#include <cstdint>

#define BROKEN_EXPORT extern "C" __attribute__((visibility("default")))

BROKEN_EXPORT uint32_t TazloCtm_Install() { return 0; }
BROKEN_EXPORT uint32_t TazloCtm_Uninstall() { return 0; }
BROKEN_EXPORT uint32_t TazloCtm_GetFileExtLinkOpt(uint32_t*, uint32_t*) { return 0; }
BROKEN_EXPORT uint32_t TazloCtm_SetFileExtLinkOpt(uint32_t, uint32_t) { return 0; }
BROKEN_EXPORT void TazloCtm_FreeMemory(void*) {}
BROKEN_EXPORT uint32_t TazloCtm_OnQueryCtxMenu() { return 0; }
BROKEN_EXPORT uint32_t TazloCtm_OnGetCmdStringW() { return 0; }
BROKEN_EXPORT uint32_t TazloCtm_OnInvokeCmd() { return 1; }
BROKEN_EXPORT uint32_t TazloCtm_OnDrop() { return 1; }
