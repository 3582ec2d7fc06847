// The exports of Tazlo.so. Each one checks its instance, puts the caller's objects behind
// guards that serialise calls into them, and keeps every C++ exception inside the library.
#define TAZLO_ENGINE_BUILD
#include <new>

#include "ArchiveManager.h"
#include "CallerLock.h"
#include "TazloEngine.h"
#include "winplat.h"

namespace {

CArchiveManager* Manager(void* instance) { return static_cast<CArchiveManager*>(instance); }

// Runs an operation with the engine's answer for an escaping exception.
template <typename Operation>
EngineResult Guarded(Operation operation) {
  try {
    return CallerCode(operation());
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return kEngineFail;
  }
}

}  // namespace

TAZLO_EXPORT void* TAZLO_CreateInstance() {
  CArchiveManager* manager = nullptr;
  try {
    manager = new CArchiveManager(NewSevenZipSide(), NewVeskSide());
  } catch (...) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  EngineResult result = Guarded([&] { return manager->Initialize(); });
  SetLastError(result);
  return manager;
}

TAZLO_EXPORT void TAZLO_DestroyInstance(void* instance) {
  if (!instance) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  try {
    delete Manager(instance);
  } catch (...) {
  }
  SetLastError(0);
}

TAZLO_EXPORT EngineResult TAZLO_Open(void* instance, const wchar_t* path, IOperationCallback* callback,
                                     CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(callback, nullptr, nullptr, nullptr, nullptr, errors);
    EngineResult result = Manager(instance)->Open(path, caller.Callback(), caller.Errors());
    if (result == 0) Manager(instance)->KeepOpenCallback(callback, errors);
    return result;
  });
}

TAZLO_EXPORT void TAZLO_Close(void* instance) {
  if (!instance) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  try {
    Manager(instance)->Close();
  } catch (...) {
  }
  SetLastError(0);
}

TAZLO_EXPORT EngineResult TAZLO_LoadAllItemInfo(void* instance) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->LoadItemInfo(0); });
}

TAZLO_EXPORT EngineResult TAZLO_LoadItemInfo(void* instance, uint32_t maxItems) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->LoadItemInfo(maxItems); });
}

TAZLO_EXPORT EngineResult TAZLO_GetAllItem(void* instance, EngineItemInfo*** items, uint32_t* count) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->GetAllItem(items, count); });
}

TAZLO_EXPORT EngineResult TAZLO_IsUpdatable(void* instance) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->IsUpdatable(); });
}

TAZLO_EXPORT EngineResult TAZLO_ExtractArchiveItem(void* instance, const wchar_t* target, const wchar_t* basePath,
                                                   uint32_t* indices, uint32_t count, IExtractOptions* options,
                                                   IExtractProgress* progress, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(nullptr, nullptr, nullptr, options, progress, errors);
    return Manager(instance)->ExtractArchiveItem(target, basePath, indices, count, caller.ExtractOptions(),
                                                 caller.ExtractProgress(), caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_GetArchivePath(void* instance, wchar_t* buffer, uint32_t size) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->GetArchivePath(buffer, size); });
}

TAZLO_EXPORT EngineResult TAZLO_CreateArchive(void* instance, const wchar_t* path, SourceFileInfo** files,
                                              uint32_t count, ICompressOptions* options, ICompressProgress* progress,
                                              CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(nullptr, options, progress, nullptr, nullptr, errors);
    return Manager(instance)->CreateArchive(path, files, count, caller.CompressOptions(), caller.CompressProgress(),
                                            caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_AddArchiveItem(void* instance, SourceFileInfo** files, uint32_t count,
                                               ICompressOptions* options, ICompressProgress* progress,
                                               CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(nullptr, options, progress, nullptr, nullptr, errors);
    return Manager(instance)->AddArchiveItem(files, count, caller.CompressOptions(), caller.CompressProgress(),
                                             caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_DeleteArchiveItem(void* instance, uint32_t* indices, uint32_t count,
                                                  ICompressProgress* progress, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(nullptr, nullptr, progress, nullptr, nullptr, errors);
    return Manager(instance)->DeleteArchiveItem(indices, count, caller.CompressProgress(), caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_RenameArchiveItem(void* instance, RenameEntry** entries, uint32_t count,
                                                  ICompressProgress* progress, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(nullptr, nullptr, progress, nullptr, nullptr, errors);
    return Manager(instance)->RenameArchiveItem(entries, count, caller.CompressProgress(), caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_GetArchiveProperty(void* instance, ArchiveProperty** property) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->GetArchiveProperty(property); });
}

TAZLO_EXPORT EngineResult TAZLO_TestArchiveItem(void* instance, uint32_t* indices, uint32_t count,
                                                IExtractProgress* progress, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(nullptr, nullptr, nullptr, nullptr, progress, errors);
    return Manager(instance)->TestArchiveItem(indices, count, caller.ExtractProgress(), caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_ExtractFiles(void* instance, wchar_t** archives, wchar_t** targets, uint32_t count,
                                             IExtractOptions* options, IOperationCallback* callback,
                                             IExtractProgress* progress, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(callback, nullptr, nullptr, options, progress, errors);
    return Manager(instance)->ExtractFiles(archives, targets, count, caller.ExtractOptions(), caller.Callback(),
                                           caller.ExtractProgress(), caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_ConvertSfx(void* instance, const wchar_t* output, ICompressOptions* options,
                                           ICompressProgress* progress, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(nullptr, options, progress, nullptr, nullptr, errors);
    return Manager(instance)->ConvertSfx(output, caller.CompressOptions(), caller.CompressProgress(), caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_CreateFiles(void* instance, wchar_t** sources, wchar_t** archives, uint32_t count,
                                            ICompressOptions* options, ICompressProgress* progress,
                                            CErrorList* errors) {
  if (!instance) return kEngineArgError;
  return Guarded([&] {
    CCallerObjects caller(nullptr, options, progress, nullptr, nullptr, errors);
    return Manager(instance)->CreateFiles(sources, archives, count, caller.CompressOptions(), caller.CompressProgress(),
                                          caller.Errors());
  });
}

TAZLO_EXPORT EngineResult TAZLO_GetArchiveFormat(const wchar_t* path, uint32_t* formatId) {
  if (!path || !formatId) return kEngineArgError;
  return Guarded([&] {
    CArchiveManager manager(NewSevenZipSide(), NewVeskSide());
    EngineResult result = manager.Initialize();
    // A Win32 failure (7z.dll missing) does not stop the detection; an HRESULT one does.
    if (static_cast<int32_t>(result) < 0) return result;
    return manager.DetectArchiveFormat(path, formatId);
  });
}

TAZLO_EXPORT EngineResult TAZLO_GetArchiveItemCount(void* instance, uint32_t* count) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->GetArchiveItemCount(count); });
}

TAZLO_EXPORT EngineResult TAZLO_GetItemInfo(void* instance, uint32_t index, const EngineItemInfo** record) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->GetItemInfo(index, record); });
}

TAZLO_EXPORT EngineResult TAZLO_IsOneDirArchive(void* instance, uint32_t* result) {
  if (!instance) return kEngineArgError;
  return Guarded([&] { return Manager(instance)->IsOneDirArchive(result); });
}
