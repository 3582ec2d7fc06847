// The engine instance behind the exports: binds the back ends, classifies an archive on open,
// holds at most one open archive, and runs every write through a temporary file beside the
// target that replaces it only when complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ArchiveBackend.h"
#include "TazloEngine.h"

class CArchiveManager {
 public:
  // The back ends it works with (NewSevenZipSide(), NewVeskSide(), or test doubles); either may
  // be null, which the manager answers with its "not initialised" codes.
  CArchiveManager(std::unique_ptr<CSevenZipSide> sevenZip, std::unique_ptr<CVeskSide> vesk);
  CArchiveManager(const CArchiveManager&) = delete;
  CArchiveManager& operator=(const CArchiveManager&) = delete;
  virtual ~CArchiveManager();

  EngineResult Initialize();

  EngineResult Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors);
  // The caller's own callback and error list given to the open that succeeded (not guards
  // around them): the first listing call after the open asks the callback whether to go on with
  // the work the open left, and reports damage found then to the list, as the open would have.
  void KeepOpenCallback(IOperationCallback* callback, CErrorList* errors) {
    m_openCallback = callback;
    m_openErrors = errors;
  }
  void Close();
  EngineResult LoadItemInfo(uint32_t maxItems);
  EngineResult GetAllItem(EngineItemInfo*** items, uint32_t* count);
  EngineResult GetArchiveItemCount(uint32_t* count);
  // One item's record, built on request into a record of the manager's that the next call or
  // Close replaces: a listing that needs no array of every record.
  EngineResult GetItemInfo(uint32_t index, const EngineItemInfo** record);
  EngineResult IsOneDirArchive(uint32_t* result);
  uint32_t IsUpdatable();
  EngineResult GetArchivePath(wchar_t* buffer, uint32_t size);
  EngineResult ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath, uint32_t* indices, uint32_t count,
                                  IExtractOptions* options, IExtractProgress* progress, CErrorList* errors);
  EngineResult TestArchiveItem(uint32_t* indices, uint32_t count, IExtractProgress* progress, CErrorList* errors);
  EngineResult CreateArchive(const wchar_t* path, SourceFileInfo** files, uint32_t count, ICompressOptions* options,
                             ICompressProgress* progress, CErrorList* errors);
  EngineResult AddArchiveItem(SourceFileInfo** files, uint32_t count, ICompressOptions* options,
                              ICompressProgress* progress, CErrorList* errors);
  EngineResult DeleteArchiveItem(uint32_t* indices, uint32_t count, ICompressProgress* progress, CErrorList* errors);
  EngineResult RenameArchiveItem(RenameEntry** entries, uint32_t count, ICompressProgress* progress,
                                 CErrorList* errors);
  EngineResult ConvertSfx(const wchar_t* output, ICompressOptions* options, ICompressProgress* progress,
                          CErrorList* errors);
  EngineResult GetArchiveProperty(ArchiveProperty** out);
  EngineResult DetectArchiveFormat(const wchar_t* path, uint32_t* formatId);

  // Jobs over several archives.
  EngineResult ExtractFiles(wchar_t** archives, wchar_t** targets, uint32_t count, IExtractOptions* options,
                            IOperationCallback* callback, IExtractProgress* progress, CErrorList* errors);
  EngineResult CreateFiles(wchar_t** sources, wchar_t** archives, uint32_t count, ICompressOptions* options,
                           ICompressProgress* progress, CErrorList* errors);

 private:
  enum class EUpdate { Add, Delete, Rename };
  EngineResult OpenWith(CArchiveObject* object, const wchar_t* path, IOperationCallback* callback, CErrorList* errors);
  // The 7-Zip side first, the extraction library when that fails (format: the library's code).
  EngineResult OpenThroughSevenZip(uint32_t format, const wchar_t* path, IOperationCallback* callback,
                                   CErrorList* errors);
  // A plain tar opened for one pass is opened in full now, on the road any other file takes.
  EngineResult OpenInFull(IOperationCallback* callback, CErrorList* errors);
  // Before an extraction or test of a selection: the list it names (0 when it is there).
  EngineResult OpenForSelection(uint32_t* indices, uint32_t count, CErrorList* errors);
  // Loads the 7-Zip library and its format lists, the first time only: its answer.
  EngineResult BindSevenZip();
  EngineResult New7zObject(EFormatList list, std::unique_ptr<CArchiveObject>& out);
  EngineResult Announce(ICompressProgress* progress, IExtractProgress* extractProgress, CErrorList* errors,
                        const std::wstring& path, bool setContext);
  void AddToProgressTotal(CErrorList* errors, uint32_t count);
  EngineResult RunUpdate(EUpdate kind, SourceFileInfo** files, uint32_t* indices, RenameEntry** entries, uint32_t count,
                         ICompressOptions* options, ICompressProgress* progress, CErrorList* errors);
  EngineResult BuildArchiveProperty();
  // Before a listing: the work the open left, with the open's callback and error list; a
  // cancel there closes the archive, as a cancelled open leaves none.
  EngineResult FinishOpen();

  std::unique_ptr<CSevenZipSide> m_sevenZip;
  std::unique_ptr<CVeskSide> m_vesk;
  std::wstring m_sevenZipPath;  // the 7-Zip library's file, once the installation is found
  bool m_sevenZipTried = false;
  EngineResult m_sevenZipBound = 0;
  std::unique_ptr<CArchiveObject> m_archive;
  ArchiveProperty* m_property = nullptr;
  EngineItemInfo m_oneItem{};
  IOperationCallback* m_openCallback = nullptr;
  CErrorList* m_openErrors = nullptr;
};
