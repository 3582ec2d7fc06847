/*
 * Implements Windows file-mapping calls on POSIX memory. A mapping handle holds a shared core
 * whose descriptor is either a named object shared with other processes or an anonymous memfd of
 * this process. MapViewOfFile maps a range of that descriptor and records the view's base address,
 * with its length and a reference to the core, in one process-wide map guarded by a mutex.
 * UnmapViewOfFile removes that entry and unmaps, so the memory outlives closed handles until its
 * last view goes. Only memory-backed mappings are accepted.
 */
#include "winplat/mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "sync_named.h"
#include "winplat/error.h"
#include "winplat/handle.h"

namespace winplat {
namespace {

// The memory behind a mapping: a named object shared with other processes, or an anonymous
// memory file of this process. Views keep it alive after its handles are closed, as on Windows.
struct MappingCore {
  ~MappingCore() {
    if (anonymousFd >= 0) close(anonymousFd);
  }
  // The named object's descriptor when there is one, else the anonymous one; every mmap adds
  // dataOffset to reach the data.
  int Fd() const { return named ? named->fd() : anonymousFd; }

  std::shared_ptr<NamedObject> named;
  int anonymousFd = -1;
  // Zero for anonymous memory. For a named object, size is read back from the object, not taken
  // from the request.
  uint64_t dataOffset = 0;
  uint64_t size = 0;
};

class MappingHandle : public KernelObject {
 public:
  MappingHandle(std::shared_ptr<MappingCore> core, bool writable) : core(std::move(core)), writable(writable) {}
  std::shared_ptr<MappingCore> core;
  // True for PAGE_READWRITE at creation or FILE_MAP_WRITE at open. A PAGE_WRITECOPY handle is not
  // writable, yet copy views are still allowed on it.
  const bool writable;
};

struct View {
  // munmap needs the length; core keeps the memory alive while the view exists.
  size_t length;
  std::shared_ptr<MappingCore> core;
};

std::mutex& ViewLock() {
  // constinit makes the lock ready before any dynamic initialisation can use it.
  static constinit std::mutex lock;
  return lock;
}
std::map<uintptr_t, View>& Views() {
  // Built in static storage and never destroyed: views may be unmapped during exit.
  alignas(std::map<uintptr_t, View>) static unsigned char storage[sizeof(std::map<uintptr_t, View>)];
  static auto* views = new (storage) std::map<uintptr_t, View>;
  return *views;
}

}  // namespace
}  // namespace winplat

using namespace winplat;

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    // Only memory-backed mappings are used by the system.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Only the low byte, the page protection, is checked; higher flag bits are not looked at.
  DWORD page = protect & 0xFF;
  if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // High and low words join: high 1, low 0 gives 4 GiB. Anything above 2^46 bytes is refused.
  const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  // A memory-backed mapping needs its size.
  if (size == 0 || size > (static_cast<uint64_t>(1) << 46)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto core = std::make_shared<MappingCore>();
  bool existed = false;
  // An empty name counts as no name.
  if (name && *name) {
    core->named = NamedObject::Create(NamedObject::kMapping, name, size, false, false, &existed);
    if (!core->named) return nullptr;
    core->dataOffset = NamedObject::DataOffset();
    core->size = core->named->dataSize();
  } else {
    // The anonymous file is sized by ftruncate, so its pages read as zeros.
    core->anonymousFd = memfd_create("tazlo-mapping", MFD_CLOEXEC);
    if (core->anonymousFd < 0 || ftruncate(core->anonymousFd, static_cast<off_t>(size)) != 0) {
      SetLastErrorFromErrno();
      return nullptr;
    }
    core->size = size;
  }
  MappingHandle* handle = new (std::nothrow) MappingHandle(std::move(core), page == PAGE_READWRITE);
  if (!handle) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // An existing named object still yields a handle; only the last error differs.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return ToHandle(handle);
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto core = std::make_shared<MappingCore>();
  core->named = NamedObject::Open(NamedObject::kMapping, name);
  if (!core->named) return nullptr;
  core->dataOffset = NamedObject::DataOffset();
  core->size = core->named->dataSize();
  MappingHandle* handle = new (std::nothrow) MappingHandle(std::move(core), (desiredAccess & FILE_MAP_WRITE) != 0);
  if (!handle) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return ToHandle(handle);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto* handle = dynamic_cast<MappingHandle*>(FromHandle(mapping));
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // All access includes the copy bit, so a copy view is taken only when all access is not asked
  // for.
  const bool allAccess = (desiredAccess & FILE_MAP_ALL_ACCESS) == FILE_MAP_ALL_ACCESS;
  const bool write = allAccess || (desiredAccess & FILE_MAP_WRITE) != 0;
  const bool copy = !allAccess && (desiredAccess & FILE_MAP_COPY) != 0;
  if (write && !handle->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  // Offsets must be page multiples: with 4096-byte pages, 8192 passes and 100 fails.
  if (offset % static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const std::shared_ptr<MappingCore>& core = handle->core;
  // A view never reaches past the object: the pages behind it belong to nobody.
  if (offset > core->size || (bytes == 0 && offset == core->size) || bytes > core->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // "To the end" of an object larger than the address space (a 32-bit process) cannot be mapped.
  if (bytes == 0 && core->size - offset > SIZE_MAX) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const size_t length = bytes ? bytes : static_cast<size_t>(core->size - offset);
  // Copy views are private and writable; their writes stay in this process.
  int protection = PROT_READ | ((write || copy) ? PROT_WRITE : 0);
  void* base = mmap(nullptr, length, protection, copy ? MAP_PRIVATE : MAP_SHARED, core->Fd(),
                    static_cast<off_t>(core->dataOffset + offset));
  if (base == MAP_FAILED) {
    SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : Win32FromErrno(errno));
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> lock(ViewLock());
    // Registered only after mmap succeeds; if recording fails, the view is unmapped again.
    Views()[reinterpret_cast<uintptr_t>(base)] = View{length, core};
  } catch (const std::bad_alloc&) {
    munmap(base, length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  View view;
  {
    std::lock_guard<std::mutex> lock(ViewLock());
    auto it = Views().find(reinterpret_cast<uintptr_t>(base));
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    // The view is moved out under the lock. munmap and the release of the core happen after the
    // lock is dropped.
    view = std::move(it->second);
    Views().erase(it);
  }
  munmap(const_cast<void*>(base), view.length);
  return TRUE;  // the view's hold on the object ends here
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T) {
  std::lock_guard<std::mutex> lock(ViewLock());
  if (Views().count(reinterpret_cast<uintptr_t>(base)) == 0) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // Only checks that base is the start of a recorded view.
  return TRUE;  // memory-backed: nothing to write out
}
