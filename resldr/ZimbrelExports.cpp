// The twelve exports of Zimbrel.so. Each traces its call first and refuses a null handle.
#include <mutex>
#include <new>

#include "Trace.h"
#include "ZimbrelManager.h"

namespace {

// Tracing starts with the first handle, once per process, logging beside the library.
void StartTracing() {
  // call_once runs the body once per process even if it returns early, so a failed path lookup
  // leaves tracing off for the life of the process.
  static std::once_flag once;
  std::call_once(once, [] {
    wchar_t path[1024];
    DWORD length = GetModuleFileNameW(winplat::CurrentModule(), path, 1024);
    // A length of 0 is a failure, and 1024 or more is taken as a cut-off path; either way tracing
    // is not started.
    if (length == 0 || length >= 1024) return;
    std::wstring log(path, length);
    // Only '/' is taken as a separator. "/opt/x/Zimbrel.so" has its last slash at index 6,
    // resize(7) keeps "/opt/x/", and the log becomes "/opt/x/Zimbrel.log".
    size_t slash = log.rfind(L'/');
    if (slash == std::wstring::npos) return;
    log.resize(slash + 1);
    log += L"Zimbrel.log";
    // The result is not checked: when the start fails, later ZB_TRACE calls still run but write
    // nothing to the log.
    TraceInitialize(L"Zimbrel", HKEY_LOCAL_MACHINE, L"Software\\Corvel\\Zimbrel", log.c_str(),
                    /*device*/ 0, /*debug*/ 0, /*showTime*/ 1, /*showProcessId*/ 1,
                    /*showThreadId*/ 1, /*realTime*/ 0, /*encode*/ 1, /*maxLog*/ 10);
  });
}

// Only null is caught here; any other value is taken as a manager. Callers test the result and
// choose their own failure value.
CZimbrelManager* Manager(HZIMBREL handle) {
  if (!handle) ZB_TRACE(L"[ERROR] NULL == pcZimbrel");
  return static_cast<CZimbrelManager*>(handle);
}

}  // namespace

