#include "ZipIn.h"

#include "core/StreamUtils.h"

namespace NArchive {
namespace NZip {

namespace NSignature {
UInt32 kLocalFileHeader = 0x04034B50 + 1;
UInt32 kDataDescriptor = 0x08074B50 + 1;
UInt32 kCentralFileHeader = 0x02014B50 + 1;
UInt32 kEndOfCentralDir = 0x06054B50 + 1;
UInt32 kZip64EndOfCentralDir = 0x06064B50 + 1;
UInt32 kZip64EndOfCentralDirLocator = 0x07064B50 + 1;

static struct CSignaturesInit {
  CSignaturesInit() {
    kLocalFileHeader--;
    kDataDescriptor--;
    kCentralFileHeader--;
    kEndOfCentralDir--;
    kZip64EndOfCentralDir--;
    kZip64EndOfCentralDirLocator--;
  }
} g_SignaturesInit;
}  // namespace NSignature

namespace {

inline UInt16 Get16(const Byte *p) { return (UInt16)(p[0] | ((UInt16)p[1] << 8)); }
inline UInt32 Get32(const Byte *p) { return Get16(p) | ((UInt32)Get16(p + 2) << 16); }
inline UInt64 Get64(const Byte *p) { return Get32(p) | ((UInt64)Get32(p + 4) << 32); }

constexpr UInt32 kSearchBufferSize = 1 << 16;
constexpr UInt32 kEndRecordSize = 22;
constexpr UInt32 kEndSearchMax = kEndRecordSize + 0xFFFF + 20 + 1;  // 65578
constexpr UInt32 kZip64EndRecordSize = 56;
constexpr UInt32 kInBufferSize = 1 << 15;

}  // namespace

const CExtraField *CExtraFieldList::Find(UInt16 id) const {
  for (int i = 0; i < Fields.Size(); i++)
    if (Fields[i].Id == id) return &Fields[i];
  return nullptr;
}

bool CWzAesField::Parse(const CExtraFieldList &list) {
  const CExtraField *f = list.Find(NExtraId::kWzAes);
  if (f == nullptr || f->Data.Size() < 7) return false;
  const Byte *p = f->Data.Data();
  if (p[2] != 'A' || p[3] != 'E') return false;
  VendorVersion = Get16(p);
  Strength = p[4];
  Method = Get16(p + 5);
  return true;
}

bool CStrongField::Parse(const CExtraFieldList &list) {
  const CExtraField *f = list.Find(NExtraId::kStrongEncrypt);
  if (f == nullptr || f->Data.Size() < 8) return false;
  const Byte *p = f->Data.Data();
  Format = Get16(p);
  AlgId = Get16(p + 2);
  BitLen = Get16(p + 4);
  Flags = Get16(p + 6);
  return Format == 2;
}

bool CZipItem::IsDir() const {
  const UInt32 codePage = (MadeByHost == NHostOS::kFAT || MadeByHost == NHostOS::kNTFS) ? 1 : 0;
  if (EndsWithSlashA(Name, codePage)) return true;
  if (!FromCentral) return false;
  switch (MadeByHost) {
    case NHostOS::kFAT:
    case NHostOS::kHPFS:
    case NHostOS::kNTFS:
    case NHostOS::kVFAT:
      return (ExternalAttrib & 0x10) != 0;
    case NHostOS::kAMIGA:
      return ((ExternalAttrib >> 16) & 0x0C00) == 0x0800;
    case NHostOS::kUnix:
      // The mode's file type: a directory.
      return ((ExternalAttrib >> 16) & 0xF000) == 0x4000;
    default:
      return false;
  }
}

UInt32 CZipItem::GetWinAttrib() const {
  UInt32 attrib = 0;
  if (FromCentral) {
    if (MadeByHost == NHostOS::kFAT || MadeByHost == NHostOS::kNTFS) {
      attrib = ExternalAttrib;
    } else if (MadeByHost == NHostOS::kUnix && (ExternalAttrib >> 16) != 0) {
      // The Unix mode travels in the high half with the extension bit, as the engine's archives
      // carry it; read-only follows the owner's write bit.
      const UInt32 mode = ExternalAttrib >> 16;
      attrib = (mode << 16) | 0x8000;
      if ((mode & 0200) == 0) attrib |= 1;
    }
  }
  if (IsDir()) attrib |= 0x10;
  return attrib;
}

bool FlagsMatch(const CZipItem &a, const CZipItem &b) {
  if (a.Method != b.Method) return false;
  if (a.Flags == b.Flags) return true;
  UInt32 mask = 0xFFFF;
  if (a.Method == NMethod::kDeflated) mask = 0x7FF9;
  else if (a.Method <= 6) mask = 0x7FFF;
  return ((a.Flags ^ b.Flags) & mask) == 0;
}

HRESULT CArchiveReader::Seek(UInt64 position) {
  UInt64 newPosition = 0;
  RINOK(_stream->Seek((Int64)position, STREAM_SEEK_SET, &newPosition));
  _position = newPosition;
  return newPosition == position ? S_OK : S_FALSE;
}

UInt32 CArchiveReader::ReadRaw(void *data, UInt32 size) {
  UInt32 processed = 0;
  if (_inBufferMode) {
    try {
      processed = _inBuffer.ReadBytes((Byte *)data, size);
    } catch (const CInBufferException &) {
      throw CInArchiveException(CInArchiveException::kReadError);
    }
  } else {
    size_t n = size;
    if (ReadStream(_stream, data, &n) != S_OK) throw CInArchiveException(CInArchiveException::kReadError);
    processed = (UInt32)n;
  }
  _position += processed;
  return processed;
}

void CArchiveReader::ReadExact(void *data, UInt32 size) {
  if (ReadRaw(data, size) != size) throw CInArchiveException(CInArchiveException::kUnexpectedEnd);
}

Byte CArchiveReader::ReadByte() {
  Byte b;
  ReadExact(&b, 1);
  return b;
}
UInt16 CArchiveReader::ReadUInt16() {
  Byte b[2];
  ReadExact(b, 2);
  return Get16(b);
}
UInt32 CArchiveReader::ReadUInt32() {
  Byte b[4];
  ReadExact(b, 4);
  return Get32(b);
}
UInt64 CArchiveReader::ReadUInt64() {
  Byte b[8];
  ReadExact(b, 8);
  return Get64(b);
}
bool CArchiveReader::ReadUInt32(UInt32 &value) {
  Byte b[4];
  if (ReadRaw(b, 4) != 4) return false;
  value = Get32(b);
  return true;
}

void CArchiveReader::Skip(UInt64 n) {
  Byte buf[256];
  while (n != 0) {
    const UInt32 cur = n < sizeof(buf) ? (UInt32)n : (UInt32)sizeof(buf);
    ReadExact(buf, cur);
    n -= cur;
  }
}

void CArchiveReader::SeekRelative(Int64 offset) {
  UInt64 newPosition = 0;
  if (_stream->Seek(offset, STREAM_SEEK_CUR, &newPosition) != S_OK)
    throw CInArchiveException(CInArchiveException::kSeekError);
  _position = newPosition;
}

void CArchiveReader::ReadBytes(AString &s, UInt32 size) {
  s.Empty();
  if (size == 0) return;
  char *p = s.GetBuffer((int)size);
  ReadExact(p, size);
  p[size] = 0;
  // Names may hold zero bytes; the length is the stored one.
  s.ReleaseBuffer((int)size);
}

void CArchiveReader::ReadBytes(CByteVector &v, UInt32 size) {
  v.Clear();
  v.Reserve((int)size);
  Byte buf[256];
  while (size != 0) {
    const UInt32 cur = size < sizeof(buf) ? size : (UInt32)sizeof(buf);
    ReadExact(buf, cur);
    for (UInt32 i = 0; i < cur; i++) v.Add(buf[i]);
    size -= cur;
  }
}

HRESULT CArchiveReader::Open(IInStream *stream, const UInt64 *searchLimit) {
  Close();
  RINOK(stream->Seek(0, STREAM_SEEK_CUR, &_streamStartPosition));
  _position = _streamStartPosition;
  _stream = stream;
  const HRESULT res = FindArchiveStart(stream, searchLimit);
  if (res != S_OK) {
    _stream.Release();
    return res;
  }
  UInt64 newPosition = 0;
  RINOK(stream->Seek((Int64)_position, STREAM_SEEK_SET, &newPosition));
  return S_OK;
}

HRESULT CArchiveReader::FindArchiveStart(IInStream *stream, const UInt64 *searchLimit) {
  Bounds.Clear();
  Byte *buf = new (std::nothrow) Byte[kSearchBufferSize];
  if (buf == nullptr) return E_OUTOFMEMORY;
  struct CFree {
    Byte *p;
    ~CFree() { delete[] p; }
  } freeBuf{buf};

  size_t n = 4;
  RINOK(ReadStream(stream, buf, &n));
  if (n < 4) return S_FALSE;
  _signature = Get32(buf);
  if (_signature == NSignature::kLocalFileHeader || _signature == NSignature::kEndOfCentralDir) {
    Bounds.StartPosition = _streamStartPosition;
    _position = _streamStartPosition + 4;
    return S_OK;
  }
  UInt32 numKept = 3;
  memmove(buf, buf + 1, 3);
  UInt64 candidate = _streamStartPosition + 1;
  for (;;) {
    if (searchLimit != nullptr && candidate - _streamStartPosition > *searchLimit) return S_FALSE;
    size_t got = kSearchBufferSize - numKept;
    RINOK(ReadStream(stream, buf + numKept, &got));
    const UInt32 numBytes = numKept + (UInt32)got;
    if (numBytes < 6) return S_FALSE;
    const UInt32 numTested = numBytes - 5;
    for (UInt32 i = 0; i < numTested; i++) {
      if (buf[i] != 0x50) continue;
      const UInt32 value = Get32(buf + i);
      if ((value == NSignature::kEndOfCentralDir && Get16(buf + i + 4) == 0) ||
          (value == NSignature::kLocalFileHeader && buf[i + 4] < 128)) {
        Bounds.StartPosition = candidate + i;
        _position = Bounds.StartPosition + 4;
        _signature = value;
        return S_OK;
      }
    }
    memmove(buf, buf + numTested, 5);
    numKept = 5;
    candidate += numTested;
  }
}

void CArchiveReader::Close() {
  _inBufferMode = false;
  _inBuffer.ReleaseStream();
  _inBuffer.Free();
  _stream.Release();
  IsZip64 = false;
  HeadersConsistent = false;
}

IInStream *CArchiveReader::GetArchiveStream() {
  if (_stream) _stream->AddRef();
  return _stream;
}

void CArchiveReader::ReadExtraFields(UInt32 extraSize, CExtraFieldList &list, UInt64 &unpackSize,
                                     UInt64 &packSize, UInt64 &localHeaderPos, UInt32 &disk) {
  list.Clear();
  UInt32 remain = extraSize;
  while (remain >= 4) {
    const UInt16 id = ReadUInt16();
    UInt32 dataSize = ReadUInt16();
    remain -= 4;
    if (dataSize > remain) dataSize = remain;
    if (id == NExtraId::kZip64) {
      UInt32 left = dataSize;
      bool ended = false;
      UInt64 *values[3] = {&unpackSize, &packSize, &localHeaderPos};
      for (UInt64 *value : values) {
        if (*value != 0xFFFFFFFF) continue;
        if (left < 8) {
          ended = true;
          break;
        }
        *value = ReadUInt64();
        left -= 8;
      }
      if (!ended && disk == 0xFFFF && left >= 4) {
        disk = ReadUInt32();
        left -= 4;
      }
      Skip(left);
    } else {
      CExtraField &field = list.Fields.AddNew();
      field.Id = id;
      ReadBytes(field.Data, dataSize);
    }
    remain -= dataSize;
  }
  Skip(remain);
}

void CArchiveReader::ReadLocalHeader(CZipItem &item) {
  Byte p[26];
  ReadExact(p, 26);
  item.ExtractVersion = p[0];
  item.ExtractHost = p[1];
  item.Flags = Get16(p + 2);
  item.Method = Get16(p + 4);
  item.Time = Get32(p + 6);
  item.Crc = Get32(p + 10);
  item.PackSize = Get32(p + 14);
  item.Size = Get32(p + 18);
  const UInt32 nameSize = Get16(p + 22);
  const UInt32 extraSize = Get16(p + 24);
  ReadBytes(item.Name, nameSize);
  item.LocalHeaderSize = 30 + nameSize;
  item.LocalExtraSize = extraSize;
  item.LocalExtra.Clear();
  if (extraSize != 0) {
    UInt64 localHeaderPos = 0;
    UInt32 disk = 0;
    ReadExtraFields(extraSize, item.LocalExtra, item.Size, item.PackSize, localHeaderPos, disk);
  }
}

void CArchiveReader::ReadCentralHeader(CZipItem &item) {
  item.FromCentral = true;
  Byte p[42];
  ReadExact(p, 42);
  item.MadeByVersion = p[0];
  item.MadeByHost = p[1];
  item.ExtractVersion = p[2];
  item.ExtractHost = p[3];
  item.Flags = Get16(p + 4);
  item.Method = Get16(p + 6);
  item.Time = Get32(p + 8);
  item.Crc = Get32(p + 12);
  item.PackSize = Get32(p + 16);
  item.Size = Get32(p + 20);
  const UInt32 nameSize = Get16(p + 24);
  const UInt32 extraSize = Get16(p + 26);
  const UInt32 commentSize = Get16(p + 28);
  UInt32 disk = Get16(p + 30);
  item.InternalAttrib = Get16(p + 32);
  item.ExternalAttrib = Get32(p + 34);
  item.LocalHeaderPos = Get32(p + 38);
  ReadBytes(item.Name, nameSize);
  if (extraSize != 0) ReadExtraFields(extraSize, item.CentralExtra, item.Size, item.PackSize, item.LocalHeaderPos, disk);
  if (disk != 0) throw CInArchiveException(CInArchiveException::kMultiVolume);
  ReadBytes(item.Comment, commentSize);
}

HRESULT CArchiveReader::LocateEndRecord(UInt64 &cdOffset, UInt64 &cdSize) {
  UInt64 streamSize = 0;
  RINOK(_stream->Seek(0, STREAM_SEEK_END, &streamSize));
  const UInt32 bufSize = streamSize < kEndSearchMax ? (UInt32)streamSize : kEndSearchMax;
  if (bufSize < kEndRecordSize) return S_FALSE;
  CByteVector bufVector;
  bufVector.Reserve((int)bufSize);
  for (UInt32 i = 0; i < bufSize; i++) bufVector.Add(0);
  Byte *buf = bufVector.Data();
  RINOK(Seek(streamSize - bufSize));
  if (ReadRaw(buf, bufSize) != bufSize) return S_FALSE;
  for (UInt32 i = bufSize - kEndRecordSize + 1; i-- > 0;) {
    if (Get32(buf + i) != NSignature::kEndOfCentralDir) continue;
    if (i >= 20 && Get32(buf + i - 20) == NSignature::kZip64EndOfCentralDirLocator) {
      const UInt64 locOffset = Get64(buf + i - 20 + 8);
      Byte rec[kZip64EndRecordSize];
      const UInt64 tries[2] = {locOffset, Bounds.StartPosition + locOffset};
      for (int t = 0; t < 2; t++) {
        if (t == 1 && Bounds.StartPosition == 0) break;
        if (tries[t] < locOffset) break;  // wrapped
        if (Seek(tries[t]) != S_OK) continue;
        if (ReadRaw(rec, kZip64EndRecordSize) != kZip64EndRecordSize) continue;
        if (Get32(rec) != NSignature::kZip64EndOfCentralDir) continue;
        cdSize = Get64(rec + 40);
        cdOffset = Get64(rec + 48);
        if (t == 1) Bounds.Base = Bounds.StartPosition;
        return S_OK;
      }
    }
    if (Get32(buf + i + 4) != 0) continue;
    cdSize = Get32(buf + i + 12);
    cdOffset = Get32(buf + i + 16);
    const UInt64 hitPosition = streamSize - bufSize + i;
    if (hitPosition != cdOffset + cdSize) {
      // Offsets counted from the archive's own start: the difference is the prefix.
      if (hitPosition < cdOffset + cdSize) continue;
      Bounds.Base = hitPosition - (cdOffset + cdSize);
    }
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CArchiveReader::ReadCentralEntries(CObjectVector<CZipItem> &items, UInt64 offset, UInt64 size,
                                           IZipOpenProgress *progress) {
  items.Clear();
  _inBufferMode = false;
  RINOK(Seek(offset));
  if (!_inBuffer.Create(kInBufferSize)) return E_OUTOFMEMORY;
  _inBuffer.SetStream(_stream);
  _inBuffer.Init();
  _inBufferMode = true;
  while (_position - offset < size) {
    if (!ReadSignature() || _signature != NSignature::kCentralFileHeader) return S_FALSE;
    CZipItem item;
    ReadCentralHeader(item);
    items.Add(item);
    if (progress != nullptr && items.Size() % 1000 == 0) RINOK(progress->SetCompleted((UInt64)items.Size()));
  }
  return _position - offset == size ? S_OK : S_FALSE;
}

HRESULT CArchiveReader::ReadCentralDirectory(CObjectVector<CZipItem> &items, UInt64 &cdOffset, UInt64 &cdSize,
                                             IZipOpenProgress *progress) {
  Bounds.Base = 0;
  RINOK(LocateEndRecord(cdOffset, cdSize));
  HRESULT res = S_FALSE;
  if (Bounds.Base + cdOffset >= cdOffset) res = ReadCentralEntries(items, Bounds.Base + cdOffset, cdSize, progress);
  if (res == S_FALSE && Bounds.Base == 0 && Bounds.StartPosition != 0) {
    res = ReadCentralEntries(items, Bounds.StartPosition + cdOffset, cdSize, progress);
    if (res == S_OK) Bounds.Base = Bounds.StartPosition;
  }
  if (res != S_OK) return res;
  if (!ReadSignature()) return S_FALSE;
  return S_OK;
}

HRESULT CArchiveReader::SkipItemData(CZipItem &item) {
  if (!item.HasDescriptor()) {
    // A size past the signed range would seek backwards and read the same header forever.
    if (item.PackSize > (UInt64)INT64_MAX) throw CInArchiveException(CInArchiveException::kSeekError);
    SeekRelative((Int64)item.PackSize);
    return S_OK;
  }
  const UInt32 kBufSize = 1 << 12;
  Byte buf[kBufSize];
  UInt32 numBytes = 0;
  UInt64 passed = 0;
  for (;;) {
    const UInt32 got = ReadRaw(buf + numBytes, kBufSize - numBytes);
    numBytes += got;
    if (numBytes < 16) {
      if (got == 0) return S_FALSE;
      continue;
    }
    const UInt32 numTested = numBytes - 15;
    for (UInt32 i = 0; i < numTested; i++) {
      if (Get32(buf + i) != NSignature::kDataDescriptor) continue;
      const UInt64 packSize = passed + i;
      if (Get32(buf + i + 8) != (UInt32)packSize || (packSize >> 32) != 0) continue;
      item.Crc = Get32(buf + i + 4);
      item.PackSize = Get32(buf + i + 8);
      item.Size = Get32(buf + i + 12);
      SeekRelative(-(Int64)(numBytes - (i + 16)));
      return S_OK;
    }
    if (got == 0) return S_FALSE;
    passed += numTested;
    memmove(buf, buf + numTested, 15);
    numBytes = 15;
  }
}

HRESULT CArchiveReader::WalkLocalHeaders(CObjectVector<CZipItem> &items, IZipOpenProgress *progress,
                                         UInt64 &cdOffset, int &numCentralItems) {
  items.Clear();
  numCentralItems = 0;
  while (_signature == NSignature::kLocalFileHeader) {
    CZipItem item;
    item.LocalHeaderPos = _position - _streamStartPosition - 4;
    ReadLocalHeader(item);
    item.FromLocal = true;
    if (SkipItemData(item) != S_OK) return S_FALSE;
    items.Add(item);
    if (progress != nullptr && items.Size() % 100 == 0) RINOK(progress->SetCompleted((UInt64)items.Size()));
    if (!ReadSignature()) break;
  }
  cdOffset = _position - 4;
  UInt64 base = 0;
  for (int i = 0; i < items.Size(); i++) {
    if (progress != nullptr && i % 1000 == 0) RINOK(progress->SetCompleted((UInt64)items.Size()));
    if (_signature == NSignature::kEndOfCentralDir) break;
    if (_signature != NSignature::kCentralFileHeader) return S_FALSE;
    CZipItem central;
    ReadCentralHeader(central);
    if (i == 0) {
      int found = -1;
      for (int j = 0; j < items.Size(); j++)
        if (items[j].Name == central.Name) {
          found = j;
          break;
        }
      if (found < 0) return S_FALSE;
      base = items[found].LocalHeaderPos - central.LocalHeaderPos;
    }
    int low = 0, high = items.Size(), index = -1;
    while (low < high) {
      const int mid = (low + high) / 2;
      const UInt64 value = items[mid].LocalHeaderPos - base;
      if (value == central.LocalHeaderPos) {
        index = mid;
        break;
      }
      if (value > central.LocalHeaderPos) high = mid;
      else low = mid + 1;
    }
    if (index < 0) return S_FALSE;
    CZipItem &item = items[index];
    item.MadeByVersion = central.MadeByVersion;
    item.MadeByHost = central.MadeByHost;
    item.CentralExtra = central.CentralExtra;
    if (!FlagsMatch(item, central) || item.Crc != central.Crc || item.Name.Length() != central.Name.Length() ||
        item.PackSize != central.PackSize || item.Size != central.Size)
      return S_FALSE;
    item.Name = central.Name;
    item.InternalAttrib = central.InternalAttrib;
    item.ExternalAttrib = central.ExternalAttrib;
    item.Comment = central.Comment;
    item.FromCentral = central.FromCentral;
    if (!ReadSignature()) return S_FALSE;
    numCentralItems++;
  }
  for (int i = 0; i < items.Size(); i++) items[i].LocalHeaderPos -= base;
  Bounds.Base = base;
  return S_OK;
}

HRESULT CArchiveReader::ReadDirectory(CObjectVector<CZipItem> &items, IZipOpenProgress *progress) {
  IsZip64 = false;
  items.Clear();
  UInt64 cdOffset = 0, cdSize = 0;
  HRESULT res;
  try {
    res = ReadCentralDirectory(items, cdOffset, cdSize, progress);
  } catch (const CInArchiveException &) {
    res = S_FALSE;
  }
  if (res != S_OK && res != S_FALSE) return res;
  int numCentralItems = items.Size();
  if (res == S_FALSE) {
    _inBufferMode = false;
    Bounds.Base = 0;
    const HRESULT seekRes = Seek(Bounds.StartPosition);
    if (seekRes != S_OK) return seekRes;
    if (!ReadSignature()) return S_FALSE;
    RINOK(WalkLocalHeaders(items, progress, cdOffset, numCentralItems));
    cdSize = (_position - 4) - cdOffset;
    cdOffset -= Bounds.Base;
  }

  const UInt64 endRecordPosition = _position;
  bool zip64InForce = false;
  UInt64 z64NumThisDisk = 0, z64NumTotal = 0, z64Size = 0, z64Offset = 0;
  if (_signature == NSignature::kZip64EndOfCentralDir) {
    IsZip64 = true;
    const UInt64 recordSize = ReadUInt64();
    Byte p[44];
    ReadExact(p, 44);
    if (recordSize < 44) return S_FALSE;
    Skip(recordSize - 44);
    if (!ReadSignature()) return S_FALSE;
    if (Get32(p + 4) != 0 || Get32(p + 8) != 0) throw CInArchiveException(CInArchiveException::kMultiVolume);
    z64NumThisDisk = Get64(p + 12);
    z64NumTotal = Get64(p + 20);
    z64Size = Get64(p + 28);
    z64Offset = Get64(p + 36);
    if (z64NumThisDisk != (UInt64)numCentralItems || z64NumTotal != (UInt64)numCentralItems || z64Size != cdSize ||
        (z64Offset != cdOffset && !items.IsEmpty()))
      return S_FALSE;
    zip64InForce = true;
  }
  if (_signature == NSignature::kZip64EndOfCentralDirLocator) {
    ReadUInt32();
    const UInt64 z64RecordOffset = ReadUInt64();
    ReadUInt32();
    if (z64RecordOffset != endRecordPosition - Bounds.Base - 4) return S_FALSE;
    if (!ReadSignature()) return S_FALSE;
  }
  if (_signature != NSignature::kEndOfCentralDir) return S_FALSE;
  Byte p[18];
  ReadExact(p, 18);
  const UInt32 thisDisk = Get16(p), cdDisk = Get16(p + 2);
  UInt64 numThisDisk = Get16(p + 4), numTotal = Get16(p + 6), size = Get32(p + 8), offset = Get32(p + 12);
  if (zip64InForce) {
    if (numThisDisk == 0xFFFF) numThisDisk = z64NumThisDisk;
    if (numTotal == 0xFFFF) numTotal = z64NumTotal;
    if (size == 0xFFFFFFFF) size = z64Size;
    if (offset == 0xFFFFFFFF) offset = z64Offset;
  }
  ReadBytes(Bounds.Comment, Get16(p + 16));
  if (thisDisk != 0 || cdDisk != 0) throw CInArchiveException(CInArchiveException::kMultiVolume);
  if ((UInt16)numThisDisk != (UInt16)numCentralItems || (UInt16)numTotal != (UInt16)numCentralItems ||
      (UInt32)size != (UInt32)cdSize || ((UInt32)offset != (UInt32)cdOffset && !items.IsEmpty()))
    return S_FALSE;
  _inBufferMode = false;
  _inBuffer.ReleaseStream();
  _inBuffer.Free();
  HeadersConsistent = numCentralItems == items.Size();
  Bounds.FinishPosition = _position;
  return S_OK;
}

HRESULT CArchiveReader::VerifyLocalHeader(CZipItem &item) {
  if (item.FromLocal) return S_OK;
  try {
    _inBufferMode = false;
    const UInt64 position = Bounds.Base + item.LocalHeaderPos;
    if (position < Bounds.Base || position > (UInt64)INT64_MAX) return S_FALSE;
    RINOK(Seek(position));
    if (!ReadSignature() || _signature != NSignature::kLocalFileHeader) return S_FALSE;
    CZipItem local;
    ReadLocalHeader(local);
    if (!FlagsMatch(item, local)) return S_FALSE;
    if (local.HasDescriptor()) {
      if (item.Name.Length() != local.Name.Length()) return S_FALSE;
    } else if (item.Crc != local.Crc || item.Size != local.Size ||
               (item.PackSize != local.PackSize && local.PackSize != 0xFFFFFFFF)) {
      return S_FALSE;
    }
    item.LocalHeaderSize = local.LocalHeaderSize;
    item.LocalExtraSize = local.LocalExtraSize;
    item.LocalExtra = local.LocalExtra;
    item.FromLocal = true;
    return S_OK;
  } catch (...) {
    return S_FALSE;
  }
}

HRESULT CArchiveReader::VerifyLocalHeaderAndDescriptor(CZipItem &item) {
  if (item.FromLocal) return S_OK;
  try {
    RINOK(VerifyLocalHeader(item));
    if (!item.HasDescriptor()) return S_OK;
    RINOK(Seek(Bounds.Base + item.GetDataPosition() + item.PackSize));
    if (!ReadSignature() || _signature != NSignature::kDataDescriptor) return S_FALSE;
    const UInt32 crc = ReadUInt32();
    const UInt32 packSize = ReadUInt32();
    const UInt32 size = ReadUInt32();
    return (crc == item.Crc && packSize == (UInt32)item.PackSize && size == (UInt32)item.Size) ? S_OK : S_FALSE;
  } catch (...) {
    return S_FALSE;
  }
}

HRESULT CArchiveReader::OpenDataStream(UInt64 position, UInt64 size, ISequentialInStream **stream) {
  *stream = nullptr;
  CLimitedInStream *obj = SfxNew<CLimitedInStream>();
  if (obj == nullptr) return E_OUTOFMEMORY;
  ComPtr<ISequentialInStream> holder = obj;
  UInt64 newPosition = 0;
  // Damaged offsets: no data there. A failed seek is reported rather than read from wherever
  // the stream stands.
  const UInt64 start = Bounds.Base + position;
  if (start < position || start > (UInt64)INT64_MAX) return S_FALSE;
  RINOK(_stream->Seek((Int64)start, STREAM_SEEK_SET, &newPosition));
  _position = newPosition;
  obj->SetStream(_stream);
  obj->Init(size);
  *stream = holder.Detach();
  return S_OK;
}

}  // namespace NZip
}  // namespace NArchive
