// The reader for the formats the library does not decode itself: one of the outside 7-Zip
// library's archive handlers opens, lists and decodes the archive, and this object translates
// its callbacks into the reader contract, item records, error codes and events.
#pragma once

#include <string>
#include <vector>
#include "Outside7z.h"
#include "VeskExtractor.h"

class CVesk7Zip;

// The archive file (or a further volume) as the handler reads it.
class CInFileStream : public IInStream, public IStreamGetSize {
 public:
  CInFileStream() = default;
  virtual ~CInFileStream();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) override;
  HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;
  HRESULT STDMETHODCALLTYPE GetSize(UINT64* size) override;

  bool Open(const wchar_t* path);
  uint64_t Size() const { return size_; }

 protected:
  HRESULT SeekFile(INT64 offset, UINT32 origin, UINT64* newPosition);

 private:
  ULONG refs_ = 0;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  uint64_t size_ = 0;
};

// A further volume: a seek near its start tells the caller the volume changed.
class CVesk7zInFileStream final : public CInFileStream {
 public:
  CVesk7zInFileStream(CVesk7Zip* owner, const wchar_t* path) : owner_(owner), path_(path) {}
  HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;

 private:
  CVesk7Zip* owner_;
  std::wstring path_;
};

class CVesk7Zip final : public ICryptoGetTextPassword,
                        public IArchiveExtractCallback,
                        public IArchiveExtractCallbackMessage2,
                        public ISequentialOutStream,
                        public IArchiveOpenCallback,
                        public IArchiveOpenVolumeCallback,
                        public CVeskExtractorImpl {
 public:
  // The handler of the format: one of the outside library's class ids.
  explicit CVesk7Zip(const GUID& handlerClassId);
  ~CVesk7Zip() override;

  // The handler class id that serves a format code; false for formats not bridged.
  static bool HandlerFor(VeskFormat format, GUID* classId);
  // The method code of a method text as the handler names it.
  static int ParseMethodText(const wchar_t* text);

  // IUnknown, shared by the outside interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Reader slots.
  BOOL ReadHeaders() override;
  BOOL ExtractItems(const int* indices, int count, const wchar_t* folder,
                    const wchar_t* stripPrefix) override;
  void CloseArchive() override;
  void ResetReader() override;
  BOOL ExtractItem(int, VeskItemInfo*, IVeskOutStream*) override {
    error_ = VESK_E_NOT_SUPPORTED;
    return FALSE;
  }

 protected:
  // The handler hands a link's data to the item's stream as it comes: the bridge makes no
  // links, whatever the caller's streams can do.
  VeskError ItemRefusal(const VeskItemInfo* item) override {
    return item && (item->attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? VESK_E_NOT_SUPPORTED : VESK_OK;
  }

 public:

  // ICryptoGetTextPassword
  HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) override;
  // IArchiveOpenCallback
  HRESULT STDMETHODCALLTYPE SetTotal(const UINT64* files, const UINT64* bytes) override;
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* files, const UINT64* bytes) override;
  // IArchiveExtractCallback
  HRESULT STDMETHODCALLTYPE SetTotal(UINT64) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialOutStream** stream, INT32 askMode) override;
  HRESULT STDMETHODCALLTYPE PrepareOperation(INT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) override;
  // A block that fails after its last file: the run fails though every file came out.
  HRESULT STDMETHODCALLTYPE ReportExtractResult(UINT32 indexType, UINT32 index, INT32 result) override;
  // ISequentialOutStream
  HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) override;
  // IArchiveOpenVolumeCallback
  HRESULT STDMETHODCALLTYPE GetProperty(PROPID propId, PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE GetStream(const wchar_t* name, IInStream** stream) override;

  void AnnounceVolume(const wchar_t* path);

 private:
  void Load7zLibrary();
  void Unload7zLibrary();
  // The handler's items, the first limit of them.
  bool ListItems(IArchiveReader* handler, UINT32 limit);
  void FillItem(IArchiveReader* handler, UINT32 index, VeskItemInfo* item);
  void ReleaseOutput();
  // A failed item: an output file into which nothing was written goes.
  void DropEmptyOutput();
  // Whether the archive begins with an LZH header of level 3, which the library does not read.
  bool IsLzhLevel3() const;

  ULONG refs_ = 0;
  HMODULE module_ = nullptr;
  Func7zCreateObject createObject_ = nullptr;
  IArchiveReader* formatHandler_ = nullptr;
  IArchiveReader* handler7z_ = nullptr;
  IArchiveReader* current_ = nullptr;
  CInFileStream* archiveStream_ = nullptr;
  IVeskOutStream* output_ = nullptr;
  std::wstring folder_;
  std::wstring stripPrefix_;
  bool hasStripPrefix_ = false;
  std::vector<UINT32> selection_;
  GUID classId_;
  INT32 lastResult_ = 0;
  int64_t highestSelected_ = -1;
  bool atLastItem_ = false;
  uint64_t openTotal_ = 0;
  bool abort_ = false;
  bool passwordAsked_ = false;
  bool itemSkipped_ = false;
  bool itemRefused_ = false;  // a selected item whose name would leave the folder
  VeskItemInfo* currentItem_ = nullptr;
  std::wstring archivePath_;
  uint64_t archiveSize_ = 0;
  uint64_t volumeSize_ = 0;
  bool furtherVolumes_ = false;  // the handler opened volumes after the first
  bool referenced_ = false;
};
