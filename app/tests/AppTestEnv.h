// A private registry, home and temporary folder for each test, so that settings tests never
// touch the user's own.
#pragma once

#include <stdlib.h>

#include <string>

#include "TestSupport.h"
#include "winplat.h"

class AppTestEnv {
 public:
  // Each variable's old value is saved before it is overwritten, so the destructor can undo it.
  // Only registry, home and tmp are created here; the XDG folders inside home are not.
  AppTestEnv() {
    Save("TAZLO_REGISTRY_DIR", scratch_ / "registry");
    Save("HOME", scratch_ / "home");
    Save("XDG_CONFIG_HOME", scratch_ / "home/.config");
    Save("XDG_DATA_HOME", scratch_ / "home/.local/share");
    Save("TMPDIR", scratch_ / "tmp");
    for (const char* folder : {"registry", "home", "tmp"}) winplat::CreateDirectoryChain(Wide(folder));
  }
  // A variable that was unset before the test is unset again, rather than left set to an empty
  // text.
  ~AppTestEnv() {
    for (const auto& [name, value] : saved_) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  const testsupport::ScratchDir& scratch() const { return scratch_; }
  std::string Path(const std::string& name) const { return scratch_ / name; }
  std::wstring Wide(const std::string& name) const { return winplat::Utf8ToWide(scratch_ / name); }

 private:
  void Save(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name, value.c_str(), 1);
  }
  testsupport::ScratchDir scratch_;
  // For each variable: its name, whether it was set, and its old value.
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};
