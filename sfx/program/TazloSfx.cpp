// The self-extractor: everything it needs comes from the trailer in its own file.
#include "SfxStartup.h"

int main() {
  const UString self = SfxOsGetModulePath();
  if (self.IsEmpty()) return kSfxExitFailed;
  return SfxRunProgram(self, false);
}
