/*
 * Works out an archive's format from the stream's first bytes, its extension and, where the bytes
 * leave it open, deeper probes. DetectFormat reads a 32-byte probe at the stream's current
 * position and matches it with MatchSignature. It then refines the answer: the 7z header
 * checksums, RAR volume flags and compressed tars. Programs are scanned past their image, and
 * ISO/UDF anchors and a tar header are tried before a scan of the first 1054 bytes. The probes
 * move the stream freely. When an archive starts later in the file, its offset comes back through
 * startOffset.
 */
#include "VeskDetect.h"

#include "TarHeaderBlock.h"
#include "VeskUnTar.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>
#include "VeskCrc.h"
#include "winplat/programimage.h"

namespace {

// Little-endian readers: Le64 joins two Le32 halves, the second one shifted into the high word.
uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const BYTE* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// Compares the first n characters of the extension, ignoring case.
bool ExtensionStarts(const wchar_t* ext, const wchar_t* want) {
  // A prefix match against all of want, so a longer extension that begins with it also matches; a
  // null extension never does.
  return ext && wcsncasecmp(ext, want, wcslen(want)) == 0;
}

// ".r" followed by exactly two decimal digits.
bool IsOldRarVolumeExtension(const wchar_t* ext) {
  return ext && wcslen(ext) == 4 && ext[0] == L'.' && (ext[1] == L'r' || ext[1] == L'R') &&
         iswdigit(static_cast<wint_t>(ext[2])) && iswdigit(static_cast<wint_t>(ext[3]));
}

// Offsets in the 7z signature header.
constexpr int k7zStartHeaderCrc = 8;
constexpr int k7zNextHeaderOffset = 12;
constexpr int k7zNextHeaderSize = 20;
constexpr int k7zNextHeaderCrc = 28;
constexpr int k7zSignatureHeaderSize = 32;

// An MSB-first CRC-16 with polynomial 0x1021 and start value 0. Its table is built once, on the
// first call.
uint16_t Crc16Ccitt(const BYTE* data, size_t n) {
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; i++) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int k = 0; k < 8; k++) c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
      t[i] = c;
    }
    return t;
  }();
  uint16_t crc = 0;
  for (size_t i = 0; i < n; i++) crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

}  // namespace

// False for a null block, or for fewer bytes than one tar block, before the checksum is looked at.
BOOL TarHeaderChecksumOk(const BYTE* block, size_t length) {
  return block && length >= tarheader::kBlock && tarheader::ChecksumOk(block) ? TRUE : FALSE;
}

