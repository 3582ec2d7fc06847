// Static texts for format, method and encryption codes.
#pragma once

#include "VeskRecords.h"

const wchar_t* VeskFormatName(VeskFormat format);
const wchar_t* VeskMethodName(int method);
const wchar_t* VeskEncryptionName(int code);
