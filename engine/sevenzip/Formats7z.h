// The catalogue of the outside 7-Zip library's format handlers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "EngineHeaders.h"
#include "ArchiveBackend.h"

namespace sevenzip {

// One format handler of the library.
struct CArchiveFormatInfo {
  std::wstring name;
  std::vector<std::wstring> extensions;
  std::vector<std::wstring> addExtensions;  // parallel to extensions
  UINT32 updateSupported = 0;
  UINT32 keepName = 0;
  std::vector<BYTE> startSignature;
  // Every signature that marks the start of an archive: the start signature and the
  // handler's further ones (zip has only those), each found signatureOffset bytes in.
  std::vector<std::vector<BYTE>> signatures;
  UINT32 signatureOffset = 0;
  GUID classId{};
};

// The formats of the library whose names are allowed, in the library's order.
class CArchiveFormatList {
 public:
  void SetAllowedNames(const wchar_t* const* names, UINT32 count);
  HRESULT Load(const C7zBinding* binding);
  UINT32 Count() const { return static_cast<UINT32>(formats_.size()); }
  const CArchiveFormatInfo* GetAt(UINT32 i) const {
    return i < formats_.size() ? formats_[i].get() : nullptr;
  }
  // Class id of the handler that writes format 0 (zip) or 1 (7z): the last record whose
  // extensions hold "zip" / "7z". E_NOINTERFACE when none.
  HRESULT FindCreateFormat(UINT32 format, GUID* classId) const;

 private:
  std::vector<std::unique_ptr<CArchiveFormatInfo>> formats_;
  std::vector<std::wstring> allowed_;
};

// Case-insensitive comparison of wide texts.
bool EqualNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace sevenzip
