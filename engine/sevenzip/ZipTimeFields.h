// The time fields of the zip entries the outside library writes anew, completed as it writes.
#pragma once

#include <atomic>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "EngineHeaders.h"
#include "EngineStreams.h"

namespace sevenzip {

// What one entry of the zip being written should say, in the order the library writes them.
struct ZipEntryTimes {
  bool writtenAnew = false;  // false: copied from the older archive, left as it is
  std::string name;          // the name the library was given, UTF-8 with '/'
  FILETIME modified{}, accessed{}, created{};
  // Copied: its packed size, which finds its end where a data descriptor follows the data.
  std::optional<UINT64> packed;
};

// The library writes a 5-byte Unix time field (0x5455) where Info-ZIP's zip writes 9 bytes
// (modification and access time), and no Windows time field (0x000A) beside it. unar takes
// the time from a local Unix field only in that longer form; 7-Zip takes 100 ns only from the
// Windows one. So the stream the library writes to grows the local field of each entry it
// writes anew by 4 bytes as the header passes, placing every later byte 4 further on, and
// `Finish` gives each such entry's central record the Windows field after the Unix one, with
// the offsets and end records that follow. A header that does not match what the library
// writes, or a stretch it cannot follow, is left as it is; an error comes only from the file,
// or from the library rewriting a header other than it first wrote it.
class CZipTimeOutStream final : public ISeekOutStream {
 public:
  // Gives the next entry the library writes, in its order; false when there is none.
  using NextEntry = std::function<bool(ZipEntryTimes&)>;
  // The archive goes into out's file from its base offset on; out stays referenced.
  CZipTimeOutStream(CEngineOffsetOutStream* out, NextEntry next);

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(Write)(const void* data, UINT32 size, UINT32* processed) override;
  STDMETHOD(Seek)(INT64 offset, UINT32 origin, UINT64* newPosition) override;
  STDMETHOD(SetSize)(UINT64 newSize) override;

  // After the library is done: the central records of the widened entries.
  HRESULT Finish();

 private:
  // A local header as the library wrote it, and where its field grows.
  struct Header {
    UINT64 at = 0;     // library offset
    std::vector<BYTE> bytes;  // the library's bytes: fixed part, name, extra
    size_t fieldEnd = 0;      // within bytes: the end of the short Unix field; 0: not widened
    UINT32 accessed = 0;
    ZipEntryTimes times;
    bool sized = false;  // its sizes are known to be the final ones
  };
  enum class Mode { kRecord, kData, kDescriptor, kAwaitRewrite, kLost };

  ~CZipTimeOutStream();
  UINT64 FileOffset(UINT64 at) const;  // library offset -> offset within the archive
  HRESULT WriteMapped(UINT64 at, const BYTE* data, size_t size);
  HRESULT Put(UINT64 at, const BYTE* data, size_t size);
  HRESULT Flush();
  HRESULT EmitHeader(const Header& h);
  HRESULT Append(const BYTE* data, size_t size);
  HRESULT Overwrite(UINT64 at, const BYTE* data, size_t size);
  HRESULT TakeHeader();
  HRESULT TakeDescriptor();
  HRESULT HeaderRewritten(size_t index);
  std::optional<UINT64> RecordEnd(const Header& h) const;

  std::atomic<ULONG> refs_{0};
  CEngineOffsetOutStream* out_;
  NextEntry next_;
  UINT64 position_ = 0, length_ = 0;  // the library's
  Mode mode_ = Mode::kRecord;
  // kRecord: where the next record starts; kData, kDescriptor: where the data ends
  UINT64 expect_ = 0;
  // kRecord, kDescriptor: the bytes of a header or descriptor not yet whole, from expect_
  std::vector<BYTE> pending_;
  std::vector<Header> headers_;
  std::vector<UINT64> grown_;  // library offsets where 4 bytes were put in, rising
  std::vector<BYTE> gathered_;  // file writes not yet made, from gatheredAt_ on
  UINT64 gatheredAt_ = 0;
  bool failed_ = false;
};

}  // namespace sevenzip
