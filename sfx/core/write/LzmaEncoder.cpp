/*
 * Adapts the LZMA SDK's encoder to the coder interfaces. The handle is made in the constructor and
 * kept until the destructor, so properties set once hold for every later Code call.
 * SetCoderProperties turns ids into a CLzmaEncProps, WriteCoderProperties emits the SDK's property
 * bytes, and Code runs the SDK between wrapped streams.
 */
#include "LzmaEncoder.h"

#include "../SdkWrap.h"
#include "../SfxOs.h"
#include "../StreamUtils.h"

namespace NCompress {
namespace NLzma {

// The SDK's numbers map for the encoder as for every SDK call.
static HRESULT EncoderResult(SRes res) { return SResToHRESULT(res); }

// Only ASCII letters are folded, by subtracting 0x20: 'b' becomes 'B', and all other characters
// pass unchanged.
static inline WChar ToUpper(WChar c) { return (c >= 'a' && c <= 'z') ? (WChar)(c - 0x20) : c; }

// "HC4", or "BT2" to "BT4", letters in any case: binary-tree mode and hash bytes.
static bool ParseMatchFinder(const WChar *s, int *btMode, int *numHashBytes) {
  if (s == nullptr) return false;
  const WChar c0 = ToUpper(s[0]);
  // Exactly three characters: "BT" fails on s[2] and "BT45" fails on s[3].
  if (c0 == 0 || s[1] == 0 || s[2] == 0 || s[3] != 0) return false;
  const WChar c1 = ToUpper(s[1]);
  if (c0 == 'H' && c1 == 'C' && s[2] == '4') {
    *btMode = 0;
    *numHashBytes = 4;
    return true;
  }
  // The digit is not folded: "bt3" gives btMode 1 and 3 hash bytes.
  if (c0 == 'B' && c1 == 'T' && s[2] >= '2' && s[2] <= '4') {
    *btMode = 1;
    *numHashBytes = s[2] - '0';
    return true;
  }
  return false;
}

CEncoder::CEncoder() {
  _encoder = LzmaEnc_Create(&g_SfxBigAlloc);
  if (_encoder == nullptr) throw 1;
}

CEncoder::~CEncoder() { LzmaEnc_Destroy(_encoder, &g_SfxBigAlloc, &g_SfxBigAlloc); }

HRESULT CEncoder::SetCoderProperties(const PROPID *propIDs, const PROPVARIANT *values, UInt32 count) {
  CLzmaEncProps props;
  // Props start from the SDK's defaults on each call, so any property not passed now returns to
  // its default instead of keeping an earlier value.
  LzmaEncProps_Init(&props);
  for (UInt32 i = 0; i < count; i++) {
    const PROPVARIANT &prop = values[i];
    const PROPID id = propIDs[i];
    if (id == kPropMatchFinder) {
      if (prop.vt != VT_BSTR || !ParseMatchFinder(prop.bstrVal, &props.btMode, &props.numHashBytes))
        return E_INVALIDARG;
      continue;
    }
    if (id == kPropEndMarker) {
      if (prop.vt != VT_BOOL) return E_INVALIDARG;
      props.writeEndMark = (prop.boolVal != VARIANT_FALSE);
      continue;
    }
    // Every other id takes a 32-bit unsigned value; an unknown id fails the whole call before the
    // SDK sees anything.
    if (prop.vt != VT_UI4) return E_INVALIDARG;
    const UInt32 v = prop.ulVal;
    switch (id) {
      case kPropDictionarySize: props.dictSize = v; break;
      case kPropPosStateBits: props.pb = (int)v; break;
      case kPropLitContextBits: props.lc = (int)v; break;
      case kPropLitPosBits: props.lp = (int)v; break;
      case kPropNumFastBytes: props.fb = (int)v; break;
      case kPropMatchFinderCycles: props.mc = v; break;
      case kPropAlgorithm: props.algo = (int)v; break;
      case kPropNumThreads: props.numThreads = (int)v; break;
      default: return E_INVALIDARG;
    }
  }
  return EncoderResult(LzmaEnc_SetProps(_encoder, &props));
}

HRESULT CEncoder::WriteCoderProperties(ISequentialOutStream *outStream) {
  Byte props[LZMA_PROPS_SIZE];
  SizeT size = LZMA_PROPS_SIZE;
  // The SDK fills at most LZMA_PROPS_SIZE bytes and reports the count in size, which is what gets
  // written.
  RINOK(EncoderResult(LzmaEnc_WriteProperties(_encoder, props, &size)));
  return WriteStream(outStream, props, size);
}

HRESULT CEncoder::Code(ISequentialInStream *inStream, ISequentialOutStream *outStream, const UInt64 *,
                       const UInt64 *, IRatioProgress *progress) {
  CSeqInStreamWrap inWrap(inStream);
  CSeqOutStreamWrap outWrap(outStream);
  CCompressProgressWrap progressWrap(progress);
  // The sizes are not passed on; without a progress sink the SDK gets null.
  const SRes res = LzmaEnc_Encode(_encoder, &outWrap.p, &inWrap.p, progress ? &progressWrap.p : nullptr, &g_SfxBigAlloc,
                                  &g_SfxBigAlloc);
  // A stream or the progress stopped the encoder: its own result, when it gave one.
  if (res == SZ_ERROR_READ && inWrap.Res != S_OK) return inWrap.Res;
  if (res == SZ_ERROR_WRITE && outWrap.Res != S_OK) return outWrap.Res;
  if (res == SZ_ERROR_PROGRESS && progressWrap.Res != S_OK) return progressWrap.Res;
  return EncoderResult(res);
}

}  // namespace NLzma
}  // namespace NCompress
