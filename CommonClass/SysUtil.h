// Small helpers that the front ends lean on: path splitting, file size, the product key in the
// registry, the archive-file test and the marker of a running archiver.
#pragma once

#include <cstdint>
#include <string>

#include "winplat.h"

class CArchiveEngine;

// The product key under HKEY_LOCAL_MACHINE and its installation-folder value.
extern const wchar_t kProductKey[];
extern const wchar_t kInstallPathValue[];

// Paths in wide buffers. Each does nothing for a null argument or a zero size; copies are
// cut to fit. Separators are found at index 1 or later, so a leading one never splits.
void GetParentFolder(const wchar_t* path, wchar_t* out, uint32_t characters);
void GetExtension(const wchar_t* path, wchar_t* out, uint32_t characters);
void GetFileName(const wchar_t* path, wchar_t* out, uint32_t characters);
void JoinPath(wchar_t* out, uint32_t characters, const wchar_t* folder, const wchar_t* name);
void StripExtension(const wchar_t* path, wchar_t* out, uint32_t characters);

std::wstring GetParentFolderStr(const std::wstring& path);
std::wstring GetFileNameStr(const std::wstring& path);
std::wstring GetExtensionStr(const std::wstring& path);
std::wstring StripExtensionStr(const std::wstring& path);
std::wstring GetFileTitleStr(const std::wstring& path);

DWORD GetFileSize64(const wchar_t* path, uint64_t* out);
// Halves both until the total fits what a progress control takes.
void ScaleProgressPair(uint64_t& total, uint64_t& part);

DWORD ReadProductValue(wchar_t* buffer, uint32_t characters, const wchar_t* valueName);
// The installation folder, ending with '/'.
DWORD GetInstallFolder(wchar_t* buffer, uint32_t characters);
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

 private:
  HANDLE event_ = nullptr;
};
