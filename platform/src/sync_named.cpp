#include "sync_named.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "winplat/error.h"
#include "winplat/sync.h"
#include "winplat/text.h"

namespace winplat {

std::string NamedObjectNamespace() {
  // A test run's own namespace: its objects never meet those of the user's programs or of
  // another run. Only letters, digits, '-' and '_' are taken, and no more than 48 of them.
  const char* space = getenv(kNamedObjectNamespaceVariable);
  std::string taken;
  for (const char* c = space ? space : ""; *c && taken.size() < 48; c++) {
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == '_')
      taken += *c;
  }
  // '~' comes neither from a user id nor from an escaped name.
  return taken.empty() ? taken : "~" + taken;
}

namespace {

constexpr uint32_t kMagic = 0x4F4B5A54;  // "TZKO"
// Longest shared memory name we build before falling back to a digest of the name.
constexpr size_t kMaxShmName = 200;

static_assert(sizeof(NamedObject::Header) <= 4096);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

std::string UserPrefix() {
  return "/tazlo." + std::to_string(static_cast<unsigned long>(geteuid())) + NamedObjectNamespace();
}

// Both namespaces of a Windows session map onto the user's one namespace.
std::wstring_view StripNamespace(std::wstring_view name) {
  for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
  }
  return name;
}

uint64_t Fnv1a(std::string_view bytes, uint64_t seed) {
  uint64_t hash = seed;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Letters, digits, '-', '_' and '.' stay; every other byte becomes %XX, so '/' never reaches the
// file system. Long names become a digest ('~' cannot come from the escaping); the full name in
// the header tells a digest clash apart.
std::string ShmName(NamedObject::Kind kind, std::string_view utf8) {
  std::string name = UserPrefix() + (kind == NamedObject::kEvent ? ".ev." : ".fm.");
  std::string escaped;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  if (name.size() + escaped.size() > kMaxShmName) {
    char digest[40];
    snprintf(digest, sizeof(digest), "~%016llx%016llx",
             static_cast<unsigned long long>(Fnv1a(utf8, 0xCBF29CE484222325ull)),
             static_cast<unsigned long long>(Fnv1a(utf8, 0x84222325CBF29CE4ull)));
    escaped = digest;
  }
  return name + escaped;
}

// Only objects of our own user, not readable by others, are trusted.
bool OwnedByUs(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0 && S_ISREG(st.st_mode);
}

// The per-user lock around create, open and close of named objects. Its object lives only
// while someone holds or waits for it: each holder removes the name as it lets go, and a waiter
// that then gets the lock of a removed object starts again on the name's new one. So nothing of
// it stays once the last program is done; one killed in the few calls it holds the lock for
// leaves the object, which the next holder takes and removes.
class NamespaceLock {
 public:
  NamespaceLock() : name_(UserPrefix() + ".lock") {
    for (;;) {
      fd_ = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ < 0) return;
      if (!OwnedByUs(fd_)) {
        Drop(EACCES);
        return;
      }
      while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
          Drop(errno);
          return;
        }
      }
      // Only a holder removes the name, so while we hold it a linked object is the named one.
      struct stat st;
      if (fstat(fd_, &st) != 0) {
        Drop(errno);
        return;
      }
      if (st.st_nlink > 0) return;
      close(fd_);
    }
  }
  ~NamespaceLock() {
    if (fd_ < 0) return;
    shm_unlink(name_.c_str());
    close(fd_);
  }
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  void Drop(int err) {
    close(fd_);
    fd_ = -1;
    errno = err;
  }
  std::string name_;
  int fd_ = -1;
};

}  // namespace

uint64_t NamedObject::DataOffset() {
  static const uint64_t offset = [] {
    long page = sysconf(_SC_PAGESIZE);
    return static_cast<uint64_t>(page > 4096 ? page : 4096);
  }();
  return offset;
}

std::shared_ptr<NamedObject> NamedObject::Create(Kind kind, const wchar_t* name, uint64_t dataSize, bool manualReset,
                                                 bool initialState, bool* existed) {
  return Join(kind, name, true, dataSize, manualReset, initialState, existed);
}

