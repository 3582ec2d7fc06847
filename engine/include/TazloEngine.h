// The archive engine (Tazlo.so) as its callers see it: result codes, the records that cross
// the exports, the callback interfaces a caller implements, and the exports.
// One header for the engine and every front end.
//
// Text is wchar_t (4 bytes here). Records handed out by the engine stay the engine's until
// TAZLO_Close; records handed in stay the caller's. The engine never deletes a caller object.
// Interfaces are plain abstract classes whose slot order is part of the contract; the
// destructor is the last slot (the engine never calls it).
#pragma once

#include <cstdint>

#include "winplat/types.h"

typedef uint32_t EngineResult;

// Result codes. 0 is success; Win32 codes and HRESULTs pass through as they are; codes of the
// extraction library travel with kEngineLibraryErrorBit set.
inline constexpr EngineResult ENGINE_OK = 0;
inline constexpr EngineResult ENGINE_E_UNKNOWN = 0x20001000;
inline constexpr EngineResult ENGINE_E_NOT_SUPPORTED_FORMAT = 0x20001001;
inline constexpr EngineResult ENGINE_E_NO_INSTANCE = 0x20001002;  // front ends' proxy only
inline constexpr EngineResult ENGINE_E_VESK_NOT_INITIALIZED = 0x20001003;
inline constexpr EngineResult ENGINE_E_7Z_NOT_INITIALIZED = 0x20001004;
inline constexpr EngineResult ENGINE_E_NO_OPEN_ARCHIVE = 0x20001005;
inline constexpr EngineResult ENGINE_E_CANNOT_OPEN = 0x20001006;  // reserved for the callers' table
inline constexpr EngineResult ENGINE_E_NOT_UPDATABLE = 0x20001007;
inline constexpr EngineResult ENGINE_E_INVALID_DATA = 0x20001008;
inline constexpr EngineResult ENGINE_E_SKIPPED_FOR_SECURITY = 0x20002001;
inline constexpr EngineResult ENGINE_E_NOT_INITIALIZED = 0x20003002;
inline constexpr EngineResult ENGINE_E_USER_CANCEL = 0x20004000;
inline constexpr EngineResult ENGINE_E_WRONG_PASSWORD = 0x20004001;
inline constexpr EngineResult ENGINE_E_CRC = 0x20004002;
inline constexpr EngineResult ENGINE_E_UPDATE_INVALID_DATA = 0x20004003;
// Warnings: the error list shows them, yet every item they concern came out whole, so they do
// not make an operation fail. Data after the end of an archive's (or a stream's) last part.
inline constexpr EngineResult ENGINE_W_DATA_AFTER_END = 0x20005001;
// A flaw in the headers that the reader went past (a field cut short, stray bytes between the
// entries): every item listed is whole.
inline constexpr EngineResult ENGINE_W_HEADERS = 0x20005002;
inline constexpr bool IsEngineWarning(EngineResult code) { return (code & 0xFFFFF000u) == 0x20005000u; }
constexpr EngineResult kEngineLibraryErrorBit = 0x40000000;
constexpr EngineResult kEngineArgError = 0x80070057;     // E_INVALIDARG
constexpr EngineResult kEngineFail = 0x80004005;         // E_FAIL
constexpr EngineResult kEngineOutOfMemory = 0x8007000E;  // E_OUTOFMEMORY
constexpr EngineResult kEngineAbort = 0x80004004;        // E_ABORT
constexpr EngineResult kEngineDiskFull = 0x80070070;     // HRESULT of ERROR_DISK_FULL
// Item indices argument meaning "every item" (with a null index array).
constexpr uint32_t kEngineAllItems = 0xFFFFFFFF;
constexpr uint32_t kEngineAttrFolder = 0x10;

