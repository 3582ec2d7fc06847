// The library object behind IVesk: owns at most one open archive and forwards to its reader.
#pragma once

#include <string>
#include <vector>
#include "IVesk.h"
#include "VeskExtractor.h"

// Per-archive state is reset by Close and owned by this object. Settings (code page, event sink,
// debug flag) persist across archives.
class CVeskMan final : public IVesk {
 public:
  CVeskMan() = default;
  ~CVeskMan();

  void Release() override;
  BOOL Open(const wchar_t* path, const char* password) override;
  BOOL OpenA(const char* path, const char* password) override;
  void Close() override;
  VeskFormat CheckFormatOfMemory(const void* data, int size) override;
  VeskFormat CheckFormat(const wchar_t* path) override;
  VeskFormat CheckFormatA(const char* path) override;
  void SetPassword(const char* password) override;
  int GetFileItemCount() override;
  VeskItemInfo* GetFileItem(int index) override;
  VeskFormat GetFormat() override { return format_; }
  BOOL IsBrokenArchive() override { return broken_; }
  BOOL IsEncryptedArchive() override { return encrypted_; }
  BOOL IsSolidArchive() override { return solid_; }
  BOOL ExtractAllToStream(IVeskSimpleOutStream* stream) override;
  BOOL ExtractAllTo(const wchar_t* folder) override;
  BOOL ExtractAllToA(const char* folder) override;
  BOOL ExtractOneToStream(int index, IVeskSimpleOutStream* stream) override;
  BOOL ExtractOneToA(int index, const char* folder) override;
  BOOL ExtractOneTo(int index, const wchar_t* folder) override;
  BOOL ExtractOneToFile(int index, const wchar_t* filePath) override;
  BOOL AddToSelection(int index) override;
  void ClearSelection() override { selection_.clear(); }
  int GetSelectionCount() override { return static_cast<int>(selection_.size()); }
  BOOL ExtractSelectionToStream(IVeskSimpleOutStream* stream) override;
  BOOL ExtractSelectionTo(const wchar_t* folder) override { return ExtractSelection(folder, nullptr); }
  BOOL ExtractSelectionToA(const char* folder) override;
  BOOL SetEvent(IVeskEvent* sink) override;
  VeskError GetLastError() override { return error_; }
  void SetCodePage(int codePage) override { codePage_ = codePage; }
  const wchar_t* GetEncryptionMethodName(int code) override;
  const wchar_t* GetCompressionMethodName(int code) override;
  const wchar_t* GetFormatName(VeskFormat format) override;
  void SetDebugOutput(BOOL on) override;
  int64_t GetArchiveFileSize() override { return archiveSize_; }
  const wchar_t* GetArchivePath() override { return path_.empty() ? nullptr : path_.c_str(); }
  int FindItem(const wchar_t* wideName, const char* name, BOOL caseSensitive) override;
  const wchar_t* GetArchiveComment() override;
  VeskMultiVolumeType GetMultiVolumeType() override;
  BOOL RewriteItemHeaders(int index) override;
  uint32_t CalcFileCrc(const wchar_t* path) override;
  BOOL ExtractSelection(const wchar_t* folder, const wchar_t* stripPrefix) override;
  const wchar_t* GetTag() override { return hasTag_ ? tag_.c_str() : nullptr; }
  const wchar_t* SetTag(const wchar_t* tag) override;
  void* GetBondInfo() override;
  BOOL OpenAs(const wchar_t* path, VeskFormat format) override;
  BOOL OpenTarStream(IVeskInStream* stream, const wchar_t* memberPath) override;
  int NextTarMember() override;
  BOOL OpenTarFile(const wchar_t* path) override;
  BOOL GetItemAccessTime(int index, FILETIME* out) override;
  BOOL TarHeadHoldsGnuSparse(IVeskInStream* tar) override;

  // Process-wide switch of the 7-Zip bridge's debug text.
  static bool DebugOutput();

 private:
  // A tar reader that reads stream on member by member: from its start, or from the member
  // another reader stopped at (OpenTarStream). False (error set) when it does not start.
  BOOL OpenStreamingTar(IVeskInStream* stream, const wchar_t* memberPath, bool fromStart);
  // A forced format other than VESK_FMT_UNKNOWN skips detection and reads from offset 0.
  BOOL OpenImpl(const wchar_t* path, const char* pathA, const char* password,
                VeskFormat forced = VESK_FMT_UNKNOWN);
  IVeskExtractor* CreateReader(VeskFormat format);
  template <typename Call>
  BOOL WithStream(IVeskSimpleOutStream* stream, Call call);
  // Returns ok unchanged; on FALSE it copies the reader's last error.
  BOOL Forward(BOOL ok);
  // An archive is open and index names one of its items; else the error is set.
  bool CheckItemIndex(int index);

  // Non-null only inside OpenImpl, between stream creation and the reader's Open.
  IVeskInStream* input_ = nullptr;
  // Owned, built by CreateReader or OpenStreamingTar, and deleted by Close.
  IVeskExtractor* reader_ = nullptr;
  // Not owned; it survives Close and is given to every new reader.
  IVeskEvent* sink_ = nullptr;
  std::wstring path_;
  std::wstring tag_;
  // Tells a null tag apart from an empty one.
  bool hasTag_ = false;
  // Set when the reader failed but still listed items.
  BOOL broken_ = FALSE;
  BOOL encrypted_ = FALSE;
  BOOL solid_ = FALSE;
  // -1 until the first archive stream is created; Close does not reset it.
  int64_t archiveSize_ = -1;
  VeskFormat format_ = VESK_FMT_UNKNOWN;
  VeskError error_ = VESK_OK;
  // Handed to each new reader before it opens.
  int codePage_ = 0;
  // Ascending and unique, so ExtractItems receives indices in order.
  std::vector<uint32_t> selection_;
};
