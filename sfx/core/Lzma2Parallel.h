// LZMA2 streams that an encoder cut into blocks, each starting with a dictionary reset and new
// properties, decode block by block on threads of their own; the first block goes straight to
// the output and the others wait in memory for their turn.
#pragma once

#include "Interfaces.h"

namespace NCompress {
namespace NLzma2 {

// True when a stream for an item of this size is read whole and split: a known size, big
// enough to gain and small enough to hold in memory, and more than one processor.
bool ParallelWorthIt(const UInt64 *outSize);

// Reads the packed stream whole, then decodes it in blocks (or as one when it has no split
// point), writing in order; false, having read nothing, when there is no memory to hold it.
// What was decoded before a failing block reaches the output; *res is the first failure.
// inUsed and outDone get the packed bytes used and the bytes written.
bool DecodeInParallel(Byte prop, ISequentialInStream *inStream, ISequentialOutStream *outStream, UInt64 outSize,
                      IRatioProgress *progress, UInt64 *inUsed, UInt64 *outDone, HRESULT *res);

}  // namespace NLzma2
}  // namespace NCompress
