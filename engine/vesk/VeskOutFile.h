// Where the extraction library writes an item when the engine extracts: the output path below
// the target folder, the blocked-file filter, the overwrite rules, and test mode (nothing is
// written). One object per back-end call, on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "ExtractFilter.h"
#include "OutputFile.h"
#include "IVesk.h"
#include "TazloEngine.h"
#include "VeskEventSink.h"

class CVeskOutFile final : public IVeskSimpleOutStream, public CVeskItemOutput {
 public:
  CVeskOutFile() = default;
  CVeskOutFile(const CVeskOutFile&) = delete;
  CVeskOutFile& operator=(const CVeskOutFile&) = delete;
  ~CVeskOutFile() override { Close(); }

  void Setup(const wchar_t* targetFolder, const wchar_t* basePath, IExtractProgress* progress,
             IExtractOptions* options, CErrorList* errors, bool test, int32_t blockedMode);

  // How far the format's stored Unix type makes an item a named pipe or a device.
  void SetStoredTypes(EStoredTypes types) { m_storedTypes = types; }

  BOOL OpenFile(const wchar_t* path) override;
  BOOL SetSize(int64_t) override { return TRUE; }
  BOOL Write(const void* buffer, int length) override;
  // A hole: the file is extended past it (testing passes over it).
  BOOL WriteZeros(int64_t length) override;
  BOOL Close() override;
  BOOL CreateFolder(const wchar_t* path) override;
  // Link items come as links: made where the target stays inside the target folder, by the
  // same rules as the 7-Zip side's.
  BOOL MakesLinks() override { return TRUE; }
  int CreateLink(const wchar_t* target) override;
  // A hard link to a member this run wrote becomes a second name of its file.
  int CreateHardLink(int member) override;
  // A hard link to a member met before, by its name (SetWrittenMembers); one to a member whose
  // file this run did not write (SetUnwrittenMembers) is left to be read again (RereadPending).
  int CreateHardLinkTo(const wchar_t* member) override;

  void SetCurrentRecord(EngineItemInfo* record) override;
  void DiscardCurrentItem() override;

  // The run's folders, given their stored permissions and times when it ends.
  void SetFolderStamps(COutputFolderStamps* stamps) { m_folderStamps = stamps; }
  // The access time the item's own records name, given to its file with its write time.
  void SetAccessTime(const FILETIME& time) {
    m_accessTime = time;
    m_hasAccessTime = true;
  }
  // The run's files written whole, which hard links name; the item's own file joins them once
  // the back end knows it whole (WrittenPath).
  void SetWrittenFiles(const CWrittenFiles* written) { m_written = written; }
  // A tar read on from a stream: the files of the members met so far, by name.
  void SetWrittenMembers(const CWrittenMembers* members) { m_members = members; }
  // The members met so far whose file the run did not write, by the same key.
  void SetUnwrittenMembers(const std::unordered_set<std::string>* unwritten) { m_unwritten = unwritten; }
  // The item is a hard link to such a member: nothing was written for it yet.
  bool RereadPending() const { return m_rereadPending; }
  // The item was to go to a file of its own (not a folder, link, pipe or device, nor a name refused).
  bool WasFileItem() const { return m_fileItem; }
  // The file (or second name) the last item went to, once closed; empty when none.
  const std::wstring& WrittenPath() const { return m_writtenPath; }
  // The symbolic link or pipe the last item made; empty when none.
  const std::wstring& MadeSpecialPath() const { return m_madeSpecialPath; }
  int32_t BlockedMode() const { return m_filter.Mode(); }
  // Win32 error of the last failed write, and the file it left behind.
  uint32_t LastError() const { return m_lastError; }
  const std::wstring& FailedPath() const { return m_failedPath; }
  // The user cancelled at the overwrite question.
  bool Cancelled() const { return m_cancelled; }
  // Whether an item's refusal or failure went to the error list, under the item's name.
  bool Logged() const { return m_logged; }
  // The library ends an empty item without a single write: once it reports the item whole,
  // the empty file is made here, under the same overwrite rules.
  void FinishEmptyItem();

 private:
  bool MakeItemPath(const wchar_t* path, uint32_t attributes, std::wstring& out);
  EngineResult PlaceBelowTarget(const wchar_t* path, bool isFolder, std::wstring& out);
  BOOL CreateOutputFile();
  // The hard-link item at m_outputPath as a second name of existing (CreateOutputHardLink);
  // rereadable: where the system refuses the link, the library gives the content again.
  int LinkTo(const std::wstring& existing, bool rereadable);
  // Copies existing's bytes into the item's open file; false when they cannot be read or written.
  bool CopyContentOf(const std::wstring& existing);
  void Log(uint32_t code, const std::wstring& path);
  // How a row names the item whose output is path.
  std::wstring RowName(const std::wstring& path) const;

  std::wstring m_targetFolder;
  std::wstring m_basePath;
  std::wstring m_failedPath;
  IExtractProgress* m_progress = nullptr;
  IExtractOptions* m_options = nullptr;
  CErrorList* m_errors = nullptr;
  bool m_test = false;
  EngineItemInfo* m_record = nullptr;
  EStoredTypes m_storedTypes = EStoredTypes::kFormatsOwn;
  const CWrittenMembers* m_members = nullptr;
  const std::unordered_set<std::string>* m_unwritten = nullptr;
  bool m_rereadPending = false;
  bool m_fileItem = false;
  CBlockedFileFilter m_filter{kBlockedAsk};
  HANDLE m_file = INVALID_HANDLE_VALUE;
  uint32_t m_lastError = 0;
  std::wstring m_outputPath;
  // The file made for the item in hand (until its record goes), to delete when the item fails.
  std::wstring m_createdPath;
  bool m_cancelled = false;
  bool m_logged = false;
  // The item's time and attributes, kept past its record for the empty item made afterwards.
  bool m_haveItem = false;
  FILETIME m_itemTime{};
  FILETIME m_accessTime{};
  bool m_hasAccessTime = false;
  uint32_t m_itemAttributes = 0;
  bool m_pendingEmpty = false;
  // The item in hand is a named pipe (made) or a device (refused): its data goes nowhere.
  bool m_nothingToWrite = false;
  COutputFolderStamps* m_folderStamps = nullptr;
  const CWrittenFiles* m_written = nullptr;
  std::wstring m_writtenPath;
  std::wstring m_madeSpecialPath;
};
