// The engine's binding of the extraction library (Vesk64): its module, CreateVesk and the
// IVesk object. Without an object every query answers its "nothing there" value.
#pragma once

#include <cstdint>
#include <string>

#include "ArchiveBackend.h"
#include "IVesk.h"

class CVeskLibrary {
 public:
  CVeskLibrary() = default;
  CVeskLibrary(const CVeskLibrary&) = delete;
  CVeskLibrary& operator=(const CVeskLibrary&) = delete;
  ~CVeskLibrary() { Unload(); }

  // 0; 770 already loaded; 771 no library file; 772 no CreateVesk; 512 CreateVesk refused.
  uint32_t Load(const wchar_t* path);
  void Unload();
  // The library object; null when binding failed.
  IVesk* Object() const { return m_object; }
  // IVesk::CheckFormat; 255 (unknown) without a library object.
  uint32_t CheckFormat(const wchar_t* path);
  // CheckFormat, but a file whose head is a 7z's, gzip's, bzip2's or xz's is not read further
  // (CVeskSide::CheckFormatForOpen).
  uint32_t CheckFormatForOpen(const wchar_t* path);

 private:
  HMODULE m_module = nullptr;
  CreateVeskFunc m_create = nullptr;
  IVesk* m_object = nullptr;
};

// A new EngineItemInfo from the library's item record: path = the wide name without trailing
// backslashes; method text = the encryption text and one blank (whenever the library gives
// one), then the method text. No comment unless withComment. Null when memory runs out.
EngineItemInfo* MakeVeskItemInfo(IVesk* library, const VeskItemInfo& item, uint32_t index, bool withComment);
// The same record in place, without method or comment: its path is path's buffer (the item's
// name, whose trailing separators it drops), which must outlive the record's use.
void FillVeskItemRecord(const VeskItemInfo& item, uint32_t index, std::wstring& path, EngineItemInfo* record);

// The manager's road to the extraction library: this binding plus its back end when built in.
// A new, unopened back-end object over the library; null when memory runs out.
CArchiveObject* NewArchiveObjectVesk(CVeskLibrary* library);

class CArchiveObjectVesk;

class CVeskBackendSide final : public CVeskSide {
 public:
  uint32_t Load(const wchar_t* path) override { return m_library.Load(path); }
  uint32_t CheckFormat(const wchar_t* path) override { return m_library.CheckFormat(path); }
  uint32_t CheckFormatForOpen(const wchar_t* path) override { return m_library.CheckFormatForOpen(path); }
  CArchiveObject* NewArchiveObject() override;
  CArchiveObject* NewTarObject() override;
  CArchiveObject* OpenCompressedTar(const wchar_t* path, IOperationCallback* callback, CErrorList* errors,
                                    EngineResult* result, bool* broken) override;
  CArchiveObject* OpenTarCopy(const wchar_t* path, IOperationCallback* callback, EngineResult* result,
                              EngineResult* fault) override;
  bool CompressedTarIsCut(const wchar_t* path, IOperationCallback* callback) override;
  EngineResult ExtractTarStream(IVeskInStream* stream, const std::wstring& memberPath, const wchar_t* target,
                                const wchar_t* basePath, IExtractOptions* options, IExtractProgress* progress,
                                CErrorList* errors, bool test, CStreamedTarRun* run) override;
  EngineResult ExtractTarLinksAgain(const wchar_t* path, const CStreamedTarRun& run, const wchar_t* target,
                                    const wchar_t* basePath, IExtractOptions* options, IExtractProgress* progress,
                                    CErrorList* errors) override;
  CVeskLibrary& Library() { return m_library; }

 private:
  // An object of the library that opens its file as format, whatever the file's head says.
  CArchiveObjectVesk* NewObjectAs(uint32_t format);

  CVeskLibrary m_library;
};
