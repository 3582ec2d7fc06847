// The extraction library's object interface, handed out by CreateVesk (Vesk64.so).
#pragma once

#include "VeskStreams.h"

#define VESK_INTERFACE_VERSION 0x20110218

// How far back from where it stands OpenTarStream looks for the headers of the member a stream
// is resumed at: the stream handed over keeps at least this much of what was read.
inline constexpr int64_t kVeskTarResumeLookBack = 512 << 10;

class IVesk {
 public:
  virtual void Release() = 0;
  virtual BOOL Open(const wchar_t* path, const char* password) = 0;
  virtual BOOL OpenA(const char* path, const char* password) = 0;
  virtual void Close() = 0;
  virtual VeskFormat CheckFormatOfMemory(const void* data, int size) = 0;
  virtual VeskFormat CheckFormat(const wchar_t* path) = 0;
  virtual VeskFormat CheckFormatA(const char* path) = 0;
  virtual void SetPassword(const char* password) = 0;
  virtual int GetFileItemCount() = 0;
  virtual VeskItemInfo* GetFileItem(int index) = 0;
  virtual VeskFormat GetFormat() = 0;
  virtual BOOL IsBrokenArchive() = 0;
  virtual BOOL IsEncryptedArchive() = 0;
  virtual BOOL IsSolidArchive() = 0;
  virtual BOOL ExtractAllToStream(IVeskSimpleOutStream* stream) = 0;
  virtual BOOL ExtractAllTo(const wchar_t* folder) = 0;
  virtual BOOL ExtractAllToA(const char* folder) = 0;
  virtual BOOL ExtractOneToStream(int index, IVeskSimpleOutStream* stream) = 0;
  virtual BOOL ExtractOneToA(int index, const char* folder) = 0;
  virtual BOOL ExtractOneTo(int index, const wchar_t* folder) = 0;
  virtual BOOL ExtractOneToFile(int index, const wchar_t* filePath) = 0;
  virtual BOOL AddToSelection(int index) = 0;
  virtual void ClearSelection() = 0;
  virtual int GetSelectionCount() = 0;
  virtual BOOL ExtractSelectionToStream(IVeskSimpleOutStream* stream) = 0;
  virtual BOOL ExtractSelectionTo(const wchar_t* folder) = 0;
  virtual BOOL ExtractSelectionToA(const char* folder) = 0;
  virtual BOOL SetEvent(IVeskEvent* sink) = 0;
  virtual VeskError GetLastError() = 0;
  virtual void SetCodePage(int codePage) = 0;
  virtual const wchar_t* GetEncryptionMethodName(int code) = 0;
  virtual const wchar_t* GetCompressionMethodName(int code) = 0;
  virtual const wchar_t* GetFormatName(VeskFormat format) = 0;
  virtual void SetDebugOutput(BOOL on) = 0;
  virtual int64_t GetArchiveFileSize() = 0;
  virtual const wchar_t* GetArchivePath() = 0;
  virtual int FindItem(const wchar_t* wideName, const char* name, BOOL caseSensitive) = 0;
  virtual const wchar_t* GetArchiveComment() = 0;
  virtual VeskMultiVolumeType GetMultiVolumeType() = 0;
  virtual BOOL RewriteItemHeaders(int index) = 0;
  virtual uint32_t CalcFileCrc(const wchar_t* path) = 0;
  virtual BOOL ExtractSelection(const wchar_t* folder, const wchar_t* stripPrefix) = 0;
  virtual const wchar_t* GetTag() = 0;
  virtual const wchar_t* SetTag(const wchar_t* tag) = 0;
  virtual void* GetBondInfo() = 0;
  // Opens path with the reader of format, whatever the file's head says (a compressed tar
  // whose first members hold no GNU sparse one reads as gzip, bzip2 or xz). No password.
  virtual BOOL OpenAs(const wchar_t* path, VeskFormat format) = 0;
  // Reads a tar from a stream (a caller's decoder feeding it) from its start, or, with a
  // memberPath, on from just past the headers of the member of that name where another reader
  // left the stream standing (it must be able to go back over what it still holds): NextTarMember
  // lists one member at a time, to be extracted as it comes (ExtractOneToStream), so that the
  // stream is read once. The library holds a reference to the stream until Close.
  virtual BOOL OpenTarStream(IVeskInStream* stream, const wchar_t* memberPath) = 0;
  // Lists the next member of a tar opened by OpenTarStream: its index; -1 at the tar's end (last
  // error 0) or when it cannot be read (last error set). The member before is freed: only the
  // one in hand is an item (GetFileItem gives null for the others).
  virtual int NextTarMember() = 0;
  // Whether a tar, read from the stream's start, holds one of GNU's own sparse members among its
  // first members (the test a compressed file's open makes of its decoded head): a caller that
  // decodes the tar itself asks it of what it decoded. Reads at most 256.5 KiB of the stream.
  virtual BOOL TarHeadHoldsGnuSparse(IVeskInStream* tar) = 0;
  // Opens the plain tar at path to be read in one pass from its start: NextTarMember lists one
  // member at a time, as after OpenTarStream.
  virtual BOOL OpenTarFile(const wchar_t* path) = 0;
  // The access time that item's own records name (a tar member's pax record); FALSE when none.
  virtual BOOL GetItemAccessTime(int index, FILETIME* out) = 0;
};

// The library's file name, one per processor as on Windows: Vesk64 in the 64-bit build,
// Vesk32 in the 32-bit one. Narrow, so that it joins folder literals; L"" VESK_MODULE ".dll"
// gives the wide one.
#if UINTPTR_MAX > 0xFFFFFFFFu
#define VESK_MODULE "Vesk64"
#else
#define VESK_MODULE "Vesk32"
#endif

// The one export of the library; null unless version is VESK_INTERFACE_VERSION.
extern "C" typedef IVesk* (*CreateVeskFunc)(int version);