// Tracing is started before the first ZB_TRACE, so this call's own line can reach the log.
ZIMBREL_EXPORT HZIMBREL ZBCreateHandleW(const wchar_t* language) {
  StartTracing();
  ZB_TRACE(L"[INFO] ZBCreateHandleW");
  // The error is cleared after the trace line has restored the caller's error, so a success does
  // not pass on an error from before the call.
  SetLastError(0);
  // A language such as "../x" gets past this check; ChooseFolder then falls back to the default
  // folder for it.
  if (!language || !*language) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* manager = new (std::nothrow) CZimbrelManager();
  if (!manager) {
    ZB_TRACE(L"[ERROR] pcZimbrel = new CZimbrelManager(); FAILED");
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  DWORD error = manager->Initialize(winplat::CurrentModule(), language);
  if (error != 0) {
    ZB_TRACE(L"[ERROR] pcZimbrel->Initialize(); FAILED");
    // The table is not loaded yet at this point. Initialize's code is set after the delete and is
    // what the caller sees.
    manager->ReleaseTable();
    delete manager;
    SetLastError(error);
    return nullptr;
  }
  // The handle is the manager's own address; only ZBDestroyHandle frees it.
  return manager;
}

ZIMBREL_EXPORT void ZBDestroyHandle(HZIMBREL handle) {
  ZB_TRACE(L"[INFO] ZBDestroyHandle");
  CZimbrelManager* manager = Manager(handle);
  // A null handle only leaves its trace line.
  if (!manager) return;
  manager->ReleaseTable();
  delete manager;
}

ZIMBREL_EXPORT int ZBLoadStringTable(HZIMBREL handle) {
  ZB_TRACE(L"[INFO] ZBLoadStringTable ");
  CZimbrelManager* manager = Manager(handle);
  // A null handle gives 0, the same as a failed load.
  return manager ? manager->LoadStringTable() : 0;
}

ZIMBREL_EXPORT uint32_t ZBLoadStringCchW(HZIMBREL handle, const wchar_t* key, wchar_t* buffer,
                                         uint32_t characters) {
  ZB_TRACE(L"[INFO] ZBLoadStringCchW - lpszStrName=%ls", key ? key : L"(null)");
  CZimbrelManager* manager = Manager(handle);
  // For a null handle, the error code is the return value; the last error is not set.
  if (!manager) return ERROR_INVALID_PARAMETER;
  return manager->LoadStringCch(key, buffer, characters);
}

ZIMBREL_EXPORT uint32_t ZBLoadStringCbW(HZIMBREL handle, const wchar_t* key, wchar_t* buffer,
                                        uint32_t bytes) {
  // Uses the same lookup as ZBLoadStringCchW after dividing by the size of wchar_t; where that
  // size is four bytes, 10 bytes give 2 characters.
  ZB_TRACE(L"[INFO] ZBLoadStringCbW - lpszStrName=%ls", key ? key : L"(null)");
  CZimbrelManager* manager = Manager(handle);
  if (!manager) return ERROR_INVALID_PARAMETER;
  // Whole characters only: a part of a character at the end is left unused.
  return manager->LoadStringCch(key, buffer, bytes / static_cast<uint32_t>(sizeof(wchar_t)));
}

ZIMBREL_EXPORT HZBIMAGE ZBLoadBitmapW(HZIMBREL handle, const wchar_t* name) {
  ZB_TRACE(L"[INFO] ZBLoadBitmapW - lpszBitmapName=%ls", name ? name : L"(null)");
  CZimbrelManager* manager = Manager(handle);
  return manager ? manager->LoadImage(name, ZB_IMAGE_BITMAP) : nullptr;
}

ZIMBREL_EXPORT HZBIMAGE ZBLoadCursorW(HZIMBREL handle, const wchar_t* name) {
  ZB_TRACE(L"[INFO] ZBLoadCursorW - lpszCursorName=%ls", name ? name : L"(null)");
  CZimbrelManager* manager = Manager(handle);
  return manager ? manager->LoadImage(name, ZB_IMAGE_CURSOR) : nullptr;
}

ZIMBREL_EXPORT HZBIMAGE ZBLoadIconW(HZIMBREL handle, const wchar_t* name) {
  ZB_TRACE(L"[INFO] ZBLoadIconW - lpszIconName=%ls", name ? name : L"(null)");
  CZimbrelManager* manager = Manager(handle);
  return manager ? manager->LoadImage(name, ZB_IMAGE_ICON) : nullptr;
}

// An icon file holds its own sizes; the toolkit picks the small one, so both give the file.
ZIMBREL_EXPORT HZBIMAGE ZBLoadIcon16W(HZIMBREL handle, const wchar_t* name) {
  ZB_TRACE(L"[INFO] ZBLoadIcon16W - lpszIconName=%ls", name ? name : L"(null)");
  CZimbrelManager* manager = Manager(handle);
  return manager ? manager->LoadImage(name, ZB_IMAGE_ICON) : nullptr;
}

ZIMBREL_EXPORT const wchar_t* ZBGetTableFolderW(HZIMBREL handle) {
  ZB_TRACE(L"[INFO] ZBGetTableFolderW");
  CZimbrelManager* manager = Manager(handle);
  // The folder is set only in Initialize, so this pointer stays valid until ZBDestroyHandle.
  return manager ? manager->TableFolder().c_str() : nullptr;
}

ZIMBREL_EXPORT const wchar_t* ZBGetImageFolderW(HZIMBREL handle) {
  ZB_TRACE(L"[INFO] ZBGetImageFolderW");
  CZimbrelManager* manager = Manager(handle);
  return manager ? manager->ImageFolder().c_str() : nullptr;
}

ZIMBREL_EXPORT int ZBGetResourceFolderW(HZIMBREL handle, const wchar_t* fileName, wchar_t* buffer,
                                        uint32_t characters) {
  ZB_TRACE(L"[INFO] ZBGetResourceFolderW - %ls", fileName ? fileName : L"(null)");
  CZimbrelManager* manager = Manager(handle);
  // 1 only when a match was found and the whole folder fitted in the buffer.
  return manager ? manager->GetResourceFolder(fileName, buffer, characters) : 0;
}
