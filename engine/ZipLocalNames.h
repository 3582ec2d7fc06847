// What a zip's entries say against themselves: a local header's name against its central
// directory's, a folder mark against the data. The libraries behind both back ends list the
// directory's word alone; unzip warns where the names disagree, and so do we.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "TazloEngine.h"
#include "VeskRecords.h"

// An entry the central directory calls a folder while it holds data: a folder would drop the
// data, and a file is not what the directory describes. The archive is damaged, and the entry is
// made as nothing. The code both back ends give, at the open and under the entry; 0 for every
// other entry.
EngineResult ZipFolderDataFault(bool folder, uint64_t size);

// Reads length bytes at offset into buffer; false unless every one of them was there.
using CZipReadAt = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

// Whether a local header of the zip of size bytes that read reaches names its entry otherwise
// than the central directory does. The stored bytes are compared, whatever they are (each back
// end decodes names by rules of its own); a '/' that ends one of them alone is no difference.
// A zip whose directory cannot be walked says nothing here: its readers say what is wrong.
bool ZipLocalNamesDiffer(const CZipReadAt& read, uint64_t size);

// Whether an entry of the zip of size bytes places its local header where the file has none:
// past its end, or at an offset that reads as negative. Its data is not there.
bool ZipLocalHeaderPastEnd(const CZipReadAt& read, uint64_t size);

// Whether the data of the entry whose local header stands at localHeader, packed bytes long,
// runs past the end of the zip of size bytes that read reaches: the file was cut inside it (or
// inside its header). False where no local header stands there: nothing can be told.
bool ZipEntryRunsPastEnd(const CZipReadAt& read, uint64_t size, uint64_t localHeader, uint64_t packed);

// The code an entry, and the archive, that a cut ended early are reported with: the archive ends
// too early (the extraction library's code, which its readers give a cut on every format).
inline constexpr EngineResult kEngineCutShort = kEngineLibraryErrorBit | VESK_E_TRUNCATED;
