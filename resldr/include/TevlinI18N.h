// The small locale library TevlinI18N2: the user's locale as the name of a language folder
// ("ko_kr" from LANG=ko_KR.UTF-8), and date and time texts. Callers bind it by name (the
// binder in CommonClass/LibraryBinder.h); these are the types of its nine exports.
#pragma once

#include <cstdint>

#include "winplat/types.h"

typedef int (*PFN_TevlinI18N_Initialize)(int reserved1, int reserved2, int version);
// Texts of a time: "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD", "HH:MM:SS". Characters written without
// the terminator; 0 for a bad argument or a buffer that is too small.
typedef int (*PFN_TevlinI18N_GetDateTimeFormat)(const SYSTEMTIME* time, wchar_t* buffer, int characters);
typedef int (*PFN_TevlinI18N_GetDateFormat)(const SYSTEMTIME* time, wchar_t* buffer, int characters);
typedef int (*PFN_TevlinI18N_GetTimeFormat)(const SYSTEMTIME* time, wchar_t* buffer, int characters);
// Resources live in the resource loader's folders here: no module holds them (null).
typedef void* (*PFN_TevlinI18N_GetResourceHandle)();
typedef int (*PFN_TevlinI18N_FreeResourceHandle)(void* handle);
// The locale's name as a file-name part ("ko_kr"); 1 when it fitted, else 0.
typedef int (*PFN_TevlinI18N_GetResourceFileName)(wchar_t* buffer, int characters);
// Sets the locale that GetLocale gives (null or empty: back to the environment's); 1.
typedef int (*PFN_TevlinI18N_SetLocale)(const wchar_t* locale);
// The user's locale in lower case without code set or modifier, "default" for C or POSIX.
typedef const wchar_t* (*PFN_TevlinI18N_GetLocale)();

// What Initialize takes as the version of its callers.
inline constexpr int kTevlinI18NVersion = 140;
