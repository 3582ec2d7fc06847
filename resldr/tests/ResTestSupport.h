// Shared by the resource-loader tests: a scratch folder, and tables written by the host tool.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/tazlo-resldr-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
inline std::string MakeTable(const ScratchFolder& folder, const std::string& name, const std::string& source,
                             int codePage = 0) {
  std::string sourcePath = folder / (name + ".txt");
  std::string output = folder / name;
  WriteFile(sourcePath, source);
  return RunTableTool(sourcePath, output, codePage) == 0 ? output : std::string();
}
#endif
