// The data object that carries the selected files to the shell extension, as the file manager
// hands them over: a dropped-file list in global memory, a fresh copy for every request.
#pragma once

#include <string>
#include <vector>

#include "winplat/shellext.h"

// Made with one reference; Release frees it.
IDataObject* NewFileDataObject(const std::vector<std::wstring>& paths);
