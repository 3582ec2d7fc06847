#include "AddScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <algorithm>

#include "ItemTexts.h"
#include "JobQuestions.h"
#include "OperationCallback.h"
#include "UiThread.h"
#include "WorkerProgressDlg.h"
#include "winplat.h"
#include "winplat/itempath.h"

namespace {

std::wstring ParentOf(const std::wstring& path) {
  std::wstring text = path;
  while (text.size() > 1 && text.back() == L'/') text.pop_back();
  const size_t at = text.find_last_of(L'/');
  if (at == std::wstring::npos) return {};
  return at == 0 ? L"/" : text.substr(0, at);
}

std::wstring NameOf(const std::wstring& path) {
  std::wstring text = path;
  while (text.size() > 1 && text.back() == L'/') text.pop_back();
  const size_t at = text.find_last_of(L'/');
  return at == std::wstring::npos ? text : text.substr(at + 1);
}

// The part of the path below the prefix, '\\'-separated as names inside an archive are.
std::wstring RelativeName(const std::wstring& path, const std::wstring& prefix) {
  std::wstring rest = path.substr(std::min(path.size(), prefix.size()));
  while (!rest.empty() && rest.front() == L'/') rest.erase(rest.begin());
  return winplat::UnixNameToItemPath(rest);  // a backslash on disk is part of its name
}

uint64_t SizeOf(const WIN32_FIND_DATAW& found) {
  return (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

void AddScan::Reset() {
  skipUnreadableForAll_ = false;
  duplicateAnswerForAll_ = 0;
}

bool AddScan::AddPaths(const std::vector<std::wstring>& paths, OperationCallback* callback) {
  for (std::wstring path : paths) {
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    const std::wstring prefix = ParentOf(path);
    if (Current() == tree_.Root() && tree_.Root()) tree_.Root()->SetDiskPath(prefix.c_str());
    if (!AddTree(path, prefix, true, callback)) return false;
  }
  return true;
}

bool AddScan::AddTree(const std::wstring& path, const std::wstring& prefix, bool named, OperationCallback* callback) {
  // A link is followed and what it names is added; a link to a folder being walked would never
  // end, and is left out.
  struct stat st {};
  const bool isFolder = stat(winplat::WideToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
  if (isFolder && std::find(walking_.begin(), walking_.end(), identity) != walking_.end()) return true;
  (void)named;
  bool walk = false;
  if (!AddOne(path, prefix, walk)) {
    if (callback) callback->SetCancelled();
    return false;
  }
  if (callback && callback->QueryCancel(0, 0) != 0) return false;
  if (!walk) return true;
  DIR* folder = opendir(winplat::WideToUtf8(path).c_str());
  if (!folder) return true;
  std::vector<std::wstring> names;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(winplat::Utf8ToWide(name));
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  walking_.push_back(identity);
  for (const std::wstring& name : names)
    if (!AddTree(path + L"/" + name, prefix, false, callback)) {
      walking_.pop_back();
      return false;
    }
  walking_.pop_back();
  return true;
}

bool AddScan::Unreadable(const std::wstring& path) {
  if (skipUnreadableForAll_) return true;
  const int answer = CallOnUiThread([&] { return questions_.AskAddError(owner_, Q(path)); });
  if (answer == kAddErrorSkipAll) skipUnreadableForAll_ = true;
  return answer == kAddErrorSkip || answer == kAddErrorSkipAll;
}

bool AddScan::AddOne(const std::wstring& path, const std::wstring& prefix, bool& walk) {
  walk = false;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(path.c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  // Readable: a folder that opens, a regular file that opens for reading. Anything else (a
  // dangling link, a pipe or a device, which would stall the writer) is asked about.
  const std::string disk = winplat::WideToUtf8(path);
  struct stat st {};
  bool readable = find != INVALID_HANDLE_VALUE && stat(disk.c_str(), &st) == 0;
  const bool isFolder = readable && S_ISDIR(st.st_mode);
  if (readable && isFolder) {
    DIR* folder = opendir(disk.c_str());
    readable = folder != nullptr;
    if (folder) closedir(folder);
  } else if (readable) {
    const int fd = S_ISREG(st.st_mode) ? open(disk.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    readable = fd >= 0;
    if (fd >= 0) close(fd);
  }
  if (!readable) return Unreadable(path);

  ArchiveEntry entry;
  entry.SetDiskPath(path.c_str());
  const std::wstring below = RelativeName(path, prefix);
  const std::wstring folderPath = Current()->TreePath();
  const std::wstring name = folderPath.empty() ? below : folderPath + L"\\" + below;
  entry.SetArchiveName(name.c_str());
  entry.attributes = found.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
  entry.size = isFolder ? 0 : SizeOf(found);
  entry.lastWrite = found.ftLastWriteTime;
  entry.lastAccess = found.ftLastAccessTime;
  entry.creation = found.ftCreationTime;
  walk = isFolder;

  ArchiveFolderNode* existing = tree_.FindFolderByPath(name);
  if (!existing) {
    tree_.InsertItem(entry);
    return true;
  }
  // Folders merge; a file whose name is taken is asked about.
  if (isFolder || existing->IsFolder()) return true;
  int answer = duplicateAnswerForAll_;
  if (answer == 0) {
    OverwriteQuestion question;
    question.fileName = Q(existing->GetFileName());
    question.existingSize = ShortByteSizeText(existing->size);
    question.existingTime = Q(FormatLocalFileTime(existing->lastWrite));
    question.entrySize = ShortByteSizeText(entry.size);
    question.entryTime = Q(FormatLocalFileTime(entry.lastWrite));
    const std::wstring unique = existing->MakeUniqueName();
    question.newName = Q(TreeNamePart(unique));
    bool forAll = false;
    answer = CallOnUiThread([&] { return questions_.AskAddDuplicate(owner_, question, forAll); });
    if (answer == 0) return false;
    if (forAll) duplicateAnswerForAll_ = answer;
  }
  if (answer == kOverwriteAnswerReplace) {
    tree_.RemoveItem(existing);
    tree_.InsertItem(entry);
  } else if (answer == kOverwriteAnswerRename) {
    const std::wstring unique = existing->MakeUniqueName();
    entry.SetArchiveName(unique.c_str());
    tree_.InsertItem(entry);
  }
  return true;
}

bool AddPathsWithProgress(AddScan& scan, const std::vector<std::wstring>& paths, QWidget* parent) {
  scan.Reset();
  CAddProgressDlg dialog(parent);
  OperationCallback callback;
  bool ok = false;
  dialog.RunAndWait([&] { ok = scan.AddPaths(paths, &callback); }, [&] { callback.SetCancelled(); });
  return ok && !callback.IsCancelled();
}

std::vector<ArchiveFolderNode*> CollectFileItems(ArchiveTree& tree) {
  std::vector<ArchiveFolderNode*> items;
  WalkFolderTree(
      tree.Root(),
      [](ArchiveFolderNode* node, void* user) {
        if (node->GetParent() && node->GetKind() != kParentLinkNode)
          static_cast<std::vector<ArchiveFolderNode*>*>(user)->push_back(node);
        return 1;
      },
      &items);
  return items;
}
