/*
 * Parses 7z archive metadata into a CDatabase. CDatabaseReader::Open finds the start header,
 * either at the stream's current position or by scanning forward for the signature. ReadDatabase
 * then loads the next header it points to, first decoding it through CFolderDecoder when it is
 * stored packed. Header records are read through CInByte2, a bounds-checked cursor over bytes in
 * memory, and CStreamSwitch redirects reading into one of the decoded additional streams. Any
 * malformed input throws CInArchiveException, which ReadDatabase turns into S_FALSE.
 * CDatabase::Fill derives per-folder and per-file lookup tables from the parsed vectors.
 */
#include "SevenZipIn.h"

#include "SevenZipDecode.h"
#include "core/Conversions.h"
#include "core/StreamUtils.h"

namespace NArchive {
namespace N7z {

// Every accepted start header must begin with these kSignatureSize bytes, both on the fast path
// and during the scan.
const Byte kSignature[kSignatureSize] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

namespace {

// Single exit for every structural error in this file; ReadDatabase catches the exception and
// reports S_FALSE.
[[noreturn]] void ThrowIncorrect() { throw CInArchiveException(); }

// Little-endian regardless of host byte order: bytes 01 02 03 04 give 0x04030201.
UInt32 GetUi32(const Byte *p) { return p[0] | ((UInt32)p[1] << 8) | ((UInt32)p[2] << 16) | ((UInt32)p[3] << 24); }
UInt64 GetUi64(const Byte *p) { return GetUi32(p) | ((UInt64)GetUi32(p + 4) << 32); }

// Used only by the forward scan. A candidate must match the signature and also carry a correct CRC
// at offset 8 over the 20 bytes from offset 12. Unlike the fast path, an unfinished header is
// never accepted here.
bool TestSignatureCandidate(const Byte *p) {
  for (int i = 0; i < kSignatureSize; i++)
    if (p[i] != kSignature[i]) return false;
  return CrcCalc(p + 12, 20) == GetUi32(p + 8);
}

// A header that was never finished: version given, everything after it zero.
bool IsUnfinishedHeader(const Byte *p) {
  // Every byte from offset 8 to the end of the start header must be zero, while the version bytes
  // at 6 and 7 must not both be zero.
  for (int i = 8; i < (int)kStartHeaderSize; i++)
    if (p[i] != 0) return false;
  return p[6] != 0 || p[7] != 0;
}

// Leaves exactly size zero bytes, so Data() points at writable storage of that length for a
// decoder or a stream read to fill.
void SetZeroSize(CByteVector &v, size_t size) {
  v.Clear();
  v.Reserve((int)size);
  for (size_t i = 0; i < size; i++) v.Add(0);
}

// The largest in-memory header accepted, however well it packs.
constexpr UInt64 kHeaderUnpackLimit = (UInt64)1 << 28;

}  // namespace

// ---- folders

UInt32 CFolderInfo::GetNumInStreams() const {
  // Streams are numbered across the whole folder in coder order, so this sum is one past the last
  // valid in-stream index. GetNumOutStreams does the same for outputs.
  UInt32 n = 0;
  for (int i = 0; i < Coders.Size(); i++) n += Coders[i].NumInStreams;
  return n;
}

UInt32 CFolderInfo::GetNumOutStreams() const {
  UInt32 n = 0;
  for (int i = 0; i < Coders.Size(); i++) n += Coders[i].NumOutStreams;
  return n;
}

// Linear search returning the bind-pair index, or -1 when no bind pair feeds that in stream; the
// next function does the same for out streams.
int CFolderInfo::FindBindPairForInStream(UInt32 inStreamIndex) const {
  for (int i = 0; i < BindPairs.Size(); i++)
    if (BindPairs[i].InIndex == inStreamIndex) return i;
  return -1;
}

int CFolderInfo::FindBindPairForOutStream(UInt32 outStreamIndex) const {
  for (int i = 0; i < BindPairs.Size(); i++)
    if (BindPairs[i].OutIndex == outStreamIndex) return i;
  return -1;
}

// The folder's result is the out stream that no bind pair consumes. For example, with three out
// streams and bind pairs on 0 and 1, it returns UnpackSizes[2]. It returns 0 when every out stream
// is bound or no sizes were read.
UInt64 CFolderInfo::GetUnpackSize() const {
  for (int i = UnpackSizes.Size() - 1; i >= 0; i--)
    if (FindBindPairForOutStream((UInt32)i) < 0) return UnpackSizes[i];
  return 0;
}

// True if any coder in the folder uses the AES method id.
bool CFolderInfo::IsEncrypted() const {
  for (int i = Coders.Size() - 1; i >= 0; i--)
    if (Coders[i].MethodId == k7zAesMethodId) return true;
  return false;
}

// Validates the coder graph. It allows at most 32 coders and 32 bind pairs, lets each in stream be
// fed by at most one bind pair or pack stream, and binds each out stream at most once. No coder
// may depend on itself.
bool CFolderInfo::CheckStructure() const {
  const int kNumCodersMax = 32;
  const int kMaskSize = 32;
  if (Coders.Size() > kNumCodersMax || BindPairs.Size() > kNumCodersMax) return false;
  const UInt32 numIn = GetNumInStreams(), numOut = GetNumOutStreams();
  {
    CBoolVector used;
    for (UInt32 i = 0; i < numIn; i++) used.Add(false);
    for (int i = 0; i < BindPairs.Size(); i++) {
      const UInt32 index = BindPairs[i].InIndex;
      if (index >= numIn || used[(int)index]) return false;
      used[(int)index] = true;
    }
    for (int i = 0; i < PackStreams.Size(); i++) {
      const UInt32 index = PackStreams[i];
      if (index >= numIn || used[(int)index]) return false;
      used[(int)index] = true;
    }
  }
  {
    CBoolVector used;
    for (UInt32 i = 0; i < numOut; i++) used.Add(false);
    for (int i = 0; i < BindPairs.Size(); i++) {
      const UInt32 index = BindPairs[i].OutIndex;
      if (index >= numOut || used[(int)index]) return false;
      used[(int)index] = true;
    }
  }
  // Which coder owns each stream, then the dependency masks closed until nothing changes.
  UInt32 inOwner[kMaskSize * 32], outOwner[kMaskSize * 32];
  // The owner tables hold 32*32 = 1024 entries, so folders with more streams are refused before
  // the tables are filled.
  if (numIn > sizeof(inOwner) / sizeof(inOwner[0]) || numOut > sizeof(outOwner) / sizeof(outOwner[0])) return false;
  {
    UInt32 in = 0, out = 0;
    for (int c = 0; c < Coders.Size(); c++) {
      for (UInt32 j = 0; j < Coders[c].NumInStreams; j++) inOwner[in++] = (UInt32)c;
      for (UInt32 j = 0; j < Coders[c].NumOutStreams; j++) outOwner[out++] = (UInt32)c;
    }
  }
  // Bit d of mask[c] is set when coder c reads an out stream of coder d. The limit of 32 coders
  // keeps every coder index within one UInt32.
  UInt32 mask[kMaskSize] = {};
  for (int i = 0; i < BindPairs.Size(); i++)
    mask[inOwner[BindPairs[i].InIndex]] |= (UInt32)1 << outOwner[BindPairs[i].OutIndex];
  // Repeating the propagation 32 times reaches the transitive closure: afterwards mask[i] holds
  // every coder that i depends on, directly or through others.
  for (int round = 0; round < kMaskSize; round++)
    for (int i = 0; i < kMaskSize; i++)
      for (int j = 0; j < kMaskSize; j++)
        if (((UInt32)1 << j) & mask[i]) mask[i] |= mask[j];
  // A coder found in its own mask is a cycle, for example coder 0 reading from coder 1 while coder
  // 1 reads from coder 0.
  for (int i = 0; i < kMaskSize; i++)
    if (((UInt32)1 << i) & mask[i]) return false;
  return true;
}

// ---- database

void CDatabase::Clear() {
  ArchiveInfo.Clear();
  PackSizes.Clear();
  PackCRCsDefined.Clear();
  PackCRCs.Clear();
  Folders.Clear();
  NumUnpackStreamsVector.Clear();
  Files.Clear();
  CTime.Clear();
  ATime.Clear();
  MTime.Clear();
  StartPos.Clear();
  IsAnti.Clear();
  // Besides the parsed vectors, the size counters and the tables built by Fill are reset too.
  HeadersSize = PhySize = 0;
  FolderStartPackStreamIndex.Clear();
  PackStreamStartPositions.Clear();
  FolderStartFileIndex.Clear();
  FileIndexToFolderIndexMap.Clear();
}

// Solid means at least one folder's output holds more than one file stream.
bool CDatabase::IsSolid() const {
  for (int i = 0; i < NumUnpackStreamsVector.Size(); i++)
    if (NumUnpackStreamsVector[i] > 1) return true;
  return false;
}

// Needs FolderStartPackStreamIndex from Fill. A folder's pack streams are consecutive in
// PackSizes, so a folder starting at 2 with two streams sums PackSizes[2] and PackSizes[3].
UInt64 CDatabase::GetFolderFullPackSize(int folderIndex) const {
  const UInt32 start = FolderStartPackStreamIndex[folderIndex];
  const CFolderInfo &folder = Folders[folderIndex];
  UInt64 size = 0;
  for (int i = 0; i < folder.PackStreams.Size(); i++) size += PackSizes[(int)start + i];
  return size;
}

// Builds the index tables that the parsed vectors imply: each folder's first pack stream, each
// pack stream's offset from the data start, each folder's first file, and each file's folder.
void CDatabase::Fill() {
  FolderStartPackStreamIndex.Clear();
  UInt32 startPack = 0;
  for (int i = 0; i < Folders.Size(); i++) {
    FolderStartPackStreamIndex.Add(startPack);
    startPack += (UInt32)Folders[i].PackStreams.Size();
  }
  // The folders would need more pack streams than sizes were read for.
  if (startPack > (UInt32)PackSizes.Size()) ThrowIncorrect();

  PackStreamStartPositions.Clear();
  UInt64 startPos = 0;
  for (int i = 0; i < PackSizes.Size(); i++) {
    PackStreamStartPositions.Add(startPos);
    // Offsets must stay within 64 bits; a wrapped sum would place later streams before earlier
    // ones.
    if (startPos + PackSizes[i] < startPos) ThrowIncorrect();
    startPos += PackSizes[i];
  }

  FolderStartFileIndex.Clear();
  FileIndexToFolderIndexMap.Clear();
  int folderIndex = 0;
  UInt32 indexInFolder = 0;
  // Trace with NumUnpackStreamsVector {2,1} and files [stream, empty, stream, stream]: the map
  // becomes 0,0,0,1 and FolderStartFileIndex becomes {0,3}. An empty file found between two
  // folders maps to -1, while one found inside a folder takes that folder's index.
  for (int i = 0; i < Files.Size(); i++) {
    const CFileEntry &file = Files[i];
    const bool emptyStream = !file.HasStream;
    if (emptyStream && indexInFolder == 0) {
      FileIndexToFolderIndexMap.Add(-1);
      continue;
    }
    if (indexInFolder == 0) {
      // Folders without streams record this file as their first and are passed over.
      for (;;) {
        // Files hold more streams than the folders provide.
        if (folderIndex >= Folders.Size()) ThrowIncorrect();
        FolderStartFileIndex.Add((UInt32)i);
        if (NumUnpackStreamsVector[folderIndex] != 0) break;
        folderIndex++;
      }
    }
    FileIndexToFolderIndexMap.Add(folderIndex);
    if (emptyStream) continue;
    indexInFolder++;
    if (indexInFolder >= NumUnpackStreamsVector[folderIndex]) {
      folderIndex++;
      indexInFolder = 0;
    }
  }
}

// ---- byte reader

Byte CInByte2::ReadByte() {
  // Each read past the end of the current buffer throws instead of reading outside it.
  if (_pos >= _size) ThrowIncorrect();
  return _buffer[_pos++];
}

void CInByte2::ReadBytes(Byte *data, size_t size) {
  // Comparing size with the remaining bytes, not _pos + size with _size, keeps a huge size from
  // wrapping past the check.
  if (size > _size - _pos) ThrowIncorrect();
  memcpy(data, _buffer + _pos, size);
  _pos += size;
}

void CInByte2::SkipData(UInt64 size) {
  if (size > _size - _pos) ThrowIncorrect();
  _pos += (size_t)size;
}

// Variable-length number: each leading 1 bit of the first byte adds one more little-endian byte,
// and the first byte's remaining low bits become the top bits. Bytes 85 10 give 0x510; a first
// byte below 0x80 is the value itself; 0xFF is followed by a full 8-byte value.
UInt64 CInByte2::ReadNumber() {
  const Byte first = ReadByte();
  Byte mask = 0x80;
  UInt64 value = 0;
  for (int i = 0; i < 8; i++) {
    if ((first & mask) == 0) return value | ((UInt64)(first & (mask - 1)) << (8 * i));
    value |= (UInt64)ReadByte() << (8 * i);
    mask >>= 1;
  }
  return value;
}

// Counts and indices are capped at 0x7FFFFFFF so they stay non-negative after the (int) casts used
// for vector indexing.
UInt32 CInByte2::ReadNum() {
  const UInt64 value = ReadNumber();
  if (value > 0x7FFFFFFF) ThrowIncorrect();
  return (UInt32)value;
}

UInt32 CInByte2::ReadUInt32() {
  if (_size - _pos < 4) ThrowIncorrect();
  const UInt32 v = GetUi32(_buffer + _pos);
  _pos += 4;
  return v;
}

UInt64 CInByte2::ReadUInt64() {
  if (_size - _pos < 8) ThrowIncorrect();
  const UInt64 v = GetUi64(_buffer + _pos);
  _pos += 8;
  return v;
}

// Reads a UTF-16LE string ending in a 00 00 pair at an even offset from the cursor. Bytes 41 00 00
// 00 give "A" and advance _pos by 4. With no terminator in the remaining bytes it throws and _pos
// is unchanged.
void CInByte2::ReadString(UString &s) {
  const Byte *p = _buffer + _pos;
  // Rounded down to an even count so that p[i + 1] stays inside the buffer.
  const size_t rem = (_size - _pos) / 2 * 2;
  size_t i;
  for (i = 0; i < rem; i += 2)
    if (p[i] == 0 && p[i + 1] == 0) break;
  if (i == rem) ThrowIncorrect();
  const int len = (int)(i / 2);
  WChar *dest = s.GetBuffer(len);
  for (int k = 0; k < len; k++) dest[k] = (WChar)(p[k * 2] | (p[k * 2 + 1] << 8));
  dest[len] = 0;
  s.ReleaseBuffer(len);
  _pos += i + 2;
}

// ---- signature

HRESULT CDatabaseReader::FindAndReadSignature(const UInt64 *searchHeaderSizeLimit) {
  // Fast path: the header sits at the current position and either passes its CRC or is an
  // unfinished header. Either way the stream is left just after it.
  RINOK(ReadStreamFalse(_stream, _header, kStartHeaderSize));
  if (memcmp(_header, kSignature, kSignatureSize) == 0 &&
      (CrcCalc(_header + 12, 20) == GetUi32(_header + 8) || IsUnfinishedHeader(_header)))
    return S_OK;

  // Otherwise scan forward through a 64 KiB window. After each pass the last kStartHeaderSize
  // bytes are kept, so a header split across two reads is still tested whole.
  const UInt32 kBufferSize = 1 << 16;
  CByteVector buffer;
  buffer.Reserve((int)kBufferSize);
  Byte *buf = buffer.Data();
  memcpy(buf, _header, kStartHeaderSize);
  UInt32 numPrevBytes = kStartHeaderSize;
  UInt64 curTestPos = _arhiveBeginStreamPosition;
  for (;;) {
    // searchHeaderSizeLimit caps how far past the original start a header may begin; null means
    // the whole stream may be searched.
    if (searchHeaderSizeLimit != nullptr && curTestPos - _arhiveBeginStreamPosition > *searchHeaderSizeLimit)
      return S_FALSE;
    // Reads until the window holds more than a header's worth of bytes, so at least one position
    // can be tested. End of stream means no archive.
    do {
      UInt32 processed = 0;
      RINOK(_stream->Read(buf + numPrevBytes, kBufferSize - numPrevBytes, &processed));
      if (processed == 0) return S_FALSE;
      numPrevBytes += processed;
    } while (numPrevBytes <= kStartHeaderSize);
    const UInt32 numTests = numPrevBytes - kStartHeaderSize;
    for (UInt32 pos = 0; pos < numTests; pos++) {
      if (buf[pos] != '7') continue;
      if (searchHeaderSizeLimit != nullptr && curTestPos + pos - _arhiveBeginStreamPosition > *searchHeaderSizeLimit)
        return S_FALSE;
      // The found position becomes the archive start, and the stream is left just after the
      // header, matching where the fast path leaves it.
      if (TestSignatureCandidate(buf + pos)) {
        memcpy(_header, buf + pos, kStartHeaderSize);
        curTestPos += pos;
        _arhiveBeginStreamPosition = curTestPos;
        return _stream->Seek((Int64)(curTestPos + kStartHeaderSize), STREAM_SEEK_SET, nullptr);
      }
    }
    curTestPos += numTests;
    numPrevBytes -= numTests;
    // The untested tail, exactly kStartHeaderSize bytes, moves to the front; curTestPos keeps
    // tracking the stream offset of buf[0].
    memmove(buf, buf + numTests, numPrevBytes);
  }
}

// The archive is taken to start at the stream's current position, not at zero. The end offset is
// recorded for later range checks and the position is then restored.
HRESULT CDatabaseReader::Open(IInStream *stream, const UInt64 *maxCheckStartPosition) {
  _stream.Release();
  RINOK(stream->Seek(0, STREAM_SEEK_CUR, &_arhiveBeginStreamPosition));
  RINOK(stream->Seek(0, STREAM_SEEK_END, &_fileEndPosition));
  RINOK(stream->Seek((Int64)_arhiveBeginStreamPosition, STREAM_SEEK_SET, nullptr));
  _stream = stream;
  const HRESULT res = FindAndReadSignature(maxCheckStartPosition);
  // A failed Open keeps no stream, so a later ReadDatabase has nothing stale to read.
  if (res != S_OK) _stream.Release();
  return res;
}

// ---- header records

CDatabaseReader::CStreamSwitch::CStreamSwitch(CDatabaseReader &reader, const CObjectVector<CByteVector> *dataVector) {
  if (reader.ReadByte() == 0) return;
  const UInt32 dataIndex = reader.ReadNum();
  if (dataVector == nullptr || (int)dataIndex >= dataVector->Size()) ThrowIncorrect();
  const CByteVector &data = (*dataVector)[(int)dataIndex];
  reader.AddByteStream(data.Data(), (size_t)data.Size());
  _reader = &reader;
}

// Skips every other record by its size until the wanted id appears; reaching kEnd first is an
// error.
void CDatabaseReader::WaitAttribute(UInt64 attribute) {
  for (;;) {
    const UInt64 type = ReadID();
    if (type == attribute) return;
    if (type == NID::kEnd) ThrowIncorrect();
    SkipData();
  }
}

// Counts read from the header must fit in what is left of it: a count is never allowed to
// ask for more items than bytes (or bits, for vectors) that could describe them.
static void CheckCount(UInt64 count, size_t remainingUnits) {
  // For example, a count of 1000 with 10 bytes left throws before anything is reserved for 1000
  // entries.
  if (count > remainingUnits) ThrowIncorrect();
}

// Bits are packed eight to a byte, most significant first: byte 0xA0 with three items gives true,
// false, true.
void CDatabaseReader::ReadBoolVector(int numItems, CBoolVector &v) {
  CheckCount((UInt64)numItems, _inByteBack->GetRem() * 8);
  v.Clear();
  v.Reserve(numItems);
  Byte b = 0, mask = 0;
  for (int i = 0; i < numItems; i++) {
    if (mask == 0) {
      b = ReadByte();
      mask = 0x80;
    }
    v.Add((b & mask) != 0);
    mask >>= 1;
  }
}

// A nonzero first byte means every item is defined and no bit vector follows.
void CDatabaseReader::ReadBoolVector2(int numItems, CBoolVector &v) {
  const Byte allAreDefined = ReadByte();
  if (allAreDefined == 0) {
    ReadBoolVector(numItems, v);
    return;
  }
  v.Clear();
  v.Reserve(numItems);
  for (int i = 0; i < numItems; i++) v.Add(true);
}

// Only defined items have a 4-byte CRC stored; undefined ones get 0 so digests stays aligned with
// the items.
void CDatabaseReader::ReadHashDigests(int numItems, CBoolVector &digestsDefined, CRecordVector<UInt32> &digests) {
  ReadBoolVector2(numItems, digestsDefined);
  digests.Clear();
  digests.Reserve(numItems);
  for (int i = 0; i < numItems; i++) digests.Add(digestsDefined[i] ? _inByteBack->ReadUInt32() : 0);
}

// dataOffset is relative to the end of the start header; callers add StartPositionAfterHeader. The
// size record is required and the CRC record is optional.
void CDatabaseReader::ReadPackInfo(UInt64 &dataOffset, CRecordVector<UInt64> &packSizes,
                                   CBoolVector &packCRCsDefined, CRecordVector<UInt32> &packCRCs) {
  dataOffset = ReadNumber();
  const UInt32 numPackStreams = ReadNum();
  CheckCount(numPackStreams, _inByteBack->GetRem());
  WaitAttribute(NID::kSize);
  packSizes.Clear();
  packSizes.Reserve((int)numPackStreams);
  for (UInt32 i = 0; i < numPackStreams; i++) packSizes.Add(ReadNumber());

  for (;;) {
    const UInt64 type = ReadID();
    if (type == NID::kEnd) break;
    if (type == NID::kCRC) {
      ReadHashDigests((int)numPackStreams, packCRCsDefined, packCRCs);
      continue;
    }
    SkipData();
  }
  // Without a CRC record, the two vectors still get one entry per pack stream so later indexing
  // stays in range.
  if (packCRCsDefined.IsEmpty()) {
    packCRCsDefined.Reserve((int)numPackStreams);
    packCRCs.Reserve((int)numPackStreams);
    for (UInt32 i = 0; i < numPackStreams; i++) {
      packCRCsDefined.Add(false);
      packCRCs.Add(0);
    }
  }
}

// Coder byte layout: the low 4 bits give the id length (at most 8), 0x10 means stream counts
// follow, 0x20 means properties follow, and 0x80 is rejected. The id is big-endian, so bytes 03 01
// 01 give 0x030101.
void CDatabaseReader::GetNextFolderItem(CFolderInfo &folder) {
  const UInt32 numCoders = ReadNum();
  CheckCount(numCoders, _inByteBack->GetRem());
  folder.Coders.Clear();
  folder.Coders.Reserve((int)numCoders);
  UInt32 numInStreams = 0, numOutStreams = 0;
  for (UInt32 i = 0; i < numCoders; i++) {
    CCoderInfo &coder = folder.Coders.AddNew();
    const Byte mainByte = ReadByte();
    if ((mainByte & 0x80) != 0) ThrowIncorrect();  // alternative methods are not supported
    const int idSize = mainByte & 0xF;
    if (idSize > 8) ThrowIncorrect();
    Byte longID[8];
    _inByteBack->ReadBytes(longID, (size_t)idSize);
    UInt64 id = 0;
    for (int j = 0; j < idSize; j++) id |= (UInt64)longID[idSize - 1 - j] << (8 * j);
    coder.MethodId = id;
    if ((mainByte & 0x10) != 0) {
      coder.NumInStreams = ReadNum();
      coder.NumOutStreams = ReadNum();
      // A coder's stream counts are bounded like the coder count: 32 in all is the structure limit.
      if (coder.NumInStreams > 64 || coder.NumOutStreams > 64) ThrowIncorrect();
    } else {
      coder.NumInStreams = coder.NumOutStreams = 1;
    }
    if ((mainByte & 0x20) != 0) {
      const UInt32 propsSize = ReadNum();
      CheckCount(propsSize, _inByteBack->GetRem());
      coder.Props.Clear();
      coder.Props.Reserve((int)propsSize);
      for (UInt32 j = 0; j < propsSize; j++) coder.Props.Add(ReadByte());
    }
    numInStreams += coder.NumInStreams;
    numOutStreams += coder.NumOutStreams;
  }

  // Every out stream but the final one is bound to an input, so a folder with three out streams
  // stores two bind pairs.
  if (numOutStreams == 0) ThrowIncorrect();
  const UInt32 numBindPairs = numOutStreams - 1;
  CheckCount(numBindPairs, _inByteBack->GetRem());
  folder.BindPairs.Clear();
  folder.BindPairs.Reserve((int)numBindPairs);
  for (UInt32 i = 0; i < numBindPairs; i++) {
    CBindPair bp;
    bp.InIndex = ReadNum();
    bp.OutIndex = ReadNum();
    folder.BindPairs.Add(bp);
  }

  // In streams not fed by a bind pair are pack streams; 4 in streams with 3 bind pairs leave 1.
  if (numInStreams < numBindPairs) ThrowIncorrect();
  const UInt32 numPackStreams = numInStreams - numBindPairs;
  folder.PackStreams.Clear();
  folder.PackStreams.Reserve((int)numPackStreams);
  // A single pack stream is not stored: it is implied to be the first in stream that no bind pair
  // feeds.
  if (numPackStreams == 1) {
    UInt32 i;
    for (i = 0; i < numInStreams; i++)
      if (folder.FindBindPairForInStream(i) < 0) break;
    if (i == numInStreams) ThrowIncorrect();
    folder.PackStreams.Add(i);
  } else {
    CheckCount(numPackStreams, _inByteBack->GetRem());
    for (UInt32 i = 0; i < numPackStreams; i++) folder.PackStreams.Add(ReadNum());
  }
}

// Folder definitions may come from an additional stream through the scoped CStreamSwitch, while
// unpack sizes and CRCs are read after that block ends.
void CDatabaseReader::ReadUnpackInfo(const CObjectVector<CByteVector> *dataVector,
                                     CObjectVector<CFolderInfo> &folders) {
  WaitAttribute(NID::kFolder);
  const UInt32 numFolders = ReadNum();
  CheckCount(numFolders, _inByteBack->GetRem());
  {
    CStreamSwitch streamSwitch(*this, dataVector);
    // Checked again against the bytes left in whichever stream is now being read.
    CheckCount(numFolders, _inByteBack->GetRem());
    folders.Clear();
    folders.Reserve((int)numFolders);
    for (UInt32 i = 0; i < numFolders; i++) GetNextFolderItem(folders.AddNew());
  }

  // One size per out stream of each folder, in folder order; GetUnpackSize later picks the unbound
  // one.
  WaitAttribute(NID::kCodersUnpackSize);
  for (UInt32 i = 0; i < numFolders; i++) {
    CFolderInfo &folder = folders[(int)i];
    const UInt32 numOutStreams = folder.GetNumOutStreams();
    CheckCount(numOutStreams, _inByteBack->GetRem());
    folder.UnpackSizes.Clear();
    folder.UnpackSizes.Reserve((int)numOutStreams);
    for (UInt32 j = 0; j < numOutStreams; j++) folder.UnpackSizes.Add(ReadNumber());
  }

  for (;;) {
    const UInt64 type = ReadID();
    if (type == NID::kEnd) return;
    if (type == NID::kCRC) {
      CBoolVector crcsDefined;
      CRecordVector<UInt32> crcs;
      // One optional CRC per folder, stored on the folder itself.
      ReadHashDigests((int)numFolders, crcsDefined, crcs);
      for (UInt32 i = 0; i < numFolders; i++) {
        folders[(int)i].UnpackCRCDefined = crcsDefined[(int)i];
        folders[(int)i].UnpackCRC = crcs[(int)i];
      }
      continue;
    }
    SkipData();
  }
}

// Splits each folder's output into file streams. Sizes are stored for all but the last stream in a
// folder, and the last takes the remainder: a folder of 100 bytes with 3 streams and stored sizes
// 30 and 50 yields 30, 50, 20. Results are appended to the output vectors.
void CDatabaseReader::ReadSubStreamsInfo(const CObjectVector<CFolderInfo> &folders,
                                         CRecordVector<UInt32> &numUnpackStreamsInFolders,
                                         CRecordVector<UInt64> &unpackSizes, CBoolVector &digestsDefined,
                                         CRecordVector<UInt32> &digests) {
  numUnpackStreamsInFolders.Clear();
  numUnpackStreamsInFolders.Reserve(folders.Size());
  UInt64 type;
  for (;;) {
    type = ReadID();
    if (type == NID::kNumUnpackStream) {
      // A repeated record replaces the counts: one per folder, never more.
      numUnpackStreamsInFolders.Clear();
      UInt64 total = 0;
      for (int i = 0; i < folders.Size(); i++) {
        const UInt32 n = ReadNum();
        total += n;
        numUnpackStreamsInFolders.Add(n);
      }
      // Every stream but the last of each folder takes at least one byte of sizes later.
      CheckCount(total, _inByteBack->GetRem() + (size_t)folders.Size());
      continue;
    }
    // The id that stopped the loop is kept in type and decides the next phase.
    if (type == NID::kCRC || type == NID::kSize || type == NID::kEnd) break;
    SkipData();
  }

  // With no count record, each folder holds one stream.
  if (numUnpackStreamsInFolders.IsEmpty())
    for (int i = 0; i < folders.Size(); i++) numUnpackStreamsInFolders.Add(1);

  for (int i = 0; i < numUnpackStreamsInFolders.Size(); i++) {
    const UInt32 numSubstreams = numUnpackStreamsInFolders[i];
    if (numSubstreams == 0) continue;
    UInt64 sum = 0;
    if (type == NID::kSize)
      for (UInt32 j = 1; j < numSubstreams; j++) {
        const UInt64 size = ReadNumber();
        unpackSizes.Add(size);
        sum += size;
        if (sum < size) ThrowIncorrect();
      }
    else if (numSubstreams > 1)
      ThrowIncorrect();
    const UInt64 folderSize = folders[i].GetUnpackSize();
    // Stored sizes larger than the folder's output would leave a negative remainder.
    if (sum > folderSize) ThrowIncorrect();
    unpackSizes.Add(folderSize - sum);
  }
  if (type == NID::kSize) type = ReadID();

  // A folder with a single stream and its own CRC reuses it, while every other stream needs a
  // stored digest. With counts {1,3} and a CRC on folder 0, numDigests is 3 and numDigestsTotal is
  // 4.
  int numDigests = 0, numDigestsTotal = 0;
  for (int i = 0; i < folders.Size(); i++) {
    const UInt32 numSubstreams = numUnpackStreamsInFolders[i];
    if (numSubstreams != 1 || !folders[i].UnpackCRCDefined) numDigests += (int)numSubstreams;
    numDigestsTotal += (int)numSubstreams;
  }

  // A CRC record merges folder and stored digests in stream order. At kEnd with no CRC record,
  // every stream is marked undefined. Other records are skipped.
  for (;;) {
    if (type == NID::kCRC) {
      CBoolVector digestsDefined2;
      CRecordVector<UInt32> digests2;
      ReadHashDigests(numDigests, digestsDefined2, digests2);
      int digestIndex = 0;
      for (int i = 0; i < folders.Size(); i++) {
        const UInt32 numSubstreams = numUnpackStreamsInFolders[i];
        const CFolderInfo &folder = folders[i];
        if (numSubstreams == 1 && folder.UnpackCRCDefined) {
          digestsDefined.Add(true);
          digests.Add(folder.UnpackCRC);
        } else {
          for (UInt32 j = 0; j < numSubstreams; j++, digestIndex++) {
            digestsDefined.Add(digestsDefined2[digestIndex]);
            digests.Add(digests2[digestIndex]);
          }
        }
      }
    } else if (type == NID::kEnd) {
      if (digestsDefined.IsEmpty())
        for (int i = 0; i < numDigestsTotal; i++) {
          digestsDefined.Add(false);
          digests.Add(0);
        }
      return;
    } else {
      SkipData();
    }
    type = ReadID();
  }
}

// Dispatches sections until kEnd. An unknown id here is an error rather than skipped, and
// substream info depends on the folders that unpack info has already read.
void CDatabaseReader::ReadStreamsInfo(const CObjectVector<CByteVector> *dataVector, UInt64 &dataOffset,
                                      CRecordVector<UInt64> &packSizes, CBoolVector &packCRCsDefined,
                                      CRecordVector<UInt32> &packCRCs, CObjectVector<CFolderInfo> &folders,
                                      CRecordVector<UInt32> &numUnpackStreamsInFolders,
                                      CRecordVector<UInt64> &unpackSizes, CBoolVector &digestsDefined,
                                      CRecordVector<UInt32> &digests) {
  for (;;) {
    switch (ReadID()) {
      case NID::kEnd:
        return;
      case NID::kPackInfo:
        ReadPackInfo(dataOffset, packSizes, packCRCsDefined, packCRCs);
        break;
      case NID::kUnpackInfo:
        ReadUnpackInfo(dataVector, folders);
        break;
      case NID::kSubStreamsInfo:
        ReadSubStreamsInfo(folders, numUnpackStreamsInFolders, unpackSizes, digestsDefined, digests);
        break;
      default:
        ThrowIncorrect();
    }
  }
}

// The defined flags are always inline, while the 8-byte little-endian values may come from a
// switched stream; undefined files get 0.
void CDatabaseReader::ReadTimes(const CObjectVector<CByteVector> &dataVector, CUInt64DefVector &v, int numFiles) {
  ReadBoolVector2(numFiles, v.Defs);
  CStreamSwitch streamSwitch(*this, &dataVector);
  v.Values.Clear();
  v.Values.Reserve(numFiles);
  for (int i = 0; i < numFiles; i++) v.Values.Add(v.Defs[i] ? _inByteBack->ReadUInt64() : 0);
}

// Decodes every folder described by an inline streams record into its own buffer appended to
// dataVector. The record may not reference other decoded streams (nullptr). Folders use
// consecutive pack streams laid out from baseOffset + dataOffset.
HRESULT CDatabaseReader::ReadAndDecodePackedStreams(UInt64 baseOffset, UInt64 &dataOffset,
                                                    CObjectVector<CByteVector> &dataVector,
                                                    ICryptoGetTextPassword *getTextPassword,
                                                    bool &passwordIsDefined) {
  CRecordVector<UInt64> packSizes;
  CBoolVector packCRCsDefined;
  CRecordVector<UInt32> packCRCs;
  CObjectVector<CFolderInfo> folders;
  CRecordVector<UInt32> numUnpackStreamsInFolders;
  CRecordVector<UInt64> unpackSizes;
  CBoolVector digestsDefined;
  CRecordVector<UInt32> digests;
  ReadStreamsInfo(nullptr, dataOffset, packSizes, packCRCsDefined, packCRCs, folders, numUnpackStreamsInFolders,
                  unpackSizes, digestsDefined, digests);

  CFolderDecoder decoder;
  UInt64 dataStartPos = baseOffset + dataOffset;
  int packIndex = 0;
  for (int i = 0; i < folders.Size(); i++) {
    const CFolderInfo &folder = folders[i];
    // The folder's packed bytes must lie in the file, and its output must be a size that the
    // header could plausibly need, before anything is allocated for it.
    if (packIndex + folder.PackStreams.Size() > packSizes.Size()) ThrowIncorrect();
    UInt64 packTotal = 0;
    for (int j = 0; j < folder.PackStreams.Size(); j++) {
      packTotal += packSizes[packIndex + j];
      if (packTotal < packSizes[packIndex + j]) ThrowIncorrect();
    }
    // The packed bytes must lie between the data start and the file end.
    if (dataStartPos > _fileEndPosition || packTotal > _fileEndPosition - dataStartPos) ThrowIncorrect();
    const UInt64 unpackSize64 = folder.GetUnpackSize();
    // Output size is capped absolutely and relative to the input. For example, 1024 packed bytes
    // allow at most 1024*1024 + 2^20 = 2 MiB, and no folder may reach 2^28 bytes.
    if (unpackSize64 >= kHeaderUnpackLimit) ThrowIncorrect();
    if (unpackSize64 > packTotal * 1024 + (1 << 20)) ThrowIncorrect();
    CByteVector &data = dataVector.AddNew();
    SetZeroSize(data, (size_t)unpackSize64);
    ComPtr<CBufferOutStream> out = new CBufferOutStream(data.Data(), (size_t)unpackSize64);
    // Any result other than S_OK, S_FALSE included, is returned unchanged.
    const HRESULT result = decoder.Decode(_stream, dataStartPos, &packSizes[packIndex], folder, out, nullptr,
                                          getTextPassword, passwordIsDefined, false, 1);
    if (result != S_OK) return result;
    // The decoder must fill the buffer exactly, and when the folder has a CRC the data must match
    // it.
    if (out->GetPos() != unpackSize64) ThrowIncorrect();
    if (folder.UnpackCRCDefined && CrcCalc(data.Data(), (size_t)unpackSize64) != folder.UnpackCRC)
      ThrowIncorrect();
    for (int j = 0; j < folder.PackStreams.Size(); j++) dataStartPos += packSizes[packIndex++];
    // Packed bytes read are summed so ReadDatabase2 can add them to HeadersSize.
    _decodedPackSize += packTotal;
  }
  return S_OK;
}

// Records come in a fixed order, each optional: archive properties (skipped), additional streams,
// main streams info, then files info.
HRESULT CDatabaseReader::ReadHeader(CDatabase &db, ICryptoGetTextPassword *getTextPassword, bool &passwordIsDefined) {
  UInt64 type = ReadID();
  if (type == NID::kArchiveProperties) {
    for (;;) {
      if (ReadID() == NID::kEnd) break;
      SkipData();
    }
    type = ReadID();
  }

  CObjectVector<CByteVector> dataVector;
  if (type == NID::kAdditionalStreamsInfo) {
    const HRESULT result = ReadAndDecodePackedStreams(db.ArchiveInfo.StartPositionAfterHeader,
                                                      db.ArchiveInfo.DataStartPosition2, dataVector, getTextPassword,
                                                      passwordIsDefined);
    RINOK(result);
    // Turns the relative offset into an absolute stream position; the same is done for
    // DataStartPosition below.
    db.ArchiveInfo.DataStartPosition2 += db.ArchiveInfo.StartPositionAfterHeader;
    type = ReadID();
  }

  CRecordVector<UInt64> unpackSizes;
  CBoolVector digestsDefined;
  CRecordVector<UInt32> digests;
  if (type == NID::kMainStreamsInfo) {
    ReadStreamsInfo(&dataVector, db.ArchiveInfo.DataStartPosition, db.PackSizes, db.PackCRCsDefined, db.PackCRCs,
                    db.Folders, db.NumUnpackStreamsVector, unpackSizes, digestsDefined, digests);
    db.ArchiveInfo.DataStartPosition += db.ArchiveInfo.StartPositionAfterHeader;
    // Without a substreams record, each folder holds one file whose size and CRC are the folder's
    // own.
    if (db.NumUnpackStreamsVector.IsEmpty())
      for (int i = 0; i < db.Folders.Size(); i++) {
        db.NumUnpackStreamsVector.Add(1);
        unpackSizes.Add(db.Folders[i].GetUnpackSize());
        digestsDefined.Add(db.Folders[i].UnpackCRCDefined);
        digests.Add(db.Folders[i].UnpackCRC);
      }
    if (db.NumUnpackStreamsVector.Size() != db.Folders.Size()) ThrowIncorrect();
    type = ReadID();
  } else {
    for (int i = 0; i < db.Folders.Size(); i++) {
      db.NumUnpackStreamsVector.Add(1);
      const CFolderInfo &folder = db.Folders[i];
      unpackSizes.Add(folder.GetUnpackSize());
      digestsDefined.Add(folder.UnpackCRCDefined);
      digests.Add(folder.UnpackCRC);
    }
  }

  db.Files.Clear();
  // Without a files record the archive lists no files.
  if (type == NID::kEnd) return S_OK;
  if (type != NID::kFilesInfo) ThrowIncorrect();

  const UInt32 numFiles = ReadNum();
  // A file is either a stream or a bit of the empty-stream vector.
  CheckCount(numFiles, _inByteBack->GetRem() * 8 + (size_t)unpackSizes.Size());
  db.Files.Reserve((int)numFiles);
  for (UInt32 i = 0; i < numFiles; i++) db.Files.AddNew();

  CBoolVector emptyStreamVector, emptyFileVector, antiFileVector;
  // Every file is assumed to have a stream until a kEmptyStream record says otherwise.
  for (UInt32 i = 0; i < numFiles; i++) emptyStreamVector.Add(false);
  int numEmptyStreams = 0;

  for (;;) {
    const UInt64 propType = ReadID();
    if (propType == NID::kEnd) break;
    // Each property record carries its size, which must fit in the bytes left.
    const UInt64 size = ReadNumber();
    if (size > _inByteBack->GetRem()) ThrowIncorrect();
    const size_t posBefore = _inByteBack->GetPos();
    bool isKnownType = true;
    // Ids above 2^30 are never dispatched; they are skipped by size below.
    if (propType > ((UInt32)1 << 30)) {
      isKnownType = false;
    } else {
      switch ((UInt32)propType) {
        case NID::kName: {
          CStreamSwitch streamSwitch(*this, &dataVector);
          // One string per file, stored back to back.
          for (int i = 0; i < db.Files.Size(); i++) _inByteBack->ReadString(db.Files[i].Name);
          break;
        }
        case NID::kWinAttributes: {
          CBoolVector defined;
          ReadBoolVector2(db.Files.Size(), defined);
          CStreamSwitch streamSwitch(*this, &dataVector);
          for (int i = 0; i < (int)numFiles; i++) {
            CFileEntry &file = db.Files[i];
            file.AttribDefined = defined[i];
            if (file.AttribDefined) file.Attrib = _inByteBack->ReadUInt32();
          }
          break;
        }
        // Resets the empty-file and anti flags to one entry per empty-stream file. A kEmptyFile or
        // kAnti record is therefore indexed by empty-stream file rather than by file, and its
        // count comes from the last kEmptyStream read.
        case NID::kEmptyStream: {
          ReadBoolVector((int)numFiles, emptyStreamVector);
          numEmptyStreams = 0;
          for (UInt32 i = 0; i < numFiles; i++)
            if (emptyStreamVector[(int)i]) numEmptyStreams++;
          emptyFileVector.Clear();
          antiFileVector.Clear();
          for (int i = 0; i < numEmptyStreams; i++) {
            emptyFileVector.Add(false);
            antiFileVector.Add(false);
          }
          break;
        }
        case NID::kEmptyFile:
          ReadBoolVector(numEmptyStreams, emptyFileVector);
          break;
        case NID::kAnti:
          ReadBoolVector(numEmptyStreams, antiFileVector);
          break;
        case NID::kStartPos:
          ReadTimes(dataVector, db.StartPos, (int)numFiles);
          break;
        case NID::kCTime:
          ReadTimes(dataVector, db.CTime, (int)numFiles);
          break;
        case NID::kATime:
          ReadTimes(dataVector, db.ATime, (int)numFiles);
          break;
        case NID::kMTime:
          ReadTimes(dataVector, db.MTime, (int)numFiles);
          break;
        // Padding must be all zero and is not listed as a property.
        case NID::kDummy:
          for (UInt64 j = 0; j < size; j++)
            if (ReadByte() != 0) ThrowIncorrect();
          isKnownType = false;
          break;
        default:
          _inByteBack->SkipData(size);
          isKnownType = false;
      }
    }
    if (isKnownType) {
      db.ArchiveInfo.FileInfoPopIDs.Add(propType);
      // From version 0.3 on, a known record must consume exactly its declared size. The major
      // version is always 0 here, so this tests minor > 2.
      if (db.ArchiveInfo.VersionMajor > 0 || db.ArchiveInfo.VersionMinor > 2)
        if (_inByteBack->GetPos() - posBefore != size) ThrowIncorrect();
    } else if (propType > ((UInt32)1 << 30)) {
      _inByteBack->SkipData(size);
    }
  }

  // Listing order of the file properties: sizes, packed sizes and CRCs before the ones met.
  CRecordVector<UInt64> met;
  // kSize always comes first in the listing, then packed size and CRC when present, then the ids
  // in the order they were met.
  met += db.ArchiveInfo.FileInfoPopIDs;
  db.ArchiveInfo.FileInfoPopIDs.Clear();
  db.ArchiveInfo.FileInfoPopIDs.Add(NID::kSize);
  if (!db.PackSizes.IsEmpty()) db.ArchiveInfo.FileInfoPopIDs.Add(NID::kPackInfo);
  if (numFiles > 0 && !digests.IsEmpty()) db.ArchiveInfo.FileInfoPopIDs.Add(NID::kCRC);
  db.ArchiveInfo.FileInfoPopIDs += met;

  int emptyFileIndex = 0, sizeIndex = 0;
  bool anyAnti = false;
  // Stream files take the next unpack size and digest in order, while empty-stream files take the
  // next empty-file and anti flags. With emptyStream {0,1,0} and emptyFile {1}, file 0 gets
  // unpackSizes[0], file 1 is an empty regular file, and file 2 gets unpackSizes[1].
  for (UInt32 i = 0; i < numFiles; i++) {
    CFileEntry &file = db.Files[(int)i];
    bool isAnti;
    file.HasStream = !emptyStreamVector[(int)i];
    if (file.HasStream) {
      if (sizeIndex >= unpackSizes.Size()) ThrowIncorrect();
      file.IsDir = false;
      isAnti = false;
      file.Size = unpackSizes[sizeIndex];
      file.Crc = sizeIndex < digests.Size() ? digests[sizeIndex] : 0;
      file.CrcDefined = sizeIndex < digestsDefined.Size() && digestsDefined[sizeIndex];
      sizeIndex++;
    } else {
      file.IsDir = !emptyFileVector[emptyFileIndex];
      isAnti = antiFileVector[emptyFileIndex];
      emptyFileIndex++;
      file.Size = 0;
      file.CrcDefined = false;
    }
    db.IsAnti.Add(isAnti);
    anyAnti |= isAnti;
  }
  // IsAnti stays empty unless at least one file is an anti item.
  if (!anyAnti) db.IsAnti.Clear();
  return S_OK;
}

// Start header fields: version at bytes 6 and 7, CRC of bytes 12..31 at 8, next header offset at
// 12, size at 20, and its CRC at 28. Only major version 0 is accepted.
HRESULT CDatabaseReader::ReadDatabase2(CDatabase &db, ICryptoGetTextPassword *getTextPassword,
                                       bool &passwordIsDefined) {
  db.Clear();
  db.ArchiveInfo.StartPosition = _arhiveBeginStreamPosition;
  db.ArchiveInfo.VersionMajor = _header[6];
  db.ArchiveInfo.VersionMinor = _header[7];
  if (db.ArchiveInfo.VersionMajor != 0) ThrowIncorrect();

  UInt32 crcFromArchive = GetUi32(_header + 8);
  UInt64 nextHeaderOffset = GetUi64(_header + 12);
  UInt64 nextHeaderSize = GetUi64(_header + 20);
  UInt32 nextHeaderCRC = GetUi32(_header + 28);
  db.ArchiveInfo.StartPositionAfterHeader = _arhiveBeginStreamPosition + kStartHeaderSize;

  bool checkCrc = true;
  // All four fields zero marks an unfinished archive, whose header is searched for in the file's
  // tail.
  if (crcFromArchive == 0 && nextHeaderOffset == 0 && nextHeaderSize == 0 && nextHeaderCRC == 0) {
    // An unfinished archive: look for its header near the end of the file.
    const UInt64 cur = db.ArchiveInfo.StartPositionAfterHeader;
    if (cur > _fileEndPosition) return S_FALSE;
    const UInt64 kCheckSize = 500;
    const UInt64 checkSize = (_fileEndPosition - cur < kCheckSize) ? _fileEndPosition - cur : kCheckSize;
    if (checkSize < 3) return S_FALSE;
    Byte buf[kCheckSize];
    const UInt64 tailStart = _fileEndPosition - checkSize;
    RINOK(_stream->Seek((Int64)tailStart, STREAM_SEEK_SET, nullptr));
    RINOK(ReadStreamFalse(_stream, buf, (size_t)checkSize));
    int i;
    // Scans back through the last 500 bytes at most for the last occurrence of either two-byte
    // marker. Everything from there to the end is taken as the header, with no CRC check: a match
    // at i = 480 in a 500-byte tail gives size 20.
    for (i = (int)checkSize - 2; i >= 0; i--)
      if ((buf[i] == 0x17 && buf[i + 1] == 0x06) || (buf[i] == 0x01 && buf[i + 1] == 0x04)) break;
    if (i < 0) return S_FALSE;
    nextHeaderSize = checkSize - (UInt64)i;
    nextHeaderOffset = tailStart + (UInt64)i - cur;
    checkCrc = false;
  } else if (CrcCalc(_header + 12, 20) != crcFromArchive) {
    ThrowIncorrect();
  }

  db.ArchiveInfo.DataStartPosition = db.ArchiveInfo.StartPositionAfterHeader;
  db.PhySize = kStartHeaderSize;
  // No next header means an empty archive, which is reported as S_OK.
  if (nextHeaderSize == 0) return S_OK;
  // The header size must fit in 32 bits, and an offset with its top bit set is refused.
  if (nextHeaderSize >= ((UInt64)1 << 32) || (Int64)nextHeaderOffset < 0) return S_FALSE;
  // The header must lie inside the file before its buffer is allocated.
  const UInt64 headerStart = db.ArchiveInfo.StartPositionAfterHeader + nextHeaderOffset;
  // The first test catches the sum wrapping past 2^64; the others keep the header inside the file.
  if (headerStart < nextHeaderOffset || headerStart > _fileEndPosition ||
      nextHeaderSize > _fileEndPosition - headerStart)
    return S_FALSE;

  RINOK(_stream->Seek((Int64)headerStart, STREAM_SEEK_SET, nullptr));
  CByteVector buffer2;
  SetZeroSize(buffer2, (size_t)nextHeaderSize);
  RINOK(ReadStreamFalse(_stream, buffer2.Data(), (size_t)nextHeaderSize));
  db.HeadersSize += kStartHeaderSize + nextHeaderSize;
  // Physical size runs from the start header through the end of the next header.
  db.PhySize = kStartHeaderSize + nextHeaderOffset + nextHeaderSize;
  if (checkCrc && CrcCalc(buffer2.Data(), (size_t)nextHeaderSize) != nextHeaderCRC) ThrowIncorrect();

  CByteVector decoded;
  AddByteStream(buffer2.Data(), (size_t)nextHeaderSize);
  UInt64 type = ReadID();
  // An encoded header must decode to exactly one buffer that itself starts with kHeader; decoding
  // to nothing yields an archive with no files.
  if (type != NID::kHeader) {
    if (type != NID::kEncodedHeader) ThrowIncorrect();
    CObjectVector<CByteVector> dataVector;
    UInt64 dataOffset = 0;
    _decodedPackSize = 0;
    const HRESULT result = ReadAndDecodePackedStreams(db.ArchiveInfo.StartPositionAfterHeader, dataOffset,
                                                      dataVector, getTextPassword, passwordIsDefined);
    RINOK(result);
    db.HeadersSize += _decodedPackSize;
    if (dataVector.IsEmpty()) return S_OK;
    if (dataVector.Size() > 1) ThrowIncorrect();
    // decoded, which AddByteStream reads from, is declared at function scope, so it lives through
    // ReadHeader.
    decoded = dataVector[0];
    // The cursor over the raw header bytes is dropped before the decoded bytes are read.
    DeleteByteStream();
    AddByteStream(decoded.Data(), (size_t)decoded.Size());
    if (ReadID() != NID::kHeader) ThrowIncorrect();
  }
  return ReadHeader(db, getTextPassword, passwordIsDefined);
}

HRESULT CDatabaseReader::ReadDatabase(CDatabase &db, ICryptoGetTextPassword *getTextPassword,
                                      bool &passwordIsDefined) {
  HRESULT result;
  // On both paths the byte-stream stack is cleared afterwards, so no cursor keeps pointing into
  // the local buffers of ReadDatabase2.
  try {
    result = ReadDatabase2(db, getTextPassword, passwordIsDefined);
  } catch (const CInArchiveException &) {
    result = S_FALSE;
  }
  _inByteVector.Clear();
  _inByteBack = nullptr;
  return result;
}

}  // namespace N7z
}  // namespace NArchive
