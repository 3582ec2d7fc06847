// The platform layer: Win32-style calls on Linux. Include this, not the area headers.
#pragma once

#include "winplat/types.h"
#include "winplat/error.h"
#include "winplat/handle.h"
#include "winplat/text.h"
#include "winplat/file.h"
#include "winplat/time.h"
#include "winplat/ini.h"
#include "winplat/console.h"
#include "winplat/sync.h"
#include "winplat/mapping.h"
#include "winplat/memory.h"
#include "winplat/process.h"
#include "winplat/registry.h"
#include "winplat/module.h"
#include "winplat/com.h"
