// The archive back end over the extraction library (Vesk64): opens, lists, extracts and tests
// the archives that the library reads itself (ALZ, and what the outside 7-Zip library
// refuses). It creates and updates nothing.
#pragma once

#include "OutputFile.h"

#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveBackend.h"
#include "ExtractFilter.h"
#include "VeskLibrary.h"

class CVeskEventSink;
struct CStreamedTarRun;

// After a one-pass run over the tar at path (inside gzip, bzip2 or xz when compressed): each hard
// link the run left to be read again (CStreamedTarRun::rereads) gets its member's content under
// its own name, from the tar opened in full (a plain one seeks to the member's data, a compressed
// one is decoded again). Where it cannot be opened again, each such link fails as naming no
// member that came out (0x4000005B).
EngineResult ExtractTarLinksAgain(CVeskLibrary* library, const std::wstring& path, bool compressed,
                                  const CStreamedTarRun& run, const wchar_t* target, const wchar_t* basePath,
                                  IExtractOptions* options, IExtractProgress* progress, CErrorList* errors);

class CArchiveObjectVesk final : public CArchiveObject {
 public:
  CArchiveObjectVesk() = default;
  ~CArchiveObjectVesk() override;

  void SetLibrary(CVeskLibrary* library) { m_library = library; }
  // Open reads the file as this format of the library's, not as its head says.
  void SetOpenAs(uint32_t format) { m_openAs = format; }

  EngineResult Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) override;
  EngineResult Close() override;
  EngineResult LoadItemInfo(uint32_t maxItems) override;
  uint32_t GetItemCount() override;
  uint32_t IsUpdatable() override { return 0; }
  EngineResult ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath, uint32_t* indices, uint32_t count,
                                  IExtractOptions* options, IExtractProgress* progress, CErrorList* errors,
                                  uint8_t test) override;
  // CVeskSide::ExtractTarStream, with this object over the library.
  EngineResult ExtractTarStream(IVeskInStream* stream, const std::wstring& memberPath, const wchar_t* target,
                                const wchar_t* basePath, IExtractOptions* options, IExtractProgress* progress,
                                CErrorList* errors, bool test, CStreamedTarRun* run);
  // A plain tar: every item is extracted or tested in one pass, each member as it is read.
  bool OpenForOnePass(const wchar_t* path) override;
  bool IsOpenForOnePass() const override { return m_onePass; }
  bool IsListedItemCountKnown() override { return !m_onePass; }
  bool PassLeftToFullRead() const override { return m_passLeftToFullRead; }
  EngineResult GetFormatName(std::wstring& out) override;
  EngineResult GetComment(std::wstring& out) override;
  uint64_t GetTotalSize() override;
  uint64_t GetTotalPackedSize() override;
  void GetVolumeNames(std::vector<std::wstring>& out) override;
  EngineResult GetItemInfo(uint32_t index, EngineItemInfo* out) override;
  void GetPackedSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) override;
  void GetSizeOf(const uint32_t* indices, uint32_t count, uint64_t* out) override;
  EngineResult CreateArchive(const wchar_t*, const wchar_t*, SourceFileInfo**, uint32_t, ICompressOptions*,
                             ICompressProgress*, CErrorList*) override {
    return ENGINE_E_NOT_UPDATABLE;
  }
  EngineResult AddArchiveItem(const wchar_t*, SourceFileInfo**, uint32_t, ICompressOptions*, ICompressProgress*,
                              CErrorList*) override {
    return ENGINE_E_NOT_UPDATABLE;
  }
  EngineResult RenameArchiveItem(const wchar_t*, RenameEntry**, uint32_t, ICompressProgress*,
                                 CErrorList*) override {
    return ENGINE_E_NOT_UPDATABLE;
  }
  EngineResult DeleteArchiveItem(const wchar_t*, uint32_t*, uint32_t, ICompressProgress*, CErrorList*) override {
    return ENGINE_E_NOT_UPDATABLE;
  }
  EngineResult ConvertSfx(const wchar_t*, ICompressOptions*, ICompressProgress*, CErrorList*) override {
    return ENGINE_E_NOT_UPDATABLE;
  }

 private:
  IVesk* Library() const { return m_library ? m_library->Object() : nullptr; }
  EngineResult LibraryError() const;
  void SumSizes(const uint32_t* indices, uint32_t count, uint64_t* out, bool packed);
  // Packed or unpacked size of every item whose size is known.
  uint64_t SumAllItems(bool packed);
  EngineResult ExtractOne(uint32_t index, const wchar_t* target, const wchar_t* basePath, CVeskEventSink* sink,
                          IExtractOptions* options, IExtractProgress* progress, CErrorList* errors, bool test);
  EngineResult ExtractSolid(const wchar_t* target, CVeskEventSink* sink, IExtractOptions* options,
                            IExtractProgress* progress, CErrorList* errors, bool test);
  // The item as its rows name it: with its folder, as the archive holds it.
  std::wstring ItemFileName(uint32_t index);
  // Every member from the one listed at index on, each extracted as it is read, through the
  // library's reader that reads on member by member; then the library is closed. *listed: why
  // the listing stopped short (0 at the tar's end or when the run stopped; a cancel is the result).
  EngineResult ExtractMembers(int index, const wchar_t* target, const wchar_t* basePath, CVeskEventSink* sink,
                              IExtractOptions* options, IExtractProgress* progress, CErrorList* errors, bool test,
                              CStreamedTarRun* run, VeskError* listed);
  // Every member of the plain tar opened for one pass, as it is read.
  EngineResult ExtractInOnePass(const wchar_t* target, const wchar_t* basePath, IExtractOptions* options,
                                IExtractProgress* progress, CErrorList* errors, bool test);

  CVeskLibrary* m_library = nullptr;
  uint32_t m_openAs = VESK_FMT_UNKNOWN;
  int32_t m_blockedMode = kBlockedAsk;
  // The folders of the run in hand.
  COutputFolderStamps* m_folderStamps = nullptr;
  // The files the run in hand wrote whole, which its hard links name.
  CWrittenFiles m_written;
  // A tar read on from a stream: its members' files by name, and whether its source failed.
  CStreamedTarRun* m_streamed = nullptr;
  // Whether the streamed run keeps the files and links it made, for a source that fails its
  // check later to take them back (a plain tar's source has no check: nothing to keep).
  bool m_keepMade = false;
  bool m_onePass = false;
  bool m_passLeftToFullRead = false;
};
