/*
 * Writes a new zip archive from a list of update items, each either an old item copied byte for
 * byte from the open archive or new data pulled from the callback. UpdateItems reads every item's
 * properties, fills in the level's defaults in CCompressionParams and takes any password. New
 * files are then compressed on the calling thread, or on CThreadPool workers that put their output
 * into CPackedStream blocks taken from a shared CPackPool. The calling thread writes items
 * strictly in list order through COutArchive, which tracks offsets, and ends with the central
 * directory. After each item it hands back the item's memory and advances NumWritten in both
 * pools, which lets workers go on.
 */
#include "ZipWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../CodecRegistry.h"
#include "../Conversions.h"
#include "../ExceptionResult.h"
#include "../PropValue.h"
#include "../SfxOs.h"
#include "../StreamUtils.h"
#include "CacheOutStream.h"
#include "Deflate64Encoder.h"
#include "LibraryEncoders.h"
#include "LzmaEncoder.h"
#include "MemBlocks.h"
#include "PpmdZipEncoder.h"
#include "ZipEncryption.h"

namespace NArchive {
namespace NZip {

namespace {

// Upper bound on the NumThreads setting before any division among coders.
constexpr UInt32 kMaxThreads = 1024;
constexpr Byte kMadeByVersion = 63;
constexpr Byte kMadeByHost = 0;
// A size or offset at or above this value goes into a Zip64 field, and the 32-bit field then holds
// this value itself.
constexpr UInt32 kZip64Limit = 0xFFFFFFFF;

constexpr size_t kPackBlockSize = 1 << 16;

// The 64 KiB blocks that compressed items wait in until they are written: a bounded pool shared
// by the compressing threads. The item written next never waits for a block (it takes one from
// the heap when the pool is empty), so the items before any waiting one can always be written.
struct CPackPool {
  CSfxCriticalSection Section;
  CSfxCondition Changed;
  CPageBlock Blocks{kPackBlockSize};
  int NumWritten = 0;  // the item written next
  bool Stop = false;

  // Halves the request on each failure, for example 2048, 1024, 512 and so on; reaching 0 leaves
  // the pool empty, so every item either waits until it is next or uses the heap.
  void Allocate(size_t numBlocks) {
    while (numBlocks != 0 && !Blocks.AllocateSpace(numBlocks)) numBlocks /= 2;
  }
  // Null only when the run stops.
  void *Take(int job, bool &fromPool) {
    {
      CSfxLock lock(Section);
      for (;;) {
        // The pool is tried first, then the stop flag; job <= NumWritten means this item is the
        // next one to be written, so it leaves the lock and uses the heap instead of waiting on
        // blocks that only later items hold.
        void *block = Blocks.AllocateBlock();
        fromPool = block != nullptr;
        if (fromPool) return block;
        if (Stop) return nullptr;
        if (job <= NumWritten) break;
        Changed.Wait(Section);
      }
    }
    return malloc(kPackBlockSize);
  }
  // The broadcast wakes every Take waiting for a block.
  void Give(void *block) {
    CSfxLock lock(Section);
    Blocks.FreeBlock(block);
    Changed.Broadcast();
  }
  // Called by the writer after each item and by the stop guard; a waiting Take rechecks both the
  // new NumWritten and Stop.
  void Set(int numWritten, bool stop) {
    CSfxLock lock(Section);
    NumWritten = numWritten;
    Stop = stop;
    Changed.Broadcast();
  }
};

// An item's packed bytes in blocks, from the pool or (with none, or for the item written next)
// from the heap, with the encryption header and authentication code beside them.
class CPackedStream : public ISequentialOutStream, public CUnknownImp {
  CPackPool *_pool;
  int _job;
  CRecordVector<Byte *> _blocks;
  CBoolVector _fromPool;

 public:
  UInt64 Size = 0;
  // Big enough for ZipCrypto's 12-byte header or an AES salt and its 2-byte verifier.
  Byte Prefix[18];
  UInt32 PrefixSize = 0;
  Byte Suffix[NCrypto::NWzAes::kMacSize];
  UInt32 SuffixSize = 0;

  SFX_UNKNOWN_IMP1(ISequentialOutStream)
  CPackedStream(CPackPool *pool, int job) : _pool(pool), _job(job) {}
  // Pool blocks go back through Give, which wakes waiting writers; heap blocks are freed.
  virtual ~CPackedStream() {
    for (int i = 0; i < _blocks.Size(); i++) {
      if (_fromPool[i]) _pool->Give(_blocks[i]);
      else free(_blocks[i]);
    }
  }
  // The byte count written to the archive: header, packed data and authentication code.
  UInt64 PackSize() const { return PrefixSize + Size + SuffixSize; }
  HRESULT Write(const void *data, UInt32 size, UInt32 *processed) override {
    if (processed != nullptr) *processed = 0;
    while (size != 0) {
      size_t pos = (size_t)(Size % kPackBlockSize);
      // A new block is taken only when the previous one is full and more bytes arrive: at Size
      // 65536 with one block, pos is 0 and 65536 / 65536 equals 1, so a second block is added.
      if (pos == 0 && Size / kPackBlockSize == (UInt64)_blocks.Size()) {
        bool fromPool = false;
        void *block = _pool != nullptr ? _pool->Take(_job, fromPool) : malloc(kPackBlockSize);
        // A null block from a pool means the run is stopping, reported as E_ABORT.
        if (block == nullptr) return _pool != nullptr ? E_ABORT : E_OUTOFMEMORY;
        _blocks.Add((Byte *)block);
        _fromPool.Add(fromPool);
      }
      const UInt32 n = (UInt32)std::min<size_t>(size, kPackBlockSize - pos);
      memcpy(_blocks.Back() + pos, data, n);
      data = (const Byte *)data + n;
      size -= n;
      Size += n;
      if (processed != nullptr) *processed += n;
    }
    return S_OK;
  }
  // The last span is partial: 70000 bytes give spans of 65536 and 4464; no data gives no spans.
  template <class F>
  void ForEachSpan(F f) {
    for (int i = 0; i < _blocks.Size(); i++) {
      const UInt64 start = (UInt64)i * kPackBlockSize;
      f(_blocks[i], (size_t)std::min<UInt64>(kPackBlockSize, Size - start));
    }
  }
};

// One entry per client index; with NewData off, the entry stands for an old item copied from the
// open archive.
struct CUpdateItem {
  bool NewData = false;
  bool NewProps = false;
  UInt32 IndexInArchive = 0;
  UInt32 IndexInClient = 0;
  AString Name;
  bool Utf8 = false;
  bool IsDir = false;
  UInt32 Attrib = 0;
  UInt32 DosTime = 0;
  bool NtfsTimes = false;
  FILETIME Times[3] = {};  // modification, access, creation
  UInt64 Size = 0;
};

// What one new item became: its packed bytes (with any encryption header and code) and fields.
struct CCompressedItem {
  ComPtr<ISequentialOutStream> Holder;
  // Kept alive by Holder; set to null once the item has been written.
  CPackedStream *Packed = nullptr;
  UInt32 Crc = 0;
  UInt64 Size = 0;
  UInt16 Method = 0;
  UInt16 Flags = 0;
  bool Aes = false;
  // The compression method, kept because Method becomes the AES method when AES is used.
  UInt16 RealMethod = 0;
  // Set when the callback gave no stream; such an item is left out of the archive entirely, with
  // no header.
  bool Skipped = false;
  HRESULT Result = S_OK;
};

// The item record that goes into the central directory.
struct COutItem {
  AString Name;
  UInt16 Flags = 0;
  UInt16 Method = 0;
  UInt32 DosTime = 0;
  UInt32 Crc = 0;
  UInt64 PackSize = 0;
  UInt64 Size = 0;
  UInt32 Attrib = 0;
  UInt16 InternalAttrib = 0;
  Byte MadeByVersion = kMadeByVersion;
  Byte MadeByHost = kMadeByHost;
  Byte ExtractVersion = 20;
  UInt64 LocalHeaderPos = 0;
  bool NtfsTimes = false;
  FILETIME Times[3] = {};
  CExtraFieldList Extra;  // the central block's other fields
  CByteVector Comment;
};

// Builds headers little-endian: U32(0x12345678) appends 78 56 34 12.
class CBytes {
 public:
  CByteVector V;
  void B(Byte b) { V.Add(b); }
  void U16(UInt32 v) {
    B((Byte)v);
    B((Byte)(v >> 8));
  }
  void U32(UInt32 v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void U64(UInt64 v) {
    U32((UInt32)v);
    U32((UInt32)(v >> 32));
  }
  void Bytes(const void *p, size_t n) {
    for (size_t i = 0; i < n; i++) B(((const Byte *)p)[i]);
  }
};

// Output with its position, so offsets are known without asking the stream.
class COutArchive {
  ComPtr<ISeekOutStream> _stream;

