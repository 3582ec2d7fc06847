// The time fields of the zip entries the outside library wrote anew, completed after it is done.
#pragma once

#include <string>
#include <vector>

#include "EngineHeaders.h"

namespace sevenzip {

class CEngineFile;

// What one central record of the written zip should say, in the order the library wrote them.
struct ZipEntryTimes {
  bool writtenAnew = false;  // false: copied from the older archive, left as it is
  std::string name;          // the name the library was given, UTF-8 with '/'
  FILETIME modified{}, accessed{}, created{};
};

// The library writes a 5-byte Unix time field (0x5455) where Info-ZIP's zip writes 9 bytes
// (modification and access time), and no Windows time field (0x000A) beside it. unar takes
// the time from a local Unix field only in that longer form; 7-Zip takes 100 ns only from the
// Windows one. So each entry written anew gets the longer local field, and its central record
// the Windows field after the Unix one; offsets and the end records follow. Anything that does
// not match what the library writes leaves the archive as it is (S_OK); an error comes only
// from reading or writing the file, which is then no longer the archive.
HRESULT CompleteZipTimeFields(CEngineFile& file, UINT64 archiveStart, const std::vector<ZipEntryTimes>& entries);

}  // namespace sevenzip
