// The formats the stub reads, entered into the format table from one explicit list (static
// initialisers in a static library are dropped by the linker).
#pragma once

// Enters the zip record (the 7z record is to follow it); later calls change nothing.
void RegisterSfxFormats();
