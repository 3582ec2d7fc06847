// The folders a run made, noted where the platform makes them, so that a run that fails can
// take them back.
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "winplat/file.h"
#include "winplat/text.h"

namespace winplat {

namespace {

std::mutex g_mutex;
std::vector<CMadeFolders*> g_records;  // guarded by g_mutex
// Read without the lock: a folder made while no run records costs nothing more.
std::atomic<int> g_recordCount{0};

// path as an absolute path of plain components ("." and empty ones dropped), so that a target
// typed as "out/" and the "./out/sub" made below it compare as text.
std::wstring Absolute(const std::wstring& path) {
  std::wstring whole = path;
  if (whole.empty() || whole[0] != L'/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here)) whole = Utf8ToWide(here) + L"/" + whole;
  }
  std::wstring out;
  for (size_t at = 0; at <= whole.size();) {
    size_t end = whole.find(L'/', at);
    if (end == std::wstring::npos) end = whole.size();
    const std::wstring_view part(whole.data() + at, end - at);
    if (!part.empty() && part != L".") {
      out += L'/';
      out += part;
    }
    at = end + 1;
  }
  return out.empty() ? L"/" : out;
}

// Whether inner lies below outer ("/" holds everything).
bool Below(const std::wstring& inner, const std::wstring& outer) {
  if (outer == L"/") return inner.size() > 1;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == L'/';
}

}  // namespace

CMadeFolders::CMadeFolders(const std::wstring& root) : root_(Absolute(root)) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_records.push_back(this);
  g_recordCount.fetch_add(1);
}

CMadeFolders::~CMadeFolders() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_records.erase(std::remove(g_records.begin(), g_records.end(), this), g_records.end());
  g_recordCount.fetch_sub(1);
}

void CMadeFolders::Note(const std::wstring& path) {
  if (g_recordCount.load() == 0) return;
  const std::wstring made = Absolute(path);
  std::lock_guard<std::mutex> hold(g_mutex);
  for (CMadeFolders* record : g_records)
    if (made == record->root_ || Below(made, record->root_) || Below(record->root_, made))
      record->made_.push_back(made);
}

void CMadeFolders::RemoveIfNothingKept() {
  std::vector<std::wstring> made;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    made.swap(made_);
  }
  // Anything but a folder below one of them (a file, a link) is something the run kept: then
  // every folder stays, the archive's own empty ones too.
  for (const std::wstring& folder : made) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(WideToUtf8(folder), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_directory(error) || it->is_symlink(error)) return;
    }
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
