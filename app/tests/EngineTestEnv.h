// The real engine of the build for the windowed program's tests: bound once from the build's
// installation folder, with one instance, for the whole test program.
#pragma once

#include <gtest/gtest.h>

#include "ArchiveEngine.h"
#include "winplat.h"

class EngineEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    bound = engine.BindFromFolder(winplat::Utf8ToWide(TAZLO_BIN_DIR));
    if (bound == 0) engine.CreateInstance();
  }
  void TearDown() override {
    engine.DestroyInstance();
    engine.Unload();
  }
  CArchiveEngine engine;
  DWORD bound = 1;
};

// Registered before main runs; one per test program that includes this.
inline EngineEnv* const g_engine = static_cast<EngineEnv*>(::testing::AddGlobalTestEnvironment(new EngineEnv));
