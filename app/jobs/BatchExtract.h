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

// The tar inside a gzip, bzip2 or Z file that holds one file, extracted into a fresh private
// temporary folder; empty when the archive is no such thing or the step failed.
std::wstring ExtractInnerTar(CArchiveEngine& engine, const std::wstring& archive, const Settings& settings,
                             QWidget* parent, JobQuestions& questions);