 public:
  UInt64 Position = 0;
  // Position starts at the stream's current offset, so recorded offsets are those of the output
  // stream.
  HRESULT Init(ISeekOutStream *stream) {
    _stream = stream;
    return stream->Seek(0, STREAM_SEEK_CUR, &Position);
  }
  HRESULT Write(const void *data, size_t size) {
    RINOK(WriteStream(_stream, data, size));
    Position += size;
    return S_OK;
  }
  HRESULT Write(const CBytes &b) { return Write(b.V.Data(), (size_t)b.V.Size()); }
  ISequentialOutStream *Stream() { return _stream; }
};

// Records the item's offset before writing, and may raise ExtractVersion, which the central record
// then also uses.
HRESULT WriteLocalHeader(COutArchive &out, COutItem &item, const CExtraFieldList &localExtra) {
  item.LocalHeaderPos = out.Position;
  // With Zip64 both 32-bit size fields get the marker, and the extra field carries both 8-byte
  // values.
  const bool zip64 = item.Size >= kZip64Limit || item.PackSize >= kZip64Limit;
  if (zip64 && item.ExtractVersion < 45) item.ExtractVersion = 45;
  CBytes b;
  b.U32(NSignature::kLocalFileHeader);
  b.B(item.ExtractVersion);
  b.B(0);
  b.U16(item.Flags);
  b.U16(item.Method);
  b.U32(item.DosTime);
  b.U32(item.Crc);
  b.U32(zip64 ? kZip64Limit : (UInt32)item.PackSize);
  b.U32(zip64 ? kZip64Limit : (UInt32)item.Size);
  b.U16((UInt32)item.Name.Length());
  // 20 = 4 bytes of id and length plus 16 bytes for the two sizes.
  UInt32 extraSize = zip64 ? 20 : 0;
  for (int i = 0; i < localExtra.Fields.Size(); i++) extraSize += 4 + (UInt32)localExtra.Fields[i].Data.Size();
  // The extra length is a 16-bit field, so a larger total fails with E_FAIL.
  if (extraSize > 0xFFFF) return E_FAIL;
  b.U16(extraSize);
  b.Bytes(item.Name.Ptr(), (size_t)item.Name.Length());
  if (zip64) {
    b.U16(NExtraId::kZip64);
    b.U16(16);
    b.U64(item.Size);
    b.U64(item.PackSize);
  }
  for (int i = 0; i < localExtra.Fields.Size(); i++) {
    const CExtraField &f = localExtra.Fields[i];
    b.U16(f.Id);
    b.U16((UInt32)f.Data.Size());
    b.Bytes(f.Data.Data(), (size_t)f.Data.Size());
  }
  return out.Write(b);
}

// Builds the central record with its extra fields: Zip64, then NTFS times, then the item's other
// fields.
void AddCentralHeader(CBytes &b, const COutItem &item) {
  const bool bigSize = item.Size >= kZip64Limit, bigPack = item.PackSize >= kZip64Limit,
             bigPos = item.LocalHeaderPos >= kZip64Limit;
  CBytes extra;
  if (bigSize || bigPack || bigPos) {
    extra.U16(NExtraId::kZip64);
    // Only the values that overflow are stored, in the order size, packed size, offset: an item
    // whose local header alone lies beyond 4 GiB gets an 8-byte field.
    extra.U16(8 * ((bigSize ? 1 : 0) + (bigPack ? 1 : 0) + (bigPos ? 1 : 0)));
    if (bigSize) extra.U64(item.Size);
    if (bigPack) extra.U64(item.PackSize);
    if (bigPos) extra.U64(item.LocalHeaderPos);
  }
  // 32 = 4 reserved bytes + 2 bytes of tag + 2 bytes of length + 24 bytes for the three FILETIMEs
  // of 8 bytes each.
  if (item.NtfsTimes) {
    extra.U16(NExtraId::kNtfs);
    extra.U16(32);
    extra.U32(0);
    extra.U16(1);
    extra.U16(24);
    for (const FILETIME &ft : item.Times) {
      extra.U32(ft.dwLowDateTime);
      extra.U32(ft.dwHighDateTime);
    }
  }
  for (int i = 0; i < item.Extra.Fields.Size(); i++) {
    const CExtraField &f = item.Extra.Fields[i];
    // Fields written above are not copied again from Extra, so an old item never gets a second
    // Zip64 field or, when new times are written, a second NTFS field.
    if (f.Id == NExtraId::kZip64 || (item.NtfsTimes && f.Id == NExtraId::kNtfs)) continue;
    extra.U16(f.Id);
    extra.U16((UInt32)f.Data.Size());
    extra.Bytes(f.Data.Data(), (size_t)f.Data.Size());
  }
  b.U32(NSignature::kCentralFileHeader);
  b.B(item.MadeByVersion);
  b.B(item.MadeByHost);
  b.B((bigSize || bigPack || bigPos) && item.ExtractVersion < 45 ? 45 : item.ExtractVersion);
  b.B(0);
  b.U16(item.Flags);
  b.U16(item.Method);
  b.U32(item.DosTime);
  b.U32(item.Crc);
  b.U32(bigPack ? kZip64Limit : (UInt32)item.PackSize);
  b.U32(bigSize ? kZip64Limit : (UInt32)item.Size);
  b.U16((UInt32)item.Name.Length());
  b.U16((UInt32)extra.V.Size());
  b.U16((UInt32)item.Comment.Size());
  b.U16(0);
  b.U16(item.InternalAttrib);
  b.U32(item.Attrib);
  b.U32(bigPos ? kZip64Limit : (UInt32)item.LocalHeaderPos);
  b.Bytes(item.Name.Ptr(), (size_t)item.Name.Length());
  b.Bytes(extra.V.Data(), (size_t)extra.V.Size());
  b.Bytes(item.Comment.Data(), (size_t)item.Comment.Size());
}

// Writes every central record, then the end records; the directory's offset and size come from
// Position, so no stream query is needed.
HRESULT WriteCentralDirectory(COutArchive &out, const CObjectVector<COutItem> &items) {
  const UInt64 cdOffset = out.Position;
  for (int i = 0; i < items.Size(); i++) {
    CBytes b;
    AddCentralHeader(b, items[i]);
    RINOK(out.Write(b));
  }
  const UInt64 cdSize = out.Position - cdOffset;
  const UInt64 numItems = (UInt64)items.Size();
  // 0xFFFF items already counts as too many for the 16-bit fields, which then hold 0xFFFF.
  const bool zip64 = cdOffset >= kZip64Limit || cdSize >= kZip64Limit || numItems >= 0xFFFF;
  CBytes b;
  if (zip64) {
    const UInt64 recordOffset = out.Position;
    b.U32(NSignature::kZip64EndOfCentralDir);
    // 44 = the bytes of the record after this field: 2 + 2 + 4 + 4 + 8 + 8 + 8 + 8.
    b.U64(44);
    b.U16(45);
    b.U16(45);
    b.U32(0);
    b.U32(0);
    b.U64(numItems);
    b.U64(numItems);
    b.U64(cdSize);
    b.U64(cdOffset);
    // The locator follows, pointing back at the Zip64 record's offset.
    b.U32(NSignature::kZip64EndOfCentralDirLocator);
    b.U32(0);
    b.U64(recordOffset);
    b.U32(1);
  }
  b.U32(NSignature::kEndOfCentralDir);
  b.U16(0);
  b.U16(0);
  b.U16(numItems >= 0xFFFF ? 0xFFFF : (UInt32)numItems);
  b.U16(numItems >= 0xFFFF ? 0xFFFF : (UInt32)numItems);
  b.U32(cdSize >= kZip64Limit ? kZip64Limit : (UInt32)cdSize);
  b.U32(cdOffset >= kZip64Limit ? kZip64Limit : (UInt32)cdOffset);
  b.U16(0);
  return out.Write(b);
}

// The settings in force for one run, with the level's defaults filled in.
struct CCompressionParams {
  UInt32 Method = 0;
  UInt32 Level = 5;
  UInt32 DicSize = 0;
  UInt32 CoderThreads = 1;  // BZip2's own threads
  UInt32 MemSize = 0;
  UInt32 Order = 0;
  UInt32 NumFastBytes = 0;
  UInt32 Algorithm = 0;
  UInt32 Restore = 0;
  bool Encrypt = false;
  bool Aes = false;
  unsigned AesKeyMode = 3;
  AString Password;  // wiped by its owner
};

// Coders without ICoderSetProperties get S_OK with nothing set.
HRESULT SetCoderProps(ICoder *coder, const PROPID *ids, const CPropValue *values, UInt32 count) {
  ComPtr<ICoderSetProperties> setProps;
  coder->QueryInterface(IID_ICoderSetProperties, (void **)&setProps);
  if (!setProps) return S_OK;
  return setProps->SetCoderProperties(ids, values, count);
}

// The coder of one thread, made for its first item and kept for the next ones.
struct CCoderCache {
  // Lzma points at the same object as Coder, kept with its own type so WriteCoderProperties can be
  // called.
  ComPtr<ICoder> Coder;
  NCompress::NLzma::CEncoder *Lzma = nullptr;
};

// Compresses (and encrypts) one item into memory.
HRESULT CompressItem(ISequentialInStream *input, const CCompressionParams &p, CCoderCache &cache,
                     CCompressedItem &result, CPackPool *pool = nullptr, int job = 0) {
  // The input is read through a CRC stream, so the CRC and size describe the bytes actually read,
  // not the size the callback reported.
  CSequentialInStreamWithCRC *crcObj = SfxNew<CSequentialInStreamWithCRC>();
  if (crcObj == nullptr) return E_OUTOFMEMORY;
  ComPtr<ISequentialInStream> crcStream = crcObj;
  crcObj->SetStream(input);
  crcObj->Init();
  CPackedStream *packed = SfxNew<CPackedStream>(pool, job);
  if (packed == nullptr) return E_OUTOFMEMORY;
  ComPtr<ISequentialOutStream> packedHolder = packed;

  ComPtr<ICoder> &coder = cache.Coder;
  // A coder cached from an earlier item of this thread is reused; the params are the same for the
  // whole run.
  const bool made = (bool)coder;
  switch (p.Method) {
    case NMethod::kStored:
      if (!made) coder = (ICoder *)SfxNew<CCopyCoder>();
      break;
    case NMethod::kLZMA: {
      if (!made) {
        try {
          // Construction fails by throwing, which becomes E_OUTOFMEMORY.
          cache.Lzma = new NCompress::NLzma::CEncoder;
        } catch (...) {
          return E_OUTOFMEMORY;
        }
        coder = (ICoder *)cache.Lzma;
      }
      NCompress::NLzma::CEncoder *enc = cache.Lzma;
      const PROPID ids[] = {NCompress::NLzma::kPropDictionarySize, NCompress::NLzma::kPropNumFastBytes,
                            NCompress::NLzma::kPropMatchFinder, NCompress::NLzma::kPropAlgorithm};
      CPropValue values[4];
      values[0] = p.DicSize;
      values[1] = p.NumFastBytes;
      // Level 4 and below use HC4, level 5 and above BT4.
      values[2] = p.Level < 5 ? u"HC4" : u"BT4";
      values[3] = p.Algorithm;
      RINOK(SetCoderProps(coder, ids, values, 4));
      // A fixed four-byte header and then the encoder's property bytes open the packed data, ahead
      // of the compressed stream.
      const Byte header[4] = {9, 18, 5, 0};
      RINOK(WriteStream(packed, header, 4));
      // Written after SetCoderProps, so the bytes describe this item's settings.
      RINOK(enc->WriteCoderProperties(packed));
      break;
    }
    case NMethod::kPPMd: {
      if (!made) coder = (ICoder *)SfxNew<NCompress::NPpmdZip::CEncoder>();
      // Checked here because SetCoderProps calls through the coder.
      if (!coder) return E_OUTOFMEMORY;
      const PROPID ids[] = {NCompress::NPpmdZip::kPropMemSize, NCompress::NPpmdZip::kPropOrder,
                            NCompress::NPpmdZip::kPropRestore};
      CPropValue values[3];
      values[0] = p.MemSize;
      values[1] = p.Order;
      values[2] = p.Restore;
      RINOK(SetCoderProps(coder, ids, values, 3));
      break;
    }
    case NMethod::kDeflated:
      // One coder per level: the cache keeps a coder for the item's whole run.
      if (!made) coder = (ICoder *)SfxNew<NCompress::NWrite::CDeflateEncoder>(p.Level);
      break;
    case NMethod::kBZip2:
      // The block size is given in units of 100000 bytes: 900000 gives 9.
      if (!made) coder = (ICoder *)SfxNew<NCompress::NWrite::CBZip2Encoder>(p.DicSize / 100000, p.CoderThreads);
      break;
    case NMethod::kDeflated64:
      if (!made) coder = (ICoder *)SfxNew<NCompress::NWrite::CDeflate64Encoder>(p.NumFastBytes, p.Algorithm);
      break;
    default:
      return E_NOTIMPL;
  }
  // Covers a failed SfxNew in any branch above.
  if (!coder) return E_OUTOFMEMORY;
  // No sizes or progress go to the coder; progress is reported per item by the writer.
  RINOK(coder->Code(crcStream, packed, nullptr, nullptr, nullptr));
  result.Crc = crcObj->GetCRC();
  result.Size = crcObj->GetSize();
  result.Method = (UInt16)p.Method;

  // Encryption runs only after compression, because the ZipCrypto header needs the CRC.
  if (p.Encrypt) {
    // In place, block by block.
    result.Flags |= NFlags::kEncrypted;
    if (p.Aes) {
      NCrypto::NWzAes::CEncoder enc;
      RINOK(enc.SetKeyMode(p.AesKeyMode));
      RINOK(enc.SetPassword((const Byte *)p.Password.Ptr(), (UInt32)p.Password.Length()));
      // Prefix and PrefixSize are filled together by the AES encoder.
      RINOK(enc.MakeHeader(packed->Prefix, packed->PrefixSize));
      packed->ForEachSpan([&](Byte *data, size_t size) { enc.Encrypt(data, size); });
      enc.MakeFooter(packed->Suffix);
      packed->SuffixSize = NCrypto::NWzAes::kMacSize;
      result.Aes = true;
      result.RealMethod = result.Method;
      result.Method = NMethod::kWzAES;
      // Vendor version 2: the authentication code alone checks the data.
      result.Crc = 0;
    } else {
      NCrypto::NZipCrypto::CEncoder enc;
      enc.SetPasswordBytes((const Byte *)p.Password.Ptr(), (UInt32)p.Password.Length());
      // The CRC's high bytes go into the header, which is encrypted before the data with the same
      // key state.
      RINOK(enc.MakeHeader(result.Crc, packed->Prefix));
      packed->PrefixSize = NCrypto::NZipCrypto::kHeaderSize;
      packed->ForEachSpan([&](Byte *data, size_t size) { enc.Encrypt(data, (UInt32)size); });
    }
  }
  result.Packed = packed;
  result.Holder = packedHolder;
  return S_OK;
}

// Accepts code points 32 to 127 only; any other password is refused by UpdateItems.
bool IsAsciiPassword(const UString &s) {
  for (int i = 0; i < s.Length(); i++)
    if (s[i] < 32 || s[i] > 127) return false;
  return true;
}

// Reads one new item's properties; an absent property keeps its default, and any property of the
// wrong type gives E_INVALIDARG.
HRESULT ReadItemProperties(IArchiveUpdateCallback *callback, UInt32 index, const CWriterSettings &settings,
                           CUpdateItem &ui) {
  CPropValue prop;
  RINOK(callback->GetProperty(index, kpidAttrib, &prop));
  if (prop.vt == VT_UI4) ui.Attrib = prop.ulVal;
  else if (prop.vt != VT_EMPTY) return E_INVALIDARG;
  prop.Clear();
  RINOK(callback->GetProperty(index, kpidPath, &prop));
  UString name;
  if (prop.vt == VT_BSTR) name = prop.bstrVal;
  else if (prop.vt != VT_EMPTY) return E_INVALIDARG;
  prop.Clear();
  RINOK(callback->GetProperty(index, kpidIsDir, &prop));
  if (prop.vt == VT_BOOL) ui.IsDir = prop.boolVal != VARIANT_FALSE;
  else if (prop.vt != VT_EMPTY) return E_INVALIDARG;
  prop.Clear();
  RINOK(callback->GetProperty(index, kpidTimeType, &prop));
  // Time type 0 selects NTFS times and any other value turns them off; with none given, the
  // setting decides.
  if (prop.vt == VT_UI4) ui.NtfsTimes = prop.ulVal == 0;
  else if (prop.vt == VT_EMPTY) ui.NtfsTimes = settings.WriteNtfsTimes;
  else return E_INVALIDARG;
  const PROPID timeIds[3] = {kpidMTime, kpidATime, kpidCTime};
  for (int i = 0; i < 3; i++) {
    prop.Clear();
    RINOK(callback->GetProperty(index, timeIds[i], &prop));
    if (prop.vt == VT_FILETIME) ui.Times[i] = prop.filetime;
    else if (prop.vt != VT_EMPTY) return E_INVALIDARG;
  }
  FILETIME local;
  // If conversion to local time fails, the time is used as it is.
  if (!SfxFileTimeToLocalFileTime(&ui.Times[0], &local)) local = ui.Times[0];
  FileTimeToDosTime(local, ui.DosTime);

  // Directory names always end in '/', and an empty one becomes "/"; a file name ending in '/' is
  // refused.
  name.Replace(u'\\', u'/');
  if (ui.IsDir) {
    if (name.IsEmpty() || name.Back() != u'/') name += u'/';
  } else if (!name.IsEmpty() && name.Back() == u'/') {
    return E_INVALIDARG;
  }
  bool fits = false;
  AString oem;
  // The name fits code page 437 only if no default character was used and converting back gives
  // the same name.
  if (settings.ForceLocal || !settings.ForceUtf8) {
    bool usedDefault = false;
    try {
      oem = UnicodeToMultiByte(name, 437, '_', usedDefault);
      fits = !usedDefault && MultiByteToUnicodeString(oem, 437) == name;
    } catch (int) {
      fits = false;
    }
  }
  // ForceLocal takes the code page 437 form even when it does not fit.
  if (settings.ForceLocal || (fits && !settings.ForceUtf8)) {
    ui.Name = oem;
  } else {
    ConvertUnicodeToUTF8(name, ui.Name);
    // The UTF-8 flag is set only if some character is above 127; an ASCII-only name stays
    // unflagged.
    for (int i = 0; i < name.Length(); i++)
      if (name[i] > 127) ui.Utf8 = true;
  }
  // The name length must fit the 16-bit header field.
  if (ui.Name.Length() >= 0x10000) return E_INVALIDARG;
  if (!ui.IsDir) {
    prop.Clear();
    RINOK(callback->GetProperty(index, kpidSize, &prop));
    // A file must report its size as an unsigned 64-bit value; directories have none.
    if (prop.vt != VT_UI8) return E_INVALIDARG;
    ui.Size = prop.uhVal;
  }
  return S_OK;
}

// The shared state of the compressing threads: items are taken in order and their results
// handed back to the writing thread, at most a window of them ahead of it.
struct CThreadPool {
  CSfxCriticalSection Section;
  CSfxCondition Changed;
  IArchiveUpdateCallback *Callback = nullptr;
  const CCompressionParams *Params = nullptr;
  CRecordVector<UInt32> Jobs;          // indices into the update list
  CObjectVector<CUpdateItem> *Items = nullptr;
  CObjectVector<CCompressedItem> Results;
  CPackPool *Pack = nullptr;
  CBoolVector Done;
  int NextJob = 0;
  int NumWritten = 0;
  int Window = 2;
  bool Stop = false;

