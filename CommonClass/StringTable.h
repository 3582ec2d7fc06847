// Text lookup by string key. The language table loads on the first lookup through the
// resource loader, in the language that the locale library names; without either library
// every lookup gives the key itself, so the program still runs and shows keys.
// (Localising menus, toolbars and windows comes with the windowed program's layer.)
#pragma once

#include <string>

#include "LibraryBinder.h"

class CStringTable {
 public:
  // `module`: the module whose folder holds the resource loader; null means the program.
  explicit CStringTable(HMODULE module = nullptr) : module_(module) {}
  ~CStringTable();
  CStringTable(const CStringTable&) = delete;
  CStringTable& operator=(const CStringTable&) = delete;

  // Runs once; a failed attempt is not repeated.
  void LoadStringTable();
  // 1 with the key's text; 0 with the key itself as the text.
  int GetKeyText(const wchar_t* key, std::wstring& text);
  std::wstring GetKeyText(const wchar_t* key) {
    std::wstring text;
    GetKeyText(key, text);
    return text;
  }
  // The locale the table was loaded for ("ko_kr"); empty before loading or without one.
  std::wstring GetLocaleName() const { return localeName_; }
  // Whether a loaded table is behind the lookups (menus and toolbars are left alone without).
  bool HasTable() const { return handle_ != nullptr; }

 private:
  HMODULE module_;
  std::wstring localeName_;
  void* handle_ = nullptr;
  ResourceLoaderLibrary loader_;
  int loaded_ = 0;
};
