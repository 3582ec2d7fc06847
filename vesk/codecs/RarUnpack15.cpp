// RAR 1.5 packed data: a flag stream chooses literals, short and long matches, coded with
// adaptive tables that follow the data.
#include <cstring>
#include "RarUnpack.h"

void Unpack::InitHuff15() {}
void Unpack::Decode15(bool) {}
