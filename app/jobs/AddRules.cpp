#include "AddRules.h"

#include "ArchiveItemTree.h"

bool ResolveAddDuplicates(std::vector<std::wstring>& names, const ArchiveItemTree& tree,
                          const DuplicateQuestion& ask, std::vector<size_t>* origin) {
  if (origin) {
    origin->resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) (*origin)[i] = i;
  }
  int answerForAll = 0;
  for (size_t i = names.size(); i-- > 0;) {
    ArchiveItemNode* existing = tree.FindNode(names[i]);
    if (!existing || existing->IsFolder()) continue;
    const std::wstring proposed = existing->MakeUniquePath();
    int answer = answerForAll;
    if (answer == 0) {
      bool forAll = false;
      answer = ask ? ask(*existing, names[i], proposed, forAll) : 0;
      if (answer == 0) {
        names.clear();
        if (origin) origin->clear();
        return false;
      }
      if (forAll) answerForAll = answer;
    }
    if (answer == kDuplicateKeepExisting) {
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      if (origin) origin->erase(origin->begin() + static_cast<std::ptrdiff_t>(i));
    } else if (answer == kDuplicateKeepBoth) {
      names[i] = proposed;
    }
  }
  return true;
}
