// Decoding a 100 MB LZMA2 stream and a 100 MB Deflate stream (made by 7zz) through the
// self-extractor's decoders in memory; prints their times and speeds. An in-memory decode is no
// match for a whole program, so the comparison with a peer is sfx_selfextract_bench's: the
// whole self-extractor beside `7zz x`.
// Usage: sfx_decode_bench [megabytes]   (run from an optimised build)
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <random>
#include <string>

#include "SevenZipPieces.h"
#include "SfxTestStreams.h"
#include "TestSupport.h"
#include "core/SfxCodecs.h"

using namespace testsupport;

namespace {

// Counts what it is given and keeps nothing.
class CNullOutStream : public ISequentialOutStream, public CUnknownImp {
 public:
  UInt64 Size = 0;
  SFX_UNKNOWN_IMP1(ISequentialOutStream)
  virtual ~CNullOutStream() = default;
  HRESULT Write(const void *, UInt32 size, UInt32 *processed) override {
    Size += size;
    if (processed) *processed = size;
    return S_OK;
  }
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Text-like data: slices of a pool of words, with some noise.
std::string MakeData(size_t size) {
  std::mt19937 rng(20261212);
  std::string pool;
  while (pool.size() < (8u << 20)) {
    const unsigned len = 2 + rng() % 9;
    for (unsigned i = 0; i < len; i++) pool += (char)('a' + rng() % 26);
    pool += (rng() % 10 == 0) ? '\n' : ' ';
  }
  std::string data;
  while (data.size() < size) {
    if (rng() % 16 == 0) data += PatternBytes(65536, rng());
    else data += pool.substr(rng() % (pool.size() - 65536), 65536);
  }
  data.resize(size);
  return data;
}

}  // namespace

int main(int argc, char **argv) {
  const size_t megabytes = argc > 1 ? (size_t)atoi(argv[1]) : 100;
  RegisterSfxCodecs();
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  const std::string data = MakeData(megabytes << 20);
  WriteFileBytes(dir / "data", data);
  printf("data: %zu MB\n", megabytes);
  for (const char *method : {"LZMA2", "Deflate"}) {
    const std::string name = std::string(method) + ".7z";
    if (RunIn(dir.path(), "7zz a -t7z -mhc=off -mmt=1 -m0=" + std::string(method) + " " + name + " data") != 0) {
      fprintf(stderr, "7zz could not make %s\n", name.c_str());
      return 2;
    }
    const sevenzip_pieces::Folder folder = sevenzip_pieces::ParseSingleFolder(ReadFileBytes(dir / name));
    ComPtr<ICoder> coder;
    CreateCoder(folder.Coders[0].Id, coder, false);
    ComPtr<IDecoderSetProperties> setProps;
    if (coder.QueryInterface(IID_IDecoderSetProperties, &setProps) == S_OK)
      setProps->SetDecoderProperties((const Byte *)folder.Coders[0].Props.data(), (UInt32)folder.Coders[0].Props.size());
    CNullOutStream *outSpec = new CNullOutStream;
    ComPtr<ISequentialOutStream> out = outSpec;
    ComPtr<ISequentialInStream> in = new CMemInStream(folder.Packed[0]);
    auto start = std::chrono::steady_clock::now();
    const HRESULT res = coder->Code(in, out, nullptr, &folder.UnpackSizes[0], nullptr);
    const double ours = Seconds(start);
    if (res != S_OK || outSpec->Size != data.size()) {
      fprintf(stderr, "%s: decoding failed (%08X)\n", method, (unsigned)res);
      return 1;
    }
    printf("%-8s packed %6.1f MB  sfx decoder %7.3f s  %7.1f MB/s unpacked\n", method,
           folder.Packed[0].size() / 1048576.0, ours, data.size() / 1048576.0 / ours);
  }
  return 0;
}