std::shared_ptr<NamedObject> NamedObject::Open(Kind kind, const wchar_t* name) {
  bool existed = false;
  return Join(kind, name, false, 0, false, false, &existed);
}

std::shared_ptr<NamedObject> NamedObject::Join(Kind kind, const wchar_t* name, bool create, uint64_t dataSize,
                                               bool manualReset, bool initialState, bool* existed) {
  *existed = false;
  std::string utf8 = WideToUtf8(StripNamespace(name));
  if (utf8.size() >= sizeof(Header::name)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  if (dataSize > static_cast<uint64_t>(INT64_MAX) - DataOffset()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const std::string shmName = ShmName(kind, utf8);

  NamespaceLock lock;
  if (!lock.held()) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  Header* header = nullptr;
  auto fail = [&](DWORD error) -> std::shared_ptr<NamedObject> {
    if (header) munmap(header, DataOffset());
    close(fd);
    SetLastError(error);
    return nullptr;
  };
  if (!OwnedByUs(fd)) return fail(ERROR_ACCESS_DENIED);

  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: either it is new, or a holder died and left it behind.
    if (!create) {
      shm_unlink(shmName.c_str());
      return fail(ERROR_FILE_NOT_FOUND);
    }
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(DataOffset() + dataSize)) != 0)
      return fail(Win32FromErrno(errno));
    void* view = mmap(nullptr, DataOffset(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return fail(Win32FromErrno(errno));
    header = static_cast<Header*>(view);
    memset(static_cast<void*>(header), 0, sizeof(Header));
    header->kind = kind;
    header->dataSize = dataSize;
    header->manualReset = manualReset ? 1 : 0;
    new (&header->signaled) std::atomic<uint32_t>(initialState ? 1 : 0);
    header->nameBytes = static_cast<uint32_t>(utf8.size());
    memcpy(header->name, utf8.data(), utf8.size());
    header->magic = kMagic;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) return fail(Win32FromErrno(errno));
  } else {
    if (errno != EWOULDBLOCK) return fail(Win32FromErrno(errno));
    // Held by someone: join it. Nobody can hold it exclusively outside the namespace lock.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) return fail(ERROR_BUSY);
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < DataOffset()) return fail(ERROR_INVALID_HANDLE);
    void* view = mmap(nullptr, DataOffset(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return fail(Win32FromErrno(errno));
    header = static_cast<Header*>(view);
    // Another kind under the same name, or a digest clash: Windows answers a clash of kinds so.
    if (header->magic != kMagic || header->kind != kind || header->nameBytes != utf8.size() ||
        memcmp(header->name, utf8.data(), utf8.size()) != 0 ||
        static_cast<uint64_t>(st.st_size) - DataOffset() < header->dataSize)
      return fail(ERROR_INVALID_HANDLE);
    dataSize = header->dataSize;
    *existed = true;
  }

  std::shared_ptr<NamedObject> object(new (std::nothrow) NamedObject);
  if (!object) return fail(ERROR_NOT_ENOUGH_MEMORY);
  object->shmName_ = shmName;
  object->fd_ = fd;
  object->header_ = header;
  object->dataSize_ = dataSize;
  return object;
}

NamedObject::~NamedObject() {
  if (fd_ < 0) return;
  NamespaceLock lock;
  if (header_) munmap(header_, DataOffset());
  close(fd_);  // drops our hold
  if (!lock.held()) return;
  // The last holder removes the object; a fresh descriptor sees the holds of everyone else.
  int probe = shm_open(shmName_.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (probe < 0) return;
  if (OwnedByUs(probe) && flock(probe, LOCK_EX | LOCK_NB) == 0) shm_unlink(shmName_.c_str());
  close(probe);
}

void SharedWordWakeAll(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void SharedWordWait(std::atomic<uint32_t>* word, uint32_t expected, uint32_t milliseconds) {
  struct timespec limit;
  struct timespec* timeout = nullptr;
  if (milliseconds != INFINITE) {
    limit.tv_sec = milliseconds / 1000;
    limit.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    timeout = &limit;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

}  // namespace winplat
