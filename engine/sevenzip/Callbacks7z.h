// The callback objects through which the outside 7-Zip library calls back into the engine
// while it opens, extracts and writes archives. Each translates the library's calls into the
// caller's interfaces.
//
// With several threads the library calls these objects from its own worker threads: every
// entry point takes the object's lock, so the object's state and the caller's objects are
// reached by one thread at a time.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "EngineHeaders.h"
#include "SparseMember7z.h"
#include "ExtractFilter.h"
#include "OutputFinisher.h"
#include "ItemProperties7z.h"
#include "OutputFile.h"
#include "winplat/itempath.h"
#include "winplat/secret.h"

namespace sevenzip {

class CEngineOutStream;
class CLinkTargetStream;

// Room for a password asked from the caller, in characters with the NUL.
inline constexpr UINT32 kPasswordBufferChars = 1024;

class OpenCallback7z final : public IArchiveOpenCallback,
                             public IArchiveOpenVolumeCallback,
                             public IArchiveSetSubName,
                             public ICryptoGetTextPassword {
 public:
  OpenCallback7z(IOperationCallback* callback, CErrorList* errors)
      : callback_(callback), errors_(errors) {}

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  // IArchiveOpenCallback
  STDMETHOD(SetTotal)(const UINT64* files, const UINT64* bytes) override;
  STDMETHOD(SetCompleted)(const UINT64* files, const UINT64* bytes) override;
  // IArchiveOpenVolumeCallback
  STDMETHOD(GetProperty)(PROPID propId, PROPVARIANT* value) override;
  STDMETHOD(GetStream)(const wchar_t* name, IInStream** stream) override;
  // IArchiveSetSubName
  STDMETHOD(SetSubArchiveName)(const wchar_t* name) override;
  // ICryptoGetTextPassword
  STDMETHOD(CryptoGetTextPassword)(BSTR* password) override;

  void SetArchivePath(const wchar_t* path);
  bool PasswordDefined();
  // Copies the password into out (wiped by its owner).
  void CopyPassword(winplat::CSecret& out);
  std::vector<std::wstring> VolumeNames();

 private:
  struct VolumeEntry {
    UINT64 size = 0;
    FILETIME creation{}, lastAccess{}, lastWrite{};
    std::wstring name;
    std::wstring path;
    DWORD attributes = 0;
  };
  ~OpenCallback7z() = default;
  bool LookUp(const std::wstring& path, VolumeEntry& entry);

  std::atomic<ULONG> refs_{0};
  std::recursive_mutex lock_;
  IOperationCallback* callback_;
  CErrorList* errors_;
  std::vector<std::wstring> volumes_;
  bool passwordDefined_ = false;
  winplat::CSecret password_;
  bool subArchiveMode_ = false;
  std::wstring subArchiveName_;
  std::wstring folder_;
  VolumeEntry current_;
};

// The one-pass road: every member written whole so far, by its name, with its file. A tar of
// many small files notes one member per file for the whole run and rarely looks one up (only
// for a hard link), so the notes are one narrow log, indexed when a look-up first needs it.
class CWrittenMemberLog {
 public:
  // The item in hand from now on: until it is noted, it names no written member.
  void Forget(std::wstring_view member);
  // member was written whole: at file, or (file empty) at the place its own name gives.
  void Note(std::wstring_view member, const std::wstring& file);
  // Whether member was written whole; *file is empty when it lies where its name gives.
  bool Find(const std::wstring& member, std::wstring* file);
  // Every member written whole, by its key, with its file; placeOf gives the file of one that
  // lies where its own name gives (empty: none).
  CWrittenMembers All(const std::function<std::wstring(const std::wstring&)>& placeOf) const;

