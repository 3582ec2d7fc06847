// The resource loader Zimbrel: the string table and the images of one language, found in the
// "Resource" folder beside the library. Callers bind the twelve exports by name (the binder
// in CommonClass/LibraryBinder.h); these are their types.
#pragma once

#include <cstdint>
#include <cstdlib>

// An image is kept as its file: the bytes of a .bmp, .ico or .cur that the windowed program
// turns into an image of its toolkit. One malloc block; the caller frees it with ZBFreeImage.
enum ZBImageKind : uint32_t { ZB_IMAGE_BITMAP = 0, ZB_IMAGE_ICON = 1, ZB_IMAGE_CURSOR = 2 };
struct ZBImage {
  uint32_t kind;
  uint32_t size;
  unsigned char data[1];  // `size` bytes
};
typedef ZBImage* HZBIMAGE;
inline void ZBFreeImage(HZBIMAGE image) { free(image); }

typedef void* HZIMBREL;

typedef HZIMBREL (*PFN_ZBCreateHandleW)(const wchar_t* language);
typedef void (*PFN_ZBDestroyHandle)(HZIMBREL handle);
typedef int (*PFN_ZBLoadStringTable)(HZIMBREL handle);
typedef uint32_t (*PFN_ZBLoadStringCbW)(HZIMBREL handle, const wchar_t* key, wchar_t* buffer,
                                        uint32_t bytes);
typedef uint32_t (*PFN_ZBLoadStringCchW)(HZIMBREL handle, const wchar_t* key, wchar_t* buffer,
                                         uint32_t characters);
typedef HZBIMAGE (*PFN_ZBLoadBitmapW)(HZIMBREL handle, const wchar_t* name);
typedef HZBIMAGE (*PFN_ZBLoadIconW)(HZIMBREL handle, const wchar_t* name);
typedef HZBIMAGE (*PFN_ZBLoadIcon16W)(HZIMBREL handle, const wchar_t* name);
typedef HZBIMAGE (*PFN_ZBLoadCursorW)(HZIMBREL handle, const wchar_t* name);
typedef const wchar_t* (*PFN_ZBGetTableFolderW)(HZIMBREL handle);
typedef const wchar_t* (*PFN_ZBGetImageFolderW)(HZIMBREL handle);
typedef int (*PFN_ZBGetResourceFolderW)(HZIMBREL handle, const wchar_t* fileName, wchar_t* buffer,
                                        uint32_t characters);

#ifdef ZIMBREL_BUILD
#define ZIMBREL_EXPORT extern "C" __attribute__((visibility("default")))
ZIMBREL_EXPORT HZIMBREL ZBCreateHandleW(const wchar_t* language);
ZIMBREL_EXPORT void ZBDestroyHandle(HZIMBREL handle);
ZIMBREL_EXPORT int ZBLoadStringTable(HZIMBREL handle);
ZIMBREL_EXPORT uint32_t ZBLoadStringCbW(HZIMBREL handle, const wchar_t* key, wchar_t* buffer, uint32_t bytes);
ZIMBREL_EXPORT uint32_t ZBLoadStringCchW(HZIMBREL handle, const wchar_t* key, wchar_t* buffer,
                                         uint32_t characters);
ZIMBREL_EXPORT HZBIMAGE ZBLoadBitmapW(HZIMBREL handle, const wchar_t* name);
ZIMBREL_EXPORT HZBIMAGE ZBLoadIconW(HZIMBREL handle, const wchar_t* name);
ZIMBREL_EXPORT HZBIMAGE ZBLoadIcon16W(HZIMBREL handle, const wchar_t* name);
ZIMBREL_EXPORT HZBIMAGE ZBLoadCursorW(HZIMBREL handle, const wchar_t* name);
ZIMBREL_EXPORT const wchar_t* ZBGetTableFolderW(HZIMBREL handle);
ZIMBREL_EXPORT const wchar_t* ZBGetImageFolderW(HZIMBREL handle);
ZIMBREL_EXPORT int ZBGetResourceFolderW(HZIMBREL handle, const wchar_t* fileName, wchar_t* buffer,
                                        uint32_t characters);
#endif
