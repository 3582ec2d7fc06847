// The object behind a resource-loader handle: the language's Table and Image folders beside
// the library, fixed when the handle is made, and the string table once it is loaded.
#pragma once

#include <memory>
#include <string>

#include "ResTable.h"
#include "Zimbrel.h"
#include "winplat.h"

class CZimbrelManager {
 public:
  CZimbrelManager() = default;
  virtual ~CZimbrelManager() = default;
  CZimbrelManager(const CZimbrelManager&) = delete;
  CZimbrelManager& operator=(const CZimbrelManager&) = delete;

  // 0, or the error that kept the folders from being found.
  DWORD Initialize(HMODULE module, const wchar_t* language);
  // 1 loaded (or already loaded), 0 failed.
  int LoadStringTable();
  DWORD LoadStringCch(const wchar_t* key, wchar_t* buffer, uint32_t characters);
  HZBIMAGE LoadImage(const wchar_t* name, ZBImageKind kind);
  int GetResourceFolder(const wchar_t* fileName, wchar_t* buffer, uint32_t characters);
  void ReleaseTable() { table_.reset(); }

  const std::wstring& LibraryFolder() const { return libraryFolder_; }
  const std::wstring& ImageFolder() const { return imageFolder_; }
  const std::wstring& TableFolder() const { return tableFolder_; }
  const std::wstring& TablePath() const { return tablePath_; }

 private:
  std::wstring DefaultImageFolder() const;

  std::wstring libraryFolder_;  // no trailing separator
  std::wstring imageFolder_;    // with a trailing separator
  std::wstring tableFolder_;    // with a trailing separator
  std::wstring tablePath_;
  std::unique_ptr<CResTableMemReader> table_;
};

namespace zimbrel {
inline constexpr size_t kFolderCapacity = 2048;
inline constexpr wchar_t kTableFileName[] = L"TevlinRes.atb";
inline constexpr wchar_t kDefaultLanguage[] = L"default";
// A language, image or file name that names something inside its folder: not empty, no
// separator, not "." or "..", so that no name reaches outside the Resource folder.
bool IsPlainName(const wchar_t* name);
}  // namespace zimbrel
