// The reader interface and the reader base that every format reader derives from.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include "VeskStreams.h"

// Items of the open archive; the list owns them.
class CVeskItemList {
 public:
  ~CVeskItemList() { Clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  VeskItemInfo* At(int index) const {
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)] : nullptr;
  }
  // Takes the item; false (item freed) when memory runs out.
  bool Append(VeskItemInfo* item);
  void Clear();
  int Files() const { return files_; }
  int Folders() const { return folders_; }

 private:
  std::vector<VeskItemInfo*> items_;
  int files_ = 0;
  int folders_ = 0;
};

VeskItemInfo* NewItem();
void FreeItem(VeskItemInfo* item);

// Decryption of the entry in hand, by its encryption code. Readers of encrypted formats install
// one (SetEntryCrypto); the base drives it around every decoder: Init before the first byte,
// Decrypt (or Filter, as the input's stream filter) over the packed bytes in order, Finish
// after the last.
class IVeskEntryCrypto : public IVeskStreamFilter {
 public:
  virtual ~IVeskEntryCrypto() = default;
  // Reads the entry's encryption header from input when the code keeps it there, and takes
  // what header and trailer occupy off *remaining. 0 with GetError set on failure.
  virtual BOOL Init(VeskItemInfo* item, IVeskInStream* input, int64_t* remaining,
                    const char* password) = 0;
  virtual void Decrypt(BYTE* data, size_t length) = 0;
  virtual BOOL Finish() = 0;
  virtual VeskError GetError() = 0;
  // Whether this object decrypts the code (the others give error 70).
  virtual BOOL Supports(int encryptionCode) = 0;
};

class IVeskExtractor {
 public:
  virtual ~IVeskExtractor() = default;
  virtual BOOL Open(IVeskInStream* stream, int64_t startOffset) = 0;
  virtual BOOL OpenPath(const wchar_t* path) = 0;
  virtual BOOL OpenPathA(const char* path) = 0;
  virtual void Close() = 0;
  virtual BOOL ExtractItems(const int* indices, int count, const wchar_t* folder,
                            const wchar_t* stripPrefix) = 0;
  virtual BOOL ExtractAll(const wchar_t* folder) = 0;
  virtual void SetCodePage(int codePage) = 0;
  virtual BOOL SetEvent(IVeskEvent* sink) = 0;
  virtual void SetPassword(const char* password) = 0;
  virtual void SetFormat(VeskFormat format) = 0;
  virtual void SetOutStreamFactory(VeskOutStreamFactory factory, void* data) = 0;
  virtual VeskError GetLastError() = 0;
  virtual CVeskItemList* GetItemList() = 0;
  virtual BOOL IsSolid() = 0;
  virtual BOOL IsEncrypted() = 0;
  virtual const wchar_t* GetComment() = 0;
  virtual VeskMultiVolumeType GetMultiVolumeInfo(int* volumeCount) = 0;
  virtual BOOL RewriteItemHeaders(int index) = 0;
  virtual BOOL ReadHeaders() = 0;
  virtual void CloseArchive() = 0;
  virtual void ResetReader() = 0;
  virtual BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) = 0;
  virtual BOOL ExtractSolid(const int* indices, int count, const wchar_t* folder) = 0;
  virtual void PrepareSolid() = 0;
};

class CVeskExtractorImpl : public IVeskExtractor {
 public:
  static constexpr int kMaxPath = 520;        // output path limit, terminator included
  static constexpr int kPasswordRoom = 512;   // 511 characters and a terminator

  CVeskExtractorImpl();
  ~CVeskExtractorImpl() override;

  BOOL Open(IVeskInStream* stream, int64_t startOffset) override;
  BOOL OpenPath(const wchar_t* path) override;
  BOOL OpenPathA(const char* path) override;
  void Close() override;
  BOOL ExtractItems(const int* indices, int count, const wchar_t* folder,
                    const wchar_t* stripPrefix) override;
  BOOL ExtractAll(const wchar_t* folder) override;
  void SetCodePage(int codePage) override { codePage_ = codePage; }
  BOOL SetEvent(IVeskEvent* sink) override {
    sink_ = sink;
    return TRUE;
  }
  void SetPassword(const char* password) override;
  void SetFormat(VeskFormat format) override { format_ = format; }
  void SetOutStreamFactory(VeskOutStreamFactory factory, void* data) override {
    factory_ = factory;
    factoryData_ = data;
  }
  VeskError GetLastError() override { return error_; }
  CVeskItemList* GetItemList() override { return &items_; }
  BOOL IsSolid() override { return solid_; }
  BOOL IsEncrypted() override { return encrypted_; }
  const wchar_t* GetComment() override { return comment_.empty() ? nullptr : comment_.c_str(); }
  VeskMultiVolumeType GetMultiVolumeInfo(int* volumeCount) override;
  BOOL RewriteItemHeaders(int) override {
    error_ = VESK_E_NOT_SUPPORTED;
    return FALSE;
  }
  void CloseArchive() override {}
  void ResetReader() override {}
  BOOL ExtractSolid(const int*, int, const wchar_t*) override { return FALSE; }
  void PrepareSolid() override {}

