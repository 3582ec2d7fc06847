/*
 * Lists the stub's decoders and filters with their method IDs and registers them. Each factory
 * casts the new object to the interface its record stands for, so the void pointer it returns is
 * that interface's pointer. RegisterSfxCodecs adds the records in table order, and a plain flag
 * stops a second call from adding them again.
 */
#include "SfxCodecs.h"

#include "BZip2Decoder.h"
#include "BranchX86.h"
#include "CodecRegistry.h"
#include "DeflateDecoder.h"
#include "LzmaDecoder.h"
#include "PpmdDecoder.h"
#include "SevenZipAes.h"

namespace {

// The cast selects the interface's base subobject. For a class with several bases, that address
// can differ from the object's own address.
void *CreateBcj2Decoder() { return (IMultiStreamCoder *)SfxNew<NCompress::NBcj2::CDecoder>(); }
void *CreateBcjFilter() { return (IFilter *)SfxNew<NCompress::NBranch::CBcjFilter>(); }
void *CreateBZip2Decoder() { return (ICoder *)SfxNew<NCompress::NBZip2::CDecoder>(); }
void *CreateDeflate64Decoder() { return (ICoder *)SfxNew<NCompress::NDeflate::CDecoder>(true); }
void *CreateDeflateDecoder() { return (ICoder *)SfxNew<NCompress::NDeflate::CDecoder>(false); }
void *CreateLzma2Decoder() { return (ICoder *)SfxNew<NCompress::NLzma2::CDecoder>(); }
void *CreateLzmaDecoder() { return (ICoder *)SfxNew<NCompress::NLzma::CDecoder>(); }
void *CreatePpmdDecoder() { return (ICoder *)SfxNew<NCompress::NPpmd::CDecoder>(); }
void *Create7zAesDecoder() { return (IFilter *)SfxNew<NCrypto::NSevenZip::CDecoder>(); }

const CodecRecord kCodecs[] = {
    {CreateBcj2Decoder, nullptr, 0x0303011B, u"BCJ2", 4, 0},
    {CreateBcjFilter, nullptr, 0x03030103, u"BCJ", 1, 1},
    {CreateBZip2Decoder, nullptr, 0x040202, u"BZip2", 1, 0},
    {CreateDeflate64Decoder, nullptr, 0x040109, u"Deflate64", 1, 0},
    {CreateDeflateDecoder, nullptr, 0x040108, u"Deflate", 1, 0},
    {CreateLzma2Decoder, nullptr, 0x21, u"LZMA2", 1, 0},
    {CreateLzmaDecoder, nullptr, 0x030101, u"LZMA", 1, 0},
    {CreatePpmdDecoder, nullptr, 0x030401, u"PPMD", 1, 0},
    {Create7zAesDecoder, nullptr, 0x06F10701, u"7zAES", 1, 1},
};

bool g_registered = false;

}  // namespace

void RegisterSfxCodecs() {
  if (g_registered) return;
  g_registered = true;
  // Registration keeps the table order, BCJ2 first.
  for (const CodecRecord &codec : kCodecs) RegisterCodec(&codec);
}
