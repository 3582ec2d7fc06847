// The preview of an archive's first names in the context menu, and the look at what a file is
// when its name does not say. Reading either opens the file, which for a large one takes
// seconds: the menu never does it. It asks what is known already, and the reading runs once per
// file (until the file changes), bounded in time and entries, on a thread that is not the file
// manager's.
#pragma once

#include <string>

enum class PreviewState {
  kUnknown,     // not read yet (or never to be read: a compressed tar)
  kReady,       // read: the names, each followed by '|' (none when it holds no file, was too slow,
                // or is a document or program the engine knows but no archive to show)
  kUnreadable,  // the engine cannot open it, or knows no format in it: it is no archive of ours
};

// Whether the name ends in the extension of an archive the engine opens: such a file is taken
// for an archive without reading it. Any other file's format is looked at by the reading.
bool HasArchiveName(const std::wstring& path);

// What is known of the archive now, without reading it; the names when ready.
PreviewState CachedPreview(const std::wstring& archive, std::wstring* names);
// Reads the preview unless known (blocks up to the time limit), keeps it and gives the names. A
// file without an archive's name is first looked at for its format; only an archive is opened.
std::wstring ReadPreview(const std::wstring& archive, PreviewState* state = nullptr);
// Forgets every kept preview.
void ForgetPreviews();
