// The front ends' only road to the archive engine library: it loads the library from the
// installation folder, keeps its entry points and one engine instance, and forwards each
// call. A missing entry point or instance becomes a result code instead of a call.
#pragma once

#include <string>

#include "TazloEngine.h"
#include "winplat.h"

// Owns one loaded engine library and at most one engine instance. Copying is deleted so that two
// objects never free the same module or destroy the same instance. Order of use: bind,
// CreateInstance, then the forwarders; Unload or destruction ends it.
class CArchiveEngine {
 public:
  CArchiveEngine() = default;
  CArchiveEngine(const CArchiveEngine&) = delete;
  CArchiveEngine& operator=(const CArchiveEngine&) = delete;
  // Virtual, and it unloads, so a derived object deleted through this type still frees the
  // library.
  virtual ~CArchiveEngine();

  // 0, or a system error code; missing entry points show only when called. The installation
  // path stored in the registry is mended first.
  DWORD BindArchiveEngine();
  // Loads "Tazlo.dll" from exactly this folder (never from a search path).
  DWORD BindFromFolder(const std::wstring& folder);
  // Does nothing without a bound create entry point or when an instance already exists.
  void CreateInstance();
  void DestroyInstance();
  void Unload();

  // True once a library is loaded, even if some entry points were not found or no instance exists
  // yet.
  bool IsLoaded() const { return module_ != nullptr; }
  // The raw engine handle, still owned here: it is invalid after DestroyInstance, Unload or a
  // successful rebind.
  void* Instance() const { return instance_; }

  EngineResult Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors);
  void Close();
  EngineResult LoadAllItemInfo();
  EngineResult GetAllItem(EngineItemInfo*** items, uint32_t* count);
  EngineResult IsUpdatable();
  EngineResult ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath, uint32_t* indices,
                                  uint32_t count, IExtractOptions* options, IExtractProgress* progress,
                                  CErrorList* errors);
  // characters is the capacity of buffer, passed on to the engine unchanged.
  EngineResult GetArchivePath(wchar_t* buffer, uint32_t characters);
  EngineResult CreateArchive(const wchar_t* path, SourceFileInfo** sources, uint32_t count,
                             ICompressOptions* options, ICompressProgress* progress, CErrorList* errors);
  EngineResult AddArchiveItem(SourceFileInfo** sources, uint32_t count, ICompressOptions* options,
                              ICompressProgress* progress, CErrorList* errors);
  EngineResult RenameArchiveItem(RenameEntry** entries, uint32_t count, ICompressProgress* progress,
                                 CErrorList* errors);
  EngineResult DeleteArchiveItem(uint32_t* indices, uint32_t count, ICompressProgress* progress,
                                 CErrorList* errors);
  EngineResult GetArchiveProperty(ArchiveProperty** out);
  EngineResult ExtractFiles(wchar_t** archives, wchar_t** targets, uint32_t count, IExtractOptions* options,
                            IOperationCallback* callback, IExtractProgress* progress, CErrorList* errors);
  EngineResult TestArchiveItem(uint32_t* indices, uint32_t count, IExtractProgress* progress,
                               CErrorList* errors);
  EngineResult ConvertSfx(const wchar_t* output, ICompressOptions* options, ICompressProgress* progress,
                          CErrorList* errors);
  EngineResult CreateFiles(wchar_t** sources, wchar_t** archives, uint32_t count, ICompressOptions* options,
                           ICompressProgress* progress, CErrorList* errors);
  EngineResult GetArchiveFormat(const wchar_t* path, uint32_t* out);
  EngineResult GetArchiveItemCount(uint32_t* out);
  EngineResult IsOneDirArchive(uint32_t* out);
  EngineResult GetItemInfo(uint32_t index, const EngineItemInfo** record);

 private:
  void ClearEntryPoints();

  // Freed only in Unload; null whenever no library is bound.
  HMODULE module_ = nullptr;
  // Made by createInstance_ and destroyed only through destroyInstance_ of the same module, before
  // that module is freed.
  void* instance_ = nullptr;
  // Each pointer's type is taken from the engine header's declaration, so a changed export
  // signature fails to compile here instead of being called wrongly. All of them stay null until
  // BindFromFolder runs and are nulled again by Unload.
  decltype(&TAZLO_CreateInstance) createInstance_ = nullptr;
  decltype(&TAZLO_DestroyInstance) destroyInstance_ = nullptr;
  decltype(&TAZLO_Open) open_ = nullptr;
  decltype(&TAZLO_Close) close_ = nullptr;
  decltype(&TAZLO_LoadAllItemInfo) loadAllItemInfo_ = nullptr;
  decltype(&TAZLO_LoadItemInfo) loadItemInfo_ = nullptr;
  decltype(&TAZLO_GetAllItem) getAllItem_ = nullptr;
  decltype(&TAZLO_IsUpdatable) isUpdatable_ = nullptr;
  decltype(&TAZLO_ExtractArchiveItem) extractArchiveItem_ = nullptr;
  decltype(&TAZLO_GetArchivePath) getArchivePath_ = nullptr;
  decltype(&TAZLO_CreateArchive) createArchive_ = nullptr;
  decltype(&TAZLO_AddArchiveItem) addArchiveItem_ = nullptr;
  decltype(&TAZLO_DeleteArchiveItem) deleteArchiveItem_ = nullptr;
  decltype(&TAZLO_RenameArchiveItem) renameArchiveItem_ = nullptr;
  decltype(&TAZLO_GetArchiveProperty) getArchiveProperty_ = nullptr;
  decltype(&TAZLO_ExtractFiles) extractFiles_ = nullptr;
  decltype(&TAZLO_TestArchiveItem) testArchiveItem_ = nullptr;
  decltype(&TAZLO_ConvertSfx) convertSfx_ = nullptr;
  decltype(&TAZLO_CreateFiles) createFiles_ = nullptr;
  decltype(&TAZLO_GetArchiveFormat) getArchiveFormat_ = nullptr;
  decltype(&TAZLO_GetArchiveItemCount) getArchiveItemCount_ = nullptr;
  decltype(&TAZLO_IsOneDirArchive) isOneDirArchive_ = nullptr;
  decltype(&TAZLO_GetItemInfo) getItemInfo_ = nullptr;
};
