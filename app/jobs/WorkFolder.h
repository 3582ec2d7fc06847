// Extracting into "the target, or a folder named after the archive when it holds more than one
// top folder" in one pass: knowing which means reading the whole archive, and for a compressed
// tar a look ahead would decode it twice. So the archive goes into a hidden working folder made
// in the target folder, and when the pass is over its one top folder, or the whole of it under
// the archive's name, takes its place there: one rename when nothing stands at that name, else
// a merge that settles each name already taken as the extraction itself settles it (the
// overwrite mode, or the question, asked once).
#pragma once

#include <string>

#include "ExtractRules.h"
#include "TazloEngine.h"

// A working folder's name begins so; the rest is "<pid>-<start>-<n>", its maker's process id and
// start time, so that a later run can tell that its maker is gone.
inline constexpr char kWorkFolderPrefix[] = ".tazlo-part-";

// Whether a working folder of that name (in the system's form) was left by a process that is
// gone; never one of a running process, nor a name of another form.
bool WorkFolderMakerGone(const std::string& name);

struct WorkFolder {
  std::wstring archive;
  // The folder the archive's content goes into, without a trailing separator.
  std::wstring folder;
  // The hidden working folder inside it.
  std::wstring work;
  // The first of the folders on the way to `folder` that were made for the run (empty: none).
  std::wstring madeFrom;
  // Where the content went: `folder` for one top folder, else folder/<archive's name>.
  std::wstring placed;
};

// Makes a new working folder in folder (folder and its missing parents first), after removing
// the working folders there whose makers are gone. False when it cannot be made.
bool MakeWorkFolder(const std::wstring& archive, const std::wstring& folder, WorkFolder* out);

// Moves the working folder's content into place (after a pass that was not cancelled): its one
// top folder into the target folder, or the whole of it under the archive's folder name. A
// merge asks through progress and reads and sets the mode in options; files of the archive being
// read (`archives`) are never replaced. Problems go to errors under the archive's name. 0, the
// first error, or ENGINE_E_USER_CANCEL when the user cancelled at a question: then nothing moved.
EngineResult PlaceWorkFolder(WorkFolder& work, const std::vector<OpenedFile>& archives, IExtractOptions* options,
                             IExtractProgress* progress, CErrorList* errors);

// Removes the working folder and, when nothing was placed, the folders made for it that stay
// empty.
void DropWorkFolder(const WorkFolder& work, bool placed);
