#include "DropRules.h"

#include "PathUtil.h"
#include "util/AppUtil.h"

DropPlan PlanDrop(const DropFacts& facts) {
  DropPlan plan;
  if (facts.count == 0) return plan;
  if (!facts.archiveOpen) {
    if (facts.count == 1 && facts.singleKnownFormat) {
      if (!facts.singleExcluded) {
        plan.action = DropAction::kOpen;
        return plan;
      }
      // A document that happens to be a zip: ask, with a new archive first.
      plan.action = DropAction::kAskDialog;
      plan.cannotAdd = true;
      plan.preselect = 1;
      return plan;
    }
    plan.action = DropAction::kNewArchive;
    return plan;
  }
  plan.sevenZip = facts.openIs7z;
  plan.cannotAdd = !facts.updatable;
  plan.preselect = facts.updatable ? 2 : 1;
  if (facts.count == 1 && facts.singleKnownFormat && !facts.singleExcluded) plan.preselect = 0;
  if (facts.count > 1 || !facts.singleKnownFormat) plan.notAnArchive = true;
  if (facts.updatable && facts.openPathExcluded) plan.preselect = 1;
  plan.action = plan.notAnArchive && !facts.updatable ? DropAction::kNewArchive : DropAction::kAskDialog;
  return plan;
}

std::wstring NewArchivePathForDrop(const std::vector<std::wstring>& paths, bool firstIsFolder,
                                   const std::wstring& fallbackName) {
  if (paths.empty()) return {};
  std::wstring first = paths.front();
  while (first.size() > 1 && IsPathSeparator(first.back())) first.pop_back();
  const std::wstring folder = ParentFolderOf(first);
  std::wstring name;
  if (paths.size() > 1)
    name = FileNameOf(folder);
  else
    name = firstIsFolder ? FileNameOf(first) : FileTitleOf(first);
  if (!IsValidFileName(name)) name = fallbackName;
  return MakeUniqueFileName(folder, name, L".zip");
}
