// The preview of an archive's first names in the context menu. Reading it opens the archive,
// which for a large one takes seconds: the menu never does it. It asks what is known already,
// and the reading runs once per archive (until the file changes), bounded in time and entries,
// on a thread that is not the file manager's.
#pragma once

#include <string>

enum class PreviewState {
  kUnknown,     // not read yet (or never to be read: a compressed tar)
  kReady,       // read: the names, each followed by '|' (none when it holds no file or was too slow)
  kUnreadable,  // the engine cannot open it: it is no archive of ours
};

// What is known of the archive now, without reading it; the names when ready.
PreviewState CachedPreview(const std::wstring& archive, std::wstring* names);
// Reads the preview unless known (blocks up to the time limit), keeps it and gives the names.
std::wstring ReadPreview(const std::wstring& archive, PreviewState* state = nullptr);
// Forgets every kept preview.
void ForgetPreviews();
