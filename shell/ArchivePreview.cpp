#include "ArchivePreview.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <list>
#include <mutex>

#include "ArchiveEngine.h"
#include "ArchiveKinds.h"
#include "CtmGlobals.h"
#include "PathUtil.h"
#include "SysUtil.h"
#include "winplat.h"

namespace {

// The names shown, among the first records looked at (folders are skipped).
constexpr uint32_t kPreviewItemLimit = 100;
constexpr uint32_t kPreviewNameCount = 6;
// An open that takes longer is given up: the menu then shows no names.
constexpr auto kPreviewTimeLimit = std::chrono::milliseconds(1500);
// Archives remembered; the oldest is forgotten first.
constexpr size_t kKeptPreviews = 32;

struct Kept {
  std::wstring archive;
  int64_t size;
  int64_t modified;
  PreviewState state;
  std::wstring names;
};

std::mutex g_keptLock;
std::list<Kept> g_kept;
// One reading at a time: a second request for the same archive waits and finds it kept.
std::mutex g_readLock;

bool Identify(const std::wstring& archive, int64_t* size, int64_t* modified) {
  struct stat st;
  if (stat(winplat::WideToUtf8(archive).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = st.st_size;
  *modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

PreviewState Lookup(const std::wstring& archive, std::wstring* names) {
  int64_t size = 0, modified = 0;
  if (!Identify(archive, &size, &modified)) return PreviewState::kUnknown;
  std::lock_guard<std::mutex> lock(g_keptLock);
  for (const Kept& kept : g_kept) {
    if (kept.archive != archive) continue;
    if (kept.size != size || kept.modified != modified) return PreviewState::kUnknown;
    if (names) *names = kept.names;
    return kept.state;
  }
  return PreviewState::kUnknown;
}

void Keep(const std::wstring& archive, int64_t size, int64_t modified, PreviewState state, const std::wstring& names) {
  std::lock_guard<std::mutex> lock(g_keptLock);
  g_kept.remove_if([&](const Kept& kept) { return kept.archive == archive; });
  g_kept.push_front({archive, size, modified, state, names});
  if (g_kept.size() > kKeptPreviews) g_kept.pop_back();
}

// Gives up the open at the time limit, and never asks for a password.
class CPreviewOpenCallback final : public IOperationCallback {
 public:
  CPreviewOpenCallback() : deadline_(std::chrono::steady_clock::now() + kPreviewTimeLimit) {}
  EngineResult SetTotal(uint64_t, uint64_t) override { return 0; }
  EngineResult QueryCancel(uint64_t, uint64_t) override {
    return std::chrono::steady_clock::now() > deadline_ ? ENGINE_E_USER_CANCEL : 0;
  }
  EngineResult QueryPassword(const wchar_t*, wchar_t*, uint32_t) override { return ENGINE_E_USER_CANCEL; }
  EngineResult OnOpen(const wchar_t*) override { return 0; }

 private:
  std::chrono::steady_clock::time_point deadline_;
};

// A name that says nothing (or a program's, which may carry a self-extractor): the format is
// looked for first. A document or program the engine knows is no archive to show; a file of no
// known format is none of ours. kUnknown: an archive, to be opened for its names.
PreviewState LookAtFormat(CArchiveEngine& engine, const std::wstring& file) {
  const bool excluded = IsExcludedFileType(file.c_str());
  if (HasArchiveName(file) && !excluded) return PreviewState::kUnknown;
  uint32_t format = 0;
  if (!GetArchiveFormatOfPath(engine, file.c_str(), &format)) return PreviewState::kUnreadable;
  return excluded ? PreviewState::kReady : PreviewState::kUnknown;
}

// The first names of an archive, opened within the time limit.
PreviewState ReadNames(CArchiveEngine& engine, const std::wstring& archive, std::wstring* names) {
  CPreviewOpenCallback callback;
  const EngineResult opened = engine.Open(archive.c_str(), &callback, nullptr);
  if (opened != 0) {
    engine.Close();
    // Too slow or locked by a password: an archive still, its names unseen.
    return opened == ENGINE_E_USER_CANCEL || opened == ENGINE_E_WRONG_PASSWORD ? PreviewState::kReady
                                                                                : PreviewState::kUnreadable;
  }
  uint32_t count = 0;
  if (engine.GetArchiveItemCount(&count) != 0) count = 0;
  uint32_t shown = 0;
  for (uint32_t i = 0; i < count && i < kPreviewItemLimit && shown < kPreviewNameCount; ++i) {
    const EngineItemInfo* item = nullptr;
    if (engine.GetItemInfo(i, &item) != 0 || !item || !item->path || (item->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      continue;
    }
    *names += item->path;
    *names += L'|';
    ++shown;
  }
  engine.Close();
  return PreviewState::kReady;
}

// Archives the engine opens that have no row of their own in the association table.
constexpr const wchar_t* kFurtherArchiveEndings[] = {L".egg", L".xz", L".txz", L".wim"};

}  // namespace

bool HasArchiveName(const std::wstring& path) {
  auto endsWith = [&path](const wchar_t* ending) {
    const size_t length = wcslen(ending);
    return path.size() > length && CompareNoCase(path.c_str() + path.size() - length, ending) == 0;
  };
  for (const ArchiveKind& kind : kArchiveKinds)
    if (endsWith(kind.extension)) return true;
  for (const wchar_t* ending : kFurtherArchiveEndings)
    if (endsWith(ending)) return true;
  return false;
}

PreviewState CachedPreview(const std::wstring& archive, std::wstring* names) { return Lookup(archive, names); }

std::wstring ReadPreview(const std::wstring& archive, PreviewState* state) {
  std::wstring names;
  PreviewState known = Lookup(archive, &names);
  if (known == PreviewState::kUnknown && !IsCompressedTarName(archive)) {
    std::lock_guard<std::mutex> reading(g_readLock);
    known = Lookup(archive, &names);
    int64_t size = 0, modified = 0;
    if (known == PreviewState::kUnknown && Identify(archive, &size, &modified)) {
      // The one instance that the readings share, taking turns; the menu's queries never use it.
      if (CArchiveEngine* engine = CtmEngine()) {
        known = LookAtFormat(*engine, archive);
        if (known == PreviewState::kUnknown) known = ReadNames(*engine, archive, &names);
        Keep(archive, size, modified, known, names);
      }
    }
  }
  if (state) *state = known;
  return names;
}

void ForgetPreviews() {
  std::lock_guard<std::mutex> lock(g_keptLock);
  g_kept.clear();
}
