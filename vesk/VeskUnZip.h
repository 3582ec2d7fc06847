// ZIP reader: the central directory (ZIP64 included), local headers, split sets and archives
// behind a program stub; Deflate64 through the byte-callback inflater.
#pragma once

#include <map>
#include "VeskExtractor.h"

// Where an item's headers stand, for RewriteItemHeaders; -1 when unknown.
class CVeskZipExtraData final : public VeskExtraData {
 public:
  int64_t localBody = -1;    // first byte after the local header's signature
  int64_t centralBody = -1;  // first byte after the central header's signature
};

// One local or central header with its ZIP64 values applied.
struct ZipEntryHeader {
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosDateTime = 0;
  uint32_t crc = 0;
  uint32_t packed32 = 0;      // as stored; 0xFFFFFFFF defers to the ZIP64 block
  uint32_t unpacked32 = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t disk16 = 0;        // central only
  uint32_t externalAttributes = 0;
  uint16_t madeBy = 0;  // high byte: the host whose attributes these are
  uint32_t localOffset32 = 0;
  bool central = false;
  uint64_t packed = 0;
  uint64_t unpacked = 0;
  uint64_t localOffset = 0;
  uint32_t disk = 0;
};

class CVeskUnZip final : public CVeskExtractorImpl {
 public:
  CVeskUnZip();
  ~CVeskUnZip() override;

  BOOL RewriteItemHeaders(int index) override;
  BOOL ReadHeaders() override;
  void CloseArchive() override;
  void ResetReader() override;
  BOOL ExtractItem(int index, VeskItemInfo* item, IVeskOutStream* output) override;

  // Reads the ZIP64 block (id 1): only the fields whose header value is 0xFFFFFFFF (0xFFFF for
  // the disk) are present, in the order unpacked, packed, local offset, disk.
  static void ReadZip64Fields(const BYTE* data, size_t length, ZipEntryHeader* header);

 private:
  BOOL ReadByDirectory(bool* tryScan);
  BOOL ReadByScan();
  // The signature at the current position: its value, -1 at the end of the stream, 0 after a
  // failed read elsewhere (error 2).
  int64_t ReadSignature();
  BOOL ReadLocalHeader(VeskItemInfo* item);
  VeskItemInfo* AddItem(const ZipEntryHeader& header, int64_t localPos, int64_t centralPos,
                        const char* name, const char* comment);
  void ParseExtraField(const BYTE* data, size_t length, VeskItemInfo* item);
  // Info-ZIP's Unicode path field: the name as UTF-8, taken when its CRC is that of the stored
  // name (so a tool that renamed the entry without updating the field is not believed).
  void ApplyUnicodePath(const BYTE* extra, size_t length, const char* storedName, uint16_t madeBy,
                        VeskItemInfo* item);
  BOOL ReadCentralHeader(int64_t position, bool fromDirectory);
  BOOL ReadEndOfCentralDir(bool lookForZip64);
  VeskItemInfo* FindItemByOffset(int64_t offset);
  BOOL PrepareItem(VeskItemInfo* item);
  BOOL ExtractDeflate64Item(VeskItemInfo* item, IVeskInStream* input, IVeskOutStream* output);
  int64_t VolumeStart(uint32_t disk);
  bool Fail(VeskError code);

  int64_t centralDirOffset_ = 0;
  uint64_t centralDirSize_ = 0;
  int64_t endRecordPos_ = -1;     // where the directory ends: the ZIP64 end record or the end record
  int64_t shift_ = 0;             // bytes in front of an archive whose offsets count from its own start
  BOOL zip64_ = FALSE;
  std::map<int64_t, VeskItemInfo*> itemMap_;
};
