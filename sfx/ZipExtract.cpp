// Extraction of zip items: cut out each item's data, decrypt, decompress, count and check.
#include "ZipHandler.h"

#include "CodePageRule.h"
#include "core/BZip2Decoder.h"
#include "core/CodecRegistry.h"
#include "core/Conversions.h"
#include "core/DeflateDecoder.h"
#include "core/ExceptionResult.h"
#include "core/FilterCoder.h"
#include "core/ImplodeDecoder.h"
#include "core/LzmaDecoder.h"
#include "core/PpmdZipDecoder.h"
#include "core/Progress.h"
#include "core/SfxOs.h"
#include "core/ShrinkDecoder.h"
#include "core/StreamUtils.h"
#include "core/ZipCrypto.h"

namespace NArchive {
namespace NZip {

namespace {

// Method 14: a 4-byte header (two version bytes, a 16-bit property size that must be 5) and
// the 5 property bytes in front of the LZMA stream.
class CZipLzmaDecoder : public ICoder, public CUnknownImp {
  ComPtr<ICoder> _decoderHolder;
  NCompress::NLzma::CDecoder *_decoder = nullptr;

 public:
  SFX_UNKNOWN_IMP1(ICoder)
  virtual ~CZipLzmaDecoder() = default;
  HRESULT Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 * /* inSize */,
               const UInt64 *outSize, IRatioProgress *progress) override {
    Byte header[9];
    RINOK(ReadStreamFail(inStream, header, sizeof(header)));
    if (header[2] != 5 || header[3] != 0) return E_NOTIMPL;
    if (!_decoderHolder) {
      _decoder = SfxNew<NCompress::NLzma::CDecoder>();
      if (_decoder == nullptr) return E_OUTOFMEMORY;
      _decoderHolder = (ICoder *)_decoder;
    }
    RINOK(_decoder->SetDecoderProperties(header + 4, 5));
    return _decoderHolder->Code(inStream, outStream, nullptr, outSize, progress);
  }
};

struct CMethodItem {
  UInt16 Method;
  ComPtr<ICoder> Coder;
};

// Wipes and frees a password text on every way out.
struct CPasswordHolder {
  BSTR Text = nullptr;
  ~CPasswordHolder() {
    if (Text != nullptr) {
      SfxWipeMemory(Text, SysStringLen(Text) * sizeof(WChar));
      SysFreeString(Text);
    }
  }
};

class CItemDecoder {
  NCrypto::NZipCrypto::CDecoder *_zipCryptoObj = nullptr;
  ComPtr<IFilter> _zipCrypto;
  NCrypto::NWzAes::CDecoder *_aesObj = nullptr;
  ComPtr<IFilter> _aes;
  NCrypto::NStrong::CDecoder *_strongObj = nullptr;
  ComPtr<IFilter> _strong;
  CFilterStreamCoder *_filterObj = nullptr;
  ComPtr<ISequentialInStream> _filterStream;
  ComPtr<ICryptoGetTextPassword> _getPassword;
  CObjectVector<CMethodItem> _methods;

  HRESULT SetPassword(IArchiveExtractCallback *callback, IFilter *filter, UInt32 codePage, bool &refused);
  HRESULT GetCoder(UInt32 method, ICoder **coder);

