// Test doubles of the back ends and of the caller's objects.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveBackend.h"
#include "CompressOptions.h"
#include "TazloEngine.h"
#include "TestSupport.h"
#include "winplat.h"

// The shared scratch folder, seen through the wide paths of the engine's calls.
class CScratchFolder {
 public:
  const std::wstring& Path() const { return m_path; }
  // Joins with '/', e.g. folder / L"a.zip" gives the scratch path followed by "/a.zip".
  std::wstring operator/(const std::wstring& name) const { return m_path + L"/" + name; }
  std::string Native() const { return m_dir.path(); }

 private:
  // m_dir is declared before m_path, so it is built first and m_path's initializer can read its
  // path; swapping the two fields would read an unbuilt ScratchDir.
  testsupport::ScratchDir m_dir;
  std::wstring m_path = winplat::Utf8ToWide(m_dir.path());
};

void WriteTextFile(const std::wstring& path, const std::string& text);
std::string ReadTextFile(const std::wstring& path);
bool Exists(const std::wstring& path);
std::vector<std::wstring> ListFolder(const std::wstring& path);

// What a fake back end does, shared by the test and every object its side makes.
struct CFakeScript {
  std::vector<std::wstring> items;  // item paths; a trailing '\' marks a folder
  std::wstring formatName = L"zip";
  EngineResult openResult = 0;      // Open of the 7-Zip objects
  EngineResult veskOpenResult = 0;  // Open of the extraction-library objects
  uint32_t cancelCreateNumber = 0;  // that CreateArchive (1-based) answers a cancel
  // Returned unchanged by IsUpdatable of every fake object.
  uint32_t updatable = 1;
  EngineResult writeResult = 0;  // result of the write slots 17-21
  // The bytes every create and every update write.
  std::string writtenContent = "new archive";
  uint32_t volumeCount = 0;  // CreateArchive writes that many parts instead of one file
  // Handed out unchanged by GetVolumeNames.
  std::vector<std::wstring> volumeNames;
  // Log of calls ("Open <path>", "Extract <target>", "Create <temp>", ...).
  std::vector<std::wstring> calls;
  // Appended by CreateArchive and by every update call, in call order.
  std::vector<std::wstring> tempPaths;
  // Mode of each update's temporary as the back end found it (0 when it did not exist yet).
  std::vector<unsigned> tempModes;
  // Recorded even when the scripted open result makes Open fail.
  std::vector<std::wstring> openedPaths;
  // The count argument of every extract and test run, in order.
  std::vector<uint32_t> extractCounts;
  std::vector<std::vector<std::wstring>> createdNames;  // archive names per CreateArchive
  uint64_t reportTotal = 0;                             // ExtractArchiveItem announces this and completes it
};

