/*
 * Turns one 7z folder back into its unpacked bytes and splits them among the folder's files.
 * CFolderDecoder::Decode builds a coder mixer from the folder's coders and bind pairs, gives it
 * one limited reader per packed stream and sends the single unbound output into a
 * CFolderOutStream. That stream, after Init, walks the file list from a start index. It opens each
 * file through the extract callback, checks its CRC and reports a result once that file's byte
 * count is used up. FlushCorrupted closes whatever is left with one shared result when decoding
 * stops early.
 */
#include "SevenZipDecode.h"

#include "core/CodecRegistry.h"
#include "core/ExceptionResult.h"

namespace NArchive {
namespace N7z {

namespace {

// The password goes to the decryptor as UTF-16 code units, low byte first; the copy is wiped.
HRESULT PassPassword(IPasswordSink *sink, ICryptoGetTextPassword *getTextPassword) {
  BSTR password = nullptr;
  RINOK(getTextPassword->CryptoGetTextPassword(&password));
  const UInt32 len = password != nullptr ? SysStringLen(password) : 0;
  CByteVector bytes;
  HRESULT result = S_OK;
  // Any throw while copying or handing over the password becomes E_OUTOFMEMORY, so the wiping
  // below still runs.
  try {
    // Each UTF-16 unit becomes two bytes, so a 3-unit password gives 6 bytes.
    bytes.Reserve((int)(len * 2 + 1));
    for (UInt32 i = 0; i < len; i++) {
      bytes.Add((Byte)password[i]);
      bytes.Add((Byte)(password[i] >> 8));
    }
    result = sink->SetPassword(bytes.Data(), (UInt32)bytes.Size());
  } catch (...) {
    result = E_OUTOFMEMORY;
  }
  if (bytes.Size() > 0) {
    // Writes go through volatile pointers so the zeroing is not dropped as dead stores before the
    // memory is freed.
    volatile Byte *p = bytes.Data();
    for (int i = 0; i < bytes.Size(); i++) p[i] = 0;
  }
  if (password != nullptr) {
    // The BSTR itself is zeroed the same way before it is freed.
    volatile WChar *p = password;
    for (UInt32 i = 0; i < len; i++) p[i] = 0;
    SysFreeString(password);
  }
  return result;
}

}  // namespace

HRESULT CFolderDecoder::Decode(IInStream *inStream, UInt64 startPos, const UInt64 *packSizes,
                               const CFolderInfo &folder, ISequentialOutStream *outStream, IRatioProgress *progress,
                               ICryptoGetTextPassword *getTextPassword, bool &passwordIsDefined, bool mtMode,
                               UInt32 numThreads) {
  // A folder that fails the structure check is reported as unsupported, not as a data error.
  if (!folder.CheckStructure()) return E_NOTIMPL;
  // Cleared up front; it turns true as soon as any coder takes a password, even if decoding later
  // fails.
  passwordIsDefined = false;
  try {
    NCoderMixer::CCoderBindInfo bindInfo;
    for (int i = 0; i < folder.Coders.Size(); i++)
      bindInfo.Coders.Add({folder.Coders[i].NumInStreams, folder.Coders[i].NumOutStreams});
    for (int i = 0; i < folder.BindPairs.Size(); i++)
      bindInfo.BindPairs.Add({folder.BindPairs[i].InIndex, folder.BindPairs[i].OutIndex});
    for (int i = 0; i < folder.PackStreams.Size(); i++) bindInfo.InStreams.Add(folder.PackStreams[i]);
    // Folder outputs are the out streams that no bind pair feeds onward; exactly one is allowed,
    // so a folder with none or several is unsupported.
    const UInt32 numOut = folder.GetNumOutStreams();
    for (UInt32 i = 0; i < numOut; i++)
      if (folder.FindBindPairForOutStream(i) < 0) bindInfo.OutStreams.Add(i);
    if (bindInfo.OutStreams.Size() != 1) return E_NOTIMPL;

    NCoderMixer::CCoderMixerMt mixer;
    RINOK(mixer.SetBindInfo(bindInfo));
    CObjectVector<ComPtr<IUnknown>> coders;
    // Each coder is created, added to the mixer in folder order, then set up through whichever
    // optional interfaces it exposes.
    for (int i = 0; i < folder.Coders.Size(); i++) {
      const CCoderInfo &coderInfo = folder.Coders[i];
      ComPtr<IFilter> filter;
      ComPtr<ICoder> coder;
      ComPtr<IMultiStreamCoder> coder2;
      // The copy coder is always there; the table holds only real methods.
      if (coderInfo.MethodId == 0) coder = new CCopyCoder;
      else RINOK(CreateCoder(coderInfo.MethodId, filter, coder, coder2, false, true));
      IUnknown *unknown;
      // One-in one-out coders go in as plain coders; any other shape needs the multi-stream
      // interface, and a method lacking the needed form is unsupported.
      if (coderInfo.NumInStreams == 1 && coderInfo.NumOutStreams == 1) {
        if (!coder) return E_NOTIMPL;
        unknown = coder;
        RINOK(mixer.AddCoder(coder));
      } else {
        if (!coder2) return E_NOTIMPL;
        unknown = coder2;
        RINOK(mixer.AddCoder2(coder2));
      }
      coders.Add(ComPtr<IUnknown>(unknown));

      ComPtr<IDecoderSetProperties> setProps;
      unknown->QueryInterface(IID_IDecoderSetProperties, (void **)&setProps);
      if (setProps) RINOK(setProps->SetDecoderProperties(coderInfo.Props.Data(), (UInt32)coderInfo.Props.Size()));
      if (mtMode) {
        ComPtr<ICoderSetThreads> setThreads;
        unknown->QueryInterface(IID_ICoderSetThreads, (void **)&setThreads);
        if (setThreads) RINOK(setThreads->SetNumberOfThreads(numThreads));
      }
      ComPtr<IPasswordSink> passwordSink;
      unknown->QueryInterface(IID_IPasswordSink, (void **)&passwordSink);
      if (passwordSink) {
        // A coder that takes a password with no callback to ask ends the decode with E_FAIL before
        // any data is read.
        if (getTextPassword == nullptr) return E_FAIL;
        passwordIsDefined = true;
        RINOK(PassPassword(passwordSink, getTextPassword));
      }
    }

    // Unpack sizes per coder, numbered as the folder numbers its out streams.
    CRecordVector<const UInt64 *> outSizePointers;
    UInt32 outIndex = 0;
    // outIndex runs across all coders: with coders of 1 and 2 out streams, coder 0 gets
    // UnpackSizes[0] and coder 1 gets UnpackSizes[1] and [2].
    for (int i = 0; i < folder.Coders.Size(); i++) {
      outSizePointers.Clear();
      for (UInt32 j = 0; j < folder.Coders[i].NumOutStreams; j++, outIndex++)
        outSizePointers.Add(&folder.UnpackSizes[(int)outIndex]);
      // No in sizes are given; the out-size pointers point into folder.UnpackSizes.
      mixer.SetCoderInfo((UInt32)i, nullptr, outSizePointers.Data());
    }

    // All packed-stream readers share one locked stream over inStream, each reading from its own
    // position.
    _lockedInStream.Init(inStream);
    CObjectVector<ComPtr<ISequentialInStream>> inStreams;
    CRecordVector<ISequentialInStream *> inPointers;
    UInt64 pos = startPos;
    // Pack streams lie back to back from startPos: with sizes 100 and 40 from 1000, the readers
    // start at 1000 and 1100 and stop after 100 and 40 bytes.
    for (int j = 0; j < folder.PackStreams.Size(); j++) {
      CLockedSequentialInStream *lockedObj = new CLockedSequentialInStream;
      ComPtr<ISequentialInStream> locked = lockedObj;
      lockedObj->Init(&_lockedInStream, pos);
      CLimitedInStream *limitedObj = new CLimitedInStream;
      ComPtr<ISequentialInStream> limited = limitedObj;
      limitedObj->SetStream(locked);
      limitedObj->Init(packSizes[j]);
      // inStreams holds the references while inPointers gives the mixer raw pointers.
      inStreams.Add(limited);
      inPointers.Add(limited);
      pos += packSizes[j];
    }
    ISequentialOutStream *outPointers[1] = {outStream};
    return mixer.Code(inPointers.Data(), nullptr, (UInt32)inPointers.Size(), outPointers, nullptr, 1, progress);
  } catch (...) {
    // An exception from any step becomes an HRESULT, with E_OUTOFMEMORY as the fallback passed in.
    return SfxResultOfException(E_OUTOFMEMORY);
  }
}

// ---- folder output

CFolderOutStream::CFolderOutStream() {
  // _crcStream holds the interface reference; _crcStreamObj gives access to the CRC-specific
  // calls.
  _crcStreamObj = new COutStreamWithCRC;
  _crcStream = _crcStreamObj;
}

HRESULT CFolderOutStream::Init(const CDatabase *db, UInt32 startIndex, const CBoolVector *extractStatuses,
                               IArchiveExtractCallback *extractCallback, bool testMode, bool checkCrc) {
  _db = db;
  _startIndex = startIndex;
  _extractStatuses = extractStatuses;
  _extractCallback = extractCallback;
  _testMode = testMode;
  _checkCrc = checkCrc;
  _currentIndex = 0;
  _fileIsOpen = false;
  // Leading zero-size files are reported here, so they get results even if the decoder never
  // writes.
  return ProcessEmptyFiles();
}

HRESULT CFolderOutStream::OpenFile() {
  // Items whose status is false are asked for in skip mode; they still consume their bytes of the
  // folder output.
  const Int32 askMode = (*_extractStatuses)[_currentIndex]
                            ? (_testMode ? NExtract::NAskMode::kTest : NExtract::NAskMode::kExtract)
                            : NExtract::NAskMode::kSkip;
  ComPtr<ISequentialOutStream> realOutStream;
  // _currentIndex counts from the folder's first file; adding _startIndex gives the archive-wide
  // index.
  const UInt32 index = _startIndex + (UInt32)_currentIndex;
  RINOK(_extractCallback->GetStream(index, &realOutStream, askMode));
  _crcStreamObj->SetStream(realOutStream);
  _crcStreamObj->Init(_checkCrc);
  _fileIsOpen = true;
  const CFileEntry &file = _db->Files[(int)index];
  // _rem counts down the bytes of this file still to come from the decoder.
  _rem = file.Size;
  Int32 mode = askMode;
  // An extract with no output stream is announced as a skip, except for anti items and
  // directories.
  if (askMode == NExtract::NAskMode::kExtract && !realOutStream && !_db->IsItemAnti((int)index) && !file.IsDir)
    mode = NExtract::NAskMode::kSkip;
  return _extractCallback->PrepareOperation(mode);
}

HRESULT CFolderOutStream::CloseFileAndSetResult(Int32 result) {
  _crcStreamObj->ReleaseStream();
  _fileIsOpen = false;
  // Advancing here is what lets the next OpenFile reach the following file.
  _currentIndex++;
  return _extractCallback->SetOperationResult(result);
}

HRESULT CFolderOutStream::CloseFileAndSetResult() {
  const CFileEntry &file = _db->Files[(int)(_startIndex + (UInt32)_currentIndex)];
  // Directories, files with no stored CRC and runs with checking off always count as OK; otherwise
  // the computed CRC must match.
  const bool ok = file.IsDir || !file.CrcDefined || !_checkCrc || file.Crc == _crcStreamObj->GetCRC();
  return CloseFileAndSetResult(ok ? NExtract::NOperationResult::kOK : NExtract::NOperationResult::kCRCError);
}

HRESULT CFolderOutStream::ProcessEmptyFiles() {
  // Zero-size files get no bytes from the decoder, so each is opened and closed at once; the loop
  // stops at the first non-empty file or at the end of the status list.
  while (_currentIndex < _extractStatuses->Size() && _db->Files[(int)(_startIndex + (UInt32)_currentIndex)].Size == 0) {
    RINOK(OpenFile());
    RINOK(CloseFileAndSetResult());
  }
  return S_OK;
}

HRESULT CFolderOutStream::Write(const void *data, UInt32 size, UInt32 *processed) {
  if (processed != nullptr) *processed = 0;
  while (size != 0) {
    if (_fileIsOpen) {
      // At most the rest of the current file is written: a 10-byte write with 4 bytes left writes
      // 4 and carries 6 to the next file.
      UInt32 cur = size < _rem ? size : (UInt32)_rem;
      RINOK(_crcStream->Write(data, cur, &cur));
      // A sink that takes nothing ends the call with the count so far instead of looping forever.
      if (cur == 0) break;
      data = (const Byte *)data + cur;
      size -= cur;
      _rem -= cur;
      if (processed != nullptr) *processed += cur;
      // The filled file is closed and any empty files after it are reported before more data is
      // placed.
      if (_rem == 0) {
        RINOK(CloseFileAndSetResult());
        RINOK(ProcessEmptyFiles());
        continue;
      }
    } else {
      RINOK(ProcessEmptyFiles());
      // Past the last status entry the rest is counted as written and dropped, so the decoder can
      // run to the end of the folder.
      if (_currentIndex == _extractStatuses->Size()) {
        // Nothing asked for lies further in this folder.
        if (processed != nullptr) *processed += size;
        break;
      }
      RINOK(OpenFile());
    }
  }
  return S_OK;
}

HRESULT CFolderOutStream::GetSubStreamSize(UInt64 subStream, UInt64 *value) {
  *value = 0;
  // Sub-streams past the status list report size 0 with S_FALSE.
  if ((int)subStream >= _extractStatuses->Size()) return S_FALSE;
  *value = _db->Files[(int)(_startIndex + (UInt32)subStream)].Size;
  return S_OK;
}

HRESULT CFolderOutStream::FlushCorrupted(Int32 resultEOperationResult) {
  // Each remaining entry, open or not, gets PrepareOperation and then the given result, so the
  // callback sees a result for every item up to the last one asked for.
  while (_currentIndex < _extractStatuses->Size()) {
    if (_fileIsOpen) {
      RINOK(CloseFileAndSetResult(resultEOperationResult));
    } else {
      RINOK(OpenFile());
    }
  }
  return S_OK;
}

}  // namespace N7z
}  // namespace NArchive
