// The disk scan that fills the tree of files about to be added: every named file and folder with
// everything below it, asking about a name that is taken already (dialog 158) and about a file
// that cannot be read (dialog 157). It runs on a worker behind the add progress dialog; its
// questions are put on the user-interface thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ArchiveTree.h"

class JobQuestions;
class OperationCallback;
class QWidget;

class AddScan {
 public:
  AddScan(ArchiveTree& tree, JobQuestions& questions, QWidget* owner = nullptr)
      : tree_(tree), questions_(questions), owner_(owner) {}

  // Forgets the answers given for all.
  void Reset();
  // The folder of the tree the paths go into (the root when null).
  void SetCurrentFolder(ArchiveFolderNode* folder) { current_ = folder; }
  // Adds each path with everything below it. False when a question was answered with stop or
  // cancel, or the callback was cancelled (which a failed entry sets); the scan ends there.
  bool AddPaths(const std::vector<std::wstring>& paths, OperationCallback* callback);

 private:
  bool AddTree(const std::wstring& path, const std::wstring& prefix, bool named, OperationCallback* callback);
  bool AddOne(const std::wstring& path, const std::wstring& prefix, bool& walk);
  bool Unreadable(const std::wstring& path);
  ArchiveFolderNode* Current() const { return current_ ? current_ : tree_.Root(); }

  ArchiveTree& tree_;
  JobQuestions& questions_;
  QWidget* owner_;
  ArchiveFolderNode* current_ = nullptr;
  bool skipUnreadableForAll_ = false;
  int duplicateAnswerForAll_ = 0;
  // The folders being walked, by device and inode: a link back to one of them is a loop.
  std::vector<std::pair<dev_t, ino_t>> walking_;
};

// Runs the scan on a worker behind the add progress dialog (shown only when it takes longer
// than 700 ms). True unless it was cancelled or stopped.
bool AddPathsWithProgress(AddScan& scan, const std::vector<std::wstring>& paths, QWidget* parent);

// Every entry of the tree but the root and ".." links, in walk order.
std::vector<ArchiveFolderNode*> CollectFileItems(ArchiveTree& tree);
