// The engine's back end over the outside 7-Zip library: opening (with the handler search and
// archives inside archives), listing, extracting and testing; creating and updating zip and
// 7z archives.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ArchiveBackend.h"
#include "Callbacks7z.h"
#include "EngineHeaders.h"
#include "Formats7z.h"
#include "ItemProperties7z.h"

namespace sevenzip {

struct CUpdateItemList;
struct CUpdateRecords;
class UpdateCallback7z;

class CArchiveObject7z final : public CArchiveObject {
 public:
  CArchiveObject7z() = default;
  ~CArchiveObject7z() override;

  void SetBinding(const C7zBinding* binding, const CArchiveFormatList* formats) {
    binding_ = binding;
    formats_ = formats;
  }

  EngineResult Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) override;
  EngineResult Close() override;
  EngineResult LoadItemInfo(uint32_t maxItems) override;
  void SetVeskSide(CVeskSide* vesk) override { vesk_ = vesk; }
  uint32_t GetItemCount() override;
  uint32_t GetListedItemCount() override;
  EngineResult GetListedItemInfo(uint32_t position, EngineItemInfo* out) override;
  bool IsListedItemCountKnown() override { return !innerPending_; }
  EngineResult FinishOpen(IOperationCallback* callback, CErrorList* errors) override;
  uint32_t IsUpdatable() override;
  EngineResult ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath, uint32_t* indices,
                                  uint32_t count, IExtractOptions* options, IExtractProgress* progress,
                                  CErrorList* errors, uint8_t test) override;
  EngineResult GetAllItem(EngineItemInfo*** items, uint32_t* count) override;
  EngineResult GetFormatName(std::wstring& out) override;
  EngineResult GetComment(std::wstring& out) override;
  uint64_t GetTotalSize() override;
  uint64_t GetTotalPackedSize() override;
  void GetVolumeNames(std::vector<std::wstring>& out) override;
  EngineResult GetItemInfo(uint32_t index, EngineItemInfo* out) override;
  void GetPackedSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) override;
  void GetSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) override;
  EngineResult CreateArchive(const wchar_t* tempPath, const wchar_t* finalPath, SourceFileInfo** files,
                             uint32_t count, ICompressOptions* options, ICompressProgress* progress,
                             CErrorList* errors) override;
  EngineResult AddArchiveItem(const wchar_t* tempPath, SourceFileInfo** files, uint32_t count,
                              ICompressOptions* options, ICompressProgress* progress,
                              CErrorList* errors) override;
  EngineResult RenameArchiveItem(const wchar_t* tempPath, RenameEntry** entries, uint32_t count,
                                 ICompressProgress* progress, CErrorList* errors) override;
  EngineResult DeleteArchiveItem(const wchar_t* tempPath, uint32_t* indices, uint32_t count,
                                 ICompressProgress* progress, CErrorList* errors) override;
  EngineResult ConvertSfx(const wchar_t* tempPath, ICompressOptions* options, ICompressProgress* progress,
                          CErrorList* errors) override;

  // The handler order tried for a file (exposed for tests): indices into the format list,
  // -1 for an empty place.
  std::vector<int> CandidateOrder(const wchar_t* path);
  const std::wstring& DefaultItemName() const { return defaultName_; }
  // The library's reader of the open archive itself (not of one inside it); null when none.
  IArchiveReader* Reader() const { return reader_; }
  // Puts reader in the place of the open archive's own (which the caller holds on to, if it
  // still needs it): the object reads through it from then on, and closes and releases it.
  void ReplaceReader(IArchiveReader* reader);
  sevenzip::CharPerByteNames NameBytes() const {
    return format_ ? NamesArriveCharPerByte(format_->name) : sevenzip::CharPerByteNames::kNo;
  }
  // The self-extractor stub to copy; empty takes the installation folder's.
  void SetSfxStubPath(const std::wstring& path) { sfxStubPath_ = path; }

 private:
  EngineResult OpenCore(const wchar_t* path, IOperationCallback* callback, CErrorList* errors);
  void OpenInnerArchive(IOperationCallback* callback, CErrorList* errors);
  void OpenInnerFrom(IInStream* in, const std::wstring& path, IOperationCallback* callback, CErrorList* errors);
  // The archive inside a compressor's file is opened when something first needs its items,
  // from a decoded temporary copy (which gives the random access a listing needs).
  void OpenPendingInner();
  // The tar in the decoded copy in (shown by name), read by the extraction library's tar reader as
  // a plain tar is: libraryInner_ then holds it and the copy, and libraryTarFault_ how its list
  // ended. Left to this side's readers (0, in untouched) where that reader refuses the first
  // header; a cancel is the result (in released).
  EngineResult ReadTarCopy(IInStream* in, const std::wstring& name, IOperationCallback* callback);
  // Extracts or tests every item of the pending inner archive in one pass over the decoded
  // bytes, decoding and writing at once and copying nothing to disk. False, with nothing
  // written, when the inner file cannot be read so (its handler needs to seek, or it is no
  // archive at all).
  bool StreamInnerArchive(const wchar_t* target, const wchar_t* basePath, IExtractOptions* options,
                          IExtractProgress* progress, CErrorList* errors, uint8_t test, EngineResult* result);
  // What the one pass found of a gzip file's end where the outside library's decoder failed:
  // nothing asked, damage, a cut whose last bytes the tar reader already had, or a cut that the
  // pipe's data ended at.
  enum class EGzipEnd { kUnknown, kDamaged, kCut, kEndedAtCut };
  // The rest of a one-pass run that stopped at the GNU sparse member memberPath (item from of
  // this side's list) goes to the extraction library, which expands such members as it decodes:
  // no copy of the tar on disk. False, with nothing written, when that side cannot read the file;
  // *damaged when it found the compressed file damaged (nothing more is written then).
  // The end of a run whose rest after a GNU sparse member the extraction library read on from
  // the pipe (streamed): the decoder's word on the whole file decides what stays and what is
  // said (gzipEnd: what zlib found of a gzip file's end). False when the file is to be read
  // again on the road that stops at a cut.
  bool FinishStreamedRest(ExtractCallback7z* firstPart, const CStreamedTarRun& streamed, HRESULT decoded,
                          INT32 outcome, EGzipEnd gzipEnd, UINT32 before, CErrorList* errors,
                          EngineResult* result);
  bool HandOverRest(UINT32 from, const std::wstring& memberPath, UINT64 done, const wchar_t* target,
                    const wchar_t* basePath, IExtractOptions* options, IExtractProgress* progress,
                    CErrorList* errors, uint8_t test, EngineResult* result, bool* damaged);
  // Items of the archive inside, read from its decoded copy: its GNU sparse members through the
  // extraction library when it can read the file, every other item from the copy.
  EngineResult ExtractInnerItems(const wchar_t* target, const wchar_t* basePath, uint32_t* indices, uint32_t count,
                                 IExtractOptions* options, IExtractProgress* progress, CErrorList* errors, uint8_t test);
  bool NamesArchiveFormat(const wchar_t* path);
  // The run's copies from the archive inside: released when its decoded copy passed the check.
  void ReleaseWhenCopyChecked() const;
  // The item decoded into a temporary file that never has a name, open for reading; null when
  // that failed, with the reason in *result (the callback's answer when it cancelled).
  // named, when given, is shown a name that opens the copy again while the stream is held
  // (for the extraction library, which opens files by name). keepDamaged: a copy
  // that failed on bad data is kept (what was decoded before it), and damagedCopy_ set.
  IInStream* CopyItemToTempStream(UINT32 index, IOperationCallback* callback, HRESULT* result,
                                  const std::function<void(const std::wstring&)>& named = nullptr,
                                  bool keepDamaged = false);
  // The archive inside, whichever back end reads it; null when there is none.
  // The archive read in this one's place: the inner archive, or the extraction library's reading
  // of an image or of a compressed tar cut short.
  CArchiveObject* Inside() const {
    return libraryInner_ ? libraryInner_.get() : inner_ ? inner_ : library_.get();
  }
  void SetDefaultItemName(const std::wstring& fileName);
  // Finds which of the reader's items are listed, once per reader.
  void ListedItems();
  uint32_t ListedCount();
  void ForgetListedItems();
  uint32_t LibraryIndexOf(uint32_t position) { return listed_.empty() ? position : listed_[position]; }
  bool IsRarVolume();
  EngineResult ExtractOneItem(uint32_t index, ExtractCallback7z* callback, uint8_t test, CErrorList* errors);
  // An item asked for whose result never came back (the library passed over it, or failed on
  // it before its end): its error, said under its name (then 0), or the code without a list.
  EngineResult NoResultFor(uint32_t index, HRESULT hr, CErrorList* errors);
  // The item as its rows name it: with its folder, as the archive holds it.
  std::wstring ItemFileName(uint32_t index);
  // Gives each hard link the last Extract call met the content of the member it names.
  EngineResult ExtractHardLinks(ExtractCallback7z* callback, uint8_t test, CErrorList* errors);
  // The member before linkIndex that holds the content a hard link names, or kNoMember.
  uint32_t FindLinkedMember(uint32_t linkIndex, const std::wstring& target);
  static constexpr uint32_t kNoMember = 0xFFFFFFFF;
  static constexpr uint32_t kNoContentBit = 0x80000000;
  // Members by path, for hard links: built at the first hard link of an extraction.
  bool membersIndexed_ = false;
  std::unordered_map<std::wstring, std::vector<uint32_t>> members_;
  // The library opened the archive (or the one inside it) but found its headers damaged.
  bool HeadersDamaged() const {
    return damaged_ || innerBroken_ || streamCut_ || libraryReadsCut_ || damagedCopy_ || (inner_ && inner_->damaged_) ||
           libraryTarFault_ != 0;
  }
  bool HasDataAfterEnd() const { return dataAfterEnd_ || (inner_ && inner_->dataAfterEnd_); }
  bool HasHeadersWarning() const { return headersWarning_ || (inner_ && inner_->headersWarning_); }
  void ReportDamage(CErrorList* errors, const std::wstring& path) const;
  // Whether the damage HeadersDamaged finds is only the file's end coming early.
  bool OnlyCut() const;
  // Whether the compressed file whose item ended with outcome is only cut short: what came
  // before the cut is whole.
  bool OnlyCutShort(INT32 outcome, IOperationCallback* callback);
  // Whether a stream that failed was only cut short.
  bool EndsAtCut(EGzipEnd gzipEnd, INT32 outcome);
  // Whether what the library decoded of a file that ended with outcome is all true: the file
  // is cut short, and nothing was made up past the cut.
  bool CutCopyIsTrue(INT32 outcome) const;
  // Whether the compressed stream carries no check value over what it decodes (LZW .Z, raw
  // LZMA): damage in it may first show in the archive inside, after wrong bytes came out.
  bool DecodesUnchecked() const;
  // The archive inside such a stream is damaged otherwise than by a cut: what it gives may be
  // wrong before the damage showed, so nothing of it is kept, as after a failed check.
  bool InnerDamagedUnchecked() const {
    return ((inner_ && inner_->damagedNotCut_) || libraryTarFault_ == ENGINE_E_INVALID_DATA) && DecodesUnchecked();
  }
  void ReportWarnings(CErrorList* errors, const std::wstring& path) const;
  // The data after the end found by decoding the inner archive's item after the open: once to
  // a run, and to a listing's list besides.
  void ReportLateWarnings(CErrorList* errors, bool forListing = false);
  // Adds the items an extraction of every item went over to the error list's state.
  static void AddToState(CErrorList* errors, uint32_t count);
  // A tar whose members carry GNU's pax sparse records, which the library does not expand.
  bool HoldsPaxSparseMembers();
  // A tar member whose pax sparse records give a map that cannot be used (a count that does
  // not match its numbers, stretches out of order or past the file's end): a header refused.
  bool HoldsRefusedSparseMap();
  // The archive the library opened starts inside an ELF program's image.
  bool InsideProgramImage();
  uint64_t SumProperty(PROPID id);
  // One reader for the records of every item: what it learns of the handler once serves them all.
  CItemPropertyReader& ItemReader();
  // The archive is a compressor's one file (bzip2, Unix compress), whose size may not be stored.
  bool SizeMayBeUnstored() { return format_ && !format_->addExtensions.empty() && GetItemCount() == 1; }
  // Adds up a size over the items: from the loaded records, else from the reader.
  void SumItems(const uint32_t* indices, uint32_t count, PROPID id, uint64_t EngineItemInfo::*field,
                uint64_t* out);
  // Rewrites the open archive from the list into tempPath through a new update callback.
  EngineResult RunUpdate(const wchar_t* tempPath, CUpdateItemList& list, ICompressProgress* progress,
                         ICompressOptions* options, CErrorList* errors);
  EngineResult RunUpdateWith(const wchar_t* tempPath, CUpdateItemList& list, UpdateCallback7z* callback,
                             ICompressOptions* options);
  // The records of every item of the archive, for an update list: the loaded ones when the
  // caller loaded all, else all read afresh into out.
  EngineResult CollectUpdateRecords(CUpdateRecords& out);

  const C7zBinding* binding_ = nullptr;
  CVeskSide* vesk_ = nullptr;
  const CArchiveFormatList* formats_ = nullptr;
  const CArchiveFormatInfo* format_ = nullptr;
  IInStream* inStream_ = nullptr;
  IArchiveReader* reader_ = nullptr;
  // The reader of items' records, kept while the archive is open (ItemReader).
  std::unique_ptr<CItemPropertyReader> itemReader_;
  // The library's indices of the items listed, when some of its items are further streams of
  // a file (ListedItems); empty when every item is listed.
  std::vector<uint32_t> listed_;
  bool listedKnown_ = false;
  bool noneListed_ = false;
  OpenCallback7z* openCallback_ = nullptr;
  CArchiveObject7z* inner_ = nullptr;
  // An inner ISO image with Rock Ridge, read by the extraction library from the
  // decoded copy, as a plain image of that kind is.
  std::unique_ptr<CArchiveObject> libraryInner_;
  // The copy it reads, held while it lives: the name it opened the copy by is the copy's only
  // while this descriptor is open.
  IInStream* libraryCopy_ = nullptr;
  // libraryInner_ is the extraction library's tar reader over the copy; what its list met at the
  // end (0, kEngineCutShort or ENGINE_E_INVALID_DATA), as a plain tar's open says it.
  bool libraryReadsTar_ = false;
  // The last CopyItemToTempStream made no copy at all (no temporary folder, no room there).
  bool copyNotMade_ = false;
  EngineResult libraryTarFault_ = 0;
  // An inner archive not opened yet: the outer item that holds it, and its path.
  bool innerPending_ = false;
  // The archive inside is a compressor's stream, checked only at its end: the files of the
  // user's its entries replace wait for that check (CExtractionRun::AwaitStreamCheck).
  bool innerDecoded_ = false;
  // Its decoded copy was decoded whole and passed the stream's check.
  bool copyChecked_ = false;
  UINT32 innerIndex_ = 0;
  std::wstring innerPath_;
  // The item holds a tar (its magic is there) that the library could not open: a damaged tar,
  // never a file to hand out whole.
  bool innerBroken_ = false;
  // The file was cut before the first byte of what it holds: innerBroken_, and only a cut.
  bool innerCutAtStart_ = false;
  // The compressed stream that holds the inner archive ends before its end: the copy holds
  // what came before the cut, whole.
  bool streamCut_ = false;
  // A gzip file cut short, whose copy would end in bytes decoded past the cut, or a compressed
  // tar that does not decode whole: the extraction library lists and extracts it, up to the
  // cut or the damage.
  bool libraryReadsCut_ = false;
  // ...and its stream is damaged, not cut: nothing it decodes is vouched for, so nothing of it
  // comes out, and the damage is the one problem of the run.
  bool libraryDamaged_ = false;
  // A compressed tar that does not decode whole, which the extraction library has no decoder
  // for: the inner archive is read from what the 7-Zip library decoded before the damage, for
  // its list only; nothing of it is extracted.
  bool damagedCopy_ = false;
  std::unique_ptr<CArchiveObject> library_;
  std::wstring defaultName_;
  bool solid_ = false;
  bool isInner_ = false;
  bool damaged_ = false;
  // Damaged otherwise than by a cut (the archive ending before its end).
  bool damagedNotCut_ = false;
  // A zip or tar whose only damage is that it ends early, and its entries whose data the cut took.
  bool cutShort_ = false;
  std::set<UINT32> entriesCut_;
  // The items the library lists that the archive's own checks vouch for: those before an LZH
  // header that fails its check (whose place, and that of all after it, rests on the damage).
  UINT32 itemsVouched_ = UINT32_MAX;
  // The library read past a flaw in the headers (its warning flags).
  bool headersWarning_ = false;
  // The compressed stream that holds the inner archive goes on past its end (a warning).
  bool dataAfterEnd_ = false;
  bool dataAfterEndReported_ = false;
  uint64_t archiveOffset_ = 0;
  std::wstring sfxStubPath_;
};

// The manager's reach into this back end: the format lists and new objects over them.
class CSevenZipSideImpl final : public CSevenZipSide {
 public:
  EngineResult Bind(const wchar_t* path) override { return binding_.Bind(path); }
  EngineResult ResolveFormatList(EFormatList which) override;
  CArchiveObject* NewArchiveObject(EFormatList which) override;
  CArchiveFormatList& List(EFormatList which);

 private:
  // Declared first: the format lists hold handlers of the bound library.
  C7zBinding binding_;
  CArchiveFormatList all_, zip_, probe_;
};

}  // namespace sevenzip