// Holds the script by reference, so the script must outlive every object made from it. The kind
// labels its log entries and picks which open result applies.
class CFakeArchiveObject final : public CArchiveObject {
 public:
  CFakeArchiveObject(CFakeScript& script, const wchar_t* kind) : m_script(script), m_kind(kind) {}
  EngineResult Open(const wchar_t* path, IOperationCallback* callback, CErrorList* errors) override;
  EngineResult Close() override;
  EngineResult LoadItemInfo(uint32_t maxItems) override;
  uint32_t GetItemCount() override;
  uint32_t IsUpdatable() override { return m_script.updatable; }
  EngineResult ExtractArchiveItem(const wchar_t* target, const wchar_t* basePath, uint32_t* indices, uint32_t count,
                                  IExtractOptions* options, IExtractProgress* progress, CErrorList* errors,
                                  uint8_t test) override;
  EngineResult TestArchiveItem(uint32_t* indices, uint32_t count, IExtractProgress* progress,
                               CErrorList* errors) override;
  EngineResult GetFormatName(std::wstring& out) override;
  EngineResult GetComment(std::wstring& out) override;
  // Fixed sizes, whatever the items are.
  uint64_t GetTotalSize() override { return 100; }
  uint64_t GetTotalPackedSize() override { return 60; }
  void GetVolumeNames(std::vector<std::wstring>& out) override { out = m_script.volumeNames; }
  EngineResult GetItemInfo(uint32_t index, EngineItemInfo* out) override;
  // Both size queries write 0 whatever indices they are given.
  void GetPackedSizeOf(const uint32_t*, uint32_t, uint64_t* out) override { *out = 0; }
  void GetSizeOf(const uint32_t*, uint32_t, uint64_t* out) override { *out = 0; }
  EngineResult CreateArchive(const wchar_t* tempPath, const wchar_t* finalPath, SourceFileInfo** files, uint32_t count,
                             ICompressOptions* options, ICompressProgress* progress, CErrorList* errors) override;
  EngineResult AddArchiveItem(const wchar_t* tempPath, SourceFileInfo** files, uint32_t count,
                              ICompressOptions* options, ICompressProgress* progress, CErrorList* errors) override;
  EngineResult RenameArchiveItem(const wchar_t* tempPath, RenameEntry** entries, uint32_t count,
                                 ICompressProgress* progress, CErrorList* errors) override;
  EngineResult DeleteArchiveItem(const wchar_t* tempPath, uint32_t* indices, uint32_t count,
                                 ICompressProgress* progress, CErrorList* errors) override;
  EngineResult ConvertSfx(const wchar_t* tempPath, ICompressOptions* options, ICompressProgress* progress,
                          CErrorList* errors) override;

 private:
  EngineResult Write(const wchar_t* what, const wchar_t* tempPath);
  CFakeScript& m_script;
  std::wstring m_kind;
  bool m_open = false;
};

class CFakeSevenZipSide final : public CSevenZipSide {
 public:
  // Bind and ResolveFormatList always succeed, so only the script decides how the fake objects
  // behave.
  explicit CFakeSevenZipSide(CFakeScript& script) : m_script(script) {}
  EngineResult Bind(const wchar_t*) override { return 0; }
  EngineResult ResolveFormatList(EFormatList) override { return 0; }
  CArchiveObject* NewArchiveObject(EFormatList which) override;

 private:
  CFakeScript& m_script;
};

class CFakeVeskSide final : public CVeskSide {
 public:
  // CheckFormat answers m_format for any path, and its objects have kind "vesk", so their Open
  // uses veskOpenResult.
  CFakeVeskSide(CFakeScript& script, uint32_t format) : m_script(script), m_format(format) {}
  uint32_t Load(const wchar_t*) override { return 0; }
  uint32_t CheckFormat(const wchar_t*) override { return m_format; }
  CArchiveObject* NewArchiveObject() override { return new CFakeArchiveObject(m_script, L"vesk"); }

 private:
  CFakeScript& m_script;
  uint32_t m_format;
};

