// Shell mode ("Tazlo /shell"): the file manager's extension left one job in the hand-over
// block; the program takes it, runs the job of its kind with the job's own progress window, and
// ends without showing its main window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BatchExtract.h"

class CArchiveEngine;
class CShellHandOver;
class FrameUi;
class Settings;
struct JobContext;

struct ShellJob {
  int kind = 0;
  std::vector<std::wstring> sources;  // each entry's name part
  std::vector<std::wstring> targets;  // each entry's value part ("" without one)
};

// Command kinds of the hand-over block.
enum ShellKind {
  kShellCompressZip = 2,
  kShellCompressSfx = 3,
  kShellCompressMail = 4,
  kShellCompress7z = 5,
  kShellCompressEach = 6,
  kShellCompressDialog = 7,
  kShellCompressDialogDrop = 8,
  kShellAddDropped = 9,
  kShellExtractDialog = 10,
  kShellExtractDialogDrop = 11,
  kShellExtractTo = 12,
  kShellExtractToNamed = 13,
};

// The block as lists: false when no block was taken or it holds no entries. Kind 13 comes back
// as kind 12 with "*" in front of every target (a folder named after each archive).
bool TakeShellJob(CShellHandOver& handOver, ShellJob& job);

// The jobs shell mode runs; each gives 1 when it succeeded.
class ShellJobs {
 public:
  ShellJobs(CArchiveEngine& engine, Settings& settings);
  virtual ~ShellJobs();
  virtual int Compress(const std::vector<std::wstring>& sources, const std::wstring& archivePath);
  // The same as a self-extracting archive (the compress dialog's self-extractor choice, defaults).
  virtual int CompressSfx(const std::vector<std::wstring>& sources, const std::wstring& archivePath);
  virtual int CompressEach(const std::vector<std::wstring>& sources, const std::vector<std::wstring>& targets);
  virtual int CompressAndMail(const std::vector<std::wstring>& sources, const std::wstring& target);
  virtual int AddToArchive(const std::vector<std::wstring>& sources, const std::wstring& archivePath);
  // Each archive to its own target with these choices (kinds 12 and 13: the unshown extract
  // dialog's, BatchChoices{}).
  virtual int RunBatchExtract(std::vector<std::wstring> sources, std::vector<std::wstring> targets,
                              const BatchChoices& choices);
  // Through the compress and extract dialogs, offered with the target.
  virtual int CompressWithDialog(const std::vector<std::wstring>& sources, const std::wstring& archivePath);
  virtual int RunBatchExtractWithDialog(const std::vector<std::wstring>& sources, const std::wstring& target);

 protected:
  // No window of its own: the dialogs and the result come from `ui_`.
  JobContext Context();
  CArchiveEngine& engine_;
  Settings& settings_;
  std::unique_ptr<FrameUi> ui_;
};

// Runs the job of the block; 1 when it succeeded, 0 for nothing to do or a failure.
int RunShellJob(const ShellJob& job, ShellJobs& jobs);
// The program's exit code in shell mode: 1 only when a job ran and failed (no block, an empty
// one or a kind without a job end quietly with 0).
int RunShellMode(CArchiveEngine& engine, Settings& settings);
bool IsShellKindWithJob(int kind);
