/*
 * Loads the archive engine library by full path from the installation folder, fills one
 * function-pointer field per engine export, and forwards each member call through those pointers.
 * BindArchiveEngine finds the folder and hands it to BindFromFolder. CreateInstance must then run
 * before any call that needs an engine instance. Unload, which the destructor also runs, destroys
 * the instance, frees the library and nulls every pointer. Most calls check the entry point first,
 * giving ERROR_PROC_NOT_FOUND, and then the instance, giving ENGINE_E_NO_INSTANCE; the exceptions
 * are noted at each member.
 */
#include "ArchiveEngine.h"

#include "SysUtil.h"

namespace {

// Only a file name: BindFromFolder joins it to an absolute folder, so it is never resolved through
// a search path.
const wchar_t kEngineLibraryName[] = L"Tazlo.dll";

template <class F>
void Lookup(HMODULE module, const char* name, F& slot) {
  slot = reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

// Unloading here destroys a live engine instance before its library is freed.
CArchiveEngine::~CArchiveEngine() { Unload(); }

DWORD CArchiveEngine::BindArchiveEngine() {
  // 1024 characters, the size passed to FindInstallFolder; a non-zero result from it is a system
  // error code, returned unchanged with nothing loaded.
  wchar_t folder[1024] = {};
  DWORD error = FindInstallFolder(folder, 1024);
  if (error != 0) return error;
  // An installation with its own hive is found without opening it; the path stored there is
  // mended here (a read of the hive, a write when the folder moved). In this thread: on a busy
  // machine, waiting for a thread of its own to be given a processor costs more than the read.
  MendInstallFolder();
  return BindFromFolder(folder);
}

DWORD CArchiveEngine::BindFromFolder(const std::wstring& folder) {
  // An empty folder is refused before folder[0] is read.
  if (folder.empty()) return ERROR_INVALID_DATA;
  // Only the full path in the installation folder: never the current folder or a search path,
  // where a planted library would be picked up.
  if (folder[0] != L'/') return ERROR_INVALID_DATA;
  std::wstring path = folder;
  // Adds a separator only when one is missing: "/opt/tazlo" and "/opt/tazlo/" both give
  // "/opt/tazlo/Tazlo.dll".
  if (path.back() != L'/') path += L'/';
  path += kEngineLibraryName;
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    DWORD error = GetLastError();
    // A failed load whose last error is 0 still reports ERROR_MOD_NOT_FOUND, since callers read 0
    // as success.
    return error != 0 ? error : ERROR_MOD_NOT_FOUND;
  }
  // The new library is loaded before the old one is let go, so a failed load above keeps the
  // current library, entry points and instance. On success the old instance is destroyed with the
  // old library, and CreateInstance has to run again.
  if (module_) Unload();
  module_ = module;
  // Lookups never fail the bind; an export the library lacks leaves its field null and shows only
  // when its forwarder is called.
  Lookup(module_, "TAZLO_CreateInstance", createInstance_);
  Lookup(module_, "TAZLO_DestroyInstance", destroyInstance_);
  Lookup(module_, "TAZLO_Open", open_);
  Lookup(module_, "TAZLO_Close", close_);
  Lookup(module_, "TAZLO_LoadAllItemInfo", loadAllItemInfo_);
  Lookup(module_, "TAZLO_LoadItemInfo", loadItemInfo_);
  Lookup(module_, "TAZLO_GetAllItem", getAllItem_);
  Lookup(module_, "TAZLO_IsUpdatable", isUpdatable_);
  Lookup(module_, "TAZLO_ExtractArchiveItem", extractArchiveItem_);
  Lookup(module_, "TAZLO_GetArchivePath", getArchivePath_);
  Lookup(module_, "TAZLO_CreateArchive", createArchive_);
  Lookup(module_, "TAZLO_AddArchiveItem", addArchiveItem_);
  Lookup(module_, "TAZLO_DeleteArchiveItem", deleteArchiveItem_);
  Lookup(module_, "TAZLO_RenameArchiveItem", renameArchiveItem_);
  Lookup(module_, "TAZLO_GetArchiveProperty", getArchiveProperty_);
  Lookup(module_, "TAZLO_ExtractFiles", extractFiles_);
  Lookup(module_, "TAZLO_TestArchiveItem", testArchiveItem_);
  Lookup(module_, "TAZLO_ConvertSfx", convertSfx_);
  Lookup(module_, "TAZLO_CreateFiles", createFiles_);
  Lookup(module_, "TAZLO_GetArchiveFormat", getArchiveFormat_);
  Lookup(module_, "TAZLO_GetArchiveItemCount", getArchiveItemCount_);
  Lookup(module_, "TAZLO_IsOneDirArchive", isOneDirArchive_);
  Lookup(module_, "TAZLO_GetItemInfo", getItemInfo_);
  return 0;
}

void CArchiveEngine::CreateInstance() {
  // Keeps an existing instance instead of making a second one; if the engine returns null,
  // instance_ stays null and instance-bound calls return ENGINE_E_NO_INSTANCE.
  if (createInstance_ && !instance_) instance_ = createInstance_();
}

void CArchiveEngine::DestroyInstance() {
  if (destroyInstance_ && instance_) {
    // The pointer is nulled only after the engine has destroyed it, so a second call does nothing.
    destroyInstance_(instance_);
    instance_ = nullptr;
  }
}

void CArchiveEngine::Unload() {
  // The instance goes first because its destroy function lives in the library freed below.
  if (instance_) DestroyInstance();
  // An instance that cannot be destroyed is forgotten with its library.
  instance_ = nullptr;
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  // Cleared after FreeLibrary so no field keeps an address inside the unloaded module; IsLoaded
  // then reports false.
  ClearEntryPoints();
}

void CArchiveEngine::ClearEntryPoints() {
  createInstance_ = nullptr;
  destroyInstance_ = nullptr;
  open_ = nullptr;
  close_ = nullptr;
  loadAllItemInfo_ = nullptr;
  loadItemInfo_ = nullptr;
  getAllItem_ = nullptr;
  isUpdatable_ = nullptr;
  extractArchiveItem_ = nullptr;
  getArchivePath_ = nullptr;
  createArchive_ = nullptr;
  addArchiveItem_ = nullptr;
  deleteArchiveItem_ = nullptr;
  renameArchiveItem_ = nullptr;
  getArchiveProperty_ = nullptr;
  extractFiles_ = nullptr;
  testArchiveItem_ = nullptr;
  convertSfx_ = nullptr;
  createFiles_ = nullptr;
  getArchiveFormat_ = nullptr;
  getArchiveItemCount_ = nullptr;
  isOneDirArchive_ = nullptr;
  getItemInfo_ = nullptr;
}

// Each forwarder tests its own entry point first (127), then the instance.
#define FORWARD(entry, ...)                              \
  do {                                                   \
    if (!entry) return ERROR_PROC_NOT_FOUND;             \
    if (!instance_) return ENGINE_E_NO_INSTANCE;         \
    return entry(instance_, __VA_ARGS__);                \
  } while (0)

EngineResult CArchiveEngine::Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) {
  // A null path, callback or error list is passed on as given; only the entry point and the
  // instance are checked here.
  FORWARD(open_, path, callback, errors);
}

