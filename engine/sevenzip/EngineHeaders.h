// What the 7-Zip back end takes from the rest of the engine: the shared records and caller
// interfaces, and the platform layer.
#pragma once

#include "winplat.h"
#include "TazloEngine.h"
#include "Outside7z.h"
