/*
 * Wraps the caller's callback, option, progress and error-list objects so that every call into
 * caller code holds one recursive mutex and cannot let an exception escape into the engine. A
 * CCallerObjects owns that mutex and builds one guard around each caller object, all bound to the
 * same lock, so calls into caller code through any of its guards, from any thread, run one at a
 * time. Because the mutex is recursive, a thread that already holds it can take it again without
 * deadlocking. Error codes bound for the caller's error list pass through CallerCode first, which
 * narrows the two disk-full codes.
 */
#include "CallerLock.h"

// Every call: take the lock, call the caller, turn an escaping exception into E_FAIL (or 0
// for the value getters, which have no error channel).
#define GUARDED_CALL(failValue, call)                           \
  do {                                                          \
    std::lock_guard<std::recursive_mutex> hold(m_lock.Mutex()); \
    try {                                                       \
      return m_inner->call;                                     \
    } catch (...) {                                             \
      return failValue;                                         \
    }                                                           \
  } while (0)

// The lock is held for the whole of the caller's call, so a slow callback blocks other threads'
// calls through guards that share this lock until it returns.
EngineResult CGuardedOperationCallback::SetTotal(uint64_t files, uint64_t bytes) {
  GUARDED_CALL(kEngineFail, SetTotal(files, bytes));
}
EngineResult CGuardedOperationCallback::QueryCancel(uint64_t files, uint64_t bytes) {
  GUARDED_CALL(kEngineFail, QueryCancel(files, bytes));
}
EngineResult CGuardedOperationCallback::QueryPassword(const wchar_t* archiveName, wchar_t* buffer, uint32_t size) {
  GUARDED_CALL(kEngineFail, QueryPassword(archiveName, buffer, size));
}
EngineResult CGuardedOperationCallback::OnOpen(const wchar_t* archivePath) {
  GUARDED_CALL(kEngineFail, OnOpen(archivePath));
}

// A getter whose caller code throws reads as 0, so a throwing GetLevel gives level 0 and a
// throwing HasPassword or IsSfx gives 0 just as a plain "no" would.
uint32_t CGuardedCompressOptions::GetLevel() { GUARDED_CALL(0, GetLevel()); }
uint32_t CGuardedCompressOptions::GetMethod() { GUARDED_CALL(0, GetMethod()); }
uint32_t CGuardedCompressOptions::GetFormat() { GUARDED_CALL(0, GetFormat()); }
uint32_t CGuardedCompressOptions::GetThreadCount() { GUARDED_CALL(0, GetThreadCount()); }
uint64_t CGuardedCompressOptions::GetVolumeSize() { GUARDED_CALL(0, GetVolumeSize()); }
uint8_t CGuardedCompressOptions::HasPassword() { GUARDED_CALL(0, HasPassword()); }
EngineResult CGuardedCompressOptions::GetPassword(wchar_t* buffer, uint32_t size) {
  GUARDED_CALL(kEngineFail, GetPassword(buffer, size));
}
uint32_t CGuardedCompressOptions::GetEncryption() { GUARDED_CALL(0, GetEncryption()); }
uint8_t CGuardedCompressOptions::IsSfx() { GUARDED_CALL(0, IsSfx()); }
EngineResult CGuardedCompressOptions::GetSfxTitle(wchar_t* buffer, uint32_t size) {
  GUARDED_CALL(kEngineFail, GetSfxTitle(buffer, size));
}
EngineResult CGuardedCompressOptions::GetSfxFolder(wchar_t* buffer, uint32_t size) {
  GUARDED_CALL(kEngineFail, GetSfxFolder(buffer, size));
}
uint8_t CGuardedCompressOptions::IsSfxSilent() { GUARDED_CALL(0, IsSfxSilent()); }
uint32_t CGuardedCompressOptions::KeepExisting() { GUARDED_CALL(0, KeepExisting()); }
uint8_t CGuardedCompressOptions::IsSolid() { GUARDED_CALL(0, IsSolid()); }
uint8_t CGuardedCompressOptions::EncryptHeaders() { GUARDED_CALL(0, EncryptHeaders()); }

// Progress reports that throw come back as kEngineFail, the same code a caller's own failure
// return might give.
EngineResult CGuardedCompressProgress::SetTotal(uint64_t total) { GUARDED_CALL(kEngineFail, SetTotal(total)); }
EngineResult CGuardedCompressProgress::SetCompleted(uint64_t completed) {
  GUARDED_CALL(kEngineFail, SetCompleted(completed));
}
EngineResult CGuardedCompressProgress::SetCurrentFile(const wchar_t* path) {
  GUARDED_CALL(kEngineFail, SetCurrentFile(path));
}
EngineResult CGuardedCompressProgress::SetArchiveName(const wchar_t* path) {
  GUARDED_CALL(kEngineFail, SetArchiveName(path));
}
EngineResult CGuardedCompressProgress::Confirm(const wchar_t* text, uint32_t* answer) {
  GUARDED_CALL(kEngineFail, Confirm(text, answer));
}

