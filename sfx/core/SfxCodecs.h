// The stub's coders, registered from one explicit list: start-up initialisers in a static
// library are dropped by the linker when nothing else in their file is used.
#pragma once

// Fills the codec table in its fixed order; a second call adds nothing.
void RegisterSfxCodecs();
