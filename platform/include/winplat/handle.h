// Kernel-object handles: files, events, threads, semaphores, mappings and processes all
// travel as HANDLE and are closed by CloseHandle.
#pragma once

#include "winplat/types.h"

BOOL CloseHandle(HANDLE h);

namespace winplat {

// Base of every object behind a HANDLE. The concrete kinds live with their area
// (files with the file calls, events and threads with the synchronisation calls).
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Waitable objects override these; WaitForSingleObject/WaitForMultipleObjects use them.
  virtual bool IsWaitable() const { return false; }
};

inline HANDLE ToHandle(KernelObject* object) { return static_cast<HANDLE>(object); }
// Null for null, INVALID_HANDLE_VALUE and pseudo handles.
KernelObject* FromHandle(HANDLE h);

}  // namespace winplat
