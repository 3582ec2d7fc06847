/*
 * Loads the string table once, binding the locale library only inside LoadStringTable, then
 * answers each key through the resource loader, which stays bound until destruction.
 */
#include "StringTable.h"

#include "TevlinI18N.h"

namespace {
constexpr uint32_t kTextCharacters = 1024;
}

CStringTable::~CStringTable() {
  // Runs while loader_ is still bound; loader_'s own destructor unloads the library only after
  // this body.
  if (handle_) loader_.DestroyHandle(handle_);
  handle_ = nullptr;
}

void CStringTable::LoadStringTable() {
  if (loaded_) return;
  loaded_ = 1;  // before anything else: a failed attempt is not repeated
  // The locale library is needed only for this call.
  TevlinI18NLibrary locale;
  if (!locale.BindLocaleLibrary()) return;
  if (locale.Initialize(0, 0, kTevlinI18NVersion) != 1) return;
  const wchar_t* name = locale.GetLocale();
  localeName_ = name ? name : L"";
  if (loader_.BindResourceLoader(module_) != 1) return;
  handle_ = loader_.CreateHandle(localeName_.c_str());
  if (handle_) loader_.LoadStringTable(handle_);
}

int CStringTable::GetKeyText(const wchar_t* key, std::wstring& text) {
  LoadStringTable();
  if (key && handle_) {
    wchar_t buffer[kTextCharacters];
    buffer[0] = L'\0';
    if (loader_.LoadStringCch(handle_, key, buffer, kTextCharacters) == 0) {
      text = buffer;
      return 1;
    }
  }
  // Reached for a null key, a missing table or a key the loader does not find; the caller still
  // gets printable text, empty for a null key.
  text = key ? key : L"";
  return 0;
}
