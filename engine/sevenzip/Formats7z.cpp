/*
 * Builds the list of archive format handlers that a 7-Zip binding reports, keeping only those
 * whose names were allowed beforehand. SetAllowedNames must run before Load, since Load filters
 * each handler against that list. Load asks each handler for properties 0 to 8 and turns the text,
 * flag and byte values into a CArchiveFormatInfo record. FindCreateFormat then searches the loaded
 * records by extension for the handler that writes zip or 7z.
 */
#include "Formats7z.h"

#include <cstring>

#include "EngineStreams.h"
#include "PathUtil.h"

namespace sevenzip {

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  return CompareNoCase(a.c_str(), b.c_str()) == 0;
}

namespace {

// Runs of spaces count as one break, so "zip  jar" gives {"zip","jar"}; an empty or all-blank text
// gives an empty vector.
std::vector<std::wstring> SplitAtBlanks(const wchar_t* text) {
  std::vector<std::wstring> parts;
  std::wstring cur;
  for (const wchar_t* p = text; *p; p++) {
    if (*p == L' ') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// The handler's further signatures: a run of [length byte][bytes].
void AddMultiSignatures(CArchiveFormatInfo& info, const BYTE* data, UINT32 size) {
  UINT32 at = 0;
  while (at < size) {
    // With bytes 2,A,B,1,C this yields signatures AB and C; a zero length also stops the list.
    UINT32 len = data[at++];
    // A length that runs past the block ends the list rather than reading beyond it.
    if (len == 0 || len > size - at) break;
    info.signatures.emplace_back(data + at, data + at + len);
    at += len;
  }
}

}  // namespace

void CArchiveFormatList::SetAllowedNames(const wchar_t* const* names, UINT32 count) {
  // Replaces the previous list; a null array or null entries add nothing.
  allowed_.clear();
  for (UINT32 i = 0; i < count; i++)
    if (names && names[i]) allowed_.emplace_back(names[i]);
}

HRESULT CArchiveFormatList::Load(const C7zBinding* binding) {
  if (!binding) return E_INVALIDARG;
  UINT32 n = 0;
  HRESULT hr = binding->GetNumberOfFormats(&n);
  if (hr != S_OK) return hr;
  // With no formats the earlier list is kept and S_OK returned.
  if (n == 0) return hr;
  formats_.clear();
  for (UINT32 i = 0; i < n; i++) {
    auto info = std::make_unique<CArchiveFormatInfo>();
    // A property the handler fails to give is skipped, leaving the record's default.
    for (PROPID id = 0; id <= 8; id++) {
      CEnginePropVariant value;
      hr = binding->GetHandlerProperty2(i, id, &value);
      if (hr != S_OK) continue;
      bool text = value.vt == VT_BSTR && value.bstrVal;
      bool flag = value.vt == VT_BOOL;
      switch (id) {
        case kHandler7zName:
          if (text) info->name = value.bstrVal;
          break;
        case kHandler7zClassId:
          // A class id shorter than a GUID is ignored, leaving classId zeroed.
          if (text && SysStringByteLen(value.bstrVal) >= sizeof(GUID))
            std::memcpy(&info->classId, value.bstrVal, sizeof(GUID));
          break;
        case kHandler7zExtensions:
          if (text) info->extensions = SplitAtBlanks(value.bstrVal);
          break;
        case kHandler7zAddExtensions:
          if (text) info->addExtensions = SplitAtBlanks(value.bstrVal);
          break;
        case kHandler7zUpdate:
          if (flag) info->updateSupported = value.boolVal != VARIANT_FALSE ? 1 : 0;
          break;
        case kHandler7zKeepName:
          // keepName is taken only once updateSupported is 1, so it stays 0 for handlers that
          // cannot update.
          if (flag && info->updateSupported == 1) info->keepName = value.boolVal != 0 ? 1 : 0;
          break;
        case kHandler7zStartSignature:
          if (text) {
            const BYTE* p = reinterpret_cast<const BYTE*>(value.bstrVal);
            info->startSignature.assign(p, p + SysStringByteLen(value.bstrVal));
            if (!info->startSignature.empty()) info->signatures.push_back(info->startSignature);
          }
          break;
        case 7:  // further signatures
          if (text)
            AddMultiSignatures(*info, reinterpret_cast<const BYTE*>(value.bstrVal),
                               SysStringByteLen(value.bstrVal));
          break;
        case 8:  // where the signatures sit
          if (value.vt == VT_UI4) info->signatureOffset = value.ulVal;
          break;
      }
    }
    // An empty allowed list drops every handler.
    bool allowed = false;
    for (const std::wstring& name : allowed_)
      if (EqualNoCase(name, info->name)) allowed = true;
    if (allowed) formats_.push_back(std::move(info));
  }
  return hr;
}

HRESULT CArchiveFormatList::FindCreateFormat(UINT32 format, GUID* classId) const {
  // Any format other than 0 or 1 gives E_NOINTERFACE.
  const wchar_t* ext = format == 0 ? L"zip" : format == 1 ? L"7z" : nullptr;
  if (!ext || formats_.empty()) return E_NOINTERFACE;
  bool found = false;
  // The search does not stop at a match, so a later record overwrites an earlier one's class id.
  for (const auto& info : formats_)
    for (const std::wstring& e : info->extensions)
      if (EqualNoCase(e, ext)) {
        *classId = info->classId;
        found = true;
      }
  return found ? S_OK : E_NOINTERFACE;
}

}  // namespace sevenzip
