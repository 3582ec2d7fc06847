// Small helpers that the front ends lean on: registry strings, the archive-file test
// and the marker of a running archiver (paths and the product key: PathUtil.h).
#pragma once

#include <cstdint>
#include <string>

#include "PathUtil.h"
#include "winplat.h"

class CArchiveEngine;

DWORD QueryRegistryString(HKEY key, wchar_t* buffer, const wchar_t* valueName, DWORD* bytes);

bool GetArchiveFormatOfPath(CArchiveEngine& engine, const wchar_t* path, uint32_t* format);
bool IsExcludedFileType(const wchar_t* path);
bool IsArchiveFile(CArchiveEngine& engine, const wchar_t* path);

void FreeLibraryIfLoaded(HMODULE module);

// The named event by which the install helper recognises a running archiver.
class CRunningMarker {
 public:
  CRunningMarker() = default;
  CRunningMarker(const CRunningMarker&) = delete;
  CRunningMarker& operator=(const CRunningMarker&) = delete;
  virtual ~CRunningMarker() { Set(0); }
  int Set(int on);
  // Whether some archiver holds the marker now (it is only opened, never made, here).
  static bool IsHeld();

 private:
  HANDLE event_ = nullptr;
};
