// Where the data of a gzip file cut short ends. The outside library's Deflate decoder reads on
// past the end of such a file as if more followed, and hands out what it makes of that before
// it notices; zlib stops at the last byte the file holds.
#pragma once

#include <string>

#include "EngineHeaders.h"

namespace sevenzip {

// True when the gzip file at path ends inside a stream with no fault met before the end:
// *decoded is then what its streams give before the cut, in bytes. False for a file that
// decodes whole, or holds bad data, or cannot be read.
bool GzipCutAt(const std::wstring& path, UINT64* decoded);

}  // namespace sevenzip
