/*
 * Extracts an archive for the stub, from opening it to listing what failed. Run opens the archive
 * through a reader chosen by format, with CSfxOpenCallback supplying volume streams and the
 * password. ExtractAll then drives a CSfxExtractCallback, either through one Extract call for a
 * solid archive or item by item with password retries. Per item, the callback reads the item's
 * properties through CSfxPropReader, turns its path into a disk path, creates the file, and on the
 * item's result sets times and attributes or makes a link. Every failure goes to the shared
 * CSfxErrorList, and folder stamping and cleanup of made folders run after the last item.
 */
#include "SfxExtract.h"

#include <string.h>

#include "SevenZipHandler.h"
#include "SfxItemPath.h"
#include "core/Conversions.h"
#include "core/PropValue.h"
#include "core/SevenZipAes.h"

namespace {

// An item whose path would leave the target folder is skipped and listed with this code.
constexpr HRESULT kSfxSkipBySecurity = 0x20002001;

// Takes the text after whichever of '/' or '\\' comes last: "a/b\\c.txt" gives "c.txt". With no
// separator, ReverseFind gives -1 and Mid(0) keeps the whole text; a null path gives empty text.
UString FileNamePart(const WChar *path) {
  const UString s(path != nullptr ? path : u"");
  int slash = s.ReverseFind(u'/');
  const int back = s.ReverseFind(u'\\');
  if (back > slash) slash = back;
  return s.Mid(slash + 1);
}

// Zeroes the characters through a volatile pointer so the stores are kept even though the string
// is emptied right after; used on every password copy.
void Wipe(UString &s) {
  if (s.Length() > 0) {
    volatile WChar *p = s.GetBuffer(s.Length());
    for (int i = 0; i < s.Length(); i++) p[i] = 0;
  }
  s.Empty();
}

// Decimal byte count for the overwrite question, e.g. 1536 gives "1536 bytes".
UString SizeText(UInt64 size) {
  WChar buf[32];
  ConvertUInt64ToStringW(size, buf);
  UString s(buf);
  s += u" bytes";
  return s;
}

UString TimeText(const FILETIME &ft) {
  WChar buf[64];
  SfxFormatFileTime(&ft, buf, 64);
  return UString(buf);
}

}  // namespace

// The cast keeps the HRESULT's bit pattern, so own codes (bit 0x20000000) reach their named texts
// and others the system text.
UString SfxResultText(HRESULT code) {
  WChar text[512];
  SfxGetErrorText((UInt32)code, text, 512);
  return UString(text);
}

// ---- properties

HRESULT CSfxPropReader::GetBool(UInt32 index, PROPID propId, bool &value) {
  // Each getter leaves value untouched on any failure: no handler, a failing GetProperty, or a
  // variant of another type. GetItemInfo relies on this to keep its defaults.
  if (!_handler) return E_FAIL;
  CPropValue prop;
  RINOK(_handler->GetProperty(index, propId, &prop));
  if (prop.vt != VT_BOOL) return E_FAIL;
  value = prop.boolVal != VARIANT_FALSE;
  return S_OK;
}

HRESULT CSfxPropReader::GetUInt32(UInt32 index, PROPID propId, UInt32 &value) {
  if (!_handler) return E_FAIL;
  CPropValue prop;
  RINOK(_handler->GetProperty(index, propId, &prop));
  if (prop.vt != VT_UI4) return E_FAIL;
  value = prop.ulVal;
  return S_OK;
}

HRESULT CSfxPropReader::GetUInt64(UInt32 index, PROPID propId, UInt64 &value) {
  if (!_handler) return E_FAIL;
  CPropValue prop;
  RINOK(_handler->GetProperty(index, propId, &prop));
  // A 32-bit size is accepted too and widened, so handlers that report either width work.
  if (prop.vt == VT_UI8) value = prop.uhVal;
  else if (prop.vt == VT_UI4) value = prop.ulVal;
  else return E_FAIL;
  return S_OK;
}

HRESULT CSfxPropReader::GetFileTime(UInt32 index, PROPID propId, FILETIME &value) {
  if (!_handler) return E_FAIL;
  CPropValue prop;
  RINOK(_handler->GetProperty(index, propId, &prop));
  if (prop.vt != VT_FILETIME) return E_FAIL;
  value = prop.filetime;
  return S_OK;
}

