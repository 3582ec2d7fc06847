// Test double of Tazlo.so. Built twice: whole, and without TAZLO_GetArchivePath.
#include "FakeEngine.h"

#define EXPORT TAZLO_EXPORT

namespace {
// The one script shared by every entry point. The test reaches the same object through
// FakeEngine_Script, sets what it asks for beforehand and reads what the engine saw afterwards.
FakeEngineScript g_script;
// Only its address is used: every instance handle handed out is this address, and its value is
// never read.
int g_instance;
std::vector<EngineItemInfo*> g_itemPointers;

// Plays the script in a fixed order: archive name, a total of 100, one current file, then the
// overwrite questions, the password questions and the progress polls. It stops at the first
// refusal. Otherwise it adds the scripted item error, runs whenWorkDone and returns extractResult.
EngineResult RunItemScript(IExtractProgress* progress, CErrorList* errors) {
  FakeEngineScript& s = g_script;
  if (progress) {
    progress->SetArchiveName(s.openedPath.c_str());
    progress->SetTotal(100);
    progress->SetCurrentFile(L"docs\\caf\u00e9.txt");
    for (int i = 0; i < s.askOverwrite; ++i) {
      uint32_t answer = 99, all = 0;
      progress->AskOverwrite(L"/tmp/x", nullptr, L"x (1)", &answer, &all);
      // An answer of 2 applied to all is recorded as 21; a question left unanswered keeps 99 and
      // records 990.
      s.overwriteAnswers.push_back(answer * 10 + all);
      if (answer == OVERWRITE_CANCEL) return ENGINE_E_USER_CANCEL;
    }
    for (int i = 0; i < s.askPassword; ++i) {
      // Eight zeroed characters hold a password of at most 7 characters and its terminator.
      wchar_t buffer[8] = {};
      EngineResult r = progress->AskPassword(L"secret.txt", buffer, 8);
      s.passwordResults.push_back(r);
      if (r != 0) return r;
      s.itemPasswords.push_back(buffer);
    }
    for (int i = 0; i < s.progressPolls; ++i) {
      EngineResult r = progress->SetCompleted(i, i);
      if (r != 0) {
        // The poll's own result is kept for the test, while the call itself reports a user cancel.
        s.pollResult = r;
        return ENGINE_E_USER_CANCEL;
      }
    }
  }
  if (s.itemError && errors) errors->AddError(s.itemError, L"docs\\bad.txt");
  if (s.whenWorkDone) s.whenWorkDone();
  return s.extractResult;
}
}  // namespace

// Unmangled and visible, so the test finds the script by this exact name in the loaded library.
extern "C" __attribute__((visibility("default"))) FakeEngineScript* FakeEngine_Script() { return &g_script; }

// Each call returns the same address and only counts how many instances were asked for.
EXPORT void* TAZLO_CreateInstance() {
  ++g_script.instancesCreated;
  return &g_instance;
}
EXPORT void TAZLO_DestroyInstance(void*) {
  ++g_script.instancesDestroyed;
  // whenDestroyed runs after the count is raised, so it sees this destruction already counted.
  if (g_script.whenDestroyed) g_script.whenDestroyed();
}

