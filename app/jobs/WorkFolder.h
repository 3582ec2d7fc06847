// Extracting into "the target, or a folder named after the archive when it holds more than one
// top folder" in one pass: knowing which means reading the whole archive, and for a compressed
// tar a look ahead would decode it twice. So the archive goes into a hidden working folder made
// in the target folder, and when the pass is over its one top folder, or the whole of it under
// the archive's name, takes its place there: one rename when nothing stands at that name, else
// a merge that settles each name already taken as the extraction itself settles it (the
// overwrite mode, or the question, asked once). As on every road, a file of the user's is
// replaced only by a copy whose checks passed: after a failed run, only new names go in.
#pragma once

#include <string>

#include "ExtractRules.h"
#include "TazloEngine.h"
#include "winplat/process.h"

// A working folder's name begins with winplat::kWorkFolderPrefix; the rest is its maker's process
// mark (winplat::OwnProcessMark: the process id, its start time, its process and time namespaces
// and the boot) and "-<n>", a number of its own in that process, so that a later run can tell
// that its maker is gone.
using winplat::kWorkFolderPrefix;

// Whether a working folder of that name (in the system's form) was left by a process proven gone
// (winplat::MarkedNameMakerGone); never one of a running process, of another boot or namespace,
// nor a name of another form.
bool WorkFolderMakerGone(const std::string& name);

// Removes the working folders in folder whose makers are gone (winplat::SweepMarkedFolders):
// every road that extracts into a folder does, so that what a killed run left there goes with the
// next run, whichever it is (the console's -x too).
void SweepWorkFolders(const std::wstring& folder);

struct WorkFolder {
  std::wstring archive;
  // The folder the archive's content goes into, without a trailing separator.
  std::wstring folder;
  // The hidden working folder inside it.
  std::wstring work;
  // The first of the folders on the way to `folder` that were made for the run (empty: none).
  std::wstring madeFrom;
  // Where the content went: `folder` for one top folder, else folder/<archive's name>; empty
  // while nothing of it has moved.
  std::wstring placed;
};

// Makes a new working folder in folder (folder and its missing parents first), after removing
// the working folders there whose makers are gone. False when it cannot be made.
bool MakeWorkFolder(const std::wstring& archive, const std::wstring& folder, WorkFolder* out);

// Moves the working folder's content into place (after a pass that was not cancelled): its one
// top folder into the target folder, or the whole of it under the archive's folder name, and
// notes where in `placed` (left empty when nothing moved). A merge settles each name already
// taken by the mode in options, or the question through progress (the answer for every file is
// kept in options). Without `checked` (the run failed: no check passed over its bytes) a file of
// the user's is never replaced and nothing is asked; new names still go in, and so does a copy
// kept beside when the mode says "keep both". Never replaced: the files of the archive being
// read (`archives`) and folders; an archive's folder at the name of a file or a link fails.
// Problems go to errors under the archive's name. 0, the first error, or ENGINE_E_USER_CANCEL
// when the user cancelled at a question: then nothing of this working folder moved.
EngineResult PlaceWorkFolder(WorkFolder& work, const std::vector<OpenedFile>& archives, bool checked,
                             IExtractOptions* options, IExtractProgress* progress, CErrorList* errors);

// Removes the working folder (with whatever is left in it) and, when nothing of it was placed, the
// folders made for it that stay empty.
void DropWorkFolder(const WorkFolder& work);
