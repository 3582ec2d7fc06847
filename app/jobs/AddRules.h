// The add job's duplicate check: a file whose name is already a file of the archive is asked
// about (or given the answer that was chosen for all), from the last entry to the first.
#pragma once

#include <functional>
#include <string>
#include <vector>

class ArchiveItemTree;
class ArchiveItemNode;

// Answers of the duplicate question; 0 is cancel (nothing is added).
inline constexpr int kDuplicateKeepExisting = 1;  // the new file is dropped
inline constexpr int kDuplicateReplace = 2;
inline constexpr int kDuplicateKeepBoth = 3;  // the new file goes in under the proposed name

// Asked with the existing entry, the new entry's name in the archive and the proposed unique
// path; sets forAll to apply the answer to every further duplicate.
using DuplicateQuestion = std::function<int(const ArchiveItemNode& existing, const std::wstring& name,
                                            const std::wstring& proposed, bool& forAll)>;

// Names inside the archive ('\'-separated), changed in place: dropped or renamed by the answers.
// False when the user cancelled (the list is then empty). `origin`, when given, gets for each
// name that is left its index in the list as given.
bool ResolveAddDuplicates(std::vector<std::wstring>& names, const ArchiveItemTree& tree,
                          const DuplicateQuestion& ask, std::vector<size_t>* origin = nullptr);
