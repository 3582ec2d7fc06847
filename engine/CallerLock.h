// Serialised access to the caller's objects. The outside 7-Zip library calls back from its own
// worker threads, while callers write their callbacks for one thread at a time. For each
// engine call the manager wraps every caller object it was given in a guard that takes one
// shared lock around each call, and that stops an exception thrown by the caller's code from
// unwinding into the engine or the outside library (the call then answers E_FAIL).
#pragma once

#include <mutex>

#include "TazloEngine.h"

class CCallerLock {
 public:
  std::recursive_mutex& Mutex() { return m_mutex; }

 private:
  std::recursive_mutex m_mutex;
};

class CGuardedOperationCallback final : public IOperationCallback {
 public:
  CGuardedOperationCallback(IOperationCallback* inner, CCallerLock& lock) : m_inner(inner), m_lock(lock) {}
  EngineResult SetTotal(uint64_t files, uint64_t bytes) override;
  EngineResult QueryCancel(uint64_t files, uint64_t bytes) override;
  EngineResult QueryPassword(const wchar_t* archiveName, wchar_t* buffer, uint32_t size) override;
  EngineResult OnOpen(const wchar_t* archivePath) override;

 private:
  IOperationCallback* m_inner;
  CCallerLock& m_lock;
};

class CGuardedCompressOptions final : public ICompressOptions {
 public:
  CGuardedCompressOptions(ICompressOptions* inner, CCallerLock& lock) : m_inner(inner), m_lock(lock) {}
  uint32_t GetLevel() override;
  uint32_t GetMethod() override;
  uint32_t GetFormat() override;
  uint32_t GetThreadCount() override;
  uint64_t GetVolumeSize() override;
  uint8_t HasPassword() override;
  EngineResult GetPassword(wchar_t* buffer, uint32_t size) override;
  uint32_t GetEncryption() override;
  uint8_t IsSfx() override;
  EngineResult GetSfxTitle(wchar_t* buffer, uint32_t size) override;
  EngineResult GetSfxFolder(wchar_t* buffer, uint32_t size) override;
  uint8_t IsSfxSilent() override;
  uint32_t KeepExisting() override;
  uint8_t IsSolid() override;
  uint8_t EncryptHeaders() override;

 private:
  ICompressOptions* m_inner;
  CCallerLock& m_lock;
};

class CGuardedCompressProgress final : public ICompressProgress {
 public:
  CGuardedCompressProgress(ICompressProgress* inner, CCallerLock& lock) : m_inner(inner), m_lock(lock) {}
  EngineResult SetTotal(uint64_t total) override;
  EngineResult SetCompleted(uint64_t completed) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t* path) override;
  EngineResult Confirm(const wchar_t* text, uint32_t* answer) override;

 private:
  ICompressProgress* m_inner;
  CCallerLock& m_lock;
};

class CGuardedExtractProgress final : public IExtractProgress {
 public:
  CGuardedExtractProgress(IExtractProgress* inner, CCallerLock& lock) : m_inner(inner), m_lock(lock) {}
  EngineResult SetTotal(uint64_t total) override;
  EngineResult SetCompleted(uint64_t completed, uint64_t completedAgain) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t* path) override;
  EngineResult AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item, const wchar_t* proposedName,
                            uint32_t* answer, uint32_t* applyToAll) override;
  EngineResult AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) override;
  EngineResult SetCancelled(int cancelled) override;
  EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) override;

 private:
  IExtractProgress* m_inner;
  CCallerLock& m_lock;
};

class CGuardedExtractOptions final : public IExtractOptions {
 public:
  CGuardedExtractOptions(IExtractOptions* inner, CCallerLock& lock) : m_inner(inner), m_lock(lock) {}
  uint32_t GetOverwriteMode() override;
  EngineResult SetOverwriteMode(uint32_t mode) override;
  EngineResult GetFolderList(wchar_t*** list, uint32_t* count) override;
  EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) override;

 private:
  IExtractOptions* m_inner;
  CCallerLock& m_lock;
};

// A result code as the caller is given it. A write that the disk's room stopped comes back
// through the 7-Zip library in the HRESULT form of the system's code (0x80070070 for a full
// disk), through the extraction library as that code (112): the caller hears the system's code
// from both roads, as every other system error.
EngineResult CallerCode(EngineResult code);

class CGuardedErrorList final : public CErrorList {
 public:
  CGuardedErrorList(CErrorList* inner, CCallerLock& lock) : m_inner(inner), m_lock(lock) {}
  EngineResult AddError(EngineResult code, const wchar_t* text) override;
  EngineResult AddError2(EngineResult code, const wchar_t* text) override;
  EngineResult AddLibraryError(EngineResult code, const wchar_t* text) override;
  EngineResult AddError3(EngineResult code, const wchar_t* text) override;
  EngineResult SetState(uint32_t value) override;
  EngineResult GetState(uint32_t* out) override;
  EngineResult SetContext(const wchar_t* text) override;
  EngineResult Add(EngineResult code, const wchar_t* text) override;

 private:
  CErrorList* m_inner;
  CCallerLock& m_lock;
};

// The guards of one engine call: each pointer is null when the caller gave no object.
class CCallerObjects {
 public:
  CCallerObjects(IOperationCallback* callback, ICompressOptions* compressOptions, ICompressProgress* compressProgress,
                 IExtractOptions* extractOptions, IExtractProgress* extractProgress, CErrorList* errors);
  IOperationCallback* Callback() { return m_hasCallback ? &m_callback : nullptr; }
  ICompressOptions* CompressOptions() { return m_hasCompressOptions ? &m_compressOptions : nullptr; }
  ICompressProgress* CompressProgress() { return m_hasCompressProgress ? &m_compressProgress : nullptr; }
  IExtractOptions* ExtractOptions() { return m_hasExtractOptions ? &m_extractOptions : nullptr; }
  IExtractProgress* ExtractProgress() { return m_hasExtractProgress ? &m_extractProgress : nullptr; }
  CErrorList* Errors() { return m_hasErrors ? &m_errors : nullptr; }

 private:
  CCallerLock m_lock;
  CGuardedOperationCallback m_callback;
  CGuardedCompressOptions m_compressOptions;
  CGuardedCompressProgress m_compressProgress;
  CGuardedExtractOptions m_extractOptions;
  CGuardedExtractProgress m_extractProgress;
  CGuardedErrorList m_errors;
  bool m_hasCallback, m_hasCompressOptions, m_hasCompressProgress, m_hasExtractOptions, m_hasExtractProgress,
      m_hasErrors;
};
