// The back ends behind the archive manager: the abstract archive object that each back end
// implements, the manager's binding of the outside 7-Zip library, and the two "sides" through
// which the manager reaches the 7-Zip back end and the extraction-library back end.
//
// Calls into the caller's objects: the manager hands every back end wrappers that serialise
// them (one lock per engine call), so a back end may call them from any thread, e.g. from the
// outside library's worker threads, without locking of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "OutputFile.h"
#include "Outside7z.h"
#include "TazloEngine.h"
#include "winplat.h"

class CVeskSide;
class IVeskInStream;

// The rest of a tar read on by the extraction library from a stream (CVeskSide::ExtractTarStream).
struct CStreamedTarRun {
  // The files of the members met before, by member (LinkedMemberKey), which hard links name; the
  // run adds its own (a test adds the members it found whole, under their own names).
  CWrittenMembers members;
  // The members met whose file the run did not write (the overwrite rules kept the user's file,
  // or the member failed), by the same key: a hard link to one is never a second name of what
  // stands at its name, but gets the member's content from the archive, read again after the
  // pass (rereads: the link's index in the pass and its name).
  std::unordered_set<std::string> unwritten;
  std::vector<std::pair<uint32_t, std::wstring>> rereads;
  // Whether the stream's source has failed (damaged or cut) and the stream has given every byte
  // decoded before the fault: an item that fails then failed for it, and the caller reports
  // that once.
  std::function<bool()> sourceFailed;
  // Set by the run: whether it took the stream over (the member named was where the reader
  // stopped); the files it wrote whole; the item whose data the source failed in (empty when it
  // failed between members).
  bool started = false;
  uint32_t items = 0;  // members it listed
  bool itemFailed = false;  // the last member's extraction failed
  std::vector<std::wstring> writtenWhole;
  // The symbolic links and pipes it made, which a stream that fails its check takes back too.
  std::vector<std::wstring> madeSpecial;
  std::wstring failedItem;
  // The library's error for a header it could not read where the source was whole (0: none).
  int damage = 0;
};

// The abstract back end. One object per open archive (or per archive being created).
// Slot order follows the manager's calls; results are EngineResult unless said otherwise.
class CArchiveObject {
 public:
  CArchiveObject() = default;
  CArchiveObject(const CArchiveObject&) = delete;
  CArchiveObject& operator=(const CArchiveObject&) = delete;

