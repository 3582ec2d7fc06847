#include "winplat/handle.h"
#include "winplat/error.h"
#include "file_internal.h"

namespace winplat {

KernelObject* FromHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  // Pseudo handles (GetCurrentProcess and the like) are small negative values.
  if (reinterpret_cast<intptr_t>(h) < 0 && reinterpret_cast<intptr_t>(h) > -16) return nullptr;
  return static_cast<KernelObject*>(h);
}

}  // namespace winplat

BOOL CloseHandle(HANDLE h) {
  winplat::KernelObject* object = winplat::FromHandle(h);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // An unnamed file takes its name now; when it cannot, the close reports why.
  auto* file = winplat::AsFileObject(object);
  if (file && !file->LinkUnnamed()) {
    int err = errno;
    delete object;
    winplat::SetLastErrorFromErrno(err);
    return FALSE;
  }
  delete object;
  return TRUE;
}