// h must have at least 32 readable bytes, because the 7z check reads through h[31]. pos is h's
// offset within a scan; signatures tested with pos == 0 match only at the scan's start, and ARJ
// only within its first 16 bytes.
VeskFormat MatchSignature(const BYTE* h, int64_t pos) {
  if (h[0] == 'P' && h[1] == 'K') {
    if ((h[2] == 3 && h[3] == 4 && h[4] < 0x80) || (h[2] == 5 && h[3] == 6) ||
        (h[2] == 7 && h[3] == 8 && memcmp(h + 4, "PK\3\4", 4) == 0) ||
        (memcmp(h, "PK00PK\3\4", 8) == 0))
      return VESK_FMT_ZIP;
  }
  if (memcmp(h, "ALZ\1\x0A\0", 6) == 0)
    return (h[6] || h[7]) ? VESK_FMT_ALZ_NEXT_VOLUME : VESK_FMT_ALZ;
  if (memcmp(h, "Rar!\x1A\x07", 6) == 0) return VESK_FMT_RAR;
  // The 7z signature counts only when the CRC of bytes 12 to 31 equals the value stored at offset
  // 8.
  if (memcmp(h, "7z\xBC\xAF\x27\x1C", 6) == 0 && Crc32Continue(0, h + 12, 20) == Le32(h + 8))
    return VESK_FMT_7Z;
  if (pos == 0 && memcmp(h, "HV30", 4) == 0) return VESK_FMT_BOND;
  if (pos == 0 && h[2] == '-' && h[3] == 'l' && (h[4] == 'h' || h[4] == 'z') && h[6] == '-')
    return VESK_FMT_LZH;
  if (memcmp(h, "MSCF\0\0\0\0", 8) == 0) return VESK_FMT_CAB;
  if (pos == 0 && h[0] == 0x1F && h[1] == 0x8B && h[2] == 0x08) return VESK_FMT_GZIP;
  if (pos == 0 && memcmp(h, "BZh", 3) == 0) return VESK_FMT_BZIP2;
  if (memcmp(h, "\xFD" "7zXZ\0", 6) == 0) return VESK_FMT_XZ;
  if (memcmp(h, "MSWIM\0", 6) == 0) return VESK_FMT_WIM;
  if (memcmp(h, "ArC\1", 4) == 0) return VESK_FMT_FREEARC;
  if (memcmp(h, "BH\5\7", 4) == 0) return VESK_FMT_BH;
  // A split marker at offset 14 together with a nonzero word at offset 20 makes this a later EGG
  // volume.
  if (memcmp(h, "EGGA\0\1", 6) == 0)
    return (Le32(h + 14) == kEggSplitMarker && Le32(h + 20) != 0) ? VESK_FMT_EGG_NEXT_VOLUME
                                                              : VESK_FMT_EGG;
  if (pos == 0 && h[0] == 0x1F && h[1] == 0x9D) return VESK_FMT_Z;
  if (pos <= 15 && h[0] == 0x60 && h[1] == 0xEA) return VESK_FMT_ARJ;
  if (pos == 0 && memcmp(h, "SIT!", 4) == 0) return VESK_FMT_SIT;
  if (pos == 0 && memcmp(h, "\x9A\1\0\0BAROPASS", 12) == 0) return VESK_FMT_BPE;
  if (memcmp(h, "\xEF\xBE\xAD\xDENullsoftInst", 16) == 0) return VESK_FMT_NSIS;
  return VESK_FMT_UNKNOWN;
}

// Scans backwards from the end for the last "PK\5\6" within the final 65535 bytes, and on a find
// leaves the stream positioned on it. Each window is 1028 bytes and starts 1024 further back, so a
// signature that crosses a window edge is still whole in one of them. For example, a 3000-byte
// file reads 1972–2999, then 948–1975, then 0–1027. Files of 4 bytes or fewer are never read.
BOOL FindEndOfCentralDir(IVeskInStream* stream) {
  int64_t size = stream->GetSize();
  int64_t limit = std::min<int64_t>(size, 65535);
  BYTE buffer[1028];
  int64_t back = 4;
  while (back < limit) {
    back = std::min<int64_t>(back + 1024, limit);
    int64_t want = std::min<int64_t>(back, 1028);
    if (stream->Seek(size - back, 0) != size - back) return FALSE;
    if (!stream->ReadExact(buffer, want)) return FALSE;
    // Scanning from the window's end down finds the occurrence nearest the file's end first.
    for (int64_t i = want - 4; i >= 0; i--) {
      if (buffer[i] == 'P' && buffer[i + 1] == 'K' && buffer[i + 2] == 5 && buffer[i + 3] == 6) {
        return stream->Seek(size - back + i, 0) == size - back + i;
      }
    }
  }
  return FALSE;
}

