// Progress relays: one progress bar over several archives. The back end reports per archive;
// the relay scales that into the caller's whole run. Calls into the caller go through the
// guards the exports put around it, so the relays only keep their own figures safe.
#pragma once

#include <atomic>
#include <cstdint>

#include "TazloEngine.h"

class ExtractProgressRelay final : public IExtractProgress {
 public:
  explicit ExtractProgressRelay(IExtractProgress* caller) : m_caller(caller) {}

  EngineResult SetTotal(uint64_t total) override;
  EngineResult SetCompleted(uint64_t completed, uint64_t completedAgain) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t* path) override;
  EngineResult AskOverwrite(const wchar_t* existingPath, const EngineItemInfo* item, const wchar_t* proposedName,
                            uint32_t* answer, uint32_t* applyToAll) override;
  EngineResult AskPassword(const wchar_t* itemName, wchar_t* buffer, uint32_t size) override;
  EngineResult SetCancelled(int cancelled) override;
  EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* applyToAll) override;

  // The caller's total for the whole run.
  EngineResult SetOverallTotal(uint64_t total);
  // The share of the archive in hand (its file size) and the sizes of the finished ones.
  void SetArchiveShare(uint64_t share) { m_archiveShare = share; }
  void AddCompletedBase(uint64_t size) { m_completedBase += size; }
  // A new archive's back end announces its own total again.
  void ResetInnerTotal() { m_innerTotal = 0; }

 private:
  IExtractProgress* m_caller;
  // The outside library may report from its worker threads.
  std::atomic<uint64_t> m_innerTotal{0};
  std::atomic<uint64_t> m_archiveShare{0};
  std::atomic<uint64_t> m_completedBase{0};
};

class CompressProgressRelay final : public ICompressProgress {
 public:
  explicit CompressProgressRelay(ICompressProgress* caller) : m_caller(caller) {}

  EngineResult SetTotal(uint64_t total) override;
  EngineResult SetCompleted(uint64_t completed) override;
  EngineResult SetCurrentFile(const wchar_t* path) override;
  EngineResult SetArchiveName(const wchar_t* path) override;
  EngineResult Confirm(const wchar_t* text, uint32_t* answer) override;

  EngineResult SetOverallTotal(uint64_t total);
  void AddCompletedBase(uint64_t size) { m_completedBase += size; }

 private:
  ICompressProgress* m_caller;
  std::atomic<uint64_t> m_completedBase{0};
};
