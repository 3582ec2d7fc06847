// Private memory regions of a process (VirtualAlloc), for large buffers that live as long as a
// job. A region comes zeroed. One of 2 MiB or more starts on a 2 MiB boundary and is offered
// to the system's large pages (transparent huge pages, where enabled), so that writing it
// costs a fault for each 2 MiB rather than for each 4 KiB page.
#pragma once

#include "winplat/types.h"

#ifndef MEM_COMMIT
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#endif
#ifndef PAGE_READWRITE
#define PAGE_READWRITE 0x04u
#endif

// Only a new region (address null) that is reserved and committed at once, read-write: anything
// else is refused with ERROR_INVALID_PARAMETER. Null with ERROR_NOT_ENOUGH_MEMORY when the
// system has no room.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocationType, DWORD protect);
// Releases a whole region (size 0, MEM_RELEASE) by the address VirtualAlloc gave; anything else
// is refused with ERROR_INVALID_PARAMETER.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);