// Returns the end of the furthest section's raw data, so a section at 0x400 of size 0x1000 and one
// at 0x1400 of size 0x200 give 0x1600. It returns 0 when no section counts, and -1 on a failed
// read or an unknown optional-header magic.
int64_t FindOverlayOffset(IVeskInStream* stream) {
  // Layout of the parts of a PE file read here.
  constexpr int kDosHeaderSize = 64;
  constexpr int kPeOffsetField = 60;
  constexpr int kFileHeaderSize = 20;
  constexpr int kSectionCountField = 2;
  constexpr int kSectionHeaderSize = 40;
  constexpr int kSectionRawSize = 16;
  constexpr int kSectionRawPointer = 20;
  BYTE dos[kDosHeaderSize];
  if (stream->Seek(0, 0) != 0 || !stream->ReadExact(dos, kDosHeaderSize)) return -1;
  int64_t pe = Le32(dos + kPeOffsetField);
  if (stream->Seek(pe, 0) != pe) return -1;
  BYTE signature[4], fileHeader[kFileHeaderSize], magic[2];
  if (!stream->ReadExact(signature, 4) || !stream->ReadExact(fileHeader, kFileHeaderSize) ||
      !stream->ReadExact(magic, 2))
    return -1;
  BYTE optional[238];
  uint16_t kind = Le16(magic);
  // Reads the rest of the optional header after its two-byte magic, so that the section headers
  // follow straight after.
  if (kind == 0x10B) {
    if (!stream->ReadExact(optional, 222)) return -1;
  } else if (kind == 0x20B) {
    if (!stream->ReadExact(optional, 238)) return -1;
  } else {
    return -1;
  }
  int sections = Le16(fileHeader + kSectionCountField);
  int64_t end = 0;
  for (int i = 0; i < sections; i++) {
    BYTE section[kSectionHeaderSize];
    if (!stream->ReadExact(section, kSectionHeaderSize)) return -1;
    // Sections named "_winzip_" and sections with no raw data leave the end unchanged.
    if (memcmp(section, "_winzip_", 8) == 0) continue;
    uint32_t rawSize = Le32(section + kSectionRawSize);
    if (rawSize == 0) continue;
    end = std::max<int64_t>(end, static_cast<int64_t>(Le32(section + kSectionRawPointer)) + rawSize);
  }
  return end;
}

BOOL ProbeUdfAnchor(IVeskInStream* stream) {
  int64_t size = stream->GetSize();
  std::unique_ptr<BYTE[]> sector(new (std::nothrow) BYTE[4096]);
  if (!sector) return FALSE;
  // Tries the last sector for each size in turn. It stops when the file is not larger than the
  // sector, and gives up at the first failed read rather than trying the next size.
  for (int sectorSize : {2048, 256, 4096}) {
    if (sectorSize >= size) break;
    if (stream->Seek(size - sectorSize, 0) != size - sectorSize ||
        !stream->ReadExact(sector.get(), sectorSize))
      return FALSE;
    int length = Le16(sector.get() + 10);
    // The check needs the covered length plus the 16-byte tag to fit inside the sector, the CRC of
    // those bytes to equal the one stored at offset 8, and the first field to be 2.
    if (sectorSize >= length + 16 && Crc16Ccitt(sector.get() + 16, length) == Le16(sector.get() + 8) &&
        Le16(sector.get()) == 2)
      return TRUE;
  }
  return FALSE;
}

BOOL Check7zHeaders(IVeskInStream* stream) {
  BYTE h[k7zSignatureHeaderSize];
  if (!stream->ReadExact(h, k7zSignatureHeaderSize)) return FALSE;
  // The signature header is read from the current position, so here afterwards is its end, and the
  // next-header offset counts from there.
  if (Crc32Continue(0, h + 12, 20) != Le32(h + k7zStartHeaderCrc)) return FALSE;
  uint64_t offset = Le64(h + k7zNextHeaderOffset);
  // Only the low 32 bits of the stored size are kept.
  uint64_t size = static_cast<uint32_t>(Le64(h + k7zNextHeaderSize));
  // The next header must lie inside the stream; it is checked in pieces, so a damaged size
  // field never decides how much memory detection takes.
  int64_t here = stream->Tell();
  int64_t left = stream->GetSize() - here;
  // The comparison is written as a subtraction so that offset plus size cannot overflow. For
  // example, with 968 bytes left, offset 900 and size 68 pass, while size 69 fails.
  if (here < 0 || left < 0 || offset > static_cast<uint64_t>(left) ||
      size > static_cast<uint64_t>(left) - offset)
    return FALSE;
  if (stream->Seek(static_cast<int64_t>(offset), 1) != here + static_cast<int64_t>(offset)) return FALSE;
  BYTE chunk[8192];
  uint32_t crc = 0;
  while (size > 0) {
    int64_t n = static_cast<int64_t>(std::min<uint64_t>(size, sizeof(chunk)));
    if (!stream->ReadExact(chunk, n)) return FALSE;
    crc = Crc32Continue(crc, chunk, static_cast<size_t>(n));
    size -= static_cast<uint64_t>(n);
  }
  return crc == Le32(h + k7zNextHeaderCrc);
}

