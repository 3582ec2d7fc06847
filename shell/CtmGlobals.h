// What TazloCtm keeps while it is loaded: its language table and its engine instance.
#pragma once

#include <string>

#include "ArchiveEngine.h"
#include "StringTable.h"

CStringTable& CtmStringTable();
// Bound and with an instance on first use, which only the readings off the file manager's thread
// make, one at a time; null when the engine cannot be bound.
CArchiveEngine* CtmEngine();
std::wstring CtmText(const std::wstring& key);
