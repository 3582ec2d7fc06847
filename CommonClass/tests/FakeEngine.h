// A test double of the engine library: built as Tazlo.so into a folder of its own, it records
// what the front end handed it and plays back a script of callbacks.
#pragma once

#include <string>
#include <vector>

#include "TazloEngine.h"

struct FakeSource {
  std::wstring diskPath;
  std::wstring archiveName;
  uint32_t attributes;
  uint64_t size;
};

struct FakeEngineScript {
  // What the test asks for.
  EngineResult openResult = 0;
  bool askOpenPassword = false;
  std::vector<EngineItemInfo> items;  // paths point at itemPaths
  std::vector<std::wstring> itemPaths;
  int unreadableItem = -1;  // the record of this index cannot be read
  int askOverwrite = 0;     // questions per extract
  int askPassword = 0;      // questions per extract or test
  EngineResult itemError = 0;
  int progressPolls = 1;    // SetCompleted calls per extract, test or create
  bool confirmExisting = false;
  EngineResult extractResult = 0;
  EngineResult createResult = 0;
  // Called when an extract, test or create has done its work, just before its result goes back;
  // and when the instance is destroyed, after the command has printed its last line.
  void (*whenWorkDone)() = nullptr;
  void (*whenDestroyed)() = nullptr;

  // What the engine saw.
  int instancesCreated = 0;
  int instancesDestroyed = 0;
  std::wstring openedPath;
  std::vector<std::wstring> openPasswords;
  std::wstring extractTarget;
  std::wstring extractBasePath;
  uint32_t extractCount = 0;
  bool tested = false;
  uint32_t overwriteMode = 99;
  std::vector<uint32_t> overwriteAnswers;  // answer * 10 + applyToAll
  std::vector<std::wstring> itemPasswords;
  std::vector<EngineResult> passwordResults;
  EngineResult pollResult = 0;
  std::wstring createdPath;
  std::vector<FakeSource> sources;
  uint32_t level = 0, method = 0, format = 0, threads = 0, encryption = 0, keepExisting = 0;
  uint64_t volumeSize = 0;
  std::wstring password;
  uint8_t sfx = 0, solid = 0, headerEncryption = 0;
  uint32_t confirmAnswer = 99;
};

typedef FakeEngineScript* (*FakeEngineScriptFn)();
// Exported by the double as "FakeEngine_Script".
