// The fuzz targets' output: takes whatever a reader produces and keeps nothing.
#pragma once
#include <cstdint>
#include "VeskStreams.h"

namespace {

// What one input may make the readers produce: a few bytes can legitimately declare and decode
// hundreds of megabytes (that is what compression is), which says nothing more to the fuzzer
// than the first megabytes did; past the budget every write fails and the reader stops.
constexpr int64_t kFuzzOutputBudget = 16 << 20;
int64_t g_fuzzOutputLeft = kFuzzOutputBudget;

// Called at the start of each input.
inline void NewFuzzInput() { g_fuzzOutputLeft = kFuzzOutputBudget; }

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
    if (length > g_fuzzOutputLeft) return FALSE;
    g_fuzzOutputLeft -= length;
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
  // A hole is only counted: a map of huge holes is read, never written out.
  BOOL WriteZeros(int64_t length) override {
    count_ += length;
    return TRUE;
  }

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
