// Interface operations never throw: inside a catch (...) block this names the result of what
// was thrown. Stream errors carried by the buffer exceptions come back as their own code and
// every allocation failure as E_OUTOFMEMORY; anything else gives the caller's default.
#pragma once

#include "SfxTypes.h"

HRESULT SfxResultOfException(HRESULT otherResult);