  // 0: the deleting destructor of a back end closes the archive and frees its items.
  virtual ~CArchiveObject();
  // 1
  virtual EngineResult Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) = 0;
  // 2
  virtual EngineResult Close() = 0;
  // 3: reads the records of the first maxItems items (0 = all) into the item array.
  virtual EngineResult LoadItemInfo(uint32_t maxItems) = 0;
  // 4
  virtual uint32_t GetItemCount() = 0;
  // 5: 1 / 0
  virtual uint32_t IsUpdatable() = 0;
  // 6: indices null with count kEngineAllItems = all items; test 1 = test only.
  virtual EngineResult ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath, uint32_t* indices,
                                          uint32_t count, IExtractOptions* options, IExtractProgress* progress,
                                          CErrorList* errors, uint8_t test) = 0;
  // 7: an extraction with test 1; a count of 0 or no error list is 87.
  virtual EngineResult TestArchiveItem(uint32_t* indices, uint32_t count, IExtractProgress* progress,
                                       CErrorList* errors);
  // 8: the item array and its count; the records stay the object's. 87 for a null out.
  virtual EngineResult GetAllItem(EngineItemInfo*** items, uint32_t* count);
  // 9
  virtual EngineResult GetFormatName(std::wstring& out) = 0;
  // 10
  virtual EngineResult GetComment(std::wstring& out) = 0;
  // 11, 12
  virtual uint64_t GetTotalSize() = 0;
  virtual uint64_t GetTotalPackedSize() = 0;
  // 13: the further volume files that make up the open archive (disk paths).
  virtual void GetVolumeNames(std::vector<std::wstring>& out) = 0;
  // 14: fills the caller's zeroed record (the caller frees its texts with FreeItemTexts).
  // 87 for a null record, 0x20001005 when nothing is open.
  virtual EngineResult GetItemInfo(uint32_t index, EngineItemInfo* out) = 0;
  // 15, 16: sums over the listed items; 0 for a null or empty list.
  virtual void GetPackedSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) = 0;
  virtual void GetSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) = 0;
  // 17-21: write to tempPath, a fresh name beside the target that does not exist yet; create
  // it (and volume parts named after it) with CREATE_NEW, never following what is there. The
  // manager moves the result into place afterwards, or removes it after a failure.
  virtual EngineResult CreateArchive(const wchar_t* tempPath, const wchar_t* finalPath, SourceFileInfo** files,
                                     uint32_t count, ICompressOptions* options, ICompressProgress* progress,
                                     CErrorList* errors) = 0;
  virtual EngineResult AddArchiveItem(const wchar_t* tempPath, SourceFileInfo** files, uint32_t count,
                                      ICompressOptions* options, ICompressProgress* progress, CErrorList* errors) = 0;
  virtual EngineResult RenameArchiveItem(const wchar_t* tempPath, RenameEntry** entries, uint32_t count,
                                         ICompressProgress* progress, CErrorList* errors) = 0;
  virtual EngineResult DeleteArchiveItem(const wchar_t* tempPath, uint32_t* indices, uint32_t count,
                                         ICompressProgress* progress, CErrorList* errors) = 0;
  virtual EngineResult ConvertSfx(const wchar_t* tempPath, ICompressOptions* options, ICompressProgress* progress,
                                  CErrorList* errors) = 0;
  // The count of the items GetAllItem and GetListedItemInfo show: an archive opened through the
  // one it holds (a tar inside gz) shows the inner one's, and a file's further streams (a WIM's
  // "link:") are no items of the tree.
  virtual uint32_t GetListedItemCount() { return GetItemCount(); }
  // The record of the listed item at position (0 <= position < GetListedItemCount); its index
  // is the item's in the archive, the one extraction takes.
  virtual EngineResult GetListedItemInfo(uint32_t position, EngineItemInfo* out) { return GetItemInfo(position, out); }
  // False when the listed count would need work the extraction of every item avoids (the
  // decoded copy of a compressed tar): that extraction then adds its items to the error
  // list's state itself.
  virtual bool IsListedItemCountKnown() { return true; }
  // A plain tar opened without its list: extracting or testing every item reads it in one pass
  // as it goes; anything else has the manager open it in full first (the road any file takes).
  // False when this back end does not read a tar so; the object is then left as it was.
  virtual bool OpenForOnePass(const wchar_t* path) {
    (void)path;
    return false;
  }
  virtual bool IsOpenForOnePass() const { return false; }
  // After every item was extracted or tested in one pass: the pass met nothing it could give
  // (the tar's first header is damaged), so the file is to be read in full, as any other is.
  virtual bool PassLeftToFullRead() const { return false; }
  // Work the open left for the first listing (the decoded copy of a compressed tar), done now
  // with the open's callback, whose cancel query can stop it, and the open's error list, which
  // hears of damage found then (a tar header that fails its check): 0 when nothing is left or
  // it is done, else the cancel answer.
  virtual EngineResult FinishOpen(IOperationCallback* callback, CErrorList* errors) {
    (void)callback;
    (void)errors;
    return 0;
  }

  // While the listing that follows an open loads its records: the open's callback, asked now
  // and then whether to go on (an archive of a million entries takes its time).
  void SetListingCallback(IOperationCallback* callback) { m_listingCallback = callback; }
  // The other back end, for a run this one cannot finish alone; not owned, may be null.
  virtual void SetVeskSide(CVeskSide*) {}

  // Not slots: the archive path given to Open, and what CreateArchive wrote.
  const std::wstring& GetArchivePath() const { return m_archivePath; }
  // After CreateArchive: true when volume files were written instead of the one temp file.
  bool WroteVolumes() const { return m_multiVolume; }
  // After CreateArchive, also after a failure: every file written (the temp path or each
  // volume part), in order.
  const std::vector<std::wstring>& GetWrittenFiles() const { return m_writtenFiles; }

 protected:
  // Appends a record to the item array; false (record not taken) when memory runs out.
  bool AppendItem(EngineItemInfo* item);
  // Frees every record and empties the array.
  void FreeItems();
  // The listing callback's cancel answer every 1024 records; 0 to go on.
  EngineResult QueryListingCancel(uint32_t loaded) {
    if (!m_listingCallback || (loaded & 1023) != 0) return 0;
    return m_listingCallback->QueryCancel(loaded, 0);
  }

  std::vector<EngineItemInfo*> m_items;
  std::wstring m_archivePath;
  uint64_t m_totalSize = 0;
  uint64_t m_totalPackedSize = 0;
  std::vector<std::wstring> m_writtenFiles;
  bool m_multiVolume = false;
  IOperationCallback* m_listingCallback = nullptr;
};

