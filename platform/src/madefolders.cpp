// The folders a run makes, noted where the platform makes them, so that a run that fails can
// take them back.
#include <unistd.h>

#include <algorithm>

#include "winplat/file.h"
#include "winplat/itempath.h"
#include "winplat/text.h"

namespace winplat {

void CMadeFolders::Note(const std::wstring& path) {
  CMadeFolders* record = CurrentOutputRun().made;
  if (!record) return;
  std::lock_guard<std::mutex> hold(record->mutex_);
  try {
    record->made_.push_back(path);
  } catch (const std::bad_alloc&) {
    // Not noted: the folder stays, as one that was there.
  }
}

bool CMadeFolders::Made(const std::wstring& path) {
  CMadeFolders* record = CurrentOutputRun().made;
  if (!record) return false;
  std::lock_guard<std::mutex> hold(record->mutex_);
  return std::find(record->made_.begin(), record->made_.end(), path) != record->made_.end();
}

void CMadeFolders::RemoveEmpty() {
  std::vector<std::wstring> made;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    made.swap(made_);
  }
  // A folder's path is longer than its parent's: the longest go first, so that a parent is
  // empty by the time its turn comes.
  std::sort(made.begin(), made.end(), [](const std::wstring& a, const std::wstring& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  made.erase(std::unique(made.begin(), made.end()), made.end());
  // rmdir removes only an empty folder, and never one behind a link at its name.
  for (const std::wstring& folder : made) rmdir(WideToUtf8(folder).c_str());
}

}  // namespace winplat
