// Records, codes and the event interface that cross the boundary of the extraction library.
// Callers read these through pointers the library hands out: field order and widths are fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include "winplat.h"

// Base of the reader-private objects hung on an item; destroyed with the item.
class VeskExtraData {
 public:
  virtual ~VeskExtraData() = default;
};

// One archive entry (file or folder), owned by the reader's item list.
struct VeskItemInfo {
  char* name;              // as stored, '\' separators, trailing CR/LF/blanks removed
  wchar_t* wname;          // wide form of the name
  wchar_t* comment;        // item comment or null
  int64_t timeValue;       // seconds since 1970, stored local time read as local time
  FILETIME fileTime;
  uint64_t packedSize;     // data bytes in the archive, encryption header included
  int64_t unpackedSize;    // -1 when the format does not store it
  int32_t encryption;      // encryption code, 0 none
  uint32_t attributes;     // Windows attribute bits (0x10 folder)
  uint32_t crc;            // 0 disables the check
  int32_t method;          // method code
  uint64_t headerPos;
  uint64_t dataPos;        // 0 while not yet known
  BYTE reserved[4];
  uint16_t flags;          // the format's per-entry flag word
  uint32_t dosDateTime;    // as stored; traditional ZIP password check
  BYTE checkByte;
  VeskExtraData* extra;    // reader-private, destroyed with the item
  void* extraBuffer;       // reader-private block, freed with the item
};
// The same fields in both builds; the offsets are each processor's C ABI (the 32-bit one puts
// 64-bit fields on 4-byte boundaries).
#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(VeskItemInfo) == 120);
static_assert(offsetof(VeskItemInfo, timeValue) == 24);
static_assert(offsetof(VeskItemInfo, encryption) == 56);
static_assert(offsetof(VeskItemInfo, headerPos) == 72);
static_assert(offsetof(VeskItemInfo, flags) == 92);
static_assert(offsetof(VeskItemInfo, dosDateTime) == 96);
static_assert(offsetof(VeskItemInfo, checkByte) == 100);
static_assert(offsetof(VeskItemInfo, extra) == 104);
#else
static_assert(sizeof(VeskItemInfo) == 100);
static_assert(offsetof(VeskItemInfo, timeValue) == 12);
static_assert(offsetof(VeskItemInfo, encryption) == 44);
static_assert(offsetof(VeskItemInfo, headerPos) == 60);
static_assert(offsetof(VeskItemInfo, flags) == 80);
static_assert(offsetof(VeskItemInfo, dosDateTime) == 84);
static_assert(offsetof(VeskItemInfo, checkByte) == 88);
static_assert(offsetof(VeskItemInfo, extra) == 92);
#endif

// A tar item's flags: a hard link, a second name of a member before it. It lists with no data
// of its own; its sizes are its member's, for reading that member's data again.
constexpr uint16_t kVeskTarSecondName = 0x0001;

// Progress of the current job, passed with every progress and completion event.
struct VeskProgressInfo {
  int64_t totalPacked;
  int64_t totalUnpacked;
  int64_t itemPacked;
  int64_t itemUnpacked;      // -1: not stored
  int64_t finishedPacked;
  int64_t finishedUnpacked;
  int64_t itemPackedDone;    // -1: not counted
  int64_t itemUnpackedDone;
  float itemPercent;
  float jobPercent;
};
static_assert(sizeof(VeskProgressInfo) == 72);

typedef int VeskFormat;
enum : int {
  VESK_FMT_ZIP = 0,
  VESK_FMT_ALZ = 1,
  VESK_FMT_ALZ_NEXT_VOLUME = 2,
  VESK_FMT_LZH = 3,
  VESK_FMT_RAR = 4,
  VESK_FMT_RAR_NEXT_VOLUME = 5,
  VESK_FMT_7Z = 6,
  VESK_FMT_7Z_SPLIT = 7,
  VESK_FMT_7Z_BROKEN = 8,
  VESK_FMT_TAR = 9,
  VESK_FMT_CAB = 10,
  VESK_FMT_ISO = 11,
  VESK_FMT_UDF = 12,
  VESK_FMT_UDF_BROKEN = 13,
  VESK_FMT_SPLIT = 14,
  VESK_FMT_BOND = 15,
  VESK_FMT_GZIP = 16,
  VESK_FMT_BZIP2 = 17,
  VESK_FMT_NSIS = 18,
  VESK_FMT_BH = 19,
  VESK_FMT_EGG = 20,
  VESK_FMT_EGG_NEXT_VOLUME = 21,
  VESK_FMT_XZ = 22,
  VESK_FMT_WIM = 23,
  VESK_FMT_FREEARC = 24,
  VESK_FMT_Z = 25,
  VESK_FMT_ARJ = 26,
  // A tar inside gzip, bzip2 or xz that the library reads itself (GNU sparse members in it).
  VESK_FMT_TAR_COMPRESSED = 27,
  VESK_FMT_UNKNOWN = 255,
  VESK_FMT_SIT = 256,
  VESK_FMT_BPE = 257,
  VESK_FMT_NULL = 513,
  VESK_FMT_RIFF = 514,
  VESK_FMT_EXE = 515,
};