  // Base services for the readers.
  BOOL ReportOpening(VeskItemInfo* item);
  BOOL BeginItem(VeskItemInfo* item);
  void ReportProgress(int64_t packedDelta, int64_t unpackedDelta);
  void EndItem();
  void ReportError(VeskError code, VeskItemInfo* item);
  void SetComment(const char* text, int codePage);
  void SetCommentW(const BYTE* utf16le, size_t byteCount);

  // Puts the input at the item's data; a read error on the item when it cannot.
  BOOL SeekToItemData(VeskItemInfo* item, IVeskInStream* input);
  BOOL ExtractStoredItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output);
  BOOL ExtractDeflateItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output);
  BOOL ExtractBzip2Item(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output);
  BOOL ExtractLzmaItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output);

  // The entry decryption of this reader (null: encrypted items cannot be read).
  void SetEntryCrypto(std::unique_ptr<IVeskEntryCrypto> crypto) { crypto_ = std::move(crypto); }

  // Builds the disk path of an item: the one place where an item path meets the disk. Refuses
  // names that would land outside the folder (error 4) and paths over the limit (error 80).
  static VeskError BuildOutputPath(const std::wstring& folder, const wchar_t* name,
                                   const wchar_t* stripPrefix, BOOL isFolder, std::wstring* out);

 protected:
  void Reset();
  BOOL WriteItem(int index, VeskItemInfo* item, IVeskOutStream* output);
  // Encryption set-up of one entry; false when the entry cannot be decrypted.
  bool BeginDecryption(VeskItemInfo* item, IVeskInStream* input, int64_t* remaining);
  bool EndCheck(VeskItemInfo* item, uint32_t crc);
  bool WriteChunk(VeskItemInfo* item, IVeskOutStream* output, const BYTE* data, size_t n);
  bool Stopped() const { return skip_ || cancel_; }
  void ComputePercents();

  IVeskEvent* sink_ = nullptr;
  int codePage_ = 0;
  CVeskItemList items_;
  BOOL endOfInput_ = FALSE;
  IVeskInStream* input_ = nullptr;
  IVeskMultiInStream* multi_ = nullptr;
  BOOL encrypted_ = FALSE;
  std::unique_ptr<IVeskEntryCrypto> crypto_;
  int entryEncryption_ = 0;
  char password_[kPasswordRoom] = {};
  VeskFormat format_ = VESK_FMT_UNKNOWN;
  int64_t startOffset_ = 0;
  std::wstring comment_;
  VeskOutStreamFactory factory_ = nullptr;
  void* factoryData_ = nullptr;
  BOOL solid_ = FALSE;
  BOOL solidFailed_ = FALSE;
  VeskError error_ = VESK_OK;
  int skip_ = 0;
  int cancel_ = 0;
  VeskProgressInfo progress_ = {};
};

// Name setters: refuse an empty name and names with "../" or "..\"; '/' becomes '\'.
BOOL SetItemName(VeskItemInfo* item, const char* name, int codePage);
BOOL SetItemNameW(VeskItemInfo* item, const wchar_t* name, int codePage);
wchar_t* MultiByteToWide(const char* text, int codePage);  // malloc'ed, or null
char* WideToMultiByte(const wchar_t* text, int codePage);  // malloc'ed, or null
int64_t DosTimeToTimeValue(uint32_t dosDateTime);
int64_t FileTimeToTimeValue(const FILETIME* fileTime);
// FILETIME of a time value; 64-bit all the way, so 2038 does not wrap.
FILETIME TimeValueToFileTime(int64_t timeValue);
BOOL SplitFileName(const wchar_t* path, std::wstring* name, std::wstring* extension);
