// The self-extractor: everything it needs comes from the trailer in its own file.
#include "SfxStartup.h"
#include "StandardDescriptors.h"

int main() {
  // Its own file, opened next, must never stand where the answers are read.
  standard_descriptors::OpenNullOnClosed();
  return SfxRunProgram();
}