// An error list that keeps its entries.
class CRecordingErrorList final : public CErrorList {
 public:
  struct Entry {
    EngineResult code;
    std::wstring text;
    // The text of the last SetContext at the time the entry was added.
    std::wstring context;
  };
  EngineResult AddError(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult AddError2(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  // ORs kEngineLibraryErrorBit into the code so tests can tell these entries apart; the other
  // three add calls store the code as given.
  EngineResult AddLibraryError(EngineResult code, const wchar_t* text) override {
    return Add(code | kEngineLibraryErrorBit, text);
  }
  EngineResult AddError3(EngineResult code, const wchar_t* text) override { return Add(code, text); }
  EngineResult SetState(uint32_t value) override {
    state = value;
    return 0;
  }
  EngineResult GetState(uint32_t* out) override {
    // Returns 87 on a null out.
    if (!out) return 87;
    *out = state;
    return 0;
  }
  EngineResult SetContext(const wchar_t* text) override {
    // A null text returns 87 and leaves the context as it was.
    if (!text) return 87;
    context = text;
    return 0;
  }
  EngineResult Add(EngineResult code, const wchar_t* text) override {
    // A null text returns kEngineOutOfMemory and adds nothing.
    if (!text) return kEngineOutOfMemory;
    entries.push_back({code, text, context});
    return 0;
  }
  std::vector<Entry> entries;
  std::wstring context;
  uint32_t state = 0;
};

class CRecordingExtractProgress final : public IExtractProgress {
 public:
  EngineResult SetTotal(uint64_t total) override {
    totals.push_back(total);
    return 0;
  }
  // Every call is recorded, even one that cancels. A cancelAt of 0 never cancels; with 2, the
  // first call returns 0 and the second and every later one return ENGINE_E_USER_CANCEL.
  EngineResult SetCompleted(uint64_t completed, uint64_t) override {
    completions.push_back(completed);
    return cancelAt != 0 && completions.size() >= cancelAt ? ENGINE_E_USER_CANCEL : 0;
  }
  EngineResult SetCurrentFile(const wchar_t*) override { return 0; }
  // Returns archiveNameAnswer, so a test can make naming the archive fail.
  EngineResult SetArchiveName(const wchar_t* path) override {
    archiveNames.push_back(path);
    return archiveNameAnswer;
  }
  // Always skips, and only for this one item.
  EngineResult AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*, uint32_t* answer,
                            uint32_t* all) override {
    *answer = OVERWRITE_SKIP;
    *all = 0;
    return 0;
  }
  // Writes an empty password into buffer[0], so the buffer must hold at least one character; the
  // size argument is ignored.
  EngineResult AskPassword(const wchar_t*, wchar_t* buffer, uint32_t) override {
    buffer[0] = 0;
    return 0;
  }
  EngineResult SetCancelled(int) override { return 0; }
  // Records the path and answers with blockedAnswer and blockedAll, which default to 1 and 0.
  EngineResult ConfirmBlockedFile(const wchar_t* path, uint32_t* answer, uint32_t* all) override {
    blockedQuestions.push_back(path);
    *answer = blockedAnswer;
    *all = blockedAll;
    return 0;
  }
  std::vector<uint64_t> totals, completions;
  std::vector<std::wstring> archiveNames, blockedQuestions;
  EngineResult archiveNameAnswer = 0;
  size_t cancelAt = 0;
  uint32_t blockedAnswer = 1, blockedAll = 0;
};

class CRecordingCompressProgress final : public ICompressProgress {
 public:
  EngineResult SetTotal(uint64_t total) override {
    totals.push_back(total);
    return 0;
  }
  EngineResult SetCompleted(uint64_t completed) override {
    completions.push_back(completed);
    return 0;
  }
  EngineResult SetCurrentFile(const wchar_t*) override { return 0; }
  EngineResult SetArchiveName(const wchar_t* path) override {
    archiveNames.push_back(path);
    return archiveNameAnswer;
  }
  // Always answers 0.
  EngineResult Confirm(const wchar_t*, uint32_t* answer) override {
    *answer = 0;
    return 0;
  }
  std::vector<uint64_t> totals, completions;
  std::vector<std::wstring> archiveNames;
  EngineResult archiveNameAnswer = 0;
};

// Blocked folders and extensions as given.
class CListExtractOptions final : public IExtractOptions {
 public:
  CListExtractOptions(std::vector<std::wstring> folders, std::vector<std::wstring> extensions);
  // The mode is fixed at OVERWRITE_ASK, and a set is accepted but ignored.
  uint32_t GetOverwriteMode() override { return OVERWRITE_ASK; }
  EngineResult SetOverwriteMode(uint32_t) override { return 0; }
  EngineResult GetFolderList(wchar_t*** list, uint32_t* count) override;
  EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) override;

 private:
  std::vector<std::wstring> m_folders, m_extensions;
  // Filled once by the constructor with pointers to this object's own strings.
  std::vector<wchar_t*> m_folderPointers, m_extensionPointers;
};
