// The reader interface and the reader base that every format reader derives from.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>
#include "VeskStreams.h"
#include "winplat/secret.h"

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
  // Frees the item at index, whose place stays, empty (At gives null): a tar read member by
  // member keeps only the one in hand.
  void Drop(int index);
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
// one (SetEntryCrypto); the base's entry input drives it: Init before the first byte, Decrypt
// over the packed bytes in order, Finish after the last.
class IVeskEntryCrypto {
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

// The packed bytes of the entry in hand, as a stream: read from the archive input, decrypted
// through the entry's decryption, bounded to the entry's packed size and counted for progress.
// Every decoder driver reads through it, so a reader adds only its format logic. It lives in
// the reader and is not reference-counted.
class CVeskEntryInput final : public IVeskInStream {
 public:
  // The input stands at the entry's data (past any encryption header); remaining packed bytes
  // belong to the entry; crypto null for a plain entry.
  void Begin(IVeskInStream* input, IVeskEntryCrypto* crypto, int64_t remaining);
  void End();
  int64_t Remaining() const { return remaining_; }
  // Reads min(length, Remaining()) bytes; *got gets the count. False on a failed read.
  bool ReadSome(BYTE* buffer, int64_t length, int64_t* got);
  // Packed bytes read since the last call, for the progress events.
  int64_t TakeCounted();
  // Reads and decrypts what the decoder left: an authentication code covers every packed byte.
  bool Drain();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  BOOL Open(const wchar_t*) override { return FALSE; }
  BOOL OpenA(const char*) override { return FALSE; }
  BOOL ReadExact(void* buffer, int64_t length) override;
  BOOL Read(void* buffer, int64_t length, int64_t* done) override;
  int64_t Seek(int64_t, int) override { return -1; }
  int64_t Tell() override { return total_ - remaining_; }
  int64_t GetSize() override { return total_; }
  BOOL Close() override { return TRUE; }
  BOOL IsEof() override { return remaining_ == 0 || !input_ || input_->IsEof(); }
  const wchar_t* GetPath() override { return input_ ? input_->GetPath() : nullptr; }
  void SetStreamFilter(IVeskStreamFilter*) override {}
  void ReleaseBuffer() override {}
  BOOL IsOpen() override { return input_ != nullptr; }
  BOOL IsWritable() override { return FALSE; }
  BOOL ReopenForWrite() override { return FALSE; }
  BOOL Write(const void*, int64_t, int64_t*) override { return FALSE; }

 private:
  IVeskInStream* input_ = nullptr;
  IVeskEntryCrypto* crypto_ = nullptr;
  int64_t remaining_ = 0;
  int64_t total_ = 0;
  int64_t counted_ = 0;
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
  // makesLinks: the factory's streams make link items as symbolic links (CreateLink).
  virtual void SetOutStreamFactory(VeskOutStreamFactory factory, void* data, BOOL makesLinks = FALSE) = 0;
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
  // The page of a format whose names are stored in one of its own whoever made the archive:
  // the one the caller named, else the format's unless the user's setting names another.
  int FormatNamePage(int formatPage) const;
  BOOL SetEvent(IVeskEvent* sink) override {
    sink_ = sink;
    return TRUE;
  }
  void SetPassword(const char* password) override;
  void SetFormat(VeskFormat format) override { format_ = format; }
  void SetOutStreamFactory(VeskOutStreamFactory factory, void* data, BOOL makesLinks = FALSE) override {
    factory_ = factory;
    factoryData_ = data;
    makesLinks_ = makesLinks;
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
  // Closes the output of an item that failed: kept when bytes reached it, else dropped.
  void EndFailedOutput(IVeskOutStream* output);
  void SetComment(const char* text, int codePage);
  void SetCommentW(const BYTE* utf16le, size_t byteCount);

  // Puts the input at the item's data; a read error on the item when it cannot.
  BOOL SeekToItemData(VeskItemInfo* item, IVeskInStream* input);
  // Copies the item's stored bytes; digest, when given, is fed every byte that was read.
  BOOL ExtractStoredItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output,
                         struct Sha1Context* digest = nullptr);
  BOOL ExtractDeflateItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output);

  // Deflate data whose sizes are declared and within this bound is decoded in one call
  // (libdeflate, several times zlib's speed); larger or unsized data streams through zlib, so
  // the memory an item takes never grows with its size beyond the bound.
  static constexpr int64_t kWholeDeflateLimit = 64 << 20;
  // Buffers for a whole item's packed and unpacked bytes, kept between items while small.
  struct CWholeBuffers {
    std::unique_ptr<BYTE[]> in, out;
    size_t inSize = 0, outSize = 0;
    // Room for the given sizes; false when memory runs out.
    bool Reserve(size_t packed, size_t unpacked);
    // Gives back what an unusually large item took.
    void Trim();
  };
  // The one-call Deflate decoder, made on first use (null when memory runs out).
  struct libdeflate_decompressor* WholeInflater();
  BOOL ExtractBzip2Item(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output);
  BOOL ExtractLzmaItem(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output);

