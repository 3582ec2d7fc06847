// The extract job's rules that need no window: the overwrite mode and security filter that the
// engine reads, the protected folders and blocked extensions from the settings, the "*" target
// rule and the names deleted after a volume set was extracted.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "TazloEngine.h"

class Settings;

// The engine reads the mode and the lists from the worker thread; the lists are filled before
// the engine call and not changed during it.
class ExtractOptionsImpl : public IExtractOptions {
 public:
  explicit ExtractOptionsImpl(uint32_t mode = OVERWRITE_ASK) : mode_(mode) {}
  // The engine reads the mode when an item's name is taken on disk: under "skip" that item
  // keeps the existing file in its place.
  uint32_t GetOverwriteMode() override {
    const uint32_t mode = mode_.load();
    if (mode == OVERWRITE_SKIP) skipped_ = true;
    return mode;
  }
  EngineResult SetOverwriteMode(uint32_t mode) override {
    mode_ = mode;
    return 0;
  }
  // An item kept an existing file in its place: by the mode, or by the user's answer (NoteSkipped).
  void NoteSkipped() { skipped_ = true; }
  bool SkippedAny() const { return skipped_.load(); }
  EngineResult GetFolderList(wchar_t*** list, uint32_t* count) override { return Lists(folders_, list, count); }
  EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) override {
    return Lists(extensions_, list, count);
  }

  void AddBlockedFolder(const std::wstring& folder);
  void AddBlockedExtension(const std::wstring& extension);
  void ClearFilter();
  const std::vector<std::wstring>& Folders() const { return folders_.texts; }
  const std::vector<std::wstring>& Extensions() const { return extensions_.texts; }

 private:
  struct TextList {
    std::vector<std::wstring> texts;
    std::vector<wchar_t*> pointers;
  };
  static EngineResult Lists(TextList& texts, wchar_t*** list, uint32_t* count);
  static void Append(TextList& texts, const std::wstring& text);

  std::atomic<uint32_t> mode_;
  std::atomic<bool> skipped_{false};
  TextList folders_;
  TextList extensions_;
};

// The folders an extraction must not write into: the system's folder when "System" is on; the
// program folder and the second program folder, the latter only when it differs (ignoring case),
// when "Program" is on. Given without trailing separators.
std::vector<std::wstring> GetProtectedFolders(bool system, bool program, const std::wstring& systemFolder,
                                              const std::wstring& programFolder, const std::wstring& programFolder2);
// The same with this system's own folders.
std::vector<std::wstring> GetProtectedFolders(const Settings& settings);
// The settings' protected folders and blocked extensions into the options.
void FillSecurityFilter(const Settings& settings, ExtractOptionsImpl& options);

// The Unix mode an entry's attributes carry in their high 16 bits when 0x8000 is set; else 0.
unsigned UnixModeOf(uint32_t attributes);
// Whether a file that the security filter's lists let through still gets its question: with the
// filter on, a file of a blocked extension is asked about by the engine's filter already; a file
// whose mode (stored or as extracted) carries an execute bit would run as well, whatever its name.
// The file name's extension is one the security filter blocks.
bool HasBlockedExtension(const std::wstring& name, const std::vector<std::wstring>& blockedExtensions);
bool NeedsExecutableWarning(const std::wstring& name, unsigned mode, const std::vector<std::wstring>& blockedExtensions);

// A target that begins with "*" names the folder that gets the archive's own folder: the rest of
// the text, plus "/" and the archive's file title unless the archive holds one top folder.
std::wstring ExpandStarTarget(const std::wstring& target, const std::wstring& archivePath, bool oneTopFolder);

// The files that make up the archive: for "x.001" x.001, x.002, ... up to the first missing
// number (at most 999); else the archive alone.
std::vector<std::wstring> ArchiveVolumeFiles(const std::wstring& archivePath);
// A file of an archive as it was when the archive was opened: its name and which file it was.
struct OpenedFile {
  std::wstring path;
  unsigned long long device = 0, inode = 0;
};
// Every volume of every archive (ArchiveVolumeFiles) as it is now; one that cannot be examined
// is left out.
std::vector<OpenedFile> OpenedArchiveFiles(const std::vector<std::wstring>& archives);
// Each of them to the trash while its name still holds the same file (device and inode, not the
// name: another file that took the name since stays where it is). False when any could not be
// moved or was no longer there (the others are still tried).
bool DeleteArchiveFiles(const std::vector<OpenedFile>& files);