  void Run() {
    CCoderCache cache;
    for (;;) {
      int job;
      ComPtr<ISequentialInStream> input;
      HRESULT openResult;
      {
        CSfxLock lock(Section);
        while (!Stop && NextJob < Jobs.Size() && NextJob - NumWritten >= Window) Changed.Wait(Section);
        if (Stop || NextJob >= Jobs.Size()) return;
        job = NextJob++;
        // Streams are opened under the lock, so workers ask for them one at a time and in job
        // order.
        openResult = Callback->GetStream((*Items)[(int)Jobs[job]].IndexInClient, &input);
      }
      CCompressedItem &r = Results[job];
      // A failed open is kept as the item's result; a null stream marks the item skipped.
      if (openResult != S_OK) r.Result = openResult;
      else if (!input) r.Skipped = true;
      else {
        try {
          r.Result = CompressItem(input, *Params, cache, r, Pack, job);
        } catch (...) {
          r.Result = SfxResultOfException(E_OUTOFMEMORY);
        }
      }
      // Done is set even on failure, so the writer never waits forever on this job.
      CSfxLock lock(Section);
      Done[job] = true;
      Changed.Broadcast();
    }
  }
  static void *ThreadFunc(void *p) {
    ((CThreadPool *)p)->Run();
    return nullptr;
  }
};

// Wipes the string's bytes in place on scope exit; an empty string is left alone.
struct CWipeOnExit {
  AString &Text;
  ~CWipeOnExit() {
    if (!Text.IsEmpty()) SfxWipeMemory((void *)Text.Ptr(), (size_t)Text.Length());
  }
};

// Copies an old item byte for byte and builds its central record from the old fields, with only
// the local header offset changed.
HRESULT CopyOldItem(CArchiveReader &reader, CZipItem item, COutArchive &out, COutItem &outItem) {
  // Any mismatch between the local and central headers ends the update with E_NOTIMPL.
  if (reader.VerifyLocalHeaderAndDescriptor(item) != S_OK) return E_NOTIMPL;
  outItem.Name = item.Name;
  outItem.Flags = item.Flags;
  outItem.Method = item.Method;
  outItem.DosTime = item.Time;
  outItem.Crc = item.Crc;
  outItem.PackSize = item.PackSize;
  outItem.Size = item.Size;
  outItem.Attrib = item.ExternalAttrib;
  outItem.InternalAttrib = item.InternalAttrib;
  outItem.MadeByVersion = item.MadeByVersion;
  outItem.MadeByHost = item.MadeByHost;
  outItem.ExtractVersion = item.ExtractVersion;
  outItem.Extra = item.CentralExtra;
  outItem.Comment = item.Comment;
  outItem.LocalHeaderPos = out.Position;
  // The local header, data and any descriptor go over unchanged.
  UInt64 size = item.LocalHeaderSize + item.LocalExtraSize + item.PackSize;
  if (item.HasDescriptor()) size += 16;
  ComPtr<ISequentialInStream> in;
  RINOK(reader.OpenDataStream(item.LocalHeaderPos, size, &in));
  CCopyCoder *copyObj = SfxNew<CCopyCoder>();
  if (copyObj == nullptr) return E_OUTOFMEMORY;
  ComPtr<ICoder> copy = copyObj;
  RINOK(copy->Code(in, out.Stream(), nullptr, nullptr, nullptr));
  // A short copy means the old archive ended early; it fails rather than leaving a record with
  // wrong offsets.
  if (copyObj->TotalSize != size) return E_FAIL;
  // Added by hand because the copy wrote to the stream directly, bypassing out.Write.
  out.Position += size;
  return S_OK;
}

}  // namespace

// Each worker thread gets 512 blocks of 64 KiB, 32 MiB in all, in the shared pool.
UInt32 CZipWriter::PackBlocksPerThread = 512;

CZipWriter::CZipWriter() { _settings.NumThreads = GetNumberOfProcessors(); }

void CZipWriter::SetOpenArchive(CArchiveHandler *handler) {
  _openHandler = handler;
  _openArchive = handler;
}

HRESULT CZipWriter::GetFileTimeType(UInt32 *type) {
  *type = 2;
  return S_OK;
}

// Settings are parsed into a fresh CWriterSettings and stored only when every property is
// accepted, so a failed call leaves the old settings.
HRESULT CZipWriter::SetProperties(const WChar *const *names, const PROPVARIANT *values, UInt32 count) {
  CWriterSettings s;
  s.NumThreads = GetNumberOfProcessors();
  try {
    for (UInt32 i = 0; i < count; i++) {
      UString name(names[i]);
      for (int k = 0; k < name.Length(); k++) {
        WChar *p = name.GetBuffer(name.Length());
        p[k] = CharUpperW(p[k]);
      }
      if (name.IsEmpty()) return E_INVALIDARG;
      const PROPVARIANT &value = values[i];
      auto startsWith = [&](const char16_t *prefix) {
        const int n = MyStringLen(prefix);
        return name.Length() >= n && memcmp(name.Ptr(), prefix, n * sizeof(WChar)) == 0;
      };
      auto number = [&](int prefixLength, UInt32 defaultValue, UInt32 &dest) -> HRESULT {
        dest = defaultValue;
        return ParsePropertyValue(name.Mid(prefixLength), value, dest);
      };
      // dest starts at the default before the value is parsed; anything above 9 is refused.
      if (name[0] == u'X') {
        UInt32 level = 9;
        RINOK(number(1, 9, level));
        if (level > 9) return E_INVALIDARG;
        s.Level = (Int32)level;
      } else if (name == UString(u"M")) {
        if (value.vt == VT_BSTR) {
          UString m(value.bstrVal);
          struct {
            const char16_t *Name;
            Int32 Method;
          } const kNames[] = {{u"COPY", 0}, {u"DEFLATE", 8}, {u"DEFLATE64", 9}, {u"BZIP2", 12}, {u"LZMA", 14},
                              {u"PPMD", 98}};
          // -1 marks "not found" until a name matches, compared without regard to case.
          s.Method = -1;
          for (const auto &n : kNames)
            if (StringCompareNoCaseW(m, n.Name) == 0) s.Method = n.Method;
          if (s.Method < 0) return E_INVALIDARG;
        } else if (value.vt == VT_UI4) {
          const UInt32 m = value.ulVal;
          // A numeric method must be one of 0, 8, 9, 12 or 14.
          if (m != 0 && m != 8 && m != 9 && m != 12 && m != 14) return E_INVALIDARG;
          s.Method = (Int32)m;
        } else {
          return E_INVALIDARG;
        }
      } else if (startsWith(u"EM")) {
        if (value.vt != VT_BSTR) return E_INVALIDARG;
        UString m(value.bstrVal);
        for (int k = 0; k < m.Length(); k++) {
          WChar *p = m.GetBuffer(m.Length());
          p[k] = CharUpperW(p[k]);
        }
        if (m == UString(u"ZIPCRYPTO")) {
          s.UseAes = false;
        } else if (m.Left(3) == UString(u"AES")) {
          const UString bits = m.Mid(3);
          // "AES" alone means 256-bit.
          if (bits.IsEmpty() || bits == UString(u"256")) s.AesKeyMode = 3;
          else if (bits == UString(u"192")) s.AesKeyMode = 2;
          else if (bits == UString(u"128")) s.AesKeyMode = 1;
          else return E_INVALIDARG;
          s.UseAes = true;
        } else {
          return E_INVALIDARG;
        }
        s.EncryptionChosen = true;
      } else if (name[0] == u'D') {
        // The default is set first and then overwritten when a value is given.
        s.DicSize = 900000;
        if (name.Length() > 1 || value.vt != VT_EMPTY) RINOK(ParseDictionaryProperty(name.Mid(1), value, s.DicSize));
      } else if (startsWith(u"MEM")) {
        s.MemSize = 16 << 20;
        if (name.Length() > 3 || value.vt != VT_EMPTY) RINOK(ParseDictionaryProperty(name.Mid(3), value, s.MemSize));
      } else if (name[0] == u'O') {
        RINOK(number(1, 8, s.Order));
      } else if (startsWith(u"PASS")) {
        RINOK(number(4, 10, s.NumPasses));
      } else if (startsWith(u"FB")) {
        RINOK(number(2, 128, s.NumFastBytes));
      } else if (startsWith(u"MC")) {
        RINOK(number(2, 0, s.MatchFinderCycles));
        s.MatchFinderCyclesDefined = true;
      } else if (startsWith(u"MT")) {
        RINOK(ParseThreadsProperty(name.Mid(2), value, GetNumberOfProcessors(), s.NumThreads));
      } else if (name[0] == u'A') {
        RINOK(number(1, 1, s.Algorithm));
      } else if (name == UString(u"TC")) {
        RINOK(SetBoolProperty(s.WriteNtfsTimes, value));
      } else if (name == UString(u"CL")) {
        RINOK(SetBoolProperty(s.ForceLocal, value));
        // CL and CU exclude each other; the one set last wins.
        if (s.ForceLocal) s.ForceUtf8 = false;
      } else if (name == UString(u"CU")) {
        RINOK(SetBoolProperty(s.ForceUtf8, value));
        if (s.ForceUtf8) s.ForceLocal = false;
      } else {
        return E_INVALIDARG;
      }
    }
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  _settings = s;
  return S_OK;
}

// Runs the whole update; the guard wipes the password on every return.
HRESULT CZipWriter::UpdateItems(ISequentialOutStream *outStream, UInt32 numItems, IArchiveUpdateCallback *callback) {
  AString password;
  CWipeOnExit wipe{password};
  try {
    ComPtr<ISeekOutStream> seekStream;
    outStream->QueryInterface(IID_ISeekOutStream, (void **)&seekStream);
    // The output must be seekable; a sequential stream gives E_NOTIMPL.
    if (!seekStream) return E_NOTIMPL;
    if (_openHandler != nullptr) {
      const CArchiveReader &reader = _openHandler->Reader();
      // Old items are read back at their recorded offsets, which this writer does only for an
      // archive with no base shift and consistent headers.
      if (reader.Bounds.Base != 0 || reader.Bounds.StartPosition != 0 || !reader.HeadersConsistent) return E_NOTIMPL;
    }

    CObjectVector<CUpdateItem> updateItems;
    UInt64 total = 0;
    for (UInt32 i = 0; i < numItems; i++) {
      CUpdateItem &ui = updateItems.AddNew();
      Int32 newData = 0, newProps = 0;
      UInt32 indexInArchive = 0;
      RINOK(callback->GetUpdateItemInfo(i, &newData, &newProps, &indexInArchive));
      ui.NewData = newData != 0;
      ui.NewProps = newProps != 0;
      ui.IndexInArchive = indexInArchive;
      ui.IndexInClient = i;
      if (!ui.NewData && !ui.NewProps) {
        // An item kept as it is must name an existing item of the open archive.
        if (_openHandler == nullptr || indexInArchive >= (UInt32)_openHandler->Items().Size()) return E_INVALIDARG;
        continue;
      }
      // New names or times for an old item's data are not offered by this writer.
      if (!ui.NewData) return E_NOTIMPL;
      RINOK(ReadItemProperties(callback, i, _settings, ui));
      // total sums the sizes of new items only and feeds SetTotal and the BZip2 thread split.
      total += ui.Size;
    }

    CCompressionParams params;
    // Without a level, 5 is used; without a method, level 0 means stored and any other level
    // Deflate.
    params.Level = _settings.Level < 0 ? 5 : (UInt32)_settings.Level;
    const UInt32 level = params.Level;
    params.Method = _settings.Method >= 0 ? (UInt32)_settings.Method : (level == 0 ? 0u : 8u);
    switch (params.Method) {
      case NMethod::kLZMA:
        // A dictionary size that was set wins; otherwise it comes from the level: 7 gives 1 << 25,
        // 32 MiB.
        params.DicSize = _settings.DicSize != 0xFFFFFFFF ? _settings.DicSize
                         : level < 3                    ? (1u << 16)
                         : level < 5                    ? (1u << 20)
                         : level < 7                    ? (1u << 24)
                         : level < 9                    ? (1u << 25)
                                                        : (1u << 26);
        params.NumFastBytes = _settings.NumFastBytes != 0xFFFFFFFF ? _settings.NumFastBytes : (level < 7 ? 32 : 64);
        params.Algorithm = _settings.Algorithm != 0xFFFFFFFF ? _settings.Algorithm : (level >= 5 ? 1 : 0);
        break;
      case NMethod::kPPMd: {
        UInt32 l = level < 1 ? 1 : level > 9 ? 9 : level;
        params.Level = l;
        // Level 6 gives 1 << 25, 32 MiB, and order 9; level 9 is treated as 8 for memory, 1 << 27,
        // 128 MiB.
        params.MemSize = _settings.MemSize != 0xFFFFFFFF ? _settings.MemSize : (1u << ((l == 9 ? 8 : l) + 19));
        params.Order = _settings.Order != 0xFFFFFFFF ? _settings.Order : l + 3;
        params.Restore = l >= 7 ? 1 : 0;
        break;
      }
      case NMethod::kBZip2:
        params.DicSize = _settings.DicSize != 0xFFFFFFFF ? _settings.DicSize
                         : level < 3                    ? 100000
                         : level < 5                    ? 500000
                                                        : 900000;
        break;
      case NMethod::kDeflated:
      case NMethod::kDeflated64:
        params.NumFastBytes = _settings.NumFastBytes != 0xFFFFFFFF ? _settings.NumFastBytes
                              : level < 7                          ? 32
                              : level < 9                          ? 64
                                                                   : 128;
        params.Algorithm = _settings.Algorithm != 0xFFFFFFFF ? _settings.Algorithm : (level >= 5 ? 1 : 0);
        break;
      default:
        break;
    }

    {
      ComPtr<ICryptoGetUpdatePassword> getPassword;
      callback->QueryInterface(IID_ICryptoGetUpdatePassword, (void **)&getPassword);
      if (getPassword) {
        Int32 defined = 0;
        BSTR text = nullptr;
        RINOK(getPassword->CryptoGetUpdatePassword(&defined, &text));
        UString pw(text != nullptr ? text : u"");
        if (text != nullptr) {
          // The callback's string is wiped before it is freed.
          SfxWipeMemory(text, SysStringLen(text) * sizeof(WChar));
          SysFreeString(text);
        }
        if (defined) {
          const bool ascii = IsAsciiPassword(pw);
          if (ascii) password = UnicodeToMultiByteDefault(pw, 1);
          if (!pw.IsEmpty()) SfxWipeMemory((void *)pw.Ptr(), (size_t)pw.Length() * sizeof(WChar));
          // A non-ASCII password is refused only after its copy has been wiped.
          if (!ascii) return E_INVALIDARG;
          params.Encrypt = true;
          params.Aes = _settings.UseAes;
          params.AesKeyMode = _settings.AesKeyMode;
        }
      }
    }
    params.Password = password;
    // params.Password gets its own guard as well.
    CWipeOnExit wipeParams{params.Password};

    RINOK(callback->SetTotal(total));
    COutArchive out;
    // Headers and small items reach the output in large writes.
    CCacheOutStream *cacheSpec = SfxNew<CCacheOutStream>();
    if (cacheSpec == nullptr) return E_OUTOFMEMORY;
    ComPtr<ISeekOutStream> cached = cacheSpec;
    RINOK(cacheSpec->Init(seekStream));
    RINOK(out.Init(cached));

    CRecordVector<UInt32> jobs;
    // Jobs are the new files in list order; directories and old items are written by the writer
    // alone.
    for (int i = 0; i < updateItems.Size(); i++)
      if (updateItems[i].NewData && !updateItems[i].IsDir) jobs.Add((UInt32)i);

    const UInt32 allThreads = _settings.NumThreads > kMaxThreads ? kMaxThreads : _settings.NumThreads;
    UInt32 numThreads = allThreads;
    // LZMA with a nonzero algorithm halves the worker count, for example 8 to 4.
    if (params.Method == NMethod::kLZMA && params.Algorithm != 0) numThreads /= 2;
    if (params.Method == NMethod::kBZip2) {
      // Large items get threads of their own coder first: one per block of the average item.
      const UInt64 average = jobs.Size() != 0 ? total / (UInt64)jobs.Size() : 0;
      const UInt64 perCoder = average / (params.DicSize != 0 ? params.DicSize : 1);
      // Example: 27000000 bytes over 3 items with 900000-byte blocks gives an average of 9000000
      // and 10 coder threads; 16 threads then leave 1 worker, so the run becomes single-threaded.
      params.CoderThreads = perCoder < 1 ? 1 : perCoder > 32 ? 32 : (UInt32)perCoder;
      numThreads /= params.CoderThreads;
    }
    // Workers are used only with two or more of them, two or more jobs, and not for stored items
    // without encryption.
    const bool multiThread = numThreads >= 2 && jobs.Size() >= 2 && !(params.Method == 0 && !params.Encrypt);
    if (!multiThread) {
      numThreads = 0;
      // One item at a time: its coder takes the threads.
      if (params.Method == NMethod::kBZip2) params.CoderThreads = allThreads < 1 ? 1 : allThreads > 32 ? 32 : allThreads;
    }
    // There are never more workers than jobs.
    if ((int)numThreads > jobs.Size()) numThreads = (UInt32)jobs.Size();

    // Each compressing thread has 512 blocks of 64 KiB for the items waiting to be written.
    CPackPool pack;
    // Four workers ask for 2048 blocks, 128 MiB; a failed allocation is halved.
    if (multiThread) pack.Allocate((size_t)numThreads * CZipWriter::PackBlocksPerThread);
    CThreadPool pool;
    pool.Pack = &pack;
    pool.Callback = callback;
    pool.Params = &params;
    pool.Jobs = jobs;
    pool.Items = &updateItems;
    // Twice the worker count bounds how far compression runs ahead of writing.
    pool.Window = (int)numThreads * 2;
    for (int i = 0; i < jobs.Size(); i++) {
      pool.Results.AddNew();
      pool.Done.Add(false);
    }
    CObjectVector<CSfxThread> threads;
    // Declared after pack, pool and threads, so on every return or throw it stops and joins the
    // workers before those are destroyed.
    struct CStopThreads {
      CThreadPool &Pool;
      CObjectVector<CSfxThread> &Threads;
      ~CStopThreads() {
        // Waiting Take calls return null and their items end with E_ABORT.
        Pool.Pack->Set(Pool.Pack->NumWritten, true);
        {
          CSfxLock lock(Pool.Section);
          Pool.Stop = true;
          Pool.Changed.Broadcast();
        }
        for (int i = 0; i < Threads.Size(); i++) Threads[i].Wait();
      }
    } stopThreads{pool, threads};
    for (UInt32 t = 0; t < numThreads; t++) {
      CSfxThread &thread = threads.AddNew();
      RINOK(thread.Create(CThreadPool::ThreadFunc, &pool));
    }

    CObjectVector<COutItem> outItems;
    CCoderCache cache;
    int jobIndex = 0;
    UInt64 completed = 0;
    // jobIndex advances only for new files, so it matches the job numbers given to the workers.
    for (int i = 0; i < updateItems.Size(); i++) {
      const CUpdateItem &ui = updateItems[i];
      if (!ui.NewData) {
        COutItem &outItem = outItems.AddNew();
        // The item was checked against the archive's item count when the list was read.
        RINOK(CopyOldItem(_openHandler->Reader(), _openHandler->Items()[(int)ui.IndexInArchive], out, outItem));
        continue;
      }
      COutItem outItem;
      outItem.Name = ui.Name;
      outItem.Flags = ui.Utf8 ? NFlags::kUtf8 : 0;
      outItem.DosTime = ui.DosTime;
      outItem.Attrib = ui.Attrib | (ui.IsDir ? 0x10 : 0);
      outItem.NtfsTimes = ui.NtfsTimes;
      memcpy(outItem.Times, ui.Times, sizeof(outItem.Times));
      CExtraFieldList localExtra;
      // Directories carry no data: only a local header and a central record.
      if (ui.IsDir) {
        outItem.ExtractVersion = 20;
        RINOK(WriteLocalHeader(out, outItem, localExtra));
        outItems.Add(outItem);
        RINOK(callback->SetOperationResult(NExtract::NOperationResult::kOK));
        continue;
      }
      CCompressedItem *result;
      CCompressedItem single;
      // The writer waits for this exact job, so items are written in list order whichever worker
      // finishes first.
      if (multiThread) {
        CSfxLock lock(pool.Section);
        while (!pool.Done[jobIndex]) pool.Changed.Wait(pool.Section);
        result = &pool.Results[jobIndex];
      } else {
        ComPtr<ISequentialInStream> input;
        RINOK(callback->GetStream(ui.IndexInClient, &input));
        if (!input) single.Skipped = true;
        else single.Result = CompressItem(input, params, cache, single);
        result = &single;
      }
      jobIndex++;
      // The first failing item ends the whole update.
      RINOK(result->Result);
      if (!result->Skipped) {
        outItem.Flags |= result->Flags;
        outItem.Method = result->Method;
        outItem.Crc = result->Crc;
        outItem.Size = result->Size;
        outItem.PackSize = result->Packed->PackSize();
        // The version needed to extract rises for AES, and for LZMA and PPMd.
        outItem.ExtractVersion = result->Aes ? 51 : params.Method == NMethod::kLZMA ? 63
                                                : params.Method == NMethod::kPPMd  ? 63
                                                                                   : 20;
        if (result->Aes) {
          CExtraField &f = localExtra.Fields.AddNew();
          f.Id = NExtraId::kWzAes;
          // Vendor version 2, the letters 'A' 'E', the key mode and the real method, low byte
          // first; the same field also goes into the central record.
          const Byte data[7] = {2, 0, 'A', 'E', (Byte)params.AesKeyMode, (Byte)result->RealMethod,
                                (Byte)(result->RealMethod >> 8)};
          for (Byte b : data) f.Data.Add(b);
          outItem.Extra.Fields.Add(f);
        }
        RINOK(WriteLocalHeader(out, outItem, localExtra));
        CPackedStream &packed = *result->Packed;
        RINOK(out.Write(packed.Prefix, packed.PrefixSize));
        // After the first failed write, the remaining spans are skipped.
        HRESULT spanResult = S_OK;
        packed.ForEachSpan([&](const Byte *data, size_t size) {
          if (spanResult == S_OK) spanResult = out.Write(data, size);
        });
        RINOK(spanResult);
        RINOK(out.Write(packed.Suffix, packed.SuffixSize));
        outItems.Add(outItem);
      }
      completed += ui.Size;
      // The memory goes back as soon as the item is written.
      result->Holder.Release();
      result->Packed = nullptr;
      if (multiThread) {
        // The next job may now take heap blocks, and workers may start one job further ahead.
        pack.Set(jobIndex, false);
        CSfxLock lock(pool.Section);
        pool.NumWritten = jobIndex;
        pool.Changed.Broadcast();
      }
      RINOK(callback->SetCompleted(&completed));
      RINOK(callback->SetOperationResult(NExtract::NOperationResult::kOK));
    }
    RINOK(WriteCentralDirectory(out, outItems));
    // The output's size is set to the end of the directory, Position.
    return cached->SetSize(out.Position);
  } catch (...) {
    // By the time this runs, the guard has already joined the workers during unwinding.
    return SfxResultOfException(E_OUTOFMEMORY);
  }
}

}  // namespace NZip
}  // namespace NArchive