void CArchiveEngine::Close() {
  // Close has no result: with no entry point or no instance it silently does nothing.
  if (close_ && instance_) close_(instance_);
}

EngineResult CArchiveEngine::LoadAllItemInfo() {
  // The same two checks as FORWARD, written out because the engine call takes no argument besides
  // the instance, and an empty argument list in the macro would leave a trailing comma.
  if (!loadAllItemInfo_) return ERROR_PROC_NOT_FOUND;
  if (!instance_) return ENGINE_E_NO_INSTANCE;
  return loadAllItemInfo_(instance_);
}

EngineResult CArchiveEngine::GetAllItem(EngineItemInfo*** items, uint32_t* count) {
  FORWARD(getAllItem_, items, count);
}

EngineResult CArchiveEngine::IsUpdatable() {
  // Unlike the other forwarders, a missing entry point or instance returns 0 rather than an error
  // code, so the caller cannot tell it from an engine answer of 0.
  if (!isUpdatable_ || !instance_) return 0;
  return isUpdatable_(instance_);
}

EngineResult CArchiveEngine::ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath,
                                                uint32_t* indices, uint32_t count, IExtractOptions* options,
                                                IExtractProgress* progress, CErrorList* errors) {
  FORWARD(extractArchiveItem_, target, basePath, indices, count, options, progress, errors);
}

