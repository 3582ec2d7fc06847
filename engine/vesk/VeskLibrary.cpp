#include "VeskLibrary.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "ArchiveObjectVesk.h"
#include "EngineRecords.h"
#include "ZipLocalNames.h"

uint32_t CVeskLibrary::Load(const wchar_t* path) {
  if (m_module) return 770;
  // Windows checks for an NT system here; every system this runs on qualifies.
  HMODULE module = path ? LoadLibraryW(path) : nullptr;
  if (!module) module = LoadLibraryW(L"" VESK_MODULE ".dll");
  if (!module) return 771;
  auto create = reinterpret_cast<CreateVeskFunc>(GetProcAddress(module, "CreateVesk"));
  if (!create) {
    FreeLibrary(module);
    return 772;
  }
  IVesk* object = create(VESK_INTERFACE_VERSION);
  if (!object) {
    FreeLibrary(module);
    return 512;
  }
  m_module = module;
  m_create = create;
  m_object = object;
  return 0;
}

void CVeskLibrary::Unload() {
  if (m_object) m_object->Release();
  m_object = nullptr;
  m_create = nullptr;
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
}

uint32_t CVeskLibrary::CheckFormat(const wchar_t* path) {
  if (!m_object) return VESK_FMT_UNKNOWN;
  return static_cast<uint32_t>(m_object->CheckFormat(path));
}

uint32_t CVeskLibrary::CheckFormatForOpen(const wchar_t* path) {
  if (!m_object) return VESK_FMT_UNKNOWN;
  // The library knows a 7z by its first 32 bytes, then reads its whole header to check it: for
  // a listing of a large archive that is a second pass over what the 7-Zip side reads anyway.
  BYTE head[512];
  DWORD got = 0;
  HANDLE file = path ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_REGULAR_ONLY, nullptr)
                     : INVALID_HANDLE_VALUE;
  if (file != INVALID_HANDLE_VALUE) {
    if (!ReadFile(file, head, sizeof(head), &got, nullptr)) got = 0;
    CloseHandle(file);
  }
  if (got > 0) {
    const VeskFormat format = m_object->CheckFormatOfMemory(head, static_cast<int>(std::min<DWORD>(got, 32)));
    // A 7z, its headers unchecked: whole or damaged, one volume or several, its road is the same.
    if (format == VESK_FMT_7Z || format == VESK_FMT_7Z_BROKEN || format == VESK_FMT_7Z_SPLIT) return VESK_FMT_7Z;
    // A compressor's file goes to the 7-Zip side whatever the tar inside begins with; it is
    // decoded only when a list is asked for (CArchiveObject7z::FinishOpen).
    if (format == VESK_FMT_GZIP || format == VESK_FMT_BZIP2 || format == VESK_FMT_XZ) return format;
  }
  const uint32_t format = CheckFormat(path);
  if (format != VESK_FMT_UNKNOWN || got == 0) return format;
  // A tar whose first header fails (its checksum, a number) is still a tar: the tar reader says
  // so, as it says it of a later header and of the same tar inside gzip. Known by the ustar
  // magic, or for an old tar without one by its name.
  constexpr size_t kMagicOffset = 257;
  const bool magic = got >= kMagicOffset + 5 && memcmp(head + kMagicOffset, "ustar", 5) == 0;
  const size_t length = wcslen(path);
  const bool named = length > 4 && wcscasecmp(path + length - 4, L".tar") == 0;
  return magic || named ? uint32_t{VESK_FMT_TAR} : format;
}

CArchiveObject* CVeskBackendSide::NewArchiveObject() { return NewArchiveObjectVesk(&m_library); }

CArchiveObjectVesk* CVeskBackendSide::NewObjectAs(uint32_t format) {
  auto* object = new (std::nothrow) CArchiveObjectVesk;
  if (!object) return nullptr;
  object->SetLibrary(&m_library);
  object->SetOpenAs(format);
  return object;
}

CArchiveObject* CVeskBackendSide::NewTarObject() { return NewObjectAs(VESK_FMT_TAR); }

CArchiveObject* CVeskBackendSide::OpenCompressedTar(const wchar_t* path, IOperationCallback* callback,
                                                    CErrorList* errors, EngineResult* result, bool* broken) {
  *broken = false;
  std::unique_ptr<CArchiveObjectVesk> object(NewObjectAs(VESK_FMT_TAR_COMPRESSED));
  if (!object) {
    *result = ERROR_OUTOFMEMORY;
    return nullptr;
  }
  *result = object->Open(path, callback, errors);
  if (*result != 0) return nullptr;
  // A tar cut short is no fault of what came before the cut: only damage makes it broken.
  IVesk* vesk = m_library.Object();
  *broken = vesk && vesk->IsBrokenArchive() && vesk->GetLastError() != VESK_E_TRUNCATED;
  return object.release();
}