typedef int VeskError;
enum : int {
  VESK_OK = 0,
  VESK_E_OPEN = 1,
  VESK_E_DIRECTORY = 2,
  VESK_E_HEADER = 3,
  VESK_E_NAME_REFUSED = 4,
  VESK_E_NAME_READ = 5,
  VESK_E_READ = 21,
  VESK_E_DATA = 22,
  VESK_E_CANCELLED = 23,
  VESK_E_CRC = 24,
  VESK_E_METHOD = 25,
  VESK_E_NO_PASSWORD = 32,
  VESK_E_WRONG_PASSWORD = 33,
  VESK_E_WRITE = 48,
  VESK_E_CREATE = 49,
  VESK_E_BZIP2_DATA = 50,
  VESK_E_DATA_OTHER = 53,
  VESK_E_REOPEN = 54,
  VESK_E_INDEX = 55,
  VESK_E_LZMA_PROPS = 56,
  VESK_E_LZMA_INIT = 57,
  VESK_E_SET_SIZE = 66,
  VESK_E_SIZE_MISMATCH = 67,
  VESK_E_NEXT_VOLUME = 68,
  VESK_E_NOT_OPEN = 69,
  VESK_E_ENCRYPTION = 70,
  VESK_E_SEEK = 71,
  VESK_E_UNSUPPORTED = 72,
  VESK_E_UNKNOWN_FORMAT = 73,
  VESK_E_PATH_TOO_LONG = 80,
  VESK_E_NOT_SUPPORTED = 83,
  VESK_E_DISK_FULL = 84,
  VESK_E_TRUNCATED = 85,
  // Items not made, with the reason: a link whose target is absolute or leads out of the target
  // folder; a hard link to a name the archive does not hold before it; a device entry.
  VESK_E_LINK_OUTSIDE = 90,
  VESK_E_LINK_NO_MEMBER = 91,
  VESK_E_DEVICE = 92,
};

// Codes of one reader each. The ZIP reader's header errors have numbers of their own; the
// structure errors of different readers share numbers (256 to 258) and mean different things,
// so each carries its reader's name.
enum : int {
  VESK_E_ZIP_EXTRA_MEMORY = 6,      // no memory for a local extra block
  VESK_E_ZIP_EXTRA = 7,             // a local extra block cannot be read
  VESK_E_ZIP_CENTRAL = 8,           // a central header or its fields cannot be read
  VESK_E_ZIP_CENTRAL_MEMORY = 9,    // no memory for a central header's fields
  VESK_E_ZIP_COMMENT_MEMORY = 17,   // no memory for the archive comment
  VESK_E_ZIP_END_RECORD = 18,       // the end record, its comment or a ZIP64 record cannot be read
  VESK_E_ZIP_NO_DIRECTORY = 256,    // items without a directory; a local header not found
  VESK_E_ZIP_NOT_ZIP = 257,         // no ZIP structure
  VESK_E_ZIP_REWRITE = 258,         // a header rewrite could not read or write
  VESK_E_ALZ_BROKEN_SEQUENCE = 256, // a record where none may stand
  VESK_E_ALZ_NO_RECORD = 257,       // no record at all
  VESK_E_ALZ_HEADER_UNREADABLE = 258,
  VESK_E_EGG_RECORD = 18,           // a record magic the EGG reader does not know
  VESK_E_ARC_NO_FOOTER = 256,       // no FreeArc footer descriptor near the end of the file
  VESK_E_BOND_TREE = 256,           // e-book container: broken chunk tree, no file list, wrong size
  VESK_E_BOND_HEADER = 257,         // e-book container: the file chunk's header cannot be read
  VESK_E_BOND_UNSUPPORTED = 512,    // e-book container: newer version, packed or locked documents
  VESK_E_7Z_SPLIT_BROKEN = 87,      // a split set holds a 7z archive that does not open
  VESK_E_7Z_BROKEN = 768,           // the outside library's handler cannot open the archive
  VESK_E_7Z_LIBRARY = 769,          // the outside library or its handler is not available
};

