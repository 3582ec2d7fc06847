// Format detection: the format code and start offset of an input stream, from signatures,
// probes and the file name extension.
#pragma once

#include "VeskStreams.h"

// The EGG header's split marker (at offset 14), followed by the volume number.
inline constexpr uint32_t kEggSplitMarker = 0x24F5A262;

VeskFormat DetectFormat(IVeskInStream* stream, const wchar_t* extension, int64_t* startOffset);
// h holds at least 32 bytes; pos is where they stand in the scanned block.
VeskFormat MatchSignature(const BYTE* h, int64_t pos);
// A self-extractor: an archive behind a program's image (a PE image, or with programImage an
// ELF one); VESK_FMT_EXE when nothing follows the image.
VeskFormat ScanSelfExtractor(IVeskInStream* stream, int64_t* startOffset, bool programImage = false);
// The end of an ELF program's image in the stream, or -1 when the stream holds none.
int64_t FindProgramImageEnd(IVeskInStream* stream);
// End of a PE file's image, or -1.
int64_t FindOverlayOffset(IVeskInStream* stream);
BOOL ProbeUdfAnchor(IVeskInStream* stream);
BOOL Check7zHeaders(IVeskInStream* stream);
// On success the stream stands at the ZIP end record's signature.
BOOL FindEndOfCentralDir(IVeskInStream* stream);
BOOL TarHeaderChecksumOk(const BYTE* block, size_t length);
