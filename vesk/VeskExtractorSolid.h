// Reader base for archives that store many items as one compressed stream: the reader decodes
// the stream from its start into a pseudo output stream, and every decoded byte comes back
// here to be cut into items by their unpacked sizes.
#pragma once

#include <string>
#include "VeskExtractor.h"
#include "VeskRefCount.h"

class ISolidWriteCallback {
 public:
  // 1 to go on, 0 to fail.
  virtual BOOL Write(const BYTE* data, size_t size) = 0;
};

// The output stream the solid data is decoded into: writes go to the callback, everything else
// answers as an empty stream. Built for one run.
class CVeskSolidOutStream final : public IVeskOutStream {
 public:
  explicit CVeskSolidOutStream(ISolidWriteCallback* callback) : callback_(callback) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IVeskOutStream) {
      *out = static_cast<IVeskOutStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  VESK_REFCOUNT_METHODS(CVeskSolidOutStream);

  BOOL Open(const wchar_t*, int*) override { return FALSE; }
  BOOL Write(const void* buffer, int length, int* written) override {
    if (written) *written = 0;
    if (length < 0 || !callback_->Write(static_cast<const BYTE*>(buffer), static_cast<size_t>(length))) return FALSE;
    if (written) *written = length;
    return TRUE;
  }
  BOOL Flush() override { return TRUE; }
  BOOL Close() override { return FALSE; }
  BOOL SetSize(int64_t) override { return FALSE; }
  BOOL SetFileTime(int64_t, const FILETIME*) override { return FALSE; }
  BOOL SetAttributes(DWORD) override { return FALSE; }
  int64_t GetWrittenSize() override { return 0; }
  BOOL Discard() override { return FALSE; }
  const wchar_t* GetPath() override { return nullptr; }
  BOOL CreateFolder(const wchar_t*) override { return FALSE; }
  int GetLastSystemError() override { return 0; }
  int Reserved() override { return -1; }

 private:
  ISolidWriteCallback* callback_;
};

class CVeskExtractorSolid : public CVeskExtractorImpl, public ISolidWriteCallback {
 public:
  CVeskExtractorSolid() = default;
  ~CVeskExtractorSolid() override { ReleaseOutput(); }

  void PrepareSolid() override;
  BOOL Write(const BYTE* data, size_t size) override;

 protected:
  // Starts a run over the requested indices (ascending).
  void BeginSolidRun(const int* indices, int count, const wchar_t* folder);
  // After the stream is decoded: items of size 0 left at the end start and end, an output
  // still open goes, and a run that ended before its last requested item fails. The answer
  // of the decoding is passed through unless the run itself failed.
  BOOL EndSolidRun(BOOL decoded);
  // Takes bytes of the current item and may start the next one; *data and *size advance.
  BOOL WriteSolidData(const BYTE** data, size_t* size);
  bool RunComplete() const { return position_ >= count_; }

 private:
  bool StartNextItem();
  void ReleaseOutput();
  // The current item failed: its output stays when bytes reached it.
  void EndFailedItem();
  void DropOutput();

  const int* indices_ = nullptr;
  int count_ = 0;
  int position_ = 0;
  int currentIndex_ = -1;
  VeskItemInfo* currentItem_ = nullptr;
  IVeskOutStream* output_ = nullptr;
  int64_t bytesLeft_ = 0;
  uint32_t crc_ = 0;
  int64_t total_ = 0;
  std::wstring folder_;
  bool itemOpened_ = false;
  bool stoppedByRun_ = false;  // the cancel flag was set because the last item was done
};
