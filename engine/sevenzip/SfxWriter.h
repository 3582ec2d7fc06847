// The self-extractor head written in front of an archive: the stub program, zero padding to
// a fixed offset, and the trailer that tells the stub about the archive behind it.
#pragma once

#include <string>
#include <vector>

#include "EngineHeaders.h"

namespace sevenzip {

class CEngineInStream;

// Where the trailer starts; the stub must end before it.
inline constexpr UINT32 kSfxTrailerOffset = 0x3E000;
// The trailer's marker, stored as UTF-16LE with its NUL.
inline constexpr const wchar_t* kSfxMarker = L"DEB214C5-E8E5-47F7-9BD7-070EAD2B0718_TAZLOSFX";
// The stub program in the installation folder (the Linux build drops ".exe").
inline constexpr const wchar_t* kSfxStubName = L"TazloSfx";
// Trailer format codes.
inline constexpr UINT32 kSfxFormatZip = 12;
inline constexpr UINT32 kSfxFormat7z = 0;

class SfxWriter {
 public:
  virtual ~SfxWriter() = default;
  // The stub's path; by default the installation folder's stub.
  void SetStubPath(const std::wstring& path) { stubPath_ = path; }

  HRESULT CopySfxStub(CEngineInStream* stub, ISequentialOutStream* out, UINT32* stubSize);
  HRESULT PadSfxStub(CEngineInStream* stub, ISequentialOutStream* out, UINT32* processed);
  HRESULT WriteSfxHeader(ISequentialOutStream* out, ICompressOptions* options, UINT32* processed);

  // The trailer's bytes for the options (exposed for tests).
  static std::vector<BYTE> BuildTrailer(const wchar_t* title, const wchar_t* folder, bool silent,
                                        UINT32 format);

 private:
  std::wstring stubPath_;
};

// wchar_t text (UTF-32 here) as UTF-16LE bytes, without a NUL.
std::vector<BYTE> ToUtf16Le(const wchar_t* text);

}  // namespace sevenzip
