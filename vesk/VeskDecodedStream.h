// A gzip, bzip2 or xz file read as the bytes it decodes to: a tar inside one is read by the tar
// reader without a decoded copy anywhere. Reading and seeking forward decode on; seeking back
// starts decoding again from the file's start.
#pragma once

#include <memory>
#include "VeskRefCount.h"
#include "VeskStreams.h"

class CVeskDecodedInStream final : public IVeskInStream {
 public:
  enum class Kind { kNone, kGzip, kBzip2, kXz };
  // Whether this build decodes xz (a build without liblzma leaves it to the outside library).
  static const bool kDecodesXz;
  // The compression the stream's first bytes name, or kNone (also for xz in a build without
  // its decoder).
  static Kind KindOf(const BYTE* head, int64_t length);

  // Takes a reference to source, which stays where it is until the first read.
  CVeskDecodedInStream(IVeskInStream* source, Kind kind);
  ~CVeskDecodedInStream() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  VESK_REFCOUNT_METHODS(CVeskDecodedInStream);

  BOOL Open(const wchar_t*) override { return FALSE; }
  BOOL OpenA(const char*) override { return FALSE; }
  BOOL ReadExact(void* buffer, int64_t length) override;
  BOOL Read(void* buffer, int64_t length, int64_t* done) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Tell() override { return position_; }
  // The decoded length once the decoder has reached the end, or the cut (where the data ends
  // too, so that an item running past it is said to be cut short); before, no bound is known.
  int64_t GetSize() override { return ended_ || cut_ ? windowStart_ + windowLength_ : INT64_MAX / 2; }
  BOOL Close() override { return TRUE; }
  BOOL IsEof() override;
  const wchar_t* GetPath() override { return source_ ? source_->GetPath() : nullptr; }
  void SetStreamFilter(IVeskStreamFilter*) override {}
  void ReleaseBuffer() override {}
  BOOL IsOpen() override { return source_ != nullptr; }
  BOOL IsWritable() override { return FALSE; }
  BOOL ReopenForWrite() override { return FALSE; }
  BOOL Write(const void*, int64_t, int64_t*) override { return FALSE; }

  // Decodes what is left, to check the whole file (its check values, its end): true when it
  // decoded without a fault. The position stays where it was only in the count: reading on
  // afterwards starts again from the start.
  bool DecodesWhole();
  // Whether decoding met damage (a check value, bad data, a file that ends inside a stream).
  bool Damaged() const { return damaged_; }
  // Whether that damage is only the file's end coming inside a stream: what decoded before it
  // is whole, and may be read again.
  bool Cut() const { return cut_; }
  // Damage that is no cut: the file's check values no longer vouch for anything that came out
  // of it, so nothing more is read from it, not even what was decoded before the damage (its
  // headers are listed; no file comes out).
  bool Spoilt() const { return damaged_ && !cut_; }

 private:
  struct Decoder;
  bool Restart();
  // Decodes the next window of bytes; false at the end or on damage.
  bool Fill();

  IVeskInStream* source_;
  Kind kind_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<BYTE[]> window_;
  int64_t windowStart_ = 0;   // decoded offset of window_[0]
  int64_t windowLength_ = 0;  // decoded bytes in window_
  int64_t position_ = 0;
  bool ended_ = false;
  bool damaged_ = false;
  bool cut_ = false;
};
