/*
 * Serves a parsed 7z database as an archive reader. Open reads the database through
 * CDatabaseReader, fills its derived maps and fixes the list of per-item properties, and the
 * property getters answer from the database by item index. Extract builds, in request order, one
 * entry per run of requested items in the same folder plus one per item outside any folder. It
 * then decodes each folder entry once, feeding the bytes through a CFolderOutStream that reports a
 * result per item. Open calls Close first and again on failure, so a failed open leaves no stream
 * or database behind.
 */
#include "SevenZipHandler.h"

#include "SevenZipDecode.h"
#include "core/CodecRegistry.h"
#include "core/Conversions.h"
#include "core/ExceptionResult.h"
#include "core/PropValue.h"

namespace NArchive {
namespace N7z {

namespace {

// Property ids that the header does not carry but the handler gives out.
enum { kpidEncryptedId = 97, kpidMethodId = 98, kpidBlockId = 99 };

// Pairs a header property id with the id and value type the handler reports it under.
struct CPropMap {
  UInt64 FilePropID;
  CStatProp StatProp;
};

// Header ids with no row here, such as kComment, never reach the property list.
const CPropMap kPropMap[] = {
    {NID::kName, {kpidPath, VT_BSTR}},
    {NID::kSize, {kpidSize, VT_UI8}},
    {NID::kPackInfo, {kpidPackSize, VT_UI8}},
    {NID::kCTime, {kpidCTime, VT_FILETIME}},
    {NID::kMTime, {kpidMTime, VT_FILETIME}},
    {NID::kATime, {kpidATime, VT_FILETIME}},
    {NID::kWinAttributes, {kpidAttrib, VT_UI4}},
    {NID::kStartPos, {kpidPosition, VT_UI8}},
    {NID::kCRC, {kpidCRC, VT_UI4}},
    {NID::kAnti, {kpidIsAnti, VT_BOOL}},
    {kpidEncryptedId, {kpidEncrypted, VT_BOOL}},
    {kpidMethodId, {kpidMethod, VT_BSTR}},
    {kpidBlockId, {kpidBlock, VT_UI4}},
};

// Archive-level properties in the order GetArchivePropertyInfo lists them.
const CStatProp kArcProps[] = {
    {kpidMethod, VT_BSTR},     {kpidSolid, VT_BOOL},         {kpidNumBlocks, VT_UI4},
    {kpidPhySize, VT_UI8},     {kpidHeadersSize, VT_UI8},    {kpidOffset, VT_UI8},
};

const CPropMap *FindPropMap(UInt64 filePropID) {
  for (const CPropMap &m : kPropMap)
    if (m.FilePropID == filePropID) return &m;
  return nullptr;
}

void AppendUInt(UString &s, UInt64 value) {
  // 32 wide chars hold any 64-bit value in decimal.
  WChar buf[32];
  ConvertUInt64ToStringW(value, buf);
  s += buf;
}

// A power of two prints as its exponent alone, e.g. 1048576 gives 20; other sizes print in the
// largest of m, k or b that divides them evenly, e.g. 3145728 gives 3m and 3072 gives 3k; zero
// prints 0m.
void AppendSize(UString &s, UInt32 size) {
  for (int i = 0; i < 32; i++)
    if (((UInt32)1 << i) == size) {
      AppendUInt(s, (UInt64)i);
      return;
    }
  WChar c;
  if ((size & ((1 << 20) - 1)) == 0) {
    size >>= 20;
    c = u'm';
  } else if ((size & ((1 << 10) - 1)) == 0) {
    size >>= 10;
    c = u'k';
  } else {
    c = u'b';
  }
  AppendUInt(s, size);
  s += c;
}

// Little-endian read of four bytes.
UInt32 GetUi32(const Byte *p) { return p[0] | ((UInt32)p[1] << 8) | ((UInt32)p[2] << 16) | ((UInt32)p[3] << 24); }

// Writes Copy for id 0, else the registry name, else the hex id, then, when the coder has property
// bytes, a colon and a short parameter chosen by method id and property count.
void AppendMethod(UString &s, const CCoderInfo &coder) {
  UString name;
  if (coder.MethodId == 0) s += u"Copy";
  else if (FindMethodName(coder.MethodId, name)) s += name;
  else s += ConvertUInt64ToHexW(coder.MethodId);
  const Byte *p = coder.Props.Data();
  const int n = coder.Props.Size();
  if (n == 0) return;
  UString param;
  if (coder.MethodId == 3 && n == 1) {
    AppendUInt(param, (UInt64)p[0] + 1);
  } else if (coder.MethodId == 0x030101 && n == 5) {
    // Id 0x030101 with five bytes shows bytes 1 to 4 as a size.
    AppendSize(param, GetUi32(p + 1));
  } else if (coder.MethodId == 0x21 && n == 1) {
    const Byte b = p[0];
    // For id 0x21, byte b gives (2 | b&1) << (b/2 + 11): b = 16 gives 1<<20, shown as 20, and b =
    // 17 gives 3<<19, shown as 1536k; 40 and above show 4294967295b.
    AppendSize(param, b >= 40 ? 0xFFFFFFFF : ((UInt32)2 | (b & 1)) << (b / 2 + 11));
  } else if (coder.MethodId == 0x030401 && n == 5) {
    // Id 0x030401 with five bytes shows the first byte after o and bytes 1 to 4 as a size after
    // :mem.
    param += u'o';
    AppendUInt(param, p[0]);
    param += u":mem";
    AppendSize(param, GetUi32(p + 1));
  } else if (coder.MethodId == k7zAesMethodId) {
    // Only the low six bits of the first byte are shown.
    AppendUInt(param, p[0] & 0x3F);
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    param += u'[';
    // Up to seven bytes show in full as hex; longer props show the first six and then two dots.
    const int shown = n > 7 ? 6 : n;
    for (int i = 0; i < shown; i++) {
      param += (WChar)kHex[p[i] >> 4];
      param += (WChar)kHex[p[i] & 15];
    }
    if (n > 7) param += u"..";
    param += u']';
  }
  s += u':';
  s += param;
}

void SetFileTime(const CUInt64DefVector &v, int index, PROPVARIANT *value) {
  UInt64 t;
  // An undefined time leaves value untouched, so it keeps the VT_EMPTY that GetProperty set.
  if (!v.GetItem(index, t)) return;
  FILETIME ft;
  ft.dwLowDateTime = (UInt32)t;
  ft.dwHighDateTime = (UInt32)(t >> 32);
  CPropValue prop(ft);
  prop.Detach(value);
}

IArchiveReader *CreateArc() { return SfxNew<CArchiveHandler>(); }

}  // namespace

// Class id 7, a six-byte signature, no added extension and no writer; readers come from CreateArc.
const ArchiveFormatRecord k7zFormat = {
    u"7z", u"7z", nullptr, 7, {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}, 6, 0, CreateArc, nullptr};

UString GetFolderMethodText(const CFolderInfo &folder) {
  UString s;
  // Coders are listed from last to first, separated by blanks.
  for (int i = folder.Coders.Size() - 1; i >= 0; i--) {
    if (!s.IsEmpty()) s += u' ';
    AppendMethod(s, folder.Coders[i]);
  }
  return s;
}

// The thread count starts at the processor count.
CArchiveHandler::CArchiveHandler() : _numThreads(GetNumberOfProcessors()) {}

// Name, Anti, Size, PackInfo, CTime, MTime, ATime, attributes, CRC and comment first in that
// order, the others met after them, then encrypted, method and block; last the four that lead.
void CArchiveHandler::FillPopIDs() {
  _fileInfoPopIDs.Clear();
  CRecordVector<UInt64> ids;
  const CRecordVector<UInt64> &met = _db.ArchiveInfo.FileInfoPopIDs;
  // Empty-stream and empty-file markers are filtered out first.
  for (int i = 0; i < met.Size(); i++)
    if (met[i] != NID::kEmptyStream && met[i] != NID::kEmptyFile) ids.Add(met[i]);
  static const UInt64 kFirst[] = {NID::kName,  NID::kAnti,  NID::kSize,          NID::kPackInfo, NID::kCTime,
                                  NID::kMTime, NID::kATime, NID::kWinAttributes, NID::kCRC,      NID::kComment};
  CRecordVector<UInt64> ordered;
  // Each id in kFirst that the header holds moves to ordered once, in kFirst's order; leftover ids
  // keep their header order.
  for (UInt64 id : kFirst)
    for (int i = 0; i < ids.Size(); i++)
      if (ids[i] == id) {
        ordered.Add(id);
        ids.Delete(i);
        break;
      }
  ordered += ids;
  ordered.Add(kpidEncryptedId);
  ordered.Add(kpidMethodId);
  ordered.Add(kpidBlockId);
  // Each id is taken out and put at the front, so inserting MTime, PackInfo, Size, Name in turn
  // leaves Name, Size, PackInfo, MTime leading; these four lead even when the header lacks them.
  static const UInt64 kLeading[] = {NID::kMTime, NID::kPackInfo, NID::kSize, NID::kName};
  for (UInt64 id : kLeading) {
    for (int i = 0; i < ordered.Size(); i++)
      if (ordered[i] == id) {
        ordered.Delete(i);
        break;
      }
    ordered.Insert(0, id);
  }
  // Only ids with a row in kPropMap become columns.
  for (int i = 0; i < ordered.Size(); i++) {
    const CPropMap *m = FindPropMap(ordered[i]);
    if (m != nullptr) _fileInfoPopIDs.Add(m->StatProp);
  }
}

HRESULT CArchiveHandler::Open(IInStream *stream, const UInt64 *maxCheckStartPosition,
                              IArchiveOpenCallback *openCallback) {
  // Clearing first means a handler reused for another archive starts from nothing.
  Close();
  try {
    ComPtr<ICryptoGetTextPassword> getTextPassword;
    // The password interface is optional; without it getTextPassword stays empty.
    if (openCallback != nullptr)
      openCallback->QueryInterface(IID_ICryptoGetTextPassword, (void **)&getTextPassword);
    CDatabaseReader reader;
    RINOK(reader.Open(stream, maxCheckStartPosition));
    _passwordIsDefined = false;
    const HRESULT result = reader.ReadDatabase(_db, getTextPassword, _passwordIsDefined);
    if (result != S_OK) {
      Close();
      return result;
    }
    _db.Fill();
    _inStream = stream;
    FillPopIDs();
  } catch (const CInArchiveException &) {
    // A malformed archive is reported as S_FALSE, not as an error.
    Close();
    return S_FALSE;
  } catch (...) {
    Close();
    // Of other exceptions only out-of-memory passes through; the rest also read as S_FALSE.
    const HRESULT result = SfxResultOfException(S_FALSE);
    return result == E_OUTOFMEMORY ? E_OUTOFMEMORY : S_FALSE;
  }
  return S_OK;
}

HRESULT CArchiveHandler::Close() {
  _inStream.Release();
  _db.Clear();
  _fileInfoPopIDs.Clear();
  return S_OK;
}

HRESULT CArchiveHandler::GetNumberOfItems(UInt32 *numItems) {
  *numItems = (UInt32)_db.Files.Size();
  return S_OK;
}

HRESULT CArchiveHandler::GetPropertyInternal(UInt32 index, PROPID propID, PROPVARIANT *value) {
  // The index is range-checked by GetProperty before this is called.
  const CFileEntry &item = _db.Files[(int)index];
  const int folderIndex = _db.FileIndexToFolderIndexMap[(int)index];
  CPropValue prop;
  switch (propID) {
    case kpidPath:
      if (!item.Name.IsEmpty()) prop = item.Name.Ptr();
      break;
    case kpidIsDir: prop = item.IsDir; break;
    case kpidSize: prop = item.Size; break;
    case kpidPackSize:
      // The whole folder's packed size is given on its first file only; later files in it report
      // nothing, and files outside any folder report 0.
      if (folderIndex >= 0) {
        if (_db.FolderStartFileIndex[folderIndex] == index) prop = _db.GetFolderFullPackSize(folderIndex);
      } else {
        prop = (UInt64)0;
      }
      break;
    case kpidPosition: {
      UInt64 v;
      if (_db.StartPos.GetItem((int)index, v)) prop = v;
      break;
    }
    // Times write value directly and return, leaving it VT_EMPTY when the time is undefined.
    case kpidCTime: SetFileTime(_db.CTime, (int)index, value); return S_OK;
    case kpidATime: SetFileTime(_db.ATime, (int)index, value); return S_OK;
    case kpidMTime: SetFileTime(_db.MTime, (int)index, value); return S_OK;
    case kpidAttrib:
      if (item.AttribDefined) prop = item.Attrib;
      break;
    case kpidCRC:
      if (item.CrcDefined) prop = item.Crc;
      break;
    case kpidEncrypted:
      // Items outside every folder always report not encrypted.
      prop = folderIndex >= 0 && _db.Folders[folderIndex].IsEncrypted();
      break;
    case kpidIsAnti: prop = _db.IsItemAnti((int)index); break;
    case kpidMethod:
      if (folderIndex >= 0) prop = GetFolderMethodText(_db.Folders[folderIndex]);
      break;
    case kpidBlock:
      if (folderIndex >= 0) prop = (UInt32)folderIndex;
      break;
    default:
      // Ids 0x10000 to 0x10004 give the size of pack stream 0 to 4 of the folder on its first
      // file; other files and missing streams give 0.
      if (propID >= 0x10000 && propID <= 0x10004) {
        const int k = (int)(propID - 0x10000);
        UInt64 size = 0;
        if (folderIndex >= 0 && _db.FolderStartFileIndex[folderIndex] == index &&
            _db.Folders[folderIndex].PackStreams.Size() > k)
          size = _db.GetFolderPackStreamSize(folderIndex, k);
        prop = size;
      }
      break;
  }
  return prop.Detach(value);
}

HRESULT CArchiveHandler::GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) {
  // Emptied before the range check, so an out-of-range index still leaves VT_EMPTY.
  value->vt = VT_EMPTY;
  if (index >= (UInt32)_db.Files.Size()) return E_INVALIDARG;
  try {
    return GetPropertyInternal(index, propID, value);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CArchiveHandler::GetArchiveProperty(PROPID propID, PROPVARIANT *value) {
  value->vt = VT_EMPTY;
  try {
    CPropValue prop;
    switch (propID) {
      case kpidMethod: {
        // Distinct method ids in ascending order.
        CRecordVector<UInt64> ids;
        for (int i = 0; i < _db.Folders.Size(); i++) {
          const CFolderInfo &f = _db.Folders[i];
          for (int j = f.Coders.Size() - 1; j >= 0; j--) {
            const UInt64 id = f.Coders[j].MethodId;
            // Insertion into the sorted list; a repeated id is found at k and not added again.
            int k = 0;
            while (k < ids.Size() && ids[k] < id) k++;
            if (k == ids.Size() || ids[k] != id) ids.Insert(k, id);
          }
        }
        UString s;
        for (int i = 0; i < ids.Size(); i++) {
          if (i != 0) s += u' ';
          UString name;
          if (FindMethodName(ids[i], name)) s += name;
          else s += ConvertUInt64ToHexW(ids[i]);
        }
        prop = s;
        break;
      }
      case kpidSolid: prop = _db.IsSolid(); break;
      case kpidNumBlocks: prop = (UInt32)_db.Folders.Size(); break;
      case kpidPhySize: prop = _db.PhySize; break;
      case kpidHeadersSize: prop = _db.HeadersSize; break;
      case kpidOffset:
        // An archive found at offset 0 reports no offset.
        if (_db.ArchiveInfo.StartPosition != 0) prop = _db.ArchiveInfo.StartPosition;
        break;
      default: break;
    }
    return prop.Detach(value);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CArchiveHandler::GetNumberOfProperties(UInt32 *numProperties) {
  *numProperties = (UInt32)_fileInfoPopIDs.Size();
  return S_OK;
}

HRESULT CArchiveHandler::GetPropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) {
  return GetPropInfoFromTable(_fileInfoPopIDs.Data(), (UInt32)_fileInfoPopIDs.Size(), index, name, propID, varType);
}

HRESULT CArchiveHandler::GetNumberOfArchiveProperties(UInt32 *numProperties) {
  *numProperties = sizeof(kArcProps) / sizeof(kArcProps[0]);
  return S_OK;
}

HRESULT CArchiveHandler::GetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) {
  return GetPropInfoFromTable(kArcProps, sizeof(kArcProps) / sizeof(kArcProps[0]), index, name, propID, varType);
}

HRESULT CArchiveHandler::SetProperties(const WChar *const *names, const PROPVARIANT *values, UInt32 count) {
  // Each call starts again from the processor count, so a later call without MT undoes an earlier
  // MT setting.
  _numThreads = GetNumberOfProcessors();
  try {
    for (UInt32 i = 0; i < count; i++) {
      UString name;
      // ASCII lowercase letters are raised to uppercase, so mt4 and MT4 match alike.
      for (const WChar *p = names[i]; *p != 0; p++) name += (*p >= u'a' && *p <= u'z') ? (WChar)(*p - 32) : *p;
      if (name.IsEmpty()) return E_INVALIDARG;
      // Names starting with a digit are accepted and ignored.
      if (name[0] >= u'0' && name[0] <= u'9') continue;
      if (name.Length() >= 2 && name[0] == u'M' && name[1] == u'T') {
        // The text after MT and the value go to ParseThreadsProperty, which sets _numThreads.
        RINOK(ParseThreadsProperty(UString(name.Ptr() + 2), values[i], GetNumberOfProcessors(), _numThreads));
        continue;
      }
      // Any other name rejects the whole call.
      return E_INVALIDARG;
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- extraction

namespace {

// One unit of extraction: a file outside every folder (FileIndex set, one true status) or a run of
// requested files of one folder (FileIndex -1), with ExtractStatuses indexed from the folder's
// first file.
struct CExtractFolderInfo {
  int FileIndex;
  int FolderIndex;
  CBoolVector ExtractStatuses;
  UInt64 UnpackSize = 0;
  CExtractFolderInfo(int fileIndex, int folderIndex) : FileIndex(fileIndex), FolderIndex(folderIndex) {
    if (fileIndex >= 0) ExtractStatuses.Add(true);
  }
};

// Coder progress as the extract callback counts it: bytes unpacked since the start.
class CExtractProgress : public IRatioProgress, public CUnknownImp {
  ComPtr<IArchiveExtractCallback> _callback;
  // _base is the unpacked total of all earlier folders.
  UInt64 _base;

 public:
  SFX_UNKNOWN_IMP1(IRatioProgress)
  CExtractProgress(IArchiveExtractCallback *callback, UInt64 base) : _callback(callback), _base(base) {}
  virtual ~CExtractProgress() = default;
  HRESULT SetRatioInfo(const UInt64 *, const UInt64 *outSize) override {
    // A call without an out size reports nothing.
    if (outSize == nullptr) return S_OK;
    const UInt64 done = _base + *outSize;
    return _callback->SetCompleted(&done);
  }
};

}  // namespace

HRESULT CArchiveHandler::Extract(const UInt32 *indices, UInt32 numItems, Int32 testModeValue,
                                 IArchiveExtractCallback *extractCallback) {
  try {
    const bool testMode = testModeValue != 0;
    const bool allFilesMode = numItems == kExtractAllItems;
    // Then indices is not read and every item is taken in order.
    if (allFilesMode) numItems = (UInt32)_db.Files.Size();
    if (numItems == 0) return S_OK;

    CObjectVector<CExtractFolderInfo> extractFolderInfoVector;
    UInt64 importantTotalUnpacked = 0;
    for (UInt32 ii = 0; ii < numItems; ii++) {
      const UInt32 ref2Index = allFilesMode ? ii : indices[ii];
      if (ref2Index >= (UInt32)_db.Files.Size()) return E_INVALIDARG;
      const int folderIndex = _db.FileIndexToFolderIndexMap[(int)ref2Index];
      // Each item outside every folder gets its own entry.
      if (folderIndex < 0) {
        extractFolderInfoVector.AddOwned(new CExtractFolderInfo((int)ref2Index, -1));
        continue;
      }
      // A new entry starts whenever the folder differs from the previous entry's, so a folder
      // reached again after another gets a second entry and is decoded again.
      if (extractFolderInfoVector.IsEmpty() || folderIndex != extractFolderInfoVector.Back().FolderIndex) {
        CExtractFolderInfo *info = new CExtractFolderInfo(-1, folderIndex);
        extractFolderInfoVector.AddOwned(info);
        const UInt64 unpackSize = _db.Folders[folderIndex].GetUnpackSize();
        // Only folders count toward the total; items outside folders add nothing.
        importantTotalUnpacked += unpackSize;
        info->UnpackSize = unpackSize;
      }
      CExtractFolderInfo &efi = extractFolderInfoVector.Back();
      const UInt32 startIndex = _db.FolderStartFileIndex[folderIndex];
      // Statuses are filled up to the item's offset in the folder, skipped offsets as false: with
      // the folder starting at file 10 and items 12 and 14 asked, they become false, false, true,
      // false, true.
      for (UInt32 index = (UInt32)efi.ExtractStatuses.Size(); index <= ref2Index - startIndex; index++)
        efi.ExtractStatuses.Add(index == ref2Index - startIndex);
    }

    RINOK(extractCallback->SetTotal(importantTotalUnpacked));

    CFolderDecoder decoder;
    UInt64 currentTotalUnpacked = 0;
    for (int i = 0; i < extractFolderInfoVector.Size(); i++) {
      const CExtractFolderInfo &efi = extractFolderInfoVector[i];
      RINOK(extractCallback->SetCompleted(&currentTotalUnpacked));

      CFolderOutStream *folderOutStream = new CFolderOutStream;
      ComPtr<ISequentialOutStream> outStream = folderOutStream;
      const UInt32 startIndex =
          efi.FileIndex >= 0 ? (UInt32)efi.FileIndex : _db.FolderStartFileIndex[efi.FolderIndex];
      // Init already reports leading empty files; CRC checking follows whether _crcSize is
      // nonzero.
      RINOK(folderOutStream->Init(&_db, startIndex, &efi.ExtractStatuses, extractCallback, testMode,
                                  _crcSize != 0));
      // Entries outside any folder have nothing to decode; Init is all they get.
      if (efi.FileIndex >= 0) continue;

      const int folderIndex = efi.FolderIndex;
      const CFolderInfo &folderInfo = _db.Folders[folderIndex];
      ComPtr<ICryptoGetTextPassword> getTextPassword;
      extractCallback->QueryInterface(IID_ICryptoGetTextPassword, (void **)&getTextPassword);
      // Progress for this folder is offset by the total of the folders before it.
      ComPtr<IRatioProgress> progress = new CExtractProgress(extractCallback, currentTotalUnpacked);
      bool passwordIsDefined = false;
      // Decoding starts at the folder's first pack stream position with its slice of PackSizes.
      const HRESULT result =
          decoder.Decode(_inStream, _db.GetFolderStreamPos(folderIndex, 0),
                         &_db.PackSizes[(int)_db.FolderStartPackStreamIndex[folderIndex]], folderInfo, outStream,
                         progress, getTextPassword, passwordIsDefined, true, _numThreads);
      // The total advances even when decoding fails, so later folders' progress stays aligned.
      currentTotalUnpacked += efi.UnpackSize;
      // Data errors and unsupported methods mark this folder's remaining items and move on; any
      // other failure ends the whole extract.
      if (result == S_FALSE) {
        RINOK(folderOutStream->FlushCorrupted(NExtract::NOperationResult::kDataError));
        continue;
      }
      if (result == E_NOTIMPL) {
        RINOK(folderOutStream->FlushCorrupted(NExtract::NOperationResult::kUnSupportedMethod));
        continue;
      }
      if (result != S_OK) return result;
      // A decode that succeeds but leaves items unwritten marks them as data errors.
      if (!folderOutStream->WasWritingFinished())
        RINOK(folderOutStream->FlushCorrupted(NExtract::NOperationResult::kDataError));
    }
    return S_OK;
  } catch (...) {
    return SfxResultOfException(E_OUTOFMEMORY);
  }
}

}  // namespace N7z
}  // namespace NArchive
