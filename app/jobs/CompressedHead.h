// Whether a gzip, bzip2 or Unix-compress file holds a tar, told from the first block its data
// decodes to: a plain compressed file is never decoded whole only to find that it holds no tar.
#pragma once

#include <cstdint>
#include <string>

// formatId: the engine's format of the file (gzip, bzip2 or Z); any other holds no tar here.
// True when the first decoded block is a tar header as the shared judge sees it (its checksum
// holds); a file that cannot be read or decodes to less than a block holds none.
bool CompressedHeadIsTar(const std::wstring& path, uint32_t formatId);