CArchiveObject* CVeskBackendSide::OpenTarCopy(const wchar_t* path, IOperationCallback* callback, EngineResult* result,
                                              EngineResult* fault) {
  *fault = 0;
  std::unique_ptr<CArchiveObjectVesk> object(NewObjectAs(VESK_FMT_TAR));
  if (!object) {
    *result = ERROR_OUTOFMEMORY;
    return nullptr;
  }
  // The caller says the damage once, with what it knows of the stream the copy came from.
  *result = object->Open(path, callback, nullptr);
  if (*result != 0) return nullptr;
  IVesk* vesk = m_library.Object();
  if (vesk && vesk->IsBrokenArchive())
    *fault = vesk->GetLastError() == VESK_E_TRUNCATED ? kEngineCutShort : ENGINE_E_INVALID_DATA;
  return object.release();
}

bool CVeskBackendSide::CompressedTarIsCut(const wchar_t* path, IOperationCallback* callback) {
  EngineResult opened = 0;
  bool broken = false;
  std::unique_ptr<CArchiveObject> object(OpenCompressedTar(path, callback, nullptr, &opened, &broken));
  IVesk* vesk = m_library.Object();
  return object && vesk && vesk->IsBrokenArchive() && vesk->GetLastError() == VESK_E_TRUNCATED;
}

EngineResult CVeskBackendSide::ExtractTarStream(IVeskInStream* stream, const std::wstring& memberPath,
                                                const wchar_t* target, const wchar_t* basePath,
                                                IExtractOptions* options, IExtractProgress* progress,
                                                CErrorList* errors, bool test, CStreamedTarRun* run) {
  run->started = false;
  CArchiveObjectVesk object;
  object.SetLibrary(&m_library);
  return object.ExtractTarStream(stream, memberPath, target, basePath, options, progress, errors, test, run);
}

EngineResult CVeskBackendSide::ExtractTarLinksAgain(const wchar_t* path, const CStreamedTarRun& run,
                                                    const wchar_t* target, const wchar_t* basePath,
                                                    IExtractOptions* options, IExtractProgress* progress,
                                                    CErrorList* errors) {
  return ::ExtractTarLinksAgain(&m_library, path ? path : L"", true, run, target, basePath, options, progress, errors);
}

std::unique_ptr<CVeskSide> NewVeskSide() { return std::unique_ptr<CVeskSide>(new (std::nothrow) CVeskBackendSide); }

EngineItemInfo* MakeVeskItemInfo(IVesk* library, const VeskItemInfo& item, uint32_t index, bool withComment) {
  EngineItemInfo* info = NewItemInfo();
  if (!info) return nullptr;
  std::wstring path = item.wname ? item.wname : L"";
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  info->index = index;
  info->path = DuplicateText(path.c_str());
  info->size = item.unpackedSize < 0 ? kEngineSizeNotStored : static_cast<uint64_t>(item.unpackedSize);
  info->packedSize = item.packedSize;
  info->lastWrite = item.fileTime;
  info->attributes = item.attributes;
  info->comment = withComment ? DuplicateText(item.comment) : nullptr;
  info->crc = item.crc;
  // A link lists as one, with no content: it is never written as a file.
  if (item.attributes & FILE_ATTRIBUTE_REPARSE_POINT) info->size = 0;
  info->encrypted = item.encryption != 0 ? 1 : 0;
  if (library) {
    const wchar_t* encryption = library->GetEncryptionMethodName(item.encryption);
    const wchar_t* method = library->GetCompressionMethodName(item.method);
    std::wstring text;
    if (encryption) text = std::wstring(encryption) + L" ";
    if (method) text += method;
    info->method = DuplicateText(text.c_str());
  }
  if (!info->path) {
    FreeItemInfo(info);
    return nullptr;
  }
  return info;
}

void FillVeskItemRecord(const VeskItemInfo& item, uint32_t index, std::wstring& path, EngineItemInfo* record) {
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  *record = EngineItemInfo{};
  record->index = index;
  record->path = path.data();
  record->size = item.unpackedSize < 0 ? kEngineSizeNotStored : static_cast<uint64_t>(item.unpackedSize);
  record->packedSize = item.packedSize;
  record->lastWrite = item.fileTime;
  record->attributes = item.attributes;
  record->crc = item.crc;
  // A link lists as one, with no content: it is never written as a file.
  if (item.attributes & FILE_ATTRIBUTE_REPARSE_POINT) record->size = 0;
  record->encrypted = item.encryption != 0 ? 1 : 0;
}
