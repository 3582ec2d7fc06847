#include "ZipHandler.h"

#include "core/Conversions.h"
#include "core/ExceptionResult.h"
#include "core/PropValue.h"
#include "core/SfxOs.h"

namespace NArchive {
namespace NZip {

namespace {

const CStatProp kProps[] = {
    {kpidPath, VT_BSTR},       {kpidIsDir, VT_BOOL},     {kpidSize, VT_UI8},      {kpidPackSize, VT_UI8},
    {kpidMTime, VT_FILETIME},  {kpidCTime, VT_FILETIME}, {kpidATime, VT_FILETIME}, {kpidAttrib, VT_UI4},
    {kpidEncrypted, VT_BOOL},  {kpidComment, VT_BSTR},   {kpidCRC, VT_UI4},       {kpidMethod, VT_BSTR},
    {kpidHostOS, VT_BSTR},     {kpidUnpackVer, VT_UI4},
};
const CStatProp kArcProps[] = {
    {kpidBit64, VT_BOOL}, {kpidComment, VT_BSTR}, {kpidPhySize, VT_UI8}, {kpidOffset, VT_UI8}};

const char *const kHostOS[] = {"FAT",     "AMIGA", "VMS",     "Unix",  "VM/CMS", "Atari", "HPFS",
                               "Macintosh", "Z-System", "CP/M", "TOPS-20", "NTFS", "SMS/QDOS", "Acorn",
                               "VFAT",    "MVS",   "BeOS",    "Tandem", "OS/400", "OS/X"};

struct CMethodName {
  UInt16 Method;
  const char *Name;
};
const CMethodName kMethods[] = {
    {0, "Store"},     {1, "Shrink"},     {2, "Reduced1"},    {3, "Reduced2"}, {4, "Reduced3"},
    {5, "Reduced4"},  {6, "Implode"},    {7, "Tokenizing"},  {8, "Deflate"},  {9, "Deflate64"},
    {10, "PKImploding"}, {12, "BZip2"},  {14, "LZMA"},       {96, "Jpeg"},    {97, "WavPack"},
    {98, "PPMd"}};

const CMethodName kStrongAlgs[] = {
    {0x6601, "DES"},       {0x6602, "RC2a"},      {0x6603, "3DES-168"}, {0x6609, "3DES-112"},
    {0x660E, "pkAES-128"}, {0x660F, "pkAES-192"}, {0x6610, "pkAES-256"}, {0x6702, "RC2"},
    {0x6720, "Blowfish"},  {0x6721, "Twofish"},   {0x6801, "RC4"}};

void AddAscii(UString &s, const char *text) {
  while (*text != 0) s += (WChar)(Byte)*text++;
}
void AddNumber(UString &s, UInt64 value) {
  WChar temp[32];
  ConvertUInt64ToStringW(value, temp);
  s += temp;
}

inline UInt16 Get16(const Byte *p) { return (UInt16)(p[0] | ((UInt16)p[1] << 8)); }
inline UInt32 Get32(const Byte *p) { return Get16(p) | ((UInt32)Get16(p + 2) << 16); }

// NTFS times: tag 1 holds modification, access and creation time. index 0, 1, 2.
bool GetNtfsTime(const CExtraFieldList &list, int index, FILETIME &ft) {
  const CExtraField *f = list.Find(NExtraId::kNtfs);
  if (f == nullptr || f->Data.Size() < 32) return false;
  const Byte *p = f->Data.Data() + 4;
  UInt32 size = (UInt32)f->Data.Size() - 4;
  while (size > 4) {
    const UInt32 tag = Get16(p);
    UInt32 attrSize = Get16(p + 2);
    p += 4;
    size -= 4;
    if (attrSize > size) attrSize = size;
    if (tag == 1 && attrSize >= 24) {
      p += 8 * index;
      ft.dwLowDateTime = Get32(p);
      ft.dwHighDateTime = Get32(p + 4);
      return true;
    }
    p += attrSize;
    size -= attrSize;
  }
  return false;
}

bool GetUnixModTime(const CExtraFieldList &list, UInt32 &unixTime) {
  const CExtraField *f = list.Find(NExtraId::kUnixTime);
  if (f == nullptr || f->Data.Size() < 5) return false;
  const Byte *p = f->Data.Data();
  if ((p[0] & 1) == 0) return false;
  unixTime = Get32(p + 1);
  return true;
}

// Names as stored: UTF-8 under flag bit 11 when valid; without the flag (Info-ZIP never sets
// it) by the rule the whole system reads such names with.
UString NameToText(const AString &name, bool utf8) {
  if (utf8) {
    UString result;
    if (ConvertUTF8ToUnicode(name, result) && !result.IsEmpty()) return result;
  }
  return SfxDecodeStoredName(name.Ptr(), name.Length());
}

AString BytesToAString(const CByteVector &v) {
  return v.IsEmpty() ? AString() : AString((const char *)v.Data(), v.Size());
}

class COpenProgress : public IZipOpenProgress {
  IArchiveOpenCallback *_callback;

