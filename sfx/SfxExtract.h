// The extraction driver and the callbacks through which the handlers extract: output files in
// the target folder, overwrite and password questions, progress and the error list.
#pragma once

#include "ArchiveFormats.h"
#include "SfxErrors.h"
#include "SfxUi.h"
#include "core/FileStreams.h"

constexpr UInt32 kSfxFormatZip = 12;
// The signature search reaches past the padded stub and its trailer.
constexpr UInt64 kSfxMaxStartPosition = 0x7D000;
constexpr int kSfxPasswordMax = 100;

struct SfxItemInfo {
  UInt32 Index = 0;
  UString Path;
  UInt64 Size = 0;
  UInt64 PackedSize = 0;
  FILETIME MTime{};
  bool MTimeDefined = false;
  FILETIME CTime{};
  bool CTimeDefined = false;
  FILETIME ATime{};
  bool ATimeDefined = false;
  UInt32 Attributes = 0;
  UString Comment;
  UInt32 Crc = 0;
  UString Method;
  bool Encrypted = false;
  UInt32 SubFolders = 0;
  UInt32 SubFiles = 0;
};

// Archive properties as plain values.
class CSfxPropReader {
  ComPtr<IArchiveReader> _handler;
  UString _defaultName;  // for an item without a path; empty in this program

 public:
  void SetHandler(IArchiveReader *handler) { _handler = handler; }
  void SetDefaultName(const UString &name) { _defaultName = name; }
  // The path property; without one (or an empty one) the default name, followed by "." and
  // the extension property when there is one.
  HRESULT GetItemPath(UInt32 index, UString &path);
  HRESULT GetBool(UInt32 index, PROPID propId, bool &value);
  HRESULT GetUInt32(UInt32 index, PROPID propId, UInt32 &value);
  HRESULT GetUInt64(UInt32 index, PROPID propId, UInt64 &value);
  HRESULT GetFileTime(UInt32 index, PROPID propId, FILETIME &value);
  HRESULT GetString(UInt32 index, PROPID propId, UString &value);
  HRESULT GetItemInfo(UInt32 index, SfxItemInfo &info);
};

// What a handler may ask about the archive's file or a further volume of it.
struct SfxVolumeInfo {
  UString Name;  // the file name alone, as a folder listing gives it
  UInt32 Attributes = 0;
  UInt64 Size = 0;
  FILETIME CTime{}, ATime{}, MTime{};
};

class CSfxOpenCallback : public IArchiveOpenCallback,
                         public IArchiveOpenVolumeCallback,
                         public IArchiveSetSubName,
                         public ICryptoGetTextPassword,
                         public CUnknownImp {
  CSfxProgress *_progress;
  UString _password;
  bool _passwordHeld = false;
  UString _folder;  // the archive's folder: volumes are found beside it
  SfxVolumeInfo _volume;
  bool _subArchiveMode = false;
  UString _subArchiveName;

 public:
  SFX_UNKNOWN_IMP4(IArchiveOpenCallback, IArchiveOpenVolumeCallback, IArchiveSetSubName, ICryptoGetTextPassword)
  explicit CSfxOpenCallback(CSfxProgress *progress) : _progress(progress) {}
  virtual ~CSfxOpenCallback();
  HRESULT SetTotal(const UInt64 *, const UInt64 *) override { return S_OK; }
  HRESULT SetCompleted(const UInt64 *, const UInt64 *) override { return S_OK; }
  HRESULT GetProperty(PROPID propID, PROPVARIANT *value) override;
  HRESULT GetStream(const WChar *name, IInStream **inStream) override;
  HRESULT SetSubArchiveName(const WChar *name) override;
  HRESULT CryptoGetTextPassword(BSTR *password) override;
  // The archive itself: its folder and its file's information.
  bool SetArchive(const WChar *path);
  CObjectVector<UString> OpenedVolumes;
  bool PasswordHeld() const { return _passwordHeld; }
  const UString &Password() const { return _password; }
};

class CSfxExtractCallback : public IArchiveExtractCallback, public ICryptoGetTextPassword, public CUnknownImp {
  CSfxPropReader _props;
  SfxItemInfo *_item = nullptr;
  COutFileStream *_streamObj = nullptr;
  ComPtr<ISequentialOutStream> _stream;
  UString _outputPath;
  UString _targetFolder;
  UString _password;
  bool _passwordHeld = false;
  bool _extractMode = false;
  UInt64 _completedOffset = 0;
  CSfxProgress *_progress = nullptr;
  int *_overwriteChoice = nullptr;
  CSfxErrorList *_errors = nullptr;

  HRESULT CreateOutputFile(UString &path, bool &skipped);
  void FreeItem();
  // A link item was written as a file holding its target: that file becomes the link.
  void MakeLink();

  // The folders made, given their stored permissions and times when the run ends.
  struct FolderStamp {
    UString Path;
    UInt32 Attributes;
    FILETIME MTime;
    bool MTimeDefined;
  };
  CObjectVector<FolderStamp> _folders;
  // Every folder the run created (the target too), parents first.
  UStringVector _madeFolders;

 public:
  bool PerItemMode = false;

  SFX_UNKNOWN_IMP2(IArchiveExtractCallback, ICryptoGetTextPassword)
  virtual ~CSfxExtractCallback();
  void Init(const WChar *targetFolder, int *overwriteChoice, IArchiveReader *handler, CSfxProgress *progress,
            CSfxErrorList *errors);
  void SetPassword(const WChar *password);
  bool PasswordHeld() const { return _passwordHeld; }
  void AddCompleted(UInt64 n) { _completedOffset += n; }
  // A file still open when its item stopped without a result (cancel, a read or write error)
  // is removed, so that no partial file stays behind, and the item is listed with the reason
  // (a cancel is no item's error).
  void AbandonOpenFile(HRESULT reason);
  void StampFolders();
  // A cancelled run leaves none of the folders it made that stayed empty.
  void RemoveEmptyMadeFolders();

  HRESULT SetTotal(UInt64 total) override;
  HRESULT SetCompleted(const UInt64 *completeValue) override;
  HRESULT GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askExtractMode) override;
  HRESULT PrepareOperation(Int32 askExtractMode) override;
  HRESULT SetOperationResult(Int32 result) override;
  HRESULT CryptoGetTextPassword(BSTR *password) override;
};

class CSfxExtractor {
  ComPtr<IArchiveReader> _handler;
  ComPtr<IInStream> _inStream;
  CSfxOpenCallback *_openCallback = nullptr;
  ComPtr<IArchiveOpenCallback> _openCallbackRef;
  CSfxExtractCallback *_extractCallback = nullptr;
  CSfxPropReader _props;
  UInt32 _format;
  CSfxProgress *_progress = nullptr;

  UInt64 GetTotalSize();
  bool IsSolidArchive();

 public:
  CSfxErrorList Errors;
  bool OpenFailed = false;

  explicit CSfxExtractor(UInt32 format) : _format(format) {}
  ~CSfxExtractor();
  // Opens, extracts every item and reports what went wrong through the progress's form.
  HRESULT Run(const WChar *archivePath, const WChar *targetFolder, CSfxProgress *progress);
  HRESULT OpenArchive(const WChar *path);
  HRESULT ExtractAll(const WChar *targetFolder);
  HRESULT ExtractItem(UInt32 index);
  UInt32 GetItemCount();
};

// The text that a result code shows.
UString SfxResultText(HRESULT code);
