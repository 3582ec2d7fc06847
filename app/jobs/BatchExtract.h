// Extracting a list of archive files, each into its own target (the file manager's batch
// extraction): compressed tars in two steps, "*" targets, one extract job for the list, the
// result, and the archives to the trash afterwards when asked.
#pragma once

#include <string>
#include <vector>

#include "ArchiveEngine.h"

class JobQuestions;
class ResultDisplay;
class Settings;
class QWidget;

struct BatchChoices {
  uint32_t overwriteMode = OVERWRITE_ASK;
  bool deleteArchives = false;
  // Open the target when every archive went into the same one.
  bool openFolder = false;
};

// True when the list's archives were extracted without error; fills `extracted` with the list
// the job ran on (a compressed tar replaced by its tar) and `targets` with the expanded targets.
bool RunBatch(CArchiveEngine& engine, const Settings& settings, std::vector<std::wstring>& archives,
              std::vector<std::wstring>& targets, const BatchChoices& choices, QWidget* parent,
              JobQuestions& questions, ResultDisplay& display);

// The first of the two steps for a gzip, bzip2 or Z file that holds one file: that file
// extracted, in its own progress dialog, into a fresh private temporary folder.
enum class InnerTarStep {
  kNone,       // no such file, or what came out is no tar: the archive goes on as it is
  kTaken,      // `tar` names the tar that came out
  kFailed,     // the step failed and said so: the archive is not decoded again
  kCancelled,  // the user stopped it: the run ends
};
// A compressed tar by its name (".tar.gz", ".tgz", ...) is no such file: the engine reads it as
// the tar it holds, in one pass when the whole of it is extracted, and only the batch's job
// decodes it, in its progress dialog.
InnerTarStep ExtractInnerTar(CArchiveEngine& engine, const std::wstring& archive, const Settings& settings,
                             QWidget* parent, JobQuestions& questions, ResultDisplay& display, std::wstring& tar);