  // The entry decryption of this reader (null: encrypted items cannot be read).
  void SetEntryCrypto(std::unique_ptr<IVeskEntryCrypto> crypto) { crypto_ = std::move(crypto); }

  // The disk path of an item through the platform's one containment function (winplat::
  // ItemToDiskPath), after the prefix to strip is taken off as given: a refused name gives
  // error 4, a path over the limit error 80. A folder entry that names the target itself
  // gives the folder (empty without one).
  static VeskError BuildOutputPath(const std::wstring& folder, const wchar_t* name,
                                   const wchar_t* stripPrefix, BOOL isFolder, std::wstring* out);

 protected:
  void Reset();
  BOOL WriteItem(int index, VeskItemInfo* item, IVeskOutStream* output);
  // Puts the entry input over the item's packed bytes at the input's position, its decryption
  // set up; false (error reported) when the entry cannot be decrypted.
  bool BeginEntry(VeskItemInfo* item, IVeskInStream* input);
  // After the decoder: the entry's decryption ends, then the CRC-32 check.
  bool EndCheck(VeskItemInfo* item, uint32_t crc);
  // Decoded bytes of the entry: CRC-32 (none when crc is null), the output, progress (packed
  // bytes the entry input counted, n unpacked). False (error reported) when the output fails.
  bool Deliver(VeskItemInfo* item, IVeskOutStream* output, const BYTE* data, size_t n, uint32_t* crc);
  // As Deliver, for n zero bytes that the output may leave as a hole (no CRC is kept for them).
  bool DeliverZeros(VeskItemInfo* item, IVeskOutStream* output, int64_t n);
  bool WriteChunk(VeskItemInfo* item, IVeskOutStream* output, const BYTE* data, size_t n);
  bool Stopped() const { return skip_ || cancel_; }
  // Formats of one compressed file name their item after the archive: the file name without
  // its last extension (noPath's when the stream has no path), ".tar" added when that
  // extension is one of tarExtensions (any case). Empty when no name is left.
  std::wstring SingleItemName(const wchar_t* noPath, std::initializer_list<const wchar_t*> tarExtensions);
  // Names the one item, appends it and reports it; false (item freed, error set) otherwise.
  BOOL ListSingleItem(VeskItemInfo* item, const std::wstring& name);
  // The same for an item that is the whole stream, of unknown unpacked size.
  BOOL ListStreamItem(const std::wstring& name, int method);
  // A reader's reason to refuse an item before anything is written for it (a link member it
  // cannot give content); VESK_OK for every other item. Readers mark symbolic links as reparse
  // points: a link is never written as a file holding its target, so it is refused unless the
  // caller's streams make links.
  virtual VeskError ItemRefusal(const VeskItemInfo* item) {
    if (!item || !(item->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return VESK_OK;
    return makesLinks_ && IsLinkItem(item) ? VESK_OK : VESK_E_NOT_SUPPORTED;
  }
  static bool IsLinkItem(const VeskItemInfo* item) {
    return item && (item->attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !(item->attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  // Longer than a path can be: no link target this system makes.
  static constexpr int64_t kLongestLinkTarget = 4096;
  // A symbolic link's target as stored ('/' separators); false (error reported) when it cannot
  // be read. By default the item's data is the target (RAR, ISO), decoded and checked here.
  virtual bool LinkTarget(int index, VeskItemInfo* item, std::wstring* target);
  // The member whose content a hard-link item shares (its index), or -1: the item is a second
  // name of that member's file when the output can make one.
  virtual int HardLinkMember(int) const { return -1; }
  // The name of the member whose file a hard-link item is a second name of, when that member
  // lies where it cannot be read again (CreateHardLinkTo); null for every other item.
  virtual const wchar_t* HardLinkName(int, const VeskItemInfo*) const { return nullptr; }
  // Makes a link item through its output (CreateLink) in place of its data.
  BOOL WriteLink(int index, VeskItemInfo* item, IVeskOutStream* output);
  // A hard-link item as a second name of its member's file (CreateHardLink), else its content.
  BOOL WriteItemOrName(int index, VeskItemInfo* item, IVeskOutStream* output);
  // The target's stored bytes as text: valid UTF-8 stays UTF-8, else the reader's page. False
  // for an empty target, one holding a NUL, or one longer than a path can be.
  bool LinkTargetText(const BYTE* data, size_t length, std::wstring* target);
  void ComputePercents();

  IVeskEvent* sink_ = nullptr;
  int codePage_ = 0;
  CVeskItemList items_;
  BOOL endOfInput_ = FALSE;
  IVeskInStream* input_ = nullptr;
  IVeskMultiInStream* multi_ = nullptr;
  BOOL encrypted_ = FALSE;
  std::unique_ptr<IVeskEntryCrypto> crypto_;
  CVeskEntryInput entry_;
  int64_t delivered_ = 0;  // bytes the current item's decoder produced
  winplat::CSecret password_;
  VeskFormat format_ = VESK_FMT_UNKNOWN;
  int64_t startOffset_ = 0;
  std::wstring comment_;
  VeskOutStreamFactory factory_ = nullptr;
  void* factoryData_ = nullptr;
  BOOL solid_ = FALSE;
  BOOL solidFailed_ = FALSE;
  BOOL makesLinks_ = FALSE;
  VeskError error_ = VESK_OK;
  int skip_ = 0;
  int cancel_ = 0;
  VeskProgressInfo progress_ = {};
  CWholeBuffers whole_;
  struct libdeflate_decompressor* inflater_ = nullptr;
  // Stored items go from the archive to the output through this, in large pieces: one read
  // and one write for most files.
  static constexpr size_t kCopyBufferSize = 256 << 10;
  std::unique_ptr<BYTE[]> copyBuffer_;
};

// Unix modes that archivers keep beside an entry's attributes: the file type bits, and the type
// of a symbolic link (whose data is the target's name, never the file's content).
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixTypeLink = 0xA000;
// Marks the Unix mode in an item's high 16 attribute bits, the way the outside library gives it.
constexpr uint32_t kUnixModeMark = 0x8000;
// The attribute bits that carry a stored Unix mode (type and permission bits) to the caller,
// which gives an extracted file or folder its permissions from them; 0 for a mode of 0.
inline uint32_t UnixModeAttributes(uint32_t mode) {
  mode &= 0xFFFF;
  return mode ? kUnixModeMark | (mode << 16) : 0;
}
// Attributes that carry the Unix mode in their high 16 bits (flag 0x8000), of a symbolic link.
inline bool IsUnixLinkAttributes(uint32_t attributes) {
  return (attributes & kUnixModeMark) && ((attributes >> 16) & kUnixTypeMask) == kUnixTypeLink;
}

// Name setters: refuse an empty name and names with "../" or "..\"; '/' becomes '\'.
BOOL SetItemName(VeskItemInfo* item, const char* name, int codePage);
BOOL SetItemNameW(VeskItemInfo* item, const wchar_t* name, int codePage);
// The same for a name written on a Unix-like system: '/' separates, a backslash is a character
// of its name (held as the platform's stand-in).
BOOL SetUnixItemName(VeskItemInfo* item, const char* name, int codePage);
BOOL SetUnixItemNameW(VeskItemInfo* item, const wchar_t* name, int codePage);
// A tar member's name: every character of it is the name's, spaces and line ends at its end too.
BOOL SetTarItemName(VeskItemInfo* item, const char* name, int codePage);
// A path already in the item form ('\\' between its parts, the platform's stand-ins).
BOOL SetItemPathW(VeskItemInfo* item, const wchar_t* path, int codePage);
// A name those setters refuse, kept as stored ('/' still becomes '\') so that the listing shows
// the item and its failure names it: building its output path refuses it again, so nothing is
// ever written under it. False for an empty name or when memory runs out.
BOOL SetRefusedItemNameW(VeskItemInfo* item, const wchar_t* name, int codePage);
// A name stored in a format's own code page with no flag for UTF-8: valid UTF-8 stays UTF-8
// (an archive made on Linux), anything else is the page's, whichever page it is.
BOOL SetStoredItemName(VeskItemInfo* item, const char* name, int codePage);
wchar_t* StoredTextToWide(const char* text, int codePage);  // malloc'ed, or null
// The code pages names and comments convert with: the system's and the library's own 65002
// (UTF-8 with decomposed characters composed).
bool IsKnownCodePage(int codePage);
wchar_t* MultiByteToWide(const char* text, int codePage);  // malloc'ed, or null
char* WideToMultiByte(const wchar_t* text, int codePage);  // malloc'ed, or null
int64_t DosTimeToTimeValue(uint32_t dosDateTime);
int64_t FileTimeToTimeValue(const FILETIME* fileTime);
// FILETIME of a time value; 64-bit all the way, so 2038 does not wrap.
FILETIME TimeValueToFileTime(int64_t timeValue);
BOOL SplitFileName(const wchar_t* path, std::wstring* name, std::wstring* extension);
// A property value as text: empty, decimal numbers, a copy of a string (the outside library's
// UTF-16 pairs joined), "1"/"0", a FILETIME as
// "YYYY-MM-DD hh:mm:ss" (no time-zone change). Any other type is an error: false, text empty.
struct tagPROPVARIANT;
bool PropertyToText(const tagPROPVARIANT& value, std::wstring* text);
