// Descriptors 0, 1 and 2 held open from a program's first line on. Self-contained (the C library
// only) and inline: the platform layer and the self-extractor, which has no byte to spare, take
// it into their own code.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace standard_descriptors {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; false when one stays closed.
inline bool OpenNullOnClosed() {
  // An open takes the lowest free descriptor: while that is one of 0, 1 and 2, that one was
  // closed and now holds /dev/null.
  for (;;) {
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return false;
    if (fd > 2) return close(fd), true;
  }
}

}  // namespace standard_descriptors
