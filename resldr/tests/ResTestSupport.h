// Shared by the resource-loader tests: tables written by the host tool.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestSupport.h"

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

#ifdef TEVLINRES_TOOL
// Runs the host tool on a source text; its exit code (-1 when it did not run).
inline int RunTableTool(const std::string& sourcePath, const std::string& output, int codePage = 0) {
  std::string command = std::string("'") + TEVLINRES_TOOL + "' '" + sourcePath + "' '" + output + "'";
  if (codePage) command += " --codepage " + std::to_string(codePage);
  command += " 2>/dev/null";
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A table made by the host tool from the given source lines.
inline std::string MakeTable(const testsupport::ScratchDir& folder, const std::string& name, const std::string& source,
                             int codePage = 0) {
  std::string sourcePath = folder / (name + ".txt");
  std::string output = folder / name;
  WriteFileBytes(sourcePath, source);
  return RunTableTool(sourcePath, output, codePage) == 0 ? output : std::string();
}
#endif
