// Runs the coders of one 7z folder from its packed streams to one output, and cuts that output
// into the folder's files for the extract callback.
#pragma once

#include "SevenZipIn.h"
#include "core/CoderMixer.h"
#include "core/StreamUtils.h"

namespace NArchive {
namespace N7z {

class CFolderDecoder {
  CLockedInStream _lockedInStream;

 public:
  // S_OK, S_FALSE (data error), E_NOTIMPL (unsupported), E_FAIL (a password is needed and
  // there is no one to ask) or a coder's or stream's error.
  HRESULT Decode(IInStream *inStream, UInt64 startPos, const UInt64 *packSizes, const CFolderInfo &folder,
                 ISequentialOutStream *outStream, IRatioProgress *progress, ICryptoGetTextPassword *getTextPassword,
                 bool &passwordIsDefined, bool mtMode, UInt32 numThreads);
};

// The output of one folder, or one file without a folder, handed out file by file.
class CFolderOutStream : public ISequentialOutStream, public ISubStreamSize, public CUnknownImp {
  const CDatabase *_db = nullptr;
  const CBoolVector *_extractStatuses = nullptr;
  UInt32 _startIndex = 0;
  int _currentIndex = 0;
  bool _testMode = false;
  bool _checkCrc = true;
  bool _fileIsOpen = false;
  UInt64 _rem = 0;
  COutStreamWithCRC *_crcStreamObj = nullptr;
  ComPtr<ISequentialOutStream> _crcStream;
  ComPtr<IArchiveExtractCallback> _extractCallback;

  HRESULT OpenFile();
  HRESULT CloseFileAndSetResult(Int32 result);
  HRESULT CloseFileAndSetResult();
  HRESULT ProcessEmptyFiles();

 public:
  SFX_UNKNOWN_IMP2(ISequentialOutStream, ISubStreamSize)
  CFolderOutStream();
  virtual ~CFolderOutStream() = default;
  HRESULT Init(const CDatabase *db, UInt32 startIndex, const CBoolVector *extractStatuses,
               IArchiveExtractCallback *extractCallback, bool testMode, bool checkCrc);
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override;
  HRESULT GetSubStreamSize(UInt64 subStream, UInt64 *value) override;
  HRESULT FlushCorrupted(Int32 resultEOperationResult);
  bool WasWritingFinished() const { return _currentIndex == _extractStatuses->Size(); }
};

}  // namespace N7z
}  // namespace NArchive
