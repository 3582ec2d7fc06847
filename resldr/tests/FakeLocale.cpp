// A stand-in for the locale library: the nine entry points, or eight with one left out.
#include <cwchar>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// Accepts only exactly 140, a narrower rule than the real library's 140 or more.
FAKE_EXPORT int TevlinI18N_Initialize(int, int, int version) { return version == 140 ? 1 : 0; }
FAKE_EXPORT int TevlinI18N_GetDateTimeFormat(const void*, wchar_t*, int) { return 0; }
FAKE_EXPORT int TevlinI18N_GetDateFormat(const void*, wchar_t*, int) { return 0; }
FAKE_EXPORT int TevlinI18N_GetTimeFormat(const void*, wchar_t*, int) { return 0; }
FAKE_EXPORT void* TevlinI18N_GetResourceHandle() { return nullptr; }
FAKE_EXPORT int TevlinI18N_FreeResourceHandle(void*) { return 1; }
FAKE_EXPORT int TevlinI18N_GetResourceFileName(wchar_t*, int) { return 0; }
#ifndef FAKE_WITHOUT_SET_LOCALE
// A build with FAKE_WITHOUT_SET_LOCALE defined leaves this out, giving eight exports.
FAKE_EXPORT int TevlinI18N_SetLocale(const wchar_t*) { return 1; }
#endif
// A fixed name that callers can recognise in their output.
FAKE_EXPORT const wchar_t* TevlinI18N_GetLocale() { return L"xx_fake"; }