 public:
  HRESULT Decode(CArchiveReader &archive, const CZipItem &item, ISequentialOutStream *realOutStream,
                 IArchiveExtractCallback *callback, IRatioProgress *progress, UInt32 numThreads, Int32 &res);
};

HRESULT CItemDecoder::SetPassword(IArchiveExtractCallback *callback, IFilter *filter, UInt32 codePage,
                                  bool &refused) {
  refused = false;
  ComPtr<IPasswordSink> sink;
  RINOK(filter->QueryInterface(IID_IPasswordSink, (void **)&sink));
  if (!_getPassword) callback->QueryInterface(IID_ICryptoGetTextPassword, (void **)&_getPassword);
  if (!_getPassword) return sink->SetPassword(nullptr, 0);
  CPasswordHolder password;
  RINOK(_getPassword->CryptoGetTextPassword(&password.Text));
  AString bytes;
  {
    const UString text(password.Text != nullptr ? password.Text : u"");
    bool usedDefault = false;
    bytes = UnicodeToMultiByte(text, codePage, '_', usedDefault);
    if (!text.IsEmpty()) SfxWipeMemory((void *)text.Ptr(), text.Length() * sizeof(WChar));
  }
  const HRESULT res = sink->SetPassword((const Byte *)bytes.Ptr(), (UInt32)bytes.Length());
  if (!bytes.IsEmpty()) SfxWipeMemory((void *)bytes.Ptr(), bytes.Length());
  refused = res != S_OK;
  return S_OK;
}

HRESULT CItemDecoder::GetCoder(UInt32 method, ICoder **coder) {
  *coder = nullptr;
  for (int i = 0; i < _methods.Size(); i++)
    if (_methods[i].Method == method) {
      *coder = _methods[i].Coder;
      (*coder)->AddRef();
      return S_OK;
    }
  if (method > 0xFF) return S_OK;
  ComPtr<ICoder> newCoder;
  switch (method) {
    case NMethod::kStored: newCoder = (ICoder *)SfxNew<CCopyCoder>(); break;
    case NMethod::kShrunk: newCoder = (ICoder *)SfxNew<NCompress::NShrink::CDecoder>(); break;
    case NMethod::kImploded: newCoder = (ICoder *)SfxNew<NCompress::NImplode::NDecoder::CCoder>(); break;
    case NMethod::kLZMA: newCoder = (ICoder *)SfxNew<CZipLzmaDecoder>(); break;
    case NMethod::kPPMd: newCoder = (ICoder *)SfxNew<NCompress::NPpmdZip::CDecoder>(true); break;
    default: {
      const UInt64 id = method == NMethod::kDeflated     ? 0x040108
                        : method == NMethod::kDeflated64 ? 0x040109
                        : method == NMethod::kBZip2      ? 0x040202
                                                         : 0x040100 + method;
      RINOK(CreateCoder(id, newCoder, false));
      if (!newCoder) return S_OK;
      break;
    }
  }
  if (!newCoder) return E_OUTOFMEMORY;
  CMethodItem &m = _methods.AddNew();
  m.Method = (UInt16)method;
  m.Coder = newCoder;
  *coder = newCoder.Detach();
  return S_OK;
}

HRESULT CItemDecoder::Decode(CArchiveReader &archive, const CZipItem &item, ISequentialOutStream *realOutStream,
                             IArchiveExtractCallback *callback, IRatioProgress *progress, UInt32 numThreads,
                             Int32 &res) {
  res = NExtract::NOperationResult::kDataError;
  UInt32 method = item.Method;
  bool needCrc = true;
  bool aesMode = false;
  CWzAesField aesField;
  CStrongField strongField;
  if (item.IsEncrypted()) {
    if (item.IsStrongEncrypted()) {
      if (!strongField.Parse(item.CentralExtra)) {
        res = NExtract::NOperationResult::kUnSupportedMethod;
        return S_OK;
      }
    } else if (method == NMethod::kWzAES && aesField.Parse(item.CentralExtra)) {
      aesMode = true;
      needCrc = aesField.VendorVersion == 1;
    }
  }

  COutStreamWithCRC *outObj = SfxNew<COutStreamWithCRC>();
  if (outObj == nullptr) return E_OUTOFMEMORY;
  ComPtr<ISequentialOutStream> outStream = outObj;
  outObj->SetStream(realOutStream);
  outObj->Init(needCrc);

  UInt64 packSize = item.PackSize;
  if (aesMode) {
    if (packSize < NCrypto::NWzAes::kMacSize) return S_OK;
    packSize -= NCrypto::NWzAes::kMacSize;
  }
  const UInt64 dataPosition = item.GetDataPosition();
  ComPtr<ISequentialInStream> packStream;
  const HRESULT openResult = archive.OpenDataStream(dataPosition, packSize, &packStream);
  if (openResult == S_FALSE) return S_OK;
  RINOK(openResult);

  IFilter *cryptoFilter = nullptr;
  if (item.IsEncrypted()) {
    bool refused = false;
    if (aesMode) {
      CWzAesField again;
      if (!again.Parse(item.CentralExtra)) return S_OK;
      method = again.Method;
      if (!_aes) {
        _aesObj = SfxNew<NCrypto::NWzAes::CDecoder>();
        if (_aesObj == nullptr) return E_OUTOFMEMORY;
        _aes = (IFilter *)_aesObj;
      }
      const Byte strength = again.Strength;
      RINOK(_aesObj->SetDecoderProperties(&strength, 1));
      cryptoFilter = _aes;
      RINOK(SetPassword(callback, cryptoFilter, codepage_rule::kUtf8, refused));
    } else if (item.IsStrongEncrypted()) {
      if (!_strong) {
        _strongObj = SfxNew<NCrypto::NStrong::CDecoder>();
        if (_strongObj == nullptr) return E_OUTOFMEMORY;
        _strong = (IFilter *)_strongObj;
      }
      cryptoFilter = _strong;
      RINOK(SetPassword(callback, cryptoFilter, codepage_rule::kUtf8, refused));
    } else {
      if (!_zipCrypto) {
        _zipCryptoObj = SfxNew<NCrypto::NZipCrypto::CDecoder>();
        if (_zipCryptoObj == nullptr) return E_OUTOFMEMORY;
        _zipCrypto = (IFilter *)_zipCryptoObj;
      }
      cryptoFilter = _zipCrypto;
      // Its password bytes are in the encoding the item's name is read in.
      const bool utf8Name = item.IsUtf8() || SfxIsUtf8Name(item.Name.Ptr(), item.Name.Length());
      RINOK(SetPassword(callback, cryptoFilter, utf8Name ? codepage_rule::kUtf8 : 1, refused));
    }
    if (refused) return S_OK;
  }

  ComPtr<ICoder> coder;
  RINOK(GetCoder(method, &coder));
  if (!coder) {
    res = NExtract::NOperationResult::kUnSupportedMethod;
    return S_OK;
  }
  {
    ComPtr<IDecoderSetProperties> setProps;
    coder->QueryInterface(IID_IDecoderSetProperties, (void **)&setProps);
    if (setProps) {
      const Byte flags = (Byte)item.Flags;
      RINOK(setProps->SetDecoderProperties(&flags, 1));
    }
    ComPtr<ICoderSetThreads> setThreads;
    coder->QueryInterface(IID_ICoderSetThreads, (void **)&setThreads);
    if (setThreads) RINOK(setThreads->SetNumberOfThreads(numThreads));
  }

  HRESULT outcome = S_OK;
  ISequentialInStream *inStream = packStream;
  if (cryptoFilter != nullptr) {
    if (!_filterStream) {
      _filterObj = SfxNew<CFilterStreamCoder>();
      if (_filterObj == nullptr) return E_OUTOFMEMORY;
      _filterStream = (ISequentialInStream *)_filterObj;
    }
    _filterObj->Filter = cryptoFilter;
    if (aesMode) {
      outcome = _aesObj->ReadHeader(packStream);
    } else if (item.IsStrongEncrypted()) {
      outcome = _strongObj->ReadHeader(packStream, item.Crc, item.Size);
      if (outcome == S_OK) {
        bool ok = false;
        outcome = _strongObj->CheckPassword(ok);
        if (outcome == S_OK && !ok) outcome = S_FALSE;
      }
    } else {
      outcome = _zipCryptoObj->ReadHeader(packStream);
    }
    if (outcome == S_OK) {
      RINOK(_filterObj->SetInStream(packStream));
      inStream = _filterStream;
      if (aesMode && !_aesObj->CheckPasswordVerifier()) outcome = S_FALSE;
    }
  }
  if (outcome == S_OK) {
    // The filter restarts its cipher on the first read; the coder then reads through it.
    outcome = coder->Code(inStream, outStream, nullptr, &item.Size, progress);
  }
  if (outcome == S_OK && aesMode) {
    // The MAC covers every encrypted byte, also those a decoder that stops at the stated size
    // leaves unread (an empty bzip2 item's stream).
    Byte rest[256];
    for (size_t got = sizeof rest; outcome == S_OK && got == sizeof rest;) outcome = ReadStream(inStream, rest, &got);
  }
  if (cryptoFilter != nullptr) _filterObj->ReleaseInStream();
  if (outcome == S_FALSE) return S_OK;
  if (outcome == E_NOTIMPL) {
    res = NExtract::NOperationResult::kUnSupportedMethod;
    return S_OK;
  }
  RINOK(outcome);

  // An entry that stops short of the size both headers declare (a stored entry cut by the end
  // of the archive) is damaged, even when the bytes it has match the CRC.
  if (outObj->GetSize() != item.Size) return S_OK;
  bool crcOK = !needCrc || outObj->GetCRC() == item.Crc;
  bool macOK = true;
  if (aesMode) {
    ComPtr<ISequentialInStream> macStream;
    const HRESULT macOpen = archive.OpenDataStream(dataPosition + packSize, NCrypto::NWzAes::kMacSize, &macStream);
    if (macOpen != S_OK && macOpen != S_FALSE) return macOpen;
    if (macOpen != S_OK || _aesObj->CheckMac(macStream, macOK) != S_OK) macOK = false;
  }
  res = (crcOK && macOK) ? NExtract::NOperationResult::kOK : NExtract::NOperationResult::kCRCError;
  return S_OK;
}

}  // namespace

HRESULT CArchiveHandler::Extract(const UInt32 *indices, UInt32 numItems, Int32 testMode,
                                 IArchiveExtractCallback *callback) {
  try {
    const bool allFiles = numItems == kExtractAllItems;
    if (allFiles) numItems = (UInt32)_items.Size();
    if (numItems == 0) return S_OK;
    UInt64 total = 0;
    for (UInt32 i = 0; i < numItems; i++) {
      const UInt32 index = allFiles ? i : indices[i];
      if (index >= (UInt32)_items.Size()) return E_INVALIDARG;
      total += _items[(int)index].Size;
    }
    RINOK(callback->SetTotal(total));

    CProgressRelay *relayObj = SfxNew<CProgressRelay>();
    if (relayObj == nullptr) return E_OUTOFMEMORY;
    ComPtr<IRatioProgress> progress = relayObj;
    relayObj->Init(callback, false);

    CItemDecoder decoder;
    UInt64 currentUnpacked = 0, currentPacked = 0;
    for (UInt32 i = 0; i < numItems; i++) {
      relayObj->InStartValue = currentPacked;
      relayObj->OutStartValue = currentUnpacked;
      RINOK(relayObj->SetCur());
      const Int32 askMode = testMode ? NExtract::NAskMode::kTest : NExtract::NAskMode::kExtract;
      const UInt32 index = allFiles ? i : indices[i];
      ComPtr<ISequentialOutStream> realOutStream;
      RINOK(callback->GetStream(index, &realOutStream, askMode));
      CZipItem item = _items[(int)index];
      if (item.FromCentral && !item.FromLocal) {
        const HRESULT verify = _archive.VerifyLocalHeader(item);
        if (verify == S_FALSE) {
          if (item.IsDir() || realOutStream || testMode) {
            RINOK(callback->PrepareOperation(askMode));
            realOutStream.Release();
            RINOK(callback->SetOperationResult(NExtract::NOperationResult::kUnSupportedMethod));
          }
          continue;
        }
        RINOK(verify);
        // Later calls need not read the local header again.
        _items[(int)index].LocalHeaderSize = item.LocalHeaderSize;
        _items[(int)index].LocalExtraSize = item.LocalExtraSize;
      }
      if (item.IsDir()) {
        RINOK(callback->PrepareOperation(askMode));
        realOutStream.Release();
        RINOK(callback->SetOperationResult(NExtract::NOperationResult::kOK));
        continue;
      }
      currentUnpacked += item.Size;
      currentPacked += item.PackSize;
      if (!testMode && !realOutStream) continue;
      RINOK(callback->PrepareOperation(askMode));
      Int32 res = NExtract::NOperationResult::kDataError;
      RINOK(decoder.Decode(_archive, item, realOutStream, callback, progress, _numThreads, res));
      realOutStream.Release();
      RINOK(callback->SetOperationResult(res));
    }
    return S_OK;
  } catch (...) {
    return SfxResultOfException(E_OUTOFMEMORY);
  }
}

}  // namespace NZip
}  // namespace NArchive
