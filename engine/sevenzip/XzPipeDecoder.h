// An xz file decoded into a pipe by liblzma, the decoder xz itself uses: on this system it
// decodes a Debian package's tar in about four fifths of the outside library's time.
#pragma once

#include <atomic>
#include <string>

#include "EngineHeaders.h"
#include "StreamPipe.h"

namespace sevenzip {

// Whether this build decodes xz itself, and path is an xz file from its first byte (not an
// archive found further in, which the outside library reads).
bool DecodesXzFile(const std::wstring& path);

// Decodes the xz file at path into pipe until its end or the reader's going (E_ABORT). *outcome
// is given as the outside library gives an item's: ok, bad data, a check value, unexpected end
// (the file cut short: every byte given before it is what the file holds), data after the end
// (a warning: the streams before it decoded and checked whole), unsupported method. *fileRead
// follows how far the file has been read, for another thread to look at.
HRESULT DecodeXzFile(const std::wstring& path, CStreamPipe& pipe, INT32* outcome, std::atomic<UINT64>* fileRead);

}  // namespace sevenzip
