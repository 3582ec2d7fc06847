// The formats the stub reads, entered into the format table from one explicit list (static
// initialisers in a static library are dropped by the linker).
#pragma once

// Enters the zip record, then the 7z record; later calls change nothing.
void RegisterSfxFormats();