// The manager's binding of the outside 7-Zip library ("7z.dll"). Entries may be null.
class C7zBinding {
 public:
  C7zBinding() = default;
  C7zBinding(const C7zBinding&) = delete;
  C7zBinding& operator=(const C7zBinding&) = delete;
  virtual ~C7zBinding();

  // LoadLibraryW(path) and the five entries; 0 or the system error.
  EngineResult Bind(const wchar_t* path);
  void Unbind();
  bool IsBound() const { return m_module != nullptr; }

  // E_INVALIDARG for a null pointer, E_FAIL for an entry that is not bound, else the library's answer.
  HRESULT CreateObject(const GUID* classId, const GUID* iid, void** object) const;
  HRESULT GetHandlerProperty2(UINT32 formatIndex, PROPID propId, PROPVARIANT* value) const;
  HRESULT GetNumberOfFormats(UINT32* count) const;

 private:
  HMODULE m_module = nullptr;
  Func7zCreateObject m_createObject = nullptr;
  Func7zGetNumberOfFormats m_getNumberOfFormats = nullptr;
  Func7zGetHandlerProperty2 m_getHandlerProperty2 = nullptr;
  Func7zGetMethodProperty m_getMethodProperty = nullptr;
  Func7zGetNumberOfMethods m_getNumberOfMethods = nullptr;
};

// The manager's three format-name lists, resolved against the library's format handlers.
// Xz is read here like GZip and BZip2, so that the tar inside a tar.xz opens as the one inside
// a tar.gz does.
enum class EFormatList { All, ZipOnly, Probe };
inline constexpr const wchar_t* kAllFormatNames[] = {L"Zip", L"Rar", L"7z",    L"Lzh",   L"Cab", L"GZip", L"Iso", L"Udf",
                                                     L"Tar", L"BZip2", L"Split", L"Arj", L"Z",  L"Wim",  L"Xz"};
inline constexpr const wchar_t* kZipOnlyFormatNames[] = {L"Zip", L"Split"};
inline constexpr const wchar_t* kProbeFormatNames[] = {L"GZip", L"BZip2", L"Tar", L"Arj", L"Z"};

// The 7-Zip back end as the manager reaches it. Made once per manager over its binding.
class CSevenZipSide {
 public:
  virtual ~CSevenZipSide() = default;
  // Binds the library file ("7z.dll"); 0 or the system error.
  virtual EngineResult Bind(const wchar_t* path) = 0;
  // Fills the list `which` with the bound library's handlers of the list's names
  // (kAllFormatNames ...); a failure is returned. Called again for a list already resolved:
  // resolves it afresh.
  virtual EngineResult ResolveFormatList(EFormatList which) = 0;
  // A new, unopened CArchiveObject7z over the list `which`; null when memory runs out.
  virtual CArchiveObject* NewArchiveObject(EFormatList which) = 0;
};