// Method codes of VeskItemInfo::method.
enum : int {
  VESK_METHOD_STORE = 0,
  VESK_METHOD_DEFLATE = 8,
  VESK_METHOD_DEFLATE64 = 9,
  VESK_METHOD_BZIP2 = 12,
  VESK_METHOD_LZMA = 14,
  VESK_METHOD_JPEG = 96,
  VESK_METHOD_PPMD = 98,
  VESK_METHOD_AES = 99,            // ZIP: the real method stands in the AES extra block
  VESK_METHOD_FUSE = 300,
  VESK_METHOD_FUSE2 = 301,
  VESK_METHOD_AZO = 302,
  VESK_METHOD_COMPRESS = 303,
  VESK_METHOD_RAR_FIRST = 400,     // RAR15, RAR20, RAR26, RAR29, RAR36
  VESK_METHOD_RAR_LAST = 404,
  VESK_METHOD_OUTSIDE_FIRST = 500, // methods of the outside library: MSZip ... QUANTUM
  VESK_METHOD_OUTSIDE_LAST = 507,
  VESK_METHOD_LZH_FIRST = 600,     // -lh0- ... -lhd-
  VESK_METHOD_LZH_LAST = 611,
  VESK_METHOD_LZX_FIRST = 715,     // LZX:15 ... LZX:21
  VESK_METHOD_LZX_LAST = 721,
  VESK_METHOD_ARJ_FIRST = 801,     // Arj(M1) ... Arj(M4)
  VESK_METHOD_ARJ_LAST = 804,
  VESK_METHOD_UNKNOWN = 999,
};

// Encryption codes of VeskItemInfo::encryption.
enum : int {
  VESK_ENC_NONE = 0,
  VESK_ENC_ZIPCRYPTO = 1,       // 12-byte header in front of the data
  VESK_ENC_AES128 = 2,          // salt + verifier in front, 10-byte code behind
  VESK_ENC_AES192 = 3,
  VESK_ENC_AES256 = 4,
  VESK_ENC_ZIPCRYPTO_KEPT = 5,  // header kept by the reader (encryption record)
  VESK_ENC_AES128_KEPT = 6,
  VESK_ENC_AES256_KEPT = 7,
  VESK_ENC_RAR = 8,
  VESK_ENC_GARBLE = 9,
  VESK_ENC_7Z = 153,            // encrypted as the outside library reports; it decrypts
};

typedef int VeskMultiVolumeType;
enum : int {
  VESK_MV_NONE = 0,
  VESK_MV_NUMBERED = 1,   // x.001, x.002, ...
  VESK_MV_ZIP = 2,        // x.z01, ..., x.zip last
  VESK_MV_ALZ = 3,        // x.alz, x.a00, ...
  VESK_MV_EGG = 4,        // x.vol1.egg, x.vol2.egg, ...
  VESK_MV_RAR_NEW = 5,    // x.part1.rar, x.part2.rar, ...
  VESK_MV_RAR_OLD = 6,    // x.rar, x.r00, ...
  VESK_MV_ARJ = 7,        // x.arj, x.a01, ...
};

// Stream interface identifiers.
DEFINE_GUID(IID_IVeskInStream, 0xF50C6489, 0x52C8, 0x47E1, 0xBE, 0xA1, 0x61, 0x99, 0xE7, 0x6D, 0x4E, 0x00);
DEFINE_GUID(IID_IVeskMultiInStream, 0xF50C6489, 0x52C8, 0x47E1, 0xBE, 0xA1, 0x61, 0x99, 0xE7, 0x6D, 0x4E, 0x01);
DEFINE_GUID(IID_IVeskOutStream, 0xF50C6489, 0x52C8, 0x47E1, 0xBE, 0xA1, 0x61, 0x99, 0xE7, 0x6D, 0x4E, 0x02);

// The caller's event sink. Not reference-counted: the caller keeps it alive while an archive
// is open.
class IVeskEvent {
 public:
  virtual void OnOpening(VeskItemInfo* item, float percent, int* cancel) = 0;
  virtual void OnStartFile(VeskItemInfo* item, int* skip, int* cancel) = 0;
  virtual void OnProgress(VeskProgressInfo* progress, int* skip, int* cancel) = 0;
  virtual void OnCompleteFile(VeskProgressInfo* progress, VeskError error) = 0;
  virtual void OnError(VeskError error, VeskItemInfo* item, int* cancel) = 0;
  virtual void OnMultiVolumeChange(const wchar_t* volumePath) = 0;
};
