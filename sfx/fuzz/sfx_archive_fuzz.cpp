// libFuzzer target: the self-extractor's zip and 7z handlers over arbitrary bytes. Each input is
// opened in memory by both, as the stub opens its own file; every item's properties are read
// and every item extracted into dropped output, with a password so that encrypted items and
// encrypted 7z headers are decoded too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArchiveFormats.h"
#include "SfxFormats.h"
#include "core/PropValue.h"
#include "core/SfxCodecs.h"
#include "core/SfxOs.h"

namespace {

// What one input may make the readers produce: a few bytes can declare and decode hundreds of
// megabytes, which tells the fuzzer nothing that the first megabytes did not; past the budget
// every write fails and the handler stops.
constexpr UInt64 kOutputBudget = 8 << 20;
UInt64 g_outputLeft = kOutputBudget;

// Where the stub looks for its archive behind its own image.
constexpr UInt64 kMaxStartPosition = 0x7D000;

const WChar kPassword[] = u"pw";

// The input, read in place.
class CFuzzInStream final : public IInStream, public CUnknownImp {
  const Byte *_data;
  UInt64 _size;
  UInt64 _pos = 0;

 public:
  SFX_UNKNOWN_IMP1(IInStream)
  CFuzzInStream(const Byte *data, size_t size) : _data(data), _size(size) {}
  HRESULT Read(void *data, UInt32 size, UInt32 *processed) override {
    // A position past the end reads nothing, as a file does.
    UInt64 n = _pos < _size ? _size - _pos : 0;
    if (n > size) n = size;
    if (n != 0) memcpy(data, _data + _pos, (size_t)n);
    _pos += n;
    if (processed) *processed = (UInt32)n;
    return S_OK;
  }
  HRESULT Seek(Int64 offset, UInt32 origin, UInt64 *newPosition) override {
    if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    const Int64 base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? (Int64)_pos : (Int64)_size;
    if (offset < 0 && -offset > base) return HRESULT_FROM_ERROR(SFX_ERROR_NEGATIVE_SEEK);
    _pos = (UInt64)base + (UInt64)offset;
    if (newPosition) *newPosition = _pos;
    return S_OK;
  }
};

class CDropStream final : public ISequentialOutStream, public CUnknownImp {
 public:
  SFX_UNKNOWN_IMP1(ISequentialOutStream)
  HRESULT Write(const void *, UInt32 size, UInt32 *processed) override {
    if (processed) *processed = 0;
    if (size > g_outputLeft) return E_FAIL;
    g_outputLeft -= size;
    if (processed) *processed = size;
    return S_OK;
  }
};

HRESULT AnswerPassword(BSTR *password) {
  *password = SysAllocString(kPassword);
  return *password != nullptr ? S_OK : E_OUTOFMEMORY;
}

class COpenCallback final : public IArchiveOpenCallback, public ICryptoGetTextPassword, public CUnknownImp {
 public:
  SFX_UNKNOWN_IMP2(IArchiveOpenCallback, ICryptoGetTextPassword)
  HRESULT SetTotal(const UInt64 *, const UInt64 *) override { return S_OK; }
  HRESULT SetCompleted(const UInt64 *, const UInt64 *) override { return S_OK; }
  HRESULT CryptoGetTextPassword(BSTR *password) override { return AnswerPassword(password); }
};

class CExtractCallback final : public IArchiveExtractCallback, public ICryptoGetTextPassword, public CUnknownImp {
 public:
  SFX_UNKNOWN_IMP2(IArchiveExtractCallback, ICryptoGetTextPassword)
  HRESULT SetTotal(UInt64) override { return S_OK; }
  // Progress counts what is decoded, written or not (a test, or the items skipped before the
  // wanted one in a solid folder, writes nothing): past the budget the handler is stopped here.
  HRESULT SetCompleted(const UInt64 *completed) override {
    return g_outputLeft != 0 && (completed == nullptr || *completed <= kOutputBudget) ? S_OK : E_ABORT;
  }
  HRESULT GetStream(UInt32, ISequentialOutStream **outStream, Int32 askMode) override {
    *outStream = nullptr;
    if (askMode != NExtract::NAskMode::kExtract) return S_OK;
    *outStream = new CDropStream;
    (*outStream)->AddRef();
    return S_OK;
  }
  HRESULT PrepareOperation(Int32) override { return S_OK; }
  HRESULT SetOperationResult(Int32) override { return S_OK; }
  HRESULT CryptoGetTextPassword(BSTR *password) override { return AnswerPassword(password); }
};

// Reads a text value through, so that one built past its end shows.
void Touch(const PROPVARIANT &value) {
  if (value.vt != VT_BSTR || value.bstrVal == nullptr) return;
  volatile WChar sum = 0;
  for (const WChar *p = value.bstrVal; *p != 0; p++) sum = sum + *p;
}

// Every id of the contract, of the archive and of each item (the 7z handler also answers the
// pack stream sizes from 0x10000), and the property tables, of which the 7z handler builds
// the item one from the archive. One index past each end too: the handlers must refuse it.
void ListProperties(IArchiveReader *handler) {
  static const PROPID kIds[] = {kpidPath,     kpidIsDir,    kpidSize,      kpidPackSize, kpidAttrib,
                                kpidCTime,    kpidATime,    kpidMTime,     kpidSolid,    kpidEncrypted,
                                kpidCRC,      kpidIsAnti,   kpidMethod,    kpidHostOS,   kpidBlock,
                                kpidComment,  kpidPosition, kpidUnpackVer, kpidOffset,   kpidNumBlocks,
                                kpidTimeType, kpidBit64,    kpidPhySize,   kpidHeadersSize,
                                0x10000,      0x10001,      0x10002,       0x10003,      0x10004};
  PROPID id;
  VARTYPE type;
  UInt32 numProps = 0;
  handler->GetNumberOfArchiveProperties(&numProps);
  for (UInt32 k = 0; k <= numProps; k++) handler->GetArchivePropertyInfo(k, nullptr, &id, &type);
  handler->GetNumberOfProperties(&numProps);
  for (UInt32 k = 0; k <= numProps; k++) handler->GetPropertyInfo(k, nullptr, &id, &type);
  for (PROPID propId : kIds) {
    CPropValue value;
    handler->GetArchiveProperty(propId, &value);
    Touch(value);
  }
  UInt32 numItems = 0;
  handler->GetNumberOfItems(&numItems);
  for (UInt32 i = 0; i <= numItems; i++)
    for (PROPID propId : kIds) {
      CPropValue value;
      handler->GetProperty(i, propId, &value);
      Touch(value);
    }
}

void RunHandler(const ArchiveFormatRecord *format, IInStream *stream) {
  ComPtr<IArchiveReader> handler = format->CreateReader();
  ComPtr<IArchiveOpenCallback> openCallback = new COpenCallback;
  if (handler->Open(stream, &kMaxStartPosition, openCallback) != S_OK) return;
  ListProperties(handler);
  ComPtr<IArchiveExtractCallback> extractCallback = new CExtractCallback;
  // Everything in order, as the stub does for a solid archive, then the last item alone in
  // test mode, as it goes item by item otherwise: the items before it in its folder are skipped.
  handler->Extract(nullptr, kExtractAllItems, 0, extractCallback);
  UInt32 numItems = 0;
  handler->GetNumberOfItems(&numItems);
  if (numItems != 0) {
    const UInt32 last = numItems - 1;
    handler->Extract(&last, 1, 1, extractCallback);
  }
  handler->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  RegisterSfxCodecs();
  RegisterSfxFormats();
  g_outputLeft = kOutputBudget;
  ComPtr<IInStream> stream = new CFuzzInStream(data, size);
  for (int i = 0; i < GetNumberOfArcs(); i++) {
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    RunHandler(GetArc(i), stream);
  }
  return 0;
}