HRESULT CSfxPropReader::GetString(UInt32 index, PROPID propId, UString &value) {
  if (!_handler) return E_FAIL;
  CPropValue prop;
  RINOK(_handler->GetProperty(index, propId, &prop));
  // The string is emptied before the type check, so an absent (VT_EMPTY) property gives "" with
  // S_OK, and a wrong type gives E_FAIL with value already empty.
  value.Empty();
  if (prop.vt == VT_BSTR) value = prop.bstrVal;
  else if (prop.vt != VT_EMPTY) return E_FAIL;
  return S_OK;
}

// An item without a stored path is named from _defaultName plus its extension, e.g. "data" and
// "tar" give "data.tar". With no extension, the name stays bare.
HRESULT CSfxPropReader::GetItemPath(UInt32 index, UString &path) {
  RINOK(GetString(index, kpidPath, path));
  if (!path.IsEmpty()) return S_OK;
  path = _defaultName;
  UString extension;
  if (GetString(index, kpidExtension, extension) == S_OK && !extension.IsEmpty()) {
    path += u'.';
    path += extension;
  }
  return S_OK;
}

// Results of the single getters are ignored: a missing property keeps the value of a fresh
// SfxItemInfo, and only the three time flags record success. Returns S_OK whenever a handler is
// set.
HRESULT CSfxPropReader::GetItemInfo(UInt32 index, SfxItemInfo &info) {
  if (!_handler) return E_FAIL;
  info = SfxItemInfo();
  info.Index = index;
  GetItemPath(index, info.Path);
  GetUInt64(index, kpidSize, info.Size);
  GetUInt64(index, kpidPackSize, info.PackedSize);
  info.MTimeDefined = GetFileTime(index, kpidMTime, info.MTime) == S_OK;
  info.CTimeDefined = GetFileTime(index, kpidCTime, info.CTime) == S_OK;
  info.ATimeDefined = GetFileTime(index, kpidATime, info.ATime) == S_OK;
  GetUInt32(index, kpidAttrib, info.Attributes);
  bool isDir = false;
  // The folder flag is folded into Attributes, so later code tests only
  // SFX_FILE_ATTRIBUTE_DIRECTORY.
  if (GetBool(index, kpidIsDir, isDir) == S_OK && isDir) info.Attributes |= SFX_FILE_ATTRIBUTE_DIRECTORY;
  GetString(index, kpidComment, info.Comment);
  GetUInt32(index, kpidCRC, info.Crc);
  GetString(index, kpidMethod, info.Method);
  GetBool(index, kpidEncrypted, info.Encrypted);
  GetUInt32(index, kpidNumSubDirs, info.SubFolders);
  GetUInt32(index, kpidNumSubFiles, info.SubFiles);
  return S_OK;
}

// ---- open callback

CSfxOpenCallback::~CSfxOpenCallback() { Wipe(_password); }

