// The one export of Vesk64.so.
#include "VeskMan.h"

extern "C" __attribute__((visibility("default"))) IVesk* CreateVesk(int version) {
  if (version != VESK_INTERFACE_VERSION) return nullptr;
  return new (std::nothrow) CVeskMan();
}