 private:
  void Append(const std::string& key, char kind, const std::string& file = std::string());
  std::string_view KeyAt(size_t at) const;
  // The slot of key (its hash given): the one that holds it, or the free one it would take.
  size_t Slot(std::string_view key, size_t hash) const;
  // Entries one after another, each inside one block: the key, '\0', a kind ('w' written, 'f'
  // forgotten), the file (UTF-8; empty where the name gives it), '\0'. Full blocks never move.
  static constexpr size_t kBlock = 1 << 16;
  std::vector<std::string> blocks_;
  // Open addressing over the entries' places (block * kBlock + offset, plus one; 0 is free):
  // the latest entry of each key. Filled from the entries not indexed yet when a look-up needs it.
  std::vector<size_t> index_;
  std::vector<size_t> hashes_;  // each slot's key's hash: a probe compares a key only on a match
  size_t indexedKeys_ = 0;
  // Each entry's place and the length of its key, in the order noted; the first indexedEntries_
  // are in the index.
  std::vector<std::pair<size_t, size_t>> entries_;
  size_t indexedEntries_ = 0;
  std::wstring inHand_;
  std::string inHandKey_;
  bool inHandPending_ = false;  // forgotten, and not yet noted
};

class ExtractCallback7z final : public IArchiveExtractCallback,
                                public IArchiveExtractCallbackMessage2,
                                public ICryptoGetTextPassword {
 public:
  ExtractCallback7z() = default;

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(SetTotal)(UINT64 total) override;
  STDMETHOD(SetCompleted)(const UINT64* completed) override;
  STDMETHOD(GetStream)(UINT32 index, ISequentialOutStream** stream, INT32 askMode) override;
  STDMETHOD(PrepareOperation)(INT32 askMode) override;
  STDMETHOD(SetOperationResult)(INT32 result) override;
  STDMETHOD(ReportExtractResult)(UINT32 indexType, UINT32 index, INT32 result) override;
  STDMETHOD(CryptoGetTextPassword)(BSTR* password) override;

  // Set by the back end before the run.
  void Setup(IArchiveReader* reader, const std::wstring& defaultName, CharPerByteNames charPerByteNames,
             const wchar_t* target, const wchar_t* basePath, IExtractOptions* options, IExtractProgress* progress,
             CErrorList* errors, bool testOnly);
  // The name that flaws of the archive as a whole (a solid block's) are reported under; Setup
  // takes the default item name for it.
  void SetArchiveName(const std::wstring& name) { archiveName_ = name; }
  // How far the format's stored Unix type makes an item a named pipe or a device (tar's, by
  // default, until the back end names the format after Setup).
  void SetStoredTypes(EStoredTypes types) { storedTypes_ = types; }
  // A zip's folder holds no data: an item its directory calls a folder while it holds some is
  // made as nothing (the open said the archive is damaged), and is this item's error.
  void SetFoldersHoldNoData(bool on) { foldersHoldNoData_ = on; }
  // The one file of a compressor that may store no size (bzip2, Unix compress): where the
  // handler gives none, the item's record says so (kEngineSizeNotStored), as its listing does.
  void SetSizeMayBeUnstored(bool on) { sizeMayBeUnstored_ = on; }
  // The items whose data a cut at the archive's end took: each that fails is said as cut.
  void SetItemsCut(const std::set<UINT32>& items) { itemsCut_ = items; }
  // In one pass, where no list tells which item the cut fell in: an item that fails once the
  // stream has given its last byte is said as cut.
  void SetCutWhenStreamEnded(std::function<bool()> ended) { streamEnded_ = std::move(ended); }
  void SetOffsetMode(bool on);
  // A handler reading in one pass cannot give a GNU sparse member's data (it reads the map
  // from the archive again): the run stops at the first one, which StoppedAt then names.
  void SetOnePass(bool on);
  // The handler lists every item property it gives (ListsEveryItemProperty): no other is asked.
  void AskOnlyListedProperties();
  bool StoppedAt(UINT32* index, std::wstring* path = nullptr);
  // In one pass: the files of the members met so far by name, which later hard links name.
  CWrittenMembers WrittenMembers();
  // The last value given to the progress object.
  UINT64 LastCompleted();
  HRESULT SetTotalInOffsetMode(UINT64 total);
  void SetPassword(const wchar_t* password);
  bool PasswordDefined();
  void AddCompletedOffset(UINT64 value);
  // Closes and deletes a partly written output file.
  void DiscardCurrentOutput();
  // Deletes the files that came out whole in one pass: the compressed stream they were read
  // from failed its own check afterwards, so none of them can be trusted.
  void RemoveWrittenFiles();
  // A pass over a file that has no check of its own to fail afterwards (a plain tar) never
  // takes its files back: their paths need not be kept.
  void KeepWrittenFiles(bool keep);
  // A file written whole gets its mode and times, and is closed, on a thread of its own (one
  // pass over a plain tar); WaitForFiles returns once all are.
  void FinishFilesApart(bool on);
  void WaitForFiles();
  HRESULT GetItemInfo(UINT32 index, EngineItemInfo* record, bool* hasLastWrite = nullptr);

  // Hard links met by the last Extract call, each with the member it names: nothing was written
  // for them; the back end gives each the content of that member.
  struct HardLink {
    UINT32 index;
    std::wstring target;
  };
  std::vector<HardLink> TakeHardLinks();
  // While set, the data of item dataIndex goes out under the name and times of item linkIndex.
  void Redirect(UINT32 dataIndex, UINT32 linkIndex);
  void EndRedirect();
  // Gives the folders of the run their stored permissions and times, once their entries are in.
  void ApplyFolderStamps();

  // Whether each item asked for got its result: the library gave it one, or this object dealt
  // with it (a folder made, an item refused or skipped). A handler may pass over an item it
  // cannot read (a data offset past the file) and still succeed, or fail before the result.
  void ForgetResults();
  bool ResultCame(UINT32 index);
  // A call into this object refused the run (a cancel, a full disk): its failure is its own.
  bool FailedItself();

 private:
  ~ExtractCallback7z();
  // Creates the item's output file; with linkTo (a file this run wrote) and linked, makes the
  // path a second name of it instead (*linked), or, when the system refuses the link, a file
  // for a copy.
  HRESULT OpenOutputFile(std::wstring& path, bool* skip, const std::wstring& linkTo = std::wstring(),
                         bool* linked = nullptr);
  void CloseOutput();
  void FreeRecord();
  // GetStream's work: the output for the item, or none when it is dealt with here.
  HRESULT OpenItemStream(UINT32 index, ISequentialOutStream** stream, INT32 askMode);
  // Makes the symbolic link of the item in hand from its stored target.
  HRESULT FinishLink();
  // Notes a link or named pipe made in one pass, to be taken back with the files.
  void NoteMadeSpecial(const COutputFileResult& made, const std::wstring& path);
  // The one-pass road: the content of the member a hard link names, written earlier in this run.
  HRESULT CopyLinkedContent(const std::wstring& source);
  void Log(CErrorList* list, EngineResult code, const std::wstring& path, bool slot3);
  // The file of the item in hand as the one pass notes it: empty where its own name put it.
  std::wstring WrittenAt() const;

  std::atomic<ULONG> refs_{0};
  std::recursive_mutex lock_;
  IExtractProgress* progress_ = nullptr;
  IExtractOptions* options_ = nullptr;
  CErrorList* errors_ = nullptr;
  CEngineOutStream* output_ = nullptr;  // holds one reference while a file is open
  // A sparse member's stretches go through this to output_; one reference while open.
  CSparseExpandStream* sparse_ = nullptr;
  IArchiveReader* reader_ = nullptr;
  // The reader's item properties, asked through one reader for the whole run (made by Setup).
  std::unique_ptr<CItemPropertyReader> props_;
  std::wstring defaultName_;
  std::wstring archiveName_;
  CharPerByteNames charPerByteNames_ = CharPerByteNames::kNo;
  EStoredTypes storedTypes_ = EStoredTypes::kFormatsOwn;
  bool foldersHoldNoData_ = false;
  bool sizeMayBeUnstored_ = false;
  std::set<UINT32> itemsCut_;
  std::function<bool()> streamEnded_;
  UINT32 itemIndex_ = 0;  // the item the run is at
  std::wstring target_;
  std::wstring basePath_;
  std::wstring outputPath_;
  std::wstring namedPath_;  // where the item's own name put it, before the overwrite rules
  bool writeTimes_ = false;
  bool offsetMode_ = false;
  bool onePass_ = false;
  bool stopped_ = false;
  UINT32 stoppedAt_ = 0;
  std::wstring stoppedPath_;
  UINT64 lastCompleted_ = 0;
  UINT64 completedOffset_ = 0;
  winplat::CSecret password_;
  bool passwordDefined_ = false;
  bool testOnly_ = false;
  EngineItemInfo* record_ = nullptr;
  EngineItemInfo* spareRecord_ = nullptr;  // a freed record's room, for the next item
  std::vector<HardLink> hardLinks_;
  std::vector<std::wstring> writtenWhole_;  // in one pass: the files written whole
  std::vector<std::wstring> madeSpecial_;   // in one pass: the links and named pipes made
  bool keepWritten_ = true;
  bool redirecting_ = false;
  UINT32 redirectData_ = 0;
  UINT32 redirectLink_ = 0;
  CBlockedFileFilter filter_;
  bool finishApart_ = false;
  COutputFinisher finisher_;
  // The extraction run of the caller's thread, taken to the library's threads.
  CExtractionRun* run_ = nullptr;
  winplat::COutputFolders folders_;  // the run's output folders, held open
  COutputFolderStamps folderStamps_;
  // A symbolic link in hand: where it goes, and its stored target as the library hands it over.
  CLinkTargetStream* linkStream_ = nullptr;
  std::wstring linkPath_;
  std::wstring linkTarget_;  // when the format names it apart
  // The item's times, read when its stream is asked for: a handler reading in one pass has
  // moved on by the time the item's result comes.
  struct ItemTimes {
    FILETIME creation{}, access{}, write{};
    bool hasCreation = false, hasAccess = false, hasWrite = false;
  };
  ItemTimes times_;
  // lastWrite: the write time the item's record holds, when the handler gave one (else null).
  void ReadItemTimes(UINT32 index, const FILETIME* lastWrite);
  // The target a link item names apart from its data (tar, ISO, LHA); empty else.
  std::wstring LinkTargetOf(UINT32 index);
  // The one-pass road: every member written whole so far, by its name, with its file.
  CWrittenMemberLog written_;
  // Every file of the run written whole, by its item's index; the item in hand is a second name
  // of one of them (the full road's hard links; one pass never redirects).
  CWrittenFiles writtenFiles_;
  bool linkedName_ = false;
  std::unordered_set<UINT32> resultCame_;
  UINT32 inHand_ = 0;
  bool hasInHand_ = false;
  bool failedItself_ = false;
};

// Extracts one item into a stream the back end gives (the decoded copy of a compressed
// file that holds an archive). The open callback may cancel it.
class CopyOutCallback7z final : public IArchiveExtractCallback {
 public:
  CopyOutCallback7z(ISequentialOutStream* out, IOperationCallback* callback) : out_(out), callback_(callback) {}

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(SetTotal)(UINT64 total) override;
  STDMETHOD(SetCompleted)(const UINT64* completed) override;
  STDMETHOD(GetStream)(UINT32 index, ISequentialOutStream** stream, INT32 askMode) override;
  STDMETHOD(PrepareOperation)(INT32 askMode) override;
  STDMETHOD(SetOperationResult)(INT32 result) override;

  INT32 Result() const { return result_; }
  // The last progress the library gave: how far it has read the compressed file (any thread).
  UINT64 PackedDone() const { return packedDone_.load(); }

 private:
  ~CopyOutCallback7z() = default;
  std::atomic<ULONG> refs_{0};
  std::mutex lock_;
  ISequentialOutStream* out_;
  IOperationCallback* callback_;
  INT32 result_ = -1;
  std::atomic<UINT64> packedDone_{0};
};

}  // namespace sevenzip