// Archive format ids (TAZLO_GetArchiveFormat, ArchiveProperty).
inline constexpr uint32_t ARCHIVE_FORMAT_7Z = 0;
inline constexpr uint32_t ARCHIVE_FORMAT_ALZ = 1;
inline constexpr uint32_t ARCHIVE_FORMAT_ARJ = 2;
inline constexpr uint32_t ARCHIVE_FORMAT_BH = 3;
inline constexpr uint32_t ARCHIVE_FORMAT_BZIP2 = 4;
inline constexpr uint32_t ARCHIVE_FORMAT_CAB = 5;
inline constexpr uint32_t ARCHIVE_FORMAT_GZIP = 6;
inline constexpr uint32_t ARCHIVE_FORMAT_ISO = 7;
inline constexpr uint32_t ARCHIVE_FORMAT_LZH = 8;
inline constexpr uint32_t ARCHIVE_FORMAT_RAR = 9;
inline constexpr uint32_t ARCHIVE_FORMAT_TAR = 10;
inline constexpr uint32_t ARCHIVE_FORMAT_Z = 11;
inline constexpr uint32_t ARCHIVE_FORMAT_ZIP = 12;
inline constexpr uint32_t ARCHIVE_FORMAT_SPLIT = 300;
inline constexpr uint32_t ARCHIVE_FORMAT_UNKNOWN = 65535;

// The size of an item its archive stores none for (a plain .bz2 or .Z): shown as no size, never
// as an empty file, and counted in no total.
inline constexpr uint64_t kEngineSizeNotStored = ~uint64_t{0};

// One archive item. Owned by the open back end, freed by TAZLO_Close; callers only read.
struct EngineItemInfo {
  uint32_t index;
  wchar_t* path;  // '\'-separated path inside the archive
  uint64_t size;
  uint64_t packedSize;
  FILETIME lastWrite;
  uint32_t attributes;  // 0x10 folder
  wchar_t* comment;     // may be null
  uint32_t crc;
  wchar_t* method;     // may be null
  uint32_t encrypted;  // 1 / 0
  uint32_t subFolderCount;
  uint32_t subFileCount;
};

// The open archive's properties. Engine-owned, built on request, freed by TAZLO_Close.
struct ArchiveProperty {
  wchar_t* formatName;
  wchar_t* folder;
  wchar_t* comment;
  uint64_t totalSize;
  uint64_t totalPackedSize;
  FILETIME lastWrite;
  FILETIME creation;
  FILETIME lastAccess;
  uint32_t formatId;
};

// A file or folder to add. The caller's (or, in TAZLO_CreateFiles, the engine's own).
struct SourceFileInfo {
  wchar_t* diskPath;
  wchar_t* archiveName;  // name inside the archive, '\'-separated
  uint32_t attributes;
  uint64_t size;
  FILETIME lastWrite;
  FILETIME lastAccess;
  FILETIME creation;
  wchar_t* comment;  // may be null
};

struct RenameEntry {
  uint32_t index;
  wchar_t* newPath;
};

// The records cross the library boundary: their layouts per processor, so that a changed
// field shows at compile time in both builds (64-bit fields on 4-byte boundaries in 32 bits).
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(EngineItemInfo) == 88 && sizeof(ArchiveProperty) == 72);
static_assert(sizeof(SourceFileInfo) == 64 && sizeof(RenameEntry) == 16);
#else
static_assert(sizeof(EngineItemInfo) == 60 && sizeof(ArchiveProperty) == 56);
static_assert(sizeof(SourceFileInfo) == 48 && sizeof(RenameEntry) == 8);
#endif

// The caller's error list as the engine calls it (the common helpers' list implements it).
// An entry holds a code, a text and the context that was current when it was added.
class CErrorList {
 public:
  virtual EngineResult AddError(EngineResult code, const wchar_t* text) = 0;         // 0
  virtual EngineResult AddError2(EngineResult code, const wchar_t* text) = 0;        // 1
  virtual EngineResult AddLibraryError(EngineResult code, const wchar_t* text) = 0;  // 2: code | 0x40000000
  virtual EngineResult AddError3(EngineResult code, const wchar_t* text) = 0;        // 3
  virtual EngineResult SetState(uint32_t value) = 0;                                 // 4
  virtual EngineResult GetState(uint32_t* out) = 0;                                  // 5
  virtual EngineResult SetContext(const wchar_t* text) = 0;                          // 6
  virtual ~CErrorList() = default;                                                   // 7
  virtual EngineResult Add(EngineResult code, const wchar_t* text) = 0;              // 8
};

