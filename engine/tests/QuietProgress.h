// Doubles of the caller's objects for tests that drive the engine's exports.
//
// A progress object for tests that drive the engine's exports: every report goes on, an
// overwrite is skipped, a password is refused, a blocked file is allowed once. A test overrides
// what it watches or answers otherwise.
#pragma once

#include <cstdint>

#include "TazloEngine.h"

namespace enginetest {

class CQuietExtractProgress : public IExtractProgress {
 public:
  EngineResult SetTotal(uint64_t) override { return 0; }
  EngineResult SetCompleted(uint64_t, uint64_t) override { return 0; }
  EngineResult SetCurrentFile(const wchar_t*) override { return 0; }
  EngineResult SetArchiveName(const wchar_t*) override { return 0; }
  EngineResult AskOverwrite(const wchar_t*, const EngineItemInfo*, const wchar_t*, uint32_t* answer,
                            uint32_t* all) override {
    *answer = OVERWRITE_SKIP;
    *all = 0;
    return 0;
  }
  EngineResult AskPassword(const wchar_t*, wchar_t*, uint32_t) override { return ENGINE_E_USER_CANCEL; }
  EngineResult SetCancelled(int) override { return 0; }
  EngineResult ConfirmBlockedFile(const wchar_t*, uint32_t* answer, uint32_t* all) override {
    *answer = 1;
    *all = 0;
    return 0;
  }
};

// Extraction options of one overwrite mode, whatever the engine sets, with no folder or
// extension lists.
class CFixedExtractOptions : public IExtractOptions {
 public:
  explicit CFixedExtractOptions(uint32_t mode) : mode_(mode) {}
  uint32_t GetOverwriteMode() override { return mode_; }
  EngineResult SetOverwriteMode(uint32_t) override { return 0; }
  EngineResult GetFolderList(wchar_t*** list, uint32_t* count) override {
    *list = nullptr;
    *count = 0;
    return 0;
  }
  EngineResult GetExtensionList(wchar_t*** list, uint32_t* count) override {
    *list = nullptr;
    *count = 0;
    return 0;
  }

 private:
  uint32_t mode_;
};

}  // namespace enginetest
