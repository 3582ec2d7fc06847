// The trailer that the engine's writer puts behind the padded stub, and the program's run.
#pragma once

#include "SfxUi.h"

constexpr UInt64 kSfxTrailerOffset = 0x3E000;
// Title and folder are bounded like the writer's (63 and 1023 characters and a terminator, a
// character outside the basic plane taking two UTF-16 units); a larger count is a damaged trailer.
constexpr UInt32 kSfxTitleBytesMax = 64 * 2 * 2;
constexpr UInt32 kSfxFolderBytesMax = 1024 * 2 * 2;

// Exit codes: 1 everything extracted, 0 cancelled, 2 nothing could start or the extraction failed.
enum : int { kSfxExitCancelled = 0, kSfxExitDone = 1, kSfxExitFailed = 2 };

struct CSfxHeader {
  bool Silent = false;
  UString Title;
  UString Folder;
  UInt32 Format = 12;
};

// 0, or an error code: file unreadable, marker absent, a text absent or too long.
HRESULT ReadSfxHeader(const WChar *path, CSfxHeader &header);

// The whole run on the stub's own file: trailer, folder question, extraction on a worker
// thread under the form, the result as an exit code.
int SfxRunProgram();
