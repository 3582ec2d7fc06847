// Named objects shared between the processes of one user (named events, named file mappings).
//
// Each object is a POSIX shared memory object "/tazlo.<uid>.<kind>.<name>" (mode 0600; the
// prefix carries a test run's namespace, see NamedObjectNamespace): a header
// page (kind, size, full name, the event's state word) followed by the mapping's data pages.
// Lifetime: every holder (handle or view) keeps its own descriptor of the object with a shared
// flock() on it. The object "exists" only while someone holds such a lock; the kernel drops the
// locks of a process that dies, so a crashed process never leaves an object existing: the next
// creator finds no holder and starts the object afresh. Creating, opening and closing run under
// a per-user lock (an exclusive flock on "/tazlo.<uid>.lock", removed by each holder as it lets
// go), so that the test "does anybody hold it" and taking one's own hold are a single step; the
// last holder to close removes the object. flock rather than fcntl locks: fcntl locks belong to the process and would be dropped
// as a whole when any one of its handles closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include "winplat/types.h"

namespace winplat {

// The environment variable that gives a test run a namespace of its own for named objects
// (the test harness sets it).
inline constexpr char kNamedObjectNamespaceVariable[] = "TAZLO_OBJECT_NAMESPACE";
// "" outside a test run, "~<namespace>" inside one: it follows the user id in the name of every
// named object and lock.
std::string NamedObjectNamespace();

class NamedObject {
 public:
  enum Kind : uint32_t { kEvent = 1, kMapping = 2 };

  struct Header {
    uint32_t magic;
    uint32_t kind;
    uint64_t dataSize;
    uint32_t manualReset;
    std::atomic<uint32_t> signaled;  // the event's state; a futex word shared by all processes
    uint32_t nameBytes;
    uint32_t reserved;
    char name[2048];
  };

  ~NamedObject();
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;

  // Creates the object or joins the one that exists (*existed = true; its own size and
  // settings stay). Null with the last error set on failure.
  static std::shared_ptr<NamedObject> Create(Kind kind, const wchar_t* name, uint64_t dataSize, bool manualReset,
                                             bool initialState, bool* existed);
  // Joins an existing object; null with ERROR_FILE_NOT_FOUND when there is none.
  static std::shared_ptr<NamedObject> Open(Kind kind, const wchar_t* name);

  Header* header() const { return header_; }
  int fd() const { return fd_; }
  uint64_t dataSize() const { return dataSize_; }
  // Where the data begins in the object: after the header page.
  static uint64_t DataOffset();

 private:
  NamedObject() = default;
  static std::shared_ptr<NamedObject> Join(Kind kind, const wchar_t* name, bool create, uint64_t dataSize,
                                           bool manualReset, bool initialState, bool* existed);

  std::string shmName_;
  int fd_ = -1;
  Header* header_ = nullptr;
  uint64_t dataSize_ = 0;
};

}  // namespace winplat

namespace winplat {
// Futex calls on a word that may live in memory shared with other processes.
void SharedWordWakeAll(std::atomic<uint32_t>* word);
// Sleeps while *word == expected, at most the given time (INFINITE: no limit); may wake early.
void SharedWordWait(std::atomic<uint32_t>* word, uint32_t expected, uint32_t milliseconds);
}  // namespace winplat