EXPORT EngineResult TAZLO_Open(void* instance, const wchar_t* path, IOperationCallback* callback, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  // A null path is recorded as an empty string, and OnOpen still receives the null.
  g_script.openedPath = path ? path : L"";
  if (callback) {
    EngineResult r = callback->OnOpen(path);
    if (r) return r;
    if (g_script.askOpenPassword) {
      wchar_t buffer[16] = {};
      r = callback->QueryPassword(path, buffer, 16);
      if (r) return r;
      g_script.openPasswords.push_back(buffer);
    }
  }
  // The context is set only after the callbacks accepted the open, so errors added by later calls
  // on this list carry "archive.zip".
  if (errors) errors->SetContext(L"archive.zip");
  return g_script.openResult;
}
EXPORT void TAZLO_Close(void*) {}
EXPORT EngineResult TAZLO_LoadAllItemInfo(void*) { return 0; }
EXPORT EngineResult TAZLO_LoadItemInfo(void*, uint32_t) { return 0; }
// Each path pointer is set again on every call so that it points at the current string in
// itemPaths.
EXPORT EngineResult TAZLO_GetAllItem(void*, EngineItemInfo*** items, uint32_t* count) {
  g_itemPointers.clear();
  for (size_t i = 0; i < g_script.items.size(); ++i) {
    g_script.items[i].path = g_script.itemPaths[i].data();
    g_itemPointers.push_back(&g_script.items[i]);
  }
  g_itemPointers.push_back(nullptr);  // a null record is skipped
  *items = g_itemPointers.data();
  *count = static_cast<uint32_t>(g_itemPointers.size());
  return 0;
}
EXPORT EngineResult TAZLO_IsUpdatable(void*) { return 1; }
EXPORT EngineResult TAZLO_ExtractArchiveItem(void* instance, const wchar_t* target, const wchar_t* basePath,
                                             uint32_t*, uint32_t count, IExtractOptions* options,
                                             IExtractProgress* progress, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  g_script.extractTarget = target ? target : L"";
  // A null base path is recorded as "<null>" so the test can tell it apart from an empty one.
  g_script.extractBasePath = basePath ? basePath : L"<null>";
  g_script.extractCount = count;
  if (options) {
    g_script.overwriteMode = options->GetOverwriteMode();
    wchar_t** list = nullptr;
    uint32_t n = 0;
    options->GetFolderList(&list, &n);
    options->GetExtensionList(&list, &n);
    // Both getters write into the same list and n, and any list or count left after the two calls
    // fails the extract with kEngineFail.
    if (list || n) return kEngineFail;
  }
  return RunItemScript(progress, errors);
}
#ifndef FAKE_WITHOUT_GET_ARCHIVE_PATH
EXPORT EngineResult TAZLO_GetArchivePath(void*, wchar_t* buffer, uint32_t size) {
  // Only the terminator is written, so the archive path always reads back empty.
  if (size) buffer[0] = 0;
  return 0;
}
#endif
EXPORT EngineResult TAZLO_CreateArchive(void* instance, const wchar_t* path, SourceFileInfo** files, uint32_t count,
                                        ICompressOptions* options, ICompressProgress* progress, CErrorList* errors) {
  if (!instance) return kEngineArgError;
  FakeEngineScript& s = g_script;
  s.createdPath = path;
  for (uint32_t i = 0; i < count; ++i)
    s.sources.push_back({files[i]->diskPath, files[i]->archiveName, files[i]->attributes, files[i]->size});
  s.level = options->GetLevel();
  s.method = options->GetMethod();
  s.format = options->GetFormat();
  s.threads = options->GetThreadCount();
  s.volumeSize = options->GetVolumeSize();
  s.encryption = options->GetEncryption();
  s.keepExisting = options->KeepExisting();
  s.sfx = options->IsSfx();
  s.solid = options->IsSolid();
  s.headerEncryption = options->EncryptHeaders();
  if (options->HasPassword()) {
    wchar_t buffer[64] = {};
    // The password is recorded only when GetPassword succeeds into its 64-character buffer.
    if (options->GetPassword(buffer, 64) == 0) s.password = buffer;
  }
  wchar_t small[1];
  // A one-character buffer holds only a terminator, so either getter failing with it fails the
  // create.
  if (options->GetSfxTitle(small, 1) != 0 || options->GetSfxFolder(small, 1) != 0) return kEngineFail;
  if (s.confirmExisting) {
    progress->Confirm(path, &s.confirmAnswer);
    // An answer of 1 ends the create with 183 before any file is reported.
    if (s.confirmAnswer == 1) return 183;
  }
  for (uint32_t i = 0; i < count; ++i) progress->SetCurrentFile(files[i]->diskPath);
  for (int i = 0; i < s.progressPolls; ++i) {
    // The loop counter goes out as the completed value: 0, 1, 2 and so on.
    EngineResult r = progress->SetCompleted(i);
    if (r) {
      s.pollResult = r;
      return ENGINE_E_USER_CANCEL;
    }
  }
  if (s.itemError && errors) errors->AddLibraryError(s.itemError, L"x");
  if (s.whenWorkDone) s.whenWorkDone();
  return s.createResult;
}
EXPORT EngineResult TAZLO_AddArchiveItem(void*, SourceFileInfo**, uint32_t, ICompressOptions*, ICompressProgress*,
                                         CErrorList*) {
  return 0;
}
EXPORT EngineResult TAZLO_DeleteArchiveItem(void*, uint32_t*, uint32_t, ICompressProgress*, CErrorList*) { return 0; }
EXPORT EngineResult TAZLO_RenameArchiveItem(void*, RenameEntry**, uint32_t, ICompressProgress*, CErrorList*) {
  return 0;
}
EXPORT EngineResult TAZLO_GetArchiveProperty(void*, ArchiveProperty**) { return 0; }
EXPORT EngineResult TAZLO_TestArchiveItem(void* instance, uint32_t*, uint32_t count, IExtractProgress* progress,
                                          CErrorList* errors) {
  if (!instance) return kEngineArgError;
  g_script.tested = true;
  g_script.extractCount = count;
  return RunItemScript(progress, errors);
}
EXPORT EngineResult TAZLO_ExtractFiles(void*, wchar_t**, wchar_t**, uint32_t, IExtractOptions*, IOperationCallback*,
                                       IExtractProgress*, CErrorList*) {
  return 0;
}
EXPORT EngineResult TAZLO_ConvertSfx(void*, const wchar_t*, ICompressOptions*, ICompressProgress*, CErrorList*) {
  return 0;
}
EXPORT EngineResult TAZLO_CreateFiles(void*, wchar_t**, wchar_t**, uint32_t, ICompressOptions*, ICompressProgress*,
                                      CErrorList*) {
  return 0;
}
EXPORT EngineResult TAZLO_GetArchiveFormat(const wchar_t* path, uint32_t* format) {
  if (!path || !format) return kEngineArgError;
  std::wstring p = path;
  *format = (p.size() >= 4 && (p.substr(p.size() - 4) == L".zip" || p.substr(p.size() - 4) == L"DOCX")) ? 12 : 0xFFFF;
  return 0;
}
EXPORT EngineResult TAZLO_GetArchiveItemCount(void* instance, uint32_t* count) {
  if (!instance) return kEngineArgError;
  *count = static_cast<uint32_t>(g_script.items.size());
  return 0;
}
EXPORT EngineResult TAZLO_GetItemInfo(void* instance, uint32_t index, const EngineItemInfo** record) {
  if (!instance || !record) return kEngineArgError;
  // An index past the items is refused before the unreadable-item check, and the scripted
  // unreadable index gives ENGINE_E_INVALID_DATA.
  if (index >= g_script.items.size()) return ERROR_INVALID_PARAMETER;
  if (static_cast<int>(index) == g_script.unreadableItem) return ENGINE_E_INVALID_DATA;
  g_script.items[index].path = g_script.itemPaths[index].data();
  *record = &g_script.items[index];
  return 0;
}
EXPORT EngineResult TAZLO_IsOneDirArchive(void* instance, uint32_t* result) {
  if (!instance) return kEngineArgError;
  *result = 0;
  return 0;
}
