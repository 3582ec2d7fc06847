#pragma once
#include "winplat/types.h"