// Asks once and caches the answer, cut to kSfxPasswordMax - 1 characters; later calls reuse it.
// Without a progress object, it aborts. A failing AskPassword is passed on and leaves nothing
// held. Each call returns a fresh BSTR.
HRESULT CSfxOpenCallback::CryptoGetTextPassword(BSTR *password) {
  *password = nullptr;
  if (!_passwordHeld) {
    if (_progress == nullptr) return E_ABORT;
    UString answer;
    RINOK(_progress->AskPassword(u"", answer));
    _password = answer.Left(kSfxPasswordMax - 1);
    Wipe(answer);
    _passwordHeld = true;
  }
  *password = SysAllocString(_password);
  return *password != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Reads a file's information as a folder listing would; false when it is not there.
static bool ReadVolumeInfo(const UString &path, SfxVolumeInfo &info) {
  const UInt32 attributes = SfxOsGetFileAttributes(path);
  if (attributes == SFX_INVALID_FILE_ATTRIBUTES) return false;
  info = SfxVolumeInfo();
  // Only '/' is taken as a separator here, since paths on disk use it.
  info.Name = path.Mid(path.ReverseFind(u'/') + 1);
  info.Attributes = attributes;
  // Size and times are read only for non-folders; their failures leave the zero values of a fresh
  // SfxVolumeInfo.
  if ((attributes & SFX_FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SfxGetFileSize(path, &info.Size);
    SfxGetFileTimes(path, &info.MTime, &info.CTime, &info.ATime);
  }
  return true;
}

bool CSfxOpenCallback::SetArchive(const WChar *path) {
  const UString s(path);
  // _folder keeps its trailing '/' so GetStream can append a volume name. A path without '/' gives
  // an empty folder, since -1 + 1 = 0 characters are kept.
  _folder = s.Left(s.ReverseFind(u'/') + 1);
  return ReadVolumeInfo(s, _volume);
}

// _volume describes the file read last, since GetStream overwrites it for each volume it looks up.
// In sub-archive mode, only the name is answered and every other property is left unset.
HRESULT CSfxOpenCallback::GetProperty(PROPID propID, PROPVARIANT *value) {
  CPropValue prop;
  if (_subArchiveMode) {
    if (propID == kpidName) prop = _subArchiveName;
  } else {
    switch (propID) {
      case kpidName: prop = _volume.Name; break;
      case kpidIsDir: prop = (_volume.Attributes & SFX_FILE_ATTRIBUTE_DIRECTORY) != 0; break;
      case kpidSize: prop = _volume.Size; break;
      case kpidAttrib: prop = _volume.Attributes; break;
      case kpidCTime: prop = _volume.CTime; break;
      case kpidATime: prop = _volume.ATime; break;
      case kpidMTime: prop = _volume.MTime; break;
      default: break;
    }
  }
  return prop.Detach(value);
}

HRESULT CSfxOpenCallback::GetStream(const WChar *name, IInStream **inStream) {
  *inStream = nullptr;
  // S_FALSE tells the handler that the volume is not available, which is not an error for it.
  if (_subArchiveMode || name == nullptr) return S_FALSE;
  UString fileName(name);
  while (!fileName.IsEmpty() && (fileName.Back() == u'/' || fileName.Back() == u'\\')) fileName.DeleteBack();
  // A volume lies beside the archive: a name with a folder in it is not one of its volumes.
  if (fileName.IsEmpty() || fileName.Find(u'/') >= 0 || fileName.Find(u'\\') >= 0 || fileName == UString(u".") ||
      fileName == UString(u".."))
    return S_FALSE;
  const UString path = _folder + fileName;
  if (!ReadVolumeInfo(path, _volume)) return S_FALSE;
  if (_volume.Attributes & SFX_FILE_ATTRIBUTE_DIRECTORY) return S_FALSE;
  CInFileStream *streamObj = new (std::nothrow) CInFileStream;
  if (streamObj == nullptr) return E_OUTOFMEMORY;
  // The holder owns the stream's reference, so it is released on the failing Open return below.
  ComPtr<IInStream> holder = streamObj;
  if (!streamObj->Open(path)) return HRESULT_FROM_ERROR(SfxGetLastError());
  // Records each volume handed to the handler, in the order opened.
  OpenedVolumes.Add(path);
  *inStream = holder.Detach();
  return S_OK;
}

// Once set, sub-archive mode stays on: GetStream then refuses every name and GetProperty answers
// only the name.
HRESULT CSfxOpenCallback::SetSubArchiveName(const WChar *name) {
  if (name == nullptr) return E_INVALIDARG;
  _subArchiveMode = true;
  _subArchiveName = name;
  return S_OK;
}

// ---- extract callback

CSfxExtractCallback::~CSfxExtractCallback() {
  // S_OK as the reason deletes a still-open output file without listing an error.
  AbandonOpenFile(S_OK);
  FreeItem();
  Wipe(_password);
}

// Does nothing when no file is open. Otherwise it closes, drops both stream references, deletes
// the partial file and lists the reason, unless that is S_OK, a user cancel or E_ABORT. The item's
// path names it when known, else the output path.
void CSfxExtractCallback::AbandonOpenFile(HRESULT reason) {
  if (_streamObj == nullptr) return;
  _streamObj->Close();
  _streamObj = nullptr;
  _stream.Release();
  SfxOsDeleteFile(_outputPath);
  if (reason != S_OK && reason != SFX_E_USER_CANCEL && reason != E_ABORT && _errors != nullptr)
    _errors->Add((Int32)reason, FileNamePart(_item != nullptr ? _item->Path : _outputPath));
}

void CSfxExtractCallback::FreeItem() {
  delete _item;
  _item = nullptr;
}

// overwriteChoice points to the caller's int, shared by all items, so an "apply to all" answer
// lasts for the whole run. Must precede GetStream, since CreateOutputFile fails with E_FAIL while
// it is null.
void CSfxExtractCallback::Init(const WChar *targetFolder, int *overwriteChoice, IArchiveReader *handler,
                               CSfxProgress *progress, CSfxErrorList *errors) {
  _targetFolder = targetFolder;
  _overwriteChoice = overwriteChoice;
  _props.SetHandler(handler);
  _progress = progress;
  _errors = errors;
}

// A null password clears the held one, so the next CryptoGetTextPassword asks the user again;
// ExtractItem's retries depend on this.
void CSfxExtractCallback::SetPassword(const WChar *password) {
  Wipe(_password);
  _passwordHeld = password != nullptr;
  if (password != nullptr) _password = UString(password).Left(kSfxPasswordMax - 1);
}

HRESULT CSfxExtractCallback::SetTotal(UInt64) { return S_OK; }

// In per-item mode, each Extract call reports from zero, so the sizes of earlier items are added.
// With 300 bytes done before and 50 reported, the progress gets 350.
HRESULT CSfxExtractCallback::SetCompleted(const UInt64 *completeValue) {
  if (_progress == nullptr || completeValue == nullptr) return S_OK;
  return _progress->SetCompleted(PerItemMode ? *completeValue + _completedOffset : *completeValue);
}

// Loops until a file is created, skipped or abandoned. On return, path holds the name actually
// used, which differs after a rename. A skip returns S_OK with skipped set and no file open.
HRESULT CSfxExtractCallback::CreateOutputFile(UString &path, bool &skipped) {
  skipped = false;
  if (path.IsEmpty()) return E_INVALIDARG;
  if (_overwriteChoice == nullptr || _streamObj == nullptr) return E_FAIL;
  UString work = path;
  HRESULT result = S_OK;
  for (;;) {
    // Always a new file: an existing one (or a link in its place) is removed first, so nothing
    // is written through a link and no old bytes stay behind the new end.
    if (_streamObj->Open(work, SFX_CREATE_NEW)) break;
    const UInt32 err = SfxGetLastError();
    if (err == SFX_ERROR_PATH_NOT_FOUND || err == SFX_ERROR_FILE_NOT_FOUND) {
      // The folder is the text before the last '/'. A slash at 0 or none gives an empty folder,
      // which is never created.
      const int slash = work.ReverseFind(u'/');
      const UString folder = work.Left(slash > 0 ? slash : 0);
      if (!folder.IsEmpty() && !SfxPathExists(folder)) {
        // Missing parents are made and recorded in _madeFolders, then creation is tried again.
        const UInt32 made = SfxCreateFolder(folder, &_madeFolders);
        if (made == SFX_OK) continue;
        _errors->Add((Int32)HRESULT_FROM_ERROR(made), FileNamePart(work));
        return HRESULT_FROM_ERROR(made);
      }
      // The folder exists, yet the file cannot be found: a path of 260 or more characters is
      // reported as too long, a shorter one as not found.
      result = HRESULT_FROM_ERROR(work.Length() >= 260 ? SFX_ERROR_FILENAME_EXCED_RANGE : SFX_ERROR_PATH_NOT_FOUND);
      _errors->Add((Int32)result, FileNamePart(work));
      return result;
    }
    if (err == SFX_ERROR_FILE_EXISTS || err == SFX_ERROR_ALREADY_EXISTS) {
      WChar unique[kSfxPathMax];
      // The unique name is worked out before asking, so the dialog can show it. If it fails,
      // renaming is ruled out below.
      if (SfxMakeUniqueFileName(work, unique, kSfxPathMax) != SFX_OK) unique[0] = 0;
      int choice = *_overwriteChoice;
      // 0 means no lasting choice yet, so the user is asked for this file.
      if (choice == 0) {
        CSfxOverwriteQuestion question;
        question.ExistingPath = work;
        UInt64 size = 0;
        if (SfxGetFileSize(work, &size) == SFX_OK) question.ExistingSize = SizeText(size);
        FILETIME existingTime;
        if (SfxGetFileTimes(work, &existingTime, nullptr, nullptr) == SFX_OK) question.ExistingTime = TimeText(existingTime);
        question.NewName = FileNamePart(unique);
        if (_item != nullptr) {
          question.NewSize = SizeText(_item->Size);
          if (_item->MTimeDefined) question.NewTime = TimeText(_item->MTime);
        }
        bool applyToAll = false;
        if (_progress == nullptr) return SFX_E_USER_CANCEL;
        RINOK(_progress->AskOverwrite(question, choice, applyToAll));
        // Only an "apply to all" answer is written back to the shared choice.
        if (applyToAll) *_overwriteChoice = choice;
      }
      if (choice == kSfxOverwriteSkip) {
        skipped = true;
        result = S_OK;
        break;
      }
      if (choice == kSfxOverwriteReplace) {
        // Replace deletes the old file and retries the create; a failed delete is listed and
        // returned through the break.
        if (!SfxOsDeleteFile(work)) {
          result = HRESULT_FROM_ERROR(SfxGetLastError());
          _errors->Add((Int32)result, work);
          break;
        }
        continue;
      }
      // Rename retries with the unique name. Rename without one falls through to the abort below,
      // as does any other choice.
      if (choice == kSfxOverwriteRename && unique[0] != 0) {
        work = unique;
        continue;
      }
      return choice == kSfxOverwriteCancel ? SFX_E_USER_CANCEL : E_ABORT;
    }
    // Any other open error is listed with the full path and returned.
    result = HRESULT_FROM_ERROR(err);
    _errors->Add((Int32)result, work);
    break;
  }
  path = work;
  return result;
}

HRESULT CSfxExtractCallback::GetStream(UInt32 index, ISequentialOutStream **outStream, Int32 askExtractMode) {
  *outStream = nullptr;
  // The previous item never had its result: its data stopped short.
  AbandonOpenFile(0x20004003);
  FreeItem();
  // The item's information is read even for a skipped item, so SetOperationResult can name it.
  _item = new (std::nothrow) SfxItemInfo;
  HRESULT itemResult = S_OK;
  if (_item == nullptr) {
    itemResult = E_OUTOFMEMORY;
    _errors->Add(E_OUTOFMEMORY, nullptr);
  } else {
    itemResult = _props.GetItemInfo(index, *_item);
  }
  if (askExtractMode == NExtract::NAskMode::kSkip) return S_OK;
  if (itemResult != S_OK) return itemResult;

  const bool isFolder = (_item->Attributes & SFX_FILE_ATTRIBUTE_DIRECTORY) != 0;
  UString path;
  // The verdict is computed before the mode check, but only extraction acts on it; testing just
  // shows the name.
  const ESfxPathVerdict verdict = SfxItemToDiskPath(_targetFolder, _item->Path, isFolder, path);
  if (askExtractMode != NExtract::NAskMode::kExtract) {
    if (_progress != nullptr) _progress->SetCurrentFile(path.IsEmpty() ? _item->Path : path);
    return S_OK;
  }
  if (verdict != ESfxPathVerdict::kOk) {
    // Listed and skipped: the handler goes on with the next item.
    const HRESULT code = verdict == ESfxPathVerdict::kTooLong ? HRESULT_FROM_ERROR(SFX_ERROR_FILENAME_EXCED_RANGE)
                                                               : kSfxSkipBySecurity;
    _errors->Add((Int32)code, _item->Path);
    FreeItem();
    return S_OK;
  }

  if (!isFolder) {
    // The holder owns this reference, so on skip or failure the stream is freed when the holder
    // goes out of scope.
    _streamObj = new (std::nothrow) COutFileStream;
    if (_streamObj == nullptr) return E_OUTOFMEMORY;
    ComPtr<ISequentialOutStream> holder = _streamObj;
    bool skipped = false;
    const HRESULT result = CreateOutputFile(path, skipped);
    // Negative results stop the handler. A skip or a positive result returns S_OK with no stream,
    // so the handler passes over the item's data.
    if (result != S_OK || skipped || !_streamObj->File.IsOpen()) {
      _streamObj = nullptr;
      return result < 0 ? result : S_OK;
    }
    // _stream keeps one reference for this callback until SetOperationResult, and the handler gets
    // its own through outStream.
    _stream = holder;
    *outStream = holder.Detach();
    // The output path is kept for the attributes, link making or deletion that follow the item's
    // result.
    _outputPath = path;
    if (_progress != nullptr) _progress->SetCurrentFile(path);
    return S_OK;
  }

  // Folder items are made at once; a failure is listed but does not stop the run.
  if (!SfxPathExists(path)) {
    const UInt32 made = SfxCreateFolder(path, &_madeFolders);
    if (made != SFX_OK) _errors->Add((Int32)HRESULT_FROM_ERROR(made), path);
  }
  // The target folder itself is never stamped. Other folders get their attributes and time in
  // StampFolders, once their contents are written.
  if (!(path == _targetFolder)) _folders.Add(FolderStamp{path, _item->Attributes, _item->MTime, _item->MTimeDefined});
  return S_OK;
}

namespace {

// Octal st_mode file-type mask and the POSIX symbolic-link type.
constexpr UInt32 kUnixTypeMask = 0170000, kUnixTypeLink = 0120000;

// With the Unix extension flag, the Unix mode sits in the upper 16 bits of Attributes.
bool IsLinkItem(const SfxItemInfo &item) {
  return (item.Attributes & SFX_FILE_ATTRIBUTE_UNIX_EXTENSION) != 0 &&
         ((item.Attributes >> 16) & kUnixTypeMask) == kUnixTypeLink;
}

}  // namespace

// A link item was first written as a regular file whose content is the link target; this reads
// that back and replaces the file by a link.
void CSfxExtractCallback::MakeLink() {
  // The target is a path: at most a page of bytes, and no NUL inside.
  char target[4097];
  int length = -1;
  const int fd = SfxOsOpenFile(_outputPath, SFX_GENERIC_READ, SFX_OPEN_EXISTING);
  if (fd >= 0) {
    UInt32 got = 0;
    // At most 4096 bytes are read. Content of exactly 4096 bytes or more leaves length at -1 and
    // is refused.
    if (SfxOsRead(fd, target, sizeof(target) - 1, &got) && got < sizeof(target) - 1) length = (int)got;
    SfxOsCloseFile(fd);
  }
  if (length > 0) target[length] = 0;
  // strlen matching the length rules out a NUL inside, and the target must pass SfxLinkStaysInside
  // for this output path.
  const bool safe = length > 0 && (int)strlen(target) == length && SfxLinkStaysInside(_targetFolder, _outputPath, target);
  // The regular file is removed in every case, whether or not a link replaces it.
  SfxOsDeleteFile(_outputPath);
  if (!safe) {
    _errors->Add((Int32)kSfxSkipBySecurity, _item->Path);
    return;
  }
  const UInt32 made = SfxOsCreateLink(_outputPath, target, _item->MTimeDefined ? &_item->MTime : nullptr);
  if (made != SFX_OK) _errors->Add((Int32)HRESULT_FROM_ERROR(made), FileNamePart(_item->Path));
}

// Each round picks the longest remaining path and removes it, so "a/b/c" is stamped before "a/b"
// and "a/b" before "a". The loop runs once per recorded folder.
void CSfxExtractCallback::StampFolders() {
  // Entries change their folder's time, and a folder without owner write takes none: deepest first.
  for (int i = _folders.Size() - 1; i >= 0; i--) {
    int deepest = 0;
    for (int j = 1; j <= i; j++)
      if (_folders[j].Path.Length() > _folders[deepest].Path.Length()) deepest = j;
    const FolderStamp &stamp = _folders[deepest];
    SfxOsStampFolder(stamp.Path, stamp.Attributes, stamp.MTimeDefined ? &stamp.MTime : nullptr);
    _folders.Delete(deepest);
  }
}

// Walking backwards tries each child before its parent, so a parent can be empty by the time it is
// tried.
void CSfxExtractCallback::RemoveEmptyMadeFolders() {
  // Made parents first: the last made is the deepest of its line.
  for (int i = _madeFolders.Size() - 1; i >= 0; i--) SfxOsRemoveEmptyDirectory(_madeFolders[i]);
  _madeFolders.Clear();
}

HRESULT CSfxExtractCallback::PrepareOperation(Int32 askExtractMode) {
  _extractMode = askExtractMode == NExtract::NAskMode::kExtract;
  return S_OK;
}

// Data or CRC errors on an encrypted item count as a wrong password. In per-item mode, that is
// returned so ExtractItem can retry; in a solid run, it is listed. Unencrypted damage is listed
// with the same code GetStream's abandon uses.
HRESULT CSfxExtractCallback::SetOperationResult(Int32 result) {
  HRESULT ret = S_OK;
  if ((result == NExtract::NOperationResult::kDataError || result == NExtract::NOperationResult::kCRCError) &&
      _item != nullptr) {
    if (_item->Encrypted) {
      if (PerItemMode) ret = SFX_E_WRONG_PASSWORD;
      else _errors->Add(SFX_E_WRONG_PASSWORD, FileNamePart(_item->Path));
    } else {
      _errors->Add(result == NExtract::NOperationResult::kCRCError ? SFX_E_CRC : 0x20004003,
                   FileNamePart(_item->Path));
    }
  } else if (result == NExtract::NOperationResult::kUnSupportedMethod && _item != nullptr) {
    _errors->Add(0x20001001, FileNamePart(_item->Path));
  }

  // Times are applied before Close, each only where the archive has it.
  const bool hadFile = _streamObj != nullptr;
  if (hadFile) {
    // The times the archive keeps, each where it has one.
    if (_item != nullptr && (_item->MTimeDefined || _item->ATimeDefined || _item->CTimeDefined))
      _streamObj->SetTime(_item->CTimeDefined ? &_item->CTime : nullptr, _item->ATimeDefined ? &_item->ATime : nullptr,
                          _item->MTimeDefined ? &_item->MTime : nullptr);
    _streamObj->Close();
    _streamObj = nullptr;
  }
  // Released after Close, so the handler's reference is the last one left.
  _stream.Release();
  if (hadFile) {
    if (result == NExtract::NOperationResult::kOK) {
      // The archive's mode under the user's umask, never its set-id or sticky bits.
      if (_item != nullptr && IsLinkItem(*_item))
        MakeLink();
      else if (_item != nullptr)
        SfxOsSetFileAttributes(_outputPath, _item->Attributes);
    } else {
      // No partial file stays behind.
      SfxOsDeleteFile(_outputPath);
    }
  }
  if (_item != nullptr) {
    // Only successful items advance the offset; ExtractItem accounts for failed ones through
    // AddCompleted.
    if (result == NExtract::NOperationResult::kOK && PerItemMode) _completedOffset += _item->Size;
    FreeItem();
  }
  return ret;
}

// Asks with the item's file name and stores the answer through SetPassword, so it holds for later
// items until cleared.
HRESULT CSfxExtractCallback::CryptoGetTextPassword(BSTR *password) {
  *password = nullptr;
  if (!_passwordHeld) {
    if (_progress == nullptr) return E_ABORT;
    UString answer;
    RINOK(_progress->AskPassword(_item != nullptr ? FileNamePart(_item->Path) : UString(), answer));
    SetPassword(answer);
    Wipe(answer);
  }
  *password = SysAllocString(_password);
  return *password != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- driver

CSfxExtractor::~CSfxExtractor() {
  // Callback and stream references are dropped before the handler is closed and released.
  _openCallbackRef.Release();
  _inStream.Release();
  if (_handler) _handler->Close();
  _handler.Release();
  // Keys derived from the archive's password do not outlive it.
  NCrypto::NSevenZip::ClearGlobalKeyCache();
}

HRESULT CSfxExtractor::OpenArchive(const WChar *path) {
  if (path == nullptr || path[0] == 0) return E_INVALIDARG;
  const ArchiveFormatRecord *record = nullptr;
  // The last reader whose name matches is used.
  const WChar *wanted = _format == kSfxFormatZip ? u"zip" : u"7z";
  for (int i = 0; i < GetNumberOfArcs(); i++)
    if (UString(GetArc(i)->Name) == UString(wanted)) record = GetArc(i);
  if (record == nullptr) return 0x20001001;  // not a format of this stub
  _handler = record->CreateReader();
  if (!_handler) return E_OUTOFMEMORY;
  _props.SetHandler(_handler);

  CInFileStream *inObj = new (std::nothrow) CInFileStream;
  if (inObj == nullptr) return E_OUTOFMEMORY;
  _inStream = inObj;
  if (!inObj->Open(path)) return HRESULT_FROM_ERROR(SfxGetLastError());

  // _openCallbackRef holds the COM reference, and the raw pointer is kept for calls on the class
  // itself.
  _openCallback = new (std::nothrow) CSfxOpenCallback(_progress);
  if (_openCallback == nullptr) return E_OUTOFMEMORY;
  _openCallbackRef = _openCallback;
  _openCallback->SetArchive(path);
  // The handler may look for the archive's start up to kSfxMaxStartPosition bytes into the file.
  const UInt64 maxStart = kSfxMaxStartPosition;
  const HRESULT result = _handler->Open(_inStream, &maxStart, _openCallbackRef);
  // S_FALSE after a password was given is reported as a wrong password; without one, S_FALSE is
  // returned as it is.
  if (result == S_FALSE && _openCallback->PasswordHeld()) return SFX_E_WRONG_PASSWORD;
  return result;
}

UInt32 CSfxExtractor::GetItemCount() {
  UInt32 n = 0;
  // Gives 0 with no handler or when the count cannot be read.
  if (!_handler || _handler->GetNumberOfItems(&n) != S_OK) return 0;
  return n;
}

UInt64 CSfxExtractor::GetTotalSize() {
  UInt64 total = 0;
  const UInt32 n = GetItemCount();
  for (UInt32 i = 0; i < n; i++) {
    UInt64 size;
    // Items without a size, such as folders, add nothing to the total.
    if (_props.GetUInt64(i, kpidSize, size) == S_OK) total += size;
  }
  return total;
}

bool CSfxExtractor::IsSolidArchive() {
  CPropValue prop;
  // Solid only when the handler reports a true VT_BOOL; any failure counts as not solid.
  if (!_handler || _handler->GetArchiveProperty(kpidSolid, &prop) != S_OK) return false;
  return prop.vt == VT_BOOL && prop.boolVal != VARIANT_FALSE;
}

HRESULT CSfxExtractor::ExtractItem(UInt32 index) {
  if (_extractCallback == nullptr) return E_FAIL;
  // A password already held counts as the first try. It is cleared after failing, so 3 asked
  // passwords follow it, or 3 in all when none was held.
  const int allowed = _extractCallback->PasswordHeld() ? 4 : 3;
  int attempts = 0;
  HRESULT result;
  for (;;) {
    result = _handler->Extract(&index, 1, 0, _extractCallback);
    // A failure before the item's result (a full disk) leaves its file open.
    _extractCallback->AbandonOpenFile(result);
    if (result != SFX_E_WRONG_PASSWORD) break;
    attempts++;
    // Clearing forces a new prompt on the next try.
    _extractCallback->SetPassword(nullptr);
    if (attempts >= allowed) break;
  }
  // The overall progress goes on past a failed item.
  if (result != S_OK) {
    UInt64 size = 0;
    _props.GetUInt64(index, kpidSize, size);
    // Keeps the overall progress moving past a failed item.
    _extractCallback->AddCompleted(size);
  }
  if (result == SFX_E_WRONG_PASSWORD) {
    UString path;
    _props.GetString(index, kpidPath, path);
    // Listed once after all tries, unlike solid runs, where SetOperationResult lists each item.
    Errors.Add(SFX_E_WRONG_PASSWORD, FileNamePart(path));
  }
  return result;
}

HRESULT CSfxExtractor::ExtractAll(const WChar *targetFolder) {
  if (!_handler) return E_FAIL;
  if (targetFolder == nullptr || targetFolder[0] == 0) return E_INVALIDARG;
  _extractCallback = new (std::nothrow) CSfxExtractCallback;
  if (_extractCallback == nullptr) return E_FAIL;
  ComPtr<IArchiveExtractCallback> holder = _extractCallback;
  // Lives for the whole run and is shared with the callback through Init.
  int overwriteChoice = 0;
  _extractCallback->Init(targetFolder, &overwriteChoice, _handler, _progress, &Errors);
  // The password given while opening is reused, so the user is not asked twice.
  if (_openCallback != nullptr && _openCallback->PasswordHeld()) _extractCallback->SetPassword(_openCallback->Password());
  if (_progress != nullptr) _progress->SetTotal(GetTotalSize());

  HRESULT result = S_OK;
  // A solid archive is decoded in one Extract call. Other archives go item by item, so a wrong
  // password can be retried per item.
  if (IsSolidArchive()) {
    result = _handler->Extract(nullptr, kExtractAllItems, 0, _extractCallback);
  } else {
    _extractCallback->PerItemMode = true;
    const UInt32 n = GetItemCount();
    for (UInt32 i = 0; i < n; i++) {
      result = ExtractItem(i);
      // Only a cancel or abort stops the loop; other failures are listed and the next item
      // follows.
      if (result == E_ABORT || result == SFX_E_USER_CANCEL) break;
    }
  }
  _extractCallback->AbandonOpenFile(result);
  _extractCallback->StampFolders();
  // A failed run (a password wrong every time, damage) leaves no more than a cancelled one.
  if (result != S_OK || Errors.GetCount() > 0) _extractCallback->RemoveEmptyMadeFolders();
  // The raw pointer is cleared; the holder then releases the callback.
  _extractCallback = nullptr;
  return result;
}

HRESULT CSfxExtractor::Run(const WChar *archivePath, const WChar *targetFolder, CSfxProgress *progress) {
  _progress = progress;
  const HRESULT opened = OpenArchive(archivePath);
  if (opened != S_OK) {
    // Marks that nothing was extracted because the archive could not be opened.
    OpenFailed = true;
    // A user cancel shows no message; any other open failure shows string 122 as caption with the
    // result's text.
    if (progress != nullptr && opened != SFX_E_USER_CANCEL) {
      WChar caption[128];
      SfxLoadString(122, caption, 128);
      progress->Form()->ShowMessage(caption, SfxResultText(opened));
    }
    return opened;
  }
  const HRESULT result = ExtractAll(targetFolder);
  // The error list is shown whenever it holds entries, even when the run returned S_OK.
  if (Errors.GetCount() > 0 && progress != nullptr) progress->Form()->ShowErrorList(progress->Title(), Errors);
  return result;
}