// Open and password questions during TAZLO_Open.
class IOperationCallback {
 public:
  virtual EngineResult SetTotal(uint64_t files, uint64_t bytes) = 0;
  virtual EngineResult QueryCancel(uint64_t files, uint64_t bytes) = 0;
  virtual EngineResult QueryPassword(const wchar_t* archiveName, wchar_t* buffer, uint32_t size) = 0;
  virtual EngineResult OnOpen(const wchar_t* archivePath) = 0;
  virtual ~IOperationCallback() = default;
};

// Settings of a create, add or convert job.
class ICompressOptions {
 public:
  virtual uint32_t GetLevel() = 0;   // 0-9
  virtual uint32_t GetMethod() = 0;  // 0 DEFLATE, 1 DEFLATE64, 2 BZIP2, 3 LZMA, 4 PPMD, 5 LZMA2, 6 COPY
  virtual uint32_t GetFormat() = 0;  // 0 zip, 1 7z
  virtual uint32_t GetThreadCount() = 0;
  virtual uint64_t GetVolumeSize() = 0;  // 0 = one file
  virtual uint8_t HasPassword() = 0;     // 1 / 0
  virtual EngineResult GetPassword(wchar_t* buffer, uint32_t size) = 0;
  virtual uint32_t GetEncryption() = 0;                                   // 1 AES-256, else ZipCrypto
  virtual uint8_t IsSfx() = 0;                                            // 1 / 0
  virtual EngineResult GetSfxTitle(wchar_t* buffer, uint32_t size) = 0;   // 64 characters
  virtual EngineResult GetSfxFolder(wchar_t* buffer, uint32_t size) = 0;  // 1024 characters
  virtual uint8_t IsSfxSilent() = 0;                                      // 1 / 0
  virtual uint32_t KeepExisting() = 0;                                    // 1 keeps an existing item on a name clash
  virtual uint8_t IsSolid() = 0;                                          // 1 / 0
  virtual uint8_t EncryptHeaders() = 0;                                   // 1 / 0
  virtual ~ICompressOptions() = default;
};

// Progress of create, add, delete, rename and convert.
class ICompressProgress {
 public:
  virtual EngineResult SetTotal(uint64_t total) = 0;
  virtual EngineResult SetCompleted(uint64_t completed) = 0;
  virtual EngineResult SetCurrentFile(const wchar_t* path) = 0;
  virtual EngineResult SetArchiveName(const wchar_t* path) = 0;
  virtual EngineResult Confirm(const wchar_t* text, uint32_t* answer) = 0;
  virtual ~ICompressProgress() = default;
};

// Overwrite answers and modes.
inline constexpr uint32_t OVERWRITE_ASK = 0;
inline constexpr uint32_t OVERWRITE_SKIP = 1;
inline constexpr uint32_t OVERWRITE_REPLACE = 2;
inline constexpr uint32_t OVERWRITE_RENAME = 3;
inline constexpr uint32_t OVERWRITE_CANCEL = 4;

// Progress and questions of extract and test.
class IExtractProgress {
 public:
  virtual EngineResult SetTotal(uint64_t total) = 0;
  // The engine passes the same value twice; the multi-archive relay rescales the first.
  virtual EngineResult SetCompleted(uint64_t completed, uint64_t completedAgain) = 0;
  virtual EngineResult SetCurrentFile(const wchar_t* path) = 0;
  virtual EngineResult SetArchiveName(const wchar_t* path) = 0;
  virtual EngineResult AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item,
                                    const wchar_t* proposedName, uint32_t* answer, uint32_t* applyToAll) = 0;
  virtual EngineResult AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) = 0;
  virtual EngineResult SetCancelled(int cancelled) = 0;
  // answer preset to 1 (skip); 0 extracts; applyToAll 1 keeps the answer for the run.
  virtual EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) = 0;
  virtual ~IExtractProgress() = default;
};