EngineResult CArchiveEngine::GetArchivePath(wchar_t* buffer, uint32_t characters) {
  FORWARD(getArchivePath_, buffer, characters);
}

EngineResult CArchiveEngine::CreateArchive(const wchar_t* path, SourceFileInfo** sources, uint32_t count,
                                           ICompressOptions* options, ICompressProgress* progress,
                                           CErrorList* errors) {
  FORWARD(createArchive_, path, sources, count, options, progress, errors);
}

EngineResult CArchiveEngine::AddArchiveItem(SourceFileInfo** sources, uint32_t count, ICompressOptions* options,
                                            ICompressProgress* progress, CErrorList* errors) {
  FORWARD(addArchiveItem_, sources, count, options, progress, errors);
}

EngineResult CArchiveEngine::RenameArchiveItem(RenameEntry** entries, uint32_t count,
                                               ICompressProgress* progress, CErrorList* errors) {
  FORWARD(renameArchiveItem_, entries, count, progress, errors);
}

EngineResult CArchiveEngine::DeleteArchiveItem(uint32_t* indices, uint32_t count, ICompressProgress* progress,
                                               CErrorList* errors) {
  FORWARD(deleteArchiveItem_, indices, count, progress, errors);
}

EngineResult CArchiveEngine::GetArchiveProperty(ArchiveProperty** out) { FORWARD(getArchiveProperty_, out); }

EngineResult CArchiveEngine::ExtractFiles(wchar_t** archives, wchar_t** targets, uint32_t count,
                                          IExtractOptions* options, IOperationCallback* callback,
                                          IExtractProgress* progress, CErrorList* errors) {
  FORWARD(extractFiles_, archives, targets, count, options, callback, progress, errors);
}

EngineResult CArchiveEngine::TestArchiveItem(uint32_t* indices, uint32_t count, IExtractProgress* progress,
                                             CErrorList* errors) {
  FORWARD(testArchiveItem_, indices, count, progress, errors);
}

EngineResult CArchiveEngine::ConvertSfx(const wchar_t* output, ICompressOptions* options,
                                        ICompressProgress* progress, CErrorList* errors) {
  FORWARD(convertSfx_, output, options, progress, errors);
}

EngineResult CArchiveEngine::CreateFiles(wchar_t** sources, wchar_t** archives, uint32_t count,
                                         ICompressOptions* options, ICompressProgress* progress,
                                         CErrorList* errors) {
  FORWARD(createFiles_, sources, archives, count, options, progress, errors);
}

EngineResult CArchiveEngine::GetArchiveFormat(const wchar_t* path, uint32_t* out) {
  if (!getArchiveFormat_) return ERROR_PROC_NOT_FOUND;
  // Needs no instance: the format is asked of a path, so this works right after binding, before
  // CreateInstance.
  return getArchiveFormat_(path, out);
}

// These two pass a missing instance on; the engine answers it with E_INVALIDARG.
EngineResult CArchiveEngine::GetArchiveItemCount(uint32_t* out) {
  if (!getArchiveItemCount_) return ERROR_PROC_NOT_FOUND;
  return getArchiveItemCount_(instance_, out);
}

EngineResult CArchiveEngine::IsOneDirArchive(uint32_t* out) {
  if (!isOneDirArchive_) return ERROR_PROC_NOT_FOUND;
  return isOneDirArchive_(instance_, out);
}

EngineResult CArchiveEngine::GetItemInfo(uint32_t index, const EngineItemInfo** record) {
  if (!getItemInfo_) return ERROR_PROC_NOT_FOUND;
  // Like the two above, instance_ is passed unchecked, so a null instance reaches the engine.
  return getItemInfo_(instance_, index, record);
}