int64_t FindProgramImageEnd(IVeskInStream* stream) {
  return winplat::ElfImageEnd([stream](int64_t at, void* buffer, int size) {
    return stream->Seek(at, 0) == at && stream->ReadExact(buffer, size);
  });
}

// Starts at the program's image end (an ELF image end or the PE overlay). A PE without a readable
// overlay is scanned from 0. At most 819200 bytes are scanned.
VeskFormat ScanSelfExtractor(IVeskInStream* stream, int64_t* startOffset, bool programImage) {
  constexpr int64_t kScanSize = 819200;
  *startOffset = 0;
  int64_t overlay = programImage ? FindProgramImageEnd(stream) : FindOverlayOffset(stream);
  int64_t size = stream->GetSize();
  // A program of this system is an archive only by what follows its image.
  if (programImage && overlay == -1) return VESK_FMT_EXE;
  if (overlay != -1) {
    // Nothing follows the image, so the file is only a program.
    if (overlay >= size) return VESK_FMT_EXE;
    *startOffset = overlay;
  }
  if (stream->Seek(*startOffset, 0) != *startOffset) return VESK_FMT_UNKNOWN;
  int64_t count = std::min(kScanSize, size - *startOffset);
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kScanSize]);
  if (!block || count <= 0 || !stream->ReadExact(block.get(), count)) return VESK_FMT_UNKNOWN;
  // The loop stops 33 bytes short so that every MatchSignature call has its 32 bytes. startOffset
  // advances with i, so on a match it is the overlay plus the match's index.
  for (int64_t i = 0; i < count - 33; i++) {
    VeskFormat code = MatchSignature(block.get() + i, i);
    if (code != VESK_FMT_UNKNOWN) return code;
    ++*startOffset;
  }
  return VESK_FMT_UNKNOWN;
}

