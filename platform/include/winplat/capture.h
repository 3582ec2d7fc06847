// Running a helper program and reading what it prints: the argument vector goes to
// posix_spawn as given (never through a shell).
#pragma once

#include <string>
#include <vector>

namespace winplat {

// Runs argv[0] (a path, or a name looked up on PATH), waits for it, and gives its exit code
// with its standard output in *output (standard error is left alone). -1 when it cannot start.
int RunAndCapture(const std::vector<std::string>& argv, std::string* output);

}  // namespace winplat
