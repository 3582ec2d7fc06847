// Links the self-extractor core the way the stub will, so that its size is measured from the
// first day: files and streams, buffers, properties, conversions, the mixer, the codec table
// the decoders behind it and the error texts.
#include <cstdio>

#include "ArchiveFormats.h"
#include "SfxErrors.h"
#include "SfxFormats.h"
#include "ZipHandler.h"
#include "core/CodecRegistry.h"
#include "core/CoderMixer.h"
#include "core/Conversions.h"
#include "core/FileStreams.h"
#include "core/ImplodeDecoder.h"
#include "core/InBuffer.h"
#include "core/PpmdZipDecoder.h"
#include "core/ShrinkDecoder.h"
#include "core/SfxCodecs.h"
#include "core/OutBuffer.h"
#include "core/Progress.h"
#include "core/PropValue.h"
#include "core/SdkWrap.h"
#include "core/StreamUtils.h"

int main(int argc, char **argv) {
  (void)argc;
  const UString self = SfxFromOsPath(argv[0]);
  CInFileStream *inSpec = new CInFileStream;
  ComPtr<IInStream> in = inSpec;
  if (!inSpec->Open(self)) return 1;

  CInBuffer buffer;
  if (!buffer.Create(1 << 16)) return 2;
  buffer.SetStream(in);
  buffer.Init();
  UInt32 crc = CRC_INIT_VAL;
  try {
    for (int i = 0; i < 4096; i++) {
      const Byte b = buffer.ReadByte();
      crc = CrcUpdate(crc, &b, 1);
    }
  } catch (const CInBufferException &e) {
    return 3;
  }

  COutStreamWithCRC *outSpec = new COutStreamWithCRC;
  ComPtr<ISequentialOutStream> out = outSpec;
  outSpec->Init();
  in->Seek(0, STREAM_SEEK_SET, nullptr);
  CLimitedInStream *limitedSpec = new CLimitedInStream;
  ComPtr<ISequentialInStream> limited = limitedSpec;
  limitedSpec->SetStream(in);
  limitedSpec->Init(1 << 20);

  NCoderMixer::CCoderMixerMt mixer;
  NCoderMixer::CCoderBindInfo bind;
  bind.Coders.Add({1, 1});
  bind.InStreams.Add(0);
  bind.OutStreams.Add(0);
  mixer.SetBindInfo(bind);
  ComPtr<ICoder> copy = new CCopyCoder;
  mixer.AddCoder(copy);
  ISequentialInStream *ins[1] = {limited};
  ISequentialOutStream *outs[1] = {out};
  HRESULT res = mixer.Code(ins, nullptr, 1, outs, nullptr, 1, nullptr);

  RegisterSfxCodecs();
  for (int i = 0; i < GetNumberOfCodecs(); i++) {
    ComPtr<ICoder> coder;
    ComPtr<IMultiStreamCoder> coder2;
    CreateCoder(GetCodec(i)->Id, coder, coder2, false);
  }
  // The zip handler makes these directly.
  ComPtr<ICoder> zipCoders[3] = {new NCompress::NShrink::CDecoder, new NCompress::NImplode::NDecoder::CCoder,
                                 new NCompress::NPpmdZip::CDecoder(true)};
  for (ICoder *coder : zipCoders) coder->Code(limited, out, nullptr, nullptr, nullptr);

  // The zip handler as the extraction driver runs it: open the stub's own file, test every item.
  RegisterSfxFormats();
  ComPtr<IArchiveReader> zip = GetArc(0)->CreateReader();
  const UInt64 searchLimit = 0x7D000;
  if (zip->Open(in, &searchLimit, nullptr) == S_OK) {
    UInt32 numItems = 0;
    zip->GetNumberOfItems(&numItems);
    CPropValue path;
    for (UInt32 i = 0; i < numItems; i++)
      for (PROPID id : {kpidPath, kpidMethod, kpidMTime, kpidAttrib, kpidHostOS}) zip->GetProperty(i, id, &path);
    zip->Extract(nullptr, kExtractAllItems, 1, nullptr);
  }

  CPropValue prop;
  prop = self;
  UInt32 dict = 0;
  ParseDictionaryProperty(UString(u"64M"), prop, dict);
  AString utf8;
  ConvertUnicodeToUTF8(self, utf8);
  UString back;
  ConvertUTF8ToUnicode(utf8, back);
  UString oem;
  try {
    oem = MultiByteToUnicodeString(utf8, 949);
  } catch (int) {
  }

  CSfxErrorList errors;
  errors.Add((Int32)res, back);
  WChar text[kSfxPathMax];
  SfxGetErrorText(0x20004002, text, kSfxPathMax);
  errors.Add(SFX_E_CRC, text);
  SfxGetFileNamePart(self, text, kSfxPathMax);

  printf("%08X %llu %u %d %d\n", CRC_GET_DIGEST(crc), (unsigned long long)outSpec->GetSize(), dict,
         (int)errors.GetCount(), GetNumberOfArcs());
  return 0;
}
