// What the shell tests share: a private registry with InstallPath, private XDG folders, and
// the dump of the stand-in Tazlo.
#pragma once

#include <string>

#include "TestSupport.h"

namespace shelltest {

// Sets up everything in a scratch folder; restores the environment when it goes.
class Environment {
 public:
  // installFolder: what InstallPath names (ends with '/').
  explicit Environment(const std::string& installFolder);
  ~Environment();
  const std::string& root() const { return scratch_.path(); }
  std::string DumpPath() const { return scratch_ / "dump.txt"; }
  // Waits a little for the stand-in's dump; empty when it never came.
  std::string ReadDump(int milliseconds = 60000) const;
  void SetMenuValue(const wchar_t* name, uint32_t value);

 private:
  testsupport::ScratchDir scratch_;
};

// Whether the key exists under HKEY_CLASSES_ROOT.
bool ClassKeyExists(const std::wstring& path);

// The test installation folder that holds the stand-in Tazlo.
inline std::string FakeInstallFolder() { return std::string(TAZLO_TEST_DIR) + "/shell_install/"; }

}  // namespace shelltest