EngineResult CGuardedExtractProgress::SetTotal(uint64_t total) { GUARDED_CALL(kEngineFail, SetTotal(total)); }
EngineResult CGuardedExtractProgress::SetCompleted(uint64_t completed, uint64_t completedAgain) {
  GUARDED_CALL(kEngineFail, SetCompleted(completed, completedAgain));
}
EngineResult CGuardedExtractProgress::SetCurrentFile(const wchar_t* path) {
  GUARDED_CALL(kEngineFail, SetCurrentFile(path));
}
EngineResult CGuardedExtractProgress::SetArchiveName(const wchar_t* path) {
  GUARDED_CALL(kEngineFail, SetArchiveName(path));
}
// On an exception the answer and applyToAll slots get no value from this guard; only kEngineFail
// tells the engine the question went unanswered.
EngineResult CGuardedExtractProgress::AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item,
                                                   const wchar_t* proposedName, uint32_t* answer,
                                                   uint32_t* applyToAll) {
  GUARDED_CALL(kEngineFail, AskOverwrite(existingPath, item, proposedName, answer, applyToAll));
}
EngineResult CGuardedExtractProgress::AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) {
  GUARDED_CALL(kEngineFail, AskPassword(itemName, buffer, size));
}
EngineResult CGuardedExtractProgress::SetCancelled(int cancelled) {
  GUARDED_CALL(kEngineFail, SetCancelled(cancelled));
}
EngineResult CGuardedExtractProgress::ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) {
  GUARDED_CALL(kEngineFail, ConfirmBlockedFile(path, answer, applyToAll));
}

// A throwing GetOverwriteMode reads as mode 0, while SetOverwriteMode and the list getters report
// kEngineFail.
uint32_t CGuardedExtractOptions::GetOverwriteMode() { GUARDED_CALL(0, GetOverwriteMode()); }
EngineResult CGuardedExtractOptions::SetOverwriteMode(uint32_t mode) {
  GUARDED_CALL(kEngineFail, SetOverwriteMode(mode));
}
EngineResult CGuardedExtractOptions::GetFolderList(wchar_t*** list, uint32_t* count) {
  GUARDED_CALL(kEngineFail, GetFolderList(list, count));
}
EngineResult CGuardedExtractOptions::GetExtensionList(wchar_t*** list, uint32_t* count) {
  GUARDED_CALL(kEngineFail, GetExtensionList(list, count));
}

// Only these two codes change, by keeping their low 16 bits. HRESULT_FROM_WIN32 builds 0x80070000
// | code for a nonzero Win32 code, so masking HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) yields
// ERROR_HANDLE_DISK_FULL itself. Every other code is returned unchanged.
EngineResult CallerCode(EngineResult code) {
  // A full disk, and a file size limit (ulimit -f) that a write ran into.
  if (code == kEngineDiskFull || code == static_cast<EngineResult>(HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL)))
    return code & 0xFFFFu;
  return code;
}

// Error codes go through CallerCode before reaching the caller's list, so a disk-full failure
// arrives there in its narrowed form.
EngineResult CGuardedErrorList::AddError(EngineResult code, const wchar_t* text) {
  GUARDED_CALL(kEngineFail, AddError(CallerCode(code), text));
}
EngineResult CGuardedErrorList::AddError2(EngineResult code, const wchar_t* text) {
  GUARDED_CALL(kEngineFail, AddError2(CallerCode(code), text));
}
// A library error keeps its code as the library gave it; CallerCode is not applied here.
EngineResult CGuardedErrorList::AddLibraryError(EngineResult code, const wchar_t* text) {
  GUARDED_CALL(kEngineFail, AddLibraryError(code, text));
}
EngineResult CGuardedErrorList::AddError3(EngineResult code, const wchar_t* text) {
  GUARDED_CALL(kEngineFail, AddError3(CallerCode(code), text));
}
// State values are not error codes, so SetState and GetState pass their arguments through without
// CallerCode.
EngineResult CGuardedErrorList::SetState(uint32_t value) { GUARDED_CALL(kEngineFail, SetState(value)); }
EngineResult CGuardedErrorList::GetState(uint32_t* out) { GUARDED_CALL(kEngineFail, GetState(out)); }
EngineResult CGuardedErrorList::SetContext(const wchar_t* text) { GUARDED_CALL(kEngineFail, SetContext(text)); }
EngineResult CGuardedErrorList::Add(EngineResult code, const wchar_t* text) {
  GUARDED_CALL(kEngineFail, Add(CallerCode(code), text));
}

// A guard is built for each of the six objects even when the pointer is null; the m_has flags keep
// a record of which ones the caller actually supplied.
CCallerObjects::CCallerObjects(IOperationCallback* callback, ICompressOptions* compressOptions,
                               ICompressProgress* compressProgress, IExtractOptions* extractOptions,
                               IExtractProgress* extractProgress, CErrorList* errors)
    : m_callback(callback, m_lock),
      m_compressOptions(compressOptions, m_lock),
      m_compressProgress(compressProgress, m_lock),
      m_extractOptions(extractOptions, m_lock),
      m_extractProgress(extractProgress, m_lock),
      m_errors(errors, m_lock),
      m_hasCallback(callback != nullptr),
      m_hasCompressOptions(compressOptions != nullptr),
      m_hasCompressProgress(compressProgress != nullptr),
      m_hasExtractOptions(extractOptions != nullptr),
      m_hasExtractProgress(extractProgress != nullptr),
      m_hasErrors(errors != nullptr) {}