VeskFormat DetectFormat(IVeskInStream* stream, const wchar_t* extension, int64_t* startOffset) {
  *startOffset = 0;
  int64_t p = stream->Tell();
  // Files shorter than the probe (gzip of an empty file has 20 bytes) are matched with the
  // rest taken as zeros.
  BYTE h[32] = {};
  int64_t got = 0;
  // A failed read or an empty file gives unknown; a short read still goes on with the zero-filled
  // probe.
  if (!stream->Read(h, 32, &got) || got <= 0) return VESK_FMT_UNKNOWN;
  VeskFormat code = MatchSignature(h, 0);

  if (code == VESK_FMT_7Z) {
    stream->Seek(p, 0);
    BOOL headersOk = Check7zHeaders(stream);
    // A .001 file is taken as a single 7z only when its headers check and the stream, if it is a
    // volume set, holds at most one volume. Otherwise it is reported as split.
    if (ExtensionStarts(extension, L".001")) {
      bool singleVolume = true;
      IVeskMultiInStream* set = nullptr;
      if (stream->QueryInterface(IID_IVeskMultiInStream, reinterpret_cast<void**>(&set)) == S_OK) {
        singleVolume = set->GetVolumeCount() <= 1;
        set->Release();
      }
      return headersOk && singleVolume ? VESK_FMT_7Z : VESK_FMT_7Z_SPLIT;
    }
    return headersOk ? VESK_FMT_7Z : VESK_FMT_7Z_BROKEN;
  }
  if (code == VESK_FMT_RAR && h[5] == 0x07 && h[6] == 0x00 && h[9] == 0x73) {
    uint16_t flags = Le16(h + 10);
    // Only when the flags word at offset 10 has bit 0x0001 set can this be a later volume. It is
    // one if 0x0010 is set and 0x0100 clear, or if 0x0010 is clear and the extension is .rNN.
    if (flags & 0x0001) {
      if ((flags & 0x0010) && !(flags & 0x0100)) return VESK_FMT_RAR_NEXT_VOLUME;
      if (!(flags & 0x0010) && IsOldRarVolumeExtension(extension)) return VESK_FMT_RAR_NEXT_VOLUME;
    }
    return VESK_FMT_RAR;
  }
  // Only a compressed file at the stream's start is checked for a tar with GNU sparse members.
  if ((code == VESK_FMT_GZIP || code == VESK_FMT_BZIP2 || code == VESK_FMT_XZ) && p == 0 &&
      CompressedTarHoldsGnuSparse(stream))
    return VESK_FMT_TAR_COMPRESSED;
  if (code != VESK_FMT_UNKNOWN) return code;

  if (h[0] == 'M' && h[1] == 'Z') return ScanSelfExtractor(stream, startOffset, false);
  // An ELF program: signatures inside its code and data are no archive.
  if (h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') return ScanSelfExtractor(stream, startOffset, true);

  static const int kZeroProbe[] = {0, 1, 2, 3, 15, 16, 17, 18};
  bool zeroes = std::all_of(std::begin(kZeroProbe), std::end(kZeroProbe), [&](int i) { return h[i] == 0; });
  // Zeros at offsets 0–3 and 15–18, or an .iso extension, lead to the UDF anchor probe and then
  // the volume descriptor at 0x8000.
  if (ExtensionStarts(extension, L".iso") || zeroes) {
    if (ProbeUdfAnchor(stream)) return VESK_FMT_UDF;
    BYTE v[32];
    if (stream->Seek(0x8000, 0) == 0x8000 && stream->ReadExact(v, 32)) {
      if (memcmp(v, "\1CD001", 6) == 0) return VESK_FMT_ISO;
      if (memcmp(v, "\0BEA01", 6) == 0) return VESK_FMT_UDF_BROKEN;
    }
  }
  if (ExtensionStarts(extension, L".001")) return VESK_FMT_SPLIT;

  BYTE block[1054];
  int64_t n = 0;
  if (stream->Seek(p, 0) != p || !stream->Read(block, sizeof(block), &n) || n <= 0)
    return VESK_FMT_UNKNOWN;
  // A valid tar header at the start wins over signatures found further in: the first member
  // of a tar file may itself be an archive.
  if (TarHeaderChecksumOk(block, static_cast<size_t>(n))) return VESK_FMT_TAR;
  // Here i doubles as pos, so start-only signatures can still match at offset 0, and the bound
  // keeps 32 bytes readable at every i.
  for (int64_t i = 0; i < n - 32; i++) {
    *startOffset = i;
    code = MatchSignature(block + i, i);
    if (code != VESK_FMT_UNKNOWN) return code;
  }
  *startOffset = 0;
  // Reached only when nothing matched; startOffset is back at 0, and a block of all zeros is
  // reported apart from unknown data.
  if (std::all_of(block, block + n, [](BYTE b) { return b == 0; })) return VESK_FMT_NULL;
  if (memcmp(h, "RIFF", 4) == 0) return VESK_FMT_RIFF;
  return VESK_FMT_UNKNOWN;
}