// The extraction library as the manager reaches it (binding, detection, its back end). The
// engine's own implementation binds Vesk64 (CVeskLibrary, VeskLibrary.h); tests use doubles.
class CVeskSide {
 public:
  virtual ~CVeskSide() = default;
  // Binds the library file; the manager ignores the result.
  virtual uint32_t Load(const wchar_t* path) = 0;
  // The library's format code of the file; 255 when unknown or when the library is missing.
  virtual uint32_t CheckFormat(const wchar_t* path) = 0;
  // The same where only the road matters (which back end, which handler list): a 7z goes to the
  // 7-Zip side whatever its headers hold, and so does a gzip, bzip2 or xz file whatever the tar
  // inside begins with, so their codes may come from the file's head alone.
  virtual uint32_t CheckFormatForOpen(const wchar_t* path) { return CheckFormat(path); }
  // A new, unopened CArchiveObjectVesk over this library; null when memory runs out or when
  // that back end is not built in.
  virtual CArchiveObject* NewArchiveObject() = 0;
  // One that reads the file as a plain tar whatever its first header says.
  virtual CArchiveObject* NewTarObject() { return NewArchiveObject(); }
  // The library's reader of a tar inside gzip, bzip2 or xz, which expands GNU sparse members
  // as it decodes, opened on path whatever the tar's first members hold. Null, with the reason
  // in *result, when it cannot read the file so (no decoder for its compressor, or not built in).
  // *broken: it opened, but the file is damaged (the list holds what came before the damage,
  // which may be wrong); a file that only ends early is not broken, its error is in errors.
  virtual CArchiveObject* OpenCompressedTar(const wchar_t* path, IOperationCallback* callback, CErrorList* errors,
                                            EngineResult* result, bool* broken) {
    *broken = false;
    *result = ENGINE_E_VESK_NOT_INITIALIZED;
    return nullptr;
  }
  // The library's tar reader over the tar file at path (the decoded copy of a compressed tar),
  // read as a tar whatever its name, as a plain tar is. Null, with the reason in *result, when
  // nothing of it can be listed (a first header it refuses, a cancel). *fault says how the list
  // ended: 0 at the tar's end, kEngineCutShort where the file ends inside it, ENGINE_E_INVALID_DATA
  // at a header it cannot read (the list holds what came before).
  virtual CArchiveObject* OpenTarCopy(const wchar_t* path, IOperationCallback* callback, EngineResult* result,
                                      EngineResult* fault) {
    *fault = 0;
    *result = ENGINE_E_VESK_NOT_INITIALIZED;
    return nullptr;
  }
  // Whether path, a tar inside gzip, bzip2 or xz, only ends early: it decodes without a fault
  // up to where the file ends inside its stream. One decoding of the whole file.
  virtual bool CompressedTarIsCut(const wchar_t* path, IOperationCallback* callback) { return false; }
  // Extracts (or tests) a tar from stream, which the 7-Zip side's decoder fills: from its start
  // when memberPath is empty, else on from just past the headers of the member of that name.
  // The library lists each member as it comes and it goes out at once, so the tar is decoded
  // once. See CStreamedTarRun for what the run takes and leaves; when run->started is false
  // nothing was written and the stream cannot be read on.
  virtual EngineResult ExtractTarStream(IVeskInStream* stream, const std::wstring& memberPath, const wchar_t* target,
                                        const wchar_t* basePath, IExtractOptions* options, IExtractProgress* progress,
                                        CErrorList* errors, bool test, CStreamedTarRun* run) {
    return ENGINE_E_VESK_NOT_INITIALIZED;
  }
  // After such a run over the tar inside the compressed file at path: each hard link it left to
  // be read again (run.rereads) gets its member's content under its own name, the file decoded
  // again. Where it cannot be read again, each fails as naming no member that came out.
  virtual EngineResult ExtractTarLinksAgain(const wchar_t* path, const CStreamedTarRun& run, const wchar_t* target,
                                            const wchar_t* basePath, IExtractOptions* options,
                                            IExtractProgress* progress, CErrorList* errors) {
    return 0;
  }
};

// The back ends, registered by name: each is defined in its own folder (sevenzip/, vesk/), and
// the engine library lists both. Null when memory runs out.
std::unique_ptr<CSevenZipSide> NewSevenZipSide();
std::unique_ptr<CVeskSide> NewVeskSide();

// The one-folder test over any back end (slots 4 and 14): 1 when every item lies under one
// top-level folder (or there is at most one item).
EngineResult IsOneDirArchive(CArchiveObject* object, uint32_t* out);
