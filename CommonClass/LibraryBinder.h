// Binder records of the libraries that the front ends load by name at run time: the locale
// library TevlinI18N2, the resource loader Zimbrel and the context-menu library TazloCtm.
// A record is either wholly bound (module and every entry point) or wholly empty; a wrapper of
// an empty record calls nothing and gives the record's "not bound" answer.
#pragma once

#include <cstdint>

#include "winplat.h"

// Loads the library by its full path in the installation folder (InstallPath, or the
// program's own folder when that is not set); never from the current folder and without
// changing it. Null when the name is empty or the load fails.
HMODULE LoadInstalledLibrary(const wchar_t* name);

class TevlinI18NLibrary {
 public:
  TevlinI18NLibrary() = default;
  ~TevlinI18NLibrary() { Unload(); }
  TevlinI18NLibrary(const TevlinI18NLibrary&) = delete;
  TevlinI18NLibrary& operator=(const TevlinI18NLibrary&) = delete;

  int BindLocaleLibrary();
  bool IsBound() const;
  // Not bound: last error ERROR_INVALID_FUNCTION and 0 / null.
  int Initialize(int a, int b, int c);
  const wchar_t* GetLocale();
  bool Unload();

 private:
  HMODULE module_ = nullptr;
  FARPROC initialize_ = nullptr;
  FARPROC getDateTimeFormat_ = nullptr;
  FARPROC getDateFormat_ = nullptr;
  FARPROC getTimeFormat_ = nullptr;
  FARPROC getResourceHandle_ = nullptr;
  FARPROC freeResourceHandle_ = nullptr;
  FARPROC getResourceFileName_ = nullptr;
  FARPROC setLocale_ = nullptr;
  FARPROC getLocale_ = nullptr;
};

class ResourceLoaderLibrary {
 public:
  ResourceLoaderLibrary() = default;
  ~ResourceLoaderLibrary() { Unload(); }
  ResourceLoaderLibrary(const ResourceLoaderLibrary&) = delete;
  ResourceLoaderLibrary& operator=(const ResourceLoaderLibrary&) = delete;

  // The file beside the given module (null: the program itself).
  virtual HMODULE LoadFromModuleFolder(HMODULE module, const wchar_t* fileName);
  int BindResourceLoader(HMODULE module);
  bool IsBound() const;
  // Not bound: last error ERROR_INVALID_FUNCTION and null / nothing / 0.
  void* CreateHandle(const wchar_t* locale);
  void DestroyHandle(void* handle);
  int LoadStringTable(void* handle);
  // 0 when the text was found and copied; not bound: 1.
  uint32_t LoadStringCch(void* handle, const wchar_t* key, wchar_t* buffer, uint32_t characters);
  BOOL Unload();

 private:
  static constexpr int kEntryCount = 12;
  HMODULE module_ = nullptr;
  FARPROC entries_[kEntryCount] = {};
};

class CContextMenuLibrary {
 public:
  CContextMenuLibrary() = default;
  virtual ~CContextMenuLibrary() { Unload(); }
  CContextMenuLibrary(const CContextMenuLibrary&) = delete;
  CContextMenuLibrary& operator=(const CContextMenuLibrary&) = delete;

  // InstallPath followed by the library's file name; 0 when it cannot be made.
  static int GetContextMenuLibraryPath(wchar_t* buffer, uint32_t characters);
  int BindContextMenuLibrary();
  bool IsBound() const;
  // Not bound: ERROR_NOT_SUPPORTED.
  uint32_t GetFileExtLinkOpt(uint32_t* mask1, uint32_t* mask2);
  uint32_t SetFileExtLinkOpt(uint32_t mask1, uint32_t mask2);
  // Entry point i of kContextMenuEntries; null when not bound.
  FARPROC Entry(int index) const { return IsBound() && index >= 0 && index < kEntryCount ? entries_[index] : nullptr; }
  void Unload();

 private:
  static constexpr int kEntryCount = 10;
  HMODULE module_ = nullptr;
  FARPROC entries_[kEntryCount] = {};
};

// Entry-point names of each record, in the record's order.
extern const char* const kLocaleLibraryEntries[9];
extern const char* const kResourceLoaderEntries[12];
extern const char* const kContextMenuEntries[10];
