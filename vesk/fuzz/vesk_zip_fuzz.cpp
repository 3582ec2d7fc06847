// libFuzzer target: the ZIP reader over arbitrary bytes, listing and extracting every item
// (with a password, so encrypted entries are decoded too).
#include <cstddef>
#include <cstdint>
#include "VeskDetect.h"
#include "VeskInStream.h"
#include "VeskUnZip.h"

namespace {

// Takes whatever the reader produces and keeps nothing.
class CDropStream final : public IVeskOutStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  BOOL Open(const wchar_t*, int*) override { return TRUE; }
  BOOL Write(const void*, int length, int* written) override {
    count_ += length;
    if (written) *written = length;
    return TRUE;
  }
  BOOL Flush() override { return TRUE; }
  BOOL Close() override { return TRUE; }
  BOOL SetSize(int64_t) override { return TRUE; }
  BOOL SetFileTime(int64_t, const FILETIME*) override { return TRUE; }
  BOOL SetAttributes(DWORD) override { return TRUE; }
  int64_t GetWrittenSize() override { return count_; }
  BOOL Discard() override { return TRUE; }
  const wchar_t* GetPath() override { return nullptr; }
  BOOL CreateFolder(const wchar_t*) override { return TRUE; }
  int GetLastSystemError() override { return 0; }
  int Reserved() override { return -1; }

 private:
  ULONG refs_ = 0;
  int64_t count_ = 0;
};

IVeskOutStream* DropFactory(const wchar_t* path, void*, BOOL, int*) {
  if (!path) return nullptr;
  auto* stream = new CDropStream();
  stream->AddRef();
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x1000000) return 0;
  auto* stream = new CVeskInMemStream(data, static_cast<uint32_t>(size), false);
  stream->AddRef();
  int64_t start = 0;
  DetectFormat(stream, L".zip", &start);
  for (int64_t offset : {int64_t{0}, start}) {
    CVeskUnZip reader;
    reader.SetOutStreamFactory(DropFactory, nullptr);
    reader.SetPassword("pw");
    reader.Open(stream, offset);
    reader.ExtractAll(L"/fuzz-target-never-written");
    if (start == 0) break;
  }
  stream->Release();
  return 0;
}