 public:
  explicit COpenProgress(IArchiveOpenCallback *callback) : _callback(callback) {}
  HRESULT SetCompleted(UInt64 numFiles) override {
    return _callback != nullptr ? _callback->SetCompleted(&numFiles, nullptr) : S_OK;
  }
};

}  // namespace

UString GetHostOSText(Byte host) {
  UString s;
  AddAscii(s, host < sizeof(kHostOS) / sizeof(kHostOS[0]) ? kHostOS[host] : "Unknown");
  return s;
}

UString GetMethodText(const CZipItem &item) {
  UString s;
  UInt32 method = item.Method;
  if (item.IsEncrypted()) {
    if (method == NMethod::kWzAES) {
      AddAscii(s, "AES");
      CWzAesField aes;
      if (aes.Parse(item.CentralExtra)) {
        s += u'-';
        AddNumber(s, ((UInt64)aes.Strength + 1) * 64);
        s += u' ';
        method = aes.Method;
      }
    } else {
      if (item.IsStrongEncrypted()) {
        CStrongField strong;
        const char *name = "StrongCrypto";
        if (strong.Parse(item.CentralExtra))
          for (const CMethodName &alg : kStrongAlgs)
            if (alg.Method == strong.AlgId) name = alg.Name;
        AddAscii(s, name);
      } else {
        AddAscii(s, "ZipCrypto");
      }
      s += u' ';
    }
  }
  const char *name = nullptr;
  for (const CMethodName &m : kMethods)
    if (m.Method == method) name = m.Name;
  if (name != nullptr) {
    AddAscii(s, name);
    if (method == NMethod::kLZMA && (item.Flags & NFlags::kLzmaEos) != 0) AddAscii(s, ":EOS");
  } else {
    AddNumber(s, method);
  }
  return s;
}

CArchiveHandler::CArchiveHandler() : _numThreads(GetNumberOfProcessors()) {}

HRESULT CArchiveHandler::Open(IInStream *stream, const UInt64 *maxCheckStartPosition,
                              IArchiveOpenCallback *openCallback) {
  try {
    Close();
    RINOK(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    RINOK(_archive.Open(stream, maxCheckStartPosition));
    COpenProgress progress(openCallback);
    const HRESULT res = _archive.ReadDirectory(_items, &progress);
    if (res != S_OK) Close();
    return res;
  } catch (const CInArchiveException &) {
    Close();
    return S_FALSE;
  } catch (...) {
    Close();
    return E_OUTOFMEMORY;
  }
}

HRESULT CArchiveHandler::Close() {
  _items.Clear();
  _archive.Close();
  return S_OK;
}

HRESULT CArchiveHandler::GetNumberOfItems(UInt32 *numItems) {
  *numItems = (UInt32)_items.Size();
  return S_OK;
}

HRESULT CArchiveHandler::GetPropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) {
  return GetPropInfoFromTable(kProps, sizeof(kProps) / sizeof(kProps[0]), index, name, propID, varType);
}
HRESULT CArchiveHandler::GetNumberOfProperties(UInt32 *numProperties) {
  *numProperties = sizeof(kProps) / sizeof(kProps[0]);
  return S_OK;
}
HRESULT CArchiveHandler::GetArchivePropertyInfo(UInt32 index, BSTR *name, PROPID *propID, VARTYPE *varType) {
  return GetPropInfoFromTable(kArcProps, sizeof(kArcProps) / sizeof(kArcProps[0]), index, name, propID, varType);
}
HRESULT CArchiveHandler::GetNumberOfArchiveProperties(UInt32 *numProperties) {
  *numProperties = sizeof(kArcProps) / sizeof(kArcProps[0]);
  return S_OK;
}

HRESULT CArchiveHandler::GetArchiveProperty(PROPID propID, PROPVARIANT *value) {
  try {
    CPropValue prop;
    const CArchiveBounds &bounds = _archive.Bounds;
    switch (propID) {
      case kpidComment:
        if (!bounds.Comment.IsEmpty()) {
          prop = NameToText(BytesToAString(bounds.Comment), false);
        }
        break;
      case kpidOffset:
        if (bounds.StartPosition != 0) prop = bounds.StartPosition;
        break;
      case kpidBit64:
        if (_archive.IsZip64) prop = true;
        break;
      case kpidPhySize:
        prop = bounds.FinishPosition - bounds.StartPosition;
        break;
      default:
        break;
    }
    return prop.Detach(value);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CArchiveHandler::GetProperty(UInt32 index, PROPID propID, PROPVARIANT *value) {
  if (index >= (UInt32)_items.Size()) return E_INVALIDARG;
  try {
    CPropValue prop;
    const CZipItem &item = _items[(int)index];
    switch (propID) {
      case kpidPath: {
        UString path = NameToText(item.Name, item.IsUtf8());
        path.Replace(u'/', u'\\');
        if (!path.IsEmpty() && path.Back() == u'\\') path.DeleteBack();
        prop = path;
        break;
      }
      case kpidIsDir: prop = item.IsDir(); break;
      case kpidSize: prop = item.Size; break;
      case kpidPackSize: prop = item.PackSize; break;
      case kpidAttrib: prop = item.GetWinAttrib(); break;
      case kpidEncrypted: prop = item.IsEncrypted(); break;
      case kpidCTime:
      case kpidATime: {
        FILETIME ft;
        if (GetNtfsTime(item.CentralExtra, propID == kpidATime ? 1 : 2, ft)) prop = ft;
        break;
      }
      case kpidMTime: {
        FILETIME ft{0, 0};
        UInt32 unixTime;
        if (GetNtfsTime(item.CentralExtra, 0, ft)) {
        } else if (GetUnixModTime(item.CentralExtra, unixTime)) {
          ft = UnixTimeToFileTime(unixTime);
        } else {
          // DOS times are local; the property is UTC.
          const FILETIME local = DosTimeToFileTime(item.Time);
          if (!SfxLocalFileTimeToFileTime(&local, &ft)) ft = FILETIME{0, 0};
        }
        prop = ft;
        break;
      }
      case kpidCRC: {
        CWzAesField aes;
        if (item.Method == NMethod::kWzAES && aes.Parse(item.CentralExtra)) {
          if (aes.VendorVersion == 1) prop = item.Crc;
        } else if (!(item.IsDir() && item.Crc == 0)) {
          prop = item.Crc;
        }
        break;
      }
      case kpidMethod: prop = GetMethodText(item); break;
      case kpidHostOS: prop = GetHostOSText(item.MadeByHost); break;
      case kpidComment:
        if (!item.Comment.IsEmpty()) prop = NameToText(BytesToAString(item.Comment), item.IsUtf8());
        break;
      case kpidUnpackVer: prop = (UInt32)item.ExtractVersion; break;
      case kpidTimeType: {
        FILETIME ft;
        UInt32 unixTime;
        if (GetNtfsTime(item.CentralExtra, 0, ft)) prop = (UInt32)0;
        else if (GetUnixModTime(item.CentralExtra, unixTime)) prop = (UInt32)1;
        else prop = (UInt32)2;
        break;
      }
      default:
        break;
    }
    return prop.Detach(value);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace NZip
}  // namespace NArchive
