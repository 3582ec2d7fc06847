// Linked into every program (not into libraries): the program publishes the thread's last
// error, and the platform layer of each library loaded into it finds it by name and uses it.
#include "winplat/types.h"

extern "C" __attribute__((visibility("default"))) DWORD* tazlo_last_error_slot() {
  static thread_local DWORD slot = 0;
  return &slot;
}
