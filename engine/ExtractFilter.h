// Whether an extracted item may be written: the blocked-file filter, shared by both back ends.
#pragma once

#include <cstdint>
#include <string>

#include "TazloEngine.h"

// Blocked-file filter modes; a run starts in kBlockedAsk.
enum : int32_t { kBlockedExtractAll = 0, kBlockedSkip = 1, kBlockedAsk = 2 };

// True when path (a folder) lies in one of the options' blocked folders.
bool IsInBlockedFolder(IExtractOptions* options, const wchar_t* path);
// True when the file's folder is blocked or its extension is a blocked one.
bool IsBlockedPath(IExtractOptions* options, const wchar_t* path);

// The filter for one extraction run. Check answers true when the file must not be written;
// an "apply to all" answer at the question becomes the mode for the rest of the run.
class CBlockedFileFilter {
 public:
  explicit CBlockedFileFilter(int32_t mode = kBlockedAsk) : m_mode(mode) {}
  bool Check(const wchar_t* path, uint32_t attributes, IExtractOptions* options, IExtractProgress* progress);
  int32_t Mode() const { return m_mode; }
  void SetMode(int32_t mode) { m_mode = mode; }

 private:
  int32_t m_mode;
  // The options whose lists were found empty: a run's lists stay as they are, and most runs
  // have none, so they are asked once and no path is looked at.
  IExtractOptions* m_withoutLists = nullptr;
};
