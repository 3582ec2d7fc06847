// How the extraction library reports to the engine during an open or an extraction: progress
// and cancel go to the caller's objects, and each item's record goes to the output object of
// the run.
#pragma once

#include <cstdint>
#include <string>

#include "IVesk.h"
#include "TazloEngine.h"

// The output object of an extraction run takes the record of the item being written (not owned).
class CVeskItemOutput {
 public:
  virtual void SetCurrentRecord(EngineItemInfo* record) = 0;
  // The library reported the current item failed: whatever was written for it is not the item.
  virtual void DiscardCurrentItem() = 0;

 protected:
  ~CVeskItemOutput() = default;
};

class CVeskEventSink final : public IVeskEvent {
 public:
  CVeskEventSink(IExtractProgress* progress, IOperationCallback* callback, IVesk* library)
      : m_progress(progress), m_callback(callback), m_library(library) {}
  CVeskEventSink(const CVeskEventSink&) = delete;
  CVeskEventSink& operator=(const CVeskEventSink&) = delete;
  virtual ~CVeskEventSink();

  void OnOpening(VeskItemInfo* item, float percent, int* cancel) override;
  void OnStartFile(VeskItemInfo* item, int* skip, int* cancel) override;
  void OnProgress(VeskProgressInfo* progress, int* skip, int* cancel) override;
  void OnCompleteFile(VeskProgressInfo* progress, VeskError error) override;
  void OnError(VeskError error, VeskItemInfo* item, int* cancel) override;
  void OnMultiVolumeChange(const wchar_t* volumePath) override;

  void SetOutput(CVeskItemOutput* output) { m_output = output; }
  // A run that ends with one answer for many items (a solid run) hands its error list here:
  // each item's error then goes to it as it comes, named by its item.
  void SetItemErrors(CErrorList* errors) { m_errors = errors; }
  uint32_t ItemErrorsReported() const { return m_itemErrors; }
  uint64_t CompletedBase() const { return m_completedBase; }
  const EngineItemInfo* CurrentRecord() const { return m_current; }

 private:
  void FreeCurrent();

  IExtractProgress* m_progress;
  IOperationCallback* m_callback;
  IVesk* m_library;
  CVeskItemOutput* m_output = nullptr;
  CErrorList* m_errors = nullptr;
  uint32_t m_itemErrors = 0;
  uint64_t m_completedBase = 0;
  // The record of the item in hand (m_record, or null between items). One record serves every
  // item in turn, its path in m_path's buffer: an item costs no allocation of its own.
  EngineItemInfo* m_current = nullptr;
  EngineItemInfo m_record{};
  std::wstring m_path;
};
