// Where an extracted item goes, and whether it may be written: the output-name step and the
// blocked-file filter, shared by both back ends.
#pragma once

#include <cstdint>
#include <string>

#include "TazloEngine.h"

// Builds the disk path of an item below targetFolder. The item path ('\'-separated; '/' is
// taken as a separator too) is made relative to basePath when one is given (an item outside
// basePath maps to the target folder itself), then made safe: ':' and ?<>*"| become '_', and
// empty, "." and ".." components are dropped, so the result always lies inside targetFolder.
// E_INVALIDARG for a null argument or an empty item path, E_FAIL when the result is empty.
EngineResult MakeOutputPath(const wchar_t* itemPath, const wchar_t* targetFolder, const wchar_t* basePath,
                            std::wstring& out);

// True when a link already stands between targetFolder and path (path being below it, as
// MakeOutputPath builds it): writing there would land wherever the link points. Every
// existing folder on the way is looked at, and path itself too when withLast (a folder item,
// whose times and attributes are set through its name). Both back ends call it right before
// they create an item's file or folder, and refuse the item with ENGINE_E_SKIPPED_FOR_SECURITY.
bool LinkOnTheWay(const std::wstring& targetFolder, const std::wstring& path, bool withLast);

// Blocked-file filter modes; a run starts in kBlockedAsk.
enum : int32_t { kBlockedExtractAll = 0, kBlockedSkip = 1, kBlockedAsk = 2 };

// True when path (a folder) lies in one of the options' blocked folders.
bool IsInBlockedFolder(IExtractOptions* options, const wchar_t* path);
// True when the file's folder is blocked or its extension is a blocked one.
bool IsBlockedPath(IExtractOptions* options, const wchar_t* path);

// The filter for one extraction run. Check answers true when the file must not be written;
// an "apply to all" answer at the question becomes the mode for the rest of the run.
class CBlockedFileFilter {
 public:
  explicit CBlockedFileFilter(int32_t mode = kBlockedAsk) : m_mode(mode) {}
  bool Check(const wchar_t* path, uint32_t attributes, IExtractOptions* options, IExtractProgress* progress);
  int32_t Mode() const { return m_mode; }
  void SetMode(int32_t mode) { m_mode = mode; }

 private:
  int32_t m_mode;
};
