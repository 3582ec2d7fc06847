// Pieces shared by the extraction-library back end's tests.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "winplat.h"

namespace backendtest {

inline std::wstring W(const std::string& s) { return winplat::Utf8ToWide(s); }

using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;


}  // namespace backendtest