// Settings of an extract job.
class IExtractOptions {
 public:
  virtual uint32_t GetOverwriteMode() = 0;
  virtual EngineResult SetOverwriteMode(uint32_t mode) = 0;
  // Blocked folders and extensions (without the dot); the lists stay the caller's.
  virtual EngineResult GetFolderList(wchar_t*** list, uint32_t* count) = 0;
  virtual EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) = 0;
  virtual ~IExtractOptions() = default;
};

#ifdef TAZLO_ENGINE_BUILD
#define TAZLO_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define TAZLO_EXPORT extern "C"
#endif

// The exports. Every one that takes an instance answers E_INVALIDARG for a null instance
// (those without a result set the thread's last error to 87 instead).
TAZLO_EXPORT void* TAZLO_CreateInstance();
TAZLO_EXPORT void TAZLO_DestroyInstance(void* instance);
// The callback given to TAZLO_Open is asked again by the first listing call after it (load,
// get all, count, one item, property, one-folder test), which may decode the tar inside a
// compressed file into a copy: it lives until then or until TAZLO_Close. Its cancel answer
// there closes the archive and is that call's result.
TAZLO_EXPORT EngineResult TAZLO_Open(void* instance, const wchar_t* path, IOperationCallback* callback,
                                     CErrorList* errors);
TAZLO_EXPORT void TAZLO_Close(void* instance);
TAZLO_EXPORT EngineResult TAZLO_LoadAllItemInfo(void* instance);
TAZLO_EXPORT EngineResult TAZLO_LoadItemInfo(void* instance, uint32_t maxItems);
TAZLO_EXPORT EngineResult TAZLO_GetAllItem(void* instance, EngineItemInfo*** items, uint32_t* count);
TAZLO_EXPORT EngineResult TAZLO_IsUpdatable(void* instance);
TAZLO_EXPORT EngineResult TAZLO_ExtractArchiveItem(void* instance, const wchar_t* target, const wchar_t* basePath,
                                                   uint32_t* indices, uint32_t count, IExtractOptions* options,
                                                   IExtractProgress* progress, CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_GetArchivePath(void* instance, wchar_t* buffer, uint32_t size);
TAZLO_EXPORT EngineResult TAZLO_CreateArchive(void* instance, const wchar_t* path, SourceFileInfo** files,
                                              uint32_t count, ICompressOptions* options, ICompressProgress* progress,
                                              CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_AddArchiveItem(void* instance, SourceFileInfo** files, uint32_t count,
                                               ICompressOptions* options, ICompressProgress* progress,
                                               CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_DeleteArchiveItem(void* instance, uint32_t* indices, uint32_t count,
                                                  ICompressProgress* progress, CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_RenameArchiveItem(void* instance, RenameEntry** entries, uint32_t count,
                                                  ICompressProgress* progress, CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_GetArchiveProperty(void* instance, ArchiveProperty** property);
TAZLO_EXPORT EngineResult TAZLO_TestArchiveItem(void* instance, uint32_t* indices, uint32_t count,
                                                IExtractProgress* progress, CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_ExtractFiles(void* instance, wchar_t** archives, wchar_t** targets, uint32_t count,
                                             IExtractOptions* options, IOperationCallback* callback,
                                             IExtractProgress* progress, CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_ConvertSfx(void* instance, const wchar_t* output, ICompressOptions* options,
                                           ICompressProgress* progress, CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_CreateFiles(void* instance, wchar_t** sources, wchar_t** archives, uint32_t count,
                                            ICompressOptions* options, ICompressProgress* progress, CErrorList* errors);
TAZLO_EXPORT EngineResult TAZLO_GetArchiveFormat(const wchar_t* path, uint32_t* formatId);
TAZLO_EXPORT EngineResult TAZLO_GetArchiveItemCount(void* instance, uint32_t* count);
TAZLO_EXPORT EngineResult TAZLO_IsOneDirArchive(void* instance, uint32_t* result);
// One item's record, 0 <= index < TAZLO_GetArchiveItemCount, without loading every record: the
// record and its texts stay the engine's until the next call or TAZLO_Close. Its own index is
// the one extraction takes (a WIM's further streams are not listed, so the two may differ).
TAZLO_EXPORT EngineResult TAZLO_GetItemInfo(void* instance, uint32_t index, const EngineItemInfo** record);
